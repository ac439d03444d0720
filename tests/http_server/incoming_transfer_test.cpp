#include "http_server/incoming_transfer.h"

#include <filesystem>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <set>
#include <thread>

#include "support/file_io.h"
#include "support/temp_dir.h"

namespace velmaren {

namespace fs = std::filesystem;
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;


TEST(IncomingTransfer, ListsOnlyChunkNames) {
  TempDir dir;
  for (const char* name : {"3.chunk", "+4.chunk", "10.chunk", ".chunk", "-3.chunk", "3.1700000000000.tmp",
                           "meta.json", "x.chunk", "18446744073709551616.chunk", "++5.chunk"}) {
    write_file(dir.path() / name, "");
  }
  EXPECT_EQ(list_received_chunks(dir.path()), (std::vector<std::uint64_t>{3, 4, 10}));
  EXPECT_TRUE(list_received_chunks(dir.path() / "missing").empty());
}

// Damaged or foreign state files count as absent; members count only with the right type.
TEST(IncomingTransfer, StateFilesReadStrictly) {
  TempDir dir;
  struct Case {
    const char* content;
    bool present;
  } cases[] = {
      {R"({"size":5})", true}, {"[1]", true},           {"", false},
      {"{", false},            {"\xff{}", false},       {R"({"a":1} x)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    write_file(dir.path() / "f.json", c.content);
    EXPECT_EQ(read_state_file(dir.path() / "f.json").has_value(), c.present);
  }
  EXPECT_FALSE(read_state_file(dir.path() / "none.json").has_value());
}

// meta.json is written once: a second writer, or many racing first chunks, never replace or
// tear it, and no temporary file is left behind.
TEST(IncomingTransfer, MetaWrittenOnlyWhenMissing) {
  TempDir dir;
  const fs::path meta_path = dir.path() / ".parts" / "t.chunks" / "meta.json";
  IncomingTransferMeta meta{"t", "a.txt", 10, 4, 3, "dev", 0, 0};
  ASSERT_TRUE(write_transfer_meta(meta_path, meta).ok());
  const std::string first = read_file(meta_path);
  const json parsed = json::parse(first);
  EXPECT_EQ(parsed["fileName"], "a.txt");
  EXPECT_EQ(parsed["createdAt"], parsed["updatedAt"]);
  EXPECT_EQ(dump_json(parsed), first);  // compact, sorted

  meta.file_name = "b.txt";
  ASSERT_TRUE(write_transfer_meta(meta_path, meta).ok());
  EXPECT_EQ(read_file(meta_path), first);

  const fs::path raced = dir.path() / "r" / "meta.json";
  std::vector<std::thread> writers;
  for (int i = 0; i < 16; ++i) {
    writers.emplace_back([&, i] {
      IncomingTransferMeta m{"t", "w" + std::to_string(i), 10, 4, 3, "dev", 0, 0};
      EXPECT_TRUE(write_transfer_meta(raced, m).ok());
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_TRUE(read_state_file(raced).has_value());
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(raced.parent_path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST(IncomingTransfer, DoneRecordReplacesOlder) {
  TempDir dir;
  const fs::path done = dir.path() / "t.done.json";
  write_file(done, "old");
  TransferDoneRecord record{"t", "a.txt", (dir.path() / "a.txt").string(), 10, std::string(64, 'a'), 123};
  ASSERT_TRUE(write_done_record(done, record).ok());
  EXPECT_EQ(read_file(done), dump_json(record.to_json()));
  EXPECT_EQ(json::parse(read_file(done))["completedAt"], 123);
}

// Temporary names made in one millisecond must still differ.
TEST(IncomingTransfer, TemporaryNamesAreUnique) {
  TempDir dir;
  std::set<fs::path> names;
  for (int i = 0; i < 50; ++i) {
    auto temp = create_temp_file(dir.path(), "3.", ".tmp");
    ASSERT_TRUE(temp.ok()) << temp.error();
    EXPECT_TRUE(names.insert(temp->path).second);
    const std::string name = temp->path.filename().string();
    EXPECT_EQ(name.rfind("3.", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
  }
}

// A finished transfer's chunk folder is kept, emptied, for the next transfer, which gets it
// empty even when something was left in it; a second finished folder is removed.
TEST(IncomingTransfer, ChunkFoldersAreRecycledEmpty) {
  TempDir dir;
  const fs::path parts = dir.path() / ".parts";
  const fs::path spare = parts / std::string(kSpareChunkFolder);
  const fs::path first = parts / "a.chunks";
  const fs::path second = parts / "b.chunks";
  ASSERT_TRUE(make_chunk_folder(first));
  ASSERT_TRUE(make_chunk_folder(second));
  write_file(first / "meta.json", "{}");
  write_file(first / "0.chunk", "x");
  write_file(second / "meta.json", "{}");

  ASSERT_TRUE(retire_chunk_folder(first));
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(fs::is_directory(spare));
  EXPECT_TRUE(fs::is_empty(spare));
  ASSERT_TRUE(retire_chunk_folder(second));  // the spare is taken: this one goes
  EXPECT_FALSE(fs::exists(second));

  write_file(spare / "0.1700000000000.tmp", "left over");
  const fs::path third = parts / "c.chunks";
  ASSERT_TRUE(make_chunk_folder(third));
  EXPECT_FALSE(fs::exists(spare));
  EXPECT_TRUE(fs::is_empty(third));
  // An existing folder is left as it is.
  write_file(third / "meta.json", "{}");
  ASSERT_TRUE(make_chunk_folder(third));
  EXPECT_TRUE(fs::exists(third / "meta.json"));

  // A spare holding a folder cannot be emptied file by file: the new folder is made afresh.
  ASSERT_TRUE(retire_chunk_folder(third));
  fs::create_directories(spare / "inner");
  const fs::path fourth = parts / "d.chunks";
  ASSERT_TRUE(make_chunk_folder(fourth));
  EXPECT_TRUE(fs::is_empty(fourth));
}

}  // namespace
}  // namespace velmaren

namespace velmaren {
namespace {

ino_t inode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A retired folder's meta.json and records wait in a bounded pool and become the next state
// files, with the new content only: no file is freed and made again per transfer.
TEST(IncomingTransfer, RetiredStateFilesAreReused) {
  testing::TempDir dir;
  const std::filesystem::path parts = dir.path() / ".parts";
  const std::filesystem::path first = parts / "a.chunks";
  ASSERT_TRUE(make_chunk_folder(first));
  ASSERT_TRUE(write_transfer_meta(first / "meta.json", IncomingTransferMeta{"a", "a.bin", 10, 4, 3, "s", 0, 0}));
  for (std::uint64_t i = 0; i < 6; ++i) ASSERT_TRUE(write_chunk_record(first, i, std::string(64, 'a')));
  const ino_t meta_inode = inode_of(first / "meta.json");
  ASSERT_TRUE(retire_chunk_folder(first));
  std::size_t pooled = 0;
  for (const auto& entry : std::filesystem::directory_iterator(parts)) pooled += entry.path().extension() == ".state";
  EXPECT_EQ(pooled, kRecycledStateFiles);

  const std::filesystem::path second = parts / "b.chunks";
  ASSERT_TRUE(make_chunk_folder(second));
  EXPECT_TRUE(list_received_chunks(second).empty());
  ASSERT_TRUE(write_transfer_meta(second / "meta.json", IncomingTransferMeta{"b", "b.bin", 5, 5, 1, "s", 0, 0}));
  EXPECT_EQ(inode_of(second / "meta.json"), meta_inode);
  const auto meta = read_state_file(second / "meta.json");
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ((*meta)["transferId"], "b");
  ASSERT_TRUE(write_chunk_record(second, 0, std::string(64, 'b')));
  EXPECT_EQ(read_chunk_record(second, 0), std::string(64, 'b'));
  EXPECT_EQ(list_received_chunks(second), std::vector<std::uint64_t>{0});
}

}  // namespace
}  // namespace velmaren

namespace velmaren {
namespace {

// The program's beliefs of which pool slots hold a file only choose what is tried first: a pool
// changed behind its back (a slot emptied, a slot filled) never makes two state files share a
// file, never replaces a file in the pool, and a slot found wrong is tried right the next time.
TEST(IncomingTransfer, PoolBeliefsNeverShareOrReplaceAFile) {
  testing::TempDir dir;
  const std::filesystem::path parts = dir.path() / ".parts";
  const auto slot = [&](int n) { return parts / ("recycled-" + std::to_string(n) + ".state"); };
  StateFilePools pools;
  ASSERT_TRUE(make_directories(parts));
  top_up_state_pool(parts, &pools);
  const ino_t first_slot = inode_of(slot(0));

  const std::filesystem::path a = parts / "a.chunks";
  ASSERT_TRUE(make_chunk_folder(a));
  ASSERT_TRUE(write_transfer_meta(a / "meta.json", IncomingTransferMeta{"a", "a.bin", 10, 4, 3, "s", 0, 0}, &pools));
  EXPECT_EQ(inode_of(a / "meta.json"), first_slot);  // reused as without beliefs
  ASSERT_TRUE(write_chunk_record(a, 0, std::string(64, 'a'), &pools));
  ASSERT_TRUE(write_chunk_record(a, 1, std::string(64, 'b'), &pools));

  // Behind the program's back: the one slot it thinks full is emptied, a slot it took is filled.
  std::filesystem::remove(slot(3));
  write_file(slot(0), "outside");

  const std::filesystem::path b = parts / "b.chunks";
  ASSERT_TRUE(make_chunk_folder(b));
  ASSERT_TRUE(write_transfer_meta(b / "meta.json", IncomingTransferMeta{"b", "b.bin", 5, 5, 1, "s", 0, 0}, &pools));
  const auto meta = read_state_file(b / "meta.json");
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ((*meta)["transferId"], "b");
  EXPECT_EQ(read_file(slot(0)), "outside");

  // Retired, a's three state files fill the three empty slots around the one filled outside.
  ASSERT_TRUE(retire_chunk_folder(a, &pools));
  EXPECT_EQ(read_file(slot(0)), "outside");
  for (int n = 1; n < 4; ++n) EXPECT_TRUE(std::filesystem::exists(slot(n))) << n;
  std::set<ino_t> inodes;
  for (int n = 0; n < 4; ++n) inodes.insert(inode_of(slot(n)));
  inodes.insert(inode_of(b / "meta.json"));
  EXPECT_EQ(inodes.size(), 5u);  // no file in two places

  // A slot emptied while believed full costs one failed try, then the next full one is taken.
  std::filesystem::remove(slot(0));
  ASSERT_TRUE(write_chunk_record(b, 0, std::string(64, 'c'), &pools));
  EXPECT_EQ(read_chunk_record(b, 0), std::string(64, 'c'));
  EXPECT_FALSE(std::filesystem::exists(slot(1)));
  EXPECT_TRUE(std::filesystem::exists(slot(2)) && std::filesystem::exists(slot(3)));
}

// After a top-up the folder holds a new empty data file beside the pool's slots, which the next
// transfer's first chunk takes as its data file; later chunks open the same file, and without a
// ready file one is made.
TEST(IncomingTransfer, TopUpKeepsADataFileReadyForTheNextTransfer) {
  testing::TempDir dir;
  const std::filesystem::path parts = dir.path() / ".parts";
  const std::filesystem::path ready = parts / std::string(kReadyDataFile);
  StateFilePools pools;
  ASSERT_TRUE(make_directories(parts));
  top_up_state_pool(parts, &pools);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(parts)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"recycled-0.state", "recycled-1.state", "recycled-2.state",
                                          "recycled-3.state", std::string(kReadyDataFile)}));
  const ino_t ready_inode = inode_of(ready);

  const std::filesystem::path a = parts / "a.chunks";
  ASSERT_TRUE(make_chunk_folder(a));
  auto first = open_data_file_for_writing(received_data_path(a), parts);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(inode_of(received_data_path(a)), ready_inode);
  EXPECT_FALSE(std::filesystem::exists(ready));
  ASSERT_TRUE(write_all_at(first->get(), "chunk bytes", 0));
  first->reset();

  // The next chunk of the same transfer opens the same file, which keeps what it holds.
  top_up_state_pool(parts, &pools);
  auto again = open_data_file_for_writing(received_data_path(a), parts);
  ASSERT_TRUE(again.ok()) << again.error();
  ASSERT_TRUE(write_all_at(again->get(), "B", 0));
  again->reset();
  EXPECT_EQ(read_file(received_data_path(a)), "Bhunk bytes");
  EXPECT_TRUE(std::filesystem::exists(ready));  // still there for the next transfer

  // A ready file written to from outside gives none of its bytes to the transfer.
  write_file(ready, "left from outside");
  const std::filesystem::path b = parts / "b.chunks";
  ASSERT_TRUE(make_chunk_folder(b));
  auto taken = open_data_file_for_writing(received_data_path(b), parts);
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_EQ(std::filesystem::file_size(received_data_path(b)), 0u);

  // Without a ready file one is made; a missing folder fails with the system's text.
  const std::filesystem::path c = parts / "c.chunks";
  ASSERT_TRUE(make_chunk_folder(c));
  ASSERT_TRUE(open_data_file_for_writing(received_data_path(c), parts).ok());
  EXPECT_TRUE(std::filesystem::is_regular_file(received_data_path(c)));
  EXPECT_FALSE(open_data_file_for_writing(parts / "gone.chunks" / "file.part", parts).ok());
}

// Beliefs are kept for a bounded number of receive folders.
TEST(IncomingTransfer, PoolBeliefsAreBounded) {
  StateFilePools pools;
  for (std::size_t i = 0; i < 10 * StateFilePools::kMaxFolders; ++i) pools.saw("/r/" + std::to_string(i), 0, false);
  EXPECT_EQ(pools.folder_count(), StateFilePools::kMaxFolders);
  EXPECT_EQ(pools.full_slots("/r/0"), ~std::uint32_t{0});  // forgotten: counts as full again
}

}  // namespace
}  // namespace velmaren
