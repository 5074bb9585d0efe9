// The stand-in server's data: accounts, organisations, repositories and their issues, pull
// requests, comments, labels, milestones and releases, loaded from a scenario and changed by
// the write endpoints. Plain records; the caller holds the server's lock around every use.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clock.hpp"

namespace kivo::fakegitea {

using Json = nlohmann::ordered_json;

struct User {
  std::int64_t id = 0;
  std::string login, fullName, email, token;
  bool isAdmin = false;
  // The token's scopes as Gitea keeps them (NormalizeScopes); absent: a token of every scope.
  std::optional<std::string> scopes;
};

struct Team {
  std::int64_t id = 0;
  std::string name, description, permission;
  std::vector<std::string> members;
  std::optional<std::vector<std::string>> repos;  // names; absent: every repository of the org
  // Gitea's unit names the team may use ("repo.code", "repo.issues", "repo.pulls", …); absent:
  // every unit.
  std::optional<std::vector<std::string>> units;
};

// Gitea's names of a repository's units, as teams list them.
inline constexpr const char* kUnitCode = "repo.code";
inline constexpr const char* kUnitIssues = "repo.issues";
inline constexpr const char* kUnitPulls = "repo.pulls";
bool knownUnit(std::string_view name);

struct Org {
  std::int64_t id = 0;
  std::string name, fullName, description;
  std::vector<std::string> members;  // write access to every repository of the organisation
  std::vector<std::string> owners;   // as Gitea's Owners team: administrators of everything
  std::vector<Team> teams;
};

// Where a pull request shows the reviews asked of teams, as the Gitea releases differ:
// requested_reviewers_teams (1.23 on), a null entry of requested_reviewers (1.21 and 1.22), or,
// in the pulls list of releases that convert the list in one batch, nowhere (GET /pulls/{n} still
// has requested_reviewers_teams).
enum class TeamReviewForm { Teams, NullEntry, HiddenInList };

// What a caller may do with a repository, in Gitea's order.
enum class Access { None, Read, Write, Admin };

struct Label {
  std::int64_t id = 0;
  std::string name, color, description;
};

struct Milestone {
  std::int64_t id = 0;
  std::string title, description, state;
  std::optional<std::string> dueOn;
  std::optional<std::int64_t> openIssues, closedIssues;  // absent: counted from the issues
  std::string createdAt, updatedAt;
  std::optional<std::string> closedAt;
};

struct Release {
  std::int64_t id = 0;
  std::string tagName, name, body, author;
  bool draft = false, prerelease = false;
  std::string createdAt, publishedAt;
};

struct Comment {
  std::int64_t id = 0;
  std::optional<std::string> user;  // login; absent renders as null
  std::string body, createdAt, updatedAt;
};

// A timeline entry of the scenario or one written by a change (close, merge, review…).
struct Event {
  std::int64_t id = 0;
  std::string type;
  std::optional<std::string> user;
  std::string body, createdAt;
  Json refIssue;  // null or an object, sent as is
};

// A review or a review request (state REQUEST_REVIEW), as Gitea keeps both in one table. A
// request of a team has its team and no user. `submittedAt` is the record's creation, which Gitea
// sends as submitted_at (for a review begun as a draft, the draft's); `updatedAt`, when set, its
// submission, sent as updated_at (otherwise the creation is sent).
struct Review {
  std::int64_t id = 0;
  std::string user, state, body, commitID, submittedAt, updatedAt;
  bool dismissed = false, stale = false, official = false;
  std::optional<std::int64_t> teamID;

