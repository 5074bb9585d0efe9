// Moments: the accepted stamp forms and their strict ranges, printing back in
// the stamp's own offset, the latest of several, hours, one-decimal rounding
// and the JSON value writer.
#include "workflow/moments.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace kivo::workflow {
namespace {

// EXPECT reports a stamp that does not parse without ending the test, since ASSERT cannot be used
// in a function that returns a value. The zero instant is then returned, so no empty optional is
// read.
Moment mustParse(std::string_view s) {
  std::optional<Moment> m = parseMoment(s);
  EXPECT_TRUE(m.has_value()) << s;
  return m.value_or(Moment{});
}

TEST(Moments, AcceptedFormsPrintBackInTheirOwnOffset) {
  struct Case {
    std::string in, printed;
    // Whole seconds rounded down, not toward zero: half a second before the epoch is -1, with the
    // fraction .5 counted upwards from it.
    int64_t unixSeconds;
  };
  // The offset is subtracted to reach UTC: 10:00 at +08:00 is 02:00Z, hence - 8 * 3600, while
  // -05:30 adds 19800 s. In the last row this carries the instant 86340 s past the end of year
  // 9999 in UTC, yet it must still print as local time.
  const Case cases[] = {
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00+00:00", 1714557600},
      {"2024-05-01T10:00:00.500+08:00", "2024-05-01T10:00:00.5+08:00", 1714557600 - 8 * 3600},
      {"2024-05-01T10:00:00.123456789-05:30", "2024-05-01T10:00:00.123456789-05:30",
       1714557600 + 5 * 3600 + 1800},
      // digits past nanoseconds are read and dropped
      {"2024-05-01T10:00:00.1234567891Z", "2024-05-01T10:00:00.123456789+00:00", 1714557600},
      {"2024-05-01T10:00:00.000Z", "2024-05-01T10:00:00+00:00", 1714557600},
      {"2024-05-01T10:00:00", "2024-05-01T10:00:00+00:00", 1714557600},
      {"2024-05-01T10:00:00.25", "2024-05-01T10:00:00.25+00:00", 1714557600},
      {" 2024-05-01 ", "2024-05-01T00:00:00+00:00", 1714521600},
      {"\u3000\t2024-05-01\n", "2024-05-01T00:00:00+00:00", 1714521600},
      {"2024-02-29", "2024-02-29T00:00:00+00:00", 1709164800},
      {"2024-05-01T00:30:00+01:00", "2024-05-01T00:30:00+01:00", 1714519800},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.5+00:00", -1},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00+00:00", Moment::kZeroUnixSeconds},
      {"9999-12-31T23:59:59-23:59", "9999-12-31T23:59:59-23:59", 253402300799 + 86340},
  };
  for (const auto& c : cases) {
    Moment m = mustParse(c.in);
    EXPECT_EQ(formatMoment(m), c.printed) << c.in;
    EXPECT_EQ(m.unixSeconds, c.unixSeconds) << c.in;
  }
}

TEST(Moments, RejectsImpossibleFieldsAndOtherForms) {
  const char* rejected[] = {
      "",
      "   ",
      "2024-02-30",
      "2023-02-29",
      "2024-13-01",
      "2024-00-10",
      "2024-05-00",
      "2024-05-01 10:00:00",
      "2024-05-01T10:00:00+0800",
      "2024-05-01T24:00:00Z",
      "2024-05-01T10:60:00Z",
      "2024-05-01T10:00:60Z",
      "2024-05-01T10:00:00+24:00",
      "2024-05-01T10:00:00+08:60",
      "2024-05-01T10:00:00z",
      "2024-05-01T10:00:00.Z",
      "2024-05-01T10:00:00Zjunk",
      "2024-05-01T10:00Z",
      "2024-5-01",
      "24-05-01",
      "2024-05-01T1:00:00Z",
      "2024/05/01",
      "2024-05-01T10:00:00 +08:00",
      "+2024-05-01",
      "2024-05-01x",
  };
  for (const char* s : rejected) EXPECT_FALSE(parseMoment(s).has_value()) << '"' << s << '"';
}

TEST(Moments, MaxTimeKeepsTheFirstOfEqualInstants) {
  Moment utc = mustParse("2024-05-01T02:00:00Z");
  Moment taipei = mustParse("2024-05-01T10:00:00+08:00");
  // One nanosecond before the other two, which are the same instant (10:00 - 8 h = 02:00) and
  // differ only in offset, so the printed offset tells which argument came back.
  Moment earlier = mustParse("2024-05-01T01:59:59.999999999Z");
  EXPECT_EQ(formatMoment(maxTime({utc, taipei})), "2024-05-01T02:00:00+00:00");
  EXPECT_EQ(formatMoment(maxTime({taipei, utc})), "2024-05-01T10:00:00+08:00");
  EXPECT_EQ(formatMoment(maxTime({earlier, taipei, utc})), "2024-05-01T10:00:00+08:00");
  EXPECT_EQ(formatMoment(maxTime({earlier})), "2024-05-01T01:59:59.999999999+00:00");
  EXPECT_TRUE(Moment{}.isZero());
  EXPECT_TRUE(mustParse("0001-01-01T08:00:00+08:00").isZero());
  EXPECT_FALSE(utc.isZero());
}

