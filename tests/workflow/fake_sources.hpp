// An in-memory StalledSource and MilestoneSource for the patrol and overview
// tests: data per repository and issue, a log of every call in order, and
// calls that fail on request ("IssueTimeline acme/api#3").
#pragma once

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "workflow/giteaapi.hpp"
#include "workflow/moments.hpp"

namespace kivo::workflow::testing {

// The tests' clock: 2024-05-10T12:00:00Z.
inline Moment testNow() { return parseMoment("2024-05-10T12:00:00Z").value(); }
// The stamp h hours before testNow() (negative: after it), written with the
// given zone offset in minutes.
inline std::string ago(double h, int offsetMinutes = 0) {
  Moment m = testNow();
  m.unixSeconds -= static_cast<int64_t>(h * 3600);
  m.offsetSeconds = offsetMinutes * 60;
  return FormatMoment(m);
}

inline User user(std::string name) { return User{.UserName = std::move(name)}; }

class FakeSource final : public StalledSource, public MilestoneSource {
 public:
  std::string currentUser = "boss";
  std::vector<std::string> orgs;
  std::map<std::string, std::vector<Repo>> repos;               // org
  std::map<std::string, std::vector<int64_t>> openIssues;       // owner/repo: numbers listed
  std::map<std::string, Issue> issues;                          // owner/repo#n
  std::map<std::string, std::vector<PullRequest>> pulls;        // owner/repo
  std::map<std::string, std::vector<Comment>> comments;         // owner/repo#n
  std::map<std::string, std::vector<TimelineEvent>> timelines;  // owner/repo#n
  std::map<std::string, std::vector<Milestone>> milestones;     // owner/repo
  std::map<std::string, std::vector<Issue>> milestoneItems;     // owner/repo/title
  std::map<std::string, std::vector<Review>> reviews;           // owner/repo#n
  std::map<int64_t, std::vector<std::string>> members;          // team id
  std::set<std::string> failing;                                // "Call args"
  std::map<std::string, int> failFrom;    // "Call args" -> the first failing occurrence (1-based)
  std::map<std::string, int> failStatus;  // "Call args" -> the HTTP status it fails with
  std::set<std::string> lacksScope;       // "Call args" that fail as for a token without read:issue
  std::set<std::string> slow;  // "Call args" that answer after a while, without holding others up
  std::vector<std::string> calls;

  // Stores the issue under owner/repo#number; listed issues come back from OpenIssues.
  Issue& add(const std::string& ownerRepo, Issue issue, bool listed = true) {
    if (listed) openIssues[ownerRepo].push_back(issue.Number);
    return issues[ownerRepo + "#" + std::to_string(issue.Number)] = std::move(issue);
  }
  // Calls that begin with this text.
  int count(std::string_view call) const {
    int n = 0;
    for (const std::string& c : calls) n += c.starts_with(call);
    return n;
  }

