// The stalled, xrefs and milestones handlers with their factory and clock
// replaced: exact hours at a fixed moment in both output formats, the
// server's offsets kept, and argument errors that never reach the factory.
#include <gtest/gtest.h>

#include <string>

#include "cli/cli.hpp"
#include "cli/factory.hpp"
#include "workflow/fake_source.hpp"

namespace kivo::cli {
namespace {

using workflow::testing::FakeSource;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs the command through the frame with a fake source and a fixed clock;
// factoryCalls counts how often the factory was asked.
class Handlers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda captures the fixture and looks at its members when called, so a test can still
    // change source_ or factoryError_ after SetUp. Each successful call builds a new FakeSource
    // from source_.
    factory_.newSource = [this](Env&) -> Result<std::unique_ptr<workflow::Source>> {
      ++factoryCalls_;
      if (factoryError_) return fail(*factoryError_);
      return std::make_unique<FakeSource>(source_);
    };
    // Every expected hour value below is measured from this moment, so changing it changes them
    // all.
    factory_.now = [] { return workflow::parseMoment("2024-05-01T06:00:00Z").value(); };
    source_.orgs = {"acme"};
    source_.repos["acme"] = {workflow::Repo{.name = "api"}};
  }
  Outcome run(const Args& args) {
    StringWriter out, err;
    int status = cli::run(out, err, args, factory_, commands());
    return {status, out.str(), err.str()};
  }

  // Starts as the system's factory; SetUp replaces only the source and the clock.
  Factory factory_ = systemFactory();
  FakeSource source_;
  int factoryCalls_ = 0;
  std::optional<Error> factoryError_;
};

TEST_F(Handlers, StalledAtExactlyTheThresholdInBothFormats) {
  // 10:00 at +08:00 is 02:00 UTC, four hours before the fixed clock, which gives 4.0. The output
  // must keep the +08:00 form and not convert it to UTC.
  source_.add("acme/api", workflow::Issue{.number = 5,
                                          .title = "a&b",
                                          .htmlurl = "http://git/acme/api/issues/5",
                                          .updatedAt = "2024-05-01T10:00:00+08:00",
                                          .createdAt = "2024-05-01T10:00:00+08:00"});
  Outcome json = run({"stalled"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, R"([
  {
    "type": "issue",
    "repo": "acme/api",
    "number": 5,
    "title": "a&b",
    "url": "http://git/acme/api/issues/5",
    "assignees": [],
    "last_comment_by": "",
    "last_activity_at": "2024-05-01T10:00:00+08:00",
    "stalled_hours": 4.0,
    "reason": "no-assignee"
  }
]
)");
  Outcome table = run({"stalled", "--output", "table"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out,
            "type   repo      number  title  last_comment_by  last_activity_at           "
            "stalled_hours  reason     \n"
            "─────  ────────  ──────  ─────  ───────────────  ─────────────────────────  "
            "─────────────  ───────────\n"
            "issue  acme/api  5       a&b                     2024-05-01T10:00:00+08:00  "
            "4.0            no-assignee\n");
  // 4.0 is below 4.01, so the issue drops out and the empty result is still a JSON list. The next
  // run covers a fractional value and the form with an equals sign.
  Outcome above = run({"stalled", "--hours", "4.01"});
  EXPECT_EQ(above.out, "[]\n");
  Outcome fraction = run({"stalled", "--hours=0.5"});
  EXPECT_EQ(fraction.status, 0);
  EXPECT_NE(fraction.out, "[]\n");
}

TEST_F(Handlers, MilestoneDueInTwoMinutesShowsMinusZero) {
  // Two minutes ahead is about -0.033 hours, which rounds to -0.0 at one decimal. The sign is kept
  // in both formats, and the milestone is not overdue. The updatedAt value "x" is no timestamp and
  // comes out as null in JSON.
  source_.milestones["acme/api"] = {workflow::Milestone{
      .id = 4, .title = "v1", .dueOn = "2024-05-01T06:02:00Z", .updatedAt = "x"}};
  Outcome table = run({"--output", "table", "milestones"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("  2024-05-01T06:02:00Z  -0.0       false    0           "),
            std::string::npos)
      << table.out;
  // The base URL ends in a slash, yet the milestone's link must contain only one slash after the
  // host.
  Outcome json = run({"--url", "http://git/", "milestones"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, R"([
  {
    "repo": "acme/api",
    "id": 4,
    "title": "v1",
    "url": "http://git/acme/api/milestone/4",
    "open_issues": 0,
    "closed_issues": 0,
    "due_on": "2024-05-01T06:02:00Z",
    "due_hours": -0.0,
    "overdue": false,
    "unassigned": [],
    "updated_at": null
  }
]
)");
}

TEST_F(Handlers, UsageErrorsNeverReachTheFactory) {
  // Besides unknown flags and surplus words, the rows cover a number of zero and an empty owner in
  // "/api". After "--" the remaining "-" and "x" are plain arguments, which milestones refuses as
  // well.
  const Args cases[] = {
      {"stalled", "--hours", "0"}, {"stalled", "x"},           {"stalled", "--days", "1"},
      {"xrefs", "acme/api"},       {"xrefs", "acme/api", "0"}, {"xrefs", "/api", "1"},
      {"milestones", "archive"},   {"milestones", "-q"},       {"milestones", "--", "-", "x"},
  };
  for (const Args& args : cases) EXPECT_EQ(run(args).status, 2) << args[0] << " " << args[1];
  // One check after the loop covers all rows, since the counter is not reset between runs.
  EXPECT_EQ(factoryCalls_, 0);
}

TEST_F(Handlers, FactoryAndSourceErrorsComeBackUnchanged) {
  factoryError_ = Error::plain("no token here");
  for (const Args& args : {Args{"stalled"}, Args{"xrefs", "acme/api", "1"}, Args{"milestones"}}) {
    Outcome o = run(args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "kivo " + args[0] + ": no token here\n");
  }
  // With the factory working again, the next failure comes from the source itself. It takes the
  // same path to the user: status 1 and the message behind the command's name.
  factoryError_.reset();
  source_.failing.insert("CurrentUser");
  Outcome o = run({"stalled"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "kivo stalled: failed: CurrentUser\n");
}

}  // namespace
}  // namespace kivo::cli
