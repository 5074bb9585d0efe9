// Thread scheduling: runInOrder runs independent pieces of work side by side and gives the
// outcome a sequential run would give: the first failure in order wins, and work after a failure
// is stopped (its Cancel set) before it makes another request. Depends on base only.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace kivo {

// Stops the work of a runInOrder piece: once set, work on the thread that does it (or work
// nested in it) is to stop at its next step; the request engine (gitea/engine.hpp) sends
// nothing more for it, not even what it handed over before and what still waits for a place,
// and its waits end with an error. A Cancel counts as set when the one of the work around it is.
class Cancel {
 public:
  explicit Cancel(const Cancel* parent = nullptr) : parent_(parent) {}
  void set() { flag_.store(true); }
  bool isSet() const {
    for (const Cancel* c = this; c; c = c->parent_) {
      if (c->flag_.load()) return true;
    }
    return false;
  }

 private:
  std::atomic<bool> flag_{false};
  const Cancel* parent_;
};

// The Cancel of the runInOrder piece this thread works on (the innermost, when calls nest);
// null outside runInOrder.
const Cancel* currentCancel();

// Runs task(0) … task(count-1) side by side on a few threads for each of the `jobs` requests
// at once (the caller's thread among them; nested calls share one budget of threads, at most
// four for each job, and the engine still sends at most `jobs` at once), and gives the first
// failure in index order, or success. A thread the system will not start is done without: the
// tasks run on the threads there are, down to the caller's alone.
// A failing task stops every task after it at its next request; tasks before it go on, since
// one of them may fail first. Each task must touch only what is its own.
Status runInOrder(int jobs, size_t count, const std::function<Status(size_t)>& task);

// runInOrder collecting each task's result, in order.
template <class T, class F>
Result<std::vector<T>> mapInOrder(int jobs, size_t count, F&& f) {
  std::vector<std::optional<T>> slots(count);
  KIVO_CHECK(runInOrder(jobs, count, [&](size_t i) -> Status {
    slots[i].emplace(KIVO_TRY(f(i)));
    return {};
  }));
  std::vector<T> out;
  out.reserve(count);
  // runInOrder succeeded, so every task ran and filled its slot.
  for (auto& s : slots) out.push_back(std::move(*s));  // NOLINT(bugprone-unchecked-optional-access)
  return out;
}

}  // namespace kivo
