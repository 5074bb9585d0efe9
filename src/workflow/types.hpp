// The workflow records: the few keys of issues, pull requests, users,
// comments, repositories, organisations, teams, timeline events and
// milestones that the workflow views need, their decoding tables and their
// accessors; plus the records the scanner builds (Work, PullItem, RepoPulls,
// orgIssue). Pure values: no requests, no output. Depends on base only.
//
// These are separate types from the records of the daily operations layer
// that share some of their names. Every member has a default initializer so
// that designated initializers may name only some of them without warnings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.hpp"

namespace kivo::workflow {

// A Gitea account as other records carry it.
struct User {
  std::string UserName{};
  std::string Login{};

  // UserName when it is not empty, else Login.
  std::string Name() const;
};

// One comment of an issue or pull request.
struct Comment {
  std::string Body{};
  std::string CreatedAt{};  // kept as text: comments are ordered by comparing it as bytes
  std::optional<workflow::User> User{};

  // The name of User; empty when it is absent.
  std::string Author() const;
};

// The repository a record belongs to: "owner/name".
struct Repository {
  std::string FullName{};
};

// One end (base or head) of a pull request.
struct PRRef {
  std::optional<Repository> Repo{};
};

// No fields: any JSON object under "pull_request" makes Issue.PullRequest present.
struct pullMarker {};

// No fields either: any JSON object under "external_tracker" makes Repo.ExternalTracker present.
struct externalTracker {};

// The milestone an issue is in, as the issue carries it.
struct issueMilestone {
  std::optional<int64_t> ID{};
};

// An issue, or a pull request as an endpoint that mixes both returns it.
// The alternative keys (number/index, updated_at/updated, ...) are all kept
// as received; the accessors choose between them.
struct Issue {
  int64_t Number = 0;
  int64_t Index = 0;
  std::string Title{};
  std::string State{};
  std::string Body{};
  std::string ClosedAt{};
  std::string HTMLURL{};
  std::string URL{};
  std::string UpdatedAt{};
  std::string Updated{};
  std::string CreatedAt{};
  std::string Created{};
  std::optional<workflow::User> User{};
  std::optional<workflow::User> Assignee{};
  std::vector<workflow::User> Assignees{};
  std::optional<pullMarker> PullRequest{};
  std::optional<workflow::Repository> Repository{};
  std::optional<issueMilestone> Milestone{};
  // The byte-exact JSON text of the object this issue was decoded from.
  // Never read back or encoded.
  std::string Raw{};

  // Number when it is not 0, else Index.
  int64_t Num() const;
  int64_t issueNumber() const { return Num(); }
  // HTMLURL when it is not empty, else URL (which may be empty too).
  std::string WebURL() const;
  // The first non-empty of UpdatedAt, Updated, CreatedAt, Created; "9999"
  // when all are empty, so undated records sort after dated ones.
  std::string updatedKey() const;
  // Repository.FullName when present and not empty, else the repository
  // named by WebURL() (empty when it names none).
  std::string FullName() const;
};

// An organisation of the current user.
struct Org {
  std::string UserName{};
  std::string Name{};

  // UserName when it is not empty, else Name.
  std::string Account() const;
};

// A team; Organization is set where Gitea sends it (the caller's teams, the teams asked to
// review a pull request).
struct Team {
  int64_t ID = 0;
  std::string Name{};
  std::optional<Org> Organization{};
};

// requested_reviewers_teams of a pull request: the teams asked to review it (Gitea 1.23 on).
// Gitea's pull-request list sends the key as null from 1.23 on, for every pull request: that list
// leaves every team's request out (services/convert/pull.go ToAPIPullRequests never loads them),
// and only the pull request's own record and its reviews name them. Unlisted records that null.
struct RequestedTeams {
  std::vector<Team> Teams{};
  bool Unlisted = false;

  bool empty() const { return Teams.empty(); }
  auto begin() const { return Teams.begin(); }
  auto end() const { return Teams.end(); }
};
Status decodeValue(const json::Value& v, RequestedTeams& out, std::string_view where);

// An open pull request as the pulls listing returns it.
struct PullRequest {
  int64_t Number = 0;
  std::string Title{};
  std::string HTMLURL{};
  std::string URL{};
  std::string UpdatedAt{};
  std::string Updated{};
  std::string CreatedAt{};
  std::string Created{};
  std::optional<workflow::User> User{};
  // A null entry is a review asked of a team (Gitea 1.21 and 1.22 name no user for it there).
  std::vector<std::optional<workflow::User>> RequestedReviewers{};
  RequestedTeams RequestedReviewersTeams{};
  std::optional<PRRef> Base{};
  std::optional<PRRef> Head{};
  std::optional<workflow::Repository> Repository{};
  std::string Raw{};  // as Issue::Raw

