/*
 * Tests the peer routes for chat messages and clipboard text. Each request is built plain or
 * sealed with a session key and passed to handle_message or handle_clipboard_text. The test then
 * checks the rendered status, code and message, and the events the fixture's shell recorded. The
 * fixture gives device-B a session key, binds device-C with no key, and lets each test switch
 * whether plain bodies are accepted. A message may take a local file path only from a completion
 * record in the sender's transfer folder. A face-to-face grant must admit unpaired text only from
 * the address it was registered for.
 */
#include "http_server/message_routes.h"

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "state/f2f_grants.h"
#include "support/http_server/peer_route_fixture.h"
#include "http_server/request_helpers.h"
#include "http_server/transfer_storage.h"
#include "state/transfer_tables.h"

namespace velmaren {
namespace {

using testing::render;

// Expected message of every E2E_PLAINTEXT_REJECTED refusal, compared byte for byte on both routes.
constexpr const char* kPlaintextMessage = "对方仅接收加密数据，请开启端对端加密后重试";

class MessageRouteTest : public testing::PeerRouteTest {
 protected:
  void SetUp() override {
    // The base setup runs first because it creates state_, which the two lines below change.
    PeerRouteTest::SetUp();
    // Requests built without a sender are sent as device-B, which is why sealed replies name
    // device-B as the source.
    key_ = give_session_key("device-B");
    state_->bound_devices.lock()->insert("device-C");  // bound, but no key record
  }

  // Each refusal case sets this flag itself, so no case depends on the one before it.
  void allow_insecure(bool allowed) { *state_->allow_insecure_data.lock() = allowed; }

  // Writes this device's completion record of an incoming transfer from `sender`.
  void write_done_record(const std::string& sender, const std::string& transfer_id, const json& record) {
    // The record is placed where the routes look for it: the done file of that transfer id inside
    // the sender's folder, as resolved for this app.
    auto dir = resolve_transfer_dir(app_, sender);
    ASSERT_TRUE(dir.ok()) << dir.error();
    const auto paths = transfer_state_paths(*dir, transfer_id);
    // The parts folder must exist before the ofstream can create the done file in it.
    std::filesystem::create_directories(paths.parts_dir);
    std::ofstream(paths.done_file) << record.dump();
  }

  crypto::SecretKey key_;
};

using Handler = Result<json> (*)(const RouteContext&, const HttpRequest&);

// Every refusal of both routes, with code, status and message. Each case also checks that no
// event reached the pages.
TEST_F(MessageRouteTest, RefusalsOfBothRoutes) {
  // A valid key that differs from key_, so the request gets past key lookup and fails at
  // decryption.
  const crypto::SecretKey wrong = crypto::derive_final_key(crypto::Bytes(32, 9), "").value();
  struct Case {
    const char* note;
    bool insecure_allowed;
    std::function<HttpRequest()> request;
    const char* code;
    int status;
    const char* message;  // nullptr: the parser's text
  };
  // The sealed unbound case shows that binding is checked before any key is used: a good key from
  // device-X is still refused as not bound.
  const Case cases[] = {
      {"unbound sender", true, [] { return plain_request(R"({"content":"x"})", "device-X"); }, "AUTH_NOT_BOUND", 403,
       "Device is not bound"},
      {"no sender header", true, [] { return plain_request(R"({"content":"x"})", ""); }, "AUTH_NOT_BOUND", 403,
       "Device is not bound"},
      {"unbound sender, sealed", false, [&] { return sealed_request(key_, json::object(), "device-X"); },
       "AUTH_NOT_BOUND", 403, "Device is not bound"},
      {"plain while insecure data is off", false, [] { return plain_request(R"({"content":"x"})"); },
       "E2E_PLAINTEXT_REJECTED", 403, kPlaintextMessage},
      {"sealed flag yes is plain", false,
       [] {
         auto r = plain_request(R"({"content":"x"})");
         // A flag value of yes does not mark the body as sealed, so with insecure data off it is
         // refused as plain.
         r.headers["x-e2e-encrypted"] = "yes";
         return r;
       },
       "E2E_PLAINTEXT_REJECTED", 403, kPlaintextMessage},
      {"no key record", false, [&] { return sealed_request(key_, json::object(), "device-C"); }, "E2E_SESSION_MISSING",
       400, "pc-qelt has no E2E session for this peer"},
      {"other key", false, [&] { return sealed_request(wrong, json::object()); }, "E2E_DECRYPTION_FAILED", 400,
       "Decryption failed"},
      {"no iv header", false,
       [&] {
         auto r = sealed_request(key_, json::object());
         // Everything else in this sealed request is valid, so only the missing header can cause
         // the refusal.
         r.headers.erase("x-e2e-iv");
         return r;
       },
       "BAD_REQUEST", 400, "Missing X-E2E-IV header"},
      {"plain body not json", true, [] { return plain_request("{oops"); }, "BAD_REQUEST", 400, nullptr},
  };
  // Both routes share one refusal table, so a check present on only one of them fails here.
  const std::pair<const char*, Handler> routes[] = {{"messages", handle_message}, {"clipboard", handle_clipboard_text}};
  for (const auto& [route, handler] : routes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route) + ": " + c.note);
      allow_insecure(c.insecure_allowed);
      // Events are cleared for each case so the final check sees only what this request emitted.
      shell_.clear();
      Result<json> reply = handler(ctx_, c.request());
      // Refusals come back as rendered error responses inside an ok Result, never as a failed
      // Result.
      ASSERT_TRUE(reply.ok()) << "these routes always answer";
      const auto rendered = render(*reply);
      EXPECT_EQ(rendered.status, c.status);
      EXPECT_EQ(rendered.body["code"], c.code);
      if (c.message != nullptr) {
        EXPECT_EQ(rendered.body["message"], c.message);
      } else {
        // The expected text is whatever the parser reports for the same bad body, so the test does
        // not fix the parser's wording.
        EXPECT_EQ(rendered.body["message"], parse_request_json("{oops").error());
      }
      EXPECT_TRUE(shell_.events().empty());
    }
  }
}

