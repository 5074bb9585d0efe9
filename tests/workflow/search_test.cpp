// The views about the caller through Gitea's issue search against the same records walked: the
// same answers, from fewer listings, and the walk where the server has no search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "workflow/fake_source.hpp"
#include "workflow/judge.hpp"
#include "workflow/scan.hpp"

namespace kivo::workflow {
namespace {

using testing::Names;

// The FakeSource's records with Gitea's issue search over them: every repository of the
// organisation's listing and of `searchOnly` (found by the search, never listed), units
// regardless; hits of the organisation's repositories from the last one listed to the first
// (the search orders by creation across repositories, not by repository). The relations as
// models/issues/issue_search.go has them. Probes and single pull requests are the FakeSource's
// listings, so that its failures reach them.
class SearchingFake final : public Source {
 public:
  explicit SearchingFake(std::shared_ptr<testing::FakeSource> records) : data(std::move(records)) {}

  std::shared_ptr<testing::FakeSource> data;
  std::map<std::string, std::vector<Repo>> searchOnly;
  bool hasSearch = true;
  int searchStatus = 0;  // the search fails with this status, when not 0
  Names searches;

  Result<std::optional<std::vector<Issue>>> searchMyOpenItems(std::string_view org, bool pulls,
                                                              MyRelation relation) override {
    std::lock_guard lock(mu_);
    searches.push_back(std::string(org));
    if (!hasSearch) return std::optional<std::vector<Issue>>();
    if (searchStatus != 0) return fail(Error::apiStatus("GET /repos/issues/search", searchStatus));
    std::vector<Repo> repos = data->repos[std::string(org)];
    for (const Repo& r : searchOnly[std::string(org)]) repos.push_back(r);
    std::vector<Issue> hits;
    for (auto r = repos.rbegin(); r != repos.rend(); ++r) {
      std::string key = std::string(org) + "/" + r->name;
      if (!pulls) {
        for (const Issue& i : data->issues[key]) {
          if (containsString(assigneeNames(i), data->userName)) hits.push_back(i);
        }
        continue;
      }
      for (const PullRequest& p : data->pulls[key]) {
        if (related(key, p, relation)) hits.push_back(asIssue(key, p));
      }
    }
    return std::optional<std::vector<Issue>>(std::move(hits));
  }
  Status probeIssues(std::string_view o, std::string_view r) override {
    std::lock_guard lock(mu_);
    KIVO_CHECK(data->listIssues(o, r));
    return {};
  }
  Status probePulls(std::string_view o, std::string_view r) override {
    std::lock_guard lock(mu_);
    KIVO_CHECK(data->listPulls(o, r));
    return {};
  }
  Result<PullRequest> getPull(std::string_view o, std::string_view r, int64_t n) override {
    std::lock_guard lock(mu_);
    for (const PullRequest& p : data->pulls[std::string(o) + "/" + std::string(r)]) {
      if (p.number == n) return p;
    }
    return fail(Error::apiStatus("GET pull", 404));
  }

