// Time stamps (parseMoment, formatMoment, hours, maxTime, round1): a moment
// that was read prints in one canonical form which reads back as the same
// instant with the same offset; hours between two moments agree with their
// order; one-decimal rounding stays within half a tenth.
//
// The input is one or two time stamps, separated by a line break.
#include <cmath>
#include <cstdint>
#include <string>

#include "base/text.hpp"
#include "fuzz_check.hpp"
#include "workflow/moments.hpp"

namespace {

using kivo::workflow::formatMoment;
using kivo::workflow::Moment;
using kivo::workflow::parseMoment;

std::string show(const Moment& m) {
  return "{" + std::to_string(m.unixSeconds) + "s " + std::to_string(m.nanos) + "ns " +
         std::to_string(m.offsetSeconds) + "}";
}

bool digitsAt(const std::string& s, size_t pos, size_t n) {
  for (size_t i = pos; i < pos + n; ++i) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// YYYY-MM-DDThh:mm:ss[.f{1,9} without a trailing 0]±hh:mm
bool canonical(const std::string& s) {
  if (s.size() < 25 || !digitsAt(s, 0, 4) || s[4] != '-' || !digitsAt(s, 5, 2) || s[7] != '-' ||
      !digitsAt(s, 8, 2) || s[10] != 'T' || !digitsAt(s, 11, 2) || s[13] != ':' ||
      !digitsAt(s, 14, 2) || s[16] != ':' || !digitsAt(s, 17, 2)) {
    return false;
  }
  size_t pos = 19;
  if (s[pos] == '.') {
    size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start || pos - start > 9 || s[pos - 1] == '0') return false;
  }
  return s.size() == pos + 6 && (s[pos] == '+' || s[pos] == '-') && digitsAt(s, pos + 1, 2) &&
         s[pos + 3] == ':' && digitsAt(s, pos + 4, 2);
}

void checkOne(const std::string& text, const Moment& m) {
  FUZZ_CHECK(m.nanos >= 0 && m.nanos < 1'000'000'000, kivo::quote(text) + " " + show(m));
  FUZZ_CHECK(m.offsetSeconds > -86'400 && m.offsetSeconds < 86'400,
             kivo::quote(text) + " " + show(m));
  const std::string printed = formatMoment(m);
  FUZZ_CHECK(canonical(printed), kivo::quote(text) + " prints as " + kivo::quote(printed));
  auto again = parseMoment(printed);
  FUZZ_CHECK(again.has_value(),
             kivo::quote(text) + " prints as unreadable " + kivo::quote(printed));
  FUZZ_CHECK(again->equal(m) && again->offsetSeconds == m.offsetSeconds,
             kivo::quote(text) + " " + show(m) + " reads back from " + kivo::quote(printed) +
                 " as " + show(*again));
  FUZZ_CHECK(formatMoment(*again) == printed, kivo::quote(printed));
}

void checkPair(const Moment& a, const Moment& b) {
  const double h = kivo::workflow::hours(a, b);
  const double back = kivo::workflow::hours(b, a);
  FUZZ_CHECK(std::isfinite(h), show(a) + " " + show(b));
  FUZZ_CHECK(a.after(b)    ? h > 0
             : a.before(b) ? h < 0
                           : h == 0,
             show(a) + " " + show(b) + " hours " + std::to_string(h));
  // Beyond about 292 years the nanosecond difference saturates, one step
  // further on the negative side.
  const int64_t apart = a.unixSeconds - b.unixSeconds;
  if (apart > -9'000'000'000 && apart < 9'000'000'000) {
    FUZZ_CHECK(h == -back, show(a) + " " + show(b));
  }
  const Moment latest = kivo::workflow::maxTime({a, b});
  FUZZ_CHECK(latest.equal(b.after(a) ? b : a) &&
                 latest.offsetSeconds == (b.after(a) ? b : a).offsetSeconds,
             show(a) + " " + show(b) + " latest " + show(latest));
  const double r = kivo::workflow::round1(h);
  FUZZ_CHECK(std::fabs(r - h) <= 0.05 + std::fabs(h) * 1e-15,
             std::to_string(h) + " rounds to " + std::to_string(r));
  const std::string fixed = kivo::workflow::formatFixed1(h);
  const size_t dot = fixed.find('.');
  FUZZ_CHECK(dot != std::string::npos && dot + 2 == fixed.size(), fixed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = kivo::fuzz::asText(data, size);
  size_t nl = in.find('\n');
  const std::string first(in.substr(0, nl));
  auto a = parseMoment(first);
  if (a) checkOne(first, *a);
  if (nl == std::string_view::npos) return 0;
  const std::string second(in.substr(nl + 1));
  auto b = parseMoment(second);
  if (b) checkOne(second, *b);
  if (a && b) checkPair(*a, *b);
  return 0;
}
