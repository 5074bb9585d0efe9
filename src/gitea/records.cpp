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
  static const RE2 re("/([^/]+/[^/]+)/(?:issues|pulls)/[0-9]+");
  return re;
}

const std::string& firstNonEmpty(std::initializer_list<const std::string*> texts) {
  static const std::string empty;
  for (const std::string* t : texts) {
    if (!t->empty()) return *t;
  }
  return empty;
}

std::string updatedKeyOf(const std::string& updatedAt, const std::string& updated,
                         const std::string& createdAt, const std::string& created) {
  const std::string& key = firstNonEmpty({&updatedAt, &updated, &createdAt, &created});
  return key.empty() ? "9999" : key;
}

std::string webURLOf(const std::string& htmlURL, const std::string& url) {
  return htmlURL.empty() ? url : htmlURL;
}

std::string repoName(const std::optional<RepoRef>& r) { return r ? r->FullName : ""; }

std::string refRepoName(const std::optional<PRRef>& ref) { return ref ? repoName(ref->Repo) : ""; }

}  // namespace

std::string User::Name() const { return UserName.empty() ? Login : UserName; }

std::string NameOf(const std::optional<User>& user) { return user ? user->Name() : ""; }

std::string Org::Account() const { return UserName.empty() ? Name : UserName; }

std::vector<std::string> Issue::AssigneeNames() const {
  std::vector<std::string> names;
  for (const std::optional<gitea::User>& a : Assignees) {
    if (std::string name = NameOf(a); !name.empty()) names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> Issue::LabelNames() const {
  std::vector<std::string> names;
  names.reserve(Labels.size());
  for (const Label& l : Labels) names.push_back(l.Name);
  return names;
}

int64_t Issue::Num() const { return Number != 0 ? Number : Index; }

std::string Issue::WebURL() const { return webURLOf(HTMLURL, URL); }
std::string PullRequest::WebURL() const { return webURLOf(HTMLURL, URL); }

std::string Issue::updatedKey() const {
  return updatedKeyOf(UpdatedAt, Updated, CreatedAt, Created);
}
std::string PullRequest::updatedKey() const {
  return updatedKeyOf(UpdatedAt, Updated, CreatedAt, Created);
}

std::string Issue::FullName() const {
  std::string name = repoName(Repository);
  return name.empty() ? repoFullNameFromURL(WebURL()) : name;
}

std::string PullRequest::FullName() const {
  for (std::string name : {repoName(Repository), refRepoName(Base), refRepoName(Head)}) {
    if (!name.empty()) return name;
  }
  return repoFullNameFromURL(WebURL());
}

std::string repoFullNameFromURL(std::string_view address) {
  std::string name;
  if (!RE2::PartialMatch(address, htmlURLRepoRe(), &name)) return "";
  return name;
}

std::string repoPath(std::string_view owner, std::string_view repo) {
  return "/repos/" + url::PathSegmentEscape(owner) + "/" + url::PathSegmentEscape(repo);
}

Status decodeValue(const json::Value& v, RequestedTeams& out, std::string_view where) {
  out.Unlisted = v.isNull();
  return json::decodeValue(v, out.Teams, where);
}

const json::FieldTable<User>& jsonFields(const User*) {
  static const json::FieldTable<User> t = {bind<&User::UserName>("username"),
                                           bind<&User::Login>("login")};
  return t;
}

const json::FieldTable<Label>& jsonFields(const Label*) {
  static const json::FieldTable<Label> t = {bind<&Label::ID>("id"), bind<&Label::Name>("name"),
                                            bind<&Label::Color>("color"),
                                            bind<&Label::Description>("description")};
  return t;
}

const json::FieldTable<Comment>& jsonFields(const Comment*) {
  static const json::FieldTable<Comment> t = {bind<&Comment::Body>("body"),
                                              bind<&Comment::CreatedAt>("created_at"),
                                              bind<&Comment::User>("user")};
  return t;
}

const json::FieldTable<Marker>& jsonFields(const Marker*) {
  static const json::FieldTable<Marker> t;
  return t;
}

const json::FieldTable<Repo>& jsonFields(const Repo*) {
  static const json::FieldTable<Repo> t = {
      bind<&Repo::Name>("name"),
      bind<&Repo::Empty>("empty"),
      bind<&Repo::HasPullRequests>("has_pull_requests"),
      bind<&Repo::HasIssues>("has_issues"),
      bind<&Repo::ExternalTracker>("external_tracker"),
      bind<&Repo::FullName>("full_name"),
      bind<&Repo::DefaultBranch>("default_branch"),
      bind<&Repo::Description>("description"),
      bind<&Repo::Private>("private"),
      bind<&Repo::UpdatedAt>("updated_at"),
      bind<&Repo::HTMLURL>("html_url"),
  };
  return t;
}

const json::FieldTable<RepoRef>& jsonFields(const RepoRef*) {
  static const json::FieldTable<RepoRef> t = {
      bind<&RepoRef::FullName>("full_name"), bind<&RepoRef::CloneURL>("clone_url"),
      bind<&RepoRef::HTMLURL>("html_url"), bind<&RepoRef::SSHURL>("ssh_url")};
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
      bind<&Milestone::Description>("description"),
  };
  return t;
}

const json::FieldTable<IssueMilestone>& jsonFields(const IssueMilestone*) {
  static const json::FieldTable<IssueMilestone> t = {bind<&IssueMilestone::ID>("id")};
  return t;
}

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
      bind<&Issue::Labels>("labels"),
      bind<&Issue::PullRequest>("pull_request"),
      bind<&Issue::Repository>("repository"),
      bind<&Issue::Milestone>("milestone"),
  };
  return t;
}

