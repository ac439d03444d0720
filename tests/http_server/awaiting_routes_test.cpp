// The two routes that wait for the user: pairing and face-to-face requests.
#include <future>
#include <regex>

#include <gtest/gtest.h>

#include "state/f2f_grants.h"
#include "http_server/f2f_routes.h"
#include "http_server/pairing_routes.h"
#include "support/http_server/peer_route_fixture.h"
#include "http_server/request_helpers.h"

namespace velmaren {
namespace {

using namespace std::chrono_literals;
using testing::render;

// Plays the pages' side of the waiting routes: shell_ records the events a route emits, replies_
// carries an answer back to a waiting route, and clock_ decides when a wait runs out.
class AwaitingRouteTest : public testing::PeerRouteTest {
 protected:
  // The pages answer every shown request of `shown_event` at once with `answer`.
  void answer_with(const std::string& shown_event, const std::string& answer_prefix, std::string answer) {
    // The hook runs for every emitted event and copies its strings, so it outlives this call. The
    // answer key is the prefix plus the shown requestId, for example "pair-response-" + "pair-7".
    shell_.set_event_hook([this, shown_event, answer_prefix, answer](const testing::RecordedEvent& event) {
      if (event.name != shown_event) return;
      replies_.deliver(answer_prefix + event.payload["requestId"].get<std::string>(), answer);
    });
  }

  HttpRequest from_peer(const json& body) {
    // A fixed remote address lets the tests check the ip stored for a paired device and the ip
    // bound into a face-to-face grant.
    HttpRequest request = plain_request(dump_json(body), "");
    request.remote_ip = "192.0.2.44";
    return request;
  }

  crypto::IdentityKeyPair store_own_key_pair() {
    // Stored so the pairing route has an own public key to return and to agree a session key with.
    crypto::IdentityKeyPair pair = crypto::generate_identity_key_pair();
    store_identity(pair);
    return pair;
  }
};

// ---- Pairing --------------------------------------------------------------------------------

TEST_F(AwaitingRouteTest, PairingAnswersOfThePages) {
  // Only a boolean true in "accepted" pairs; the string "yes", a missing member or an answer that
  // is not JSON all count as a decline with reason user_declined, and "blacklist": true gives
  // reason blacklisted.
  struct Case {
    const char* answer;
    bool accepted;
    const char* reason;
  } cases[] = {
      {R"({"accepted":true,"blacklist":false})", true, nullptr},
      {R"({"accepted":false,"blacklist":true})", false, "blacklisted"},
      {R"({"accepted":false})", false, "user_declined"},
      {R"({"accepted":"yes"})", false, "user_declined"},
      {R"(not json)", false, "user_declined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Cleared per row so events_named sees only this row's request.
    shell_.clear();
    answer_with("pair-request-received", "pair-response-", c.answer);
    const json device = {{"id", "device-P"}, {"name", "Phone"}};
    Result<json> reply = answer_pair_request(app_, from_peer(json{{"device", device}}), env_);
    ASSERT_TRUE(reply.ok()) << reply.error();
    const auto rendered = render(*reply);
    const auto shown = shell_.events_named("pair-request-received");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].payload["device"], device);
    EXPECT_TRUE(std::regex_match(shown[0].payload["requestId"].get<std::string>(), std::regex("pair-[0-9]+")));
    if (c.accepted) {
      EXPECT_EQ(rendered.status, 200);
      EXPECT_EQ(rendered.body["data"]["accepted"], true);
      // The reply describes this side's own device, not the peer that asked.
      EXPECT_EQ(rendered.body["data"]["device"]["id"], "device-A");
    } else {
      EXPECT_EQ(rendered.status, 403);
      // The whole refusal is compared as text, so the code, message and key order stay fixed and
      // only the reason varies by row.
      EXPECT_EQ(dump_json(rendered.body),
                std::string(R"({"code":"PAIR_REJECTED","details":{"reason":")") + c.reason +
                    R"("},"message":"User declined pairing request","success":false})");
    }
    // Once answered, no waiter is left behind for the request.
    EXPECT_EQ(replies_.pending(), 0u);
  }
}

