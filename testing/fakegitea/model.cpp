// Scenario loading and look-ups of the stand-in server's data. The loader checks every value's
// type itself (no library exception escapes) and collects all problems with their JSON paths.
#include "model.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <iterator>
#include <limits>
#include <set>

namespace kivo::fakegitea {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

namespace {

// Gitea's scope categories, in the order of its normal form.
constexpr std::string_view kScopeCategories[] = {"activitypub",  "admin",        "misc",
                                                 "notification", "organization", "package",
                                                 "issue",        "repository",   "user"};

}  // namespace

std::optional<std::string> NormalizeScopes(const std::vector<std::string>& scopes) {
  enum Level { None, Read, Write };
  Level level[std::size(kScopeCategories)] = {};
  for (const std::string& s : scopes) {
    if (s.empty()) continue;
    if (s == "all") {
      for (auto& l : level) l = Write;
      continue;
    }
    auto colon = s.find(':');
    std::string_view kind = std::string_view(s).substr(0, colon);
    if (colon == std::string::npos || (kind != "read" && kind != "write")) return std::nullopt;
    auto* cat = std::find(std::begin(kScopeCategories), std::end(kScopeCategories),
                          std::string_view(s).substr(colon + 1));
    if (cat == std::end(kScopeCategories)) return std::nullopt;
    Level& l = level[cat - std::begin(kScopeCategories)];
    l = std::max(l, kind == "write" ? Write : Read);
  }
  if (std::all_of(std::begin(level), std::end(level), [](Level l) { return l == Write; }))
    return "all";
  std::string out;
  for (size_t i = 0; i < std::size(kScopeCategories); ++i) {
    if (level[i] == None) continue;
    out += (out.empty() ? "" : ",") + std::string(level[i] == Write ? "write:" : "read:") +
           std::string(kScopeCategories[i]);
  }
  return out;
}

bool ScopesGrant(std::string_view normalized, std::string_view scope) {
  auto colon = scope.find(':');
  std::string_view category = scope.substr(colon + 1);
  bool read = scope.substr(0, colon) == "read";
  while (true) {
    auto comma = normalized.find(',');
    std::string_view s = normalized.substr(0, comma);
    if (s == "all" || s == scope || (read && s.substr(0, 6) == "write:" && s.substr(6) == category))
      return true;
    if (comma == std::string_view::npos) return false;
    normalized.remove_prefix(comma + 1);
  }
}

Json ToOrdered(const nlohmann::json& j) {
  return Json::parse(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), nullptr,
                     false);
}

// Reads a scenario into a Model. Every accessor takes the JSON path of the value for the
// message of a type error; absent keys give the default.
class Loader {
 public:
  Loader(Model& m, Seconds now) : m_(m), now_(now) {}

  std::string Run(const nlohmann::json& s) {
    if (!s.is_object()) return "scenario: want an object";
    LoadZone(s);
    if (auto max = OptInt(s, "max_response_items", "scenario")) {
      if (*max <= 0) {
        Fail("max_response_items", "want a positive number");
      } else {
        m_.maxResponseItems_ = *max;
      }
    }
    if (auto form = OptStr(s, "team_review_requests", "scenario")) {
      if (*form == "teams") {
        m_.teamReviewForm_ = TeamReviewForm::Teams;
      } else if (*form == "null") {
        m_.teamReviewForm_ = TeamReviewForm::NullEntry;
      } else if (*form == "hidden_in_list") {
        m_.teamReviewForm_ = TeamReviewForm::HiddenInList;
      } else {
        Fail("team_review_requests", "want teams, null or hidden_in_list");
      }
    }
    ForEach(s, "users", "users",
            [&](const nlohmann::json& u, const std::string& p) { LoadUser(u, p); });
    ForEach(s, "orgs", "orgs",
            [&](const nlohmann::json& o, const std::string& p) { LoadOrg(o, p); });
    ForEach(s, "repos", "repos",
            [&](const nlohmann::json& r, const std::string& p) { LoadRepo(r, p); });
    DefaultBranches();
    std::string out;
    for (auto& e : errors_) out += (out.empty() ? "" : "; ") + e;
    return out;
  }

 private:
  using Visit = std::function<void(const nlohmann::json&, const std::string&)>;

  void Fail(const std::string& path, const std::string& what) {
    errors_.push_back(path + ": " + what);
  }

  const nlohmann::json* Get(const nlohmann::json& obj, const char* key) {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
  }

  std::string Str(const nlohmann::json& obj, const char* key, const std::string& path,
                  std::string def = "") {
    auto* v = Get(obj, key);
    if (!v || v->is_null()) return def;
    if (!v->is_string()) {
      Fail(path + "." + key, "want a string");
      return def;
    }
    return v->get_ref<const std::string&>();
  }

  std::optional<std::string> OptStr(const nlohmann::json& obj, const char* key,
                                    const std::string& path) {
    auto* v = Get(obj, key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) {
      Fail(path + "." + key, "want a string");
      return std::nullopt;
    }
    return v->get_ref<const std::string&>();
  }

