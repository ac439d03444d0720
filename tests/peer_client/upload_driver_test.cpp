// The upload driver against a scripted receiving peer on loopback: the wire form of every
// request, resume, retries with their back-off, sealing, pause and cancel, and the finish.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "crypto/base64.h"
#include "crypto/identity.h"
#include "crypto/sealed.h"
#include "crypto/sha256.h"
#include "db/database.h"
#include "db/devices.h"
#include "db/keys.h"
#include "db/secret_store.h"
#include "db/settings.h"
#include "support/peer_client/fake_receiver.h"
#include "state/transfer_tables.h"
#include "peer_client/chunk_reader.h"
#include "peer_client/chunk_upload.h"
#include "peer_client/outgoing_transfer.h"
#include "peer_client/upload_driver.h"
#include "peer_client/upload_finish.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace velmaren {
namespace {

using testing::FakeReceiver;
using testing::ReceivedRequest;

// Every request goes to a FakeReceiver on loopback, and the session key text is the one saved for
// device-peer when sealing is enabled.
constexpr char kLoopback[] = "127.0.0.1";
constexpr std::uint64_t kMiB = 1024 * 1024;
const std::string kSessionKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// Deterministic bytes from a xorshift state, one byte per step (the state's low eight bits). A
// given size and seed always give the same file, so chunk digests can be recomputed.
std::string pattern_bytes(std::size_t size, unsigned seed = 7) {
  std::string bytes(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

// Back-off without waiting: each pause is recorded, and a hook may act (cancel) at a pause.
struct FakeSleeps {
  // Guards every field, since uploader threads sleep and read the clock concurrently.
  std::mutex mutex;
  std::vector<std::chrono::milliseconds> pauses;
  // Called after each recorded pause with the pause and the sleeping transfer's id; tests use it
  // to cancel or resume at a chosen point.
  std::function<void(std::chrono::milliseconds, const std::string&)> hook;
  // A fake clock that moves only when a pause is recorded, so timeouts measured through env.now
  // pass in fake time with no real wait.
  UploadClock::time_point now = UploadClock::now();
};

class UploadDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::open_database(dir_.file("self.db"), std::make_shared<db::FileMasterKeyStore>(dir_.file("master.key")));
    ASSERT_TRUE(opened.ok()) << opened.error();
    ASSERT_TRUE(db::init_schema(*opened).ok());
    app_.manage_state(std::make_unique<AppState>("device-self", std::move(opened.value()), "self",
                                                 std::vector<json>{}, std::set<std::string>{}, false));
    UploadEnv env;
    // Recording the pause, advancing the clock and copying the hook all happen under the lock. The
    // hook then runs without the lock, so a hook that cancels a transfer or reads pauses() never
    // waits on the mutex this sleep holds.
    env.sleep = [this](std::chrono::milliseconds pause, const std::string& id) {
      std::function<void(std::chrono::milliseconds, const std::string&)> hook;
      {
        std::lock_guard lock(sleeps_.mutex);
        sleeps_.pauses.push_back(pause);
        sleeps_.now += pause;
        hook = sleeps_.hook;
      }
      if (hook) hook(pause, id);
    };
    env.now = [this] {
      std::lock_guard lock(sleeps_.mutex);
      return sleeps_.now;
    };
    // The finish reply gets 300 ms of fake time; the slow-finish case relies on this limit.
    env.finish_timeout_ms = 300;
    // The previous environment is kept and put back in TearDown, so later tests see the normal
    // sleep and clock.
    previous_env_ = install_upload_env(env);
  }
  void TearDown() override {
    install_upload_env(previous_env_);
  }

  // Each id is remembered, and ids_.back() later picks out the newest transfer's requests and
  // events.
  std::string id(const std::string& name) {
    ids_.push_back("driver-test-" + name);
    return ids_.back();
  }
  TransferTables& tables() { return app_.state().transfers; }
  std::string write_file(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.file(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // With no token the send is a normal transfer; any string, even an empty one, marks a
  // face-to-face send.
  UploadOutcome send(const std::string& path, const std::string& transfer_id,
                     std::optional<std::string> token = std::nullopt) {
    return send_files_to_device(app_, kLoopback, peer_.port(), path, "device-self", transfer_id, std::move(token));
  }
  std::vector<json> progress_events() {
    std::vector<json> payloads;
    for (const auto& event : shell_.events_named("transfer-progress")) payloads.push_back(event.payload);
    return payloads;
  }
  void set_hook(std::function<void(std::chrono::milliseconds, const std::string&)> hook) {
    std::lock_guard lock(sleeps_.mutex);
    sleeps_.hook = std::move(hook);
  }
  std::vector<std::chrono::milliseconds> pauses() {
    std::lock_guard lock(sleeps_.mutex);
    return sleeps_.pauses;
  }
  // The device record makes the peer a linux desktop at the loopback address (8 MiB chunks), and
  // the key row lets the driver build a sealing context.
  void enable_sealing_for_peer() {
    auto db = app_.state().db.lock();
    ASSERT_TRUE(db::set_setting(*db, "set-e2e-enabled", "true").ok());
    ASSERT_TRUE(db::upsert_device(*db, {{"id", "device-peer"}, {"name", "peer"}, {"ip", kLoopback},
                                        {"platform", "linux"}, {"type", "desktop"}})
                    .ok());
    ASSERT_TRUE(db::save_device_keys(*db, "device-peer", "cHVibGlj", kSessionKey).ok());
  }
  // Derived with an empty personal key, matching a database where no personal key is set.
  crypto::Bytes final_key() {
    auto session = crypto::base64_decode(kSessionKey);
    auto key = crypto::derive_final_key(*session, "");
    return crypto::Bytes(key->view().begin(), key->view().end());
  }

  testing::TempDir dir_;
  testing::RecordingShell shell_;
  AppHandle app_{shell_};
  FakeReceiver peer_;
  FakeSleeps sleeps_;
  UploadEnv previous_env_;
  std::vector<std::string> ids_;
};

// Two full chunks and a short last one, no device record (4 MiB chunks): the exact headers,
// the reassembled file, the finish and the events.
TEST_F(UploadDriverTest, SendsEveryChunkWithItsGeometryThenFinishes) {
  // 2 × 4194304 + 10 = 8388618 bytes. With no device record chunks are 4 MiB, giving three chunks
  // with a last one of 10 bytes, as the offset query spells out.
  const std::string bytes = pattern_bytes(2 * 4 * kMiB + 10);
  // The space and the plus in the name check that X-File-Name is percent-encoded.
  const std::string path = write_file("a b+c.bin", bytes);
  const std::string transfer = id("plain");
  const UploadOutcome outcome = send(path, transfer);
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_EQ(outcome.transfer_id, transfer);
  EXPECT_EQ(outcome.stored_name, "stored.bin");
  EXPECT_EQ(peer_.assembled(), bytes);

  const std::vector<ReceivedRequest> offsets = peer_.requests_to("/api/v1/files/offset");
  ASSERT_EQ(offsets.size(), 1u);
  EXPECT_EQ(offsets[0].method, "GET");
  EXPECT_EQ(offsets[0].path, "/api/v1/files/offset?transferId=" + transfer +
                                 "&deviceId=device-self&fileSize=8388618&chunkSize=4194304&chunkCount=3");
  EXPECT_EQ(offsets[0].header("X-Source-Device-Id"), "device-self");
  EXPECT_FALSE(offsets[0].has_header("X-F2F-Token"));

  std::vector<ReceivedRequest> chunks = peer_.requests_to("/api/v1/files/chunk");
  ASSERT_EQ(chunks.size(), 3u);
  // The indices are single digits here, so comparing the header text sorts them numerically.
  std::sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) {
    return a.header("X-Chunk-Index") < b.header("X-Chunk-Index");
  });
  const ReceivedRequest& last = chunks[2];
  const std::vector<std::string> names = {"Content-Type",  "X-File-Name",        "X-File-Size",   "X-Transfer-Id",
                                          "X-Source-Device-Id", "X-Request-Id", "X-Chunk-Index", "X-Chunk-Offset",
                                          "X-Chunk-Size",  "X-Chunk-Plain-Size", "X-Chunk-Count", "X-Chunk-Sha256"};
  std::vector<std::string> sent_names;
  for (const auto& [name, value] : last.headers) sent_names.push_back(name);
  // Only the last twelve headers are pinned, in this order; headers written before them are not
  // checked.
  EXPECT_EQ(std::vector<std::string>(sent_names.end() - 12, sent_names.end()), names);
  EXPECT_EQ(last.header("X-File-Name"), "a%20b%2Bc.bin");
  // In the short last chunk the offset is 2 × 4194304, and X-Chunk-Size keeps the nominal size.
  // X-Chunk-Plain-Size and the body give the 10 real bytes.
  EXPECT_EQ(last.header("X-Chunk-Offset"), "8388608");
  EXPECT_EQ(last.header("X-Chunk-Size"), "4194304");
  EXPECT_EQ(last.header("X-Chunk-Plain-Size"), "10");
  EXPECT_EQ(last.header("X-Chunk-Count"), "3");
  EXPECT_EQ(last.header("X-Chunk-Sha256"), crypto::sha256_hex(bytes.substr(8388608)));
  EXPECT_EQ(last.body.size(), 10u);
  EXPECT_FALSE(last.has_header("X-E2E-Encrypted"));

  const std::vector<ReceivedRequest> finishes = peer_.requests_to("/api/v1/files/finish");
  ASSERT_EQ(finishes.size(), 1u);
  EXPECT_EQ(finishes[0].header("X-File-Sha256"), crypto::sha256_hex(bytes));
  EXPECT_EQ(finishes[0].header("X-Chunk-Count"), "3");
  EXPECT_EQ(finishes[0].header("X-Chunk-Size"), "4194304");
  EXPECT_FALSE(finishes[0].has_header("X-F2F-Token"));

  const std::vector<json> events = progress_events();
  ASSERT_GE(events.size(), 2u);
  // The first event reports zero bytes and the last reports the whole file, with the file name in
  // its decoded form.
  EXPECT_EQ(events.front()["status"], "transferring");
  EXPECT_EQ(events.front()["transferred"], 0);
  EXPECT_EQ(events.back()["status"], "completed");
  EXPECT_EQ(events.back()["transferred"], bytes.size());
  EXPECT_EQ(events.back()["fileName"], "a b+c.bin");
}

TEST_F(UploadDriverTest, SealedChunksAreTagLongerAndOpenUnderTheFinalKey) {
  enable_sealing_for_peer();
  peer_.set_key(final_key());
  // Chunks of 8 MiB for this computer peer give two chunks, the second of 1000 bytes.
  const std::string bytes = pattern_bytes(8 * kMiB + 1000);  // a computer peer: 8 MiB chunks
  const UploadOutcome outcome = send(write_file("sealed.bin", bytes), id("sealed"));
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_EQ(peer_.assembled(), bytes);
  std::vector<ReceivedRequest> chunks = peer_.requests_to("/api/v1/files/chunk");
  ASSERT_EQ(chunks.size(), 2u);
  for (const ReceivedRequest& chunk : chunks) {
    EXPECT_EQ(chunk.header("X-Chunk-Size"), "8388608");
    // Sealing adds exactly a 16-byte tag to each chunk body.
    EXPECT_EQ(chunk.body.size(), std::stoull(chunk.header("X-Chunk-Plain-Size")) + 16);
    EXPECT_EQ(chunk.header("X-E2E-Encrypted"), "true");
    EXPECT_TRUE(crypto::verify_keycheck(final_key(), chunk.header("X-E2E-Keycheck")).ok());
    EXPECT_EQ(chunk.headers.back().first, "X-E2E-Keycheck");
  }
  // A face-to-face send is never sealed, and carries its token everywhere.
  const UploadOutcome f2f = send(write_file("f2f.bin", "face to face"), id("f2f"), std::string());
  ASSERT_FALSE(f2f.error) << *f2f.error;
  for (const ReceivedRequest& request : peer_.requests()) {
    // Only requests of the face-to-face transfer count, found by their X-Transfer-Id header or by
    // the id in the query string.
    if (request.header("X-Transfer-Id") != ids_.back() && request.path.find(ids_.back()) == std::string::npos) continue;
    EXPECT_TRUE(request.has_header("X-F2F-Token")) << request.path;
    EXPECT_FALSE(request.has_header("X-E2E-Encrypted"));
  }
}

struct ResumeCase {
  const char* note;
  std::string offset_reply;
  std::size_t chunks_posted;
  bool finish_sent;
  std::string error;
};

// Guards the resume query's reading: only a matching geometry lets chunks be skipped, and its
// failures end the send before any chunk.
TEST_F(UploadDriverTest, ResumeAnswerTable) {
  // The file has three chunks. In the first case only 0 and 1 count as held; the repeated 1, 3
  // (out of range), -1, 0.5 and the string "2" are ignored, so only chunk 2 is posted. A differing
  // chunk size resends all three, and a list without geometry is taken as it is. "completed" skips
  // both the chunks and the finish, unparsable text starts over, and error statuses end the send
  // with their code or a status message.
  const ResumeCase cases[] = {
      {"peer holds chunk 0 and 1 (and junk)", R"({"chunkCount":3,"chunkSize":4194304,"receivedChunks":[0,1,1,3,-1,0.5,"2"]})", 1, true, ""},
      {"another chunk size: everything again", R"({"chunkCount":3,"chunkSize":8388608,"receivedChunks":[0,1]})", 3, true, ""},
      {"no geometry given: the list counts", R"({"receivedChunks":[2]})", 2, true, ""},
      {"peer holds every chunk", R"({"chunkCount":3,"chunkSize":4194304,"receivedChunks":[0,1,2]})", 0, true, ""},
      {"already completed", R"({"completed":true})", 0, false, ""},
      {"not JSON: start from 0", "not json", 3, true, ""},
      {"no route", R"(404 {"code":"ROUTE_NOT_FOUND"})", 0, false, "ROUTE_NOT_FOUND"},
      {"server error", R"(500 {"code":"X"})", 0, false, "status check failed (500)"},
      {"not bound: the code surfaces", R"(403 {"code":"AUTH_NOT_BOUND","message":"Device is not bound"})", 0, false,
       "AUTH_NOT_BOUND"},
  };
  const std::string bytes = pattern_bytes(2 * 4 * kMiB + 10);
  const std::string path = write_file("resume.bin", bytes);
  int n = 0;
  for (const ResumeCase& c : cases) {
    SCOPED_TRACE(c.note);
    // A fresh receiver per case keeps request counts apart, and clearing the shell makes the last
    // event belong to this case.
    FakeReceiver peer;
    peer.set_offset_reply(c.offset_reply);
    shell_.clear();
    const UploadOutcome outcome =
        send_files_to_device(app_, kLoopback, peer.port(), path, "device-self", id("resume-" + std::to_string(n++)), std::nullopt);
    EXPECT_EQ(outcome.error.value_or(""), c.error);
    EXPECT_EQ(peer.requests_to("/api/v1/files/chunk").size(), c.chunks_posted);
    EXPECT_EQ(peer.requests_to("/api/v1/files/finish").size(), c.finish_sent ? 1u : 0u);
    if (c.error.empty()) {
      EXPECT_EQ(progress_events().back()["status"], "completed");
    }
  }
}

TEST_F(UploadDriverTest, ResumedTransferCountsWhatThePeerHeld) {
  // Chunks 0 and 1 are already held, so only chunk 2 is posted.
  peer_.set_offset_reply(R"({"chunkCount":3,"chunkSize":4194304,"receivedChunks":[0,1]})");
  // Hold the last chunk back long enough for a periodic event.
  peer_.set_chunk_script([](std::uint64_t, int attempt) -> std::optional<std::string> {
    // The real 250 ms delay on chunk 2's first attempt leaves time for a periodic event between
    // the first event and the last.
    if (attempt == 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    return std::nullopt;
  });
  const UploadOutcome outcome = send(write_file("held.bin", pattern_bytes(2 * 4 * kMiB + 10)), id("held"));
  ASSERT_FALSE(outcome.error) << *outcome.error;
  const std::vector<json> events = progress_events();
  ASSERT_GE(events.size(), 3u);
  // That periodic event already counts the 8 MiB the peer held, and reports a non-zero speed.
  EXPECT_GE(events[1]["transferred"].get<std::uint64_t>(), 2 * 4 * kMiB);
  EXPECT_GT(events[1]["speed"].get<std::uint64_t>(), 0u);
}

TEST_F(UploadDriverTest, RefusedChunkIsRetriedWithGrowingPausesThenSucceeds) {
  peer_.set_chunk_script([](std::uint64_t index, int attempt) -> std::optional<std::string> {
    // Chunk 1 is refused on attempts 0, 1 and 2 and accepted on the fourth.
    if (index == 1 && attempt < 3) return std::string(R"(422 {"code":"TRANSFER_CHECKSUM_MISMATCH"})");
    return std::nullopt;
  });
  const std::string bytes = pattern_bytes(2 * 4 * kMiB + 10);
  ::testing::internal::CaptureStdout();
  const UploadOutcome outcome = send(write_file("retry.bin", bytes), id("retry"));
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_EQ(peer_.assembled(), bytes);
  using std::chrono::milliseconds;
  // Pauses grow by 500 ms per retry: 500, 1000 and 1500 for three retries.
  EXPECT_EQ(pauses(), (std::vector<milliseconds>{milliseconds(500), milliseconds(1000), milliseconds(1500)}));
  // The third of the six allowed retries is logged in this exact form.
  EXPECT_NE(out.find("[FileTransfer] Retrying chunk 1 upload, attempt 3/6...\n"), std::string::npos);
  // Refused attempts were taken back: no event counts more than the file.
  for (const json& event : progress_events()) EXPECT_LE(event["transferred"].get<std::uint64_t>(), bytes.size());
}

struct RefusalCase {
  const char* note;
  std::string reply;
  std::size_t attempts;
  std::string error;
};

TEST_F(UploadDriverTest, ChunkRefusalTable) {
  // Seven attempts are the first try plus six retries, whose pauses sum to 500 × (1+2+…+6) = 10500
  // ms. The error is a text code, else the message, else "chunk upload failed"; a non-text code
  // gives that fallback even with a message present. A 200 with success false is a refusal too.
  // TRANSFER_CANCELLED and IO_DISK_FULL end at the first attempt with no pause, while other
  // storage codes are retried.
  const RefusalCase cases[] = {
      {"code every time: seven attempts", R"(422 {"code":"TRANSFER_CHECKSUM_MISMATCH"})", 7, "TRANSFER_CHECKSUM_MISMATCH"},
      {"message without code", R"(400 {"message":"bad thing"})", 7, "bad thing"},
      {"neither", R"(500 {})", 7, "chunk upload failed"},
      {"non-text code", R"(400 {"code":5,"message":"m"})", 7, "chunk upload failed"},
      {"200 with success false", R"({"success":false,"code":"NOPE"})", 7, "NOPE"},
      {"cancelled by the peer: at once", R"(410 {"code":"TRANSFER_CANCELLED"})", 1, "TRANSFER_CANCELLED"},
      {"full disk: at once", R"x(507 {"code":"IO_DISK_FULL","message":"No space left on device (os error 28)"})x", 1,
       "IO_DISK_FULL"},
      {"other storage failure: retried", R"x(500 {"code":"IO_WRITE_FAILED","message":"Input/output error (os error 5)"})x",
       7, "IO_WRITE_FAILED"},
  };
  // Twelve bytes make a single chunk, so the attempt count is the number of posts of that one
  // chunk.
  const std::string path = write_file("refused.bin", "twelve bytes");
  int n = 0;
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.note);
    FakeReceiver peer;
    // The script captures the case by reference, and the case outlives the receiver, which is
    // destroyed at the end of the iteration.
    peer.set_chunk_script([&](std::uint64_t, int) -> std::optional<std::string> { return c.reply; });
    {
      // Pauses are cleared per case so that the total below covers this case only.
      std::lock_guard lock(sleeps_.mutex);
      sleeps_.pauses.clear();
    }
    ::testing::internal::CaptureStdout();
    const UploadOutcome outcome =
        send_files_to_device(app_, kLoopback, peer.port(), path, "device-self", id("refused-" + std::to_string(n++)), std::nullopt);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(outcome.error.value_or(""), c.error);
    EXPECT_EQ(peer.requests_to("/api/v1/files/chunk").size(), c.attempts);
    EXPECT_TRUE(peer.requests_to("/api/v1/files/finish").empty());
    std::chrono::milliseconds total{0};
    for (auto pause : pauses()) total += pause;
    EXPECT_EQ(total.count(), c.attempts == 7 ? 10500 : 0);
  }
}

