#include "base/background.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace kivo {
namespace {

TEST(Background, RunsEachTaskBesideTheCallerAndWaitSeesItsResult) {
  Background helper;
  const auto caller = std::this_thread::get_id();
  for (int round = 0; round < 3; ++round) {
    std::thread::id ranOn;
    int value = 0;
    helper.Run([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ranOn = std::this_thread::get_id();
      value = round + 1;
    });
    helper.Wait();
    EXPECT_EQ(value, round + 1);  // Wait returned only after the task had finished
    EXPECT_NE(ranOn, caller);
  }
  helper.Wait();  // nothing handed over: returns at once
}

TEST(Background, WhatATaskThrowsComesOutOfWaitOnce) {
  Background helper;
  helper.Run([] { throw std::runtime_error("bad page"); });
  EXPECT_THROW(
      {
        try {
          helper.Wait();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "bad page");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_NO_THROW(helper.Wait());
  bool ran = false;
  helper.Run([&] { ran = true; });
  helper.Wait();
  EXPECT_TRUE(ran);
}

TEST(Background, EndingLetsAHandedOverTaskFinish) {
  std::atomic<bool> done = false;
  {
    Background helper;
    helper.Run([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      done = true;
    });
  }
  EXPECT_TRUE(done);
}

// Runs one task with too little address space left for a thread's stack; exits 0 when the task
// ran, in the caller, before Wait returned.
[[noreturn]] void runWithoutRoomForAThread() {
  size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  rlim_t room = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (2 << 20);
  rlimit limit{room, room};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
  Background helper;
  const auto caller = std::this_thread::get_id();
  std::thread::id ranOn;
  helper.Run([&] { ranOn = std::this_thread::get_id(); });
  helper.Wait();
  std::_Exit(ranOn == caller ? 0 : 1);
}

// Where no thread can be started (a limit on processes or memory), each task runs in the caller.
TEST(BackgroundDeathTest, WithoutAThreadTasksRunInTheCaller) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve address space of their own";
#endif
  EXPECT_EXIT(runWithoutRoomForAThread(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kivo
