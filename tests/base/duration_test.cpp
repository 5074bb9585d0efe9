// Duration texts as Go's time.ParseDuration reads them.
#include "base/duration.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace kivo {
namespace {

using std::chrono::nanoseconds;

TEST(ParseDuration, AcceptsGoDurationTexts) {
  struct Case {
    std::string in;
    int64_t ns;
  };
  // Nanoseconds in a second, so the table can state its expectations in seconds: 1h2m3s is 3600 +
  // 120 + 3 = 3723 of them, and 4ms5us6ns adds 4,005,006 ns.
  constexpr int64_t s = 1'000'000'000;
  // The last entries sit on the edges of int64_t. The negative side reaches one nanosecond further
  // than the positive one, so a parser that built the magnitude in a signed 64-bit integer and
  // negated it at the end would overflow on the minimum.
  const Case cases[] = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"0s", 0},
      {"30s", 30 * s},
      {"1m30s", 90 * s},
      {"1.5h", 5400 * s},
      {"-2us", -2000},
      {"+300ms", 300'000'000},
      {"1\u00b5s", 1000},  // micro sign
      {"1\u03bcs", 1000},  // Greek mu
      {".5s", s / 2},
      {"1.s", s},
      {"1h2m3s4ms5us6ns", 3723 * s + 4'005'006},
      {"0.000000001s", 1},
      {"1.0000000009s", s},  // digits below a nanosecond are dropped
      {"2562047h47m16.854775807s", std::numeric_limits<int64_t>::max()},
      {"-2562047h47m16.854775808s", std::numeric_limits<int64_t>::min()},
      {"-9223372036854775808ns", std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : cases) {
    auto d = parseDuration(c.in);
    ASSERT_TRUE(d.has_value()) << c.in << ": " << d.error().message();
    EXPECT_EQ(d->count(), c.ns) << c.in;
  }
}

TEST(ParseDuration, RefusesWithGoMessages) {
  struct Case {
    std::string in, msg;
  };
  // Three messages divide the failures: a number with nothing behind it lacks a unit, text that is
  // no number or a total outside int64_t makes the duration invalid, and the rest are unknown
  // units. A unit runs up to the next digit or dot, hence "s-" in "1s-2s" and "e" in "1e3s". The
  // raw strings keep backslashes literally, so a tab is expected as the four characters \x09.
  const Case cases[] = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".s", R"(time: invalid duration ".s")"},
      {" 1s", R"(time: invalid duration " 1s")"},
      {"1s.", R"(time: invalid duration "1s.")"},
      {"1s-2s", R"(time: unknown unit "s-" in duration "1s-2s")"},
      {"30", R"(time: missing unit in duration "30")"},
      {"1.5", R"(time: missing unit in duration "1.5")"},
      {"1m30", R"(time: missing unit in duration "1m30")"},
      {"1x", R"(time: unknown unit "x" in duration "1x")"},
      {"1e3s", R"(time: unknown unit "e" in duration "1e3s")"},
      {"1s ", R"(time: unknown unit "s " in duration "1s ")"},
      {"5d", R"(time: unknown unit "d" in duration "5d")"},
      {"1\"s", R"(time: unknown unit "\"s" in duration "1\"s")"},
      {"1\u00b5x", R"(time: unknown unit "\xc2\xb5x" in duration "1\xc2\xb5x")"},
      {"1\ts", R"(time: unknown unit "\x09s" in duration "1\x09s")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"2562047h47m16.854775808s", R"(time: invalid duration "2562047h47m16.854775808s")"},
      {"99999999999999999999ns", R"(time: invalid duration "99999999999999999999ns")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
  };
  for (const auto& c : cases) {
    auto d = parseDuration(c.in);
    ASSERT_FALSE(d.has_value()) << c.in;
    EXPECT_EQ(d.error().message(), c.msg);
    EXPECT_EQ(d.error().kind(), ErrorKind::Plain);
  }
}

}  // namespace
}  // namespace kivo
