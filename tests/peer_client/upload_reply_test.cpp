// The upload client's reply reader, against a loopback peer and at every split point.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include "core/unique_fd.h"
#include "peer_client/upload_http.h"
#include "support/scripted_http_server.h"

namespace velmaren {
namespace {

using testing::ScriptedConnection;
using testing::ScriptedHttpServer;

// Returns an empty UniqueFd when connect fails, and callers check valid() before use.
UniqueFd connect_loopback(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // The address is the IPv4 loopback in network byte order, so only a server on this host at
  // `port` can answer.
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
  return fd;
}

// Serves `reply` once and reads it back with read_http_response.
Result<UploadHttpReply> read_reply_from_peer(const std::string& reply) {
  // The script waits for the client's request before sending the canned reply, so the reply never
  // arrives ahead of the request.
  ScriptedHttpServer server([&](ScriptedConnection& conn) {
    conn.read_request();
    conn.send(reply);
  });
  UniqueFd fd = connect_loopback(server.port());
  if (!fd.valid()) return Err("connect failed");
  // Any well-formed request serves; only the reply bytes are under test.
  const std::string request = "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n";
  // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a SIGPIPE that
  // would kill the test process.
  if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return Err("send failed");
  }
  return read_http_response(fd.get());
}

// One row of the reply table. A set `body` means success is expected and `status` and `body` are
// compared; a nullopt `body` means failure is expected and only `error` is compared.
struct UploadReplyCase {
  const char* note;
  std::string reply;
  std::uint16_t status = 0;
  std::optional<std::string> body;  // expected body, or
  std::string error;                // the expected error text
};

// Builds a header block, including its blank line, of exactly `total` bytes by padding one header.
// The fixed parts take 28 bytes, so `total` must be at least 28; for 65536 the pad is 65508 bytes.
std::string head_of_size(std::size_t total) {
  const std::string start = "HTTP/1.1 200 OK\r\nX-Pad: ";
  const std::string end = "\r\n\r\n";
  return start + std::string(total - start.size() - end.size(), 'p') + end;
}

// Guards what the upload reader decides on its own terms (and unlike the one-shot reader): a
// later header replaces an earlier one, "chunked" is found inside the value in any case, and a
// zero or unusable length reads until the peer closes.
TEST(ReadHttpResponse, ReplyTableAgainstLoopbackPeer) {
  // 20 * 1024 * 1024 + 1 = 20971521, the same figure as the declared length in the "above the cap"
  // row.
  const std::string big(20 * 1024 * 1024 + 1, 'x');  // one byte over the reply cap
  const std::vector<UploadReplyCase> cases = {
      {"404 with JSON", ScriptedHttpServer::json_reply(404, R"({"success":false})"), 404,
       R"({"success":false})", ""},
      {"status word not a number gives 0", "HTTP/1.1 abc\r\nContent-Length: 2\r\n\r\nok", 0, "ok", ""},
      {"first and third words are ignored", "FOO 404 BAR\r\nContent-Length: 2\r\n\r\nok", 404, "ok", ""},
      {"leading plus in the status", "HTTP/1.1 +201 Created\r\nContent-Length: 0\r\n\r\n", 201, "", ""},
      {"length 0 reads until close", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nafter", 200, "after", ""},
      {"no length reads until close", "HTTP/1.1 200 OK\r\n\r\n{\"a\":1}", 200, "{\"a\":1}", ""},
      {"unparsable length reads until close", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nall",
       200, "all", ""},
      {"later Content-Length replaces the earlier",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\ncontent-length: 7\r\n\r\n{\"a\":1}tail", 200, "{\"a\":1}", ""},
      {"leading plus in the length", "HTTP/1.1 200 OK\r\nContent-Length: +3\r\n\r\nabcdef", 200, "abc", ""},
      {"peer closes inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\npart", 200, "part", ""},
      {"chunked 5-byte body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 200,
       "hello", ""},
      {"chunked wins over a length",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 200,
       "hello", ""},
      {"gzip then upper-case Chunked is chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 200, "hello", ""},
      {"no space after the colon is still chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding:chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 200, "hello", ""},
      {"non-hex size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5g\r\nhello\r\n0\r\n\r\n", 0,
       std::nullopt, "invalid chunk size: invalid digit found in string"},
      {"chunked body cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nhello", 0,
       std::nullopt, "truncated chunked body"},
      {"header block of exactly 65,536 bytes", head_of_size(65536) + "ok", 200, "ok", ""},
      {"65,537 bytes without a blank line", "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(70000, 'p'), 0,
       std::nullopt, "headers too large"},
      {"closed before the blank line", "HTTP/1.1 200 OK\r\n", 0, std::nullopt, "connection closed before headers"},
      {"declared body above the cap", "HTTP/1.1 200 OK\r\nContent-Length: 20971521\r\n\r\n", 0, std::nullopt,
       "body too large"},
      {"body to the close above the cap", "HTTP/1.1 200 OK\r\n\r\n" + big, 0, std::nullopt, "body too large"},
      {"chunked body above the cap",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1500001\r\n" + big, 0, std::nullopt,
       "body too large"},
  };
  // Each row gets its own server and connection, so one row's leftover bytes or close cannot reach
  // the next.
  for (const UploadReplyCase& c : cases) {
    SCOPED_TRACE(c.note);
    const Result<UploadHttpReply> result = read_reply_from_peer(c.reply);
    if (c.body) {
      // Streams the error text so an unexpected failure shows why.
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result->status, c.status);
      EXPECT_EQ(result->body, *c.body);
    } else {
      // The body size is streamed only when the assertion fails, which is exactly when the result
      // holds a reply.
      ASSERT_FALSE(result.ok()) << result->body.size();
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

// However the reply is cut into receives, the same reply comes out.
TEST(ReadHttpResponse, SameResultAtEverySplitPoint) {
  // Covers the three body framings: chunked, a declared length, and reading until the peer closes.
  const std::vector<std::string> replies = {
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
      "HTTP/1.1 200 OK\r\n\r\nhello",
  };
  for (const std::string& reply : replies) {
    // `first` starts at 1 so the first segment is never empty. `second` splits the remainder in
    // half: for a 50-byte reply and first = 10, second = 10 + 40 / 2 = 30.
    for (std::size_t first = 1; first < reply.size(); ++first) {
      SCOPED_TRACE(reply + " split at " + std::to_string(first));
      const std::size_t second = first + (reply.size() - first) / 2;
      int pair[2];
      // SOCK_SEQPACKET keeps each send a separate record, so the reader cannot get two segments
      // merged into one receive.
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
      for (const auto& [from, to] : {std::pair{std::size_t{0}, first}, std::pair{first, second},
                                     std::pair{second, reply.size()}}) {
        // A segment can be empty. When one byte remains after `first`, second equals first and the
        // middle send is skipped.
        if (to > from) {
          ASSERT_EQ(::send(pair[1], reply.data() + from, to - from, MSG_NOSIGNAL), ssize_t(to - from));
        }
      }
      ::close(pair[1]);
      const Result<UploadHttpReply> result = read_http_response(pair[0]);
      ::close(pair[0]);
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result->status, 200);
      EXPECT_EQ(result->body, "hello");
    }
  }
}

// Unreserved bytes (letters, digits, '-', '_', '.', '~') pass through. Every other byte becomes
// '%' and two upper-case hex digits, one triple per byte of a multi-byte UTF-8 character.
TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"report 2024.pdf", "report%202024.pdf"},
      {"a-b_c.d~e", "a-b_c.d~e"},
      {"x/y?z=1&w#", "x%2Fy%3Fz%3D1%26w%23"},
      {"照片.jpg", "%E7%85%A7%E7%89%87.jpg"},
      {std::string("nul\0byte", 8), "nul%00byte"},
      {"100%", "100%25"},
      {"", ""},
  };
  for (const auto& [text, encoded] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(percent_encode(text), encoded);
  }
}

}  // namespace
}  // namespace velmaren
