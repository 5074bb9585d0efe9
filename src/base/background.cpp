#include "base/background.hpp"

#include <system_error>
#include <utility>

namespace kivo {

namespace {

// Runs task; what it throws is returned rather than thrown.
std::exception_ptr runCatching(const std::function<void()>& task) {
  try {
    task();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

}  // namespace

Background::~Background() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mu_);
    quit_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void Background::Run(std::function<void()> task) {
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { loop(); });
    } catch (const std::system_error&) {
      // No thread to be had (a limit on processes or memory): the task runs here and now.
      std::exception_ptr thrown = runCatching(task);
      std::lock_guard lock(mu_);
      thrown_ = thrown;
      return;
    }
  }
  {
    std::lock_guard lock(mu_);
    task_ = std::move(task);
    busy_ = true;
  }
  cv_.notify_all();
}

void Background::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return !busy_; });
  if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
}

void Background::loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return task_ || quit_; });
    if (!task_) return;  // quit, nothing left to run
    std::function<void()> task = std::exchange(task_, nullptr);
    lock.unlock();
    std::exception_ptr thrown = runCatching(task);
    lock.lock();
    thrown_ = thrown;
    busy_ = false;
    cv_.notify_all();
  }
}

}  // namespace kivo
