// The real program, started as a child process. The whole test binary first moves into a
// network namespace of its own with only loopback, so the program's broadcasts, scans and
// heartbeats can never leave it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/child_process.h"
#include "core/helpers.h"
#include "support/temp_dir.h"

#include <sqlite3.h>

namespace velmaren {
namespace {

using namespace std::chrono_literals;

std::string g_isolation_failure;

// Enters a new network namespace and brings its loopback up; answers why not, or "".
std::string isolate_network() {
  if (::unshare(CLONE_NEWNET) != 0) return "cannot create a network namespace (needs root)";
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::snprintf(request.ifr_name, IFNAMSIZ, "lo");
  const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
  if (fd >= 0) ::close(fd);
  if (!up) return "cannot bring up loopback in the test namespace";
  // Local ports are drawn from this range; with 38888 inside it, a client probing the port
  // before the program listens can connect to itself (same local and remote port) and then
  // holds the port, so the program's bind fails and the probe waits for a reply forever.
  // Likewise a test server on port 0 could take it. The range belongs to this namespace.
  const int range = ::open("/proc/sys/net/ipv4/ip_local_port_range", O_WRONLY | O_CLOEXEC);
  const std::string ports = "40000 60999\n";
  const bool narrowed = range >= 0 && ::write(range, ports.data(), ports.size()) == static_cast<ssize_t>(ports.size());
  if (range >= 0) ::close(range);
  return narrowed ? "" : "cannot narrow the local port range in the test namespace";
}

// One GET on 127.0.0.1; the whole reply, or "" when nothing answered.
std::string http_get(std::uint16_t port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A reply that never comes fails the test instead of hanging it.
  const timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

json info_data(const std::string& reply) {
  const auto body = reply.find("\r\n\r\n");
  if (body == std::string::npos) return nullptr;
  auto parsed = parse_json_body(reply.substr(body + 4));
  return parsed.ok() ? parsed->value("data", json()) : json();
}

class Program {
 public:
  // `soft_descriptors` above 0: the program starts with that soft descriptor limit, as from a
  // desktop session's default.
  explicit Program(const std::string& home, std::vector<std::string> env = {}, rlim_t soft_descriptors = 0) {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (soft_descriptors > 0) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = soft_descriptors;
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
      ::setenv("HOME", home.c_str(), 1);
      ::unsetenv("XDG_DATA_HOME");
      ::unsetenv("XDG_CONFIG_HOME");
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
      ::unsetenv("VELMAREN_STATISTICS_BASE_URL");
      ::unsetenv("VELMAREN_STATISTICS_APP_ID");
      for (auto& entry : env) ::putenv(entry.data());
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::execl(VELMAREN_PROGRAM, VELMAREN_PROGRAM, static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Waits until /api/v1/info answers; its "data" member. The limit only guards against a
  // hang: a loaded machine may take seconds to start the program.
  json wait_ready() {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      json data = info_data(http_get(38888, "/api/v1/info"));
      if (data.is_object()) return data;
      std::this_thread::sleep_for(50ms);
    }
    return nullptr;
  }

  pid_t pid() const { return pid_; }

  // Sends SIGTERM; answers the exit code, or -1 when the program did not end within `limit`.
  int terminate(std::chrono::milliseconds limit, std::chrono::milliseconds* took = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    ::kill(pid_, SIGTERM);
    while (std::chrono::steady_clock::now() - start < limit) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        if (took) *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

std::string database_file(const testing::TempDir& home) {
  return home.file(".local/share/app.velmaren.pc/velmaren.db");
}

std::string read_setting(const std::string& path, const std::string& key) {
  sqlite3* db = nullptr;
  std::string value = "<absent>";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT value FROM settings WHERE key = ?1", -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(statement) == SQLITE_ROW) value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return value;
}

void write_setting(const std::string& path, const std::string& key, const std::string& value) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "UPDATE settings SET value = ?2 WHERE key = ?1", -1, &statement, nullptr);
  sqlite3_bind_text(statement, 1, key.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(statement, 2, value.c_str(), -1, SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_isolation_failure.empty()) GTEST_SKIP() << g_isolation_failure;
  }
  testing::TempDir home_;
};

TEST_F(ProgramTest, StartsServesAndKeepsItsIdentity) {
  std::string first_id;
  {
    Program program(home_.path().string());
    const json info = program.wait_ready();
    ASSERT_TRUE(info.is_object()) << "the program did not answer /api/v1/info";
    first_id = info.value("id", "");
    EXPECT_TRUE(std::regex_match(first_id, std::regex("^device-[0-9a-f-]{36}$"))) << first_id;
    EXPECT_EQ(info.value("platform", ""), "linux");
    std::chrono::milliseconds took{};
    EXPECT_EQ(program.terminate(10s, &took), 0);
  }
  struct stat info {};
  ASSERT_EQ(::stat(database_file(home_).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(home_.file(".local/share/app.velmaren.pc").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(read_setting(database_file(home_), "deviceId"), first_id);

  {
    Program again(home_.path().string());
    EXPECT_EQ(again.wait_ready().value("id", ""), first_id);
    EXPECT_EQ(again.terminate(10s), 0);
  }

  write_setting(database_file(home_), "deviceId", "abc-123");
  Program replaced(home_.path().string());
  const std::string new_id = replaced.wait_ready().value("id", "");
  EXPECT_NE(new_id, first_id);
  EXPECT_EQ(new_id.rfind("device-", 0), 0u);
  EXPECT_EQ(replaced.terminate(10s), 0);
  EXPECT_EQ(read_setting(database_file(home_), "deviceId"), new_id);
}

// The soft limit on open files of a running process, from /proc; 0 when it cannot be read.
unsigned long long soft_file_limit(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (line.rfind("Max open files", 0) == 0) return std::strtoull(line.c_str() + 26, nullptr, 10);
  }
  return 0;
}

// Slow-header clients from 127.0.0.2: each socket gets one byte a second and never ends its
// header block; a socket the server dropped is opened again, so the pressure never lets up.
class Tricklers {
 public:
  Tricklers(std::size_t count, std::uint16_t port) : port_(port), fds_(count, -1) {
    thread_ = std::thread([this] { run(); });
  }
  ~Tricklers() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  std::size_t reopened() const { return reopened_.load(); }

 private:
  int open_one() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  void run() {
    for (int& fd : fds_) fd = open_one();
    while (!stop_) {
      for (int& fd : fds_) {
        if (fd >= 0 && ::send(fd, "G", 1, MSG_NOSIGNAL) == 1) continue;
        if (fd >= 0 && (errno == EAGAIN || errno == ENOTCONN)) continue;  // still connecting
        if (fd >= 0) ::close(fd);
        fd = open_one();
        ++reopened_;
      }
      for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(100ms);
    }
  }
  std::uint16_t port_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> reopened_{0};
  std::thread thread_;
};

TEST_F(ProgramTest, OneAddressWithSlowHeadersCannotStarveAnother) {
  // The test itself holds over a thousand sockets.
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max < 4096) GTEST_SKIP() << "the hard descriptor limit is too low for 1,100 sockets";
  if (own.rlim_cur < 4096) {
    own.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
  }
  Program program(home_.path().string(), {}, 1024);
  ASSERT_TRUE(program.wait_ready().is_object());
  EXPECT_EQ(soft_file_limit(program.pid()), std::min<unsigned long long>(own.rlim_max, 65536));

  Tricklers tricklers(1100, 38888);
  // Three requests spread past the header deadline of the first slow clients (10 s), when
  // they are dropped and open again.
  for (const auto wait : {1500ms, 5000ms, 6000ms}) {
    std::this_thread::sleep_for(wait);
    const auto start = std::chrono::steady_clock::now();
    const json info = info_data(http_get(38888, "/api/v1/info"));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(info.is_object());
    EXPECT_LT(took, 2s);
  }
  EXPECT_GT(tricklers.reopened(), 0u);  // slow clients were closed, not all held
  EXPECT_EQ(program.terminate(10s), 0);
}

// A one-request-at-a-time HTTP server on 127.0.0.1 that records request lines.
class ReportServer {
 public:
  ReportServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 8);
    thread_ = std::thread([this] { serve(); });
  }
  ~ReportServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::string head;
      char buffer[1024];
      ssize_t n;
      while (head.find("\r\n\r\n") == std::string::npos && (n = ::recv(client, buffer, sizeof buffer, 0)) > 0) {
        head.append(buffer, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(head.substr(0, head.find("\r\n")));
      }
      const std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

TEST_F(ProgramTest, UsageReportIsSentOnceAndRemembered) {
  ReportServer server;
  const std::vector<std::string> env = {
      "VELMAREN_STATISTICS_BASE_URL=http://127.0.0.1:" + std::to_string(server.port()),
      "VELMAREN_STATISTICS_APP_ID=7"};
  {
    Program program(home_.path().string(), env);
    ASSERT_TRUE(program.wait_ready().is_object());
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline &&
           read_setting(database_file(home_), "app-statistics-reported") != "true") {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(read_setting(database_file(home_), "app-statistics-reported"), "true");
    EXPECT_EQ(program.terminate(10s), 0);
  }
  {
    Program program(home_.path().string(), env);
    ASSERT_TRUE(program.wait_ready().is_object());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(program.terminate(10s), 0);
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], "HEAD /v1/public/statistics/7/addOnly?from=linux HTTP/1.1");
}

TEST_F(ProgramTest, NoReportWithoutAnAddress) {
  Program program(home_.path().string());
  ASSERT_TRUE(program.wait_ready().is_object());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(program.terminate(10s), 0);
  EXPECT_EQ(read_setting(database_file(home_), "app-statistics-reported"), "<absent>");
}

// The background scan starts 5 s after the setup; with an interface on a test-only /24 it runs
// for about 2 s (datagram window, 254 probes that nothing answers) on a veth pair that lives
// only in this test's namespace. SIGTERM in the middle of it
// still ends the program within 2 s.
TEST_F(ProgramTest, StopsWithinTwoSecondsDuringAScan) {
  for (const std::vector<std::string>& step :
       {std::vector<std::string>{"ip", "link", "add", "eth0", "type", "veth", "peer", "name", "eth1"},
        std::vector<std::string>{"ip", "addr", "add", "192.0.2.1/24", "dev", "eth0"},
        std::vector<std::string>{"ip", "link", "set", "eth0", "up"},
        std::vector<std::string>{"ip", "link", "set", "eth1", "up"}}) {
    auto outcome = run_and_wait(step);
    if (!outcome.ok() || outcome->exit_code != 0) GTEST_SKIP() << "cannot add a veth pair in the test namespace";
  }
  Program program(home_.path().string());
  ASSERT_TRUE(program.wait_ready().is_object());
  std::this_thread::sleep_for(5600ms);
  std::chrono::milliseconds took{};
  EXPECT_EQ(program.terminate(2000ms, &took), 0);
  EXPECT_LT(took.count(), 2000);
}

}  // namespace
}  // namespace velmaren

int main(int argc, char** argv) {
  // Before any thread exists: the namespace applies to this process and its children.
  velmaren::g_isolation_failure = velmaren::isolate_network();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
