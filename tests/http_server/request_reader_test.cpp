#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "http_server/limits.h"
#include "http_server/listener.h"
#include "http_server/transfer_storage.h"
#include "state/transfer_tables.h"
#include "support/state/app_fixture.h"
#include "support/http_server/socket_client.h"

namespace velmaren {
namespace {

using namespace std::chrono_literals;
using testing::connect_loopback;
using testing::read_until_closed;
using testing::send_bytes;
using testing::status_line_of;

class ReaderTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, which start returns and the tests connect to; address
  // and port are forced here, so callers set only what they test.
  void start(ListenerOptions options) {
    options.bind_address = "127.0.0.1";
    options.port = 0;
    auto bound = server_.start(fixture_.app(), options);
    // The ASSERT returns from this helper only, but gtest still marks the test failed.
    ASSERT_TRUE(bound.ok()) << bound.error();
    port_ = *bound;
  }
  void SetUp() override {
    // Long enough that a loaded machine never reaches it where a rule should decide.
    ListenerOptions options;
    options.socket_timeout = 10s;
    start(options);
  }

  // Sends the pieces on a fresh connection, optionally shuts the sending side, reads to close.
  testing::Reply exchange(const std::vector<std::string>& pieces, bool shut_write = false) {
    // A fresh connection per call, so one exchange's leftover bytes never reach the next.
    UniqueFd fd = connect_loopback(port_);
    EXPECT_TRUE(fd.valid());
    for (const auto& piece : pieces) {
      if (!send_bytes(fd.get(), piece)) break;
    }
    // SHUT_WR ends the client's sending direction while its read side stays open for the reply;
    // the rows marked shut_write rely on this to show a closed sender.
    if (shut_write) ::shutdown(fd.get(), SHUT_WR);
    // 12 s outlasts the 10 s socket time-out, so a server that never decides still ends the read
    // and is caught by the elapsed check.
    return read_until_closed(fd.get(), 12s);
  }

