// How the workflow views see the server: one interface of read operations, Source, and
// APIClient, the adapter that implements it over gitea::Client and ListAll. Every operation is
// a GET made anew on each call (no cache, no retry); errors of the client come back unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "gitea/client.hpp"
#include "workflow/types.hpp"

namespace kivo::workflow {

// A 403 that says the token lacks a scope the request needs (Error::APIMissingScope). Every
// repository would answer the same, so the views end with it rather than pass it by.
inline bool tokenLacksScope(const Error& e) {
  const Error* api = e.findApi();
  return api && api->missingScope();
}

// An answer of 403 or 404: the repository's issues or pull requests are switched off or closed
// to the caller (Gitea answers so for a unit that is off or not granted to the user's team).
// Not a token that lacks a scope.
inline bool deniedOrMissing(const Error& e) {
  const Error* api = e.findApi();
  return api && !api->missingScope() && (api->statusCode() == 403 || api->statusCode() == 404);
}

// The caller's relation to the items Gitea's issue search is asked for: its filters assigned,
// created, review_requested and reviewed.
enum class MyRelation { Assigned, Created, ReviewRequested, Reviewed };

// Everything the workflow views ask of the server, one operation per request. Each view asks
// only the few it needs.
class Source {
 public:
  virtual ~Source() = default;
  // The current user's name; a plain error when the server names nobody.
  virtual Result<std::string> currentUser() = 0;
  // Organisation names in the server's order, empty ones dropped.
  virtual Result<std::vector<std::string>> listOrgs() = 0;
  virtual Result<std::vector<Repo>> listOrgRepos(std::string_view org) = 0;
  // Open issues only: records that are pull requests are left out.
  virtual Result<std::vector<Issue>> listIssues(std::string_view owner, std::string_view repo) = 0;
  // Open pull requests.
  virtual Result<std::vector<PullRequest>> listPulls(std::string_view owner,
                                                     std::string_view repo) = 0;
  virtual Result<std::vector<Comment>> listComments(std::string_view owner, std::string_view repo,
                                                    int64_t number) = 0;
  // The reviews of a pull request (review requests among them) in the server's order.
  virtual Result<std::vector<Review>> listPullReviews(std::string_view owner, std::string_view repo,
                                                      int64_t number) = 0;
  virtual Result<std::vector<Team>> listTeams(std::string_view org) = 0;
  // The current user's teams in every organisation.
  virtual Result<std::vector<Team>> listMyTeams() = 0;
  // Member names in the server's order, empty ones dropped.
  virtual Result<std::vector<std::string>> listTeamMembers(int64_t teamID) = 0;
  virtual Result<Issue> getIssue(std::string_view owner, std::string_view repo, int64_t number) = 0;
  virtual Result<std::vector<TimelineEvent>> listTimeline(std::string_view owner,
                                                          std::string_view repo,
                                                          int64_t number) = 0;
  // Open milestones.
  virtual Result<std::vector<Milestone>> listMilestones(std::string_view owner,
                                                        std::string_view repo) = 0;
  // Open issues and open pull requests of the milestone: the one of its id, or without an id
  // one with its title.
  virtual Result<std::vector<Issue>> listMilestoneItems(std::string_view owner,
                                                        std::string_view repo,
                                                        const Milestone& m) = 0;

  // Gitea's issue search (search.cpp says what the views take from it). The defaults are those
  // of a server without it: no search, so the scanner walks.
  //
  // The caller's open issues (pulls false) or pull requests of one organisation's repositories
  // with the caller in the relation asked, all pages, in the server's order; nullopt where the
  // server has no search (404, 405) or will not answer it for this token (403).
  virtual Result<std::optional<std::vector<Issue>>> searchMyOpenItems(std::string_view org,
                                                                      bool pulls,
                                                                      MyRelation relation);
  // Whether the repository's open issues (probeIssues) or open pull requests (probePulls) list:
  // one record of the first page asked, the listing's errors as they come.
  virtual Status probeIssues(std::string_view owner, std::string_view repo);
  virtual Status probePulls(std::string_view owner, std::string_view repo);
  // One pull request's own record.
  virtual Result<PullRequest> getPull(std::string_view owner, std::string_view repo,
                                      int64_t number);
};

// The adapter over the API client. Names in paths are percent-encoded once,
// each as one path segment; lists are read whole through ListAll.
class APIClient final : public Source {
 public:
  explicit APIClient(std::shared_ptr<gitea::Client> source);

  // GET /user; "gitea: GET /user: response has no username" when the user
  // has neither user name nor login.
  Result<std::string> currentUser() override;
  Result<std::vector<std::string>> listOrgs() override;
  Result<std::vector<Repo>> listOrgRepos(std::string_view org) override;
  Result<std::vector<Issue>> listIssues(std::string_view owner, std::string_view repo) override;
  Result<std::vector<PullRequest>> listPulls(std::string_view owner,
                                             std::string_view repo) override;
  Result<std::vector<Comment>> listComments(std::string_view owner, std::string_view repo,
                                            int64_t number) override;
  // All pages of /repos/{owner}/{repo}/pulls/{n}/reviews.
  Result<std::vector<Review>> listPullReviews(std::string_view owner, std::string_view repo,
                                              int64_t number) override;
  Result<std::vector<Team>> listTeams(std::string_view org) override;
  // All pages of /user/teams.
  Result<std::vector<Team>> listMyTeams() override;
  Result<std::vector<std::string>> listTeamMembers(int64_t teamID) override;
  // GET /repos/issues/search?owner=<org>&state=open&type=issues|pulls&<relation>=true.
  Result<std::optional<std::vector<Issue>>> searchMyOpenItems(std::string_view org, bool pulls,
                                                              MyRelation relation) override;
  // The listings of ListIssues and ListPulls with limit=1, one request.
  Status probeIssues(std::string_view owner, std::string_view repo) override;
  Status probePulls(std::string_view owner, std::string_view repo) override;
  // GET /repos/{owner}/{repo}/pulls/{number}.
  Result<PullRequest> getPull(std::string_view owner, std::string_view repo,
                              int64_t number) override;
  Result<Issue> getIssue(std::string_view owner, std::string_view repo, int64_t number) override;
  Result<std::vector<TimelineEvent>> listTimeline(std::string_view owner, std::string_view repo,
                                                  int64_t number) override;
  Result<std::vector<Milestone>> listMilestones(std::string_view owner,
                                                std::string_view repo) override;
  // Sends no type filter, so the milestone's open pull requests come back too. The milestone is
  // named by its id with a sign ("+7"): Gitea reads each value of `milestones` as a title first
  // and only then as an id (a signed decimal, so the sign is taken), and titles repeat and may
  // be numbers, while "+7" is a title of nobody's choosing. Without an id, by its title.
  Result<std::vector<Issue>> listMilestoneItems(std::string_view owner, std::string_view repo,
                                                const Milestone& m) override;

  // The shared API client (base URL, token, time-out).
  std::shared_ptr<gitea::Client> client;
};

}  // namespace kivo::workflow
