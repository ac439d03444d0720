// The texts with which the peer client reports a peer it cannot reach, made by real sockets on
// loopback and compared with the table the pages' error vocabulary is tested over
// (web/tests/data/peerClientFailures.json), so that the pages learn of any change in them.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/helpers.h"
#include "peer_client/peer_http.h"
#include "peer_client/socket_io.h"
#include "support/file_io.h"
#include "support/scripted_http_server.h"

namespace velmaren {
namespace {

using testing::ScriptedConnection;
using testing::ScriptedHttpServer;

constexpr char kLoopback[] = "127.0.0.1";

std::string failure_of(const Result<json>& result) { return result ? std::string("(no failure)") : result.error(); }

// A TCP socket bound to a loopback port the system chose, and that port.
std::pair<int, std::uint16_t> bound_loopback_socket() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return {fd, ntohs(address.sin_port)};
}

// A loopback port with nothing listening on it.
std::uint16_t closed_port() {
  const auto [fd, port] = bound_loopback_socket();
  close(fd);
  return port;
}

std::string refused() { return failure_of(peer_get_json(kLoopback, closed_port(), "/api/v1/info", 2000)); }

std::string reset() {
  ScriptedHttpServer server([](ScriptedConnection& c) {
    c.read_request();
    const linger abort_on_close{1, 0};
    // The server closes the connection after the script: with a zero linger, by a reset.
    setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  });
  return failure_of(peer_get_json(kLoopback, server.port(), "/api/v1/info", 2000));
}

std::string would_block() {
  ScriptedHttpServer server([](ScriptedConnection& c) {
    c.read_request();
    c.hold();
  });
  const std::string text = failure_of(peer_get_json(kLoopback, server.port(), "/api/v1/info", 200));
  server.release();
  return text;
}

// A listener whose accept queue is full drops further connection attempts, which then time out.
std::string connect_timed_out() {
  const auto [listener, port] = bound_loopback_socket();
  listen(listener, 0);
  const auto target = peer_client::parse_socket_address(kLoopback, port);
  std::string text = "(no failure)";
  std::vector<UniqueFd> queued;
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto connected = peer_client::connect_with_timeout(*target, 300);
    if (!connected) {
      text = connected.error();
      break;
    }
    queued.push_back(std::move(*connected));
  }
  close(listener);
  return text;
}

// A write after this side has shut its sending half.
std::string broken_pipe() {
  ScriptedHttpServer server([](ScriptedConnection& c) { c.read_to_end(); });
  const auto target = peer_client::parse_socket_address(kLoopback, server.port());
  auto connected = peer_client::connect_with_timeout(*target, 2000);
  if (!connected) return connected.error();
  shutdown(connected->get(), SHUT_WR);
  const Status sent = peer_client::send_all(connected->get(), "GET / HTTP/1.1\r\n\r\n");
  return sent ? std::string("(no failure)") : sent.error();
}

// In a network namespace of its own (loopback only and down), every address but loopback is
// unreachable: the connect fails at once and nothing leaves the machine. Needs root.
std::string network_unreachable() {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "(no pipe)";
  const pid_t child = fork();
  if (child == 0) {
    std::string text = "(no namespace)";
    if (unshare(CLONE_NEWNET) == 0) {
      const auto target = peer_client::parse_socket_address("192.0.2.1", 38888);
      auto connected = peer_client::connect_with_timeout(*target, 500);
      text = connected ? "(no failure)" : connected.error();
    }
    (void)!write(pipe_fds[1], text.data(), text.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  close(pipe_fds[0]);
  waitpid(child, nullptr, 0);
  return text;
}

// Failures that loopback cannot cause come from the same writer as every socket failure.
std::string written(int error_number) { return error_to_string(error_number); }

// Guards the pages' failure table against drift in what the client writes: a changed text would
// leave the user with a raw system message instead of the network table's words.
TEST(PeerClientFailureTexts, MatchThePagesTable) {
  const std::map<std::string, std::function<std::string()>> producers = {
      {"refused", refused},
      {"reset", reset},
      {"broken pipe", broken_pipe},
      {"connect timed out", connect_timed_out},
      {"would block", would_block},
      {"network unreachable", network_unreachable},
      {"no route", [] { return written(EHOSTUNREACH); }},
      {"address not available", [] { return written(EADDRNOTAVAIL); }},
  };
  const json table = json::parse(testing::read_file(VELMAREN_WEB_TEST_DATA "/peerClientFailures.json"));
  ASSERT_EQ(table.size(), producers.size());
  for (const json& row : table) {
    const std::string failure = row.at("failure").get<std::string>();
    SCOPED_TRACE(failure);
    ASSERT_TRUE(producers.count(failure));
    const std::string text = producers.at(failure)();
    if (text == "(no namespace)") {
      // Without root no namespace can be made; the text is then checked as written.
      EXPECT_EQ(written(ENETUNREACH), row.at("text").get<std::string>());
      continue;
    }
    EXPECT_EQ(text, row.at("text").get<std::string>());
  }
}

}  // namespace
}  // namespace velmaren
