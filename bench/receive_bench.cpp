// Receiving chunked uploads on loopback: the throughput of a 2 GiB file in 8 MiB sealed chunks
// posted on four connections, and the finish of a 4 GiB file received the same way (what is
// left to flush, the whole-file digest, the name and the done record), timed from the last
// chunk's reply, beside `dd bs=8M conv=fdatasync` of the same size into the same storage folder
// and `openssl dgst -sha256` of the stored file, in the same run.
//
// Receiving is timed three times (median printed with each round).
//
// Usage: build/bench/bench_receive_bench [folder]   (default: $TMPDIR or /tmp; needs about 10 GiB free)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "program/headless_shell.h"
#include "support/http_server/upload_client.h"
#include "state/app_state.h"
#include "core/helpers.h"
#include "crypto/base64.h"
#include "crypto/identity.h"
#include "crypto/sealed.h"
#include "crypto/sha256.h"
#include "db/database.h"
#include "db/keys.h"
#include "db/secret_store.h"
#include "db/settings.h"
#include "http_server/incoming_transfer.h"
#include "http_server/listener.h"
#include "http_server/received_file.h"
#include "http_server/upload_protocol.h"

namespace {

using namespace velmaren;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::uint64_t kChunkBytes = 8ull << 20;
constexpr std::uint64_t kReceiveFileBytes = 2ull << 30;
constexpr std::uint64_t kFinishFileBytes = 4ull << 30;
constexpr int kConnections = 4;
// Receiving is timed this many times; the median is the figure.
constexpr int kReceiveRounds = 3;
// Distinct chunk contents, sealed once before the clock starts, so the sender costs little.
constexpr std::size_t kVariants = 8;
constexpr const char* kSender = "device-bench-sender";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void figure(const char* name, double value, const char* unit) { std::printf("%s %.3f %s\n", name, value, unit); }

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "receive_bench: %s\n", text.c_str());
  std::exit(1);
}

std::string random_text(std::size_t size) {
  const auto bytes = random_bytes(size);
  return std::string(bytes.begin(), bytes.end());
}

// Runs a shell command and gives its wall time; stdout is kept when asked for.
double timed_command(const std::string& command, std::string* output = nullptr) {
  const auto start = Clock::now();
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) fail("cannot run: " + command);
  char line[4096];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    if (output != nullptr) output->append(line);
  }
  const int status = pclose(pipe);
  const double elapsed = seconds_since(start);
  if (status != 0) fail("failed: " + command);
  return elapsed;
}

struct Sender {
  std::uint16_t port;
  std::string transfer_id;
  std::uint64_t file_size;
  std::vector<std::string> plain;   // kVariants plain chunks
  std::vector<std::string> digest;  // their SHA-256
  std::vector<std::string> body;    // sealed
  std::vector<std::string> iv;
  std::string keycheck;

  std::uint64_t count() const { return file_size / kChunkBytes; }

  std::map<std::string, std::string> headers(std::uint64_t index) const {
    const std::size_t v = index % kVariants;
    return {{"Content-Type", "application/octet-stream"},
            {"X-File-Name", "bench.bin"},
            {"X-File-Size", std::to_string(file_size)},
            {"X-Transfer-Id", transfer_id},
            {"X-Source-Device-Id", kSender},
            {"X-Request-Id", "req-" + to_decimal(now_millis())},
            {"X-Chunk-Index", std::to_string(index)},
            {"X-Chunk-Offset", std::to_string(index * kChunkBytes)},
            {"X-Chunk-Size", std::to_string(kChunkBytes)},
            {"X-Chunk-Plain-Size", std::to_string(kChunkBytes)},
            {"X-Chunk-Count", std::to_string(count())},
            {"X-Chunk-Sha256", digest[v]},
            {"X-E2E-Encrypted", "true"},
            {"X-E2E-IV", iv[v]},
            {"X-E2E-Keycheck", keycheck}};
  }

  bool post(std::uint64_t index) const {
    testing::UploadClient client(port);
    return client.request("POST", "/api/v1/files/chunk", headers(index), body[index % kVariants]).status == 200;
  }

