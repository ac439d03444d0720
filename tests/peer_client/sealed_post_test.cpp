// Sealed JSON posts: when they are sealed, the exact head, and a body that an opener written
// here with OpenSSL alone (not the program's own opening code) turns back into the JSON text.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <map>
#include <memory>
#include <regex>

#include "crypto/protocol_constants.h"
#include "db/database.h"
#include "db/keys.h"
#include "db/secret_store.h"
#include "db/settings.h"
#include "peer_client/sealed_post.h"
#include "support/scripted_http_server.h"
#include "support/temp_dir.h"

namespace velmaren {
namespace {

using testing::ScriptedConnection;
using testing::ScriptedHttpServer;

// Every post goes to the scripted server at this address, and the peer id is what bodies name
// through deviceId or targetDeviceId to pick the session key row saved for it.
constexpr char kLoopback[] = "127.0.0.1";
constexpr char kPeer[] = "device-peer";

// ---- An independent opener ----------------------------------------------------------------

std::string openssl_base64_decode(const std::string& text) {
  // Only whole four-character groups are accepted; an empty or ragged text gives an empty string,
  // which the size assertions or the tag check then reject.
  if (text.empty() || text.size() % 4 != 0) return {};
  // EVP_DecodeBlock writes three bytes per group, padding included, so the buffer is sized for
  // that before the padding is trimmed.
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  // The count EVP_DecodeBlock returns still includes the zero bytes that stand for '=' padding,
  // and each trailing '=' removes one. A 24-character tag header ending in "==" decodes to 18
  // bytes and is trimmed to 16; a 16-character IV has no padding and stays 12.
  std::size_t padding = 0;
  if (text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

// HKDF with SHA-256 and a fixed 32-byte output; any failed OpenSSL step yields an empty string,
// which the test's size assertion catches.
std::string openssl_hkdf(const std::string& salt, const std::string& ikm, std::string_view info) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                  EVP_PKEY_CTX_free);
  std::string out(32, '\0');
  std::size_t length = out.size();
  if (EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), reinterpret_cast<const unsigned char*>(salt.data()),
                                  static_cast<int>(salt.size())) != 1 ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), reinterpret_cast<const unsigned char*>(ikm.data()),
                                 static_cast<int>(ikm.size())) != 1 ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(info.data()),
                                  static_cast<int>(info.size())) != 1 ||
      EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length) != 1) {
    return {};
  }
  return out;
}

// The plaintext, or nothing when the tag does not verify.
std::optional<std::string> openssl_gcm_open(const std::string& key, const std::string& iv,
                                            const std::string& ciphertext, const std::string& tag) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // GCM adds no padding, so the plaintext is exactly as long as the ciphertext.
  std::string plain(ciphertext.size(), '\0');
  int length = 0;
  int final_length = 0;
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
  // Sizes are checked before OpenSSL sees the buffers: a 32-byte AES-256 key, a 12-byte IV and a
  // 16-byte tag. The tag is set after the data and before the final call, and that final call is
  // where a wrong key, IV or tag makes the open fail.
  if (key.size() != 32 || iv.size() != 12 || tag.size() != 16 ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, k, v) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &length,
                        reinterpret_cast<const unsigned char*>(ciphertext.data()),
                        static_cast<int>(ciphertext.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, const_cast<char*>(tag.data())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + length, &final_length) != 1) {
    return std::nullopt;
  }
  return plain;
}

// ---- Fixture ------------------------------------------------------------------------------

struct ParsedRequest {
  // Keeps the request line, the header lines and the closing blank line exactly as sent, so the
  // regex can match the head whole.
  std::string head;
  std::map<std::string, std::string> headers;  // names as written
  std::string body;
};