// A peer whose disk is full refuses every chunk; retrying into it for seconds only delays the
// answer the user needs, and the pages show their text for the code in the failure event.
TEST_F(UploadDriverTest, FullDiskAtThePeerEndsTheTransferAtOnceWithTheCodeInItsEvent) {
  peer_.set_chunk_script([](std::uint64_t, int) -> std::optional<std::string> {
    return std::string(R"x(507 {"code":"IO_DISK_FULL","message":"No space left on device (os error 28)"})x");
  });
  // Seven chunks (six full and one of ten bytes) are more than go out at once, so the refusal must
  // stop the chunks not yet sent.
  const std::string bytes = pattern_bytes(6 * 4 * kMiB + 10);
  const std::string transfer = id("disk-full");
  ::testing::internal::CaptureStdout();
  const json reply = start_outgoing_transfer(app_, kLoopback, peer_.port(), write_file("full.bin", bytes),
                                             "device-self", transfer, std::nullopt);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(reply, json({{"error", "IO_DISK_FULL"}, {"success", false}}));

  // Each chunk that went out was posted once, and not every chunk went out.
  std::set<std::string> indices;
  const auto chunks = peer_.requests_to("/api/v1/files/chunk");
  for (const ReceivedRequest& request : chunks) {
    EXPECT_TRUE(indices.insert(request.header("X-Chunk-Index")).second) << request.header("X-Chunk-Index");
  }
  EXPECT_GE(chunks.size(), 1u);
  // Only chunks already in flight when the first refusal came may have been posted, at most the
  // concurrency limit plus one.
  EXPECT_LE(chunks.size(), kUploadConcurrency + 1);
  EXPECT_TRUE(peer_.requests_to("/api/v1/files/finish").empty());
  // An empty pause list shows that no retry was attempted.
  EXPECT_TRUE(pauses().empty());

  const auto events = progress_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["status"], "failed");
  EXPECT_EQ(events.back()["error"], "IO_DISK_FULL");
  EXPECT_EQ(events.back()["id"], transfer);
}

