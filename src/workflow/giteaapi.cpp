// The workflow adapter: one GET or one paged listing per operation.
#include "workflow/giteaapi.hpp"

#include <utility>

#include "base/url.hpp"

namespace kivo::workflow {

namespace {

std::string seg(std::string_view name) { return url::PathSegmentEscape(name); }

using gitea::KeepRaw;
using gitea::repoPath;

std::string issuePath(std::string_view owner, std::string_view repo, int64_t number) {
  return repoPath(owner, repo) + "/issues/" + std::to_string(number);
}

gitea::ListOptions extra(std::initializer_list<std::pair<std::string, std::string>> params) {
  gitea::ListOptions opts;
  for (const auto& [key, value] : params) opts.Extra[key] = {value};
  return opts;
}

// The open issues and pull requests of the milestone: "+<id>", read by the server as that id
// alone, or the title when the milestone has no id.
gitea::ListOptions milestoneItems(const Milestone& m) {
  return extra({{"state", "open"}, {"milestones", m.ID ? "+" + std::to_string(*m.ID) : m.Title}});
}

}  // namespace

APIClient::APIClient(std::shared_ptr<gitea::Client> client) : Client(std::move(client)) {}

Result<std::string> APIClient::CurrentUser() {
  User user;
  KIVO_CHECK(Client->GetJSON("/user", user));
  std::string name = user.Name();
  if (name.empty()) return FailPlain("gitea: GET /user: response has no username");
  return name;
}

Result<std::vector<std::string>> APIClient::ListOrgs() {
  std::vector<Org> orgs = KIVO_TRY(gitea::ListAllOf<Org>(*Client, "/user/orgs"));
  std::vector<std::string> names;
  for (const Org& o : orgs) {
    if (std::string name = o.Account(); !name.empty()) names.push_back(std::move(name));
  }
  return names;
}

Result<std::vector<Team>> APIClient::ListTeams(std::string_view org) {
  return gitea::ListAllOf<Team>(*Client, "/orgs/" + seg(org) + "/teams");
}

Result<std::vector<Team>> APIClient::ListMyTeams() {
  return gitea::ListAllOf<Team>(*Client, "/user/teams");
}

Result<std::vector<std::string>> APIClient::ListTeamMembers(int64_t teamID) {
  std::vector<User> users =
      KIVO_TRY(gitea::ListAllOf<User>(*Client, "/teams/" + std::to_string(teamID) + "/members"));
  std::vector<std::string> names;
  for (const User& u : users) {
    if (std::string name = u.Name(); !name.empty()) names.push_back(std::move(name));
  }
  return names;
}

Result<std::vector<Repo>> APIClient::ListOrgRepos(std::string_view org) {
  return gitea::ListAllOf<Repo>(*Client, "/orgs/" + seg(org) + "/repos");
}

Result<std::vector<Issue>> APIClient::ListIssues(std::string_view owner, std::string_view repo) {
  std::vector<Issue> all = gitea::WithoutKeeping(KIVO_TRY(gitea::ListAllOf<KeepRaw<Issue>>(
      *Client, repoPath(owner, repo) + "/issues", extra({{"type", "issues"}, {"state", "open"}}))));
  std::erase_if(all, [](const Issue& i) { return i.PullRequest.has_value(); });
  return all;
}

Result<std::vector<PullRequest>> APIClient::ListPulls(std::string_view owner,
                                                      std::string_view repo) {
  return gitea::WithoutKeeping(KIVO_TRY(gitea::ListAllOf<KeepRaw<PullRequest>>(
      *Client, repoPath(owner, repo) + "/pulls", extra({{"state", "open"}}))));
}

Result<std::vector<Review>> APIClient::ListPullReviews(std::string_view owner,
                                                       std::string_view repo, int64_t number) {
  return gitea::ListAllOf<Review>(
      *Client, repoPath(owner, repo) + "/pulls/" + std::to_string(number) + "/reviews");
}

Result<std::vector<Comment>> APIClient::ListComments(std::string_view owner, std::string_view repo,
                                                     int64_t number) {
  return gitea::ListAllOf<Comment>(*Client, issuePath(owner, repo, number) + "/comments");
}

Result<Issue> APIClient::GetIssue(std::string_view owner, std::string_view repo, int64_t number) {
  KeepRaw<Issue> issue;
  KIVO_CHECK(Client->GetJSON(issuePath(owner, repo, number), issue));
  return std::move(static_cast<Issue&>(issue));
}

Result<std::vector<TimelineEvent>> APIClient::ListTimeline(std::string_view owner,
                                                           std::string_view repo, int64_t number) {
  // Gitea drops inline code comments and references the caller may not read from each page
  // after paging, and its total counts only what is left of the page: a short page is no end.
  return gitea::ListAllOf<TimelineEvent>(*Client, issuePath(owner, repo, number) + "/timeline",
                                         {.UntilEmpty = true});
}

Result<std::vector<Milestone>> APIClient::ListMilestones(std::string_view owner,
                                                         std::string_view repo) {
  return gitea::ListAllOf<Milestone>(*Client, repoPath(owner, repo) + "/milestones",
                                     extra({{"state", "open"}}));
}

Result<std::vector<Issue>> APIClient::ListMilestoneItems(std::string_view owner,
                                                         std::string_view repo,
                                                         const Milestone& m) {
  return gitea::WithoutKeeping(KIVO_TRY(gitea::ListAllOf<KeepRaw<Issue>>(
      *Client, repoPath(owner, repo) + "/issues", milestoneItems(m))));
}

}  // namespace kivo::workflow
