/*
 * Checks the receiver's transfer-storage helpers: how incoming file names are cleaned, where
 * per-transfer state sits under a hidden parts folder, and how progress percentages are worked
 * out. The ProgressTest cases record "transfer-progress" events through the fixture's shell to
 * check cancellation reports and the cleanup of chunk folders. Other tests cover how the storage
 * root is chosen from settings, including a failing or poisoned database lock, and the recursive
 * file listing.
 */
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "http_server/transfer_storage.h"
#include "state/transfer_tables.h"
#include "support/state/app_fixture.h"

namespace velmaren {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A distinct transfer id per test.
std::string fresh_id(const std::string& stem) {
  // Each id joins the process id with a counter that grows on every call, so ids differ between
  // calls and between test processes.
  static int counter = 0;
  return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// Incoming names are hostile: each must become one component that stays inside its folder.
TEST(SanitizeFileName, NastyNames) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"a/b:c*?.txt", "a_b_c__.txt"},
      {"  report.pdf  ", "report.pdf"},
      {"   ", "unknown"},
      {"", "unknown"},
      {"a\tb", "a_b"},
      {".", "unknown"},
      {"..", "unknown"},
      {"...", "..."},
      {"\xE6\x96\x87\xE4\xBB\xB6.txt", "\xE6\x96\x87\xE4\xBB\xB6.txt"},
      {"..\\..\\etc", ".._.._etc"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {std::string("a\0b", 3), "a_b"},
      {"a\x7F" "b\xC2\x85" "c\xC2\x9F" "d", "a_b_c_d"},
      {"<x>|\"y\"", "_x___y_"},
      {"\xE3\x80\x80name\xE3\x80\x80", "name"},
      {"bad\xFFname", "bad\xEF\xBF\xBDname"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string out = sanitize_file_name(c.input);
    EXPECT_EQ(out, c.expected);
    // Joining onto "/d" gives the same path as plain string concatenation only when the cleaned
    // name is neither absolute nor split into several components.
    EXPECT_EQ(fs::path("/d") / out, fs::path("/d/" + out));
    EXPECT_EQ(out.find('/'), std::string::npos);
  }
}

TEST(TransferStatePaths, SanitisedIdUnderParts) {
  const TransferStatePaths paths = transfer_state_paths("/d", "x/y");
  EXPECT_EQ(paths.parts_dir, fs::path("/d/.parts"));
  EXPECT_EQ(paths.chunks_dir, fs::path("/d/.parts/x_y.chunks"));
  EXPECT_EQ(paths.meta_file, fs::path("/d/.parts/x_y.chunks/meta.json"));
  EXPECT_EQ(paths.done_file, fs::path("/d/.parts/x_y.done.json"));
  // The id goes through the same cleaning, so ".." becomes "unknown" and the chunk folder stays
  // inside .parts.
  EXPECT_EQ(transfer_state_paths("/d", "..").chunks_dir, fs::path("/d/.parts/unknown.chunks"));
}

TEST(OutgoingProgressJson, PercentRules) {
  struct Case {
    std::uint64_t transferred, total, progress;
  };
  // 50 of 200 gives 25. A transferred count above the total is capped at 100, and a zero total
  // counts as done. With UINT64_MAX of UINT64_MAX, transferred*100 saturates at UINT64_MAX and
  // dividing by the total gives 1, not 100.
  const Case cases[] = {{50, 200, 25}, {300, 200, 100}, {0, 0, 100}, {7, 0, 100},
                        {UINT64_MAX, UINT64_MAX, 1}, {UINT64_MAX / 10, UINT64_MAX, 1}};  // the product saturates
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.transferred) + "/" + std::to_string(c.total));
    EXPECT_EQ(outgoing_progress_json("t", "f", c.transferred, c.total, "transferring")["progress"], c.progress);
  }
  // Keys come out in sorted order with speed 0, and the status string passes through unchanged.
  EXPECT_EQ(dump_json(outgoing_progress_json("t", "f", 50, 200, "failed")),
            R"({"fileName":"f","id":"t","progress":25,"speed":0,"status":"failed","total":200,"transferred":50})");
}

class ProgressTest : public ::testing::Test {
 protected:
  std::vector<testing::RecordedEvent> events() { return fixture_.shell().events_named("transfer-progress"); }
  testing::AppFixture fixture_{{"device-1"}};
  MonotonicTime t0 = std::chrono::steady_clock::now();
};

TEST_F(ProgressTest, CancellationOfAnUnknownTransfer) {
  const std::string id = fresh_id("never");
  report_transfer_cancelled(fixture_.app(), id, false);
  ASSERT_EQ(events().size(), 1u);
  // With no tracked entry, the event falls back to fileName "unknown", total 0 and progress 100.
  EXPECT_EQ(dump_json(events()[0].payload),
            R"({"cancelledByPeer":false,"fileName":"unknown","id":")" + id +
                R"(","progress":100,"speed":0,"status":"cancelled","total":0,"transferred":0})");
}