const json::FieldTable<Org>& jsonFields(const Org*) {
  static const json::FieldTable<Org> t = {bind<&Org::UserName>("username"),
                                          bind<&Org::Name>("name")};
  return t;
}

const json::FieldTable<Team>& jsonFields(const Team*) {
  static const json::FieldTable<Team> t = {bind<&Team::ID>("id"), bind<&Team::Name>("name"),
                                           bind<&Team::Organization>("organization")};
  return t;
}

const json::FieldTable<PRRef>& jsonFields(const PRRef*) {
  static const json::FieldTable<PRRef> t = {bind<&PRRef::Ref>("ref"), bind<&PRRef::SHA>("sha"),
                                            bind<&PRRef::Repo>("repo")};
  return t;
}

const json::FieldTable<PullRequest>& jsonFields(const PullRequest*) {
  static const json::FieldTable<PullRequest> t = {
      bind<&PullRequest::Number>("number"),
      bind<&PullRequest::Title>("title"),
      bind<&PullRequest::State>("state"),
      bind<&PullRequest::Body>("body"),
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

const json::FieldTable<Review>& jsonFields(const Review*) {
  // "ID" matches the server's "id" by the case-blind key rule, and names the field in the
  // message of an answer whose id is not a number.
  static const json::FieldTable<Review> t = {
      bind<&Review::User>("user"),
      bind<&Review::Team>("team"),
      bind<&Review::State>("state"),
      bind<&Review::Dismissed>("dismissed"),
      bind<&Review::SubmittedAt>("submitted_at"),
      bind<&Review::UpdatedAt>("updated_at"),
      bind<&Review::ID>("ID"),
      bind<&Review::Number>("number"),
      bind<&Review::Body>("body"),
  };
  return t;
}

const json::FieldTable<TimelineEvent>& jsonFields(const TimelineEvent*) {
  static const json::FieldTable<TimelineEvent> t = {bind<&TimelineEvent::Type>("type"),
                                                    bind<&TimelineEvent::CreatedAt>("created_at")};
  return t;
}

const json::FieldTable<Release>& jsonFields(const Release*) {
  static const json::FieldTable<Release> t = {
      bind<&Release::TagName>("tag_name"),     bind<&Release::Name>("name"),
      bind<&Release::Draft>("draft"),          bind<&Release::Prerelease>("prerelease"),
      bind<&Release::CreatedAt>("created_at"), bind<&Release::PublishedAt>("published_at"),
      bind<&Release::HTMLURL>("html_url")};
  return t;
}

}  // namespace kivo::gitea
