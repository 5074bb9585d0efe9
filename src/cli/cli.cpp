// The command frame. Everything a command line can get wrong before a
// handler runs is decided here, and every outcome becomes an exit status here.
#include "cli/cli.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <utility>

#include "base/duration.hpp"
#include "base/text.hpp"
#include "cli/factory.hpp"
#include "cli/flags.hpp"
#include "cli/notes.hpp"
#include "gitea/auth.hpp"

namespace kivo::cli {

#ifndef KIVO_DEFAULT_URL
#define KIVO_DEFAULT_URL "http://localhost:3000"
#endif
#ifndef KIVO_PROJECT_URL
#define KIVO_PROJECT_URL "https://kivo.invalid/kivo"
#endif
#ifndef KIVO_VERSION
#define KIVO_VERSION "0.1.0-dev"
#endif

const char* const kVersion = KIVO_VERSION;

namespace {

// The requests kept in flight when neither --jobs nor KIVO_JOBS says: enough to hide most of a
// distant server's round trips, few enough to be polite to a shared one.
constexpr int kDefaultJobs = 8;

// A number of jobs: decimal digits, 1 to 64.
std::optional<int> parseJobs(std::string_view text) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > 64) return std::nullopt;
  return n;
}

// The global options: a new one is a row here and its field in Globals. A later occurrence of
// an option overrides an earlier one, so a row's apply only ever sees its own value.
constexpr GlobalOption kGlobalOptionTable[] = {
    {"--url", "<URL>", "Gitea 站點（預設 " KIVO_DEFAULT_URL "）",
     [](Globals& g, const std::string& value) -> Status {
       if (trimSpace(value).empty()) return failUsage("--url must not be empty");
       g.url = value;
       return {};
     }},
    {"--token", "<TOKEN>", "API token；未給則依序嘗試 KIVO_TOKEN、tea 登入組態",
     [](Globals& g, const std::string& value) -> Status {
       g.token = value;
       return {};
     }},
    {"--config", "<path>",
     "tea 組態檔路徑，等同 TEA_CONFIG（預設 $XDG_CONFIG_HOME/tea/config.yml 或 "
     "~/.config/tea/config.yml）",
     [](Globals& g, const std::string& value) -> Status {
       if (trimSpace(value).empty()) return failUsage("--config must not be empty");
       g.configPath = value;
       return {};
     }},
    {"--output", "<format>", "輸出格式 json|table（預設 json）",
     [](Globals& g, const std::string& value) -> Status {
       auto f = gitea::parseFormat(value);
       if (!f) return failUsage(f.error().message());
       g.output = *f;
       return {};
     }},
    {"--timeout", "<dur>", "HTTP 逾時（預設 30s）",
     [](Globals& g, const std::string& value) -> Status {
       auto d = parseDuration(value);
       if (!d || d->count() <= 0) {
         return failUsage("invalid --timeout " + quote(value) + " (want e.g. 30s)");
       }
       g.timeout = *d;
       return {};
     }},
    {"--jobs", "<N>", "同時進行的請求數 1–64（預設 8，或 KIVO_JOBS）",
     [](Globals& g, const std::string& value) -> Status {
       std::optional<int> jobs = parseJobs(value);
       if (!jobs) return failUsage("invalid --jobs " + quote(value) + " (want 1 to 64)");
       g.jobs = *jobs;
       return {};
     }},
};

// A router's text with "{words}" and "{word}" filled in, in one pass over the text, so that
// a word the user typed is never read as a placeholder.
std::string fillRouterText(std::string_view text, std::string_view words, std::string_view word) {
  std::string out;
  while (!text.empty()) {
    if (hasPrefix(text, "{words}")) {
      out += words;
      text.remove_prefix(7);
    } else if (hasPrefix(text, "{word}")) {
      out += quote(word);
      text.remove_prefix(6);
    } else {
      out += text.front();
      text.remove_prefix(1);
    }
  }
  return out;
}

// Splits "--name=value"; inline is set when there was an "=".
struct Split {
  std::string_view name;
  std::optional<std::string> inlineValue;
};
Split splitOption(std::string_view arg) {
  size_t eq = arg.find('=');
  if (eq == std::string_view::npos) return {arg, std::nullopt};
  return {arg.substr(0, eq), std::string(arg.substr(eq + 1))};
}

// Takes the option's value (inline or the next argument) and applies it.
Status takeGlobal(Globals& g, const Split& s, const Args& args, size_t& i) {
  std::string value;
  if (s.inlineValue) {
    value = *s.inlineValue;
  } else {
    if (i + 1 >= args.size()) {
      return failUsage("global option " + quote(s.name) + " requires a value");
    }
    value = args[++i];
  }
  return findGlobalFlag(s.name)->apply(g, value);
}

