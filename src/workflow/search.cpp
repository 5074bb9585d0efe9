// The views about the caller (mine, pulls --mine, pulls --reviewer, and next, which asks those
// three) gather their candidates through Gitea's issue search, GET /repos/issues/search, one
// organisation at a time, instead of listing every repository's open issues or pull requests.
// The judgement, the comments and the reviews are then the walk's own (scan.cpp), so that the
// result is the walk's, byte for byte. What the search answers, as Gitea's source has it
// (routers/api/v1/repo/issue.go SearchIssues, models/issues/issue_search.go,
// models/repo/repo_list.go; the filters and conditions below read the same in 1.21.0, 1.24.7
// and 1.25.0):
//
// - Repositories. With owner=<org> the search covers the organisation's repositories
//   (SearchRepoOptions OwnerID, Collaborate false) that the caller may see
//   (SearchRepositoryCondition: AccessibleRepositoryCondition with unit.TypeInvalid, or every one
//   for a site administrator), archived, mirrored and empty ones included. That condition names
//   no unit, so it also holds repositories whose issue or pull-request unit is off, taken by an
//   external tracker, or not granted to the caller's team. The organisation's listing
//   (/orgs/{org}/repos) holds every repository the caller has any unit of, so a repository of
//   the walk is always searched, and the search's extra ones are dropped by the walk's own
//   filters: empty, has_issues, external_tracker, has_pull_requests. A repository that passes
//   them and still refuses the caller its listing (403, 404: the unit is not the team's) is
//   found the walk's way: one listing request of one record for each repository with hits.
//   A token limited to public repositories has the search cover the public ones only
//   (Private = !PublicOnly), and the walk's listings of private ones answer it 403
//   (checkTokenPublicOnly), which the walk passes by.
// - Items. q empty goes to the database (the indexer's keyword-less shortcut), which filters
//   before paging: full pages, X-Total-Count exact. type=issues|pulls is is_pull, state=open
//   is_closed = false. The records are those of the repository listings (ToAPIIssueList), with
//   `pull_request` set on pull requests and no requested_reviewers, head or base.
// - assigned=true: issue_assignees holds the caller (applyAssigneeCondition), which is mine's
//   AssigneeOverlaps for the caller's own name.
// - created=true: the caller is the poster, which is pulls --mine's author test.
// - review_requested=true: not the poster, and the latest approval, rejection or request of
//   some reviewer (a user, or a team the caller is in) is a request for the caller or that team
//   (applyReviewRequestedCondition). It leaves out a pull request the caller approved or
//   rejected since, which Gitea keeps naming among requested_reviewers and the walk keeps as a
//   candidate (the reviews then tell whether the caller still owes one).
// - reviewed=true: not the poster, and a review of the caller's (or of one of their teams)
//   that is no request, or a comment of theirs (applyReviewedCondition). With
//   review_requested it covers every pull request whose requested_reviewers name the caller or
//   a team of theirs: the request is either still their latest word or followed by a review.
//   The union holds more (pull requests they only commented on); the walk's judgement drops
//   those, so only the record the walk would have judged matters: each candidate's own record
//   (GET /pulls/{n}), which names requested_reviewers and the teams asked.
// - Both ask only about the caller; a view about another user walks. Every filter is judged
//   again the walk's way, so a server that ignores one answers more candidates, never fewer.
// - Order. The search, the issue listing and the pull-request listing all order by
//   created_unix DESC, id DESC (applySorts' default, SortByCreatedDesc), so the hits of one
//   repository come in that repository's listing order; the repositories are taken in the
//   organisation listing's order, the organisations in the walk's. next sorts what comes back
//   as it sorts the walk's.
//
// Where the server has no search (404, 405) or will not answer it to the token (403) each
// organisation is walked, with the listing already read; a view that begins once an answer has
// told that walks from the start (next's later views). Within a view every organisation asks,
// so that the requests made are the same at any --jobs.
#include <algorithm>
#include <map>

#include "base/json_read.hpp"
#include "base/parallel.hpp"
#include "base/text.hpp"
#include "workflow/judge.hpp"
#include "workflow/moments.hpp"
#include "workflow/progress.hpp"
#include "workflow/scan.hpp"