TEST_F(UploadDriverTest, CancelDuringARetryPauseEndsWithoutAnotherRequest) {
  const std::string transfer = id("cancel-in-pause");
  // Every chunk post fails with 500, a retried status, so the driver reaches a pause.
  peer_.set_chunk_script([](std::uint64_t, int) -> std::optional<std::string> { return std::string(R"(500 {})"); });
  // The first pause for this transfer cancels it, so the retry that would follow is never posted.
  set_hook([&](std::chrono::milliseconds, const std::string& sleeping) {
    if (sleeping == transfer) cancel_transfer(tables(), transfer);
  });
  ::testing::internal::CaptureStdout();
  const json reply = start_outgoing_transfer(app_, kLoopback, peer_.port(), write_file("c.bin", "abc"), "device-self",
                                             transfer, std::nullopt);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(reply, json({{"error", "TRANSFER_CANCELLED"}, {"success", false}}));
  EXPECT_EQ(peer_.requests_to("/api/v1/files/chunk").size(), 1u);
  // The cancel notice may arrive after the send returns, so it is awaited: three requests in all.
  ASSERT_TRUE(peer_.wait_for_requests(3));  // offset, chunk, the cancel notice
  EXPECT_EQ(peer_.requests_to("/api/v1/files/cancel").size(), 1u);
  const json last = progress_events().back();
  EXPECT_EQ(last["status"], "cancelled");
  EXPECT_EQ(last["cancelledByPeer"], false);
  // The registries forgot the transfer.
  EXPECT_FALSE(is_transfer_cancelled(tables(), transfer));
  EXPECT_FALSE(tables().outgoing_transfers.find(transfer));
}

