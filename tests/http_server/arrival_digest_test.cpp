#include "http_server/arrival_digest.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/helpers.h"
#include "core/unique_fd.h"
#include "http_server/incoming_transfer.h"
#include "crypto/sha256.h"
#include "http_server/received_file.h"
#include "http_server/upload_protocol.h"
#include "support/byte_pattern.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

namespace velmaren {
namespace fs = std::filesystem;
namespace {

using testing::byte_pattern;
using testing::TempDir;

// A chunk folder as the chunk route leaves it, with the digest told of each stored chunk.
class ArrivingTransfer {
 public:
  ArrivingTransfer(const fs::path& dir, std::string file, std::uint64_t chunk_size)
      : dir_(dir), file_(std::move(file)), files_(std::make_shared<TransferFileState>()),
        geometry_{file_.size(), chunk_size, *chunk_count_for(file_.size(), chunk_size)} {
    fs::create_directories(dir_);
  }

  // Chunk `index` written in place into the transfer's file, then its record.
  void store(std::uint64_t index) {
    const std::uint64_t size = geometry_.chunk_size;
    const std::string_view bytes =
        std::string_view(file_).substr(static_cast<std::size_t>(index * size), static_cast<std::size_t>(size));
    UniqueFd out(::open(received_data_path(dir_).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    ASSERT_TRUE(out.valid());
    ASSERT_TRUE(write_all_at(out.get(), bytes, index * size));
    ASSERT_TRUE(write_chunk_record(dir_, index, crypto::sha256_hex(bytes)));
    digests_.chunk_stored(dir_, files_, files_->generation.load(), geometry_, index);
  }
  UniqueFd open_file() const { return UniqueFd(::open(received_data_path(dir_).c_str(), O_RDONLY | O_CLOEXEC)); }
  void catch_up() { digests_.catch_up(dir_); }
  std::optional<HashedPrefix> take() { return digests_.take(dir_, *files_, geometry_); }

  ArrivalDigests& digests() { return digests_; }
  TransferFileState& files() { return *files_; }
  const TransferGeometry& geometry() const { return geometry_; }
  const std::string& file() const { return file_; }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  std::string file_;
  std::shared_ptr<TransferFileState> files_;
  TransferGeometry geometry_;
  ArrivalDigests digests_;
};

std::string prefix_hex(HashedPrefix& prefix) { return prefix.hash->finish_hex(); }

// The digest follows the chunks in index order whatever order they arrive in: a chunk stored
// ahead of its turn is hashed from the file once the gap before it is filled.
TEST(ArrivalDigest, FollowsTheChunksInOrderWhateverTheirArrival) {
  struct Case {
    const char* note;
    std::vector<std::uint64_t> order;
    std::uint64_t hashed_chunks;  // what the digest covers at the finish
  } cases[] = {
      {"in order", {0, 1, 2, 3}, 4},
      {"reversed", {3, 2, 1, 0}, 4},
      {"four at once", {1, 0, 3, 2}, 4},
      {"last one missing", {0, 1, 2}, 3},
      {"gap", {0, 2, 3}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    TempDir dir;
    ArrivingTransfer transfer(dir.path() / "t.chunks", byte_pattern(3 * 1000 + 7, 1), 1000);
    for (const std::uint64_t index : c.order) {
      transfer.store(index);
      transfer.catch_up();
    }
    auto prefix = transfer.take();
    ASSERT_TRUE(prefix.has_value());
    const std::size_t bytes = std::min<std::size_t>(c.hashed_chunks * 1000, transfer.file().size());
    EXPECT_EQ(prefix->bytes, bytes);
    EXPECT_EQ(prefix_hex(*prefix), crypto::sha256_hex(std::string_view(transfer.file()).substr(0, bytes)));
    EXPECT_EQ(transfer.digests().size(), 0u);  // taken out
  }
}

// A digest that no longer describes the folder must never reach a finish: after a discard
// (generation), for another geometry, or when chunk 0 came before this process started.
TEST(ArrivalDigest, IsRefusedWhenTheFolderChanged) {
  TempDir dir;
  {
    ArrivingTransfer transfer(dir.path() / "a.chunks", byte_pattern(2500, 2), 1000);
    transfer.store(0);
    transfer.catch_up();
    ++transfer.files().generation;
    EXPECT_FALSE(transfer.take().has_value());
  }
  {
    ArrivingTransfer transfer(dir.path() / "b.chunks", byte_pattern(2500, 3), 1000);
    transfer.store(0);
    transfer.catch_up();
    TransferGeometry other = transfer.geometry();
    other.file_size += 1;
    EXPECT_FALSE(transfer.digests().take(transfer.dir(), transfer.files(), other).has_value());
  }
  {
    ArrivingTransfer transfer(dir.path() / "c.chunks", byte_pattern(2500, 4), 1000);
    transfer.store(1);  // the transfer began before a restart: no digest starts here
    transfer.store(2);
    transfer.catch_up();
    EXPECT_EQ(transfer.digests().size(), 0u);
    EXPECT_FALSE(transfer.take().has_value());
  }
  {
    // Read while the folder was discarded: the generation moved on under the reader.
    ArrivingTransfer transfer(dir.path() / "d.chunks", byte_pattern(2500, 5), 1000);
    transfer.store(0);
    ++transfer.files().generation;
    transfer.catch_up();
    EXPECT_FALSE(transfer.take().has_value());
  }
}

// The finish's digest continues from what was hashed on arrival, however far that got, and
// reads only the bytes after it: a prefix that was wrong shows in the result. A file shorter
// than its chunks fails.
TEST(ArrivalDigest, FileDigestContinuesFromThePrefix) {
  TempDir dir;
  const std::uint64_t chunk = 3 * 1024 * 1024 + 3;
  ArrivingTransfer transfer(dir.path() / "t.chunks", byte_pattern(5 * chunk + 77, 8), chunk);
  const TransferGeometry& g = transfer.geometry();
  const std::string expected = crypto::sha256_hex(transfer.file());
  transfer.store(0);
  transfer.store(1);
  transfer.catch_up();
  for (std::uint64_t i = 2; i < g.chunk_count; ++i) transfer.store(i);  // not caught up
  auto prefix = transfer.take();
  ASSERT_TRUE(prefix.has_value());
  ASSERT_EQ(prefix->bytes, 2 * chunk);
  const UniqueFd file = transfer.open_file();
  auto digest = received_file_digest(file.get(), g.file_size, std::move(prefix));
  ASSERT_TRUE(digest.ok()) << digest.error();
  EXPECT_EQ(*digest, expected);

  digest = received_file_digest(file.get(), g.file_size);
  ASSERT_TRUE(digest.ok()) << digest.error();
  EXPECT_EQ(*digest, expected);

  HashedPrefix wrong{std::make_unique<crypto::Sha256>(), 2 * chunk};
  wrong.hash->update(std::string(2 * chunk, 'x'));
  digest = received_file_digest(file.get(), g.file_size, std::move(wrong));
  ASSERT_TRUE(digest.ok());
  EXPECT_NE(*digest, expected);

  HashedPrefix whole{std::make_unique<crypto::Sha256>(), g.file_size};
  digest = received_file_digest(file.get(), g.file_size, std::move(whole));
  ASSERT_TRUE(digest.ok());
  EXPECT_EQ(*digest, crypto::sha256_hex(std::string_view()));  // nothing was read again

  digest = received_file_digest(file.get(), g.file_size + 1);
  ASSERT_FALSE(digest.ok());
  EXPECT_EQ(digest.error(), kReceivedFileShort);
}

// A file whose whole digest is wrong loses only the chunks whose bytes differ from their own
// records, and records that cannot be read or lie beyond the geometry.
TEST(ArrivalDigest, DamagedChunksAloneAreDropped) {
  TempDir dir;
  const std::uint64_t chunk = 4096;
  ArrivingTransfer transfer(dir.path() / "t.chunks", byte_pattern(4 * chunk + 10, 9), chunk);
  const TransferGeometry& g = transfer.geometry();
  for (std::uint64_t i = 0; i < g.chunk_count; ++i) transfer.store(i);
  {
    UniqueFd out(::open(received_data_path(transfer.dir()).c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(write_all_at(out.get(), "damage", 2 * chunk + 100));
  }
  testing::write_file(chunk_file_path(transfer.dir(), 3), "cut short");
  testing::write_file(chunk_file_path(transfer.dir(), 9), std::string(64, 'a'));
  const UniqueFd file = transfer.open_file();
  EXPECT_EQ(drop_damaged_chunks(transfer.dir(), file.get(), g), 3u);
  EXPECT_EQ(list_received_chunks(transfer.dir()), (std::vector<std::uint64_t>{0, 1, 4}));
  EXPECT_EQ(drop_damaged_chunks(transfer.dir(), file.get(), g), 0u);
}

// Chunk threads that store and catch up at the same time still give one digest in order.
TEST(ArrivalDigest, ConcurrentCatchUpsGiveOneDigest) {
  TempDir dir;
  ArrivingTransfer transfer(dir.path() / "t.chunks", byte_pattern(64 * 4096 + 1, 7), 4096);
  const std::uint64_t count = transfer.geometry().chunk_count;
  std::atomic<std::uint64_t> next{0};
  std::mutex store_mutex;  // the chunk route stores under the transfer's file lock
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (std::uint64_t i = next++; i < count; i = next++) {
        {
          std::lock_guard lock(store_mutex);
          transfer.store(i);
        }
        transfer.catch_up();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  transfer.catch_up();  // anything left by a lost race is picked up by the next chunk's thread
  auto prefix = transfer.take();
  ASSERT_TRUE(prefix.has_value());
  EXPECT_EQ(prefix->bytes, transfer.file().size());
  EXPECT_EQ(prefix_hex(*prefix), crypto::sha256_hex(transfer.file()));
}

}  // namespace
}  // namespace velmaren
