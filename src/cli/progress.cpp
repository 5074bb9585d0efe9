// The status line: a thread of its own that waits a second, then redraws the line five times a
// second from counts the views and the request engine keep.
#include "cli/progress.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>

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

}  // namespace

ProgressLine::ProgressLine(Env& env) {
  int fd = env.Err.Fd();
  if (fd < 0 || !::isatty(fd) || std::getenv("KIVO_NO_PROGRESS") != nullptr) return;
  fd_ = fd;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had (a limit of processes): the view runs without the line.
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
  if (shown_) writeAll(fd_, kClear);
}

void ProgressLine::run() {
  std::unique_lock lock(mu_);
  if (cv_.wait_for(lock, kQuiet, [this] { return stop_; })) return;
  const workflow::ProgressCounts& counts = workflow::Progress();
  do {
    std::string line(kClear.substr(0, 1));
    line += "掃描中：倉庫 " + std::to_string(counts.reposDone.load()) + "/" +
            std::to_string(counts.reposKnown.load()) + "，請求 " +
            std::to_string(gitea::RequestsMade());
    line += kClear.substr(1);
    writeAll(fd_, line);
    shown_ = true;
  } while (!cv_.wait_for(lock, kRedraw, [this] { return stop_; }));
}

}  // namespace kivo::cli
