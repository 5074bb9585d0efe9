// Activity moments: server time stamps read as instants that keep the zone
// offset they were written with, printed back in that offset, compared and
// subtracted in hours; and one-decimal rounding.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::workflow {

// An instant (seconds since the Unix epoch plus nanoseconds) and the offset
// east of UTC it was read with. Instants compare; the offset only prints.
// The default value is the zero moment, 0001-01-01T00:00:00 UTC.
struct Moment {
  static constexpr int64_t kZeroUnixSeconds = -62135596800;

  int64_t unixSeconds = kZeroUnixSeconds;
  int32_t nanos = 0;          // 0 .. 999'999'999
  int32_t offsetSeconds = 0;  // zone offset, e.g. 28800 for +08:00

  bool isZero() const { return unixSeconds == kZeroUnixSeconds && nanos == 0; }
  bool before(const Moment& o) const {
    return unixSeconds != o.unixSeconds ? unixSeconds < o.unixSeconds : nanos < o.nanos;
  }
  bool after(const Moment& o) const { return o.before(*this); }
  bool equal(const Moment& o) const { return unixSeconds == o.unixSeconds && nanos == o.nanos; }
};

// A moment of the system clock (offset UTC).
Moment momentFromClock(std::chrono::system_clock::time_point t);

// Reads a time stamp: RFC 3339 with or without a fraction (zone "Z" or
// "±hh:mm"), a zone-less "YYYY-MM-DDThh:mm:ss" (UTC) or a date alone
// (midnight UTC), after trimming Unicode white space. Fields must be in range
// and the whole text must be read; anything else is no moment.
std::optional<Moment> parseMoment(std::string_view value);

// "YYYY-MM-DDThh:mm:ss[.fraction]±hh:mm" in the moment's own offset; the
// fraction only when non-zero, without trailing zeros; UTC as "+00:00".
std::string formatMoment(const Moment& t);

// The latest of a non-empty list; among equal instants the first one wins.
Moment maxTime(const std::vector<Moment>& ts);

// a − b in hours: whole hours of the nanosecond difference plus the rest as a
// fraction; the difference saturates at the range of a signed 64-bit count of
// nanoseconds. Positive when a is later.
double hours(const Moment& a, const Moment& b);

// v in fixed-point notation with exactly one decimal, correctly rounded from
// the exact binary value (ties to even): "27.4", "-0.0", "4.0".
std::string formatFixed1(double v);
// v rounded to one decimal: formatFixed1(v) read back as the nearest double;
// v itself if that fails.
double round1(double v);

}  // namespace kivo::workflow