  std::optional<std::int64_t> OptInt(const nlohmann::json& obj, const char* key,
                                     const std::string& path) {
    auto* v = Get(obj, key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_number_integer()) {
      Fail(path + "." + key, "want an integer");
      return std::nullopt;
    }
    return v->get<std::int64_t>();
  }

  std::optional<bool> OptBool(const nlohmann::json& obj, const char* key, const std::string& path) {
    auto* v = Get(obj, key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_boolean()) {
      Fail(path + "." + key, "want true or false");
      return std::nullopt;
    }
    return v->get<bool>();
  }

  std::vector<std::string> StrList(const nlohmann::json& obj, const char* key,
                                   const std::string& path) {
    std::vector<std::string> out;
    auto* v = Get(obj, key);
    if (!v || v->is_null()) return out;
    if (!v->is_array()) {
      Fail(path + "." + key, "want a list of strings");
      return out;
    }
    for (auto& e : *v) {
      if (e.is_string()) {
        out.push_back(e.get<std::string>());
      } else {
        Fail(path + "." + key, "want a list of strings");
      }
    }
    return out;
  }

  void ForEach(const nlohmann::json& obj, const char* key, const std::string& path,
               const Visit& f) {
    auto* v = Get(obj, key);
    if (!v || v->is_null()) return;
    if (!v->is_array()) {
      Fail(path, "want a list");
      return;
    }
    for (size_t i = 0; i < v->size(); ++i) {
      std::string p = path + "[" + std::to_string(i) + "]";
      if (!(*v)[i].is_object()) {
        Fail(p, "want an object");
        continue;
      }
      f((*v)[i], p);
    }
  }

  // A time value: absent, an absolute text kept as it is, or "now…" rendered in the zone.
  std::optional<std::string> Time(const nlohmann::json& obj, const char* key,
                                  const std::string& path) {
    auto text = OptStr(obj, key, path);
    if (!text) return std::nullopt;
    if (text->starts_with("now")) {
      auto t = ParseRelative(*text, now_);
      if (!t) {
        Fail(path + "." + key, "bad relative time \"" + *text + "\"");
        return std::nullopt;
      }
      return FormatTime(*t, m_.zone_);
    }
    return text;
  }

  std::string TimeOr(const nlohmann::json& obj, const char* key, const std::string& path,
                     const std::string& def) {
    return Time(obj, key, path).value_or(def);
  }

  std::string NowText() const { return FormatTime(now_, m_.zone_); }

  void LoadZone(const nlohmann::json& s) {
    auto text = OptStr(s, "timezone", "timezone");
    if (!text) return;
    auto z = ParseZone(*text);
    if (!z) {
      Fail("timezone", "want Z or an offset such as +08:00");
      return;
    }
    m_.zone_ = *z;
  }

  // The login of an account the scenario refers to; unknown logins become accounts.
  std::string EnsureUser(const std::string& login) {
    if (!m_.FindUser(login) && !m_.FindOrg(login)) {
      User u;
      u.id = ++m_.accountSeq_;
      u.login = login;
      u.email = login + "@noreply.localhost";
      m_.users_.push_back(u);
    }
    return login;
  }

  std::optional<std::string> UserRef(const nlohmann::json& obj, const char* key,
                                     const std::string& path, std::optional<std::string> def) {
    auto* v = Get(obj, key);
    if (!v) return def;
    if (v->is_null()) return std::nullopt;
    auto login = OptStr(obj, key, path);
    if (login) EnsureUser(*login);
    return login;
  }

  std::vector<std::string> UserList(const nlohmann::json& obj, const char* key,
                                    const std::string& path) {
    auto logins = StrList(obj, key, path);
    for (auto& l : logins) EnsureUser(l);
    return logins;
  }

  void LoadUser(const nlohmann::json& j, const std::string& path) {
    User u;
    u.login = Str(j, "login", path);
    if (u.login.empty()) return Fail(path + ".login", "required");
    if (m_.FindUser(u.login)) return Fail(path + ".login", "repeated");
    u.id = OptInt(j, "id", path).value_or(0);
    u.fullName = Str(j, "full_name", path);
    u.email = Str(j, "email", path, u.login + "@noreply.localhost");
    u.token = Str(j, "token", path);
    if (auto* scopes = Get(j, "scopes"); scopes && !scopes->is_null()) {
      u.scopes = NormalizeScopes(StrList(j, "scopes", path));
      if (!u.scopes) Fail(path + ".scopes", "want Gitea's scope names (all, read:issue, …)");
    }
    u.isAdmin = OptBool(j, "is_admin", path).value_or(false);
    if (u.id == 0) u.id = ++m_.accountSeq_;
    m_.accountSeq_ = std::max(m_.accountSeq_, u.id);
    m_.users_.push_back(u);
  }

