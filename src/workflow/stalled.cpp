// The stalled-work patrol and the JSON form of its result records. Only the
// user, the organisation list and a token that lacks a scope may end the
// patrol, other failures leave things out. With jobs above 1 the organisations,
// repositories, items and children are looked at side by side, each as the
// one-at-a-time patrol would, and their findings joined in its order.
#include "workflow/stalled.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "base/json_write.hpp"
#include "base/parallel.hpp"
#include "gitea/names.hpp"
#include "workflow/judge.hpp"
#include "workflow/progress.hpp"

namespace kivo::workflow {

using json::writeJSON;

namespace {

constexpr double kDefaultThreshold = 4;
// The patrolling user's own last comment younger than this hides an item.
constexpr double kRecentCommentHours = 24;

// Text that parseMoment gives no moment for is dropped, so an unreadable stamp only thins the
// evidence about an item and never fails it.
void appendParsed(std::vector<Moment>& out, std::string_view text) {
  if (std::optional<Moment> m = parseMoment(text)) out.push_back(*m);
}

struct IdleJudgement {
  Moment last;
  double stalled = 0;  // unrounded hours since last
  std::string lastCommentBy;
};

// What issues and pull requests share once their known moments are
// gathered: the direct activity weighed first, the threshold (inclusive, on
// unrounded hours), and the patrolling user's recent last word.
std::optional<IdleJudgement> judgeIdle(Source& src, const std::string& org, const std::string& repo,
                                       int64_t number, const std::string& updatedAt,
                                       const std::vector<Moment>& known,
                                       const std::vector<Comment>& comments,
                                       const std::string& username, double threshold,
                                       const Moment& now) {
  std::vector<Moment> weigh;
  if (std::optional<Moment> updated = parseMoment(updatedAt)) {
    if (std::optional<Moment> direct = directLastActivity(src, org, repo, number, updated, known)) {
      weigh.push_back(*direct);
    }
  }
  weigh.insert(weigh.end(), known.begin(), known.end());
  if (weigh.empty()) return std::nullopt;

  IdleJudgement j;
  j.last = maxTime(weigh);
  j.stalled = hours(now, j.last);
  if (j.stalled < threshold) return std::nullopt;

  std::optional<Comment> newest = lastComment(comments);
  if (newest) j.lastCommentBy = newest->author();
  if (newest && j.lastCommentBy == username) {
    std::optional<Moment> at = parseMoment(newest->createdAt);
    if (at && hours(now, *at) < kRecentCommentHours) return std::nullopt;
  }
  return j;
}

std::string issueReason(const std::vector<std::string>& assignees, const std::string& by,
                        const std::vector<Child>& children) {
  // The order of the checks is the precedence: an open child outranks anything the assignees did
  // or did not do.
  if (anyOpen(children)) return "parent-tracking";
  if (assignees.empty()) return "no-assignee";
  // With ann as the only assignee, a last comment by ann gives assignee-idle and one by bob gives
  // waiting-outside. An empty name, from no comment or from a comment without a user, falls
  // through to no-commenter.
  if (!by.empty() && containsString(assignees, by)) return "assignee-idle";
  if (!by.empty()) return "waiting-outside";
  return "no-commenter";
}

// A pull request that asks a team has a reviewer even when no member of it can be named.
std::string pullReason(const std::vector<std::string>& reviewers, bool asksATeam,
                       const std::string& author, const std::string& by) {
  if (reviewers.empty() && !asksATeam) return "no-reviewer";
  if (by == author) return "author-idle";
  if (!by.empty() && containsString(reviewers, by)) return "reviewer-idle";
  return "no-commenter";
}

// The members of teams, each asked for once in a patrol however many pull requests ask the
// team (and by whichever thread needs it first, the others waiting for its answer); a team whose
// members cannot be read has none.
class TeamRosters {
 public:
  explicit TeamRosters(Source& src) : src_(src) {}

  const std::vector<std::string>& members(int64_t id) {
    Entry* e = nullptr;
    {
      std::lock_guard lock(mu_);
      std::unique_ptr<Entry>& slot = entries_[id];
      if (!slot) slot = std::make_unique<Entry>();
      e = slot.get();
    }
    std::call_once(e->once, [&] {
      if (Result<std::vector<std::string>> names = src_.listTeamMembers(id))
        e->names = std::move(*names);
    });
    return e->names;
  }

