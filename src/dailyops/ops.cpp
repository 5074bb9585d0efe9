// Ops: request paths, queries and bodies of the single-repository
// operations.
#include "dailyops/ops.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "base/url.hpp"
#include "gitea/names.hpp"

namespace kivo::dailyops {

bool isPullRef(std::string_view ref) {
  constexpr std::string_view prefix = "refs/pull/", suffix = "/head";
  if (!ref.starts_with(prefix) || !ref.ends_with(suffix)) return false;
  std::string_view digits = ref.substr(prefix.size());
  if (digits.size() <= suffix.size()) return false;
  digits.remove_suffix(suffix.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

HeadInfo headInfoOf(const PullRequest& pull, std::string_view owner, std::string_view repo) {
  HeadInfo info;
  info.Ref = pull.HeadRef();
  info.PullRef = isPullRef(info.Ref);
  if (pull.Base && pull.Base->Repo) {
    const gitea::RepoRef& base = *pull.Base->Repo;
    info.BaseRepo = base.FullName;
    for (const std::string* a : {&base.CloneURL, &base.HTMLURL, &base.SSHURL}) {
      if (!a->empty()) info.BaseAddresses.push_back(*a);
    }
  }
  if (!pull.Head) return info;
  info.SHA = pull.Head->SHA;
  if (!pull.Head->Repo || info.PullRef) return info;
  const std::string& full = pull.Head->Repo->FullName;
  std::string ours =
      info.BaseRepo.empty() ? std::string(owner) + "/" + std::string(repo) : info.BaseRepo;
  if (!full.empty() && gitea::SameName(full, ours)) return info;
  info.Repo = full;
  info.CloneURL = pull.Head->Repo->CloneURL;
  return info;
}

namespace {

using gitea::repoPath;

std::string numberPath(std::string_view owner, std::string_view repo, std::string_view kind,
                       int64_t number) {
  return repoPath(owner, repo) + "/" + std::string(kind) + "/" + std::to_string(number);
}

// The state filter of the list operations: "open" when not given.
std::vector<std::string> stateOrOpen(std::string_view state) {
  return {state.empty() ? std::string("open") : std::string(state)};
}

template <class T>
Result<T> write(gitea::Client& c, std::string_view method, const std::string& path,
                const gitea::Body& body) {
  T out;
  KIVO_CHECK(c.DoJSON(method, path, {}, &body, out));
  return out;
}

}  // namespace

Result<std::vector<Issue>> Ops::ListIssues(std::string_view owner, std::string_view repo,
                                           std::string_view state,
                                           const std::vector<std::string>& labels) {
  gitea::ListOptions opts;
  opts.Extra["state"] = stateOrOpen(state);
  if (!labels.empty()) opts.Extra["labels"] = {Join(labels, ",")};
  opts.Extra["type"] = {"issues"};
  std::vector<Issue> issues =
      KIVO_TRY(gitea::ListAllOf<Issue>(Client, repoPath(owner, repo) + "/issues", opts));
  // The server drops the names that match none of the repository's labels (an organisation's
  // labels never match) and filters nothing when none is left; so each issue is held to every
  // name here. Names compare case-insensitively, which keeps whatever a server's database
  // collation matched.
  if (labels.empty()) return issues;
  std::vector<std::string> wanted;
  for (const std::string& l : labels) wanted.push_back(ToLower(l));
  std::erase_if(issues, [&](const Issue& issue) {
    std::vector<std::string> carried;
    for (const Label& l : issue.Labels) carried.push_back(ToLower(l.Name));
    return !std::all_of(wanted.begin(), wanted.end(), [&](const std::string& w) {
      return std::find(carried.begin(), carried.end(), w) != carried.end();
    });
  });
  return issues;
}

Result<Issue> Ops::CreateIssue(std::string_view owner, std::string_view repo,
                               std::string_view title, std::string_view body,
                               const std::vector<std::string>& assignees) {
  gitea::Body b{{"body", std::string(body)}, {"title", std::string(title)}};
  if (!assignees.empty()) b["assignees"] = assignees;
  return write<Issue>(Client, "POST", repoPath(owner, repo) + "/issues", b);
}

Result<Issue> Ops::GetIssue(std::string_view owner, std::string_view repo, int64_t number) {
  Issue out;
  KIVO_CHECK(Client.GetJSON(numberPath(owner, repo, "issues", number), out));
  return out;
}

Result<Issue> Ops::SetIssueState(std::string_view owner, std::string_view repo, int64_t number,
                                 std::string_view state) {
  return write<Issue>(Client, "PATCH", numberPath(owner, repo, "issues", number),
                      {{"state", std::string(state)}});
}

Result<std::vector<Comment>> Ops::ListComments(std::string_view owner, std::string_view repo,
                                               int64_t number) {
  return gitea::ListAllOf<Comment>(Client, numberPath(owner, repo, "issues", number) + "/comments");
}

Result<Comment> Ops::AddComment(std::string_view owner, std::string_view repo, int64_t number,
                                std::string_view body) {
  return write<Comment>(Client, "POST", numberPath(owner, repo, "issues", number) + "/comments",
                        {{"body", std::string(body)}});
}

Result<std::vector<PullRequest>> Ops::ListPulls(std::string_view owner, std::string_view repo,
                                                std::string_view state) {
  gitea::ListOptions opts;
  opts.Extra["state"] = stateOrOpen(state);
  return gitea::ListAllOf<PullRequest>(Client, repoPath(owner, repo) + "/pulls", opts);
}

Result<PullRequest> Ops::GetPull(std::string_view owner, std::string_view repo, int64_t number) {
  PullRequest out;
  KIVO_CHECK(Client.GetJSON(numberPath(owner, repo, "pulls", number), out));
  return out;
}

Result<Review> Ops::ApprovePull(std::string_view owner, std::string_view repo, int64_t number,
                                std::string_view body) {
  return write<Review>(Client, "POST", numberPath(owner, repo, "pulls", number) + "/reviews",
                       {{"body", std::string(body)}, {"event", std::string("APPROVED")}});
}

Result<PullRequest> Ops::ClosePull(std::string_view owner, std::string_view repo, int64_t number) {
  return write<PullRequest>(Client, "PATCH", numberPath(owner, repo, "pulls", number),
                            {{"state", std::string("closed")}});
}

Result<HeadInfo> Ops::PullHeadInfo(std::string_view owner, std::string_view repo, int64_t number) {
  PullRequest pull = KIVO_TRY(GetPull(owner, repo, number));
  return headInfoOf(pull, owner, repo);
}

Result<PullRequest> Ops::CreatePull(std::string_view owner, std::string_view repo,
                                    std::string_view title, std::string_view body,
                                    std::string_view head, std::string_view base) {
  return write<PullRequest>(Client, "POST", repoPath(owner, repo) + "/pulls",
                            {{"base", std::string(base)},
                             {"body", std::string(body)},
                             {"head", std::string(head)},
                             {"title", std::string(title)}});
}

Status Ops::MergePull(std::string_view owner, std::string_view repo, int64_t number,
                      std::string_view style) {
  const gitea::Body body{{"Do", style.empty() ? std::string("merge") : std::string(style)}};
  return Client.DoJSON("POST", numberPath(owner, repo, "pulls", number) + "/merge", {}, &body);
}

Result<std::vector<Label>> Ops::ListLabels(std::string_view owner, std::string_view repo) {
  return gitea::ListAllOf<Label>(Client, repoPath(owner, repo) + "/labels");
}

Result<Label> Ops::CreateLabel(std::string_view owner, std::string_view repo, std::string_view name,
                               std::string_view color, std::string_view description) {
  return write<Label>(Client, "POST", repoPath(owner, repo) + "/labels",
                      {{"color", std::string(color)},
                       {"description", std::string(description)},
                       {"name", std::string(name)}});
}

Result<std::vector<Milestone>> Ops::ListMilestones(std::string_view owner, std::string_view repo,
                                                   std::string_view state) {
  gitea::ListOptions opts;
  opts.Extra["state"] = stateOrOpen(state);
  return gitea::ListAllOf<Milestone>(Client, repoPath(owner, repo) + "/milestones", opts);
}

Result<Milestone> Ops::CreateMilestone(std::string_view owner, std::string_view repo,
                                       std::string_view title, std::string_view description,
                                       std::string_view due) {
  gitea::Body b{{"description", std::string(description)}, {"title", std::string(title)}};
  if (!due.empty()) b["due_on"] = std::string(due);
  return write<Milestone>(Client, "POST", repoPath(owner, repo) + "/milestones", b);
}

Result<std::vector<Release>> Ops::ListReleases(std::string_view owner, std::string_view repo) {
  return gitea::ListAllOf<Release>(Client, repoPath(owner, repo) + "/releases");
}

Result<Repo> Ops::GetRepo(std::string_view owner, std::string_view repo) {
  Repo out;
  KIVO_CHECK(Client.GetJSON(repoPath(owner, repo), out));
  return out;
}

Result<std::vector<Repo>> Ops::ListMyRepos() {
  return gitea::ListAllOf<Repo>(Client, "/user/repos");
}

Result<std::vector<Repo>> Ops::ListOrgRepos(std::string_view org) {
  return gitea::ListAllOf<Repo>(Client, "/orgs/" + url::PathSegmentEscape(org) + "/repos");
}

Status Ops::StreamAPIDirect(std::string_view method, std::string_view path,
                            std::string_view rawQuery, const std::string* data,
                            const gitea::BodyWriter& write) {
  if (path.empty() || path.front() != '/') {
    return FailPlain("api path 必須以 / 開頭（相對 api/v1）");
  }
  return Client.StreamRaw(method, path, rawQuery, data, write);
}

}  // namespace kivo::dailyops