  void LoadOrg(const nlohmann::json& j, const std::string& path) {
    Org o;
    o.name = Str(j, "name", path);
    if (o.name.empty()) return Fail(path + ".name", "required");
    if (m_.FindOrg(o.name) || m_.FindUser(o.name)) return Fail(path + ".name", "repeated");
    o.id = OptInt(j, "id", path).value_or(0);
    if (o.id == 0) o.id = ++m_.accountSeq_;
    m_.accountSeq_ = std::max(m_.accountSeq_, o.id);
    o.fullName = Str(j, "full_name", path);
    o.description = Str(j, "description", path);
    o.members = UserList(j, "members", path);
    o.owners = UserList(j, "owners", path);
    ForEach(j, "teams", path + ".teams", [&](const nlohmann::json& t, const std::string& p) {
      Team team;
      team.id = OptInt(t, "id", p).value_or(0);
      if (team.id == 0) team.id = ++m_.teamSeq_;
      m_.teamSeq_ = std::max(m_.teamSeq_, team.id);
      team.name = Str(t, "name", p);
      // Gitea keeps a team's name lower-cased beside it and refuses a second of any case.
      for (auto& other : o.teams)
        if (EqualFold(other.name, team.name)) Fail(p + ".name", "repeated team name " + team.name);
      team.description = Str(t, "description", p);
      team.permission = Str(t, "permission", p, "write");
      team.members = UserList(t, "members", p);
      if (Get(t, "repos")) team.repos = StrList(t, "repos", p);
      if (Get(t, "units")) {
        team.units = StrList(t, "units", p);
        for (auto& u : *team.units)
          if (!KnownUnit(u)) Fail(p + ".units", "unknown unit " + u);
      }
      o.teams.push_back(team);
    });
    m_.orgs_.push_back(o);
  }

  void LoadRepo(const nlohmann::json& j, const std::string& path) {
    Repo r;
    r.owner = Str(j, "owner", path);
    r.name = Str(j, "name", path);
    if (r.owner.empty() || r.name.empty()) return Fail(path, "owner and name are required");
    if (m_.FindRepo(r.owner, r.name)) return Fail(path, "repeated repository " + r.FullName());
    EnsureUser(r.owner);
    r.id = OptInt(j, "id", path).value_or(0);
    if (r.id == 0) r.id = ++m_.repoSeq_;
    m_.repoSeq_ = std::max(m_.repoSeq_, r.id);
    r.description = Str(j, "description", path);
    r.defaultBranch = Str(j, "default_branch", path, "main");
    r.isPrivate = OptBool(j, "private", path).value_or(false);
    r.empty = OptBool(j, "empty", path).value_or(false);
    r.archived = OptBool(j, "archived", path).value_or(false);
    r.hasPullRequests = OptBool(j, "has_pull_requests", path);
    r.hasIssues = OptBool(j, "has_issues", path).value_or(true);
    r.externalTracker = OptStr(j, "external_tracker", path);
    LoadCollaborators(r, j, path);
    r.createdAt = TimeOr(j, "created_at", path, NowText());
    r.updatedAt = TimeOr(j, "updated_at", path, r.createdAt);
    r.cloneURL = OptStr(j, "clone_url", path);
    if (Get(j, "branches")) {
      r.branches = StrList(j, "branches", path);
      explicitBranches_.insert(r.FullName());
    }
    r.parent = OptStr(j, "parent", path);
    for (auto& old : StrList(j, "renamed_from", path)) {
      auto slash = old.find('/');
      if (old.empty() ||
          (slash != std::string::npos && (slash == 0 || slash + 1 == old.size() ||
                                          old.find('/', slash + 1) != std::string::npos))) {
        Fail(path + ".renamed_from", "want names or \"owner/name\"s, got \"" + old + "\"");
        continue;
      }
      r.renamedFrom.push_back(slash == std::string::npos ? r.owner + "/" + old : old);
    }
    LoadLabels(r, j, path + ".labels");
    ForEach(j, "milestones", path + ".milestones",
            [&](const nlohmann::json& mj, const std::string& p) { LoadMilestone(r, mj, p); });
    ForEach(j, "releases", path + ".releases",
            [&](const nlohmann::json& rj, const std::string& p) { LoadRelease(r, rj, p); });
    std::vector<std::pair<const nlohmann::json*, std::string>> items;
    auto collect = [&](const char* key, bool isPull) {
      ForEach(j, key, path + "." + key, [&](const nlohmann::json& ij, const std::string& p) {
        Issue is;
        is.isPull = isPull;
        is.number = OptInt(ij, "number", p).value_or(0);
        r.issues.push_back(is);
        items.emplace_back(&ij, p);
      });
    };
    collect("issues", false);
    collect("pulls", true);
    NumberItems(r, path);
    for (size_t i = 0; i < r.issues.size(); ++i)
      LoadIssue(r, r.issues[i], *items[i].first, items[i].second);
    std::sort(r.issues.begin(), r.issues.end(),
              [](const Issue& a, const Issue& b) { return a.number < b.number; });
    m_.repos_.push_back(std::move(r));
  }

