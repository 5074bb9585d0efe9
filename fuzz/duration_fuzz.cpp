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

using kivo::ParseDuration;

std::string show(const std::string& s, const kivo::Result<std::chrono::nanoseconds>& d) {
  return kivo::Quote(s) + " -> " + (d ? std::to_string(d->count()) : d.error().Message());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string s(kivo::fuzz::asText(data, size));
  auto d = ParseDuration(s);
  if (!d) {
    const std::string& msg = d.error().Message();
    FUZZ_CHECK(msg.starts_with("time: invalid duration \"") ||
                   msg.starts_with("time: missing unit in duration \"") ||
                   msg.starts_with("time: unknown unit \""),
               show(s, d));
    FUZZ_CHECK(msg.ends_with("\""), show(s, d));
    return 0;
  }
  const int64_t v = d->count();
  const bool signed_ = !s.empty() && (s[0] == '-' || s[0] == '+');
  if (!signed_) {
    auto neg = ParseDuration("-" + s);
    FUZZ_CHECK(neg && neg->count() == -v, show("-" + s, neg));
    auto pos = ParseDuration("+" + s);
    FUZZ_CHECK(pos && pos->count() == v, show("+" + s, pos));
  }
  if (!signed_ && s != "0") {
    // "1h30m" written twice is "1h30m1h30m": every piece keeps its unit.
    auto twice = ParseDuration(s + s);
    const bool fits = v <= std::numeric_limits<int64_t>::max() / 2;
    if (fits) {
      FUZZ_CHECK(twice && twice->count() == 2 * v, show(s + s, twice) + " from " + show(s, d));
    } else {
      FUZZ_CHECK(!twice, show(s + s, twice));
    }
  }
  return 0;
}
