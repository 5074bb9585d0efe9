// The stalled-work patrol: open issues and pull requests across the current
// user's organisations that have seen no real activity for a number of hours,
// with the reason each one waits, most idle first. An issue stays alive while
// the issues it references (created after it) are active.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "workflow/moments.hpp"

namespace kivo::workflow {

// One referenced issue that counts as a child of a stalled issue.
struct Child {
  std::string Repo;  // owner/repo
  int64_t Number = 0;
  std::string Title;
  std::string State;
  std::optional<std::string> LastActivityAt;  // already printed by FormatMoment
};
// {"repo","number","title","state","last_activity_at"} in that order.
void writeJSON(std::string& b, const Child& c);

// One stalled issue or pull request.
struct Item {
  std::string Type;  // "issue" or "pull"
  std::string Repo;
  int64_t Number = 0;
  std::string Title;
  std::string URL;
  std::vector<std::string> Assignees;  // issues only
  std::string Author;                  // pull requests only
  std::vector<std::string> Reviewers;  // pull requests only
  std::string LastCommentBy;
  Moment LastActivityAt;
  double StalledHours = 0;  // already rounded to one decimal
  std::string Reason;
  std::vector<Child> ChildActivity;  // issues only

  // The fixed-order JSON object: a pull request carries author and
  // reviewers, an issue assignees; child_activity only when non-empty.
  std::string MarshalJSON() const;
};

}  // namespace kivo::workflow
