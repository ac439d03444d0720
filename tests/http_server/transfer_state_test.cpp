#include <sys/socket.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "http_server/transfer_storage.h"
#include "state/transfer_tables.h"
#include "server_fixture.h"

namespace velmaren {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A unique transfer id per test, since the tables are process-wide.
std::string fresh_id(const std::string& stem) {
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
  EXPECT_EQ(transfer_state_paths("/d", "..").chunks_dir, fs::path("/d/.parts/unknown.chunks"));
}

TEST(OutgoingProgressJson, PercentRules) {
  struct Case {
    std::uint64_t transferred, total, progress;
  };
  const Case cases[] = {{50, 200, 25}, {300, 200, 100}, {0, 0, 100}, {7, 0, 100},
                        {UINT64_MAX, UINT64_MAX, 1}, {UINT64_MAX / 10, UINT64_MAX, 1}};  // the product saturates
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.transferred) + "/" + std::to_string(c.total));
    EXPECT_EQ(outgoing_progress_json("t", "f", c.transferred, c.total, "transferring")["progress"], c.progress);
  }
  EXPECT_EQ(dump_json(outgoing_progress_json("t", "f", 50, 200, "failed")),
            R"({"fileName":"f","id":"t","progress":25,"speed":0,"status":"failed","total":200,"transferred":50})");
}

class ProgressTest : public ::testing::Test {
 protected:
  std::vector<testing::RecordedEvent> events() { return fixture_.shell().events_named("transfer-progress"); }
  testing::ServerFixture fixture_{{"device-1"}};
  MonotonicTime t0 = std::chrono::steady_clock::now();
};

TEST_F(ProgressTest, ThrottledEventsWithCappedProgressAndSpeed) {
  const std::string id = fresh_id("progress");
  track_incoming_progress(fixture_.app(), id, "a.bin", 1000, "device-1", 100, t0);
  track_incoming_progress(fixture_.app(), id, "ignored", 5, "other", 100, t0 + 50ms);
  EXPECT_TRUE(events().empty());
  track_incoming_progress(fixture_.app(), id, "a.bin", 1000, "device-1", 300, t0 + 100ms);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(dump_json(events()[0].payload),
            R"({"fileName":"a.bin","id":")" + id +
                R"(","progress":50,"sourceDeviceId":"device-1","speed":5000,"status":"transferring","total":1000,"transferred":500})");
  track_incoming_progress(fixture_.app(), id, "a.bin", 1000, "device-1", 900, t0 + 199ms);
  EXPECT_EQ(events().size(), 1u);
  track_incoming_progress(fixture_.app(), id, "a.bin", 1000, "device-1", 0, t0 + 200ms);
  ASSERT_EQ(events().size(), 2u);
  EXPECT_EQ(events()[1].payload["progress"], 99);  // 1400 of 1000: the final 100 is the finish's
  track_incoming_progress(fixture_.app(), "", "a", 1, "device-1", 1, t0 + 1s);
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(ProgressTest, TotalZeroGivesProgressZeroAndCountsSaturate) {
  const std::string id = fresh_id("zero");
  track_incoming_progress(fixture_.app(), id, "a", 0, "device-1", UINT64_MAX - 1, t0);
  track_incoming_progress(fixture_.app(), id, "a", 0, "device-1", 10, t0 + 100ms);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].payload["progress"], 0);
  EXPECT_EQ(events()[0].payload["transferred"], UINT64_MAX);
}

TEST_F(ProgressTest, CancellationOfAnUnknownTransfer) {
  const std::string id = fresh_id("never");
  report_transfer_cancelled(fixture_.app(), id, false);
  ASSERT_EQ(events().size(), 1u);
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
  EXPECT_EQ(*dir, (fixture_.dir().path() / "Recv" / "device-1").string());
  const TransferStatePaths paths = transfer_state_paths(*dir, id);
  fs::create_directories(paths.chunks_dir);
  std::ofstream(paths.meta_file) << "{}";
  std::ofstream(paths.done_file) << "{}";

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
  EXPECT_EQ(*dir, (fixture_.dir().path() / "Documents" / "VelMaren" / "unknown").string());
  const fs::path chunks = transfer_state_paths(*dir, id).chunks_dir;
  fs::create_directories(chunks);
  report_transfer_cancelled(fixture_.app(), id, false);
  EXPECT_TRUE(fs::exists(chunks));
  EXPECT_EQ(fixture_.state().transfers.incoming_progress.lock()->count(id), 0u);
}

