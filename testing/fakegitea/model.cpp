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

// Turns a JSON scenario into the data the server answers from, and answers questions about it.
// Model::load runs a Loader over the scenario: zone, users, organisations, then repositories,
// since later steps look up what earlier ones stored. Problems gather in errors_ and come back as
// one text. The look-ups are linear searches that compare logins and repository names with
// equalFold, which folds only A to Z. Access levels and review-request lists are computed anew on
// each call, so a change to the model shows at once.
bool equalFold(std::string_view a, std::string_view b) {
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

// Reduces the scopes to one level for each category and prints them in the table's order, so the
// order and repeats of the input don't matter: read:user, read:issue, write:issue gives
// "write:issue,read:user". An empty list gives an empty text; a name that is neither "all" nor
// read or write of a known category gives nullopt.
std::optional<std::string> normalizeScopes(const std::vector<std::string>& scopes) {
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
    // The levels are ordered None, Read, Write, so the maximum keeps a write that an earlier scope
    // gave when a read of the same category follows.
    l = std::max(l, kind == "write" ? Write : Read);
  }
  // Write on every category is the same as "all", even when the input spelled the categories out.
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

// Walks the comma-separated list that normalizeScopes makes. With "write:issue,read:user", the
// scope "read:issue" is granted because write includes read, while "write:user" is not.
bool scopesGrant(std::string_view normalized, std::string_view scope) {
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

// Converts between the two JSON types by way of text. The replace handler swaps bytes that are not
// valid UTF-8 for the replacement character, where the default handler would throw, and the parse
// has exceptions turned off as well.
Json toOrdered(const nlohmann::json& j) {
  return Json::parse(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), nullptr,
                     false);
}

// Reads a scenario into a Model. Every accessor takes the JSON path of the value for the
// message of a type error; absent keys give the default.
class Loader {
 public:
  Loader(Model& m, Seconds now) : m_(m), now_(now) {}

  // Returns an empty text on success, otherwise all problems joined with "; ". A problem doesn't
  // stop the run, so one start shows the author of a scenario everything there is to correct.
  std::string run(const nlohmann::json& s) {
    if (!s.is_object()) return "scenario: want an object";
    // Has to come first: every relative time read later is rendered in this zone.
    loadZone(s);
    if (auto max = optInt(s, "max_response_items", "scenario")) {
      if (*max <= 0) {
        fail("max_response_items", "want a positive number");
      } else {
        m_.maxResponseItems_ = *max;
      }
    }
    if (auto form = optStr(s, "team_review_requests", "scenario")) {
      if (*form == "teams") {
        m_.teamReviewForm_ = TeamReviewForm::Teams;
      } else if (*form == "null") {
        m_.teamReviewForm_ = TeamReviewForm::NullEntry;
      } else if (*form == "hidden_in_list") {
        m_.teamReviewForm_ = TeamReviewForm::HiddenInList;
      } else {
        fail("team_review_requests", "want teams, null or hidden_in_list");
      }
    }
    // Users come before organisations and repositories because ensureUser creates an account for
    // any login it doesn't know. Were a member list read first, the user's own entry would then be
    // refused as repeated. Organisations likewise come before repositories, or their names would
    // become user accounts as repository owners.
    forEach(s, "users", "users",
            [&](const nlohmann::json& u, const std::string& p) { loadUser(u, p); });
    forEach(s, "orgs", "orgs",
            [&](const nlohmann::json& o, const std::string& p) { loadOrg(o, p); });
    forEach(s, "repos", "repos",
            [&](const nlohmann::json& r, const std::string& p) { loadRepo(r, p); });
    // Waits until all repositories are loaded, since a pull request's head may live in one listed
    // later.
    defaultBranches();
    std::string out;
    for (auto& e : errors_) out += (out.empty() ? "" : "; ") + e;
    return out;
  }

 private:
  using Visit = std::function<void(const nlohmann::json&, const std::string&)>;

  // Only records the problem. The caller goes on with a default or drops the item, and run reports
  // the failure at the end.
  void fail(const std::string& path, const std::string& what) {
    errors_.push_back(path + ": " + what);
  }

  // Gives nullptr only for an absent key; an explicit null gives a pointer to a null value.
  // Several callers depend on this difference.
  const nlohmann::json* get(const nlohmann::json& obj, const char* key) {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
  }

  // Absent and null both give the default silently; a value of another type gives the default too,
  // but with an error recorded.
  std::string str(const nlohmann::json& obj, const char* key, const std::string& path,
                  std::string def = "") {
    auto* v = get(obj, key);
    if (!v || v->is_null()) return def;
    if (!v->is_string()) {
      fail(path + "." + key, "want a string");
      return def;
    }
    return v->get_ref<const std::string&>();
  }

  std::optional<std::string> optStr(const nlohmann::json& obj, const char* key,
                                    const std::string& path) {
    auto* v = get(obj, key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) {
      fail(path + "." + key, "want a string");
      return std::nullopt;
    }
    return v->get_ref<const std::string&>();
  }

  std::optional<std::int64_t> optInt(const nlohmann::json& obj, const char* key,
                                     const std::string& path) {
    auto* v = get(obj, key);
    if (!v || v->is_null()) return std::nullopt;
    // A number written with a fraction, such as 3.0, is not an integer to the library and is
    // refused.
    if (!v->is_number_integer()) {
      fail(path + "." + key, "want an integer");
      return std::nullopt;
    }
    return v->get<std::int64_t>();
  }

  std::optional<bool> optBool(const nlohmann::json& obj, const char* key, const std::string& path) {
    auto* v = get(obj, key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_boolean()) {
      fail(path + "." + key, "want true or false");
      return std::nullopt;
    }
    return v->get<bool>();
  }

  std::vector<std::string> strList(const nlohmann::json& obj, const char* key,
                                   const std::string& path) {
    std::vector<std::string> out;
    auto* v = get(obj, key);
    if (!v || v->is_null()) return out;
    if (!v->is_array()) {
      fail(path + "." + key, "want a list of strings");
      return out;
    }
    // Strings are kept even when a neighbour is bad, and each bad element records its own error.
    for (auto& e : *v) {
      if (e.is_string()) {
        out.push_back(e.get<std::string>());
      } else {
        fail(path + "." + key, "want a list of strings");
      }
    }
    return out;
  }

  // Here path already names the list itself, unlike in the accessors above, which append the key.
  // Elements that aren't objects are reported and skipped, so visitors such as loadUser can rely
  // on getting an object, with a path like "users[2]".
  void forEach(const nlohmann::json& obj, const char* key, const std::string& path,
               const Visit& f) {
    auto* v = get(obj, key);
    if (!v || v->is_null()) return;
    if (!v->is_array()) {
      fail(path, "want a list");
      return;
    }
    for (size_t i = 0; i < v->size(); ++i) {
      std::string p = path + "[" + std::to_string(i) + "]";
      if (!(*v)[i].is_object()) {
        fail(p, "want an object");
        continue;
      }
      f((*v)[i], p);
    }
  }

  // A time value: absent, an absolute text kept as it is, or "now…" rendered in the zone.
  std::optional<std::string> time(const nlohmann::json& obj, const char* key,
                                  const std::string& path) {
    auto text = optStr(obj, key, path);
    if (!text) return std::nullopt;
    // An absolute text isn't parsed here, so whoever reads the stored stamp must cope with one
    // that doesn't parse, as sortByUpdate does.
    if (text->starts_with("now")) {
      auto t = parseRelative(*text, now_);
      if (!t) {
        fail(path + "." + key, "bad relative time \"" + *text + "\"");
        return std::nullopt;
      }
      return formatTime(*t, m_.zone_);
    }
    return text;
  }

  // Also falls back to the default for a bad relative time, after time has recorded the error.
  std::string timeOr(const nlohmann::json& obj, const char* key, const std::string& path,
                     const std::string& def) {
    return time(obj, key, path).value_or(def);
  }

  // The default creation time of repositories and of issues and pulls.
  std::string nowText() const { return formatTime(now_, m_.zone_); }

  void loadZone(const nlohmann::json& s) {
    auto text = optStr(s, "timezone", "timezone");
    if (!text) return;
    auto z = parseZone(*text);
    if (!z) {
      fail("timezone", "want Z or an offset such as +08:00");
      return;
    }
    m_.zone_ = *z;
  }

  // The login of an account the scenario refers to; unknown logins become accounts.
  std::string ensureUser(const std::string& login) {
    // Organisations are checked too, because an organisation may own a repository and must not get
    // a user account of the same name.
    if (!m_.findUser(login) && !m_.findOrg(login)) {
      User u;
      u.id = ++m_.accountSeq_;
      u.login = login;
      u.email = login + "@noreply.localhost";
      m_.users_.push_back(u);
    }
    return login;
  }

  std::optional<std::string> userRef(const nlohmann::json& obj, const char* key,
                                     const std::string& path, std::optional<std::string> def) {
    // Absent and null differ: an absent key takes the default, while null means no user at all,
    // for example an issue whose author is gone. A login that is given gets an account if it has
    // none.
    auto* v = get(obj, key);
    if (!v) return def;
    if (v->is_null()) return std::nullopt;
    auto login = optStr(obj, key, path);
    if (login) ensureUser(*login);
    return login;
  }

  std::vector<std::string> userList(const nlohmann::json& obj, const char* key,
                                    const std::string& path) {
    auto logins = strList(obj, key, path);
    for (auto& l : logins) ensureUser(l);
    return logins;
  }

  void loadUser(const nlohmann::json& j, const std::string& path) {
    User u;
    u.login = str(j, "login", path);
    if (u.login.empty()) return fail(path + ".login", "required");
    // The comparison ignores case, so "Ann" after "ann" counts as repeated.
    if (m_.findUser(u.login)) return fail(path + ".login", "repeated");
    u.id = optInt(j, "id", path).value_or(0);
    u.fullName = str(j, "full_name", path);
    u.email = str(j, "email", path, u.login + "@noreply.localhost");
    u.token = str(j, "token", path);
    // Without scopes, u.scopes stays unset. That differs from an empty list, which normalises to
    // an empty text in which scopesGrant finds no read or write scope.
    if (auto* scopes = get(j, "scopes"); scopes && !scopes->is_null()) {
      u.scopes = normalizeScopes(strList(j, "scopes", path));
      if (!u.scopes) fail(path + ".scopes", "want Gitea's scope names (all, read:issue, …)");
    }
    u.isAdmin = optBool(j, "is_admin", path).value_or(false);
    // An id of 0 stands for "not given" and takes the next one. The counter then rises to the
    // largest id seen: after a user with id 40 the next automatic id is 41. The other loaders
    // number their items in the same way.
    if (u.id == 0) u.id = ++m_.accountSeq_;
    m_.accountSeq_ = std::max(m_.accountSeq_, u.id);
    m_.users_.push_back(u);
  }

  void loadOrg(const nlohmann::json& j, const std::string& path) {
    Org o;
    o.name = str(j, "name", path);
    if (o.name.empty()) return fail(path + ".name", "required");
    // Users and organisations share one space of names and, through accountSeq_, one run of ids.
    if (m_.findOrg(o.name) || m_.findUser(o.name)) return fail(path + ".name", "repeated");
    o.id = optInt(j, "id", path).value_or(0);
    if (o.id == 0) o.id = ++m_.accountSeq_;
    m_.accountSeq_ = std::max(m_.accountSeq_, o.id);
    o.fullName = str(j, "full_name", path);
    o.description = str(j, "description", path);
    o.members = userList(j, "members", path);
    o.owners = userList(j, "owners", path);
    forEach(j, "teams", path + ".teams", [&](const nlohmann::json& t, const std::string& p) {
      Team team;
      team.id = optInt(t, "id", p).value_or(0);
      if (team.id == 0) team.id = ++m_.teamSeq_;
      m_.teamSeq_ = std::max(m_.teamSeq_, team.id);
      team.name = str(t, "name", p);
      // Gitea keeps a team's name lower-cased beside it and refuses a second of any case.
      for (auto& other : o.teams)
        if (equalFold(other.name, team.name)) fail(p + ".name", "repeated team name " + team.name);
      team.description = str(t, "description", p);
      team.permission = str(t, "permission", p, "write");
      team.members = userList(t, "members", p);
      // Left unset, repos means that the team covers every repository of the organisation. A list
      // limits it, and an empty list or a null covers none. Units follow the same pattern below.
      if (get(t, "repos")) team.repos = strList(t, "repos", p);
      if (get(t, "units")) {
        team.units = strList(t, "units", p);
        for (auto& u : *team.units)
          if (!knownUnit(u)) fail(p + ".units", "unknown unit " + u);
      }
      o.teams.push_back(team);
    });
    m_.orgs_.push_back(o);
  }

  void loadRepo(const nlohmann::json& j, const std::string& path) {
    Repo r;
    r.owner = str(j, "owner", path);
    r.name = str(j, "name", path);
    if (r.owner.empty() || r.name.empty()) return fail(path, "owner and name are required");
    // Must come before anything is stored, so a repeated repository is dropped as a whole with its
    // issues.
    if (m_.findRepo(r.owner, r.name)) return fail(path, "repeated repository " + r.fullName());
    // The owner needs an account before the issues are read, because they may fall back to it as
    // their author.
    ensureUser(r.owner);
    r.id = optInt(j, "id", path).value_or(0);
    if (r.id == 0) r.id = ++m_.repoSeq_;
    m_.repoSeq_ = std::max(m_.repoSeq_, r.id);
    r.description = str(j, "description", path);
    r.defaultBranch = str(j, "default_branch", path, "main");
    r.isPrivate = optBool(j, "private", path).value_or(false);
    r.empty = optBool(j, "empty", path).value_or(false);
    r.archived = optBool(j, "archived", path).value_or(false);
    // Stays unset when the scenario says nothing, unlike has_issues, which defaults to true.
    r.hasPullRequests = optBool(j, "has_pull_requests", path);
    r.hasIssues = optBool(j, "has_issues", path).value_or(true);
    r.externalTracker = optStr(j, "external_tracker", path);
    loadCollaborators(r, j, path);
    r.createdAt = timeOr(j, "created_at", path, nowText());
    r.updatedAt = timeOr(j, "updated_at", path, r.createdAt);
    r.cloneURL = optStr(j, "clone_url", path);
    if (get(j, "branches")) {
      r.branches = strList(j, "branches", path);
      // Marks the list as complete, so that defaultBranches adds nothing to it. The key's presence
      // decides, so an empty list gives a repository without branches.
      explicitBranches_.insert(r.fullName());
    }
    r.parent = optStr(j, "parent", path);
    for (auto& old : strList(j, "renamed_from", path)) {
      // A bare name was in the same owner's hands: "old" in a repository of "ann" is stored as
      // "ann/old". Texts such as "/x", "x/" and "a/b/c" are refused, because findMoved splits each
      // entry at its slash.
      auto slash = old.find('/');
      if (old.empty() ||
          (slash != std::string::npos && (slash == 0 || slash + 1 == old.size() ||
                                          old.find('/', slash + 1) != std::string::npos))) {
        fail(path + ".renamed_from", "want names or \"owner/name\"s, got \"" + old + "\"");
        continue;
      }
      r.renamedFrom.push_back(slash == std::string::npos ? r.owner + "/" + old : old);
    }
    // Labels and milestones are loaded before the issues, which refer to them by name, title or
    // id.
    loadLabels(r, j, path + ".labels");
    forEach(j, "milestones", path + ".milestones",
            [&](const nlohmann::json& mj, const std::string& p) { loadMilestone(r, mj, p); });
    forEach(j, "releases", path + ".releases",
            [&](const nlohmann::json& rj, const std::string& p) { loadRelease(r, rj, p); });
    // Runs parallel to r.issues: entry i holds the JSON and the path of issue i. All items are
    // collected first because numbers can be given out only once every fixed number is known.
    std::vector<std::pair<const nlohmann::json*, std::string>> items;
    auto collect = [&](const char* key, bool isPull) {
      forEach(j, key, path + "." + key, [&](const nlohmann::json& ij, const std::string& p) {
        Issue is;
        is.isPull = isPull;
        is.number = optInt(ij, "number", p).value_or(0);
        r.issues.push_back(is);
        items.emplace_back(&ij, p);
      });
    };
    collect("issues", false);
    collect("pulls", true);
    // Comes before loadIssue, which builds default branch names and commit ids from the number.
    numberItems(r, path);
    for (size_t i = 0; i < r.issues.size(); ++i)
      loadIssue(r, r.issues[i], *items[i].first, items[i].second);
    // Sorting has to wait until the loop above is done with the shared index. findIssue doesn't
    // need the order, but nextNumber takes the last element as the highest number.
    std::sort(r.issues.begin(), r.issues.end(),
              [](const Issue& a, const Issue& b) { return a.number < b.number; });
    m_.repos_.push_back(std::move(r));
  }

  // A repository without `branches` has its default branch (unless it is empty) and every branch
  // a pull request of the scenario names in it: the bases, and the heads of its own and of
  // other repositories' pull requests whose head lives there.
  void defaultBranches() {
    // Skips empty names and names already there, so several pull requests on one base add it once.
    auto add = [](Repo& r, const std::string& name) {
      if (!name.empty() && !r.hasBranch(name)) r.branches.push_back(name);
    };
    // A first pass of its own, which puts the default branch at the front of each list before any
    // pull request adds to one.
    for (auto& r : m_.repos_)
      if (!explicitBranches_.count(r.fullName()) && !r.empty) add(r, r.defaultBranch);
    for (auto& r : m_.repos_) {
      for (auto& pr : r.issues) {
        if (!pr.isPull) continue;
        if (!explicitBranches_.count(r.fullName())) add(r, pr.base.ref);
        if (pr.headNull) continue;
        // The head's repository is the pull request's own, or the one named by head.repo, or none
        // when that is null or not in the scenario; then no branch is added.
        Repo* head = pr.head.ownRepo ? &r : nullptr;
        for (auto& other : m_.repos_)
          if (!pr.head.ownRepo && pr.head.repo && equalFold(other.fullName(), *pr.head.repo))
            head = &other;
        if (head && !explicitBranches_.count(head->fullName())) add(*head, pr.head.ref);
      }
    }
  }

  // "collaborators": {"login": "read" | "write" | "admin"}.
  void loadCollaborators(Repo& r, const nlohmann::json& j, const std::string& path) {
    auto* v = get(j, "collaborators");
    if (!v || v->is_null()) return;
    if (!v->is_object()) return fail(path + ".collaborators", "want an object");
    for (auto& [login, level] : v->items()) {
      // A level that isn't a string is treated like an unknown name, and the entry is dropped with
      // an error.
      auto access = level.is_string() ? accessNamed(level.get<std::string>()) : std::nullopt;
      if (!access) {
        fail(path + ".collaborators." + login, "want read, write or admin");
        continue;
      }
      r.collaborators.emplace_back(ensureUser(login), *access);
    }
  }

  static std::optional<Access> accessNamed(const std::string& name) {
    if (name == "read") return Access::Read;
    if (name == "write") return Access::Write;
    if (name == "admin") return Access::Admin;
    return std::nullopt;
  }

  // Items without a number take the next free one, in scenario order (issues, then pulls).
  void numberItems(Repo& r, const std::string& path) {
    std::set<std::int64_t> used;
    std::int64_t max = 0;
    for (auto& is : r.issues) {
      // Zero means "no number given"; such items wait for the second loop.
      if (is.number == 0) continue;
      if (is.number < 0 || !used.insert(is.number).second)
        fail(path, "repeated or negative number " + std::to_string(is.number));
      max = std::max(max, is.number);
    }
    // Counting goes on from the largest number given and leaves gaps unfilled: items with 7, none
    // and 3 become 7, 8 and 3.
    for (auto& is : r.issues)
      if (is.number == 0) is.number = ++max;
  }

  // Labels are objects, or names only.
  void loadLabels(Repo& r, const nlohmann::json& j, const std::string& path) {
    auto* v = get(j, "labels");
    if (!v || v->is_null()) return;
    if (!v->is_array()) return fail(path, "want a list");
    for (size_t i = 0; i < v->size(); ++i) {
      auto& l = (*v)[i];
      if (l.is_string()) {
        // Naming the same label twice adds it once, since ensureLabel reuses an existing one.
        ensureLabel(r, l.get<std::string>());
      } else if (l.is_object()) {
        loadLabel(r, l, path + "[" + std::to_string(i) + "]");
      } else {
        fail(path + "[" + std::to_string(i) + "]", "want an object or a name");
      }
    }
  }

  void loadLabel(Repo& r, const nlohmann::json& j, const std::string& path) {
    Label l;
    l.id = optInt(j, "id", path).value_or(0);
    if (l.id == 0) l.id = ++m_.labelSeq_;
    m_.labelSeq_ = std::max(m_.labelSeq_, l.id);
    l.name = str(j, "name", path);
    l.color = str(j, "color", path, "ededed");
    // Colours are stored as lower-case digits without "#", so "#FF00AA" becomes "ff00aa".
    if (l.color.starts_with('#')) l.color.erase(0, 1);
    for (auto& ch : l.color) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    l.description = str(j, "description", path);
    r.labels.push_back(l);
  }

  // Finds a label by its exact name, case included, or creates it in the default colour. An issue
  // may therefore use labels the repository doesn't list.
  std::int64_t ensureLabel(Repo& r, const std::string& name) {
    for (auto& l : r.labels)
      if (l.name == name) return l.id;
    r.labels.push_back(Label{++m_.labelSeq_, name, "ededed", ""});
    return r.labels.back().id;
  }

  void loadMilestone(Repo& r, const nlohmann::json& j, const std::string& path) {
    Milestone ms;
    ms.id = optInt(j, "id", path).value_or(0);
    if (ms.id == 0) ms.id = ++m_.milestoneSeq_;
    m_.milestoneSeq_ = std::max(m_.milestoneSeq_, ms.id);
    ms.title = str(j, "title", path);
    ms.description = str(j, "description", path);
    ms.state = str(j, "state", path, "open");
    ms.dueOn = time(j, "due_on", path);
    // When not given, the counts stay unset and milestoneCount works them out from the issues.
    ms.openIssues = optInt(j, "open_issues", path);
    ms.closedIssues = optInt(j, "closed_issues", path);
    ms.createdAt = timeOr(j, "created_at", path, r.createdAt);
    ms.updatedAt = timeOr(j, "updated_at", path, ms.createdAt);
    ms.closedAt = time(j, "closed_at", path);
    // A closed milestone gets a closing time even when the scenario leaves it out.
    if (!ms.closedAt && ms.state == "closed") ms.closedAt = ms.updatedAt;
    r.milestones.push_back(ms);
  }

  void loadRelease(Repo& r, const nlohmann::json& j, const std::string& path) {
    Release rel;
    rel.id = optInt(j, "id", path).value_or(0);
    if (rel.id == 0) rel.id = ++m_.releaseSeq_;
    m_.releaseSeq_ = std::max(m_.releaseSeq_, rel.id);
    rel.tagName = str(j, "tag_name", path);
    rel.name = str(j, "name", path, rel.tagName);
    rel.body = str(j, "body", path);
    // A null author falls back to the owner as well, so a release has an author in every case.
    rel.author = userRef(j, "author", path, r.owner).value_or(r.owner);
    rel.draft = optBool(j, "draft", path).value_or(false);
    rel.prerelease = optBool(j, "prerelease", path).value_or(false);
    rel.createdAt = timeOr(j, "created_at", path, r.createdAt);
    rel.publishedAt = timeOr(j, "published_at", path, rel.createdAt);
    r.releases.push_back(rel);
  }

  // A text is matched against titles and an integer against ids, and the first match wins. Unlike
  // a label, a milestone that isn't there is an error and is not created.
  std::optional<std::int64_t> milestoneRef(Repo& r, const nlohmann::json& j,
                                           const std::string& path) {
    auto* v = get(j, "milestone");
    if (!v || v->is_null()) return std::nullopt;
    for (auto& ms : r.milestones) {
      if ((v->is_string() && ms.title == v->get<std::string>()) ||
          (v->is_number_integer() && ms.id == v->get<std::int64_t>()))
        return ms.id;
    }
    fail(path + ".milestone", "no such milestone in " + r.fullName());
    return std::nullopt;
  }

  void loadIssue(Repo& r, Issue& is, const nlohmann::json& j, const std::string& path) {
    // The first user of the model is the default author. The owner steps in only when there are no
    // user accounts, which happens when an organisation owns the repository.
    std::string defaultUser = m_.users_.empty() ? r.owner : m_.users_.front().login;
    is.id = optInt(j, "id", path).value_or(0);
    if (is.id == 0) is.id = ++m_.issueSeq_;
    m_.issueSeq_ = std::max(m_.issueSeq_, is.id);
    is.title = str(j, "title", path);
    is.body = str(j, "body", path);
    is.user = userRef(j, "user", path, defaultUser);
    is.assignees = userList(j, "assignees", path);
    for (auto& name : strList(j, "labels", path)) is.labelIDs.push_back(ensureLabel(r, name));
    is.milestoneID = milestoneRef(r, j, path);
    is.createdAt = timeOr(j, "created_at", path, nowText());
    is.updatedAt = timeOr(j, "updated_at", path, is.createdAt);
    // Must follow the creation and update times, which the reviews use as defaults, and precede
    // the state, which depends on whether the pull request is merged.
    if (is.isPull) loadPullParts(r, is, j, path);
    is.state = str(j, "state", path, is.merged ? "closed" : "open");
    is.closedAt = time(j, "closed_at", path);
    // A merged pull request closes at its merge time, anything else at its last update.
    if (!is.closedAt && is.state == "closed") is.closedAt = is.mergedAt.value_or(is.updatedAt);
    forEach(j, "comments", path + ".comments", [&](const nlohmann::json& c, const std::string& p) {
      Comment cm;
      // Comments, timeline events and reviews draw their ids from one counter, so an id is not
      // shared between these kinds.
      cm.id = ++m_.commentSeq_;
      cm.user = userRef(c, "user", p, defaultUser);
      cm.body = str(c, "body", p);
      cm.createdAt = timeOr(c, "created_at", p, is.createdAt);
      cm.updatedAt = timeOr(c, "updated_at", p, cm.createdAt);
      is.comments.push_back(cm);
    });
    forEach(j, "timeline", path + ".timeline", [&](const nlohmann::json& e, const std::string& p) {
      Event ev;
      ev.id = ++m_.commentSeq_;
      ev.type = str(e, "type", p, "comment");
      ev.user = userRef(e, "user", p, defaultUser);
      ev.body = str(e, "body", p);
      ev.createdAt = timeOr(e, "created_at", p, is.createdAt);
      if (auto* ref = get(e, "ref_issue")) ev.refIssue = toOrdered(*ref);
      is.events.push_back(ev);
    });
  }

  Branch loadBranch(const nlohmann::json& j, const std::string& path, const std::string& defRef,
                    const std::string& defSHA) {
    Branch b;
    b.ref = str(j, "ref", path, defRef);
    b.sha = str(j, "sha", path, defSHA);
    // The key's presence marks the branch as living elsewhere. A null leaves repo unset, for a
    // head whose repository no longer exists.
    if (get(j, "repo")) {
      b.ownRepo = false;
      b.repo = optStr(j, "repo", path);
    }
    b.cloneURL = optStr(j, "clone_url", path);
    return b;
  }

  void loadPullParts(Repo& r, Issue& is, const nlohmann::json& j, const std::string& path) {
    // Derived from the repository and the number, so the same scenario gives the same commit ids
    // on every start.
    std::string sha = fakeSha(r.fullName() + "#" + std::to_string(is.number));
    auto* head = get(j, "head");
    // A null head is a state of its own, while an absent one gets the default branch name and
    // commit id below.
    if (head && head->is_null()) {
      is.headNull = true;
    } else if (head && head->is_object()) {
      is.head = loadBranch(*head, path + ".head", "feature-" + std::to_string(is.number), sha);
    } else {
      if (head) fail(path + ".head", "want an object or null");
      is.head.ref = "feature-" + std::to_string(is.number);
      is.head.sha = sha;
    }
    is.headDeleted = optBool(j, "head_deleted", path).value_or(false);
    auto* base = get(j, "base");
    // Depends only on the repository and its default branch, so pull requests that give no base
    // commit share one.
    std::string baseSHA = fakeSha(r.fullName() + "@" + r.defaultBranch);
    if (base && base->is_object()) {
      is.base = loadBranch(*base, path + ".base", r.defaultBranch, baseSHA);
    } else {
      is.base.ref = r.defaultBranch;
      is.base.sha = baseSHA;
    }
    // Gitea keeps a review request as a review of its own kind; the requests come first, those
    // of users, then those of teams of the owning organisation.
    for (auto& login : userList(j, "requested_reviewers", path))
      is.reviews.push_back({++m_.commentSeq_, login, "REQUEST_REVIEW", "", "", is.createdAt});
    for (auto& name : strList(j, "requested_teams", path)) {
      const Org* org = m_.findOrg(r.owner);
      const Team* team = nullptr;
      if (org)
        for (auto& t : org->teams)
          if (equalFold(t.name, name)) team = &t;
      if (!team) {
        fail(path + ".requested_teams", "no team " + name + " in " + r.owner);
        continue;
      }
      // A team's request has an empty login and carries the team's id; the look-ups tell the two
      // kinds apart by teamID.
      Review request{++m_.commentSeq_, "", "REQUEST_REVIEW", "", "", is.createdAt};
      request.teamID = team->id;
      is.reviews.push_back(request);
    }
    forEach(j, "reviews", path + ".reviews", [&](const nlohmann::json& rj, const std::string& p) {
      static const std::set<std::string> states = {"APPROVED", "REQUEST_CHANGES", "COMMENT",
                                                   "PENDING", "REQUEST_REVIEW"};
      Review rv;
      rv.id = ++m_.commentSeq_;
      rv.user = ensureUser(str(rj, "user", p));
      if (rv.user.empty()) fail(p + ".user", "required");
      rv.state = str(rj, "state", p, "COMMENT");
      if (!states.count(rv.state)) fail(p + ".state", "unknown review state \"" + rv.state + "\"");
      rv.body = str(rj, "body", p);
      rv.commitID = str(rj, "commit_id", p);
      // A review begun as a draft keeps the draft's time as its creation; the submission is
      // its update and the time of its timeline event.
      std::string submitted = timeOr(rj, "submitted_at", p, is.updatedAt);
      rv.submittedAt = timeOr(rj, "begun_at", p, submitted);
      rv.updatedAt = submitted;
      rv.dismissed = optBool(rj, "dismissed", p).value_or(false);
      rv.stale = optBool(rj, "stale", p).value_or(false);
      rv.official = rv.state == "APPROVED" || rv.state == "REQUEST_CHANGES";
      // Only submitted reviews show in the timeline. A pending review or a bare request leaves no
      // event.
      if (rv.state == "APPROVED" || rv.state == "REQUEST_CHANGES" || rv.state == "COMMENT") {
        is.events.push_back({++m_.commentSeq_, "review", rv.user, rv.body, submitted, nullptr});
      }
      if (rv.state == "APPROVED" || rv.state == "REQUEST_CHANGES") {
        // A verdict from a member answers the request made to the team, so that request goes. A
        // plain comment leaves it standing.
        m_.dropTeamRequestsOf(r, is, rv.user);
      }
      is.reviews.push_back(rv);
    });
    is.merged = optBool(j, "merged", path).value_or(false);
    is.draft = optBool(j, "draft", path).value_or(false);
    is.mergedAt = time(j, "merged_at", path);
    if (is.merged && !is.mergedAt) is.mergedAt = is.updatedAt;
    // Comes last so that it reaches the review requests too: a review that names no commit counts
    // as made on the current head.
    for (auto& rv : is.reviews)
      if (rv.commitID.empty()) rv.commitID = is.head.sha;
  }

  // A stable 40-digit hexadecimal commit id for a name (FNV-1a, repeated).
  static std::string fakeSha(const std::string& seed) {
    std::string out;
    std::uint64_t h = 1469598103934665603ull;
    // One round over the seed yields 16 digits from the 64-bit hash, so 40 digits take three
    // rounds of 16, 16 and 8. The hash carries over from round to round, which makes the later
    // digits differ from the first ones.
    while (out.size() < 40) {
      for (char c : seed) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
      for (int i = 0; i < 16 && out.size() < 40; ++i)
        out += "0123456789abcdef"[(h >> (i * 4)) & 15];
    }
    return out;
  }

  Model& m_;
  // One reading of the clock for the whole scenario, so that "now" and "now-5h" lie exactly five
  // hours apart.
  Seconds now_;
  std::vector<std::string> errors_;
  std::set<std::string> explicitBranches_;  // repositories whose scenario lists `branches`
};

// After an error the model keeps whatever was loaded up to then, so the caller has to look at the
// text before using it.
std::string Model::load(const nlohmann::json& scenario, Seconds now) {
  return Loader(*this, now).run(scenario);
}

const User* Model::userByToken(std::string_view token) const {
  // Accounts without a token hold an empty one, so an empty token would otherwise match the first
  // of them.
  if (token.empty()) return nullptr;
  for (auto& u : users_)
    if (u.token == token) return &u;
  return nullptr;
}

// The result points into users_ and is not a copy; don't hold on to it across a change to that
// list.
const User* Model::findUser(std::string_view login) const {
  for (auto& u : users_)
    if (equalFold(u.login, login)) return &u;
  return nullptr;
}

const Org* Model::findOrg(std::string_view name) const {
  for (auto& o : orgs_)
    if (equalFold(o.name, name)) return &o;
  return nullptr;
}

// Searches all organisations, since team ids come from one counter across them.
const Team* Model::findTeam(std::int64_t id) const {
  for (auto& o : orgs_)
    for (auto& t : o.teams)
      if (t.id == id) return &t;
  return nullptr;
}

const Org* Model::orgOfTeam(std::int64_t id) const {
  for (auto& o : orgs_)
    for (auto& t : o.teams)
      if (t.id == id) return &o;
  return nullptr;
}

bool Model::inTeam(const Team& team, std::string_view login) {
  return std::any_of(team.members.begin(), team.members.end(),
                     [&](const std::string& m) { return equalFold(m, login); });
}

Repo* Model::findRepo(std::string_view owner, std::string_view name) {
  for (auto& r : repos_)
    if (equalFold(r.owner, owner) && equalFold(r.name, name)) return &r;
  return nullptr;
}

const Repo* Model::findRepo(std::string_view owner, std::string_view name) const {
  // The search itself changes nothing, so the cast only spares a second copy of the loop.
  return const_cast<Model*>(this)->findRepo(owner, name);
}

// Splits at the first slash; a text without one finds nothing.
const Repo* Model::findRepo(std::string_view fullName) const {
  auto slash = fullName.find('/');
  if (slash == std::string_view::npos) return nullptr;
  return findRepo(fullName.substr(0, slash), fullName.substr(slash + 1));
}

// Looks at the direct parent only: a fork of a fork isn't found from the original repository.
const Repo* Model::forkOf(const Repo& base, std::string_view owner) const {
  for (auto& r : repos_)
    if (equalFold(r.owner, owner) && r.parent && equalFold(*r.parent, base.fullName())) return &r;
  return nullptr;
}

// Branch names are compared exactly, case included, unlike the names of repositories and accounts.
bool Repo::hasBranch(std::string_view name) const {
  return std::find(branches.begin(), branches.end(), name) != branches.end();
}

bool workInProgress(const Issue& pr) {
  auto upper = [](std::string_view s) {
    std::string out(s);
    for (auto& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return out;
  };
  std::string title = upper(pr.title);
  // Only these beginnings count, in any case: "wip: parser" is in progress, "WIP parser" and
  // "Parser [WIP]" are not.
  return pr.draft || title.starts_with("WIP:") || title.starts_with("[WIP]");
}

// Looks at former names only, so a repository that bears the name today has to be looked up with
// findRepo. The split relies on loadRepo storing every former name as "owner/name".
const Repo* Model::findMoved(std::string_view owner, std::string_view name) const {
  for (auto& r : repos_)
    for (auto& old : r.renamedFrom) {
      auto slash = old.find('/');
      if (equalFold(old.substr(0, slash), owner) && equalFold(old.substr(slash + 1), name))
        return &r;
    }
  return nullptr;
}

// Returns 0 for an unknown login.
std::int64_t Model::accountId(std::string_view login) const {
  if (auto* o = findOrg(login)) return o->id;
  if (auto* u = findUser(login)) return u->id;
  return 0;
}

// Two ways lead to ownership: the organisation's own list of owners, or membership of a team whose
// permission is "owner".
bool Model::isOwner(const Org& org, std::string_view login) const {
  for (auto& m : org.owners)
    if (equalFold(m, login)) return true;
  for (auto& t : org.teams) {
    if (t.permission != "owner") continue;
    for (auto& m : t.members)
      if (equalFold(m, login)) return true;
  }
  return false;
}

namespace {

bool holds(const std::vector<std::string>& logins, std::string_view login) {
  return std::any_of(logins.begin(), logins.end(),
                     [&](const std::string& l) { return equalFold(l, login); });
}

// Any permission not named here counts as read, including a misspelt one, since the loader doesn't
// check the text.
Access teamAccess(const std::string& permission) {
  if (permission == "admin" || permission == "owner") return Access::Admin;
  if (permission == "write") return Access::Write;
  return Access::Read;
}

}  // namespace

Access Model::accessOf(const Repo& repo, std::string_view login) const {
  Access granted = grantedAccess(repo, login);
  // A public repository can be read by anyone, so read is the floor there; in a private one only
  // granted access counts.
  return repo.isPrivate ? granted : std::max(granted, Access::Read);
}

bool knownUnit(std::string_view name) {
  static const char* const units[] = {
      "repo.code",  "repo.issues",   "repo.ext_issues", "repo.wiki",     "repo.ext_wiki",
      "repo.pulls", "repo.releases", "repo.projects",   "repo.packages", "repo.actions"};
  return std::any_of(std::begin(units), std::end(units), [&](const char* u) { return name == u; });
}

// Like grantedAccess, but for one unit such as "repo.issues", and with the public read floor built
// in. Take a private repository and a team with write permission whose units are only "repo.code":
// for "repo.issues" its members get None here, while grantedAccess gives them Write.
Access Model::unitAccess(const Repo& repo, std::string_view login, std::string_view unit) const {
  const User* u = findUser(login);
  if ((u && u->isAdmin) || equalFold(repo.owner, login)) return Access::Admin;
  Access a = repo.isPrivate ? Access::None : Access::Read;
  if (const Org* org = findOrg(repo.owner)) {
    if (isOwner(*org, login)) return Access::Admin;
    if (holds(org->members, login)) a = std::max(a, Access::Write);
    for (auto& t : org->teams) {
      bool covers = !t.repos || std::any_of(t.repos->begin(), t.repos->end(),
                                            [&](auto& n) { return equalFold(n, repo.name); });
      if (!covers || !holds(t.members, login)) continue;
      Access granted = teamAccess(t.permission);
      // An admin team reaches every unit, so its units list isn't consulted.
      if (granted == Access::Admin) return Access::Admin;
      // Units left unset mean all of them; an empty list means none.
      bool hasUnit =
          !t.units || std::find(t.units->begin(), t.units->end(), unit) != t.units->end();
      if (hasUnit) a = std::max(a, granted);
    }
  }
  // Collaborators are granted the whole repository, whatever the unit. The highest level from any
  // source wins.
  for (auto& [l, level] : repo.collaborators)
    if (equalFold(l, login)) a = std::max(a, level);
  return a;
}

// The access someone holds by role, without what a public repository gives to everybody; accessOf
// adds that. Site admins, the owner and owners of the organisation get Admin at once. For others
// the highest level among membership, covering teams and collaboration applies, and None remains
// when nothing matches.
Access Model::grantedAccess(const Repo& repo, std::string_view login) const {
  const User* u = findUser(login);
  if ((u && u->isAdmin) || equalFold(repo.owner, login)) return Access::Admin;
  Access a = Access::None;
  if (const Org* org = findOrg(repo.owner)) {
    if (isOwner(*org, login)) return Access::Admin;
    if (holds(org->members, login)) a = std::max(a, Access::Write);
    for (auto& t : org->teams) {
      bool covers = !t.repos || std::any_of(t.repos->begin(), t.repos->end(),
                                            [&](auto& n) { return equalFold(n, repo.name); });
      if (covers && holds(t.members, login)) a = std::max(a, teamAccess(t.permission));
    }
  }
  for (auto& [l, level] : repo.collaborators)
    if (equalFold(l, login)) a = std::max(a, level);
  return a;
}

namespace {

// Gitea's "ORDER BY review.updated_unix": stamps that do not parse first, then by id.
void sortByUpdate(std::vector<const Review*>& reviews) {
  // Stamps are compared as instants, not as text, because their offsets may differ: 10:00:00+08:00
  // is earlier than 03:00:00Z on the same day. Equal seconds are common, since many times default
  // to the same stamp, and there the id decides.
  auto key = [](const Review* rv) {
    auto t = parseTime(rv->updatedOrSubmittedAt());
    std::int64_t secs =
        t ? t->time_since_epoch().count() : std::numeric_limits<std::int64_t>::min();
    return std::make_pair(secs, rv->id);
  };
  std::sort(reviews.begin(), reviews.end(),
            [&](const Review* a, const Review* b) { return key(a) < key(b); });
}

}  // namespace

std::vector<std::string> Model::requestedReviewers(const Issue& pr) const {
  // The latest counted review of each reviewer, by id.
  std::vector<const Review*> latest;
  for (auto& rv : pr.reviews) {
    // Requests to teams, dismissed reviews, comments and pending reviews don't count, so someone
    // who has only commented isn't listed.
    if (rv.teamID || rv.dismissed ||
        (rv.state != "APPROVED" && rv.state != "REQUEST_CHANGES" && rv.state != "REQUEST_REVIEW"))
      continue;
    auto same = std::find_if(latest.begin(), latest.end(),
                             [&](const Review* o) { return equalFold(o->user, rv.user); });
    if (same == latest.end()) {
      latest.push_back(&rv);
    } else if ((*same)->id < rv.id) {
      *same = &rv;
    }
  }
  // The highest id chooses which review stands for a reviewer, but the update time orders the
  // reviewers. The state of the chosen review isn't looked at again.
  sortByUpdate(latest);
  std::vector<std::string> out;
  for (auto* rv : latest) out.push_back(rv->user);
  return out;
}

// Works like requestedReviewers, but groups by team id and takes every review that has one,
// whatever its state.
std::vector<std::int64_t> Model::requestedTeams(const Issue& pr) const {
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
  sortByUpdate(latest);
  std::vector<std::int64_t> out;
  for (auto* rv : latest) out.push_back(*rv->teamID);
  return out;
}

// Removes the open requests to every team that the login belongs to. For a repository owned by a
// user nothing happens, since only organisations have teams.
void Model::dropTeamRequestsOf(const Repo& repo, Issue& pr, std::string_view login) const {
  if (!findOrg(repo.owner)) return;
  std::erase_if(pr.reviews, [&](const Review& rv) {
    if (!rv.teamID || rv.state != "REQUEST_REVIEW") return false;
    const Team* team = findTeam(*rv.teamID);
    // A request whose team is no longer in the model is kept.
    return team && inTeam(*team, login);
  });
}

// Wider than the list of members: owners and the members of any team belong to the organisation
// too.
bool Model::isMember(const Org& org, std::string_view login) const {
  for (auto& m : org.members)
    if (equalFold(m, login)) return true;
  if (isOwner(org, login)) return true;
  for (auto& t : org.teams)
    for (auto& m : t.members)
      if (equalFold(m, login)) return true;
  return false;
}

// Searches by the number within the repository, not by the id. Issues and pull requests share the
// list and the numbering, so either may come back.
Issue* Model::findIssue(Repo& repo, std::int64_t number) {
  for (auto& is : repo.issues)
    if (is.number == number) return &is;
  return nullptr;
}

Label* Model::findLabel(Repo& repo, std::int64_t id) {
  for (auto& l : repo.labels)
    if (l.id == id) return &l;
  return nullptr;
}

const Label* Model::findLabel(const Repo& repo, std::int64_t id) const {
  for (auto& l : repo.labels)
    if (l.id == id) return &l;
  return nullptr;
}

Milestone* Model::findMilestone(Repo& repo, std::int64_t id) {
  for (auto& m : repo.milestones)
    if (m.id == id) return &m;
  return nullptr;
}

const Milestone* Model::findMilestone(const Repo& repo, std::int64_t id) const {
  for (auto& m : repo.milestones)
    if (m.id == id) return &m;
  return nullptr;
}

// A count given by the scenario wins and stays fixed when issues change. Otherwise the issues are
// counted, pull requests included, and any state other than "closed" counts as open.
std::int64_t Model::milestoneCount(const Repo& repo, const Milestone& m, bool closed) const {
  auto given = closed ? m.closedIssues : m.openIssues;
  if (given) return *given;
  std::int64_t n = 0;
  for (auto& is : repo.issues)
    if (is.milestoneID == m.id && (is.state == "closed") == closed) ++n;
  return n;
}

// Relies on the list being in order of number, as loadRepo leaves it, so new items must be added
// at the end. With 3 and 7 present the next is 8; an empty repository starts at 1.
std::int64_t Model::nextNumber(const Repo& repo) const {
  return repo.issues.empty() ? 1 : repo.issues.back().number + 1;
}

}  // namespace kivo::fakegitea
