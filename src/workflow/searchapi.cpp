// The workflow operations for Gitea's issue search: the defaults of a server without it, and the
// adapter's requests.
#include "base/url.hpp"
#include "workflow/giteaapi.hpp"

namespace kivo::workflow {

namespace {

// Owner and name are escaped one at a time and joined afterwards, so the slashes between the
// segments stay separators.
std::string repoPath(std::string_view owner, std::string_view repo) {
  return "/repos/" + url::pathSegmentEscape(owner) + "/" + url::pathSegmentEscape(repo);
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
  // Reached only by a value that no case names; the search then asks as for Assigned.
  return "assigned";
}

// The search is not there for this caller: a server older than it has no route (404; 405
// behind some proxies), and a token without the issue scope gets 403 where the walk's pull
// request listings may still answer. Any other failure is the view's.
bool noSearch(const Error& e) {
  // An error that carries no API answer has no status to judge, so it stays a failure and does not
  // start a walk.
  const Error* api = e.findApi();
  if (!api) return false;
  int status = api->statusCode();
  return status == 403 || status == 404 || status == 405;
}

}  // namespace

// An empty optional means there is no search, and the Scanner then walks the organisation; a
// present but empty list means the search ran and found nothing.
Result<std::optional<std::vector<Issue>>> Source::searchMyOpenItems(std::string_view, bool,
                                                                    MyRelation) {
  return std::optional<std::vector<Issue>>();
}

// Reads the whole listing and drops it, since the caller needs only success or the error, which it
// tests with deniedOrMissing.
Status Source::probeIssues(std::string_view owner, std::string_view repo) {
  KIVO_CHECK(listIssues(owner, repo));
  return {};
}

Status Source::probePulls(std::string_view owner, std::string_view repo) {
  KIVO_CHECK(listPulls(owner, repo));
  return {};
}

Result<PullRequest> Source::getPull(std::string_view owner, std::string_view repo, int64_t number) {
  for (PullRequest& pull : KIVO_TRY(listPulls(owner, repo))) {
    if (pull.number == number) return std::move(pull);
  }
  // This 404 is made here, without a request, when the listing holds no such number.
  return fail(
      Error::apiStatus("GET " + repoPath(owner, repo) + "/pulls/" + std::to_string(number), 404));
}

Result<std::optional<std::vector<Issue>>> APIClient::searchMyOpenItems(std::string_view org,
                                                                       bool pulls,
                                                                       MyRelation relation) {
  gitea::ListOptions opts;
  opts.extra["owner"] = {std::string(org)};
  opts.extra["state"] = {"open"};
  opts.extra["type"] = {pulls ? "pulls" : "issues"};
  // The relation becomes the parameter's name, so ReviewRequested with pulls sends type=pulls and
  // review_requested=true.
  opts.extra[relationKey(relation)] = {"true"};
  Result<std::vector<Issue>> found = gitea::listAllOf<Issue>(*client, "/repos/issues/search", opts);
  // Must come before KIVO_TRY, which would return the error: a 403 gives the empty optional here,
  // while a 500 goes on to the caller.
  if (!found && noSearch(found.error())) return std::optional<std::vector<Issue>>();
  return std::optional<std::vector<Issue>>(KIVO_TRY(std::move(found)));
}

Status APIClient::probeIssues(std::string_view owner, std::string_view repo) {
  // One record is enough, because only the status of the answer counts; a repository without open
  // issues passes too.
  gitea::ListOptions opts{.limit = 1};
  opts.extra["type"] = {"issues"};
  opts.extra["state"] = {"open"};
  std::vector<Issue> first;
  return client->doJson("GET", repoPath(owner, repo) + "/issues", opts.query(), nullptr, first);
}

Status APIClient::probePulls(std::string_view owner, std::string_view repo) {
  gitea::ListOptions opts{.limit = 1};
  opts.extra["state"] = {"open"};
  std::vector<PullRequest> first;
  return client->doJson("GET", repoPath(owner, repo) + "/pulls", opts.query(), nullptr, first);
}

Result<PullRequest> APIClient::getPull(std::string_view owner, std::string_view repo,
                                       int64_t number) {
  PullRequest pull;
  // The record is filled in place, and a failure returns before it can be handed out.
  KIVO_CHECK(client->getJson(repoPath(owner, repo) + "/pulls/" + std::to_string(number), pull));
  return pull;
}

}  // namespace kivo::workflow
