// Sending files to this program's own peer server on loopback: two devices, each with its own
// state and database, the receiver's real upload routes writing into its storage folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <random>

#include "crypto/sha256.h"
#include "db/database.h"
#include "db/devices.h"
#include "db/keys.h"
#include "db/secret_store.h"
#include "db/settings.h"
#include "http_server/incoming_transfer.h"
#include "http_server/listener.h"
#include "state/transfer_tables.h"
#include "support/peer_client/loopback_proxy.h"
#include "peer_client/outgoing_transfer.h"
#include "peer_client/upload_driver.h"
#include "peer_client/upload_env.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace velmaren {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr char kLoopback[] = "127.0.0.1";
constexpr std::uint64_t kMiB = 1024 * 1024;
const std::string kSessionKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

std::unique_ptr<AppState> open_state(const testing::TempDir& dir, const std::string& name, const std::string& id,
                                     std::set<std::string> bound, bool allow_insecure) {
  auto opened = db::open_database(dir.file(name + ".db"),
                                  std::make_shared<db::FileMasterKeyStore>(dir.file(name + ".key")));
  if (!opened.ok() || !db::init_schema(*opened).ok()) std::abort();
  return std::make_unique<AppState>(id, std::move(opened.value()), name, std::vector<json>{}, std::move(bound),
                                    allow_insecure);
}

std::string random_file(const std::string& path, std::size_t size) {
  std::mt19937_64 random(size);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t word = random();
    std::memcpy(bytes.data() + i, &word, 8);
  }
  std::ofstream(path, std::ios::binary) << bytes;
  return crypto::sha256_hex(bytes);
}

std::string file_sha(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  crypto::Sha256 hash;
  std::string block(kMiB, '\0');
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    hash.update(std::string_view(block.data(), static_cast<std::size_t>(in.gcount())));
  }
  return hash.finish_hex();
}

class TransferEndToEnd : public ::testing::Test {
 protected:
  // The sender's state is built after any fork, in the process that sends.
  void start_receiver() {
    receiver_.manage_state(open_state(dir_, "receiver", "device-peer", {"device-self"}, allow_insecure_));
    {
      auto db = receiver_.state().db.lock();
      ASSERT_TRUE(db::set_setting(*db, "storagePath", (dir_.path() / "recv").string()).ok());
      ASSERT_TRUE(db::save_device_keys(*db, "device-self", "cHVibGlj", kSessionKey).ok());
    }
    ListenerOptions options;
    options.bind_address = kLoopback;
    options.port = 0;
    Result<std::uint16_t> port = server_.start(receiver_, options);
    ASSERT_TRUE(port.ok()) << port.error();
    port_ = *port;
    proxy_ = std::make_unique<testing::LoopbackProxy>(port_);
  }
  static void make_sender(AppHandle& sender, const testing::TempDir& dir, bool sealed, bool computer) {
    sender.manage_state(open_state(dir, "sender", "device-self", {"device-peer"}, false));
    auto db = sender.state().db.lock();
    if (sealed) (void)db::set_setting(*db, "set-e2e-enabled", "true");
    (void)db::upsert_device(*db, {{"id", "device-peer"}, {"name", "peer"}, {"ip", kLoopback},
                                  {"platform", computer ? "linux" : "android"}, {"type", "desktop"}});
    (void)db::save_device_keys(*db, "device-peer", "cHVibGlj", kSessionKey);
  }
  void TearDown() override {
    proxy_.reset();
    server_.stop();
    install_upload_env(previous_env_);
  }
  std::string id(const std::string& name) { return "e2e-" + name; }
  fs::path received(const std::string& name) { return dir_.path() / "recv" / "device-self" / name; }
  std::vector<json> sender_events() {
    std::vector<json> payloads;
    for (const auto& event : sender_shell_.events_named("transfer-progress")) payloads.push_back(event.payload);
    return payloads;
  }

  testing::TempDir dir_;
  testing::RecordingShell sender_shell_;
  testing::RecordingShell receiver_shell_;
  AppHandle sender_{sender_shell_};
  AppHandle receiver_{receiver_shell_};
  bool allow_insecure_ = false;
  PeerServer server_;
  std::uint16_t port_ = 0;
  std::unique_ptr<testing::LoopbackProxy> proxy_;
  UploadEnv previous_env_ = installed_upload_env();
};