 private:
  struct Entry {
    std::once_flag once;
    std::vector<std::string> names;
  };
  Source& src_;
  std::mutex mu_;
  std::map<int64_t, std::unique_ptr<Entry>> entries_;
};

}  // namespace

Result<std::vector<Item>> runStalled(Source& src, double hours, const Moment& now, int jobs) {
  std::string username = KIVO_TRY(src.currentUser());
  return scanStalled(src, username, hours > 0 ? hours : kDefaultThreshold, now, jobs);
}

namespace {

using Items = std::vector<Item>;

// A failed request leaves its part out of the patrol, unless the token lacks a scope: every
// repository would answer the same, so that ends the patrol. Only the listings and the items'
// comments need telling apart: what is asked below them (a child, its comments, a timeline)
// needs the scopes the item's own comments were just read with.
Result<Items> leftOut(const Error& e) {
  if (tokenLacksScope(e)) return fail(e);
  return Items();
}

// mapInOrder for work that absorbs its own failures but a missing scope, the first in order.
template <class F>
Result<std::vector<Items>> eachInOrder(int jobs, size_t count, F&& f) {
  return mapInOrder<Items>(jobs, count, [&](size_t i) -> Result<Items> { return f(i); });
}

void append(Items& out, std::vector<Items>&& parts) {
  for (Items& part : parts) {
    for (Item& item : part) out.push_back(std::move(item));
  }
}

}  // namespace

Result<std::vector<Item>> scanStalled(Source& src, const std::string& username, double threshold,
                                      const Moment& now, int jobs) {
  std::vector<std::string> orgs = KIVO_TRY(src.listOrgs());
  const OrgSet myOrgs(orgs.begin(), orgs.end());
  // Asked afresh for every issue that needs it: nothing is remembered.
  RepoLookup orgRepos = [&src](const std::string& org) -> Result<std::vector<std::string>> {
    std::vector<Repo> repos = KIVO_TRY(src.listOrgRepos(org));
    std::vector<std::string> names;
    for (const Repo& r : repos) {
      if (!r.name.empty()) names.push_back(r.name);
    }
    return names;
  };

  TeamRosters rosters(src);
  // The members of the teams a pull request of org/repo asks: the teams it names, and for a
  // team's request it does not name (Gitea 1.21, 1.22), those its reviews name.
  auto teamReviewers = [&](const std::string& org, const std::string& repo,
                           const PullRequest& pr) -> std::optional<std::vector<std::string>> {
    std::optional<std::vector<Review>> reviews;
    if (teamsOnlyInReviews(pr) && pr.number >= 1) {
      if (Result<std::vector<Review>> listed = src.listPullReviews(org, repo, pr.number)) {
        reviews = std::move(*listed);
      }
    }
    std::vector<int64_t> teams = askedTeamIDs(pr, reviews ? &*reviews : nullptr);
    if (teams.empty()) return std::nullopt;
    std::vector<std::string> names;
    for (int64_t id : teams) {
      const std::vector<std::string>& members = rosters.members(id);
      names.insert(names.end(), members.begin(), members.end());
    }
    return names;
  };

  // One repository: its issues, then (unless they cannot be listed) its pull requests beside
  // the issues' own requests.
  auto repoItems = [&](const std::string& org, const Repo& r) -> Result<Items> {
    // Issues kept elsewhere, switched off or closed to us (403, 404) leave the pull requests
    // to be judged; any other failure of the issue listing skips the repository.
    Result<std::vector<Issue>> issues = std::vector<Issue>();
    if (r.issuesHere()) issues = src.listIssues(org, r.name);
    if (!issues) {
      if (!deniedOrMissing(issues.error())) {
        ++progress().reposDone;
        return leftOut(issues.error());
      }
      issues = std::vector<Issue>();
    }
    std::erase_if(*issues, [](const Issue& i) { return i.pullRequest.has_value(); });
    auto issueItems = [&]() -> Result<Items> {
      Items out;
      append(out, KIVO_TRY(eachInOrder(jobs, issues->size(), [&](size_t k) -> Result<Items> {
               ItemJudged judged;
               const Issue& issue = (*issues)[k];
               Result<std::vector<Comment>> comments = src.listComments(org, r.name, issue.number);
               if (!comments) return leftOut(comments.error());
               std::optional<Item> item =
                   considerIssue(src, org, r.name, issue, *comments, username, threshold, now,
                                 myOrgs, orgRepos, jobs);
               if (!item) return Items();
               return Items{std::move(*item)};
             })));
      return out;
    };
    auto pullItems = [&]() -> Result<Items> {
      if (!r.hasPullRequests.value_or(true)) return Items();
      Result<std::vector<PullRequest>> pulls = src.listPulls(org, r.name);
      if (!pulls) return leftOut(pulls.error());
      Items out;
      append(out, KIVO_TRY(eachInOrder(jobs, pulls->size(), [&](size_t k) -> Result<Items> {
               ItemJudged judged;
               const PullRequest& pr = (*pulls)[k];
               Result<std::vector<Comment>> comments = src.listComments(org, r.name, pr.number);
               if (!comments) return leftOut(comments.error());
               std::optional<Item> item = considerPull(
                   src, org, r.name, pr, *comments, username, threshold, now,
                   [&](const PullRequest& p) { return teamReviewers(org, r.name, p); });
               if (!item) return Items();
               return Items{std::move(*item)};
             })));
      return out;
    };
    Items out;
    append(out, KIVO_TRY(eachInOrder(
                    jobs, 2, [&](size_t part) { return part == 0 ? issueItems() : pullItems(); })));
    ++progress().reposDone;
    return out;
  };

  auto orgItems = [&](size_t i) -> Result<Items> {
    const std::string& org = orgs[i];
    Result<std::vector<Repo>> repos = src.listOrgRepos(org);
    if (!repos) return leftOut(repos.error());
    std::erase_if(*repos, [](const Repo& r) { return r.name.empty() || r.empty; });
    progress().reposKnown += static_cast<int64_t>(repos->size());
    Items out;
    append(out, KIVO_TRY(eachInOrder(jobs, repos->size(),
                                     [&](size_t k) { return repoItems(org, (*repos)[k]); })));
    return out;
  };
  std::vector<Item> items;
  append(items, KIVO_TRY(eachInOrder(jobs, orgs.size(), orgItems)));
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.stalledHours > b.stalledHours; });
  return items;
}

