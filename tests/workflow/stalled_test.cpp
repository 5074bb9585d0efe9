// The stalled patrol: the fixed key order of its records' JSON, and the
// detection over an in-memory source (reasons, thresholds, children, the
// timeline, the user's own recent comment, absorbed failures, the order).
#include "workflow/stalled.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/json_write.hpp"
#include "workflow/fake_source.hpp"

namespace kivo::workflow {
namespace {

using testing::ago;
using testing::FakeSource;
using testing::testNow;
using testing::user;

// Only for literals known to parse, because value() has nothing to return for a string that does
// not.
Moment at(std::string_view s) { return parseMoment(s).value(); }

// The whole text is compared, so a renamed, moved or dropped key fails here just as a wrong value
// does.
TEST(StalledJSON, ItemsKeepTheirKeyOrderAndOneDecimal) {
  Item pull;
  pull.type = "pull";
  pull.repo = "acme/api";
  pull.number = 7;
  pull.title = "<b>&";
  pull.url = "http://h/acme/api/pulls/7";
  // Assignees are filled in to show that a pull record does not write them; it carries author and
  // reviewers instead.
  pull.assignees = {"ignored"};
  pull.lastActivityAt = at("2024-05-01T10:00:00+08:00");
  // A whole number of hours still gets its decimal, so 4 is written as 4.0.
  pull.stalledHours = 4;
  pull.reason = "no-reviewer";
  EXPECT_EQ(pull.marshalJson(),
            R"({"type":"pull","repo":"acme/api","number":7,"title":"<b>&",)"
            R"("url":"http://h/acme/api/pulls/7","author":"","reviewers":[],"last_comment_by":"",)"
            R"("last_activity_at":"2024-05-01T10:00:00+08:00","stalled_hours":4.0,)"
            R"("reason":"no-reviewer"})");

  Item issue;
  issue.type = "issue";
  issue.repo = "acme/api";
  issue.number = 3;
  issue.title = "t\"";
  // The reverse of the pull above: author and reviewers are set but must not show up in an issue's
  // record, which writes assignees.
  issue.author = "ignored";
  issue.reviewers = {"ignored"};
  issue.assignees = {"amy", "zed"};
  issue.lastCommentBy = "bob";
  // The fraction survives as .25, and the Z comes out as the numeric offset +00:00.
  issue.lastActivityAt = at("2024-05-01T10:00:00.25Z");
  // The double nearest to 27.45 lies slightly below it, and the expected text is 27.4, not 27.5.
  issue.stalledHours = round1(27.45);
  issue.reason = "parent-tracking";
  // Child stamps are strings and are written unchanged, offset included; a child without one gets
  // null rather than losing the key.
  issue.childActivity = {{"acme/web", 12, "child", "open", "2024-05-02T00:00:00-05:00"},
                         {"acme/api", 9, "quiet", "closed", std::nullopt}};
  EXPECT_EQ(issue.marshalJson(),
            R"({"type":"issue","repo":"acme/api","number":3,"title":"t\"","url":"",)"
            R"("assignees":["amy","zed"],"last_comment_by":"bob",)"
            R"("last_activity_at":"2024-05-01T10:00:00.25+00:00","stalled_hours":27.4,)"
            R"("reason":"parent-tracking","child_activity":[)"
            R"({"repo":"acme/web","number":12,"title":"child","state":"open",)"
            R"("last_activity_at":"2024-05-02T00:00:00-05:00"},)"
            R"({"repo":"acme/api","number":9,"title":"quiet","state":"closed",)"
            R"("last_activity_at":null}]})");

