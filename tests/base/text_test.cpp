// Go-compatible text helpers: %q quoting, trimming, case mapping, splitting,
// UTF-8 decoding and the Unicode classes.
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo {
namespace {

TEST(Quote, EscapesLikeGoPercentQ) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"\xff", R"("\xff")"},
      {"a\xe4\xb8", R"("a\xe4\xb8")"},        // truncated 中: each byte alone
      {"\xc0\x80", R"("\xc0\x80")"},          // overlong encoding
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // encoded surrogate
      {"中文 issue", "\"中文 issue\""},
      {"é😀\u0301", "\"é😀\u0301\""},         // letter, symbol, mark: printable
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},   // a real U+FFFD is printable
      {"\u00a0\u3000", R"("\u00a0\u3000")"},  // spaces other than U+0020
      {"\u0085\u200b\ufeff", R"("\u0085\u200b\ufeff")"},
      {"\ue000\u0378", R"("\ue000\u0378")"},  // private use, unassigned
      {"\U000e0001\U0010ffff", R"("\U000e0001\U0010ffff")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.want;
}

TEST(VisibleText, ShowsWhatATerminalWouldObeyAndKeepsEverythingElse) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"plain ASCII ~!@#$%^&*()_+{}|:<>?", "plain ASCII ~!@#$%^&*()_+{}|:<>?"},
      {"中文標題 é😀\u0301 \xef\xbf\xbd", "中文標題 é😀\u0301 \xef\xbf\xbd"},
      {R"(a\x1b "q" \n)", R"(a\x1b "q" \n)"},  // backslashes and quotes stay
      {"a\nb\rc\td", R"(a\nb\rc\td)"},
      {std::string("\x00\x01\x07\x08\x0b\x0c\x1f\x7f", 8), R"(\x00\x01\x07\x08\x0b\x0c\x1f\x7f)"},
      {"\x1b[31mred\x1b[0m", R"(\x1b[31mred\x1b[0m)"},
      {"\x1b]0;title\x07", R"(\x1b]0;title\x07)"},
      {"\x1b]52;c;cHduZWQ=\x1b\\", R"(\x1b]52;c;cHduZWQ=\x1b\)"},
      {"\u0080\u0085\u009b2J\u009f\u00a0", R"(\u0080\u0085\u009b2J\u009f)"
                                           "\u00a0"},  // U+00A0 is past the C1 block
      {"\u202a\u202b\u202c\u202d\u202e", R"(\u202a\u202b\u202c\u202d\u202e)"},
      {"\u2066\u2067\u2068\u2069", R"(\u2066\u2067\u2068\u2069)"},
      {"\u2029\u206a\u200f", "\u2029\u206a\u200f"},  // neighbours of the blocks stay
      {"abc\u202etxt.exe", R"(abc\u202etxt.exe)"},
      {"\xff", R"(\xff)"},
      {"\x9b", R"(\x9b)"},                  // a lone C1 byte is not valid UTF-8
      {"a\xe4\xb8", R"(a\xe4\xb8)"},        // truncated 中: each byte alone
      {"\xc2\x9b", R"(\u009b)"},            // U+009B encoded
      {"\xed\xa0\x80", R"(\xed\xa0\x80)"},  // encoded surrogate
      {"中\n\x1b中", R"(中\n\x1b中)"},
  };
  for (const auto& c : cases) {
    const std::string got = visibleText(c.in);
    EXPECT_EQ(got, c.want) << quote(c.in);
    EXPECT_EQ(visibleText(got), got) << quote(c.in);  // what is shown needs no second pass
  }
}

