// Decoding tables and accessors of the Gitea records, and the repository path builder.
#include "gitea/records.hpp"

#include <re2/re2.h>

#include <initializer_list>

#include "base/url.hpp"

namespace kivo::gitea {

namespace {

using json::bind;

// Compiled at its first use, not before main: a command that needs no address pays nothing for it.
// Only the first match of the address counts.
const RE2& htmlURLRepoRe() {
  // The match needs two segments right before "issues" or "pulls", so
  // ".../api/v1/repos/o/r/issues/7" gives "o/r" and not "repos/o". The digits are required: the
  // address of a listing names no repository.
  static const RE2 re("/([^/]+/[^/]+)/(?:issues|pulls)/[0-9]+");
  return re;
}

// Returns a reference to one of the caller's strings, or to the static empty one, so nothing is
// copied. The result lives only as long as the strings passed in.
const std::string& firstNonEmpty(std::initializer_list<const std::string*> texts) {
  static const std::string empty;
  for (const std::string* t : texts) {
    if (!t->empty()) return *t;
  }
  return empty;
}

// The order of the arguments is the order of preference: a time of change is taken before a time
// of creation, whichever spelling of the key carried it.
std::string updatedKeyOf(const std::string& updatedAt, const std::string& updated,
                         const std::string& createdAt, const std::string& created) {
  const std::string& key = firstNonEmpty({&updatedAt, &updated, &createdAt, &created});
  // Keys are compared as text, and "9999" is greater than any timestamp that starts with a
  // present-day year such as "2024-".
  return key.empty() ? "9999" : key;
}

std::string webURLOf(const std::string& htmlURL, const std::string& url) {
  return htmlURL.empty() ? url : htmlURL;
}

// An absent repository and one with an empty full name both give the empty text, so callers have
// one case to test before they fall back.
std::string repoName(const std::optional<RepoRef>& r) { return r ? r->fullName : ""; }

// Either the end of the pull request or its repository may be absent; both give the empty text.
std::string refRepoName(const std::optional<PRRef>& ref) { return ref ? repoName(ref->repo) : ""; }

}  // namespace

std::string User::name() const { return userName.empty() ? login : userName; }

std::string nameOf(const std::optional<User>& user) { return user ? user->name() : ""; }

std::string Org::account() const { return userName.empty() ? name : userName; }

// The result can be shorter than assignees, so positions in the two lists do not correspond.
std::vector<std::string> Issue::assigneeNames() const {
  std::vector<std::string> names;
  for (const std::optional<gitea::User>& a : assignees) {
    // nameOf gives the empty text for an absent user, so this one test drops null entries and
    // nameless accounts alike.
    if (std::string name = nameOf(a); !name.empty()) names.push_back(std::move(name));
  }
  return names;
}

// Unlike assigneeNames, this keeps empty names, so the result has one name for each label, at the
// same position.
std::vector<std::string> Issue::labelNames() const {
  std::vector<std::string> names;
  names.reserve(labels.size());
  for (const Label& l : labels) names.push_back(l.name);
  return names;
}

// 0 is the members' default and so stands for a key that was not received. With number 0 and index
// 12 the result is 12; with both absent it is 0.
int64_t Issue::num() const { return number != 0 ? number : index; }

std::string Issue::webUrl() const { return webURLOf(htmlurl, url); }
std::string PullRequest::webUrl() const { return webURLOf(htmlurl, url); }

std::string Issue::updatedKey() const {
  return updatedKeyOf(updatedAt, updated, createdAt, created);
}
std::string PullRequest::updatedKey() const {
  return updatedKeyOf(updatedAt, updated, createdAt, created);
}

// The address is parsed only when the record itself names no repository. webUrl may give an API
// address here, which the pattern accepts too.
std::string Issue::fullName() const {
  std::string name = repoName(repository);
  return name.empty() ? repoFullNameFromURL(webUrl()) : name;
}

// The base comes before the head because a pull request belongs to the repository it is to be
// merged into; for one opened from a fork, the head names the fork.
std::string PullRequest::fullName() const {
  // The list holds copies, all three made before the first test, so returning one leaves the
  // record untouched.
  for (std::string name : {repoName(repository), refRepoName(base), refRepoName(head)}) {
    if (!name.empty()) return name;
  }
  return repoFullNameFromURL(webUrl());
}

std::string repoFullNameFromURL(std::string_view address) {
  std::string name;
  // PartialMatch searches anywhere in the address, so the scheme, host and any path prefix before
  // the owner do not matter, nor does a fragment after the number.
  if (!RE2::PartialMatch(address, htmlURLRepoRe(), &name)) return "";
  return name;
}

// The result begins with "/" and has none at its end, so a caller appends the rest of the path
// with its own leading slash.
std::string repoPath(std::string_view owner, std::string_view repo) {
  return "/repos/" + url::pathSegmentEscape(owner) + "/" + url::pathSegmentEscape(repo);
}

Status decodeValue(const json::Value& v, RequestedTeams& out, std::string_view where) {
  // Set on every call, so a reused record does not keep the flag of an earlier value. empty()
  // looks at teams alone; this flag is what tells a null from a list with no teams in it.
  out.unlisted = v.isNull();
  return json::decodeValue(v, out.teams, where);
}

// The pointer parameter is never read: its type alone selects the overload, here and in the tables
// below. Each table is a local static, built at the first call and kept until the program ends, so
// the returned reference stays valid.
const json::FieldTable<User>& jsonFields(const User*) {
  static const json::FieldTable<User> t = {bind<&User::userName>("username"),
                                           bind<&User::login>("login")};
  return t;
}

const json::FieldTable<Label>& jsonFields(const Label*) {
  static const json::FieldTable<Label> t = {bind<&Label::id>("id"), bind<&Label::name>("name"),
                                            bind<&Label::color>("color"),
                                            bind<&Label::description>("description")};
  return t;
}

// The author is decoded as a nested User through that type's own table, and stays absent as an
// optional rather than as a user with empty names.
const json::FieldTable<Comment>& jsonFields(const Comment*) {
  static const json::FieldTable<Comment> t = {bind<&Comment::body>("body"),
                                              bind<&Comment::createdAt>("created_at"),
                                              bind<&Comment::user>("user")};
  return t;
}

const json::FieldTable<Marker>& jsonFields(const Marker*) {
  // No key is bound because only the presence of the object matters to the optional that holds it.
  static const json::FieldTable<Marker> t;
  return t;
}

// has_pull_requests and has_issues go into optionals so that an absent key stays distinct from an
// explicit false; issuesHere depends on that difference.
const json::FieldTable<Repo>& jsonFields(const Repo*) {
  static const json::FieldTable<Repo> t = {
      bind<&Repo::name>("name"),
      bind<&Repo::empty>("empty"),
      bind<&Repo::hasPullRequests>("has_pull_requests"),
      bind<&Repo::hasIssues>("has_issues"),
      bind<&Repo::externalTracker>("external_tracker"),
      bind<&Repo::fullName>("full_name"),
      bind<&Repo::defaultBranch>("default_branch"),
      bind<&Repo::description>("description"),
      bind<&Repo::isPrivate>("private"),
      bind<&Repo::updatedAt>("updated_at"),
      bind<&Repo::htmlurl>("html_url"),
  };
  return t;
}

const json::FieldTable<RepoRef>& jsonFields(const RepoRef*) {
  static const json::FieldTable<RepoRef> t = {
      bind<&RepoRef::fullName>("full_name"), bind<&RepoRef::cloneUrl>("clone_url"),
      bind<&RepoRef::htmlurl>("html_url"), bind<&RepoRef::sshurl>("ssh_url")};
  return t;
}

// id and due_on are optionals, so a milestone without them is not mistaken for one with id 0 or an
// empty date. The two counts fall back to 0.
const json::FieldTable<Milestone>& jsonFields(const Milestone*) {
  static const json::FieldTable<Milestone> t = {
      bind<&Milestone::id>("id"),
      bind<&Milestone::title>("title"),
      bind<&Milestone::state>("state"),
      bind<&Milestone::dueOn>("due_on"),
      bind<&Milestone::updatedAt>("updated_at"),
      bind<&Milestone::openIssues>("open_issues"),
      bind<&Milestone::closedIssues>("closed_issues"),
      bind<&Milestone::description>("description"),
  };
  return t;
}

const json::FieldTable<IssueMilestone>& jsonFields(const IssueMilestone*) {
  static const json::FieldTable<IssueMilestone> t = {bind<&IssueMilestone::id>("id")};
  return t;
}

// Both spellings of a key have a member each; binding them to one would let the order of keys in
// the answer decide, instead of the accessors. Issue::raw has no entry here because jsonRaw fills
// it, not a key of the object.
const json::FieldTable<Issue>& jsonFields(const Issue*) {
  static const json::FieldTable<Issue> t = {
      bind<&Issue::number>("number"),
      bind<&Issue::index>("index"),
      bind<&Issue::title>("title"),
      bind<&Issue::state>("state"),
      bind<&Issue::body>("body"),
      bind<&Issue::closedAt>("closed_at"),
      bind<&Issue::htmlurl>("html_url"),
      bind<&Issue::url>("url"),
      bind<&Issue::updatedAt>("updated_at"),
      bind<&Issue::updated>("updated"),
      bind<&Issue::createdAt>("created_at"),
      bind<&Issue::created>("created"),
      bind<&Issue::user>("user"),
      bind<&Issue::assignee>("assignee"),
      bind<&Issue::assignees>("assignees"),
      bind<&Issue::labels>("labels"),
      bind<&Issue::pullRequest>("pull_request"),
      bind<&Issue::repository>("repository"),
      bind<&Issue::milestone>("milestone"),
  };
  return t;
}

// Both keys are kept as received, and account() chooses between them, so a new key for the name
// needs a change there too.
const json::FieldTable<Org>& jsonFields(const Org*) {
  static const json::FieldTable<Org> t = {bind<&Org::userName>("username"),
                                          bind<&Org::name>("name")};
  return t;
}

const json::FieldTable<Team>& jsonFields(const Team*) {
  static const json::FieldTable<Team> t = {bind<&Team::id>("id"), bind<&Team::name>("name"),
                                           bind<&Team::organization>("organization")};
  return t;
}

const json::FieldTable<PRRef>& jsonFields(const PRRef*) {
  static const json::FieldTable<PRRef> t = {bind<&PRRef::ref>("ref"), bind<&PRRef::sha>("sha"),
                                            bind<&PRRef::repo>("repo")};
  return t;
}

// A pull request has no "index" entry, unlike an issue, so number has no substitute.
// requested_reviewers_teams is a RequestedTeams, whose own decodeValue above records a null.
const json::FieldTable<PullRequest>& jsonFields(const PullRequest*) {
  static const json::FieldTable<PullRequest> t = {
      bind<&PullRequest::number>("number"),
      bind<&PullRequest::title>("title"),
      bind<&PullRequest::state>("state"),
      bind<&PullRequest::body>("body"),
      bind<&PullRequest::htmlurl>("html_url"),
      bind<&PullRequest::url>("url"),
      bind<&PullRequest::updatedAt>("updated_at"),
      bind<&PullRequest::updated>("updated"),
      bind<&PullRequest::createdAt>("created_at"),
      bind<&PullRequest::created>("created"),
      bind<&PullRequest::user>("user"),
      bind<&PullRequest::requestedReviewers>("requested_reviewers"),
      bind<&PullRequest::requestedReviewersTeams>("requested_reviewers_teams"),
      bind<&PullRequest::base>("base"),
      bind<&PullRequest::head>("head"),
      bind<&PullRequest::repository>("repository"),
  };
  return t;
}

const json::FieldTable<Review>& jsonFields(const Review*) {
  // "ID" matches the server's "id" by the case-blind key rule, and names the field in the
  // message of an answer whose id is not a number.
  static const json::FieldTable<Review> t = {
      bind<&Review::user>("user"),
      bind<&Review::team>("team"),
      bind<&Review::state>("state"),
      bind<&Review::dismissed>("dismissed"),
      bind<&Review::submittedAt>("submitted_at"),
      bind<&Review::updatedAt>("updated_at"),
      bind<&Review::id>("ID"),
      bind<&Review::number>("number"),
      bind<&Review::body>("body"),
  };
  return t;
}

// Only the kind and the time of an event are bound; a command that needs more of it must add both
// a member and an entry here.
const json::FieldTable<TimelineEvent>& jsonFields(const TimelineEvent*) {
  static const json::FieldTable<TimelineEvent> t = {bind<&TimelineEvent::type>("type"),
                                                    bind<&TimelineEvent::createdAt>("created_at")};
  return t;
}

// created_at and published_at stay separate members, with no accessor that chooses between them as
// there is for issues.
const json::FieldTable<Release>& jsonFields(const Release*) {
  static const json::FieldTable<Release> t = {
      bind<&Release::tagName>("tag_name"),     bind<&Release::name>("name"),
      bind<&Release::draft>("draft"),          bind<&Release::prerelease>("prerelease"),
      bind<&Release::createdAt>("created_at"), bind<&Release::publishedAt>("published_at"),
      bind<&Release::htmlurl>("html_url")};
  return t;
}

}  // namespace kivo::gitea
