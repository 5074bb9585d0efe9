/*
 * Builds one random forge as a JSON scenario: users first, then organisations with their teams,
 * then the repositories with their issues, pull requests, reviews and comments. Every choice comes
 * from a single generator passed down by reference, so the order of the draws is part of the
 * result: adding, dropping or moving one changes what follows it for the same seed. Times are
 * whole hours before the server's start, so a later event has a smaller number, and each step in
 * an item's history draws its hour below the one before.
 */
#include "world.hpp"

#include <algorithm>
#include <vector>

namespace kivo::sameness {
namespace {

using Json = nlohmann::json;
using Names = std::vector<std::string>;

// splitmix64, the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    // Unsigned 64-bit arithmetic wraps by definition, so the sequence is the same on every
    // platform. The standard library's distributions do not promise that, which is why ranges are
    // taken by remainder below.
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Both ends are included: between(0, 4) takes next() % 5, giving 0 to 4. hi must not be below
  // lo; hi == lo - 1 would divide by zero.
  int between(int lo, int hi) { return lo + static_cast<int>(next() % (hi - lo + 1)); }
  bool chance(int percent) { return between(1, 100) <= percent; }
  // The list must not be empty. The result refers into it, so a name picked from a temporary such
  // as everyone() has to be copied within the same statement.
  const std::string& pick(const Names& v) { return v[next() % v.size()]; }
  // Up to `max` distinct names of `from`, none of them `except`.
  Names some(const Names& from, int max, const std::string& except = "") {
    Names out;
    for (int n = between(0, max); n > 0; --n) {
      const std::string& who = pick(from);
      // A repeated or excepted name is dropped, not drawn again, so the result can be shorter than
      // the n drawn: two draws of "bo" give one name.
      if (who != except && std::find(out.begin(), out.end(), who) == out.end()) out.push_back(who);
    }
    return out;
  }

 private:
  std::uint64_t state_;
};

// Units a team may be limited to: without one, its members cannot read that part of a private
// repository the team gives them.
const Names kUnits = {"repo.code", "repo.issues", "repo.pulls"};

// The caller and three others.
const Names kOthers = {"bo", "cy", "di"};

Names everyone() {
  Names all = kOthers;
  all.insert(all.begin(), kCaller);
  return all;
}

std::string ago(int hours) { return "now-" + std::to_string(hours) + "h"; }

// Comments after `created` (hours ago), oldest first; the newest one's age, or `created`.
int addComments(Json& item, Random& r, int created) {
  Json comments = Json::array();
  int at = created;
  for (int n = r.between(0, 3); n > 0 && at > 1; --n) {
    // Each comment is strictly newer than the one before: from 10 the next may be 4, then 1 to 3.
    // At 1 the loop stops, since between(1, 0) has no range.
    at = r.between(1, at - 1);
    std::string who = r.pick(everyone());
    std::string body = r.chance(20) ? "ping @" + r.pick(everyone()) : "noted";
    comments.push_back({{"user", who}, {"body", body}, {"created_at", ago(at)}});
  }
  if (!comments.empty()) item["comments"] = std::move(comments);
  return at;
}

Json issue(Random& r, int n) {
  int created = r.between(1, 400);
  Names assignees = r.some(kOthers, 2);
  // The draw above is from the others alone, so adding the caller here cannot list her twice.
  if (r.chance(40)) assignees.insert(assignees.begin(), kCaller);
  Json is{{"title", "issue " + std::to_string(n)},
          {"user", r.pick(everyone())},
          {"assignees", assignees},
          {"created_at", ago(created)}};
  if (r.chance(20)) is["state"] = "closed";
  if (r.chance(30)) is["labels"] = Names{r.chance(50) ? "bug" : "ui"};
  int newest = addComments(is, r, created);
  // Sometimes the issue changed after its last comment: with the newest at 12 the update falls
  // anywhere from 12 hours ago to 1, never before that comment.
  is["updated_at"] = ago(newest > 1 && r.chance(20) ? r.between(1, newest) : newest);
  return is;
}

// A pull request with requests of users and of teams, then reviews that keep, end or ask
// again for them.
Json pull(Random& r, int n, const Names& teams) {
  // Starting at 2 leaves at least one later hour for a review.
  int created = r.between(2, 300);
  std::string author = r.chance(30) ? kCaller : r.pick(kOthers);
  std::string title = (r.chance(10) ? "WIP: pull " : "pull ") + std::to_string(n);
  Json pr{{"title", title},
          {"user", author},
          {"requested_reviewers", r.some(everyone(), 2, author)},
          {"assignees", r.some(everyone(), 1)},
          {"created_at", ago(created)}};
  // With no teams the chance is not drawn at all, and pick is never given an empty list.
  if (!teams.empty() && r.chance(30)) pr["requested_teams"] = Names{r.pick(teams)};
  if (r.chance(10)) pr["draft"] = true;
  int at = created;
  Json reviews = Json::array();
  static const Names kStates = {"APPROVED", "REQUEST_CHANGES", "COMMENT", "REQUEST_REVIEW",
                                "PENDING"};
  for (int k = r.between(0, 3); k > 0 && at > 1; --k) {
    at = r.between(1, at - 1);
    std::string who = r.pick(everyone());
    // The hour drawn above stays used even when the author's own review is left out, so updated_at
    // can be newer than the last review stored.
    if (who == author) continue;
    Json rv{
        {"user", who}, {"state", r.pick(kStates)}, {"body", "looked"}, {"submitted_at", ago(at)}};
    if (r.chance(10)) rv["dismissed"] = true;
    reviews.push_back(std::move(rv));
  }
  if (!reviews.empty()) pr["reviews"] = std::move(reviews);
  // Comments start from the last review's hour, so the age returned is the newest of both.
  int newest = addComments(pr, r, at);
  pr["updated_at"] = ago(newest);
  // One draw makes the outcomes exclusive: 1 to 10 is merged, 11 to 20 closed without a merge, and
  // the rest stay open.
  int fate = r.between(1, 100);
  if (fate <= 10) {
    pr["merged"] = true;
  } else if (fate <= 20) {
    pr["state"] = "closed";
  }
  return pr;
}

Json repo(Random& r, const std::string& owner, const std::string& name, const Names& teams) {
  Json repo{{"owner", owner}, {"name", name}, {"labels", Names{"bug", "ui"}}};
  if (r.chance(30)) repo["private"] = true;
  bool empty = r.chance(10);
  if (empty) repo["empty"] = true;
  if (r.chance(10)) repo["archived"] = true;
  // A single draw again, so a repository never has both its issues switched off and an external
  // tracker: 1 to 12 gives the first, 13 to 22 the second.
  int unit = r.between(1, 100);
  if (unit <= 12) {
    repo["has_issues"] = false;
  } else if (unit <= 22) {
    repo["external_tracker"] = "https://tracker.invalid/" + name + "/{index}";
  }
  if (r.chance(12)) repo["has_pull_requests"] = false;
  Json issues = Json::array(), pulls = Json::array();
  // Issues are generated even when the unit is off or the tracker is external. Titles count down,
  // so three issues are "issue 3", "issue 2" and "issue 1".
  for (int n = r.between(0, 5); n > 0; --n) issues.push_back(issue(r, n));
  // An empty repository may hold issues but gets no pull requests.
  if (!empty)
    for (int n = r.between(0, 4); n > 0; --n) pulls.push_back(pull(r, n, teams));
  repo["issues"] = std::move(issues);
  repo["pulls"] = std::move(pulls);
  return repo;
}

}  // namespace

