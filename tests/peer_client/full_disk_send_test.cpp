// A send to this program's own server whose storage folder fills up: the driver stops at the
// peer's first full-disk answer, and the same send goes on where it stopped once there is room.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "crypto/sha256.h"
#include "db/database.h"
#include "db/secret_store.h"
#include "db/settings.h"
#include "http_server/listener.h"
#include "peer_client/outgoing_transfer.h"
#include "peer_client/upload_driver.h"
#include "state/transfer_tables.h"
#include "support/file_io.h"
#include "support/recording_shell.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir.h"

namespace velmaren {
namespace {

namespace fs = std::filesystem;
constexpr char kLoopback[] = "127.0.0.1";
constexpr std::uint64_t kMiB = 1024 * 1024;

// Opens a fresh database under dir with its own key file, creates the schema and wraps it in an
// AppState with bound as its bound-device set; a failure aborts, since a gtest ASSERT cannot
// return from a function that returns a value.
std::unique_ptr<AppState> open_state(const testing::TempDir& dir, const std::string& name, const std::string& id,
                                     std::set<std::string> bound) {
  auto opened = db::open_database(dir.file(name + ".db"),
                                  std::make_shared<db::FileMasterKeyStore>(dir.file(name + ".key")));
  if (!opened.ok() || !db::init_schema(*opened).ok()) std::abort();
  return std::make_unique<AppState>(id, std::move(opened.value()), name, std::vector<json>{}, std::move(bound),
                                    true);
}

// A shift-and-xor sequence from a fixed seed: each run writes the same varied bytes, so the final
// comparison catches a chunk written twice or at the wrong offset, which a constant fill could
// hide.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

TEST(FullDiskSend, StopsAtTheFirstFullDiskAnswerAndResumesOnceThereIsRoom) {
  // Storage capped at 6 MiB; where such a filesystem cannot be mounted the test is skipped with
  // the reason the helper gives.
  testing::SmallTmpfs tmpfs(6 * kMiB);
  if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.skip_reason();
  testing::TempDir dir;
  testing::RecordingShell sender_shell;
  testing::RecordingShell receiver_shell;
  AppHandle sender(sender_shell);
  AppHandle receiver(receiver_shell);
  receiver.manage_state(open_state(dir, "receiver", "device-peer", {"device-self"}));
  sender.manage_state(open_state(dir, "sender", "device-self", {"device-peer"}));
  {
    auto db = receiver.state().db.lock();
    // Points the receiver's storage into the small filesystem; the database lock is held only
    // inside this block, before the server starts.
    ASSERT_TRUE(db::set_setting(*db, "storagePath", (tmpfs.path() / "recv").string()).ok());
  }
  PeerServer server;
  ListenerOptions options;
  options.bind_address = kLoopback;
  // Port 0 lets the system choose; start returns the port actually bound.
  options.port = 0;
  auto port = server.start(receiver, options);
  ASSERT_TRUE(port.ok()) << port.error();

  // 10 MiB in 4 MiB chunks (the peer is not known as a computer) into 6 MiB.
  const std::string bytes = pattern(10 * kMiB);
  const std::string path = dir.file("ten.bin");
  testing::write_file(path, bytes);
  // A new id on each run; passing the same id to the second call is what makes that call resume
  // rather than start over.
  const std::string transfer = "full-disk-send-" + to_decimal(now_millis());

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // The first 4 MiB chunk fits in 6 MiB, but a second would need 8 MiB, so the peer answers disk
  // full and the call returns that code; output is captured to keep transfer logs out of the
  // test's own output.
  const json failed = start_outgoing_transfer(sender, kLoopback, *port, path, "device-self", transfer, std::nullopt);
  EXPECT_EQ(failed, json({{"error", "IO_DISK_FULL"}, {"success", false}}));
  // The last progress event the sender's shell received must carry the same failure.
  const auto events = sender_shell.events_named("transfer-progress");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().payload["status"], "failed");
  EXPECT_EQ(events.back().payload["error"], "IO_DISK_FULL");

  // 32 MiB holds the whole 10 MiB file with room to spare.
  ASSERT_TRUE(tmpfs.resize(32 * kMiB));
  // Same path and transfer id as the failed call; the reply must be a success naming that id.
  const json resumed = start_outgoing_transfer(sender, kLoopback, *port, path, "device-self", transfer, std::nullopt);
  ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(resumed, json({{"success", true}, {"transferId", transfer}}));
  // The file lands under the sender's device id; comparing every byte shows the resumed send
  // neither lost nor repeated a chunk.
  EXPECT_EQ(testing::read_file(tmpfs.path() / "recv" / "device-self" / "ten.bin"), bytes);
  server.stop();
}

}  // namespace
}  // namespace velmaren