// Guards the wait: it ends at 60 s on the monotonic clock with the timeout refusal, its listener
// is gone, and an answer given afterwards stores nothing.
TEST_F(AwaitingRouteTest, PairingTimesOutAndALateAnswerChangesNothing) {
  // Run on another thread because the route blocks until the pages answer or the clock runs out.
  auto reply = std::async(std::launch::async, [&] {
    return answer_pair_request(app_, from_peer(json{{"device", {{"id", "device-P"}}}, {"publicKey", "x"}}), env_);
  });
  // Advancing before the route has started waiting could pass the deadline unseen, so the test
  // first waits for one waiter on the clock.
  ASSERT_TRUE(clock_.await_waiters(1));
  clock_.advance(59s);
  // At 59 s the route must still be waiting; the short real-time wait only proves it has not
  // returned yet.
  EXPECT_EQ(reply.wait_for(20ms), std::future_status::timeout);
  clock_.advance(1s);
  Result<json> result = reply.get();
  ASSERT_TRUE(result.ok());
  const auto rendered = render(*result);
  EXPECT_EQ(rendered.status, 403);
  EXPECT_EQ(dump_json(rendered.body),
            R"({"code":"PAIR_REJECTED","details":{"reason":"timeout"},"message":"Timeout waiting for user confirmation","success":false})");
  const std::string request_id = shell_.events_named("pair-request-received").at(0).payload["requestId"];
  // With the listener gone the late answer finds no taker, and deliver reports that with false.
  EXPECT_FALSE(replies_.deliver("pair-response-" + request_id, R"({"accepted":true})"));
  EXPECT_EQ(stored_device("device-P"), std::nullopt);
  EXPECT_EQ(shell_.events_named("device-bound-passive").size(), 0u);
}

TEST_F(AwaitingRouteTest, PairingWithoutADeviceIdIsAnsweredAtOnce) {
  // Bodies without a device id: a device with only a name, a device given as text, and an array
  // instead of an object.
  for (const json& body : {json{{"device", {{"name", "Old phone"}}}}, json{{"device", "text"}}, json::array()}) {
    SCOPED_TRACE(body.dump());
    Result<json> reply = answer_pair_request(app_, from_peer(body), env_);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ((*reply)["success"], true);
    EXPECT_EQ((*reply)["data"]["accepted"], true);
    // An empty publicKey here means no key work was done for such a request.
    EXPECT_EQ((*reply)["data"]["publicKey"], "");
  }
  // No event at all shows the user was never asked.
  EXPECT_TRUE(shell_.events().empty());
  EXPECT_EQ(replies_.pending(), 0u);
}

// Both sides must end with the same session key, and the bound set is left to the pages.
TEST_F(AwaitingRouteTest, AcceptedPairingStoresTheDeviceAndTheSessionKey) {
  const crypto::IdentityKeyPair own = store_own_key_pair();
  const crypto::IdentityKeyPair peer = crypto::generate_identity_key_pair();
  answer_with("pair-request-received", "pair-response-", R"({"accepted":true})");
  // The body is the description itself (no member "device").
  Result<json> reply = answer_pair_request(
      app_, from_peer(json{{"id", "device-P"}, {"name", "Phone"}, {"publicKey", peer.public_key}}), env_);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ((*reply)["data"]["publicKey"], own.public_key);

  const auto stored = stored_device("device-P");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ((*stored)["ip"], "192.0.2.44");
  EXPECT_EQ((*stored)["status"], "online");
  EXPECT_EQ((*stored)["name"], "Phone");

  const auto bound = shell_.events_named("device-bound-passive");
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(bound[0].payload["autoAdd"], true);
  EXPECT_EQ(bound[0].payload["device"]["ip"], "192.0.2.44");
  EXPECT_TRUE(bound[0].payload["device"]["lastSeen"].is_number());
  ASSERT_EQ(shell_.events_named("device-list-changed").size(), 1u);
  EXPECT_TRUE(shell_.events_named("device-list-changed")[0].payload.is_null());

  const auto keys = stored_keys("device-P");
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(keys->peer_public_key, peer.public_key);
  // The peer derives its session key from its own private key and this side's public key; equality
  // with the stored key shows both ends reach the same key.
  const auto peer_secret = crypto::x25519_agree(peer.private_key, own.public_key).value();
  const auto peer_session = crypto::derive_session_key(peer_secret).value();
  EXPECT_EQ(keys->session_key, crypto::base64_encode(peer_session.view()));

  // The set is exactly as the fixture left it; pairing adds nothing to it.
  EXPECT_EQ(*state_->bound_devices.lock(), (std::set<std::string>{"device-B"}));
}

