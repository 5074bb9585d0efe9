// An in-memory workflow Source for the scanner, patrol, overview, reference and command tests:
// records per organisation, repository and issue, a log of every call in order ("Op arg arg"),
// and calls that fail on request ("ListTimeline acme/api#3").
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "workflow/giteaapi.hpp"
#include "workflow/moments.hpp"

namespace kivo::workflow::testing {

using Names = std::vector<std::string>;

// The tests' clock: 2024-05-10T12:00:00Z.
inline Moment testNow() { return parseMoment("2024-05-10T12:00:00Z").value(); }
// The stamp h hours before testNow() (negative: after it), written with the
// given zone offset in minutes.
inline std::string ago(double h, int offsetMinutes = 0) {
  Moment m = testNow();
  m.unixSeconds -= static_cast<int64_t>(h * 3600);
  m.offsetSeconds = offsetMinutes * 60;
  return formatMoment(m);
}

inline User user(std::string name) { return User{.userName = std::move(name)}; }

class FakeSource final : public Source {
 public:
  std::string userName = "me";
  Names orgs;
  std::map<std::string, std::vector<Repo>> repos;               // org
  std::map<std::string, std::vector<Team>> teams;               // org
  std::vector<Team> myTeams;                                    //
  std::map<int64_t, Names> members;                             // team id
  std::map<std::string, std::vector<Issue>> issues;             // owner/repo: the listing
  std::map<std::string, std::vector<Issue>> unlisted;           // owner/repo: GetIssue alone
  std::map<std::string, std::vector<PullRequest>> pulls;        // owner/repo
  std::map<std::string, std::vector<Comment>> comments;         // owner/repo#n
  std::map<std::string, std::vector<Review>> reviews;           // owner/repo#n
  std::map<std::string, std::vector<TimelineEvent>> timelines;  // owner/repo#n
  std::map<std::string, std::vector<Milestone>> milestones;     // owner/repo
  std::map<std::string, std::vector<Issue>> milestoneItems;     // owner/repo/title
  std::set<std::string> failing;          // "Call args" that fail with "failed: Call args"
  std::map<std::string, int> failFrom;    // "Call args" -> the first failing occurrence (1-based)
  std::map<std::string, int> failStatus;  // "Call args" -> the HTTP status it fails with
  std::set<std::string> lacksScope;       // "Call args" that fail as for a token without read:issue
  std::set<std::string> slow;  // "Call args" that answer after a while, without holding others up
  Names log;
  std::function<void(const std::string&)> onCall;  // sees every call as it is logged

  // Stores the issue under owner/repo: listed, ListIssues returns it; either way GetIssue finds
  // it by its number.
  void add(const std::string& ownerRepo, Issue issue, bool listed = true) {
    (listed ? issues : unlisted)[ownerRepo].push_back(std::move(issue));
  }
  // Calls that begin with this text.
  int count(std::string_view call) const {
    return static_cast<int>(std::count_if(
        log.begin(), log.end(), [&](const std::string& c) { return c.starts_with(call); }));
  }

