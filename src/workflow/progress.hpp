// How far a cross-repository view has got, for the status line of the command layer: the
// repositories the walks have come to know and those they are done with. The views count;
// anyone may read, from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace kivo::workflow {

struct ProgressCounts {
  std::atomic<int64_t> reposKnown{0};
  std::atomic<int64_t> reposDone{0};
};

// The one set of counts of this process (one command per process).
inline ProgressCounts& Progress() {
  static ProgressCounts counts;
  return counts;
}

}  // namespace kivo::workflow
