// The stalled patrol's records: the fixed key order of their JSON texts.
#include "workflow/stalled.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kivo::workflow {
namespace {

Moment at(std::string_view s) { return parseMoment(s).value(); }

TEST(StalledJSON, ItemsKeepTheirKeyOrderAndOneDecimal) {
  Item pull;
  pull.Type = "pull";
  pull.Repo = "acme/api";
  pull.Number = 7;
  pull.Title = "<b>&";
  pull.URL = "http://h/acme/api/pulls/7";
  pull.Assignees = {"ignored"};
  pull.LastActivityAt = at("2024-05-01T10:00:00+08:00");
  pull.StalledHours = 4;
  pull.Reason = "no-reviewer";
  EXPECT_EQ(pull.MarshalJSON(),
            R"({"type":"pull","repo":"acme/api","number":7,"title":"<b>&",)"
            R"("url":"http://h/acme/api/pulls/7","author":"","reviewers":[],"last_comment_by":"",)"
            R"("last_activity_at":"2024-05-01T10:00:00+08:00","stalled_hours":4.0,)"
            R"("reason":"no-reviewer"})");

  Item issue;
  issue.Type = "issue";
  issue.Repo = "acme/api";
  issue.Number = 3;
  issue.Title = "t\"";
  issue.Author = "ignored";
  issue.Reviewers = {"ignored"};
  issue.Assignees = {"amy", "zed"};
  issue.LastCommentBy = "bob";
  issue.LastActivityAt = at("2024-05-01T10:00:00.25Z");
  issue.StalledHours = round1(27.45);
  issue.Reason = "parent-tracking";
  issue.ChildActivity = {{"acme/web", 12, "child", "open", "2024-05-02T00:00:00-05:00"},
                         {"acme/api", 9, "quiet", "closed", std::nullopt}};
  EXPECT_EQ(issue.MarshalJSON(),
            R"({"type":"issue","repo":"acme/api","number":3,"title":"t\"","url":"",)"
            R"("assignees":["amy","zed"],"last_comment_by":"bob",)"
            R"("last_activity_at":"2024-05-01T10:00:00.25+00:00","stalled_hours":27.4,)"
            R"("reason":"parent-tracking","child_activity":[)"
            R"({"repo":"acme/web","number":12,"title":"child","state":"open",)"
            R"("last_activity_at":"2024-05-02T00:00:00-05:00"},)"
            R"({"repo":"acme/api","number":9,"title":"quiet","state":"closed",)"
            R"("last_activity_at":null}]})");

  // A list of items is an array of those texts; no children, no key.
  issue.ChildActivity.clear();
  std::string b;
  writeJSON(b, std::vector<Item>{issue, pull});
  EXPECT_EQ(b, "[" + issue.MarshalJSON() + "," + pull.MarshalJSON() + "]");
  EXPECT_EQ(issue.MarshalJSON().find("child_activity"), std::string::npos);
}

}  // namespace
}  // namespace kivo::workflow
