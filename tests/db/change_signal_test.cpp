// The connection's write count: every row written counts, a write wakes a waiter, and so does
// closing the connection, so that nobody waits on one that is gone.
#include <chrono>
#include <future>
#include <thread>

#include "db/devices.h"
#include "db/settings.h"
#include "support/db/db_fixture.h"

namespace velmaren::testing {
namespace {

class ChangeSignalTest : public DbTest {};

TEST_F(ChangeSignalTest, CountsEveryRowWrittenAndNothingElse) {
  // changes() hands out the connection's shared signal, whose count rises with writes through that
  // connection.
  const auto& changes = connection_.changes();
  ASSERT_NE(changes, nullptr);
  std::uint64_t seen = changes->count();
  (void)db::get_setting(connection_, "set-clipboard-sync");
  (void)db::list_devices(connection_);
  EXPECT_EQ(changes->count(), seen);  // reads write nothing

  ASSERT_TRUE(db::set_setting(connection_, "set-clipboard-sync", "true").ok());
  EXPECT_GT(changes->count(), seen);
  seen = changes->count();
  ASSERT_TRUE(db::upsert_device(connection_, {{"id", "device-9"}, {"name", "Phone"}, {"status", "online"}}).ok());
  EXPECT_GT(changes->count(), seen);
  seen = changes->count();
  // A raw UPDATE also counts, so the count follows rows written on the connection, not calls to
  // the db helpers.
  exec("UPDATE devices SET status = 'offline'");
  EXPECT_GT(changes->count(), seen);
}

TEST_F(ChangeSignalTest, AWriteOrTheCloseWakesAWaiter) {
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed" : "written");
    // A copy of the shared pointer keeps the signal alive after the connection it came from is
    // replaced.
    const std::shared_ptr<db::ChangeSignal> changes = connection_.changes();
    ASSERT_NE(changes, nullptr);
    const std::uint64_t seen = changes->count();
    std::stop_source stop;
    // wait_past blocks until the count moves past seen, the stop token fires, or 30 seconds pass.
    auto woken = std::async(std::launch::async, [&] { return changes->wait_past(seen, stop.get_token(), std::chrono::seconds(30)); });
    // Still waiting after 50 ms, since nothing has been written yet.
    EXPECT_EQ(woken.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    if (close) {
      // Assigning an empty Connection closes the old one, which wakes the waiter.
      connection_ = db::Connection();
    } else {
      ASSERT_TRUE(db::set_setting(connection_, "deviceName", "Desk").ok());
    }
    ASSERT_EQ(woken.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // Woken by a write or by the close, wait_past returns true.
    EXPECT_TRUE(woken.get());
  }
}

TEST_F(ChangeSignalTest, AWaitWithoutAWriteEndsAfterItsLongest) {
  std::stop_source stop;
  const auto& changes = connection_.changes();
  // A wait that simply runs out also returns true; only a stop gives false.
  EXPECT_TRUE(changes->wait_past(changes->count(), stop.get_token(), std::chrono::milliseconds(20)));
}

TEST_F(ChangeSignalTest, AStopEndsTheWait) {
  std::stop_source stop;
  const auto& changes = connection_.changes();
  auto woken = std::async(std::launch::async, [&] { return changes->wait_past(changes->count(), stop.get_token(), std::chrono::seconds(30)); });
  // The stop is requested right away, possibly before the wait begins, and the wait still ends
  // with false.
  stop.request_stop();
  ASSERT_EQ(woken.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(woken.get());
}

}  // namespace
}  // namespace velmaren::testing
