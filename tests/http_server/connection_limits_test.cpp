// How the listener keeps one peer from holding every connection: a cap per peer address and a
// deadline for the whole header block.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "http_server/limits.h"
#include "http_server/listener.h"
#include "support/state/app_fixture.h"
#include "support/http_server/socket_client.h"

namespace velmaren {
namespace {

using namespace std::chrono_literals;
using testing::connect_loopback;
using testing::read_until_closed;
using testing::send_bytes;
using testing::status_line_of;

const std::string kHeartbeat = "GET /api/v1/heartbeat HTTP/1.1\r\n\r\n";

class ConnectionLimitsTest : public ::testing::Test {
 protected:
  std::uint16_t start(ListenerOptions options) {
    options.bind_address = "127.0.0.1";
    options.port = 0;
    auto bound = server_.start(fixture_.app(), options);
    EXPECT_TRUE(bound.ok()) << bound.error();
    return bound.ok() ? *bound : 0;
  }

  testing::AppFixture fixture_;
  PeerServer server_;
};

TEST_F(ConnectionLimitsTest, ConnectionOverTheAddressCapIsClosedWhileTheOthersAreServed) {
  ListenerOptions options;
  // Neither deadline may decide here, however slow the machine.
  options.header_time_limit = 60s;
  options.socket_timeout = 60s;
  ASSERT_EQ(options.max_connections_per_address, kDefaultMaxConnectionsPerAddress);
  const std::uint16_t port = start(options);
  ASSERT_NE(port, 0);

  // Each holds a connection with an unfinished head, as a slow client would.
  std::vector<UniqueFd> held;
  for (std::size_t i = 0; i < kDefaultMaxConnectionsPerAddress; ++i) {
    held.push_back(connect_loopback(port));
    ASSERT_TRUE(held.back().valid());
    ASSERT_TRUE(send_bytes(held.back().get(), "G"));
  }
  UniqueFd over = connect_loopback(port);
  ASSERT_TRUE(over.valid());
  (void)send_bytes(over.get(), kHeartbeat);
  const testing::Reply refused = read_until_closed(over.get(), 8s);
  EXPECT_TRUE(refused.closed);
  EXPECT_EQ(refused.bytes, "");

  for (std::size_t i = 0; i < held.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(send_bytes(held[i].get(), kHeartbeat.substr(1)));
    EXPECT_EQ(status_line_of(read_until_closed(held[i].get(), 10s).bytes), "HTTP/1.1 200 OK");
  }
  held.clear();

  // The places are given back: the address is served again (the count drops just after the
  // close the client sees, so a refusal or two may come first).
  std::string status;
  for (int attempt = 0; attempt < 100 && status.empty(); ++attempt) {
    UniqueFd again = connect_loopback(port);
    (void)send_bytes(again.get(), kHeartbeat);
    status = status_line_of(read_until_closed(again.get(), 10s).bytes);
    if (status.empty()) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(status, "HTTP/1.1 200 OK");
}

// The deadline counts from accept for the whole header block, however often bytes arrive; the
// body is not under it.
TEST_F(ConnectionLimitsTest, HeaderBlockMustArriveBeforeTheDeadline) {
  ListenerOptions options;
  options.header_time_limit = 600ms;
  options.socket_timeout = 10s;
  const std::uint16_t port = start(options);
  ASSERT_NE(port, 0);

  struct Case {
    const char* note;
    std::string head;
    std::string body;
    std::chrono::milliseconds gap;  // between single bytes of what trickles
    bool head_trickles;             // else the body trickles
    std::string status_line;  // empty: dropped without a reply
  };
  const Case cases[] = {
      {"head trickled past the deadline", "GET /api/v1/heartbeat HTTP/1.1\r\nX-Pad: " + std::string(60, 'p') + "\r\n\r\n",
       "", 50ms, true, ""},
      {"body trickled past the deadline", "POST /api/v1/files/upload HTTP/1.1\r\nContent-Length: 24\r\n\r\n",
       std::string(24, 'b'), 50ms, false, "HTTP/1.1 404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    UniqueFd fd = connect_loopback(port);
    ASSERT_TRUE(fd.valid());
    const auto start_time = std::chrono::steady_clock::now();
    const auto trickle = [&](const std::string& text) {
      for (char byte : text) {
        if (!send_bytes(fd.get(), std::string(1, byte))) return;
        std::this_thread::sleep_for(c.gap);
      }
    };
    if (c.head_trickles) {
      trickle(c.head);
    } else {
      ASSERT_TRUE(send_bytes(fd.get(), c.head));
      trickle(c.body);
    }
    const testing::Reply reply = read_until_closed(fd.get(), 10s);
    EXPECT_TRUE(reply.closed);
    if (!c.status_line.empty()) {
      EXPECT_EQ(status_line_of(reply.bytes), c.status_line);
    } else {
      EXPECT_EQ(reply.bytes, "");
      EXPECT_GE(std::chrono::steady_clock::now() - start_time, 550ms);
    }
  }
}

}  // namespace
}  // namespace velmaren
