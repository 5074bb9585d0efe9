// Token resolution from tea's login file, read by the login file's own reader
// (login_file.hpp).
#include "gitea/auth.hpp"

#include "base/file.hpp"
#include "base/text.hpp"

namespace kivo::gitea {
namespace {

std::optional<std::string> configPath(const AuthOptions& opts) {
  return loginFilePath(opts.configPath, opts.env, opts.home);
}

Result<std::optional<std::string>> readFile(const AuthOptions& opts, const std::string& path) {
  if (opts.readFile) return opts.readFile(path);
  return readFileIfExists(path);
}

}  // namespace

Result<std::optional<std::string>> defaultLoginUrl(const AuthOptions& opts) {
  std::optional<std::string> path = configPath(opts);
  if (!path) return std::nullopt;
  // A file that is missing or cannot be read names no server; the token lookup reports the latter.
  std::optional<std::string> data = readFile(opts, *path).value_or(std::nullopt);
  if (!data) return std::nullopt;
  auto logins = readLogins(*data);
  if (!logins) {
    return fail(Error::wrap("gitea: parse tea config " + *path + ": ", std::move(logins).error()));
  }
  for (const LoginEntry& login : *logins) {
    if (login.isDefault) return login.url;
  }
  return std::nullopt;
}

Result<ResolvedToken> resolveToken(const AuthOptions& opts) {
  if (std::string_view flag = trimSpace(opts.flagToken); !flag.empty()) {
    return ResolvedToken{std::string(flag), SourceFlag};
  }
  const EnvLookup env = opts.env ? opts.env : EnvLookup(osEnv);
  if (auto v = env("KIVO_TOKEN")) {
    if (std::string_view token = trimSpace(*v); !token.empty()) {
      return ResolvedToken{std::string(token), SourceEnv};
    }
  }
  std::optional<std::string> path = configPath(opts);
  if (!path) return ResolvedToken{};
  // Only a missing file means "no login file": one that is there but cannot
  // be read would otherwise send the requests without a token, unexplained.
  auto data = readFile(opts, *path);
  if (!data) return failPlain("read tea config " + *path + ": " + data.error().message());
  const std::optional<std::string>& text = *data;
  if (!text) return ResolvedToken{};
  auto login = loginForHost(*text, opts.siteUrl);
  if (!login) {
    return fail(Error::wrap("gitea: parse tea config " + *path + ": ", std::move(login).error()));
  }
  if (login->token.empty()) return ResolvedToken{};
  return ResolvedToken{login->token, SourceTeaConfig};
}

}  // namespace kivo::gitea
