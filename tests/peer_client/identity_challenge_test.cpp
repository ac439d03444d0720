// The identity challenge against a scripted peer that answers each way a peer can: a good
// proof, a forged one, one for another address, refusals, and peers too old to know the route.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>

#include "crypto/base64.h"
#include "crypto/identity.h"
#include "crypto/sealed.h"
#include "db/database.h"
#include "db/keys.h"
#include "db/secret_store.h"
#include "peer_client/identity_challenge.h"
#include "support/recording_shell.h"
#include "support/scripted_http_server.h"
#include "support/temp_dir.h"

namespace velmaren {
namespace {

using testing::ScriptedConnection;
using testing::ScriptedHttpServer;

constexpr char kLoopback[] = "127.0.0.1";
constexpr char kPeer[] = "device-peer";
// Stored as the peer's session key in SetUp; final_key_for turns it into the key the scripted peer
// seals its good proofs with.
const std::string kSessionKeyBase64 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// Decodes the base64 text and derives the sealing key from it with an empty second argument; the
// good-proof case only verifies if the peer client derives the same key.
crypto::SecretKey final_key_for(const std::string& session_key_base64) {
  crypto::Bytes session = crypto::base64_decode(session_key_base64).value();
  return crypto::derive_final_key(session, "").value();
}

// What the scripted peer answers, given the challenge it received.
using Answer = std::function<std::string(const json& challenge)>;

// Seals the proof JSON under key and wraps the envelope as data in a 200 reply with success true,
// the shape of an answer from a peer that knows the route.
std::string proof_reply(const crypto::SecretKey& key, const json& proof) {
  const crypto::SealedEnvelope sealed = crypto::seal_envelope(key, crypto::byte_view(dump_json(proof))).value();
  return ScriptedHttpServer::json_reply(200, dump_json({{"success", true}, {"data", sealed.to_json()}}));
}

class IdentityChallengeTest : public ::testing::Test {
 protected:
  // Each test gets a new database in its own temp directory holding session keys for kPeer, and a
  // new scripted server.
  void SetUp() override {
    auto opened = db::open_database(dir_.file("velmaren.db"),
                                    std::make_shared<db::FileMasterKeyStore>(dir_.file("master.key")));
    ASSERT_TRUE(opened.ok()) << opened.error();
    ASSERT_TRUE(db::init_schema(*opened).ok());
    ASSERT_TRUE(db::save_device_keys(*opened, kPeer, "cHVibGlj", kSessionKeyBase64).ok());
    app_.manage_state(std::make_unique<AppState>("device-self", std::move(opened.value()), "Self",
                                                 std::vector<json>{}, std::set<std::string>{}, false));
    // Runs for each connection: parses the body after the blank line without throwing, then copies
    // the current answer under the mutex, since the test thread may replace it between calls.
    server_ = std::make_unique<ScriptedHttpServer>([this](ScriptedConnection& conn) {
      const std::string request = conn.read_request();
      const json challenge = json::parse(request.substr(request.find("\r\n\r\n") + 4), nullptr, false);
      Answer answer;
      {
        std::lock_guard lock(answer_mutex_);
        answer = answer_;
      }
      conn.send(answer(challenge));
    });
  }

  // Takes the same mutex as the server callback, so a connection never sees a half-assigned
  // answer.
  void answer_with(Answer answer) {
    std::lock_guard lock(answer_mutex_);
    answer_ = std::move(answer);
  }

  Result<PeerIdentity> verify() { return verify_peer_identity(app_, kPeer, kLoopback, server_->port()); }