nlohmann::json randomWorld(std::uint64_t seed) {
  Random r(seed);
  static const int kPageSizes[] = {1, 2, 3, 5, 50};
  Json world{{"max_response_items", kPageSizes[r.between(0, 4)]},
             {"timezone", r.chance(50) ? "Z" : "+08:00"}};
  Json users = Json::array({{{"login", kCaller}, {"token", kCallerToken}}});
  for (auto& o : kOthers) users.push_back({{"login", o}});
  world["users"] = std::move(users);

  Json orgs = Json::array(), repos = Json::array();
  // Kept outside the loop so that team ids, from 101 up, are unique across organisations.
  std::int64_t teamID = 100;
  for (int o = 1, count = r.between(1, 3); o <= count; ++o) {
    std::string org = "org" + std::to_string(o);
    int repoCount = r.between(1, 5);
    Names repoNames;
    for (int k = 1; k <= repoCount; ++k) repoNames.push_back("r" + std::to_string(k));
    // How the caller belongs: a member (write on everything), through teams only (some of
    // them limited to a few repositories), as an owner, or not at all.
    Json entry{{"name", org}, {"members", Names{}}, {"owners", Names{}}};
    // 1 to 35 makes the caller a member, 36 to 85 puts her in Agents, and 86 to 93 makes her an
    // owner. The teams' own draws from everyone() can still include her whatever this number is.
    int how = r.between(1, 100);
    Names members = r.some(kOthers, 2);
    if (how <= 35) members.push_back(kCaller);
    if (how > 85 && how <= 93) entry["owners"] = Names{kCaller};
    entry["members"] = members;
    Json teams = Json::array();
    Names teamNames;
    Json agents{{"id", ++teamID},
                {"name", "Agents"},
                {"permission", "write"},
                {"members", r.some(everyone(), 3)}};
    if (how > 35 && how <= 85) agents["members"].push_back(kCaller);
    if (r.chance(50)) agents["repos"] = r.some(repoNames, repoCount);
    if (r.chance(30)) agents["units"] = r.some(kUnits, 3);
    teams.push_back(std::move(agents));
    // Names are collected as teams are made, so a pull request asks for review only from teams its
    // organisation has; the repositories therefore have to be built after the teams.
    teamNames.push_back("Agents");
    if (r.chance(60)) {
      Json reviewers{{"id", ++teamID},
                     {"name", "Reviewers"},
                     {"permission", "read"},
                     {"members", r.some(everyone(), 3)}};
      if (r.chance(50)) reviewers["repos"] = r.some(repoNames, repoCount);
      if (r.chance(30)) reviewers["units"] = r.some(kUnits, 3);
      teams.push_back(std::move(reviewers));
      teamNames.push_back("Reviewers");
    }
    entry["teams"] = std::move(teams);
    orgs.push_back(std::move(entry));
    for (auto& name : repoNames) {
      Json repoFound = repo(r, org, name, teamNames);
      if (r.chance(10)) repoFound["collaborators"] = {{kCaller, r.chance(50) ? "read" : "write"}};
      repos.push_back(std::move(repoFound));
    }
  }
  // Repositories of people, which the views over organisations do not walk but a search
  // without an owner would find.
  repos.push_back(repo(r, kCaller, "own", {}));
  repos.push_back(repo(r, "bo", "side", {}));
  world["orgs"] = std::move(orgs);
  world["repos"] = std::move(repos);
  return world;
}

}  // namespace kivo::sameness
