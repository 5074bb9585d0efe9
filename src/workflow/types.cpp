// Decoding tables and accessors of the workflow records.
#include "workflow/types.hpp"

#include <re2/re2.h>

namespace kivo::workflow {

namespace {

using json::bind;

// Compiled at its first use, not before main: a command that needs no address pays nothing for it.
// Only the first match of the address counts.
const RE2& htmlURLRepoRe() {
  static const RE2 re("/([^/]+/[^/]+)/(?:issues|pulls)/[0-9]+");
  return re;
}

// Hands back a reference to one of the caller's strings, not a copy, so the strings pointed to
// must outlive its use. The order of the list is the order of preference.
const std::string& firstNonEmpty(std::initializer_list<const std::string*> texts) {
  // Static so that the reference returned when every text is empty stays valid after the call.
  static const std::string empty;
  for (const std::string* t : texts) {
    if (!t->empty()) return *t;
  }
  return empty;
}

// Builds a sort key by falling back from the update stamps to the creation stamps; the first
// non-empty one is used as written, without parsing.
std::string updatedKeyOf(const std::string& updatedAt, const std::string& updated,
                         const std::string& createdAt, const std::string& created) {
  const std::string& key = firstNonEmpty({&updatedAt, &updated, &createdAt, &created});
  // Compared as text, "9999" comes after a stamp such as "2024-05-01T10:00:00Z", so a record with
  // no stamp at all sorts as the newest instead of the oldest.
  return key.empty() ? "9999" : key;
}

std::string webURLOf(const std::string& htmlURL, const std::string& url) {
  return htmlURL.empty() ? url : htmlURL;
}

// An absent repository and one with an empty full name both give "", so callers need only one test
// before falling back.
std::string repoName(const std::optional<Repository>& r) { return r ? r->FullName : ""; }

// Either level may be missing: the ref itself, or the repository inside it.
std::string refRepoName(const std::optional<PRRef>& ref) { return ref ? repoName(ref->Repo) : ""; }

}  // namespace

std::string User::Name() const { return UserName.empty() ? Login : UserName; }

std::string Org::Account() const { return UserName.empty() ? Name : UserName; }

// A comment without a user record gives "", which callers cannot tell apart from a user with blank
// names.
std::string Comment::Author() const { return User ? User->Name() : ""; }

std::string PullRequest::Author() const { return User ? User->Name() : ""; }

// 0 counts as "not given": number 0 with index 7 yields 7, and 0 comes back only when index is 0
// as well.
int64_t Issue::Num() const { return Number != 0 ? Number : Index; }

std::string Issue::WebURL() const { return webURLOf(HTMLURL, URL); }
std::string PullRequest::WebURL() const { return webURLOf(HTMLURL, URL); }

std::string Issue::updatedKey() const {
  return updatedKeyOf(UpdatedAt, Updated, CreatedAt, Created);
}
std::string PullRequest::updatedKey() const {
  return updatedKeyOf(UpdatedAt, Updated, CreatedAt, Created);
}

// Prefers the name in the record and reads it out of the address only when that is empty; the
// result is still "" when the address has no issue or pull path.
std::string Issue::FullName() const {
  std::string name = repoName(Repository);
  return name.empty() ? repoFullNameFromURL(WebURL()) : name;
}

std::string PullRequest::FullName() const {
  // Base comes before head because a pull request from a fork has the fork as its head: base
  // "acme/tool" with head "bob/tool" must give "acme/tool", the repository the pull request
  // belongs to.
  for (std::string name : {repoName(Repository), refRepoName(Base), refRepoName(Head)}) {
    if (!name.empty()) return name;
  }
  return repoFullNameFromURL(WebURL());
}

std::string repoFullNameFromURL(std::string_view address) {
  std::string name;
  // The match is unanchored, so scheme, host and anything after the number are ignored.
  if (!RE2::PartialMatch(address, htmlURLRepoRe(), &name)) return "";
  return name;
}

// The pointer parameter is unnamed and never read; its type alone selects the overload. Like the
// other tables here, this one is built once, on first use, and returned by reference.
const json::FieldTable<User>& jsonFields(const User*) {
  static const json::FieldTable<User> t = {bind<&User::UserName>("username"),
                                           bind<&User::Login>("login")};
  return t;
}

const json::FieldTable<Comment>& jsonFields(const Comment*) {
  static const json::FieldTable<Comment> t = {bind<&Comment::Body>("body"),
                                              bind<&Comment::CreatedAt>("created_at"),
                                              bind<&Comment::User>("user")};
  return t;
}

const json::FieldTable<Repository>& jsonFields(const Repository*) {
  static const json::FieldTable<Repository> t = {bind<&Repository::FullName>("full_name")};
  return t;
}

const json::FieldTable<PRRef>& jsonFields(const PRRef*) {
  static const json::FieldTable<PRRef> t = {bind<&PRRef::Repo>("repo")};
  return t;
}

const json::FieldTable<pullMarker>& jsonFields(const pullMarker*) {
  // No keys are bound, so nothing inside the object is decoded into the record.
  static const json::FieldTable<pullMarker> t;
  return t;
}

// Binds both number keys and all four stamp keys because Num() and updatedKey() choose between
// them after decoding. Raw has no key here; jsonRaw fills it.
const json::FieldTable<Issue>& jsonFields(const Issue*) {
  static const json::FieldTable<Issue> t = {
      bind<&Issue::Number>("number"),
      bind<&Issue::Index>("index"),
      bind<&Issue::Title>("title"),
      bind<&Issue::State>("state"),
      bind<&Issue::Body>("body"),
      bind<&Issue::ClosedAt>("closed_at"),
      bind<&Issue::HTMLURL>("html_url"),
      bind<&Issue::URL>("url"),
      bind<&Issue::UpdatedAt>("updated_at"),
      bind<&Issue::Updated>("updated"),
      bind<&Issue::CreatedAt>("created_at"),
      bind<&Issue::Created>("created"),
      bind<&Issue::User>("user"),
      bind<&Issue::Assignee>("assignee"),
      bind<&Issue::Assignees>("assignees"),
      bind<&Issue::PullRequest>("pull_request"),
      bind<&Issue::Repository>("repository"),
      bind<&Issue::Milestone>("milestone"),
  };
  return t;
}

// Repository, base and head are all bound because FullName() tries them in turn.
const json::FieldTable<PullRequest>& jsonFields(const PullRequest*) {
  static const json::FieldTable<PullRequest> t = {
      bind<&PullRequest::Number>("number"),
      bind<&PullRequest::Title>("title"),
      bind<&PullRequest::HTMLURL>("html_url"),
      bind<&PullRequest::URL>("url"),
      bind<&PullRequest::UpdatedAt>("updated_at"),
      bind<&PullRequest::Updated>("updated"),
      bind<&PullRequest::CreatedAt>("created_at"),
      bind<&PullRequest::Created>("created"),
      bind<&PullRequest::User>("user"),
      bind<&PullRequest::RequestedReviewers>("requested_reviewers"),
      bind<&PullRequest::RequestedReviewersTeams>("requested_reviewers_teams"),
      bind<&PullRequest::Base>("base"),
      bind<&PullRequest::Head>("head"),
      bind<&PullRequest::Repository>("repository"),
  };
  return t;
}

const json::FieldTable<externalTracker>& jsonFields(const externalTracker*) {
  static const json::FieldTable<externalTracker> t;
  return t;
}

const json::FieldTable<issueMilestone>& jsonFields(const issueMilestone*) {
  static const json::FieldTable<issueMilestone> t = {bind<&issueMilestone::ID>("id")};
  return t;
}

const json::FieldTable<Repo>& jsonFields(const Repo*) {
  static const json::FieldTable<Repo> t = {bind<&Repo::Name>("name"), bind<&Repo::Empty>("empty"),
                                           bind<&Repo::HasPullRequests>("has_pull_requests"),
                                           bind<&Repo::HasIssues>("has_issues"),
                                           bind<&Repo::ExternalTracker>("external_tracker")};
  return t;
}

const json::FieldTable<Review>& jsonFields(const Review*) {
  static const json::FieldTable<Review> t = {bind<&Review::User>("user"),
                                             bind<&Review::Team>("team"),
                                             bind<&Review::State>("state"),
                                             bind<&Review::Dismissed>("dismissed"),
                                             bind<&Review::SubmittedAt>("submitted_at"),
                                             bind<&Review::UpdatedAt>("updated_at")};
  return t;
}

const json::FieldTable<Org>& jsonFields(const Org*) {
  static const json::FieldTable<Org> t = {bind<&Org::UserName>("username"),
                                          bind<&Org::Name>("name")};
  return t;
}

// Decodes the team list while keeping a distinction the list alone would lose: null sets Unlisted,
// whereas [] leaves it false.
Status decodeValue(const json::Value& v, RequestedTeams& out, std::string_view where) {
  // Set before the list is decoded, so the flag is written even when the decoding returns an
  // error.
  out.Unlisted = v.isNull();
  return json::decodeValue(v, out.Teams, where);
}

const json::FieldTable<Team>& jsonFields(const Team*) {
  static const json::FieldTable<Team> t = {bind<&Team::ID>("id"), bind<&Team::Name>("name"),
                                           bind<&Team::Organization>("organization")};
  return t;
}

// These two keys are enough to date an event and to tell one that only records a mention
// (xrefTimelineTypes) from real activity.
const json::FieldTable<TimelineEvent>& jsonFields(const TimelineEvent*) {
  static const json::FieldTable<TimelineEvent> t = {bind<&TimelineEvent::Type>("type"),
                                                    bind<&TimelineEvent::CreatedAt>("created_at")};
  return t;
}

const json::FieldTable<Milestone>& jsonFields(const Milestone*) {
  static const json::FieldTable<Milestone> t = {
      bind<&Milestone::ID>("id"),
      bind<&Milestone::Title>("title"),
      bind<&Milestone::State>("state"),
      bind<&Milestone::DueOn>("due_on"),
      bind<&Milestone::UpdatedAt>("updated_at"),
      bind<&Milestone::OpenIssues>("open_issues"),
      bind<&Milestone::ClosedIssues>("closed_issues"),
  };
  return t;
}

// Copies the text, so Raw does not depend on the buffer behind the view.
void jsonRaw(Issue& issue, std::string_view text) { issue.Raw.assign(text); }
void jsonRaw(PullRequest& pull, std::string_view text) { pull.Raw.assign(text); }

}  // namespace kivo::workflow
