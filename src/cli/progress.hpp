// The status line of the cross-repository views: while one runs for more than about a second
// and standard error is a terminal, one line there, rewritten in place, tells how many
// repositories are done of those known, how many items (issues, pull requests, milestones)
// are judged and how many requests went out. It is cleared before the view writes anything.
// Never when standard error is not a terminal, KIVO_NO_PROGRESS is set (to anything),
// KIVO_DEBUG writes its request lines, or the system will not start a thread for it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "cli/cli.hpp"

namespace kivo::cli {

class ProgressLine {
 public:
  explicit ProgressLine(Env& env);
  // Stops the line and clears it when it was shown.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

 private:
  void run();

  int fd_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool shown_ = false;
  std::thread thread_;
};

// Runs the scan with the status line; the line is gone when the result comes back.
template <class F>
auto withProgress(Env& env, F&& scan) {
  ProgressLine line(env);
  return std::forward<F>(scan)();
}

}  // namespace kivo::cli