  // A list of items is an array of those texts; no children, no key.
  issue.childActivity.clear();
  std::string b;
  json::writeJSON(b, std::vector<Item>{issue, pull});
  EXPECT_EQ(b, "[" + issue.marshalJson() + "," + pull.marshalJson() + "]");
  EXPECT_EQ(issue.marshalJson().find("child_activity"), std::string::npos);
}

// Builds an open issue whose stamps stay plain strings, so a case can pass an empty or malformed
// one. The repository field is left unset, and the link names acme/api whatever repository the
// issue is later added to.
Issue issue(int64_t n, std::string created, std::string updated, std::string body = "",
            std::vector<std::string> assignees = {}) {
  Issue i{.number = n,
          .title = "issue " + std::to_string(n),
          .state = "open",
          .body = std::move(body),
          .htmlurl = "http://git/acme/api/issues/" + std::to_string(n),
          .updatedAt = std::move(updated),
          .createdAt = std::move(created)};
  for (std::string& a : assignees) i.assignees.push_back(user(std::move(a)));
  return i;
}

// Creation and update get the same stamp, so in these tests only a comment can make a pull
// request's last activity later than its creation.
PullRequest pull(int64_t n, std::string created, std::string author,
                 std::vector<std::string> reviewers, const std::string& repo = "acme/api") {
  PullRequest p{.number = n,
                .title = "pull " + std::to_string(n),
                .htmlurl = "http://git/" + repo + "/pulls/" + std::to_string(n),
                .updatedAt = created,
                .createdAt = created};
  // An empty author leaves the user unset instead of storing a user with an empty name.
  if (!author.empty()) p.user = user(std::move(author));
  for (std::string& r : reviewers) p.requestedReviewers.push_back(user(std::move(r)));
  return p;
}

// The parameter named at hides the parsing helper inside this function; the stamp is stored as an
// unparsed string. An empty name gives a comment without a user.
Comment comment(std::string by, std::string at, std::string body = "") {
  Comment c{.body = std::move(body), .createdAt = std::move(at)};
  if (!by.empty()) c.user = user(std::move(by));
  return c;
}

// "type repo#number reason hours last-activity", plus the children.
std::string summary(const Item& item) {
  // Folding an item into one line lets a whole patrol be compared as a list of strings, which
  // checks content and order together. A child without a moment prints null.
  std::string s = item.type + " " + item.repo + "#" + std::to_string(item.number) + " " +
                  item.reason + " " + formatFixed1(item.stalledHours) + " " +
                  formatMoment(item.lastActivityAt);
  for (const Child& c : item.childActivity) {
    s += " [" + c.repo + "#" + std::to_string(c.number) + " " + c.state + " " +
         c.lastActivityAt.value_or("null") + "]";
  }
  return s;
}

// The smallest source with something to scan: one organisation with one repository. It is returned
// by value, so each caller starts with its own request log and failure settings.
FakeSource world() {
  FakeSource src;
  src.orgs = {"acme"};
  src.repos["acme"] = {Repo{.name = "api"}};
  return src;
}

// Calls scanStalled directly with "boss" as the patrolling user, so no request for the current
// user appears in the log. The fixed clock testNow() is what makes the ago() stamps line up with
// exact hours.
std::vector<std::string> patrol(FakeSource& src, double threshold = 4) {
  auto items = scanStalled(src, "boss", threshold, testNow());
  // A failed scan is reported here without ending the helper; the empty list below then stands in
  // for the items, so the caller's comparison still runs.
  EXPECT_TRUE(items.has_value());
  std::vector<std::string> out;
  for (const Item& item : items.value_or(std::vector<Item>{})) out.push_back(summary(item));
  return out;
}

const std::string kAPI = "acme/api";

TEST(Stalled, IssuesByReasonAndThreshold) {
  struct Case {
    std::string name;
    std::function<void(FakeSource&)> setup;
    std::vector<std::string> want;
  };
  // The first two cases pin the limit at the default of 4: 4.0 hours is listed, 3.999 is not.
  // Since 3.999 would print as 4.0, the comparison has to use the unrounded hours.
  const Case cases[] = {
      {"exactly the threshold counts",
       [](FakeSource& s) { s.add(kAPI, issue(1, ago(4), ago(4))); },
       {"issue acme/api#1 no-assignee 4.0 " + ago(4)}},
      {"just below the threshold does not",
       [](FakeSource& s) { s.add(kAPI, issue(1, ago(3.999), ago(3.999))); },
       {}},
      {"no comments: unassigned and assigned",
       [](FakeSource& s) {
         // With no comments at all the assignees decide: none gives no-assignee, one gives
         // no-commenter.
         s.add(kAPI, issue(1, ago(10), ago(10)));
         s.add(kAPI, issue(2, ago(10), ago(10), "", {"amy"}));
       },
       {"issue acme/api#1 no-assignee 10.0 " + ago(10),
        "issue acme/api#2 no-commenter 10.0 " + ago(10)}},
      {"last word by an assignee, by an outsider, by nobody named",
       [](FakeSource& s) {
         // bob's comment is the later of the two and bob is an assignee, so the reason is
         // assignee-idle. The idle time runs from that comment (6 hours), not from the creation 30
         // hours ago.
         s.add(kAPI, issue(1, ago(30), ago(6), "", {"amy", "bob"}));
         s.comments["acme/api#1"] = {comment("carol", ago(7)), comment("bob", ago(6))};
         // The assignee amy spoke earlier, but only the last comment counts; it is carol's, and
         // she is not assigned.
         s.add(kAPI, issue(2, ago(30), ago(6), "", {"amy"}));
         s.comments["acme/api#2"] = {comment("amy", ago(7)), comment("carol", ago(6))};
         // A comment without a user is no word by anybody, so the reason is the same as for an
         // assigned issue with no comments.
         s.add(kAPI, issue(3, ago(30), ago(6), "", {"amy"}));
         s.comments["acme/api#3"] = {comment("", ago(6))};
       },
       {"issue acme/api#1 assignee-idle 6.0 " + ago(6),
        "issue acme/api#2 waiting-outside 6.0 " + ago(6),
        "issue acme/api#3 no-commenter 6.0 " + ago(6)}},
      {"the patrolling user's own last comment hides the item for 24 hours",
       [](FakeSource& s) {
         // Unassigned and 23 hours idle, this would be listed but for the user's own comment being
         // the last one.
         s.add(kAPI, issue(1, ago(30), ago(23)));
         s.comments["acme/api#1"] = {comment("boss", ago(23))};
         // The hiding ends at exactly 24 hours: a comment of that age no longer covers the issue.
         s.add(kAPI, issue(2, ago(30), ago(24)));
         s.comments["acme/api#2"] = {comment("boss", ago(24))};
         // carol answered after boss, so the user's own comment is not the last and hides nothing.
         // Her comment is also newer than the update stamp, hence 22.0 and not 23.0.
         s.add(kAPI, issue(3, ago(30), ago(23)));
         s.comments["acme/api#3"] = {comment("boss", ago(23)), comment("carol", ago(22))};
       },
       {"issue acme/api#2 no-assignee 24.0 " + ago(24),
        "issue acme/api#3 no-assignee 22.0 " + ago(22)}},
      {"an update that only records a mention is not activity",
       [](FakeSource& s) {
         // The update stamp alone would make this issue one hour old and leave it out.
         s.add(kAPI, issue(1, ago(40), ago(1)));
         s.comments["acme/api#1"] = {comment("carol", ago(30))};
         // The label event wins with 20 hours: the two reference types are passed over although
         // they are newer, and the event whose time does not parse is ignored. The stamp comes
         // back exactly as the label event wrote it.
         s.timelines["acme/api#1"] = {{"comment", ago(30)},
                                      {"label", ago(20, 480)},
                                      {"comment_ref", ago(1)},
                                      {"issue_ref", ago(0.5)},
                                      {"pull_push", "not a time"}};
       },
       {"issue acme/api#1 no-assignee 20.0 " + ago(20, 480)}},
      {"an unreadable timeline leaves the update stamp",
       [](FakeSource& s) {
         s.add(kAPI, issue(1, ago(40), ago(1)));
         s.comments["acme/api#1"] = {comment("carol", ago(30))};
         // Without the timeline nothing shows that the update was a mere mention, so the issue
         // counts as one hour old and is not listed.
         s.failing.insert("ListTimeline acme/api#1");
       },
       {}},
      {"unparseable stamps weigh nothing; an issue without any is never stalled",
       [](FakeSource& s) {
         // Neither stamp parses and there are no comments, so there is no moment to count from;
         // the issue is left out rather than treated as infinitely old.
         s.add(kAPI, issue(1, "yesterday", "", "", {"amy"}));
         // The creation stamp has a space where the T belongs and is ignored; the update stamp is
         // enough to give 9.0 hours.
         s.add(kAPI, issue(2, "2024-05-01 10:00:00", ago(9, -300)));
       },
       {"issue acme/api#2 no-assignee 9.0 " + ago(9, -300)}},
  };
  for (const auto& c : cases) {
    // A fresh source for each case keeps comments, timelines and failures from leaking into the
    // next one.
    FakeSource src = world();
    c.setup(src);
    EXPECT_EQ(patrol(src), c.want) << c.name;
  }
}

TEST(Stalled, ChildrenKeepTheirParentAlive) {
  struct Case {
    std::string name;
    std::function<void(FakeSource&)> setup;
    std::vector<std::string> want;
  };
  // The common starting point: issue 1 is assigned to amy and carol spoke last, so with no
  // children it would be reported as waiting-outside at 49.0 hours. Each case below shows how a
  // child changes that, or fails to.
  auto parent = [](FakeSource& s, std::string body) {
    s.add(kAPI, issue(1, ago(50), ago(50), std::move(body), {"amy"}));
    s.comments["acme/api#1"] = {comment("carol", ago(49))};
  };
  const Case cases[] = {
      {"a child commented 2 hours ago",
       [&](FakeSource& s) {
         // The child's comment of 2 hours ago counts as the parent's activity, which puts the
         // parent under the threshold.
         parent(s, "see #12");
         // Added with false, the child is found through the reference but is not among the issues
         // the patrol judges on its own; otherwise an idle child would show up as a second item.
         s.add(kAPI, issue(12, ago(45), ago(2)), false);
         s.comments["acme/api#12"] = {comment("amy", ago(2))};
       },
       {}},
      {"a closed child silent for 40 hours",
       [&](FakeSource& s) {
         parent(s, "see #12");
         Issue child = issue(12, ago(45), ago(40));
         child.state = "closed";
         // A closed child still lends its last moment to the parent (40 hours instead of 49), but
         // the reason stays waiting-outside: only an open child makes it parent-tracking. closedAt
         // and the update are equally old here, and the closing stamp's spelling is the one
         // printed.
         child.closedAt = ago(40, 330);
         s.add(kAPI, child, false);
       },
       {"issue acme/api#1 waiting-outside 40.0 " + ago(40, 330) + " [acme/api#12 closed " +
        ago(40, 330) + "]"}},
      {"an open child as idle as its parent",
       [&](FakeSource& s) {
         parent(s, "");
         // The reference sits in a comment and not in the body, so comments have to be searched
         // too. The comment makes the parent 48 hours idle; the child's 46 hours are newer and
         // win.
         s.comments["acme/api#1"].push_back(comment("carol", ago(48), "tracking web#3"));
         // The repository must be in the listing for the bare name web to resolve. Being empty
         // only stops it from being scanned.
         s.repos["acme"].push_back(Repo{.name = "web", .empty = true});
         s.add("acme/web", issue(3, ago(46), ago(46)), false);
       },
       {"issue acme/api#1 parent-tracking 46.0 " + ago(46) + " [acme/web#3 open " + ago(46) + "]"}},
      {"earlier issues, the issue itself and missing issues are no children",
       [&](FakeSource& s) {
         // #4 has the higher number but was created 60 hours ago, before the parent's 50, so it is
         // creation time and not number that rules it out. Its update of 2 hours ago would have
         // hidden the parent. #1 is the issue itself, and #99 and acme/web#1 cannot be fetched.
         parent(s, "after #4, see #1 and #99 and acme/web#1");
         s.add(kAPI, issue(4, ago(60), ago(2)), false);
       },
       {"issue acme/api#1 waiting-outside 49.0 " + ago(49)}},
      {"a child whose stamps do not parse still counts, without moments",
       [&](FakeSource& s) {
         parent(s, "see #12");
         // Without a creation time the child cannot be shown to be older than the parent, so it is
         // kept. Being open it sets the reason, but it adds no moment, and the parent stays at its
         // own 49 hours.
         s.add(kAPI, issue(12, "", ""), false);
         s.failing.insert("ListComments acme/api#12");
       },
       {"issue acme/api#1 parent-tracking 49.0 " + ago(49) + " [acme/api#12 open null]"}},
      {"a failing repository lookup leaves the issue without children",
       [&](FakeSource& s) {
         // The bare name api#12 needs the repository lookup, unlike #12. Had it resolved, the
         // child's update of 2 hours ago would have hidden the parent.
         parent(s, "see api#12");
         s.add(kAPI, issue(12, ago(45), ago(2)), false);
         // The scan's own listing of acme is the first request and succeeds; the failure starts
         // with the second, the one made to resolve the reference.
         s.failFrom["ListOrgRepos acme"] = 2;
       },
       {"issue acme/api#1 waiting-outside 49.0 " + ago(49)}},
  };
  for (const auto& c : cases) {
    FakeSource src = world();
    c.setup(src);
    EXPECT_EQ(patrol(src), c.want) << c.name;
  }
}

TEST(Stalled, RequestsOfOneIssueWithAChild) {
  FakeSource src = world();
  // Both spellings name the same issue, so the log below must hold a single GetIssue for it. No
  // one is assigned, yet the open child takes precedence and the reason is parent-tracking.
  src.add(kAPI, issue(1, ago(50), ago(1), "see #12 and api#12"));
  src.add(kAPI, issue(12, ago(45), ago(3)), false);
  src.comments["acme/api#12"] = {comment("amy", ago(44))};
  // The child's update at 3 hours matches a mere mention, so its comment at 44 hours is its last
  // activity. That moment then becomes the parent's.
  src.timelines["acme/api#12"] = {{"comment", ago(44)}, {"comment_ref", ago(3)}};
  EXPECT_EQ(patrol(src),
            (std::vector<std::string>{"issue acme/api#1 parent-tracking 44.0 " + ago(44) +
                                      " [acme/api#12 open " + ago(44) + "]"}));
  // Comments are read before children are resolved because they may hold references as well.
  // ListOrgs appears once: the organisations found for the scan also serve to resolve references.
  EXPECT_EQ(src.log, (std::vector<std::string>{
                         "ListOrgs",
                         "ListOrgRepos acme",
                         "ListIssues acme/api",
                         "ListComments acme/api#1",
                         "ListOrgRepos acme",  // the lookup for "api#12"
                         "GetIssue acme/api#12",
                         "ListComments acme/api#12",
                         "ListTimeline acme/api#12",
                         "ListTimeline acme/api#1",
                         "ListPulls acme/api",
                     }));
}

TEST(Stalled, PullRequestsByReason) {
  FakeSource src = world();
  auto& prs = src.pulls[kAPI];
  // The last comment is by carol, who is neither author nor reviewer, so the result is
  // no-commenter although there is a comment.
  prs.push_back(pull(1, ago(8), "alice", {"bob"}));
  src.comments["acme/api#1"] = {comment("carol", ago(7))};
  // Without a requested reviewer the reason is no-reviewer, whoever commented last.
  prs.push_back(pull(2, ago(8), "alice", {}));
  src.comments["acme/api#2"] = {comment("bob", ago(7))};
  // No author and no comments: this combination is expected to give author-idle, whereas a request
  // with a known author and no comments gives no-commenter.
  prs.push_back(pull(3, ago(8), "", {"bob"}));
  // Any of the requested reviewers will do, not just the first.
  prs.push_back(pull(4, ago(8), "alice", {"bob", "dan"}));
  src.comments["acme/api#4"] = {comment("dan", ago(7))};
  // bob, a reviewer, commented too, but alice spoke later and she is the author.
  prs.push_back(pull(5, ago(8), "alice", {"bob"}));
  src.comments["acme/api#5"] = {comment("bob", ago(7.5)), comment("alice", ago(7))};
  // The rule about the user's own recent comment holds for pull requests as well, so number 6 is
  // missing below.
  prs.push_back(pull(6, ago(8), "alice", {"bob"}));
  src.comments["acme/api#6"] = {comment("boss", ago(7))};
  // Without its comments a pull request cannot be judged, so number 7 is dropped and the others
  // are kept.
  src.failing.insert("ListComments acme/api#7");
  prs.push_back(pull(7, ago(8), "alice", {"bob"}));
  // The longest idle comes first; the four at 7.0 hours stay in the order they were listed.
  EXPECT_EQ(patrol(src), (std::vector<std::string>{
                             "pull acme/api#3 author-idle 8.0 " + ago(8),
                             "pull acme/api#1 no-commenter 7.0 " + ago(7),
                             "pull acme/api#2 no-reviewer 7.0 " + ago(7),
                             "pull acme/api#4 reviewer-idle 7.0 " + ago(7),
                             "pull acme/api#5 author-idle 7.0 " + ago(7),
                         }));
}

// A pull request asking a team has the team's members as reviewers (its author left out), asked
// for once per team and only for a stalled item; a team's request the record does not name
// (Gitea 1.21, 1.22) is named by the reviews. Members nobody can read leave a team's request
// without names, which is still no "no-reviewer".
TEST(Stalled, ATeamsMembersAreReviewers) {
  FakeSource src = world();
  auto& prs = src.pulls[kAPI];
  // amy is both author and member of team 4. The expected reviewers are "bob cat": she is left
  // out, and the team's bob joins the directly requested cat. bob's comment therefore counts as a
  // reviewer's.
  prs.push_back(pull(1, ago(8), "amy", {"cat"}));
  prs.back().requestedReviewersTeams.teams = {Team{.id = 4, .name = "Agents"}};
  src.comments["acme/api#1"] = {comment("bob", ago(7))};
  prs.push_back(pull(2, ago(9), "dan", {}));
  // An empty entry among the reviewers is the trace of a team request the record does not name. It
  // is what sends the patrol to the reviews, where team 4 turns up.
  prs.back().requestedReviewers.push_back(std::nullopt);
  src.reviews["acme/api#2"] = {
      Review{.team = Team{.id = 4, .name = "Agents"}, .state = "REQUEST_REVIEW"}};
  prs.push_back(pull(3, ago(10), "dan", {}));
  prs.back().requestedReviewersTeams.teams = {Team{.id = 5, .name = "Core"}};
  // This refusal hides the members of one team and does not end the patrol, unlike a token that
  // lacks a scope.
  src.failStatus["ListTeamMembers 5"] = 403;
  prs.push_back(pull(4, ago(1), "dan", {}));  // not stalled: nobody asks for its team's members
  prs.back().requestedReviewersTeams.teams = {Team{.id = 6, .name = "Docs"}};
  src.members[4] = {"amy", "bob"};
  src.members[6] = {"cid"};

  // Scans directly instead of through patrol(), because summary() does not print reviewers.
  auto items = scanStalled(src, "boss", 4, testNow());
  ASSERT_TRUE(items);
  std::vector<std::string> seen;
  for (const Item& item : *items) {
    std::string line = "#" + std::to_string(item.number) + " " + item.reason;
    for (const std::string& r : item.reviewers) line += " " + r;
    seen.push_back(line);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"#3 no-commenter", "#2 no-commenter amy bob",
                                            "#1 reviewer-idle bob cat"}));
  // Pull requests 1 and 2 both involve team 4, so a single request shows that the members are
  // remembered across items.
  EXPECT_EQ(src.count("ListTeamMembers 4"), 1);
  EXPECT_EQ(src.count("ListTeamMembers 6"), 0);
  // Only number 2 has the unnamed entry; the others must not cost a request for reviews.
  EXPECT_EQ(src.count("ListPullReviews"), 1);
  EXPECT_EQ(src.count("ListPullReviews acme/api#2"), 1);
}

