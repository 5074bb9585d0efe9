// Writes the stand-in server's scenario for the end-to-end benchmark (scripts/bench) on
// standard output: organisations full of repositories with open issues and pull requests,
// comments, timelines, labels and milestones, plus one repository of the caller holding a
// very long issue list. The content is pseudo-random but fixed by the seed, so every run
// serves the same answers.
//
//   bench_scenario [--scale F] [--orgs N] [--repos N] [--items N] [--big N] [--seed S]
//                  [--forge 1]
//
// Defaults: 3 organisations × 40 repositories × 60 open items, and 10,000 issues in
// bench/big (owned by the user, so the workflow scans do not walk it). --scale multiplies the
// repositories per organisation and the long list. The caller is "bench" with token
// "bench-token".
//
// --forge 1: a forge's size with little of it the caller's: 3 organisations × 400 repositories
// (--repos, --scale still apply), each with 0–6 open items; in one repository of twelve the
// caller may be an item's author, assignee, requested reviewer or commenter, in the others
// never. bench/big holds 100 issues.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

struct Options {
  double scale = 1;
  int orgs = 3, repos = 40, items = 60, big = 10000;
  std::uint64_t seed = 20240601;
  bool forge = false;
};

// splitmix64: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // In [lo, hi].
  int between(int lo, int hi) { return lo + static_cast<int>(next() % (hi - lo + 1)); }
  bool chance(int percent) { return between(1, 100) <= percent; }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[next() % v.size()];
  }

 private:
  std::uint64_t state_;
};

const std::string kCaller = "bench";
// Whether the items being made may involve the caller (always, but in a forge's repositories
// that are none of the caller's business).
bool gWithCaller = true;

std::vector<std::string> numbered(const std::string& prefix, int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back(prefix + (i < 10 ? "0" : "") + std::to_string(i));
  return out;
}

const std::vector<std::string> kAgents = numbered("agent-", 8);
const std::vector<std::string> kPeople = numbered("dev-", 6);

std::vector<std::string> workers() {
  std::vector<std::string> w = kAgents;
  if (gWithCaller) w.push_back(kCaller);
  return w;
}

std::vector<std::string> everyone() {
  std::vector<std::string> all = workers();
  all.insert(all.end(), kPeople.begin(), kPeople.end());
  return all;
}

// "now-<minutes>m": the server turns it into a stamp relative to its start.
std::string ago(int minutes) { return "now-" + std::to_string(minutes) + "m"; }

const std::vector<std::string> kSubjects = {
    "login form",     "session cache", "search index", "upload queue",  "settings page",
    "webhook sender", "release notes", "mirror sync",  "avatar resize", "mail digest",
    "API pagination", "dark theme",    "CSV export",   "audit log",     "rate limiter"};
const std::vector<std::string> kProblems = {
    "fails on empty input",      "is slow with many users", "loses the last entry",
    "shows the wrong time zone", "needs a retry",           "leaks memory over a day",
    "ignores the locale",        "breaks after an upgrade", "times out behind a proxy"};
const std::vector<std::string> kSentences = {
    "Steps to reproduce are in the attached log.",
    "This started after the last deployment; the previous build was fine.",
    "I traced it to the retry loop, which never backs off.",
    "The fix should keep the old behaviour behind a setting.",
    "Users on mobile see it more often than desktop users.",
    "A test that shows the failure would help before we change anything.",
    "Measured on the staging server with the production data set.",
    "See the discussion in the planning notes from last week.",
    "Marking this for the next release unless someone objects."};
const std::vector<std::string> kReplies = {"Looking into it.",
                                           "Can you share the full log?",
                                           "I can reproduce this locally.",
                                           "Pushed a first attempt, please have a look.",
                                           "Still happens on the latest build.",
                                           "LGTM once the tests pass.",
                                           "Moved to the next milestone.",
                                           "Thanks, that fixed it for me.",
                                           "Needs a rebase after the last merge."};

std::string title(Random& r) { return "The " + r.pick(kSubjects) + " " + r.pick(kProblems); }

// A few sentences; now and then a reference to another item, here or elsewhere.
std::string body(Random& r, const Options& o, int number) {
  std::string body;
  int n = r.between(1, 4);
  for (int i = 0; i < n; ++i) body += (i ? " " : "") + r.pick(kSentences);
  if (number > 1 && r.chance(15))
    body += " Depends on #" + std::to_string(r.between(1, number - 1)) + ".";
  if (r.chance(5)) {
    body += " Related: repo-" + std::to_string(r.between(1, o.repos)) + "#" +
            std::to_string(r.between(1, o.items)) + ".";
  }
  if (r.chance(3)) {
    body += " Blocks org" + std::to_string(r.between(1, o.orgs)) + "/repo-" +
            std::to_string(r.between(1, o.repos)) + "#" + std::to_string(r.between(1, 10)) + ".";
  }
  return body;
}

