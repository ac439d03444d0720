/*
 * Tests the UDP discovery responder at two levels. serve_discovery_requests runs against a
 * ScriptedEndpoint and a FakeClock, so request parsing, replies, error logging and the receive
 * backoff are checked without sockets. udp_discovery_responder runs on a real loopback socket, on
 * a jthread, with an AppState and an env that points it at a free port. The scripted endpoint
 * serves its queued outcomes in order and ends the loop once they are used up; the fake clock
 * records each pause it is asked for instead of sleeping. Every reply must equal kReply byte for
 * byte and go back to the request's source port.
 */
#include "discovery/responder.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "support/discovery/fake_clock.h"
#include "support/recording_shell.h"

namespace velmaren::discovery {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;

sockaddr_in loopback(std::uint16_t port) { return *ipv4_endpoint("127.0.0.1", port); }

// An endpoint that plays a script of receive outcomes and records what was sent; when the
// script is used up it reports stop.
class ScriptedEndpoint final : public DatagramEndpoint {
 public:
  // Source port 40000 unless given, so tests can tell replies to different senders apart by port.
  void datagram(std::string bytes, std::uint16_t port = 40000) {
    ReceiveOutcome outcome;
    outcome.kind = ReceiveOutcome::Kind::datagram;
    outcome.datagram = {std::move(bytes), loopback(port)};
    script_.push_back(outcome);
  }
  void error(std::string text) {
    ReceiveOutcome outcome;
    outcome.kind = ReceiveOutcome::Kind::error;
    outcome.error = std::move(text);
    script_.push_back(outcome);
  }
  void fail_sends(bool fail) { fail_sends_ = fail; }

  // Each receive must ask for exactly kResponderBufferSize bytes.
  ReceiveOutcome receive(std::size_t max_bytes) override {
    EXPECT_EQ(max_bytes, kResponderBufferSize);
    // A default outcome is what the class comment calls reporting stop, which is how the loop
    // under test ends.
    if (script_.empty()) return {};
    ReceiveOutcome next = std::move(script_.front());
    script_.pop_front();
    return next;
  }
  Status send_to(std::string_view bytes, const sockaddr_in& target) override {
    // A failing send records nothing and returns an ENETUNREACH error detail for the responder to
    // log.
    if (fail_sends_) return Err(os_error_detail(ENETUNREACH));
    sent.push_back({std::string(bytes), target});
    return Status::success();
  }

  std::vector<Datagram> sent;

 private:
  std::deque<ReceiveOutcome> script_;
  bool fail_sends_ = false;
};

const json kDevice = {{"id", "device-self"}, {"name", "Desk"}};
// The exact reply bytes: the device object wrapped with the response type, keys in this order.
const std::string kReply = R"({"device":{"id":"device-self","name":"Desk"},"type":"VELMAREN_RESPONSE"})";

TEST(Responder, DropsBadDatagramsAndAnswersTheNextGoodOne) {
  ScriptedEndpoint endpoint;
  endpoint.datagram("garbage");
  endpoint.datagram(std::string(3000, '{'));
  endpoint.datagram(R"({"type":"DISCOVER"})");
  endpoint.datagram("VELMAREN_DISCOVER", 40001);
  endpoint.datagram(R"({"type":"discover"})", 40002);
  FakeClock clock;
  serve_discovery_requests(endpoint, [] { return kDevice; }, clock, {});
  // Only the plain tag and the JSON with the lower-case type "discover" get answers; garbage, the
  // 3000-byte run of braces and the upper-case "DISCOVER" get none.
  ASSERT_EQ(endpoint.sent.size(), 2u);
  EXPECT_EQ(endpoint.sent[0].bytes, kReply);
  EXPECT_EQ(ntohs(endpoint.sent[0].source.sin_port), 40001) << "the reply goes to the request's port";
  EXPECT_EQ(ntohs(endpoint.sent[1].source.sin_port), 40002);
}

// Receive errors: one line each, the loop goes on; repeated errors pause with a growing backoff
// instead of spinning, and a datagram resets it.
TEST(Responder, BacksOffOnRepeatedReceiveErrors) {
  ScriptedEndpoint endpoint;
  // Ten errors, one datagram, two errors: the first error of a run never pauses, errors 2 to 10
  // pause 10 ms doubling up to the 1000 ms cap (nine pauses), the datagram resets the count, and
  // the final second error pauses 10 ms again, ten pauses in all.
  for (int i = 0; i < 10; ++i) endpoint.error("Resource temporarily unavailable (os error 11)");
  endpoint.datagram("VELMAREN_DISCOVER");
  endpoint.error("again");
  endpoint.error("again");
  FakeClock clock;
  ::testing::internal::CaptureStderr();
  serve_discovery_requests(endpoint, [] { return kDevice; }, clock, {});
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(endpoint.sent.size(), 1u) << "the loop survived the errors";
  const std::vector<std::chrono::milliseconds> expected = {10ms, 20ms, 40ms, 80ms, 160ms, 320ms,
                                                           640ms, 1000ms, 1000ms, 10ms};
  EXPECT_EQ(clock.sleeps(), expected);
  EXPECT_NE(log.find("[pc-qelt/responder] recv_from error: Resource temporarily unavailable (os error 11)\n"),
            std::string::npos);
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = log.find("recv_from error", at)) != std::string::npos; ++at) ++lines;
  // Twelve error lines, one per scripted error.
  EXPECT_EQ(lines, 12u);
}

