// Two devices in one process over loopback: A runs the real peer server, B is a test client
// that speaks the peer protocol with its own key pair. The pages of A answer through a
// recording shell.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

#include "core/unique_fd.h"
#include "state/f2f_grants.h"
#include "http_server/listener.h"
#include "support/http_server/served_peer_fixture.h"

namespace velmaren {
namespace {

using namespace std::chrono_literals;

struct PeerReply {
  int status = 0;
  json body;
};

// One request from `source_ip` (any 127.x address) to A's server, read to the close.
PeerReply post(std::uint16_t port, const std::string& path, const std::string& body,
               const std::string& extra_headers = "", const char* source_ip = "127.0.0.1") {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_TRUE(fd.valid());
  sockaddr_in source{};
  source.sin_family = AF_INET;
  inet_pton(AF_INET, source_ip, &source.sin_addr);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&source), sizeof source), 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
  timeval timeout{10, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                              extra_headers + "Content-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
  EXPECT_EQ(::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string reply;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  PeerReply out;
  if (reply.size() < 12) return out;
  out.status = std::stoi(reply.substr(9, 3));
  out.body = json::parse(reply.substr(reply.find("\r\n\r\n") + 4), nullptr, false);
  return out;
}

class TwoDeviceTest : public testing::ServedPeerRouteTest {
 protected:
  void SetUp() override {
    ServedPeerRouteTest::SetUp();
    // No request has arrived yet: the test decides which devices are bound.
    state_->bound_devices.lock()->clear();
  }

  // A's pages accept every pairing and face-to-face request they are shown.
  void pages_accept() {
    shell_.set_event_hook([this](const testing::RecordedEvent& event) {
      const std::string id = event.payload.is_object() ? event.payload.value("requestId", "") : "";
      if (event.name == "pair-request-received") replies_.deliver("pair-response-" + id, R"({"accepted":true})");
      if (event.name == "f2f-request-received") replies_.deliver("f2f-response-" + id, R"({"accepted":true})");
    });
  }

  static std::string sealed_headers(const crypto::SealedJsonBody& sealed) {
    return "X-Source-Device-Id: device-B\r\n" + sealed.headers.lines();
  }

};

TEST_F(TwoDeviceTest, PairSealChallengeAndFaceToFace) {
  pages_accept();

  // B pairs with A; A's user accepts through the pages.
  const crypto::IdentityKeyPair b_keys = crypto::generate_identity_key_pair();
  const json pair_body = {{"device", {{"id", "device-B"}, {"name", "Phone B"}, {"type", "phone"}}},
                          {"publicKey", b_keys.public_key}};
  PeerReply paired = post(port_, "/api/v1/pair", dump_json(pair_body));
  ASSERT_EQ(paired.status, 200) << paired.body.dump();
  ASSERT_EQ(paired.body["data"]["accepted"], true);
  EXPECT_EQ(paired.body["data"]["device"]["id"], "device-A");
  const std::string a_public = paired.body["data"]["publicKey"];
  EXPECT_EQ(a_public, a_keys_.public_key);

  // Both hold the same session key.
  const auto b_secret = crypto::x25519_agree(b_keys.private_key, a_public).value();
  const auto b_session = crypto::derive_session_key(b_secret).value();
  const auto a_record = stored_keys("device-B");
  ASSERT_TRUE(a_record.has_value());
  EXPECT_EQ(a_record->session_key, crypto::base64_encode(b_session.view()));
  EXPECT_TRUE(state_->bound_devices.lock()->empty()) << "pairing leaves the bound set to the pages";

  // The pages replace the bound set, as "update-bound-devices" does.
  *state_->bound_devices.lock() = {"device-B"};
  const crypto::SecretKey b_final = crypto::derive_final_key(b_session, "").value();

  // B posts a sealed chat message.
  auto sealed = crypto::seal_json_body(b_final, R"({"content":"hello A","type":"text"})").value();
  PeerReply sent = post(port_, "/api/v1/messages", sealed.body, sealed_headers(sealed));
  EXPECT_EQ(sent.status, 200);
  EXPECT_EQ(dump_json(sent.body), R"({"success":true})");
  const auto messages = shell_.events_named("chat-message-received");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].payload,
            (json{{"content", "hello A"}, {"sourceDeviceId", "device-B"}, {"sourceDeviceName", "远程设备"}, {"type", "text"}}));