std::optional<Item> considerIssue(Source& src, const std::string& org, const std::string& repo,
                                  const Issue& issue, const std::vector<Comment>& comments,
                                  const std::string& username, double threshold, const Moment& now,
                                  const OrgSet& myOrgs, const RepoLookup& orgRepos, int jobs) {
  ChildActivityResult kids = childActivity(src, org, repo, issue, comments, myOrgs, orgRepos, jobs);
  std::vector<std::string> assignees = assigneeNames(issue);
  std::vector<Moment> known;
  appendParsed(known, issue.createdAt);
  for (const Comment& c : comments) appendParsed(known, c.createdAt);
  known.insert(known.end(), kids.moments.begin(), kids.moments.end());

  std::optional<IdleJudgement> j = judgeIdle(src, org, repo, issue.num(), issue.updatedAt, known,
                                             comments, username, threshold, now);
  if (!j) return std::nullopt;
  Item item;
  item.type = "issue";
  item.repo = issue.fullName();
  item.number = issue.num();
  item.title = issue.title;
  item.url = issue.webUrl();
  item.reason = issueReason(assignees, j->lastCommentBy, kids.children);
  item.assignees = std::move(assignees);
  item.lastCommentBy = std::move(j->lastCommentBy);
  item.lastActivityAt = j->last;
  item.stalledHours = round1(j->stalled);
  item.childActivity = std::move(kids.children);
  return item;
}

std::optional<Item> considerPull(Source& src, const std::string& org, const std::string& repo,
                                 const PullRequest& pr, const std::vector<Comment>& comments,
                                 const std::string& username, double threshold, const Moment& now,
                                 const TeamReviewers& teamReviewers) {
  std::vector<std::string> reviewers = reviewerNames(pr);
  std::string author = pr.author();
  std::vector<Moment> known;
  appendParsed(known, pr.createdAt);
  for (const Comment& c : comments) appendParsed(known, c.createdAt);

  std::optional<IdleJudgement> j =
      judgeIdle(src, org, repo, pr.number, pr.updatedAt, known, comments, username, threshold, now);
  if (!j) return std::nullopt;
  bool teamAsked = asksATeam(pr);
  if ((teamAsked || teamsOnlyInReviews(pr)) && teamReviewers) {
    if (std::optional<std::vector<std::string>> members = teamReviewers(pr)) {
      teamAsked = true;
      for (std::string& name : *members) {
        if (!name.empty() && name != author && !containsString(reviewers, name)) {
          reviewers.push_back(std::move(name));
        }
      }
      std::sort(reviewers.begin(), reviewers.end());
    }
  }
  Item item;
  item.type = "pull";
  item.repo = pr.fullName();
  item.number = pr.number;
  item.title = pr.title;
  item.url = pr.webUrl();
  item.reason = pullReason(reviewers, teamAsked, author, j->lastCommentBy);
  item.author = std::move(author);
  item.reviewers = std::move(reviewers);
  item.lastCommentBy = std::move(j->lastCommentBy);
  item.lastActivityAt = j->last;
  item.stalledHours = round1(j->stalled);
  return item;
}

