// Duration texts (ParseDuration): failures carry Go's messages with the text
// quoted; a sign only negates; writing a duration twice in a row adds it to
// itself, up to the 64-bit limit.
#include <cstdint>
#include <limits>
#include <string>

#include "base/duration.hpp"
#include "base/text.hpp"
#include "fuzz_check.hpp"

namespace {

using kivo::parseDuration;

std::string show(const std::string& s, const kivo::Result<std::chrono::nanoseconds>& d) {
  return kivo::quote(s) + " -> " + (d ? std::to_string(d->count()) : d.error().message());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string s(kivo::fuzz::asText(data, size));
  auto d = parseDuration(s);
  if (!d) {
    const std::string& msg = d.error().message();
    FUZZ_CHECK(msg.starts_with("time: invalid duration \"") ||
                   msg.starts_with("time: missing unit in duration \"") ||
                   msg.starts_with("time: unknown unit \""),
               show(s, d));
    FUZZ_CHECK(msg.ends_with("\""), show(s, d));
    return 0;
  }
  const int64_t v = d->count();
  const bool hasSign = !s.empty() && (s[0] == '-' || s[0] == '+');
  if (!hasSign) {
    auto neg = parseDuration("-" + s);
    FUZZ_CHECK(neg && neg->count() == -v, show("-" + s, neg));
    auto pos = parseDuration("+" + s);
    FUZZ_CHECK(pos && pos->count() == v, show("+" + s, pos));
  }
  if (!hasSign && s != "0") {
    // "1h30m" written twice is "1h30m1h30m": every piece keeps its unit.
    auto twice = parseDuration(s + s);
    const bool fits = v <= std::numeric_limits<int64_t>::max() / 2;
    if (fits) {
      FUZZ_CHECK(twice && twice->count() == 2 * v, show(s + s, twice) + " from " + show(s, d));
    } else {
      FUZZ_CHECK(!twice, show(s + s, twice));
    }
  }
  return 0;
}
