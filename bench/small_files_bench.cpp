// Many small files sent as one list by start_file_send, sealed, from a sender to a receiver on
// loopback (this program's code in two processes), storage on the disk; beside the same files
// written durably one by one by a plain loop (write, fdatasync, rename, folder fsync) and scp -r
// of the folder over a loopback sshd (which does not sync). Two sets: 2,000 files of 16 KiB and
// 200 of 1 MiB. The bar is about the 16 KiB set.
// The same files also arrive one after another as a phone's sender posts them: for each file
// the offset query, its sealed chunks and the finish, each a request of its own, from a plain
// loop with none of the sender's threads or events (figures "arrivals_*").
// What the protocol and the disk allow ("floor_16k"): per file, three bare requests (the
// heartbeat) to the same peer server, each on a connection of its own as the upload's three
// are, plus the durable loop's time per file. "floor_record_16k" adds to the durable loop the
// completion record that a receiver keeps per file so that a repeated finish or a resume query
// after it answers completed.
// Usage: bench_small_files_bench [count of 16 KiB files, default 2000] [count of 1 MiB files, default 200]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "bench_support.h"
#include "loopback_receiver.h"
#include "db/devices.h"
#include "db/keys.h"
#include "db/settings.h"
#include "crypto/sha256.h"
#include "http_server/listener.h"
#include "peer_client/chunk_upload.h"
#include "peer_client/outgoing_transfer.h"
#include "peer_client/upload_driver.h"
#include "peer_client/upload_env.h"
#include "peer_client/upload_finish.h"
#include "peer_client/upload_http.h"
#include "protocol/chunk_geometry.h"
#include "protocol/headers.h"
#include "protocol/peer_routes.h"

using namespace velmaren;
using namespace velmaren::bench;
namespace fs = std::filesystem;

namespace {

// `count` files of `size` random bytes in `folder`; their paths.
std::vector<fs::path> make_files(const fs::path& folder, std::size_t count, std::size_t size) {
  fs::create_directories(folder);
  std::vector<fs::path> paths;
  std::vector<char> bytes(size);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(bytes.data() + at, &x, 8);
    }
    paths.push_back(folder / ("f" + std::to_string(i) + ".bin"));
    std::ofstream(paths.back(), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
  }
  return paths;
}