// Messages quote server answers, login files and arguments: a terminal must show them, never
// obey them.
std::string shownMessage(const Error& e) { return visibleText(e.message()); }

// The server when no --url names one: KIVO_URL, else the URL of the login
// file's default login, else the build's default. A login file that does
// not parse is left to the token lookup to report.
std::string chooseURL(const Globals& g) {
  if (std::optional<std::string> v = gitea::osEnv("KIVO_URL"); v && !trimSpace(*v).empty()) {
    return *v;
  }
  gitea::AuthOptions opts;
  opts.configPath = g.configPath;
  if (std::optional<std::string> login = gitea::defaultLoginUrl(opts).value_or(std::nullopt);
      login && !trimSpace(*login).empty()) {
    return *login;
  }
  return KIVO_DEFAULT_URL;
}

Status writeUsageAfterError(Writer& err, const Error& e, std::span<const Command> table) {
  KIVO_CHECK(err.write("kivo: " + shownMessage(e) + "\n\n"));
  return printUsage(err, table);
}

// Runs `run` with `page` as the help of what runs.
template <class F>
Status underPage(Env& env, const HelpPage& page, F&& run) {
  const HelpPage* outer = std::exchange(env.help, &page);
  Status result = std::forward<F>(run)();
  env.help = outer;
  return result;
}

}  // namespace

Globals defaultGlobals() {
  return Globals{.url = KIVO_DEFAULT_URL,
                 .token = "",
                 .configPath = "",
                 .output = gitea::kFormatJson,
                 .timeout = std::chrono::seconds(30)};
}

