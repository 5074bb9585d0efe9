// The milestone overview and the JSON form of its records. The first failing
// request, in the order of a one-at-a-time walk, ends the overview, except a
// milestone's items closed to the caller; with jobs above 1 the repositories
// and milestones are asked for side by side.
#include "workflow/milestones.hpp"

#include <algorithm>
#include <iterator>

#include "base/json_write.hpp"
#include "base/parallel.hpp"
#include "base/url.hpp"
#include "workflow/judge.hpp"
#include "workflow/progress.hpp"

namespace kivo::workflow {

using json::writeJSON;

std::string UnassignedEntry::marshalJson() const {
  std::string b = "{\"type\":";
  writeJSON(b, type);
  b += ",\"number\":";
  writeJSON(b, number);
  b += ",\"title\":";
  writeJSON(b, title);
  b += ",\"url\":";
  writeJSON(b, url);
  if (!author.empty()) {
    b += ",\"author\":";
    writeJSON(b, author);
  }
  b += '}';
  return b;
}

std::string MilestoneEntry::marshalJson() const {
  std::string b = "{\"repo\":";
  writeJSON(b, repo);
  b += ",\"id\":";
  writeJSON(b, id);
  b += ",\"title\":";
  writeJSON(b, title);
  b += ",\"url\":";
  writeJSON(b, url);
  b += ",\"open_issues\":";
  writeJSON(b, openIssues);
  b += ",\"closed_issues\":";
  writeJSON(b, closedIssues);
  b += ",\"due_on\":";
  writeJSON(b, dueOn);
  b += ",\"due_hours\":";
  b += dueHours ? formatFixed1(round1(*dueHours)) : "null";
  b += ",\"overdue\":";
  writeJSON(b, overdue);
  b += ",\"unassigned\":";
  writeJSON(b, unassigned);
  b += ",\"updated_at\":";
  writeJSON(b, updatedAt);
  b += '}';
  return b;
}

namespace {

// The entry of milestone m of org/repo from its open items.
MilestoneEntry entryOf(const std::string& org, const std::string& repo, const Milestone& m,
                       const std::vector<Issue>& items, const std::string& webBase,
                       const Moment& now) {
  MilestoneEntry e;
  if (m.dueOn) {
    if (std::optional<Moment> due = parseMoment(*m.dueOn)) {
      e.dueHours = hours(now, *due);
      e.overdue = *e.dueHours > 0;
    }
  }
  // Asked for by id, the items are the milestone's own; asked for by title (without an id) they
  // may be those of another milestone of that title, or of the titles or ids the server finds
  // in it split at ",". Only those that carry this milestone's id are its own.
  auto ours = [&](const Issue& item) {
    return !m.id || (item.milestone && item.milestone->id == m.id);
  };
  std::vector<Moment> moments;
  if (std::optional<Moment> t = parseMoment(m.updatedAt)) moments.push_back(*t);
  for (const Issue& item : items) {
    if (!ours(item)) continue;
    if (std::optional<Moment> t = parseMoment(item.updatedAt)) moments.push_back(*t);
  }
  for (const Issue& item : items) {
    if (!ours(item) || !assigneeNames(item).empty()) continue;
    UnassignedEntry u;
    bool pull = item.pullRequest.has_value();
    u.type = pull ? "pull" : "issue";
    u.number = item.num();
    u.title = item.title;
    u.url = item.webUrl();
    if (pull && item.user) u.author = item.user->name();
    e.unassigned.push_back(std::move(u));
  }
  if (!moments.empty()) e.updatedAt = formatMoment(maxTime(moments));

  e.repo = org + "/" + repo;
  e.id = m.id;
  e.title = m.title;
  e.url = milestoneURL(webBase, org, repo, m.id);
  e.openIssues = m.openIssues;
  e.closedIssues = m.closedIssues;
  e.dueOn = m.dueOn;
  return e;
}

}  // namespace

Result<std::vector<MilestoneEntry>> milestoneOverview(Source& src, const std::string& webBase,
                                                      const Moment& now, int jobs) {
  using Entries = std::vector<MilestoneEntry>;
  auto repoEntries = [&](const std::string& org, const std::string& repo) -> Result<Entries> {
    std::vector<Milestone> milestones = KIVO_TRY(src.listMilestones(org, repo));
    Entries entries = KIVO_TRY(mapInOrder<MilestoneEntry>(jobs, milestones.size(), [&](size_t i) {
      ItemJudged judged;
      return milestoneEntry(src, org, repo, milestones[i], webBase, now);
    }));
    ++progress().reposDone;
    return entries;
  };
  auto orgEntries = [&](const std::string& org) -> Result<Entries> {
    std::vector<Repo> repos = KIVO_TRY(src.listOrgRepos(org));
    std::erase_if(repos, [](const Repo& r) { return r.name.empty() || r.empty; });
    progress().reposKnown += static_cast<int64_t>(repos.size());
    std::vector<Entries> perRepo = KIVO_TRY(mapInOrder<Entries>(
        jobs, repos.size(), [&](size_t i) { return repoEntries(org, repos[i].name); }));
    Entries out;
    for (Entries& e : perRepo) std::move(e.begin(), e.end(), std::back_inserter(out));
    return out;
  };

  std::vector<std::string> orgs = KIVO_TRY(src.listOrgs());
  std::vector<Entries> perOrg = KIVO_TRY(
      mapInOrder<Entries>(jobs, orgs.size(), [&](size_t i) { return orgEntries(orgs[i]); }));
  Entries entries;
  for (Entries& e : perOrg) std::move(e.begin(), e.end(), std::back_inserter(entries));
  // Due stamps are ordered as text, as the server wrote them.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const MilestoneEntry& a, const MilestoneEntry& b) {
                     if (!a.dueOn || !b.dueOn) return a.dueOn.has_value() && !b.dueOn;
                     return *a.dueOn < *b.dueOn;
                   });
  return entries;
}

Result<MilestoneEntry> milestoneEntry(Source& src, const std::string& org, const std::string& repo,
                                      const Milestone& m, const std::string& webBase,
                                      const Moment& now) {
  Result<std::vector<Issue>> items = src.listMilestoneItems(org, repo, m);
  // Items switched off or closed to the caller (403, 404; the milestones are listed whatever the
  // units say): the milestone stays, with none. A token that lacks a scope ends the overview.
  if (!items && deniedOrMissing(items.error())) items = std::vector<Issue>();
  if (!items) return fail(std::move(items).error());
  return entryOf(org, repo, m, *items, webBase, now);
}

std::string milestoneURL(const std::string& webBase, const std::string& org,
                         const std::string& repo, const std::optional<int64_t>& id) {
  if (webBase.empty() || !id) return "";
  // A link for people to open carries no credentials of the server's URL.
  std::string withoutCredentials = url::withoutUserinfo(webBase);
  std::string_view base = withoutCredentials;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + "/" + org + "/" + repo + "/milestone/" + std::to_string(*id);
}

}  // namespace kivo::workflow