TEST(Stalled, ScanOrderSortAndRepositoriesSkipped) {
  FakeSource src;
  src.orgs = {"acme", "zeta"};
  // Three ways for a repository to be skipped in whole or part: pull requests turned off, no name,
  // and empty. Only web is scanned for both kinds.
  src.repos["acme"] = {Repo{.name = "api", .hasPullRequests = false}, Repo{.name = ""},
                       Repo{.name = "empty", .empty = true}, Repo{.name = "web"}};
  src.repos["zeta"] = {Repo{.name = "app", .hasPullRequests = true}};
  src.add(kAPI, issue(1, ago(5), ago(5)));
  src.pulls[kAPI] = {pull(2, ago(50), "alice", {})};  // never asked for
  // Sets the repository an issue names itself. Issue 1 above goes without and must still be
  // reported under acme/api.
  auto in = [](std::string repo, Issue i) {
    i.repository = gitea::RepoRef{.fullName = std::move(repo)};
    return i;
  };
  src.add("acme/web", in("acme/web", issue(3, ago(5), ago(5))));
  // At 90 hours this entry would head the list if the marker were overlooked.
  Issue pr = issue(4, ago(90), ago(90));
  pr.pullRequest = gitea::Marker{};  // a pull request in the issue listing is skipped
  src.add("acme/web", pr);
  src.pulls["acme/web"] = {pull(5, ago(5), "alice", {}, "acme/web")};
  src.add("zeta/app", in("zeta/app", issue(6, ago(7.3), ago(7.3))));
  // Longest idle first, across organisations. The three at 5.0 hours keep the scan order:
  // repositories as listed, and issues before pull requests within one.
  EXPECT_EQ(patrol(src), (std::vector<std::string>{
                             "issue zeta/app#6 no-assignee 7.3 " + ago(7.3),
                             "issue acme/api#1 no-assignee 5.0 " + ago(5),
                             "issue acme/web#3 no-assignee 5.0 " + ago(5),
                             "pull acme/web#5 no-reviewer 5.0 " + ago(5),
                         }));
  // The two are acme/web and zeta/app; the count without a repository takes in every ListPulls
  // request.
  EXPECT_EQ(src.count("ListPulls"), 2);
  EXPECT_EQ(src.count("ListPulls acme/api"), 0);
  EXPECT_EQ(src.count("ListIssues acme/empty"), 0);
  EXPECT_EQ(src.count("ListComments acme/web#4"), 0);
}

