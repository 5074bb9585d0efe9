// How far a cross-repository view has got, for the status line of the command layer: the
// repositories the walks have come to know, those whose work is done (every item in them
// judged), and the items (issues, pull requests, milestones) judged so far. The views count;
// anyone may read, from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace kivo::workflow {

struct ProgressCounts {
  std::atomic<int64_t> reposKnown{0};
  std::atomic<int64_t> reposDone{0};
  std::atomic<int64_t> itemsJudged{0};
};

// The one set of counts of this process (one command per process).
inline ProgressCounts& progress() {
  static ProgressCounts counts;
  return counts;
}

// Counts one item judged when it goes out of scope, however its judging ends.
struct ItemJudged {
  ItemJudged() = default;
  ItemJudged(const ItemJudged&) = delete;
  ItemJudged& operator=(const ItemJudged&) = delete;
  ~ItemJudged() { ++progress().itemsJudged; }
};

}  // namespace kivo::workflow
