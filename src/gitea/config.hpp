// The line-preserving editor of tea's login file: list, add or update, make
// default and remove logins by changing only the lines that must change, and
// the file handling around it (durable atomic save, the edit lock, reading).
// Reads the file by the same line rules as the token resolution (auth.hpp).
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

// The logins of a file text, in file order. Never fails.
std::vector<LoginEntry> ListLogins(std::string_view data);

// The whole file; nullopt (and no error) when it does not exist. Other
// failures: "open <path>: <reason>" / "read <path>: <reason>".
Result<std::optional<std::string>> ReadTeaConfigFile(const std::string& path);
// ListLogins of the file; nullopt when the file does not exist.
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

// One login item of a file: lines [start, end).
struct loginItemSpan {
  std::string name;  // from the item's first line only; empty otherwise
  size_t start = 0;  // the "- " line
  size_t end = 0;    // one past the item's last line
};

struct configDoc {
  std::vector<std::string> lines;
  std::vector<loginItemSpan> items;
  ptrdiff_t loginsHeader = -1;      // the first top-level "logins:" line, or -1
  std::string itemIndent = "    ";  // of the first item; four spaces when none

  // The first item whose name is exactly name, or -1.
  ptrdiff_t findItem(std::string_view name) const;
  std::string fieldIndent() const { return itemIndent + "  "; }
  LoginEntry entryAt(const loginItemSpan& item) const;
};

// Never fails: lines it cannot read are part of a span or skipped.
configDoc parseConfigDoc(std::string_view data);

// Lines without their "\n" ("\r" stays); one final "\n" does not make a line.
std::vector<std::string> splitLines(std::string_view data);
// Lines joined with "\n", ending in exactly one "\n" added when missing.
std::string joinLines(const std::vector<std::string>& lines);

// s unchanged when plainScalar matches all of it (a letter or digit, then
// letters, digits and ._:/~+=@-), otherwise double-quoted with the %q escapes.
std::string yamlScalar(std::string_view s);
// A value as the editor reads it: a double-quoted value has yamlScalar's
// escapes undone, so every name the editor writes is found again; other
// values lose one pair of matching outer quotes and nothing else.
std::string editorUnquote(std::string_view value);

// The 13 lines of a new item (name, url, token and user pass through yamlScalar).
std::vector<std::string> newLoginBlock(std::string_view itemIndent, std::string_view name,
                                       std::string_view url, std::string_view token, bool isDefault,
                                       std::string_view user);

// Sets key: value in the item: every one of its lines that holds the key (its
// first line included, indentation kept), else a new line fieldIndent + key
// at the item's end.
void setFieldInItem(std::vector<std::string>& lines, const loginItemSpan& item,
                    std::string_view key, std::string_view value, std::string_view fieldIndent);

}  // namespace kivo::gitea