TEST(Stalled, FailuresLeaveThingsOut) {
  FakeSource src;
  // The failing organisation comes first, so the test also shows that the scan goes on to the next
  // one.
  src.orgs = {"gone", "acme"};
  src.failing.insert("ListOrgRepos gone");
  src.repos["acme"] = {Repo{.name = "api"}, Repo{.name = "web"}, Repo{.name = "app"}};
  src.add(kAPI, issue(1, ago(5), ago(5)));
  src.add(kAPI, issue(2, ago(6), ago(6)));
  src.failing.insert("ListComments acme/api#1");
  // By the time this fails the issues of acme/api have been read, so issue 2 is still reported.
  src.failing.insert("ListPulls acme/api");
  // A failed issue listing gives up the repository, so the stalled pull request 3 in acme/web is
  // neither asked for nor reported.
  src.failing.insert("ListIssues acme/web");
  src.pulls["acme/web"] = {pull(3, ago(9), "alice", {}, "acme/web")};
  src.pulls["acme/app"] = {pull(4, ago(9), "alice", {}, "acme/app")};
  EXPECT_EQ(patrol(src), (std::vector<std::string>{
                             "pull acme/app#4 no-reviewer 9.0 " + ago(9),
                             "issue acme/api#2 no-assignee 6.0 " + ago(6),
                         }));
  EXPECT_EQ(src.count("ListPulls acme/web"), 0);

  // Only the user and the organisation list end the patrol.
  FakeSource noUser = world();
  noUser.failing.insert("CurrentUser");
  EXPECT_FALSE(runStalled(noUser, 4, testNow()).has_value());
  // The user is asked for before anything else, and a failure there stops all further requests.
  EXPECT_EQ(noUser.log, std::vector<std::string>{"CurrentUser"});
  FakeSource noOrgs = world();
  noOrgs.failing.insert("ListOrgs");
  auto failed = runStalled(noOrgs, 4, testNow());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "failed: ListOrgs");
  // No organisations is a success with an empty list, not an error.
  FakeSource none;
  auto empty = runStalled(none, 4, testNow());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

