// Cancels need no login, so any host may send them by the million: what the receiver keeps of
// them stays bounded (the oldest ids go first), and so does the table of incoming transfers'
// peers, while the newest cancels still hold.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "http_server/transfer_storage.h"
#include "http_server/upload_routes.h"
#include "state/transfer_tables.h"
#include "support/http_server/upload_fixture.h"

namespace velmaren {
namespace {

using namespace velmaren::testing;
namespace fs = std::filesystem;

// Resident memory in KiB.
std::uint64_t resident_kib() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) / 1024;
}

HttpRequest cancel_request(const std::string& transfer_id) {
  HttpRequest request;
  request.method = "POST";
  request.path = "/api/v1/files/cancel";
  request.query = {{"transferId", transfer_id}};
  request.remote_ip = "192.0.2.7";  // never logged in
  return request;
}

TEST(CancelFlood, AMillionMadeUpCancelsLeaveMemoryFlat) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator keeps freed blocks in quarantine: resident memory says nothing here.
  GTEST_SKIP() << "resident memory is not measurable under AddressSanitizer";
#endif
  ReceiverFixture receiver;
  receiver.shell().set_emit_fails(true);  // the events would be the recording shell's memory
  TransferTables& tables = receiver.state().transfers;
  const std::string padding(200, 'x');
  const auto flood = [&](std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t i = from; i < to; ++i) {
      auto reply = handle_file_cancel(receiver.context(), cancel_request(padding + std::to_string(i)));
      ASSERT_TRUE(reply.ok());
    }
  };
  // Past the limit once, so that the set has reached its full size.
  flood(0, 2 * TransferIdSet::kMaxIds);
  const std::uint64_t before = resident_kib();
  flood(2 * TransferIdSet::kMaxIds, 1'000'000);
  const std::uint64_t after = resident_kib();
  EXPECT_LT(after, before + 8 * 1024) << "resident memory grew from " << before << " KiB to " << after << " KiB";
  EXPECT_EQ(tables.cancelled_transfers.size(), TransferIdSet::kMaxIds);
  EXPECT_TRUE(is_transfer_cancelled(tables, padding + "999999"));
  EXPECT_FALSE(is_transfer_cancelled(tables, padding + "0"));

  // An id no request header could carry is not kept at all.
  const std::string huge(TransferIdSet::kMaxIdLength + 1, 'h');
  ASSERT_TRUE(handle_file_cancel(receiver.context(), cancel_request(huge)).ok());
  EXPECT_FALSE(is_transfer_cancelled(tables, huge));
}

TEST(CancelFlood, PeersOfIncomingTransfersAreBounded) {
  IncomingTransferPeers peers;
  for (std::size_t i = 0; i < IncomingTransferPeers::kMaxTransfers + 10; ++i) {
    peers.record("t-" + std::to_string(i), "::ffff:192.0.2.1");
  }
  EXPECT_EQ(peers.size(), IncomingTransferPeers::kMaxTransfers);
  EXPECT_FALSE(peers.find("t-0").has_value());
  EXPECT_EQ(peers.find("t-" + std::to_string(IncomingTransferPeers::kMaxTransfers + 9)), "192.0.2.1");
  // Recorded again, a transfer keeps its place (and its newest address).
  peers.record("t-20", "192.0.2.2");
  EXPECT_EQ(peers.size(), IncomingTransferPeers::kMaxTransfers);
  EXPECT_EQ(peers.find("t-20"), "192.0.2.2");
}

// A chunk folder nobody touched for seven days goes, judged by an injected clock; a newer one,
// the done records and the received files stay.
TEST(AbandonedTransfers, ChunkFoldersUntouchedForAWeekAreRemoved) {
  ReceiverFixture receiver;
  const UploadSource old_one{fresh_transfer_id("abandoned"), "old.bin", "0123456789", 4};
  const UploadSource recent{fresh_transfer_id("recent"), "new.bin", "abcdefghij", 4};
  const UploadSource done{fresh_transfer_id("done"), "done.bin", "ABCDEFGHIJ", 4};
  for (const UploadSource* source : {&old_one, &recent, &done}) {
    for (std::uint64_t i = 0; i < 2; ++i) {
      auto reply = handle_file_chunk(receiver.context(), chunk_request(*source, i));
      ASSERT_TRUE(reply.ok());
      ASSERT_EQ(response_status(*reply), 200) << *reply;
    }
  }
  ASSERT_TRUE(handle_file_chunk(receiver.context(), chunk_request(done, 2)).ok());
  auto finished = handle_file_finish(receiver.context(), finish_request(done));
  ASSERT_TRUE(finished.ok());
  ASSERT_EQ(response_status(*finished), 200) << *finished;

  const auto now = std::chrono::system_clock::now();
  auto removed = remove_abandoned_transfers(receiver.app(), now + std::chrono::hours(24 * 6));
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_EQ(*removed, 0u);
  // The recent transfer's sender comes back on day 6 and posts its last chunk.
  const fs::path recent_dir = receiver.chunks_dir(recent.transfer_id);
  ASSERT_TRUE(handle_file_chunk(receiver.context(), chunk_request(recent, 2)).ok());
  const auto day6 = std::chrono::system_clock::to_time_t(now + std::chrono::hours(24 * 6));
  for (const auto& entry : fs::directory_iterator(recent_dir)) {
    const struct timeval times[2] = {{day6, 0}, {day6, 0}};
    ASSERT_EQ(::utimes(entry.path().c_str(), times), 0);
  }

  removed = remove_abandoned_transfers(receiver.app(), now + std::chrono::hours(24 * 8));
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_EQ(*removed, 1u);
  EXPECT_FALSE(fs::exists(receiver.chunks_dir(old_one.transfer_id)));
  EXPECT_TRUE(fs::exists(recent_dir));
  EXPECT_TRUE(fs::exists(receiver.done_file(done.transfer_id)));
  EXPECT_EQ(read_file(receiver.sender_dir() / "done.bin"), done.content);
  // The abandoned transfer, asked for again, starts from nothing.
  auto held = handle_file_offset(receiver.context(), offset_request(old_one));
  ASSERT_TRUE(held.ok());
  EXPECT_EQ((*held)["offset"], 0);
}

}  // namespace
}  // namespace velmaren