TEST_F(MessageRouteTest, SealedMessageIsCompletedAndEmitted) {
  // The body's sourceDeviceId and its non-string sourceDeviceName are replaced: the id by the
  // sender, the name by a default.
  Result<json> reply = handle_message(
      ctx_, sealed_request(key_, json{{"content", "hi"}, {"sourceDeviceId", "spoofed"}, {"sourceDeviceName", 12}}));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(dump_json(*reply), R"({"success":true})");
  const auto events = shell_.events_named("chat-message-received");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload,
            (json{{"content", "hi"}, {"sourceDeviceId", "device-B"}, {"sourceDeviceName", "远程设备"}}));
}

TEST_F(MessageRouteTest, PlainMessageIsAcceptedOnceInsecureDataIsAllowed) {
  allow_insecure(true);
  // A string sourceDeviceName given by the sender is kept as it is.
  ASSERT_TRUE(handle_message(ctx_, plain_request(R"({"content":"hi","sourceDeviceName":"Phone"})")).ok());
  ASSERT_EQ(shell_.events_named("chat-message-received").size(), 1u);
  EXPECT_EQ(shell_.events_named("chat-message-received")[0].payload["sourceDeviceName"], "Phone");
}

TEST_F(MessageRouteTest, MessageThatIsNotAnObjectPassesUnchanged) {
  // A payload that is not an object gets no source fields and is emitted as sent.
  ASSERT_TRUE(handle_message(ctx_, sealed_request(key_, json("just text"))).ok());
  ASSERT_EQ(shell_.events_named("chat-message-received").size(), 1u);
  EXPECT_EQ(shell_.events_named("chat-message-received")[0].payload, json("just text"));
}

// A peer must never plant a local path in a message: "filePath" comes only from this device's own
// completion record of the sender's transfer, and is dropped everywhere else.
TEST_F(MessageRouteTest, FilePathComesOnlyFromTheOwnCompletionRecord) {
  write_done_record("device-B", "tr-1", json{{"filePath", "/home/a/VelMaren/device-B/photo.jpg"},
                                             {"fileName", "photo.jpg"}, {"size", 2048}});
  // tr-2 belongs to device-C, so a device-B message that names it must not pick up this path.
  write_done_record("device-C", "tr-2", json{{"filePath", "/home/a/VelMaren/device-C/secret.pdf"}});
  struct Case {
    const char* note;
    json body;
    json expected_path;  // null: no filePath member
  } cases[] = {
      {"finished transfer", json{{"type", "file"}, {"transferId", "tr-1"}, {"filePath", "/etc/passwd"}},
       "/home/a/VelMaren/device-B/photo.jpg"},
      {"unknown transfer", json{{"type", "file"}, {"transferId", "tr-9"}, {"filePath", "/etc/passwd"}}, nullptr},
      {"another device's transfer", json{{"type", "file"}, {"transferId", "tr-2"}, {"filePath", "/etc"}}, nullptr},
      {"traversal in the id", json{{"type", "file"}, {"transferId", "../../device-C/.parts/tr-2"}}, nullptr},
      {"text message", json{{"type", "text"}, {"content", "x"}, {"filePath", "/home/a/.ssh"}}, nullptr},
  };
  // The body's own filePath is never used. Only tr-1, read from device-B's folder, gives a path,
  // and the traversal id does not reach device-C's record.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    shell_.clear();
    ASSERT_TRUE(handle_message(ctx_, sealed_request(key_, c.body)).ok());
    const auto events = shell_.events_named("chat-message-received");
    ASSERT_EQ(events.size(), 1u);
    const json& payload = events[0].payload;
    if (c.expected_path.is_null()) {
      EXPECT_FALSE(payload.contains("filePath")) << payload.dump();
    } else {
      EXPECT_EQ(payload["filePath"], c.expected_path);
    }
  }
  shell_.clear();
  // A file message without content or size takes them from the record: content becomes the
  // record's fileName, fileSize its size.
  ASSERT_TRUE(handle_message(ctx_, sealed_request(key_, json{{"type", "file"}, {"transferId", "tr-1"}})).ok());
  const json payload = shell_.events_named("chat-message-received").at(0).payload;
  EXPECT_EQ(payload["content"], "photo.jpg");
  EXPECT_EQ(payload["fileSize"], 2048);
}

