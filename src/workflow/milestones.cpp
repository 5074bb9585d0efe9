// The milestone overview and the JSON form of its records. Requests are
// made one after another; the first failing one ends the overview.
#include "workflow/milestones.hpp"

#include <algorithm>

#include "base/url.hpp"
#include "workflow/judge.hpp"

namespace kivo::workflow {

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
  // The server reads the title as a list of titles or ids split at ",", so a title that holds a
  // "," or is a number can bring in other items: only those that carry this milestone's id are
  // its own.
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

Result<std::vector<MilestoneEntry>> MilestoneOverview(MilestoneSource& src,
                                                      const std::string& webBase,
                                                      const Moment& now) {
  std::vector<MilestoneEntry> entries;
  // A milestone's entry is made from its items beside the next request (src.Beside). Every
  // answer waits for that entry before it is looked at, so the first failure in request order
  // still ends the overview (one request later than it would otherwise).
  struct Building {
    std::string org, repo;
    Milestone milestone;
    MilestoneSource::ItemsStep items;
    Result<MilestoneEntry> entry;
  };
  std::optional<Building> building;
  // The work refers to `building`: it is done on every way out.
  struct SettleOnExit {
    MilestoneSource& src;
    ~SettleOnExit() { src.Settle(); }
  } settleOnExit{src};
  auto settle = [&]() -> Status {
    if (!building) return {};
    src.Settle();
    Result<MilestoneEntry> entry = std::move(building->entry);
    building.reset();
    entries.push_back(KIVO_TRY(std::move(entry)));
    return {};
  };

  std::vector<std::string> orgs = KIVO_TRY(src.MyOrganizations());
  for (const std::string& org : orgs) {
    Result<std::vector<Repo>> gotRepos = src.OrganizationRepositories(org);
    KIVO_CHECK(settle());
    std::vector<Repo> repos = KIVO_TRY(std::move(gotRepos));
    for (const Repo& r : repos) {
      if (r.Name.empty() || r.Empty) continue;
      Result<std::vector<Milestone>> gotMilestones = src.OpenMilestones(org, r.Name);
      KIVO_CHECK(settle());
      std::vector<Milestone> milestones = KIVO_TRY(std::move(gotMilestones));
      for (const Milestone& m : milestones) {
        Result<MilestoneSource::ItemsStep> items =
            src.RequestMilestoneOpenIssues(org, r.Name, m.Title);
        KIVO_CHECK(settle());
        Building& b =
            building.emplace(org, r.Name, m, KIVO_TRY(std::move(items)), MilestoneEntry{});
        src.Beside([&b, &webBase, &now] {
          Result<std::vector<Issue>> got = b.items();
          if (!got) {
            b.entry = Fail(std::move(got.error()));
            return;
          }
          b.entry = entryOf(b.org, b.repo, b.milestone, *got, webBase, now);
        });
      }
    }
  }
  KIVO_CHECK(settle());
  // Due stamps are ordered as text, as the server wrote them.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const MilestoneEntry& a, const MilestoneEntry& b) {
                     if (!a.DueOn || !b.DueOn) return a.DueOn.has_value() && !b.DueOn;
                     return *a.DueOn < *b.DueOn;
                   });
  return entries;
}

Result<MilestoneEntry> milestoneEntry(MilestoneSource& src, const std::string& org,
                                      const std::string& repo, const Milestone& m,
                                      const std::string& webBase, const Moment& now) {
  std::vector<Issue> items = KIVO_TRY(src.MilestoneOpenIssues(org, repo, m.Title));
  return entryOf(org, repo, m, items, webBase, now);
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
