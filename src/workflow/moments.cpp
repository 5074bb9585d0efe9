// Moments, hours and one-decimal rounding. Dates
// go through <chrono>'s civil calendar (which knows month lengths and leap
// years); the text forms are read and written by hand so that the accepted
// forms are exactly the ones listed in the header.
#include "workflow/moments.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/text.hpp"

namespace kivo::workflow {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kNanosPerHour = 3'600 * kNanosPerSecond;

// Reads exactly n ASCII digits at s[pos]; false when any is missing.
bool fixedDigits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

bool isDigitAt(std::string_view s, size_t pos) {
  return pos < s.size() && s[pos] >= '0' && s[pos] <= '9';
}

// "YYYY-MM-DD" at the start of s, validated against the calendar.
std::optional<std::chrono::sys_days> parseDate(std::string_view s) {
  int y = 0, m = 0, d = 0;
  if (!fixedDigits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !fixedDigits(s, 5, 2, m) ||
      s[7] != '-' || !fixedDigits(s, 8, 2, d)) {
    return std::nullopt;
  }
  std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{unsigned(m)},
                                  std::chrono::day{unsigned(d)}};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days{ymd};
}

// "Thh:mm:ss" at s[10]; gives the seconds of the day.
std::optional<int> parseClock(std::string_view s) {
  int hh = 0, mm = 0, ss = 0;
  if (s.size() < 19 || s[10] != 'T' || !fixedDigits(s, 11, 2, hh) || s[13] != ':' ||
      !fixedDigits(s, 14, 2, mm) || s[16] != ':' || !fixedDigits(s, 17, 2, ss)) {
    return std::nullopt;
  }
  if (hh > 23 || mm > 59 || ss > 59) return std::nullopt;
  return hh * 3600 + mm * 60 + ss;
}

// "." and one or more digits at s[pos]; digits past the ninth are read and
// dropped. Advances pos; 0 nanoseconds when there is no fraction.
int32_t parseFraction(std::string_view s, size_t& pos) {
  if (pos >= s.size() || s[pos] != '.' || !isDigitAt(s, pos + 1)) return 0;
  ++pos;
  int32_t nanos = 0;
  int digits = 0;
  for (; isDigitAt(s, pos); ++pos, ++digits) {
    if (digits < 9) nanos = nanos * 10 + (s[pos] - '0');
  }
  for (; digits < 9; ++digits) nanos *= 10;
  return nanos;
}

// The zone at s[pos] through the end: nothing (UTC), "Z", or "±hh:mm".
std::optional<int32_t> parseZone(std::string_view s, size_t pos) {
  std::string_view z = s.substr(pos);
  if (z.empty() || z == "Z") return 0;
  int hh = 0, mm = 0;
  if (z.size() != 6 || (z[0] != '+' && z[0] != '-') || !fixedDigits(z, 1, 2, hh) || z[3] != ':' ||
      !fixedDigits(z, 4, 2, mm) || hh > 23 || mm > 59) {
    return std::nullopt;
  }
  int32_t off = (hh * 60 + mm) * 60;
  return z[0] == '-' ? -off : off;
}

void appendPadded(std::string& out, int64_t v, int width) {
  std::string digits = std::to_string(v < 0 ? -v : v);
  if (v < 0) out.push_back('-');
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

}  // namespace

Moment momentFromClock(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / kNanosPerSecond;
  int64_t rest = ns % kNanosPerSecond;
  if (rest < 0) {
    rest += kNanosPerSecond;
    --secs;
  }
  return Moment{secs, static_cast<int32_t>(rest), 0};
}

std::optional<Moment> parseMoment(std::string_view value) {
  std::string_view s = trimSpace(value);
  if (s.empty()) return std::nullopt;
  std::optional<std::chrono::sys_days> date = parseDate(s);
  if (!date) return std::nullopt;
  int64_t days = date->time_since_epoch().count();
  if (s.size() == 10) return Moment{days * 86'400, 0, 0};

  std::optional<int> clock = parseClock(s);
  if (!clock) return std::nullopt;
  size_t pos = 19;
  int32_t nanos = parseFraction(s, pos);
  std::optional<int32_t> offset = parseZone(s, pos);
  if (!offset) return std::nullopt;
  // The wall clock is in the zone's time: the instant lies `offset` earlier.
  return Moment{days * 86'400 + *clock - *offset, nanos, *offset};
}

std::string formatMoment(const Moment& t) {
  int64_t local = t.unixSeconds + t.offsetSeconds;
  int64_t days = local / 86'400;
  int64_t secOfDay = local % 86'400;
  if (secOfDay < 0) {
    secOfDay += 86'400;
    --days;
  }
  std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
  std::string out;
  out.reserve(35);
  appendPadded(out, int(ymd.year()), 4);
  out += '-';
  appendPadded(out, unsigned(ymd.month()), 2);
  out += '-';
  appendPadded(out, unsigned(ymd.day()), 2);
  out += 'T';
  appendPadded(out, secOfDay / 3600, 2);
  out += ':';
  appendPadded(out, secOfDay / 60 % 60, 2);
  out += ':';
  appendPadded(out, secOfDay % 60, 2);
  if (t.nanos != 0) {
    std::string frac;
    appendPadded(frac, t.nanos, 9);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  int32_t minutes = t.offsetSeconds / 60;
  out += minutes < 0 ? '-' : '+';
  if (minutes < 0) minutes = -minutes;
  appendPadded(out, minutes / 60, 2);
  out += ':';
  appendPadded(out, minutes % 60, 2);
  return out;
}

Moment maxTime(const std::vector<Moment>& ts) {
  Moment best = ts.front();
  for (size_t i = 1; i < ts.size(); ++i) {
    if (ts[i].after(best)) best = ts[i];
  }
  return best;
}

double hours(const Moment& a, const Moment& b) {
  __int128 d =
      static_cast<__int128>(a.unixSeconds - b.unixSeconds) * kNanosPerSecond + (a.nanos - b.nanos);
  constexpr __int128 kMax = std::numeric_limits<int64_t>::max();
  constexpr __int128 kMin = std::numeric_limits<int64_t>::min();
  int64_t ns = static_cast<int64_t>(d > kMax ? kMax : d < kMin ? kMin : d);
  // Whole hours apart from the rest, so that no precision is lost before the division.
  const int64_t wholeHours = ns / kNanosPerHour;
  return static_cast<double>(wholeHours) + static_cast<double>(ns % kNanosPerHour) / 3.6e12;
}

std::string formatFixed1(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // to_chars with a precision is exact (it expands the binary value in full
  // and rounds half to even), unlike any route through a wider float type.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
  return std::string(buf, res.ptr);
}

double round1(double v) {
  if (!std::isfinite(v)) return v;
  std::string text = formatFixed1(v);
  double out = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), out);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return v;
  return out;
}

}  // namespace kivo::workflow
