// The transfer tables that AppState owns: progress events, cancellation, the upload socket
// registry, the file locks and the peers of incoming transfers.
#include "state/transfer_tables.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/state/app_fixture.h"

namespace velmaren {
namespace {

using namespace std::chrono_literals;

class ProgressTest : public ::testing::Test {
 protected:
  // All transfer-progress events recorded so far; comparing its size around each call shows which
  // calls emitted.
  std::vector<testing::RecordedEvent> events() { return fixture_.shell().events_named("transfer-progress"); }
  // The bound devices are {"device-1"}, the source device of the progress calls below.
  testing::AppFixture fixture_{{"device-1"}};
  MonotonicTime t0 = std::chrono::steady_clock::now();
};

TEST_F(ProgressTest, ThrottledEventsWithCappedProgressAndSpeed) {
  const std::string id = "progress";
  track_incoming_progress(fixture_.app(), id, "a.bin", 1000, "device-1", 100, t0);
  // Only 50ms later this emits nothing; the next event still shows the first call's name, total
  // and device, but these 100 bytes count.
  track_incoming_progress(fixture_.app(), id, "ignored", 5, "other", 100, t0 + 50ms);
  EXPECT_TRUE(events().empty());
  track_incoming_progress(fixture_.app(), id, "a.bin", 1000, "device-1", 300, t0 + 100ms);
  ASSERT_EQ(events().size(), 1u);
  // 100 + 100 + 300 = 500 bytes: progress is 500 of 1000 = 50, and 500 bytes in 100ms gives a
  // speed of 5000 per second.
  EXPECT_EQ(dump_json(events()[0].payload),
            R"({"fileName":"a.bin","id":")" + id +
                R"(","progress":50,"sourceDeviceId":"device-1","speed":5000,"status":"transferring","total":1000,"transferred":500})");
  // Only 99ms after the last event, so nothing is emitted, though the 900 bytes are added.
  track_incoming_progress(fixture_.app(), id, "a.bin", 1000, "device-1", 900, t0 + 199ms);
  EXPECT_EQ(events().size(), 1u);
  track_incoming_progress(fixture_.app(), id, "a.bin", 1000, "device-1", 0, t0 + 200ms);
  ASSERT_EQ(events().size(), 2u);
  EXPECT_EQ(events()[1].payload["progress"], 99);  // 1400 of 1000: the final 100 is the finish's
  // A call with an empty id emits nothing, even a second later.
  track_incoming_progress(fixture_.app(), "", "a", 1, "device-1", 1, t0 + 1s);
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(ProgressTest, TotalZeroGivesProgressZeroAndCountsSaturate) {
  const std::string id = "zero";
  // Adding 10 to UINT64_MAX - 1 would overflow; transferred stops at UINT64_MAX, and a total of 0
  // gives progress 0.
  track_incoming_progress(fixture_.app(), id, "a", 0, "device-1", UINT64_MAX - 1, t0);
  track_incoming_progress(fixture_.app(), id, "a", 0, "device-1", 10, t0 + 100ms);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].payload["progress"], 0);
  EXPECT_EQ(events()[0].payload["transferred"], UINT64_MAX);
}

TEST(BoundDevice, ExactMatchOnly) {
  testing::AppFixture empty;
  EXPECT_FALSE(is_bound_device(empty.state(), "device-1"));
  EXPECT_FALSE(is_bound_device(empty.state(), ""));
  testing::AppFixture bound({"device-Ab"});
  EXPECT_TRUE(is_bound_device(bound.state(), "device-Ab"));
  // Only the letter case differs, and the match fails.
  EXPECT_FALSE(is_bound_device(bound.state(), "device-ab"));
}

