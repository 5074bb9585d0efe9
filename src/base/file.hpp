// Reading whole files.
#pragma once

#include <optional>
#include <string>

#include "base/error.hpp"

namespace kivo {

// The file's bytes; nullopt when it does not exist. Other failures (a
// directory, no permission, a read error) are errors naming the path.
Result<std::optional<std::string>> ReadFileIfExists(const std::string& path);

}  // namespace kivo
