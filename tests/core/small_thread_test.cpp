#include "core/small_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace velmaren {
namespace {

// The stack the running thread was given.
std::size_t own_stack_size() {
  pthread_attr_t attributes;
  if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return 0;
  std::size_t size = 0;
  (void)::pthread_attr_getstacksize(&attributes, &size);
  ::pthread_attr_destroy(&attributes);
  return size;
}

TEST(SmallThread, RunsOnTheStackItWasGiven) {
  for (const std::size_t asked : {kSmallThreadStackBytes, std::size_t{1024 * 1024}}) {
    SCOPED_TRACE(asked);
    std::size_t seen = 0;
    auto thread = SmallThread::start([&seen] { seen = own_stack_size(); }, asked);
    ASSERT_TRUE(thread.ok()) << thread.error();
    thread->join();
    EXPECT_FALSE(thread->joinable());
    EXPECT_GE(seen, asked);
    EXPECT_LT(seen, asked + 64 * 1024);  // not the 8 MiB default
  }
}

TEST(SmallThread, DroppingARunningThreadWaitsForIt) {
  std::atomic<int> finished{0};
  {
    std::vector<SmallThread> threads;
    for (int i = 0; i < 8; ++i) {
      auto thread = SmallThread::start([&finished] {
        for (volatile int spin = 0; spin < 100'000; spin = spin + 1) {
        }
        finished.fetch_add(1);
      });
      ASSERT_TRUE(thread.ok()) << thread.error();
      threads.push_back(std::move(thread).value());  // moved, still joined once
    }
  }
  EXPECT_EQ(finished.load(), 8);
}

TEST(SmallThread, AnExceptionStaysInItsThread) {
  auto thread = SmallThread::start([] { throw std::runtime_error("fails inside"); });
  ASSERT_TRUE(thread.ok()) << thread.error();
  thread->join();  // the program goes on
  SUCCEED();
}

TEST(SmallThread, ARefusedStartIsAValue) {
  // Far above what the address space allows: the system refuses the stack.
  auto thread = SmallThread::start([] {}, std::size_t{1} << 62);
  ASSERT_FALSE(thread.ok());
  EXPECT_NE(thread.error().find("os error"), std::string::npos) << thread.error();
}

}  // namespace
}  // namespace velmaren
