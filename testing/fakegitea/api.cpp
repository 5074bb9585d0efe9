// Endpoints of the stand-in server: the route table at the bottom, one handler per endpoint,
// grouped by what they serve (accounts, issues, pull requests, repository lists). Behaviour
// follows Gitea 1.25: paging, filters, status codes, and what each write changes.
#include "api.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <variant>

#include "render.hpp"

namespace kivo::fakegitea {

std::string percentDecode(std::string_view s, bool plusIsSpace) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else if (s[i] == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

Query parseQuery(std::string_view raw) {
  Query q;
  while (!raw.empty()) {
    auto amp = raw.find('&');
    auto part = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    std::string key = percentDecode(part.substr(0, eq), true);
    std::string value =
        eq == std::string_view::npos ? "" : percentDecode(part.substr(eq + 1), true);
    q.emplace_back(std::move(key), std::move(value));
  }
  return q;
}

namespace {

constexpr const char* kJSONType = "application/json;charset=utf-8";

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Go's url.QueryEscape.
std::string queryEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::optional<std::int64_t> parseInt(std::string_view s) {
  if (s.empty() || s.size() > 18) return std::nullopt;
  bool neg = s[0] == '-';
  if (neg) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return neg ? -v : v;
}

// Go's strings.TrimSpace for ASCII white space.
std::string trimmed(std::string_view s) {
  auto space = [](char ch) { return std::isspace(static_cast<unsigned char>(ch)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  while (true) {
    auto pos = s.find(sep);
    out.emplace_back(s.substr(0, pos));
    if (pos == std::string_view::npos) return out;
    s.remove_prefix(pos + 1);
  }
}

// What a handler works with: the model, the caller, the decoded path captures and query.
struct Call {
  // The model, base address and request are held by reference, so a Call must not outlive the
  // Dispatch that built it.
  Model& m;
  Render render;
  const std::string& base;
  const ApiRequest& req;
  // Null until Dispatch has checked the token, and still null in a handler of an anonymous route.
  // AccessTo and most handlers dereference it without a test, so a route that uses them must not
  // be marked anonymous.
  const User* user = nullptr;
  std::vector<std::string> args;
  Query query;

  std::optional<std::string> param(std::string_view key) const {
    for (auto& [k, v] : query)
      if (k == key) return v;
    return std::nullopt;
  }
};

ApiReply jsonReply(int status, const Json& j) { return {status, kJSONType, dump(j), {}}; }

ApiReply errorReply(const Call& c, int status, std::string_view message) {
  return jsonReply(status, c.render.error(message));
}

ApiReply notFound(const Call& c) { return errorReply(c, 404, "The target couldn't be found."); }

// Gitea's 404 that says in `errors` what was not found.
ApiReply notFoundBecause(const Call& c, const std::string& why) {
  Json error = c.render.error("The target couldn't be found.");
  Json j = Json::object();
  j["errors"] = Json::array({why});
  j["message"] = error["message"];
  j["url"] = error["url"];
  return jsonReply(404, j);
}

// ---- paging ----

struct Paging {
  std::int64_t limit = 30, page = 1;
};

// Gitea's ToCorrectPageSize: no limit is the default page size (30, even above the maximum),
// a larger one the server's MAX_RESPONSE_ITEMS.
Paging pagingOf(const Call& c) {
  Paging p;
  p.limit = parseInt(c.param("limit").value_or("")).value_or(0);
  if (p.limit <= 0) {
    p.limit = 30;
  } else if (p.limit > c.m.maxResponseItems()) {
    p.limit = c.m.maxResponseItems();
  }
  p.page = parseInt(c.param("page").value_or("")).value_or(0);
  if (p.page <= 0 || c.req.ignorePage) p.page = 1;
  return p;
}

std::string pageUrl(const Call& c, std::int64_t page) {
  std::vector<std::pair<std::string, std::string>> q;
  for (auto& kv : c.query)
    if (kv.first != "page") q.push_back(kv);
  q.emplace_back("page", std::to_string(page));
  std::stable_sort(q.begin(), q.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::string text;
  for (auto& [k, v] : q) text += (text.empty() ? "" : "&") + queryEscape(k) + "=" + queryEscape(v);
  return c.base + c.req.path + "?" + text;
}

// How a list deviates from a plain paged one.
struct ListShape {
  // Elements paged over but then left out of the page (Gitea drops records the caller may not
  // see after paging); the total still counts them unless `totalIsPage`.
  std::function<bool(size_t)> keep;
  bool totalIsPage = false;      // X-Total-Count = the length of the page sent (the timeline)
  bool nullWhenEmpty = false;    // the timeline's empty page is null
  bool link = true;              // Gitea sends no Link for comments and the timeline
  std::optional<Paging> paging;  // the route's own page size rule (the issue search's)
};

// One page of a list of `total` elements, rendered by `at(i)` for the elements on the page.
ApiReply list(const Call& c, size_t total, const std::function<Json(size_t)>& at,
              const ListShape& shape = {}) {
  Paging p = shape.paging ? *shape.paging : pagingOf(c);
  auto n = static_cast<std::int64_t>(total);
  std::int64_t begin = (p.page - 1) > n / p.limit ? n : std::min(n, (p.page - 1) * p.limit);
  std::int64_t end = std::min(n, begin + p.limit);
  Json items = Json::array();
  for (auto i = begin; i < end; ++i)
    if (!shape.keep || shape.keep(static_cast<size_t>(i)))
      items.push_back(at(static_cast<size_t>(i)));
  ApiReply r = jsonReply(200, items.empty() && shape.nullWhenEmpty ? Json(nullptr) : items);
  if (shape.totalIsPage) n = static_cast<std::int64_t>(items.size());
  std::int64_t last = std::max<std::int64_t>(1, (n + p.limit - 1) / p.limit);
  std::vector<std::string> links;
  if (p.page < last) {
    links.push_back("<" + pageUrl(c, p.page + 1) + ">; rel=\"next\"");
    links.push_back("<" + pageUrl(c, last) + ">; rel=\"last\"");
  }
  if (p.page > 1) {
    links.push_back("<" + pageUrl(c, 1) + ">; rel=\"first\"");
    links.push_back("<" + pageUrl(c, p.page - 1) + ">; rel=\"prev\"");
  }
  std::string link;
  for (auto& l : links) link += (link.empty() ? "" : ",") + l;
  if (!link.empty() && shape.link) r.headers.emplace_back("Link", link);
  r.headers.emplace_back("X-Total-Count", std::to_string(n));
  r.headers.emplace_back("Access-Control-Expose-Headers", "X-Total-Count, Link");
  return r;
}

// Every element at once whatever `limit` and `page` say, as Gitea lists an issue's comments.
ApiReply unpaged(size_t total, const std::function<Json(size_t)>& at) {
  Json items = Json::array();
  for (size_t i = 0; i < total; ++i) items.push_back(at(i));
  ApiReply r = jsonReply(200, items);
  r.headers.emplace_back("X-Total-Count", std::to_string(total));
  r.headers.emplace_back("Access-Control-Expose-Headers", "X-Total-Count, Link");
  return r;
}

// ---- request bodies ----

// A JSON request body read with Gitea's rules: a wrong type is a 422. Gitea's binder refuses a
// POST or PUT without Content-Type before it reads anything ("[]: Empty Content-Type"), on
// every route that binds a form, even one whose fields are all optional; an empty body reads as
// an empty object.
class Body {
 public:
  explicit Body(const Call& c) : j_(parse(c.req.body)) {
    if ((c.req.method == "POST" || c.req.method == "PUT") && c.req.contentType.empty()) {
      error_ = "[]: Empty Content-Type";
    } else if (j_.is_discarded() || !j_.is_object()) {
      error_ = "invalid JSON body";
    }
  }

  // Empty while all reads so far were well typed. Handlers read every key they want and then test
  // this once, before changing anything; a key that is read after the test would have its type
  // error go unnoticed.
  const std::string& error() const { return error_; }

  std::optional<std::string> str(const char* key) {
    auto* v = get(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) return wrong(key), std::nullopt;
    return v->get<std::string>();
  }

  std::optional<std::int64_t> integer(const char* key) {
    auto* v = get(key);
    if (!v) return std::nullopt;
    if (!v->is_number_integer()) return wrong(key), std::nullopt;
    return v->get<std::int64_t>();
  }

  std::optional<bool> boolean(const char* key) {
    auto* v = get(key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) return wrong(key), std::nullopt;
    return v->get<bool>();
  }

  std::optional<std::vector<std::string>> strList(const char* key) {
    auto* v = get(key);
    if (!v) return std::nullopt;
    std::vector<std::string> out;
    if (!v->is_array()) return wrong(key), std::nullopt;
    for (auto& e : *v) {
      if (!e.is_string()) return wrong(key), std::nullopt;
      out.push_back(e.get<std::string>());
    }
    return out;
  }

  // The number of elements of a list (0 when absent).
  size_t listSize(const char* key) {
    auto* v = get(key);
    if (!v) return 0;
    if (!v->is_array()) return wrong(key), 0;
    return v->size();
  }

  std::optional<std::vector<std::int64_t>> intList(const char* key) {
    auto* v = get(key);
    if (!v) return std::nullopt;
    std::vector<std::int64_t> out;
    if (!v->is_array()) return wrong(key), std::nullopt;
    for (auto& e : *v) {
      if (!e.is_number_integer()) return wrong(key), std::nullopt;
      out.push_back(e.get<std::int64_t>());
    }
    return out;
  }

 private:
  static nlohmann::json parse(const std::string& text) {
    bool blank = std::all_of(text.begin(), text.end(),
                             [](unsigned char ch) { return std::isspace(ch) != 0; });
    return blank ? nlohmann::json::object() : nlohmann::json::parse(text, nullptr, false);
  }

  const nlohmann::json* get(const char* key) const {
    if (!error_.empty()) return nullptr;
    auto it = j_.find(key);
    return it == j_.end() || it->is_null() ? nullptr : &*it;
  }
  void wrong(const char* key) {
    if (error_.empty()) error_ = std::string("[") + key + "]: wrong type";
  }

  nlohmann::json j_;
  std::string error_;
};

// ---- look-ups shared by the handlers ----

Access accessTo(const Call& c, const Repo& repo) { return c.m.accessOf(repo, c.user->login); }

// The repository of a route; one the caller may not read does not exist for them (Gitea's 404,
// not 403).
Repo* repoOf(Call& c) {
  Repo* repo = c.m.findRepo(c.args[0], c.args[1]);
  return repo && accessTo(c, *repo) >= Access::Read ? repo : nullptr;
}

// Whether the caller may write to the repository at `need`: a lower access is 403. (Whether an
// archived repository takes the write is the route's matter: refusedWhenArchived.)
std::optional<ApiReply> writeRefused(const Call& c, const Repo& repo, Access need) {
  if (accessTo(c, repo) < need)
    return errorReply(c, 403, "user should have a permission to write to a repo");
  return std::nullopt;
}

// Gitea's ctx.Repo.CanRead(unit): the repository has the unit (issues neither off nor kept by
// an external tracker, pull requests not off) and the caller may read it.
bool canRead(const Model& m, const Repo& repo, std::string_view login, std::string_view unit) {
  if (unit == kUnitIssues && !repo.issuesEnabled()) return false;
  if (unit == kUnitPulls && !repo.pullsEnabled()) return false;
  return m.unitAccess(repo, login, unit) >= Access::Read;
}

bool canRead(const Call& c, const Repo& repo, std::string_view unit) {
  return canRead(c.m, repo, c.user->login, unit);
}

// An issue or pull request of the route; a plain issue is not there for a caller who may not
// read the repository's issues (switched off, elsewhere, or not a unit of the caller's teams),
// nor a pull request for one who may not read its pull requests.
Issue* itemOf(Call& c, Repo& repo) {
  auto n = parseInt(c.args[2]);
  Issue* is = n ? c.m.findIssue(repo, *n) : nullptr;
  if (is && !canRead(c, repo, is->isPull ? kUnitPulls : kUnitIssues)) return nullptr;
  return is;
}

// Login spellings of known accounts; an unknown login is Gitea's 422.
std::optional<std::vector<std::string>> knownUsers(const Call& c,
                                                   const std::vector<std::string>& logins) {
  std::vector<std::string> out;
  for (auto& l : logins) {
    auto* u = c.m.findUser(l);
    if (!u) return std::nullopt;
    out.push_back(u->login);
  }
  return out;
}

// Gitea's check of the assignees a new issue or pull request names: each must be an account
// (else 422 "Assignee does not exist: …") that was granted write access to the repository, or
// read access where pull requests are on (else 422 "user doesn't have access to repo …"). On
// success `logins` holds the accounts' own spellings, each once.
std::optional<ApiReply> checkAssignees(const Call& c, const Repo& repo,
                                       std::vector<std::string>& logins) {
  std::vector<std::string> out;
  for (auto& l : logins) {
    auto* u = c.m.findUser(l);
    if (!u) {
      return errorReply(
          c, 422, "Assignee does not exist: [name: user does not exist [uid: 0, name: " + l + "]]");
    }
    Access granted = c.m.grantedAccess(repo, u->login);
    if (granted < Access::Write && !(granted >= Access::Read && repo.pullsEnabled())) {
      return errorReply(c, 422,
                        "user doesn't have access to repo [user_id: " + std::to_string(u->id) +
                            ", repo_name: " + repo.name + "]");
    }
    if (std::none_of(out.begin(), out.end(), [&](auto& o) { return equalFold(o, u->login); }))
      out.push_back(u->login);
  }
  logins = std::move(out);
  return std::nullopt;
}

void addEvent(Call& c, Issue& is, std::string type, std::string body = "") {
  is.events.push_back(
      {c.m.nextCommentId(), std::move(type), c.user->login, std::move(body), c.m.now(), nullptr});
}

void setState(Call& c, Issue& is, const std::string& state) {
  if (state == is.state) return;
  is.state = state;
  if (state == "closed") {
    is.closedAt = c.m.now();
  } else {
    is.closedAt.reset();
  }
  addEvent(c, is, state == "closed" ? "close" : "reopen");
}

// ---- accounts and organisations ----

ApiReply getVersion(Call&) { return jsonReply(200, Json{{"version", "1.25.3"}}); }

ApiReply getUser(Call& c) { return jsonReply(200, c.render.user(c.user->login)); }

ApiReply listUserOrgs(Call& c) {
  std::vector<const Org*> orgs;
  for (auto& o : c.m.orgs())
    if (c.m.isMember(o, c.user->login)) orgs.push_back(&o);
  return list(c, orgs.size(), [&](size_t i) { return c.render.org(*orgs[i]); });
}

// The caller's own repositories, their collaborations and those of their organisations, as
// Gitea's search finds them: what the caller may not read is left out of the query itself, so
// every page is full and the total counts only what is listed.
ApiReply listUserRepos(Call& c) {
  std::vector<const Repo*> repos;
  for (auto& r : c.m.repos()) {
    auto* org = c.m.findOrg(r.owner);
    bool collaborator = std::any_of(r.collaborators.begin(), r.collaborators.end(),
                                    [&](auto& col) { return equalFold(col.first, c.user->login); });
    if ((equalFold(r.owner, c.user->login) || collaborator ||
         (org && c.m.isMember(*org, c.user->login))) &&
        accessTo(c, r) >= Access::Read)
      repos.push_back(&r);
  }
  return list(c, repos.size(), [&](size_t i) { return c.render.repo(*repos[i]); });
}

// An organisation's repositories: a signed-in caller pages over every one of them, private ones
// included, by id; then those the caller may not read are left out of the page, with the total
// still counting them. A page can be short, or empty, while more pages follow.
ApiReply listOrgRepos(Call& c) {
  auto* org = c.m.findOrg(c.args[0]);
  if (!org) return notFound(c);
  std::vector<const Repo*> repos;
  for (auto& r : c.m.repos())
    if (equalFold(r.owner, org->name)) repos.push_back(&r);
  std::stable_sort(repos.begin(), repos.end(),
                   [](const Repo* a, const Repo* b) { return a->id < b->id; });
  ListShape shape;
  shape.keep = [&](size_t i) { return accessTo(c, *repos[i]) >= Access::Read; };
  return list(c, repos.size(), [&](size_t i) { return c.render.repo(*repos[i]); }, shape);
}

// Teams ordered as Gitea's SearchTeam orders them, by lower-cased name (then by id, for teams of
// one name in several organisations). Gitea sends no Link with them.
ApiReply listTeams(Call& c, std::vector<const Team*> teams, bool withOrg) {
  auto key = [](const Team* t) {
    std::string lower = t->name;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return std::make_pair(lower, t->id);
  };
  std::sort(teams.begin(), teams.end(),
            [&](const Team* a, const Team* b) { return key(a) < key(b); });
  ListShape shape;
  shape.link = false;
  return list(c, teams.size(), [&](size_t i) { return c.render.team(*teams[i], withOrg); }, shape);
}

// To the organisation's members and site administrators; other callers get 403.
ApiReply listOrgTeams(Call& c) {
  auto* org = c.m.findOrg(c.args[0]);
  if (!org) return notFound(c);
  if (!c.user->isAdmin && !c.m.isMember(*org, c.user->login))
    return errorReply(c, 403, "Must be an organization member");
  std::vector<const Team*> teams;
  for (auto& t : org->teams) teams.push_back(&t);
  return listTeams(c, teams, false);
}

// The caller's teams in every organisation, each with its organisation.
ApiReply listUserTeams(Call& c) {
  std::vector<const Team*> teams;
  for (auto& o : c.m.orgs())
    for (auto& t : o.teams)
      if (Model::inTeam(t, c.user->login)) teams.push_back(&t);
  return listTeams(c, teams, true);
}

// A team's members are shown to its members and the organisation's owners; other members of
// the organisation get 403, everyone else 404.
ApiReply listTeamMembers(Call& c) {
  auto id = parseInt(c.args[0]);
  auto* team = id ? c.m.findTeam(*id) : nullptr;
  if (!team) return notFound(c);
  const Org* org = nullptr;
  for (auto& o : c.m.orgs())
    for (auto& t : o.teams)
      if (&t == team) org = &o;
  const std::string& me = c.user->login;
  bool inTeam = Model::inTeam(*team, me);
  if (!inTeam && !c.user->isAdmin && !(org && c.m.isOwner(*org, me))) {
    if (org && c.m.isMember(*org, me)) return errorReply(c, 403, "Must be a team member");
    return notFound(c);
  }
  ListShape shape;
  shape.link = false;  // Gitea sends only the total
  return list(
      c, team->members.size(), [&](size_t i) { return c.render.user(team->members[i]); }, shape);
}

ApiReply getRepo(Call& c) {
  auto* repo = repoOf(c);
  return repo ? jsonReply(200, c.render.repo(*repo)) : notFound(c);
}

// A fork is a new repository of the caller, or of an organisation they belong to, with the
// record and branches of the one forked (none of its issues, labels, …); Gitea answers 202.
// Every field of the form is optional, yet the form is bound: no Content-Type is a 422.
ApiReply createFork(Call& c) {
  auto* repo = repoOf(c);
  if (!repo) return notFound(c);
  Body body(c);
  auto org = body.str("organization");
  auto name = body.str("name");
  if (!body.error().empty()) return errorReply(c, 422, body.error());
  std::string owner = c.user->login;
  if (org) {
    auto* o = c.m.findOrg(*org);
    if (!o) return errorReply(c, 422, "org does not exist [id: 0, name: " + *org + "]");
    if (!c.m.isMember(*o, c.user->login))
      return errorReply(c, 403, "User is no Member of Organisation '" + o->name + "'");
    owner = o->name;
  }
  std::string forkName = name.value_or(repo->name);
  if (auto* existing = c.m.forkOf(*repo, owner)) {
    return errorReply(c, 409,
                      "repository is already forked by user [uname: " + owner + ", repo path: " +
                          repo->fullName() + ", fork path: " + existing->fullName() + "]");
  }
  if (c.m.findRepo(owner, forkName))
    return errorReply(c, 409,
                      "repository already exists [uname: " + owner + ", name: " + forkName + "]");
  Repo fork;
  fork.id = c.m.nextRepoId();
  fork.owner = owner;
  fork.name = forkName;
  fork.description = repo->description;
  fork.defaultBranch = repo->defaultBranch;
  fork.isPrivate = repo->isPrivate;
  fork.empty = repo->empty;
  fork.branches = repo->branches;
  fork.parent = repo->fullName();
  fork.createdAt = fork.updatedAt = c.m.now();
  c.m.repos().push_back(std::move(fork));  // `repo` may point nowhere from here on
  return jsonReply(202, c.render.repo(c.m.repos().back()));
}

// ---- issues (pull requests included, as Gitea's issue endpoints see them) ----

// Label ids named by the `labels` filter; unknown names are dropped, as Gitea does.
std::vector<std::int64_t> labelFilter(const Call& c, const Repo& repo) {
  std::vector<std::int64_t> ids;
  auto text = c.param("labels");
  if (!text || text->empty()) return ids;
  for (auto& name : split(*text, ','))
    for (auto& l : repo.labels)
      if (l.name == name) ids.push_back(l.id);
  return ids;
}

// Go's strconv.ParseInt(s, 10, 64): an optional sign, then decimal digits (leading zeros too).
std::optional<std::int64_t> goParseInt(std::string_view s) {
  bool neg = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    if (v > (std::uint64_t{1} << 63) / 10) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
    if (v > (std::uint64_t{1} << 63)) return std::nullopt;
  }
  if (!neg && v == (std::uint64_t{1} << 63)) return std::nullopt;
  return neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

// Milestone ids named by titles or ids; unknown ones are dropped. Each part is looked up as a
// title first, closed milestones included, and titles need not be unique: of several, the
// database's pick, here the lowest id. Only a part that is no title is read as an id (Go's
// parseInt, so "+7" and "007" are the id 7).
std::set<std::int64_t> milestoneFilter(const Call& c, const Repo& repo) {
  std::set<std::int64_t> ids;
  auto text = c.param("milestones");
  if (!text || text->empty()) return ids;
  for (auto& part : split(*text, ',')) {
    std::optional<std::int64_t> byTitle;
    for (auto& ms : repo.milestones)
      if (ms.title == part && (!byTitle || ms.id < *byTitle)) byTitle = ms.id;
    if (byTitle) {
      ids.insert(*byTitle);
    } else if (auto id = goParseInt(part); id && c.m.findMilestone(repo, *id)) {
      ids.insert(*id);
    }
  }
  return ids;
}

// A stamp as the database keeps it: seconds since the epoch, 0 for a text that is no time.
std::int64_t unixSeconds(const std::string& stamp) {
  auto t = parseTime(stamp);
  return t ? t->time_since_epoch().count() : 0;
}

// Gitea's order of issue and pull-request lists, the search's too (SortByCreatedDesc; the pulls
// list's applySorts without a `sort`):
// newest creation first, then the highest id. Items numbered in the order they were made (all
// but migrated ones) come newest number first.
void sortNewestFirst(std::vector<const Issue*>& items) {
  std::stable_sort(items.begin(), items.end(), [](const Issue* a, const Issue* b) {
    return std::make_pair(unixSeconds(a->createdAt), a->id) >
           std::make_pair(unixSeconds(b->createdAt), b->id);
  });
}

bool stateMatches(const std::optional<std::string>& filter, const std::string& state) {
  if (filter == "all") return true;
  return state == (filter == "closed" ? "closed" : "open");
}

ApiReply listIssues(Call& c) {
  auto* repo = repoOf(c);
  if (!repo) return notFound(c);
  auto state = c.param("state");
  auto type = c.param("type");
  // Asking for a kind whose unit is off is a 404; asking for both gets the kind that is on.
  bool issues = canRead(c, *repo, kUnitIssues), pulls = canRead(c, *repo, kUnitPulls);
  if ((type == "issues" && !issues) || (type == "pulls" && !pulls)) return notFound(c);
  if (type != "issues" && type != "pulls") {
    if (!issues && !pulls) return notFound(c);
    if (!issues) type = "pulls";
    if (!pulls) type = "issues";
  }
  auto labels = labelFilter(c, *repo);
  auto milestones = milestoneFilter(c, *repo);
  std::vector<const Issue*> items;
  for (auto it = repo->issues.rbegin(); it != repo->issues.rend(); ++it) {
    const Issue& is = *it;
    if (!stateMatches(state, is.state)) continue;
    if ((type == "issues" && is.isPull) || (type == "pulls" && !is.isPull)) continue;
    bool hasAll = std::all_of(labels.begin(), labels.end(), [&](std::int64_t id) {
      return std::find(is.labelIDs.begin(), is.labelIDs.end(), id) != is.labelIDs.end();
    });
    if (!hasAll) continue;
    if (!milestones.empty() && (!is.milestoneID || !milestones.count(*is.milestoneID))) continue;
    items.push_back(&is);
  }
  sortNewestFirst(items);
  return list(c, items.size(), [&](size_t i) { return c.render.issue(*repo, *items[i]); });
}

// ---- the issue search across repositories (GET /repos/issues/search) ----
//
// Gitea 1.21 to 1.25 answer it in routers/api/v1/repo/issue.go SearchIssues: the repositories
// come first (repo_model.SearchRepositoryIDs, whose condition is AccessibleRepositoryCondition
// with unit.TypeInvalid in models/repo/repo_list.go: every repository the caller may read, by
// any grant, whatever its units), then the items are filtered in the database before paging
// (models/issues/issue_search.go applyConditions; with `q` empty or a number the database
// indexer answers even where another indexer is set up). The indexer's options carry no Doer
// (modules/indexer/issues/db/options.go ToDBOptions leaves it nil), so issuePullAccessibleRepoCond
// never applies: items of repositories whose issue or pull-request unit is off, or kept by an
// external tracker, are found too, as are those of empty and archived repositories.

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// Whether `text` mentions `login` as Gitea's mentionPattern (modules/references/references.go)
// finds a mention: "@" at the start or after white space, "(" or "["; a name of word characters,
// "-" and "." (the shortest that a terminator follows); then the end, white space, "'", ")",
// "]", or one of ":,;.?!" before white space or the end.
bool mentions(std::string_view text, std::string_view login) {
  auto word = [](char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '_' || ch == '-';
  };
  auto endOrSpace = [&](size_t i) {
    return i >= text.size() || std::isspace(static_cast<unsigned char>(text[i])) != 0;
  };
  for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    if (at > 0 && !endOrSpace(at - 1) && text[at - 1] != '(' && text[at - 1] != '[') continue;
    size_t begin = at + 1, end = begin;
    if (end >= text.size() || !word(text[end])) continue;
    while (end < text.size() && (word(text[end]) || text[end] == '.')) ++end;
    for (size_t k = begin + 1; k <= end; ++k) {
      bool terminated = endOrSpace(k);
      if (!terminated) {
        char next = text[k];
        terminated =
            next == '\'' || next == ')' || next == ']' ||
            (std::string_view(":,;.?!").find(next) != std::string_view::npos && endOrSpace(k + 1));
      }
      if (terminated) {
        if (equalFold(text.substr(begin, k - begin), login)) return true;
        break;
      }
    }
  }
  return false;
}

// Gitea's issue_user.is_mentioned: the item's text or one of its comments names the user, who
// is not its author (ResolveIssueMentionsByVisibility in models/issues/issue_update.go skips the
// doer) and may read that kind of item in the repository (CanReadIssuesOrPulls).
bool mentionedIn(const Model& m, const Repo& repo, const Issue& is, std::string_view login) {
  if (!canRead(m, repo, login, is.isPull ? kUnitPulls : kUnitIssues)) return false;
  auto by = [&](const std::optional<std::string>& author, const std::string& text) {
    return !(author && equalFold(*author, login)) && mentions(text, login);
  };
  if (by(is.user, is.body)) return true;
  return std::any_of(is.comments.begin(), is.comments.end(),
                     [&](const Comment& cm) { return by(cm.user, cm.body); });
}

bool inTeamOf(const Model& m, std::optional<std::int64_t> teamID, std::string_view login) {
  const Team* team = teamID ? m.findTeam(*teamID) : nullptr;
  return team && Model::inTeam(*team, login);
}

bool postedBy(const Issue& is, std::string_view login) {
  return is.user && equalFold(*is.user, login);
}

// applyReviewRequestedCondition: not the author's own pull request, and of the records of each
// reviewer (a user, or a team) that are approvals, change requests or requests, the latest (by
// id) is a request of the user or of a team the user is a member of. So a pull request the user
// approved or rejected drops out until the review is asked for again, a dismissed review counts
// as one not dismissed (the condition does not look at `dismissed`), and a comment-only review
// leaves the request standing; a team's request counts for its members until a member's
// approval or change request deletes it (models/issues/review.go).
bool reviewRequestedOf(const Model& m, const Issue& is, std::string_view login) {
  if (postedBy(is, login)) return false;
  std::vector<std::pair<std::pair<std::string, std::int64_t>, const Review*>> latest;
  for (auto& rv : is.reviews) {
    if (rv.state != "APPROVED" && rv.state != "REQUEST_CHANGES" && rv.state != "REQUEST_REVIEW")
      continue;
    auto key = std::make_pair(lower(rv.user), rv.teamID.value_or(0));
    auto it = std::find_if(latest.begin(), latest.end(), [&](auto& e) { return e.first == key; });
    if (it == latest.end()) {
      latest.emplace_back(key, &rv);
    } else if (rv.id > it->second->id) {
      it->second = &rv;
    }
  }
  return std::any_of(latest.begin(), latest.end(), [&](auto& e) {
    const Review& rv = *e.second;
    return rv.state == "REQUEST_REVIEW" &&
           (rv.teamID ? inTeamOf(m, rv.teamID, login) : equalFold(rv.user, login));
  });
}

// applyReviewedCondition: not the author's own item, and the user left a review record that is
// no request (pending and dismissed ones included) or a comment, a code comment or a review
// comment on it. Plain issues the user commented on are found too.
bool reviewedBy(const Model& m, const Issue& is, std::string_view login) {
  if (postedBy(is, login)) return false;
  for (auto& rv : is.reviews)
    if (rv.state != "REQUEST_REVIEW" &&
        (rv.teamID ? inTeamOf(m, rv.teamID, login) : equalFold(rv.user, login)))
      return true;
  for (auto& cm : is.comments)
    if (cm.user && equalFold(*cm.user, login)) return true;
  for (auto& e : is.events)
    if ((e.type == "comment" || e.type == "code" || e.type == "review") && e.user &&
        equalFold(*e.user, login))
      return true;
  return false;
}

// The database indexer's keyword match (modules/indexer/issues/db/db.go, exact mode): the whole
// keyword, without regard to ASCII case, in the title, the body or a comment; a keyword that
// Go's Atoi reads also matches the item's number.
bool keywordMatches(const Issue& is, const std::string& keyword) {
  std::string k = lower(keyword);
  auto has = [&](const std::string& text) { return lower(text).find(k) != std::string::npos; };
  if (has(is.title) || has(is.body)) return true;
  for (auto& cm : is.comments)
    if (has(cm.body)) return true;
  for (auto& e : is.events)
    if (e.type == "comment" && has(e.body)) return true;
  auto number = goParseInt(keyword);
  return number && *number == is.number;
}

// Go's strconv.Atoi as ctx.FormInt reads a number: 0 when it is none.
std::int64_t formInt(const Call& c, std::string_view key) {
  return goParseInt(c.param(key).value_or("")).value_or(0);
}

std::string formTrim(const Call& c, std::string_view key) {
  return trimmed(c.param(key).value_or(""));
}

// Names split at "," as Gitea splits the trimmed text; none for an empty text.
std::vector<std::string> nameList(const Call& c, std::string_view key) {
  std::string text = formTrim(c, key);
  return text.empty() ? std::vector<std::string>{} : split(text, ',');
}

bool formBool(const Call& c, std::string_view key) {
  // Go's strconv.ParseBool, as ctx.FormBool reads it; anything else is false.
  auto v = c.param(key).value_or("");
  return v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True";
}

ApiReply searchIssues(Call& c) {
  // GetQueryBeforeSince: RFC 3339 after trimming; a text that is none is a 422.
  std::int64_t bounds[2] = {0, 0};  // before, since
  const char* names[2] = {"before", "since"};
  for (int i = 0; i < 2; ++i) {
    std::string text = formTrim(c, names[i]);
    if (text.empty()) continue;
    auto t = parseStrictTime(text);
    if (!t) {
      return errorReply(c, 422, "parsing time \"" + text + "\" as \"2006-01-02T15:04:05Z07:00\"");
    }
    bounds[i] = t->time_since_epoch().count();
  }
  auto [before, since] = std::pair(bounds[0], bounds[1]);
  std::string state = c.param("state").value_or("");

  // The repositories: every one the caller may read; with `owner`, that account's only (an
  // organisation or a user, 400 when there is none); with `team` too, that team's only.
  std::string ownerName = c.param("owner").value_or("");
  std::string teamName = c.param("team").value_or("");
  const Org* org = nullptr;
  const User* ownerUser = nullptr;
  if (!ownerName.empty()) {
    org = c.m.findOrg(ownerName);
    ownerUser = org ? nullptr : c.m.findUser(ownerName);
    if (!org && !ownerUser)
      return errorReply(c, 400, "user does not exist [uid: 0, name: " + ownerName + "]");
  }
  const Team* team = nullptr;
  if (!teamName.empty()) {
    if (ownerName.empty())
      return errorReply(c, 400, "Owner organisation is required for filtering on team");
    if (org)
      for (auto& t : org->teams)
        if (equalFold(t.name, teamName)) team = &t;
    if (!team) {
      std::int64_t ownerID = org ? org->id : ownerUser->id;
      return errorReply(c, 400,
                        "team does not exist [org_id " + std::to_string(ownerID) +
                            ", team_id 0, name: " + teamName + "]");
    }
  }
  auto repoFound = [&](const Repo& r) {
    if (accessTo(c, r) < Access::Read) return false;
    if (!ownerName.empty() && !equalFold(r.owner, org ? org->name : ownerUser->login)) return false;
    if (team && team->repos && std::none_of(team->repos->begin(), team->repos->end(), [&](auto& n) {
          return equalFold(n, r.name);
        }))
      return false;
    return true;
  };

  std::string keyword = formTrim(c, "q");
  if (keyword.find('\0') != std::string::npos) keyword.clear();
  auto type = c.param("type");

  // Labels and milestones by name across the whole site (GetLabelIDsByNames: exact names;
  // GetMilestoneIDsByNames: without regard to case); names that match nothing are dropped, and
  // when nothing is left there is no such filter. An item matches any of them.
  std::set<std::string> labelNames;
  for (auto& name : nameList(c, "labels"))
    for (auto& r : c.m.repos())
      for (auto& l : r.labels)
        if (l.name == name) labelNames.insert(name);
  std::set<std::int64_t> milestoneIDs;
  for (auto& name : nameList(c, "milestones"))
    for (auto& r : c.m.repos())
      for (auto& ms : r.milestones)
        if (equalFold(ms.title, name)) milestoneIDs.insert(ms.id);

  const std::string& me = c.user->login;
  bool assigned = formBool(c, "assigned"), created = formBool(c, "created"),
       mentioned = formBool(c, "mentioned"), reviewRequested = formBool(c, "review_requested"),
       reviewed = formBool(c, "reviewed");

  struct Hit {
    const Repo* repo;
    const Issue* is;
    std::int64_t created;
  };
  std::vector<Hit> hits;
  for (auto& r : c.m.repos()) {
    if (!repoFound(r)) continue;
    for (auto& is : r.issues) {
      if (state != "all" && is.state != (state == "closed" ? "closed" : "open")) continue;
      if ((type == "pulls" && !is.isPull) || (type == "issues" && is.isPull)) continue;
      if (assigned && std::none_of(is.assignees.begin(), is.assignees.end(),
                                   [&](auto& a) { return equalFold(a, me); }))
        continue;
      if (created && !postedBy(is, me)) continue;
      if (mentioned && !mentionedIn(c.m, r, is, me)) continue;
      if (reviewRequested && !reviewRequestedOf(c.m, is, me)) continue;
      if (reviewed && !reviewedBy(c.m, is, me)) continue;
      if (!milestoneIDs.empty() && !(is.milestoneID && milestoneIDs.count(*is.milestoneID)))
        continue;
      std::int64_t updated = unixSeconds(is.updatedAt);
      if (since != 0 && updated < since) continue;
      if (before != 0 && updated > before) continue;
      if (!labelNames.empty() &&
          std::none_of(is.labelIDs.begin(), is.labelIDs.end(), [&](std::int64_t id) {
            const Label* l = c.m.findLabel(r, id);
            return l && labelNames.count(l->name);
          }))
        continue;
      if (!keyword.empty() && !keywordMatches(is, keyword)) continue;
      hits.push_back({&r, &is, unixSeconds(is.createdAt)});
    }
  }
  // The order the search asks for (SortByCreatedDesc): newest creation first, then highest id.
  // `priority_repo_id` is read and ignored, as the indexer cannot sort by it.
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    return std::make_pair(a.created, a.is->id) > std::make_pair(b.created, b.is->id);
  });

  // The page size: 0 (or none) is the web interface's page size, 20 (setting.UI.IssuePagingNum),
  // more than MAX_RESPONSE_ITEMS that; a page of 0 or less is the first.
  ListShape shape;
  Paging p;
  p.limit = formInt(c, "limit");
  if (p.limit <= 0) {
    p.limit = 20;
  } else if (p.limit > c.m.maxResponseItems()) {
    p.limit = c.m.maxResponseItems();
  }
  p.page = formInt(c, "page");
  if (p.page <= 0 || c.req.ignorePage) p.page = 1;
  shape.paging = p;
  return list(
      c, hits.size(), [&](size_t i) { return c.render.issue(*hits[i].repo, *hits[i].is); }, shape);
}

// Applies the members of an edit common to issues and pull requests; an error answer or none.
// Writers change everything; the item's author without write access only the title, the body
// and the state (Gitea ignores the rest); anyone else is refused.
std::optional<ApiReply> applyEdit(Call& c, Repo& repo, Issue& is, Body& body) {
  bool writer = accessTo(c, repo) >= Access::Write;
  if (!writer && !(is.user && equalFold(*is.user, c.user->login)))
    return errorReply(c, 403, "user should have a permission to write to a repo");
  auto title = body.str("title");
  auto text = body.str("body");
  auto state = body.str("state");
  auto assignees = body.strList("assignees");
  auto assignee = body.str("assignee");
  auto milestone = body.integer("milestone");
  if (!body.error().empty()) return errorReply(c, 422, body.error());
  if (title && title->empty()) return errorReply(c, 422, "[Title]: Required");
  std::optional<std::vector<std::string>> logins;
  if (assignees || assignee) {
    std::vector<std::string> wanted = assignees.value_or(std::vector<std::string>{});
    if (assignee && !assignee->empty()) wanted.insert(wanted.begin(), *assignee);
    logins = knownUsers(c, wanted);
    if (!logins) return errorReply(c, 422, "user does not exist");
  }
  if (milestone && *milestone != 0 && !c.m.findMilestone(repo, *milestone))
    return errorReply(c, 422, "milestone does not exist");
  if (!writer) logins.reset(), milestone.reset();
  if (title) is.title = *title;
  if (text) is.body = *text;
  if (logins) is.assignees = *logins;
  if (milestone) is.milestoneID = *milestone == 0 ? std::nullopt : milestone;
  is.updatedAt = c.m.now();
  // Gitea saves the other changes first, then refuses a state it cannot take with 412.
  if (state && is.merged)
    return errorReply(c, 412, "cannot change state of this pull request, it was already merged");
  if (state && *state != "open" && *state != "closed")
    return errorReply(c, 412, "unknown state: " + *state);
  if (state) setState(c, is, *state);
  return std::nullopt;
}

// Any reader may open an issue; what only writers may set (assignees, labels, milestone) is
// dropped without a word for the others, before it is looked at. A writer's assignees must be
// assignable; labels and a milestone that are not the repository's are dropped. The title is
// stored trimmed.
ApiReply createIssue(Call& c) {
  auto* repo = repoOf(c);
  if (!repo) return notFound(c);
  if (auto refused = writeRefused(c, *repo, Access::Read)) return *refused;
  if (!canRead(c, *repo, kUnitIssues))
    return errorReply(c, 403, "user should have specific read permission or be a repo admin");
  bool writer = accessTo(c, *repo) >= Access::Write;
  Body body(c);
  auto title = body.str("title");
  auto text = body.str("body");
  auto assignees = body.strList("assignees");
  auto assignee = body.str("assignee");
  auto labels = body.intList("labels");
  auto milestone = body.integer("milestone");
  auto closed = body.boolean("closed");
  if (!body.error().empty()) return errorReply(c, 422, body.error());
  if (!title || title->empty()) return errorReply(c, 422, "[Title]: Required");
  Issue is;
  if (writer) {
    std::vector<std::string> wanted = assignees.value_or(std::vector<std::string>{});
    if (assignee && !assignee->empty()) wanted.insert(wanted.begin(), *assignee);
    if (auto refused = checkAssignees(c, *repo, wanted)) return *refused;
    is.assignees = wanted;
    for (auto id : labels.value_or(std::vector<std::int64_t>{}))
      if (c.m.findLabel(*repo, id)) is.labelIDs.push_back(id);
    if (milestone && c.m.findMilestone(*repo, *milestone)) is.milestoneID = milestone;
  }
  is.id = c.m.nextIssueId();
  is.number = c.m.nextNumber(*repo);
  is.title = trimmed(*title);
  is.body = text.value_or("");
  is.state = "open";
  is.user = c.user->login;
  is.createdAt = is.updatedAt = c.m.now();
  if (closed.value_or(false)) {
    is.state = "closed";
    is.closedAt = is.createdAt;
  }
  repo->issues.push_back(is);
  return jsonReply(201, c.render.issue(*repo, repo->issues.back()));
}

ApiReply getIssue(Call& c) {
  auto* repo = repoOf(c);
  Issue* is = repo ? itemOf(c, *repo) : nullptr;
  return is ? jsonReply(200, c.render.issue(*repo, *is)) : notFound(c);
}

ApiReply editIssue(Call& c) {
  auto* repo = repoOf(c);
  Issue* is = repo ? itemOf(c, *repo) : nullptr;
  if (!is) return notFound(c);
  Body body(c);
  if (auto err = applyEdit(c, *repo, *is, body)) return *err;
  return jsonReply(201, c.render.issue(*repo, *is));
}

ApiReply listComments(Call& c) {
  auto* repo = repoOf(c);
  Issue* is = repo ? itemOf(c, *repo) : nullptr;
  if (!is) return notFound(c);
  return unpaged(is->comments.size(),
                 [&](size_t i) { return c.render.comment(*repo, *is, is->comments[i]); });
}

ApiReply createComment(Call& c) {
  auto* repo = repoOf(c);
  Issue* is = repo ? itemOf(c, *repo) : nullptr;
  if (!is) return notFound(c);
  if (auto refused = writeRefused(c, *repo, Access::Read)) return *refused;
  Body body(c);
  auto text = body.str("body");
  if (!body.error().empty()) return errorReply(c, 422, body.error());
  if (!text || text->empty()) return errorReply(c, 422, "[Body]: Required");
  Comment cm{c.m.nextCommentId(), c.user->login, *text, c.m.now(), c.m.now()};
  is->comments.push_back(cm);
  is->updatedAt = cm.createdAt;
  return jsonReply(201, c.render.comment(*repo, *is, is->comments.back()));
}

bool timelineShows(const Call& c, const Event& e) {
  static const std::set<std::string> refs = {"issue_ref", "commit_ref", "comment_ref", "pull_ref"};
  if (e.type == "code") return false;
  if (!refs.count(e.type) || !e.refIssue.is_object()) return true;
  auto repo = e.refIssue.find("repository");
  if (repo == e.refIssue.end() || !repo->is_object()) return true;
  auto name = repo->find("full_name");
  if (name == repo->end() || !name->is_string()) return true;
  const Repo* other = c.m.findRepo(name->get<std::string>());
  return !other || accessTo(c, *other) >= Access::Read;
}

ApiReply timeline(Call& c) {
  auto* repo = repoOf(c);
  Issue* is = repo ? itemOf(c, *repo) : nullptr;
  if (!is) return notFound(c);
  auto events = c.render.timeline(*is);
  // After paging Gitea drops code comments and references from repositories the caller may not
  // read, and sends the length of what is left as the total.
  ListShape shape;
  shape.keep = [&](size_t i) { return timelineShows(c, events[i]); };
  shape.totalIsPage = true;
  shape.nullWhenEmpty = true;
  shape.link = false;
  return list(
      c, events.size(), [&](size_t i) { return c.render.event(*repo, *is, events[i]); }, shape);
}

// ---- pull requests ----

// The repository of a pull-request route and the pull request itself (for the routes with a
// number); a repository with pull requests disabled has none.
Repo* pullRepoOf(Call& c) {
  auto* repo = repoOf(c);
  return repo && canRead(c, *repo, kUnitPulls) ? repo : nullptr;
}

Issue* pullOf(Call& c, Repo* repo) {
  Issue* is = repo ? itemOf(c, *repo) : nullptr;
  return is && is->isPull ? is : nullptr;
}

ApiReply listPulls(Call& c) {
  auto* repo = pullRepoOf(c);
  if (!repo) return notFound(c);
  auto state = c.param("state");
  if (!state || state->empty()) state = "open";
  std::vector<const Issue*> items;
  for (auto it = repo->issues.rbegin(); it != repo->issues.rend(); ++it)
    if (it->isPull && stateMatches(state, it->state)) items.push_back(&*it);
  sortNewestFirst(items);
  return list(c, items.size(), [&](size_t i) { return c.render.pull(*repo, *items[i], true); });
}

// Where the head of a new pull request lives: its repository and branch, or Gitea's answer.
struct HeadRef {
  const Repo* repo = nullptr;
  std::string branch;
};

// Gitea's parseCompareInfo: `head` is "branch" (the base repository) or "owner:branch" (the
// owner's fork of the base repository, the base repository itself, or the repository the base
// is a fork of). The base must be a branch of the base repository, the head one of the head
// repository; each miss is a 404 saying what was not found.
std::variant<HeadRef, ApiReply> resolveHead(const Call& c, const Repo& repo,
                                            const std::string& head, const std::string& base) {
  auto parts = split(head, ':');
  if (parts.size() > 2) {
    return notFoundBecause(c, "the head part of {basehead} " + head +
                                  " must contain zero or one colon (:) but contains " +
                                  std::to_string(parts.size() - 1));
  }
  std::string owner = parts.size() == 2 ? parts[0] : repo.owner;
  HeadRef ref{nullptr, parts.back()};
  if (!c.m.findUser(owner) && !c.m.findOrg(owner))
    return notFoundBecause(c, "the owner " + owner + " does not exist");
  if (!repo.hasBranch(base)) {
    return notFoundBecause(c, "could not find '" + base +
                                  "' to be a commit, branch or tag in the base repository " +
                                  repo.fullName());
  }
  if (equalFold(owner, repo.owner)) {
    ref.repo = &repo;
  } else if (auto* fork = c.m.forkOf(repo, owner)) {
    ref.repo = fork;
  } else if (auto* parent = repo.parent ? c.m.findRepo(*repo.parent) : nullptr;
             parent && equalFold(parent->owner, owner)) {
    ref.repo = parent;
  } else {
    return notFoundBecause(c, owner + " does not have a fork of " + repo.fullName() + " and " +
                                  repo.fullName() + " is not a fork of a repository from " + owner);
  }
  if (accessTo(c, *ref.repo) < Access::Read)
    return errorReply(c, 404, "Can't read headRepo UnitTypeCode");
  if (!ref.repo->hasBranch(ref.branch)) {
    return notFoundBecause(c, "could not find '" + ref.branch +
                                  "' to be a commit, branch or tag in the head repository " +
                                  ref.repo->fullName());
  }
  return ref;
}

// Gitea's order: the form (head, base, title required), head = base as typed (422), the head and
// base looked up (404), the same branch of the same repository (422), an open pull request with
// the same head and base (409), then the assignees.
ApiReply createPull(Call& c) {
  auto* repo = pullRepoOf(c);
  if (!repo) return notFound(c);
  if (auto refused = writeRefused(c, *repo, Access::Read)) return *refused;
  Body body(c);
  auto title = body.str("title");
  auto text = body.str("body");
  auto head = body.str("head");
  auto base = body.str("base");
  auto assignees = body.strList("assignees");
  auto reviewers = body.strList("reviewers");
  if (!body.error().empty()) return errorReply(c, 422, body.error());
  if (!head || head->empty()) return errorReply(c, 422, "[Head]: Required");
  if (!base || base->empty()) return errorReply(c, 422, "[Base]: Required");
  if (!title || title->empty()) return errorReply(c, 422, "[Title]: Required");
  const std::string sameRefs =
      "Invalid PullRequest: There are no changes between the head and the base";
  if (*head == *base) return errorReply(c, 422, sameRefs);
  auto resolved = resolveHead(c, *repo, *head, *base);
  if (auto* refused = std::get_if<ApiReply>(&resolved)) return *refused;
  const HeadRef& ref = std::get<HeadRef>(resolved);
  bool sameRepo = ref.repo == repo;
  if (sameRepo && ref.branch == *base) return errorReply(c, 422, sameRefs);
  for (auto& other : repo->issues) {
    bool sameHead = other.head.ownRepo ? sameRepo
                                       : other.head.repo && !sameRepo &&
                                             equalFold(*other.head.repo, ref.repo->fullName());
    if (other.isPull && other.state == "open" && !other.merged && !other.headNull && sameHead &&
        other.head.ref == ref.branch && other.base.ref == *base) {
      return errorReply(
          c, 409,
          "pull request already exists for these targets [id: " + std::to_string(other.id) +
              ", issue_id: " + std::to_string(other.number) + ", head_repo_id: " +
              std::to_string(ref.repo->id) + ", base_repo_id: " + std::to_string(repo->id) +
              ", head_branch: " + ref.branch + ", base_branch: " + *base + "]");
    }
  }
  std::vector<std::string> logins = assignees.value_or(std::vector<std::string>{});
  if (auto refused = checkAssignees(c, *repo, logins)) return *refused;
  auto reviewerLogins = knownUsers(c, reviewers.value_or(std::vector<std::string>{}));
  if (!reviewerLogins) return errorReply(c, 422, "user does not exist");
  Issue pr;
  pr.head.ref = ref.branch;
  if (!sameRepo) {
    pr.head.ownRepo = false;
    pr.head.repo = ref.repo->fullName();
  }
  pr.id = c.m.nextIssueId();
  pr.number = c.m.nextNumber(*repo);
  pr.isPull = true;
  pr.title = trimmed(*title);
  pr.body = text.value_or("");
  pr.state = "open";
  pr.user = c.user->login;
  pr.assignees = logins;
  for (auto& login : *reviewerLogins)
    pr.reviews.push_back({c.m.nextCommentId(), login, "REQUEST_REVIEW", "", "", c.m.now()});
  pr.head.sha = std::string(40, 'c');
  pr.base.ref = *base;
  pr.base.sha = std::string(40, 'b');
  for (auto& rv : pr.reviews) rv.commitID = pr.head.sha;
  pr.createdAt = pr.updatedAt = c.m.now();
  repo->issues.push_back(pr);
  return jsonReply(201, c.render.pull(*repo, repo->issues.back()));
}

ApiReply getPull(Call& c) {
  auto* repo = pullRepoOf(c);
  Issue* pr = pullOf(c, repo);
  return pr ? jsonReply(200, c.render.pull(*repo, *pr)) : notFound(c);
}

ApiReply editPull(Call& c) {
  auto* repo = pullRepoOf(c);
  Issue* pr = pullOf(c, repo);
  if (!pr) return notFound(c);
  Body body(c);
  auto base = body.str("base");
  if (auto err = applyEdit(c, *repo, *pr, body)) return *err;
  if (base && !base->empty()) pr->base.ref = *base;
  return jsonReply(201, c.render.pull(*repo, *pr));
}

// The form is bound before the pull request is looked for: an archived repository is a 423,
// then a missing `Do` or one outside Gitea's list a 422, whatever the number. Then Gitea's
// CheckPullMergeable: merged (405), closed (404), not allowed to merge (405), work in progress
// (405, unless it is only being marked as merged by hand).
ApiReply mergePull(Call& c) {
  static const std::set<std::string> styles = {
      "merge", "rebase", "rebase-merge", "squash", "fast-forward-only", "manually-merged"};
  auto* repo = pullRepoOf(c);
  if (!repo) return notFound(c);
  if (repo->archived) return errorReply(c, 423, "repo is archived");
  Body body(c);
  auto style = body.str("Do");
  if (!body.error().empty()) return errorReply(c, 422, body.error());
  if (!style || style->empty()) return errorReply(c, 422, "[Do]: Required");
  if (!styles.count(*style)) return errorReply(c, 422, "[Do]: In");
  Issue* pr = pullOf(c, repo);
  if (!pr) return notFound(c);
  if (pr->merged) return errorReply(c, 405, "The PR is not mergeable");
  if (pr->state != "open") return notFound(c);
  if (accessTo(c, *repo) < Access::Write) return errorReply(c, 405, "User not allowed to merge PR");
  if (*style != "manually-merged" && workInProgress(*pr))
    return errorReply(c, 405, "Work in progress PRs cannot be merged");
  pr->merged = true;
  pr->mergedAt = c.m.now();
  pr->updatedAt = *pr->mergedAt;
  addEvent(c, *pr, "merge_pull");
  pr->state = "closed";
  pr->closedAt = pr->mergedAt;
  return ApiReply{200, "", "", {}};
}

// Gitea's rules for a new review (preparePullReviewType, then SubmitReview of 1.22 and later):
// approving or requesting changes on one's own pull request is refused; a change request, and
// an event that is empty, unknown or PENDING (kept as a pending review), need a body; a comment
// needs a body or inline comments; on a closed or merged pull request only approvals and change
// requests are refused. A submitted review is one more record; requested_reviewers follows from
// the records (Model::requestedReviewers), so an approver stays listed there.
ApiReply createReview(Call& c) {
  auto* repo = pullRepoOf(c);
  if (!repo) return notFound(c);
  if (auto refused = writeRefused(c, *repo, Access::Read)) return *refused;
  Body body(c);
  auto event = body.str("event").value_or("");
  auto text = body.str("body").value_or("");
  auto commit = body.str("commit_id");
  size_t inlineComments = body.listSize("comments");
  if (!body.error().empty()) return errorReply(c, 422, body.error());
  Issue* pr = pullOf(c, repo);
  if (!pr) return notFound(c);
  std::string state = "PENDING";
  if (event == "APPROVED" || event == "REQUEST_CHANGES" || event == "COMMENT") state = event;
  bool own = pr->user && equalFold(*pr->user, c.user->login);
  bool hasBody = !trimmed(text).empty();
  if (own && state == "APPROVED") return errorReply(c, 422, "approve your own pull is not allowed");
  if (own && state == "REQUEST_CHANGES")
    return errorReply(c, 422, "reject your own pull is not allowed");
  if (state == "COMMENT" && !hasBody && inlineComments == 0)
    return errorReply(c, 422, "review event COMMENT requires a body or a comment");
  if ((state == "REQUEST_CHANGES" || state == "PENDING") && !hasBody)
    return errorReply(c, 422, "review event " + event + " requires a body");
  if ((state == "APPROVED" || state == "REQUEST_CHANGES") && pr->state != "open")
    return errorReply(c, 422, "can't submit review for a closed or merged PR");
  bool official =
      (state == "APPROVED" || state == "REQUEST_CHANGES") && accessTo(c, *repo) >= Access::Write;
  // Submitting while the caller has a draft (a pending review) submits the draft: the record
  // keeps its creation, sent as submitted_at, and its update is the submission.
  auto draft = std::find_if(pr->reviews.begin(), pr->reviews.end(), [&](const Review& r) {
    return r.state == "PENDING" && !r.teamID && equalFold(r.user, c.user->login);
  });
  Review* rv = nullptr;
  if (state != "PENDING" && draft != pr->reviews.end()) {
    rv = &*draft;
    rv->state = state;
    rv->body = text;
    rv->commitID = commit.value_or(pr->head.sha);
    rv->updatedAt = c.m.now();
  } else {
    pr->reviews.push_back({c.m.nextCommentId(), c.user->login, state, text,
                           commit.value_or(pr->head.sha), c.m.now()});
    rv = &pr->reviews.back();
  }
  rv->official = official;
  Review answer = *rv;
  if (state != "PENDING") {
    addEvent(c, *pr, "review", text);
    pr->updatedAt = answer.updatedOrSubmittedAt();
  }
  if (state == "APPROVED" || state == "REQUEST_CHANGES")
    c.m.dropTeamRequestsOf(*repo, *pr, c.user->login);
  return jsonReply(200, c.render.review(*repo, *pr, answer));
}

// Every review and review request by creation, as Gitea orders them (created_unix, then id), so
// a review begun as a draft stands where the draft was begun; another user's pending review is
// not shown.
ApiReply listReviews(Call& c) {
  auto* repo = pullRepoOf(c);
  Issue* pr = pullOf(c, repo);
  if (!pr) return notFound(c);
  std::vector<const Review*> shown;
  for (auto& rv : pr->reviews)
    if (rv.state != "PENDING" || equalFold(rv.user, c.user->login) || c.user->isAdmin)
      shown.push_back(&rv);
  auto created = [](const Review* rv) {
    auto t = parseTime(rv->submittedAt);
    return std::make_pair(
        t ? t->time_since_epoch().count() : std::numeric_limits<std::int64_t>::min(), rv->id);
  };
  std::stable_sort(shown.begin(), shown.end(),
                   [&](const Review* a, const Review* b) { return created(a) < created(b); });
  return list(c, shown.size(), [&](size_t i) { return c.render.review(*repo, *pr, *shown[i]); });
}

// ---- labels, milestones, releases ----

ApiReply listLabels(Call& c) {
  auto* repo = repoOf(c);
  if (!repo) return notFound(c);
  return list(c, repo->labels.size(),
              [&](size_t i) { return c.render.label(*repo, repo->labels[i]); });
}

// Gitea's colour rule: white space around it trimmed, three or six hexadecimal digits, '#'
// optional; answered lower-case, six digits, without '#'.
std::optional<std::string> normalizeColor(std::string color) {
  constexpr std::string_view space = " \t\n\v\f\r";
  color.erase(0, color.find_first_not_of(space));
  color.erase(color.find_last_not_of(space) + 1);
  if (color.starts_with('#')) color.erase(0, 1);
  if (color.size() != 3 && color.size() != 6) return std::nullopt;
  for (char ch : color)
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return std::nullopt;
  if (color.size() == 3) color = {color[0], color[0], color[1], color[1], color[2], color[2]};
  for (auto& ch : color) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return color;
}

ApiReply createLabel(Call& c) {
  auto* repo = repoOf(c);
  if (!repo) return notFound(c);
  if (auto refused = writeRefused(c, *repo, Access::Write)) return *refused;
  Body body(c);
  auto name = body.str("name");
  auto color = body.str("color");
  auto description = body.str("description");
  if (!body.error().empty()) return errorReply(c, 422, body.error());
  if (!name || name->empty()) return errorReply(c, 422, "[Name]: Required");
  if (!color || color->empty()) return errorReply(c, 422, "[Color]: Required");
  auto normal = normalizeColor(*color);
  if (!normal) return errorReply(c, 422, "invalid color");
  repo->labels.push_back({c.m.nextLabelId(), *name, *normal, description.value_or("")});
  return jsonReply(201, c.render.label(*repo, repo->labels.back()));
}

ApiReply listMilestones(Call& c) {
  auto* repo = repoOf(c);
  if (!repo) return notFound(c);
  auto state = c.param("state");
  std::vector<const Milestone*> items;
  for (auto& ms : repo->milestones)
    if (stateMatches(state, ms.state)) items.push_back(&ms);
  return list(c, items.size(), [&](size_t i) { return c.render.milestone(*repo, *items[i]); });
}

ApiReply createMilestone(Call& c) {
  auto* repo = repoOf(c);
  if (!repo) return notFound(c);
  if (auto refused = writeRefused(c, *repo, Access::Write)) return *refused;
  Body body(c);
  auto title = body.str("title");
  auto description = body.str("description");
  auto due = body.str("due_on");
  auto state = body.str("state");
  if (!body.error().empty()) return errorReply(c, 422, body.error());
  if (!title || title->empty()) return errorReply(c, 422, "[Title]: Required");
  Milestone ms;
  if (due) {
    // Go reads the time as strict RFC 3339; Gitea keeps the instant and writes it back in its
    // own zone.
    auto t = parseStrictTime(*due);
    if (!t)
      return errorReply(c, 422,
                        "[]: parsing time \"" + *due + "\" as \"2006-01-02T15:04:05Z07:00\"");
    ms.dueOn = formatTime(*t, c.m.zone());
  }
  ms.id = c.m.nextMilestoneId();
  ms.title = *title;
  ms.description = description.value_or("");
  ms.state = state == "closed" ? "closed" : "open";
  ms.createdAt = ms.updatedAt = c.m.now();
  if (ms.state == "closed") ms.closedAt = ms.createdAt;
  repo->milestones.push_back(ms);
  return jsonReply(201, c.render.milestone(*repo, repo->milestones.back()));
}

// Drafts are listed to writers only.
ApiReply listReleases(Call& c) {
  auto* repo = repoOf(c);
  if (!repo) return notFound(c);
  bool writer = accessTo(c, *repo) >= Access::Write;
  std::vector<const Release*> shown;
  for (auto& rel : repo->releases)
    if (!rel.draft || writer) shown.push_back(&rel);
  return list(c, shown.size(), [&](size_t i) { return c.render.release(*repo, *shown[i]); });
}

// ---- routing ----

using Handler = ApiReply (*)(Call&);

struct Route {
  const char* method;
  const char* pattern;  // segments after /api/v1; "{}" captures one segment
  Handler handler;
  // Gitea's scope categories of the route (tokenRequiresScopes in routers/api/v1/api.go): read
  // for GET, write for the other methods. "," joins the categories of one check, ";" separates
  // a check nested in another (the outer first).
  const char* scopes;
  bool anonymous = false;
};

const Route kRoutes[] = {
    {"GET", "version", getVersion, "", true},
    {"GET", "user", getUser, "user"},
    {"GET", "user/orgs", listUserOrgs, "user,organization"},
    {"GET", "user/repos", listUserRepos, "user;repository"},
    {"GET", "user/teams", listUserTeams, "user"},
    {"GET", "orgs/{}/repos", listOrgRepos, "organization"},
    {"GET", "orgs/{}/teams", listOrgTeams, "organization"},
    {"GET", "teams/{}/members", listTeamMembers, "organization"},
    // Before repos/{}/{}: the router takes the fixed path over the captures.
    {"GET", "repos/issues/search", searchIssues, "issue"},
    {"GET", "repos/{}/{}", getRepo, "repository"},
    {"POST", "repos/{}/{}/forks", createFork, "repository"},
    {"GET", "repos/{}/{}/issues", listIssues, "issue"},
    {"POST", "repos/{}/{}/issues", createIssue, "issue"},
    {"GET", "repos/{}/{}/issues/{}", getIssue, "issue"},
    {"PATCH", "repos/{}/{}/issues/{}", editIssue, "issue"},
    {"GET", "repos/{}/{}/issues/{}/comments", listComments, "issue"},
    {"POST", "repos/{}/{}/issues/{}/comments", createComment, "issue"},
    {"GET", "repos/{}/{}/issues/{}/timeline", timeline, "issue"},
    {"GET", "repos/{}/{}/pulls", listPulls, "repository"},
    {"POST", "repos/{}/{}/pulls", createPull, "repository"},
    {"GET", "repos/{}/{}/pulls/{}", getPull, "repository"},
    {"PATCH", "repos/{}/{}/pulls/{}", editPull, "repository"},
    {"POST", "repos/{}/{}/pulls/{}/merge", mergePull, "repository"},
    {"GET", "repos/{}/{}/pulls/{}/reviews", listReviews, "repository"},
    {"POST", "repos/{}/{}/pulls/{}/reviews", createReview, "repository"},
    {"GET", "repos/{}/{}/labels", listLabels, "issue"},
    {"POST", "repos/{}/{}/labels", createLabel, "issue"},
    {"GET", "repos/{}/{}/milestones", listMilestones, "issue"},
    {"POST", "repos/{}/{}/milestones", createMilestone, "issue"},
    {"GET", "repos/{}/{}/releases", listReleases, "repository"},
};

// A token that lacks a scope of the route is refused before anything else is looked at, with
// Gitea's message naming the scopes of the failing check and the token's own.
std::optional<ApiReply> scopeRefused(const Call& c, std::string_view checks) {
  if (!c.user || !c.user->scopes) return std::nullopt;
  std::string level = c.req.method == "GET" || c.req.method == "HEAD" ? "read:" : "write:";
  for (auto& check : split(checks, ';')) {
    if (check.empty()) continue;
    std::string required;
    bool granted = true;
    for (auto& category : split(check, ',')) {
      std::string scope = level + category;
      granted = granted && scopesGrant(*c.user->scopes, scope);
      required += (required.empty() ? "" : " ") + scope;
    }
    if (!granted) {
      return errorReply(c, 403,
                        "token does not have at least one of required scope(s), required=[" +
                            required + "], token scope=" + *c.user->scopes);
    }
  }
  return std::nullopt;
}

// Matches decoded segments against a pattern, collecting the captures.
bool match(const char* pattern, const std::vector<std::string>& segs,
           std::vector<std::string>& args) {
  auto parts = split(pattern, '/');
  if (parts.size() != segs.size()) return false;
  std::vector<std::string> captured;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == "{}") {
      captured.push_back(segs[i]);
    } else if (parts[i] != segs[i]) {
      return false;
    }
  }
  args = std::move(captured);
  return true;
}

// The token of "token <t>" or "Bearer <t>"; empty otherwise. As Gitea reads the header: split
// at white space (Go's strings.Fields), exactly two words.
std::string tokenOf(std::string_view header) {
  std::vector<std::string_view> words;
  for (size_t i = 0; i < header.size();) {
    auto space = [&](size_t k) { return std::isspace(static_cast<unsigned char>(header[k])); };
    while (i < header.size() && space(i)) ++i;
    size_t start = i;
    while (i < header.size() && !space(i)) ++i;
    if (i > start) words.push_back(header.substr(start, i - start));
  }
  if (words.size() != 2) return "";
  if (!equalFold(words[0], "token") && !equalFold(words[0], "bearer")) return "";
  return std::string(words[1]);
}

// Gitea's order: the `token` query parameter, else `access_token`, else the header.
std::string tokenOfRequest(const Call& c) {
  for (const char* key : {"token", "access_token"})
    if (auto v = c.param(key); v && !v->empty()) return *v;
  return tokenOf(c.req.authorization);
}
// Gitea's answer to a path under a repository's former name (a rename or a transfer): 301 to the
// same path under its present name, the query kept, with no body but to a GET. Asked only when
// no repository has that name now; access is checked where the redirect leads.
std::optional<ApiReply> moved(const Call& c, const Route& route) {
  if (!std::string_view(route.pattern).starts_with("repos/{}/{}")) return std::nullopt;
  if (c.m.findRepo(c.args[0], c.args[1])) return std::nullopt;
  const Repo* repo = c.m.findMoved(c.args[0], c.args[1]);
  if (!repo) return std::nullopt;
  constexpr std::string_view prefix = "/api/v1/repos/";
  std::string_view rest = std::string_view(c.req.path).substr(prefix.size());
  rest.remove_prefix(std::min(rest.size(), rest.find('/') + 1));  // the owner
  auto slash = rest.find('/');                                    // after the name
  std::string location = std::string(prefix) + escapeSegment(repo->owner) + "/" +
                         escapeSegment(repo->name) +
                         std::string(slash == std::string_view::npos ? "" : rest.substr(slash));
  if (!c.req.query.empty()) location += "?" + c.req.query;
  ApiReply r{301, "", "", {{"Location", location}}};
  if (c.req.method == "GET") {
    r.contentType = "text/html; charset=utf-8";
    r.body = "<a href=\"" + location + "\">Moved Permanently</a>.\n\n";
  }
  return r;
}

// Gitea's router: trailing slashes dropped and repeated ones made one, on the raw path (an
// encoded slash stays inside its segment).
std::string normalizePath(std::string_view path) {
  std::string out;
  for (char ch : path)
    if (ch != '/' || out.empty() || out.back() != '/') out += ch;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// The writes Gitea's routes guard with mustNotBeArchived, which answers 423 once the
// repository is found and before the body is read. Every other write goes through on an
// archived repository.
bool refusedWhenArchived(Call& c, const Route& r) {
  if (r.handler != createIssue && r.handler != createComment && r.handler != createPull &&
      r.handler != mergePull)
    return false;
  const Repo* repo = r.handler == createPull || r.handler == mergePull ? pullRepoOf(c) : repoOf(c);
  return repo && repo->archived;
}

// Gitea's pull-request routes sit in a group guarded by mustAllowPulls (404 where the caller may
// not read pull requests, which pullRepoOf answers) and then reqRepoReader(unit.TypeCode): a
// caller who may read the pull requests but not the code is refused with 403, before the
// route's own checks.
bool codeRefused(Call& c, const Route& r) {
  if (!std::string_view(r.pattern).starts_with("repos/{}/{}/pulls")) return false;
  const Repo* repo = pullRepoOf(c);
  return repo && !canRead(c, *repo, kUnitCode);
}

// Authentication comes before routing: a token that names no one is refused on every path,
// known or not; without one, routing answers 404 or 405 and then every route but /version
// wants a token.
ApiReply routed(Call& c) {
  std::string_view path = c.req.path;
  constexpr std::string_view prefix = "/api/v1/";
  if (!path.starts_with(prefix)) return notFound(c);
  std::string token = tokenOfRequest(c);
  if (!token.empty()) {
    c.user = c.m.userByToken(token);
    if (!c.user) return errorReply(c, 401, "user does not exist [uid: 0, name: ]");
    c.render.setViewer(c.user->login);
  }
  std::vector<std::string> segs;
  for (auto& raw : split(path.substr(prefix.size()), '/'))
    segs.push_back(percentDecode(raw, false));
  const Route* found = nullptr;
  std::vector<const char*> allowed;  // the methods of the path
  for (auto& r : kRoutes) {
    std::vector<std::string> args;
    if (!match(r.pattern, segs, args)) continue;
    if (std::none_of(allowed.begin(), allowed.end(),
                     [&](const char* m) { return std::string_view(m) == r.method; }))
      allowed.push_back(r.method);
    if (!found && c.req.method == r.method) {
      found = &r;
      c.args = std::move(args);
    }
  }
  if (!found) {
    if (allowed.empty()) return notFound(c);
    // The API registers GET only, so HEAD is refused like OPTIONS or any other method the path
    // lacks, by the router itself (chi): no body, an Allow header for each method.
    ApiReply r{405, "", "", {}};
    for (const char* m : allowed) r.headers.emplace_back("Allow", m);
    return r;
  }
  if (!found->anonymous && !c.user) return errorReply(c, 401, "token is required");
  if (auto refused = scopeRefused(c, found->scopes)) return *refused;
  if (auto movedHere = moved(c, *found)) return *movedHere;
  if (codeRefused(c, *found))
    return errorReply(
        c, 403, "user should have specific read permission or be a repo admin or a site admin");
  if (refusedWhenArchived(c, *found)) return errorReply(c, 423, "repo is archived");
  return found->handler(c);
}

}  // namespace

ApiReply dispatch(Model& model, const std::string& baseURL, const ApiRequest& raw) {
  ApiRequest normalized;
  const ApiRequest* req = &raw;
  if (std::string path = normalizePath(raw.path); path != raw.path) {
    normalized = raw;
    normalized.path = std::move(path);
    req = &normalized;
  }
  Call c{model, Render(model, baseURL), baseURL, *req, nullptr, {}, parseQuery(req->query)};
  ApiReply reply = routed(c);
  if (c.param("token").value_or("") != "" || c.param("access_token").value_or("") != "")
    reply.headers.emplace_back(
        "X-Gitea-Warning",
        "token and access_token API authentication is deprecated and will be removed in gitea "
        "1.23. Please use AuthorizationHeaderToken instead. Existing queries will continue to "
        "work but without authorization.");
  return reply;
}

}  // namespace kivo::fakegitea
