// The scanner's walks over organisations, repositories, issues and pull requests. Each walk
// reads as the one-at-a-time loop it is; what does not depend on each other goes through
// mapInOrder, which keeps the order and the first failure of that loop.
#include "workflow/scan.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/parallel.hpp"
#include "base/text.hpp"
#include "workflow/judge.hpp"
#include "workflow/progress.hpp"

namespace kivo::workflow {

Result<std::string> Scanner::whoami() { return client->currentUser(); }

// The sort has to come before the duplicate removal, because std::unique drops only equal
// neighbours: {"b", "", "a", "b"} becomes {"a", "b"}. This order fixes the indices of the
// per-organisation tasks below, and with them the order of results and which failure counts as
// first.
Result<std::vector<std::string>> Scanner::orgs() {
  std::vector<std::string> names = KIVO_TRY(client->listOrgs());
  std::erase(names, std::string());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Two passes rather than one, so an exact match wins wherever it stands: for a listing of "agents"
// then "Agents", the second team is returned.
Result<std::optional<int64_t>> Scanner::agentsTeamID(std::string_view org) {
  std::vector<Team> teams = KIVO_TRY(client->listTeams(org));
  for (const Team& t : teams) {
    if (t.name == "Agents") return std::optional<int64_t>(t.id);
  }
  // Gitea compares team names by their lower-cased form.
  for (const Team& t : teams) {
    if (toLower(t.name) == "agents") return std::optional<int64_t>(t.id);
  }
  return std::optional<int64_t>();
}

Result<std::vector<std::string>> Scanner::members(bool hasWork) {
  std::vector<std::string> orgNames = KIVO_TRY(orgs());
  using Names = std::vector<std::string>;
  using Roster = std::optional<std::pair<int64_t, Names>>;  // the agents team: id, members
  // One organisation's two requests stay in sequence, since the second needs the id from the
  // first; an organisation without such a team gives an empty Roster and is not an error.
  auto membersOf = [&](size_t i) -> Result<Roster> {
    std::optional<int64_t> id = KIVO_TRY(agentsTeamID(orgNames[i]));
    if (!id) return Roster();
    return Roster(std::in_place, *id, KIVO_TRY(client->listTeamMembers(*id)));
  };
  std::vector<Roster> perOrg = KIVO_TRY(mapInOrder<Roster>(jobs, orgNames.size(), membersOf));
  // The set both removes people who are in several teams and sorts them, so the vector made from
  // it needs no sort of its own.
  std::set<std::string> seen;
  TeamRosters known;
  for (Roster& team : perOrg) {
    if (!team) continue;
    for (const std::string& m : team->second) {
      if (!m.empty()) seen.insert(m);
    }
    // Moves the member list away, so it must come after the loop that copies the names into seen.
    known.emplace(team->first, std::move(team->second));
  }
  std::vector<std::string> names(seen.begin(), seen.end());  // sorted by bytes
  if (!hasWork) return names;
  // Hands over the rosters just read, so that a pull request asking one of these teams for a
  // review costs no second request for its members.
  std::set<std::string> busy = KIVO_TRY(usernamesWithUnfinishedWork(names, known));
  std::erase_if(names, [&](const std::string& n) { return !busy.contains(n); });
  return names;
}

Result<std::vector<Scanner::OrgRepo>> Scanner::iterOrgRepos() {
  std::vector<std::string> orgNames = KIVO_TRY(orgs());
  // Results come back by organisation index, whatever order the requests finished in, so joining
  // them one after another gives the order of the one-at-a-time walk.
  std::vector<std::vector<OrgRepo>> perOrg = KIVO_TRY(mapInOrder<std::vector<OrgRepo>>(
      jobs, orgNames.size(), [&](size_t i) { return reposOf(orgNames[i]); }));
  std::vector<OrgRepo> pairs;
  for (std::vector<OrgRepo>& some : perOrg) {
    for (OrgRepo& pair : some) pairs.push_back(std::move(pair));
  }
  return pairs;
}

Result<std::vector<Scanner::OrgRepo>> Scanner::reposOf(const std::string& org) {
  std::vector<Repo> repos = KIVO_TRY(client->listOrgRepos(org));
  std::vector<OrgRepo> pairs;
  for (const Repo& r : repos) {
    if (!r.name.empty() && !r.empty && r.issuesHere()) pairs.emplace_back(org, r.name);
  }
  // Counted as soon as the listing is filtered, before any issue request; memberIssuesIn later
  // adds one to reposDone for each of these pairs that it finishes.
  progress().reposKnown += static_cast<int64_t>(pairs.size());
  return pairs;
}

Result<std::vector<RepoPulls>> Scanner::iterOpenPulls() {
  std::vector<std::string> orgNames = KIVO_TRY(orgs());
  using Found = std::vector<RepoPulls>;
  // The repositories are listed first and a failure there ends this organisation's task;
  // openPullsOf then takes the list by value and trims its own copy.
  auto pullsOf = [&](size_t i) -> Result<Found> {
    return openPullsOf(orgNames[i], KIVO_TRY(client->listOrgRepos(orgNames[i])));
  };
  std::vector<Found> perOrg = KIVO_TRY(mapInOrder<Found>(jobs, orgNames.size(), pullsOf));
  std::vector<RepoPulls> all;
  for (Found& f : perOrg) {
    for (RepoPulls& rp : f) all.push_back(std::move(rp));
  }
  return all;
}

Result<std::vector<RepoPulls>> Scanner::openPullsOf(const std::string& org,
                                                    std::vector<Repo> repos) {
  // Trimming comes before the count and before the requests, because k below indexes the trimmed
  // list and both repos[k] and pulls[k] rely on that.
  std::erase_if(
      repos, [](const Repo& r) { return r.name.empty() || r.empty || r.hasPullRequests == false; });
  progress().reposKnown += static_cast<int64_t>(repos.size());
  auto openPulls = [&](size_t k) -> Result<std::vector<PullRequest>> {
    Result<std::vector<PullRequest>> open = client->listPulls(org, repos[k].name);
    // Pull requests switched off or closed to the caller: the repository has none to show.
    if (!open && deniedOrMissing(open.error())) open = std::vector<PullRequest>();
    // One with open pull requests is done once they are judged (eachPull).
    if (open && open->empty()) ++progress().reposDone;
    return open;
  };
  std::vector<std::vector<PullRequest>> pulls =
      KIVO_TRY(mapInOrder<std::vector<PullRequest>>(jobs, repos.size(), openPulls));
  // Repositories without open pull requests are left out, so each entry returned holds at least
  // one. eachPull needs this: its countdown for an entry starting at 0 would not be brought to 0
  // by a judgement, and the entry would not be counted as done.
  std::vector<RepoPulls> found;
  for (size_t k = 0; k < repos.size(); ++k) {
    if (!pulls[k].empty()) found.push_back(RepoPulls{org, repos[k].name, std::move(pulls[k])});
  }
  return found;
}

Result<std::vector<Comment>> Scanner::commentsFor(std::string_view owner, std::string_view repo,
                                                  int64_t number) {
  // Such a number gets an empty comment list instead of a request, and the item is then judged as
  // one without comments.
  if (number < 1) return std::vector<Comment>();
  return client->listComments(owner, repo, number);
}

// The test that needs no request runs first, so reviews are fetched only for a user who is still a
// candidate. The caller owns `reviews` and passes the same one for several users of one pull
// request: the first call that needs it fills it and later calls reuse it.
Result<bool> Scanner::owesReview(const RepoPulls& rp, const PullRequest& pull,
                                 const std::vector<Comment>& comments, std::string_view username,
                                 const std::vector<int64_t>& teams,
                                 std::optional<std::vector<Review>>& reviews) {
  if (!needsReviewerFollowup(pull, comments, username, !teams.empty())) return false;
  if (!reviews) {
    // Engaged before the request, so a pull request numbered below 1 counts as read, with no
    // reviews, and is not looked at again.
    reviews.emplace();
    if (pull.number >= 1) {
      *reviews = KIVO_TRY(client->listPullReviews(rp.owner, rp.repo, pull.number));
    }
  }
  return !reviewedSinceLastComment(*reviews, comments, username, teams);
}

namespace {

// Gives each pull request one running index across repositories: with 2 and 3 pull requests, index
// 3 is the second one of the second repository. The pointers lead into repoPulls, which must
// outlive the result and must not be changed while it is used.
std::vector<std::pair<const RepoPulls*, const PullRequest*>> flatten(
    const std::vector<RepoPulls>& repoPulls) {
  std::vector<std::pair<const RepoPulls*, const PullRequest*>> all;
  for (const RepoPulls& rp : repoPulls) {
    for (const PullRequest& pull : rp.pulls) all.emplace_back(&rp, &pull);
  }
  return all;
}

// The teams of `asked` that hold username, as rosters tells (a team not in it has no member
// known).
std::vector<int64_t> teamsHolding(const std::vector<int64_t>& asked,
                                  const std::map<int64_t, std::vector<std::string>>& rosters,
                                  std::string_view username) {
  std::vector<int64_t> out;
  for (int64_t id : asked) {
    auto it = rosters.find(id);
    if (it != rosters.end() && containsString(it->second, username)) out.push_back(id);
  }
  return out;
}

}  // namespace

// The index i is the shared key here: all, pre and the vectors the judges capture must follow the
// order of flatten. Comments found earlier are used when present, otherwise they are requested.
// The first failure in index order becomes the result of the whole call.
template <class T, class F>
Result<std::vector<T>> Scanner::eachPull(const std::vector<RepoPulls>& repoPulls, F&& judge,
                                         const std::vector<Prejudged>* pre) {
  auto all = flatten(repoPulls);
  // The pull requests of each repository not yet judged: the last one judged makes it done.
  std::vector<std::atomic<size_t>> left(repoPulls.size());
  for (size_t r = 0; r < repoPulls.size(); ++r) left[r] = repoPulls[r].pulls.size();
  auto one = [&](size_t i) -> Result<T> {
    const auto& [rp, pull] = all[i];
    std::vector<Comment> comments;
    if (pre && (*pre)[i].comments) {
      comments = *(*pre)[i].comments;
    } else {
      comments = KIVO_TRY(commentsFor(rp->owner, rp->repo, pull->number));
    }
    // A failed judgement returns here, before the counts, so neither the item nor its repository
    // is reported as finished.
    T judged = KIVO_TRY(judge(i, *rp, *pull, comments));
    ++progress().itemsJudged;
    // The pointer difference is the repository's index, which holds only because flatten took rp
    // from this same vector. The atomic decrement returns the new value, so with 3 pull requests
    // judged at once the tasks see 2, 1 and 0, and exactly one of them counts the repository.
    if (--left[static_cast<size_t>(rp - repoPulls.data())] == 0) ++progress().reposDone;
    return judged;
  };
  return mapInOrder<T>(jobs, all.size(), one);
}

Result<std::vector<Scanner::AskedTeams>> Scanner::teamsAsked(
    const std::vector<RepoPulls>& repoPulls, const std::vector<Prejudged>* pre) {
  auto all = flatten(repoPulls);
  auto one = [&](size_t i) -> Result<AskedTeams> {
    if (pre && (*pre)[i].asked) return *(*pre)[i].asked;
    const auto& [rp, pull] = all[i];
    AskedTeams asked;
    // Reviews are requested only when the record itself cannot name the teams. They are kept in
    // the result so that owesReview finds them filled and does not ask again.
    if (teamsOnlyInReviews(*pull) && pull->number >= 1) {
      asked.reviews = KIVO_TRY(client->listPullReviews(rp->owner, rp->repo, pull->number));
    }
    asked.teams = askedTeamIDs(*pull, asked.reviews ? &*asked.reviews : nullptr);
    return asked;
  };
  return mapInOrder<AskedTeams>(jobs, all.size(), one);
}

Result<std::string> Scanner::whoamiBeside(const std::function<Status()>& walk) {
  std::string username;
  // Index 0 is the user and index 1 the walk, so if both fail the user lookup's failure is
  // returned. Only task 0 writes username, and it is read after both tasks have ended.
  KIVO_CHECK(runInOrder(jobs, 2, [&](size_t i) -> Status {
    if (i == 1) return walk();
    username = KIVO_TRY(whoami());
    return {};
  }));
  return username;
}

Result<std::vector<OrgIssue>> Scanner::collectMemberIssues(
    const std::vector<std::string>& members) {
  std::vector<OrgRepo> pairs = KIVO_TRY(iterOrgRepos());
  return memberIssuesIn(pairs, members);
}

Result<std::vector<OrgIssue>> Scanner::memberIssuesIn(const std::vector<OrgRepo>& pairs,
                                                      const std::vector<std::string>& members) {
  using Found = std::vector<OrgIssue>;
  auto issuesOf = [&](size_t i) -> Result<Found> {
    const auto& [owner, repo] = pairs[i];
    Result<std::vector<Issue>> listed = client->listIssues(owner, repo);
    // A repository whose issues are denied or missing counts as done with nothing found; other
    // failures go on to the next line and end the walk.
    if (!listed && deniedOrMissing(listed.error())) {
      ++progress().reposDone;
      return Found();
    }
    std::vector<Issue> issues = KIVO_TRY(std::move(listed));
    // Issues of nobody asked about are judged by their assignees alone.
    progress().itemsJudged += static_cast<int64_t>(std::erase_if(
        issues, [&](const Issue& issue) { return !assigneeOverlaps(issue, members); }));
    auto commentsOf = [&](size_t k) {
      ItemJudged judged;
      return commentsFor(owner, repo, issues[k].num());
    };
    std::vector<std::vector<Comment>> comments =
        KIVO_TRY(mapInOrder<std::vector<Comment>>(jobs, issues.size(), commentsOf));
    Found found;
    // issues and comments share the index k, so no issue may be removed between the comment
    // requests and this loop.
    for (size_t k = 0; k < issues.size(); ++k) {
      if (lastCommentNotByAssignee(issues[k], comments[k])) {
        found.push_back(OrgIssue{owner, repo, std::move(issues[k])});
      }
    }
    ++progress().reposDone;
    return found;
  };
  std::vector<Found> perRepo = KIVO_TRY(mapInOrder<Found>(jobs, pairs.size(), issuesOf));
  std::vector<OrgIssue> found;
  for (Found& f : perRepo) {
    for (OrgIssue& oi : f) found.push_back(std::move(oi));
  }
  return found;
}

// Who the user is is asked beside the organisation list; then each organisation is walked on
// its own, beside the others: a repository's issues wait for its own organisation's
// repositories, not for every organisation's. With one job: the user, the organisations, then
// each organisation to its end.
Result<std::vector<Issue>> Scanner::mine() {
  std::vector<std::string> orgNames;
  auto listOrgs = [&]() -> Status {
    orgNames = KIVO_TRY(orgs());
    return {};
  };
  std::string username = KIVO_TRY(whoamiBeside(listOrgs));
  using Found = std::vector<OrgIssue>;
  // Read once before the tasks start, so all organisations of this call take the same branch even
  // if searchAbsent_ is set meanwhile.
  bool useSearch = search && !*searchAbsent_;
  auto walkOrg = [&](size_t i) -> Result<Found> {
    if (useSearch) return mineOfOrg(orgNames[i], username);
    std::vector<OrgRepo> pairs = KIVO_TRY(reposOf(orgNames[i]));
    return memberIssuesIn(pairs, {username});
  };
  std::vector<Found> perOrg = KIVO_TRY(mapInOrder<Found>(jobs, orgNames.size(), walkOrg));
  std::vector<Issue> issues;
  for (Found& found : perOrg) {
    for (OrgIssue& oi : found) issues.push_back(std::move(oi.issue));
  }
  return issues;
}

Result<std::vector<PullItem>> Scanner::pulls(bool mine, bool reviewer) {
  if (mine && reviewer) return failPlain("--mine 與 --reviewer 不能併用");
  std::vector<RepoPulls> repoPulls;
  std::vector<Prejudged> pre;
  // Without either flag the view covers all authors, so it walks the repositories and does not use
  // the search.
  bool useSearch = (mine || reviewer) && search && !*searchAbsent_;
  // The caller's name for the search's chains, once the lookup beside them has it (it is the
  // first task, so it is under way before any chain waits for it).
  std::mutex nameMu;
  std::condition_variable nameKnown;
  // Two levels for three states: outer empty means the lookup is still running, inner empty means
  // it failed, and a string is the name.
  std::optional<std::optional<std::string>> named;
  auto nameOf = [&]() -> Result<std::string> {
    std::unique_lock lock(nameMu);
    // The predicate is tested before sleeping, so a chain that arrives after notify_all goes
    // straight on instead of waiting for a signal that has passed.
    nameKnown.wait(lock, [&] { return named.has_value(); });
    if (!*named) return failPlain("the current user is not known");  // the lookup's failure wins
    return **named;
  };
  auto walk = [&]() -> Status {
    if (useSearch) {
      repoPulls = KIVO_TRY(pullCandidates(reviewer, nameOf, pre));
      return {};
    }
    repoPulls = KIVO_TRY(iterOpenPulls());
    return {};
  };
  std::string username;
  if (mine || reviewer) {
    // whoamiBeside, telling the search's chains the name as soon as it is in.
    KIVO_CHECK(runInOrder(jobs, 2, [&](size_t i) -> Status {
      if (i == 1) return walk();
      Result<std::string> who = whoami();
      {
        std::lock_guard lock(nameMu);
        // Set on failure too, otherwise chains waiting in nameOf would never wake and the walk
        // would not end. The name is copied here because who is moved from only below.
        named.emplace(who ? std::optional<std::string>(*who) : std::nullopt);
      }
      nameKnown.notify_all();
      username = KIVO_TRY(std::move(who));
      return {};
    }));
  } else {
    // No user lookup is made here: username stays empty, and matches does not compare it because
    // !mine is already true.
    KIVO_CHECK(walk());
  }
  // A review asked of a team waits on me when I am in the team: my teams are asked for once,
  // and only when some pull request asks a team.
  std::vector<AskedTeams> asked;
  std::set<int64_t> myTeams;
  if (reviewer) {
    asked = KIVO_TRY(teamsAsked(repoPulls, useSearch ? &pre : nullptr));
    bool anyTeam = std::any_of(asked.begin(), asked.end(),
                               [](const AskedTeams& a) { return !a.teams.empty(); });
    if (anyTeam) {
      for (const Team& t : KIVO_TRY(client->listMyTeams())) myTeams.insert(t.id);
    }
  }
  auto matches = [&](size_t i, const RepoPulls& rp, const PullRequest& pull,
                     const std::vector<Comment>& comments) -> Result<bool> {
    if (reviewer) {
      if (useSearch && pre[i].owes) return *pre[i].owes;
      std::vector<int64_t> through;
      // Keeps the asked teams that the caller is in: asked {4, 7} and myTeams {7, 9} give {7}. An
      // empty result means only a direct request can count.
      for (int64_t id : asked[i].teams) {
        if (myTeams.contains(id)) through.push_back(id);
      }
      std::optional<std::vector<Review>> reviews = asked[i].reviews;
      return owesReview(rp, pull, comments, username, through, reviews);
    }
    return needsAuthorFollowup(pull, comments) && (!mine || pull.author() == username);
  };
  // Judging must be over before the loop below moves pull requests out, since eachPull works
  // through pointers into repoPulls.
  std::vector<bool> matched =
      KIVO_TRY(eachPull<bool>(repoPulls, matches, useSearch ? &pre : nullptr));
  std::vector<PullItem> items;
  size_t i = 0;
  for (RepoPulls& rp : repoPulls) {
    for (PullRequest& pull : rp.pulls) {
      // The index advances for every pull request, matched or not, which keeps it level with
      // flatten's order: {false, true, true} over repositories of 1 and 2 pull requests yields
      // both of the second repository.
      if (matched[i++]) items.push_back(PullItem{rp.owner, rp.repo, std::move(pull)});
    }
  }
  return items;
}

Result<std::set<std::string>> Scanner::usernamesWithUnfinishedWork(
    const std::vector<std::string>& members, const TeamRosters& known) {
  std::set<std::string> wanted(members.begin(), members.end());
  wanted.erase("");
  std::set<std::string> busy;
  // With nobody to ask about, the answer is known before any request is made.
  if (wanted.empty()) return busy;

  std::vector<OrgIssue> issues = KIVO_TRY(collectMemberIssues(members));
  for (const OrgIssue& oi : issues) {
    for (const std::string& name : assigneeNames(oi.issue)) {
      // An issue can have further assignees outside the members, so each name is checked again
      // before it is called busy.
      if (wanted.contains(name)) busy.insert(name);
    }
  }
  // A second walk with its own repository counts: a repository visited for issues and for pull
  // requests adds to reposKnown in both.
  std::vector<RepoPulls> repoPulls = KIVO_TRY(iterOpenPulls());
  using Names = std::vector<std::string>;
  // The members of every team asked to review, each team asked for once (the agents teams not
  // at all); a team whose members are closed to us (403, 404) has none known.
  std::vector<AskedTeams> asked = KIVO_TRY(teamsAsked(repoPulls));
  TeamRosters rosters = known;
  std::vector<int64_t> unknown;
  for (const AskedTeams& a : asked) {
    for (int64_t id : a.teams) {
      // Skips teams already read or already queued: asked lists {5, 8} and {8, 3} with 8 known
      // leave {5, 3}.
      if (!rosters.contains(id) && std::find(unknown.begin(), unknown.end(), id) == unknown.end()) {
        unknown.push_back(id);
      }
    }
  }
  std::vector<Names> read =
      KIVO_TRY(mapInOrder<Names>(jobs, unknown.size(), [&](size_t k) -> Result<Names> {
        Result<Names> names = client->listTeamMembers(unknown[k]);
        if (!names && deniedOrMissing(names.error())) return Names();
        return names;
      }));
  // The rosters are completed before the judging starts; from then on the tasks running side by
  // side only read them, so no lock is needed.
  for (size_t k = 0; k < unknown.size(); ++k) rosters.emplace(unknown[k], std::move(read[k]));

  auto waitingOn = [&](size_t i, const RepoPulls& rp, const PullRequest& pull,
                       const std::vector<Comment>& comments) -> Result<Names> {
    Names names;
    if (needsAuthorFollowup(pull, comments) && wanted.contains(pull.author())) {
      names.push_back(pull.author());
    }
    // A set, so someone asked both directly and through a team, or through two teams, is judged
    // once.
    std::set<std::string> reviewers;
    for (const std::string& name : reviewerNames(pull)) reviewers.insert(name);
    for (int64_t id : asked[i].teams) {
      if (auto it = rosters.find(id); it != rosters.end()) {
        reviewers.insert(it->second.begin(), it->second.end());
      }
    }
    // One copy per pull request, outside the loop over names, so its reviews are requested at most
    // once however many reviewers are checked.
    std::optional<std::vector<Review>> reviews = asked[i].reviews;
    for (const std::string& name : reviewers) {
      if (!wanted.contains(name)) continue;
      std::vector<int64_t> through = teamsHolding(asked[i].teams, rosters, name);
      if (KIVO_TRY(owesReview(rp, pull, comments, name, through, reviews))) names.push_back(name);
    }
    return names;
  };
  std::vector<Names> perPull = KIVO_TRY(eachPull<Names>(repoPulls, waitingOn));
  // A person can wait on many pull requests, or appear twice for one as author and reviewer; the
  // set keeps a single entry.
  for (const Names& names : perPull) busy.insert(names.begin(), names.end());
  return busy;
}

}  // namespace kivo::workflow