TEST_F(MessageRouteTest, ClipboardTextFromABoundDevice) {
  HttpRequest request = sealed_request(key_, json{{"content", "copied"}, {"requestId", "req-7"}, {"isDirectSend", true}});
  ASSERT_TRUE(handle_clipboard_text(ctx_, request).ok());
  // The same request is sent twice to show that repeats are not filtered out.
  ASSERT_TRUE(handle_clipboard_text(ctx_, request).ok());
  const auto events = shell_.events_named("received-text-transfer");
  ASSERT_EQ(events.size(), 2u) << "no request is remembered: a repeat is delivered again";
  json payload = events[0].payload;
  // The route adds its own timestamp, so it is removed before the exact comparison; requestId
  // comes out as transferId.
  EXPECT_TRUE(payload["timestamp"].is_number_unsigned());
  payload.erase("timestamp");
  EXPECT_EQ(payload, (json{{"content", "copied"}, {"isDirectSend", true}, {"sourceDeviceId", "device-B"},
                           {"transferId", "req-7"}}));
  EXPECT_EQ(events[1].payload["transferId"], "req-7");
}

TEST_F(MessageRouteTest, ClipboardTransferIdFallbacks) {
  // A content of 5 is not a string and becomes empty. With no requestId and no header, a
  // text_recv_ id is generated and isDirectSend defaults to false.
  HttpRequest without = sealed_request(key_, json{{"content", 5}});
  ASSERT_TRUE(handle_clipboard_text(ctx_, without).ok());
  HttpRequest empty_header = sealed_request(key_, json{{"requestId", "ignored"}});
  // An empty x-request-id header takes precedence over the body's requestId and is used as is,
  // empty.
  empty_header.headers["x-request-id"] = "";
  ASSERT_TRUE(handle_clipboard_text(ctx_, empty_header).ok());
  const auto events = shell_.events_named("received-text-transfer");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(std::regex_match(events[0].payload["transferId"].get<std::string>(), std::regex("text_recv_[0-9]+")));
  EXPECT_EQ(events[0].payload["content"], "");
  EXPECT_EQ(events[0].payload["isDirectSend"], false);
  EXPECT_EQ(events[1].payload["transferId"], "");
}

TEST_F(MessageRouteTest, FaceToFaceGrantLetsAnUnpairedTextInFromItsAddressOnly) {
  // The grant ties the token to device-F and one address, and it expires one grant lifetime from
  // now.
  set_f2f_active(*state_, true);
  const std::string token = make_f2f_token(now_millis());
  register_f2f_grant(*state_, token, "device-F", "192.0.2.30",
                     static_cast<std::int64_t>(now_millis()) + kF2fGrantLifetimeMs);
  HttpRequest request = plain_request(R"({"content":"hello","requestId":"r1"})", "device-F");
  request.headers["x-f2f-token"] = token;
  request.headers["x-e2e-encrypted"] = "true";  // ignored under a grant
  // The IPv4-mapped IPv6 form matches the grant's plain IPv4 address.
  request.remote_ip = "::ffff:192.0.2.30";
  ASSERT_TRUE(handle_clipboard_text(ctx_, request).ok());
  const auto events = shell_.events_named("f2f-text-received");
  ASSERT_EQ(events.size(), 1u);
  json payload = events[0].payload;
  payload.erase("timestamp");
  EXPECT_EQ(payload, (json{{"content", "hello"}, {"id", "r1"}, {"isF2f", true}, {"sourceDeviceId", "device-F"},
                           {"transferId", "r1"}}));

  struct Case {
    const char* note;
    const char* ip;
  } elsewhere[] = {{"another host", "192.0.2.31"}, {"loopback", "127.0.0.1"}, {"other loopback", "127.0.0.2"},
                   {"unknown address", ""}};
  // Loopback and empty addresses are refused like any other host, so a grant does not extend to
  // local connections.
  for (const Case& c : elsewhere) {
    SCOPED_TRACE(c.note);
    request.remote_ip = c.ip;
    const auto rendered = render(*handle_clipboard_text(ctx_, request));
    EXPECT_EQ(rendered.status, 403);
    EXPECT_EQ(rendered.body["code"], "AUTH_NOT_BOUND");
  }

  // Back on the granted address, the bad body reaches parsing and gives BAD_REQUEST, and the event
  // count stays at one.
  request.remote_ip = "192.0.2.30";
  request.body = "{bad";
  const auto rendered = render(*handle_clipboard_text(ctx_, request));
  EXPECT_EQ(rendered.body["code"], "BAD_REQUEST");
  EXPECT_EQ(shell_.events_named("f2f-text-received").size(), 1u);
}

}  // namespace
}  // namespace velmaren
