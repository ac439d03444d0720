#include "http_server/received_file.h"

#include <filesystem>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "core/helpers.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "crypto/sha256.h"
#include "http_server/incoming_transfer.h"
#include "http_server/upload_protocol.h"
#include "support/byte_pattern.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

namespace velmaren {

namespace fs = std::filesystem;
namespace {

using testing::byte_pattern;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::string sha256_of(std::string_view data) { return crypto::sha256_hex(data); }


// Stores the file as chunks of `chunk_size` in `dir`.
void store_chunks(const fs::path& dir, std::string_view file, std::uint64_t chunk_size) {
  fs::create_directories(dir);
  for (std::uint64_t i = 0; i * chunk_size < file.size(); ++i) {
    write_file(dir / (to_decimal(i) + ".chunk"), file.substr(i * chunk_size, chunk_size));
  }
}

// A collision must never replace a file that is already there; the numbering keeps the real
// extension (archive.tar.gz -> archive.tar (1).gz) and leaves dot-files whole.
TEST(ReceivedFile, FreeNameTable) {
  struct Case {
    const char* name;
    std::vector<const char*> existing;
    const char* expected;
  } cases[] = {
      {"report.pdf", {}, "report.pdf"},
      {"report.pdf", {"report.pdf"}, "report (1).pdf"},
      {"report.pdf", {"report.pdf", "report (1).pdf"}, "report (2).pdf"},
      {"notes", {"notes"}, "notes (1)"},
      {".env", {".env"}, ".env (1)"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
      {"a.", {"a."}, "a (1)."},
      {"..x", {"..x"}, ". (1).x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const char* name : c.existing) write_file(dir.path() / name, "old");
    EXPECT_EQ(unique_file_name(dir.path(), c.name), dir.path() / c.expected);

    write_file(dir.path() / "incoming", "new");
    auto moved = move_to_free_name(dir.path() / "incoming", dir.path(), c.name);
    ASSERT_TRUE(moved.ok()) << moved.error();
    EXPECT_EQ(*moved, dir.path() / c.expected);
    EXPECT_EQ(read_file(*moved), "new");
    for (const char* name : c.existing) EXPECT_EQ(read_file(dir.path() / name), "old");
  }
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A name longer than the file system takes used to fail the finish after the whole file had
// arrived. Fitted names stay within the limit, never split a character, keep a short extension
// and keep the " (n)" of a taken name, so numbering still finds a free name.
TEST(ReceivedFile, NameFittingTable) {
  const std::string cjk = "\xE6\x8A\xA5\xE5\x91\x8A";  // 报告, 6 bytes
  const std::string emoji = "\xF0\x9F\x98\x80";           // U+1F600, 4 bytes
  struct Case {
    const char* note;
    std::string name;
    std::uint64_t n;
    std::string expected;
  } cases[] = {
      {"254 bytes stay", repeat("e", 250) + ".txt", 0, repeat("e", 250) + ".txt"},
      {"255 bytes stay", repeat("e", 251) + ".txt", 0, repeat("e", 251) + ".txt"},
      {"256 bytes lose one stem byte", repeat("e", 252) + ".txt", 0, repeat("e", 251) + ".txt"},
      {"300 bytes end in the extension", repeat("e", 296) + ".txt", 0, repeat("e", 251) + ".txt"},
      {"CJK cut before a character", repeat(cjk, 50) + ".pdf", 0, repeat(cjk, 41) + "\xE6\x8A\xA5.pdf"},
      {"emoji cut before a character", repeat(emoji, 70) + ".txt", 0, repeat(emoji, 62) + ".txt"},
      {"16-byte extension kept", repeat("e", 300) + "." + repeat("x", 15), 0,
       repeat("e", 239) + "." + repeat("x", 15)},
      {"17-byte extension cut with the stem", repeat("e", 300) + "." + repeat("x", 16), 0, repeat("e", 255)},
      {"only an extension", "." + repeat("x", 299), 0, "." + repeat("x", 254)},
      {"only an extension, CJK", "." + repeat(cjk, 60), 0, "." + repeat(cjk, 42)},
      {"taken name keeps its number", repeat("e", 296) + ".txt", 1, repeat("e", 247) + " (1).txt"},
      {"taken CJK name keeps its number", repeat(cjk, 50) + ".pdf", 12, repeat(cjk, 41) + " (12).pdf"},
      {"taken all-extension name keeps its number", "." + repeat("x", 299), 3, "." + repeat("x", 250) + " (3)"},
      {"short names unchanged", "report.pdf", 2, "report (2).pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const std::string fitted = fitted_file_name(split_file_name(c.name), c.n, 255);
    EXPECT_EQ(fitted, c.expected);
    EXPECT_LE(fitted.size(), 255u);
    EXPECT_TRUE(is_valid_utf8(fitted));
  }

  // In a real folder (its own limit from pathconf), a taken long name moves on to a fitted " (1)".
  TempDir dir;
  const std::string long_name = repeat("e", 296) + ".txt";
  const fs::path first = unique_file_name(dir.path(), long_name);
  EXPECT_EQ(first.filename().string(), repeat("e", 251) + ".txt");
  write_file(first, "old");
  write_file(dir.path() / "incoming", "new");
  auto moved = move_to_free_name(dir.path() / "incoming", dir.path(), long_name);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(moved->filename().string(), repeat("e", 247) + " (1).txt");
  EXPECT_EQ(read_file(*moved), "new");
  EXPECT_EQ(read_file(first), "old");

  // A limit the caller already knows is the one the names are fitted to.
  write_file(dir.path() / "known", "known");
  moved = move_to_free_name(dir.path() / "known", dir.path(), long_name, 40);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(moved->filename().string(), repeat("e", 36) + ".txt");
  EXPECT_EQ(read_file(*moved), "known");
}

// A name taken between the look-up and the rename (here: a dangling link, which an existence
// test by stat would miss) is skipped, never replaced.
TEST(ReceivedFile, RenameNeverReplaces) {
  TempDir dir;
  write_file(dir.path() / "src", "new");
  write_file(dir.path() / "taken", "old");
  auto result = rename_no_replace(dir.path() / "src", dir.path() / "taken");
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(*result);
  EXPECT_EQ(read_file(dir.path() / "taken"), "old");
  EXPECT_EQ(read_file(dir.path() / "src"), "new");

  fs::create_symlink(dir.path() / "nowhere", dir.path() / "x.txt");
  auto moved = move_to_free_name(dir.path() / "src", dir.path(), "x.txt");
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(*moved, dir.path() / "x (1).txt");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "x.txt"));
}

// Two movers racing for one name both land, under different names.
TEST(ReceivedFile, ConcurrentMovesTakeDistinctNames) {
  TempDir dir;
  constexpr int kMovers = 8;
  for (int i = 0; i < kMovers; ++i) write_file(dir.path() / ("in" + std::to_string(i)), std::to_string(i));
  std::vector<std::thread> threads;
  std::vector<fs::path> results(kMovers);
  for (int i = 0; i < kMovers; ++i) {
    threads.emplace_back([&, i] {
      auto moved = move_to_free_name(dir.path() / ("in" + std::to_string(i)), dir.path(), "same.bin");
      if (moved) results[i] = *moved;
    });
  }
  for (auto& t : threads) t.join();
  std::set<fs::path> distinct(results.begin(), results.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kMovers));
  for (int i = 0; i < kMovers; ++i) EXPECT_EQ(read_file(results[i]), std::to_string(i));
}

// The joined file and its digest, across block and window boundaries and with a short last
// chunk, must equal the source: the digest is computed on another thread while writing.
TEST(ReceivedFile, MergeJoinsAndHashes) {
  // Large joins read what the cache holds and the rest from the disk, and write to the disk
  // directly: cached or not, aligned chunk sizes or not, the bytes must be the same.
  struct Case {
    std::size_t file_size;
    std::uint64_t chunk_size;
    bool evicted;  // chunks dropped from the cache before the join
  } cases[] = {
      {10, 4, false},
      {1, 1, false},
      {kMergeBlockBytes * 2 + 17, kMergeBlockBytes + 5, false},
      {kMergeBlockBytes * 2 + 17, kMergeBlockBytes + 5, true},
      {kMergeBlockBytes * 5 + 3, kMergeBlockBytes, false},
      {kMergeBlockBytes * 5 + 3, kMergeBlockBytes / 2, true},
      {kMergeBlockBytes * 2, 1536 * 1024, true},  // aligned chunks that straddle the blocks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.file_size << "/" << c.chunk_size << (c.evicted ? " evicted" : ""));
    TempDir dir;
    const std::string file = byte_pattern(c.file_size, static_cast<unsigned>(c.file_size));
    store_chunks(dir.path() / "t.chunks", file, c.chunk_size);
    if (c.evicted) {
      for (const auto& entry : fs::directory_iterator(dir.path() / "t.chunks")) {
        UniqueFd fd(::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::fdatasync(fd.get()), 0);
        ASSERT_EQ(::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED), 0);
      }
    }
    const std::uint64_t count = *chunk_count_for(c.file_size, c.chunk_size);
    auto merged = merge_chunks(dir.path() / "t.chunks", dir.path() / "sub" / "t.merge", c.file_size, c.chunk_size, count);
    ASSERT_TRUE(merged.ok()) << merged.error();
    EXPECT_EQ(merged->bytes, c.file_size);
    EXPECT_EQ(merged->sha256, sha256_of(file));
    EXPECT_TRUE(read_file(dir.path() / "sub" / "t.merge") == file);
  }
}

// A checked join (one chunk renamed, several moved) into a folder that is not there yet: the
// folder is made; a missing chunk fails the join, which a made folder does not hide.
TEST(ReceivedFile, CheckedJoinMakesTheMergeFolder) {
  struct Case {
    std::size_t file_size;
    std::uint64_t chunk_size;
  } cases[] = {{10, 16}, {10, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.file_size << "/" << c.chunk_size);
    TempDir dir;
    const std::string file = byte_pattern(c.file_size, 3);
    const std::uint64_t count = *chunk_count_for(c.file_size, c.chunk_size);
    const fs::path chunks = dir.path() / "t.chunks";
    store_chunks(chunks, file, c.chunk_size);
    fs::remove(chunks / ("0.chunk"));
    auto joined = join_verified_chunks(chunks, dir.path() / "lost" / "t.merge", c.file_size, c.chunk_size, count);
    ASSERT_FALSE(joined.ok());
    EXPECT_NE(joined.error().find("No such file"), std::string::npos) << joined.error();

    store_chunks(chunks, file, c.chunk_size);
    joined = join_verified_chunks(chunks, dir.path() / "sub" / "t.merge", c.file_size, c.chunk_size, count);
    ASSERT_TRUE(joined.ok()) << joined.error();
    EXPECT_EQ(*joined, c.file_size);
    EXPECT_TRUE(read_file(dir.path() / "sub" / "t.merge") == file);
    EXPECT_TRUE(list_received_chunks(chunks).empty());
  }
}

TEST(ReceivedFile, MergeRefusesWrongOrMissingChunks) {
  TempDir dir;
  const fs::path chunks = dir.path() / "t.chunks";
  store_chunks(chunks, "0123456789", 4);
  write_file(chunks / "1.chunk", "abc");  // 3 bytes where 4 belong
  auto merged = merge_chunks(chunks, dir.path() / "t.merge", 10, 4, 3);
  ASSERT_FALSE(merged.ok());
  EXPECT_EQ(merged.error(), "chunk 1 size mismatch");

  fs::remove(chunks / "1.chunk");
  merged = merge_chunks(chunks, dir.path() / "t.merge", 10, 4, 3);
  ASSERT_FALSE(merged.ok());
  EXPECT_NE(merged.error().find("No such file"), std::string::npos) << merged.error();

  // A merge file left by a failed finish is truncated by the next one.
  write_file(chunks / "1.chunk", "4567");
  write_file(dir.path() / "t.merge", std::string(100, 'x'));
  merged = merge_chunks(chunks, dir.path() / "t.merge", 10, 4, 3);
  ASSERT_TRUE(merged.ok()) << merged.error();
  EXPECT_EQ(read_file(dir.path() / "t.merge"), "0123456789");
}

}  // namespace
}  // namespace velmaren
