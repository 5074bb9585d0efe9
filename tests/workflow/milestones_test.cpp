// The milestone overview over an in-memory source: due hours and the
// overdue flag, unassigned items, the latest update, the order by due text,
// addresses, the records' JSON and failures.
#include "workflow/milestones.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "workflow/fake_source.hpp"

namespace kivo::workflow {
namespace {

using testing::ago;
using testing::FakeSource;
using testing::testNow;
using testing::user;

Milestone milestone(int64_t id, std::string title, std::optional<std::string> due,
                    std::string updated = "") {
  return Milestone{.id = id,
                   .title = std::move(title),
                   .state = "open",
                   .dueOn = std::move(due),
                   .updatedAt = std::move(updated),
                   .openIssues = 2,
                   .closedIssues = 5};
}

Issue item(int64_t n, std::string updated, std::optional<std::string> assignee, bool isPull,
           std::string author = "") {
  Issue i{.number = n,
          .title = "item " + std::to_string(n),
          .htmlurl = "http://git/acme/api/issues/" + std::to_string(n),
          .updatedAt = std::move(updated)};
  if (assignee) i.assignee = user(*assignee);
  if (isPull) i.pullRequest = gitea::Marker{};
  if (!author.empty()) i.user = user(std::move(author));
  return i;
}

FakeSource world() {
  FakeSource src;
  src.orgs = {"acme"};
  src.repos["acme"] = {Repo{.name = "api"}};
  return src;
}

TEST(Milestones, EntryJSONForEveryKindOfDueDate) {
  FakeSource src = world();
  auto& ms = src.milestones["acme/api"];
  ms.push_back(milestone(1, "late", ago(36), ago(50)));
  src.milestoneItems["acme/api/late"] = {item(7, ago(3, 480), std::nullopt, true, "alice"),
                                         item(8, ago(60), std::nullopt, false, "bob"),
                                         item(9, "garbage", "amy", false)};
  ms.push_back(milestone(2, "soon", ago(-12), ago(1, -300)));
  src.milestoneItems["acme/api/soon"] = {item(10, ago(2), "amy", false)};
  ms.push_back(milestone(3, "now", ago(-2.0 / 60)));
  ms.push_back(Milestone{.title = "undated", .updatedAt = "never"});
  ms.push_back(milestone(5, "bad due", "next week", ago(4)));

  auto entries = milestoneOverview(src, "http://git.example.com//", testNow());
  ASSERT_TRUE(entries.has_value());
  std::vector<std::string> got;
  for (const MilestoneEntry& e : *entries) got.push_back(e.marshalJson());
  const std::string base = R"({"repo":"acme/api",)";
  EXPECT_EQ(
      got,
      (std::vector<std::string>{
          base +
              R"("id":1,"title":"late","url":"http://git.example.com/acme/api/milestone/1",)"
              R"("open_issues":2,"closed_issues":5,"due_on":")" +
              ago(36) +
              R"(","due_hours":36.0,"overdue":true,"unassigned":[)"
              R"({"type":"pull","number":7,"title":"item 7","url":"http://git/acme/api/issues/7","author":"alice"},)"
              R"({"type":"issue","number":8,"title":"item 8","url":"http://git/acme/api/issues/8"}],)"
              R"("updated_at":")" +
              ago(3, 480) + R"("})",
          base +
              R"("id":3,"title":"now","url":"http://git.example.com/acme/api/milestone/3",)"
              R"("open_issues":2,"closed_issues":5,"due_on":")" +
              ago(-2.0 / 60) +
              R"(","due_hours":-0.0,"overdue":false,"unassigned":[],"updated_at":null})",
          base +
              R"("id":2,"title":"soon","url":"http://git.example.com/acme/api/milestone/2",)"
              R"("open_issues":2,"closed_issues":5,"due_on":")" +
              ago(-12) + R"(","due_hours":-12.0,"overdue":false,"unassigned":[],"updated_at":")" +
              ago(1, -300) + R"("})",
          base +
              R"("id":5,"title":"bad due","url":"http://git.example.com/acme/api/milestone/5",)"
              R"("open_issues":2,"closed_issues":5,"due_on":"next week","due_hours":null,)"
              R"("overdue":false,"unassigned":[],"updated_at":")" +
              ago(4) + R"("})",
          base + R"("id":null,"title":"undated","url":"","open_issues":0,"closed_issues":0,)"
                 R"("due_on":null,"due_hours":null,"overdue":false,"unassigned":[],)"
                 R"("updated_at":null})",
      }));
}