TEST_F(AwaitingRouteTest, PairingKeyWorkThatFailsStillPairs) {
  // Three key failures, each still storing the device: no own key pair, a peer key of the wrong
  // length, and no peer key at all.
  answer_with("pair-request-received", "pair-response-", R"({"accepted":true})");
  // No own key pair yet: the device is stored, no key, empty publicKey.
  Result<json> without_pair = answer_pair_request(
      app_, from_peer(json{{"device", {{"id", "device-P"}}}, {"publicKey", crypto::generate_identity_key_pair().public_key}}), env_);
  ASSERT_TRUE(without_pair.ok());
  EXPECT_EQ((*without_pair)["data"]["publicKey"], "");
  EXPECT_FALSE(stored_keys("device-P").has_value());

  const crypto::IdentityKeyPair own = store_own_key_pair();
  // 31 bytes, one short of an X25519 public key, so agreement fails while the reply still carries
  // the own public key.
  const std::string short_key = crypto::base64_encode(crypto::ByteView(crypto::Bytes(31, 7)));
  Result<json> short_reply =
      answer_pair_request(app_, from_peer(json{{"device", {{"id", "device-Q"}}}, {"publicKey", short_key}}), env_);
  ASSERT_TRUE(short_reply.ok());
  EXPECT_EQ((*short_reply)["data"]["publicKey"], own.public_key);
  EXPECT_TRUE(stored_device("device-Q").has_value());
  EXPECT_FALSE(stored_keys("device-Q").has_value());

  Result<json> no_key = answer_pair_request(app_, from_peer(json{{"device", {{"id", "device-R"}}}}), env_);
  ASSERT_TRUE(no_key.ok());
  EXPECT_EQ((*no_key)["data"]["publicKey"], "");
  EXPECT_TRUE(stored_device("device-R").has_value());
  EXPECT_FALSE(stored_keys("device-R").has_value());
}

TEST_F(AwaitingRouteTest, PairingFailuresDropTheConnection) {
  // A body that is not JSON is returned as an error, not a rendered refusal, with the same text
  // parse_request_json gives.
  Result<json> not_json = answer_pair_request(app_, plain_request("{x", ""), env_);
  ASSERT_FALSE(not_json.ok());
  EXPECT_EQ(not_json.error(), parse_request_json("{x").error());

  answer_with("pair-request-received", "pair-response-", R"({"accepted":true})");
  // A poisoned database lock after the user accepted also ends in an error rather than a reply.
  poison(state_->db);
  Result<json> poisoned = answer_pair_request(app_, from_peer(json{{"device", {{"id", "device-P"}}}}), env_);
  ASSERT_FALSE(poisoned.ok());
  EXPECT_EQ(poisoned.error(), "poisoned lock: another task failed inside");
}

// ---- Face to face ---------------------------------------------------------------------------

