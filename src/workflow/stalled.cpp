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

void appendParsed(std::vector<Moment>& out, std::string_view text) {
  if (std::optional<Moment> m = parseMoment(text)) out.push_back(*m);
}

struct idleJudgement {
  Moment last;
  double stalled = 0;  // unrounded hours since last
  std::string lastCommentBy;
};

// What issues and pull requests share once their known moments are
// gathered: the direct activity weighed first, the threshold (inclusive, on
// unrounded hours), and the patrolling user's recent last word.
std::optional<idleJudgement> judgeIdle(Source& src, const std::string& org, const std::string& repo,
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

  idleJudgement j;
  j.last = maxTime(weigh);
  j.stalled = hours(now, j.last);
  if (j.stalled < threshold) return std::nullopt;

  std::optional<Comment> lastComment = LastComment(comments);
  if (lastComment) j.lastCommentBy = lastComment->Author();
  if (lastComment && j.lastCommentBy == username) {
    std::optional<Moment> at = parseMoment(lastComment->CreatedAt);
    if (at && hours(now, *at) < kRecentCommentHours) return std::nullopt;
  }
  return j;
}

std::string issueReason(const std::vector<std::string>& assignees, const std::string& by,
                        const std::vector<Child>& children) {
  if (anyOpen(children)) return "parent-tracking";
  if (assignees.empty()) return "no-assignee";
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

  const std::vector<std::string>& Members(int64_t id) {
    Entry* e = nullptr;
    {
      std::lock_guard lock(mu_);
      std::unique_ptr<Entry>& slot = entries_[id];
      if (!slot) slot = std::make_unique<Entry>();
      e = slot.get();
    }
    std::call_once(e->once, [&] {
      if (Result<std::vector<std::string>> names = src_.ListTeamMembers(id))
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

Result<std::vector<Item>> RunStalled(Source& src, double hours, const Moment& now, int jobs) {
  std::string username = KIVO_TRY(src.CurrentUser());
  return ScanStalled(src, username, hours > 0 ? hours : kDefaultThreshold, now, jobs);
}

namespace {

using Items = std::vector<Item>;

// A failed request leaves its part out of the patrol, unless the token lacks a scope: every
// repository would answer the same, so that ends the patrol. Only the listings and the items'
// comments need telling apart: what is asked below them (a child, its comments, a timeline)
// needs the scopes the item's own comments were just read with.
Result<Items> leftOut(const Error& e) {
  if (TokenLacksScope(e)) return Fail(e);
  return Items();
}

// MapInOrder for work that absorbs its own failures but a missing scope, the first in order.
template <class F>
Result<std::vector<Items>> eachInOrder(int jobs, size_t count, F&& f) {
  return MapInOrder<Items>(jobs, count, [&](size_t i) -> Result<Items> { return f(i); });
}

void append(Items& out, std::vector<Items>&& parts) {
  for (Items& part : parts) {
    for (Item& item : part) out.push_back(std::move(item));
  }
}

}  // namespace

Result<std::vector<Item>> ScanStalled(Source& src, const std::string& username, double threshold,
                                      const Moment& now, int jobs) {
  std::vector<std::string> orgs = KIVO_TRY(src.ListOrgs());
  const OrgSet myOrgs(orgs.begin(), orgs.end());
  // Asked afresh for every issue that needs it: nothing is remembered.
  RepoLookup orgRepos = [&src](const std::string& org) -> Result<std::vector<std::string>> {
    std::vector<Repo> repos = KIVO_TRY(src.ListOrgRepos(org));
    std::vector<std::string> names;
    for (const Repo& r : repos) {
      if (!r.Name.empty()) names.push_back(r.Name);
    }
    return names;
  };

  TeamRosters rosters(src);
  // The members of the teams a pull request of org/repo asks: the teams it names, and for a
  // team's request it does not name (Gitea 1.21, 1.22), those its reviews name.
  auto teamReviewers = [&](const std::string& org, const std::string& repo,
                           const PullRequest& pr) -> std::optional<std::vector<std::string>> {
    std::optional<std::vector<Review>> reviews;
    if (TeamsOnlyInReviews(pr) && pr.Number >= 1) {
      if (Result<std::vector<Review>> listed = src.ListPullReviews(org, repo, pr.Number)) {
        reviews = std::move(*listed);
      }
    }
    std::vector<int64_t> teams = TeamsAsked(pr, reviews ? &*reviews : nullptr);
    if (teams.empty()) return std::nullopt;
    std::vector<std::string> names;
    for (int64_t id : teams) {
      const std::vector<std::string>& members = rosters.Members(id);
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
    if (r.IssuesHere()) issues = src.ListIssues(org, r.Name);
    if (!issues) {
      if (!DeniedOrMissing(issues.error())) {
        ++Progress().reposDone;
        return leftOut(issues.error());
      }
      issues = std::vector<Issue>();
    }
    std::erase_if(*issues, [](const Issue& i) { return i.PullRequest.has_value(); });
    auto issueItems = [&]() -> Result<Items> {
      Items out;
      append(out, KIVO_TRY(eachInOrder(jobs, issues->size(), [&](size_t k) -> Result<Items> {
               ItemJudged judged;
               const Issue& issue = (*issues)[k];
               Result<std::vector<Comment>> comments = src.ListComments(org, r.Name, issue.Number);
               if (!comments) return leftOut(comments.error());
               std::optional<Item> item =
                   considerIssue(src, org, r.Name, issue, *comments, username, threshold, now,
                                 myOrgs, orgRepos, jobs);
               if (!item) return Items();
               return Items{std::move(*item)};
             })));
      return out;
    };
    auto pullItems = [&]() -> Result<Items> {
      if (!r.HasPullRequests.value_or(true)) return Items();
      Result<std::vector<PullRequest>> pulls = src.ListPulls(org, r.Name);
      if (!pulls) return leftOut(pulls.error());
      Items out;
      append(out, KIVO_TRY(eachInOrder(jobs, pulls->size(), [&](size_t k) -> Result<Items> {
               ItemJudged judged;
               const PullRequest& pr = (*pulls)[k];
               Result<std::vector<Comment>> comments = src.ListComments(org, r.Name, pr.Number);
               if (!comments) return leftOut(comments.error());
               std::optional<Item> item = considerPull(
                   src, org, r.Name, pr, *comments, username, threshold, now,
                   [&](const PullRequest& p) { return teamReviewers(org, r.Name, p); });
               if (!item) return Items();
               return Items{std::move(*item)};
             })));
      return out;
    };
    Items out;
    append(out, KIVO_TRY(eachInOrder(
                    jobs, 2, [&](size_t part) { return part == 0 ? issueItems() : pullItems(); })));
    ++Progress().reposDone;
    return out;
  };

  auto orgItems = [&](size_t i) -> Result<Items> {
    const std::string& org = orgs[i];
    Result<std::vector<Repo>> repos = src.ListOrgRepos(org);
    if (!repos) return leftOut(repos.error());
    std::erase_if(*repos, [](const Repo& r) { return r.Name.empty() || r.Empty; });
    Progress().reposKnown += static_cast<int64_t>(repos->size());
    Items out;
    append(out, KIVO_TRY(eachInOrder(jobs, repos->size(),
                                     [&](size_t k) { return repoItems(org, (*repos)[k]); })));
    return out;
  };
  std::vector<Item> items;
  append(items, KIVO_TRY(eachInOrder(jobs, orgs.size(), orgItems)));
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.StalledHours > b.StalledHours; });
  return items;
}

std::optional<Item> considerIssue(Source& src, const std::string& org, const std::string& repo,
                                  const Issue& issue, const std::vector<Comment>& comments,
                                  const std::string& username, double threshold, const Moment& now,
                                  const OrgSet& myOrgs, const RepoLookup& orgRepos, int jobs) {
  childActivityResult kids = childActivity(src, org, repo, issue, comments, myOrgs, orgRepos, jobs);
  std::vector<std::string> assignees = AssigneeNames(issue);
  std::vector<Moment> known;
  appendParsed(known, issue.CreatedAt);
  for (const Comment& c : comments) appendParsed(known, c.CreatedAt);
  known.insert(known.end(), kids.moments.begin(), kids.moments.end());

  std::optional<idleJudgement> j = judgeIdle(src, org, repo, issue.Num(), issue.UpdatedAt, known,
                                             comments, username, threshold, now);
  if (!j) return std::nullopt;
  Item item;
  item.Type = "issue";
  item.Repo = issue.FullName();
  item.Number = issue.Num();
  item.Title = issue.Title;
  item.URL = issue.WebURL();
  item.Reason = issueReason(assignees, j->lastCommentBy, kids.children);
  item.Assignees = std::move(assignees);
  item.LastCommentBy = std::move(j->lastCommentBy);
  item.LastActivityAt = j->last;
  item.StalledHours = round1(j->stalled);
  item.ChildActivity = std::move(kids.children);
  return item;
}

std::optional<Item> considerPull(Source& src, const std::string& org, const std::string& repo,
                                 const PullRequest& pr, const std::vector<Comment>& comments,
                                 const std::string& username, double threshold, const Moment& now,
                                 const TeamReviewers& teamReviewers) {
  std::vector<std::string> reviewers = ReviewerNames(pr);
  std::string author = pr.Author();
  std::vector<Moment> known;
  appendParsed(known, pr.CreatedAt);
  for (const Comment& c : comments) appendParsed(known, c.CreatedAt);

  std::optional<idleJudgement> j =
      judgeIdle(src, org, repo, pr.Number, pr.UpdatedAt, known, comments, username, threshold, now);
  if (!j) return std::nullopt;
  bool asksATeam = AsksATeam(pr);
  if ((asksATeam || TeamsOnlyInReviews(pr)) && teamReviewers) {
    if (std::optional<std::vector<std::string>> members = teamReviewers(pr)) {
      asksATeam = true;
      for (std::string& name : *members) {
        if (!name.empty() && name != author && !containsString(reviewers, name)) {
          reviewers.push_back(std::move(name));
        }
      }
      std::sort(reviewers.begin(), reviewers.end());
    }
  }
  Item item;
  item.Type = "pull";
  item.Repo = pr.FullName();
  item.Number = pr.Number;
  item.Title = pr.Title;
  item.URL = pr.WebURL();
  item.Reason = pullReason(reviewers, asksATeam, author, j->lastCommentBy);
  item.Author = std::move(author);
  item.Reviewers = std::move(reviewers);
  item.LastCommentBy = std::move(j->lastCommentBy);
  item.LastActivityAt = j->last;
  item.StalledHours = round1(j->stalled);
  return item;
}

childActivityResult childActivity(Source& src, const std::string& org, const std::string& repo,
                                  const Issue& parent, const std::vector<Comment>& comments,
                                  const OrgSet& myOrgs, const RepoLookup& orgRepos, int jobs) {
  std::vector<std::string> texts{parent.Body};
  for (const Comment& c : comments) texts.push_back(c.Body);
  Result<std::vector<XrefTarget>> targets = ResolveXrefTargets(org, repo, texts, myOrgs, orgRepos);
  if (!targets) return {};

  // Each target on its own; a target that is no child gives nothing.
  struct Found {
    std::optional<Moment> latest;
    std::optional<Child> child;
  };
  std::optional<Moment> parentCreated = parseMoment(parent.CreatedAt);
  std::vector<Found> found =
      MapInOrder<Found>(jobs, targets->size(), [&](size_t i) -> Result<Found> {
        const XrefTarget& t = (*targets)[i];
        // A child that cannot be read, for whatever reason, is none.
        Result<Issue> fetched = src.GetIssue(t.Owner, t.Repo, t.Number);
        if (!fetched) return Found{};
        const Issue& child = *fetched;
        if (gitea::SameName(t.Owner, org) && gitea::SameName(t.Repo, repo) &&
            child.Num() == parent.Num()) {
          return Found{};
        }
        std::optional<Moment> created = parseMoment(child.CreatedAt);
        if (parentCreated && created && !created->After(*parentCreated)) return Found{};

        std::vector<Moment> ms;
        if (created) ms.push_back(*created);
        appendParsed(ms, child.ClosedAt);
        if (Result<std::vector<Comment>> cs = src.ListComments(t.Owner, t.Repo, t.Number)) {
          for (const Comment& c : *cs) appendParsed(ms, c.CreatedAt);
        }
        if (std::optional<Moment> updated = parseMoment(child.UpdatedAt)) {
          if (std::optional<Moment> direct =
                  directLastActivity(src, t.Owner, t.Repo, t.Number, updated, ms)) {
            ms.push_back(*direct);
          }
        }
        Found f;
        // Named as the server names the child's repository, when its record says.
        std::string childRepo = child.Repository ? child.Repository->FullName : "";
        if (childRepo.empty()) childRepo = t.Owner + "/" + t.Repo;
        f.child = Child{std::move(childRepo), child.Number, child.Title, child.State, std::nullopt};
        if (!ms.empty()) {
          f.latest = maxTime(ms);
          f.child->LastActivityAt = FormatMoment(*f.latest);
        }
        return f;
      }).value();

  childActivityResult out;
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
    if (!m.IsZero() && (!knownMax || m.After(*knownMax))) knownMax = m;
  }
  if (knownMax && updatedAt->After(*knownMax)) {
    if (Result<std::vector<TimelineEvent>> events = src.ListTimeline(org, repo, number)) {
      std::vector<Moment> real;
      for (const TimelineEvent& e : *events) {
        if (!xrefTimelineTypes().contains(e.Type)) appendParsed(real, e.CreatedAt);
      }
      if (real.empty()) return knownMax;
      Moment m = maxTime(real);
      if (m.Before(*updatedAt)) return m;
    }
  }
  return updatedAt;
}

bool anyOpen(const std::vector<Child>& children) {
  return std::any_of(children.begin(), children.end(),
                     [](const Child& c) { return c.State == "open"; });
}

void writeJSON(std::string& b, const Child& c) {
  b += "{\"repo\":";
  writeJSON(b, c.Repo);
  b += ",\"number\":";
  writeJSON(b, c.Number);
  b += ",\"title\":";
  writeJSON(b, c.Title);
  b += ",\"state\":";
  writeJSON(b, c.State);
  b += ",\"last_activity_at\":";
  writeJSON(b, c.LastActivityAt);
  b += '}';
}

std::string Item::MarshalJSON() const {
  std::string b = "{\"type\":";
  writeJSON(b, Type);
  b += ",\"repo\":";
  writeJSON(b, Repo);
  b += ",\"number\":";
  writeJSON(b, Number);
  b += ",\"title\":";
  writeJSON(b, Title);
  b += ",\"url\":";
  writeJSON(b, URL);
  if (Type == "pull") {
    b += ",\"author\":";
    writeJSON(b, Author);
    b += ",\"reviewers\":";
    writeJSON(b, Reviewers);
  } else {
    b += ",\"assignees\":";
    writeJSON(b, Assignees);
  }
  b += ",\"last_comment_by\":";
  writeJSON(b, LastCommentBy);
  b += ",\"last_activity_at\":";
  writeJSON(b, FormatMoment(LastActivityAt));
  b += ",\"stalled_hours\":";
  b += formatFixed1(StalledHours);
  b += ",\"reason\":";
  writeJSON(b, Reason);
  if (!ChildActivity.empty()) {
    b += ",\"child_activity\":";
    writeJSON(b, ChildActivity);
  }
  b += '}';
  return b;
}

}  // namespace kivo::workflow
