// A large file sent sealed from a sender to a receiver on loopback, both this program's code in
// two processes, timed from the first progress event to "completed" (the receiver's finish
// included), median of three; beside scp over a loopback sshd (aes256-gcm, median of three) and
// an unencrypted curl -T to nginx. Source and storage on a tmpfs; one more sealed run onto the real disk.
// One untimed send comes first, so that no figure pays for memory touched for the first time.
// Usage: build/bench/bench_transfer_bench [MiB, default 2048]
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bench_support.h"
#include "db/database.h"
#include "db/devices.h"
#include "db/keys.h"
#include "db/secret_store.h"
#include "db/settings.h"
#include "http_server/listener.h"
#include "peer_client/outgoing_transfer.h"

using namespace velmaren;
using namespace velmaren::bench;
namespace fs = std::filesystem;

namespace {

const std::string kSessionKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// Notes the time of the first event and of "completed".
class TimingShell : public QuietShell {
 public:
  Status emit_to_all(std::string_view, const json& payload) override {
    std::lock_guard lock(mutex_);
    if (!first_) first_ = Clock::now();
    if (payload.value("status", "") == "completed") completed_ = Clock::now();
    // The last chunk accepted: from here on the peer joins the file.
    if (!all_sent_ && payload.value("status", "") == "transferring" && payload.value("total", 0ull) > 0 &&
        payload.value("transferred", 0ull) >= payload.value("total", 0ull)) {
      all_sent_ = Clock::now();
    }
    return {};
  }
  void reset() {
    std::lock_guard lock(mutex_);
    first_.reset();
    completed_.reset();
    all_sent_.reset();
  }
  // From the first progress event that counted every byte to "completed" (at 100 ms grain).
  double finish_seconds() {
    std::lock_guard lock(mutex_);
    if (!all_sent_ || !completed_) return 0;
    return std::chrono::duration<double>(*completed_ - *all_sent_).count();
  }
  double seconds() {
    std::lock_guard lock(mutex_);
    if (!first_ || !completed_) return 0;
    return std::chrono::duration<double>(*completed_ - *first_).count();
  }

