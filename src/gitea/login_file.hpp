// tea's login file: where it is, the logins it holds and the one for a server, and its
// editing (list, add or update, make default and remove logins by changing only the bytes that
// must change) with the file handling around it (durable atomic save, the edit lock, reading).
// The file is read as the YAML it is by a reader private to this package (yaml_reader.hpp);
// every edit fails, with the text unchanged, on a file that reader cannot read.
// Depends on base only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/file.hpp"

namespace kivo::gitea {

// Looks up an environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The process environment.
std::optional<std::string> osEnv(std::string_view name);

// The login file's path, one rule for the token lookup, the server choice and
// the login commands: configFlag (--config), else TEA_CONFIG, each trimmed and
// with a leading "~" or "~/" replaced by home (a path such as ~user/x stays as
// it is); else where tea keeps it, $XDG_CONFIG_HOME/tea/config.yml when
// XDG_CONFIG_HOME is an absolute path, else <home>/.config/tea/config.yml. An
// empty env is the process environment (osEnv), an empty home the user's ($HOME,
// else the password database). nullopt when it comes to the last and there is
// no home directory.
std::optional<std::string> loginFilePath(std::string_view configFlag, const EnvLookup& env = {},
                                         std::string_view home = {});

// The host of a URL, lower-cased, with its port when one is written; "https://"
// is assumed when the text has no "://". Empty when the text does not parse.
// Logins are matched to a server by it.
std::string hostOf(std::string_view rawURL);

// One login as listed.
struct LoginEntry {
  std::string name;
  std::string url;
  std::string token;
  bool isDefault = false;
  std::string user;

  bool operator==(const LoginEntry&) const = default;
};

// The logins of a file text, in file order; fails with "line N: ..." where
// the text is not a login file tea can read.
Result<std::vector<LoginEntry>> readLogins(std::string_view data);
// readLogins, with no logins for a text it cannot read.
std::vector<LoginEntry> listLogins(std::string_view data);

// The login of a file text for siteURL's host (HostOf): the first matching
// default login, else the first matching one; an empty login when none matches
// or the file has no logins. Fails with "line N: ..." where the text is not a
// login file tea can read.
Result<LoginEntry> loginForHost(std::string_view data, std::string_view siteURL);

// The whole file; nullopt (and no error) when it does not exist. Other
// failures: "open <path>: <reason>" / "read <path>: <reason>".
Result<std::optional<std::string>> readTeaConfigFile(const std::string& path);
// readLogins of the file; nullopt when the file does not exist.
Result<std::optional<std::vector<LoginEntry>>> listLoginsFile(const std::string& path);

struct UpsertResult {
  std::string data;
  LoginEntry entry;  // as stored
};
// Adds the login, or updates the one with entry.Name; a new login becomes the
// default when makeDefault is set or it is the first, an existing default
// stays default. Fails on an empty name, url or token (text unchanged).
Result<UpsertResult> upsertLogin(std::string_view data, const LoginEntry& entry, bool makeDefault);
// Rewrites every item's default line: true for name, false for the others.
// "gitea: login <name> not found", the name quoted (Quote), when no item has that name.
Result<std::string> setDefaultLogin(std::string_view data, std::string_view name);

struct RemoveResult {
  std::string data;
  std::string promoted;  // the login made default in place of the removed one, or empty
};
Result<RemoveResult> removeLogin(std::string_view data, std::string_view name);

// Replaces the file atomically and durably (WriteFileDurably): whatever
// happens the file is the old one or the complete new one, with mode 0600
// and, when root saves, the old file's owner and group. A path that is a
// symbolic link stays one: the file it points to is replaced. Directories it
// creates get mode 0700. Meant to run under lockTeaConfigFile's lock.
Status saveTeaConfigFile(const std::string& path, std::string_view data);

// An exclusive advisory lock (flock) on "<config>.lock" beside the file the
// config path resolves to; held until the object is destroyed. Editors hold it
// over the whole read–modify–write so that concurrent edits do not lose each
// other's change. Creates the directory (0700) and the lock file (0600); a
// lock file that is a symbolic link is refused. Once held, it clears the
// temporary files of saves that were killed before their rename.
using ConfigLock = FileLock;
// Blocks until the lock is held. Failures: "gitea: create config dir: ",
// "gitea: open config lock: " or "gitea: lock config: " before the cause's message.
Result<ConfigLock> lockTeaConfigFile(const std::string& path);

}  // namespace kivo::gitea
