// The login commands: which file, which entry, what is asked and what is
// printed. Every edit is a read–modify–write under the config file's lock;
// the checks that can fail (a missing file, an unknown name, a rejected
// token, an unconfirmed removal) run before the lock is taken, and the file
// is read afresh under it. The token is never printed, nor is it shown while
// it is typed at a terminal; a password in a login's URL is shown as "xxxxx".
#include "cli/login.hpp"

#include <cerrno>
#include <cstring>

#include "base/json_read.hpp"
#include "base/terminal.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "cli/common.hpp"
#include "cli/factory.hpp"
#include "cli/flags.hpp"
#include "cli/nouns.hpp"
#include "gitea/auth.hpp"
#include "gitea/client.hpp"

namespace kivo::cli {

// The config file travels through these commands as one text: a helper reads it, gitea functions
// find or change an entry and hand back new text, and saveLoginConfig writes that. add, default
// and remove keep the lock in a local until they return, so the second read, the edit and the save
// fall in one locked stretch. add also has verifyToken ask the server for the account name, which
// is stored as the user. An empty path from loginConfigPath means that none could be determined,
// and configPathOrFail turns it into an error.
std::string loginConfigPath(const Globals& globals) {
  return gitea::loginFilePath(globals.configPath).value_or("");
}

// Reads in blocks, so whatever follows the newline in the last block is lost: "abc\nrest" gives
// "abc", and a second call would not see "rest". Call it once per input.
Result<std::string> readLineFrom(const ReadFunc& r) {
  std::string line;
  char buf[4096];
  for (;;) {
    size_t n = KIVO_TRY(r(buf, sizeof buf));
    // The end of input also ends the line, so a token piped without a newline is accepted. Empty
    // input gives an empty string, not an error.
    if (n == 0) break;
    std::string_view chunk(buf, n);
    size_t nl = chunk.find('\n');
    // Without a newline nl is npos and substr takes the whole chunk, which is how a line longer
    // than the buffer is gathered.
    line.append(chunk.substr(0, nl));
    if (nl != std::string_view::npos) break;
  }
  return std::string(trimSpace(line));
}

// The match is exact, letter case included, and the first of several equal names wins. The list
// exists only for this search, so the entry can be moved out of it.
std::optional<gitea::LoginEntry> findLogin(std::string_view data, std::string_view name) {
  for (gitea::LoginEntry& e : gitea::listLogins(data)) {
    if (e.name == name) return std::move(e);
  }
  return std::nullopt;
}

// Both URLs pass through hostOf before they are compared. When several logins share a host, the
// first in the list is taken.
std::optional<gitea::LoginEntry> findLoginByHost(std::string_view data, std::string_view siteURL) {
  const std::string want = gitea::hostOf(siteURL);
  for (gitea::LoginEntry& e : gitea::listLogins(data)) {
    if (gitea::hostOf(e.url) == want) return std::move(e);
  }
  return std::nullopt;
}

std::string defaultLoginName(std::string_view rawURL) {
  std::string s(rawURL);
  // A bare "git.example.com:3000" gets a scheme so that it parses as a host; the result is then
  // "git.example.com:3000".
  if (s.find("://") == std::string::npos) s = "https://" + s;
  auto u = url::parse(s);
  // Falls back to the text as given, without the scheme added above.
  if (!u || u->host.empty()) return std::string(rawURL);
  return u->host;
}

namespace {

// The one key of GET /user that a token check reads.
struct AccountLogin {
  std::string login;
};
// The unnamed pointer only selects this overload by type; its value is not used.
const json::FieldTable<AccountLogin>& jsonFields(const AccountLogin*) {
  static const json::FieldTable<AccountLogin> t = {json::bind<&AccountLogin::login>("login")};
  return t;
}

Error noConfigPath() { return Error::plain("cannot determine config path"); }

Error loginNotFound(std::string_view name) {
  return Error::plain("gitea: login " + quote(name) + " not found");
}

Result<std::string> configPathOrFail(const Globals& globals) {
  std::string path = loginConfigPath(globals);
  if (path.empty()) return fail(noConfigPath());
  return path;
}

// add's reading: a missing file is an empty one.
Result<std::string> readAddConfig(const std::string& path) {
  // Three outcomes are told apart: a failed read is an error, a missing file is an empty optional
  // and becomes empty text, and otherwise the text is returned. That lets add create the first
  // login.
  auto data = gitea::readTeaConfigFile(path);
  if (!data) return fail(Error::wrap("read config " + path + ": ", std::move(data).error()));
  return data->value_or("");
}

// readLogins is called for its error alone; its result is dropped and findLogin goes through the
// same text again.
Result<gitea::LoginEntry> findLoginOrFail(std::string_view data, std::string_view name) {
  // A file that cannot be read is reported as such, not as a missing login.
  KIVO_TRY(gitea::readLogins(data));
  std::optional<gitea::LoginEntry> entry = findLogin(data, name);
  if (!entry) return fail(loginNotFound(name));
  return *entry;
}

// The default mark is a parameter because default and remove pass entries read before their edit,
// whose own isDefault may be out of date. The order must match kLoginFields.
gitea::Values loginRow(const gitea::LoginEntry& e, bool isDefault) {
  return {e.name, url::redacted(e.url), e.user, isDefault};
}

// The columns of every login subcommand; the token is never one of them.
const std::vector<gitea::Field> kLoginFields = gitea::fields({"name", "url", "user", "default"});

// The file for default and remove; a missing file is an error
// ("<op>: read config <path>: ...").
Result<std::string> readLoginConfig(Env& env, std::string_view op) {
  const std::string path = KIVO_TRY(configPathOrFail(env.globals));
  const std::string prefix = std::string(op) + ": read config " + path + ": ";
  auto data = gitea::readTeaConfigFile(path);
  if (!data) return fail(Error::wrap(prefix, std::move(data).error()));
  std::optional<std::string>& text = *data;
  // A missing file arrives as an empty optional, not as an error, so the usual system message is
  // built here.
  if (!text) {
    return fail(Error::wrap(prefix, Error::plain("open " + path + ": " + std::strerror(ENOENT))));
  }
  return std::move(*text);
}

Status saveLoginConfig(Env& env, std::string_view data) {
  const std::string path = KIVO_TRY(configPathOrFail(env.globals));
  return gitea::saveTeaConfigFile(path, data);
}

// The caller has to hold the result in a named local until its save is done.
Result<gitea::ConfigLock> lockLoginConfig(Env& env) {
  const std::string path = KIVO_TRY(configPathOrFail(env.globals));
  return gitea::lockTeaConfigFile(path);
}

// The account name of the token: one GET /user.
Result<std::string> verifyToken(Env& env, std::string_view siteURL, std::string token) {
  // A client that cannot be made from the URL counts as a usage error, unlike a failed request
  // below.
  auto client = gitea::Client::create(siteURL, std::move(token), env.globals.timeout);
  if (!client) return failUsage(client.error().message());
  AccountLogin who;
  if (Status s = (*client)->getJson("/user", who); !s) {
    // Only an API error with status 401 is blamed on the token. For other failures, such as a 403
    // or a broken connection, the error is passed on as it is.
    const Error* api = s.error().findApi();
    if (api != nullptr && api->statusCode() == 401) {
      return fail(Error::wrap("token rejected by " + url::redacted(siteURL) + ": ", s.error()));
    }
    return fail(std::move(s).error());
  }
  // Also catches a reply without the "login" key, since the field starts out empty.
  if (who.login.empty()) {
    return failPlain("empty account name returned by " + url::redacted(siteURL));
  }
  return who.login;
}

Result<bool> confirmRemove(Env& env, const gitea::LoginEntry& entry) {
  (void)env.err.write("remove login " + quote(entry.name) + " (url " +
                      visibleText(url::redacted(entry.url)) + ", user " + visibleText(entry.user) +
                      ")? [y/N] ");
  auto line = readLineFrom(env.factory.readStdin);
  if (!line) return fail(Error::wrap("read confirmation: ", std::move(line).error()));
  // Anything but "y" or "yes" in any letter case means no, including an empty line and the end of
  // input.
  std::string answer = toLower(*line);
  return answer == "y" || answer == "yes";
}

Status printLoginList(Env& env, const std::vector<gitea::LoginEntry>& entries) {
  std::vector<gitea::Values> rows;
  rows.reserve(entries.size());
  for (const gitea::LoginEntry& e : entries) rows.push_back(loginRow(e, e.isDefault));
  return printer(env).printList(kLoginFields, rows);
}

// The token when --token is absent: one line of the factory's standard input; at a terminal
// after the prompt "token: " on standard error, typed with echo off.
Result<std::string> readToken(Env& env) {
  // Declared outside the if so that echo stays off during the read; it stays empty when input is
  // piped.
  std::optional<terminal::EchoOff> echoOff;
  if (env.factory.stdinIsTerminal()) {
    // Echo goes off before the prompt appears, so nothing typed in answer to it is shown.
    auto guard = terminal::EchoOff::start(0);
    if (!guard) return fail(Error::wrap("read token from stdin: ", std::move(guard).error()));
    echoOff.emplace(std::move(*guard));
    (void)env.err.write("token: ");
  }
  auto line = readLineFrom(env.factory.readStdin);
  // Echo is restored before the read's result is checked, so a failed read also leaves the
  // terminal as it was.
  if (echoOff) {
    echoOff.reset();
    (void)env.err.write("\n");  // the line end typed was not echoed
  }
  if (!line) return fail(Error::wrap("read token from stdin: ", std::move(line).error()));
  return line;
}

Status runLoginList(Env& env, const Args& args) {
  FlagSet set("kivo login list", env);
  KIVO_CHECK(parseFlags(set, args));
  if (!set.args().empty()) return failUsage("unexpected argument " + quote(set.args().front()));

  const std::string path = KIVO_TRY(configPathOrFail(env.globals));
  auto entries = gitea::listLoginsFile(path);
  if (!entries) return fail(Error::wrap("read config " + path + ": ", std::move(entries).error()));
  // A missing file prints an empty list here, while default and remove treat it as an error.
  return printLoginList(env, entries->value_or(std::vector<gitea::LoginEntry>{}));
}

Status runLoginAdd(Env& env, const Args& args) {
  FlagSet set("kivo login add", env);
  std::string* urlFlag = set.string("url", env.globals.url, "Gitea 站點網址");
  std::string* nameFlag = set.string("name", "", "登入名稱（省略時取 URL 主機）");
  std::string* tokenFlag = set.string("token", "", "API token（省略時自 stdin 讀一行）");
  // A boolean takes no separate value: "--default=false" works, but "--default false" sets true
  // and leaves "false" as an argument, which is refused below.
  bool* makeDefault = set.boolean("default", true, "設為預設登入");
  KIVO_CHECK(parseFlags(set, args));
  if (!set.args().empty()) return failUsage("unexpected argument " + quote(set.args().front()));

  std::string siteURL(trimSpace(*urlFlag));
  if (siteURL.ends_with('/')) siteURL.pop_back();
  if (siteURL.empty()) return failUsage("--url must not be empty");
  std::string token(trimSpace(*tokenFlag));
  // A --token made only of blanks counts as absent, so the token is read from standard input.
  if (token.empty()) token = KIVO_TRY(readToken(env));
  if (token.empty()) return failUsage("token must not be empty");
  const std::string path = KIVO_TRY(configPathOrFail(env.globals));
  KIVO_TRY(readAddConfig(path));  // an unreadable file ends the command before any request

  // The request runs before the lock is taken, so a slow server does not keep other commands from
  // the file. The token is copied because the entry still needs it.
  std::string account = KIVO_TRY(verifyToken(env, siteURL, token));

  // Read afresh under the lock: the name and the edit see every login saved meanwhile.
  gitea::ConfigLock lock = KIVO_TRY(lockLoginConfig(env));
  const std::string data = KIVO_TRY(readAddConfig(path));
  std::string name(trimSpace(*nameFlag));
  // Without --name, a login already stored for this host lends its name: with "work" on
  // git.example.com, adding that site again writes to "work". Otherwise the host becomes the name.
  if (name.empty()) {
    std::optional<gitea::LoginEntry> sameHost = findLoginByHost(data, siteURL);
    name = sameHost ? sameHost->name : defaultLoginName(siteURL);
  }
  gitea::LoginEntry entry{name, siteURL, std::move(token), *makeDefault, std::move(account)};
  gitea::UpsertResult stored = KIVO_TRY(gitea::upsertLogin(data, entry, *makeDefault));
  KIVO_CHECK(saveLoginConfig(env, stored.data));
  // Prints the entry as upsertLogin returned it, so the default mark shown is the stored one.
  return printer(env).printOne(kLoginFields, loginRow(stored.entry, stored.entry.isDefault));
}

Status runLoginDefault(Env& env, const Args& args) {
  FlagSet set("kivo login default", env);
  KIVO_CHECK(parseFlags(set, args));
  if (set.args().size() != 1) return failUsage("login default requires exactly one login name");
  const std::string& name = set.args().front();

  const std::string checked = KIVO_TRY(readLoginConfig(env, "login default"));
  // Only the error matters here: an unknown name ends the command before the lock is taken.
  KIVO_TRY(findLoginOrFail(checked, name));

  gitea::ConfigLock lock = KIVO_TRY(lockLoginConfig(env));
  const std::string data = KIVO_TRY(readLoginConfig(env, "login default"));
  // Looked up again, because the login may have been removed between the first read and the lock.
  gitea::LoginEntry entry = KIVO_TRY(findLoginOrFail(data, name));
  std::string updated = KIVO_TRY(gitea::setDefaultLogin(data, name));
  KIVO_CHECK(saveLoginConfig(env, updated));
  // The entry was read before the edit, so its new default mark is passed as true.
  return printer(env).printOne(kLoginFields, loginRow(entry, true));
}

Status runLoginRemove(Env& env, const Args& args) {
  FlagSet set("kivo login remove", env);
  bool* yes = set.boolean("yes", false, "跳過確認");
  KIVO_CHECK(parseFlags(set, args));
  if (set.args().size() != 1) return failUsage("login remove requires exactly one login name");
  const std::string& name = set.args().front();

  const std::string checked = KIVO_TRY(readLoginConfig(env, "login remove"));
  gitea::LoginEntry asked = KIVO_TRY(findLoginOrFail(checked, name));
  // With --yes the question is skipped and standard input is not read. A "no" is a normal outcome:
  // the command succeeds and the file stays untouched.
  if (!*yes && !KIVO_TRY(confirmRemove(env, asked))) {
    (void)env.out.write("cancelled\n");
    return {};
  }

  // Taken only after the answer, so a prompt left waiting does not block other commands.
  gitea::ConfigLock lock = KIVO_TRY(lockLoginConfig(env));
  const std::string data = KIVO_TRY(readLoginConfig(env, "login remove"));
  // Uses the fresh text, not the entry shown in the question; if the login has gone meanwhile, the
  // command fails here.
  gitea::LoginEntry entry = KIVO_TRY(findLoginOrFail(data, name));
  gitea::RemoveResult removed = KIVO_TRY(gitea::removeLogin(data, name));
  KIVO_CHECK(saveLoginConfig(env, removed.data));
  // Reported only after the save succeeded, so the new default named here is already in the file.
  if (!removed.promoted.empty()) {
    (void)env.err.write("default login is now " + quote(removed.promoted) + "\n");
  }
  // Prints the removed login from the copy taken before the edit; it can no longer be the default.
  return printer(env).printOne(kLoginFields, loginRow(entry, false));
}

// list has no synopsis because it takes neither flags nor arguments of its own.
constexpr Subcommand kLoginSubcommands[] = {
    {.name = "list",
     .run = runLoginList,
     .summary = "列出 tea 組態檔中的登入（不顯示 token）",
     .example = "kivo --output table login list"},
    {.name = "add",
     .run = runLoginAdd,
     .summary = "新增或更新登入：token 先向伺服器驗證再存入（未給 --token 時自標準輸入讀一行）",
     .synopsis = "[--url <URL>] [--name <name>] [--token <token>] [--default=false]",
     .example = "kivo login add --url https://git.example.com --name work"},
    {.name = "default",
     .run = runLoginDefault,
     .summary = "設定預設登入",
     .synopsis = "<name>",
     .example = "kivo login default work"},
    {.name = "remove",
     .run = runLoginRemove,
     .summary = "移除登入（先在標準錯誤詢問 [y/N]；--yes 略過）",
     .synopsis = "<name> [--yes]",
     .example = "kivo login remove work --yes"},
};
}  // namespace

constexpr Router kLoginRouter{
    .name = "login",
    .subcommands = kLoginSubcommands,
    .separator = ", ",
    .missing = "login requires a subcommand: {words}",
    .unknown = "unknown login subcommand {word} (want {words})",
};
}  // namespace kivo::cli
