// The client against this program's own peer server on loopback: the asking device and the
// peer each have their own state and database, as two installations do.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "db/database.h"
#include "db/keys.h"
#include "db/secret_store.h"
#include "db/settings.h"
#include "http_server/listener.h"
#include "http_server/peer_route_env.h"
#include "peer_client/identity_challenge.h"
#include "peer_client/sealed_post.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace velmaren {
namespace {

// Both devices live on loopback, so the client challenges this address, and the peer's default
// list of its own addresses holds it too.
constexpr char kLoopback[] = "127.0.0.1";
// Self stores this key for device-peer, so a proof opens only when the peer holds the same key for
// device-self.
const std::string kSharedSessionKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
// A second key that differs from the shared one, so a peer holding it gives a proof that self
// cannot open.
const std::string kOtherSessionKey = "HxwdHhscGRgXFhUUExIREA8ODQwLCgkIBwYFBAMCAQA=";

// Gives each device its own database file and master-key file in the temp dir, named after the
// device, and creates the schema. It then builds an AppState with the given device id and set of
// bound devices. Failures are reported with EXPECT, so the test goes on and shows the error text.
std::unique_ptr<AppState> device_state(const testing::TempDir& dir, const std::string& name, const std::string& id,
                                       std::set<std::string> bound) {
  auto opened = db::open_database(dir.file(name + ".db"),
                                  std::make_shared<db::FileMasterKeyStore>(dir.file(name + ".key")));
  EXPECT_TRUE(opened.ok()) << opened.error();
  EXPECT_TRUE(db::init_schema(*opened).ok());
  return std::make_unique<AppState>(id, std::move(opened.value()), name, std::vector<json>{}, std::move(bound),
                                    false);
}

// Saves a device_keys row for `peer` with a fixed public-key text and the given session key. An
// ASSERT in a void helper returns only from the helper, so a failed save does not stop the calling
// test.
void store_session_key(AppState& state, const std::string& peer, const std::string& session_key) {
  auto db = state.db.lock();
  ASSERT_TRUE(db::save_device_keys(*db, peer, "cHVibGlj", session_key).ok());
}

class OwnServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Self binds nobody; the peer binds device-self by default, and the outcome table rewrites
    // that set case by case.
    self_.manage_state(device_state(dir_, "self", "device-self", {}));
    peer_.manage_state(device_state(dir_, "peer", "device-peer", {"device-self"}));
    // Only self's key for device-peer is set here; each test chooses what the peer holds for
    // device-self.
    store_session_key(self_.state(), "device-peer", kSharedSessionKey);

    // Copies the installed route environment and replaces only local_addresses, so the peer's
    // server reports the addresses the test picks; the previous environment is kept for TearDown.
    PeerRouteEnv env = installed_peer_route_env();
    // Reads under the mutex because peer_reachable_at changes the list between cases while the
    // server is running.
    env.local_addresses = [this] {
      std::lock_guard lock(addresses_mutex_);
      return peer_addresses_;
    };
    previous_env_ = install_peer_route_env(env);
    ListenerOptions options;
    options.bind_address = kLoopback;
    // Port 0 lets the OS pick a free port; start returns it, and every client call connects to
    // port_.
    options.port = 0;
    Result<std::uint16_t> port = server_.start(peer_, options);
    ASSERT_TRUE(port.ok()) << port.error();
    port_ = *port;
  }
  void TearDown() override {
    // Stops the server first, then puts back the environment saved in SetUp.
    server_.stop();
    install_peer_route_env(previous_env_);
  }

  void peer_reachable_at(std::vector<std::string> addresses) {
    std::lock_guard lock(addresses_mutex_);
    peer_addresses_ = std::move(addresses);
  }

  testing::TempDir dir_;
  testing::RecordingShell self_shell_;
  testing::RecordingShell peer_shell_;
  // AppHandle takes the shell by reference, so the shells are declared above the handles and are
  // built first.
  AppHandle self_{self_shell_};
  AppHandle peer_{peer_shell_};
  std::mutex addresses_mutex_;
  // Starts with the peer reachable at the address the client challenges.
  std::vector<std::string> peer_addresses_{kLoopback};
  PeerRouteEnv previous_env_;
  PeerServer server_;
  std::uint16_t port_ = 0;
};

struct ServerCase {
  const char* note;
  std::string peer_session_key;  // what the challenged device holds for us; empty: no row
  // Whether the peer's bound set holds device-self.
  bool peer_binds_us;
  // The addresses the peer reports as its own; any list without loopback makes the challenged
  // address a mismatch.
  std::vector<std::string> peer_addresses;
  bool verified;
  // The exact error text, compared only when verified is false.
  std::string error;
};