  // A repository without `branches` has its default branch (unless it is empty) and every branch
  // a pull request of the scenario names in it: the bases, and the heads of its own and of
  // other repositories' pull requests whose head lives there.
  void DefaultBranches() {
    auto add = [](Repo& r, const std::string& name) {
      if (!name.empty() && !r.HasBranch(name)) r.branches.push_back(name);
    };
    for (auto& r : m_.repos_)
      if (!explicitBranches_.count(r.FullName()) && !r.empty) add(r, r.defaultBranch);
    for (auto& r : m_.repos_) {
      for (auto& pr : r.issues) {
        if (!pr.isPull) continue;
        if (!explicitBranches_.count(r.FullName())) add(r, pr.base.ref);
        if (pr.headNull) continue;
        Repo* head = pr.head.ownRepo ? &r : nullptr;
        for (auto& other : m_.repos_)
          if (!pr.head.ownRepo && pr.head.repo && EqualFold(other.FullName(), *pr.head.repo))
            head = &other;
        if (head && !explicitBranches_.count(head->FullName())) add(*head, pr.head.ref);
      }
    }
  }

  // "collaborators": {"login": "read" | "write" | "admin"}.
  void LoadCollaborators(Repo& r, const nlohmann::json& j, const std::string& path) {
    auto* v = Get(j, "collaborators");
    if (!v || v->is_null()) return;
    if (!v->is_object()) return Fail(path + ".collaborators", "want an object");
    for (auto& [login, level] : v->items()) {
      auto access = level.is_string() ? AccessNamed(level.get<std::string>()) : std::nullopt;
      if (!access) {
        Fail(path + ".collaborators." + login, "want read, write or admin");
        continue;
      }
      r.collaborators.emplace_back(EnsureUser(login), *access);
    }
  }

  static std::optional<Access> AccessNamed(const std::string& name) {
    if (name == "read") return Access::Read;
    if (name == "write") return Access::Write;
    if (name == "admin") return Access::Admin;
    return std::nullopt;
  }

  // Items without a number take the next free one, in scenario order (issues, then pulls).
  void NumberItems(Repo& r, const std::string& path) {
    std::set<std::int64_t> used;
    std::int64_t max = 0;
    for (auto& is : r.issues) {
      if (is.number == 0) continue;
      if (is.number < 0 || !used.insert(is.number).second)
        Fail(path, "repeated or negative number " + std::to_string(is.number));
      max = std::max(max, is.number);
    }
    for (auto& is : r.issues)
      if (is.number == 0) is.number = ++max;
  }

  // Labels are objects, or names only.
  void LoadLabels(Repo& r, const nlohmann::json& j, const std::string& path) {
    auto* v = Get(j, "labels");
    if (!v || v->is_null()) return;
    if (!v->is_array()) return Fail(path, "want a list");
    for (size_t i = 0; i < v->size(); ++i) {
      auto& l = (*v)[i];
      if (l.is_string()) {
        EnsureLabel(r, l.get<std::string>());
      } else if (l.is_object()) {
        LoadLabel(r, l, path + "[" + std::to_string(i) + "]");
      } else {
        Fail(path + "[" + std::to_string(i) + "]", "want an object or a name");
      }
    }
  }

  void LoadLabel(Repo& r, const nlohmann::json& j, const std::string& path) {
    Label l;
    l.id = OptInt(j, "id", path).value_or(0);
    if (l.id == 0) l.id = ++m_.labelSeq_;
    m_.labelSeq_ = std::max(m_.labelSeq_, l.id);
    l.name = Str(j, "name", path);
    l.color = Str(j, "color", path, "ededed");
    if (l.color.starts_with('#')) l.color.erase(0, 1);
    for (auto& ch : l.color) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    l.description = Str(j, "description", path);
    r.labels.push_back(l);
  }

  std::int64_t EnsureLabel(Repo& r, const std::string& name) {
    for (auto& l : r.labels)
      if (l.name == name) return l.id;
    r.labels.push_back(Label{++m_.labelSeq_, name, "ededed", ""});
    return r.labels.back().id;
  }

  void LoadMilestone(Repo& r, const nlohmann::json& j, const std::string& path) {
    Milestone ms;
    ms.id = OptInt(j, "id", path).value_or(0);
    if (ms.id == 0) ms.id = ++m_.milestoneSeq_;
    m_.milestoneSeq_ = std::max(m_.milestoneSeq_, ms.id);
    ms.title = Str(j, "title", path);
    ms.description = Str(j, "description", path);
    ms.state = Str(j, "state", path, "open");
    ms.dueOn = Time(j, "due_on", path);
    ms.openIssues = OptInt(j, "open_issues", path);
    ms.closedIssues = OptInt(j, "closed_issues", path);
    ms.createdAt = TimeOr(j, "created_at", path, r.createdAt);
    ms.updatedAt = TimeOr(j, "updated_at", path, ms.createdAt);
    ms.closedAt = Time(j, "closed_at", path);
    if (!ms.closedAt && ms.state == "closed") ms.closedAt = ms.updatedAt;
    r.milestones.push_back(ms);
  }

