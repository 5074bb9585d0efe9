// The status line: a thread of its own that waits a second, then redraws the line five times a
// second from counts the views and the request engine keep.
#include "cli/progress.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>

#include "base/signals.hpp"
#include "cli/notes.hpp"
#include "gitea/engine.hpp"
#include "workflow/progress.hpp"

namespace kivo::cli {

namespace {

constexpr auto kQuiet = std::chrono::seconds(1);
constexpr auto kRedraw = std::chrono::milliseconds(200);
// Back to the start of the line, and the rest of it erased.
constexpr std::string_view kClear = "\r\x1b[K";

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;  // a status line is not worth an error
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// Interrupted, terminated or hung up while the line is on the terminal: the line is cleared
// before the signal takes its course, so that the shell's prompt does not follow it.
signals::Handlers handlers;
// The descriptor the line is on from its first drawing; kEnded once a signal cleared it, after
// which it is not drawn again.
constexpr int kEnded = -2;
std::atomic<int> shownOn{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void onSignal(int sig) {
  int err = errno;
  if (int fd = shownOn.exchange(kEnded); fd >= 0) writeAll(fd, kClear);
  handlers.takeCourse(sig);
  errno = err;
}

}  // namespace

ProgressLine::ProgressLine(Env& env) {
  int fd = env.err.fd();
  // With KIVO_DEBUG, the request lines tell how far it got.
  if (fd < 0 || !::isatty(fd) || std::getenv("KIVO_NO_PROGRESS") != nullptr || debugRequested()) {
    return;
  }
  fd_ = fd;
  // Without its handlers the line would outlive an interrupted run: better none at all.
  if (!handlers.install(signals::kInterrupting, onSignal)) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had (a limit of processes): the view runs without the line.
    handlers.restore();
  }
}

ProgressLine::~ProgressLine() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
  shownOn = -1;
  handlers.restore();
  if (shown_) writeAll(fd_, kClear);
}

void ProgressLine::run() {
  std::unique_lock lock(mu_);
  if (cv_.wait_for(lock, kQuiet, [this] { return stop_; })) return;
  const workflow::ProgressCounts& counts = workflow::progress();
  do {
    std::string line(kClear.substr(0, 1));
    line += "掃描中：倉庫 " + std::to_string(counts.reposDone.load()) + "/" +
            std::to_string(counts.reposKnown.load()) + "，項目 " +
            std::to_string(counts.itemsJudged.load()) + "，請求 " +
            std::to_string(gitea::requestsMade());
    line += kClear.substr(1);
    // Known to the handler before it is drawn, so that a signal at any moment clears it.
    if (shownOn.exchange(fd_) == kEnded) return;
    writeAll(fd_, line);
    shown_ = true;
  } while (!cv_.wait_for(lock, kRedraw, [this] { return stop_; }));
}

}  // namespace kivo::cli
