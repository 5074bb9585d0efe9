// The Gitea records: the keys of users, labels, issues, comments, pull requests, reviews,
// repositories, organisations, teams, timeline events, milestones and releases that the
// commands read, one decoding table for each, and the accessors that choose between keys the
// server may send in place of each other (number or index, html_url or url, ...). Also the
// one builder of repository API paths. Pure values: no requests, no output.
//
// Every member has a default initializer so that designated initializers may name only some of
// them without warnings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.hpp"

namespace kivo::gitea {

// A Gitea account as other records carry it. Gitea sends the name under "login" and, for older
// clients, the same value under "username".
struct User {
  std::string userName{};
  std::string login{};

  // userName when it is not empty, else Login.
  std::string name() const;
};

// The name of the user; empty when it is absent.
std::string nameOf(const std::optional<User>& user);

struct Label {
  int64_t id = 0;
  std::string name{};
  std::string color{};
  std::string description{};
};

// One comment of an issue or pull request.
struct Comment {
  std::string body{};
  std::string createdAt{};  // kept as text: comments are ordered by comparing it as bytes
  std::optional<gitea::User> user{};

  std::string author() const { return nameOf(user); }
};

// No fields: any JSON object under "pull_request" makes Issue.PullRequest present, any under
// "external_tracker" Repo.ExternalTracker.
struct Marker {};

// The repository an issue or one end of a pull request is in, as the record names it.
struct RepoRef {
  std::string fullName{};  // owner/name
  std::string cloneUrl{};
  std::string htmlurl{};
  std::string sshurl{};
};

// A repository as an organisation's or the user's listing returns it. hasPullRequests and hasIssues
// absent count as enabled; only an explicit false disables them. An external tracker takes the
// issues elsewhere.
struct Repo {
  std::string name{};
  bool empty = false;
  std::optional<bool> hasPullRequests{};
  std::optional<bool> hasIssues{};
  std::optional<Marker> externalTracker{};
  std::string fullName{};  // owner/name
  std::string defaultBranch{};
  std::string description{};
  bool isPrivate = false;
  std::string updatedAt{};
  std::string htmlurl{};

  // Whether the repository keeps its issues here: Gitea answers 404 to their listing otherwise.
  bool issuesHere() const { return hasIssues.value_or(true) && !externalTracker; }
};

// A milestone of a repository.
struct Milestone {
  std::optional<int64_t> id{};
  std::string title{};
  std::string state{};
  std::optional<std::string> dueOn{};
  std::string updatedAt{};
  int64_t openIssues = 0;
  int64_t closedIssues = 0;
  std::string description{};
};

// The milestone an issue is in, as the issue carries it: only its id is read.
struct IssueMilestone {
  std::optional<int64_t> id{};
};

// An issue, or a pull request as an endpoint that mixes both returns it. The alternative keys
// (number/index, updated_at/updated, ...) are all kept as received; the accessors choose
// between them.
struct Issue {
  int64_t number = 0;
  int64_t index = 0;
  std::string title{};
  std::string state{};
  std::string body{};
  std::string closedAt{};
  std::string htmlurl{};
  std::string url{};
  std::string updatedAt{};
  std::string updated{};
  std::string createdAt{};
  std::string created{};
  std::optional<gitea::User> user{};
  std::optional<gitea::User> assignee{};
  std::vector<std::optional<gitea::User>> assignees{};
  std::vector<Label> labels{};
  std::optional<Marker> pullRequest{};
  std::optional<RepoRef> repository{};
  std::optional<IssueMilestone> milestone{};
  // The byte-exact JSON text of the object this issue was decoded from, when it was decoded as
  // KeepRaw<Issue>. Never read back or encoded.
  std::string raw{};

  std::string author() const { return nameOf(user); }
  // The names of Assignees in the order received, absent entries and empty names skipped.
  std::vector<std::string> assigneeNames() const;
  // Every label's name in the order received, empty names included.
  std::vector<std::string> labelNames() const;
  // Number when it is not 0, else Index.
  int64_t num() const;
  // HTMLURL when it is not empty, else URL (which may be empty too).
  std::string webUrl() const;
  // The first non-empty of updatedAt, Updated, createdAt, Created; "9999" when all are empty,
  // so undated records sort after dated ones.
  std::string updatedKey() const;
  // Repository.FullName when present and not empty, else the repository named by WebURL()
  // (empty when it names none).
  std::string fullName() const;
};

// An organisation of the current user.
struct Org {
  std::string userName{};
  std::string name{};

  // userName when it is not empty, else Name.
  std::string account() const;
};

// A team; Organization is set where Gitea sends it (the caller's teams, the teams asked to
// review a pull request).
struct Team {
  int64_t id = 0;
  std::string name{};
  std::optional<Org> organization{};
};

// requested_reviewers_teams of a pull request: the teams asked to review it (Gitea 1.23 on).
// Gitea's pull-request list sends the key as null from 1.23 on, for every pull request: that list
// leaves every team's request out (services/convert/pull.go ToAPIPullRequests never loads them),
// and only the pull request's own record and its reviews name them. Unlisted records that null.
struct RequestedTeams {
  std::vector<Team> teams{};
  bool unlisted = false;