  Result<std::string> CurrentUser() override {
    std::lock_guard lock(mu_);
    KIVO_CHECK(log("CurrentUser"));
    return currentUser;
  }
  Result<std::vector<std::string>> MyOrganizations() override {
    std::lock_guard lock(mu_);
    KIVO_CHECK(log("MyOrganizations"));
    return orgs;
  }
  Result<std::vector<Repo>> OrganizationRepositories(std::string_view org) override {
    std::lock_guard lock(mu_);
    KIVO_CHECK(log("OrganizationRepositories " + std::string(org)));
    return repos[std::string(org)];
  }
  Result<std::vector<Issue>> OpenIssues(std::string_view owner, std::string_view repo) override {
    std::lock_guard lock(mu_);
    std::string r = join(owner, repo);
    KIVO_CHECK(log("OpenIssues " + r));
    std::vector<Issue> out;
    for (int64_t n : openIssues[r]) out.push_back(issues[r + "#" + std::to_string(n)]);
    return out;
  }
  Result<std::vector<PullRequest>> OpenPulls(std::string_view owner,
                                             std::string_view repo) override {
    std::lock_guard lock(mu_);
    KIVO_CHECK(log("OpenPulls " + join(owner, repo)));
    return pulls[join(owner, repo)];
  }
  Result<std::vector<Comment>> IssueComments(std::string_view owner, std::string_view repo,
                                             int64_t number) override {
    std::lock_guard lock(mu_);
    std::string key = join(owner, repo) + "#" + std::to_string(number);
    KIVO_CHECK(log("IssueComments " + key));
    return comments[key];
  }
  Result<std::vector<TimelineEvent>> IssueTimeline(std::string_view owner, std::string_view repo,
                                                   int64_t number) override {
    std::lock_guard lock(mu_);
    std::string key = join(owner, repo) + "#" + std::to_string(number);
    KIVO_CHECK(log("IssueTimeline " + key));
    return timelines[key];
  }
  Result<Issue> GetIssue(std::string_view owner, std::string_view repo, int64_t number) override {
    std::lock_guard lock(mu_);
    std::string key = join(owner, repo) + "#" + std::to_string(number);
    KIVO_CHECK(log("GetIssue " + key));
    auto it = issues.find(key);
    if (it == issues.end()) return Fail(Error::APIStatus("GET " + key, 404));
    return it->second;
  }
  Result<std::optional<Issue>> TryGetIssue(std::string_view owner, std::string_view repo,
                                           int64_t number) override {
    std::lock_guard lock(mu_);
    std::string key = join(owner, repo) + "#" + std::to_string(number);
    if (!log("TryGetIssue " + key)) return std::optional<Issue>();
    auto it = issues.find(key);
    if (it == issues.end()) return std::optional<Issue>();
    return std::optional<Issue>(it->second);
  }
  Result<std::vector<Review>> PullReviews(std::string_view owner, std::string_view repo,
                                          int64_t number) override {
    std::lock_guard lock(mu_);
    std::string key = join(owner, repo) + "#" + std::to_string(number);
    KIVO_CHECK(log("PullReviews " + key));
    return reviews[key];
  }
  Result<std::vector<std::string>> TeamMembers(int64_t id) override {
    std::lock_guard lock(mu_);
    KIVO_CHECK(log("TeamMembers " + std::to_string(id)));
    return members[id];
  }
  Result<std::vector<Milestone>> OpenMilestones(std::string_view owner,
                                                std::string_view repo) override {
    std::lock_guard lock(mu_);
    KIVO_CHECK(log("OpenMilestones " + join(owner, repo)));
    return milestones[join(owner, repo)];
  }
  // Items are stored and logged under the milestone's title.
  Result<std::vector<Issue>> MilestoneOpenIssues(std::string_view owner, std::string_view repo,
                                                 const Milestone& milestone) override {
    std::lock_guard lock(mu_);
    const std::string& title = milestone.Title;
    std::string key = join(owner, repo) + "/" + title;
    KIVO_CHECK(log("MilestoneOpenIssues " + key));
    // Items stored under a title carry the milestone of that title, as the server's would,
    // unless the test gave them another.
    std::vector<Issue> items = milestoneItems[key];
    for (Issue& i : items) {
      for (const Milestone& m : milestones[join(owner, repo)]) {
        if (!i.Milestone && m.Title == title) i.Milestone = issueMilestone{.ID = m.ID};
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
  Status log(std::string call) {
    if (slow.contains(call)) {
      mu_.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      mu_.lock();
    }
    calls.push_back(call);
    if (lacksScope.contains(call)) return Fail(Error::APIMissingScope(call, {"read:issue"}));
    if (auto st = failStatus.find(call); st != failStatus.end()) {
      return Fail(Error::APIStatus("GET /x", st->second));
    }
    auto from = failFrom.find(call);
    if (failing.contains(call) ||
        (from != failFrom.end() && std::count(calls.begin(), calls.end(), call) >= from->second)) {
      return FailPlain("failed: " + call);
    }
    return {};
  }
};

}  // namespace kivo::workflow::testing
