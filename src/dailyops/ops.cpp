// Ops: request paths, queries and bodies of the single-repository
// operations.
#include "dailyops/ops.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "base/url.hpp"
#include "gitea/names.hpp"

namespace kivo::dailyops {

// Turns each repository operation into a Gitea API request: a path from repoPath or numberPath,
// list options or a JSON body, sent through the client that Ops holds by reference. Listings are
// read by gitea::listAllOf, single records by getJson, and writes that return a record by the
// write template. Ops keeps nothing between calls. pullHeadInfo passes the answer of getPull to
// headInfoOf, which relies on isPullRef to tell a ref such as refs/pull/12/head from an ordinary
// branch.
bool isPullRef(std::string_view ref) {
  constexpr std::string_view prefix = "refs/pull/", suffix = "/head";
  if (!ref.starts_with(prefix) || !ref.ends_with(suffix)) return false;
  std::string_view digits = ref.substr(prefix.size());
  // Prefix and suffix may share a slash: "refs/pull/head" passes both tests above but leaves
  // "head", 4 characters, and removing 5 would be undefined. "refs/pull//head" leaves exactly 5
  // and is refused too, since all_of below would accept an empty run of digits.
  if (digits.size() <= suffix.size()) return false;
  digits.remove_suffix(suffix.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Fills the result in stages and returns as soon as the later fields do not apply. The base part
// comes first, so baseRepo and baseAddresses are set even when the pull request has no head.
HeadInfo headInfoOf(const PullRequest& pull, std::string_view owner, std::string_view repo) {
  HeadInfo info;
  info.ref = pull.headRef();
  info.pullRef = isPullRef(info.ref);
  if (pull.base && pull.base->repo) {
    const gitea::RepoRef& base = *pull.base->repo;
    info.baseRepo = base.fullName;
    // Clone, web and ssh address in that order, without the empty ones, so the list holds none to
    // three.
    for (const std::string* a : {&base.cloneUrl, &base.htmlurl, &base.sshurl}) {
      if (!a->empty()) info.baseAddresses.push_back(*a);
    }
  }
  if (!pull.head) return info;
  info.sha = pull.head->sha;
  // The sha is already set here, so a deleted fork or a pull ref still tells which commit the head
  // is.
  if (!pull.head->repo || info.pullRef) return info;
  const std::string& full = pull.head->repo->fullName;
  // The server's own spelling of the base repository wins over the names the caller used; those
  // serve when the answer has none.
  std::string ours =
      info.baseRepo.empty() ? std::string(owner) + "/" + std::string(repo) : info.baseRepo;
  // With base acme/tool, a head in Acme/Tool returns here and one in dev/tool goes on as another
  // repository. A head repository with an empty name does not count as the same: repo then stays
  // empty, but cloneUrl is still copied.
  if (!full.empty() && gitea::sameName(full, ours)) return info;
  info.repo = full;
  info.cloneUrl = pull.head->repo->cloneUrl;
  return info;
}

namespace {

using gitea::repoPath;

// For kind "issues" and number 7 the result is the repository path followed by "/issues/7". The
// kind is not escaped; the callers here pass fixed words.
std::string numberPath(std::string_view owner, std::string_view repo, std::string_view kind,
                       int64_t number) {
  return repoPath(owner, repo) + "/" + std::string(kind) + "/" + std::to_string(number);
}

// The state filter of the list operations: "open" when not given.
std::vector<std::string> stateOrOpen(std::string_view state) {
  // A list of one, because the extra options hold a list of values per key. Any state that is not
  // empty, such as "all", passes unchecked.
  return {state.empty() ? std::string("open") : std::string(state)};
}

// T is named by the caller and must be default-constructible, as doJson reads the answer into it.
// A failed request returns its error before the record is handed out.
template <class T>
Result<T> write(gitea::Client& c, std::string_view method, const std::string& path,
                const gitea::Body& body) {
  T out;
  KIVO_CHECK(c.doJson(method, path, {}, &body, out));
  return out;
}

}  // namespace

Result<std::vector<Issue>> Ops::listIssues(std::string_view owner, std::string_view repo,
                                           std::string_view state,
                                           const std::vector<std::string>& labels) {
  gitea::ListOptions opts;
  opts.extra["state"] = stateOrOpen(state);
  // Joined into one value, "bug,ui": ListOptions::query keeps just the last value of a key, so
  // separate entries would lose all labels but one.
  if (!labels.empty()) opts.extra["labels"] = {join(labels, ",")};
  // Gitea lists pull requests among the issues unless the type is given.
  opts.extra["type"] = {"issues"};
  std::vector<Issue> issues =
      KIVO_TRY(gitea::listAllOf<Issue>(client, repoPath(owner, repo) + "/issues", opts));
  // The server drops the names that match none of the repository's labels (an organisation's
  // labels never match) and filters nothing when none is left; so each issue is held to every
  // name here. Names compare case-insensitively, which keeps whatever a server's database
  // collation matched.
  if (labels.empty()) return issues;
  std::vector<std::string> wanted;
  for (const std::string& l : labels) wanted.push_back(toLower(l));
  // An issue must carry all wanted names to stay: with "bug" and "ui" wanted, one labelled just
  // "Bug" is removed. Extra labels do no harm.
  std::erase_if(issues, [&](const Issue& issue) {
    std::vector<std::string> carried;
    for (const Label& l : issue.labels) carried.push_back(toLower(l.name));
    return !std::all_of(wanted.begin(), wanted.end(), [&](const std::string& w) {
      return std::find(carried.begin(), carried.end(), w) != carried.end();
    });
  });
  return issues;
}

Result<Issue> Ops::createIssue(std::string_view owner, std::string_view repo,
                               std::string_view title, std::string_view body,
                               const std::vector<std::string>& assignees) {
  gitea::Body b{{"body", std::string(body)}, {"title", std::string(title)}};
  // Without assignees the key is left out rather than sent as an empty list.
  if (!assignees.empty()) b["assignees"] = assignees;
  return write<Issue>(client, "POST", repoPath(owner, repo) + "/issues", b);
}

Result<Issue> Ops::getIssue(std::string_view owner, std::string_view repo, int64_t number) {
  Issue out;
  KIVO_CHECK(client.getJson(numberPath(owner, repo, "issues", number), out));
  return out;
}

// Sends the state alone, so title, body and the rest are not part of the change. Unlike the
// listings, an empty state is not replaced by "open".
Result<Issue> Ops::setIssueState(std::string_view owner, std::string_view repo, int64_t number,
                                 std::string_view state) {
  return write<Issue>(client, "PATCH", numberPath(owner, repo, "issues", number),
                      {{"state", std::string(state)}});
}

// Gitea may answer each page of this listing with the same full list; the paged reader recognises
// the repeat by its identical body.
Result<std::vector<Comment>> Ops::listComments(std::string_view owner, std::string_view repo,
                                               int64_t number) {
  return gitea::listAllOf<Comment>(client, numberPath(owner, repo, "issues", number) + "/comments");
}

// Gitea numbers issues and pull requests together, so this path takes a pull request's number too.
Result<Comment> Ops::addComment(std::string_view owner, std::string_view repo, int64_t number,
                                std::string_view body) {
  return write<Comment>(client, "POST", numberPath(owner, repo, "issues", number) + "/comments",
                        {{"body", std::string(body)}});
}

Result<std::vector<PullRequest>> Ops::listPulls(std::string_view owner, std::string_view repo,
                                                std::string_view state) {
  gitea::ListOptions opts;
  opts.extra["state"] = stateOrOpen(state);
  return gitea::listAllOf<PullRequest>(client, repoPath(owner, repo) + "/pulls", opts);
}

Result<PullRequest> Ops::getPull(std::string_view owner, std::string_view repo, int64_t number) {
  PullRequest out;
  KIVO_CHECK(client.getJson(numberPath(owner, repo, "pulls", number), out));
  return out;
}

// Approving means creating a review whose event is APPROVED; an empty body is sent as an empty
// string.
Result<Review> Ops::approvePull(std::string_view owner, std::string_view repo, int64_t number,
                                std::string_view body) {
  return write<Review>(client, "POST", numberPath(owner, repo, "pulls", number) + "/reviews",
                       {{"body", std::string(body)}, {"event", std::string("APPROVED")}});
}

// Changes the state without merging anything; mergePull is the separate call for that.
Result<PullRequest> Ops::closePull(std::string_view owner, std::string_view repo, int64_t number) {
  return write<PullRequest>(client, "PATCH", numberPath(owner, repo, "pulls", number),
                            {{"state", std::string("closed")}});
}

// The owner and repo are passed on as well, since headInfoOf falls back on them when the answer
// names no base repository.
Result<HeadInfo> Ops::pullHeadInfo(std::string_view owner, std::string_view repo, int64_t number) {
  PullRequest pull = KIVO_TRY(getPull(owner, repo, number));
  return headInfoOf(pull, owner, repo);
}

// All four fields are sent as given, even when empty.
Result<PullRequest> Ops::createPull(std::string_view owner, std::string_view repo,
                                    std::string_view title, std::string_view body,
                                    std::string_view head, std::string_view base) {
  return write<PullRequest>(client, "POST", repoPath(owner, repo) + "/pulls",
                            {{"base", std::string(base)},
                             {"body", std::string(body)},
                             {"head", std::string(head)},
                             {"title", std::string(title)}});
}

Status Ops::mergePull(std::string_view owner, std::string_view repo, int64_t number,
                      std::string_view style) {
  const gitea::Body body{{"Do", style.empty() ? std::string("merge") : std::string(style)}};
  // Calls doJson without a record to fill, so success or failure is the whole result.
  return client.doJson("POST", numberPath(owner, repo, "pulls", number) + "/merge", {}, &body);
}

Result<std::vector<Label>> Ops::listLabels(std::string_view owner, std::string_view repo) {
  return gitea::listAllOf<Label>(client, repoPath(owner, repo) + "/labels");
}

Result<Label> Ops::createLabel(std::string_view owner, std::string_view repo, std::string_view name,
                               std::string_view color, std::string_view description) {
  return write<Label>(client, "POST", repoPath(owner, repo) + "/labels",
                      {{"color", std::string(color)},
                       {"description", std::string(description)},
                       {"name", std::string(name)}});
}

Result<std::vector<Milestone>> Ops::listMilestones(std::string_view owner, std::string_view repo,
                                                   std::string_view state) {
  gitea::ListOptions opts;
  opts.extra["state"] = stateOrOpen(state);
  return gitea::listAllOf<Milestone>(client, repoPath(owner, repo) + "/milestones", opts);
}

Result<Milestone> Ops::createMilestone(std::string_view owner, std::string_view repo,
                                       std::string_view title, std::string_view description,
                                       std::string_view due) {
  gitea::Body b{{"description", std::string(description)}, {"title", std::string(title)}};
  // An empty string is no date, so the key is left out instead of being sent blank.
  if (!due.empty()) b["due_on"] = std::string(due);
  return write<Milestone>(client, "POST", repoPath(owner, repo) + "/milestones", b);
}

Result<std::vector<Release>> Ops::listReleases(std::string_view owner, std::string_view repo) {
  return gitea::listAllOf<Release>(client, repoPath(owner, repo) + "/releases");
}

Result<Repo> Ops::getRepo(std::string_view owner, std::string_view repo) {
  Repo out;
  KIVO_CHECK(client.getJson(repoPath(owner, repo), out));
  return out;
}

// The path names no user: the server takes the account from the request's token.
Result<std::vector<Repo>> Ops::listMyRepos() {
  return gitea::listAllOf<Repo>(client, "/user/repos");
}

Result<std::vector<Repo>> Ops::listOrgRepos(std::string_view org) {
  // Built without repoPath, so the name is escaped here; a slash in it becomes %2F and cannot add
  // a path segment.
  return gitea::listAllOf<Repo>(client, "/orgs/" + url::pathSegmentEscape(org) + "/repos");
}

Status Ops::streamApiDirect(std::string_view method, std::string_view path,
                            std::string_view rawQuery, const std::string* data,
                            const gitea::BodyWriter& write) {
  // Emptiness is tested first because front() on an empty view is undefined. The slash is needed
  // because the client appends the path directly to its base path: "version" would end up as
  // "/api/v1version".
  if (path.empty() || path.front() != '/') {
    return failPlain("api path 必須以 / 開頭（相對 api/v1）");
  }
  // A null data pointer sends the request without a body and without a JSON content type.
  return client.streamRaw(method, path, rawQuery, data, write);
}

}  // namespace kivo::dailyops
