// JSON shapes of the stand-in server, key for key in the order Gitea 1.25 writes them.
#include "render.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

namespace kivo::fakegitea {

std::string EscapeSegment(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("-._~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

namespace {

Json OptText(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

std::string Render::RepoHTML(const fakegitea::Repo& r) const {
  return base_ + "/" + EscapeSegment(r.owner) + "/" + EscapeSegment(r.name);
}

std::string Render::RepoAPI(const fakegitea::Repo& r) const {
  return base_ + "/api/v1/repos/" + EscapeSegment(r.owner) + "/" + EscapeSegment(r.name);
}

std::string Render::IssueHTML(const fakegitea::Repo& r, const fakegitea::Issue& is) const {
  return RepoHTML(r) + (is.isPull ? "/pulls/" : "/issues/") + std::to_string(is.number);
}

Json Render::Owner(std::string_view login) const {
  const fakegitea::User* u = m_.FindUser(login);
  const fakegitea::Org* o = m_.FindOrg(login);
  std::string name = o ? o->name : u ? u->login : std::string(login);
  std::string created = FormatTime(Seconds(std::chrono::seconds(1577836800)), m_.zone());
  Json j;
  j["id"] = o ? o->id : u ? u->id : 0;
  j["login"] = name;
  j["login_name"] = "";
  j["source_id"] = 0;
  j["full_name"] = o ? o->fullName : u ? u->fullName : "";
  j["email"] = o ? "" : u ? u->email : "";
  j["avatar_url"] = base_ + "/avatars/" + EscapeSegment(name);
  j["html_url"] = base_ + "/" + EscapeSegment(name);
  j["language"] = "";
  j["is_admin"] = u ? u->isAdmin : false;
  j["last_login"] = created;
  j["created"] = created;
  j["restricted"] = false;
  j["active"] = true;
  j["prohibit_login"] = false;
  j["location"] = "";
  j["website"] = "";
  j["description"] = o ? o->description : "";
  j["visibility"] = "public";
  j["followers_count"] = 0;
  j["following_count"] = 0;
  j["starred_repos_count"] = 0;
  j["username"] = name;
  return j;
}

Json Render::User(const std::optional<std::string>& login) const {
  return login ? Owner(*login) : Json(nullptr);
}

Json Render::Org(const fakegitea::Org& o) const {
  Json j;
  j["id"] = o.id;
  j["name"] = o.name;
  j["full_name"] = o.fullName;
  j["email"] = "";
  j["avatar_url"] = base_ + "/avatars/" + EscapeSegment(o.name);
  j["description"] = o.description;
  j["website"] = "";
  j["location"] = "";
  j["visibility"] = "public";
  j["repo_admin_change_team_access"] = false;
  j["username"] = o.name;
  return j;
}

Json Render::Team(const fakegitea::Team& t, bool withOrg) const {
  static const std::vector<std::string> every = {"repo.code", "repo.issues", "repo.pulls",
                                                 "repo.releases"};
  const std::vector<std::string>& units = t.units ? *t.units : every;
  const fakegitea::Org* org = withOrg ? m_.OrgOfTeam(t.id) : nullptr;
  Json j;
  j["id"] = t.id;
  j["name"] = t.name;
  j["description"] = t.description;
  j["organization"] = org ? Org(*org) : Json(nullptr);
  j["includes_all_repositories"] = false;
  j["permission"] = t.permission;
  j["units"] = Json::array();
  j["units_map"] = Json::object();
  for (auto& u : units) {
    j["units"].push_back(u);
    j["units_map"][u] = t.permission;
  }
  j["can_create_org_repo"] = false;
  return j;
}

Json Render::Repo(const fakegitea::Repo& r, bool asParent) const {
  std::int64_t openIssues = 0, openPulls = 0;
  for (auto& is : r.issues)
    if (is.state == "open") ++(is.isPull ? openPulls : openIssues);
  std::string html = RepoHTML(r);
  Json j;
  j["id"] = r.id;
  j["owner"] = Owner(r.owner);
  j["name"] = r.name;
  j["full_name"] = r.FullName();
  j["description"] = r.description;
  j["empty"] = r.empty;
  j["private"] = r.isPrivate;
  // Gitea shows the parent of a fork without the parent's own parent.
  const fakegitea::Repo* parent = r.parent ? m_.FindRepo(*r.parent) : nullptr;
  j["fork"] = r.parent.has_value();
  j["template"] = false;
  j["parent"] = nullptr;
  if (parent && !asParent) {
    j["parent"] = Repo(*parent, true);
  }
  j["mirror"] = false;
  j["size"] = r.empty ? 0 : 42;
  j["language"] = "";
  j["languages_url"] = RepoAPI(r) + "/languages";
  j["html_url"] = html;
  j["url"] = RepoAPI(r);
  j["link"] = "";
  j["ssh_url"] = "git@127.0.0.1:" + r.FullName() + ".git";
  j["clone_url"] = r.cloneURL.value_or(html + ".git");
  j["original_url"] = "";
  j["website"] = "";
  j["stars_count"] = 0;
  j["forks_count"] = std::count_if(m_.repos().begin(), m_.repos().end(), [&](auto& other) {
    return other.parent && EqualFold(*other.parent, r.FullName());
  });
  j["watchers_count"] = 1;
  j["open_issues_count"] = openIssues;
  j["open_pr_counter"] = openPulls;
  j["release_counter"] = r.releases.size();
  j["default_branch"] = r.defaultBranch;
  j["archived"] = r.archived;
  j["created_at"] = r.createdAt;
  j["updated_at"] = r.updatedAt;
  j["archived_at"] = FormatTime(Seconds(), m_.zone());
  Access access = viewer_ ? m_.AccessOf(r, *viewer_) : Access::Admin;
  j["permissions"] = {{"admin", access >= Access::Admin},
                      {"push", access >= Access::Write},
                      {"pull", access >= Access::Read}};
  j["has_code"] = true;
  // Gitea sends one tracker or the other, and neither when the issues unit is off.
  j["has_issues"] = r.hasIssues || r.externalTracker.has_value();
  if (r.externalTracker) {
    j["external_tracker"] = {{"external_tracker_url", *r.externalTracker},
                             {"external_tracker_format", ""},
                             {"external_tracker_style", "numeric"},
                             {"external_tracker_regexp_pattern", ""}};
  } else if (r.hasIssues) {
    j["internal_tracker"] = {{"enable_time_tracker", true},
                             {"allow_only_contributors_to_track_time", true},
                             {"enable_issue_dependencies", true}};
  }
  j["has_wiki"] = true;
  if (r.hasPullRequests) j["has_pull_requests"] = *r.hasPullRequests;
  j["has_projects"] = false;
  j["projects_mode"] = "all";
  j["has_releases"] = true;
  j["has_packages"] = false;
  j["has_actions"] = false;
  j["ignore_whitespace_conflicts"] = false;
  j["allow_merge_commits"] = true;
  j["allow_rebase"] = true;
  j["allow_rebase_explicit"] = true;
  j["allow_squash_merge"] = true;
  j["allow_fast_forward_only_merge"] = true;
  j["allow_rebase_update"] = true;
  j["allow_manual_merge"] = false;
  j["autodetect_manual_merge"] = false;
  j["default_delete_branch_after_merge"] = false;
  j["default_merge_style"] = "merge";
  j["default_allow_maintainer_edit"] = false;
  j["avatar_url"] = "";
  j["internal"] = false;
  j["mirror_interval"] = "";
  j["object_format_name"] = "sha1";
  j["mirror_updated"] = "0001-01-01T00:00:00Z";
  j["topics"] = nullptr;
  j["licenses"] = nullptr;
  return j;
}

Json Render::Label(const fakegitea::Repo& r, const fakegitea::Label& l) const {
  Json j;
  j["id"] = l.id;
  j["name"] = l.name;
  j["exclusive"] = false;
  j["is_archived"] = false;
  j["color"] = l.color;
  j["description"] = l.description;
  j["url"] = RepoAPI(r) + "/labels/" + std::to_string(l.id);
  return j;
}

Json Render::Milestone(const fakegitea::Repo& r, const fakegitea::Milestone& ms) const {
  Json j;
  j["id"] = ms.id;
  j["title"] = ms.title;
  j["description"] = ms.description;
  j["state"] = ms.state;
  j["open_issues"] = m_.MilestoneCount(r, ms, false);
  j["closed_issues"] = m_.MilestoneCount(r, ms, true);
  j["created_at"] = ms.createdAt;
  j["updated_at"] = ms.updatedAt;
  j["closed_at"] = OptText(ms.closedAt);
  j["due_on"] = OptText(ms.dueOn);
  return j;
}

Json Render::Release(const fakegitea::Repo& r, const fakegitea::Release& rel) const {
  std::string html = RepoHTML(r) + "/releases/tag/" + EscapeSegment(rel.tagName);
  Json j;
  j["id"] = rel.id;
  j["tag_name"] = rel.tagName;
  j["target_commitish"] = r.defaultBranch;
  j["name"] = rel.name;
  j["body"] = rel.body;
  j["url"] = RepoAPI(r) + "/releases/" + std::to_string(rel.id);
  j["html_url"] = html;
  j["tarball_url"] = RepoHTML(r) + "/archive/" + EscapeSegment(rel.tagName) + ".tar.gz";
  j["zipball_url"] = RepoHTML(r) + "/archive/" + EscapeSegment(rel.tagName) + ".zip";
  j["upload_url"] = RepoAPI(r) + "/releases/" + std::to_string(rel.id) + "/assets";
  j["draft"] = rel.draft;
  j["prerelease"] = rel.prerelease;
  j["created_at"] = rel.createdAt;
  j["published_at"] = rel.publishedAt;
  j["author"] = Owner(rel.author);
  j["assets"] = Json::array();
  return j;
}

Json Render::LabelList(const fakegitea::Repo& r, const fakegitea::Issue& is) const {
  Json out = Json::array();
  for (auto id : is.labelIDs)
    if (auto* l = m_.FindLabel(r, id)) out.push_back(Label(r, *l));
  return out;
}

Json Render::MilestoneOf(const fakegitea::Repo& r, const fakegitea::Issue& is) const {
  if (!is.milestoneID) return nullptr;
  auto* ms = m_.FindMilestone(r, *is.milestoneID);
  return ms ? Milestone(r, *ms) : Json(nullptr);
}

Json Render::Assignees(const fakegitea::Issue& is) const {
  if (is.assignees.empty()) return nullptr;
  Json out = Json::array();
  for (auto& a : is.assignees) out.push_back(Owner(a));
  return out;
}

Json Render::Issue(const fakegitea::Repo& r, const fakegitea::Issue& is) const {
  Json j;
  j["id"] = is.id;
  j["url"] = RepoAPI(r) + "/issues/" + std::to_string(is.number);
  j["html_url"] = IssueHTML(r, is);
  j["number"] = is.number;
  j["user"] = User(is.user);
  j["original_author"] = "";
  j["original_author_id"] = 0;
  j["title"] = is.title;
  j["body"] = is.body;
  j["ref"] = "";
  j["assets"] = Json::array();
  j["labels"] = LabelList(r, is);
  j["milestone"] = MilestoneOf(r, is);
  j["assignee"] = is.assignees.empty() ? Json(nullptr) : Owner(is.assignees.front());
  j["assignees"] = Assignees(is);
  j["state"] = is.state;
  j["is_locked"] = false;
  j["comments"] = is.comments.size();
  j["created_at"] = is.createdAt;
  j["updated_at"] = is.updatedAt;
  j["closed_at"] = OptText(is.closedAt);
  j["due_date"] = nullptr;
  j["time_estimate"] = 0;
  if (is.isPull) {
    j["pull_request"] = {{"merged", is.merged},
                         {"merged_at", OptText(is.mergedAt)},
                         {"draft", WorkInProgress(is)},
                         {"html_url", IssueHTML(r, is)}};
  } else {
    j["pull_request"] = nullptr;
  }
  j["repository"] = {
      {"id", r.id}, {"name", r.name}, {"owner", r.owner}, {"full_name", r.FullName()}};
  j["pin_order"] = 0;
  return j;
}

Json Render::Branch(const fakegitea::Repo& r, const fakegitea::Branch& b) const {
  Json repo = nullptr;
  std::int64_t repoID = 0;
  std::string label = b.ref;
  if (b.ownRepo) {
    repo = Repo(r);
    repoID = r.id;
  } else if (b.repo) {
    const fakegitea::Repo* other = m_.FindRepo(*b.repo);
    // A repository outside the scenario (a fork elsewhere) is shaped from its name alone.
    fakegitea::Repo outside;
    if (!other) {
      auto slash = b.repo->find('/');
      outside.owner = b.repo->substr(0, slash);
      outside.name = slash == std::string::npos ? "" : b.repo->substr(slash + 1);
      outside.defaultBranch = "main";
      outside.createdAt = outside.updatedAt = r.createdAt;
      other = &outside;
    }
    repo = Repo(*other);
    repoID = other->id;
    if (!EqualFold(other->owner, r.owner)) label = other->owner + ":" + b.ref;
  }
  if (b.cloneURL && repo.is_object()) repo["clone_url"] = *b.cloneURL;
  Json j;
  j["label"] = label;
  j["ref"] = b.ref;
  j["sha"] = b.sha;
  j["repo_id"] = repoID;
  j["repo"] = repo;
  return j;
}

Json Render::Pull(const fakegitea::Repo& r, const fakegitea::Issue& pr, bool inList) const {
  std::string html = IssueHTML(r, pr);
  Json reviewers = Json::array();
  for (auto& rv : m_.RequestedReviewers(pr)) reviewers.push_back(Owner(rv));
  // Requests of teams: objects with their organisation (1.23 on), null entries after the users
  // (1.21, 1.22: the team's request has no user), or, in a list converted in one batch, nothing,
  // with both lists null when empty.
  TeamReviewForm form = m_.teamReviewForm();
  bool hidden = form == TeamReviewForm::HiddenInList && inList;
  Json teams = Json::array();
  for (auto id : m_.RequestedTeams(pr)) {
    const fakegitea::Team* team = m_.FindTeam(id);
    if (form == TeamReviewForm::NullEntry) {
      reviewers.push_back(nullptr);
    } else if (team && !hidden) {
      teams.push_back(Team(*team, true));
    }
  }
  Json j;
  j["id"] = pr.id;
  j["url"] = html;
  j["number"] = pr.number;
  j["user"] = User(pr.user);
  j["title"] = pr.title;
  j["body"] = pr.body;
  j["labels"] = LabelList(r, pr);
  j["milestone"] = MilestoneOf(r, pr);
  j["assignee"] = pr.assignees.empty() ? Json(nullptr) : Owner(pr.assignees.front());
  j["assignees"] = Assignees(pr);
  j["requested_reviewers"] = hidden && reviewers.empty() ? Json(nullptr) : reviewers;
  if (form != TeamReviewForm::NullEntry) j["requested_reviewers_teams"] = hidden ? Json() : teams;
  j["state"] = pr.state;
  j["draft"] = WorkInProgress(pr);
  j["is_locked"] = false;
  j["comments"] = pr.comments.size();
  j["review_comments"] = 0;
  j["additions"] = 12;
  j["deletions"] = 3;
  j["changed_files"] = 2;
  j["html_url"] = html;
  j["diff_url"] = html + ".diff";
  j["patch_url"] = html + ".patch";
  j["mergeable"] = pr.state == "open";
  j["merged"] = pr.merged;
  j["merged_at"] = OptText(pr.mergedAt);
  j["merge_commit_sha"] = pr.merged ? Json(pr.head.sha) : Json(nullptr);
  j["merged_by"] = nullptr;
  j["allow_maintainer_edit"] = false;
  j["base"] = Branch(r, pr.base);
  j["head"] = pr.headNull ? Json(nullptr) : Branch(r, pr.head);
  // Gitea names the head by the pull request's own ref when the branch is gone, and when the
  // repository it was in is gone too (a deleted fork: no repository, repo_id -1); the label
  // keeps the branch's name.
  bool forkGone = !pr.head.ownRepo && !pr.head.repo;
  if (!pr.headNull && (pr.headDeleted || forkGone)) {
    j["head"]["ref"] = "refs/pull/" + std::to_string(pr.number) + "/head";
    if (forkGone) j["head"]["repo_id"] = -1;
  }
  j["merge_base"] = pr.base.sha;
  j["due_date"] = nullptr;
  j["created_at"] = pr.createdAt;
  j["updated_at"] = pr.updatedAt;
  j["closed_at"] = OptText(pr.closedAt);
  j["pin_order"] = 0;
  return j;
}

Json Render::Comment(const fakegitea::Repo& r, const fakegitea::Issue& is,
                     const fakegitea::Comment& c) const {
  Json j;
  j["id"] = c.id;
  j["html_url"] = IssueHTML(r, is) + "#issuecomment-" + std::to_string(c.id);
  j["pull_request_url"] = is.isPull ? IssueHTML(r, is) : "";
  j["issue_url"] = is.isPull ? "" : IssueHTML(r, is);
  j["user"] = User(c.user);
  j["original_author"] = "";
  j["original_author_id"] = 0;
  j["body"] = c.body;
  j["assets"] = Json::array();
  j["created_at"] = c.createdAt;
  j["updated_at"] = c.updatedAt;
  return j;
}

Json Render::Event(const fakegitea::Repo& r, const fakegitea::Issue& is,
                   const fakegitea::Event& e) const {
  Json j;
  j["id"] = e.id;
  j["type"] = e.type;
  j["html_url"] = IssueHTML(r, is) + "#issuecomment-" + std::to_string(e.id);
  j["pull_request_url"] = is.isPull ? IssueHTML(r, is) : "";
  j["issue_url"] = is.isPull ? "" : IssueHTML(r, is);
  j["user"] = User(e.user);
  j["body"] = e.body;
  j["created_at"] = e.createdAt;
  j["updated_at"] = e.createdAt;
  j["old_project_id"] = 0;
  j["project_id"] = 0;
  j["old_milestone"] = nullptr;
  j["milestone"] = nullptr;
  j["tracked_time"] = nullptr;
  j["old_title"] = "";
  j["new_title"] = "";
  j["old_ref"] = "";
  j["new_ref"] = "";
  j["ref_issue"] = e.refIssue.is_null() ? Json(nullptr) : e.refIssue;
  j["ref_comment"] = nullptr;
  j["ref_action"] = "";
  j["ref_commit_sha"] = "";
  j["review_id"] = 0;
  j["label"] = nullptr;
  j["assignee"] = nullptr;
  j["assignee_team"] = nullptr;
  j["removed_assignee"] = false;
  j["resolve_doer"] = nullptr;
  j["dependent_issue"] = nullptr;
  return j;
}

Json Render::Review(const fakegitea::Repo& r, const fakegitea::Issue& pr,
                    const fakegitea::Review& rv) const {
  Json j;
  j["id"] = rv.id;
  const fakegitea::Team* team = rv.teamID ? m_.FindTeam(*rv.teamID) : nullptr;
  j["user"] = rv.teamID ? Json(nullptr) : Owner(rv.user);
  j["team"] = team ? Team(*team) : Json(nullptr);
  j["state"] = rv.state;
  j["body"] = rv.body;
  j["commit_id"] = rv.commitID;
  j["stale"] = rv.stale;
  j["official"] = rv.official;
  j["dismissed"] = rv.dismissed;
  j["comments_count"] = 0;
  j["submitted_at"] = rv.submittedAt;
  j["updated_at"] = rv.UpdatedAt();
  j["html_url"] = IssueHTML(r, pr) + "#issuecomment-" + std::to_string(rv.id);
  j["pull_request_url"] = IssueHTML(r, pr);
  return j;
}

Json Render::Error(std::string_view message) const {
  return Json{{"message", message}, {"url", base_ + "/api/swagger"}};
}

std::vector<fakegitea::Event> Render::Timeline(const fakegitea::Issue& is) const {
  std::vector<fakegitea::Event> out;
  for (auto& c : is.comments)
    out.push_back({c.id, "comment", c.user, c.body, c.createdAt, nullptr});
  out.insert(out.end(), is.events.begin(), is.events.end());
  auto key = [](const fakegitea::Event& e) {
    auto t = ParseTime(e.createdAt);
    std::int64_t secs =
        t ? t->time_since_epoch().count() : std::numeric_limits<std::int64_t>::min();
    return std::make_pair(secs, e.id);
  };
  std::stable_sort(out.begin(), out.end(),
                   [&](const auto& a, const auto& b) { return key(a) < key(b); });
  return out;
}

Json Render::State() const {
  Json j;
  j["users"] = Json::array();
  for (auto& u : m_.users()) {
    Json uj = Owner(u.login);
    uj["token"] = u.token;
    j["users"].push_back(uj);
  }
  j["orgs"] = Json::array();
  for (auto& o : m_.orgs()) {
    Json oj = Org(o);
    oj["members"] = o.members;
    oj["teams"] = Json::array();
    for (auto& t : o.teams) {
      Json tj = Team(t);
      tj["members"] = t.members;
      oj["teams"].push_back(tj);
    }
    j["orgs"].push_back(oj);
  }
  j["repos"] = Json::array();
  for (auto& r : m_.repos()) {
    Json rj = Repo(r);
    rj["branches"] = r.branches;
    rj["labels"] = Json::array();
    for (auto& l : r.labels) rj["labels"].push_back(Label(r, l));
    rj["milestones"] = Json::array();
    for (auto& ms : r.milestones) rj["milestones"].push_back(Milestone(r, ms));
    rj["releases"] = Json::array();
    for (auto& rel : r.releases) rj["releases"].push_back(Release(r, rel));
    rj["issues"] = Json::array();
    rj["pulls"] = Json::array();
    for (auto& is : r.issues) {
      Json ij = Issue(r, is);
      ij["comment_list"] = Json::array();
      for (auto& c : is.comments) ij["comment_list"].push_back(Comment(r, is, c));
      ij["timeline"] = Json::array();
      for (auto& e : Timeline(is)) ij["timeline"].push_back(Event(r, is, e));
      rj["issues"].push_back(ij);
      if (!is.isPull) continue;
      Json pj = Pull(r, is);
      pj["reviews"] = Json::array();
      for (auto& rv : is.reviews) pj["reviews"].push_back(Review(r, is, rv));
      rj["pulls"].push_back(pj);
    }
    j["repos"].push_back(rj);
  }
  return j;
}

}  // namespace kivo::fakegitea