TEST_F(UploadDriverTest, PeerCancelReplyIsReportedAsCancelledByPeer) {
  peer_.set_chunk_script([](std::uint64_t, int) -> std::optional<std::string> {
    return std::string(R"(410 {"code":"TRANSFER_CANCELLED"})");
  });
  // A 410 TRANSFER_CANCELLED from the peer ends the send and marks the cancel as the peer's.
  const json reply = start_outgoing_transfer(app_, kLoopback, peer_.port(), write_file("p.bin", "abc"), "device-self",
                                             id("peer-cancel"), std::nullopt);
  EXPECT_EQ(reply["error"], "TRANSFER_CANCELLED");
  EXPECT_EQ(progress_events().back()["cancelledByPeer"], true);
}

TEST_F(UploadDriverTest, PausedTransferHoldsBackChunksAndEndsWhenCancelled) {
  const std::string transfer = id("paused");
  // The transfer is paused before the send starts, so the driver polls in 100 ms pauses without
  // posting any chunk.
  pause_transfer(tables(), transfer);
  std::atomic<int> polls{0};
  set_hook([&](std::chrono::milliseconds pause, const std::string&) {
    EXPECT_EQ(pause.count(), 100);
    // Cancelling on the fifth poll ends the send with TRANSFER_CANCELLED after exactly five
    // pauses.
    if (++polls == 5) cancel_transfer(tables(), transfer);
  });
  const UploadOutcome outcome = send(write_file("paused.bin", "abc"), transfer);
  EXPECT_EQ(outcome.error, "TRANSFER_CANCELLED");
  EXPECT_EQ(polls.load(), 5);
  EXPECT_TRUE(peer_.requests_to("/api/v1/files/chunk").empty());
}