 private:
  std::mutex mutex_;
  std::optional<Clock::time_point> first_, completed_, all_sent_;
};

std::uint64_t peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

void write_random(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> block(1 << 17);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t done = 0; done < size;) {
    for (auto& word : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      word = x;
    }
    const std::uint64_t n = std::min<std::uint64_t>(size - done, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
}

std::string run_capture(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ::pclose(pipe);
  return out;
}

// The receiver's process: serves until its control pipe closes, then reports its peak RSS. A
// 'd' on the pipe moves its storage folder onto the disk.
[[noreturn]] void receiver_main(const fs::path& dir, const fs::path& disk_dir, int port_out, int control_in,
                                int rss_out) {
  TimingShell shell;
  AppHandle app(shell);
  app.manage_state(open_state(dir, "receiver", "device-peer", {"device-self"}, true));
  {
    auto db = app.state().db.lock();
    (void)db::set_setting(*db, "storagePath", (dir / "recv").string());
    (void)db::save_device_keys(*db, "device-self", "cHVibGlj", kSessionKey);
  }
  PeerServer server;
  ListenerOptions options;
  options.bind_address = "127.0.0.1";
  options.port = 0;
  auto port = server.start(app, options);
  const std::uint16_t bound = port ? *port : 0;
  (void)::write(port_out, &bound, sizeof bound);
  char byte;
  while (::read(control_in, &byte, 1) > 0) {
    if (byte == 'd') {
      auto db = app.state().db.lock();
      (void)db::set_setting(*db, "storagePath", (disk_dir / "recv").string());
      (void)::write(port_out, &byte, 1);  // moved
    }
  }
  server.stop();
  const std::uint64_t rss = peak_rss_kib();
  (void)::write(rss_out, &rss, sizeof rss);
  ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  const std::uint64_t size = mib * 1024 * 1024;
  const fs::path dir = fs::path("/dev/shm") / ("velmaren-transfer-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "recv");
  fs::create_directories(dir / "dst");
  const fs::path source = dir / "source.bin";
  write_random(source, size);

  // The run onto the real disk: source and storage under the system's temporary folder.
  const fs::path disk_dir = fs::temp_directory_path() / ("velmaren-transfer-bench-" + std::to_string(::getpid()));
  int port_pipe[2], control_pipe[2], rss_pipe[2];
  if (::pipe(port_pipe) != 0 || ::pipe(control_pipe) != 0 || ::pipe(rss_pipe) != 0) return 1;
  const pid_t receiver = ::fork();
  if (receiver == 0) {
    ::close(control_pipe[1]);
    receiver_main(dir, disk_dir, port_pipe[1], control_pipe[0], rss_pipe[1]);
  }
  ::close(control_pipe[0]);
  std::uint16_t port = 0;
  if (::read(port_pipe[0], &port, sizeof port) != sizeof port || port == 0) return 1;

  TimingShell shell;
  AppHandle sender(shell);
  sender.manage_state(open_state(dir, "sender", "device-self", {"device-peer"}, false));
  {
    auto db = sender.state().db.lock();
    (void)db::set_setting(*db, "set-e2e-enabled", "true");
    (void)db::upsert_device(*db, {{"id", "device-peer"}, {"name", "peer"}, {"ip", "127.0.0.1"},
                                  {"platform", "linux"}, {"type", "desktop"}});
    (void)db::save_device_keys(*db, "device-peer", "cHVibGlj", kSessionKey);
  }
  std::fflush(stdout);
  const int saved_stdout = ::dup(1);
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // The driver's log lines would mix with the figures.
  const auto quiet = [&] { std::fflush(stdout); ::dup2(devnull, 1); };
  const auto loud = [&] { std::fflush(stdout); ::dup2(saved_stdout, 1); };

  fs::path stored_in = dir / "recv";
  const auto send_once = [&](const fs::path& path, const std::string& id) {
    shell.reset();
    quiet();
    const json reply = start_outgoing_transfer(sender, "127.0.0.1", port, path.string(), "device-self", id, std::nullopt);
    loud();
    std::error_code ignored;
    fs::remove(stored_in / "device-self" / path.filename(), ignored);
    if (reply.value("success", false) != true) {
      std::fprintf(stderr, "send failed: %s\n", reply.dump().c_str());
      return 0.0;
    }
    return shell.seconds();
  };

  const double gib = static_cast<double>(size) / (1024.0 * 1024 * 1024);
  // One untimed send first: in a virtual machine, memory that was never used (or was handed
  // back to the host) costs a fault per page the first time, which would fall on whichever run
  // comes first, ours or the references'.
  (void)send_once(source, "bench-warm-up");
  // Sealed and plain sends take turns, three of each, so that a slow spell of the machine falls
  // on both; each figure is the median of its three, as for scp.
  const auto set_sealing = [&](bool on) {
    auto db = sender.state().db.lock();
    (void)db::set_setting(*db, "set-e2e-enabled", on ? "true" : "false");
  };
  struct Run {
    double seconds = 0;
    double finish = 0;
  };
  std::vector<Run> sealed_runs, plain_runs;
  for (int round = 0; round < 3; ++round) {
    set_sealing(true);
    const double sealed = send_once(source, "bench-sealed-" + std::to_string(round));
    sealed_runs.push_back({sealed, shell.finish_seconds()});
    set_sealing(false);
    plain_runs.push_back({send_once(source, "bench-plain-" + std::to_string(round)), 0});
  }
  set_sealing(true);
  const std::uint64_t sender_rss = peak_rss_kib();
  // A failed send (0 s) makes its figure 0 rather than hide behind the median.
  const auto median = [](std::vector<Run> runs) {
    if (std::any_of(runs.begin(), runs.end(), [](const Run& r) { return r.seconds <= 0; })) return Run{};
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    return runs[runs.size() / 2];
  };
  const Run sealed_median = median(sealed_runs);
  const double sealed_s = sealed_median.seconds;
  const double finish_s = sealed_median.finish;
  const double plain_s = median(plain_runs).seconds;
  fs::create_directories(disk_dir / "recv");
  fs::copy_file(source, disk_dir / "disk.bin");
  char moved = 0;
  if (::write(control_pipe[1], "d", 1) != 1 || ::read(port_pipe[0], &moved, 1) != 1) return 1;
  stored_in = disk_dir / "recv";
  const double disk_s = send_once(disk_dir / "disk.bin", "bench-disk");
  fs::remove_all(disk_dir);

  ::close(control_pipe[1]);
  std::uint64_t receiver_rss = 0;
  (void)::read(rss_pipe[0], &receiver_rss, sizeof receiver_rss);
  int status = 0;
  ::waitpid(receiver, &status, 0);

  // scp over a loopback sshd with AES-256-GCM.
  const std::string d = dir.string();
  std::vector<double> scp_runs;
  {
    bench::LoopbackSshd sshd(dir);
    if (sshd.running()) {
      const std::string scp = sshd.scp("", source.string(), d + "/dst/scp.bin");
      for (int i = 0; i < 3; ++i) {
        const double s = time_command(scp);
        if (s > 0) scp_runs.push_back(s);
        fs::remove(dir / "dst" / "scp.bin");
      }
    }
  }
  std::sort(scp_runs.begin(), scp_runs.end());
  const double scp_s = scp_runs.empty() ? 0 : scp_runs[scp_runs.size() / 2];

  // nginx taking an unencrypted PUT.
  const std::string nginx_port = std::to_string(20000 + (::getpid() + 7) % 20000);
  std::ofstream(dir / "nginx.conf") << "worker_processes 1;\nuser root;\npid " << d << "/nginx.pid;\nerror_log " << d
                                    << "/error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n"
                                       "  client_body_temp_path " << d << "/tmp;\n  server {\n    listen 127.0.0.1:"
                                    << nginx_port << ";\n    root " << d << "/dst;\n    dav_methods PUT;\n"
                                       "    client_max_body_size 0;\n  }\n}\n";
  double nginx_s = 0;
  if (std::system(("nginx -p " + d + " -c " + d + "/nginx.conf 2>/dev/null").c_str()) == 0) {
    ::usleep(300000);
    nginx_s = time_command("curl -s -o /dev/null -T " + source.string() + " http://127.0.0.1:" + nginx_port + "/put.bin");
    (void)std::system(("kill -QUIT $(cat " + d + "/nginx.pid) 2>/dev/null").c_str());
  }

  const std::string speed = run_capture("openssl speed -evp sha256 -bytes 8388608 -seconds 2 2>/dev/null | tail -1");
  double sha_mb_s = 0;
  if (auto at = speed.find_last_of(' ', speed.find_last_not_of(" \nk")); at != std::string::npos) {
    sha_mb_s = std::strtod(speed.c_str() + at + 1, nullptr) / 1000.0;
  }

  const auto rate = [&](double seconds) { return seconds > 0 ? gib * 1024 / seconds : 0; };
  print("file_size", gib * 1024, "MiB");
  print("sealed_throughput", rate(sealed_s), "MiB/s");
  print("plain_throughput", rate(plain_s), "MiB/s");
  print("sealed_disk_throughput", rate(disk_s), "MiB/s");
  print("scp_aes256gcm_median_throughput", rate(scp_s), "MiB/s");
  print("nginx_put_throughput", rate(nginx_s), "MiB/s");
  print("sealed_finish_time", finish_s, "s");
  print("openssl_sha256_8MiB", sha_mb_s, "MB/s");
  print("sender_peak_rss", static_cast<double>(sender_rss) / 1024, "MiB");
  print("receiver_peak_rss", static_cast<double>(receiver_rss) / 1024, "MiB");
  print("sealed_vs_plain", plain_s > 0 && sealed_s > 0 ? plain_s / sealed_s : 0, "x");
  print("ratio_vs_scp", scp_s > 0 && sealed_s > 0 ? scp_s / sealed_s : 0, "x");
  fs::remove_all(dir);
  return 0;
}