  Result<std::string> currentUser() override {
    std::lock_guard lock(mu_);
    KIVO_CHECK(record("CurrentUser"));
    return userName;
  }
  Result<Names> listOrgs() override {
    std::lock_guard lock(mu_);
    KIVO_CHECK(record("ListOrgs"));
    return orgs;
  }
  Result<std::vector<Repo>> listOrgRepos(std::string_view org) override {
    std::lock_guard lock(mu_);
    KIVO_CHECK(record("ListOrgRepos " + std::string(org)));
    return repos[std::string(org)];
  }
  Result<std::vector<Issue>> listIssues(std::string_view owner, std::string_view repo) override {
    std::lock_guard lock(mu_);
    KIVO_CHECK(record("ListIssues " + join(owner, repo)));
    return issues[join(owner, repo)];
  }
  Result<std::vector<PullRequest>> listPulls(std::string_view owner,
                                             std::string_view repo) override {
    std::lock_guard lock(mu_);
    KIVO_CHECK(record("ListPulls " + join(owner, repo)));
    return pulls[join(owner, repo)];
  }
  Result<std::vector<Comment>> listComments(std::string_view owner, std::string_view repo,
                                            int64_t number) override {
    std::lock_guard lock(mu_);
    std::string key = join(owner, repo) + "#" + std::to_string(number);
    KIVO_CHECK(record("ListComments " + key));
    return comments[key];
  }
  Result<std::vector<Review>> listPullReviews(std::string_view owner, std::string_view repo,
                                              int64_t number) override {
    std::lock_guard lock(mu_);
    std::string key = join(owner, repo) + "#" + std::to_string(number);
    KIVO_CHECK(record("ListPullReviews " + key));
    return reviews[key];
  }
  Result<std::vector<Team>> listTeams(std::string_view org) override {
    std::lock_guard lock(mu_);
    KIVO_CHECK(record("ListTeams " + std::string(org)));
    return teams[std::string(org)];
  }
  Result<std::vector<Team>> listMyTeams() override {
    std::lock_guard lock(mu_);
    KIVO_CHECK(record("ListMyTeams"));
    return myTeams;
  }
  Result<Names> listTeamMembers(int64_t id) override {
    std::lock_guard lock(mu_);
    KIVO_CHECK(record("ListTeamMembers " + std::to_string(id)));
    return members[id];
  }
  Result<Issue> getIssue(std::string_view owner, std::string_view repo, int64_t number) override {
    std::lock_guard lock(mu_);
    std::string key = join(owner, repo) + "#" + std::to_string(number);
    KIVO_CHECK(record("GetIssue " + key));
    for (auto* stored : {&issues, &unlisted}) {
      for (const Issue& i : (*stored)[join(owner, repo)]) {
        if (i.num() == number) return i;
      }
    }
    return fail(Error::apiStatus("GET " + key, 404));
  }
  Result<std::vector<TimelineEvent>> listTimeline(std::string_view owner, std::string_view repo,
                                                  int64_t number) override {
    std::lock_guard lock(mu_);
    std::string key = join(owner, repo) + "#" + std::to_string(number);
    KIVO_CHECK(record("ListTimeline " + key));
    return timelines[key];
  }
  Result<std::vector<Milestone>> listMilestones(std::string_view owner,
                                                std::string_view repo) override {
    std::lock_guard lock(mu_);
    KIVO_CHECK(record("ListMilestones " + join(owner, repo)));
    return milestones[join(owner, repo)];
  }
  // Items are stored and logged under the milestone's title.
  Result<std::vector<Issue>> listMilestoneItems(std::string_view owner, std::string_view repo,
                                                const Milestone& milestone) override {
    std::lock_guard lock(mu_);
    const std::string& title = milestone.title;
    std::string key = join(owner, repo) + "/" + title;
    KIVO_CHECK(record("ListMilestoneItems " + key));
    // Items stored under a title carry the milestone of that title, as the server's would,
    // unless the test gave them another.
    std::vector<Issue> items = milestoneItems[key];
    for (Issue& i : items) {
      for (const Milestone& m : milestones[join(owner, repo)]) {
        if (!i.milestone && m.title == title) i.milestone = gitea::IssueMilestone{.id = m.id};
      }
    }
    return items;
  }

 private:
  // Every call holds it: the views may call from several threads at once (jobs above 1).
  // A copy of the source gets a mutex of its own.
  struct Mutex : std::mutex {
    Mutex() = default;
    Mutex(const Mutex&) {}
    Mutex& operator=(const Mutex&) { return *this; }
  } mu_;
  static std::string join(std::string_view owner, std::string_view repo) {
    return std::string(owner) + "/" + std::string(repo);
  }
  Status record(std::string call) {
    if (slow.contains(call)) {
      mu_.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      mu_.lock();
    }
    log.push_back(call);
    if (onCall) onCall(call);
    if (lacksScope.contains(call)) return fail(Error::apiMissingScope(call, {"read:issue"}));
    if (auto st = failStatus.find(call); st != failStatus.end()) {
      return fail(Error::apiStatus("GET /x", st->second));
    }
    auto from = failFrom.find(call);
    if (failing.contains(call) ||
        (from != failFrom.end() && std::count(log.begin(), log.end(), call) >= from->second)) {
      return failPlain("failed: " + call);
    }
    return {};
  }
};

}  // namespace kivo::workflow::testing