  const std::string& updatedOrSubmittedAt() const {
    return updatedAt.empty() ? submittedAt : updatedAt;
  }
};

// One end of a pull request.
struct Branch {
  std::string ref, sha;
  bool ownRepo = true;              // the pull request's own repository
  std::optional<std::string> repo;  // else: "owner/name", or absent for a deleted repository
  std::optional<std::string> cloneURL;
};

// An issue or a pull request: both share one number sequence per repository.
struct Issue {
  std::int64_t id = 0, number = 0;
  bool isPull = false;
  std::string title, body, state;
  std::optional<std::string> user;
  std::vector<std::string> assignees;
  std::vector<std::int64_t> labelIDs;
  std::optional<std::int64_t> milestoneID;
  std::string createdAt, updatedAt;
  std::optional<std::string> closedAt;
  std::vector<Comment> comments;
  std::vector<Event> events;
  // Pull requests only.
  bool headNull = false;
  bool headDeleted = false;  // the head branch is gone: Gitea names refs/pull/{n}/head instead
  Branch head, base;
  bool merged = false, draft = false;
  std::optional<std::string> mergedAt;
  std::vector<Review> reviews;  // ascending by id; requests included
};

// Gitea's work-in-progress rule: a title starting with "WIP:" or "[WIP]" (any letter case, the
// default WORK_IN_PROGRESS_PREFIXES), or a scenario's `draft`. Gitea's `draft` is this.
bool workInProgress(const Issue& pr);

struct Repo {
  std::int64_t id = 0;
  std::string owner, name, description, defaultBranch;
  bool isPrivate = false, empty = false, archived = false;
  std::optional<bool> hasPullRequests;         // absent: the key is left out of answers
  bool hasIssues = true;                       // false: the issues unit is off
  std::optional<std::string> externalTracker;  // a URL: issues live elsewhere
  std::vector<std::pair<std::string, Access>> collaborators;
  std::string createdAt, updatedAt;
  std::optional<std::string> cloneURL;
  std::vector<std::string> branches;  // names, as git spells them
  std::optional<std::string> parent;  // "owner/name" of the repository this one is a fork of
  // Full names ("owner/name") the repository had before a rename or a transfer; Gitea keeps
  // them as redirects to it.
  std::vector<std::string> renamedFrom;
  std::vector<Label> labels;
  std::vector<Milestone> milestones;
  std::vector<Release> releases;
  std::vector<Issue> issues;  // ascending by number

  std::string fullName() const { return owner + "/" + name; }
  bool pullsEnabled() const { return !hasPullRequests.has_value() || *hasPullRequests; }
  // Gitea's issues unit: off, or replaced by an external tracker.
  bool issuesEnabled() const { return hasIssues && !externalTracker; }
  bool hasBranch(std::string_view name) const;
};

class Model {
 public:
  // Loads a scenario; on failure returns the reasons and leaves the model unusable.
  std::string load(const nlohmann::json& scenario, Seconds now);

  const Zone& zone() const { return zone_; }
  // Gitea's [api] MAX_RESPONSE_ITEMS: no page holds more.
  std::int64_t maxResponseItems() const { return maxResponseItems_; }
  TeamReviewForm teamReviewForm() const { return teamReviewForm_; }
  std::string now() const { return formatTime(nowSeconds(), zone_); }

  const std::vector<User>& users() const { return users_; }
  const std::vector<Org>& orgs() const { return orgs_; }
  std::vector<Repo>& repos() { return repos_; }
  const std::vector<Repo>& repos() const { return repos_; }

  const User* userByToken(std::string_view token) const;
  const User* findUser(std::string_view login) const;  // case-insensitive
  const Org* findOrg(std::string_view name) const;     // case-insensitive
  const Team* findTeam(std::int64_t id) const;
  const Org* orgOfTeam(std::int64_t id) const;
  static bool inTeam(const Team& team, std::string_view login);
  Repo* findRepo(std::string_view owner, std::string_view name);  // case-insensitive
  const Repo* findRepo(std::string_view owner, std::string_view name) const;
  const Repo* findRepo(std::string_view fullName) const;  // "owner/name"
  // The repository of `owner` forked from `base` (Gitea's GetForkedRepo), or null.
  const Repo* forkOf(const Repo& base, std::string_view owner) const;
  // The repository that once was owner/name (renamed or transferred), case-insensitive; only
  // asked when no repository has that name now.
  const Repo* findMoved(std::string_view owner, std::string_view name) const;
  // The account owning a repository: its id and whether it is an organisation.
  std::int64_t accountId(std::string_view login) const;