// A token that lacks a scope ends the patrol wherever the refusal comes, and side by side with
// the one a one-at-a-time patrol meets first (though a later one is answered sooner).
TEST(Stalled, AMissingScopeEndsThePatrolAtTheFirstRefusal) {
  auto world2 = [] {
    FakeSource src;
    src.orgs = {"acme"};
    src.repos["acme"] = {Repo{.name = "api"}, Repo{.name = "web"}};
    src.add(kAPI, issue(1, ago(5), ago(5)));
    src.pulls["acme/web"] = {pull(3, ago(9), "alice", {}, "acme/web")};
    return src;
  };
  // first is the refusal a one-at-a-time patrol meets, later another one further along the same
  // path.
  struct Case {
    std::string first, later;
  };
  const Case cases[] = {
      {"ListOrgRepos acme", ""},
      {"ListIssues acme/api", "ListPulls acme/web"},
      {"ListComments acme/api#1", "ListComments acme/web#3"},
      {"ListPulls acme/api", "ListIssues acme/web"},
  };
  for (const Case& c : cases) {
    for (int jobs : {1, 4}) {
      FakeSource src = world2();
      src.lacksScope = {c.first, c.later};
      // Delaying the first refusal lets the later one be answered sooner when four jobs run. The
      // error must still name the first, so the result may not depend on which answer arrives
      // first.
      src.slow.insert(c.first);
      auto items = scanStalled(src, "boss", 4, testNow(), jobs);
      ASSERT_FALSE(items.has_value()) << c.first << " jobs " << jobs;
      EXPECT_EQ(items.error().message(),
                "gitea: " + c.first + ": HTTP 403 (token lacks scope read:issue)")
          << jobs;
    }
  }
}

