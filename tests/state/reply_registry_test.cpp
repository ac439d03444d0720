/*
 * Tests the reply registry: a handler listens under an exact name, one delivery under that name
 * hands it one answer, and its wait returns that answer or nothing at the deadline. Most tests
 * move time with a fake wait clock; the last uses real time.
 */
#include "state/reply_registry.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "support/state/fake_wait_clock.h"

namespace velmaren {
namespace {

using namespace std::chrono_literals;

class ReplyRegistryTest : public ::testing::Test {
 protected:
  testing::FakeWaitClock clock_;
  // Built from clock_, which is declared first, so the clock exists before the registry that uses
  // it.
  ReplyRegistry registry_{clock_};
};

TEST_F(ReplyRegistryTest, AnswerGivenBeforeTheWaitIsKept) {
  auto waiter = registry_.listen("pair-response-1");
  EXPECT_TRUE(registry_.deliver("pair-response-1", R"({"accepted":true})"));
  EXPECT_EQ(waiter.wait(kReplyWaitTimeout), R"({"accepted":true})");
  EXPECT_EQ(registry_.pending(), 0u);
}

TEST_F(ReplyRegistryTest, AnswerDuringTheWaitWakesTheHandler) {
  auto waiter = registry_.listen("f2f-response-7");
  auto answer = std::async(std::launch::async, [&] { return waiter.wait(kReplyWaitTimeout); });
  // Delivering only once the other thread is inside wait tests the wake-up path, not the
  // already-answered one above.
  ASSERT_TRUE(clock_.await_waiters(1));
  EXPECT_TRUE(registry_.deliver("f2f-response-7", "{}"));
  EXPECT_EQ(answer.get(), "{}");
}

// Guards against a wait that ends early, never ends, or leaves its listener behind so that a late
// answer still reaches somebody.
TEST_F(ReplyRegistryTest, WaitEndsAtItsDeadlineAndALateAnswerIsDropped) {
  auto waiter = registry_.listen("pair-response-2");
  auto answer = std::async(std::launch::async, [&] { return waiter.wait(kReplyWaitTimeout); });
  ASSERT_TRUE(clock_.await_waiters(1));
  // One nanosecond short of the timeout the wait is still blocked; 2ns more passes the deadline,
  // so it ends empty.
  clock_.advance(kReplyWaitTimeout - 1ns);
  EXPECT_EQ(answer.wait_for(50ms), std::future_status::timeout);
  clock_.advance(2ns);
  EXPECT_EQ(answer.get(), std::nullopt);
  EXPECT_EQ(registry_.pending(), 0u);
  EXPECT_FALSE(registry_.deliver("pair-response-2", R"({"accepted":true})"));
}

TEST_F(ReplyRegistryTest, ListenerIsOneShotAndNamedExactly) {
  auto first = registry_.listen("pair-response-3");
  auto other = registry_.listen("pair-response-30");
  EXPECT_TRUE(registry_.deliver("pair-response-3", "a"));
  EXPECT_FALSE(registry_.deliver("pair-response-3", "b"));
  EXPECT_EQ(first.wait(0ns), "a");
  EXPECT_EQ(registry_.pending(), 1u);
  // A name that only extends the delivered one got nothing, though pending still counted its
  // listener.
  EXPECT_EQ(other.wait(0ns), std::nullopt);
}

TEST_F(ReplyRegistryTest, AbandonedWaiterRemovesItsListener) {
  {
    auto waiter = registry_.listen("f2f-response-9");
    EXPECT_EQ(registry_.pending(), 1u);
  }
  EXPECT_EQ(registry_.pending(), 0u);
  // Leaving the block destroyed the waiter, which took its listener with it.
  EXPECT_FALSE(registry_.deliver("f2f-response-9", "{}"));
}

TEST(SteadyWaitClock, ShortWaitEndsOnTime) {
  ReplyRegistry registry;
  auto waiter = registry.listen("pair-response-x");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(waiter.wait(20ms), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

}  // namespace
}  // namespace velmaren
