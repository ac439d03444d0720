#include "http_server/received_file.h"

#include <filesystem>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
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
#include "state/free_name_hints.h"
#include "support/byte_pattern.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

namespace velmaren {

namespace fs = std::filesystem;
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;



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

// A second name for the file, never replacing what is there: the next free one of the
// numbering; a name of the sequence that already is the file (an earlier link whose finish was
// stopped) is taken again, and the file keeps its first name.
TEST(ReceivedFile, LinkTakesAFreeNameOrItsOwnEarlierOne) {
  TempDir dir;
  const fs::path from = dir.path() / "file.part";
  write_file(from, "content");
  write_file(dir.path() / "report.pdf", "someone else's");
  auto linked = link_to_free_name(from, dir.path(), "report.pdf", 255);
  ASSERT_TRUE(linked.ok()) << linked.error();
  EXPECT_EQ(linked->path, dir.path() / "report (1).pdf");
  EXPECT_FALSE(linked->earlier);
  EXPECT_EQ(read_file(dir.path() / "report.pdf"), "someone else's");
  EXPECT_EQ(read_file(from), "content");

  auto again = link_to_free_name(from, dir.path(), "report.pdf", 255);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->path, dir.path() / "report (1).pdf");
  EXPECT_TRUE(again->earlier);
  EXPECT_FALSE(fs::exists(dir.path() / "report (2).pdf"));

  auto missing = link_to_free_name(dir.path() / "gone", dir.path(), "x.bin", 255);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
}

// Files of one name stored one after another (a folder's hundreds of "copyright" files) start
// their search where the last one ended instead of trying every taken name again, and still get
// the lowest free number: once the folder changed (a name freed, a file stored there by anyone
// else), the search starts from the beginning.
TEST(ReceivedFile, HintedLinksStartWhereTheLastSearchEnded) {
  TempDir dir;
  const fs::path parts = dir.path() / ".parts";
  fs::create_directories(parts);
  FreeNameHints hints;
  int made = 0;
  const auto store = [&]() {
    const fs::path from = parts / ("file" + std::to_string(made++) + ".part");
    write_file(from, "content");
    auto linked = link_to_free_name(from, dir.path(), "copyright", 255, &hints);
    EXPECT_TRUE(linked.ok()) << linked.error();
    return linked.ok() ? linked->path.filename().string() : std::string();
  };
  const auto folder_state = [&]() {
    struct stat state {};
    EXPECT_EQ(::stat(dir.path().c_str(), &state), 0);
    return state;
  };
  // Sets the folder's change time, as a change in another tick of the file system's clock does.
  const auto set_changed = [&](const struct timespec& when) {
    const struct timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.path().c_str(), times, 0), 0);
  };

  for (const char* expected : {"copyright", "copyright (1)", "copyright (2)", "copyright (3)"}) EXPECT_EQ(store(), expected);

  // A name freed: the folder changed, so the lowest free name is found again.
  fs::remove(dir.path() / "copyright (1)");
  set_changed({1'000'000, 0});
  EXPECT_EQ(store(), "copyright (1)");
  EXPECT_EQ(store(), "copyright (4)");

  // A file of the numbering stored there by someone else is stepped over.
  write_file(dir.path() / "copyright (5)", "someone else's");
  EXPECT_EQ(store(), "copyright (6)");
  EXPECT_EQ(read_file(dir.path() / "copyright (5)"), "someone else's");

  // While the folder looks as the last search left it, the search starts at its hint: a name
  // freed in the same tick of the clock is not seen (a higher free name, never a taken one).
  const struct stat left = folder_state();
  fs::remove(dir.path() / "copyright (2)");
  set_changed(left.st_mtim);
  EXPECT_EQ(store(), "copyright (7)");

  // A name the search gave and the finish took back drops the hints.
  hints.forget(dir.path().string());
  EXPECT_EQ(store(), "copyright (2)");
  // Other names and folders have hints of their own.
  const fs::path from = parts / "other.part";
  write_file(from, "other");
  auto other = link_to_free_name(from, dir.path(), "README", 255, &hints);
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_EQ(other->path.filename(), "README");
}

}  // namespace
}  // namespace velmaren