// Issues kept elsewhere are not asked for, and issues closed to us (403, 404) are left out,
// while the repository's pull requests are still judged; any other failure of the issue
// listing skips the repository as before.
TEST(Stalled, IssuesOffOrClosedLeaveThePullRequestsJudged) {
  FakeSource src;
  src.orgs = {"acme"};
  src.repos["acme"] = {Repo{.name = "off", .hasIssues = false},
                       Repo{.name = "tracker", .externalTracker = gitea::Marker{}},
                       Repo{.name = "hidden"}, Repo{.name = "denied"}, Repo{.name = "broken"}};
  // Each repository gets an issue that would be listed at 5.0 hours, so one read by mistake would
  // show up in the result.
  for (std::string r : {"off", "tracker", "hidden", "denied", "broken"}) {
    src.add("acme/" + r, issue(1, ago(5), ago(5)));
    src.pulls["acme/" + r] = {pull(2, ago(9), "alice", {}, "acme/" + r)};
  }
  src.failStatus["ListIssues acme/hidden"] = 404;
  src.failStatus["ListIssues acme/denied"] = 403;
  // A 500 says nothing about access, so unlike the 404 and 403 above it skips the repository, pull
  // request included.
  src.failStatus["ListIssues acme/broken"] = 500;
  EXPECT_EQ(patrol(src), (std::vector<std::string>{
                             "pull acme/off#2 no-reviewer 9.0 " + ago(9),
                             "pull acme/tracker#2 no-reviewer 9.0 " + ago(9),
                             "pull acme/hidden#2 no-reviewer 9.0 " + ago(9),
                             "pull acme/denied#2 no-reviewer 9.0 " + ago(9),
                         }));
  EXPECT_EQ(src.count("ListIssues acme/off") + src.count("ListIssues acme/tracker"), 0);
  EXPECT_EQ(src.count("ListPulls acme/broken"), 0);
  EXPECT_EQ(src.count("ListComments acme/hidden#1"), 0);
}

