/*
 * Exercises the route that answers an identity challenge, and the listing of local IPv4 addresses
 * it checks against. `challenge` hands a JSON body to `answer_auth_challenge` with the fixture's
 * app and environment. An ok result is a reply that `render` splits into status and body. A failed
 * result is an error text, which the poisoned-lock test treats as dropping the connection. A
 * successful reply carries an envelope sealed with the session key that `give_session_key` set up
 * for device-B.
 */
#include "http_server/identity_routes.h"

#include <gtest/gtest.h>

#include "support/http_server/peer_route_fixture.h"

namespace velmaren {
namespace {

using testing::render;

class IdentityRouteTest : public testing::PeerRouteTest {
 protected:
  // Refusals come back as ok results holding a rendered failure. Only an internal failure such as
  // a poisoned lock yields an error result.
  Result<json> challenge(const std::string& body) { return answer_auth_challenge(app_, body, env_); }
};

// Every refusal with its code, status and message, in the order the checks run: a body that
// fails an earlier check must never reach a later one.
TEST_F(IdentityRouteTest, RefusalsCarryTheirCodeStatusAndMessage) {
  // The key is in place so that every refusal below comes from the body's own checks, not from a
  // missing session.
  give_session_key("device-B");
  // In the nonce cases, seven ASCII letters or digits pass. Six, eight, a hyphen, or "abcdeé"
  // (also seven bytes in UTF-8) are refused, so the check is on characters as well as length.
  struct Case {
    const char* body;
    const char* code;
    int status;
    const char* message;
  } cases[] = {
      {"{not json", "PROTO_BAD_REQUEST", 400, "invalid json body"},
      {"[]", "PROTO_BAD_REQUEST", 400, "invalid challenge"},
      {R"({"nonce":"abc1234","targetIp":"192.0.2.10"})", "PROTO_BAD_REQUEST", 400, "invalid challenge"},
      {R"({"sourceDeviceId":"","nonce":"abc1234","targetIp":"192.0.2.10"})", "PROTO_BAD_REQUEST", 400, "invalid challenge"},
      {R"({"sourceDeviceId":7,"nonce":"abc1234","targetIp":"192.0.2.10"})", "PROTO_BAD_REQUEST", 400, "invalid challenge"},
      {R"({"sourceDeviceId":"device-B","nonce":"abc123","targetIp":"192.0.2.10"})", "PROTO_BAD_REQUEST", 400, "invalid challenge"},
      {R"({"sourceDeviceId":"device-B","nonce":"abc12345","targetIp":"192.0.2.10"})", "PROTO_BAD_REQUEST", 400, "invalid challenge"},
      {R"({"sourceDeviceId":"device-B","nonce":"abc-123","targetIp":"192.0.2.10"})", "PROTO_BAD_REQUEST", 400, "invalid challenge"},
      {R"({"sourceDeviceId":"device-B","nonce":"abcdeé","targetIp":"192.0.2.10"})", "PROTO_BAD_REQUEST", 400, "invalid challenge"},
      {R"({"sourceDeviceId":"device-B","nonce":"abc1234","targetIp":""})", "PROTO_BAD_REQUEST", 400, "invalid challenge"},
      {R"({"sourceDeviceId":"device-X","nonce":"abc1234","targetIp":"192.0.2.10"})", "AUTH_NOT_BOUND", 403, "Device is not bound"},
      {R"({"sourceDeviceId":"device-B","nonce":"abc1234","targetIp":"127.0.0.1"})", "AUTH_IP_MISMATCH", 403, "targetIp is not a local address"},
      {R"({"sourceDeviceId":"device-B","nonce":"abc1234","targetIp":"192.0.2.100"})", "AUTH_IP_MISMATCH", 403, "targetIp is not a local address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Even a refusal must be an ok result: a reply with success false, not an error.
    Result<json> reply = challenge(c.body);
    ASSERT_TRUE(reply.ok()) << reply.error();
    const auto rendered = render(*reply);
    EXPECT_EQ(rendered.status, c.status);
    EXPECT_EQ(rendered.body["code"], c.code);
    EXPECT_EQ(rendered.body["message"], c.message);
    EXPECT_EQ(rendered.body["success"], false);
  }
}

// No key is given here, so the bound device reaches the session check and gets 400 rather than
// 403.
TEST_F(IdentityRouteTest, BoundDeviceWithoutKeyIsAnsweredSessionMissing) {
  Result<json> reply = challenge(R"({"sourceDeviceId":"device-B","nonce":"abc1234","targetIp":"192.0.2.10"})");
  ASSERT_TRUE(reply.ok());
  const auto rendered = render(*reply);
  EXPECT_EQ(rendered.status, 400);
  EXPECT_EQ(rendered.body["code"], "E2E_SESSION_MISSING");
  EXPECT_EQ(rendered.body["message"], "No session key for this peer");
}

TEST_F(IdentityRouteTest, ProofOpensToTheExactStatement) {
  const crypto::SecretKey key = give_session_key("device-B");
  const std::string body = R"({"sourceDeviceId":"device-B","nonce":"Ab3dE9z","targetIp":"192.0.2.10"})";
  std::vector<std::string> ivs;
  // Two rounds with the same body let the IVs be compared. The opened statement keeps the fields
  // in the order deviceId, ip, nonce, with the nonce's case as sent.
  for (int round = 0; round < 2; ++round) {
    Result<json> reply = challenge(body);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ((*reply)["success"], true);
    const auto envelope = crypto::SealedEnvelope::from_json((*reply)["data"]);
    auto decoded = crypto::decode_envelope(envelope);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    auto opened = crypto::open_envelope(key, *decoded);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(crypto::to_text(*opened), R"({"deviceId":"device-A","ip":"192.0.2.10","nonce":"Ab3dE9z"})");
    ivs.push_back(envelope.iv);
  }
  EXPECT_NE(ivs[0], ivs[1]) << "every proof is sealed with a fresh IV";
}

// The route reports success because it cannot tell that the peer holds another key; only opening
// the envelope fails.
TEST_F(IdentityRouteTest, DifferentPersonalKeyStillAnswersButDoesNotOpen) {
  const crypto::SecretKey other = give_session_key("device-B", "a different personal key");
  Result<json> reply = challenge(R"({"sourceDeviceId":"device-B","nonce":"abc1234","targetIp":"192.0.2.10"})");
  ASSERT_TRUE(reply.ok());
  ASSERT_EQ((*reply)["success"], true);
  auto decoded = crypto::decode_envelope(crypto::SealedEnvelope::from_json((*reply)["data"]));
  ASSERT_TRUE(decoded.ok());
  EXPECT_FALSE(crypto::open_envelope(other, *decoded).ok());
}

TEST_F(IdentityRouteTest, PoisonedDatabaseLockDropsTheConnection) {
  give_session_key("device-B");
  // With the database lock poisoned, the route returns an error result instead of a rendered
  // reply.
  poison(state_->db);
  Result<json> reply = challenge(R"({"sourceDeviceId":"device-B","nonce":"abc1234","targetIp":"192.0.2.10"})");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "poisoned lock: another task failed inside");
}

TEST(LocalAddresses, LeaveOutLoopbackLinkLocalAndRepeats) {
  const auto ip = [](const char* text) { return *parse_ipv4(text); };
  const std::vector<InterfaceAddress> interfaces = {
      {"lo", ip("127.0.0.1")},      {"eth0", ip("192.168.1.5")}, {"wlan0", ip("169.254.3.4")},
      {"wlan0", ip("10.0.0.7")},    {"br0", ip("192.168.1.5")},  {"lo:1", ip("127.10.0.1")},
      {"tun0", ip("169.253.0.1")},
  };
  EXPECT_EQ(local_ipv4_addresses(interfaces),
            (std::vector<std::string>{"192.168.1.5", "10.0.0.7", "169.253.0.1"}));
}

}  // namespace
}  // namespace velmaren