  // A forged local path never reaches A's pages.
  auto forged = crypto::seal_json_body(
      b_final, R"({"filePath":"/home/user/.ssh/id_ed25519","transferId":"t-404","type":"file"})").value();
  EXPECT_EQ(post(port_, "/api/v1/messages", forged.body, sealed_headers(forged)).status, 200);
  ASSERT_EQ(shell_.events_named("chat-message-received").size(), 2u);
  EXPECT_FALSE(shell_.events_named("chat-message-received")[1].payload.contains("filePath"));

  // B challenges A at A's (injected) address; the proof opens to the exact statement.
  PeerReply proof = post(port_, "/api/v1/auth",
                         R"({"nonce":"q7W2e9R","sourceDeviceId":"device-B","targetIp":"192.0.2.10"})");
  ASSERT_EQ(proof.status, 200) << proof.body.dump();
  auto decoded = crypto::decode_envelope(crypto::SealedEnvelope::from_json(proof.body["data"])).value();
  auto opened = crypto::open_envelope(b_final, decoded);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(crypto::to_text(*opened), R"({"deviceId":"device-A","ip":"192.0.2.10","nonce":"q7W2e9R"})");

  // An unpaired device F asks face to face from 127.0.0.1 and is granted.
  set_f2f_active(*state_, true);
  PeerReply granted = post(port_, "/api/v1/f2f/request", R"({"device":{"id":"device-F","name":"Guest"}})");
  ASSERT_EQ(granted.status, 200) << granted.body.dump();
  const std::string token = granted.body["data"]["token"];
  const std::string f2f_headers = "X-Source-Device-Id: device-F\r\nX-F2F-Token: " + token + "\r\n";
  PeerReply text = post(port_, "/api/v1/clipboard", R"({"content":"from F","requestId":"f-1"})", f2f_headers);
  EXPECT_EQ(text.status, 200);
  ASSERT_EQ(shell_.events_named("f2f-text-received").size(), 1u);
  EXPECT_EQ(shell_.events_named("f2f-text-received")[0].payload["content"], "from F");

  // The same token from another loopback address is no grant: F is not paired.
  PeerReply elsewhere =
      post(port_, "/api/v1/clipboard", R"({"content":"replayed"})", f2f_headers, "127.0.0.2");
  EXPECT_EQ(elsewhere.status, 403);
  EXPECT_EQ(elsewhere.body["code"], "AUTH_NOT_BOUND");
  EXPECT_EQ(shell_.events_named("f2f-text-received").size(), 1u);
}

TEST_F(TwoDeviceTest, PairingAnswerAfterTheTimeoutChangesNothing) {
  auto reply = std::async(std::launch::async, [&] {
    return post(port_, "/api/v1/pair",
                dump_json(json{{"device", {{"id", "device-L"}}}, {"publicKey", crypto::generate_identity_key_pair().public_key}}));
  });
  ASSERT_TRUE(clock_.await_waiters(1));
  clock_.advance(kReplyWaitTimeout);
  const PeerReply refused = reply.get();
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body["details"]["reason"], "timeout");

  const std::string id = shell_.events_named("pair-request-received").at(0).payload["requestId"];
  EXPECT_FALSE(replies_.deliver("pair-response-" + id, R"({"accepted":true})"));
  EXPECT_FALSE(stored_device("device-L").has_value());
  EXPECT_FALSE(stored_keys("device-L").has_value());
  EXPECT_TRUE(shell_.events_named("device-bound-passive").empty());
}

}  // namespace
}  // namespace velmaren
