// The one next thing to do, and the time order and work records it uses.
#include <algorithm>

#include "base/parallel.hpp"
#include "workflow/scan.hpp"

namespace kivo::workflow {

std::vector<PullItem> sortPullItemsByUpdated(const std::vector<PullItem>& items) {
  std::vector<PullItem> sorted = items;
  std::stable_sort(sorted.begin(), sorted.end(), [](const PullItem& a, const PullItem& b) {
    return a.pull.updatedKey() < b.pull.updatedKey();
  });
  return sorted;
}

std::vector<Issue> sortIssuesByUpdated(const std::vector<Issue>& issues) {
  std::vector<Issue> sorted = issues;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Issue& a, const Issue& b) { return a.updatedKey() < b.updatedKey(); });
  return sorted;
}

Work workFromPull(const PullItem& item, std::string_view role) {
  return Work{.type = "pull",
              .role = std::string(role),
              .repo = item.owner + "/" + item.repo,
              .number = item.pull.number,
              .title = item.pull.title,
              .url = item.pull.webUrl()};
}

Work workFromIssue(const Issue& issue) {
  return Work{.type = "issue",
              .role = "",
              .repo = issue.fullName(),
              .number = issue.num(),
              .title = issue.title,
              .url = issue.webUrl()};
}

Result<std::optional<Work>> Scanner::next() {
  // The user is looked up first, as its failure is the view's; beside it the first view
  // already walks (with one job, after it).
  std::vector<PullItem> minePulls;
  Status first = runInOrder(jobs, 2, [&](size_t i) -> Status {
    if (i == 0) {
      KIVO_CHECK(whoami());
      return {};
    }
    minePulls = KIVO_TRY(pulls(true, false));
    return {};
  });
  KIVO_CHECK(std::move(first));
  if (!minePulls.empty()) return workFromPull(sortPullItemsByUpdated(minePulls).front(), "author");
  std::vector<PullItem> reviewerPulls = KIVO_TRY(pulls(false, true));
  if (!reviewerPulls.empty()) {
    return workFromPull(sortPullItemsByUpdated(reviewerPulls).front(), "reviewer");
  }
  std::vector<Issue> issues = KIVO_TRY(mine());
  if (issues.empty()) return std::optional<Work>();
  return workFromIssue(sortIssuesByUpdated(issues).front());
}

}  // namespace kivo::workflow