TEST_F(UploadDriverTest, PausedThenResumedGoesOn) {
  const std::string transfer = id("resumed");
  pause_transfer(tables(), transfer);
  std::atomic<int> polls{0};
  set_hook([&](std::chrono::milliseconds, const std::string&) {
    // Resuming on the third poll lets the three bytes go out and the file assemble.
    if (++polls == 3) resume_transfer(tables(), transfer);
  });
  const UploadOutcome outcome = send(write_file("resumed.bin", "abc"), transfer);
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(peer_.assembled(), "abc");
}

TEST_F(UploadDriverTest, EmptyFileGoesStraightToTheFinish) {
  // An empty file has zero chunks: the finish carries a count of 0 and the digest of no bytes.
  const UploadOutcome outcome = send(write_file("empty.bin", ""), id("empty"));
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(peer_.requests_to("/api/v1/files/chunk").empty());
  const std::vector<ReceivedRequest> finishes = peer_.requests_to("/api/v1/files/finish");
  ASSERT_EQ(finishes.size(), 1u);
  EXPECT_EQ(finishes[0].header("X-Chunk-Count"), "0");
  EXPECT_EQ(finishes[0].header("X-File-Sha256"), empty_sha256_hex());
  // Pins the helper to the standard SHA-256 digest of empty input.
  EXPECT_EQ(empty_sha256_hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::vector<json> events = progress_events();
  // There are just two events, both at 100 percent; the last one is checked whole.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["progress"], 100);
  EXPECT_EQ(events[1], json({{"fileName", "empty.bin"}, {"id", ids_.back()}, {"progress", 100}, {"speed", 0},
                             {"status", "completed"}, {"total", 0}, {"transferred", 0}}));
}

TEST_F(UploadDriverTest, FinishRefusalsAndTimeOut) {
  const std::string path = write_file("f.bin", "finish me");
  {
    // A 416 finish refusal gives its code and a 200 with success false gives its message, while an
    // empty reply counts as success.
    peer_.set_finish_reply(R"(416 {"code":"TRANSFER_RANGE_INVALID","details":{"missingChunks":[0]},"success":false})");
    EXPECT_EQ(send(path, id("finish-416")).error, "TRANSFER_RANGE_INVALID");
    peer_.set_finish_reply(R"({"success":false,"message":"no"})");
    EXPECT_EQ(send(path, id("finish-false")).error, "no");
    peer_.set_finish_reply("");
    EXPECT_FALSE(send(path, id("finish-empty")).error);
  }
  // A finish whose reply does not come in time: the resume query says it completed.
  FakeReceiver slow;
  // The first finish gets no reply within the 300 ms fake-time limit. The driver records one 2000
  // ms pause and makes a second offset query, and the completed answer to that query makes the
  // send succeed.
  slow.hold_first_finish();
  const UploadOutcome outcome =
      send_files_to_device(app_, kLoopback, slow.port(), path, "device-self", id("finish-slow"), std::nullopt);
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_EQ(outcome.stored_name, "stored.bin");
  EXPECT_EQ(slow.requests_to("/api/v1/files/offset").size(), 2u);
  EXPECT_EQ(pauses(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2000)});
  EXPECT_EQ(progress_events().back()["status"], "completed");
}