  // Whether the login is a member of the organisation (directly, as owner or through a team).
  bool isMember(const Org& org, std::string_view login) const;
  bool isOwner(const Org& org, std::string_view login) const;
  // What the login may do with the repository: owners and site administrators everything,
  // organisation members and teams as granted, collaborators as listed, others read a public one.
  Access accessOf(const Repo& repo, std::string_view login) const;
  // What was granted to the login (ownership, organisation, team, collaboration), leaving out
  // the reading everyone has of a public repository: Gitea's "individual" permission.
  Access grantedAccess(const Repo& repo, std::string_view login) const;
  // What the login may do with one unit of the repository (GetUserRepoPermission in
  // models/perm/access/repo_permission.go): as AccessOf, except that a team grants its
  // permission only on its units (an owner or admin team on every unit). A member whose teams
  // lack the unit reads it only where the repository is public or a grant other than a team
  // covers it. Whether the repository has the unit at all is the caller's matter.
  Access unitAccess(const Repo& repo, std::string_view login, std::string_view unit) const;
  // Gitea's requested_reviewers: for each reviewer, the latest review that is not dismissed and
  // is an approval, a change request or a request; the reviewers of those, oldest first.
  // Requests of teams are not among them (RequestedTeams).
  std::vector<std::string> requestedReviewers(const Issue& pr) const;
  // The teams asked to review: one request record each, oldest update first.
  std::vector<std::int64_t> requestedTeams(const Issue& pr) const;
  // What a review by `login` that approves or requests changes does to the requests of teams
  // (models/issues/review.go SubmitReview): in an organisation's repository, the request of every
  // team the reviewer is a member of is deleted.
  void dropTeamRequestsOf(const Repo& repo, Issue& pr, std::string_view login) const;

  Issue* findIssue(Repo& repo, std::int64_t number);
  Label* findLabel(Repo& repo, std::int64_t id);
  Milestone* findMilestone(Repo& repo, std::int64_t id);
  const Label* findLabel(const Repo& repo, std::int64_t id) const;
  const Milestone* findMilestone(const Repo& repo, std::int64_t id) const;
  // Open and closed items (issues and pull requests) of a milestone: given counts, else counted.
  std::int64_t milestoneCount(const Repo& repo, const Milestone& m, bool closed) const;

  std::int64_t nextIssueId() { return ++issueSeq_; }
  std::int64_t nextCommentId() { return ++commentSeq_; }
  std::int64_t nextLabelId() { return ++labelSeq_; }
  std::int64_t nextMilestoneId() { return ++milestoneSeq_; }
  std::int64_t nextRepoId() { return ++repoSeq_; }
  std::int64_t nextNumber(const Repo& repo) const;

 private:
  friend class Loader;
  Zone zone_;
  std::vector<User> users_;
  std::vector<Org> orgs_;
  std::vector<Repo> repos_;
  std::int64_t maxResponseItems_ = 50;
  TeamReviewForm teamReviewForm_ = TeamReviewForm::HiddenInList;
  std::int64_t accountSeq_ = 0, teamSeq_ = 0, repoSeq_ = 0, issueSeq_ = 1000, commentSeq_ = 5000,
               labelSeq_ = 300, milestoneSeq_ = 200, releaseSeq_ = 400;
};

// The same JSON value with its keys kept in order.
Json toOrdered(const nlohmann::json& j);

// Gitea's normal form of a token's scope list (models/auth/access_token_scope.go): one entry per
// category in Gitea's order, write standing for read too, every write at once as "all"; joined
// with ",". nullopt for a name that is not a scope of Gitea ("public-only" is not modelled).
std::optional<std::string> normalizeScopes(const std::vector<std::string>& scopes);
// Whether a normalised scope list grants `scope` ("read:issue", "write:repository", …).
bool scopesGrant(std::string_view normalized, std::string_view scope);

// ASCII case-insensitive equality (Gitea matches owner and repository names that way).
bool equalFold(std::string_view a, std::string_view b);

}  // namespace kivo::fakegitea
