// The repository operations layer: one operation per thing a user does to
// a single repository, each one request (or one paged listing) through the
// API client, read into the Gitea records. Errors of the client come back
// unchanged; nothing here prints or validates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "gitea/client.hpp"
#include "gitea/records.hpp"

namespace kivo::dailyops {

// The records of the server's answers (gitea/records.hpp), by the names the commands know.
using gitea::Comment;
using gitea::Issue;
using gitea::Label;
using gitea::Milestone;
using gitea::PullRequest;
using gitea::Release;
using gitea::Repo;
using gitea::Review;

// Where the head branch of a pull request lives.
struct HeadInfo {
  std::string ref;       // head branch; empty when the pull request has no head
  std::string repo;      // head repository's full name when it is another repository
  std::string cloneUrl;  // that repository's clone address
  std::string sha;
  // The pull request's own (base) repository: its full name as the server spells it (empty
  // when the answer names none), and the addresses the server gives for it (clone_url,
  // html_url, ssh_url, those it sent).
  std::string baseRepo;
  std::vector<std::string> baseAddresses;
  // Ref is refs/pull/{n}/head: the head branch is gone (or its fork, or it was pushed with
  // AGit), and Gitea keeps the head under the pull request's own ref in the base repository.
  bool pullRef = false;
};

// Whether a head ref is a pull request's own ref in Gitea's form, refs/pull/{digits}/head.
bool isPullRef(std::string_view ref);

// The head information of a pull request read from owner/repo. Repo and cloneURL stay empty
// for a head in the pull request's own repository: its head repository is the base repository
// (or, when the answer names no base repository, owner/repo), names compared as Gitea compares
// them; no head repository (a fork deleted) and a pull ref count as that too, since Gitea keeps
// such a head in the base repository.
HeadInfo headInfoOf(const PullRequest& pull, std::string_view owner, std::string_view repo);

struct Ops {
  gitea::Client& client;

  Result<std::vector<Issue>> listIssues(std::string_view owner, std::string_view repo,
                                        std::string_view state,
                                        const std::vector<std::string>& labels);
  Result<Issue> createIssue(std::string_view owner, std::string_view repo, std::string_view title,
                            std::string_view body, const std::vector<std::string>& assignees);
  Result<Issue> getIssue(std::string_view owner, std::string_view repo, int64_t number);
  Result<Issue> setIssueState(std::string_view owner, std::string_view repo, int64_t number,
                              std::string_view state);
  Result<std::vector<Comment>> listComments(std::string_view owner, std::string_view repo,
                                            int64_t number);
  Result<Comment> addComment(std::string_view owner, std::string_view repo, int64_t number,
                             std::string_view body);

  Result<std::vector<PullRequest>> listPulls(std::string_view owner, std::string_view repo,
                                             std::string_view state);
  Result<PullRequest> getPull(std::string_view owner, std::string_view repo, int64_t number);
  Result<Review> approvePull(std::string_view owner, std::string_view repo, int64_t number,
                             std::string_view body);
  Result<PullRequest> closePull(std::string_view owner, std::string_view repo, int64_t number);
  // One read of the pull request (getPull), reduced to where its head lives.
  Result<HeadInfo> pullHeadInfo(std::string_view owner, std::string_view repo, int64_t number);
  Result<PullRequest> createPull(std::string_view owner, std::string_view repo,
                                 std::string_view title, std::string_view body,
                                 std::string_view head, std::string_view base);
  // Body {"Do": style or "merge"}; the answer's body is not read.
  Status mergePull(std::string_view owner, std::string_view repo, int64_t number,
                   std::string_view style);

  Result<std::vector<Label>> listLabels(std::string_view owner, std::string_view repo);
  Result<Label> createLabel(std::string_view owner, std::string_view repo, std::string_view name,
                            std::string_view color, std::string_view description);
  Result<std::vector<Milestone>> listMilestones(std::string_view owner, std::string_view repo,
                                                std::string_view state);
  // due_on is sent only when due is not empty, and then unchanged.
  Result<Milestone> createMilestone(std::string_view owner, std::string_view repo,
                                    std::string_view title, std::string_view description,
                                    std::string_view due);
  Result<std::vector<Release>> listReleases(std::string_view owner, std::string_view repo);
  Result<Repo> getRepo(std::string_view owner, std::string_view repo);
  Result<std::vector<Repo>> listMyRepos();
  Result<std::vector<Repo>> listOrgRepos(std::string_view org);

  // Sends method and path (relative to api/v1, must begin with "/") with the
  // raw query and optional body unchanged; the answer's body goes to `write` as it arrives.
  Status streamApiDirect(std::string_view method, std::string_view path, std::string_view rawQuery,
                         const std::string* data, const gitea::BodyWriter& write);
};

}  // namespace kivo::dailyops
