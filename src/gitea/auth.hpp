// API-token resolution: the --token value, KIVO_TOKEN, or the login in tea's
// config file whose URL has the server's host. The file is read as the YAML it
// is by the reader in yaml_reader.hpp, which only the token resolution and the
// login editor (config.hpp) use. Depends on base only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
  std::string ConfigPath;  // --config, trimmed and "~" expanded (ExpandHome)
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

// The login file's path, one rule for the token lookup, the server choice and
// the login commands: configFlag (--config), else TEA_CONFIG, each trimmed and
// with a leading "~" expanded to home; else where tea keeps it,
// $XDG_CONFIG_HOME/tea/config.yml when XDG_CONFIG_HOME is an absolute path,
// else <home>/.config/tea/config.yml. nullopt when it comes to the last and
// home is empty.
std::optional<std::string> LoginFilePath(std::string_view configFlag, const EnvLookup& env,
                                         std::string_view home);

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
// file has no logins. Fails with "line N: ..." where the file is not a login
// file tea can read.
Result<teaLogin> parseTeaConfig(std::string_view data, std::string_view siteURL);

std::string hostOf(std::string_view rawURL);

// A login file path with a leading "~" or "~/" replaced by home (when home is
// not empty); a path such as ~user/x stays as it is. Token resolution and the
// login commands take every path this way, so both find the same file.
std::string ExpandHome(std::string_view path, std::string_view home);

// The process environment and the real file system.
std::optional<std::string> osEnv(std::string_view name);
Result<std::optional<std::string>> osReadFile(const std::string& path);

}  // namespace kivo::gitea
