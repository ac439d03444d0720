// Face-to-face posts: the exact request text, header order and length, against a loopback peer.
#include <gtest/gtest.h>

#include <regex>

#include "peer_client/sealed_post.h"
#include "support/scripted_http_server.h"

namespace velmaren {
namespace {

using testing::ScriptedConnection;
using testing::ScriptedHttpServer;

constexpr char kLoopback[] = "127.0.0.1";

// The request id is the clock; the rest of the text must match byte for byte.
std::string without_request_id(const std::string& request) {
  // Every run of digits after req- becomes N, so the expected text below can name the id without
  // knowing the clock; an id in any other form stays as sent and fails the comparison.
  return std::regex_replace(request, std::regex("X-Request-Id: req-[0-9]+\r\n"), "X-Request-Id: req-N\r\n");
}

// One row per combination of the three optional headers; extra_lines is the exact text they must
// produce, each with its trailing CRLF, or empty when none is written.
struct F2fCase {
  const char* note;
  std::optional<std::string_view> source;
  std::string_view token;
  std::optional<std::string_view> transfer_id;
  std::string extra_lines;  // what must stand between X-Request-Id and Content-Length
};

// Guards the optional lines: present only when given, in the order source, token, transfer.
TEST(PostJsonF2f, RequestTextTable) {
  const F2fCase cases[] = {
      {"all three lines", "device-a", "f2f-token-x-1", "tr-9",
       "X-Source-Device-Id: device-a\r\nX-F2F-Token: f2f-token-x-1\r\nX-Transfer-Id: tr-9\r\n"},
      {"empty token writes no token line", "device-a", "", std::nullopt, "X-Source-Device-Id: device-a\r\n"},
      {"token without a source", std::nullopt, "tok", std::nullopt, "X-F2F-Token: tok\r\n"},
      {"transfer id alone", std::nullopt, "", "tr-1", "X-Transfer-Id: tr-1\r\n"},
  };
  // Every connection gets the same script, which reads the whole request before the 200 reply;
  // each post opens its own connection, so recorded request i belongs to case i.
  ScriptedHttpServer server([](ScriptedConnection& conn) {
    conn.read_request();
    conn.send(ScriptedHttpServer::json_reply(200, R"({"success":true})"));
  });
  // The body is built with its keys out of order and holds a non-ASCII letter: the expected text
  // lists the keys sorted, and Content-Length comes from body_text.size(), which counts bytes, so
  // a length counted in characters would fail.
  const json body = {{"text", "héllo"}, {"deviceId", "device-a"}, {"a", 1}};
  const std::string body_text = R"({"a":1,"deviceId":"device-a","text":"héllo"})";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const F2fCase& c = cases[i];
    SCOPED_TRACE(c.note);
    const Result<json> reply =
        post_json_f2f(kLoopback, server.port(), "/api/v1/clipboard", body, c.source, c.token, c.transfer_id, 30000);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, json({{"success", true}}));
    // Waits until i + 1 requests are recorded, so requests()[i] exists before it is read.
    ASSERT_TRUE(server.wait_for_requests(i + 1));
    // The fixed headers come first and in this order in every case; only the optional lines
    // between X-Request-Id and Content-Length change.
    EXPECT_EQ(without_request_id(server.requests()[i]),
              "POST /api/v1/clipboard HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                  "\r\nConnection: close\r\nContent-Type: application/json\r\nAccept: application/json\r\n"
                  "X-Request-Id: req-N\r\n" +
                  c.extra_lines + "Content-Length: " + std::to_string(body_text.size()) + "\r\n\r\n" + body_text);
  }
}

// The script would read a request, but none may arrive: a CR or LF in any header value must fail
// before a connection is made, which the zero connection count at the end checks.
TEST(PostJsonF2f, HeaderTextWithLineBreaksIsRefusedUnsent) {
  ScriptedHttpServer server([](ScriptedConnection& conn) { conn.read_request(); });
  EXPECT_EQ(post_json_f2f(kLoopback, server.port(), "/api/v1/clipboard", json::object(), "d",
                          "tok\r\nX-Evil: 1", std::nullopt, 30000)
                .error(),
            "invalid header value");
  // A bare LF in the transfer id is refused just like the CRLF in the token above.
  EXPECT_EQ(post_json_f2f(kLoopback, server.port(), "/api/v1/clipboard", json::object(), "d", "", "t\n", 30000)
                .error(),
            "invalid header value");
  EXPECT_EQ(server.connections(), 0u);
}

TEST(PostRequestId, ClockFormAndNeverRepeated) {
  // At least thirteen digits must follow req-, and two calls in a row must still give different
  // ids.
  const std::string first = next_post_request_id();
  const std::string second = next_post_request_id();
  EXPECT_TRUE(std::regex_match(first, std::regex("req-[0-9]{13,}")));
  EXPECT_NE(first, second);  // even within one millisecond
}

}  // namespace
}  // namespace velmaren