// One random file of 256 MiB and a bit (a short last chunk), sent sealed and then plain.
TEST_F(TransferEndToEnd, SealedAndPlainFilesArriveWhole) {
  allow_insecure_ = true;  // the receiver takes the plain run too
  start_receiver();
  make_sender(sender_, dir_, true, true);
  const std::string sha = random_file(dir_.file("random.bin"), 32 * 8 * kMiB + 12345);
  const json sealed = start_outgoing_transfer(sender_, kLoopback, port_, dir_.file("random.bin"), "device-self",
                                              id("sealed"), std::nullopt);
  ASSERT_EQ(sealed["success"], true) << sealed.dump();
  EXPECT_EQ(file_sha(received("random.bin")), sha);
  EXPECT_EQ(sender_events().back()["status"], "completed");
  fs::remove(received("random.bin"));

  {
    auto db = sender_.state().db.lock();
    ASSERT_TRUE(db::set_setting(*db, "set-e2e-enabled", "false").ok());
  }
  const json plain = start_outgoing_transfer(sender_, kLoopback, port_, dir_.file("random.bin"), "device-self",
                                             id("plain"), std::nullopt);
  ASSERT_EQ(plain["success"], true) << plain.dump();
  EXPECT_EQ(file_sha(received("random.bin")), sha);
  EXPECT_EQ(sender_events().back()["status"], "completed");

  // An empty file.
  std::ofstream(dir_.file("empty.bin")).close();
  const json empty = start_outgoing_transfer(sender_, kLoopback, port_, dir_.file("empty.bin"), "device-self",
                                             id("empty"), std::nullopt);
  ASSERT_EQ(empty["success"], true) << empty.dump();
  EXPECT_TRUE(fs::exists(received("empty.bin")));
  EXPECT_EQ(fs::file_size(received("empty.bin")), 0u);
  EXPECT_EQ(sender_events().back()["status"], "completed");
}

// The sending process dies after half its chunks; a new one resumes under the same id and
// posts only the missing chunks.
TEST_F(TransferEndToEnd, KilledSenderResumesWithTheMissingChunksOnly) {
  const std::string transfer = id("killed");
  const std::string sha = random_file(dir_.file("half.bin"), 8 * 4 * kMiB);
  int port_pipe[2];
  ASSERT_EQ(::pipe(port_pipe), 0);
  // Forked before this process starts any thread of its own.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(port_pipe[1]);
    std::uint16_t port = 0;
    if (::read(port_pipe[0], &port, sizeof port) != sizeof port) ::_exit(2);
    testing::RecordingShell shell;
    AppHandle sender(shell);
    make_sender(sender, dir_, true, false);  // a phone-like record: 4 MiB chunks
    (void)send_files_to_device(sender, kLoopback, port, dir_.file("half.bin"), "device-self", transfer, std::nullopt);
    ::_exit(0);
  }
  ::close(port_pipe[0]);
  start_receiver();
  // The second half never gets through until the sender is gone.
  proxy_->set_faults({{{4, 1000}, {5, 1000}, {6, 1000}, {7, 1000}}, false, {}});
  const std::uint16_t port = proxy_->port();
  ASSERT_EQ(::write(port_pipe[1], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ::close(port_pipe[1]);

  const fs::path chunks = dir_.path() / "recv" / "device-self" / ".parts" / (transfer + ".chunks");
  const auto count_chunks = [&] {
    std::error_code ignored;
    int n = 0;
    for (const auto& entry : fs::directory_iterator(chunks, ignored)) n += entry.path().extension() == ".chunk";
    return n;
  };
  const auto deadline = Clock::now() + std::chrono::seconds(20);  // a hang guard for slow machines
  while (count_chunks() < 4 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(count_chunks(), 4);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));

  // The dead sender's last posts may still sit in the relay's queue, unread: a relay that got
  // to them after the faults were lifted would count them against the resumed send, or pass
  // them on. Ending the relay finishes them under its faults; a fresh one carries the resume.
  proxy_.reset();
  proxy_ = std::make_unique<testing::LoopbackProxy>(port_);
  make_sender(sender_, dir_, true, false);
  const json again = start_outgoing_transfer(sender_, kLoopback, proxy_->port(), dir_.file("half.bin"),
                                             "device-self", transfer, std::nullopt);
  ASSERT_EQ(again["success"], true) << again.dump();
  EXPECT_EQ(proxy_->count("/api/v1/files/chunk"), 4);
  EXPECT_EQ(file_sha(received("half.bin")), sha);
  // The first periodic event already counts what the receiver held.
  const std::vector<json> events = sender_events();
  EXPECT_EQ(events.back()["status"], "completed");
}

