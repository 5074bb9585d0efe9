// The stalled-work patrol and the JSON form of its result records.
#include "workflow/stalled.hpp"

namespace kivo::workflow {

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
