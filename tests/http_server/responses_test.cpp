/*
 * Checks how responses are written. write_json_response picks the status line from a JSON body and
 * a proposed status, error_body builds refusal bodies, and the peer error table ties each code to
 * its text and status. The helpers split a written response at its first CR LF and at its blank
 * line, so the status line and body can be compared on their own.
 */
#include <gtest/gtest.h>

#include <set>

#include "protocol/peer_errors.h"
#include "http_server/responses.h"

namespace velmaren {
namespace {

// Text up to the first CR LF, or the whole response if there is none.
std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }

// Everything after the first blank line; it is only called on responses that have a head.
std::string body_of(const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); }

// The status of a refusal comes from its code, never from the route's proposal; a wrong
// choice here sends peers the wrong status for every refusal of the system.
TEST(WriteJsonResponse, StatusFollowsTheCodeTable) {
  struct Case {
    const char* value;
    std::uint16_t proposed;
    const char* status_line;
  };
  const Case cases[] = {
      {R"({"success":false,"code":"AUTH_NOT_BOUND","message":"x"})", 200, "HTTP/1.1 403 Forbidden"},
      {R"({"success":false,"code":"SHARE_APPROVAL_PENDING"})", 200, "HTTP/1.1 202 Accepted"},
      {R"({"success":false,"code":"SHARE_APPROVAL_PENDING"})", 500, "HTTP/1.1 202 Accepted"},
      {R"({"success":false,"code":"E2E_SESSION_MISSING"})", 403, "HTTP/1.1 400 Bad Request"},
      {R"({"success":false,"code":"route_not_found"})", 200, "HTTP/1.1 400 Bad Request"},
      {R"({"success":false,"code":"BAD_REQUEST"})", 200, "HTTP/1.1 400 Bad Request"},
      {R"({"success":false,"code":""})", 404, "HTTP/1.1 400 Bad Request"},
      {R"({"success":false})", 200, "HTTP/1.1 400 Bad Request"},
      {R"({"success":false})", 404, "HTTP/1.1 404 Not Found"},
      {R"({"success":false,"code":7})", 200, "HTTP/1.1 400 Bad Request"},
      {R"({"success":false,"code":7})", 410, "HTTP/1.1 410 Gone"},
      {R"({"success":"false"})", 200, "HTTP/1.1 200 OK"},
      {R"({"success":true,"data":{}})", 200, "HTTP/1.1 200 OK"},
      {R"({"offset":0,"completed":false})", 200, "HTTP/1.1 200 OK"},
      {R"({"success":true})", 201, "HTTP/1.1 201 OK"},
      {R"({"success":true})", 204, "HTTP/1.1 204 OK"},
      {R"([1,2])", 416, "HTTP/1.1 416 Range Not Satisfiable"},
      {R"({"code":"ROUTE_NOT_FOUND","msg":"Not Found","service":"velmaren","success":false})", 200,
       "HTTP/1.1 404 Not Found"},
      {R"({"success":false,"code":"IO_DISK_FULL"})", 200, "HTTP/1.1 507 Insufficient Storage"},
      {R"({"success":false,"code":"PROTO_VERSION_UNSUPPORTED"})", 200, "HTTP/1.1 426 Upgrade Required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " proposed " + std::to_string(c.proposed));
    // A string code in the table sets the status whatever was proposed (SHARE_APPROVAL_PENDING
    // gives 202 even from 500). A string code not in the table, empty included, gives 400, since
    // lookup is case-sensitive. A refusal with no string code keeps its proposal unless that is
    // 200, which becomes 400. Bodies that are not refusals, such as success given as the string
    // false or an array, keep the proposal. Statuses without a known phrase read OK.
    EXPECT_EQ(status_line(write_json_response(c.proposed, json::parse(c.value))), c.status_line);
  }
}

TEST(WriteJsonResponse, ExactHeadAndByteCountedLength) {
  const std::string response =
      write_json_response(200, error_body("AUTH_NOT_BOUND", "设备未绑定多一点了"));
  const std::string body = body_of(response);
  // The head is fixed byte for byte: the status comes from the code rather than the proposed 200,
  // and Content-Length is the body's byte count.
  EXPECT_EQ(response, "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  // Nine Chinese characters are 27 bytes of the message.
  EXPECT_EQ(body.size(), std::string(R"({"code":"AUTH_NOT_BOUND","message":"","service":"velmaren","success":false})").size() + 27);
}

TEST(ErrorBody, MembersInByteOrderAndEmptyMessageLeftOut) {
  // Members come out sorted by key bytes, so code leads and success ends, whatever order they were
  // set in.
  EXPECT_EQ(dump_json(error_body(PeerErrorCode::kAuthNotBound, "Device is not bound")),
            R"({"code":"AUTH_NOT_BOUND","message":"Device is not bound","service":"velmaren","success":false})");
  // An empty message is left out of the body rather than written as an empty string.
  json body = error_body("PAIR_REJECTED", "");
  EXPECT_EQ(dump_json(body), R"({"code":"PAIR_REJECTED","service":"velmaren","success":false})");
  // Members added afterwards still land in sorted position.
  body["details"] = json::object();
  body["message"] = "m";
  EXPECT_EQ(dump_json(body), R"({"code":"PAIR_REJECTED","details":{},"message":"m","service":"velmaren","success":false})");
}

TEST(ErrorBody, InvalidUtf8MessageStillWritesJson) {
  // The 0xFF byte becomes the replacement character, so the body stays valid JSON.
  const std::string response = write_json_response(400, error_body("BAD_REQUEST", "bad \xFF byte"));
  EXPECT_NE(body_of(response).find("bad \xEF\xBF\xBD byte"), std::string::npos);
}

TEST(PeerErrorTable, FortySixDistinctCodesEachWithItsPhrase) {
  std::set<std::string_view> texts;
  std::size_t index = 0;
  // Entries must sit in enum order, so each code's numeric value equals its index in the table.
  for (const auto& entry : peer_error_table()) {
    EXPECT_EQ(static_cast<std::size_t>(entry.code), index++);
    texts.insert(entry.text);
    EXPECT_EQ(peer_error_text(entry.code), entry.text);
    EXPECT_EQ(peer_error_status(entry.text), entry.status);
    // Every error status needs its own reason phrase, because reason_phrase falls back to OK, as
    // 302 shows below.
    EXPECT_NE(reason_phrase(entry.status), "OK") << entry.text;
  }
  EXPECT_EQ(texts.size(), kPeerErrorCodeCount);
  EXPECT_EQ(peer_error_status("TRANSFER_CANCELLED"), 410);
  EXPECT_EQ(peer_error_status("TRANSFER_RANGE_INVALID"), 416);
  EXPECT_EQ(peer_error_status("E2E_TAG_MISMATCH"), 422);
  // Lookup by text is case-sensitive, and an unknown text gives no status.
  EXPECT_EQ(peer_error_status("transfer_cancelled"), std::nullopt);
  EXPECT_EQ(reason_phrase(200), "OK");
  EXPECT_EQ(reason_phrase(302), "OK");
}

TEST(TextResponse, StatusPageAndPlainTextHead) {
  const std::string page = format_status_page("192.168.1.5:38888", "0.1.0");
  EXPECT_EQ(page, "\xE2\x9C\x85 Velmaren server is running at http://192.168.1.5:38888\nVersion: 0.1.0\n");
  // Plain text responses add Cache-Control: no-store and, like JSON ones, end with Connection:
  // close.
  EXPECT_EQ(write_text_response(page),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                std::to_string(page.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page);
}

}  // namespace
}  // namespace velmaren