TEST(CancelTransfer, WakesABlockedReceiveAndNotifiesThePeerEachTime) {
  TransferTables tables;
  const std::string id = "outgoing";
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd mine(pair[0]), theirs(pair[1]);
  // Registering the socket under the transfer id is what lets cancel_transfer find and wake it.
  auto guard = tables.upload_sockets.add(id, mine.get());
  ASSERT_TRUE(guard.ok());
  EXPECT_EQ(tables.upload_sockets.count(id), 1u);

  std::promise<std::string> notified;
  auto notices = std::make_shared<std::atomic<int>>(0);
  std::mutex notified_mutex;
  bool first = true;
  // Counts every notice; the promise can be set only once, so only the first notice fulfils it.
  set_cancel_notifier(tables, [&, notices](std::string transfer, std::string host, std::uint16_t port) {
    ++*notices;
    std::lock_guard lock(notified_mutex);
    if (std::exchange(first, false)) notified.set_value(transfer + "@" + host + ":" + std::to_string(port));
  });
  // The peer that the notifier is told of: the expected notice joins this host and port to the id.
  tables.outgoing_transfers.insert(id, {"127.0.0.1", 38888});

  auto blocked = std::async(std::launch::async, [&] {
    char byte;
    return ::recv(mine.get(), &byte, 1, 0);
  });
  // Gives the receive time to block first, so the cancel has to wake it.
  std::this_thread::sleep_for(20ms);
  cancel_transfer(tables, id);
  ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready);
  // The receive ends with 0, end of stream, instead of staying blocked.
  EXPECT_EQ(blocked.get(), 0);
  EXPECT_TRUE(is_transfer_cancelled(tables, id));
  EXPECT_EQ(tables.upload_sockets.count(id), 0u);
  auto note = notified.get_future();
  ASSERT_EQ(note.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(note.get(), id + "@127.0.0.1:38888");
  // Cancelling leaves the outgoing entry in place; the test removes it below.
  EXPECT_TRUE(tables.outgoing_transfers.find(id).has_value());

  // Cancelling an id that is already cancelled notifies the peer a second time.
  cancel_transfer(tables, id);
  // The notice comes from a thread of its own; the limit only guards against a hang.
  for (int i = 0; i < 2000 && notices->load() < 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(notices->load(), 2);
  // Cleared before the locals that the notifier captures by reference go away.
  set_cancel_notifier(tables, {});
  EXPECT_TRUE(tables.outgoing_transfers.remove(id).has_value());
  // The cancelled mark lasts until it is removed from cancelled_transfers.
  EXPECT_TRUE(tables.cancelled_transfers.remove(id));
  EXPECT_FALSE(is_transfer_cancelled(tables, id));
}

TEST(UploadSocketRegistry, ReleaseClosesTheDuplicate) {
  UploadSocketRegistry registry;
  const std::string id = "release";
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd a(pair[0]), b(pair[1]);
  auto first = registry.add(id, a.get());
  // The same descriptor added twice gives two entries, the later with the larger connection_id.
  auto second = registry.add(id, a.get());
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_LT(first->connection_id, second->connection_id);
  registry.release(*first);
  EXPECT_EQ(registry.count(id), 1u);
  registry.release(*second);
  EXPECT_EQ(registry.count(id), 0u);
  // Releasing both entries left the descriptor given to add usable.
  EXPECT_EQ(::send(a.get(), "x", 1, MSG_NOSIGNAL), 1);  // the original stays open
}

TEST(TransferFileLocks, AreSharedPerFolderAndDropped) {
  TransferFileLocks locks;
  auto a = locks.acquire("/d/.parts/t.chunks");
  auto b = locks.acquire("/d/.parts/./t.chunks");
  auto c = locks.acquire("/d/.parts/u.chunks");
  // The spelling with ./ names the same lock object as the plain path.
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  a->generation = 3;
  a.reset();
  // A holder is still alive, so the lock and its generation survive.
  EXPECT_EQ(locks.acquire("/d/.parts/t.chunks")->generation, 3u);  // b still holds it
  b.reset();
  c.reset();
  EXPECT_EQ(locks.live_count(), 0u);
  // Once every holder is gone the table holds nothing, and a new acquire starts at generation 0.
  EXPECT_EQ(locks.acquire("/d/.parts/t.chunks")->generation, 0u);
}

TEST(IncomingTransferPeers, RecordPlainAddresses) {
  IncomingTransferPeers peers;
  EXPECT_EQ(peers.find("t"), std::nullopt);
  // An IPv4-mapped address is kept as its plain IPv4 form; a later record for the same id replaces
  // it.
  peers.record("t", "::ffff:127.0.0.1");
  EXPECT_EQ(peers.find("t"), "127.0.0.1");
  peers.record("t", "127.0.0.3");
  EXPECT_EQ(peers.find("t"), "127.0.0.3");

  // The mapped prefix is found in any letter case; a bare prefix or another one stays as it is.
  const struct {
    const char* address;
    const char* plain;
  } cases[] = {
      {"::FFFF:10.0.0.2", "10.0.0.2"}, {"::ffff:", "::ffff:"}, {"::fffe:10.0.0.2", "::fffe:10.0.0.2"},
      {"10.0.0.2", "10.0.0.2"},        {"", ""},
  };
  for (const auto& c : cases) {
    // Puts the case's input into any failure message.
    SCOPED_TRACE(c.address);
    EXPECT_EQ(plain_ipv4(c.address), c.plain);
  }
}

}  // namespace
}  // namespace velmaren