TEST(Milestones, OrderedByDueTextUndatedLastAcrossRepositories) {
  FakeSource src;
  src.orgs = {"acme", "zeta"};
  src.repos["acme"] = {Repo{.name = "api"}, Repo{.name = "old", .empty = true}, Repo{.name = ""},
                       Repo{.name = "web", .hasPullRequests = false}};
  src.repos["zeta"] = {Repo{.name = "app"}};
  src.milestones["acme/api"] = {milestone(1, "a1", std::nullopt),
                                milestone(2, "a2", "2024-06-01T00:00:00+08:00")};
  src.milestones["acme/old"] = {milestone(9, "never listed", "2000-01-01")};
  src.milestones["acme/web"] = {milestone(3, "w3", "2024-05-31T23:00:00Z"),
                                milestone(4, "w4", std::nullopt)};
  src.milestones["zeta/app"] = {milestone(5, "z5", "2024-06-01T00:00:00+08:00"),
                                milestone(6, "z6", "2024-05-31")};
  auto entries = milestoneOverview(src, "", testNow());
  ASSERT_TRUE(entries.has_value());
  std::vector<std::string> order;
  for (const MilestoneEntry& e : *entries) order.push_back(e.repo + " " + e.title + " " + e.url);
  EXPECT_EQ(order, (std::vector<std::string>{"zeta/app z6 ", "acme/web w3 ", "acme/api a2 ",
                                             "zeta/app z5 ", "acme/api a1 ", "acme/web w4 "}));
  EXPECT_EQ(src.count("ListMilestones acme/old"), 0);
  EXPECT_EQ(src.count("ListMilestones"), 3);
}

TEST(Milestones, ALinkCarriesNoCredentialsOfTheServersURL) {
  FakeSource src = world();
  src.milestones["acme/api"] = {milestone(1, "m", std::nullopt)};
  auto entries = milestoneOverview(src, "https://bob:hunter2@git.example.com/", testNow());
  ASSERT_TRUE(entries.has_value());
  ASSERT_FALSE(entries->empty());
  EXPECT_EQ(entries->front().url, "https://git.example.com/acme/api/milestone/1");
}

TEST(Milestones, AnyFailingRequestEndsTheOverview) {
  for (std::string failing : {"ListOrgs", "ListOrgRepos acme", "ListMilestones acme/api",
                              "ListMilestoneItems acme/api/m"}) {
    FakeSource src = world();
    src.milestones["acme/api"] = {milestone(1, "m", std::nullopt)};
    src.failing.insert(failing);
    auto entries = milestoneOverview(src, "http://git", testNow());
    ASSERT_FALSE(entries.has_value()) << failing;
    EXPECT_EQ(entries.error().message(), "failed: " + failing);
  }
  FakeSource none;
  auto entries = milestoneOverview(none, "http://git", testNow());
  ASSERT_TRUE(entries.has_value());
  EXPECT_TRUE(entries->empty());
}

// Items that answer 403 or 404 (issues and pull requests off or closed to the caller, while the
// milestones are listed anyway) leave the milestone without items; a token that lacks a scope
// ends the overview, as any other failure does.
TEST(Milestones, ItemsClosedToTheCallerLeaveTheMilestoneWithoutItems) {
  for (int jobs : {1, 4}) {
    for (int status : {403, 404}) {
      FakeSource src = world();
      src.repos["acme"].push_back(Repo{.name = "web"});
      src.milestones["acme/api"] = {milestone(1, "m", std::nullopt, ago(2))};
      src.milestones["acme/web"] = {milestone(2, "w", std::nullopt)};
      src.milestoneItems["acme/api/m"] = {item(7, ago(1), std::nullopt, false)};
      src.milestoneItems["acme/web/w"] = {item(8, ago(1), std::nullopt, false)};
      src.failStatus["ListMilestoneItems acme/api/m"] = status;
      auto entries = milestoneOverview(src, "http://git", testNow(), jobs);
      ASSERT_TRUE(entries.has_value()) << status << ": " << entries.error().message();
      ASSERT_EQ(entries->size(), 2u);
      EXPECT_TRUE((*entries)[0].unassigned.empty());
      EXPECT_EQ((*entries)[0].updatedAt, ago(2));  // the milestone's own
      EXPECT_EQ((*entries)[1].unassigned.size(), 1u);

      src.lacksScope.insert("ListMilestoneItems acme/web/w");
      entries = milestoneOverview(src, "http://git", testNow(), jobs);
      ASSERT_FALSE(entries.has_value());
      EXPECT_TRUE(entries.error().missingScope());
    }
  }
}