TEST_F(ProgressTest, CancellationByThePeerRemovesTheChunkFolder) {
  ::setenv("HOME", fixture_.dir().path().c_str(), 1);
  fixture_.set_setting("storagePath", "~/Recv");
  const std::string id = fresh_id("peer");
  track_incoming_progress(fixture_.app(), id, "movie.mkv", 1000, "device-1", 10, t0);
  auto dir = resolve_transfer_dir(fixture_.app(), "device-1");
  ASSERT_TRUE(dir.ok()) << dir.error();
  // The transfer folder is the storage root followed by the sender id.
  EXPECT_EQ(*dir, (fixture_.dir().path() / "Recv" / "device-1").string());
  const TransferStatePaths paths = transfer_state_paths(*dir, id);
  fs::create_directories(paths.chunks_dir);
  std::ofstream(paths.meta_file) << "{}";
  std::ofstream(paths.done_file) << "{}";

  // A peer cancel reports progress 0 with the tracked name and total and no sender id. It removes
  // the chunk folder, leaves the done file in place and drops the progress entry.
  report_transfer_cancelled(fixture_.app(), id, true);
  ASSERT_EQ(events().size(), 1u);
  const json event = events()[0].payload;
  EXPECT_EQ(event["cancelledByPeer"], true);
  EXPECT_EQ(event["progress"], 0);
  EXPECT_EQ(event["total"], 1000);
  EXPECT_EQ(event["fileName"], "movie.mkv");
  EXPECT_FALSE(event.contains("sourceDeviceId"));
  EXPECT_FALSE(fs::exists(paths.chunks_dir));
  EXPECT_TRUE(fs::exists(paths.done_file));
  EXPECT_EQ(fixture_.state().transfers.incoming_progress.lock()->count(id), 0u);
}

TEST_F(ProgressTest, UnknownSenderKeepsItsChunkFolder) {
  ::setenv("HOME", fixture_.dir().path().c_str(), 1);
  const std::string id = fresh_id("unknown-sender");
  track_incoming_progress(fixture_.app(), id, "a", 10, "unknown", 1, t0);
  auto dir = resolve_transfer_dir(fixture_.app(), "unknown");
  ASSERT_TRUE(dir.ok());
  // With no storage setting, the root falls back to HOME/Documents/VelMaren. For the "unknown"
  // sender, cancelling leaves the chunk folder on disk.
  EXPECT_EQ(*dir, (fixture_.dir().path() / "Documents" / "VelMaren" / "unknown").string());
  const fs::path chunks = transfer_state_paths(*dir, id).chunks_dir;
  fs::create_directories(chunks);
  report_transfer_cancelled(fixture_.app(), id, false);
  EXPECT_TRUE(fs::exists(chunks));
  EXPECT_EQ(fixture_.state().transfers.incoming_progress.lock()->count(id), 0u);
}

TEST(StorageRoot, SettingOrder) {
  testing::AppFixture fixture;
  ::setenv("HOME", "/Users/a", 1);
  auto root = [&] { return storage_root(*fixture.state().db.lock()).value(); };
  EXPECT_EQ(root(), "/Users/a/Documents/VelMaren");
  // set-storage-path overrides the default, and storagePath overrides both. A leading "~" is
  // expanded against HOME.
  fixture.set_setting("set-storage-path", "/srv/in");
  EXPECT_EQ(root(), "/srv/in");
  fixture.set_setting("storagePath", "~/Recv");
  EXPECT_EQ(root(), "/Users/a/Recv");
}

TEST(StorageRoot, ReadErrorsAndPoisonAreResults) {
  testing::AppFixture fixture;
  {
    auto db = fixture.state().db.lock();
    // Without the settings table the read fails, and both calls must return an error result rather
    // than throw.
    sqlite3_exec(db->get(), "DROP TABLE settings", nullptr, nullptr, nullptr);
  }
  EXPECT_FALSE(storage_root(*fixture.state().db.lock()).ok());
  EXPECT_FALSE(resolve_transfer_dir(fixture.app(), "device-1").ok());
  // Throwing while the guard is held poisons the lock, and later callers get the poisoned-lock
  // message as their error.
  try {
    auto db = fixture.state().db.lock();
    throw std::runtime_error("fail inside");
  } catch (const std::runtime_error&) {
  }
  auto dir = resolve_transfer_dir(fixture.app(), "device-1");
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error(), "poisoned lock: another task failed inside");
}

TEST(CollectFiles, SkipsDotNamesAndEndsOnLinkLoops) {
  testing::TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / ".git");
  std::ofstream(root / ".git" / "config") << "x";
  std::ofstream(root / ".DS_Store") << "x";
  std::ofstream(root / "a.txt") << "x";
  fs::create_directories(root / "sub");
  std::ofstream(root / "sub" / "b.txt") << "x";
  // A link back to the root makes a cycle, so the walk must stop without listing files through
  // "loop". Dot-named entries, including everything under .git, are skipped.
  fs::create_directory_symlink(root, root / "sub" / "loop");
  // A dangling link is neither listed nor treated as an error.
  fs::create_symlink(root / "missing", root / "broken");
  std::vector<std::string> files;
  collect_files_recursive(root.string(), files);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{(root / "a.txt").string(), (root / "sub" / "b.txt").string()}));
  std::vector<std::string> none;
  // A root that does not exist adds nothing to the output.
  collect_files_recursive((root / "nope").string(), none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace velmaren