  // Every chunk, in index order on kConnections connections at once; any failure ends the run.
  void post_all() const {
    std::atomic<std::uint64_t> next{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> posters;
    for (int c = 0; c < kConnections; ++c) {
      posters.emplace_back([&] {
        for (std::uint64_t i = next++; i < count(); i = next++) {
          if (!post(i)) ++failures;
        }
      });
    }
    for (auto& t : posters) t.join();
    if (failures.load() != 0) fail(std::to_string(failures.load()) + " chunk posts failed");
  }

  testing::WireReply finish(const std::string& name, const std::string& whole_digest) const {
    const std::map<std::string, std::string> headers{{"X-File-Name", name},
                                                     {"X-File-Size", std::to_string(file_size)},
                                                     {"X-Transfer-Id", transfer_id},
                                                     {"X-Source-Device-Id", kSender},
                                                     {"X-Chunk-Size", std::to_string(kChunkBytes)},
                                                     {"X-Chunk-Count", std::to_string(count())},
                                                     {"X-File-Sha256", whole_digest}};
    return testing::UploadClient(port).request("POST", "/api/v1/files/finish", headers, "");
  }

  std::string file_digest() const {
    crypto::Sha256 hash;
    for (std::uint64_t i = 0; i < count(); ++i) hash.update(plain[i % kVariants]);
    return hash.finish_hex();
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::printf("nproc %u cores\n", std::thread::hardware_concurrency());
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(argc > 1 ? argv[1] : (tmp != nullptr ? tmp : "/tmp")) + "/velmaren-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) fail("cannot make a folder under " + pattern);
  const fs::path root = pattern;
  const fs::path storage = root / "storage";

  HeadlessShell shell;
  AppHandle app(shell);
  const std::string session_key = random_text(32);
  {
    auto keys = std::make_shared<db::FileMasterKeyStore>((root / "master.key").string());
    auto connection = db::open_database((root / "velmaren.db").string(), keys);
    if (!connection) fail(connection.error());
    if (!db::init_schema(*connection)) fail("schema");
    if (!db::set_setting(*connection, "storagePath", storage.string())) fail("setting");
    if (!db::save_device_keys(*connection, kSender, crypto::base64_encode(random_text(32)),
                              crypto::base64_encode(session_key))) {
      fail("keys");
    }
    app.manage_state(std::make_unique<AppState>("device-bench", std::move(connection).value(), "Bench",
                                                std::vector<json>{}, std::set<std::string>{kSender}, false));
  }
  const auto final_key = crypto::derive_final_key(crypto::byte_view(session_key), "");
  if (!final_key) fail(final_key.error());

  PeerServer server;
  ListenerOptions options;
  options.bind_address = "127.0.0.1";
  options.port = 0;
  auto port = server.start(app, options);
  if (!port) fail(port.error());

  // ---- Receiving: 2 GiB in 8 MiB sealed chunks on four connections, three times ----
  Sender sender{*port, "", kReceiveFileBytes, {}, {}, {}, {}, {}};
  for (std::size_t v = 0; v < kVariants; ++v) {
    sender.plain.push_back(random_text(kChunkBytes));
    sender.digest.push_back(crypto::sha256_hex(sender.plain.back()));
    auto sealed = crypto::seal_chunk(*final_key, crypto::byte_view(sender.plain.back()));
    if (!sealed) fail(sealed.error());
    sender.body.emplace_back(crypto::text_view(sealed->body));
    sender.iv.push_back(sealed->iv);
  }
  sender.keycheck = *crypto::make_keycheck(*final_key);

  std::vector<double> receive_times;
  for (int round = 0; round < kReceiveRounds; ++round) {
    sender.transfer_id = "bench-" + to_decimal(now_millis()) + "-" + std::to_string(round);
    const auto receive_start = Clock::now();
    sender.post_all();
    const double receive_seconds = seconds_since(receive_start);
    receive_times.push_back(receive_seconds);
    std::printf("receive_2gib_round%d_seconds %.3f s\n", round + 1, receive_seconds);

    const std::string digest = sender.file_digest();
    const auto start = Clock::now();
    const auto reply = sender.finish("bench.bin", digest);
    if (reply.status != 200) fail("finish of the received file: " + reply.body);
    std::printf("finish_2gib_route_round%d_seconds %.3f s\n", round + 1, seconds_since(start));
    std::error_code ignored;
    fs::remove_all(storage / kSender, ignored);
    ::sync();
  }
  std::sort(receive_times.begin(), receive_times.end());
  const double receive_median = receive_times[receive_times.size() / 2];
  figure("receive_2gib_median_seconds", receive_median, "s");
  figure("receive_throughput", static_cast<double>(kReceiveFileBytes) / receive_median / 1e9, "GB/s");
  std::error_code ignored;

  // ---- Finishing a 4 GiB file: its chunks posted as above, then the finish route at once ----
  // The finish writes to the disk what the chunks' write-back left and checks the whole-file
  // digest (kept while they arrived); both are timed, from the last chunk's reply on.
  Sender big = sender;
  big.file_size = kFinishFileBytes;
  big.transfer_id = "bench4-" + to_decimal(now_millis());
  const std::string big_digest = big.file_digest();  // before the clock, like the sender's
  big.post_all();
  const auto finish_start = Clock::now();
  const auto big_reply = big.finish("bench4.bin", big_digest);
  const double finish_seconds = seconds_since(finish_start);
  if (big_reply.status != 200) fail("finish of the 4 GiB file: " + big_reply.body);
  server.stop();
  const fs::path stored_path = storage / kSender / "bench4.bin";
  figure("finish_4gib_seconds", finish_seconds, "s");

  ::sync();
  const fs::path dd_file = storage / "dd-4gib.bin";
  const double dd_seconds = timed_command("dd if=/dev/zero of='" + dd_file.string() + "' bs=8M count=" +
                                          std::to_string(kFinishFileBytes / kChunkBytes) + " conv=fdatasync 2>/dev/null");
  fs::remove(dd_file, ignored);
  figure("dd_4gib_fdatasync_seconds", dd_seconds, "s");

  std::string dgst;
  const double openssl_seconds = timed_command("openssl dgst -sha256 '" + stored_path.string() + "'", &dgst);
  figure("openssl_dgst_4gib_seconds", openssl_seconds, "s");
  if (dgst.find(big_digest) == std::string::npos) fail("the stored file's digest differs from the sent one");

  fs::remove_all(root, ignored);
  figure("ratio_finish_vs_dd", finish_seconds / dd_seconds, "x");
  return 0;
}
