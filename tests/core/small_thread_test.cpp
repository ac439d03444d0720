#include "core/small_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>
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
  std::size_t plain = 0;  // what a thread gets without asking
  std::thread([&plain] { plain = own_stack_size(); }).join();
  // No size: the small default. Sanitizers round sizes up, so only a size far below the plain
  // stack must stay below it.
  for (const std::optional<std::size_t> asked : {std::optional<std::size_t>(), std::optional<std::size_t>(1024 * 1024)}) {
    const std::size_t size = asked.value_or(kSmallThreadStackBytes);
    SCOPED_TRACE(size);
    std::size_t seen = 0;
    const auto body = [&seen] { seen = own_stack_size(); };
    auto thread = asked ? SmallThread::start(body, *asked) : SmallThread::start(body);
    ASSERT_TRUE(thread.ok()) << thread.error();
    thread->join();
    EXPECT_FALSE(thread->joinable());
    EXPECT_GE(seen, size);
    if (size * 4 <= plain) {  // not the default stack
      EXPECT_LT(seen, plain);
    }
  }
}

TEST(SmallThread, DroppingARunningThreadWaitsForIt) {
  std::atomic<int> finished{0};
  {
    std::vector<SmallThread> threads;
    for (int i = 0; i < 8; ++i) {
      auto thread = SmallThread::start([&finished] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
