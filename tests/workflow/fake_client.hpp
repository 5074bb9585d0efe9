// An in-memory workflow Client for the scanner and command tests.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "workflow/giteaapi.hpp"

namespace kivo::workflow {

using Names = std::vector<std::string>;

// Serves the records it holds and logs every call as "Op arg arg".
class FakeClient final : public workflow::Client {
 public:
  std::string user = "me";
  Names orgs;
  std::map<std::string, std::vector<Team>> teams;
  std::vector<Team> myTeams;
  std::map<int64_t, Names> members;
  std::map<std::string, std::vector<Repo>> repos;
  std::map<std::string, std::vector<Issue>> issues;  // by "owner/repo"
  std::map<std::string, std::vector<PullRequest>> pulls;
  std::map<std::string, std::vector<Comment>> comments;  // by "owner/repo#n"
  std::map<std::string, std::vector<Review>> reviews;    // by "owner/repo#n"
  std::string failOn;                                    // a logged call that fails
  int failStatus = 500;                                  // with this status
  Names log;
  std::function<void(const std::string&)> onCall;  // sees every logged call as it is made

  Result<std::string> CurrentUser() override {
    KIVO_CHECK(call("CurrentUser"));
    return user;
  }
  Result<std::vector<Comment>> ListComments(std::string_view o, std::string_view r,
                                            int64_t n) override {
    std::string key = std::string(o) + "/" + std::string(r) + "#" + std::to_string(n);
    KIVO_CHECK(call("ListComments " + key));
    return comments[key];
  }
  Result<std::vector<Issue>> ListIssues(std::string_view o, std::string_view r) override {
    std::string key = std::string(o) + "/" + std::string(r);
    KIVO_CHECK(call("ListIssues " + key));
    return issues[key];
  }
  Result<std::vector<Repo>> ListOrgRepos(std::string_view org) override {
    KIVO_CHECK(call("ListOrgRepos " + std::string(org)));
    return repos[std::string(org)];
  }
  Result<Names> ListOrgs() override {
    KIVO_CHECK(call("ListOrgs"));
    return orgs;
  }
  Result<std::vector<PullRequest>> ListPulls(std::string_view o, std::string_view r) override {
    std::string key = std::string(o) + "/" + std::string(r);
    KIVO_CHECK(call("ListPulls " + key));
    return pulls[key];
  }
  Result<std::vector<Review>> ListPullReviews(std::string_view o, std::string_view r,
                                              int64_t n) override {
    std::string key = std::string(o) + "/" + std::string(r) + "#" + std::to_string(n);
    KIVO_CHECK(call("ListPullReviews " + key));
    return reviews[key];
  }
  Result<Names> ListTeamMembers(int64_t id) override {
    KIVO_CHECK(call("ListTeamMembers " + std::to_string(id)));
    return members[id];
  }
  Result<std::vector<Team>> ListTeams(std::string_view org) override {
    KIVO_CHECK(call("ListTeams " + std::string(org)));
    return teams[std::string(org)];
  }
  Result<std::vector<Team>> ListMyTeams() override {
    KIVO_CHECK(call("ListMyTeams"));
    return myTeams;
  }

  int count(std::string_view prefix) const {
    return static_cast<int>(std::count_if(log.begin(), log.end(),
                                          [&](const auto& l) { return l.starts_with(prefix); }));
  }

 private:
  Status call(std::string entry) {
    log.push_back(entry);
    if (onCall) onCall(entry);
    if (entry == failOn) return Fail(Error::APIStatus("GET /x", failStatus));
    return {};
  }
};

}  // namespace kivo::workflow
