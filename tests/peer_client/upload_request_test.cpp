// The upload client's request side: the exact head, the shared byte counter, and cancellation
// through the socket registry, against a loopback peer.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "state/transfer_tables.h"
#include "peer_client/upload_http.h"
#include "support/scripted_http_server.h"

namespace velmaren {
namespace {

using testing::ScriptedConnection;
using testing::ScriptedHttpServer;
using Clock = std::chrono::steady_clock;

// A literal IPv4 address, because the refusal test shows that a host name such as "localhost" is
// rejected as invalid socket address syntax.
constexpr char kLoopback[] = "127.0.0.1";

// Each test cancels and registers in transfer tables of its own.
class UploadRequestTest : public ::testing::Test {
 protected:
  // Gives each test its own transfer id, e.g. "counted" becomes "client-test-counted".
  std::string transfer_id(const std::string& name) { return "client-test-" + name; }
  // Binds the fixture's tables to an id. Passing this as the last argument registers the request's
  // socket under that id, so cancel_transfer on the same tables can reach it.
  UploadTransfer transfer(const std::string& id) { return UploadTransfer{tables_, id}; }

  // A new fixture object is built for each test, so a cancel in one test cannot reach another
  // test's request.
  TransferTables tables_;
};

// The expected head puts the client's own lines first: Host with the server's port, Connection:
// close, Accept, and a Content-Length taken from the body. The caller's headers follow in the
// order given, then a blank line and the body.
TEST_F(UploadRequestTest, WritesTheHeadThenHeadersInOrderThenTheBody) {
  std::promise<std::string> after_request;
  ScriptedHttpServer server([&](ScriptedConnection& conn) {
    conn.read_request();
    conn.send(ScriptedHttpServer::json_reply(200, R"({"success":true})"));
    // Captures whatever the client writes after the body until it closes. An empty string means no
    // stray bytes followed the request.
    after_request.set_value(conn.read_to_end());
  });
  const HeaderList headers = {{"X-Transfer-Id", "t-1"}, {"X-File-Name", percent_encode("my file.txt")},
                              {"Content-Type", "application/octet-stream"}};
  // 15000 is the time limit. nullptr passes no byte counter and nullopt no transfer, so nothing is
  // counted or registered for cancellation.
  const Result<UploadHttpReply> reply = send_http_request(kLoopback, server.port(), "POST",
                                                          "/api/v1/files/chunk?index=0", headers, "hello",
                                                          15000, nullptr, std::nullopt);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, R"({"success":true})");
  ASSERT_TRUE(server.wait_for_requests(1));
  EXPECT_EQ(server.requests()[0], "POST /api/v1/files/chunk?index=0 HTTP/1.1\r\n"
                                  "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
                                  "Connection: close\r\n"
                                  "Accept: application/json\r\n"
                                  "Content-Length: 5\r\n"
                                  "X-Transfer-Id: t-1\r\n"
                                  "X-File-Name: my%20file.txt\r\n"
                                  "Content-Type: application/octet-stream\r\n"
                                  "\r\n"
                                  "hello");
  EXPECT_EQ(after_request.get_future().get(), "");  // nothing after the body, then the close
}

TEST_F(UploadRequestTest, EmptyBodySaysLengthZeroAndSendsNoBodyBytes) {
  std::promise<std::string> after_request;
  ScriptedHttpServer server([&](ScriptedConnection& conn) {
    // Reads only the head, because with a length of zero there are no body bytes to wait for.
    conn.read_head();
    conn.send(ScriptedHttpServer::json_reply(200, R"({"offset":0})"));
    after_request.set_value(conn.read_to_end());
  });
  const Result<UploadHttpReply> reply = send_http_request(kLoopback, server.port(), "GET",
                                                          "/api/v1/files/offset?transferId=x", {}, "", 15000,
                                                          nullptr, std::nullopt);
  ASSERT_TRUE(reply.ok()) << reply.error();
  ASSERT_TRUE(server.wait_for_requests(1));
  // The head must end with Content-Length: 0 directly before the blank line.
  EXPECT_NE(server.requests()[0].find("\r\nContent-Length: 0\r\n\r\n"), std::string::npos);
  EXPECT_EQ(after_request.get_future().get(), "");
}

// Every case here is refused before connecting, which the server's connection count of 0 at the
// end confirms.
TEST_F(UploadRequestTest, RefusalsBeforeAnyConnection) {
  ScriptedHttpServer server([](ScriptedConnection& conn) { conn.read_request(); });
  EXPECT_EQ(send_http_request("localhost", server.port(), "GET", "/", {}, "", 1500, nullptr, std::nullopt).error(),
            "invalid address: invalid socket address syntax");
  // A time limit of 0 is refused.
  EXPECT_FALSE(send_http_request(kLoopback, server.port(), "GET", "/", {}, "", 0, nullptr, std::nullopt).ok());
  // The CR LF inside the value would start a new header line, so the request is refused with
  // "invalid header value".
  const HeaderList smuggling = {{"X-File-Name", "a\r\nX-Evil: 1"}};
  EXPECT_EQ(send_http_request(kLoopback, server.port(), "POST", "/", smuggling, "", 1500, nullptr, std::nullopt)
                .error(),
            "invalid header value");

  const std::string id = transfer_id("cancelled-before");
  // The cancel comes before any request under this id exists, yet the later request still fails
  // with TRANSFER_CANCELLED.
  cancel_transfer(tables_, id);
  EXPECT_EQ(send_http_request(kLoopback, server.port(), "POST", "/", {}, "x", 1500, nullptr, transfer(id)).error(),
            "TRANSFER_CANCELLED");
  EXPECT_EQ(server.connections(), 0u);
}

TEST_F(UploadRequestTest, CountsBodyBytesAndRegistersOnlyWhileOpen) {
  const std::string id = transfer_id("counted");
  std::atomic<std::size_t> registered_during_request{0};
  ScriptedHttpServer server([&](ScriptedConnection& conn) {
    conn.read_request();
    // Sampled on the server thread while the client is still waiting for the reply, which shows
    // the socket is registered while the connection is open.
    registered_during_request = tables_.upload_sockets.count(id);
    conn.send(ScriptedHttpServer::json_reply(200, "{}"));
  });
  // 300 * 1024 + 7 = 307207 bytes.
  const std::string body(300 * 1024 + 7, 'b');  // three pieces, the last one short
  // Starts at 1000 to show the request adds to the counter rather than resetting it: 1000 + 307207
  // = 308207 is expected.
  std::atomic<std::uint64_t> counter{1000};
  const Result<UploadHttpReply> reply =
      send_http_request(kLoopback, server.port(), "POST", "/api/v1/files/chunk", {}, body, 15000, &counter, transfer(id));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(counter.load(), 1000 + body.size());
  EXPECT_EQ(registered_during_request.load(), 1u);
  EXPECT_EQ(tables_.upload_sockets.count(id), 0u);
  ASSERT_TRUE(server.wait_for_requests(1));
  // The request's size minus the head up to and including the blank line (find + 4) leaves the
  // body bytes that actually went out.
  EXPECT_EQ(server.requests()[0].size() - server.requests()[0].find("\r\n\r\n") - 4, body.size());
}

TEST_F(UploadRequestTest, CancelCutsAWaitForTheReplyAtOnceAndKeepsTheCount) {
  const std::string id = transfer_id("waiting");
  ScriptedHttpServer server([](ScriptedConnection& conn) {
    conn.read_request();
    conn.hold();  // reads the chunk, never answers
  });
  std::atomic<std::uint64_t> counter{0};
  std::promise<Clock::time_point> returned_at;
  // Placeholder, so a result that was never set can be told apart from a real one.
  Result<UploadHttpReply> result = Err("not run");
  std::thread upload([&] {
    result = send_http_request(kLoopback, server.port(), "POST", "/api/v1/files/chunk", {}, "chunk-bytes", 15000,
                               &counter, transfer(id));
    returned_at.set_value(Clock::now());
  });
  // Once the server has read the whole request, the client is blocked waiting for the reply, which
  // is where the cancel must land.
  ASSERT_TRUE(server.wait_for_requests(1));
  const Clock::time_point cancelled_at = Clock::now();
  cancel_transfer(tables_, id);
  const Clock::time_point done = returned_at.get_future().get();
  upload.join();
  server.release();

  // Far below the 15 s reply time limit: the cancel, not the limit, ended the wait. The margin
  // is for a loaded machine.
  EXPECT_LT(done - cancelled_at, std::chrono::seconds(5));
  ASSERT_FALSE(result.ok());
  // A cancel during the wait for the reply shows up as the connection closing before headers, not
  // as TRANSFER_CANCELLED.
  EXPECT_EQ(result.error(), "connection closed before headers");
  // "chunk-bytes" is 11 bytes. Bytes already sent stay counted when the cancel comes after the
  // body.
  EXPECT_EQ(counter.load(), 11u);  // the body did go out
  EXPECT_EQ(tables_.upload_sockets.count(id), 0u);
}

TEST_F(UploadRequestTest, CancelWhileTheBodyIsWrittenRestoresTheCounter) {
  const std::string id = transfer_id("writing");
  ScriptedHttpServer server([](ScriptedConnection& conn) {
    conn.read_head();
    conn.hold();  // never reads the body, so the client's writes stall
  });
  // 64 MiB makes the writes block long before the body is done, so the cancel cuts a write in
  // progress.
  const std::string body(64 * 1024 * 1024, 'c');  // far more than the socket buffers hold
  std::atomic<std::uint64_t> counter{5};
  Result<UploadHttpReply> result = Err("not run");
  std::thread upload([&] {
    result = send_http_request(kLoopback, server.port(), "POST", "/api/v1/files/chunk", {}, body, 15000,
                               &counter, transfer(id));
  });
  ASSERT_TRUE(server.wait_for_requests(1));
  // Wait until some of the body went out, so the cancel lands in the middle of it.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
  while (counter.load() == 5 && Clock::now() < deadline) std::this_thread::yield();
  // Issued after the counter has moved off 5, or after 5 s if it never does.
  cancel_transfer(tables_, id);
  upload.join();
  server.release();

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "TRANSFER_CANCELLED");
  // A cancel during the body takes back the bytes counted so far, returning the counter to its
  // starting value of 5.
  EXPECT_EQ(counter.load(), 5u);
  EXPECT_EQ(tables_.upload_sockets.count(id), 0u);
}

}  // namespace
}  // namespace velmaren
