/*
 * Tests the peer client's single-connection HTTP exchange. A ScriptedHttpServer plays the peer and
 * sends exact reply bytes, and peer_get_json or raw_http_request must turn each reply into a JSON
 * value or an exact error text. Other tests call read_one_shot_reply over a socket pair, to show
 * that its result does not depend on how the receives are split, and call decode_chunked_body on
 * bare framed bodies. A timing test checks that the time-out bounds the whole call even when the
 * peer sends one byte at a time.
 */
#include "peer_client/peer_http.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "peer_client/one_shot_reader.h"
#include "support/scripted_http_server.h"

namespace velmaren {
namespace {

using testing::ScriptedConnection;
using testing::ScriptedHttpServer;

constexpr char kLoopback[] = "127.0.0.1";

// A header block of exactly `total` bytes, its CR LF CR LF included.
std::string header_block_of_size(std::size_t total) {
  const std::string start = "HTTP/1.1 200 OK\r\nX-Pad: ";
  const std::string end = "\r\n\r\n";
  return start + std::string(total - start.size() - end.size(), 'p') + end;
}

struct ReplyCase {
  const char* note;
  std::string reply;                  // the exact bytes the peer sends before it closes
  // When set, the call must succeed with this value; otherwise error_prefix applies.
  std::optional<json> value;          // expected JSON, or
  std::string error_prefix;           // the start of the expected error text
};

// Guards the reply reader's decisions: status versus body, how the body's end is found, how
// chunked framing is recognised, and the limits on headers and bodies.
TEST(RawHttpRequest, ReplyTableAgainstLoopbackPeer) {
  // A 404 whose body is this JSON envelope comes back as a value, while a 404 with HTML becomes a
  // status error.
  const std::string envelope = R"({"code":"ROUTE_NOT_FOUND","service":"velmaren","success":false})";
  // 20 MiB plus one, that is 20,971,521 bytes, the same size as the declared length in the cap
  // row.
  const std::string big(20 * 1024 * 1024 + 1, ' ');  // one byte over the reply cap
  // Worked numbers: in the length-and-chunked row, 15 bytes covers "5\r\n[1,2]\r\n0\r\n\r\n"
  // (3+5+2+3+2), so "leftover" is cut before decoding. The chunked cap row declares hex 1500001,
  // that is 22,020,097 bytes, above 20,971,520. The 70,000-byte pad passes 65,536 with no blank
  // line. A status word that is not a number gives status 0, and a JSON body still parses.
  const std::vector<ReplyCase> cases = {
      {"404 with the error envelope is a value", ScriptedHttpServer::json_reply(404, envelope),
       json::parse(envelope), ""},
      {"404 with HTML is a status error",
       ScriptedHttpServer::reply("HTTP/1.1 404 Not Found", "Content-Length: 13\r\n", "<h1>nope</h1>"),
       std::nullopt, "http status 404"},
      {"200 with an empty body", ScriptedHttpServer::reply("HTTP/1.1 200 OK", "Content-Length: 0\r\n", ""),
       std::nullopt, "invalid json response: "},
      {"status word not a number, JSON body",
       ScriptedHttpServer::reply("HTTP/1.1 abc", "Content-Length: 2\r\n", "{}"), json::object(), ""},
      {"status word not a number, HTML body",
       ScriptedHttpServer::reply("HTTP/1.1 abc", "Content-Length: 2\r\n", "<>"), std::nullopt,
       "http status 0"},
      {"unparsable length reads to the close",
       ScriptedHttpServer::reply("HTTP/1.1 200 OK", "Content-Length: xyz\r\n", R"({"a":1})"),
       json{{"a", 1}}, ""},
      {"first Content-Length line decides, even when invalid",
       ScriptedHttpServer::reply("HTTP/1.1 200 OK", "content-LENGTH : x\r\nContent-Length: 2\r\n",
                                 R"({"a":1})"),
       json{{"a", 1}}, ""},
      {"first of two lengths is used",
       ScriptedHttpServer::reply("HTTP/1.1 200 OK", "Content-Length: 7\r\nContent-Length: 2\r\n",
                                 R"({"a":1})"),
       json{{"a", 1}}, ""},
      {"length and chunked: read by length, then decoded",
       ScriptedHttpServer::reply("HTTP/1.1 200 OK",
                                 "Content-Length: 15\r\nTransfer-Encoding: chunked\r\n",
                                 "5\r\n[1,2]\r\n0\r\n\r\nleftover"),
       json{1, 2}, ""},
      {"chunked with an extension",
       ScriptedHttpServer::reply("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n",
                                 "5;name=v\r\n[1,2]\r\n0\r\n\r\n"),
       json{1, 2}, ""},
      {"chunked without the space after the colon is not recognised",
       ScriptedHttpServer::reply("HTTP/1.1 200 OK", "Transfer-Encoding:chunked\r\n",
                                 "5\r\n[1,2]\r\n0\r\n\r\n"),
       std::nullopt, "invalid json response: "},
      {"chunked body ending inside a chunk",
       ScriptedHttpServer::reply("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n", "9\r\n[1,2]"),
       std::nullopt, "truncated chunked body"},
      {"chunk size not hexadecimal",
       ScriptedHttpServer::reply("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n", "zz\r\n[1,2]\r\n0\r\n\r\n"),
       std::nullopt, "invalid chunk size: invalid digit found in string"},
      {"short body then close is parsed as it came",
       ScriptedHttpServer::reply("HTTP/1.1 200 OK", "Content-Length: 100\r\n", R"({"a":1})"),
       json{{"a", 1}}, ""},
      {"longer body is cut to the length",
       ScriptedHttpServer::reply("HTTP/1.1 200 OK", "Content-Length: 7\r\n", R"({"a":1}trailing)"),
       json{{"a", 1}}, ""},
      {"header block of exactly 65,536 bytes", header_block_of_size(65536) + "[true]", json{true}, ""},
      {"header block not ended after 65,537 bytes", "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(70000, 'p'),
       std::nullopt, "response headers too large"},
      {"closed before the headers ended", "HTTP/1.1 200 OK\r\nContent-Le", std::nullopt,
       "connection closed before response headers"},
      {"declared body above the cap",
       ScriptedHttpServer::reply("HTTP/1.1 200 OK", "Content-Length: 20971521\r\n", "{}"), std::nullopt,
       "response body too large"},
      {"body read to the close above the cap", ScriptedHttpServer::reply("HTTP/1.1 200 OK", "", big),
       std::nullopt, "response body too large"},
      {"chunked body above the cap",
       ScriptedHttpServer::reply("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n", "1500001\r\n" + big),
       std::nullopt, "response body too large"},
  };

  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.note);
    // A new server per case answers one connection with the case's exact bytes.
    ScriptedHttpServer server([&](ScriptedConnection& conn) {
      conn.read_request();
      conn.send(c.reply);
    });
    const Result<json> result = peer_get_json(kLoopback, server.port(), "/api/v1/info", 2000);
    if (c.value) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(*result, *c.value);
    } else {
      ASSERT_FALSE(result.ok()) << result->dump();
      // rfind with position 0 is a starts-with check, so only the start of the error must match,
      // for example "invalid json response: " followed by the parser's detail.
      EXPECT_EQ(result.error().rfind(c.error_prefix, 0), 0u) << result.error();
    }
  }
}

