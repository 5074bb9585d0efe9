// The workflow operations for Gitea's issue search: the defaults of a server without it, and the
// adapter's requests.
#include "base/url.hpp"
#include "workflow/giteaapi.hpp"

namespace kivo::workflow {

namespace {

std::string repoPath(std::string_view owner, std::string_view repo) {
  return "/repos/" + url::PathSegmentEscape(owner) + "/" + url::PathSegmentEscape(repo);
}

const char* relationKey(MyRelation relation) {
  switch (relation) {
    case MyRelation::Assigned:
      return "assigned";
    case MyRelation::Created:
      return "created";
    case MyRelation::ReviewRequested:
      return "review_requested";
    case MyRelation::Reviewed:
      return "reviewed";
  }
  return "assigned";
}

// The search is not there for this caller: a server older than it has no route (404; 405
// behind some proxies), and a token without the issue scope gets 403 where the walk's pull
// request listings may still answer. Any other failure is the view's.
bool noSearch(const Error& e) {
  const Error* api = e.FindAPI();
  if (!api) return false;
  int status = api->StatusCode();
  return status == 403 || status == 404 || status == 405;
}

}  // namespace

Result<std::optional<std::vector<Issue>>> Source::SearchMyOpenItems(std::string_view, bool,
                                                                    MyRelation) {
  return std::optional<std::vector<Issue>>();
}

Status Source::ProbeIssues(std::string_view owner, std::string_view repo) {
  KIVO_CHECK(ListIssues(owner, repo));
  return {};
}

Status Source::ProbePulls(std::string_view owner, std::string_view repo) {
  KIVO_CHECK(ListPulls(owner, repo));
  return {};
}

Result<PullRequest> Source::GetPull(std::string_view owner, std::string_view repo, int64_t number) {
  for (PullRequest& pull : KIVO_TRY(ListPulls(owner, repo))) {
    if (pull.Number == number) return std::move(pull);
  }
  return Fail(
      Error::APIStatus("GET " + repoPath(owner, repo) + "/pulls/" + std::to_string(number), 404));
}

Result<std::optional<std::vector<Issue>>> APIClient::SearchMyOpenItems(std::string_view org,
                                                                       bool pulls,
                                                                       MyRelation relation) {
  gitea::ListOptions opts;
  opts.Extra["owner"] = {std::string(org)};
  opts.Extra["state"] = {"open"};
  opts.Extra["type"] = {pulls ? "pulls" : "issues"};
  opts.Extra[relationKey(relation)] = {"true"};
  Result<std::vector<Issue>> found = gitea::ListAllOf<Issue>(*Client, "/repos/issues/search", opts);
  if (!found && noSearch(found.error())) return std::optional<std::vector<Issue>>();
  return std::optional<std::vector<Issue>>(KIVO_TRY(std::move(found)));
}

Status APIClient::ProbeIssues(std::string_view owner, std::string_view repo) {
  gitea::ListOptions opts{.Limit = 1};
  opts.Extra["type"] = {"issues"};
  opts.Extra["state"] = {"open"};
  std::vector<Issue> first;
  return Client->DoJSON("GET", repoPath(owner, repo) + "/issues", opts.query(), nullptr, first);
}

Status APIClient::ProbePulls(std::string_view owner, std::string_view repo) {
  gitea::ListOptions opts{.Limit = 1};
  opts.Extra["state"] = {"open"};
  std::vector<PullRequest> first;
  return Client->DoJSON("GET", repoPath(owner, repo) + "/pulls", opts.query(), nullptr, first);
}

Result<PullRequest> APIClient::GetPull(std::string_view owner, std::string_view repo,
                                       int64_t number) {
  PullRequest pull;
  KIVO_CHECK(Client->GetJSON(repoPath(owner, repo) + "/pulls/" + std::to_string(number), pull));
  return pull;
}

}  // namespace kivo::workflow