TEST_F(UploadDriverTest, RefusalsBeforeAnIdExist) {
  std::filesystem::create_directory(dir_.file("folder"));
  // A missing path or a folder is refused before any transfer id is assigned, so the outcome
  // carries none.
  const UploadOutcome missing = send(dir_.file("missing.bin"), id("missing"));
  EXPECT_EQ(missing.error, "File not found");
  EXPECT_FALSE(missing.transfer_id);
  const UploadOutcome folder = send(dir_.file("folder"), id("folder"));
  EXPECT_EQ(folder.error, "Not a regular file");
  EXPECT_FALSE(folder.transfer_id);
  // An empty path with no id gives the same refusal as a JSON reply; nothing reached the peer and
  // no event was emitted.
  const json reply = start_outgoing_transfer(app_, kLoopback, peer_.port(), "", "device-self", std::nullopt, std::nullopt);
  EXPECT_EQ(reply, json({{"error", "File not found"}, {"success", false}}));
  EXPECT_TRUE(peer_.requests().empty());
  EXPECT_TRUE(progress_events().empty());
}

TEST_F(UploadDriverTest, PreCancelledIdAnswersCancelledBeforeAnything) {
  const std::string transfer = id("pre-cancelled");
  // The cancel mark is set before the send exists.
  cancel_transfer(tables(), transfer);
  const json reply = start_outgoing_transfer(app_, kLoopback, peer_.port(), write_file("x.bin", "x"), "device-self",
                                             transfer, std::nullopt);
  EXPECT_EQ(reply["error"], "TRANSFER_CANCELLED");
  EXPECT_TRUE(peer_.requests().empty());
  // Only the final event of the caller, and the id is clean for a new start.
  ASSERT_EQ(progress_events().size(), 1u);
  EXPECT_EQ(progress_events()[0]["status"], "cancelled");
  // Answering the pre-cancelled start clears the mark, so the same id can start anew.
  EXPECT_FALSE(is_transfer_cancelled(tables(), transfer));
}

TEST_F(UploadDriverTest, ReaderFailsOnAFileShorterThanItsSize) {
  const std::string path = write_file("short.bin", pattern_bytes(100));
  ChunkQueue queue;
  Result<std::string> result("");
  // The reader is told 120 bytes in three 40-byte chunks, but the file holds 100. Chunks 0 and 1
  // are whole; chunk 2 would need bytes 80 to 119 and never reaches the queue.
  std::thread reader([&] { result = chunk_reader_thread(path, 3, 40, 120, queue); });
  std::vector<std::uint64_t> got;
  while (auto chunk = queue.receive()) got.push_back(chunk->index);
  reader.join();
  EXPECT_EQ(got, (std::vector<std::uint64_t>{0, 1}));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kUnexpectedEof);
}

