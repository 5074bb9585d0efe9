// The scanner's walks over organisations, repositories, issues and pull requests. Each walk
// reads as the one-at-a-time loop it is; what does not depend on each other goes through
// gitea::MapInOrder, which keeps the order and the first failure of that loop.
#include "workflow/scan.hpp"

#include <algorithm>

#include "gitea/engine.hpp"
#include "workflow/judge.hpp"
#include "workflow/progress.hpp"

namespace kivo::workflow {

Result<std::string> Scanner::Whoami() { return Client->CurrentUser(); }

Result<std::vector<std::string>> Scanner::Orgs() {
  std::vector<std::string> names = KIVO_TRY(Client->ListOrgs());
  std::erase(names, std::string());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

Result<std::optional<int64_t>> Scanner::agentsTeamID(std::string_view org) {
  std::vector<Team> teams = KIVO_TRY(Client->ListTeams(org));
  for (const Team& t : teams) {
    if (t.Name == "Agents") return std::optional<int64_t>(t.ID);
  }
  return std::optional<int64_t>();
}

Result<std::vector<std::string>> Scanner::Members(bool hasWork) {
  std::vector<std::string> orgs = KIVO_TRY(Orgs());
  using Names = std::vector<std::string>;
  auto membersOf = [&](size_t i) -> Result<Names> {
    std::optional<int64_t> id = KIVO_TRY(agentsTeamID(orgs[i]));
    if (!id) return Names();
    return Client->ListTeamMembers(*id);
  };
  std::vector<Names> perOrg = KIVO_TRY(gitea::MapInOrder<Names>(Jobs, orgs.size(), membersOf));
  std::set<std::string> seen;
  for (Names& members : perOrg) {
    for (std::string& m : members) {
      if (!m.empty()) seen.insert(std::move(m));
    }
  }
  std::vector<std::string> names(seen.begin(), seen.end());  // sorted by bytes
  if (!hasWork) return names;
  std::set<std::string> busy = KIVO_TRY(usernamesWithUnfinishedWork(names));
  std::erase_if(names, [&](const std::string& n) { return !busy.contains(n); });
  return names;
}

Result<std::vector<Scanner::OrgRepo>> Scanner::iterOrgRepos() {
  std::vector<std::string> orgs = KIVO_TRY(Orgs());
  std::vector<std::vector<OrgRepo>> perOrg = KIVO_TRY(gitea::MapInOrder<std::vector<OrgRepo>>(
      Jobs, orgs.size(), [&](size_t i) { return reposOf(orgs[i]); }));
  std::vector<OrgRepo> pairs;
  for (std::vector<OrgRepo>& some : perOrg) {
    for (OrgRepo& pair : some) pairs.push_back(std::move(pair));
  }
  return pairs;
}

Result<std::vector<Scanner::OrgRepo>> Scanner::reposOf(const std::string& org) {
  std::vector<Repo> repos = KIVO_TRY(Client->ListOrgRepos(org));
  std::vector<OrgRepo> pairs;
  for (const Repo& r : repos) {
    if (!r.Name.empty() && !r.Empty && r.IssuesHere()) pairs.emplace_back(org, r.Name);
  }
  Progress().reposKnown += static_cast<int64_t>(pairs.size());
  return pairs;
}

Result<std::vector<RepoPulls>> Scanner::iterOpenPulls() {
  std::vector<std::string> orgs = KIVO_TRY(Orgs());
  using Found = std::vector<RepoPulls>;
  auto pullsOf = [&](size_t i) -> Result<Found> {
    const std::string& org = orgs[i];
    std::vector<Repo> repos = KIVO_TRY(Client->ListOrgRepos(org));
    std::erase_if(repos, [](const Repo& r) {
      return r.Name.empty() || r.Empty || r.HasPullRequests == false;
    });
    Progress().reposKnown += static_cast<int64_t>(repos.size());
    auto openPulls = [&](size_t k) -> Result<std::vector<PullRequest>> {
      Result<std::vector<PullRequest>> open = Client->ListPulls(org, repos[k].Name);
      ++Progress().reposDone;
      // Pull requests switched off or closed to the caller: the repository has none to show.
      if (!open && DeniedOrMissing(open.error())) return std::vector<PullRequest>();
      return open;
    };
    std::vector<std::vector<PullRequest>> pulls =
        KIVO_TRY(gitea::MapInOrder<std::vector<PullRequest>>(Jobs, repos.size(), openPulls));
    Found found;
    for (size_t k = 0; k < repos.size(); ++k) {
      if (!pulls[k].empty()) found.push_back(RepoPulls{org, repos[k].Name, std::move(pulls[k])});
    }
    return found;
  };
  std::vector<Found> perOrg = KIVO_TRY(gitea::MapInOrder<Found>(Jobs, orgs.size(), pullsOf));
  std::vector<RepoPulls> all;
  for (Found& f : perOrg) {
    for (RepoPulls& rp : f) all.push_back(std::move(rp));
  }
  return all;
}

Result<std::vector<Comment>> Scanner::commentsFor(std::string_view owner, std::string_view repo,
                                                  int64_t number) {
  if (number < 1) return std::vector<Comment>();
  return Client->ListComments(owner, repo, number);
}

Result<bool> Scanner::owesReview(const RepoPulls& rp, const PullRequest& pull,
                                 const std::vector<Comment>& comments, std::string_view username,
                                 std::optional<std::vector<Review>>& reviews) {
  if (!NeedsReviewerFollowup(pull, comments, username)) return false;
  if (!reviews) {
    reviews.emplace();
    if (pull.Number >= 1) {
      *reviews = KIVO_TRY(Client->ListPullReviews(rp.Owner, rp.Repo, pull.Number));
    }
  }
  return !ReviewedSinceLastComment(*reviews, comments, username);
}

template <class T, class F>
Result<std::vector<T>> Scanner::eachPull(const std::vector<RepoPulls>& repoPulls, F&& judge) {
  std::vector<std::pair<const RepoPulls*, const PullRequest*>> all;
  for (const RepoPulls& rp : repoPulls) {
    for (const PullRequest& pull : rp.Pulls) all.emplace_back(&rp, &pull);
  }
  auto one = [&](size_t i) -> Result<T> {
    const auto& [rp, pull] = all[i];
    std::vector<Comment> comments = KIVO_TRY(commentsFor(rp->Owner, rp->Repo, pull->Number));
    return judge(*rp, *pull, comments);
  };
  return gitea::MapInOrder<T>(Jobs, all.size(), one);
}

Result<std::string> Scanner::whoamiBeside(const std::function<Status()>& walk) {
  std::string username;
  KIVO_CHECK(gitea::RunInOrder(Jobs, 2, [&](size_t i) -> Status {
    if (i == 1) return walk();
    username = KIVO_TRY(Whoami());
    return {};
  }));
  return username;
}

Result<std::vector<orgIssue>> Scanner::collectMemberIssues(
    const std::vector<std::string>& members) {
  std::vector<OrgRepo> pairs = KIVO_TRY(iterOrgRepos());
  return memberIssuesIn(pairs, members);
}

Result<std::vector<orgIssue>> Scanner::memberIssuesIn(const std::vector<OrgRepo>& pairs,
                                                      const std::vector<std::string>& members) {
  using Found = std::vector<orgIssue>;
  auto issuesOf = [&](size_t i) -> Result<Found> {
    const auto& [owner, repo] = pairs[i];
    Result<std::vector<Issue>> listed = Client->ListIssues(owner, repo);
    if (!listed && DeniedOrMissing(listed.error())) {
      ++Progress().reposDone;
      return Found();
    }
    std::vector<Issue> issues = KIVO_TRY(std::move(listed));
    std::erase_if(issues, [&](const Issue& issue) { return !AssigneeOverlaps(issue, members); });
    auto commentsOf = [&](size_t k) { return commentsFor(owner, repo, issues[k].issueNumber()); };
    std::vector<std::vector<Comment>> comments =
        KIVO_TRY(gitea::MapInOrder<std::vector<Comment>>(Jobs, issues.size(), commentsOf));
    Found found;
    for (size_t k = 0; k < issues.size(); ++k) {
      if (LastCommentNotByAssignee(issues[k], comments[k])) {
        found.push_back(orgIssue{owner, repo, std::move(issues[k])});
      }
    }
    ++Progress().reposDone;
    return found;
  };
  std::vector<Found> perRepo = KIVO_TRY(gitea::MapInOrder<Found>(Jobs, pairs.size(), issuesOf));
  std::vector<orgIssue> found;
  for (Found& f : perRepo) {
    for (orgIssue& oi : f) found.push_back(std::move(oi));
  }
  return found;
}

// Who the user is is asked beside the organisation list; then each organisation is walked on
// its own, beside the others: a repository's issues wait for its own organisation's
// repositories, not for every organisation's. With one job: the user, the organisations, then
// each organisation to its end.
Result<std::vector<Issue>> Scanner::Mine() {
  std::vector<std::string> orgs;
  auto listOrgs = [&]() -> Status {
    orgs = KIVO_TRY(Orgs());
    return {};
  };
  std::string username = KIVO_TRY(whoamiBeside(listOrgs));
  using Found = std::vector<orgIssue>;
  auto walkOrg = [&](size_t i) -> Result<Found> {
    std::vector<OrgRepo> pairs = KIVO_TRY(reposOf(orgs[i]));
    return memberIssuesIn(pairs, {username});
  };
  std::vector<Found> perOrg = KIVO_TRY(gitea::MapInOrder<Found>(Jobs, orgs.size(), walkOrg));
  std::vector<Issue> issues;
  for (Found& found : perOrg) {
    for (orgIssue& oi : found) issues.push_back(std::move(oi.Issue));
  }
  return issues;
}

Result<std::vector<PullItem>> Scanner::Pulls(bool mine, bool reviewer) {
  if (mine && reviewer) return FailPlain("--mine 與 --reviewer 不能併用");
  std::vector<RepoPulls> repoPulls;
  auto walk = [&]() -> Status {
    repoPulls = KIVO_TRY(iterOpenPulls());
    return {};
  };
  std::string username;
  if (mine || reviewer) {
    username = KIVO_TRY(whoamiBeside(walk));
  } else {
    KIVO_CHECK(walk());
  }
  auto matches = [&](const RepoPulls& rp, const PullRequest& pull,
                     const std::vector<Comment>& comments) -> Result<bool> {
    if (reviewer) {
      std::optional<std::vector<Review>> reviews;
      return owesReview(rp, pull, comments, username, reviews);
    }
    return NeedsAuthorFollowup(pull, comments) && (!mine || pull.Author() == username);
  };
  std::vector<bool> matched = KIVO_TRY(eachPull<bool>(repoPulls, matches));
  std::vector<PullItem> items;
  size_t i = 0;
  for (RepoPulls& rp : repoPulls) {
    for (PullRequest& pull : rp.Pulls) {
      if (matched[i++]) items.push_back(PullItem{rp.Owner, rp.Repo, std::move(pull)});
    }
  }
  return items;
}

Result<std::set<std::string>> Scanner::usernamesWithUnfinishedWork(
    const std::vector<std::string>& members) {
  std::set<std::string> wanted(members.begin(), members.end());
  wanted.erase("");
  std::set<std::string> busy;
  if (wanted.empty()) return busy;

  std::vector<orgIssue> issues = KIVO_TRY(collectMemberIssues(members));
  for (const orgIssue& oi : issues) {
    for (const std::string& name : AssigneeNames(oi.Issue)) {
      if (wanted.contains(name)) busy.insert(name);
    }
  }
  std::vector<RepoPulls> repoPulls = KIVO_TRY(iterOpenPulls());
  using Names = std::vector<std::string>;
  auto waitingOn = [&](const RepoPulls& rp, const PullRequest& pull,
                       const std::vector<Comment>& comments) -> Result<Names> {
    Names names;
    if (NeedsAuthorFollowup(pull, comments) && wanted.contains(pull.Author())) {
      names.push_back(pull.Author());
    }
    std::optional<std::vector<Review>> reviews;
    for (const std::string& name : ReviewerNames(pull)) {
      if (wanted.contains(name) && KIVO_TRY(owesReview(rp, pull, comments, name, reviews))) {
        names.push_back(name);
      }
    }
    return names;
  };
  std::vector<Names> perPull = KIVO_TRY(eachPull<Names>(repoPulls, waitingOn));
  for (const Names& names : perPull) busy.insert(names.begin(), names.end());
  return busy;
}

}  // namespace kivo::workflow
