// Signal handlers over sigaction; Restore and takeCourse call only sigaction and raise.
#include "base/signals.hpp"

#include <cerrno>
#include <cstring>
#include <string>

namespace kivo::signals {

Status Handlers::install(std::span<const int> sigs, void (*handler)(int)) {
  struct sigaction ours{};
  ours.sa_handler = handler;
  sigemptyset(&ours.sa_mask);
  for (int sig : sigs) sigaddset(&ours.sa_mask, sig);
  static_assert(std::atomic<size_t>::is_always_lock_free);
  const size_t first = count_;
  for (int sig : sigs) {
    size_t n = count_;
    if (n >= kMax) return failPlain("sigaction: too many handlers");
    struct sigaction former{};
    if (sigaction(sig, nullptr, &former) != 0) {
      return failPlain(std::string("sigaction: ") + std::strerror(errno));
    }
    if (former.sa_handler == SIG_IGN) continue;  // stays ignored
    sigs_[n] = sig;
    former_[n] = former;
    if (sigaction(sig, &ours, nullptr) != 0) {
      int err = errno;
      for (size_t i = n; i > first; --i) sigaction(sigs_[i - 1], &former_[i - 1], nullptr);
      count_ = first;
      return failPlain(std::string("sigaction: ") + std::strerror(err));
    }
    count_ = n + 1;
  }
  return {};
}

void Handlers::restore() {
  // Last installed first, so that a signal installed twice ends with its very first action.
  for (size_t n = count_.exchange(0); n > 0; --n) sigaction(sigs_[n - 1], &former_[n - 1], nullptr);
}

void Handlers::takeCourse(int sig) {
  int err = errno;
  restore();
  raise(sig);
  errno = err;
}

}  // namespace kivo::signals