TEST(StorageRoot, SettingOrder) {
  testing::ServerFixture fixture;
  ::setenv("HOME", "/Users/a", 1);
  auto root = [&] { return storage_root(*fixture.state().db.lock()).value(); };
  EXPECT_EQ(root(), "/Users/a/Documents/VelMaren");
  fixture.set_setting("set-storage-path", "/srv/in");
  EXPECT_EQ(root(), "/srv/in");
  fixture.set_setting("storagePath", "~/Recv");
  EXPECT_EQ(root(), "/Users/a/Recv");
}

TEST(StorageRoot, ReadErrorsAndPoisonAreResults) {
  testing::ServerFixture fixture;
  {
    auto db = fixture.state().db.lock();
    sqlite3_exec(db->get(), "DROP TABLE settings", nullptr, nullptr, nullptr);
  }
  EXPECT_FALSE(storage_root(*fixture.state().db.lock()).ok());
  EXPECT_FALSE(resolve_transfer_dir(fixture.app(), "device-1").ok());
  try {
    auto db = fixture.state().db.lock();
    throw std::runtime_error("fail inside");
  } catch (const std::runtime_error&) {
  }
  auto dir = resolve_transfer_dir(fixture.app(), "device-1");
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error(), "poisoned lock: another task failed inside");
}

TEST(BoundDevice, ExactMatchOnly) {
  testing::ServerFixture empty;
  EXPECT_FALSE(is_bound_device(empty.state(), "device-1"));
  EXPECT_FALSE(is_bound_device(empty.state(), ""));
  testing::ServerFixture bound({"device-Ab"});
  EXPECT_TRUE(is_bound_device(bound.state(), "device-Ab"));
  EXPECT_FALSE(is_bound_device(bound.state(), "device-ab"));
}

TEST(CancelTransfer, WakesABlockedReceiveAndNotifiesThePeerEachTime) {
  TransferTables tables;
  const std::string id = fresh_id("outgoing");
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd mine(pair[0]), theirs(pair[1]);
  auto guard = tables.upload_sockets.add(id, mine.get());
  ASSERT_TRUE(guard.ok());
  EXPECT_EQ(tables.upload_sockets.count(id), 1u);

  std::promise<std::string> notified;
  auto notices = std::make_shared<std::atomic<int>>(0);
  std::mutex notified_mutex;
  bool first = true;
  set_cancel_notifier(tables, [&, notices](std::string transfer, std::string host, std::uint16_t port) {
    ++*notices;
    std::lock_guard lock(notified_mutex);
    if (std::exchange(first, false)) notified.set_value(transfer + "@" + host + ":" + std::to_string(port));
  });
  tables.outgoing_transfers.insert(id, {"127.0.0.1", 38888});

  auto blocked = std::async(std::launch::async, [&] {
    char byte;
    return ::recv(mine.get(), &byte, 1, 0);
  });
  std::this_thread::sleep_for(20ms);
  cancel_transfer(tables, id);
  ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(blocked.get(), 0);
  EXPECT_TRUE(is_transfer_cancelled(tables, id));
  EXPECT_EQ(tables.upload_sockets.count(id), 0u);
  auto note = notified.get_future();
  ASSERT_EQ(note.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(note.get(), id + "@127.0.0.1:38888");
  EXPECT_TRUE(tables.outgoing_transfers.find(id).has_value());

  cancel_transfer(tables, id);
  // The notice comes from a thread of its own; the limit only guards against a hang.
  for (int i = 0; i < 2000 && notices->load() < 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(notices->load(), 2);
  set_cancel_notifier(tables, {});
  EXPECT_TRUE(tables.outgoing_transfers.remove(id).has_value());
  EXPECT_TRUE(tables.cancelled_transfers.remove(id));
  EXPECT_FALSE(is_transfer_cancelled(tables, id));
}

TEST(UploadSocketRegistry, ReleaseClosesTheDuplicate) {
  UploadSocketRegistry registry;
  const std::string id = fresh_id("release");
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd a(pair[0]), b(pair[1]);
  auto first = registry.add(id, a.get());
  auto second = registry.add(id, a.get());
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_LT(first->connection_id, second->connection_id);
  registry.release(*first);
  EXPECT_EQ(registry.count(id), 1u);
  registry.release(*second);
  EXPECT_EQ(registry.count(id), 0u);
  EXPECT_EQ(::send(a.get(), "x", 1, MSG_NOSIGNAL), 1);  // the original stays open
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
  fs::create_directory_symlink(root, root / "sub" / "loop");
  fs::create_symlink(root / "missing", root / "broken");
  std::vector<std::string> files;
  collect_files_recursive(root.string(), files);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{(root / "a.txt").string(), (root / "sub" / "b.txt").string()}));
  std::vector<std::string> none;
  collect_files_recursive((root / "nope").string(), none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace velmaren
