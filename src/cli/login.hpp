// What the login commands (login.cpp) read and compare, beside their router: which file, one
// line of input, which login.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "cli/cli.hpp"
#include "cli/factory.hpp"
#include "gitea/login_file.hpp"

namespace kivo::cli {

// The login file by gitea::LoginFilePath's rule (--config, TEA_CONFIG, then
// tea's own place under XDG_CONFIG_HOME or ~/.config); empty when there is no
// home directory to look in.
std::string loginConfigPath(const Globals& globals);
// One line up to the first newline (or the end of input), trimmed.
Result<std::string> readLineFrom(const ReadFunc& r);
std::optional<gitea::LoginEntry> findLogin(std::string_view data, std::string_view name);
std::optional<gitea::LoginEntry> findLoginByHost(std::string_view data, std::string_view siteURL);
// The URL's host as written (port and letter case kept), else the text itself.
std::string defaultLoginName(std::string_view rawURL);

}  // namespace kivo::cli
