#include "base/background.hpp"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace kivo
