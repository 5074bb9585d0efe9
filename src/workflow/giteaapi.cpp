// The workflow adapter: one GET or one paged listing per operation.
#include "workflow/giteaapi.hpp"

#include <utility>

#include "base/url.hpp"

namespace kivo::workflow {

namespace {

// Turns typed questions about users, organisations, teams and repositories into API paths, has the
// shared client fetch them, and returns decoded records or bare names. Lists are gathered by
// listAllOf, and some are narrowed afterwards. A failed request leaves the operation at once, so
// partial results are not returned. Nothing is kept between calls but the client pointer, so the
// operations need no particular order.
std::string seg(std::string_view name) { return url::pathSegmentEscape(name); }

using gitea::KeepRaw;
using gitea::repoPath;

// The number is plain decimal and needs no escaping. Callers append to the result: number 12 ends
// in "/issues/12", and listComments makes that "/issues/12/comments".
std::string issuePath(std::string_view owner, std::string_view repo, int64_t number) {
  return repoPath(owner, repo) + "/issues/" + std::to_string(number);
}

// Assignment through [] means that a key given twice keeps only its last value. The other list
// options stay at their defaults.
gitea::ListOptions extra(std::initializer_list<std::pair<std::string, std::string>> params) {
  gitea::ListOptions opts;
  for (const auto& [key, value] : params) opts.extra[key] = {value};
  return opts;
}

// The open issues and pull requests of the milestone: "+<id>", read by the server as that id
// alone, or the title when the milestone has no id.
gitea::ListOptions milestoneItems(const Milestone& m) {
  // The test is whether an id is present, not its value: id 7 sends "+7", id 0 would still send
  // "+0", and only a milestone without an id sends its title.
  return extra({{"state", "open"}, {"milestones", m.id ? "+" + std::to_string(*m.id) : m.title}});
}

}  // namespace

// The operations dereference the pointer without a check, so source must not be null.
APIClient::APIClient(std::shared_ptr<gitea::Client> source) : client(std::move(source)) {}

Result<std::string> APIClient::currentUser() {
  User user;
  KIVO_CHECK(client->getJson("/user", user));
  std::string name = user.name();
  // A successful answer can still name nobody; failing here keeps "" from passing as a user name.
  if (name.empty()) return failPlain("gitea: GET /user: response has no username");
  return name;
}

Result<std::vector<std::string>> APIClient::listOrgs() {
  std::vector<Org> orgs = KIVO_TRY(gitea::listAllOf<Org>(*client, "/user/orgs"));
  std::vector<std::string> names;
  for (const Org& o : orgs) {
    // The name is a local copy, so moving it leaves the record intact. The result may be shorter
    // than the list fetched.
    if (std::string name = o.account(); !name.empty()) names.push_back(std::move(name));
  }
  return names;
}

Result<std::vector<Team>> APIClient::listTeams(std::string_view org) {
  return gitea::listAllOf<Team>(*client, "/orgs/" + seg(org) + "/teams");
}

Result<std::vector<Team>> APIClient::listMyTeams() {
  return gitea::listAllOf<Team>(*client, "/user/teams");
}

Result<std::vector<std::string>> APIClient::listTeamMembers(int64_t teamID) {
  std::vector<User> users =
      KIVO_TRY(gitea::listAllOf<User>(*client, "/teams/" + std::to_string(teamID) + "/members"));
  std::vector<std::string> names;
  for (const User& u : users) {
    if (std::string name = u.name(); !name.empty()) names.push_back(std::move(name));
  }
  return names;
}

Result<std::vector<Repo>> APIClient::listOrgRepos(std::string_view org) {
  return gitea::listAllOf<Repo>(*client, "/orgs/" + seg(org) + "/repos");
}

Result<std::vector<Issue>> APIClient::listIssues(std::string_view owner, std::string_view repo) {
  std::vector<Issue> all = gitea::withoutKeeping(KIVO_TRY(gitea::listAllOf<KeepRaw<Issue>>(
      *client, repoPath(owner, repo) + "/issues", extra({{"type", "issues"}, {"state", "open"}}))));
  // The request already asks for type=issues; this second filter keeps the promise of issues only
  // if pull requests come back regardless. The order of the rest is unchanged.
  std::erase_if(all, [](const Issue& i) { return i.pullRequest.has_value(); });
  return all;
}

Result<std::vector<PullRequest>> APIClient::listPulls(std::string_view owner,
                                                      std::string_view repo) {
  return gitea::withoutKeeping(KIVO_TRY(gitea::listAllOf<KeepRaw<PullRequest>>(
      *client, repoPath(owner, repo) + "/pulls", extra({{"state", "open"}}))));
}

Result<std::vector<Review>> APIClient::listPullReviews(std::string_view owner,
                                                       std::string_view repo, int64_t number) {
  // The path lies under /pulls/, so number must be that of a pull request.
  return gitea::listAllOf<Review>(
      *client, repoPath(owner, repo) + "/pulls/" + std::to_string(number) + "/reviews");
}

Result<std::vector<Comment>> APIClient::listComments(std::string_view owner, std::string_view repo,
                                                     int64_t number) {
  // Gitea numbers issues and pull requests in one sequence and serves the conversation of both
  // under /issues/, so a pull request's number works here too.
  return gitea::listAllOf<Comment>(*client, issuePath(owner, repo, number) + "/comments");
}

Result<Issue> APIClient::getIssue(std::string_view owner, std::string_view repo, int64_t number) {
  KeepRaw<Issue> issue;
  KIVO_CHECK(client->getJson(issuePath(owner, repo, number), issue));
  // The cast yields an lvalue, which a bare return would copy; the explicit move avoids that, and
  // issue is not read again.
  return std::move(static_cast<Issue&>(issue));
}

Result<std::vector<TimelineEvent>> APIClient::listTimeline(std::string_view owner,
                                                           std::string_view repo, int64_t number) {
  // Gitea drops inline code comments and references the caller may not read from each page
  // after paging, and its total counts only what is left of the page: a short page is no end.
  return gitea::listAllOf<TimelineEvent>(*client, issuePath(owner, repo, number) + "/timeline",
                                         {.untilEmpty = true});
}

Result<std::vector<Milestone>> APIClient::listMilestones(std::string_view owner,
                                                         std::string_view repo) {
  return gitea::listAllOf<Milestone>(*client, repoPath(owner, repo) + "/milestones",
                                     extra({{"state", "open"}}));
}

Result<std::vector<Issue>> APIClient::listMilestoneItems(std::string_view owner,
                                                         std::string_view repo,
                                                         const Milestone& m) {
  // Unlike listIssues, nothing is erased afterwards: records with pullRequest set belong to the
  // answer.
  return gitea::withoutKeeping(KIVO_TRY(gitea::listAllOf<KeepRaw<Issue>>(
      *client, repoPath(owner, repo) + "/issues", milestoneItems(m))));
}

}  // namespace kivo::workflow
