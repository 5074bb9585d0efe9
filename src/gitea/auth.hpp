// API-token resolution: the --token value, KIVO_TOKEN, or the login in tea's
// config file whose URL has the server's host; and the line-based reader of
// that file. Depends on base only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kivo::gitea {

// Looks up an environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
// Reads a whole file; nullopt when it does not exist, an error when it exists
// but cannot be read (a directory, no permission).
using ReadFileFunc = std::function<Result<std::optional<std::string>>(const std::string&)>;

// The inputs of ResolveToken. Env, Home and ReadFile are replaceable so the
// resolution can run without the real environment and file system; empty
// means the process environment, the user's home directory, the real file.
struct AuthOptions {
  std::string FlagToken;   // --token
  std::string SiteURL;     // the server URL in use
  EnvLookup Env;           // empty: osEnv
  std::string ConfigPath;  // --config, used as written
  std::string Home;        // empty: HomeDir()
  ReadFileFunc ReadFile;   // empty: osReadFile
};

// Where a token came from.
enum TokenSource : int {
  SourceNone = 0,
  SourceFlag = 1,
  SourceEnv = 2,
  SourceTeaConfig = 3,
};

struct ResolvedToken {
  std::string token;  // empty with SourceNone
  TokenSource source = SourceNone;
};

// The token from --token, else KIVO_TOKEN, else tea's config file. Finding no
// token is not an error, nor is a missing config file; a config file that
// cannot be read ("read tea config <path>: ...") or is malformed
// ("gitea: parse tea config <path>: ...") is.
Result<ResolvedToken> ResolveToken(const AuthOptions& opts);

// The URL of the first default login in the config file ResolveToken reads;
// nullopt when there is no such file or login, or the file cannot be read. A
// file that does not parse is an error, as in ResolveToken.
Result<std::optional<std::string>> DefaultLoginURL(const AuthOptions& opts);

// The host of a URL, lower-cased, with its port when one is written; "https://"
// is assumed when the text has no "://". Empty when the text does not parse.
std::string HostOf(std::string_view rawURL);

// The user's home directory: $HOME, else the password database; empty when
// neither knows it.
std::string HomeDir();

// ---- Package-internal pieces, shared with the login editor and the tests. ----

// One login item as the token resolution reads it.
struct teaLogin {
  std::string Name;
  std::string URL;
  std::string Token;
  bool Default = false;
};

// The login of tea's config for siteURL's host: the first matching default
// login, else the first matching one; an empty login when none matches or the
// file has no logins. Fails with "line N: ..." on a malformed logins section.
Result<teaLogin> parseTeaConfig(std::string_view data, std::string_view siteURL);

// Every login item of tea's config, in file order; fails as parseTeaConfig.
Result<std::vector<teaLogin>> parseTeaLogins(std::string_view data);

// Applies one trimmed "key: value" text to login; fails when it has no ":".
// The value loses its outer quotes; a double-quoted one also has the escapes
// undone that the editor writes (editorUnquote in config.hpp).
Status applyLoginField(teaLogin& login, std::string_view kv, int lineNo);

std::string hostOf(std::string_view rawURL);

// A value without one pair of matching outer quotes ("..." or '...'); nothing
// inside is unescaped.
std::string unquoteYAML(std::string_view value);

// The process environment and the real file system.
std::optional<std::string> osEnv(std::string_view name);
Result<std::optional<std::string>> osReadFile(const std::string& path);

}  // namespace kivo::gitea