std::vector<std::string> some(Random& r, const std::vector<std::string>& from, int max,
                              const std::string& except = "") {
  std::vector<std::string> out;
  int n = r.between(0, max);
  for (int i = 0; i < n; ++i) {
    const std::string& who = r.pick(from);
    bool seen = who == except;
    for (auto& o : out) seen = seen || o == who;
    if (!seen) out.push_back(who);
  }
  return out;
}

// Comments after `created` (minutes ago), oldest first; returns the newest comment's age.
int addComments(Json& item, Random& r, int created, const std::vector<std::string>& voices) {
  Json comments = Json::array();
  int at = created;
  int n = r.between(0, 4);
  for (int i = 0; i < n && at > 2; ++i) {
    at = r.between(1, at - 1);
    comments.push_back(
        {{"user", r.pick(voices)}, {"body", r.pick(kReplies)}, {"created_at", ago(at)}});
  }
  if (!comments.empty()) item["comments"] = std::move(comments);
  return at;
}

// Most items were last touched by their newest comment; some later by an event (a label, a
// reference), which only the timeline shows.
void setUpdated(Json& item, Random& r, int newest) {
  int updated = newest;
  if (newest > 2 && r.chance(25)) {
    updated = r.between(1, newest - 1);
    item["timeline"] = Json::array({{{"type", r.chance(50) ? "label" : "comment_ref"},
                                     {"user", r.pick(everyone())},
                                     {"created_at", ago(updated)}}});
  }
  item["updated_at"] = ago(updated);
}

Json issue(Random& r, const Options& o, int number, bool closed) {
  int created = r.between(60, 60 * 24 * 60);
  Json is{{"number", number},
          {"title", title(r)},
          {"body", body(r, o, number)},
          {"user", r.pick(everyone())}};
  if (closed) is["state"] = "closed";
  is["assignees"] = some(r, workers(), 2);
  is["labels"] = some(r, std::vector<std::string>{"bug", "feature", "docs", "ui"}, 2);
  if (r.chance(50)) {
    is["milestone"] = "v1.0";
  } else if (r.chance(40)) {
    is["milestone"] = "v1.1";
  }
  is["created_at"] = ago(created);
  std::vector<std::string> voices = is["assignees"].get<std::vector<std::string>>();
  voices.insert(voices.end(), kPeople.begin(), kPeople.begin() + 2);
  if (gWithCaller) voices.push_back(kCaller);
  setUpdated(is, r, addComments(is, r, created, voices));
  return is;
}

Json pull(Random& r, int number, bool merged) {
  int created = r.between(60, 60 * 24 * 30);
  std::string author = r.pick(everyone());
  Json pr{{"number", number},
          {"title", "Fix: " + title(r)},
          {"body", r.pick(kSentences) + " " + r.pick(kSentences)},
          {"user", author}};
  pr["requested_reviewers"] = some(r, everyone(), 2, author);
  if (merged) pr["merged"] = true;
  if (r.chance(10)) pr["draft"] = true;
  if (r.chance(30)) pr["milestone"] = "v1.1";
  pr["created_at"] = ago(created);
  std::vector<std::string> voices = pr["requested_reviewers"].get<std::vector<std::string>>();
  voices.push_back(author);
  voices.push_back(author);
  setUpdated(pr, r, addComments(pr, r, created, voices));
  return pr;
}

Json labels() {
  return Json::array(
      {{{"name", "bug"}, {"color", "#ee0701"}, {"description", "Something is broken"}},
       {{"name", "feature"}, {"color", "#84b6eb"}, {"description", "New behaviour"}},
       {{"name", "docs"}, {"color", "#c5def5"}},
       {{"name", "ui"}, {"color", "#fbca04"}}});
}

Json repo(Random& r, const Options& o, int org, int index) {
  Json repo{{"owner", "org" + std::to_string(org)},
            {"name", "repo-" + std::to_string(index)},
            {"description",
             "Service " + std::to_string(index) + " of organisation " + std::to_string(org)},
            {"updated_at", ago(r.between(10, 60 * 24 * 7))},
            {"labels", labels()}};
  repo["milestones"] = Json::array(
      {{{"title", "v1.0"},
        {"description", "First release"},
        {"due_on", r.chance(30) ? "now-" + std::to_string(r.between(1, 9)) + "d"
                                : "now+" + std::to_string(r.between(1, 30)) + "d"}},
       {{"title", "v1.1"}, {"due_on", "now+" + std::to_string(r.between(20, 90)) + "d"}},
       {{"title", "v0.9"}, {"state", "closed"}}});
  int count = o.items;
  if (o.forge) {
    count = r.between(0, 6);
    gWithCaller = r.chance(8);
  }
  int issues = count * 6 / 10, pulls = count - issues;
  Json items = Json::array(), prs = Json::array();
  int number = 0;
  for (int i = 0; i < issues + issues / 10; ++i)
    items.push_back(issue(r, o, ++number, i >= issues));
  for (int i = 0; i < pulls + pulls / 10; ++i) prs.push_back(pull(r, ++number, i >= pulls));
  gWithCaller = true;
  repo["issues"] = std::move(items);
  repo["pulls"] = std::move(prs);
  return repo;
}