TEST_F(TransferEndToEnd, InjectedChunkFailuresAreRetriedThenTheFileArrives) {
  start_receiver();
  make_sender(sender_, dir_, true, true);
  UploadEnv env = previous_env_;
  env.sleep = [](std::chrono::milliseconds, const std::string&) {};  // no real back-off
  install_upload_env(env);
  proxy_->set_faults({{{1, 3}}, false, {}});
  const std::string sha = random_file(dir_.file("flaky.bin"), 3 * 8 * kMiB);
  ::testing::internal::CaptureStdout();
  const json reply = start_outgoing_transfer(sender_, kLoopback, proxy_->port(), dir_.file("flaky.bin"),
                                             "device-self", id("flaky"), std::nullopt);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(proxy_->count("/api/v1/files/chunk"), 3 + 3);
  EXPECT_NE(out.find("Retrying chunk 1 upload, attempt 3/6"), std::string::npos);
  EXPECT_EQ(file_sha(received("flaky.bin")), sha);
  for (const json& event : sender_events()) EXPECT_LE(event["transferred"].get<std::uint64_t>(), 3 * 8 * kMiB);
}

// A cancel while an uploader sleeps before its retry cuts the pause short: the send ends long
// before the pause would; the receiver hears of it and the last event says cancelled.
TEST_F(TransferEndToEnd, CancelEndsTheSendFastAndTellsTheReceiver) {
  start_receiver();
  make_sender(sender_, dir_, true, true);
  const std::string transfer = id("cancel");
  // The real sleep, with the back-off stretched to a minute: only the cancel can end it in
  // time, however slow the machine. The first pause of the transfer is announced.
  auto pausing = std::make_shared<std::promise<void>>();
  auto announced = std::make_shared<std::atomic<bool>>(false);
  UploadEnv env = previous_env_;
  TransferTables& tables = sender_.state().transfers;
  env.sleep = [pausing, announced, transfer, &tables](std::chrono::milliseconds pause, const std::string& sleeping) {
    if (sleeping == transfer && !announced->exchange(true)) pausing->set_value();
    sleep_unless_cancelled(tables, pause * 120, sleeping);
  };
  install_upload_env(env);
  proxy_->set_faults({{{0, 1000}}, false, {}});
  random_file(dir_.file("cancel.bin"), 4 * 8 * kMiB);
  std::atomic<bool> ended{false};
  Clock::time_point ended_at;
  std::thread sender([&] {
    ::testing::internal::CaptureStdout();
    (void)start_outgoing_transfer(sender_, kLoopback, proxy_->port(), dir_.file("cancel.bin"), "device-self",
                                  transfer, std::nullopt);
    ::testing::internal::GetCapturedStdout();
    ended_at = Clock::now();
    ended = true;
  });
  const bool paused = pausing->get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  const Clock::time_point cancelled_at = Clock::now();
  cancel_transfer(tables, transfer);
  sender.join();
  ASSERT_TRUE(paused) << "chunk 0 never paused before a retry";
  // The first pause would last 60 s; the limit only allows for a loaded machine.
  EXPECT_LT(ended_at - cancelled_at, std::chrono::seconds(10));
  const json last = sender_events().back();
  EXPECT_EQ(last["status"], "cancelled");
  EXPECT_EQ(last["cancelledByPeer"], false);
  const auto notice_deadline = Clock::now() + std::chrono::seconds(10);
  while (proxy_->count("/api/v1/files/cancel") < 1 && Clock::now() < notice_deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The sender's notice reaches the receiver.
  EXPECT_GE(proxy_->count("/api/v1/files/cancel"), 1);
}

// A list of small files shares one set of upload threads: the progress reports of all twelve
// files come from the few threads one file of one chunk needs at once (its reader, its progress
// reporter, its uploader), not from one thread started per file. Each file arrives whole, and the
// one-chunk finish leaves neither its chunk folder nor a merge file behind.
TEST_F(TransferEndToEnd, ListOfSmallFilesSharesItsThreadsAndArrivesWhole) {
  start_receiver();
  make_sender(sender_, dir_, true, true);
  std::mutex mutex;
  std::set<pid_t> progress_threads;
  // The caller itself announces each file's start and end; only the other threads count.
  const pid_t caller = static_cast<pid_t>(::syscall(SYS_gettid));
  sender_shell_.set_event_hook([&](const testing::RecordedEvent& event) {
    const pid_t thread = static_cast<pid_t>(::syscall(SYS_gettid));
    if (event.name != "transfer-progress" || thread == caller) return;
    std::lock_guard lock(mutex);
    progress_threads.insert(thread);
  });
  constexpr int kFiles = 12;
  json paths = json::array();
  json ids = json::array();
  std::vector<std::string> digests;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = dir_.file("small-" + std::to_string(i) + ".bin");
    digests.push_back(random_file(path, 16 * 1024 + static_cast<std::size_t>(i)));
    paths.push_back(path);
    ids.push_back(id("small-" + std::to_string(i)));
  }
  const json results = start_file_send(sender_, json::array({kLoopback, port_}), paths, ids, "device-self");
  ASSERT_EQ(results.size(), static_cast<std::size_t>(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i]["success"], true) << results[i].dump();
    EXPECT_EQ(file_sha(received("small-" + std::to_string(i) + ".bin")), digests[static_cast<std::size_t>(i)]);
  }
  std::size_t leftovers = 0;
  for (const auto& entry : fs::directory_iterator(dir_.path() / "recv" / "device-self" / ".parts")) {
    // The one recycled chunk folder waits empty for the next transfer.
    if (entry.path().filename() == kSpareChunkFolder) {
      EXPECT_TRUE(fs::is_empty(entry.path()));
      continue;
    }
    if (entry.is_directory() || entry.path().extension() == ".merge") ++leftovers;
  }
  EXPECT_EQ(leftovers, 0u);
  std::lock_guard lock(mutex);
  EXPECT_FALSE(progress_threads.empty());
  EXPECT_LE(progress_threads.size(), 3u);
}

