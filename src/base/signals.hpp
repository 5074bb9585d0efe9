// Handlers that tidy up before a signal takes its course. A handler can reach only static
// storage, so each user keeps its Handlers there: it installs one async-signal-safe handler on
// a set of signals, and that handler, having done its part, calls takeCourse, which puts the
// former actions back and raises the signal again, to end (or stop) the process as it would
// have without us, or to reach the handler installed before ours.
#pragma once

#include <atomic>
#include <csignal>
#include <cstddef>
#include <span>

#include "base/error.hpp"

namespace kivo::signals {

// The signals a process may catch whose default action ends it.
inline constexpr int kEnding[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                                  SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR};
// Those that stop it.
inline constexpr int kStopping[] = {SIGTSTP, SIGTTIN, SIGTTOU};
// Those a user or the system sends to end a program: interrupt, terminate, hang up.
inline constexpr int kInterrupting[] = {SIGINT, SIGTERM, SIGHUP};

class Handlers {
 public:
  static constexpr size_t kMax = 24;

  // Installs handler on each signal of `sigs` that the process does not ignore, with all of
  // them blocked while it runs; may be called again for more signals. On failure nothing of
  // this call stays installed.
  Status install(std::span<const int> sigs, void (*handler)(int));
  // Puts back the former action of every signal installed. Async-signal-safe.
  void restore();
  // From a handler of `sig`: Restore, and `sig` raised again. Blocked while the handler runs,
  // it is delivered, with its former action, as the handler returns. Async-signal-safe.
  void takeCourse(int sig);

 private:
  int sigs_[kMax]{};
  struct sigaction former_[kMax]{};
  std::atomic<size_t> count_ = 0;  // lock-free: read by the handlers
};

}  // namespace kivo::signals