bool write_all_fd(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The reference: each file read, written to a temporary, flushed, renamed, its folder flushed.
// With `records`, each file also leaves a completion record of a few hundred bytes in a folder
// of its own, written to a temporary and renamed, not flushed: what a receiver that must answer
// a repeated finish or resume query keeps per file at the least (a second new inode per file).
double durable_loop(const std::vector<fs::path>& files, const fs::path& into, const fs::path& records = {}) {
  fs::create_directories(into);
  if (!records.empty()) fs::create_directories(records);
  const std::string record(250, 'r');
  const int folder = ::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::vector<char> buffer;
  const auto start = Clock::now();
  for (const fs::path& file : files) {
    const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    buffer.resize(static_cast<std::size_t>(fs::file_size(file)));
    if (in < 0 || ::read(in, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size())) return 0;
    ::close(in);
    const fs::path temp = into / (file.filename().string() + ".tmp");
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || !write_all_fd(out, buffer.data(), buffer.size()) || ::fdatasync(out) != 0) return 0;
    ::close(out);
    if (::rename(temp.c_str(), (into / file.filename()).c_str()) != 0 || ::fsync(folder) != 0) return 0;
    if (!records.empty()) {
      const fs::path record_temp = records / (file.filename().string() + ".done.tmp");
      const int fd = ::open(record_temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || !write_all_fd(fd, record.data(), record.size())) return 0;
      ::close(fd);
      if (::rename(record_temp.c_str(), (records / (file.filename().string() + ".done")).c_str()) != 0) return 0;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(folder);
  return seconds;
}

struct Figures {
  double ours = 0, arrivals = 0, durable = 0, scp = 0;  // files per second
  double floor = 0;                                      // files per second
  // The durable loop with a completion record per file, and the floor built on it.
  double durable_record = 0, floor_record = 0;
};

// Seconds per bare request: `count` heartbeats to the peer server, one connection each, by
// the upload's own request code; 0 when one failed.
double bare_request_seconds(std::uint16_t port, std::size_t count) {
  const auto start = Clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    auto reply = send_http_request("127.0.0.1", port, "GET", peer_route::kHeartbeat, {}, "", kResumeQueryTimeoutMs,
                                   nullptr, std::nullopt);
    if (!reply || reply->status != 200) return 0;
  }
  return std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(count);
}

// The whole file's bytes.
std::string read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files posted one after another as a phone posts them: offset query, each chunk (of the
// phone's size), finish. Seconds, or 0 when a request failed.
double post_one_after_another(const AppHandle& app, const std::vector<fs::path>& files, std::uint16_t port,
                              const std::string& set) {
  TransferTables& tables = app.state().transfers;
  auto context = e2e_upload_context(app, "127.0.0.1");
  if (!context || !context->has_value()) return 0;
  const auto e2e = std::make_shared<const E2eUploadContext>(std::move(**context));
  const UploadEnv env = upload_env_for(tables);
  const auto start = Clock::now();
  std::size_t n = 0;
  for (const fs::path& file : files) {
    const std::string bytes = read_whole(file);
    const std::string transfer_id = "phone-" + set + "-" + std::to_string(n++);
    const std::uint64_t size = bytes.size();
    const std::uint64_t chunk_size = kPhoneChunkSize;
    const std::uint64_t count = chunk_count_for(size, chunk_size).value_or(0);
    const std::string query = std::string(peer_route::kFileOffset) + "?transferId=" + transfer_id +
                              "&deviceId=device-self&fileSize=" + std::to_string(size) +
                              "&chunkSize=" + std::to_string(chunk_size) + "&chunkCount=" + std::to_string(count);
    auto offset = send_http_request("127.0.0.1", port, "GET", query,
                                    {header_entry(peer_header::kSourceDeviceId, "device-self")}, "",
                                    kResumeQueryTimeoutMs, nullptr, std::nullopt);
    if (!offset || offset->status != 200) return 0;
    for (std::uint64_t index = 0; index < count; ++index) {
      const std::uint64_t at = index * chunk_size;
      const std::string_view piece =
          std::string_view(bytes).substr(at, expected_chunk_length(index, size, chunk_size, count));
      ChunkUpload upload{&tables, "127.0.0.1", port, file.filename().string(), transfer_id, "device-self",
                         std::nullopt, e2e, std::make_shared<TransferCounter>(0), 0, size, chunk_size, count,
                         FileChunk{index, ChunkBuffer::of(piece), ""}};
      if (!upload_chunk(std::move(upload), env)) return 0;
    }
    auto finished = finish_upload(tables, "127.0.0.1", port, file.filename().string(), size, transfer_id,
                                  "device-self", chunk_size, count, crypto::sha256_hex(bytes), std::nullopt);
    if (!finished) return 0;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const std::size_t small_count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000;
  const std::size_t large_count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 200;
  // On the disk: the figures are about syncs and per-file work, which tmpfs would hide.
  const fs::path dir = fs::temp_directory_path() / ("velmaren-small-files-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "recv");
  const std::vector<fs::path> small = make_files(dir / "src16k", small_count, 16 * 1024);
  const std::vector<fs::path> large = make_files(dir / "src1m", large_count, 1024 * 1024);
  const std::vector<fs::path> warm = make_files(dir / "warm", 50, 16 * 1024);

  const auto receiver = start_loopback_receiver(dir);
  if (!receiver) return 1;
  const std::uint16_t port = receiver->port;

  QuietShell shell;
  AppHandle sender(shell);
  open_loopback_sender(sender, dir);
  const int saved_stdout = ::dup(1);
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);

  // One list send; files per second, 0 when any file failed.
  const auto send_list = [&](const std::vector<fs::path>& files) {
    json paths = json::array();
    for (const auto& file : files) paths.push_back(file.string());
    const json args = json::array({"127.0.0.1", port});
    std::fflush(stdout);
    ::dup2(devnull, 1);  // the driver's log lines would mix with the figures
    const auto start = Clock::now();
    const json results = start_file_send(sender, args, paths, json::array(), "device-self");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::fflush(stdout);
    ::dup2(saved_stdout, 1);
    for (const json& result : results) {
      if (result.value("success", false) != true) {
        std::fprintf(stderr, "send failed: %s\n", result.dump().c_str());
        return 0.0;
      }
    }
    return static_cast<double>(files.size()) / seconds;
  };

  (void)send_list(warm);
  // Its pid file lies in `dir`: it is stopped before the folder goes.
  auto sshd_owner = std::make_unique<LoopbackSshd>(dir);
  const LoopbackSshd& sshd = *sshd_owner;
  const auto measure = [&](const std::vector<fs::path>& files, const std::string& set) {
    Figures f;
    f.ours = send_list(files);
    const double arrivals_s = post_one_after_another(sender, files, port, set);
    f.arrivals = arrivals_s > 0 ? static_cast<double>(files.size()) / arrivals_s : 0;
    const double durable_s = durable_loop(files, dir / ("durable-" + set));
    f.durable = durable_s > 0 ? static_cast<double>(files.size()) / durable_s : 0;
    const double durable_record_s =
        durable_loop(files, dir / ("durable-record-" + set), dir / ("durable-record-" + set + "-done"));
    f.durable_record = durable_record_s > 0 ? static_cast<double>(files.size()) / durable_record_s : 0;
    const double request_s = bare_request_seconds(port, 3 * files.size());
    if (durable_s > 0 && request_s > 0) {
      f.floor = 1.0 / (3 * request_s + durable_s / static_cast<double>(files.size()));
    }
    if (durable_record_s > 0 && request_s > 0) {
      f.floor_record = 1.0 / (3 * request_s + durable_record_s / static_cast<double>(files.size()));
    }
    if (sshd.running()) {
      fs::create_directories(dir / ("scp-" + set));
      const double s = time_command(sshd.scp("-r", (dir / ("src" + set)).string(), (dir / ("scp-" + set)).string()));
      f.scp = s > 0 ? static_cast<double>(files.size()) / s : 0;
    }
    return f;
  };
  const Figures small_f = measure(small, "16k");
  const Figures large_f = measure(large, "1m");
  sshd_owner.reset();

  stop_loopback_receiver(*receiver);
  fs::remove_all(dir);

  print("files_16k", static_cast<double>(small.size()), "files");
  print("ours_16k", small_f.ours, "files/s");
  print("arrivals_16k", small_f.arrivals, "files/s");
  print("durable_loop_16k", small_f.durable, "files/s");
  print("scp_r_16k", small_f.scp, "files/s");
  print("floor_16k", small_f.floor, "files/s");
  print("durable_record_loop_16k", small_f.durable_record, "files/s");
  print("floor_record_16k", small_f.floor_record, "files/s");
  print("files_1m", static_cast<double>(large.size()), "files");
  print("ours_1m", large_f.ours, "files/s");
  print("arrivals_1m", large_f.arrivals, "files/s");
  print("durable_loop_1m", large_f.durable, "files/s");
  print("scp_r_1m", large_f.scp, "files/s");
  print("ratio_vs_durable_1m", large_f.durable > 0 ? large_f.ours / large_f.durable : 0, "x");
  print("ratio_arrivals_vs_durable_1m", large_f.durable > 0 ? large_f.arrivals / large_f.durable : 0, "x");
  print("ratio_floor_vs_durable", small_f.durable > 0 ? small_f.floor / small_f.durable : 0, "x");
  print("ratio_arrivals_vs_durable", small_f.durable > 0 ? small_f.arrivals / small_f.durable : 0, "x");
  print("ratio_vs_durable", small_f.durable > 0 ? small_f.ours / small_f.durable : 0, "x");
  print("ratio_arrivals_vs_floor", small_f.floor > 0 ? small_f.arrivals / small_f.floor : 0, "x");
  print("ratio_vs_floor", small_f.floor > 0 ? small_f.ours / small_f.floor : 0, "x");
  print("ratio_floor_record_vs_floor", small_f.floor > 0 ? small_f.floor_record / small_f.floor : 0, "x");
  print("ratio_arrivals_vs_floor_record", small_f.floor_record > 0 ? small_f.arrivals / small_f.floor_record : 0, "x");
  print("ratio_vs_floor_record", small_f.floor_record > 0 ? small_f.ours / small_f.floor_record : 0, "x");
  return 0;
}
