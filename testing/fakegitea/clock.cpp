// Parsing and printing of the stand-in server's time stamps.
#include "clock.hpp"

#include <cstdint>

namespace kivo::fakegitea {
namespace {

// Converts between text and whole-second instants for the server's time stamps. The parsers share
// a cursor style: digits and expect read at a position and move it only on success, so a caller
// checks each result and gives up with nullopt at the first mismatch. parseTime accepts several
// spellings and leaves the offset to parseZone, while parseStrictTime checks fixed positions and
// ranges itself. Both subtract the offset to reach UTC, and formatTime adds it back before
// printing.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `n` digits at `pos`, advancing it.
std::optional<int> digits(std::string_view s, size_t& pos, size_t n) {
  // The length is checked before anything is read, and pos stays where it was on failure.
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (!isDigit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  pos += n;
  return v;
}

bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// Takes values from 0 to 99 only: 7 gives "07", while a negative or three-digit value would give
// characters that are not digits.
void append2(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

}  // namespace

std::optional<Zone> parseZone(std::string_view text) {
  if (text == "Z" || text == "z" || text == "UTC") return Zone{0, true};
  if (text.size() != 6 && text.size() != 5) return std::nullopt;
  if (text[0] != '+' && text[0] != '-') return std::nullopt;
  size_t pos = 1;
  auto hh = digits(text, pos, 2);
  // Six characters mean the form with a colon, five the form without, so "+0530" goes straight
  // from the hours to the minutes.
  if (text.size() == 6 && !expect(text, pos, ':')) return std::nullopt;
  auto mm = digits(text, pos, 2);
  if (!hh || !mm || *hh > 23 || *mm > 59) return std::nullopt;
  // For "-05:30" this is 5 * 3600 + 30 * 60 = 19800, negated below to -19800.
  int offset = *hh * 3600 + *mm * 60;
  return Zone{text[0] == '-' ? -offset : offset, false};
}

std::string formatTime(Seconds t, const Zone& zone) {
  // The instant is shifted by the offset and then split as if it were UTC: 02:00:00 UTC at +08:00
  // prints as 10:00:00.
  auto local = t + std::chrono::seconds(zone.offsetSeconds);
  // Rounding down, not towards zero, keeps the time of day from going negative for instants before
  // 1970.
  auto days = std::chrono::floor<std::chrono::days>(local);
  std::chrono::year_month_day ymd{days};
  std::chrono::hh_mm_ss hms{local - days};
  std::string out = std::to_string(static_cast<int>(ymd.year()));
  while (out.size() < 4) out.insert(out.begin(), '0');
  out += '-';
  append2(out, static_cast<int>(static_cast<unsigned>(ymd.month())));
  out += '-';
  append2(out, static_cast<int>(static_cast<unsigned>(ymd.day())));
  out += 'T';
  append2(out, static_cast<int>(hms.hours().count()));
  out += ':';
  append2(out, static_cast<int>(hms.minutes().count()));
  out += ':';
  append2(out, static_cast<int>(hms.seconds().count()));
  // A zone read from "+00:00" has z false and therefore prints as "+00:00", not "Z".
  if (zone.z && zone.offsetSeconds == 0) {
    out += 'Z';
    return out;
  }
  int off = zone.offsetSeconds;
  out += off < 0 ? '-' : '+';
  // The sign is already written, and append2 needs values that are not negative.
  if (off < 0) off = -off;
  append2(out, off / 3600);
  out += ':';
  append2(out, off % 3600 / 60);
  return out;
}

std::optional<Seconds> parseTime(std::string_view s) {
  size_t pos = 0;
  auto year = digits(s, pos, 4);
  if (!year || !expect(s, pos, '-')) return std::nullopt;
  auto month = digits(s, pos, 2);
  if (!month || !expect(s, pos, '-')) return std::nullopt;
  auto day = digits(s, pos, 2);
  if (!day || pos >= s.size() || (s[pos] != 'T' && s[pos] != 't')) return std::nullopt;
  ++pos;
  auto hour = digits(s, pos, 2);
  if (!hour || !expect(s, pos, ':')) return std::nullopt;
  auto minute = digits(s, pos, 2);
  if (!minute || !expect(s, pos, ':')) return std::nullopt;
  auto second = digits(s, pos, 2);
  if (!second) return std::nullopt;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    while (pos < s.size() && isDigit(s[pos])) ++pos;
    if (pos == start) return std::nullopt;
  }
  auto zone = parseZone(s.substr(pos));
  // parseZone takes "UTC" for the scenario's timezone setting, but it is no RFC 3339 offset.
  if (!zone || (s.substr(pos) == "UTC")) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(*year),
                                  std::chrono::month(static_cast<unsigned>(*month)),
                                  std::chrono::day(static_cast<unsigned>(*day))};
  // Second 60 is let through for leap seconds; the sum below carries it into the next minute.
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  auto t = std::chrono::sys_days(ymd) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
           std::chrono::seconds(*second);
  return Seconds(t - std::chrono::seconds(zone->offsetSeconds));
}

std::optional<Seconds> parseStrictTime(std::string_view s) {
  // Go's parseRFC3339: fixed positions, then the fraction, then exactly "Z" or "±hh:mm".
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  // A "." without a digit after it leaves pos at 19, so the zone text starts with "." and is
  // refused below.
  size_t pos = s.size() >= 21 && s[19] == '.' && isDigit(s[20]) ? 21 : 19;
  while (pos > 19 && pos < s.size() && isDigit(s[pos])) ++pos;
  std::string_view zone = s.substr(pos);
  if (zone != "Z" && (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':'))
    return std::nullopt;
  size_t at = 0;
  // Reads n digits at an absolute position and refuses a value outside lo to hi.
  auto field = [&](size_t start, size_t n, int lo, int hi) -> std::optional<int> {
    at = start;
    auto v = digits(s, at, n);
    return v && *v >= lo && *v <= hi ? v : std::nullopt;
  };
  auto year = field(0, 4, 0, 9999), month = field(5, 2, 1, 12), day = field(8, 2, 1, 31);
  auto hour = field(11, 2, 0, 23), minute = field(14, 2, 0, 59), second = field(17, 2, 0, 59);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(*year),
                                  std::chrono::month(static_cast<unsigned>(*month)),
                                  std::chrono::day(static_cast<unsigned>(*day))};
  // The range check lets day 31 pass in every month; this refuses dates such as 30 February.
  if (!ymd.ok()) return std::nullopt;
  int offset = 0;
  if (zone != "Z") {
    auto hh = field(pos + 1, 2, 0, 23), mm = field(pos + 4, 2, 0, 59);
    if (!hh || !mm) return std::nullopt;
    offset = (*hh * 60 + *mm) * 60 * (zone[0] == '-' ? -1 : 1);
  }
  auto t = std::chrono::sys_days(ymd) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
           std::chrono::seconds(*second);
  return Seconds(t - std::chrono::seconds(offset));
}

std::optional<Seconds> parseRelative(std::string_view s, Seconds now) {
  if (s.substr(0, 3) != "now") return std::nullopt;
  s.remove_prefix(3);
  if (s.empty()) return now;
  // One sign covers the whole duration: "now-1d12h" is 86400 + 43200 = 129600 seconds back.
  int sign = s[0] == '-' ? -1 : s[0] == '+' ? 1 : 0;
  if (sign == 0) return std::nullopt;
  s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::int64_t total = 0;
  while (!s.empty()) {
    std::int64_t n = 0;
    size_t i = 0;
    while (i < s.size() && isDigit(s[i])) n = n * 10 + (s[i++] - '0');
    // Refuses a piece without a number, a number without a unit after it, and numbers of more than
    // nine digits.
    if (i == 0 || i >= s.size() || i > 9) return std::nullopt;
    switch (s[i]) {
      case 'd':
        n *= 86400;
        break;
      case 'h':
        n *= 3600;
        break;
      case 'm':
        n *= 60;
        break;
      case 's':
        break;
      default:
        return std::nullopt;
    }
    total += n;
    s.remove_prefix(i + 1);
  }
  return now + std::chrono::seconds(sign * total);
}

Seconds nowSeconds() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

}  // namespace kivo::fakegitea