  void LoadRelease(Repo& r, const nlohmann::json& j, const std::string& path) {
    Release rel;
    rel.id = OptInt(j, "id", path).value_or(0);
    if (rel.id == 0) rel.id = ++m_.releaseSeq_;
    m_.releaseSeq_ = std::max(m_.releaseSeq_, rel.id);
    rel.tagName = Str(j, "tag_name", path);
    rel.name = Str(j, "name", path, rel.tagName);
    rel.body = Str(j, "body", path);
    rel.author = UserRef(j, "author", path, r.owner).value_or(r.owner);
    rel.draft = OptBool(j, "draft", path).value_or(false);
    rel.prerelease = OptBool(j, "prerelease", path).value_or(false);
    rel.createdAt = TimeOr(j, "created_at", path, r.createdAt);
    rel.publishedAt = TimeOr(j, "published_at", path, rel.createdAt);
    r.releases.push_back(rel);
  }

  std::optional<std::int64_t> MilestoneRef(Repo& r, const nlohmann::json& j,
                                           const std::string& path) {
    auto* v = Get(j, "milestone");
    if (!v || v->is_null()) return std::nullopt;
    for (auto& ms : r.milestones) {
      if ((v->is_string() && ms.title == v->get<std::string>()) ||
          (v->is_number_integer() && ms.id == v->get<std::int64_t>()))
        return ms.id;
    }
    Fail(path + ".milestone", "no such milestone in " + r.FullName());
    return std::nullopt;
  }

  void LoadIssue(Repo& r, Issue& is, const nlohmann::json& j, const std::string& path) {
    std::string defaultUser = m_.users_.empty() ? r.owner : m_.users_.front().login;
    is.id = OptInt(j, "id", path).value_or(0);
    if (is.id == 0) is.id = ++m_.issueSeq_;
    m_.issueSeq_ = std::max(m_.issueSeq_, is.id);
    is.title = Str(j, "title", path);
    is.body = Str(j, "body", path);
    is.user = UserRef(j, "user", path, defaultUser);
    is.assignees = UserList(j, "assignees", path);
    for (auto& name : StrList(j, "labels", path)) is.labelIDs.push_back(EnsureLabel(r, name));
    is.milestoneID = MilestoneRef(r, j, path);
    is.createdAt = TimeOr(j, "created_at", path, NowText());
    is.updatedAt = TimeOr(j, "updated_at", path, is.createdAt);
    if (is.isPull) LoadPullParts(r, is, j, path);
    is.state = Str(j, "state", path, is.merged ? "closed" : "open");
    is.closedAt = Time(j, "closed_at", path);
    if (!is.closedAt && is.state == "closed") is.closedAt = is.mergedAt.value_or(is.updatedAt);
    ForEach(j, "comments", path + ".comments", [&](const nlohmann::json& c, const std::string& p) {
      Comment cm;
      cm.id = ++m_.commentSeq_;
      cm.user = UserRef(c, "user", p, defaultUser);
      cm.body = Str(c, "body", p);
      cm.createdAt = TimeOr(c, "created_at", p, is.createdAt);
      cm.updatedAt = TimeOr(c, "updated_at", p, cm.createdAt);
      is.comments.push_back(cm);
    });
    ForEach(j, "timeline", path + ".timeline", [&](const nlohmann::json& e, const std::string& p) {
      Event ev;
      ev.id = ++m_.commentSeq_;
      ev.type = Str(e, "type", p, "comment");
      ev.user = UserRef(e, "user", p, defaultUser);
      ev.body = Str(e, "body", p);
      ev.createdAt = TimeOr(e, "created_at", p, is.createdAt);
      if (auto* ref = Get(e, "ref_issue")) ev.refIssue = ToOrdered(*ref);
      is.events.push_back(ev);
    });
  }

  Branch LoadBranch(const nlohmann::json& j, const std::string& path, const std::string& defRef,
                    const std::string& defSHA) {
    Branch b;
    b.ref = Str(j, "ref", path, defRef);
    b.sha = Str(j, "sha", path, defSHA);
    if (Get(j, "repo")) {
      b.ownRepo = false;
      b.repo = OptStr(j, "repo", path);
    }
    b.cloneURL = OptStr(j, "clone_url", path);
    return b;
  }

