// Token resolution from tea's login file, read by the login file's own reader
// (login_file.hpp).
#include "gitea/auth.hpp"

#include "base/file.hpp"
#include "base/text.hpp"

namespace kivo::gitea {
namespace {

std::optional<std::string> configPath(const AuthOptions& opts) {
  return LoginFilePath(opts.ConfigPath, opts.Env, opts.Home);
}

Result<std::optional<std::string>> readFile(const AuthOptions& opts, const std::string& path) {
  if (opts.ReadFile) return opts.ReadFile(path);
  return ReadFileIfExists(path);
}

}  // namespace

Result<std::optional<std::string>> DefaultLoginURL(const AuthOptions& opts) {
  std::optional<std::string> path = configPath(opts);
  if (!path) return std::nullopt;
  // A file that is missing or cannot be read names no server; the token lookup reports the latter.
  std::optional<std::string> data = readFile(opts, *path).value_or(std::nullopt);
  if (!data) return std::nullopt;
  auto logins = ReadLogins(*data);
  if (!logins) {
    return Fail(Error::Wrap("gitea: parse tea config " + *path + ": ", std::move(logins).error()));
  }
  for (const LoginEntry& login : *logins) {
    if (login.Default) return login.URL;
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
  std::optional<std::string> path = configPath(opts);
  if (!path) return ResolvedToken{};
  // Only a missing file means "no login file": one that is there but cannot
  // be read would otherwise send the requests without a token, unexplained.
  auto data = readFile(opts, *path);
  if (!data) return FailPlain("read tea config " + *path + ": " + data.error().Message());
  const std::optional<std::string>& text = *data;
  if (!text) return ResolvedToken{};
  auto login = LoginForHost(*text, opts.SiteURL);
  if (!login) {
    return Fail(Error::Wrap("gitea: parse tea config " + *path + ": ", std::move(login).error()));
  }
  if (login->Token.empty()) return ResolvedToken{};
  return ResolvedToken{login->Token, SourceTeaConfig};
}

}  // namespace kivo::gitea