  Result<std::string> currentUser() override {
    std::lock_guard lock(mu_);
    return data->currentUser();
  }
  Result<std::vector<Comment>> listComments(std::string_view o, std::string_view r,
                                            int64_t n) override {
    std::lock_guard lock(mu_);
    return data->listComments(o, r, n);
  }
  Result<std::vector<Issue>> listIssues(std::string_view o, std::string_view r) override {
    std::lock_guard lock(mu_);
    return data->listIssues(o, r);
  }
  Result<std::vector<Repo>> listOrgRepos(std::string_view org) override {
    std::lock_guard lock(mu_);
    return data->listOrgRepos(org);
  }
  Result<Names> listOrgs() override {
    std::lock_guard lock(mu_);
    return data->listOrgs();
  }
  Result<std::vector<PullRequest>> listPulls(std::string_view o, std::string_view r) override {
    std::lock_guard lock(mu_);
    return data->listPulls(o, r);
  }
  Result<std::vector<Review>> listPullReviews(std::string_view o, std::string_view r,
                                              int64_t n) override {
    std::lock_guard lock(mu_);
    return data->listPullReviews(o, r, n);
  }
  Result<Names> listTeamMembers(int64_t id) override {
    std::lock_guard lock(mu_);
    return data->listTeamMembers(id);
  }
  Result<std::vector<Team>> listTeams(std::string_view org) override {
    std::lock_guard lock(mu_);
    return data->listTeams(org);
  }
  Result<std::vector<Team>> listMyTeams() override {
    std::lock_guard lock(mu_);
    return data->listMyTeams();
  }
  Result<Issue> getIssue(std::string_view o, std::string_view r, int64_t n) override {
    std::lock_guard lock(mu_);
    return data->getIssue(o, r, n);
  }
  Result<std::vector<TimelineEvent>> listTimeline(std::string_view o, std::string_view r,
                                                  int64_t n) override {
    std::lock_guard lock(mu_);
    return data->listTimeline(o, r, n);
  }
  Result<std::vector<Milestone>> listMilestones(std::string_view o, std::string_view r) override {
    std::lock_guard lock(mu_);
    return data->listMilestones(o, r);
  }
  Result<std::vector<Issue>> listMilestoneItems(std::string_view o, std::string_view r,
                                                const Milestone& m) override {
    std::lock_guard lock(mu_);
    return data->listMilestoneItems(o, r, m);
  }

