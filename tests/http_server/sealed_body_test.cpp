/*
 * Checks how sealed request bodies are opened. decrypt_request_body reads the flag and sealing
 * headers, looks up the sender's session key in state, then decrypts and parses the plaintext as
 * UTF-8 JSON. open_failure_body turns each failure text into a 400 refusal. Before every test,
 * SealedBodyTest gives "device-B" a session key, and sealed_request builds a valid request sealed
 * with a chosen key. The file ends with the messages utf8_error gives for bad byte sequences.
 */
#include "http_server/sealed_body.h"

#include <gtest/gtest.h>

#include "support/http_server/peer_route_fixture.h"
#include "http_server/request_helpers.h"

namespace velmaren {
namespace {

using testing::render;

class SealedBodyTest : public testing::PeerRouteTest {
 protected:
  void SetUp() override {
    // The base set-up runs first so that state_ exists before a session key is stored in it.
    PeerRouteTest::SetUp();
    key_ = give_session_key("device-B");
  }
  crypto::SecretKey key_;
};

TEST_F(SealedBodyTest, SealedBodyOpensAndTrailingLineBreakIsTrimmed) {
  HttpRequest request = sealed_request(key_, json{{"text", "héllo"}});
  // A trailing CRLF after the sealed body must be trimmed before it is decoded, or opening would
  // fail.
  request.body += "\r\n";
  Result<json> body = decrypt_request_body(*state_, request);
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(*body, (json{{"text", "héllo"}}));
}

// The sealed flag: only "true" in any letter case seals; anything else is a plain body, which
// is then parsed as JSON (a sealed-looking base64 body fails as JSON).
TEST_F(SealedBodyTest, OnlyTrueInAnyCaseMeansSealed) {
  struct Case {
    const char* value;
    bool sealed;
  } cases[] = {{"true", true}, {"TRUE", true}, {"True", true}, {"yes", false}, {"1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    HttpRequest request = sealed_request(key_, json{{"n", 1}});
    // Only the flag header changes. An unsealed reading parses the still-sealed body as JSON and
    // fails, so the result is ok exactly when the flag counts as sealed.
    request.headers["x-e2e-encrypted"] = c.value;
    EXPECT_EQ(is_sealed_request(request), c.sealed);
    Result<json> body = decrypt_request_body(*state_, request);
    EXPECT_EQ(body.ok(), c.sealed) << (body.ok() ? "" : body.error());
  }
}

// Each failure text, in the order the opener checks, and the refusal a handler answers with it.
TEST_F(SealedBodyTest, FailuresAndTheirRefusals) {
  // A key unlike key_, so a body sealed with it fails the tag check under the stored session key.
  const crypto::SecretKey wrong = crypto::derive_final_key(crypto::Bytes(32, 1), "").value();
  // Each change also removes the header checked next, so the text shows which check runs first.
  // For example, "no sender" also drops the IV but still reports the sender. Malformed base64
  // texts are not pinned. A short IV, a forged tag and a wrong key all give the same decryption
  // failure.
  struct Case {
    const char* note;
    std::function<void(HttpRequest&)> change;
    const char* text;  // nullptr: only the code and status are checked
    const char* code;
    const char* message;
  } cases[] = {
      {"no sender", [](HttpRequest& r) { r.headers.erase("x-source-device-id"); r.headers.erase("x-e2e-iv"); },
       "Missing X-Source-Device-Id header for encrypted request", "BAD_REQUEST",
       "Missing X-Source-Device-Id header for encrypted request"},
      {"no iv", [](HttpRequest& r) { r.headers.erase("x-e2e-iv"); r.headers.erase("x-e2e-tag"); },
       "Missing X-E2E-IV header", "BAD_REQUEST", "Missing X-E2E-IV header"},
      {"no tag", [](HttpRequest& r) { r.headers.erase("x-e2e-tag"); }, "Missing X-E2E-Tag header", "BAD_REQUEST",
       "Missing X-E2E-Tag header"},
      {"no key record", [](HttpRequest& r) { r.headers["x-source-device-id"] = "device-C"; }, "E2E_SESSION_MISSING",
       "E2E_SESSION_MISSING", "pc-qelt has no E2E session for this peer"},
      {"body not base64", [](HttpRequest& r) { r.body = "@@@@"; }, nullptr, "BAD_REQUEST", nullptr},
      {"iv not base64", [](HttpRequest& r) { r.headers["x-e2e-iv"] = "!"; }, nullptr, "BAD_REQUEST", nullptr},
      {"short iv", [](HttpRequest& r) { r.headers["x-e2e-iv"] = "AAAA"; }, "E2E_DECRYPTION_FAILED",
       "E2E_DECRYPTION_FAILED", "Decryption failed"},
      {"forged tag", [](HttpRequest& r) { r.headers["x-e2e-tag"] = "AAAAAAAAAAAAAAAAAAAAAA=="; },
       "E2E_DECRYPTION_FAILED", "E2E_DECRYPTION_FAILED", "Decryption failed"},
      {"wrong key", [&](HttpRequest& r) { r = sealed_request(wrong, json{{"n", 1}}); }, "E2E_DECRYPTION_FAILED",
       "E2E_DECRYPTION_FAILED", "Decryption failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    HttpRequest request = sealed_request(key_, json{{"n", 1}});
    // Each change starts from a fresh, valid sealed request.
    c.change(request);
    Result<json> body = decrypt_request_body(*state_, request);
    ASSERT_FALSE(body.ok());
    if (c.text != nullptr) {
      EXPECT_EQ(body.error(), c.text);
    }
    // Every failure in this table renders as status 400, whatever its code.
    const auto reply = render(open_failure_body(body.error()));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body["code"], c.code);
    if (c.message != nullptr) {
      EXPECT_EQ(reply.body["message"], c.message);
    } else {
      // Without a fixed message, the refusal carries the raw failure text.
      EXPECT_EQ(reply.body["message"], body.error());
    }
  }
}

TEST_F(SealedBodyTest, PlaintextMustBeUtf8Json) {
  // Seals any plaintext and swaps it into a valid request along with its IV and tag, keeping the
  // sender header so opening reaches the parse step.
  const auto seal_raw = [&](std::string_view plain) {
    auto sealed = crypto::seal_json_body(key_, plain).value();
    HttpRequest request = sealed_request(key_, json{});
    request.body = sealed.body;
    request.headers["x-e2e-iv"] = sealed.headers.iv;
    request.headers["x-e2e-tag"] = sealed.headers.tag;
    return request;
  };
  // The text {"a":" is six bytes long, occupying indices 0 through 5, so the bad byte sits at
  // index 6 as the text reports.
  Result<json> bad_utf8 = decrypt_request_body(*state_, seal_raw("{\"a\":\"\xff\"}"));
  ASSERT_FALSE(bad_utf8.ok());
  EXPECT_EQ(bad_utf8.error(), "invalid utf-8 sequence of 1 bytes from index 6");
  Result<json> not_json = decrypt_request_body(*state_, seal_raw("{\"a\":"));
  ASSERT_FALSE(not_json.ok());
  // The parse failure text matches parse_request_json's for the same text, so opened plaintext
  // goes through the same JSON parsing as plain bodies.
  EXPECT_EQ(not_json.error(), parse_request_json("{\"a\":").error());
}

TEST_F(SealedBodyTest, PoisonedDatabaseLockIsAFailureText) {
  // With the database lock poisoned, the key lookup returns a fixed failure text rather than
  // throwing.
  poison(state_->db);
  Result<json> body = decrypt_request_body(*state_, sealed_request(key_, json{{"n", 1}}));
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error(), "poisoned lock: another task failed inside");
}

// A lead byte whose sequence is broken by a non-continuation byte reports the bytes read so far, 2
// or 3. A sequence cut off by the end of input is "incomplete" at its lead byte's index. Any other
// rejected byte is reported as 1 byte.
TEST(Utf8Error, NamesTheBadSequence) {
  struct Case {
    const char* bytes;
    const char* error;  // nullptr: valid
  } cases[] = {
      {"plain", nullptr},
      {"\xe8\xae\xbe\xe5\xa4\x87", nullptr},
      {"\xf0\x9f\x98\x80", nullptr},
      {"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xe8\xae" "x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xf0\x9f\x98" "x", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"a\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 1"},
      {"\xf5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // utf8_error gives no value for valid input and one message for the first bad sequence.
    const auto error = utf8_error(c.bytes);
    if (c.error == nullptr) {
      EXPECT_EQ(error, std::nullopt);
    } else {
      EXPECT_EQ(error, std::optional<std::string>(c.error));
    }
  }
}

}  // namespace
}  // namespace velmaren
