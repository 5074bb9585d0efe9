// A helper thread for work that can run beside the caller's next step: the
// caller hands one task over, goes on, and waits for the task before it uses
// what the task made. The thread starts with the first task and ends with the
// object; when no thread can be started, each task runs in the caller.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace kivo {

class Background {
 public:
  Background() = default;
  // Lets a task handed over finish, then ends the thread.
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Runs task on the helper thread (in the caller when no thread can be started). The task
  // handed over before must have been waited for.
  void Run(std::function<void()> task);
  // Waits until the task handed over last has finished; what it threw is thrown here.
  void Wait();

 private:
  void loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::function<void()> task_;  // handed over, not yet started
  bool busy_ = false;           // a task is handed over or running
  bool quit_ = false;
  std::exception_ptr thrown_;
  std::thread thread_;
};

}  // namespace kivo
