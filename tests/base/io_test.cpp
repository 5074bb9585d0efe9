// VisibleLines: another program's messages, arriving in pieces, shown safely line by line.
#include "base/io.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"

namespace kivo {
namespace {

TEST(VisibleLines, ShowsEachLineAsVisibleTextKeepingLineEndsAndTabs) {
  struct Case {
    std::vector<std::string> pieces;
    std::string whenWritten;  // passed on before Finish
    std::string atFinish;     // passed on by Finish
  };
  const Case cases[] = {
      {{"fatal: couldn't find remote ref feat\u202etxt\n"},
       "fatal: couldn't find remote ref feat\\u202etxt\n",
       ""},
      // A character split between two pieces is read whole.
      {{"a\xc2", "\x9b", "2J\n"}, "a\\u009b2J\n", ""},
      {{"\xe2\x80", "\xae", "x\nb"}, "\\u202ex\n", "b"},
      {{"error: files would be overwritten:\n\tfile.txt\n"},
       "error: files would be overwritten:\n\tfile.txt\n",
       ""},
      {{"remote: 50%\rremote: \x1b]0;t\x07"
        "done\n"},
       "remote: 50%\\rremote: \\x1b]0;t\\x07done\n",
       ""},
      {{"中文\n", "no end"}, "中文\n", "no end"},
      {{"cut \xe4\xb8"}, "", "cut \\xe4\\xb8"},  // a character never completed
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(quote(c.whenWritten + c.atFinish));
    StringWriter out;
    VisibleLines lines(out);
    for (const std::string& p : c.pieces) ASSERT_TRUE(lines.write(p));
    EXPECT_EQ(out.str(), c.whenWritten);
    ASSERT_TRUE(lines.finish());
    EXPECT_EQ(out.str(), c.whenWritten + c.atFinish);
  }
}

TEST(VisibleLines, ALineThatNeverEndsIsNotHeldWithoutBound) {
  StringWriter out;
  VisibleLines lines(out);
  const std::string chunk(4096, 'x');
  size_t written = 0;
  for (int i = 0; i < 32 && out.str().empty(); ++i, written += chunk.size()) {
    ASSERT_TRUE(lines.write(chunk));
  }
  EXPECT_FALSE(out.str().empty());
  EXPECT_LE(written, 80u * 1024);
  ASSERT_TRUE(lines.finish());
  EXPECT_EQ(out.str(), std::string(written, 'x'));
}

}  // namespace
}  // namespace kivo