  void LoadPullParts(Repo& r, Issue& is, const nlohmann::json& j, const std::string& path) {
    std::string sha = FakeSHA(r.FullName() + "#" + std::to_string(is.number));
    auto* head = Get(j, "head");
    if (head && head->is_null()) {
      is.headNull = true;
    } else if (head && head->is_object()) {
      is.head = LoadBranch(*head, path + ".head", "feature-" + std::to_string(is.number), sha);
    } else {
      if (head) Fail(path + ".head", "want an object or null");
      is.head.ref = "feature-" + std::to_string(is.number);
      is.head.sha = sha;
    }
    is.headDeleted = OptBool(j, "head_deleted", path).value_or(false);
    auto* base = Get(j, "base");
    std::string baseSHA = FakeSHA(r.FullName() + "@" + r.defaultBranch);
    if (base && base->is_object()) {
      is.base = LoadBranch(*base, path + ".base", r.defaultBranch, baseSHA);
    } else {
      is.base.ref = r.defaultBranch;
      is.base.sha = baseSHA;
    }
    // Gitea keeps a review request as a review of its own kind; the requests come first, those
    // of users, then those of teams of the owning organisation.
    for (auto& login : UserList(j, "requested_reviewers", path))
      is.reviews.push_back({++m_.commentSeq_, login, "REQUEST_REVIEW", "", "", is.createdAt});
    for (auto& name : StrList(j, "requested_teams", path)) {
      const Org* org = m_.FindOrg(r.owner);
      const Team* team = nullptr;
      if (org)
        for (auto& t : org->teams)
          if (EqualFold(t.name, name)) team = &t;
      if (!team) {
        Fail(path + ".requested_teams", "no team " + name + " in " + r.owner);
        continue;
      }
      Review request{++m_.commentSeq_, "", "REQUEST_REVIEW", "", "", is.createdAt};
      request.teamID = team->id;
      is.reviews.push_back(request);
    }
    ForEach(j, "reviews", path + ".reviews", [&](const nlohmann::json& rj, const std::string& p) {
      static const std::set<std::string> states = {"APPROVED", "REQUEST_CHANGES", "COMMENT",
                                                   "PENDING", "REQUEST_REVIEW"};
      Review rv;
      rv.id = ++m_.commentSeq_;
      rv.user = EnsureUser(Str(rj, "user", p));
      if (rv.user.empty()) Fail(p + ".user", "required");
      rv.state = Str(rj, "state", p, "COMMENT");
      if (!states.count(rv.state)) Fail(p + ".state", "unknown review state \"" + rv.state + "\"");
      rv.body = Str(rj, "body", p);
      rv.commitID = Str(rj, "commit_id", p);
      // A review begun as a draft keeps the draft's time as its creation; the submission is
      // its update and the time of its timeline event.
      std::string submitted = TimeOr(rj, "submitted_at", p, is.updatedAt);
      rv.submittedAt = TimeOr(rj, "begun_at", p, submitted);
      rv.updatedAt = submitted;
      rv.dismissed = OptBool(rj, "dismissed", p).value_or(false);
      rv.stale = OptBool(rj, "stale", p).value_or(false);
      rv.official = rv.state == "APPROVED" || rv.state == "REQUEST_CHANGES";
      if (rv.state == "APPROVED" || rv.state == "REQUEST_CHANGES" || rv.state == "COMMENT") {
        is.events.push_back({++m_.commentSeq_, "review", rv.user, rv.body, submitted, nullptr});
      }
      if (rv.state == "APPROVED" || rv.state == "REQUEST_CHANGES") {
        m_.DropTeamRequestsOf(r, is, rv.user);
      }
      is.reviews.push_back(rv);
    });
    is.merged = OptBool(j, "merged", path).value_or(false);
    is.draft = OptBool(j, "draft", path).value_or(false);
    is.mergedAt = Time(j, "merged_at", path);
    if (is.merged && !is.mergedAt) is.mergedAt = is.updatedAt;
    for (auto& rv : is.reviews)
      if (rv.commitID.empty()) rv.commitID = is.head.sha;
  }

  // A stable 40-digit hexadecimal commit id for a name (FNV-1a, repeated).
  static std::string FakeSHA(const std::string& seed) {
    std::string out;
    std::uint64_t h = 1469598103934665603ull;
    while (out.size() < 40) {
      for (char c : seed) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
      for (int i = 0; i < 16 && out.size() < 40; ++i)
        out += "0123456789abcdef"[(h >> (i * 4)) & 15];
    }
    return out;
  }

  Model& m_;
  Seconds now_;
  std::vector<std::string> errors_;
  std::set<std::string> explicitBranches_;  // repositories whose scenario lists `branches`
};

std::string Model::Load(const nlohmann::json& scenario, Seconds now) {
  return Loader(*this, now).Run(scenario);
}

const User* Model::UserByToken(std::string_view token) const {
  if (token.empty()) return nullptr;
  for (auto& u : users_)
    if (u.token == token) return &u;
  return nullptr;
}

const User* Model::FindUser(std::string_view login) const {
  for (auto& u : users_)
    if (EqualFold(u.login, login)) return &u;
  return nullptr;
}

const Org* Model::FindOrg(std::string_view name) const {
  for (auto& o : orgs_)
    if (EqualFold(o.name, name)) return &o;
  return nullptr;
}

const Team* Model::FindTeam(std::int64_t id) const {
  for (auto& o : orgs_)
    for (auto& t : o.teams)
      if (t.id == id) return &t;
  return nullptr;
}