  testing::TempDir dir_;
  testing::RecordingShell shell_;
  // Declared after shell_, which it is built from.
  AppHandle app_{shell_};
  std::mutex answer_mutex_;
  Answer answer_;
  // Declared last, so it is destroyed first: the server stops before the answer and its mutex are
  // destroyed.
  std::unique_ptr<ScriptedHttpServer> server_;
};

TEST_F(IdentityChallengeTest, SendsTheFixedRequestWithAFreshNonce) {
  // A JSON 404 with ROUTE_NOT_FOUND counts as an older peer and verify succeeds, so the request
  // text can be checked without building a proof.
  answer_with([](const json&) { return ScriptedHttpServer::json_reply(404, R"({"code":"ROUTE_NOT_FOUND"})"); });
  ASSERT_TRUE(verify().ok());
  ASSERT_TRUE(verify().ok());
  ASSERT_TRUE(server_->wait_for_requests(2));
  // Content-Length 73 is the body with a seven-character nonce: 10 bytes up to the nonce, 7, 20
  // for the next key, 11 for device-self, 14 for the next key, 9 for the address and 2 closing; a
  // nonce of any other length fails.
  const std::regex form(
      "POST /api/v1/auth HTTP/1\\.1\r\nHost: 127\\.0\\.0\\.1:" + std::to_string(server_->port()) +
      "\r\nConnection: close\r\nContent-Type: application/json\r\nAccept: application/json\r\n"
      "X-Source-Device-Id: device-self\r\nContent-Length: 73\r\n\r\n"
      "\\{\"nonce\":\"[0-9a-zA-Z]{7}\",\"sourceDeviceId\":\"device-self\",\"targetIp\":\"127\\.0\\.0\\.1\"\\}");
  const std::vector<std::string> requests = server_->requests();
  EXPECT_TRUE(std::regex_match(requests[0], form)) << requests[0];
  EXPECT_TRUE(std::regex_match(requests[1], form)) << requests[1];
  EXPECT_NE(requests[0], requests[1]);  // a new nonce each time
}

// A row with an outcome must succeed with exactly that value; a row without one must fail with
// exactly the error text.
struct OutcomeCase {
  const char* note;
  Answer answer;
  std::optional<PeerIdentity> outcome;  // expected outcome, or
  std::string error;                    // the expected error text
};

// Guards the verdicts: only a proof under our key that repeats our nonce, the challenged
// address and the expected device id verifies; old peers are told apart from refusals.
TEST_F(IdentityChallengeTest, OutcomeTable) {
  const crypto::SecretKey key = final_key_for(kSessionKeyBase64);
  const crypto::SecretKey other_key = final_key_for("HxdlFfqjGLvMEvQATvJJRT2TMLpTEukQRwTVXAVPTPJ=");
  // Builds an answer that seals a proof under k; an empty nonce_override echoes the challenge's
  // nonce, anything else replaces it. k is captured by reference, so key and other_key must
  // outlive the loop.
  const auto proof_with = [&](const crypto::SecretKey& k, std::string nonce_override, std::string ip,
                              std::string device) {
    return [&k, nonce_override, ip, device](const json& challenge) {
      const std::string nonce = nonce_override.empty() ? challenge["nonce"].get<std::string>() : nonce_override;
      return proof_reply(k, {{"nonce", nonce}, {"ip", ip}, {"deviceId", device}});
    };
  };
  // Builds an answer that ignores the challenge and returns the given status and body.
  const auto fixed = [](int status, std::string body) {
    return [status, body](const json&) { return ScriptedHttpServer::json_reply(status, body); };
  };
  // The IPv4-mapped row shows the address is compared as text, not as a parsed address. A 404
  // whose body is not JSON is an http status error; a JSON 404 with ROUTE_NOT_FOUND, or a 200
  // reply that is an empty object, an array or an object without success, marks an older peer; a
  // success that is present but not true is a refusal.
  const std::vector<OutcomeCase> cases = {
      {"good proof", proof_with(key, "", kLoopback, kPeer), PeerIdentity::kVerified, ""},
      {"forged proof (another key)", proof_with(other_key, "", kLoopback, kPeer), std::nullopt,
       "decryption failed (wrong key or forged proof)"},
      {"proof for another address", proof_with(key, "", "127.0.0.2", kPeer), std::nullopt,
       "proof mismatch (nonce / ip / deviceId)"},
      {"IPv4-mapped form of the address", proof_with(key, "", "::ffff:127.0.0.1", kPeer), std::nullopt,
       "proof mismatch (nonce / ip / deviceId)"},
      {"replayed nonce", proof_with(key, "AAAAAAA", kLoopback, kPeer), std::nullopt,
       "proof mismatch (nonce / ip / deviceId)"},
      {"another device's proof", proof_with(key, "", kLoopback, "device-other"), std::nullopt,
       "proof mismatch (nonce / ip / deviceId)"},
      {"older peer: route not found", fixed(404, R"({"code":"ROUTE_NOT_FOUND","success":false})"),
       PeerIdentity::kOldPeer, ""},
      {"older peer: empty object", fixed(200, "{}"), PeerIdentity::kOldPeer, ""},
      {"older peer: array", fixed(200, "[1]"), PeerIdentity::kOldPeer, ""},
      {"older peer: no success member", fixed(200, R"({"service":"velmaren"})"), PeerIdentity::kOldPeer, ""},
      {"HTML page", [](const json&) { return ScriptedHttpServer::reply("HTTP/1.1 404 NF", "", "<html>"); },
       std::nullopt, "http status 404"},
      {"refused: not bound", fixed(403, R"({"code":"AUTH_NOT_BOUND","success":false})"), std::nullopt,
       "challenge rejected (AUTH_NOT_BOUND)"},
      {"refused without a code", fixed(200, R"({"success":false})"), std::nullopt, "challenge rejected ()"},
      {"success as a number is no success", fixed(200, R"({"success":1,"code":"X"})"), std::nullopt,
       "challenge rejected (X)"},
      {"no envelope", fixed(200, R"({"success":true})"), std::nullopt, "missing proof envelope"},
      {"empty envelope", fixed(200, R"({"success":true,"data":{}})"), std::nullopt,
       "decryption failed (wrong key or forged proof)"},
      {"iv not base64", fixed(200, R"({"success":true,"data":{"iv":"!!","ciphertext":"","tag":""}})"), std::nullopt,
       "malformed iv"},
      {"tag not base64", fixed(200, R"({"success":true,"data":{"iv":"","ciphertext":"","tag":"***"}})"),
       std::nullopt, "malformed tag"},
      {"proof not JSON",
       [&](const json&) {
         // Sealed correctly under the right key, so decryption passes; only the plaintext, which
         // is not JSON, makes the proof malformed.
         const auto sealed = crypto::seal_envelope(key, crypto::byte_view(std::string_view("nope"))).value();
         return ScriptedHttpServer::json_reply(200, dump_json({{"success", true}, {"data", sealed.to_json()}}));
       },
       std::nullopt, "malformed proof"},
  };
  // Each verify opens a new connection, so the answer set just before it is the one the server
  // uses.
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.note);
    answer_with(c.answer);
    const Result<PeerIdentity> result = verify();
    if (c.outcome) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(*result, *c.outcome);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

// With the peer's keys deleted, verify must fail on the missing key itself, even though the reply
// carries an envelope.
TEST_F(IdentityChallengeTest, NoKeysMeansNoDecryptionAttempt) {
  {
    auto db = app_.state().db.lock();
    ASSERT_EQ(sqlite3_exec(db->get(), "DELETE FROM device_keys", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  answer_with([](const json&) {
    return ScriptedHttpServer::json_reply(200, R"({"success":true,"data":{"iv":"","ciphertext":"","tag":""}})");
  });
  EXPECT_EQ(verify().error(), "no session key for this peer");
}

TEST_F(IdentityChallengeTest, ConfirmLogsEachOutcome) {
  const crypto::SecretKey key = final_key_for(kSessionKeyBase64);
  // A proof that echoes the challenge's nonce for kPeer at loopback: confirm returns true and
  // writes nothing to either stream.
  answer_with([&](const json& challenge) {
    return proof_reply(key, {{"nonce", challenge["nonce"]}, {"ip", kLoopback}, {"deviceId", kPeer}});
  });
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(confirm_peer_at_new_ip(app_, kPeer, kLoopback, server_->port()));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // An older peer makes confirm return false and write one line to stdout, not stderr.
  answer_with([](const json&) { return ScriptedHttpServer::json_reply(404, R"({"code":"ROUTE_NOT_FOUND"})"); });
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(confirm_peer_at_new_ip(app_, kPeer, kLoopback, server_->port()));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[auth] device-peer at 127.0.0.1: 对端版本不支持身份验证，保持原 IP\n");

  // The code holds an escape character before [2J; the logged line drops that character and keeps
  // the rest, so AUTH_NOT_BOUND[2J appears in the parentheses.
  answer_with([](const json&) {
    return ScriptedHttpServer::json_reply(403, R"({"code":"AUTH_NOT_BOUND\u001b[2J","success":false})");
  });
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(confirm_peer_at_new_ip(app_, kPeer, kLoopback, server_->port()));
  // The peer's code reaches the log without its control characters.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[auth] ✗ identity verification failed for device-peer at 127.0.0.1: challenge rejected "
            "(AUTH_NOT_BOUND[2J)\n");
}

}  // namespace
}  // namespace velmaren