TEST(Moments, HoursBetweenMoments) {
  Moment now = mustParse("2024-05-03T12:00:00Z");
  struct Case {
    std::string then;
    double want;
  };
  const Case cases[] = {
      {"2024-05-03T08:00:00Z", 4.0},          {"2024-05-03T16:00:00+04:00", 0.0},
      {"2024-05-03T12:30:00Z", -0.5},         {"2024-05-01T12:00:00+08:00", 56.0},
      {"2024-05-03T11:59:59.5Z", 0.5 / 3600},
  };
  for (const auto& c : cases) EXPECT_EQ(hours(now, mustParse(c.then)), c.want) << c.then;
  // Beyond 292 years the nanosecond difference saturates at the int64 range:
  // 9223372036854775807 ns = 2562047 h + 2836854775807 ns.
  EXPECT_EQ(hours(now, mustParse("0001-01-01")), 2562047 + 2836854775807 / 3.6e12);
  // The negative end of int64 is one larger in magnitude, so the remainder ends in 808 where the
  // positive one ends in 807.
  EXPECT_EQ(hours(mustParse("0001-01-01"), now), -2562047 - 2836854775808 / 3.6e12);
}

TEST(Moments, Round1IsCorrectlyRoundedTiesToEven) {
  struct Case {
    double in;
    std::string text;
  };
  const Case cases[] = {
      {27.45, "27.4"},  // the double nearest 27.45 lies below it
      {27.46, "27.5"},
      {2.25, "2.2"},
      {0.75, "0.8"},
      {2.35, "2.4"},
      {3.96, "4.0"},
      {-0.04, "-0.0"},
      {0.05, "0.1"},
      {0.15, "0.1"},
      {0.25, "0.2"},
      {-2.25, "-2.2"},
      {4.0, "4.0"},
      {0.0, "0.0"},
      {1e22, "10000000000000000000000.0"},
      {123456789012345.65, "123456789012345.7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatFixed1(c.in), c.text) << c.in;
    double r = round1(c.in);
    EXPECT_EQ(formatFixed1(r), c.text) << c.in;
    // The rounded value must be the very double nearest the printed decimal. -0.0 compares equal
    // to 0.0 here, so the sign needs its own check after the loop.
    EXPECT_EQ(r, std::strtod(c.text.c_str(), nullptr)) << c.in;
  }
  EXPECT_TRUE(std::signbit(round1(-0.04)));
  EXPECT_TRUE(std::isnan(round1(std::nan(""))));
  EXPECT_EQ(round1(-std::numeric_limits<double>::infinity()),
            -std::numeric_limits<double>::infinity());
}

// An independent exact oracle: for |v| < 2^53, 10·v = m·10 / 2^k with integer
// m and k, so the rounding digit follows from integer arithmetic alone.
std::string oracleFixed1(double v) {
  bool neg = std::signbit(v);
  double a = std::fabs(v);
  int exp = 0;
  double frac = std::frexp(a, &exp);  // a = frac · 2^exp, frac in [0.5, 1)
  // A double holds 53 significant bits, so this scaling gives an integer with nothing cut off. For
  // 2.25, frac is 0.5625 and exp 2, so k is 51, the quotient below is 22 and the remainder exactly
  // half; 22 is even and stays, giving 2.2.
  uint64_t m = static_cast<uint64_t>(std::ldexp(frac, 53));
  int k = 53 - exp;  // a = m / 2^k
  unsigned __int128 ten = static_cast<unsigned __int128>(m) * 10;
  // m * 10 stays below 2^57, so from k = 120 on the quotient is surely 0, and shifting a 128-bit
  // value by 128 or more would be undefined. half is then set above r to prevent rounding up.
  unsigned __int128 q = k >= 120 ? 0 : ten >> k;
  unsigned __int128 r = k >= 120 ? ten : ten - (q << k);
  unsigned __int128 half = k == 0 ? 0 : k >= 120 ? ten + 1 : (unsigned __int128)1 << (k - 1);
  if (k > 0 && (r > half || (r == half && (q & 1)))) ++q;
  uint64_t tenths = static_cast<uint64_t>(q);
  return (neg ? "-" : "") + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

TEST(Moments, Round1AgreesWithExactIntegerArithmetic) {
  // Exact ties (x.x5 with a binary fraction of quarters), their neighbours,
  // and a spread of values with long binary expansions.
  for (int i = -4000; i <= 4000; ++i) {
    // i % 3 takes the sign of i, so the added part runs from -0.1 to 0.1. Where it is 0 and i is
    // odd, base is an exact tie such as 0.75 (i = 3).
    double base = i / 4.0 + 0.05 * (i % 3);
    // The neighbours one step from a tie must round to their own side, and the factor near 1e-300
    // drives k far past 120 in the oracle.
    for (double v : {base, std::nextafter(base, 1e9), std::nextafter(base, -1e9), i * 0.05,
                     i * 1.337e-3, i * 2.2250738585072014e-300}) {
      ASSERT_EQ(formatFixed1(v), oracleFixed1(v)) << v;
    }
  }
}

}  // namespace
}  // namespace kivo::workflow