// One line of at most the limit, as a terminal may show it: line ends and tabs (and the white
// space around them) become one space, controls are escaped, a longer text ends in "…".
TEST(VisibleLine, IsOneShortTerminalSafeLine) {
  struct Case {
    std::string in;
    size_t limit;
    std::string want;
  };
  const Case cases[] = {
      {"approve your own pull is not allowed", 200, "approve your own pull is not allowed"},
      {"  first\r\n\n  second\tthird  ", 200, "first second third"},
      {"a  b\u3000c", 200, "a  b\u3000c"},
      {"red\x1b[31m\u202e", 200, R"(red\x1b[31m\u202e)"},
      {"中文訊息很長", 4, "中文訊…"},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abc…"},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(visibleLine(c.in, c.limit), c.want) << quote(c.in);
}

TEST(DisplayWidth, CountsTerminalColumns) {
  struct Case {
    std::string in;
    size_t width;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"中文", 4},
      {"ＡＢ", 4},                 // full-width
      {"😀👍", 4},                 // emoji
      {"e\u0301\u200b\u200d", 1},  // a combining mark and zero-width characters
      {"\xff", 1},                 // a byte that is not UTF-8
      {"…─", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(displayWidth(c.in), c.width) << quote(c.in);
}

// A cut text is at most the width asked, ends in "…", and keeps combining marks with the
// character they belong to; a wide character that would pass the width is left out whole.
TEST(CutToWidth, CutsWithAnEllipsisWithinTheWidth) {
  struct Case {
    std::string in;
    size_t width;
    std::string want;
  };
  const Case cases[] = {
      {"short", 5, "short"},
      {"shorter", 5, "shor…"},
      {"中文字", 6, "中文字"},
      {"中文字", 5, "中文…"},
      {"中文字", 4, "中…"},
      {"cafe\u0301s", 5, "cafe\u0301s"},
      {"cafe\u0301st", 5, "cafe\u0301…"},
      {"😀😀😀", 3, "😀…"},
      {"abc", 1, "…"},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) {
    std::string got = cutToWidth(c.in, c.width);
    EXPECT_EQ(got, c.want) << quote(c.in) << " to " << c.width;
    EXPECT_LE(displayWidth(got), c.width) << quote(c.in);
  }
}

TEST(TrimSpace, RemovesUnicodeWhiteSpaceOnBothEnds) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {" \t a b \r\n", "a b"},
      {"\u3000中\u00a0\u0085", "中"},
      {"\u2028x\u2029\u1680\u202f", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero width space is no white space
      {"\xff a \xff", "\xff a \xff"},      // invalid bytes stop the trimming
      {" \xe4\xb8 ", "\xe4\xb8"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << quote(c.in);
}

TEST(CaseMapping, UsesSimpleUnicodeMappings) {
  EXPECT_EQ(toUpper("abc-Z9"), "ABC-Z9");
  EXPECT_EQ(toUpper("straße ǆ ſ é"), "STRAßE Ǆ S É");  // no multi-character mappings
  EXPECT_EQ(toUpper("a\xff"), "A\xef\xbf\xbd");        // an invalid byte becomes U+FFFD
  EXPECT_EQ(toLower("ÀÉ İ ABC 中"), "àé i abc 中");
  EXPECT_EQ(toLowerAscii("ÀBc"), "Àbc");
  EXPECT_EQ(toLowerAscii("a\xff"), "a\xff");
}

TEST(SplitJoin, FollowGoStrings) {
  struct Case {
    std::string s, sep;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a,b,,c", ",", {"a", "b", "", "c"}},
      {"", ",", {""}},
      {",", ",", {"", ""}},
      {"abc", ",", {"abc"}},
      {"a--b---c", "--", {"a", "b", "-c"}},
      {"a中\xff", "", {"a", "中", "\xff"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split(c.s, c.sep), c.want) << quote(c.s);
    if (!c.sep.empty()) {
      EXPECT_EQ(join(c.want, c.sep), c.s);
    }
  }
  EXPECT_EQ(join({}, ","), "");
  EXPECT_TRUE(hasPrefix("owner/repo", "owner/"));
  EXPECT_FALSE(hasSuffix("repo", "repos"));
}

TEST(DecodeRune, AcceptsOnlyShortestValidEncodings) {
  struct Case {
    std::string s;
    char32_t rune;
    size_t size;
  };
  const Case cases[] = {
      {"", kRuneError, 0},
      {"a", 'a', 1},
      {"é", 0xE9, 2},
      {"中x", 0x4E2D, 3},
      {"😀", 0x1F600, 4},
      {"\xef\xbf\xbd", 0xFFFD, 3},
      {"\x80", kRuneError, 1},
      {"\xc1\xbf", kRuneError, 1},          // overlong
      {"\xe0\x9f\xbf", kRuneError, 1},      // overlong
      {"\xed\xa0\x80", kRuneError, 1},      // surrogate
      {"\xf4\x90\x80\x80", kRuneError, 1},  // above U+10FFFF
      {"\xf5\x80\x80\x80", kRuneError, 1},
      {"\xe4\xb8", kRuneError, 1},  // truncated
      {"\xe4\xb8x", kRuneError, 1},
  };
  for (const auto& c : cases) {
    DecodedRune d = decodeRune(c.s);
    EXPECT_EQ(d.rune, c.rune) << quote(c.s);
    EXPECT_EQ(d.size, c.size) << quote(c.s);
  }
  EXPECT_EQ(decodeRune("a中", 1).rune, 0x4E2Du);
}

TEST(DecodeLastRune, FindsTheCharacterEndingAtTheGivenByte) {
  struct Case {
    std::string s;
    size_t end;
    char32_t rune;
    size_t size;
  };
  const Case cases[] = {
      {"", 0, kRuneError, 0},       {"ab", 1, 'a', 1},
      {"a中", 4, 0x4E2D, 3},        {"😀", 4, 0x1F600, 4},
      {"中\x80", 4, kRuneError, 1}, {"\xe4\xb8", 2, kRuneError, 1},
      {"a\xe4", 2, kRuneError, 1},  {"\x80\x80\x80\x80\x80", 5, kRuneError, 1},
  };
  for (const auto& c : cases) {
    DecodedRune d = decodeLastRune(c.s, c.end);
    EXPECT_EQ(d.rune, c.rune) << quote(c.s);
    EXPECT_EQ(d.size, c.size) << quote(c.s);
  }
}

TEST(UTF8, CountsValidatesAndEncodes) {
  EXPECT_EQ(runeCount("a中\xffé"), 4u);
  EXPECT_EQ(runeCount("\xe4\xb8"), 2u);
  EXPECT_TRUE(validUtF8("中文😀"));
  EXPECT_FALSE(validUtF8("ok\xe4\xb8"));
  std::string out;
  for (char32_t r : {U'A', U'\u00e9', U'\u4e2d', U'\U0001f600'}) appendRune(out, r);
  EXPECT_EQ(out, "Aé中😀");
  out.clear();
  appendRune(out, 0xD800);
  appendRune(out, 0x110000);
  EXPECT_EQ(out, "\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(UnicodeClasses, MatchGoUnicodePackage) {
  struct Case {
    char32_t r;
    bool letter, digit, space, print;
  };
  const Case cases[] = {
      {'a', true, false, false, true},
      {U'中', true, false, false, true},
      {0xAA, true, false, false, true},  // ª, category Lo
      {'7', false, true, false, true},
      {0x663, false, true, false, true},  // Arabic-Indic three
      {0xB2, false, false, false, true},  // superscript two: No, not a digit
      {'_', false, false, false, true},
      {' ', false, false, true, true},
      {'\t', false, false, true, false},
      {0x85, false, false, true, false},
      {0xA0, false, false, true, false},
      {0x2000, false, false, true, false},
      {0x200A, false, false, true, false},
      {0x200B, false, false, false, false},
      {0x180E, false, false, false, false},  // no longer white space
      {0x3000, false, false, true, false},
      {0x301, false, false, false, true},  // combining mark
      {0xE000, false, false, false, false},
      {0x110000, false, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isLetter(c.r), c.letter) << std::hex << static_cast<uint32_t>(c.r);
    EXPECT_EQ(isDigit(c.r), c.digit) << std::hex << static_cast<uint32_t>(c.r);
    EXPECT_EQ(isSpace(c.r), c.space) << std::hex << static_cast<uint32_t>(c.r);
    EXPECT_EQ(isPrint(c.r), c.print) << std::hex << static_cast<uint32_t>(c.r);
  }
}

}  // namespace
}  // namespace kivo
