// Durations as the flags take them, with the syntax and the messages of Go's tools
// (time.ParseDuration), byte for byte.
#pragma once

#include <chrono>
#include <string_view>

#include "base/error.hpp"

namespace kivo {

// Parses texts such as 30s, 1m30s, 1.5h, -2us, 300ms: an optional sign, then
// one or more decimal numbers each with optional fraction and a unit among
// ns, us, µs (U+00B5 and U+03BC), ms, s, m, h. "0" alone is zero. Fails with
// time: invalid duration "x", time: missing unit in duration "x", time:
// unknown unit "u" in duration "x" (the text quoted with a backslash before "
// and \, every byte of a control or non-ASCII character as \xNN).
Result<std::chrono::nanoseconds> parseDuration(std::string_view orig);

}  // namespace kivo