// Side by side, the overview ends with the failure a one-at-a-time walk meets first, even when
// a later one fails sooner (the earlier call answers slowly), and the entries come out as
// without jobs.
TEST(Milestones, JobsKeepTheOrderAndTheFirstFailureOfTheWalk) {
  struct Case {
    std::string slowFailing, quickFailing;
  } cases[] = {
      {"ListMilestoneItems acme/api/m1", "ListMilestoneItems acme/api/m2"},
      {"ListMilestoneItems acme/api/m2", "ListMilestones acme/web"},
      {"ListMilestones acme/api", "ListMilestoneItems acme/web/w1"},
  };
  auto world2 = [] {
    FakeSource src = world();
    src.repos["acme"].push_back(Repo{.name = "web"});
    src.milestones["acme/api"] = {milestone(1, "m1", "2024-06-02"),
                                  milestone(2, "m2", "2024-06-01")};
    src.milestones["acme/web"] = {milestone(3, "w1", std::nullopt)};
    src.milestoneItems["acme/api/m1"] = {item(7, ago(3), std::nullopt, false)};
    return src;
  };
  for (const Case& c : cases) {
    for (int jobs : {1, 4}) {
      FakeSource src = world2();
      src.failing = {c.slowFailing, c.quickFailing};
      src.slow.insert(c.slowFailing);
      auto entries = milestoneOverview(src, "http://git", testNow(), jobs);
      ASSERT_FALSE(entries.has_value()) << c.slowFailing << " jobs " << jobs;
      EXPECT_EQ(entries.error().message(), "failed: " + c.slowFailing) << jobs;
    }
  }
  FakeSource one = world2(), four = world2();
  auto sequential = milestoneOverview(one, "http://git", testNow(), 1);
  auto sideBySide = milestoneOverview(four, "http://git", testNow(), 4);
  ASSERT_TRUE(sequential.has_value());
  ASSERT_TRUE(sideBySide.has_value());
  ASSERT_EQ(sequential->size(), 3u);
  ASSERT_EQ(sideBySide->size(), 3u);
  for (size_t i = 0; i < sequential->size(); ++i) {
    EXPECT_EQ((*sideBySide)[i].marshalJson(), (*sequential)[i].marshalJson());
  }
  EXPECT_EQ((*sideBySide)[0].title, "m2");
  EXPECT_EQ((*sideBySide)[1].unassigned.size(), 1u);
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(four.log), sorted(one.log));
}

// Whatever the answer holds, only the items that carry the milestone's own id are its own (a
// server that read the value as titles or ids split at ",", as Gitea reads a title, would bring
// every open item for "v9,beta" and the items of the milestone whose id is 12 for "12"); a
// milestone without id, asked for by title, keeps them all.
TEST(Milestones, OnlyTheItemsOfTheMilestoneShownCount) {
  FakeSource src = world();
  src.milestones["acme/api"] = {milestone(4, "v9,beta", std::nullopt),
                                milestone(12, "other", std::nullopt),
                                milestone(5, "12", std::nullopt)};
  Issue elsewhere = item(2, ago(1), std::nullopt, false);
  elsewhere.milestone = gitea::IssueMilestone{.id = 12};
  Issue none = item(3, ago(1), std::nullopt, false);
  none.milestone = gitea::IssueMilestone{};
  src.milestoneItems["acme/api/v9,beta"] = {item(1, ago(30), std::nullopt, false), elsewhere, none,
                                            item(4, ago(5), std::nullopt, true)};
  src.milestoneItems["acme/api/12"] = {elsewhere, item(6, ago(40), std::nullopt, false)};
  auto entries = milestoneOverview(src, "http://git", testNow());
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 3u);
  auto numbers = [](const MilestoneEntry& e) {
    std::vector<int64_t> out;
    for (const UnassignedEntry& u : e.unassigned) out.push_back(u.number);
    return out;
  };
  EXPECT_EQ(numbers((*entries)[0]), (std::vector<int64_t>{1, 4}));
  EXPECT_EQ((*entries)[0].updatedAt, ago(5));  // the others' updates do not count
  EXPECT_EQ(numbers((*entries)[1]), std::vector<int64_t>{});
  EXPECT_EQ(numbers((*entries)[2]), (std::vector<int64_t>{6}));

  src.milestones["acme/api"] = {milestone(4, "v9,beta", std::nullopt)};
  src.milestones["acme/api"][0].id.reset();
  entries = milestoneOverview(src, "http://git", testNow());
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(numbers((*entries)[0]), (std::vector<int64_t>{1, 2, 3, 4}));
}

TEST(Milestones, Addresses) {
  EXPECT_EQ(milestoneURL("http://git/", "a b", "r", 4), "http://git/a b/r/milestone/4");
  EXPECT_EQ(milestoneURL("http://git/sub", "o", "r", 0), "http://git/sub/o/r/milestone/0");
  EXPECT_EQ(milestoneURL("", "o", "r", 4), "");
  EXPECT_EQ(milestoneURL("http://git", "o", "r", std::nullopt), "");
}

}  // namespace
}  // namespace kivo::workflow
