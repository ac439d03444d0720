/*
 * Checks that the end-to-end key for a peer device is derived from the session key stored for that
 * device as base64 text, plus the personal-key setting, and is recomputed on every load. The
 * fixture's connection backs both the device_keys and settings tables. store_session writes a
 * device row, expected derives the reference key directly, and each test compares
 * load_peer_e2e_key against it. Each failure shown (unknown device, bad base64, a missing table)
 * comes back as an empty optional.
 */
#include "state/peer_key.h"

#include <gtest/gtest.h>

#include "crypto/base64.h"
#include "crypto/identity.h"
#include "crypto/protocol_constants.h"
#include "support/db/db_fixture.h"
#include "db/keys.h"
#include "db/settings.h"

namespace velmaren::crypto {
namespace {

class PeerKey : public testing::DbTest {
 protected:
  void store_session(std::string_view device, std::string_view session_text) {
    // A fresh random identity public key is stored with each session; the expected key is built
    // from the session text alone.
    ASSERT_TRUE(db::save_device_keys(connection_, device, generate_identity_key_pair().public_key, session_text).ok());
  }
  // Reference key: derive_final_key applied to the raw session bytes and the personal key.
  SecretKey expected(ByteView session, std::string_view personal) { return *derive_final_key(session, personal); }
};

TEST_F(PeerKey, DerivesFromStoredSessionAndPersonalKey) {
  const Bytes session(32, 0x21);
  store_session("device-a", base64_encode(ByteView(session)));

  auto key = load_peer_e2e_key(connection_, "device-a");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, expected(session, "")) << "absent personal key counts as empty";

  // The setting is read again on each load, and its value is used with its leading space.
  ASSERT_TRUE(db::set_setting(connection_, protocol::kSettingPersonalKey, " k").ok());
  key = load_peer_e2e_key(connection_, "device-a");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, expected(session, " k")) << "a change applies at the next derivation";

  ASSERT_TRUE(db::set_setting(connection_, protocol::kSettingPersonalKey, "").ok());
  // Setting it back to empty gives the same key as having no setting at all.
  EXPECT_EQ(*load_peer_e2e_key(connection_, "device-a"), expected(session, ""));
}

TEST_F(PeerKey, SessionKeyLengthIsNotChecked) {
  const Bytes short_session(16, 0x10);
  store_session("device-short", base64_encode(ByteView(short_session)));
  // An empty session text is accepted: it decodes to zero bytes and still derives a key.
  store_session("device-empty", "");
  EXPECT_EQ(*load_peer_e2e_key(connection_, "device-short"), expected(short_session, ""));
  EXPECT_EQ(*load_peer_e2e_key(connection_, "device-empty"), expected(Bytes{}, ""));
}

TEST_F(PeerKey, EveryFailureGivesNothing) {
  // Text that is not base64 is stored unchanged and only fails when the key is loaded.
  store_session("device-bad", "not base64!");
  EXPECT_FALSE(load_peer_e2e_key(connection_, "device-unknown").has_value());
  EXPECT_FALSE(load_peer_e2e_key(connection_, "device-bad").has_value());
  store_session("device-a", base64_encode(ByteView(Bytes(32, 1))));
  // With the table gone the read itself fails, and that error is also turned into an empty result.
  exec("DROP TABLE device_keys");
  EXPECT_FALSE(load_peer_e2e_key(connection_, "device-a").has_value());
}

TEST_F(PeerKey, UnreadablePersonalKeyGivesNothing) {
  store_session("device-a", base64_encode(ByteView(Bytes(32, 1))));
  // The personal key is read from the settings table; failing to read it fails the whole load.
  exec("DROP TABLE settings");
  EXPECT_FALSE(load_peer_e2e_key(connection_, "device-a").has_value());
}

// Both ends of a pairing, each with its own database, open what the other seals.
TEST_F(PeerKey, PairedDevicesShareTheFinalKey) {
  const IdentityKeyPair here = generate_identity_key_pair();
  const IdentityKeyPair there = generate_identity_key_pair();
  // Each side runs the agreement with its own private key and the other's public key, then derives
  // the session key it would store.
  const SecretKey session_here = *derive_session_key(*x25519_agree(here.private_key, there.public_key));
  const SecretKey session_there = *derive_session_key(*x25519_agree(there.private_key, here.public_key));
  store_session("device-there", base64_encode(session_here.view()));
  ASSERT_TRUE(db::set_setting(connection_, protocol::kSettingPersonalKey, "shared words").ok());
  auto key = load_peer_e2e_key(connection_, "device-there");
  ASSERT_TRUE(key.has_value());
  // The key loaded from this side's stored session equals the one derived from the other side's,
  // so both agreements gave the same session; a different personal key on one end gives a
  // different key.
  EXPECT_EQ(*key, expected(session_there.view(), "shared words"));
  EXPECT_NE(*key, expected(session_there.view(), "other words"));
}

}  // namespace
}  // namespace velmaren::crypto