const Org* Model::OrgOfTeam(std::int64_t id) const {
  for (auto& o : orgs_)
    for (auto& t : o.teams)
      if (t.id == id) return &o;
  return nullptr;
}

bool Model::InTeam(const Team& team, std::string_view login) {
  return std::any_of(team.members.begin(), team.members.end(),
                     [&](const std::string& m) { return EqualFold(m, login); });
}

Repo* Model::FindRepo(std::string_view owner, std::string_view name) {
  for (auto& r : repos_)
    if (EqualFold(r.owner, owner) && EqualFold(r.name, name)) return &r;
  return nullptr;
}

const Repo* Model::FindRepo(std::string_view owner, std::string_view name) const {
  return const_cast<Model*>(this)->FindRepo(owner, name);
}

const Repo* Model::FindRepo(std::string_view fullName) const {
  auto slash = fullName.find('/');
  if (slash == std::string_view::npos) return nullptr;
  return FindRepo(fullName.substr(0, slash), fullName.substr(slash + 1));
}

const Repo* Model::ForkOf(const Repo& base, std::string_view owner) const {
  for (auto& r : repos_)
    if (EqualFold(r.owner, owner) && r.parent && EqualFold(*r.parent, base.FullName())) return &r;
  return nullptr;
}

bool Repo::HasBranch(std::string_view name) const {
  return std::find(branches.begin(), branches.end(), name) != branches.end();
}

