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
  std::string UserName{};
  std::string Login{};

  // UserName when it is not empty, else Login.
  std::string Name() const;
};

// The name of the user; empty when it is absent.
std::string NameOf(const std::optional<User>& user);

struct Label {
  int64_t ID = 0;
  std::string Name{};
  std::string Color{};
  std::string Description{};
};

// One comment of an issue or pull request.
struct Comment {
  std::string Body{};
  std::string CreatedAt{};  // kept as text: comments are ordered by comparing it as bytes
  std::optional<gitea::User> User{};

  std::string Author() const { return NameOf(User); }
};

// No fields: any JSON object under "pull_request" makes Issue.PullRequest present, any under
// "external_tracker" Repo.ExternalTracker.
struct Marker {};

// The repository an issue or one end of a pull request is in, as the record names it.
struct RepoRef {
  std::string FullName{};  // owner/name
  std::string CloneURL{};
  std::string HTMLURL{};
  std::string SSHURL{};
};

// A repository as an organisation's or the user's listing returns it. HasPullRequests and HasIssues
// absent count as enabled; only an explicit false disables them. An external tracker takes the
// issues elsewhere.
struct Repo {
  std::string Name{};
  bool Empty = false;
  std::optional<bool> HasPullRequests{};
  std::optional<bool> HasIssues{};
  std::optional<Marker> ExternalTracker{};
  std::string FullName{};  // owner/name
  std::string DefaultBranch{};
  std::string Description{};
  bool Private = false;
  std::string UpdatedAt{};
  std::string HTMLURL{};

  // Whether the repository keeps its issues here: Gitea answers 404 to their listing otherwise.
  bool IssuesHere() const { return HasIssues.value_or(true) && !ExternalTracker; }
};

// A milestone of a repository.
struct Milestone {
  std::optional<int64_t> ID{};
  std::string Title{};
  std::string State{};
  std::optional<std::string> DueOn{};
  std::string UpdatedAt{};
  int64_t OpenIssues = 0;
  int64_t ClosedIssues = 0;
  std::string Description{};
};

// The milestone an issue is in, as the issue carries it: only its id is read.
struct IssueMilestone {
  std::optional<int64_t> ID{};
};

// An issue, or a pull request as an endpoint that mixes both returns it. The alternative keys
// (number/index, updated_at/updated, ...) are all kept as received; the accessors choose
// between them.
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
  std::optional<gitea::User> User{};
  std::optional<gitea::User> Assignee{};
  std::vector<std::optional<gitea::User>> Assignees{};
  std::vector<Label> Labels{};
  std::optional<Marker> PullRequest{};
  std::optional<RepoRef> Repository{};
  std::optional<IssueMilestone> Milestone{};
  // The byte-exact JSON text of the object this issue was decoded from, when it was decoded as
  // KeepRaw<Issue>. Never read back or encoded.
  std::string Raw{};

  std::string Author() const { return NameOf(User); }
  // The names of Assignees in the order received, absent entries and empty names skipped.
  std::vector<std::string> AssigneeNames() const;
  // Every label's name in the order received, empty names included.
  std::vector<std::string> LabelNames() const;
  // Number when it is not 0, else Index.
  int64_t Num() const;
  // HTMLURL when it is not empty, else URL (which may be empty too).
  std::string WebURL() const;
  // The first non-empty of UpdatedAt, Updated, CreatedAt, Created; "9999" when all are empty,
  // so undated records sort after dated ones.
  std::string updatedKey() const;
  // Repository.FullName when present and not empty, else the repository named by WebURL()
  // (empty when it names none).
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

// One end (head or base) of a pull request.
struct PRRef {
  std::string Ref{};  // branch name
  std::string SHA{};
  std::optional<RepoRef> Repo{};
};

struct PullRequest {
  int64_t Number = 0;
  std::string Title{};
  std::string State{};
  std::string Body{};
  std::string HTMLURL{};
  std::string URL{};
  std::string UpdatedAt{};
  std::string Updated{};
  std::string CreatedAt{};
  std::string Created{};
  std::optional<gitea::User> User{};
  // A null entry is a review asked of a team (Gitea 1.21 and 1.22 name no user for it there).
  std::vector<std::optional<gitea::User>> RequestedReviewers{};
  RequestedTeams RequestedReviewersTeams{};
  std::optional<PRRef> Base{};
  std::optional<PRRef> Head{};
  std::optional<RepoRef> Repository{};
  std::string Raw{};  // as Issue::Raw

  std::string Author() const { return NameOf(User); }
  std::string HeadRef() const { return Head ? Head->Ref : std::string(); }
  std::string BaseRef() const { return Base ? Base->Ref : std::string(); }
  std::string WebURL() const;      // as Issue::WebURL
  std::string updatedKey() const;  // as Issue::updatedKey
  // The first non-empty of Repository, Base.Repo and Head.Repo full names, else the repository
  // named by WebURL().
  std::string FullName() const;
};

// One review of a pull request (the server's answer to an approval among them), or a review
// requested (state REQUEST_REVIEW): of a user, or of a team (Team set, User null). SubmittedAt
// is when the record was made, UpdatedAt its last change.
struct Review {
  std::optional<gitea::User> User{};
  std::optional<gitea::Team> Team{};
  std::string State{};
  bool Dismissed = false;
  std::string SubmittedAt{};
  std::string UpdatedAt{};
  int64_t ID = 0;
  int64_t Number = 0;
  std::string Body{};

  std::string Author() const { return NameOf(User); }
};

// One event of an issue's timeline.
struct TimelineEvent {
  std::string Type{};
  std::string CreatedAt{};
};

struct Release {
  std::string TagName{};
  std::string Name{};
  bool Draft = false;
  bool Prerelease = false;
  std::string CreatedAt{};
  std::string PublishedAt{};
  std::string HTMLURL{};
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
  out.Raw.assign(text);
}
// The records of a list decoded as KeepRaw<R>, raw texts and all.
template <class R>
std::vector<R> WithoutKeeping(std::vector<KeepRaw<R>>&& kept) {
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