// Expects a well-formed request: a blank line after the head and ": " between each header name and
// value. The request line is skipped, and a repeated header keeps its last value.
ParsedRequest parse_request(const std::string& raw) {
  ParsedRequest out;
  const std::size_t end = raw.find("\r\n\r\n");
  out.head = raw.substr(0, end + 4);
  // Everything after the blank line is the body, whatever Content-Length says.
  out.body = raw.substr(end + 4);
  std::size_t start = raw.find("\r\n") + 2;
  while (start < end) {
    const std::size_t line_end = raw.find("\r\n", start);
    const std::string line = raw.substr(start, line_end - start);
    const std::size_t colon = line.find(": ");
    out.headers[line.substr(0, colon)] = line.substr(colon + 2);
    start = line_end + 2;
  }
  return out;
}

class SealedPostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh database for each test, keyed by a master key file in the same temporary folder.
    auto opened = db::open_database(dir_.file("velmaren.db"),
                                    std::make_shared<db::FileMasterKeyStore>(dir_.file("master.key")));
    ASSERT_TRUE(opened.ok()) << opened.error();
    ASSERT_TRUE(db::init_schema(*opened).ok());
    state_ = std::make_unique<AppState>("device-self", std::move(opened.value()), "Self", std::vector<json>{},
                                        std::set<std::string>{}, false);
    // Each connection gets one request read and a 200 reply with success true, so every post
    // succeeds unless a test swaps in another server.
    server_ = std::make_unique<ScriptedHttpServer>([](ScriptedConnection& conn) {
      conn.read_request();
      conn.send(ScriptedHttpServer::json_reply(200, R"({"success":true})"));
    });
  }

  // The db lock is held only for the one write; a failed ASSERT here leaves this helper, not the
  // test.
  void set(std::string_view key, std::string_view value) {
    auto db = state_->db.lock();
    ASSERT_TRUE(db::set_setting(*db, key, value).ok());
  }
  void save_keys(std::string_view device, std::string_view session_key_base64) {
    auto db = state_->db.lock();
    ASSERT_TRUE(db::save_device_keys(*db, device, "cHVibGlj", session_key_base64).ok());
  }

  // Posts as device-self to the scripted server; the result is the peer's JSON reply, or an error
  // raised before sending.
  Result<json> post(std::string_view path, const json& body) {
    return post_json_to_peer(kLoopback, server_->port(), path, body, "device-self", *state_);
  }
  // Waiting for one request is enough even in later loop rounds, since the newest recorded request
  // is the one taken.
  ParsedRequest last_request() {
    EXPECT_TRUE(server_->wait_for_requests(1));
    return parse_request(server_->requests().back());
  }

  // 32 session-key bytes 0x00..0x1f and their base64 text.
  const std::string session_key_ = [] {
    std::string key(32, '\0');
    for (int i = 0; i < 32; ++i) key[i] = static_cast<char>(i);
    return key;
  }();
  const std::string session_key_base64_ = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

  testing::TempDir dir_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<ScriptedHttpServer> server_;
};

