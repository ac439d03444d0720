// Requests per second of the peer server's heartbeat, one request per connection, with 1 and
// 64 concurrent clients on loopback (wrk), beside nginx serving a small static file with
// "Connection: close" in the same run. The bar is about the 64-client rate.
//
// Usage: build/bench/bench_server_bench [seconds per run, default 3]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "program/headless_shell.h"
#include "state/app_state.h"
#include "http_server/listener.h"

// Passed to posix_spawnp so that wrk and nginx inherit this process's environment.
extern char** environ;

namespace {

using namespace velmaren;

// Runs a program with an argument vector and gives back its standard output.
std::optional<std::string> run_capture(const std::vector<std::string>& args) {
  // O_CLOEXEC keeps both pipe ends out of the child, but the dup2 file action gives the child a
  // copy of the write end on fd 1 that stays open across exec.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  // The loop collects output until end-of-file or a read error.
  std::string output;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(got));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The output is returned whatever the child's exit status was.
  return output;
}

// Binding to port 0 makes the kernel choose a free loopback port; getsockname reads that number
// back and the socket is closed so nginx can bind it.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A successful TCP connect means something is listening; this is used to poll for nginx coming up.
bool port_answers(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

struct WrkFigures {
  double requests_per_second = 0;
  long errors = 0;
};

WrkFigures run_wrk(const std::string& url, int connections, int seconds) {
  // wrk gets at most 4 threads and never more threads than connections, so a 1-connection run uses
  // 1 thread.
  const int threads = std::min(connections, 4);
  auto output = run_capture({"wrk", "-t", std::to_string(threads), "-c", std::to_string(connections), "-d",
                             std::to_string(seconds) + "s", "-H", "Connection: close", url});
  WrkFigures figures;
  if (!output) return figures;
  std::smatch match;
  // Each figure is parsed from wrk's text report; a line that is missing leaves that figure at 0.
  if (std::regex_search(*output, match, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
    figures.requests_per_second = std::stod(match[1]);
  }
  if (std::regex_search(*output, match, std::regex(R"(Non-2xx or 3xx responses:\s+([0-9]+))"))) {
    figures.errors += std::stol(match[1]);
  }
  if (std::regex_search(*output,
                        match, std::regex(R"(Socket errors: connect ([0-9]+), read ([0-9]+), write ([0-9]+), timeout ([0-9]+))"))) {
    // This sums the connect, write and timeout counts; the read count in match[2] is not added.
    figures.errors += std::stol(match[1]) + std::stol(match[3]) + std::stol(match[4]);
  }
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  // The number of seconds per wrk run, which defaults to 3.
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
  ::signal(SIGPIPE, SIG_IGN);

  HeadlessShell shell;
  AppHandle app(shell);
  app.manage_state(std::make_unique<AppState>("device-00000000-0000-4000-8000-000000000000", db::Connection(),
                                              "Bench Desk", std::vector<json>{}, std::set<std::string>{}, false));
  PeerServer server;
  ListenerOptions options;
  options.bind_address = "127.0.0.1";
  // Port 0 lets the server pick a free port, and start returns the chosen port.
  options.port = 0;
  auto port = server.start(app, options);
  if (!port) {
    std::fprintf(stderr, "server did not start: %s\n", port.error().c_str());
    return 1;
  }

  // nginx on a static file of about the heartbeat's size, keep-alive off so every reply closes.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("velmaren-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "www");
  // The body matches the heartbeat's JSON reply, so nginx sends a comparable number of bytes.
  std::ofstream(dir / "www" / "heartbeat.json")
      << R"({"data":{"deviceId":"device-00000000-0000-4000-8000-000000000000","deviceName":"Bench Desk","online":true,"timestamp":1765843200000},"service":"velmaren","success":true})";
  // nginx's port is chosen here and written into its config below.
  const std::uint16_t nginx_port = free_port();
  // keepalive_timeout 0 closes every reply, matching wrk's "Connection: close" header, and 4096
  // worker connections leaves ample room for 64 clients.
  std::ofstream(dir / "nginx.conf") << "worker_processes auto;\nuser root;\npid " << (dir / "nginx.pid").string()
                                    << ";\nerror_log " << (dir / "error.log").string()
                                    << ";\nevents { worker_connections 4096; }\nhttp {\n  access_log off;\n"
                                       "  keepalive_timeout 0;\n  client_body_temp_path " << (dir / "tmp").string()
                                    << ";\n  server {\n    listen 127.0.0.1:" << nginx_port << ";\n    root "
                                    << (dir / "www").string() << ";\n  }\n}\n";
  std::vector<std::string> nginx_args = {"nginx", "-p", dir.string(), "-c", (dir / "nginx.conf").string(), "-g",
                                         "daemon off;"};
  std::vector<char*> nginx_argv;
  for (auto& a : nginx_args) nginx_argv.push_back(a.data());
  nginx_argv.push_back(nullptr);
  pid_t nginx_pid = 0;
  // If the spawn fails, only the nginx rounds are skipped and their figures stay 0.
  const bool nginx_started =
      ::posix_spawnp(&nginx_pid, "nginx", nullptr, nullptr, nginx_argv.data(), environ) == 0;
  // The loop polls up to 200 times at 10 ms, about 2 s, and continues even if nginx never answers.
  for (int i = 0; nginx_started && i < 200 && !port_answers(nginx_port); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  const std::string ours = "http://127.0.0.1:" + std::to_string(*port) + "/api/v1/heartbeat";
  const std::string theirs = "http://127.0.0.1:" + std::to_string(nginx_port) + "/heartbeat.json";
  // Rounds alternate between the two servers so that a change in the machine's load during the
  // run affects both alike; each figure is the mean over its rounds.
  constexpr int kRounds = 3;
  WrkFigures ours_1, ours_64, nginx_1, nginx_64;
  // Each round adds a third of its rate, so after kRounds rounds the sum is the mean. Errors are
  // summed rather than averaged.
  auto add = [](WrkFigures& sum, const WrkFigures& round) {
    sum.requests_per_second += round.requests_per_second / kRounds;
    sum.errors += round.errors;
  };
  for (int round = 0; round < kRounds; ++round) {
    add(ours_1, run_wrk(ours, 1, seconds));
    if (nginx_started) add(nginx_1, run_wrk(theirs, 1, seconds));
    add(ours_64, run_wrk(ours, 64, seconds));
    if (nginx_started) add(nginx_64, run_wrk(theirs, 64, seconds));
  }
  // SIGQUIT asks nginx to shut down gracefully, and waitpid reaps the master process.
  if (nginx_started) {
    ::kill(nginx_pid, SIGQUIT);
    int status = 0;
    ::waitpid(nginx_pid, &status, 0);
  }
  server.stop();
  // The error_code overload keeps a failed removal from throwing.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);

  std::printf("heartbeat_rps_1_client %.0f req/s\n", ours_1.requests_per_second);
  std::printf("heartbeat_rps_64_clients %.0f req/s\n", ours_64.requests_per_second);
  std::printf("heartbeat_errors %ld count\n", ours_1.errors + ours_64.errors);
  std::printf("nginx_rps_1_client %.0f req/s\n", nginx_1.requests_per_second);
  std::printf("nginx_rps_64_clients %.0f req/s\n", nginx_64.requests_per_second);
  std::printf("nginx_errors %ld count\n", nginx_1.errors + nginx_64.errors);
  // The ratio prints 0 when nginx gave no rate, which avoids dividing by zero.
  std::printf("ratio_vs_nginx_1_client %.2f x\n",
              nginx_1.requests_per_second > 0 ? ours_1.requests_per_second / nginx_1.requests_per_second : 0.0);
  std::printf("ratio_vs_nginx %.2f x\n",
              nginx_64.requests_per_second > 0 ? ours_64.requests_per_second / nginx_64.requests_per_second : 0.0);
  // The program exits 0 even when wrk reported errors; those are only printed.
  return 0;
}