namespace kivo::workflow {

namespace {

// The record's id, which Issue does not keep: it orders items created in the same second.
struct RecordId {
  int64_t id = 0;
};
const json::FieldTable<RecordId>& jsonFields(const RecordId*) {
  static const json::FieldTable<RecordId> t = {json::bind<&RecordId::id>("id")};
  return t;
}

int64_t idOf(const Issue& item) {
  RecordId r;
  if (!json::decode(item.raw, r)) return 0;
  return r.id;
}

std::string createdOf(const Issue& item) {
  return item.createdAt.empty() ? item.created : item.createdAt;
}

// Whether a comes before b in Gitea's order, newest first: created_unix DESC, id DESC.
bool newerFirst(const Issue& a, const Issue& b) {
  std::string ca = createdOf(a), cb = createdOf(b);
  std::optional<Moment> ma = parseMoment(ca), mb = parseMoment(cb);
  if (ma && mb) {
    if (ma->before(*mb)) return false;
    if (mb->before(*ma)) return true;
  } else if (ca != cb) {
    return ca > cb;
  }
  return idOf(a) > idOf(b);
}

// The union of two lists of one repository's hits, each in the server's order, as one list in
// that order, each number once. Where the lists tell the order of two items (one of them holds
// both) that order is kept; only two items each in one list alone are placed by newerFirst.
std::vector<Issue> unionInOrder(std::vector<Issue> a, std::vector<Issue> b) {
  auto position = [](const std::vector<Issue>& list, int64_t number, size_t from) {
    for (size_t k = from; k < list.size(); ++k) {
      if (list[k].num() == number) return k;
    }
    return list.size();
  };
  std::vector<Issue> out;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].num() == b[j].num()) {
      out.push_back(std::move(a[i++]));
      ++j;
      continue;
    }
    // b[j] first when b holds a[i] later; a[i] first when a holds b[j] later; else by time.
    bool bFirst = position(b, a[i].num(), j) < b.size() ||
                  (position(a, b[j].num(), i) == a.size() && newerFirst(b[j], a[i]));
    out.push_back(bFirst ? std::move(b[j++]) : std::move(a[i++]));
  }
  for (; i < a.size(); ++i) out.push_back(std::move(a[i]));
  for (; j < b.size(); ++j) out.push_back(std::move(b[j]));
  return out;
}

// The hits of each of the organisation's repositories `pairs` (by index), in the search's
// order, as `keep` takes them; hits of other repositories are dropped. Names as Gitea compares
// them.
std::vector<std::vector<Issue>> byRepository(
    const std::vector<std::pair<std::string, std::string>>& pairs, std::vector<Issue> hits,
    const std::function<bool(const Issue&)>& keep) {
  std::map<std::string, size_t> index;
  for (size_t k = 0; k < pairs.size(); ++k) {
    index.emplace(toLower(pairs[k].first + "/" + pairs[k].second), k);
  }
  std::vector<std::vector<Issue>> found(pairs.size());
  for (Issue& hit : hits) {
    auto it = index.find(toLower(hit.fullName()));
    if (it != index.end() && keep(hit)) found[it->second].push_back(std::move(hit));
  }
  return found;
}

// A pull request as the search's record tells it: Gitea fills the two records' number, title,
// addresses, author and times from the same issue row (services/convert: ToAPIIssue,
// ToAPIPullRequest, whose url is the web address too). Enough for the author's judgement, which
// reads nothing else.
PullRequest pullFromHit(const Issue& hit) {
  return PullRequest{.number = hit.num(),
                     .title = hit.title,
                     .htmlurl = hit.htmlurl,
                     .url = hit.htmlurl,
                     .updatedAt = hit.updatedAt,
                     .updated = hit.updated,
                     .createdAt = hit.createdAt,
                     .created = hit.created,
                     .user = hit.user};
}

bool openHit(const Issue& hit, bool pull) {
  return hit.pullRequest.has_value() == pull && hit.state != "closed";
}

}  // namespace

Result<std::optional<std::vector<Issue>>> Scanner::searchMine(const std::string& org, bool pulls,
                                                              MyRelation relation) {
  using Hits = std::optional<std::vector<Issue>>;
  Hits hits = KIVO_TRY(client->searchMyOpenItems(org, pulls, relation));
  if (!hits) *searchAbsent_ = true;
  return hits;
}