TEST(Stalled, ThresholdNotAboveZeroMeansFourHours) {
  // The issues at 3.9 and 4.1 hours enclose the fallback of 4; with a limit of zero taken
  // literally both would be listed.
  for (double hours : {0.0, -1.0}) {
    FakeSource src = world();
    src.add(kAPI, issue(1, ago(3.9), ago(3.9)));
    src.add(kAPI, issue(2, ago(4.1), ago(4.1)));
    auto items = runStalled(src, hours, testNow());
    ASSERT_TRUE(items.has_value());
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ(items->front().number, 2);
  }
  FakeSource src = world();
  src.add(kAPI, issue(1, ago(0.6), ago(0.6)));
  // A positive threshold below 4 is used as given: 0.6 hours idle is enough for a limit of 0.5.
  EXPECT_EQ(patrol(src, 0.5).size(), 1u);
}

TEST(Stalled, RepositoryLookupIsAskedPerIssueOnlyForBareNames) {
  FakeSource src = world();
  // Three bare names in one issue share one lookup. Issue 3 asks again, so the answer is not
  // carried from one issue to the next.
  src.add(kAPI, issue(1, ago(5), ago(5), "web#1 api#9 web#2"));
  // Neither a plain number nor a full owner/repo name needs the lookup, so this issue adds no
  // request.
  src.add(kAPI, issue(2, ago(5), ago(5), "#1 acme/api#1"));
  src.add(kAPI, issue(3, ago(5), ago(5), "api#1"));
  patrol(src);
  // One listing for the scan, then one for issue 1 and one for issue 3.
  EXPECT_EQ(src.count("ListOrgRepos acme"), 3);
}

