// Token resolution and the line-based reader of tea's login config. The file
// is YAML, but only its logins section is read, line by line, so that the
// login editor can change single lines by the same rules.
#include "gitea/auth.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/file.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "gitea/config.hpp"

namespace kivo::gitea {
namespace {

std::string lineError(int lineNo, std::string_view what) {
  return "line " + std::to_string(lineNo) + ": " + std::string(what);
}

// The config file's path: --config as written, else TEA_CONFIG, else under
// the home directory; nullopt when there is no home directory to look in.
std::optional<std::string> configPath(const AuthOptions& opts, const EnvLookup& env) {
  if (!opts.ConfigPath.empty()) return opts.ConfigPath;
  if (auto v = env("TEA_CONFIG")) {
    std::string_view trimmed = TrimSpace(*v);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  std::string home = opts.Home.empty() ? HomeDir() : opts.Home;
  if (home.empty()) return std::nullopt;
  return url::CleanPath(home + "/.config/tea/config.yml");
}

// An item matches when its URL has the wanted host; a default match wins over
// an earlier plain one, and a login for another host never lends its token.
teaLogin pickLogin(const std::vector<teaLogin>& logins, std::string_view siteURL) {
  const std::string want = hostOf(siteURL);
  const teaLogin* firstMatch = nullptr;
  if (want.empty()) return {};
  for (const teaLogin& l : logins) {
    if (hostOf(l.URL) != want) continue;
    if (l.Default) return l;
    if (firstMatch == nullptr) firstMatch = &l;
  }
  return firstMatch ? *firstMatch : teaLogin{};
}

}  // namespace

std::optional<std::string> osEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

Result<std::optional<std::string>> osReadFile(const std::string& path) {
  return ReadFileIfExists(path);
}

std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return {};
}

std::string unquoteYAML(std::string_view value) {
  if (value.size() >= 2 && value.front() == value.back() &&
      (value.front() == '"' || value.front() == '\'')) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

std::string hostOf(std::string_view rawURL) {
  std::string s(TrimSpace(rawURL));
  if (s.empty()) return {};
  if (s.find("://") == std::string::npos) s = "https://" + s;
  auto u = url::Parse(s);
  if (!u) return {};
  return ToLowerASCII(u->host);
}

std::string HostOf(std::string_view rawURL) { return hostOf(rawURL); }

Status applyLoginField(teaLogin& login, std::string_view kv, int lineNo) {
  size_t colon = kv.find(':');
  if (colon == std::string_view::npos) {
    return FailPlain(lineError(lineNo, "expected key: value, got " + Quote(kv)));
  }
  std::string_view key = TrimSpace(kv.substr(0, colon));
  // Values are read as the login editor reads and writes them: a
  // double-quoted value has its escapes undone (as tea's YAML reader does), so
  // a token stored with escapes is sent exactly as it was given.
  std::string value = editorUnquote(TrimSpace(kv.substr(colon + 1)));
  if (key == "name") {
    login.Name = std::move(value);
  } else if (key == "url") {
    login.URL = std::move(value);
  } else if (key == "token") {
    login.Token = std::move(value);
  } else if (key == "default") {
    login.Default = value == "true";
  }
  return {};
}

Result<teaLogin> parseTeaConfig(std::string_view data, std::string_view siteURL) {
  std::vector<teaLogin> logins = KIVO_TRY(parseTeaLogins(data));
  if (logins.empty()) return teaLogin{};
  return pickLogin(logins, siteURL);
}

Result<std::vector<teaLogin>> parseTeaLogins(std::string_view data) {
  std::vector<teaLogin> logins;
  bool inLogins = false;
  bool haveItem = false;  // the last login is the current item
  int lineNo = 0;
  size_t start = 0;
  for (bool more = true; more;) {
    size_t end = data.find('\n', start);
    more = end != std::string_view::npos;
    std::string_view line = data.substr(start, more ? end - start : std::string_view::npos);
    start = end + 1;
    ++lineNo;

    std::string_view text = TrimSpace(line);
    if (text.empty() || text.starts_with('#')) continue;
    if (!line.starts_with(' ')) {
      inLogins = text.starts_with("logins:");
      haveItem = false;
      continue;
    }
    if (!inLogins) continue;
    if (text == "-" || text.starts_with("- ")) {
      logins.emplace_back();
      haveItem = true;
      std::string_view first = TrimSpace(text.substr(1));
      if (!first.empty()) KIVO_CHECK(applyLoginField(logins.back(), first, lineNo));
      continue;
    }
    if (!haveItem) return FailPlain(lineError(lineNo, "expected list item under logins:"));
    KIVO_CHECK(applyLoginField(logins.back(), text, lineNo));
  }
  return logins;
}

Result<std::optional<std::string>> DefaultLoginURL(const AuthOptions& opts) {
  const EnvLookup env = opts.Env ? opts.Env : EnvLookup(osEnv);
  std::optional<std::string> path = configPath(opts, env);
  if (!path) return std::nullopt;
  const ReadFileFunc read = opts.ReadFile ? opts.ReadFile : ReadFileFunc(osReadFile);
  // A file that is missing or cannot be read names no server; the token lookup reports the latter.
  auto data = read(*path);
  if (!data || !*data) return std::nullopt;
  auto logins = parseTeaLogins(**data);
  if (!logins) {
    return Fail(Error::Wrap("gitea: parse tea config " + *path + ": ", std::move(logins).error()));
  }
  for (const teaLogin& l : *logins) {
    if (l.Default) return l.URL;
  }
  return std::nullopt;
}

Result<ResolvedToken> ResolveToken(const AuthOptions& opts) {
  if (std::string_view flag = TrimSpace(opts.FlagToken); !flag.empty()) {
    return ResolvedToken{std::string(flag), SourceFlag};
  }
  const EnvLookup env = opts.Env ? opts.Env : EnvLookup(osEnv);
  if (auto v = env("KIVO_TOKEN")) {
    if (std::string_view token = TrimSpace(*v); !token.empty()) {
      return ResolvedToken{std::string(token), SourceEnv};
    }
  }
  std::optional<std::string> path = configPath(opts, env);
  if (!path) return ResolvedToken{};
  const ReadFileFunc read = opts.ReadFile ? opts.ReadFile : ReadFileFunc(osReadFile);
  // Only a missing file means "no login file": one that is there but cannot
  // be read would otherwise send the requests without a token, unexplained.
  auto data = read(*path);
  if (!data) return FailPlain("read tea config " + *path + ": " + data.error().Message());
  if (!*data) return ResolvedToken{};
  auto login = parseTeaConfig(**data, opts.SiteURL);
  if (!login) {
    return Fail(Error::Wrap("gitea: parse tea config " + *path + ": ", std::move(login).error()));
  }
  if (login->Token.empty()) return ResolvedToken{};
  return ResolvedToken{login->Token, SourceTeaConfig};
}

}  // namespace kivo::gitea
