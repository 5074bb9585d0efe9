// The editor of tea's login file: list, add or update, make default and
// remove logins by changing only the bytes that must change, and the file
// handling around it (durable atomic save, the edit lock, reading). Reads the
// file with the token resolution's YAML reader (yaml_reader.hpp). Every edit fails,
// with the text unchanged, on a file that reader cannot read.
// Depends on base only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/file.hpp"

namespace kivo::gitea {

// One login as listed.
struct LoginEntry {
  std::string Name;
  std::string URL;
  std::string Token;
  bool Default = false;
  std::string User;

  bool operator==(const LoginEntry&) const = default;
};

// The logins of a file text, in file order; fails with "line N: ..." where
// the text is not a login file tea can read.
Result<std::vector<LoginEntry>> ReadLogins(std::string_view data);
// ReadLogins, with no logins for a text it cannot read.
std::vector<LoginEntry> ListLogins(std::string_view data);

// The whole file; nullopt (and no error) when it does not exist. Other
// failures: "open <path>: <reason>" / "read <path>: <reason>".
Result<std::optional<std::string>> ReadTeaConfigFile(const std::string& path);
// ReadLogins of the file; nullopt when the file does not exist.
Result<std::optional<std::vector<LoginEntry>>> ListLoginsFile(const std::string& path);

struct UpsertResult {
  std::string data;
  LoginEntry entry;  // as stored
};
// Adds the login, or updates the one with entry.Name; a new login becomes the
// default when makeDefault is set or it is the first, an existing default
// stays default. Fails on an empty name, url or token (text unchanged).
Result<UpsertResult> UpsertLogin(std::string_view data, const LoginEntry& entry, bool makeDefault);
// Rewrites every item's default line: true for name, false for the others.
// "gitea: login %q not found" when no item has that name.
Result<std::string> SetDefaultLogin(std::string_view data, std::string_view name);

struct RemoveResult {
  std::string data;
  std::string promoted;  // the login made default in place of the removed one, or empty
};
Result<RemoveResult> RemoveLogin(std::string_view data, std::string_view name);

// Replaces the file atomically and durably (WriteFileDurably): whatever
// happens the file is the old one or the complete new one, with mode 0600
// and, when root saves, the old file's owner and group. A path that is a
// symbolic link stays one: the file it points to is replaced. Directories it
// creates get mode 0700. Meant to run under LockTeaConfigFile's lock.
Status SaveTeaConfigFile(const std::string& path, std::string_view data);

// An exclusive advisory lock (flock) on "<config>.lock" beside the file the
// config path resolves to; held until the object is destroyed. Editors hold it
// over the whole read–modify–write so that concurrent edits do not lose each
// other's change. Creates the directory (0700) and the lock file (0600); a
// lock file that is a symbolic link is refused. Once held, it clears the
// temporary files of saves that were killed before their rename.
using ConfigLock = FileLock;
// Blocks until the lock is held. Failures: "gitea: create config dir: %w",
// "gitea: open config lock: %w", "gitea: lock config: %w".
Result<ConfigLock> LockTeaConfigFile(const std::string& path);

// ---- Package-internal pieces, shared with the tests. ----

// s unchanged when a YAML 1.1 or 1.2 reader reads it back as the same text
// written plain (a letter or digit, then letters, digits and ._:/~+=@-; not a
// null, a boolean, a number of any base or a time stamp; no final ":"),
// otherwise double-quoted with the %q escapes.
std::string yamlScalar(std::string_view s);

// The 13 lines of a new item (name, url, token and user pass through yamlScalar).
std::vector<std::string> newLoginBlock(std::string_view itemIndent, std::string_view name,
                                       std::string_view url, std::string_view token, bool isDefault,
                                       std::string_view user);

}  // namespace kivo::gitea