  // The name of User; empty when it is absent.
  std::string Author() const;
  std::string WebURL() const;      // as Issue::WebURL
  std::string updatedKey() const;  // as Issue::updatedKey
  // The first non-empty of Repository, Base.Repo and Head.Repo full names,
  // else the repository named by WebURL().
  std::string FullName() const;
};

// A repository of an organisation. HasPullRequests and HasIssues absent count
// as enabled; only an explicit false disables them. An external tracker (any
// JSON object under "external_tracker") takes the issues elsewhere.
struct Repo {
  std::string Name{};
  bool Empty = false;
  std::optional<bool> HasPullRequests{};
  std::optional<bool> HasIssues{};
  std::optional<externalTracker> ExternalTracker{};

  // Whether the repository keeps its issues here: Gitea answers 404 to their listing otherwise.
  bool IssuesHere() const { return HasIssues.value_or(true) && !ExternalTracker; }
};

// One review of a pull request, or a review requested (state REQUEST_REVIEW): of a user, or of
// a team (Team set, User null). SubmittedAt is when the record was made, UpdatedAt its last
// change (see ReviewSubmitted).
struct Review {
  std::optional<workflow::User> User{};
  std::optional<workflow::Team> Team{};
  std::string State{};
  bool Dismissed = false;
  std::string SubmittedAt{};
  std::string UpdatedAt{};
};

// One event of an issue's timeline.
struct TimelineEvent {
  std::string Type{};
  std::string CreatedAt{};
};

// An open milestone of a repository.
struct Milestone {
  std::optional<int64_t> ID{};
  std::string Title{};
  std::string State{};
  std::optional<std::string> DueOn{};
  std::string UpdatedAt{};
  int64_t OpenIssues = 0;
  int64_t ClosedIssues = 0;
};

// The single next thing to do. Type is "pull" or "issue"; Role is "author",
// "reviewer" or empty (issues); Repo is "owner/name".
struct Work {
  std::string Type{};
  std::string Role{};
  std::string Repo{};
  int64_t Number = 0;
  std::string Title{};
  std::string URL{};
};

// One open pull request with the organisation and repository under which a
// scan found it.
struct PullItem {
  std::string Owner{};
  std::string Repo{};
  PullRequest Pull{};
};

// All open pull requests of one repository.
struct RepoPulls {
  std::string Owner{};
  std::string Repo{};
  std::vector<PullRequest> Pulls{};
};

// One issue with the organisation and repository under which it was found.
struct orgIssue {
  std::string Owner{};
  std::string Repo{};
  workflow::Issue Issue{};
};

// "owner/name" from a web or API address of an issue or pull request (the
// first ".../owner/name/issues/N" or ".../pulls/N" in it); empty otherwise.
std::string repoFullNameFromURL(std::string_view address);

// Decoding tables (kivo::json finds them by argument-dependent lookup).
const json::FieldTable<User>& jsonFields(const User*);
const json::FieldTable<Comment>& jsonFields(const Comment*);
const json::FieldTable<Repository>& jsonFields(const Repository*);
const json::FieldTable<PRRef>& jsonFields(const PRRef*);
const json::FieldTable<pullMarker>& jsonFields(const pullMarker*);
const json::FieldTable<Issue>& jsonFields(const Issue*);
const json::FieldTable<PullRequest>& jsonFields(const PullRequest*);
const json::FieldTable<externalTracker>& jsonFields(const externalTracker*);
const json::FieldTable<issueMilestone>& jsonFields(const issueMilestone*);
const json::FieldTable<Repo>& jsonFields(const Repo*);
const json::FieldTable<Review>& jsonFields(const Review*);
const json::FieldTable<Org>& jsonFields(const Org*);
const json::FieldTable<Team>& jsonFields(const Team*);
const json::FieldTable<TimelineEvent>& jsonFields(const TimelineEvent*);
const json::FieldTable<Milestone>& jsonFields(const Milestone*);
// Keep a private copy of the object's text after a successful decode.
void jsonRaw(Issue& issue, std::string_view text);
void jsonRaw(PullRequest& pull, std::string_view text);

}  // namespace kivo::workflow
