// The argument rules the single-repository commands share: --repo, the one number,
// comma lists and the free text after a number.
#include <gtest/gtest.h>

#include "cli/factory.hpp"
#include "cli/flags.hpp"

namespace kivo::cli {
namespace {

TEST(DailyArgs, RepoIsRequiredAndMustBeOwnerSlashRepo) {
  StringWriter out, err;
  const Factory factory = systemFactory();
  Env env{out, err, defaultGlobals(), factory};
  // The caller passes the command's name, which opens the message about the missing option.
  auto missing = requireRepo(env, "", "issues list");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isUsage());
  EXPECT_EQ(missing.error().message(), "issues list 需要 --repo owner/repo");

  // The slash is there but the repository half is empty, so this is a malformed value and not a
  // missing one.
  auto bad = requireRepo(env, "a/", "issues list");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "--repo 需為 owner/repo 形式");

  // The split is at the first slash, so whatever follows, including further slashes, belongs to
  // the repository.
  auto ok = requireRepo(env, "team/a/b", "issues list");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->owner, "team");
  EXPECT_EQ(ok->repo, "a/b");
}

TEST(DailyArgs, ExactlyOneNumber) {
  auto two = exactlyOneNumber({"1", "2"}, "pulls view");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().message(), "pulls view 需要恰好一個編號");
  auto none = exactlyOneNumber({}, "pulls view");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "pulls view 需要恰好一個編號");
  auto zero = exactlyOneNumber({"0"}, "pulls view");
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(), "無效的編號 \"0\"");
  // A leading plus sign is accepted, while zero is refused above.
  EXPECT_EQ(*exactlyOneNumber({"+7"}, "pulls view"), 7);
}

TEST(DailyArgs, CommaListDropsBlankPiecesAndTrims) {
  struct Case {
    std::string in;
    std::vector<std::string> want;
  };
  // Pieces are trimmed before the empty ones are dropped; spaces inside a piece stay, as in "x y".
  const Case cases[] = {
      {" a, ,b ", {"a", "b"}},    {" , ,, ", {}}, {"", {}}, {"backend,ui", {"backend", "ui"}},
      {"\tx y ,z", {"x y", "z"}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitCommaList(c.in), c.want) << c.in;
}

TEST(DailyArgs, PositionalTextWinsOverTheFlag) {
  EXPECT_EQ(textAfterNumber({"12", "looks", "good"}, "other"), "looks good");
  // The words after the number are joined with spaces and the result is trimmed, so the empty last
  // word leaves nothing behind.
  EXPECT_EQ(textAfterNumber({"12", " padded ", ""}, "other"), "padded");
  EXPECT_EQ(textAfterNumber({"12"}, "  from flag "), "from flag");
  EXPECT_EQ(textAfterNumber({"12"}, ""), "");
}

}  // namespace
}  // namespace kivo::cli
