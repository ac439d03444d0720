// Download throughput of a 2 GiB shared file over loopback: our share route (/s/dl/<token>)
// beside nginx (Debian's default settings, sendfile on) serving the same file, both fetched with
// curl to /dev/null, warm page cache, median of three runs each.
//
// Prints "name value unit" lines and ends with ratio_vs_nginx. Needs curl and nginx on PATH
// (/usr/sbin is searched too); without nginx it prints our figure and says so.
//
// Usage: build/bench/bench_share_bench [size in MiB, default 2048]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "program/headless_shell.h"
#include "state/app_state.h"
#include "core/helpers.h"
#include "db/database.h"
#include "db/files.h"
#include "db/shares.h"
#include "http_server/listener.h"

namespace {

using namespace velmaren;

// std::exit does not unwind the stack, so the temporary directory and any running server are left
// behind.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "share_bench: %s\n", what.c_str());
  std::exit(1);
}

// popen runs the command through the shell; its output is read in 256-byte pieces until
// end-of-file.
std::string run_capture(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  return out;
}

// Bytes per second of one curl fetch to /dev/null, or nothing when curl failed.
std::optional<double> curl_speed(const std::string& url, std::uint64_t expected_bytes) {
  // The -w format makes curl print status, byte count and average speed in bytes per second on one
  // line, and sscanf reads them back.
  const std::string out =
      run_capture("curl -s -o /dev/null -w '%{http_code} %{size_download} %{speed_download}' '" + url + "'");
  int code = 0;
  unsigned long long size = 0;
  double speed = 0;
  if (std::sscanf(out.c_str(), "%d %llu %lf", &code, &size, &speed) != 3) return std::nullopt;
  // A 404 or a short body returns nothing, and main turns that into die.
  if (code != 200 || size != expected_bytes) return std::nullopt;
  return speed;
}

// Taking the vector by value lets the sort leave the caller's data alone. With 3 values it returns
// the one at index 1; with an even count it returns the upper middle.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The file is written in 1 MiB blocks, with the last one cut to fit. For example, 2048 MiB takes
// 2048 full blocks.
void write_pattern_file(const std::string& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  // The block is filled once and the same bytes are repeated, so the content depends only on the
  // size.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  for (std::uint64_t written = 0; written < size; written += block.size()) {
    const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - written));
    out.write(block.data(), n);
  }
  // The stream state is checked once after all writes; a failure at any point leaves it false.
  if (!out) die("cannot write the test file");
}

// Fixed absolute paths are checked for execute permission, and an empty string means none was
// found.
std::string find_nginx() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