const Command* findCommand(std::span<const Command> table, std::string_view name) {
  for (const Command& row : table) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

std::string commandUsage(const Command& row) {
  if (row.routes == nullptr) return std::string(row.usage);
  return fillRouterText(row.usage, subcommandWords(*row.routes, "/"), "");
}

const Subcommand* findSubcommand(const Router& r, std::string_view word) {
  for (const Subcommand& row : r.subcommands) {
    if (row.name == word) return &row;
  }
  return nullptr;
}

std::string subcommandWords(const Router& r, std::string_view separator) {
  std::string out;
  for (const Subcommand& row : r.subcommands) {
    if (!out.empty()) out += separator;
    out += row.name;
  }
  return out;
}

Status route(const Command& row, Env& env, const Args& args) {
  const Router& r = *row.routes;
  const std::string summary = commandUsage(row);
  const HelpPage own{std::string(row.name), summary, row.synopsis, row.example, &r};
  std::string words = subcommandWords(r, r.separator);
  if (!args.empty() && (isHelpFlag(args.front()) || args.front() == "help")) {
    if (args.front() == "help" && args.size() > 1) {
      const Subcommand* sub = findSubcommand(r, args[1]);
      if (sub == nullptr) return failUsage(fillRouterText(r.unknown, words, args[1]));
      return runSubcommand(r, *sub, env, {"-h"});
    }
    // Without a subcommand the command has flags of its own, which its flag set lists.
    if (r.withoutSubcommand != nullptr) {
      return underPage(env, own, [&] { return r.withoutSubcommand(env, {"-h"}); });
    }
    (void)env.err.write(renderHelp(own, ""));  // as a flag set writes its help
    return fail(Error::help());
  }
  if (r.withoutSubcommand != nullptr && (args.empty() || args.front().starts_with('-'))) {
    return underPage(env, own, [&] { return r.withoutSubcommand(env, args); });
  }
  if (args.empty()) return failUsage(fillRouterText(r.missing, words, ""));
  const Subcommand* sub = findSubcommand(r, args.front());
  if (sub == nullptr) return failUsage(fillRouterText(r.unknown, words, args.front()));
  return runSubcommand(r, *sub, env, Args(args.begin() + 1, args.end()));
}

Status runSubcommand(const Router& r, const Subcommand& sub, Env& env, const Args& args) {
  const HelpPage page{std::string(r.name) + " " + std::string(sub.name), sub.summary, sub.synopsis,
                      sub.example};
  return underPage(env, page, [&] { return sub.run(env, args); });
}

bool isHelpFlag(std::string_view arg) { return arg == "-h" || arg == "-help" || arg == "--help"; }

std::string renderHelp(const HelpPage& page, std::string_view flagLines) {
  const std::string head = "kivo " + page.words;
  std::string text = head + " — " + std::string(page.summary) + "\n\n用法：\n";
  auto synopsis = [&](std::string_view words, std::string_view rest) {
    text += "  " + std::string(words);
    if (!rest.empty()) text += " " + std::string(rest);
    text += "\n";
  };
  const Router* r = page.routes;
  if (r == nullptr || r->withoutSubcommand != nullptr) synopsis(head, page.synopsis);
  if (r != nullptr) {
    synopsis(head, "<子命令> [參數]");
    text += "\n子命令：\n";
    size_t width = 0;
    for (const Subcommand& sub : r->subcommands) width = std::max(width, sub.name.size());
    for (const Subcommand& sub : r->subcommands) {
      std::string name(sub.name);
      name.append(width - name.size(), ' ');
      text += "  " + name + "  " + std::string(sub.summary) + "\n";
      text += std::string(width + 4, ' ');
      synopsis(head + " " + std::string(sub.name), sub.synopsis);
    }
  }
  if (!flagLines.empty()) {
    text += r != nullptr ? "\n旗標（不帶子命令時）：\n" : "\n旗標：\n";
    text += flagLines;
  }
  if (!page.example.empty()) text += "\n範例：\n  " + std::string(page.example) + "\n";
  text += "\n";
  if (r != nullptr) text += "子命令的說明：" + head + " <子命令> -h\n";
  text += "全域選項（--url、--token、--output 等）：kivo --help\n";
  return text;
}

std::span<const GlobalOption> globalFlags() { return kGlobalOptionTable; }

const GlobalOption* findGlobalFlag(std::string_view name) {
  for (const GlobalOption& row : kGlobalOptionTable) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

std::set<std::string, std::less<>> reservedFlags(const Command& row) {
  return {row.reserved.begin(), row.reserved.end()};
}

Result<Args> parseGlobals(Globals& globals, const Args& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") return Args(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    if (!a.starts_with('-') || a == "-") {
      return Args(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    }
    Split s = splitOption(a);
    if (s.name == "-h" || s.name == "-v" || s.name == "--help" || s.name == "--version") {
      return Args(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    }
    if (findGlobalFlag(s.name) == nullptr) {
      return failUsage("unknown global option " + quote(s.name));
    }
    KIVO_CHECK(takeGlobal(globals, s, args, i));
  }
  return Args{};
}

Result<Args> extractGlobals(Globals& globals, const Args& args,
                            const std::set<std::string, std::less<>>& reserved) {
  Args rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (a.size() < 2 || !a.starts_with("--")) {
      rest.push_back(a);
      continue;
    }
    Split s = splitOption(a);
    if (reserved.contains(s.name)) {
      rest.push_back(a);
      if (!s.inlineValue && i + 1 < args.size()) rest.push_back(args[++i]);
    } else if (findGlobalFlag(s.name) != nullptr) {
      KIVO_CHECK(takeGlobal(globals, s, args, i));
    } else {
      rest.push_back(a);
    }
  }
  return rest;
}

ExitCode exitCodeFor(const Status& result) {
  if (result || result.error().isHelp()) return ExitOK;
  if (result.error().isUsage()) return ExitUsage;
  if (result.error().isApi()) return ExitAPI;
  return ExitInternal;
}

int dispatch(Env& env, const Command& row, const Args& args, std::span<const Command> table) {
  Globals working = env.globals;
  auto rest = extractGlobals(working, args, reservedFlags(row));
  if (!rest) {
    (void)writeUsageAfterError(env.err, rest.error(), table);
    return ExitUsage;
  }
  if (working.jobs == 0) {
    // Without --jobs, KIVO_JOBS decides; a bad value is a bad option like any other.
    working.jobs = kDefaultJobs;
    if (const char* fromEnv = std::getenv("KIVO_JOBS"); fromEnv && *fromEnv) {
      std::optional<int> jobs = parseJobs(fromEnv);
      if (!jobs) {
        (void)writeUsageAfterError(
            env.err, Error::usage("invalid KIVO_JOBS " + quote(fromEnv) + " (want 1 to 64)"),
            table);
        return ExitUsage;
      }
      working.jobs = *jobs;
    }
  }
  if (working.url.empty()) working.url = chooseURL(working);
  env.globals = working;
  RequestLines requestLines(env);
  Status result = runCommand(row, env, *rest);
  if (result) return ExitOK;
  (void)env.err.write("kivo " + std::string(row.name) + ": " + shownMessage(result.error()) + "\n");
  writeFailureNotes(env, result.error());
  return exitCodeFor(result);
}

int run(Writer& out, Writer& err, const Args& args) {
  const Factory factory = systemFactory();
  return run(out, err, args, factory, commands());
}

int run(Writer& out, Writer& err, const Args& args, const Factory& factory,
        std::span<const Command> table) {
  Env env{out, err, defaultGlobals(), factory};
  env.globals.url.clear();  // no --url yet: dispatch chooses the server
  if (args.empty()) {
    (void)printUsage(out, table);
    return ExitOK;
  }
  auto rest = parseGlobals(env.globals, args);
  if (!rest) {
    (void)writeUsageAfterError(err, rest.error(), table);
    return ExitUsage;
  }
  if (rest->empty()) {
    (void)printUsage(out, table);
    return ExitOK;
  }
  std::string word = rest->front();
  Args after(rest->begin() + 1, rest->end());
  if (word == "-h" || word == "--help" || word == "help") {
    if (word == "help" && !after.empty() && !isHelpFlag(after.front())) {
      return printHelp(out, err, env.globals, after, factory, table);
    }
    (void)printUsage(out, table);
    return ExitOK;
  }
  if (word == "-v" || word == "--version") word = "version";
  if (const Command* row = findCommand(table, word)) return dispatch(env, *row, after, table);
  (void)err.write("kivo: unknown command " + quote(word) + "\n\n");
  (void)printUsage(err, table);
  return ExitUsage;
}

Status runCommand(const Command& row, Env& env, const Args& args) {
  const std::string usage = commandUsage(row);
  const HelpPage page{std::string(row.name), usage, row.synopsis, row.example, row.routes};
  return underPage(env, page, [&] {
    return row.routes != nullptr ? route(row, env, args) : row.run(env, args);
  });
}

int printHelp(Writer& out, Writer& err, const Globals& globals, const Args& words,
              const Factory& factory, std::span<const Command> table) {
  const Command* row = findCommand(table, words.front());
  if (row == nullptr) {
    (void)err.write("kivo: unknown command " + quote(words.front()) + "\n\n");
    (void)printUsage(err, table);
    return ExitUsage;
  }
  // The help goes where the handler writes it for -h: here, standard output. The global options
  // given apply as they do to `kivo <command> -h` (`login add` shows the server as its default).
  Env env{out, out, globals, factory};
  if (env.globals.url.empty()) env.globals.url = chooseURL(env.globals);
  Args args{"-h"};
  if (row->routes != nullptr && words.size() > 1) args = {"help", words[1]};
  Status result = runCommand(*row, env, args);
  if (!result && !result.error().isHelp()) {
    (void)err.write("kivo " + std::string(row->name) + ": " + shownMessage(result.error()) + "\n");
    return exitCodeFor(result);
  }
  return ExitOK;
}

Status runVersion(Env& env, const Args& args) {
  KIVO_CHECK(noArguments(env, args, "version"));
  std::string line = std::string("kivo version ") + kVersion;
  if (*kBuildCommit != '\0') line += std::string(" (commit ") + kBuildCommit + ")";
  return env.out.write(line + "\n");
}

Status printUsage(Writer& w, std::span<const Command> table) {
  std::string text =
      "kivo — Gitea CLI 輔助工具（kivo）\n\n"
      "用法：\n  kivo [全域選項] <命令> [參數]\n  kivo help <命令> [<子命令>]\n\n"
      "全域選項：\n";
  size_t width = 0;
  for (const GlobalOption& o : kGlobalOptionTable) {
    width = std::max(width, o.name.size() + 1 + o.placeholder.size());
  }
  for (const GlobalOption& o : kGlobalOptionTable) {
    std::string left = std::string(o.name) + " " + std::string(o.placeholder);
    left.append(width - left.size(), ' ');
    text += "  " + left + "  " + std::string(o.help) + "\n";
  }
  text +=
      "\n"
      "命令：\n";
  for (const Command& row : table) {
    std::string padded(row.name);
    if (padded.size() < 10) padded.append(10 - padded.size(), ' ');
    text += "  " + padded + " " + commandUsage(row) + "\n";
  }
  text +=
      "\n說明：\n  -h, --help    顯示說明（寫在命令或子命令之後：它的說明）\n"
      "  -v, --version  顯示版本\n";
  text += "\n更多資訊：" KIVO_PROJECT_URL "\n";
  return w.write(text);
}

int main(int argc, char** argv) {
  // A socket the server closed is a transfer error, never the end of the process: SIGPIPE stays
  // ignored. Standard output alone ends kivo when its reader has gone (`kivo … | head -1`), as
  // it ends the usual tools: silently, by that signal.
  std::signal(SIGPIPE, SIG_IGN);
  FdWriter out(1, "/dev/stdout", BrokenPipe::EndsQuietly);
  FdWriter err(2, "/dev/stderr");
  Args args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return run(out, err, args);
}

}  // namespace kivo::cli
