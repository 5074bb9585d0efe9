// The flag set (Go flag rules, complaints, listing) and the shared argument
// rules: parseFlags, splitRepoFlag, parseNumber, requireYes.
#include "cli/flags.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/io.hpp"

namespace kivo::cli {
namespace {

using Args = std::vector<std::string>;

// Expected output of printDefaults, and also the tail of the complaint and help tests, so a
// changed flag in Fixture must be changed here too. A default of false, 0 or "" gets no "(default
// ...)", while true, 4 and the quoted "open" do. A newline inside a description continues at the
// same indent, as for body.
const char kListing[] =
    "Usage of kivo issues list:\n"
    "  -all\n"
    "    \t全部 (default true)\n"
    "  -body string\n"
    "    \t內文\n"
    "    \t第二行\n"
    "  -hours float\n"
    "    \t門檻（小時） (default 4)\n"
    "  -ratio float\n"
    "    \t比例\n"
    "  -repo string\n"
    "    \towner/repo\n"
    "  -state string\n"
    "    \t狀態 (default \"open\")\n"
    "  -yes\n"
    "    \t確認寫入\n";

// A set like a command handler builds, defined out of name order on purpose.
struct Fixture {
  // Members initialize in declaration order: err must precede set, which is built with it, and set
  // must precede the pointers, whose initializers define the flags.
  StringWriter err;
  FlagSet set{"kivo issues list", err};
  std::string* state = set.string("state", "open", "狀態");
  std::string* repo = set.string("repo", "", "owner/repo");
  bool* yes = set.boolean("yes", false, "確認寫入");
  bool* all = set.boolean("all", true, "全部");
  double* hours = set.float64("hours", 4, "門檻（小時）");
  double* ratio = set.float64("ratio", 0, "比例");
  std::string* body = set.string("body", "", "內文\n第二行");
};

TEST(FlagSet, ListingNamesEveryFlagInNameOrder) {
  Fixture f;
  f.set.printDefaults();
  EXPECT_EQ(f.err.str(), kListing);
}

TEST(FlagSet, ParseStopsAtFirstNonFlagAndTakesValues) {
  Fixture f;
  // The inline -repo=o/r and the two-dash --yes are both taken, -all=0 turns off a true default,
  // and --state swallows "-x" although it looks like a flag. "rest" ends the parse, so the -body
  // after it stays a plain argument.
  ASSERT_TRUE(f.set.parse({"-repo=o/r", "--yes", "-all=0", "--state", "-x", "rest", "-body", "b"}));
  EXPECT_EQ(*f.repo, "o/r");
  EXPECT_TRUE(*f.yes);
  EXPECT_FALSE(*f.all);
  EXPECT_EQ(*f.state, "-x");
  EXPECT_EQ(*f.body, "");
  EXPECT_EQ(f.set.args(), (Args{"rest", "-body", "b"}));
  EXPECT_EQ(f.err.str(), "");
  // Set is what an argument set, whatever the value; what the parse never reached is not.
  EXPECT_TRUE(f.set.isSet("all"));
  EXPECT_FALSE(f.set.isSet("body"));
  // hours holds its default of 4 here; a default does not count as set.
  EXPECT_FALSE(f.set.isSet("hours"));
  EXPECT_FALSE(f.set.isSet("nope"));

  Fixture g;
  // An empty inline value still sets the flag. "--" ends the flags and is itself dropped, leaving
  // -yes as an argument.
  ASSERT_TRUE(g.set.parse({"-repo=", "--", "-yes"}));
  EXPECT_EQ(*g.repo, "");
  EXPECT_TRUE(g.set.isSet("repo"));
  EXPECT_FALSE(*g.yes);
  EXPECT_FALSE(g.set.isSet("yes"));
  EXPECT_EQ(g.set.args(), (Args{"-yes"}));

  Fixture h;
  // A lone "-" ends the flags too, but unlike "--" it stays among the arguments.
  ASSERT_TRUE(h.set.parse({"-", "-yes"}));
  EXPECT_EQ(h.set.args(), (Args{"-", "-yes"}));
  EXPECT_FALSE(*h.yes);
}

TEST(FlagSet, BooleanInlineValuesFollowParseBool) {
  struct Case {
    std::string value;
    bool want;
  };
  const Case cases[] = {{"1", true},    {"t", true},      {"T", true},      {"TRUE", true},
                        {"true", true}, {"True", true},   {"0", false},     {"f", false},
                        {"F", false},   {"FALSE", false}, {"false", false}, {"False", false}};
  for (const auto& c : cases) {
    // Starting from the opposite of the wanted value catches a parse that succeeds without storing
    // anything.
    Fixture f;
    *f.yes = !c.want;
    ASSERT_TRUE(f.set.parse({"--yes=" + c.value})) << c.value;
    EXPECT_EQ(*f.yes, c.want) << c.value;
  }
}

TEST(FlagSet, FloatValuesFollowParseFloat) {
  struct Case {
    std::string value;
    double want;
  };
  // 0x1p-2 is 1 times 2 to the power -2, or 0.25. The too small 1e-400 becomes 0 without
  // complaint, whereas the too large 1e400 is refused in the complaint test below.
  const Case cases[] = {{"2.5", 2.5},        {".5", 0.5},           {"-1e3", -1000},
                        {"1_000.5", 1000.5}, {"0x1p-2", 0.25},      {"1e-400", 0},
                        {"+Inf", HUGE_VAL},  {"infinity", HUGE_VAL}};
  for (const auto& c : cases) {
    Fixture f;
    ASSERT_TRUE(f.set.parse({"-hours", c.value})) << c.value;
    EXPECT_EQ(*f.hours, c.want) << c.value;
  }
  // NaN compares unequal even to itself, so it cannot sit in the table checked with EXPECT_EQ.
  Fixture n;
  ASSERT_TRUE(n.set.parse({"-hours=NaN"}));
  EXPECT_TRUE(std::isnan(*n.hours));
}

TEST(FlagSet, ComplaintThenListingGoToTheOutput) {
  struct Case {
    Args args;
    std::string complaint;
  };
  // Complaints about a known or undefined flag name it with one dash however it was typed, and
  // --nope=1 loses its inline value. A name that begins with "-" or "=" after the leading dashes
  // is bad syntax. Hexadecimal needs its p exponent, hence 0x1 fails where 0x1p-2 passes. The
  // refused value is quoted with its newline escaped and 中 left as it is.
  const Case cases[] = {
      {{"-nope", "x"}, "flag provided but not defined: -nope"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-yes", "--repo"}, "flag needs an argument: -repo"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-yes=maybe"}, R"(invalid boolean value "maybe" for -yes: parse error)"},
      {{"-yes="}, R"(invalid boolean value "" for -yes: parse error)"},
      {{"-hours=abc"}, R"(invalid value "abc" for flag -hours: parse error)"},
      {{"-hours", "1__0"}, R"(invalid value "1__0" for flag -hours: parse error)"},
      {{"-hours", "0x1"}, R"(invalid value "0x1" for flag -hours: parse error)"},
      {{"-hours", "+nan"}, R"(invalid value "+nan" for flag -hours: parse error)"},
      {{"-hours", " 1"}, R"(invalid value " 1" for flag -hours: parse error)"},
      {{"-hours", "1e400"}, R"(invalid value "1e400" for flag -hours: value out of range)"},
      {{"-hours", "中\n"}, "invalid value \"中\\n\" for flag -hours: parse error"},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto st = f.set.parse(c.args);
    ASSERT_FALSE(st.has_value()) << c.complaint;
    EXPECT_EQ(st.error().kind(), ErrorKind::Usage);
    EXPECT_EQ(st.error().message(), c.complaint);
    // The error's message is the complaint alone; the newline and the listing go to the output
    // only.
    EXPECT_EQ(f.err.str(), c.complaint + "\n" + kListing);
  }
}

TEST(FlagSet, HelpWordsGiveTheListingAndTheHelpOutcome) {
  for (const std::string h : {"-h", "-help", "--help", "--h=1"}) {
    Fixture f;
    // Parsing ends at the help word: reaching -nope would put a complaint before the listing.
    auto st = f.set.parse({"-yes", h, "-nope"});
    ASSERT_FALSE(st.has_value()) << h;
    EXPECT_TRUE(st.error().isHelp()) << h;
    EXPECT_EQ(f.err.str(), kListing) << h;
  }
  // A set that defines h itself gets no help outcome from it.
  StringWriter err;
  FlagSet set("kivo x", err);
  bool* h = set.boolean("h", false, "高");
  ASSERT_TRUE(set.parse({"-h"}));
  EXPECT_TRUE(*h);
  EXPECT_EQ(err.str(), "");
}

TEST(FlagSet, KnowsWhichFlagsAreBoolean) {
  Fixture f;
  EXPECT_TRUE(f.set.isBoolFlag("yes"));
  EXPECT_FALSE(f.set.isBoolFlag("repo"));
  EXPECT_FALSE(f.set.isBoolFlag("hours"));
  EXPECT_FALSE(f.set.isBoolFlag("nope"));
  EXPECT_TRUE(f.set.has("hours"));
  EXPECT_FALSE(f.set.has("nope"));
}

TEST(ParseFlags, FlagsAndPositionalArgumentsInAnyOrder) {
  struct Case {
    Args args;
    Args positional;
    std::string repo, body;
    bool yes;
  };
  // parseFlags goes on past a positional argument, where FlagSet::parse stops. A flag that needs a
  // value takes the next argument whatever it looks like: in {"--body", "--", "z"} the "--" is the
  // body's text, and in {"--body", "--yes", "--yes"} the second --yes is the one that sets the
  // flag. A "--" in flag position makes the rest positional, so the bare --repo after it needs no
  // value. A repeated flag keeps its last value.
  const Case cases[] = {
      {{"12", "--repo", "o/r"}, {"12"}, "o/r", "", false},
      {{"--repo", "o/r", "12"}, {"12"}, "o/r", "", false},
      {{"--body", "-x"}, {}, "", "-x", false},
      {{"--yes", "5"}, {"5"}, "", "", true},
      {{"-", "a", "--repo=o/r", "", "-yes=false", "b"}, {"-", "a", "", "b"}, "o/r", "", false},
      {{"a", "--", "-yes", "--repo"}, {"a", "-yes", "--repo"}, "", "", false},
      {{"--body", "--", "z"}, {"z"}, "", "--", false},
      {{"--body", "--yes", "--yes"}, {}, "", "--yes", true},
      {{"--repo", "a", "--repo", "b/c"}, {}, "b/c", "", false},
  };
  for (const auto& c : cases) {
    Fixture f;
    // args[0] labels the failures, so a case needs at least one argument.
    ASSERT_TRUE(parseFlags(f.set, c.args)) << c.args[0];
    EXPECT_EQ(f.set.args(), c.positional) << c.args[0];
    EXPECT_EQ(*f.repo, c.repo) << c.args[0];
    EXPECT_EQ(*f.body, c.body) << c.args[0];
    EXPECT_EQ(*f.yes, c.yes) << c.args[0];
    EXPECT_EQ(f.err.str(), "");
  }
}

TEST(ParseFlags, FailuresBecomeUsageErrorsWithTheComplaint) {
  struct Case {
    Args args;
    std::string complaint;
  };
  const Case cases[] = {
      {{"--nope", "word"}, "flag provided but not defined: -nope"},
      {{"7", "--repo"}, "flag needs an argument: -repo"},
      {{"---x", "7"}, "bad flag syntax: ---x"},
      {{"--hours", "many"}, R"(invalid value "many" for flag -hours: parse error)"},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto st = parseFlags(f.set, c.args);
    ASSERT_FALSE(st.has_value()) << c.complaint;
    EXPECT_TRUE(st.error().isUsage());
    EXPECT_EQ(st.error().message(), c.complaint);
    EXPECT_EQ(f.err.str(), c.complaint + "\n" + kListing);
  }
}

TEST(ParseFlags, HelpAfterPositionalGivesHelpOutcome) {
  Fixture f;
  // FlagSet::parse alone would stop at 12 and never see -h.
  auto st = parseFlags(f.set, {"12", "-h"});
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().isHelp());
  EXPECT_FALSE(st.error().isUsage());
  EXPECT_EQ(st.error().message(), "help requested");
  EXPECT_EQ(f.err.str(), kListing);
}

