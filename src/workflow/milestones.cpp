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

std::string UnassignedEntry::MarshalJSON() const {
  std::string b = "{\"type\":";
  writeJSON(b, Type);
  b += ",\"number\":";
  writeJSON(b, Number);
  b += ",\"title\":";
  writeJSON(b, Title);
  b += ",\"url\":";
  writeJSON(b, URL);
  if (!Author.empty()) {
    b += ",\"author\":";
    writeJSON(b, Author);
  }
  b += '}';
  return b;
}

std::string MilestoneEntry::MarshalJSON() const {
  std::string b = "{\"repo\":";
  writeJSON(b, Repo);
  b += ",\"id\":";
  writeJSON(b, ID);
  b += ",\"title\":";
  writeJSON(b, Title);
  b += ",\"url\":";
  writeJSON(b, URL);
  b += ",\"open_issues\":";
  writeJSON(b, OpenIssues);
  b += ",\"closed_issues\":";
  writeJSON(b, ClosedIssues);
  b += ",\"due_on\":";
  writeJSON(b, DueOn);
  b += ",\"due_hours\":";
  b += DueHours ? formatFixed1(round1(*DueHours)) : "null";
  b += ",\"overdue\":";
  writeJSON(b, Overdue);
  b += ",\"unassigned\":";
  writeJSON(b, Unassigned);
  b += ",\"updated_at\":";
  writeJSON(b, UpdatedAt);
  b += '}';
  return b;
}

namespace {

// The entry of milestone m of org/repo from its open items.
MilestoneEntry entryOf(const std::string& org, const std::string& repo, const Milestone& m,
                       const std::vector<Issue>& items, const std::string& webBase,
                       const Moment& now) {
  MilestoneEntry e;
  if (m.DueOn) {
    if (std::optional<Moment> due = parseMoment(*m.DueOn)) {
      e.DueHours = hours(now, *due);
      e.Overdue = *e.DueHours > 0;
    }
  }
  // Asked for by id, the items are the milestone's own; asked for by title (without an id) they
  // may be those of another milestone of that title, or of the titles or ids the server finds
  // in it split at ",". Only those that carry this milestone's id are its own.
  auto ours = [&](const Issue& item) {
    return !m.ID || (item.Milestone && item.Milestone->ID == m.ID);
  };
  std::vector<Moment> moments;
  if (std::optional<Moment> t = parseMoment(m.UpdatedAt)) moments.push_back(*t);
  for (const Issue& item : items) {
    if (!ours(item)) continue;
    if (std::optional<Moment> t = parseMoment(item.UpdatedAt)) moments.push_back(*t);
  }
  for (const Issue& item : items) {
    if (!ours(item) || !AssigneeNames(item).empty()) continue;
    UnassignedEntry u;
    bool pull = item.PullRequest.has_value();
    u.Type = pull ? "pull" : "issue";
    u.Number = item.Num();
    u.Title = item.Title;
    u.URL = item.WebURL();
    if (pull && item.User) u.Author = item.User->Name();
    e.Unassigned.push_back(std::move(u));
  }
  if (!moments.empty()) e.UpdatedAt = FormatMoment(maxTime(moments));

  e.Repo = org + "/" + repo;
  e.ID = m.ID;
  e.Title = m.Title;
  e.URL = milestoneURL(webBase, org, repo, m.ID);
  e.OpenIssues = m.OpenIssues;
  e.ClosedIssues = m.ClosedIssues;
  e.DueOn = m.DueOn;
  return e;
}

}  // namespace

Result<std::vector<MilestoneEntry>> MilestoneOverview(Source& src, const std::string& webBase,
                                                      const Moment& now, int jobs) {
  using Entries = std::vector<MilestoneEntry>;
  auto repoEntries = [&](const std::string& org, const std::string& repo) -> Result<Entries> {
    std::vector<Milestone> milestones = KIVO_TRY(src.ListMilestones(org, repo));
    Entries entries = KIVO_TRY(MapInOrder<MilestoneEntry>(jobs, milestones.size(), [&](size_t i) {
      ItemJudged judged;
      return milestoneEntry(src, org, repo, milestones[i], webBase, now);
    }));
    ++Progress().reposDone;
    return entries;
  };
  auto orgEntries = [&](const std::string& org) -> Result<Entries> {
    std::vector<Repo> repos = KIVO_TRY(src.ListOrgRepos(org));
    std::erase_if(repos, [](const Repo& r) { return r.Name.empty() || r.Empty; });
    Progress().reposKnown += static_cast<int64_t>(repos.size());
    std::vector<Entries> perRepo = KIVO_TRY(MapInOrder<Entries>(
        jobs, repos.size(), [&](size_t i) { return repoEntries(org, repos[i].Name); }));
    Entries out;
    for (Entries& e : perRepo) std::move(e.begin(), e.end(), std::back_inserter(out));
    return out;
  };

  std::vector<std::string> orgs = KIVO_TRY(src.ListOrgs());
  std::vector<Entries> perOrg = KIVO_TRY(
      MapInOrder<Entries>(jobs, orgs.size(), [&](size_t i) { return orgEntries(orgs[i]); }));
  Entries entries;
  for (Entries& e : perOrg) std::move(e.begin(), e.end(), std::back_inserter(entries));
  // Due stamps are ordered as text, as the server wrote them.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const MilestoneEntry& a, const MilestoneEntry& b) {
                     if (!a.DueOn || !b.DueOn) return a.DueOn.has_value() && !b.DueOn;
                     return *a.DueOn < *b.DueOn;
                   });
  return entries;
}

Result<MilestoneEntry> milestoneEntry(Source& src, const std::string& org, const std::string& repo,
                                      const Milestone& m, const std::string& webBase,
                                      const Moment& now) {
  Result<std::vector<Issue>> items = src.ListMilestoneItems(org, repo, m);
  // Items switched off or closed to the caller (403, 404; the milestones are listed whatever the
  // units say): the milestone stays, with none. A token that lacks a scope ends the overview.
  if (!items && DeniedOrMissing(items.error())) items = std::vector<Issue>();
  if (!items) return Fail(std::move(items).error());
  return entryOf(org, repo, m, *items, webBase, now);
}

std::string milestoneURL(const std::string& webBase, const std::string& org,
                         const std::string& repo, const std::optional<int64_t>& id) {
  if (webBase.empty() || !id) return "";
  // A link for people to open carries no credentials of the server's URL.
  std::string withoutCredentials = url::WithoutUserinfo(webBase);
  std::string_view base = withoutCredentials;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + "/" + org + "/" + repo + "/milestone/" + std::to_string(*id);
}

}  // namespace kivo::workflow
