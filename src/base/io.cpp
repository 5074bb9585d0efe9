// FdWriter: full writes with EINTR retried; VisibleLines.
#include "base/io.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "base/text.hpp"

namespace kivo {

Status FdWriter::write(std::string_view data) {
  // write may take only part of the data; what it took is dropped from the front and the loop
  // sends the rest.
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE && brokenPipe_ == BrokenPipe::EndsQuietly) endBySigpipe();
      return failPlain("write " + name_ + ": " + std::strerror(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void endBySigpipe() {
  // The signal ends the process only if it is neither ignored, handled nor blocked, so the default
  // action is restored and SIGPIPE unblocked before it is raised.
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGPIPE, &dfl, nullptr);
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  ::pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
  ::raise(SIGPIPE);
  ::_exit(128 + SIGPIPE);  // not reached: the default action ends the process
}

namespace {
constexpr size_t kLongestHeldLine = size_t{64} * 1024;
}  // namespace

void VisibleLines::show(std::string_view line, std::string& out) {
  for (size_t start = 0;;) {
    size_t tab = line.find('\t', start);
    // After the last tab, tab is npos and the length exceeds what is left; substr cuts it to the
    // end of the line.
    out += visibleText(line.substr(start, tab - start));
    if (tab == std::string_view::npos) return;
    out += '\t';
    start = tab + 1;
  }
}

Status VisibleLines::write(std::string_view data) {
  // An unfinished line waits in pending_ for its newline, which may come in a later call.
  pending_.append(data);
  std::string shown;
  size_t done = 0;
  for (size_t end; (end = pending_.find('\n', done)) != std::string::npos; done = end + 1) {
    show(std::string_view(pending_).substr(done, end - done), shown);
    shown += '\n';
  }
  pending_.erase(0, done);
  // Past 65536 bytes the unfinished line is shown at once, without a newline, so input lacking
  // newlines cannot grow pending_ without bound.
  if (pending_.size() > kLongestHeldLine) show(std::exchange(pending_, std::string()), shown);
  return shown.empty() ? Status() : to_.write(shown);
}

Status VisibleLines::finish() {
  std::string shown;
  show(std::exchange(pending_, std::string()), shown);
  return shown.empty() ? Status() : to_.write(shown);
}

}  // namespace kivo