 private:
  std::mutex mu_;  // the records are read side by side with Jobs
  bool mine(const std::optional<User>& u) const { return u && u->name() == data->userName; }
  bool related(const std::string& key, const PullRequest& p, MyRelation relation) {
    const std::string& me = data->userName;
    if (relation == MyRelation::Created) return p.author() == me;
    if (p.author() == me) return false;
    const std::vector<Review>& reviews = data->reviews[key + "#" + std::to_string(p.number)];
    if (relation == MyRelation::Reviewed) {
      for (const Review& r : reviews) {
        if (mine(r.user) && r.state != "REQUEST_REVIEW") return true;
      }
      for (const Comment& c : data->comments[key + "#" + std::to_string(p.number)]) {
        if (c.author() == me) return true;
      }
      return false;
    }
    // The latest approval, rejection or request of mine is a request; or a team of mine asked.
    std::string latest;
    for (const Review& r : reviews) {
      if (mine(r.user) && r.state != "COMMENT") latest = r.state;
    }
    if (latest == "REQUEST_REVIEW") return true;
    if (latest.empty() && containsString(reviewerNames(p), me)) return true;
    for (const Team& asked : p.requestedReviewersTeams) {
      for (const Team& t : data->myTeams) {
        if (t.id == asked.id) return true;
      }
    }
    return false;
  }
  static Issue asIssue(const std::string& key, const PullRequest& p) {
    return Issue{.number = p.number,
                 .title = p.title,
                 .state = "open",
                 .htmlurl = p.htmlurl,
                 .updatedAt = p.updatedAt,
                 .createdAt = p.createdAt,
                 .user = p.user,
                 .pullRequest = gitea::Marker{},
                 .repository = gitea::RepoRef{.fullName = key}};
  }
};

using testing::user;
Comment by(std::string name, std::string at) {
  return Comment{.createdAt = std::move(at), .user = user(std::move(name))};
}
Review review(std::string name, std::string state, std::string at) {
  return Review{.user = user(std::move(name)), .state = std::move(state), .submittedAt = at};
}
Issue issue(const std::string& repo, int64_t n, Names assignees, std::string updated) {
  Issue i{.number = n,
          .title = "i" + std::to_string(n),
          .state = "open",
          .updatedAt = std::move(updated),
          .repository = gitea::RepoRef{.fullName = repo}};
  i.htmlurl = "http://h/" + repo + "/issues/" + std::to_string(n);
  for (auto& a : assignees) i.assignees.push_back(user(a));
  return i;
}
PullRequest pull(const std::string& repo, int64_t n, std::string author, Names reviewers,
                 std::string updated) {
  PullRequest p{.number = n, .title = "p" + std::to_string(n), .updatedAt = std::move(updated)};
  p.htmlurl = "http://h/" + repo + "/pulls/" + std::to_string(n);
  // Made in the order of their numbers, as the listings' order (newest first) has them.
  char created[32];
  std::snprintf(created, sizeof created, "2023-01-01T00:00:%02dZ", static_cast<int>(n));
  p.createdAt = created;
  p.user = user(std::move(author));
  for (auto& r : reviewers) p.requestedReviewers.push_back(user(r));
  return p;
}

// Two organisations. acme lists app (the work), other (nothing of mine), locked (whose
// listings may be refused), and repositories the walk passes by: issues off (nois), issues
// elsewhere (ext), empty, pull requests off (nopr); it also has one the search alone finds
// (secret). beta has tool.
std::shared_ptr<testing::FakeSource> world() {
  auto f = std::make_shared<testing::FakeSource>();
  f->orgs = {"beta", "acme"};
  f->myTeams = {Team{9, "Rev"}};
  f->repos["acme"] = {Repo{.name = "app"},
                      Repo{.name = "other"},
                      Repo{.name = "locked"},
                      Repo{.name = "nois", .hasIssues = false},
                      Repo{.name = "ext", .externalTracker = gitea::Marker{}},
                      Repo{.name = "empty", .empty = true},
                      Repo{.name = "nopr", .hasPullRequests = false}};
  f->repos["beta"] = {Repo{.name = "tool"}};
  const std::string app = "acme/app";
  // Mine: #1 and #5 wait on me; #2 (my word last), #4 (bob's, an assignee) and #3 (bob's) not.
  f->issues[app] = {issue(app, 5, {"me"}, "2024-05"), issue(app, 4, {"me", "bob"}, "2024-04"),
                    issue(app, 3, {"bob"}, "2024-03"), issue(app, 2, {"me"}, "2024-02"),
                    issue(app, 1, {"me"}, "2024-06")};
  f->comments[app + "#5"] = {by("carol", "2024-01-02")};
  f->comments[app + "#4"] = {by("bob", "2024-01-02")};
  f->comments[app + "#2"] = {by("carol", "2024-01-01"), by("me", "2024-01-02")};
  f->issues["acme/other"] = {issue("acme/other", 1, {"bob"}, "2024-01")};
  for (std::string repo :
       {"acme/locked", "acme/nois", "acme/ext", "acme/empty", "acme/nopr", "acme/secret"}) {
    f->issues[repo] = {issue(repo, 1, {"me"}, "2023-01")};
    f->pulls[repo] = {pull(repo, 2, "me", {}, "2023-01"), pull(repo, 3, "dan", {"me"}, "2023-02")};
    f->comments[repo + "#2"] = {by("bob", "2024-01-01")};
  }
  f->issues["beta/tool"] = {issue("beta/tool", 7, {"me"}, "2023-06")};
  // Pulls: #10 waits on me (bob's word last), #11 not (no word). As reviewer: #12 asks me, #13
  // I approved since, #14 I approved and was asked again, #15 asks my team, #16 I only
  // commented on, #17 asks bob, #18 I approved before the last word (Gitea names me still; the
  // review_requested filter does not).
  f->pulls[app] = {
      pull(app, 18, "dan", {"me"}, "2024-10"), pull(app, 17, "dan", {"bob"}, "2024-01"),
      pull(app, 16, "dan", {}, "2024-02"),     pull(app, 15, "dan", {}, "2024-09"),
      pull(app, 14, "dan", {"me"}, "2024-08"), pull(app, 13, "dan", {"me"}, "2024-01"),
      pull(app, 12, "dan", {"me"}, "2024-07"), pull(app, 11, "me", {}, "2024-01"),
      pull(app, 10, "me", {}, "2024-03")};
  f->pulls[app][3].requestedReviewersTeams.teams = {Team{9, "Rev"}};
  f->comments[app + "#10"] = {by("bob", "2024-01-01")};
  f->comments[app + "#13"] = {by("dan", "2024-01-01")};
  f->reviews[app + "#13"] = {review("me", "REQUEST_REVIEW", "2023-12-01"),
                             review("me", "APPROVED", "2024-01-02")};
  f->comments[app + "#14"] = {by("dan", "2024-01-01")};
  f->reviews[app + "#14"] = {review("me", "REQUEST_REVIEW", "2023-12-01"),
                             review("me", "APPROVED", "2024-01-02"),
                             review("me", "REQUEST_REVIEW", "2024-01-03")};
  f->comments[app + "#18"] = {by("dan", "2024-01-03")};
  f->reviews[app + "#18"] = {review("me", "REQUEST_REVIEW", "2023-12-01"),
                             review("me", "APPROVED", "2024-01-02")};
  f->comments[app + "#16"] = {by("me", "2024-01-01"), by("dan", "2024-01-02")};
  f->pulls["beta/tool"] = {pull("beta/tool", 8, "me", {}, "2023-02")};
  f->comments["beta/tool#8"] = {by("bob", "2024-01-01")};
  return f;
}

Names rows(const std::vector<Issue>& issues) {
  Names out;
  for (const Issue& i : issues) out.push_back(i.fullName() + "#" + std::to_string(i.num()));
  return out;
}
Names rows(const std::vector<PullItem>& items) {
  Names out;
  for (const PullItem& i : items) {
    out.push_back(i.owner + "/" + i.repo + "#" + std::to_string(i.pull.number) + " " +
                  i.pull.title + " " + i.pull.webUrl() + " " + i.pull.updatedKey());
  }
  return out;
}
std::string row(const std::optional<Work>& w) {
  if (!w) return "null";
  return w->type + " " + w->role + " " + w->repo + "#" + std::to_string(w->number) + " " + w->url;
}

struct Scan {
  std::shared_ptr<testing::FakeSource> data;
  std::shared_ptr<SearchingFake> client;
  Scanner scanner;
};
Scan scan(bool search, const std::string& failOn, int jobs) {
  auto data = world();
  if (!failOn.empty()) data->failStatus[failOn] = 404;
  auto client = std::make_shared<SearchingFake>(data);
  client->searchOnly["acme"] = {Repo{.name = "secret"}};
  Scanner scanner(client);
  scanner.search = search;
  scanner.jobs = jobs;
  return Scan{data, client, std::move(scanner)};
}

// Every view gives the walk's answer, whichever listing of the locked repository is refused and
// at any jobs, while listing no repository the search found nothing of mine in.
TEST(SearchTest, EveryViewAnswersAsTheWalk) {
  for (std::string failOn : {"", "ListIssues acme/locked", "ListPulls acme/locked"}) {
    for (int jobs : {1, 4}) {
      SCOPED_TRACE(failOn + " jobs " + std::to_string(jobs));
      Scan walk = scan(false, failOn, jobs), search = scan(true, failOn, jobs);
      EXPECT_EQ(rows(search.scanner.mine().value()), rows(walk.scanner.mine().value()));
      EXPECT_EQ(rows(search.scanner.pulls(true, false).value()),
                rows(walk.scanner.pulls(true, false).value()));
      EXPECT_EQ(rows(search.scanner.pulls(false, true).value()),
                rows(walk.scanner.pulls(false, true).value()));
      EXPECT_EQ(row(search.scanner.next().value()), row(walk.scanner.next().value()));
      EXPECT_EQ(walk.client->searches, Names());
      EXPECT_GT(walk.data->count("ListIssues acme/other"), 0);
      EXPECT_EQ(search.data->count("ListIssues acme/other"), 0);
      EXPECT_EQ(search.data->count("ListPulls acme/other"), 0);
      // Nor those the walk passes by, whatever the search holds of them.
      for (std::string repo : {"nois", "ext", "empty", "secret"}) {
        EXPECT_EQ(search.data->count("ListIssues acme/" + repo), 0) << repo;
      }
      for (std::string repo : {"empty", "nopr", "secret"}) {
        EXPECT_EQ(search.data->count("ListPulls acme/" + repo), 0) << repo;
      }
    }
  }
  // What the walk finds, so that the comparison above is not of two empty answers.
  Scan walk = scan(false, "", 1);
  EXPECT_EQ(rows(walk.scanner.mine().value()),
            (Names{"acme/app#5", "acme/app#1", "acme/locked#1", "acme/nopr#1", "beta/tool#7"}));
  Names reviewer;
  std::vector<PullItem> owed = walk.scanner.pulls(false, true).value();
  for (const PullItem& i : owed) {
    reviewer.push_back(i.owner + "/" + i.repo + "#" + std::to_string(i.pull.number));
  }
  EXPECT_EQ(reviewer, (Names{"acme/app#18", "acme/app#15", "acme/app#14", "acme/app#12",
                             "acme/locked#3", "acme/nois#3", "acme/ext#3"}));
}

// A server without the search: each organisation is walked with the listing already read, so
// the requests are the walk's; next asks once in its first view and walks in the others.
TEST(SearchTest, WithoutTheSearchTheRequestsAreTheWalks) {
  Scan walk = scan(false, "", 1), old = scan(true, "", 1);
  old.client->hasSearch = false;
  EXPECT_EQ(row(old.scanner.next().value()), row(walk.scanner.next().value()));
  EXPECT_EQ(old.data->log, walk.data->log);
  EXPECT_EQ(old.client->searches, (Names{"acme", "beta"}));
}

size_t at(const Names& log, const std::string& call) {
  auto it = std::find(log.begin(), log.end(), call);
  EXPECT_NE(it, log.end()) << call;
  return static_cast<size_t>(it - log.begin());
}

// Each candidate pull request goes on to its comments and its reviews as soon as it is known,
// not once every repository's candidates are in: with one job acme/app's are read before the
// next repository's listing is asked. Only one that asks a team (#15) waits for them all, for
// the caller's teams, asked once. Any number of jobs makes the same requests.
TEST(SearchTest, EachCandidateGoesOnAlone) {
  Scan one = scan(true, "", 1);
  ASSERT_TRUE(one.scanner.pulls(false, true));
  const Names& log = one.data->log;
  size_t nextRepo = at(log, "ListPulls acme/locked");
  for (std::string call : {"ListComments acme/app#18", "ListComments acme/app#12",
                           "ListPullReviews acme/app#14", "ListPullReviews acme/app#12"}) {
    EXPECT_LT(at(log, call), nextRepo) << call;
  }
  size_t teams = at(log, "ListMyTeams");
  for (size_t k = teams; k < log.size(); ++k)
    EXPECT_NE(log[k].rfind("ListPulls ", 0), 0u) << log[k];
  EXPECT_GT(at(log, "ListPullReviews acme/app#15"), teams);
  EXPECT_EQ(one.data->count("ListMyTeams"), 1);

  for (int view = 0; view < 4; ++view) {
    SCOPED_TRACE(view);
    Scan a = scan(true, "", 1), b = scan(true, "", 4);
    for (Scan* s : {&a, &b}) {
      bool ok = view == 0   ? bool(s->scanner.mine())
                : view == 1 ? bool(s->scanner.pulls(true, false))
                : view == 2 ? bool(s->scanner.pulls(false, true))
                            : bool(s->scanner.next());
      ASSERT_TRUE(ok);
      std::sort(s->data->log.begin(), s->data->log.end());
    }
    EXPECT_EQ(a.data->log, b.data->log);
  }
}

// A chain that waits for the caller's name gets the lookup's failure, at any jobs.
TEST(SearchTest, AFailedLookupFailsTheChainsWaitingForIt) {
  for (int jobs : {1, 4}) {
    Scan run = scan(true, "CurrentUser", jobs);
    Result<std::vector<PullItem>> owed = run.scanner.pulls(false, true);
    ASSERT_FALSE(owed);
    ASSERT_NE(owed.error().findApi(), nullptr);
    EXPECT_EQ(owed.error().findApi()->statusCode(), 404);
  }
}

// Any other failure of the search is the view's.
TEST(SearchTest, AFailedSearchFailsTheView) {
  Scan run = scan(true, "", 4);
  run.client->searchStatus = 500;
  Result<std::vector<Issue>> mine = run.scanner.mine();
  ASSERT_FALSE(mine);
  EXPECT_EQ(mine.error().findApi()->statusCode(), 500);
  EXPECT_FALSE(run.scanner.pulls(false, true));
}

}  // namespace
}  // namespace kivo::workflow