// bench/big: a long list of plain open issues; its milestone counts are given, so the server
// does not count 10,000 items for every issue it renders.
Json bigRepo(Random& r, int n) {
  Json repo{{"owner", kCaller},
            {"name", "big"},
            {"description", "A repository with a long backlog"},
            {"labels", labels()}};
  Json issues = Json::array();
  int inMilestone = 0;
  for (int i = 1; i <= n; ++i) {
    Json is{{"number", i},
            {"title", title(r)},
            {"body", r.pick(kSentences)},
            {"user", r.pick(everyone())},
            {"assignees", some(r, workers(), 1)},
            {"labels", some(r, std::vector<std::string>{"bug", "feature", "docs", "ui"}, 1)},
            {"created_at", ago(r.between(60, 60 * 24 * 365))}};
    if (r.chance(20)) {
      is["milestone"] = "backlog";
      ++inMilestone;
    }
    issues.push_back(std::move(is));
  }
  repo["milestones"] =
      Json::array({{{"title", "backlog"}, {"open_issues", inMilestone}, {"closed_issues", 0}}});
  repo["issues"] = std::move(issues);
  return repo;
}

Json scenario(const Options& o) {
  Random r(o.seed);
  Json users = Json::array({{{"login", kCaller},
                             {"token", "bench-token"},
                             {"full_name", "Bench User"},
                             {"email", "bench@example.com"}}});
  for (auto& a : kAgents) users.push_back({{"login", a}, {"full_name", "Agent " + a.substr(6)}});
  for (auto& p : kPeople)
    users.push_back({{"login", p}, {"full_name", "Developer " + p.substr(4)}});
  Json orgs = Json::array(), repos = Json::array();
  for (int org = 1; org <= o.orgs; ++org) {
    std::vector<std::string> members = kPeople;
    members.push_back(kCaller);
    orgs.push_back(
        {{"name", "org" + std::to_string(org)},
         {"full_name", "Organisation " + std::to_string(org)},
         {"members", members},
         {"teams",
          Json::array(
              {{{"name", "Owners"}, {"permission", "owner"}, {"members", {kPeople.front()}}},
               {{"name", "Agents"}, {"permission", "write"}, {"members", workers()}}})}});
    for (int i = 1; i <= o.repos; ++i) repos.push_back(repo(r, o, org, i));
  }
  repos.push_back(bigRepo(r, o.big));
  return {{"timezone", "+08:00"}, {"users", users}, {"orgs", orgs}, {"repos", repos}};
}

int usage(const std::string& problem) {
  std::cerr << "bench_scenario: " << problem << "\n"
            << "usage: bench_scenario [--scale F] [--orgs N] [--repos N] [--items N] [--big N] "
               "[--seed S] [--forge 1]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bool reposGiven = false, bigGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (i + 1 >= argc) return usage("missing value for " + flag);
    char* end = nullptr;
    const char* text = argv[++i];
    double v = std::strtod(text, &end);
    if (*text == '\0' || *end != '\0' || !(v >= 0) || v > 1e7)
      return usage("bad value " + std::string(text));
    int n = static_cast<int>(v);
    if (flag == "--scale") {
      o.scale = v;
    } else if (flag == "--orgs") {
      o.orgs = n;
    } else if (flag == "--repos") {
      o.repos = n, reposGiven = true;
    } else if (flag == "--items") {
      o.items = n;
    } else if (flag == "--big") {
      o.big = n, bigGiven = true;
    } else if (flag == "--forge") {
      o.forge = n != 0;
    } else if (flag == "--seed") {
      o.seed = static_cast<std::uint64_t>(v);
    } else {
      return usage("unknown flag " + flag);
    }
  }
  if (o.forge && !reposGiven) o.repos = 400;
  if (o.forge && !bigGiven) o.big = 100, bigGiven = true;
  if (!reposGiven) o.repos = std::max(1, static_cast<int>(std::lround(o.repos * o.scale)));
  if (!bigGiven) o.big = std::max(1, static_cast<int>(std::lround(o.big * o.scale)));
  std::cout << scenario(o).dump() << "\n";
  return std::cout.good() ? 0 : 1;
}
