// Time stamps of the stand-in server: RFC 3339 texts with whole seconds in the scenario's
// zone, and the scenario's relative times ("now", "now-5h", "now+1d12h").
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::fakegitea {

using Seconds = std::chrono::sys_seconds;

// A fixed offset from UTC; `z` writes UTC as "Z" instead of "+00:00".
struct Zone {
  int offsetSeconds = 0;
  bool z = true;
};

// "Z", "UTC", "+08:00", "-05:30" (also without the colon); nullopt otherwise.
std::optional<Zone> parseZone(std::string_view text);

// "2024-01-15T10:00:00+08:00" for the instant in the zone.
std::string formatTime(Seconds t, const Zone& zone);

// Reads an RFC 3339 time stamp (fraction allowed, dropped); nullopt when it is not one.
std::optional<Seconds> parseTime(std::string_view text);

// Reads a time stamp as Go's time.Time reads JSON: strict RFC 3339, that is
// YYYY-MM-DDTHH:MM:SS, an optional "." with digits, then "Z" or ±hh:mm; "T" and "Z"
// upper-case, every field in its range (seconds up to 59, hours of the offset up to 23).
std::optional<Seconds> parseStrictTime(std::string_view text);

// "now" optionally followed by a sign and a duration made of <number><unit> pieces with the
// units d, h, m, s ("now-90m", "now+1d12h"). nullopt when the text is not of that form.
std::optional<Seconds> parseRelative(std::string_view text, Seconds now);

Seconds nowSeconds();

}  // namespace kivo::fakegitea