  // device-bound is the sender id later treated as bound; device-stranger, used below, is not in
  // this list.
  testing::AppFixture fixture_{{"device-bound"}};
  PeerServer server_;
  std::uint16_t port_ = 0;
};

// Each byte becomes its own send call, though TCP may still merge them on the way.
std::vector<std::string> bytewise(const std::string& text) {
  std::vector<std::string> pieces;
  for (char c : text) pieces.emplace_back(1, c);
  return pieces;
}

// The upload path answers 404, which is still a reply: seeing it proves the reader accepted the
// framing and handed the request on.
const std::string kLegacy = "POST /api/v1/files/upload HTTP/1.1\r\n";
const std::string kLegacyReply = "HTTP/1.1 404 Not Found";

// Each row is what a client sends and whether the server answers it or drops the connection
// silently; the faults guarded are limits off by one, framing accepted that should not be, and
// replies to requests that the reader refused.
TEST_F(ReaderTest, AnswersOrDropsByTheReaderRules) {
  // The request line and header prefix count toward kMaxHeaderBytes, so the padding is sized to
  // make the totals exact.
  const std::string big_header = "GET /api/v1/heartbeat HTTP/1.1\r\nX-Pad: ";
  // Exactly kMaxBodyBytes, matching the Content-Length 20971520 of the at-the-limit row.
  const std::string full_body(kMaxBodyBytes, 'b');
  struct Case {
    const char* note;
    std::vector<std::string> pieces;
    bool shut_write;
    std::string status_line;  // empty: dropped without a reply
  };
  const Case cases[] = {
      {"head byte by byte", bytewise("GET /api/v1/heartbeat HTTP/1.1\r\nHost: a\r\n\r\n"), false, "HTTP/1.1 200 OK"},
      {"65536 buffered bytes, then the end of the block",
       {big_header + std::string(kMaxHeaderBytes - big_header.size(), 'p'), "\r\n\r\n"}, false, "HTTP/1.1 200 OK"},
      {"65537 buffered bytes without the end", {big_header + std::string(kMaxHeaderBytes + 1 - big_header.size(), 'p')},
       false, ""},
      {"body at the limit", {kLegacy + "Content-Length: 20971520\r\n\r\n", full_body}, false, kLegacyReply},
      {"declared one byte over the limit", {kLegacy + "Content-Length: 20971521\r\n\r\n"}, false, ""},
      {"chunked with an extension", {kLegacy + "Transfer-Encoding: chunked\r\n\r\n4;ext=1\r\nWiki\r\n0\r\n\r\n"}, false,
       kLegacyReply},
      {"chunk data without CR LF", {kLegacy + "Transfer-Encoding: chunked\r\n\r\n4\r\nWikiXX0\r\n\r\n"}, false, ""},
      {"empty size line", {kLegacy + "Transfer-Encoding: chunked\r\n\r\n\r\nWiki\r\n0\r\n\r\n"}, false, ""},
      {"size zz", {kLegacy + "Transfer-Encoding: chunked\r\n\r\nzz\r\n"}, false, ""},
      {"oversize hex size", {kLegacy + "Transfer-Encoding: chunked\r\n\r\n1FFFFFFFFFFFFFFFFF\r\n"}, false, ""},
      {"chunk over the body limit", {kLegacy + "Transfer-Encoding: chunked\r\n\r\n1400001\r\n"}, false, ""},
      {"chunked body cut short", {kLegacy + "Transfer-Encoding: chunked\r\n\r\n4\r\nWi"}, true, ""},
      {"body short of its length, sender shut down", {kLegacy + "Content-Length: 100\r\n\r\nabc"}, true, kLegacyReply},
      {"closed before the head ended", {"GET / HTTP/1.1\r\nHost"}, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const testing::Reply reply = exchange(c.pieces, c.shut_write);
    EXPECT_TRUE(reply.closed);
    EXPECT_LT(reply.elapsed, 8s);  // decided by the rule, not by the 10 s time-out
    // Empty means the server must close having written nothing, not even an error reply.
    if (c.status_line.empty()) {
      EXPECT_EQ(reply.bytes, "");
    } else {
      EXPECT_EQ(status_line_of(reply.bytes), c.status_line);
    }
  }
}

TEST_F(ReaderTest, ClientThatClosesBeforeTheReplyLeavesTheServerServing) {
  // Each pass sends a head whose body falls far short of its 100000 bytes, and closes when fd
  // leaves scope, so the server sees twenty peers vanish mid-body.
  for (int i = 0; i < 20; ++i) {
    UniqueFd fd = connect_loopback(port_);
    send_bytes(fd.get(), kLegacy + "Content-Length: 100000\r\n\r\npartial");
  }
  {
    UniqueFd fd = connect_loopback(port_);
    // This peer sends a whole request, then closes both directions before reading, so the server's
    // reply goes to a closed socket.
    send_bytes(fd.get(), "GET /api/v1/heartbeat HTTP/1.1\r\n\r\n");
    ::shutdown(fd.get(), SHUT_RDWR);
  }
  // A fresh heartbeat still gets 200, showing that neither kind of early close stopped the server.
  EXPECT_EQ(status_line_of(exchange({"GET /api/v1/heartbeat HTTP/1.1\r\n\r\n"}).bytes), "HTTP/1.1 200 OK");
}

TEST_F(ReaderTest, CancelledChunkIsRefusedAtTheNextReceiveAndBoundBytesAreCounted) {
  // The pid makes the transfer id distinct per test process.
  const std::string id = "reader-cancel-" + std::to_string(::getpid());
  UniqueFd fd = connect_loopback(port_);
  // Content-Length is 1000 but only ten body bytes follow, so the chunk stays open; the file name
  // is percent-encoded, and X-File-Size gives the total.
  ASSERT_TRUE(send_bytes(fd.get(), "POST /api/v1/files/chunk HTTP/1.1\r\nContent-Length: 1000\r\nX-Transfer-Id: " + id +
                                       "\r\nX-Source-Device-Id: device-bound\r\nX-File-Size: 5000\r\nX-File-Name: a%20b.txt"
                                       "\r\n\r\n0123456789"));
  // Wait until the first bytes are counted, then cancel and send more.
  for (int i = 0; i < 5000; ++i) {
    {
      // Polls up to 5000 times at 2 ms, about 10 s, until ten bytes are recorded; the lock lives
      // only inside the inner block, so the server can update the table between polls.
      auto table = fixture_.state().transfers.incoming_progress.lock();
      auto entry = table->find(id);
      if (entry != table->end() && entry->second.transferred == 10) break;
    }
    std::this_thread::sleep_for(2ms);
  }
  {
    auto table = fixture_.state().transfers.incoming_progress.lock();
    ASSERT_EQ(table->count(id), 1u);
    // The entry's name is the decoded header, its total comes from X-File-Size and its source from
    // the sender id.
    EXPECT_EQ(table->at(id).file_name, "a b.txt");
    EXPECT_EQ(table->at(id).total, 5000u);
    EXPECT_EQ(table->at(id).source_device_id, "device-bound");
  }
  // Cancelling after the first receive makes the next receive, caused by the 20 extra bytes, the
  // point where the server must notice it.
  cancel_transfer(fixture_.state().transfers, id);
  send_bytes(fd.get(), std::string(20, 'x'));
  // The chunk goes no further, and the sender is told why before the connection closes.
  const testing::Reply reply = read_until_closed(fd.get());
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(status_line_of(reply.bytes), "HTTP/1.1 410 Gone");
  EXPECT_NE(reply.bytes.find(R"("code":"TRANSFER_CANCELLED")"), std::string::npos) << reply.bytes;
}

TEST_F(ReaderTest, UnboundSenderIsNotCounted) {
  const std::string id = "reader-unbound-" + std::to_string(::getpid());
  exchange({"POST /api/v1/files/chunk HTTP/1.1\r\nContent-Length: 4\r\nX-Transfer-Id: " + id +
            "\r\nX-Source-Device-Id: device-stranger\r\n\r\nabcd"});
  auto table = fixture_.state().transfers.incoming_progress.lock();
  // A chunk from a sender not bound in the fixture leaves no progress entry, even after the whole
  // exchange has finished.
  EXPECT_EQ(table->count(id), 0u);
}

TEST_F(ReaderTest, AcceptedSocketsAreCloseOnExec) {
  UniqueFd idle = connect_loopback(port_);
  // Part of a method keeps the accepted socket open while the server waits for the rest of the
  // head.
  send_bytes(idle.get(), "GET");
  // Every socket of this process (the server's accepted one included) must be close-on-exec.
  const auto open_sockets = [] {
    std::vector<int> sockets;
    // Reads this process's descriptors from /proc/self/fd, a Linux interface, and keeps those that
    // fstat reports as sockets.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      const int fd = std::stoi(entry.path().filename().string());
      struct stat info {};
      if (::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode)) sockets.push_back(fd);
    }
    return sockets;
  };
  // Listener, client, accepted: the server may accept late on a loaded machine.
  std::vector<int> sockets = open_sockets();
  // Retries up to 1000 times at 10 ms until the listener, the client and the accepted socket all
  // exist.
  for (int i = 0; i < 1000 && sockets.size() < 3; ++i) {
    std::this_thread::sleep_for(10ms);
    sockets = open_sockets();
  }
  EXPECT_GE(sockets.size(), 3u);
  // FD_CLOEXEC closes the descriptor in a child after exec; every socket found is checked, the
  // client's included.
  for (const int fd : sockets) EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "fd " << fd;
}

