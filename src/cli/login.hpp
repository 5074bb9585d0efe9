// The login commands (list, add, default, remove) over tea's login file, and
// the pieces they share. The editing itself is gitea/login_file.hpp's.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "cli/cli.hpp"
#include "gitea/login_file.hpp"
#include "gitea/output.hpp"

namespace kivo::cli {

// Reads up to size bytes into buf; 0 at the end of input.
using ReadFunc = std::function<Result<size_t>(char* buf, size_t size)>;
// Where the token (without --token) and the removal answer come from; the
// process's standard input unless a test puts another reader here.
extern ReadFunc loginStdin;

// The columns of every login subcommand; the token is never one of them.
extern const std::vector<gitea::Field> loginFields;

Status runLoginList(Env& env, const Args& args);
Status runLoginAdd(Env& env, const Args& args);
Status runLoginDefault(Env& env, const Args& args);
Status runLoginRemove(Env& env, const Args& args);

// The login file by gitea::LoginFilePath's rule (--config, TEA_CONFIG, then
// tea's own place under XDG_CONFIG_HOME or ~/.config); empty when there is no
// home directory to look in.
std::string loginConfigPath(const Globals& globals);
// The file for default and remove; a missing file is an error
// ("<op>: read config <path>: ...").
Result<std::string> readLoginConfig(Env& env, std::string_view op);
Status saveLoginConfig(Env& env, std::string_view data);
// Holds the config file's edit lock for the caller's read–modify–write.
Result<gitea::ConfigLock> lockLoginConfig(Env& env);
// One line up to the first newline (or the end of input), trimmed.
Result<std::string> readLineFrom(const ReadFunc& r);
// The account name of the token: one GET /user.
Result<std::string> verifyToken(Env& env, std::string_view siteURL, std::string token);
std::optional<gitea::LoginEntry> findLogin(std::string_view data, std::string_view name);
std::optional<gitea::LoginEntry> findLoginByHost(std::string_view data, std::string_view siteURL);
// The URL's host as written (port and letter case kept), else the text itself.
std::string defaultLoginName(std::string_view rawURL);
Result<bool> confirmRemove(Env& env, const gitea::LoginEntry& entry);
Status printLoginList(Env& env, const std::vector<gitea::LoginEntry>& entries);

}  // namespace kivo::cli