Result<std::vector<OrgIssue>> Scanner::mineOfOrg(const std::string& org,
                                                 const std::string& username) {
  std::vector<Repo> repos;
  std::optional<std::vector<Issue>> hits;
  KIVO_CHECK(runInOrder(jobs, 2, [&](size_t i) -> Status {
    if (i == 0) {
      repos = KIVO_TRY(client->listOrgRepos(org));
    } else {
      hits = KIVO_TRY(searchMine(org, false, MyRelation::Assigned));
    }
    return {};
  }));
  // The walk's repositories (reposOf), and its walk where the server has no search.
  std::vector<OrgRepo> pairs;
  for (const Repo& r : repos) {
    if (!r.name.empty() && !r.empty && r.issuesHere()) pairs.emplace_back(org, r.name);
  }
  progress().reposKnown += static_cast<int64_t>(pairs.size());
  if (!hits) return memberIssuesIn(pairs, {username});

  std::vector<std::vector<Issue>> found = byRepository(
      pairs, std::move(*hits),
      [&](const Issue& hit) { return openHit(hit, false) && assigneeOverlaps(hit, {username}); });
  std::vector<size_t> withHits;
  for (size_t k = 0; k < pairs.size(); ++k) {
    if (found[k].empty()) {
      ++progress().reposDone;
    } else {
      withHits.push_back(k);
    }
  }
  using Found = std::vector<OrgIssue>;
  auto judgeRepo = [&](size_t w) -> Result<Found> {
    const auto& [owner, repo] = pairs[withHits[w]];
    std::vector<Issue>& issues = found[withHits[w]];
    Status listed = client->probeIssues(owner, repo);
    if (!listed && deniedOrMissing(listed.error())) {
      ++progress().reposDone;
      return Found();
    }
    KIVO_CHECK(std::move(listed));
    auto commentsOf = [&](size_t k) {
      ItemJudged judged;
      return commentsFor(owner, repo, issues[k].num());
    };
    std::vector<std::vector<Comment>> comments =
        KIVO_TRY(mapInOrder<std::vector<Comment>>(jobs, issues.size(), commentsOf));
    Found kept;
    for (size_t k = 0; k < issues.size(); ++k) {
      if (lastCommentNotByAssignee(issues[k], comments[k])) {
        kept.push_back(OrgIssue{owner, repo, std::move(issues[k])});
      }
    }
    ++progress().reposDone;
    return kept;
  };
  std::vector<Found> perRepo = KIVO_TRY(mapInOrder<Found>(jobs, withHits.size(), judgeRepo));
  Found all;
  for (Found& f : perRepo) {
    for (OrgIssue& oi : f) all.push_back(std::move(oi));
  }
  return all;
}

