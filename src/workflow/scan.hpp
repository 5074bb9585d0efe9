// The work scanner: who am I, my organisations, the members of each
// organisation's Agents team (and who of them has unfinished work), the
// assigned issues and open pull requests that wait on someone, and the one
// next thing to do. It walks every repository of every organisation through
// the workflow Source and asks the server anew for every walk: nothing is
// cached. It prints nothing. With Jobs above 1 the requests that do not depend
// on each other run side by side; the results, and the first failure in the
// order of a one-at-a-time walk, are the same.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "workflow/giteaapi.hpp"
#include "workflow/types.hpp"

namespace kivo::workflow {

class Scanner {
 public:
  explicit Scanner(std::shared_ptr<Source> source) : client(std::move(source)) {}

  // The current user's name.
  Result<std::string> whoami();
  // Organisation names, distinct, without empty ones, sorted by bytes: the
  // order of every walk.
  Result<std::vector<std::string>> orgs();
  // The members of each organisation's Agents team (agentsTeamID), distinct
  // and sorted; with hasWork only those with an assigned issue or a pull
  // request waiting on them.
  Result<std::vector<std::string>> members(bool hasWork);
  // Open issues assigned to me that nobody has commented on yet, or whose
  // last word is not an assignee's.
  Result<std::vector<Issue>> mine();
  // Open pull requests waiting on their author (all authors; with mine only
  // mine) or, with reviewer, on me as a requested reviewer, asked myself or
  // through one of my teams. Both flags: a plain error before any request.
  Result<std::vector<PullItem>> pulls(bool mine, bool reviewer);
  // My waiting pull requests first, then reviews I owe, then my issues; the
  // least recently updated of the first kind found. nullopt: nothing to do.
  Result<std::optional<Work>> next();

  std::shared_ptr<Source> client;
  // How many of the source's operations may run at once (runInOrder).
  int jobs = 1;
  // Whether mine, pulls --mine, pulls --reviewer and next gather their candidates through
  // Gitea's issue search where the server has it (search.cpp); false: they walk every repository.
  bool search = true;

 private:
  using OrgRepo = std::pair<std::string, std::string>;
  using TeamRosters = std::map<int64_t, std::vector<std::string>>;
  // The teams a pull request asks for a review (teamsAsked), and its reviews when naming them
  // took them (they serve the judging too).
  struct AskedTeams {
    std::vector<int64_t> teams;
    std::optional<std::vector<Review>> reviews;
  };

  // The organisation's agents team as Gitea keeps team names (unique whatever their case, see
  // services/org/team.go): the team named exactly "Agents", else the first whose lower-cased
  // name is "agents"; nullopt when there is none.
  Result<std::optional<int64_t>> agentsTeamID(std::string_view org);
  // (organisation, repository) for every non-empty repository with a name that keeps its
  // issues here.
  Result<std::vector<OrgRepo>> iterOrgRepos();
  // Those of one organisation, in its listing's order.
  Result<std::vector<OrgRepo>> reposOf(const std::string& org);
  // The open pull requests of every repository that has them enabled.
  Result<std::vector<RepoPulls>> iterOpenPulls();
  // Those of one organisation's repositories, as its listing gave them.
  Result<std::vector<RepoPulls>> openPullsOf(const std::string& org, std::vector<Repo> repos);
  // No request for a number below 1.
  Result<std::vector<Comment>> commentsFor(std::string_view owner, std::string_view repo,
                                           int64_t number);
  // judge(index, repository, pull request, its comments) for every pull request of repoPulls,
  // in order (index counts them across repositories), side by side with Jobs.
  // What the search's chain of one candidate found already (search.cpp), by eachPull's index:
  // its comments, with reviewer the teams it asks and, where it asks none, whether the caller
  // owes it a review. What is not there is found once every candidate is in.
  struct Prejudged {
    std::optional<std::vector<Comment>> comments;
    std::optional<AskedTeams> asked;
    std::optional<bool> owes;
  };
  // pre: what the search's chains found already, or null.
  template <class T, class F>
  Result<std::vector<T>> eachPull(const std::vector<RepoPulls>& repoPulls, F&& judge,
                                  const std::vector<Prejudged>* pre = nullptr);
  // The teams each pull request of repoPulls asks (by eachPull's index). Requests are made only
  // for pull requests whose record holds a team's request it does not name: their reviews.
  Result<std::vector<AskedTeams>> teamsAsked(const std::vector<RepoPulls>& repoPulls,
                                             const std::vector<Prejudged>* pre = nullptr);
  // Whether username still owes the pull request a review: needsReviewerFollowup (asked
  // directly, or through `teams`, the requested teams they are in), and for those candidates
  // only, no review of theirs since the last comment. The reviews are asked once per pull
  // request, into `reviews`.
  Result<bool> owesReview(const RepoPulls& rp, const PullRequest& pull,
                          const std::vector<Comment>& comments, std::string_view username,
                          const std::vector<int64_t>& teams,
                          std::optional<std::vector<Review>>& reviews);
  // Whoami, and beside it `walk`, which does not need to know; with one job, in that order.
  Result<std::string> whoamiBeside(const std::function<Status()>& walk);
  // The issues of these repositories assigned to one of members whose last comment is not by
  // an assignee; collectMemberIssues walks every organisation's repositories for them.
  Result<std::vector<OrgIssue>> memberIssuesIn(const std::vector<OrgRepo>& pairs,
                                               const std::vector<std::string>& members);
  Result<std::vector<OrgIssue>> collectMemberIssues(const std::vector<std::string>& members);
  // known: the members of teams already read (the agents teams), so that a team asked to
  // review is not asked for again.
  Result<std::set<std::string>> usernamesWithUnfinishedWork(const std::vector<std::string>& members,
                                                            const TeamRosters& known);

  // Through the issue search (search.cpp), each organisation walked where the server has no
  // search. The issues of one organisation that Mine finds; the open pull requests of every
  // organisation that Pulls with mine or reviewer judges to the same result as the walk's.
  Result<std::vector<OrgIssue>> mineOfOrg(const std::string& org, const std::string& username);
  // Each candidate's chain goes on to what it can find alone (Prejudged, one for each pull
  // request in eachPull's order); username gives the caller's name, waiting for the lookup
  // beside.
  Result<std::vector<RepoPulls>> pullCandidates(
      bool reviewer, const std::function<Result<std::string>()>& username,
      std::vector<Prejudged>& pre);
  // The search's answer; nullopt where the server has none, which searchAbsent_ then keeps.
  Result<std::optional<std::vector<Issue>>> searchMine(const std::string& org, bool pulls,
                                                       MyRelation relation);
  // Set by the first answer that tells the server has no search; shared by the copies.
  std::shared_ptr<std::atomic<bool>> searchAbsent_ = std::make_shared<std::atomic<bool>>(false);
};

// Stable copies ordered by updatedKey() as text, oldest first, undated last.
std::vector<PullItem> sortPullItemsByUpdated(const std::vector<PullItem>& items);
std::vector<Issue> sortIssuesByUpdated(const std::vector<Issue>& issues);
// Repo is the owner and repository under which the scan found the pull request.
Work workFromPull(const PullItem& item, std::string_view role);
// Repo is issue.FullName(); no role.
Work workFromIssue(const Issue& issue);

}  // namespace kivo::workflow