TEST_F(AwaitingRouteTest, FaceToFaceRefusals) {
  struct Case {
    const char* note;
    bool active;
    const char* body;
    const char* answer;  // nullptr: nobody answers (time-out)
    const char* code;
    int status;
    const char* message;
  } cases[] = {
      {"mode off", false, "not even json", nullptr, "ROUTE_NOT_FOUND", 404, "Face-to-face transfer is not active"},
      {"device is text", true, R"({"device":"phone"})", nullptr, "PROTO_BAD_REQUEST", 400, "invalid device info"},
      {"body is a number", true, "5", nullptr, "PROTO_BAD_REQUEST", 400, "invalid device info"},
      {"declined", true, R"({"device":{"id":"device-F"}})", R"({"accepted":false})", "TRANSFER_DECLINED", 403,
       "User declined transfer request"},
      {"answer not json", true, R"({"device":{"id":"device-F"}})", "nope", "TRANSFER_DECLINED", 403,
       "User declined transfer request"},
      {"no answer", true, R"({"device":{"id":"device-F"}})", nullptr, "TRANSFER_DECLINED", 403,
       "Timeout waiting for user confirmation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    state_->f2f_active = c.active;
    // The previous row's hook is removed, so rows without an answer really get none.
    shell_.set_event_hook(nullptr);
    if (c.answer != nullptr) answer_with("f2f-request-received", "f2f-response-", c.answer);
    HttpRequest request = plain_request(c.body, "");
    auto reply = std::async(std::launch::async, [&] { return answer_f2f_request(app_, request, env_); });
    // Only the time-out row needs the clock; every other row returns without waiting for it.
    if (c.answer == nullptr && std::string(c.message).starts_with("Timeout")) {
      ASSERT_TRUE(clock_.await_waiters(1));
      clock_.advance(60s);
    }
    Result<json> result = reply.get();
    ASSERT_TRUE(result.ok()) << result.error();
    const auto rendered = render(*result);
    EXPECT_EQ(rendered.status, c.status);
    EXPECT_EQ(rendered.body["code"], c.code);
    EXPECT_EQ(rendered.body["message"], c.message);
    // No refusal leaves a grant behind.
    EXPECT_TRUE(state_->f2f_grants.lock()->empty());
  }
  state_->f2f_active = true;
  // With the mode on, a body that is not JSON fails as an error instead of a 400 reply.
  EXPECT_FALSE(answer_f2f_request(app_, plain_request("{x", ""), env_).ok()) << "a body that is not JSON fails";
}

TEST_F(AwaitingRouteTest, AcceptedFaceToFaceRequestIssuesABoundGrant) {
  state_->f2f_active = true;
  answer_with("f2f-request-received", "f2f-response-", R"({"accepted":true})");
  const json device = {{"id", "device-F"}, {"name", "Tablet"}};
  const std::uint64_t before = now_millis();
  Result<json> reply = answer_f2f_request(app_, from_peer(json{{"device", device}}), env_);
  ASSERT_TRUE(reply.ok()) << reply.error();
  const json& data = (*reply)["data"];
  const std::string token = data["token"];
  // The token is a fixed prefix, a 36-character hex-and-dash id and 13 digits.
  EXPECT_TRUE(std::regex_match(token, std::regex("f2f-token-[0-9a-f-]{36}-[0-9]{13}"))) << token;
  const auto expires = data["expiresAt"].get<std::int64_t>();
  // The expiry is bounded by the lifetime added to the clock before and after the call, so it was
  // set during the call.
  EXPECT_GE(expires, static_cast<std::int64_t>(before) + kF2fGrantLifetimeMs);
  EXPECT_LE(expires, static_cast<std::int64_t>(now_millis()) + kF2fGrantLifetimeMs);
  EXPECT_EQ(data["device"]["id"], "device-A");

  const auto shown = shell_.events_named("f2f-request-received");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(std::regex_match(shown[0].payload["requestId"].get<std::string>(), std::regex("f2f-req-[0-9]+")));
  const auto authorized = shell_.events_named("f2f-peer-authorized");
  ASSERT_EQ(authorized.size(), 1u);
  EXPECT_EQ(authorized[0].payload, (json{{"device", device}, {"token", token}}));

  EXPECT_TRUE(check_f2f_token(*state_, token, "device-F", "192.0.2.44"));
  // The grant is bound to the requesting ip, so the same token from another address fails.
  EXPECT_FALSE(check_f2f_token(*state_, token, "device-F", "192.0.2.45"));

  Result<json> again = answer_f2f_request(app_, from_peer(json{{"device", device}}), env_);
  ASSERT_TRUE(again.ok());
  // A second accepted request for the same device replaces the first grant rather than adding one.
  EXPECT_FALSE(check_f2f_token(*state_, token, "device-F", "192.0.2.44")) << "a newer grant replaces the first";
  // An empty device id passes the check when the token and ip match.
  EXPECT_TRUE(check_f2f_token(*state_, (*again)["data"]["token"].get<std::string>(), "", "192.0.2.44"));
}

TEST_F(AwaitingRouteTest, FaceToFaceDescriptionWithoutIdGrantsUnknown) {
  state_->f2f_active = true;
  answer_with("f2f-request-received", "f2f-response-", R"({"accepted":true})");
  Result<json> reply = answer_f2f_request(app_, from_peer(json{{"name", "Tablet"}}), env_);
  ASSERT_TRUE(reply.ok());
  auto grants = state_->f2f_grants.lock();
  ASSERT_EQ(grants->size(), 1u);
  // A description without an id is granted under "unknown", still bound to the sender's ip.
  EXPECT_EQ(grants->begin()->second.device_id, "unknown");
  EXPECT_EQ(grants->begin()->second.ip, "192.0.2.44");
}

}  // namespace
}  // namespace velmaren