Result<std::vector<RepoPulls>> Scanner::pullCandidates(
    bool reviewer, const std::function<Result<std::string>()>& username,
    std::vector<Prejudged>& preHere) {
  // A repository's candidates, and for each what it can be judged by alone (Prejudged): its
  // comments, which every judgement reads (eachPull), and with reviewer the teams it asks and,
  // where it asks none, the judgement with its reviews. Each candidate goes on as soon as it is
  // known, without waiting for the other repositories' or organisations' candidates; only a
  // pull request that asks a team waits for them all (the caller's teams are asked for once,
  // and only when some pull request asks a team).
  struct Candidates {
    std::vector<RepoPulls> pulls;
    std::vector<Prejudged> pre;  // one for each pull request, in order
  };
  std::vector<std::string> orgNames = KIVO_TRY(orgs());
  // The caller is known before an organisation's requests go out. It costs no round trip (the
  // lookup went out with the organisations), and a failed lookup ends the view with no more
  // requests than those that were under way beside it, as one job stops at once.
  KIVO_CHECK(username());
  // The relations searched: the caller's own pull requests, or those that ask or asked them.
  std::vector<MyRelation> relations = {MyRelation::Created};
  if (reviewer) relations = {MyRelation::ReviewRequested, MyRelation::Reviewed};
  auto ofOrg = [&](size_t o) -> Result<Candidates> {
    const std::string& org = orgNames[o];
    std::vector<Repo> repos;
    std::vector<std::optional<std::vector<Issue>>> hits(relations.size());
    KIVO_CHECK(runInOrder(jobs, 1 + relations.size(), [&](size_t i) -> Status {
      if (i == 0) {
        repos = KIVO_TRY(client->listOrgRepos(org));
      } else {
        hits[i - 1] = KIVO_TRY(searchMine(org, true, relations[i - 1]));
      }
      return {};
    }));
    if (std::any_of(hits.begin(), hits.end(), [](const auto& h) { return !h; })) {
      // The walk's pull requests; their comments are asked for by eachPull.
      Candidates walked{KIVO_TRY(openPullsOf(org, std::move(repos))), {}};
      for (const RepoPulls& rp : walked.pulls)
        walked.pre.resize(walked.pre.size() + rp.pulls.size());
      return walked;
    }
    // The walk's repositories (iterOpenPulls).
    std::vector<OrgRepo> pairs;
    for (const Repo& r : repos) {
      if (!r.name.empty() && !r.empty && r.hasPullRequests != false)
        pairs.emplace_back(org, r.name);
    }
    progress().reposKnown += static_cast<int64_t>(pairs.size());
    auto open = [](const Issue& hit) { return openHit(hit, true); };
    std::vector<std::vector<Issue>> found = byRepository(pairs, std::move(*hits[0]), open);
    for (size_t h = 1; h < hits.size(); ++h) {
      std::vector<std::vector<Issue>> more = byRepository(pairs, std::move(*hits[h]), open);
      for (size_t k = 0; k < pairs.size(); ++k) {
        found[k] = unionInOrder(std::move(found[k]), std::move(more[k]));
      }
    }
    std::vector<size_t> withHits;
    for (size_t k = 0; k < pairs.size(); ++k) {
      if (found[k].empty()) {
        ++progress().reposDone;
      } else {
        withHits.push_back(k);
      }
    }
    // The repository's candidates as the walk would have judged them, or none when its listing
    // is refused; done once they are judged (eachPull).
    // Each candidate: with reviewer its own record (GET /pulls/{n}), then its comments, then
    // what it can be judged by alone.
    using Judged = std::pair<PullRequest, Prejudged>;
    auto pullsOf = [&](size_t w) -> Result<std::vector<Judged>> {
      const auto& [owner, repo] = pairs[withHits[w]];
      const std::vector<Issue>& items = found[withHits[w]];
      Status listed = client->probePulls(owner, repo);
      if (!listed && deniedOrMissing(listed.error())) {
        ++progress().reposDone;
        return std::vector<Judged>();
      }
      KIVO_CHECK(std::move(listed));
      const RepoPulls here{owner, repo, {}};
      return mapInOrder<Judged>(jobs, items.size(), [&](size_t k) -> Result<Judged> {
        // The record and the comments side by side: both are the hit's number's (Gitea answers
        // /pulls/{n} for the pull request of that index, or fails the view).
        PullRequest pull = pullFromHit(items[k]);
        Prejudged p;
        KIVO_CHECK(runInOrder(jobs, reviewer ? 2 : 1, [&](size_t i) -> Status {
          if (reviewer && i == 0) {
            pull = KIVO_TRY(client->getPull(owner, repo, items[k].num()));
          } else {
            p.comments = KIVO_TRY(commentsFor(owner, repo, items[k].num()));
          }
          return {};
        }));
        if (reviewer) {
          // teamsAsked and Pulls' judgement, for this one pull request.
          AskedTeams asked;
          if (teamsOnlyInReviews(pull) && pull.number >= 1) {
            asked.reviews = KIVO_TRY(client->listPullReviews(owner, repo, pull.number));
          }
          asked.teams = askedTeamIDs(pull, asked.reviews ? &*asked.reviews : nullptr);
          if (asked.teams.empty()) {
            std::string me = KIVO_TRY(username());
            std::optional<std::vector<Review>> reviews = asked.reviews;
            p.owes = KIVO_TRY(owesReview(here, pull, *p.comments, me, {}, reviews));
          }
          p.asked = std::move(asked);
        }
        return Judged{std::move(pull), std::move(p)};
      });
    };
    std::vector<std::vector<Judged>> pulls =
        KIVO_TRY(mapInOrder<std::vector<Judged>>(jobs, withHits.size(), pullsOf));
    Candidates out;
    for (size_t w = 0; w < withHits.size(); ++w) {
      if (pulls[w].empty()) continue;
      RepoPulls rp{org, pairs[withHits[w]].second, {}};
      for (Judged& j : pulls[w]) {
        rp.pulls.push_back(std::move(j.first));
        out.pre.push_back(std::move(j.second));
      }
      out.pulls.push_back(std::move(rp));
    }
    return out;
  };
  std::vector<Candidates> perOrg = KIVO_TRY(mapInOrder<Candidates>(jobs, orgNames.size(), ofOrg));
  std::vector<RepoPulls> all;
  preHere.clear();
  for (Candidates& c : perOrg) {
    for (RepoPulls& rp : c.pulls) all.push_back(std::move(rp));
    for (Prejudged& p : c.pre) preHere.push_back(std::move(p));
  }
  return all;
}

}  // namespace kivo::workflow