// nginx with Debian's default http settings, serving `root` on 127.0.0.1:port, in the foreground.
pid_t start_nginx(const std::string& nginx, const std::filesystem::path& prefix, const std::string& root,
                  std::uint16_t port) {
  const std::string conf = (prefix / "nginx.conf").string();
  std::ofstream out(conf);
  // `user root` is emitted only when running as root. Every temp, log and pid path lies under
  // `prefix`; only mime.types is read from /etc/nginx.
  out << "worker_processes auto;\n"
      << (::geteuid() == 0 ? "user root;\n" : "")
      << "pid " << (prefix / "nginx.pid").string() << ";\n"
      << "error_log " << (prefix / "error.log").string() << ";\n"
      << "events { worker_connections 768; }\n"
      << "http {\n"
      << "  sendfile on;\n  tcp_nopush on;\n  types_hash_max_size 2048;\n"
      << "  include /etc/nginx/mime.types;\n  default_type application/octet-stream;\n"
      << "  access_log " << (prefix / "access.log").string() << ";\n"
      << "  client_body_temp_path " << (prefix / "body").string() << ";\n"
      << "  proxy_temp_path " << (prefix / "proxy").string() << ";\n"
      << "  fastcgi_temp_path " << (prefix / "fastcgi").string() << ";\n"
      << "  uwsgi_temp_path " << (prefix / "uwsgi").string() << ";\n"
      << "  scgi_temp_path " << (prefix / "scgi").string() << ";\n"
      << "  server { listen 127.0.0.1:" << port << "; root " << root << "; }\n"
      << "}\n";
  out.close();
  // The child execs nginx in the foreground with "daemon off", so the returned pid is the master
  // and SIGTERM plus waitpid reach it. The child exits with 127 if exec fails.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(nginx.c_str(), nginx.c_str(), "-p", prefix.c_str(), "-c", conf.c_str(), "-g", "daemon off;",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// The loop tries up to 200 times at 25 ms, about 5 s, before giving up.
bool wait_for_port(std::uint16_t port) {
  for (int i = 0; i < 200; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// A fresh download token for the share, claimed through /s/submit as a browser would.
std::string claim_token(std::uint16_t port, const std::string& code) {
  // The share code is sent as a query parameter to /s/submit.
  const std::string out = run_capture("curl -s 'http://127.0.0.1:" + std::to_string(port) + "/s/submit?code=" + code + "'");
  auto reply = parse_json_body(out);
  if (!reply || !reply->contains("data")) die("claim failed: " + out);
  // It returns an empty string when `data` has no downloadToken.
  return (*reply)["data"].value("downloadToken", "");
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  // The size is given in MiB; the default 2048 gives 2048 × 1024 × 1024 = 2147483648 bytes.
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  const std::uint64_t size = mib * 1024 * 1024;
  constexpr int kRuns = 3;

  char pattern[] = "/tmp/velmaren-share-bench-XXXXXX";
  // mkdtemp rewrites the X characters in place, so `pattern` then holds the new directory's path.
  if (::mkdtemp(pattern) == nullptr) die("mkdtemp failed");
  const std::filesystem::path dir = pattern;
  ::chmod(dir.c_str(), 0755);  // nginx workers read the file too
  const std::string file = (dir / "shared.bin").string();
  write_pattern_file(file, size);
  ::chmod(file.c_str(), 0644);

  // Our server: a database with one share of the file that needs no approval.
  HeadlessShell shell;
  AppHandle app(shell);
  {
    // The database lives in the same temporary directory and goes with it at the end.
    auto connection = db::open_database((dir / "velmaren.db").string());
    if (!connection) die(connection.error());
    if (Status schema = db::init_schema(*connection); !schema) die(schema.error());
    auto file_id = db::register_file_path(*connection, file, "shared.bin", std::nullopt, static_cast<std::int64_t>(size));
    if (!file_id) die(file_id.error());
    // The row is active, not one-time and needs no approval, so the same code can be claimed again
    // for every run. ?3 fills both timestamps.
    auto statement = db::prepare(
        *connection,
        "INSERT INTO shared_files (id, file_id, one_time, download_count, active, require_approval, created_at, "
        "updated_at) VALUES (?1, ?2, 0, 0, 1, 0, ?3, ?3)");
    if (!statement) die(statement.error());
    auto inserted = db::execute_sql_statement(
        std::move(*statement), {std::string("b3nc"), *file_id, static_cast<std::int64_t>(now_millis())});
    if (!inserted) die(inserted.error());
    // The connection moves into the state, so the server reads the share row inserted above.
    auto state = std::make_unique<AppState>("device-bench", std::move(*connection), "bench", std::vector<json>{},
                                            std::set<std::string>{}, false);
    app.manage_state(std::move(state));
  }
  PeerServer server;
  ListenerOptions options;
  options.bind_address = "127.0.0.1";
  // Port 0 lets the server pick a free port, and start returns it.
  options.port = 0;
  auto port = server.start(app, options);
  if (!port) die(port.error());

  // Warm the page cache, then measure.
  std::vector<double> ours;
  // `run` goes from 0 to kRuns inclusive, which is 4 fetches. Run 0 warms the page cache and is
  // discarded, leaving 3 figures.
  for (int run = 0; run <= kRuns; ++run) {
    // A fresh download token is claimed for each fetch.
    const std::string url = "http://127.0.0.1:" + std::to_string(*port) + "/s/dl/" + claim_token(*port, "b3nc");
    auto speed = curl_speed(url, size);
    if (!speed) die("download from our server failed");
    if (run > 0) ours.push_back(*speed);
  }
  // Our server is stopped before nginx starts, so the two never compete for the machine.
  server.stop();
  // Dividing by 1024 × 1024 turns bytes per second into MiB per second.
  const double ours_mib = median(ours) / (1024.0 * 1024.0);
  std::printf("share_download_velmaren %.1f MiB/s\n", ours_mib);

  const std::string nginx = find_nginx();
  if (nginx.empty()) {
    std::printf("nginx not found: no reference figure\n");
    std::filesystem::remove_all(dir);
    return 0;
  }
  const std::filesystem::path prefix = dir / "nginx";
  std::filesystem::create_directories(prefix);
  const std::uint16_t nginx_port = free_port();
  // nginx's root is `dir`, so /shared.bin is the very file our share serves.
  const pid_t nginx_pid = start_nginx(nginx, prefix, dir.string(), nginx_port);
  if (!wait_for_port(nginx_port)) die("nginx did not start; see " + (prefix / "error.log").string());
  std::vector<double> theirs;
  for (int run = 0; run <= kRuns; ++run) {
    auto speed = curl_speed("http://127.0.0.1:" + std::to_string(nginx_port) + "/shared.bin", size);
    if (!speed) die("download from nginx failed");
    if (run > 0) theirs.push_back(*speed);
  }
  ::kill(nginx_pid, SIGTERM);
  ::waitpid(nginx_pid, nullptr, 0);
  const double theirs_mib = median(theirs) / (1024.0 * 1024.0);
  std::printf("share_download_nginx %.1f MiB/s\n", theirs_mib);
  // Above 1 means our route was faster than nginx at the median.
  std::printf("ratio_vs_nginx %.2f x\n", ours_mib / theirs_mib);
  std::filesystem::remove_all(dir);
  return 0;
}