TEST_F(SealedPostTest, SealedBodyOpensWithAnIndependentOpener) {
  // In the first run the personal-key setting stays unset, and the salt is the bare protocol salt.
  // The second run appends "our secret" to it, so the body opens only if the sender mixed in the
  // personal key the same way.
  for (const std::string personal_key : {"", "our secret"}) {
    SCOPED_TRACE("personal key '" + personal_key + "'");
    set("set-e2e-enabled", "true");
    if (!personal_key.empty()) set("set-e2e-personal-key", personal_key);
    save_keys(kPeer, session_key_base64_);
    const json body = {{"deviceId", kPeer}, {"content", "héllo"}, {"id", "m1"}};
    ASSERT_TRUE(post("/api/v1/messages", body).ok());

    const ParsedRequest request = last_request();
    // The final key is HKDF over the raw 32 session-key bytes, not over their base64 text.
    const std::string final_key =
        openssl_hkdf(crypto::protocol::final_key_salt() + personal_key, session_key_, crypto::protocol::kFinalKeyLabel);
    ASSERT_EQ(final_key.size(), 32u);

    EXPECT_EQ(request.headers.at("X-E2E-Encrypted"), "true");
    const std::string iv = openssl_base64_decode(request.headers.at("X-E2E-IV"));
    const std::string tag = openssl_base64_decode(request.headers.at("X-E2E-Tag"));
    // 16 base64 characters carry a 12-byte IV, and 24 characters carry a 16-byte tag.
    EXPECT_EQ(request.headers.at("X-E2E-IV").size(), 16u);
    EXPECT_EQ(request.headers.at("X-E2E-Tag").size(), 24u);
    // The body is the base64 text of the ciphertext, and Content-Length counts that text.
    EXPECT_EQ(request.headers.at("Content-Length"), std::to_string(request.body.size()));
    const std::optional<std::string> plain = openssl_gcm_open(final_key, iv, openssl_base64_decode(request.body), tag);
    ASSERT_TRUE(plain.has_value());
    // The opened plaintext must equal the compact JSON dump byte for byte, the UTF-8 "héllo"
    // included.
    EXPECT_EQ(*plain, dump_json(body));

    // The key check: base64 of {"ciphertext","iv","tag"} (in that order) sealing the fixed
    // text under the same key with an IV of its own.
    const std::string envelope_text = openssl_base64_decode(request.headers.at("X-E2E-Keycheck"));
    // Field order is checked on the raw text before parsing, since the parsed object does not keep
    // the written order.
    EXPECT_LT(envelope_text.find("\"ciphertext\""), envelope_text.find("\"iv\""));
    EXPECT_LT(envelope_text.find("\"iv\""), envelope_text.find("\"tag\""));
    const json envelope = json::parse(envelope_text);
    const std::string check_iv = openssl_base64_decode(envelope["iv"]);
    EXPECT_NE(check_iv, iv);
    const std::optional<std::string> check =
        openssl_gcm_open(final_key, check_iv, openssl_base64_decode(envelope["ciphertext"]),
                         openssl_base64_decode(envelope["tag"]));
    ASSERT_TRUE(check.has_value());
    EXPECT_EQ(*check, crypto::protocol::kKeycheckPlaintext);

    // The head lines in their fixed order, the sealed lines before Content-Length.
    const std::regex head_form(
        "POST /api/v1/messages HTTP/1\\.1\r\nHost: 127\\.0\\.0\\.1:[0-9]+\r\nConnection: close\r\n"
        "Content-Type: application/json\r\nAccept: application/json\r\nX-Request-Id: req-[0-9]+\r\n"
        "X-Source-Device-Id: device-self\r\nX-E2E-Encrypted: true\r\nX-E2E-IV: [A-Za-z0-9+/=]{16}\r\n"
        "X-E2E-Tag: [A-Za-z0-9+/=]{24}\r\nX-E2E-Keycheck: [A-Za-z0-9+/=]+\r\nContent-Length: [0-9]+\r\n\r\n");
    // regex_match must cover the whole head, so an extra or reordered header fails; the port and
    // the request id vary and are matched as digits.
    EXPECT_TRUE(std::regex_match(request.head, head_form)) << request.head;
  }
}

struct PlainCase {
  const char* note;
  const char* enabled;  // nullptr: the setting is absent
  bool keys;
  std::string path;
  json body;
};