// Guards the whole exchange with the real route: only the device that holds our key, binds us
// and is reachable at the challenged address passes.
TEST_F(OwnServerTest, OutcomeTable) {
  const ServerCase cases[] = {
      {"good proof", kSharedSessionKey, true, {kLoopback}, true, ""},
      {"forged proof: another key", kOtherSessionKey, true, {kLoopback}, false,
       "decryption failed (wrong key or forged proof)"},
      {"wrong address: the peer is not at the challenged one", kSharedSessionKey, true, {"192.0.2.7"}, false,
       "challenge rejected (AUTH_IP_MISMATCH)"},
      {"the peer does not bind us", kSharedSessionKey, false, {kLoopback}, false,
       "challenge rejected (AUTH_NOT_BOUND)"},
      {"the peer has no keys for us", "", true, {kLoopback}, false, "challenge rejected (E2E_SESSION_MISSING)"},
  };
  // Each case rebuilds the peer's keys, bindings and addresses from scratch, so no case depends on
  // the one before it.
  for (const ServerCase& c : cases) {
    SCOPED_TRACE(c.note);
    {
      // Deletes every key row in the peer's database so that a row from the previous case cannot
      // carry over. The braces release the lock before store_session_key takes it again.
      auto db = peer_.state().db.lock();
      ASSERT_EQ(sqlite3_exec(db->get(), "DELETE FROM device_keys", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    if (!c.peer_session_key.empty()) store_session_key(peer_.state(), "device-self", c.peer_session_key);
    {
      // The braces end the lock on the bound set before the challenge, which the peer's server
      // answers on its own side.
      auto bound = peer_.state().bound_devices.lock();
      bound->clear();
      if (c.peer_binds_us) bound->insert("device-self");
    }
    peer_reachable_at(c.peer_addresses);

    const Result<PeerIdentity> result = verify_peer_identity(self_, "device-peer", kLoopback, port_);
    if (c.verified) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(*result, PeerIdentity::kVerified);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

// Self holds the same key for device-peer and for device-impostor. The proof names device-peer, so
// it confirms only the call that expects device-peer. Stderr is captured to show that only the
// failed call logs, with this exact line.
TEST_F(OwnServerTest, ConfirmedOnlyForTheDeviceExpected) {
  store_session_key(peer_.state(), "device-self", kSharedSessionKey);
  // Our key record for another device id holds the same key, but the proof names device-peer.
  store_session_key(self_.state(), "device-impostor", kSharedSessionKey);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(confirm_peer_at_new_ip(self_, "device-peer", kLoopback, port_));
  EXPECT_FALSE(confirm_peer_at_new_ip(self_, "device-impostor", kLoopback, port_));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[auth] ✗ identity verification failed for device-impostor at 127.0.0.1: proof mismatch (nonce / ip / "
            "deviceId)\n");
}

// The peer's own opener takes our sealed message, and its refusal of a plain one comes back
// as the reply value.
TEST_F(OwnServerTest, SealedMessageIsOpenedByThePeerAndPlainOneRefused) {
  // The peer needs a key for device-self to open a sealed message.
  store_session_key(peer_.state(), "device-self", kSharedSessionKey);
  {
    auto db = self_.state().db.lock();
    // With end-to-end on at self, post_json_to_peer seals the message before sending.
    ASSERT_TRUE(db::set_setting(*db, "set-e2e-enabled", "true").ok());
  }
  const json message = {{"content", "sealed hello"}, {"deviceId", "device-peer"}, {"id", "m-1"}, {"type", "text"}};
  const Result<json> sealed =
      post_json_to_peer(kLoopback, port_, "/api/v1/messages", message, "device-self", self_.state());
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  EXPECT_EQ((*sealed)["success"], true) << sealed->dump();
  // The peer's shell records the delivered message; sourceDeviceId comes from the sender, not from
  // the message's deviceId field.
  const std::vector<testing::RecordedEvent> received = peer_shell_.events_named("chat-message-received");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].payload["content"], "sealed hello");
  EXPECT_EQ(received[0].payload["sourceDeviceId"], "device-self");

  {
    auto db = self_.state().db.lock();
    // Turning the setting off makes the same post go out unsealed.
    ASSERT_TRUE(db::set_setting(*db, "set-e2e-enabled", "false").ok());
  }
  const Result<json> plain =
      post_json_to_peer(kLoopback, port_, "/api/v1/messages", message, "device-self", self_.state());
  ASSERT_TRUE(plain.ok()) << plain.error();
  // The refusal is a successful Result carrying the code in its JSON, and the event count stays at
  // one, so nothing was delivered.
  EXPECT_EQ((*plain)["code"], "E2E_PLAINTEXT_REJECTED");
  EXPECT_EQ(peer_shell_.events_named("chat-message-received").size(), 1u);
}

}  // namespace
}  // namespace velmaren