// A driver that takes chunks slowly: the reader then digests the chunks it queues ahead itself,
// in its pass over the whole file. Every digest it gives, and the whole file's, must be right;
// chunks queued while the driver kept up carry none (their uploader digests them).
TEST_F(UploadDriverTest, ReaderDigestsChunksItQueuesAheadAndTheWholeFile) {
  // 6321 bytes in 1000-byte chunks make six full chunks and a last one of 321 bytes.
  const std::string bytes = pattern_bytes(1000 * 6 + 321);
  const std::string path = write_file("ahead.bin", bytes);
  // A queue of four lets the reader get four chunks ahead.
  ChunkQueue queue(4);
  Result<std::string> result("");
  std::thread reader([&] { result = chunk_reader_thread(path, 7, 1000, bytes.size(), queue); });
  // Let the reader fill the queue before the first chunk is taken.
  while (queue.waiting() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::size_t digested = 0;
  std::uint64_t expected_index = 0;
  while (auto chunk = queue.receive()) {
    EXPECT_EQ(chunk->index, expected_index++);
    // substr stops at the end of the text, so the last chunk is compared against its 321 bytes.
    const std::string_view own = std::string_view(bytes).substr(chunk->index * 1000, 1000);
    EXPECT_EQ(chunk->bytes.view(), own);
    if (!chunk->sha256.empty()) {
      EXPECT_EQ(chunk->sha256, crypto::sha256_hex(own)) << chunk->index;
      ++digested;
    }
    // Taking chunks slowly keeps the reader ahead, which is when it digests chunks itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  reader.join();
  EXPECT_EQ(expected_index, 7u);
  // Some chunks, but not all, must carry a digest.
  EXPECT_GE(digested, 2u);
  EXPECT_LT(digested, 7u);
  ASSERT_TRUE(result.ok());
  // The reader's result is the whole file's digest.
  EXPECT_EQ(*result, crypto::sha256_hex(std::string_view(bytes)));
}

TEST_F(UploadDriverTest, ReaderStopsWhenTheDriverClosesTheQueue) {
  const std::string path = write_file("long.bin", pattern_bytes(64 * 100));
  // The queue has room for two of the hundred chunks, so the reader soon blocks on a full queue.
  ChunkQueue queue(2);
  std::thread reader([&] { (void)chunk_reader_thread(path, 100, 64, 6400, queue); });
  ASSERT_TRUE(queue.receive().has_value());
  // Closing the receiving side must wake the reader's blocked send.
  queue.close_receiver();
  reader.join();  // returns: the waiting send was woken
  SUCCEED();
}

TEST(UploadPieces, TransferIdsAreUniqueAndKeepTheirForm) {
  std::set<std::string> ids;
  // All 2000 ids made in a tight loop must differ.
  for (int i = 0; i < 2000; ++i) ids.insert(make_transfer_id());
  EXPECT_EQ(ids.size(), 2000u);
  EXPECT_EQ(ids.begin()->rfind("transfer-", 0), 0u);
  // Each id starts with "transfer-" and ends with the process id.
  EXPECT_TRUE(ids.begin()->ends_with("-" + std::to_string(::getpid())));
}

TEST(UploadPieces, ChunkSizeByPeerKind) {
  struct Case {
    json device;
    std::uint64_t size;
  };
  // iOS gives 4 MiB even with type desktop, and macOS or a laptop type gives 8 MiB. A tablet gives
  // 4 MiB even on Linux. A non-text platform with another type gives 4 MiB, as does a missing
  // record.
  const Case cases[] = {
      {{{"platform", "iOS"}, {"type", "desktop"}}, 4 * kMiB},
      {{{"platform", "macOS"}}, 8 * kMiB},
      {{{"platform", "Linux"}, {"type", "Tablet"}}, 4 * kMiB},
      {{{"type", "Laptop"}}, 8 * kMiB},
      {{{"platform", 5}, {"type", "tv"}}, 4 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device.dump());
    EXPECT_EQ(chunk_size_for_device(&c.device), c.size);
  }
  EXPECT_EQ(chunk_size_for_device(nullptr), 4 * kMiB);
  // Entries that are not objects, or whose ip is not text, are skipped; of two matches the first
  // wins.
  const json list = json::array({1, {{"ip", 5}}, {{"ip", "10.0.0.2"}, {"id", "a"}}, {{"ip", "10.0.0.2"}, {"id", "b"}}});
  ASSERT_NE(find_device_by_ip(list, "10.0.0.2"), nullptr);
  EXPECT_EQ((*find_device_by_ip(list, "10.0.0.2"))["id"], "a");
  EXPECT_EQ(find_device_by_ip(list, "10.0.0.3"), nullptr);
}

TEST(UploadPieces, FileNameFromPath) {
  // The name is the last path part, and a trailing slash or "." steps back to the folder's name.
  // Empty, root, ".." and a name holding a byte that is not valid UTF-8 all give "unknown".
  const std::pair<std::string, std::string> cases[] = {
      {"/a/b/c.txt", "c.txt"}, {"/a/b/", "b"},       {"c.txt", "c.txt"}, {"", "unknown"},
      {"/", "unknown"},        {"/a/..", "unknown"}, {"/a/b/.", "b"},    {"/a/\xff.bin", "unknown"},
  };
  for (const auto& [path, name] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(transfer_file_name(path), name);
  }
}

TEST(UploadPieces, SendFilesReplyAndArguments) {
  // With no results the reply has no success, and unbound is false when the flag asks for it.
  EXPECT_EQ(send_files_reply(json::array(), true),
            json({{"results", json::array()}, {"success", false}, {"unbound", false}}));
  const json results = json::array({{{"error", "AUTH_NOT_BOUND"}, {"path", "a"}, {"success", false}, {"transferId", "t"}},
                                    {{"error", nullptr}, {"path", "b"}, {"success", true}, {"transferId", "u"}}});
  // Any result failing with AUTH_NOT_BOUND sets unbound, and one success makes the whole reply
  // succeed; with the flag off, unbound is left out.
  EXPECT_EQ(send_files_reply(results, true)["unbound"], true);
  EXPECT_EQ(send_files_reply(results, true)["success"], true);
  EXPECT_FALSE(send_files_reply(results, false).contains("unbound"));
  const json args = json::array({"127.0.0.1", 70000, nullptr});
  // Ports that are out of range, fractional, negative or missing fall back to 38888; a valid
  // integer port is kept.
  EXPECT_EQ(peer_port_arg(args, 1), 38888);
  EXPECT_EQ(peer_port_arg(json::array({"x", 38888.5}), 1), 38888);
  EXPECT_EQ(peer_port_arg(json::array({"x", -1}), 1), 38888);
  EXPECT_EQ(peer_port_arg(json::array({"x", 8080}), 1), 8080);
  EXPECT_EQ(peer_port_arg(json::array({"x"}), 1), 38888);
  EXPECT_EQ(text_arg(args, 0), "127.0.0.1");
  // A null argument reads as empty text.
  EXPECT_EQ(text_arg(args, 2), "");
}

TEST_F(UploadDriverTest, ListSendGoesOnAfterAFailedFile) {
  // A non-text path fails with "File not found", an empty path and a null id, and the list goes on
  // to send the second file.
  const json paths = json::array({5, write_file("ok.bin", "fine")});
  const json args = json::array({kLoopback, peer_.port()});
  const json results = start_file_send(app_, args, paths, json::array({nullptr, id("list")}), "device-self");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], json({{"error", "File not found"}, {"path", ""}, {"success", false}, {"transferId", nullptr}}));
  EXPECT_EQ(results[1]["success"], true);
  EXPECT_EQ(results[1]["transferId"], ids_.back());
  // An empty token string still produces an X-F2F-Token header with an empty value, and an empty
  // id list is accepted.
  const json f2f = start_f2f_file_send(app_, kLoopback, peer_.port(), "", json::array({write_file("g.bin", "g")}),
                                       json::array(), "device-self");
  EXPECT_EQ(f2f[0]["success"], true);
  EXPECT_EQ(peer_.requests_to("/api/v1/files/finish").back().header("X-F2F-Token"), "");
}