TEST(SplitRepoFlag, OwnerAndRepoAtTheFirstSlash) {
  struct Case {
    std::string v, owner, repo;
  };
  // An empty value succeeds with both parts empty. Later slashes stay in the repo part, and spaces
  // are kept, not trimmed.
  const Case ok[] = {{"", "", ""}, {"o/r", "o", "r"}, {"a/b/c", "a", "b/c"}, {" o/r ", " o", "r "}};
  for (const auto& c : ok) {
    auto r = splitRepoFlag(c.v);
    ASSERT_TRUE(r.has_value()) << c.v;
    EXPECT_EQ(r->owner, c.owner);
    EXPECT_EQ(r->repo, c.repo);
  }
  // Both sides of the first slash must be non-empty: "//" splits into "" and "/", so its owner is
  // missing.
  for (const std::string bad : {"a", "/b", "a/", "/", "//"}) {
    auto r = splitRepoFlag(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_TRUE(r.error().isUsage());
    EXPECT_EQ(r.error().message(), "--repo 需為 owner/repo 形式");
    // Checking the literal and the constant together pins the constant's own text as well.
    EXPECT_EQ(r.error().message(), kErrNoRepoFlag);
  }
}

TEST(ParseNumber, PositiveDecimalIntegersOnly) {
  struct Case {
    std::string s;
    int64_t n;
  };
  const Case ok[] = {{"7", 7}, {"+7", 7}, {"007", 7}, {"9223372036854775807", INT64_MAX}};
  for (const auto& c : ok) {
    auto r = parseNumber(c.s);
    ASSERT_TRUE(r.has_value()) << c.s;
    EXPECT_EQ(*r, c.n);
  }
  struct Bad {
    std::string s, msg;
  };
  // One above INT64_MAX is refused, not wrapped or clamped. Underscores fail here although the
  // float flags take 1_000.5. In these raw strings \n is a backslash and an n, so the message must
  // show the newline escaped.
  const Bad bad[] = {
      {"0", R"(無效的編號 "0")"},
      {"-3", R"(無效的編號 "-3")"},
      {"-0", R"(無效的編號 "-0")"},
      {"abc", R"(無效的編號 "abc")"},
      {"1.5", R"(無效的編號 "1.5")"},
      {" 7", R"(無效的編號 " 7")"},
      {"7\n", R"(無效的編號 "7\n")"},
      {"", R"(無效的編號 "")"},
      {"+", R"(無效的編號 "+")"},
      {"1_0", R"(無效的編號 "1_0")"},
      {"0x10", R"(無效的編號 "0x10")"},
      {"9223372036854775808", R"(無效的編號 "9223372036854775808")"},
  };
  for (const auto& c : bad) {
    auto r = parseNumber(c.s);
    ASSERT_FALSE(r.has_value()) << c.s;
    EXPECT_TRUE(r.error().isUsage());
    EXPECT_EQ(r.error().message(), c.msg);
  }
}

TEST(RequireYes, RefusesWritesWithoutConfirmation) {
  EXPECT_TRUE(requireYes(true, "issues create"));
  // The action name opens the message unchanged, which is how the user learns what was refused.
  auto st = requireYes(false, "api POST");
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().isUsage());
  EXPECT_EQ(st.error().message(),
            "api POST 是寫入操作，需 --yes 明確確認（未確認，未產生任何遠端變更）");
}

}  // namespace
}  // namespace kivo::cli
