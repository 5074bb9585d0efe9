// Token resolution from tea's login config. The file is YAML and is read as tea
// reads it, by the reader the login editor shares (yaml_reader.hpp).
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
#include "gitea/yaml_reader.hpp"

namespace kivo::gitea {
namespace {

std::optional<std::string> configPath(const AuthOptions& opts, const EnvLookup& env) {
  return LoginFilePath(opts.ConfigPath, env, opts.Home.empty() ? HomeDir() : opts.Home);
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

std::string hostOf(std::string_view rawURL) {
  std::string s(TrimSpace(rawURL));
  if (s.empty()) return {};
  if (s.find("://") == std::string::npos) s = "https://" + s;
  auto u = url::Parse(s);
  if (!u) return {};
  return ToLowerASCII(u->host);
}

std::string HostOf(std::string_view rawURL) { return hostOf(rawURL); }

std::optional<std::string> LoginFilePath(std::string_view configFlag, const EnvLookup& env,
                                         std::string_view home) {
  if (std::string_view flag = TrimSpace(configFlag); !flag.empty()) return ExpandHome(flag, home);
  if (auto v = env("TEA_CONFIG")) {
    std::string_view trimmed = TrimSpace(*v);
    if (!trimmed.empty()) return ExpandHome(trimmed, home);
  }
  // tea's place, by the XDG rule of its xdg library: the variable counts only as an absolute
  // path, as it stands (no trimming, no "~").
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && xdg->starts_with('/')) {
    return url::CleanPath(*xdg + "/tea/config.yml");
  }
  if (home.empty()) return std::nullopt;
  return url::CleanPath(std::string(home) + "/.config/tea/config.yml");
}

std::string ExpandHome(std::string_view path, std::string_view home) {
  if (home.empty() || (path != "~" && !path.starts_with("~/"))) return std::string(path);
  return url::CleanPath(std::string(home) + "/" + std::string(path.substr(1)));
}

Result<teaLogin> parseTeaConfig(std::string_view data, std::string_view siteURL) {
  teaFile file = KIVO_TRY(readTeaFile(data));
  std::vector<teaLogin> logins;
  logins.reserve(file.items.size());
  for (const teaItem& item : file.items) {
    logins.push_back(teaLogin{item.Name, item.URL, item.Token, item.Default});
  }
  if (logins.empty()) return teaLogin{};
  return pickLogin(logins, siteURL);
}

Result<std::optional<std::string>> DefaultLoginURL(const AuthOptions& opts) {
  const EnvLookup env = opts.Env ? opts.Env : EnvLookup(osEnv);
  std::optional<std::string> path = configPath(opts, env);
  if (!path) return std::nullopt;
  const ReadFileFunc read = opts.ReadFile ? opts.ReadFile : ReadFileFunc(osReadFile);
  // A file that is missing or cannot be read names no server; the token lookup reports the latter.
  std::optional<std::string> data = read(*path).value_or(std::nullopt);
  if (!data) return std::nullopt;
  auto file = readTeaFile(*data);
  if (!file) {
    return Fail(Error::Wrap("gitea: parse tea config " + *path + ": ", std::move(file).error()));
  }
  for (const teaItem& item : file->items) {
    if (item.Default) return item.URL;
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
  const std::optional<std::string>& text = *data;
  if (!text) return ResolvedToken{};
  auto login = parseTeaConfig(*text, opts.SiteURL);
  if (!login) {
    return Fail(Error::Wrap("gitea: parse tea config " + *path + ": ", std::move(login).error()));
  }
  if (login->Token.empty()) return ResolvedToken{};
  return ResolvedToken{login->Token, SourceTeaConfig};
}

}  // namespace kivo::gitea
