// Go-exact JSON writing: string escaping in both modes, float texts at the
// notation thresholds, re-indentation and the validity test.
#include "base/json_write.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"

namespace kivo::json {
namespace {

// s alone as a JSON string.
std::string asJSONString(std::string_view s, HTMLEscape html = HTMLEscape::On) {
  std::string out;
  appendString(out, s, html);
  return out;
}

TEST(JSONString, EscapesLikeEncodingJSON) {
  struct Case {
    std::string in, html, plain;
  };
  const Case cases[] = {
      {"a\"b\\c/", R"("a\"b\\c/")", R"("a\"b\\c/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")",
       R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f", "\"\x7f\"", "\"\x7f\""},
      {"<a&b>", R"("\u003ca\u0026b\u003e")", R"("<a&b>")"},
      {"x\u2028y\u2029", R"("x\u2028y\u2029")", R"("x\u2028y\u2029")"},
      {"a\xff"
       "b",
       R"("a\ufffdb")", R"("a\ufffdb")"},
      {"\xe4\xb8", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},
      {"中文😀\xef\xbf\xbd", "\"中文😀\xef\xbf\xbd\"", "\"中文😀\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asJSONString(c.in), c.html) << quote(c.in);
    EXPECT_EQ(asJSONString(c.in, HTMLEscape::Off), c.plain) << quote(c.in);
  }
  std::string out = "[";
  appendString(out, "<");
  appendString(out, "&", HTMLEscape::Off);
  EXPECT_EQ(out, R"(["\u003c""&")");  // appends after what is there
}

TEST(JSONFloat, PlainBetweenOneMillionthAndTenToTheTwentyOne) {
  struct Case {
    double v;
    std::string want;
  };
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1.2345e-10, "1.2345e-10"},
      {0.000001, "0.000001"},
      {1e20, "100000000000000000000"},
      {9.99e20, "999000000000000000000"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {3.14, "3.14"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-2.5, "-2.5"},
      {123456789, "123456789"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    ASSERT_TRUE(appendFloat(out, c.v).has_value()) << c.want;
    EXPECT_EQ(out, "x" + c.want);
  }
}

TEST(JSONFloat, NonFiniteValuesFailAndWriteNothing) {
  struct Case {
    double v;
    std::string msg;
  };
  const Case cases[] = {
      {std::nan(""), "json: unsupported value: NaN"},
      {HUGE_VAL, "json: unsupported value: +Inf"},
      {-HUGE_VAL, "json: unsupported value: -Inf"},
  };
  for (const auto& c : cases) {
    std::string out = "[";
    auto st = appendFloat(out, c.v);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), c.msg);
    EXPECT_EQ(out, "[");
  }
}

TEST(FormatFloatV, ExponentBelowMinusFourOrFromSix) {
  struct Case {
    double v;
    std::string want;
  };
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {100, "100"},
      {123456, "123456"},
      {999999, "999999"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {1e20, "1e+20"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {1e-5, "1e-05"},
      {-1.5e-7, "-1.5e-07"},
      {3.5, "3.5"},
      {std::nan(""), "NaN"},
      {HUGE_VAL, "+Inf"},
      {-HUGE_VAL, "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatFloatV(c.v), c.want);
}

TEST(Indent, TwoSpacesPerLevelEmptyContainersStayShut) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {R"({"a":[1,2,{"b":null}],"c":{},"d":[]})",
       "{\n  \"a\": [\n    1,\n    2,\n    {\n      \"b\": null\n    }\n  ],\n"
       "  \"c\": {},\n  \"d\": []\n}"},
      {"[[],[[]]]", "[\n  [],\n  [\n    []\n  ]\n]"},
      // Space between tokens is dropped, space inside strings kept, space
      // after the value kept (as Go's json.Indent does).
      {" \n{ \"a\" : [ ] ,\t\"s\" : \"x , : { \\\" y\" } \n",
       "{\n  \"a\": [],\n  \"s\": \"x , : { \\\" y\"\n} \n"},
      {R"(["a\\",{"k]":"v}"}])", "[\n  \"a\\\\\",\n  {\n    \"k]\": \"v}\"\n  }\n]"},
      {"42", "42"},
      {"{}", "{}"},
      {"[]", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(indent(c.in), c.want) << c.in;
}

TEST(Valid, AcceptsExactlyOneJSONValueByGoRules) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"{}", true},
      {" [1, \"a\", true, false, null, {\"k\": -0.5e+10}] \n", true},
      {"42", true},
      {"\"\\ud800\"", true},                     // lone surrogate escape
      {"\"a\xff\"", true},                       // invalid UTF-8 inside a string
      {"123456789012345678901234567890", true},  // beyond 64 bits
      {"1e400", true},                           // beyond float64
      {"", false},
      {"  ", false},
      {"{\"a\":1}x", false},
      {"1 2", false},
      {"[1,]", false},
      {"{\"a\" 1}", false},
      {"{1:2}", false},
      {"[1 2]", false},
      {"01", false},
      {"1.", false},
      {".5", false},
      {"+1", false},
      {"-", false},
      {"1e", false},
      {"tru", false},
      {"NaN", false},
      {"\"a\tb\"", false},  // raw control character
      {"\"\\x\"", false},
      {"\"\\u12\"", false},
      {"\"abc", false},
      {"\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid(c.text), c.valid) << quote(c.text);
}

TEST(Valid, NestingStopsAtTenThousandLevels) {
  auto nested = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(valid(nested(10000)));
  EXPECT_FALSE(valid(nested(10001)));
}

// A record that writes its own text.
struct Record {
  std::string text;
  std::string marshalJson() const { return text; }
};

TEST(WriteJSON, ValuesWithoutHTMLEscaping) {
  std::string b;
  writeJSON(b, "<b>&\"\n\u2028");
  b += ' ';
  writeJSON(b, int64_t{-7});
  b += ' ';
  writeJSON(b, true);
  b += ' ';
  writeJSON(b, std::optional<std::string>{});
  b += ' ';
  writeJSON(b, std::optional<std::string>{"x"});
  b += ' ';
  writeJSON(b, std::vector<std::string>{});
  b += ' ';
  writeJSON(b, std::vector<std::string>{"a", "b\xff"});
  b += ' ';
  writeJSON(b, std::vector<Record>{{"{}"}, {"{\"k\":1}"}});
  EXPECT_EQ(b, R"("<b>&\"\n\u2028" -7 true null "x" [] ["a","b\ufffd"] [{},{"k":1}])");
}

}  // namespace
}  // namespace kivo::json
