// The scanner's walks over organisations, repositories, issues and pull requests.
#include "workflow/scan.hpp"

#include <algorithm>

#include "workflow/judge.hpp"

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
  std::set<std::string> seen;
  for (const std::string& org : orgs) {
    std::optional<int64_t> id = KIVO_TRY(agentsTeamID(org));
    if (!id) continue;
    std::vector<std::string> members = KIVO_TRY(Client->ListTeamMembers(*id));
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
  std::vector<OrgRepo> pairs;
  std::vector<std::string> orgs = KIVO_TRY(Orgs());
  for (const std::string& org : orgs) {
    std::vector<Repo> repos = KIVO_TRY(Client->ListOrgRepos(org));
    for (const Repo& r : repos) {
      if (!r.Name.empty() && !r.Empty && r.IssuesHere()) pairs.emplace_back(org, r.Name);
    }
  }
  return pairs;
}

Result<std::vector<RepoPulls>> Scanner::iterOpenPulls() {
  std::vector<RepoPulls> all;
  std::vector<std::string> orgs = KIVO_TRY(Orgs());
  for (const std::string& org : orgs) {
    std::vector<Repo> repos = KIVO_TRY(Client->ListOrgRepos(org));
    for (const Repo& r : repos) {
      if (r.Name.empty() || r.Empty || r.HasPullRequests == false) continue;
      Result<std::vector<PullRequest>> pulls = Client->ListPulls(org, r.Name);
      if (!pulls && DeniedOrMissing(pulls.error())) continue;
      if (!pulls) return Fail(std::move(pulls.error()));
      if (!pulls->empty()) all.push_back(RepoPulls{org, r.Name, std::move(*pulls)});
    }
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

Result<std::vector<orgIssue>> Scanner::collectMemberIssues(
    const std::vector<std::string>& members) {
  std::vector<orgIssue> found;
  std::vector<OrgRepo> pairs = KIVO_TRY(iterOrgRepos());
  for (const auto& [owner, repo] : pairs) {
    Result<std::vector<Issue>> listed = Client->ListIssues(owner, repo);
    if (!listed && DeniedOrMissing(listed.error())) continue;
    std::vector<Issue> issues = KIVO_TRY(std::move(listed));
    for (Issue& issue : issues) {
      if (!AssigneeOverlaps(issue, members)) continue;
      std::vector<Comment> comments = KIVO_TRY(commentsFor(owner, repo, issue.issueNumber()));
      if (LastCommentNotByAssignee(issue, comments)) {
        found.push_back(orgIssue{owner, repo, std::move(issue)});
      }
    }
  }
  return found;
}

Result<std::vector<Issue>> Scanner::Mine() {
  std::string username = KIVO_TRY(Whoami());
  std::vector<orgIssue> found = KIVO_TRY(collectMemberIssues({username}));
  std::vector<Issue> issues;
  for (orgIssue& oi : found) issues.push_back(std::move(oi.Issue));
  return issues;
}

Result<std::vector<PullItem>> Scanner::Pulls(bool mine, bool reviewer) {
  if (mine && reviewer) return FailPlain("--mine 與 --reviewer 不能併用");
  std::string username;
  if (mine || reviewer) username = KIVO_TRY(Whoami());
  std::vector<PullItem> items;
  std::vector<RepoPulls> repoPulls = KIVO_TRY(iterOpenPulls());
  for (RepoPulls& rp : repoPulls) {
    for (PullRequest& pull : rp.Pulls) {
      std::vector<Comment> comments = KIVO_TRY(commentsFor(rp.Owner, rp.Repo, pull.Number));
      bool match = false;
      if (reviewer) {
        std::optional<std::vector<Review>> reviews;
        match = KIVO_TRY(owesReview(rp, pull, comments, username, reviews));
      } else {
        match = NeedsAuthorFollowup(pull, comments) && (!mine || pull.Author() == username);
      }
      if (match) items.push_back(PullItem{rp.Owner, rp.Repo, std::move(pull)});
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
  for (const RepoPulls& rp : repoPulls) {
    for (const PullRequest& pull : rp.Pulls) {
      std::vector<Comment> comments = KIVO_TRY(commentsFor(rp.Owner, rp.Repo, pull.Number));
      if (NeedsAuthorFollowup(pull, comments) && wanted.contains(pull.Author())) {
        busy.insert(pull.Author());
      }
      std::optional<std::vector<Review>> reviews;
      for (const std::string& name : ReviewerNames(pull)) {
        if (wanted.contains(name) && KIVO_TRY(owesReview(rp, pull, comments, name, reviews))) {
          busy.insert(name);
        }
      }
    }
  }
  return busy;
}

}  // namespace kivo::workflow