  bool empty() const { return teams.empty(); }
  auto begin() const { return teams.begin(); }
  auto end() const { return teams.end(); }
};
Status decodeValue(const json::Value& v, RequestedTeams& out, std::string_view where);

// One end (head or base) of a pull request.
struct PRRef {
  std::string ref{};  // branch name
  std::string sha{};
  std::optional<RepoRef> repo{};
};

struct PullRequest {
  int64_t number = 0;
  std::string title{};
  std::string state{};
  std::string body{};
  std::string htmlurl{};
  std::string url{};
  std::string updatedAt{};
  std::string updated{};
  std::string createdAt{};
  std::string created{};
  std::optional<gitea::User> user{};
  // A null entry is a review asked of a team (Gitea 1.21 and 1.22 name no user for it there).
  std::vector<std::optional<gitea::User>> requestedReviewers{};
  RequestedTeams requestedReviewersTeams{};
  std::optional<PRRef> base{};
  std::optional<PRRef> head{};
  std::optional<RepoRef> repository{};
  std::string raw{};  // as Issue::Raw

  std::string author() const { return nameOf(user); }
  std::string headRef() const { return head ? head->ref : std::string(); }
  std::string baseRef() const { return base ? base->ref : std::string(); }
  std::string webUrl() const;      // as Issue::WebURL
  std::string updatedKey() const;  // as Issue::updatedKey
  // The first non-empty of Repository, Base.Repo and Head.Repo full names, else the repository
  // named by WebURL().
  std::string fullName() const;
};

// One review of a pull request (the server's answer to an approval among them), or a review
// requested (state REQUEST_REVIEW): of a user, or of a team (Team set, User null). submittedAt
// is when the record was made, updatedAt its last change.
struct Review {
  std::optional<gitea::User> user{};
  std::optional<gitea::Team> team{};
  std::string state{};
  bool dismissed = false;
  std::string submittedAt{};
  std::string updatedAt{};
  int64_t id = 0;
  int64_t number = 0;
  std::string body{};

  std::string author() const { return nameOf(user); }
};

// One event of an issue's timeline.
struct TimelineEvent {
  std::string type{};
  std::string createdAt{};
};

struct Release {
  std::string tagName{};
  std::string name{};
  bool draft = false;
  bool prerelease = false;
  std::string createdAt{};
  std::string publishedAt{};
  std::string htmlurl{};
};

// A record decoded together with its byte-exact JSON text (R::Raw), for the document itself or
// each element of the document's top-level array. Copying the text costs a fifth of the
// decoding, so only those who ask for it pay.
template <class R>
struct KeepRaw : R {};
template <class R>
Status decodeValue(const json::Value& v, KeepRaw<R>& out, std::string_view where) {
  return json::decodeValue(v, static_cast<R&>(out), where);
}
template <class R>
void jsonRaw(KeepRaw<R>& out, std::string_view text) {
  out.raw.assign(text);
}
// The records of a list decoded as KeepRaw<R>, raw texts and all.
template <class R>
std::vector<R> withoutKeeping(std::vector<KeepRaw<R>>&& kept) {
  std::vector<R> out;
  out.reserve(kept.size());
  for (KeepRaw<R>& r : kept) out.push_back(std::move(static_cast<R&>(r)));
  return out;
}

// "owner/name" from a web or API address of an issue or pull request (the first
// ".../owner/name/issues/N" or ".../pulls/N" in it); empty otherwise.
std::string repoFullNameFromURL(std::string_view address);

// "/repos/{owner}/{repo}", each name one percent-encoded path segment.
std::string repoPath(std::string_view owner, std::string_view repo);

// Decoding tables (kivo::json finds them by argument-dependent lookup).
const json::FieldTable<User>& jsonFields(const User*);
const json::FieldTable<Label>& jsonFields(const Label*);
const json::FieldTable<Comment>& jsonFields(const Comment*);
const json::FieldTable<Marker>& jsonFields(const Marker*);
const json::FieldTable<RepoRef>& jsonFields(const RepoRef*);
const json::FieldTable<Repo>& jsonFields(const Repo*);
const json::FieldTable<Milestone>& jsonFields(const Milestone*);
const json::FieldTable<IssueMilestone>& jsonFields(const IssueMilestone*);
const json::FieldTable<Issue>& jsonFields(const Issue*);
const json::FieldTable<Org>& jsonFields(const Org*);
const json::FieldTable<Team>& jsonFields(const Team*);
const json::FieldTable<PRRef>& jsonFields(const PRRef*);
const json::FieldTable<PullRequest>& jsonFields(const PullRequest*);
const json::FieldTable<Review>& jsonFields(const Review*);
const json::FieldTable<TimelineEvent>& jsonFields(const TimelineEvent*);
const json::FieldTable<Release>& jsonFields(const Release*);

}  // namespace kivo::gitea
