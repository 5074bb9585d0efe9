// API-token resolution: the --token value, KIVO_TOKEN, or the login in tea's
// config file whose URL has the server's host; and the line-based reader of
// that file, read as the YAML it is. Depends on base only.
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

// ---- The reader of tea's login file: the YAML it is, read as tea reads it. ----

struct yamlEntry;

// One node of a YAML document with where it stands in the text, so that an
// editor can replace exactly the bytes of a value and leave the rest alone.
struct yamlNode {
  enum Kind : unsigned char { Null, Scalar, Map, Seq };
  Kind kind = Null;
  // Scalars: 0 plain, '\'' or '"' quoted, '|' or '>' block. Collections: 0
  // block, '[' or '{' flow.
  char style = 0;
  std::string value;               // a scalar's text, escapes and folding undone
  size_t begin = 0, end = 0;       // the node's bytes [begin, end); equal when empty
  size_t indent = 0;               // block collections: the column of their keys or dashes
  size_t lead = 0;                 // an item of a block sequence: the offset of its '-'
  std::vector<yamlEntry> entries;  // Map
  std::vector<yamlNode> items;     // Seq

  // A plain null, ~ or nothing: what a string field reads as "".
  bool isNull() const { return kind == Null; }
  // The entry whose key is exactly key, or nullptr.
  const yamlEntry* find(std::string_view key) const;
};

struct yamlEntry {
  yamlNode key;
  yamlNode value;
  size_t colon = 0;  // the offset just past the entry's ':'
};

struct yamlDoc {
  yamlNode root;
  size_t end = 0;  // where the first document ends: the text's end or a "..."/"---" line
};

// The first document of text. Fails with "line N: ..." (the line number only:
// a line of the file may hold a token) where text is not YAML or uses what
// a login file never needs (anchors, aliases, tags, complex keys).
Result<yamlDoc> parseYAML(std::string_view text);

// 1-based number of the line that holds offset.
int lineNumberAt(std::string_view text, size_t offset);

// One item of the logins list, as tea's login record takes it.
struct teaItem {
  const yamlNode* node = nullptr;  // the item's mapping (a Null node for an empty item)
  std::string Name, URL, Token, User;
  bool Default = false;
};

// A login file read whole. The pointers point into doc and stay valid when the
// value is moved.
struct teaFile {
  yamlDoc doc;
  const yamlEntry* logins = nullptr;  // the top-level "logins" entry, or nullptr
  std::vector<teaItem> items;
};

// Reads the logins of a file text. Fails with "line N: ..." where the text is
// not YAML, the top level is not a mapping, logins is not a list, an item is
// not a mapping or a field kivo reads does not hold a single value.
Result<teaFile> readTeaFile(std::string_view text);

// A Go bool as tea's YAML reader fills it: true, True, TRUE written plain, or
// y, yes, on in any of their spellings quoted or not. "true" quoted counts
// too, as the editor has always read it.
bool teaBool(const yamlNode& n);

// The process environment and the real file system.
std::optional<std::string> osEnv(std::string_view name);
Result<std::optional<std::string>> osReadFile(const std::string& path);

}  // namespace kivo::gitea