ChildActivityResult childActivity(Source& src, const std::string& org, const std::string& repo,
                                  const Issue& parent, const std::vector<Comment>& comments,
                                  const OrgSet& myOrgs, const RepoLookup& orgRepos, int jobs) {
  std::vector<std::string> texts{parent.body};
  for (const Comment& c : comments) texts.push_back(c.body);
  Result<std::vector<XrefTarget>> targets = resolveXrefTargets(org, repo, texts, myOrgs, orgRepos);
  if (!targets) return {};

  // Each target on its own; a target that is no child gives nothing.
  struct Found {
    std::optional<Moment> latest;
    std::optional<Child> child;
  };
  std::optional<Moment> parentCreated = parseMoment(parent.createdAt);
  std::vector<Found> found =
      mapInOrder<Found>(jobs, targets->size(), [&](size_t i) -> Result<Found> {
        const XrefTarget& t = (*targets)[i];
        // A child that cannot be read, for whatever reason, is none.
        Result<Issue> fetched = src.getIssue(t.owner, t.repo, t.number);
        if (!fetched) return Found{};
        const Issue& child = *fetched;
        if (gitea::sameName(t.owner, org) && gitea::sameName(t.repo, repo) &&
            child.num() == parent.num()) {
          return Found{};
        }
        std::optional<Moment> created = parseMoment(child.createdAt);
        if (parentCreated && created && !created->after(*parentCreated)) return Found{};

        std::vector<Moment> ms;
        if (created) ms.push_back(*created);
        appendParsed(ms, child.closedAt);
        if (Result<std::vector<Comment>> cs = src.listComments(t.owner, t.repo, t.number)) {
          for (const Comment& c : *cs) appendParsed(ms, c.createdAt);
        }
        if (std::optional<Moment> updated = parseMoment(child.updatedAt)) {
          if (std::optional<Moment> direct =
                  directLastActivity(src, t.owner, t.repo, t.number, updated, ms)) {
            ms.push_back(*direct);
          }
        }
        Found f;
        // Named as the server names the child's repository, when its record says.
        std::string childRepo = child.repository ? child.repository->fullName : "";
        if (childRepo.empty()) childRepo = t.owner + "/" + t.repo;
        f.child = Child{std::move(childRepo), child.number, child.title, child.state, std::nullopt};
        if (!ms.empty()) {
          f.latest = maxTime(ms);
          f.child->lastActivityAt = formatMoment(*f.latest);
        }
        return f;
      }).value();

  ChildActivityResult out;
  for (Found& f : found) {
    if (!f.child) continue;
    if (f.latest) out.moments.push_back(*f.latest);
    out.children.push_back(std::move(*f.child));
  }
  return out;
}

std::optional<Moment> directLastActivity(Source& src, const std::string& org,
                                         const std::string& repo, int64_t number,
                                         const std::optional<Moment>& updatedAt,
                                         const std::vector<Moment>& known) {
  if (!updatedAt) return std::nullopt;
  std::optional<Moment> knownMax;
  for (const Moment& m : known) {
    if (!m.isZero() && (!knownMax || m.after(*knownMax))) knownMax = m;
  }
  if (knownMax && updatedAt->after(*knownMax)) {
    if (Result<std::vector<TimelineEvent>> events = src.listTimeline(org, repo, number)) {
      std::vector<Moment> real;
      for (const TimelineEvent& e : *events) {
        if (!xrefTimelineTypes().contains(e.type)) appendParsed(real, e.createdAt);
      }
      if (real.empty()) return knownMax;
      Moment m = maxTime(real);
      if (m.before(*updatedAt)) return m;
    }
  }
  return updatedAt;
}

bool anyOpen(const std::vector<Child>& children) {
  return std::any_of(children.begin(), children.end(),
                     [](const Child& c) { return c.state == "open"; });
}

void writeJSON(std::string& b, const Child& c) {
  b += "{\"repo\":";
  writeJSON(b, c.repo);
  b += ",\"number\":";
  writeJSON(b, c.number);
  b += ",\"title\":";
  writeJSON(b, c.title);
  b += ",\"state\":";
  writeJSON(b, c.state);
  b += ",\"last_activity_at\":";
  writeJSON(b, c.lastActivityAt);
  b += '}';
}

std::string Item::marshalJson() const {
  std::string b = "{\"type\":";
  writeJSON(b, type);
  b += ",\"repo\":";
  writeJSON(b, repo);
  b += ",\"number\":";
  writeJSON(b, number);
  b += ",\"title\":";
  writeJSON(b, title);
  b += ",\"url\":";
  writeJSON(b, url);
  if (type == "pull") {
    b += ",\"author\":";
    writeJSON(b, author);
    b += ",\"reviewers\":";
    writeJSON(b, reviewers);
  } else {
    b += ",\"assignees\":";
    writeJSON(b, assignees);
  }
  b += ",\"last_comment_by\":";
  writeJSON(b, lastCommentBy);
  b += ",\"last_activity_at\":";
  writeJSON(b, formatMoment(lastActivityAt));
  b += ",\"stalled_hours\":";
  b += formatFixed1(stalledHours);
  b += ",\"reason\":";
  writeJSON(b, reason);
  if (!childActivity.empty()) {
    b += ",\"child_activity\":";
    writeJSON(b, childActivity);
  }
  b += '}';
  return b;
}

}  // namespace kivo::workflow