// Two calls must make two connections, and the request text is fixed: the Host header carries the
// port, with Connection: close and Accept: application/json.
TEST(PeerGetJson, WritesTheFixedRequestAndOpensOneConnectionPerCall) {
  ScriptedHttpServer server([](ScriptedConnection& conn) {
    conn.read_request();
    conn.send(ScriptedHttpServer::json_reply(200, R"({"success":true})"));
  });
  ASSERT_TRUE(peer_get_json(kLoopback, server.port(), "/api/v1/heartbeat", 1500).ok());
  ASSERT_TRUE(peer_get_json(kLoopback, server.port(), "/api/v1/heartbeat", 1500).ok());
  const std::string expected = "GET /api/v1/heartbeat HTTP/1.1\r\nHost: 127.0.0.1:" +
                               std::to_string(server.port()) +
                               "\r\nConnection: close\r\nAccept: application/json\r\n\r\n";
  ASSERT_EQ(server.requests().size(), 2u);
  // Only the first request is compared in full; the count shows that the second also arrived.
  EXPECT_EQ(server.requests()[0], expected);
  EXPECT_EQ(server.connections(), 2u);
}

TEST(RawHttpRequest, TransportFailuresAreTheirTexts) {
  // A host name is refused as address syntax before any connect is tried; the address must be a
  // numeric literal.
  EXPECT_EQ(raw_http_request("localhost", 38888, 1000, "GET / HTTP/1.1\r\n\r\n").error(),
            "invalid address: invalid socket address syntax");
  // An unbracketed IPv6 literal fails the same syntax check, while the bracketed form is accepted
  // further down.
  EXPECT_EQ(raw_http_request("::1", 38888, 1000, "").error(), "invalid address: invalid socket address syntax");
  // A closed port gives the OS error text with its errno, 111 here.
  EXPECT_EQ(raw_http_request(kLoopback, ScriptedHttpServer::closed_port(), 1000, "GET / HTTP/1.1\r\n\r\n").error(),
            "Connection refused (os error 111)");

  ScriptedHttpServer server([](ScriptedConnection& conn) {
    conn.read_request();
    conn.hold();  // never answers
  });
  // A time-out of 0 fails without ever connecting, which the server's connection count of zero
  // proves.
  const Result<json> zero = raw_http_request(kLoopback, server.port(), 0, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_FALSE(zero.ok());
  EXPECT_EQ(server.connections(), 0u);  // refused before connecting

  // A peer that reads and never answers ends the call after 200 ms with the receive time-out's
  // EAGAIN text, errno 11.
  const Result<json> silent = raw_http_request(kLoopback, server.port(), 200, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(silent.error(), "Resource temporarily unavailable (os error 11)");
  // Ends the hold so the server's handler can return.
  server.release();
}

struct TrickleCase {
  const char* note;
  std::string at_once;   // sent as soon as the request is read
  std::string trickled;  // then one byte every 50 ms, for far longer than the call's time-out
  std::string error_prefix;
};

// A peer that keeps a reply coming a byte at a time must not hold the caller: the time-out is
// the whole call's, wherever in the reply the peer slows down.
TEST(RawHttpRequest, TimeoutBoundsTheWholeCallAgainstATricklingPeer) {
  const std::string eagain = "Resource temporarily unavailable (os error 11)";
  // The third case fails with a JSON error, not EAGAIN, because a body read to the close is parsed
  // as it stands when time runs out, and "[" plus some spaces is not valid JSON.
  const std::vector<TrickleCase> cases = {
      {"in the header block", "HTTP/1.1 200 OK\r\nX-Pad: ", std::string(400, 'p'), eagain},
      {"in a body with a length", "HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n[", std::string(399, ' '),
       eagain},
      {"in a body read to the close", "HTTP/1.1 200 OK\r\n\r\n[", std::string(400, ' '), "invalid json response: "},
  };
  // 350 ms against a trickle of 400 bytes at 50 ms each, which is about 20 s.
  constexpr std::uint64_t kTimeoutMs = 350;
  for (const TrickleCase& c : cases) {
    SCOPED_TRACE(c.note);
    ScriptedHttpServer server([&c](ScriptedConnection& conn) {
      conn.read_request();
      conn.send(c.at_once);
      for (const char byte : c.trickled) {
        // MSG_NOSIGNAL turns a closed client into a failed send instead of SIGPIPE, and the
        // handler then stops.
        if (::send(conn.fd(), &byte, 1, MSG_NOSIGNAL) != 1) return;  // the client gave up
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    const auto began = std::chrono::steady_clock::now();
    const Result<json> result = raw_http_request(kLoopback, server.port(), kTimeoutMs, "GET / HTTP/1.1\r\n\r\n");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind(c.error_prefix, 0), 0u) << result.error();
    // The peer would go on for 20 s; a loaded machine may wake the caller late, never by seconds.
    EXPECT_GE(took.count(), static_cast<long>(kTimeoutMs) - 5);
    // The upper bound allows for a late wake-up but fails if the call followed the trickle to its
    // end.
    EXPECT_LT(took.count(), 1500) << "the call outlived its time-out";
  }
}

TEST(RawHttpRequest, BracketedIpv6LiteralIsAccepted) {
  // Nothing listens on [::1] here (or the family is off); either way the text parsed.
  const Result<json> result = raw_http_request("[::1]", ScriptedHttpServer::closed_port(), 500, "GET / HTTP/1.1\r\n\r\n");
  ASSERT_FALSE(result.ok());
  // Any error is accepted except a syntax one; connect may fail either way.
  EXPECT_EQ(result.error().find("invalid address"), std::string::npos) << result.error();
}

// The reader must give the same answer however the reply is cut into receives.
TEST(OneShotReader, SameResultAtEverySplitPoint) {
  // Three framings, chunked, length and read to the close, which must all decode to [1,2].
  const std::vector<std::string> replies = {
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n[1,2]\r\n0\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n[1,2]",
      "HTTP/1.1 200 OK\r\n\r\n[1,2]",
  };
  for (const std::string& reply : replies) {
    // Splits run from 1 to size minus 1, so both sends carry at least one byte.
    for (std::size_t split = 1; split < reply.size(); ++split) {
      SCOPED_TRACE(reply + " split at " + std::to_string(split));
      int pair[2];
      // Packet sockets keep each write a receive of its own.
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
      ASSERT_EQ(::send(pair[1], reply.data(), split, MSG_NOSIGNAL), static_cast<ssize_t>(split));
      ASSERT_EQ(::send(pair[1], reply.data() + split, reply.size() - split, MSG_NOSIGNAL),
                static_cast<ssize_t>(reply.size() - split));
      ::close(pair[1]);
      // pair[1] is closed before reading, so the reader sees end of stream after the second
      // packet; the read-to-close reply needs this to end.
      const Result<json> result = peer_client::read_one_shot_reply(pair[0]);
      ::close(pair[0]);
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(*result, json({1, 2}));
    }
  }
}

struct ChunkedCase {
  const char* framed;
  std::optional<std::string> decoded;
  std::string error;
};

// Guards the framing rules: extensions, hex digits, the unexamined CR LF after data, and each
// way a body can end too early.
TEST(DecodeChunkedBody, Table) {
  // Worked cases: "A" is ten bytes, spaces and a leading plus around the size are accepted, and
  // the two bytes after each chunk's data are skipped unread ("XY"). "0\r\n" alone ends the body.
  // A missing size line is invalid, but missing data is truncated. The 17-digit hex size overflows
  // 64 bits, while sixteen f's parse and then run past the data.
  const ChunkedCase cases[] = {
      {"5\r\nhello\r\n0\r\n\r\n", "hello", ""},
      {"5;ext=1\r\nhello\r\n0\r\n\r\n", "hello", ""},
      {" 5 \r\nhello\r\n0\r\n", "hello", ""},
      {"+5\r\nhello\r\n0\r\n", "hello", ""},
      {"A\r\n0123456789\r\n3\r\nabc\r\n0\r\n\r\ntrailer: x\r\n", "0123456789abc", ""},
      {"5\r\nhelloXY0\r\n\r\n", "hello", ""},
      {"0\r\n", "", ""},
      {"", std::nullopt, "invalid chunked body"},
      {"5", std::nullopt, "invalid chunked body"},
      {"5\r\nhello\r\n", std::nullopt, "invalid chunked body"},
      {"5\r\nhello", std::nullopt, "invalid chunked body"},
      {"5\r\nhel", std::nullopt, "truncated chunked body"},
      {"zz\r\n", std::nullopt, "invalid chunk size: invalid digit found in string"},
      {"+\r\n", std::nullopt, "invalid chunk size: invalid digit found in string"},
      {"\r\nabc", std::nullopt, "invalid chunk size: cannot parse integer from empty string"},
      {";x\r\nabc", std::nullopt, "invalid chunk size: cannot parse integer from empty string"},
      {"10000000000000000\r\n", std::nullopt, "invalid chunk size: number too large to fit in target type"},
      {"ffffffffffffffff\r\nabc", std::nullopt, "truncated chunked body"},
  };
  for (const ChunkedCase& c : cases) {
    SCOPED_TRACE(c.framed);
    // Tests the decoder on bare bodies, with no headers or socket.
    const Result<std::string> result = peer_client::decode_chunked_body(c.framed);
    if (c.decoded) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(*result, *c.decoded);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

// Returns a copy only when the element at the index is an array; a non-array element, an index
// past the end or object args give an empty array.
TEST(IpcArgArray, CopiesOnlyAnArrayAtTheIndex) {
  const json args = json::parse("[1, [2, 3]]");
  EXPECT_EQ(ipc_arg_array(args, 1), json::parse("[2, 3]"));
  EXPECT_EQ(ipc_arg_array(args, 0), json::array());
  EXPECT_EQ(ipc_arg_array(args, 2), json::array());
  EXPECT_EQ(ipc_arg_array(json::object(), 0), json::array());
}

}  // namespace
}  // namespace velmaren