TEST(Stalled, DirectLastActivity) {
  // One hour ago, newer than most of the known moments below; the timeline is worth a request only
  // in that situation.
  const Moment updated = parseMoment(ago(1)).value();
  struct Case {
    std::string name;
    std::optional<Moment> updatedAt;
    std::vector<std::string> known;
    std::vector<TimelineEvent> timeline;
    std::optional<std::string> want;
    int timelineCalls;
  };
  // Without an update stamp the answer is empty even though a moment is known. A zero moment
  // counts as nothing known, so the update stamp is returned unasked. When only mentions are
  // found, the newest known moment (3 hours) is the answer. The last event equals the update in
  // time but is spelled differently, and the update's spelling is returned.
  const Case cases[] = {
      {"no update stamp", std::nullopt, {ago(5)}, {}, std::nullopt, 0},
      {"nothing known but zero moments", updated, {"0001-01-01"}, {}, ago(1), 0},
      {"update not newer than what is known", updated, {ago(1), ago(3)}, {}, ago(1), 0},
      {"only mentions on the timeline",
       updated,
       {ago(3), ago(5, 60)},
       {{"comment_ref", ago(1)}, {"issue_ref", ago(2)}},
       ago(3),
       1},
      {"latest real event", updated, {ago(5)}, {{"close", ago(2)}, {"reopen", ago(4)}}, ago(2), 1},
      {"a real event at the update stamp", updated, {ago(5)}, {{"close", ago(1, 120)}}, ago(1), 1},
  };
  for (const auto& c : cases) {
    FakeSource src;
    src.timelines["acme/api#3"] = c.timeline;
    std::vector<Moment> known;
    for (const std::string& k : c.known) known.push_back(parseMoment(k).value());
    std::optional<Moment> got = directLastActivity(src, "acme", "api", 3, c.updatedAt, known);
    // Compares formatted text and not moments, so the offset of the returned stamp is checked as
    // well.
    EXPECT_EQ(got ? std::optional(formatMoment(*got)) : std::nullopt, c.want) << c.name;
    EXPECT_EQ(src.count("ListTimeline acme/api#3"), c.timelineCalls) << c.name;
  }
}

}  // namespace
}  // namespace kivo::workflow