TEST(Responder, BackoffTable) {
  struct Case {
    unsigned errors;
    std::chrono::milliseconds pause;
  };
  // The pause is 0 for 0 or 1 errors, then 10 ms doubled for each further error: 8 gives 10·2^6 =
  // 640 ms, 9 would give 1280 and is capped at 1000, and four billion must stay capped rather than
  // overflow.
  const Case cases[] = {{0, 0ms}, {1, 0ms}, {2, 10ms}, {3, 20ms}, {8, 640ms}, {9, 1000ms}, {4000000000u, 1000ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errors);
    EXPECT_EQ(receive_error_backoff(c.errors), c.pause);
  }
}

TEST(Responder, SendFailureIsLoggedInDetailAndTheLoopGoesOn) {
  ScriptedEndpoint endpoint;
  endpoint.fail_sends(true);
  endpoint.datagram("VELMAREN_DISCOVER", 40005);
  endpoint.datagram("VELMAREN_DISCOVER", 40006);
  FakeClock clock;
  ::testing::internal::CaptureStderr();
  serve_discovery_requests(endpoint, [] { return kDevice; }, clock, {});
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The log shows the target address and a structured OS error detail; the second failure is
  // logged too, so the loop goes on after a failed send.
  EXPECT_NE(log.find("[pc-qelt/responder] Failed to send response back to 127.0.0.1:40005: Os {\n    code: "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("127.0.0.1:40006"), std::string::npos);
}

// A stop request ends a backoff pause at once.
TEST(Responder, StopEndsTheLoopDuringABackoff) {
  ScriptedEndpoint endpoint;
  for (int i = 0; i < 5; ++i) endpoint.error("e");
  std::stop_source stop;
  FakeClock clock;
  // The hook requests stop at the first pause, which comes at the second error; the three errors
  // left are never read.
  clock.set_hook([&](std::size_t, std::chrono::milliseconds) { stop.request_stop(); });
  ::testing::internal::CaptureStderr();
  serve_discovery_requests(endpoint, [] { return kDevice; }, clock, stop.get_token());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(clock.sleeps().size(), 1u);
}

// The real socket on 127.0.0.1: a discover request (both datagrams) from an ephemeral port gets
// two identical replies at that port; the thread ends when stop is requested.
class LoopbackResponder : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.manage_state(std::make_unique<AppState>());
    env_.responder_address = "127.0.0.1";
    env_.discovery_port = 0;
    // Port 0 would bind a port nobody knows: bind a fixed free one first.
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any = loopback(0);
    ::bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any);
    socklen_t length = sizeof any;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&any), &length);
    ::close(probe);
    env_.discovery_port = ntohs(any.sin_port);
    // The info wrapper carries service and success fields, but kReply holds only the "data" object
    // as the device.
    env_.device_info = [](const AppHandle&) {
      return json{{"service", "velmaren"}, {"success", true}, {"data", kDevice}};
    };
  }

  ::velmaren::testing::RecordingShell shell_;
  AppHandle app_{shell_};
  DiscoveryEnv env_;
};

// Collects datagrams until one poll waits wait_ms with nothing to read, or a recv fails.
std::vector<std::string> receive_all(int fd, int wait_ms) {
  std::vector<std::string> out;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return out;
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0) return out;
    out.emplace_back(buffer, static_cast<std::size_t>(got));
  }
}

TEST_F(LoopbackResponder, AnswersBothRequestDatagramsAtTheSourcePort) {
  Status ended;
  // ended is written on the responder thread and read only after join.
  std::jthread responder([&](std::stop_token stop) { ended = udp_discovery_responder(app_, env_, stop); });
  const sockaddr_in target = loopback(env_.discovery_port);
  const auto send_from = [&](int fd, std::string_view datagram) {
    ::sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target),
             sizeof target);
  };
  // The responder may not be bound yet: ping until it answers. The pings come from a socket of
  // their own, so that a late answer to one of them can never be counted below.
  {
    const int pinger = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool answered = false;
    // Up to 100 pings, each waiting 100 ms for an answer.
    for (int attempt = 0; attempt < 100 && !answered; ++attempt) {
      send_from(pinger, kDiscoverTag);
      answered = !receive_all(pinger, 100).empty();
    }
    ::close(pinger);
    ASSERT_TRUE(answered);
  }
  const int client = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const auto send = [&](std::string_view datagram) { send_from(client, datagram); };
  send(kDiscoverTag);
  send(kDiscoverJson);
  std::vector<std::string> replies;
  // Waits up to 100 rounds for both replies; they may arrive over several rounds.
  for (int waited = 0; waited < 100 && replies.size() < 2; ++waited) {
    for (auto& reply : receive_all(client, 100)) replies.push_back(std::move(reply));
  }
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], kReply);
  EXPECT_EQ(replies[1], kReply);
  // A request of any other type gets no answer within 300 ms.
  send("{\"type\":\"scan\"}");
  EXPECT_TRUE(receive_all(client, 300).empty());
  ::close(client);
  responder.request_stop();
  responder.join();
  // A stop request is a clean end, so the status must be success.
  EXPECT_TRUE(ended.ok());
}

TEST_F(LoopbackResponder, PortInUseEndsWithTheBindError) {
  // The holder takes the port first, so the responder's bind fails; it runs here on the test
  // thread with an empty stop token and returns at once.
  const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in taken = loopback(env_.discovery_port);
  ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&taken), sizeof taken), 0);
  ::testing::internal::CaptureStderr();
  const Status ended = udp_discovery_responder(app_, env_, {});
  const std::string log = ::testing::internal::GetCapturedStderr();
  ::close(holder);
  EXPECT_FALSE(ended.ok());
  // On a bind failure the log holds exactly this one line, which includes the returned error text.
  EXPECT_EQ(log, "[pc-qelt/responder] failed to bind UDP " + std::to_string(env_.discovery_port) + ": " +
                     ended.error() + "\n");
  EXPECT_NE(ended.error().find("Address already in use"), std::string::npos);
}

}  // namespace
}  // namespace velmaren::discovery
