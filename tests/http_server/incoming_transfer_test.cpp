#include "http_server/incoming_transfer.h"

#include <filesystem>
#include <gtest/gtest.h>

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