TEST_F(ReaderTest, StopBreaksLiveConnections) {
  UniqueFd idle = connect_loopback(port_);
  send_bytes(idle.get(), "GET / HTTP/1.1\r\n");
  // The partial head keeps the connection mid-read, and the pause gives the server time to accept
  // it before stop.
  std::this_thread::sleep_for(50ms);
  const auto start = std::chrono::steady_clock::now();
  server_.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);  // not the 10 s time-out
  const testing::Reply reply = read_until_closed(idle.get(), 5s);
  EXPECT_TRUE(reply.closed);
  // stop ends the live connection without writing any reply.
  EXPECT_EQ(reply.bytes, "");
}

TEST(ReaderTimeout, IdleConnectionIsDroppedAfterTheTimeout) {
  testing::AppFixture fixture;
  PeerServer server;
  ListenerOptions options;
  options.bind_address = "127.0.0.1";
  options.port = 0;
  // Nothing is ever sent, so only this 200 ms time-out can end the connection.
  options.socket_timeout = 200ms;
  auto port = server.start(fixture.app(), options);
  ASSERT_TRUE(port.ok());
  UniqueFd fd = connect_loopback(*port);
  const testing::Reply reply = read_until_closed(fd.get(), 15s);
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(reply.bytes, "");
  // The lower bound shows the drop came from the time-out rather than earlier; using 150 ms rather
  // than 200 leaves room for timing slack seen from the client side.
  EXPECT_GE(reply.elapsed, 150ms);
  EXPECT_LT(reply.elapsed, 10s);  // only a guard against never dropping it
}

TEST(ListenerCap, AtTheCapTheBacklogHoldsTheNextConnectionUntilOneEnds) {
  testing::AppFixture fixture;
  PeerServer server;
  ListenerOptions options;
  options.bind_address = "127.0.0.1";
  options.port = 0;
  options.max_connections = 2;
  auto port = server.start(fixture.app(), options);
  ASSERT_TRUE(port.ok());
  UniqueFd first = connect_loopback(*port);
  UniqueFd second = connect_loopback(*port);
  // One byte each holds both connections mid-head, filling the cap of two.
  send_bytes(first.get(), "G");
  send_bytes(second.get(), "G");
  UniqueFd third = connect_loopback(*port);
  // The connect itself succeeds because the kernel queues it in the listen backlog before the
  // server accepts.
  ASSERT_TRUE(third.valid());
  send_bytes(third.get(), "GET /api/v1/heartbeat HTTP/1.1\r\n\r\n");
  EXPECT_EQ(read_until_closed(third.get(), 300ms).bytes, "");  // waiting in the backlog
  // Closing the first frees a slot, so the server accepts the third and answers the request
  // already in its buffer.
  first.reset();
  const testing::Reply reply = read_until_closed(third.get(), 10s);
  EXPECT_EQ(status_line_of(reply.bytes), "HTTP/1.1 200 OK");
}

TEST(ListenerBind, PortInUseIsReported) {
  testing::AppFixture fixture;
  PeerServer first;
  ListenerOptions options;
  options.bind_address = "127.0.0.1";
  options.port = 0;
  auto port = first.start(fixture.app(), options);
  ASSERT_TRUE(port.ok());
  PeerServer second;
  options.port = *port;
  // Binding the same address and port again must fail, and the failed server must not report
  // itself running.
  auto again = second.start(fixture.app(), options);
  EXPECT_FALSE(again.ok());
  EXPECT_FALSE(second.running());
}

}  // namespace
}  // namespace velmaren
