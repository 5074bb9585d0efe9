// API-token resolution: the --token value, KIVO_TOKEN, or the login in tea's
// login file (login_file.hpp) whose URL has the server's host; and the server
// the file names as its default. Depends on base only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "gitea/login_file.hpp"

namespace kivo::gitea {

// Reads a whole file; nullopt when it does not exist, an error when it exists
// but cannot be read (a directory, no permission).
using ReadFileFunc = std::function<Result<std::optional<std::string>>(const std::string&)>;

// The inputs of ResolveToken. Env, Home and readFile are replaceable so the
// resolution can run without the real environment and file system; empty
// means the process environment, the user's home directory, the real file.
struct AuthOptions {
  std::string flagToken;   // --token
  std::string siteUrl;     // the server URL in use
  EnvLookup env;           // empty: osEnv
  std::string configPath;  // --config, trimmed and "~" expanded (loginFilePath)
  std::string home;        // empty: the user's home directory
  ReadFileFunc readFile;   // empty: ReadFileIfExists (base/file.hpp)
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

// The token from --token, else KIVO_TOKEN, else tea's login file
// (loginFilePath, LoginForHost). Finding no token is not an error, nor is a
// missing login file; a file that cannot be read ("read tea config <path>: ...")
// or is malformed ("gitea: parse tea config <path>: ...") is.
Result<ResolvedToken> resolveToken(const AuthOptions& opts);

// The URL of the first default login in the file ResolveToken reads; nullopt
// when there is no such file or login, or the file cannot be read. A file that
// does not parse is an error, as in ResolveToken.
Result<std::optional<std::string>> defaultLoginUrl(const AuthOptions& opts);

}  // namespace kivo::gitea