// Guards the four conditions of sealing: each one failing alone leaves the post unsealed, with
// the plain compact JSON as its body and no X-E2E line.
TEST_F(SealedPostTest, PostsThatStayPlain) {
  // Each case breaks one condition. The cases are the pairing path, a peer named only by a
  // non-text deviceId (targetDeviceId is then not used), a setting that is not exactly true, no
  // setting, no key row, and a body that is not an object.
  const PlainCase cases[] = {
      {"pairing is never sealed", "true", true, "/api/v1/pair", {{"deviceId", kPeer}}},
      {"a non-text deviceId names no peer", "true", true, "/api/v1/messages",
       {{"deviceId", 7}, {"targetDeviceId", kPeer}}},
      {"quoted true counts as off", "\"true\"", true, "/api/v1/messages", {{"deviceId", kPeer}}},
      {"absent setting counts as off", nullptr, true, "/api/v1/messages", {{"deviceId", kPeer}}},
      {"no key row", "true", false, "/api/v1/messages", {{"deviceId", kPeer}}},
      {"not an object", "true", true, "/api/v1/clipboard", json::array({kPeer})},
  };
  std::size_t sent = 0;
  for (const PlainCase& c : cases) {
    SCOPED_TRACE(c.note);
    {
      auto db = state_->db.lock();
      // The setting is deleted first so a previous case's value never carries over.
      ASSERT_TRUE(db::delete_setting(*db, "set-e2e-enabled").ok());
      if (c.enabled != nullptr) {
        ASSERT_TRUE(db::set_setting(*db, "set-e2e-enabled", c.enabled).ok());
      }
      if (c.keys) {
        ASSERT_TRUE(db::save_device_keys(*db, kPeer, "cHVibGlj", session_key_base64_).ok());
      }
    }
    // Key rows saved in earlier cases persist, so the no-key case empties the table directly.
    if (!c.keys) {
      auto db = state_->db.lock();
      ASSERT_EQ(sqlite3_exec(db->get(), "DELETE FROM device_keys", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ASSERT_TRUE(post(c.path, c.body).ok());
    // The server keeps every request, so the count to wait for grows by one with each case.
    ASSERT_TRUE(server_->wait_for_requests(++sent));
    const ParsedRequest request = parse_request(server_->requests().back());
    EXPECT_EQ(request.body, dump_json(c.body));
    EXPECT_EQ(request.headers.at("Content-Length"), std::to_string(dump_json(c.body).size()));
    // No header beginning with X-E2E may appear anywhere in the head.
    EXPECT_EQ(request.head.find("X-E2E"), std::string::npos);
  }
}

TEST_F(SealedPostTest, TargetDeviceIdNamesThePeerWhenDeviceIdIsAbsent) {
  set("set-e2e-enabled", "true");
  save_keys(kPeer, session_key_base64_);
  // With no deviceId at all, targetDeviceId names the peer, and the clipboard post is sealed.
  ASSERT_TRUE(post("/api/v1/clipboard", {{"targetDeviceId", kPeer}, {"text", "x"}}).ok());
  EXPECT_EQ(last_request().headers.count("X-E2E-Encrypted"), 1u);
}

TEST_F(SealedPostTest, FailuresBeforeSendingReachNoPeer) {
  set("set-e2e-enabled", "true");
  // A stored key that is not base64 fails the post, and the error text names base64.
  save_keys(kPeer, "not base64!");
  const Result<json> undecodable = post("/api/v1/messages", {{"deviceId", kPeer}});
  ASSERT_FALSE(undecodable.ok());
  EXPECT_NE(undecodable.error().find("base64"), std::string::npos) << undecodable.error();

  // Throwing while the db lock guard is alive poisons the lock. Every later lock attempt then
  // fails with the message checked below, before any connection is made.
  try {
    auto db = state_->db.lock();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(post("/api/v1/messages", {{"deviceId", kPeer}}).error(), "poisoned lock: another task failed inside");
  // Neither failure opened a connection to the peer.
  EXPECT_EQ(server_->connections(), 0u);
}

// A 403 with a JSON body is still a reply: the post succeeds and hands back the peer's JSON,
// leaving the refusal code for the caller to read.
TEST_F(SealedPostTest, PeerRefusalComesBackAsTheReplyValue) {
  server_ = std::make_unique<ScriptedHttpServer>([](ScriptedConnection& conn) {
    conn.read_request();
    conn.send(ScriptedHttpServer::json_reply(
        403, R"({"code":"E2E_PLAINTEXT_REJECTED","message":"m","service":"velmaren","success":false})"));
  });
  const Result<json> reply = post("/api/v1/messages", {{"deviceId", kPeer}});
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ((*reply)["code"], "E2E_PLAINTEXT_REJECTED");
}

}  // namespace
}  // namespace velmaren
