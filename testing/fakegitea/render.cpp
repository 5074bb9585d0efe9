// JSON shapes of the stand-in server, key for key in the order Gitea 1.25 writes them.
#include "render.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

namespace kivo::fakegitea {

std::string escapeSegment(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a byte of 0x80 or more would be negative as a signed char, and c >>
  // 4 would then index outside the hex table.
  for (unsigned char c : s) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("-._~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first, then low half: '/' is 0x2F and becomes %2F, and a two-byte UTF-8
      // character becomes two such triplets.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

namespace {

// An absent value must reach the client as null, not as an empty string. Both arms are wrapped in
// Json so that the conditional has one type.
Json optText(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

// Owner and name are escaped separately, so the slash between them stays a separator while a slash
// inside either one becomes %2F.
std::string Render::repoHtml(const fakegitea::Repo& r) const {
  return base_ + "/" + escapeSegment(r.owner) + "/" + escapeSegment(r.name);
}

std::string Render::repoApi(const fakegitea::Repo& r) const {
  return base_ + "/api/v1/repos/" + escapeSegment(r.owner) + "/" + escapeSegment(r.name);
}

// Issues and pulls share one record type, so isPull alone decides the path. Other methods add
// anchors or suffixes to this result, so it must end with the number.
std::string Render::issueHtml(const fakegitea::Repo& r, const fakegitea::Issue& is) const {
  return repoHtml(r) + (is.isPull ? "/pulls/" : "/issues/") + std::to_string(is.number);
}

// Shapes a user or an organisation in the user form. An organisation wins when both lookups
// succeed. A login that matches neither still gives a full record, with id 0 and the given text as
// its name, so callers never get null from here.
Json Render::owner(std::string_view login) const {
  const fakegitea::User* u = m_.findUser(login);
  const fakegitea::Org* o = m_.findOrg(login);
  // Takes the spelling stored in the model over the caller's, so the names and URLs below agree
  // with the stored record.
  std::string name = o ? o->name : u ? u->login : std::string(login);
  // A fixed instant keeps the record the same from run to run; only the model's zone affects how
  // it is written.
  std::string created = formatTime(Seconds(std::chrono::seconds(1577836800)), m_.zone());
  Json j;
  j["id"] = o ? o->id : u ? u->id : 0;
  j["login"] = name;
  j["login_name"] = "";
  j["source_id"] = 0;
  j["full_name"] = o ? o->fullName : u ? u->fullName : "";
  j["email"] = o ? "" : u ? u->email : "";
  j["avatar_url"] = base_ + "/avatars/" + escapeSegment(name);
  j["html_url"] = base_ + "/" + escapeSegment(name);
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

// Only an absent login gives null. A login that is present but unknown still gives the fallback
// record of owner().
Json Render::user(const std::optional<std::string>& login) const {
  return login ? owner(*login) : Json(nullptr);
}

Json Render::org(const fakegitea::Org& o) const {
  Json j;
  j["id"] = o.id;
  j["name"] = o.name;
  j["full_name"] = o.fullName;
  j["email"] = "";
  j["avatar_url"] = base_ + "/avatars/" + escapeSegment(o.name);
  j["description"] = o.description;
  j["website"] = "";
  j["location"] = "";
  j["visibility"] = "public";
  j["repo_admin_change_team_access"] = false;
  j["username"] = o.name;
  return j;
}

Json Render::team(const fakegitea::Team& t, bool withOrg) const {
  static const std::vector<std::string> every = {"repo.code", "repo.issues", "repo.pulls",
                                                 "repo.releases"};
  // An unset unit list means the four defaults, while a list that is set but empty stays empty.
  // The defaults are static, so the reference remains valid in either case.
  const std::vector<std::string>& units = t.units ? *t.units : every;
  const fakegitea::Org* orgFound = withOrg ? m_.orgOfTeam(t.id) : nullptr;
  Json j;
  j["id"] = t.id;
  j["name"] = t.name;
  j["description"] = t.description;
  j["organization"] = orgFound ? org(*orgFound) : Json(nullptr);
  j["includes_all_repositories"] = false;
  j["permission"] = t.permission;
  // Starting from an explicit array and object makes a team without units show [] and {}, where an
  // untouched value would be null.
  j["units"] = Json::array();
  j["units_map"] = Json::object();
  for (auto& u : units) {
    j["units"].push_back(u);
    // The model holds one permission per team, so each unit repeats it: "write" with two units
    // gives two map entries, both "write".
    j["units_map"][u] = t.permission;
  }
  j["can_create_org_repo"] = false;
  return j;
}

Json Render::repo(const fakegitea::Repo& r, bool asParent) const {
  std::int64_t openIssues = 0, openPulls = 0;
  // Issues and pulls lie in the same list and are counted apart: three open entries of which one
  // is a pull give open_issues_count 2 and open_pr_counter 1.
  for (auto& is : r.issues)
    if (is.state == "open") ++(is.isPull ? openPulls : openIssues);
  std::string html = repoHtml(r);
  Json j;
  j["id"] = r.id;
  j["owner"] = owner(r.owner);
  j["name"] = r.name;
  j["full_name"] = r.fullName();
  j["description"] = r.description;
  j["empty"] = r.empty;
  j["private"] = r.isPrivate;
  // Gitea shows the parent of a fork without the parent's own parent.
  const fakegitea::Repo* parent = r.parent ? m_.findRepo(*r.parent) : nullptr;
  // Depends on the parent being named, not found: a fork whose parent is not in the model shows
  // fork true with parent null.
  j["fork"] = r.parent.has_value();
  j["template"] = false;
  j["parent"] = nullptr;
  // The nested call passes asParent, which stops the recursion after one level, even if two
  // repositories name each other as parent.
  if (parent && !asParent) {
    j["parent"] = repo(*parent, true);
  }
  j["mirror"] = false;
  j["size"] = r.empty ? 0 : 42;
  j["language"] = "";
  j["languages_url"] = repoApi(r) + "/languages";
  j["html_url"] = html;
  j["url"] = repoApi(r);
  j["link"] = "";
  j["ssh_url"] = "git@127.0.0.1:" + r.fullName() + ".git";
  j["clone_url"] = r.cloneURL.value_or(html + ".git");
  j["original_url"] = "";
  j["website"] = "";
  j["stars_count"] = 0;
  // Scans the whole model for repositories that name this one as parent, so only direct forks
  // count. The match is by full name, which also works for a record that branch() made up.
  j["forks_count"] = std::count_if(m_.repos().begin(), m_.repos().end(), [&](auto& other) {
    return other.parent && equalFold(*other.parent, r.fullName());
  });
  j["watchers_count"] = 1;
  j["open_issues_count"] = openIssues;
  j["open_pr_counter"] = openPulls;
  j["release_counter"] = r.releases.size();
  j["default_branch"] = r.defaultBranch;
  j["archived"] = r.archived;
  j["created_at"] = r.createdAt;
  j["updated_at"] = r.updatedAt;
  j["archived_at"] = formatTime(Seconds(), m_.zone());
  // Without a viewer the record shows full permissions. The comparisons below rely on Access being
  // ordered from weaker to stronger: Write gives push and pull true and admin false.
  Access access = viewer_ ? m_.accessOf(r, *viewer_) : Access::Admin;
  j["permissions"] = {{"admin", access >= Access::Admin},
                      {"push", access >= Access::Write},
                      {"pull", access >= Access::Read}};
  j["has_code"] = true;
  // Gitea sends one tracker or the other, and neither when the issues unit is off.
  j["has_issues"] = r.hasIssues || r.externalTracker.has_value();
  // The external tracker is tested first, so it wins when a repository has both, and
  // internal_tracker is then left out.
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
  // When the model leaves this unset, the key is missing from the answer, which a client can tell
  // apart from false.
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

Json Render::label(const fakegitea::Repo& r, const fakegitea::Label& l) const {
  Json j;
  j["id"] = l.id;
  j["name"] = l.name;
  j["exclusive"] = false;
  j["is_archived"] = false;
  j["color"] = l.color;
  j["description"] = l.description;
  j["url"] = repoApi(r) + "/labels/" + std::to_string(l.id);
  return j;
}

Json Render::milestone(const fakegitea::Repo& r, const fakegitea::Milestone& ms) const {
  Json j;
  j["id"] = ms.id;
  j["title"] = ms.title;
  j["description"] = ms.description;
  j["state"] = ms.state;
  // The last argument picks the side to count: false for open items, true for closed ones.
  j["open_issues"] = m_.milestoneCount(r, ms, false);
  j["closed_issues"] = m_.milestoneCount(r, ms, true);
  j["created_at"] = ms.createdAt;
  j["updated_at"] = ms.updatedAt;
  j["closed_at"] = optText(ms.closedAt);
  j["due_on"] = optText(ms.dueOn);
  return j;
}

Json Render::release(const fakegitea::Repo& r, const fakegitea::Release& rel) const {
  // The tag must stay one path segment: "v1/rc" becomes v1%2Frc in the URLs, while tag_name below
  // keeps the raw text.
  std::string html = repoHtml(r) + "/releases/tag/" + escapeSegment(rel.tagName);
  Json j;
  j["id"] = rel.id;
  j["tag_name"] = rel.tagName;
  j["target_commitish"] = r.defaultBranch;
  j["name"] = rel.name;
  j["body"] = rel.body;
  j["url"] = repoApi(r) + "/releases/" + std::to_string(rel.id);
  j["html_url"] = html;
  j["tarball_url"] = repoHtml(r) + "/archive/" + escapeSegment(rel.tagName) + ".tar.gz";
  j["zipball_url"] = repoHtml(r) + "/archive/" + escapeSegment(rel.tagName) + ".zip";
  j["upload_url"] = repoApi(r) + "/releases/" + std::to_string(rel.id) + "/assets";
  j["draft"] = rel.draft;
  j["prerelease"] = rel.prerelease;
  j["created_at"] = rel.createdAt;
  j["published_at"] = rel.publishedAt;
  j["author"] = owner(rel.author);
  j["assets"] = Json::array();
  return j;
}

// Follows the order of the item's label ids and silently drops an id that the repository has no
// label for. With no labels the result is an empty array, unlike assignees(), which gives null.
Json Render::labelList(const fakegitea::Repo& r, const fakegitea::Issue& is) const {
  Json out = Json::array();
  for (auto id : is.labelIDs)
    if (auto* l = m_.findLabel(r, id)) out.push_back(label(r, *l));
  return out;
}

// An item without a milestone and one whose milestone id is not found look the same to the client:
// both give null.
Json Render::milestoneOf(const fakegitea::Repo& r, const fakegitea::Issue& is) const {
  if (!is.milestoneID) return nullptr;
  auto* ms = m_.findMilestone(r, *is.milestoneID);
  return ms ? milestone(r, *ms) : Json(nullptr);
}

// No assignees gives null, not an empty array; issue() and pull() both depend on this form.
Json Render::assignees(const fakegitea::Issue& is) const {
  if (is.assignees.empty()) return nullptr;
  Json out = Json::array();
  for (auto& a : is.assignees) out.push_back(owner(a));
  return out;
}

// Serves pulls as well as plain issues. The pull_request key is an object for a pull and null for
// an issue, which is how a reader tells them apart.
Json Render::issue(const fakegitea::Repo& r, const fakegitea::Issue& is) const {
  Json j;
  j["id"] = is.id;
  j["url"] = repoApi(r) + "/issues/" + std::to_string(is.number);
  j["html_url"] = issueHtml(r, is);
  j["number"] = is.number;
  j["user"] = user(is.user);
  j["original_author"] = "";
  j["original_author_id"] = 0;
  j["title"] = is.title;
  j["body"] = is.body;
  j["ref"] = "";
  j["assets"] = Json::array();
  j["labels"] = labelList(r, is);
  j["milestone"] = milestoneOf(r, is);
  // The single assignee is the first of the list, so the order in the model decides who it is.
  j["assignee"] = is.assignees.empty() ? Json(nullptr) : owner(is.assignees.front());
  j["assignees"] = assignees(is);
  j["state"] = is.state;
  j["is_locked"] = false;
  // Counts comments only; the item's other timeline events are not included.
  j["comments"] = is.comments.size();
  j["created_at"] = is.createdAt;
  j["updated_at"] = is.updatedAt;
  j["closed_at"] = optText(is.closedAt);
  j["due_date"] = nullptr;
  j["time_estimate"] = 0;
  if (is.isPull) {
    j["pull_request"] = {{"merged", is.merged},
                         {"merged_at", optText(is.mergedAt)},
                         {"draft", workInProgress(is)},
                         {"html_url", issueHtml(r, is)}};
  } else {
    j["pull_request"] = nullptr;
  }
  // A short summary, not the record of repo(): owner is a plain string here, not an object.
  j["repository"] = {
      {"id", r.id}, {"name", r.name}, {"owner", r.owner}, {"full_name", r.fullName()}};
  j["pin_order"] = 0;
  return j;
}

// Shapes one side of a pull in three cases: the branch lies in r itself, in another named
// repository, or in none. In the last case repo stays null and repo_id 0, which pull() then
// adjusts for a deleted fork.
Json Render::branch(const fakegitea::Repo& r, const fakegitea::Branch& b) const {
  Json repoFound = nullptr;
  std::int64_t repoID = 0;
  std::string label = b.ref;
  if (b.ownRepo) {
    repoFound = repo(r);
    repoID = r.id;
  } else if (b.repo) {
    const fakegitea::Repo* other = m_.findRepo(*b.repo);
    // A repository outside the scenario (a fork elsewhere) is shaped from its name alone.
    fakegitea::Repo outside;
    if (!other) {
      // "bob/app" gives owner "bob" and name "app". Without a slash the whole text becomes the
      // owner and the name is empty.
      auto slash = b.repo->find('/');
      outside.owner = b.repo->substr(0, slash);
      outside.name = slash == std::string::npos ? "" : b.repo->substr(slash + 1);
      outside.defaultBranch = "main";
      outside.createdAt = outside.updatedAt = r.createdAt;
      // The pointer refers to a local of this block, so the record has to be shaped before the
      // block ends.
      other = &outside;
    }
    repoFound = repo(*other);
    repoID = other->id;
    // The owner prefix appears only when the owners differ: branch "fix" in bob/app against
    // alice/app is labelled "bob:fix", while a branch under the same owner stays "fix".
    if (!equalFold(other->owner, r.owner)) label = other->owner + ":" + b.ref;
  }
  // The object check is needed because indexing a null Json by key would turn it into an object,
  // and a missing repository would then show up as one with only a clone URL.
  if (b.cloneURL && repoFound.is_object()) repoFound["clone_url"] = *b.cloneURL;
  Json j;
  j["label"] = label;
  j["ref"] = b.ref;
  j["sha"] = b.sha;
  j["repo_id"] = repoID;
  j["repo"] = repoFound;
  return j;
}

// Shares the helpers of issue() but has its own key set; url here is the web page, where issue()
// gives the API address.
Json Render::pull(const fakegitea::Repo& r, const fakegitea::Issue& pr, bool inList) const {
  std::string html = issueHtml(r, pr);
  Json reviewers = Json::array();
  for (auto& rv : m_.requestedReviewers(pr)) reviewers.push_back(owner(rv));
  // Requests of teams: objects with their organisation (1.23 on), null entries after the users
  // (1.21, 1.22: the team's request has no user), or, in a list converted in one batch, nothing,
  // with both lists null when empty.
  TeamReviewForm form = m_.teamReviewForm();
  // The hidden form applies only to list elements. The same pull fetched alone still shows its
  // teams.
  bool hidden = form == TeamReviewForm::HiddenInList && inList;
  Json teams = Json::array();
  for (auto id : m_.requestedTeams(pr)) {
    const fakegitea::Team* teamFound = m_.findTeam(id);
    // Adds one null per requested team, even for an id that is not found: two users and one team
    // give two records and then null. In the other forms an unknown team is skipped.
    if (form == TeamReviewForm::NullEntry) {
      reviewers.push_back(nullptr);
    } else if (teamFound && !hidden) {
      teams.push_back(team(*teamFound, true));
    }
  }
  Json j;
  j["id"] = pr.id;
  j["url"] = html;
  j["number"] = pr.number;
  j["user"] = user(pr.user);
  j["title"] = pr.title;
  j["body"] = pr.body;
  j["labels"] = labelList(r, pr);
  j["milestone"] = milestoneOf(r, pr);
  j["assignee"] = pr.assignees.empty() ? Json(nullptr) : owner(pr.assignees.front());
  j["assignees"] = assignees(pr);
  // In the hidden form an empty list becomes null, but requested users are still listed. Otherwise
  // an empty list stays [].
  j["requested_reviewers"] = hidden && reviewers.empty() ? Json(nullptr) : reviewers;
  // Three outcomes: the key is missing in the null-entry form, null when hidden, and otherwise an
  // array that may be empty.
  if (form != TeamReviewForm::NullEntry) j["requested_reviewers_teams"] = hidden ? Json() : teams;
  j["state"] = pr.state;
  j["draft"] = workInProgress(pr);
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
  j["merged_at"] = optText(pr.mergedAt);
  // The model's head commit stands for the merge commit, so a merged pull reports the same sha
  // here and in head.
  j["merge_commit_sha"] = pr.merged ? Json(pr.head.sha) : Json(nullptr);
  j["merged_by"] = nullptr;
  j["allow_maintainer_edit"] = false;
  j["base"] = branch(r, pr.base);
  j["head"] = pr.headNull ? Json(nullptr) : branch(r, pr.head);
  // Gitea names the head by the pull request's own ref when the branch is gone, and when the
  // repository it was in is gone too (a deleted fork: no repository, repo_id -1); the label
  // keeps the branch's name.
  bool forkGone = !pr.head.ownRepo && !pr.head.repo;
  // headNull has to be excluded first, since writing ref into a null head would turn it into an
  // object.
  if (!pr.headNull && (pr.headDeleted || forkGone)) {
    // Overwrites what branch() wrote: pull 7 gets refs/pull/7/head. The label was set there
    // already and is left alone.
    j["head"]["ref"] = "refs/pull/" + std::to_string(pr.number) + "/head";
    // Replaces the 0 that branch() gives when there is no repository.
    if (forkGone) j["head"]["repo_id"] = -1;
  }
  j["merge_base"] = pr.base.sha;
  j["due_date"] = nullptr;
  j["created_at"] = pr.createdAt;
  j["updated_at"] = pr.updatedAt;
  j["closed_at"] = optText(pr.closedAt);
  j["pin_order"] = 0;
  return j;
}

Json Render::comment(const fakegitea::Repo& r, const fakegitea::Issue& is,
                     const fakegitea::Comment& c) const {
  Json j;
  j["id"] = c.id;
  j["html_url"] = issueHtml(r, is) + "#issuecomment-" + std::to_string(c.id);
  // Exactly one of the two URLs is filled; the other is an empty string, not null.
  j["pull_request_url"] = is.isPull ? issueHtml(r, is) : "";
  j["issue_url"] = is.isPull ? "" : issueHtml(r, is);
  j["user"] = user(c.user);
  j["original_author"] = "";
  j["original_author_id"] = 0;
  j["body"] = c.body;
  j["assets"] = Json::array();
  j["created_at"] = c.createdAt;
  j["updated_at"] = c.updatedAt;
  return j;
}

Json Render::event(const fakegitea::Repo& r, const fakegitea::Issue& is,
                   const fakegitea::Event& e) const {
  Json j;
  j["id"] = e.id;
  j["type"] = e.type;
  j["html_url"] = issueHtml(r, is) + "#issuecomment-" + std::to_string(e.id);
  j["pull_request_url"] = is.isPull ? issueHtml(r, is) : "";
  j["issue_url"] = is.isPull ? "" : issueHtml(r, is);
  j["user"] = user(e.user);
  j["body"] = e.body;
  j["created_at"] = e.createdAt;
  // Taken from createdAt, so an edited comment shows its creation time in the timeline, while
  // comment() shows its own update time.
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

Json Render::review(const fakegitea::Repo& r, const fakegitea::Issue& pr,
                    const fakegitea::Review& rv) const {
  Json j;
  j["id"] = rv.id;
  const fakegitea::Team* teamFound = rv.teamID ? m_.findTeam(*rv.teamID) : nullptr;
  // A set team id makes the user null even if that team is not found, in which case user and team
  // are both null.
  j["user"] = rv.teamID ? Json(nullptr) : owner(rv.user);
  j["team"] = teamFound ? team(*teamFound) : Json(nullptr);
  j["state"] = rv.state;
  j["body"] = rv.body;
  j["commit_id"] = rv.commitID;
  j["stale"] = rv.stale;
  j["official"] = rv.official;
  j["dismissed"] = rv.dismissed;
  j["comments_count"] = 0;
  j["submitted_at"] = rv.submittedAt;
  j["updated_at"] = rv.updatedOrSubmittedAt();
  j["html_url"] = issueHtml(r, pr) + "#issuecomment-" + std::to_string(rv.id);
  j["pull_request_url"] = issueHtml(r, pr);
  return j;
}

Json Render::error(std::string_view message) const {
  // Each inner pair starts with a string, so the list becomes an object with two keys and not an
  // array of arrays.
  return Json{{"message", message}, {"url", base_ + "/api/swagger"}};
}

std::vector<fakegitea::Event> Render::timeline(const fakegitea::Issue& is) const {
  std::vector<fakegitea::Event> out;
  // Comments are converted to events so that event() can shape both kinds. They go in ahead of the
  // other events, which settles exact ties in the sort below.
  for (auto& c : is.comments)
    out.push_back({c.id, "comment", c.user, c.body, c.createdAt, nullptr});
  out.insert(out.end(), is.events.begin(), is.events.end());
  auto key = [](const fakegitea::Event& e) {
    // Orders by parsed seconds, not by the text of the stamp. A stamp that does not parse gets the
    // smallest value and so sorts to the front.
    auto t = parseTime(e.createdAt);
    std::int64_t secs =
        t ? t->time_since_epoch().count() : std::numeric_limits<std::int64_t>::min();
    // Pairs compare by time and then by id: (100, 5), (100, 3) and an unparsed stamp with id 9
    // come out as ids 9, 3, 5.
    return std::make_pair(secs, e.id);
  };
  std::stable_sort(out.begin(), out.end(),
                   [&](const auto& a, const auto& b) { return key(a) < key(b); });
  return out;
}

// Built from the same methods as the normal answers, with extra keys added to the copies. The
// repository permissions therefore still follow the current viewer.
Json Render::state() const {
  Json j;
  j["users"] = Json::array();
  for (auto& u : m_.users()) {
    Json uj = owner(u.login);
    // owner() does not write the token, so it appears only on these copies.
    uj["token"] = u.token;
    j["users"].push_back(uj);
  }
  j["orgs"] = Json::array();
  for (auto& o : m_.orgs()) {
    Json oj = org(o);
    oj["members"] = o.members;
    oj["teams"] = Json::array();
    for (auto& t : o.teams) {
      // Asks for the team without its organisation, since it is already nested inside that
      // organisation's record.
      Json tj = team(t);
      tj["members"] = t.members;
      oj["teams"].push_back(tj);
    }
    j["orgs"].push_back(oj);
  }
  j["repos"] = Json::array();
  for (auto& r : m_.repos()) {
    Json rj = repo(r);
    // Converted straight from the model's container, not through branch(), which shapes only the
    // two sides of a pull.
    rj["branches"] = r.branches;
    rj["labels"] = Json::array();
    for (auto& l : r.labels) rj["labels"].push_back(label(r, l));
    rj["milestones"] = Json::array();
    for (auto& ms : r.milestones) rj["milestones"].push_back(milestone(r, ms));
    rj["releases"] = Json::array();
    for (auto& rel : r.releases) rj["releases"].push_back(release(r, rel));
    rj["issues"] = Json::array();
    rj["pulls"] = Json::array();
    for (auto& is : r.issues) {
      Json ij = issue(r, is);
      ij["comment_list"] = Json::array();
      for (auto& c : is.comments) ij["comment_list"].push_back(comment(r, is, c));
      ij["timeline"] = Json::array();
      for (auto& e : timeline(is)) ij["timeline"].push_back(event(r, is, e));
      rj["issues"].push_back(ij);
      // Comes after the push above, so a pull is listed under both issues and pulls, and only the
      // latter copy carries reviews.
      if (!is.isPull) continue;
      // Leaves inList at false, so team requests are not hidden here even when the scenario hides
      // them in lists.
      Json pj = pull(r, is);
      pj["reviews"] = Json::array();
      for (auto& rv : is.reviews) pj["reviews"].push_back(review(r, is, rv));
      rj["pulls"].push_back(pj);
    }
    j["repos"].push_back(rj);
  }
  return j;
}

}  // namespace kivo::fakegitea