TEST_F(TransferEndToEnd, SlowFinishPastItsTimeLimitEndsCompleted) {
  start_receiver();
  make_sender(sender_, dir_, true, true);
  UploadEnv env = previous_env_;
  env.finish_timeout_ms = 300;
  env.finish_poll_interval = std::chrono::milliseconds(100);
  install_upload_env(env);
  proxy_->set_faults({{}, false, std::chrono::milliseconds(1500)});
  const std::string sha = random_file(dir_.file("slow.bin"), 2 * 8 * kMiB);
  const json reply = start_outgoing_transfer(sender_, kLoopback, proxy_->port(), dir_.file("slow.bin"), "device-self",
                                             id("slow"), std::nullopt);
  ASSERT_EQ(reply["success"], true) << reply.dump();
  EXPECT_GE(proxy_->count("/api/v1/files/offset"), 2);
  EXPECT_EQ(file_sha(received("slow.bin")), sha);
  EXPECT_EQ(sender_events().back()["status"], "completed");
}

TEST_F(TransferEndToEnd, PeerHoldingEveryChunkGetsOnlyTheFinish) {
  start_receiver();
  make_sender(sender_, dir_, true, true);
  const std::string sha = random_file(dir_.file("held.bin"), 2 * 8 * kMiB + 7);
  const std::string transfer = id("held");
  proxy_->set_faults({{}, true, {}});
  const json refused = start_outgoing_transfer(sender_, kLoopback, proxy_->port(), dir_.file("held.bin"),
                                               "device-self", transfer, std::nullopt);
  ASSERT_EQ(refused["success"], false);
  proxy_->set_faults({});
  proxy_->reset_counts();
  const json reply = start_outgoing_transfer(sender_, kLoopback, proxy_->port(), dir_.file("held.bin"), "device-self",
                                             transfer, std::nullopt);
  ASSERT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(proxy_->count("/api/v1/files/chunk"), 0);
  EXPECT_EQ(proxy_->count("/api/v1/files/finish"), 1);
  EXPECT_EQ(file_sha(received("held.bin")), sha);
}

}  // namespace
}  // namespace velmaren