TEST_F(UploadDriverTest, SealingContextTable) {
  struct Case {
    const char* note;
    std::optional<std::string> setting;
    bool context;
  };
  // Only the exact text "true" yields a sealing context; "1" does not.
  const Case cases[] = {{"absent", std::nullopt, false}, {"false", "false", false}, {"1", "1", false},
                        {"true", "true", true}};
  enable_sealing_for_peer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    {
      auto db = app_.state().db.lock();
      if (c.setting) {
        ASSERT_TRUE(db::set_setting(*db, "set-e2e-enabled", *c.setting).ok());
      } else {
        ASSERT_TRUE(db::delete_setting(*db, "set-e2e-enabled").ok());
      }
    }
    auto context = e2e_upload_context(app_, kLoopback);
    ASSERT_TRUE(context.ok()) << context.error();
    EXPECT_EQ(context->has_value(), c.context);
  }
  auto first = e2e_upload_context(app_, kLoopback);
  auto second = e2e_upload_context(app_, kLoopback);
  ASSERT_TRUE(first.ok() && first->has_value() && second.ok() && second->has_value());
  // Each context seals its key check afresh, so two made in a row differ, yet both verify under
  // the final key.
  EXPECT_NE((*first)->keycheck, (*second)->keycheck);
  EXPECT_TRUE(crypto::verify_keycheck(final_key(), (*second)->keycheck).ok());
  // An address with no device record gives no context, not an error.
  EXPECT_FALSE(e2e_upload_context(app_, "10.9.9.9")->has_value());

  // A stored key that does not decode fails the send before any chunk.
  {
    auto db = app_.state().db.lock();
    ASSERT_TRUE(db::save_device_keys(*db, "device-peer", "cHVibGlj", "not base64!").ok());
  }
  // The undecodable key fails the send before any chunk is posted.
  const UploadOutcome outcome = send(write_file("k.bin", "k"), id("bad-key"));
  ASSERT_TRUE(outcome.error);
  EXPECT_TRUE(peer_.requests_to("/api/v1/files/chunk").empty());
}

TEST(CancelNotice, QueryIsEncodedAndCarriesNoHeadersOfItsOwn) {
  FakeReceiver peer;
  // The space in the id is percent-encoded in the query.
  notify_transfer_cancel("127.0.0.1", peer.port(), "my transfer");
  ASSERT_EQ(peer.requests().size(), 1u);
  const ReceivedRequest request = peer.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/v1/files/cancel?transferId=my%20transfer");
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) names.push_back(name);
  // Only these four headers, in this order: no source device id and no request id.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Connection", "Accept", "Content-Length"}));
}

}  // namespace
}  // namespace velmaren