bool WorkInProgress(const Issue& pr) {
  auto upper = [](std::string_view s) {
    std::string out(s);
    for (auto& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return out;
  };
  std::string title = upper(pr.title);
  return pr.draft || title.starts_with("WIP:") || title.starts_with("[WIP]");
}

const Repo* Model::FindMoved(std::string_view owner, std::string_view name) const {
  for (auto& r : repos_)
    for (auto& old : r.renamedFrom) {
      auto slash = old.find('/');
      if (EqualFold(old.substr(0, slash), owner) && EqualFold(old.substr(slash + 1), name))
        return &r;
    }
  return nullptr;
}

std::int64_t Model::AccountID(std::string_view login) const {
  if (auto* o = FindOrg(login)) return o->id;
  if (auto* u = FindUser(login)) return u->id;
  return 0;
}

bool Model::IsOwner(const Org& org, std::string_view login) const {
  for (auto& m : org.owners)
    if (EqualFold(m, login)) return true;
  for (auto& t : org.teams) {
    if (t.permission != "owner") continue;
    for (auto& m : t.members)
      if (EqualFold(m, login)) return true;
  }
  return false;
}

namespace {

bool Holds(const std::vector<std::string>& logins, std::string_view login) {
  return std::any_of(logins.begin(), logins.end(),
                     [&](const std::string& l) { return EqualFold(l, login); });
}

Access TeamAccess(const std::string& permission) {
  if (permission == "admin" || permission == "owner") return Access::Admin;
  if (permission == "write") return Access::Write;
  return Access::Read;
}

}  // namespace

Access Model::AccessOf(const Repo& repo, std::string_view login) const {
  Access granted = GrantedAccess(repo, login);
  return repo.isPrivate ? granted : std::max(granted, Access::Read);
}

bool KnownUnit(std::string_view name) {
  static const char* const units[] = {
      "repo.code",  "repo.issues",   "repo.ext_issues", "repo.wiki",     "repo.ext_wiki",
      "repo.pulls", "repo.releases", "repo.projects",   "repo.packages", "repo.actions"};
  return std::any_of(std::begin(units), std::end(units), [&](const char* u) { return name == u; });
}

Access Model::UnitAccess(const Repo& repo, std::string_view login, std::string_view unit) const {
  const User* u = FindUser(login);
  if ((u && u->isAdmin) || EqualFold(repo.owner, login)) return Access::Admin;
  Access a = repo.isPrivate ? Access::None : Access::Read;
  if (const Org* org = FindOrg(repo.owner)) {
    if (IsOwner(*org, login)) return Access::Admin;
    if (Holds(org->members, login)) a = std::max(a, Access::Write);
    for (auto& t : org->teams) {
      bool covers = !t.repos || std::any_of(t.repos->begin(), t.repos->end(),
                                            [&](auto& n) { return EqualFold(n, repo.name); });
      if (!covers || !Holds(t.members, login)) continue;
      Access granted = TeamAccess(t.permission);
      if (granted == Access::Admin) return Access::Admin;
      bool hasUnit =
          !t.units || std::find(t.units->begin(), t.units->end(), unit) != t.units->end();
      if (hasUnit) a = std::max(a, granted);
    }
  }
  for (auto& [l, level] : repo.collaborators)
    if (EqualFold(l, login)) a = std::max(a, level);
  return a;
}

Access Model::GrantedAccess(const Repo& repo, std::string_view login) const {
  const User* u = FindUser(login);
  if ((u && u->isAdmin) || EqualFold(repo.owner, login)) return Access::Admin;
  Access a = Access::None;
  if (const Org* org = FindOrg(repo.owner)) {
    if (IsOwner(*org, login)) return Access::Admin;
    if (Holds(org->members, login)) a = std::max(a, Access::Write);
    for (auto& t : org->teams) {
      bool covers = !t.repos || std::any_of(t.repos->begin(), t.repos->end(),
                                            [&](auto& n) { return EqualFold(n, repo.name); });
      if (covers && Holds(t.members, login)) a = std::max(a, TeamAccess(t.permission));
    }
  }
  for (auto& [l, level] : repo.collaborators)
    if (EqualFold(l, login)) a = std::max(a, level);
  return a;
}

namespace {

// Gitea's "ORDER BY review.updated_unix": stamps that do not parse first, then by id.
void SortByUpdate(std::vector<const Review*>& reviews) {
  auto key = [](const Review* rv) {
    auto t = ParseTime(rv->UpdatedAt());
    std::int64_t secs =
        t ? t->time_since_epoch().count() : std::numeric_limits<std::int64_t>::min();
    return std::make_pair(secs, rv->id);
  };
  std::sort(reviews.begin(), reviews.end(),
            [&](const Review* a, const Review* b) { return key(a) < key(b); });
}

}  // namespace

std::vector<std::string> Model::RequestedReviewers(const Issue& pr) const {
  // The latest counted review of each reviewer, by id.
  std::vector<const Review*> latest;
  for (auto& rv : pr.reviews) {
    if (rv.teamID || rv.dismissed ||
        (rv.state != "APPROVED" && rv.state != "REQUEST_CHANGES" && rv.state != "REQUEST_REVIEW"))
      continue;
    auto same = std::find_if(latest.begin(), latest.end(),
                             [&](const Review* o) { return EqualFold(o->user, rv.user); });
    if (same == latest.end()) {
      latest.push_back(&rv);
    } else if ((*same)->id < rv.id) {
      *same = &rv;
    }
  }
  SortByUpdate(latest);
  std::vector<std::string> out;
  for (auto* rv : latest) out.push_back(rv->user);
  return out;
}

std::vector<std::int64_t> Model::RequestedTeams(const Issue& pr) const {
  std::vector<const Review*> latest;
  for (auto& rv : pr.reviews) {
    if (!rv.teamID) continue;
    auto same = std::find_if(latest.begin(), latest.end(),
                             [&](const Review* o) { return *o->teamID == *rv.teamID; });
    if (same == latest.end()) {
      latest.push_back(&rv);
    } else if ((*same)->id < rv.id) {
      *same = &rv;
    }
  }
  SortByUpdate(latest);
  std::vector<std::int64_t> out;
  for (auto* rv : latest) out.push_back(*rv->teamID);
  return out;
}

void Model::DropTeamRequestsOf(const Repo& repo, Issue& pr, std::string_view login) const {
  if (!FindOrg(repo.owner)) return;
  std::erase_if(pr.reviews, [&](const Review& rv) {
    if (!rv.teamID || rv.state != "REQUEST_REVIEW") return false;
    const Team* team = FindTeam(*rv.teamID);
    return team && InTeam(*team, login);
  });
}

bool Model::IsMember(const Org& org, std::string_view login) const {
  for (auto& m : org.members)
    if (EqualFold(m, login)) return true;
  if (IsOwner(org, login)) return true;
  for (auto& t : org.teams)
    for (auto& m : t.members)
      if (EqualFold(m, login)) return true;
  return false;
}

Issue* Model::FindIssue(Repo& repo, std::int64_t number) {
  for (auto& is : repo.issues)
    if (is.number == number) return &is;
  return nullptr;
}

Label* Model::FindLabel(Repo& repo, std::int64_t id) {
  for (auto& l : repo.labels)
    if (l.id == id) return &l;
  return nullptr;
}

const Label* Model::FindLabel(const Repo& repo, std::int64_t id) const {
  for (auto& l : repo.labels)
    if (l.id == id) return &l;
  return nullptr;
}

Milestone* Model::FindMilestone(Repo& repo, std::int64_t id) {
  for (auto& m : repo.milestones)
    if (m.id == id) return &m;
  return nullptr;
}

const Milestone* Model::FindMilestone(const Repo& repo, std::int64_t id) const {
  for (auto& m : repo.milestones)
    if (m.id == id) return &m;
  return nullptr;
}

std::int64_t Model::MilestoneCount(const Repo& repo, const Milestone& m, bool closed) const {
  auto given = closed ? m.closedIssues : m.openIssues;
  if (given) return *given;
  std::int64_t n = 0;
  for (auto& is : repo.issues)
    if (is.milestoneID == m.id && (is.state == "closed") == closed) ++n;
  return n;
}

std::int64_t Model::NextNumber(const Repo& repo) const {
  return repo.issues.empty() ? 1 : repo.issues.back().number + 1;
}

}  // namespace kivo::fakegitea
