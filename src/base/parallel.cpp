// The in-order runner: tasks on a few threads, the outcome a sequential run would give.
#include "base/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace kivo {

namespace {

// The Cancel of the work this thread does; null outside runInOrder.
thread_local const Cancel* tCancel = nullptr;

}  // namespace

const Cancel* currentCancel() { return tCancel; }

namespace {

// Threads that runInOrder calls, nested ones included, have started beside their callers and
// not yet ended.
std::atomic<int> gExtraThreads{0};
// The most such threads there may be: lowered, once the system refused one, to those there
// were then (a limit of processes, of memory), so that none is asked for in vain again.
std::atomic<int> gExtraThreadsCap{INT_MAX};

// The threads runInOrder may use for `jobs` requests at once, the caller's among them. A thread
// mostly waits for an answer, and nested work holds threads that wait for the work inside
// them: with one thread a place, a task's nested requests find no thread free and go one after
// another while the engine has places free. The engine's queue keeps requests to `jobs` at once
// however many threads submit them.
constexpr int kThreadsPerPlace = 4;
// The most requests kivo keeps under way at once (--jobs up to 64, as the engine takes them).
constexpr int kMostJobs = 64;
int threadBudget(int jobs) { return std::clamp(jobs, 1, kMostJobs) * kThreadsPerPlace; }

// Sets the thread's Cancel for as long as it lives.
struct CancelScope {
  explicit CancelScope(const Cancel* c) : saved(tCancel) { tCancel = c; }
  ~CancelScope() { tCancel = saved; }
  const Cancel* saved;
};

// One call of runInOrder with more than one thread.
struct Run {
  std::mutex mu;
  size_t firstFailed;          // guarded by mu; count while nothing failed
  std::vector<size_t> active;  // tasks under way, guarded by mu
  std::deque<Cancel> cancels;  // one per task; a deque, so that they never move
  struct Run* parent = nullptr;
  size_t parentIndex = 0;

  // Task i fails (or is about to: something inside it failed, and the task passes failures
  // on): the tasks after it are stopped, and so, since the task this call runs in fails too,
  // are the tasks after that one in the call around this one.
  void failing(size_t i) {
    {
      std::lock_guard lock(mu);
      if (i >= firstFailed) return;
      firstFailed = i;
      for (size_t j : active) {
        if (j > i) cancels[j].set();
      }
    }
    if (parent) parent->failing(parentIndex);
  }
};

// The call and task this thread works on; null outside runInOrder.
thread_local Run* tRun = nullptr;
thread_local size_t tRunIndex = 0;

struct TaskScope {
  TaskScope(Run* r, size_t i) : savedRun(tRun), savedIndex(tRunIndex) {
    tRun = r;
    tRunIndex = i;
  }
  ~TaskScope() {
    tRun = savedRun;
    tRunIndex = savedIndex;
  }
  Run* savedRun;
  size_t savedIndex;
};

}  // namespace

Status runInOrder(int jobs, size_t count, const std::function<Status(size_t)>& task) {
  if (count == 0) return {};
  if (jobs <= 1 || count == 1) {
    for (size_t i = 0; i < count; ++i) {
      if (Status s = task(i); !s) {
        if (tRun) tRun->failing(tRunIndex);
        return s;
      }
    }
    return {};
  }
  const Cancel* outer = tCancel;
  Run run;
  run.firstFailed = count;
  run.parent = tRun;
  run.parentIndex = tRunIndex;
  for (size_t i = 0; i < count; ++i) run.cancels.emplace_back(outer);
  std::vector<std::optional<Error>> errors(count);
  std::atomic<size_t> next{0};

  // Helpers join in whenever the shared budget has room and tasks remain, also once other calls
  // (nested ones among them) have given their threads back.
  std::deque<std::thread> helpers;  // guarded by run.mu
  std::function<void()> work;
  auto addHelper = [&] {
    int inUse = gExtraThreads.load();
    while (inUse < std::min(threadBudget(jobs) - 1, gExtraThreadsCap.load())) {
      if (gExtraThreads.compare_exchange_weak(inUse, inUse + 1)) {
        std::lock_guard lock(run.mu);
        try {
          helpers.emplace_back([&work, outer] {
            CancelScope scope(outer);
            work();
            gExtraThreads.fetch_sub(1);
          });
        } catch (const std::system_error&) {
          // No thread to be had: the work goes on on the threads it has, the caller's at least.
          int cap = gExtraThreadsCap.load();
          while (inUse < cap && !gExtraThreadsCap.compare_exchange_weak(cap, inUse)) {
          }
          gExtraThreads.fetch_sub(1);
        }
        return;
      }
    }
  };
  work = [&] {
    for (;;) {
      size_t i = next.fetch_add(1);
      if (i >= count) return;
      if (i + 1 < count) addHelper();
      {
        std::lock_guard lock(run.mu);
        if (i > run.firstFailed) continue;  // a failure before it decides the outcome
        run.active.push_back(i);
      }
      Status s;
      {
        CancelScope scope(&run.cancels[i]);
        TaskScope at(&run, i);
        s = task(i);
      }
      {
        std::lock_guard lock(run.mu);
        std::erase(run.active, i);
      }
      if (!s) {
        errors[i] = std::move(s.error());
        run.failing(i);
      }
    }
  };

  work();
  for (;;) {
    std::thread helper;
    {
      std::lock_guard lock(run.mu);
      if (helpers.empty()) break;
      helper = std::move(helpers.front());
      helpers.pop_front();
    }
    helper.join();
  }
  // The first failure in order is that of the first task with an error of its own: a task
  // stopped because of an earlier one comes after it.
  for (std::optional<Error>& e : errors) {
    if (e) return fail(std::move(*e));
  }
  return {};
}

}  // namespace kivo
