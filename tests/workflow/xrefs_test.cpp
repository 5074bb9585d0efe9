// Reference extraction (the word-start rule, greedy prefixes, Unicode
// classes of the preceding character) and resolution against organisations
// and repositories.
#include "workflow/xrefs.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "workflow/fake_source.hpp"

namespace kivo::workflow {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(Xrefs, ExtractsReferencesThatBeginAWord) {
  struct Case {
    std::string text;
    Pairs want;
  };
  // Long enough to exercise rejected matches that span many bytes, where a retry could begin at
  // any byte of the run.
  const std::string longRun(1000, 'a');
  // A match counts only if the character before it is no word character, slash or '#'. In
  // "é-repo#5" the greedy prefix "-repo" follows a letter and is rejected, but "repo" follows the
  // hyphen and is taken. In "#1#2" the second reference follows the digit 1 and is lost. A prefix
  // holds at most one slash, so each possible start in "x/acme/web#4" follows a slash or a letter
  // and nothing remains.
  const Case cases[] = {
      {"see #12, also #12", {{"", "12"}, {"", "12"}}},
      {"#3 at the start", {{"", "3"}}},
      {"cab#1", {{"cab", "1"}}},
      {"acme/web#4 and web#5", {{"acme/web", "4"}, {"web", "5"}}},
      {"a.b-c_d#3", {{"a.b-c_d", "3"}}},
      {"x/acme/web#4", {}},
      {"o/r/x#1", {}},
      {"abc##4", {}},
      {"#1#2", {{"", "1"}}},
      {"ña#4", {}},
      {"é-repo#5", {{"repo", "5"}}},
      {"é.x#3", {{"x", "3"}}},
      {"日本#3 ١#4 ½#5", {{"", "5"}}},  // Lo and Nd are word characters, No is not
      {"\xff#6", {{"", "6"}}},          // an invalid byte decodes to U+FFFD
      {"(#7) [#7] &#7 \n#7", {{"", "7"}, {"", "7"}, {"", "7"}, {"", "7"}}},
      {" -#7", {{"-", "7"}}},
      {"_#7 a_#8", {{"_", "7"}, {"a_", "8"}}},
      {"#007 #12abc", {{"", "007"}, {"", "12"}}},
      {"#123456789012345678901", {{"", "123456789012345678901"}}},
      {"https://git.example.com/acme/api/issues/5", {}},
      {"https://git.example.com/acme/api/issues/5#issuecomment-9", {}},
      {"# 1 #x", {}},
      {"é" + longRun + "#1", {}},
      {"é" + longRun + "-b/c#1", {{"b/c", "1"}}},
      {"/" + longRun + "/" + longRun + "#2 #3", {{"", "3"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(iterXrefs(c.text), c.want) << quote(c.text);
}

// The extraction word for word: search, and after a rejected match search
// again one byte after its start.
Pairs literalXrefs(std::string_view text) {
  // Static, so the pattern is compiled once and not in each of the 20000 rounds.
  static const re2::RE2 re(R"(([A-Za-z0-9_.-]+(?:/[A-Za-z0-9_.-]+)?)?#(\d+))");
  Pairs out;
  size_t p = 0;
  re2::StringPiece m;
  // The full text is passed with a start position instead of a shortened text, so m points into
  // text and its offset can be computed. Only the whole match is captured.
  while (p <= text.size() && re.Match(re2::StringPiece(text.data(), text.size()), p, text.size(),
                                      re2::RE2::UNANCHORED, &m, 1)) {
    size_t s = static_cast<size_t>(m.data() - text.data());
    // A match at the very start has no character before it and is accepted outright.
    if (s > 0) {
      // Decodes the whole character that ends just before the match; looking at one byte would
      // misjudge letters such as é.
      char32_t r = decodeLastRune(text, s).rune;
      if (isWordChar(r) || r == '/' || r == '#') {
        // Moves on by one byte, not past the match, because a shorter reference may begin inside
        // it: in "é-repo#5" the match at byte 2 is rejected and the search from byte 3 finds
        // "repo#5".
        p = s + 1;
        continue;
      }
    }
    std::string_view hit = m;
    // The prefix cannot contain '#', so the first one separates it from the digits.
    size_t hash = hit.find('#');
    out.emplace_back(std::string(hit.substr(0, hash)), std::string(hit.substr(hash + 1)));
    // An accepted match has at least '#' and one digit, so the position moves forward and the loop
    // ends.
    p = s + m.size();
  }
  return out;
}

TEST(Xrefs, SkippingInsideARejectedMatchGivesTheSameReferences) {
  // Chosen to collide with the rule: separators, letters of two bytes, an invalid byte, and '#'
  // twice so that it comes up more often.
  const std::vector<std::string> pieces = {"a", "Z", "1", "#", "#",    "/", "-", ".",
                                           "_", " ", "é", "ñ", "\xff", "(", "9", "#4"};
  // A fixed seed gives the same texts in every run, so a mismatch can be reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Zero to 13 pieces, so the empty text is covered too.
    int n = static_cast<int>(rng() % 14);
    for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    ASSERT_EQ(iterXrefs(text), literalXrefs(text)) << quote(text);
  }
}

TEST(Xrefs, WordCharactersAreUnderscoreLettersAndDecimalDigits) {
  for (char32_t r : {U'_', U'a', U'Z', U'7', U'é', U'ñ', U'本', U'١'}) {
    EXPECT_TRUE(isWordChar(r)) << uint32_t(r);
  }
  // ½ is a number but not a decimal digit. kRuneError is what an invalid byte decodes to, so such
  // a byte does not block a reference after it.
  for (char32_t r : {U'-', U'.', U'/', U'#', U' ', U'½', U'(', kRuneError}) {
    EXPECT_FALSE(isWordChar(r)) << uint32_t(r);
  }
}

// Stands in for the repository listing and counts how often it is asked.
struct Lookup {
  std::vector<std::string> names;
  bool fail = false;
  int calls = 0;
  RepoLookup fn() {
    // The returned function holds a pointer to this object, so the Lookup must outlive it and must
    // not be moved meanwhile.
    return [this](const std::string& org) -> Result<std::vector<std::string>> {
      ++calls;
      // A bare name is looked up in the issue's own organisation, never in another.
      EXPECT_EQ(org, "acme");
      if (fail) return failPlain("lookup failed");
      return names;
    };
  }
};

TEST(Xrefs, ResolvesTargetsRelativeToTheIssue) {
  const OrgSet orgs{"acme", "other"};
  struct Case {
    std::vector<std::string> texts;
    std::vector<XrefTarget> want;
    int lookups;
  };
  // A full name counts only if its owner is a known organisation, and its repository is not
  // checked. Numbers must be from 1 to 9223372036854775807: #0 and anything larger are dropped,
  // #007 becomes 7, and web#0 does not even cause a lookup. The issue itself is not filtered out
  // here.
  const Case cases[] = {
      {{"see #12, also #12", "#12 again"}, {{"acme", "api", 12}}, 0},
      {{"#3 is this issue"}, {{"acme", "api", 3}}, 0},
      {{"web#4", "web#5 Web#6 api#7"},
       {{"acme", "web", 4}, {"acme", "web", 5}, {"acme", "web", 6}, {"acme", "api", 7}},
       1},
      // Names compare as Gitea compares them and take the spelling known without a request;
      // another repository written owner/repo#N keeps the name written.
      {{"ACME/Api#3 acme/API#3 #3 Other/Web#4 other/web#4 X.Y#2 OTHER#1"},
       {{"acme", "api", 3}, {"other", "Web", 4}, {"acme", "x.y", 2}},
       1},
      {{"nothere#4"}, {}, 1},
      {{"other/web#4 stranger/web#4 acme/x.y#2"}, {{"other", "web", 4}, {"acme", "x.y", 2}}, 0},
      {{"#0 web#0 #007 #9223372036854775807 #9223372036854775808 #123456789012345678901"},
       {{"acme", "api", 7}, {"acme", "api", 9223372036854775807}},
       0},
      {{" -#7"}, {}, 1},
      {{}, {}, 0},
  };
  for (const auto& c : cases) {
    // A new Lookup per case, so the count of calls starts at zero.
    Lookup lookup{{"api", "web", "x.y"}};
    auto got = resolveXrefTargets("acme", "api", c.texts, orgs, lookup.fn());
    ASSERT_TRUE(got.has_value()) << join(c.texts, "|");
    EXPECT_EQ(*got, c.want) << join(c.texts, "|");
    EXPECT_EQ(lookup.calls, c.lookups) << join(c.texts, "|");
  }
}

TEST(Xrefs, LookupFailureEndsTheResolution) {
  Lookup lookup{{}, true};
  // #1 would resolve without the lookup, but the failure discards it too: the caller gets an
  // error, not a partial list.
  auto got = resolveXrefTargets("acme", "api", {"#1 web#2"}, OrgSet{"acme"}, lookup.fn());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "lookup failed");
  // Without a bare repository name the lookup is never asked.
  auto plain = resolveXrefTargets("acme", "api", {"#1 acme/web#2"}, OrgSet{"acme"}, lookup.fn());
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->size(), 2u);
  EXPECT_EQ(lookup.calls, 1);
}

TEST(Xrefs, TimelineTypesThatOnlyRecordMentions) {
  EXPECT_EQ(xrefTimelineTypes(), (std::set<std::string, std::less<>>{"comment_ref", "issue_ref"}));
}

TEST(Xrefs, IssueReferencesAreListedOnceWithTheirFirstSource) {
  testing::FakeSource src;
  src.orgs = {"acme", "other"};
  src.repos["acme"] = {Repo{.name = "api"}, Repo{.name = "web"}, Repo{.name = ""},
                       Repo{.name = "old", .empty = true}};
  // #12 and web#4 come up again in the comments but must stay listed with the source "body".
  src.add("acme/api", Issue{.number = 3, .body = "see #12, also #12 and web#4"});
  // References to #3, the issue itself, and to old, an empty repository, are kept. stranger is no
  // known organisation and nothere no known repository, so both are dropped.
  src.comments["acme/api#3"] = {{.body = "#12 again"},
                                {.body = "web#4 #3 api#5 old#6"},
                                {.body = "other/x#1 stranger/x#1 nothere#2"}};
  auto hits = resolveIssueXrefs(src, "acme", "api", 3);
  ASSERT_TRUE(hits.has_value());
  // Ordered by first appearance. Most of these issues do not exist in the source, which shows that
  // targets are listed without being fetched.
  EXPECT_EQ(*hits, (std::vector<XrefHit>{{"acme", "api", 12, "body"},
                                         {"acme", "web", 4, "body"},
                                         {"acme", "api", 3, "comment"},
                                         {"acme", "api", 5, "comment"},
                                         {"acme", "old", 6, "comment"},
                                         {"other", "x", 1, "comment"}}));
  // The organisation's repositories are asked once for all texts.
  EXPECT_EQ(src.log, (std::vector<std::string>{"GetIssue acme/api#3", "ListComments acme/api#3",
                                               "ListOrgs", "ListOrgRepos acme"}));
}

TEST(Xrefs, AnyFailingRequestEndsTheListing) {
  for (std::string failing :
       {"GetIssue acme/api#3", "ListComments acme/api#3", "ListOrgs", "ListOrgRepos acme"}) {
    testing::FakeSource src;
    src.orgs = {"acme"};
    // The bare name web#2 is needed to make the repository request happen; with #1 alone its
    // failure would go unnoticed.
    src.add("acme/api", Issue{.number = 3, .body = "#1 web#2"});
    src.failing.insert(failing);
    auto hits = resolveIssueXrefs(src, "acme", "api", 3);
    ASSERT_FALSE(hits.has_value()) << failing;
    EXPECT_EQ(hits.error().message(), "failed: " + failing);
  }
  // Nothing is set to fail here: the issue just does not exist, and that has to arrive as an API
  // error and not as an empty list.
  testing::FakeSource missing;
  auto hits = resolveIssueXrefs(missing, "acme", "api", 9);
  ASSERT_FALSE(hits.has_value());
  EXPECT_TRUE(hits.error().isApi());
}

}  // namespace
}  // namespace kivo::workflow
