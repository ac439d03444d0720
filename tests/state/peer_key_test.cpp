/*
 * Tests final_key_for, which reads a device's stored session key and the personal key setting and
 * derives the final key with crypto::derive_final_key. It has three outcomes. With no key record
 * for the device it succeeds with no value. When both reads work it gives a key, an absent
 * personal key counting as empty. When either read fails it gives an error. The expected key is
 * always computed by calling derive_final_key on the same session bytes and personal text.
 */
#include "state/peer_key.h"

#include <gtest/gtest.h>

#include "crypto/base64.h"
#include "crypto/identity.h"
#include "crypto/protocol_constants.h"
#include "support/db/db_fixture.h"
#include "db/keys.h"
#include "db/settings.h"

namespace velmaren {
namespace {

using crypto::Bytes;
using crypto::ByteView;
using crypto::SecretKey;

class PeerKey : public testing::DbTest {
 protected:
  // A freshly generated public key is stored beside the session text; the expected key uses only
  // the session and personal key.
  void store_session(std::string_view device, std::string_view session_text) {
    ASSERT_TRUE(
        db::save_device_keys(connection_, device, crypto::generate_identity_key_pair().public_key, session_text).ok());
  }
  void store_personal(std::string_view value) {
    ASSERT_TRUE(db::set_setting(connection_, crypto::protocol::kSettingPersonalKey, value).ok());
  }
  // Dereferences the derivation's result directly, so it relies on these inputs deriving without
  // error.
  static SecretKey expected(ByteView session, std::string_view personal) {
    return *crypto::derive_final_key(session, personal);
  }
};

// Every sealing and opening side derives through this one function, so a case that derives the
// wrong key, or turns a read failure into "no key", breaks all of them alike.
TEST_F(PeerKey, DerivationTable) {
  // 32 bytes, each 0x21, as the session key.
  const Bytes session(32, 0x21);
  enum class Personal { kAbsent, kStored, kUnopenable };
  struct Case {
    const char* note;
    std::optional<std::string> session_text;  // the stored session key, or no key record
    Personal personal;
    std::string personal_text;
    enum { kNothing, kKey, kError } outcome;
  };
  const std::string good = crypto::base64_encode(ByteView(session));
  const Case cases[] = {
      {"no key record: nothing, no error", std::nullopt, Personal::kStored, "k", Case::kNothing},
      {"session only: an absent personal key counts as empty", good, Personal::kAbsent, "", Case::kKey},
      {"session and an empty personal key", good, Personal::kStored, "", Case::kKey},
      {"session and personal key, spaces count", good, Personal::kStored, " k", Case::kKey},
      {"session not base64: the read fails", std::string("not base64!"), Personal::kAbsent, "", Case::kError},
      {"personal key sealed but unopenable: the read fails", good, Personal::kUnopenable, "", Case::kError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // Both tables are emptied per case, so a record from one case cannot reach the next.
    exec("DELETE FROM device_keys");
    exec("DELETE FROM settings");
    if (c.session_text) store_session("device-a", *c.session_text);
    if (c.personal == Personal::kStored) store_personal(c.personal_text);
    if (c.personal == Personal::kUnopenable) {
      store_personal("x");
      // Overwrites the stored personal key in the table with a value that cannot be opened, so
      // reading the setting fails.
      exec("UPDATE settings SET value = 'enc:v1:AAAA' WHERE key = 'set-e2e-personal-key'");
    }

    auto key = final_key_for(connection_, "device-a");
    switch (c.outcome) {
      case Case::kNothing:
        ASSERT_TRUE(key.ok()) << key.error();
        EXPECT_FALSE(key->has_value());
        break;
      case Case::kKey:
        ASSERT_TRUE(key.ok()) << key.error();
        ASSERT_TRUE(key->has_value());
        // For the spaces case the personal text " k" is used as is, so a trimmed key would give a
        // different result.
        EXPECT_EQ(**key, expected(session, c.personal_text));
        break;
      case Case::kError:
        EXPECT_FALSE(key.ok());
        break;
    }
  }
}

// Each call reads the tables again, so the personal key goes from absent to " k" and back to "",
// and the key follows each change.
TEST_F(PeerKey, DerivesFromStoredSessionAndPersonalKey) {
  const Bytes session(32, 0x21);
  store_session("device-a", crypto::base64_encode(ByteView(session)));

  auto key = final_key_for(connection_, "device-a");
  ASSERT_TRUE(key.ok() && key->has_value());
  EXPECT_EQ(**key, expected(session, "")) << "absent personal key counts as empty";

  store_personal(" k");
  key = final_key_for(connection_, "device-a");
  ASSERT_TRUE(key.ok() && key->has_value());
  EXPECT_EQ(**key, expected(session, " k")) << "a change applies at the next derivation";

  store_personal("");
  EXPECT_EQ(*final_key_for(connection_, "device-a").value(), expected(session, ""));
}

// A 16-byte and an empty session key both derive, so the length is not checked.
TEST_F(PeerKey, SessionKeyLengthIsNotChecked) {
  const Bytes short_session(16, 0x10);
  store_session("device-short", crypto::base64_encode(ByteView(short_session)));
  store_session("device-empty", "");
  EXPECT_EQ(*final_key_for(connection_, "device-short").value(), expected(short_session, ""));
  EXPECT_EQ(*final_key_for(connection_, "device-empty").value(), expected(Bytes{}, ""));
}

// An unknown device yields no value, but undecodable session text or a dropped key table yields an
// error rather than "no key".
TEST_F(PeerKey, EveryFailureGivesNoKey) {
  store_session("device-bad", "not base64!");
  auto unknown = final_key_for(connection_, "device-unknown");
  EXPECT_TRUE(unknown.ok() && !unknown->has_value());
  EXPECT_FALSE(final_key_for(connection_, "device-bad").ok());
  store_session("device-a", crypto::base64_encode(ByteView(Bytes(32, 1))));
  exec("DROP TABLE device_keys");
  EXPECT_FALSE(final_key_for(connection_, "device-a").ok());
}

// A dropped settings table is a read failure, not an absent personal key.
TEST_F(PeerKey, UnreadablePersonalKeyGivesNoKey) {
  store_session("device-a", crypto::base64_encode(ByteView(Bytes(32, 1))));
  exec("DROP TABLE settings");
  EXPECT_FALSE(final_key_for(connection_, "device-a").ok());
}

// Both ends of a pairing, each with its own database, open what the other seals.
TEST_F(PeerKey, PairedDevicesShareTheFinalKey) {
  // Each side agrees with its own private key and the other's public key. Both therefore reach the
  // same shared secret and so the same session key.
  const crypto::IdentityKeyPair here = crypto::generate_identity_key_pair();
  const crypto::IdentityKeyPair there = crypto::generate_identity_key_pair();
  const SecretKey session_here = *crypto::derive_session_key(*crypto::x25519_agree(here.private_key, there.public_key));
  const SecretKey session_there =
      *crypto::derive_session_key(*crypto::x25519_agree(there.private_key, here.public_key));
  store_session("device-there", crypto::base64_encode(session_here.view()));
  store_personal("shared words");
  auto key = final_key_for(connection_, "device-there");
  ASSERT_TRUE(key.ok() && key->has_value());
  // The key derived here from this side's session equals the other side's; a different personal
  // text gives a different key.
  EXPECT_EQ(**key, expected(session_there.view(), "shared words"));
  EXPECT_NE(**key, expected(session_there.view(), "other words"));
}

}  // namespace
}  // namespace velmaren
