// Frozen vectors of the values that every peer must share. If one of these tests fails, devices
// built from this tree can no longer open what older ones seal: change nothing here lightly.
#include "crypto/protocol_constants.h"

#include <gtest/gtest.h>

#include "crypto/base64.h"
#include "support/crypto/hex.h"
#include "crypto/identity.h"
#include "crypto/sealed.h"

namespace velmaren::crypto {
namespace {

using test::from_hex;
using test::to_hex;

TEST(ProtocolConstants, SaltsAndLabels) {
  EXPECT_EQ(protocol::session_key_salt(), "VelMaren pairing salt 2026");
  EXPECT_EQ(protocol::final_key_salt(), "VelMaren end-to-end final-key salt v1.00");
  // The size constants must match the salts' text lengths, so a changed salt with a stale size
  // fails here.
  EXPECT_EQ(protocol::session_key_salt().size(), protocol::kSessionKeySaltSize);
  EXPECT_EQ(protocol::final_key_salt().size(), protocol::kFinalKeySaltSize);
  // Labels and the key-check plaintext are compared as exact texts; any changed byte alters every
  // derived key or key check.
  EXPECT_EQ(protocol::kSessionKeyLabel, "velmaren-session-v1");
  EXPECT_EQ(protocol::kFinalKeyLabel, "velmaren-e2e-final-key-v1");
  EXPECT_EQ(protocol::kKeycheckPlaintext, "velmaren-e2e-keycheck-v1");
}

// Pairing of the RFC 7748 section 6.1 keys: the session key both devices store.
TEST(ProtocolConstants, FrozenSessionKey) {
  // x25519_agree takes both keys as base64 text, so the raw hex keys are encoded first.
  const std::string alice_private = base64_encode(
      ByteView(from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a")));
  const std::string bob_public = base64_encode(
      ByteView(from_hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f")));
  auto shared = x25519_agree(alice_private, bob_public);
  ASSERT_TRUE(shared.ok());
  auto session = derive_session_key(*shared);
  ASSERT_TRUE(session.ok());
  EXPECT_EQ(base64_encode(session->view()), "rnrFxjhsrsfPEYK7/nHqYrQAH1PX0WPbuf5vxnDX5PU=");
}

TEST(ProtocolConstants, FrozenFinalKeys) {
  const Bytes session = from_hex("ae7ac5c6386caec7cf1182bbfe71ea62b4001f53d7d163dbb9fe6fc670d7e4f5");
  struct Case {
    Bytes session;
    std::string_view personal;
    const char* final_key;
  };
  // 'k' and ' k' give different keys, so the personal key is used without trimming; a 16-byte
  // session and an empty session still derive, because the session length is not checked.
  const Case cases[] = {
      {session, "", "675beb0c1848b02c1edd648d5965450b74f284db6db2a9a5719ca46842774c9c"},
      {session, "k", "c0307080db42043fa2377a2c5254a61b84de7775a050908874e7732274b08f19"},
      {session, " k", "717195fbea0b6817ba9bd61c5806975aa5923ce0128c5234d0de1f065719eff6"},
      {from_hex("000102030405060708090a0b0c0d0e0f"), "",
       "94fb50eee44d8169cbaec56b8c1cd959adc2dd1ac5be4999d1b226123c12d1bb"},
      {Bytes{}, "", "be673bd919592c3d83ad1072bd574cdf3f37e6484e004a50f43398ccd041c12c"},
  };
  for (const Case& c : cases) {
    // Labels any failure with the expected key, so the broken case can be found.
    SCOPED_TRACE(c.final_key);
    auto key = derive_final_key(c.session, c.personal);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(to_hex(*key), c.final_key);
  }
}

// The key-check value under the first final key above, sealed with IV 00 01 .. 0b.
TEST(ProtocolConstants, FrozenKeycheckEnvelope) {
  const Bytes final_key = from_hex("675beb0c1848b02c1edd648d5965450b74f284db6db2a9a5719ca46842774c9c");
  const std::string frozen =
      "eyJjaXBoZXJ0ZXh0IjoiU2xzNlhWYVNzZWhUamN0b2hJeWFEQzdaNGtUTEYzQU4iLCJpdiI6IkFBRUNBd1FGQmdjSUNRb0wi"
      "LCJ0YWciOiJrRHI0NHlYSEFhakR1aWZLaUpkbS9RPT0ifQ==";
  // A fixed IV filled with 0, 1, 2 and so on makes the sealed output reproducible, unlike the
  // random IV normal sealing uses.
  GcmIv iv;
  for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<std::uint8_t>(i);
  GcmSealed sealed;
  sealed.iv = iv;
  // GCM output is exactly as long as its input, so the buffer is sized to the plaintext; the tag
  // goes to its own field.
  sealed.ciphertext.resize(protocol::kKeycheckPlaintext.size());
  ASSERT_TRUE(detail::aes256gcm_encrypt_with_iv(final_key, iv, byte_view(protocol::kKeycheckPlaintext),
                                                sealed.ciphertext, sealed.tag)
                  .ok());
  // envelope_of base64-encodes the three parts into a JSON text with members in the order
  // ciphertext, iv, tag and no spaces.
  const SealedEnvelope envelope = envelope_of(sealed);
  EXPECT_EQ(envelope.text(),
            R"({"ciphertext":"Sls6XVaSsehTjctohIyaDC7Z4kTLF3AN","iv":"AAECAwQFBgcICQoL","tag":"kDr44yXHAajDuifKiJdm/Q=="})");
  // The key-check header is the base64 of that JSON text, and verify_keycheck accepts it under the
  // same key.
  EXPECT_EQ(base64_encode(envelope.text()), frozen);
  EXPECT_TRUE(verify_keycheck(final_key, frozen).ok());
}

TEST(ProtocolConstants, HeaderNamesAndFixedTexts) {
  // Header names are fixed both in their written form and in lowercase.
  EXPECT_EQ(protocol::kHeaderEncrypted, "X-E2E-Encrypted");
  EXPECT_EQ(protocol::kHeaderIv, "X-E2E-IV");
  EXPECT_EQ(protocol::kHeaderTag, "X-E2E-Tag");
  EXPECT_EQ(protocol::kHeaderKeycheck, "X-E2E-Keycheck");
  EXPECT_EQ(protocol::kHeaderEncryptedLower, "x-e2e-encrypted");
  EXPECT_EQ(protocol::kHeaderIvLower, "x-e2e-iv");
  EXPECT_EQ(protocol::kHeaderTagLower, "x-e2e-tag");
  EXPECT_EQ(protocol::kHeaderKeycheckLower, "x-e2e-keycheck");
  // Error codes that the opening functions return as their error text, for example
  // E2E_DECRYPTION_FAILED in the sealing tests.
  EXPECT_EQ(protocol::kE2eSessionMissing, "E2E_SESSION_MISSING");
  EXPECT_EQ(protocol::kE2eDecryptionFailed, "E2E_DECRYPTION_FAILED");
  EXPECT_EQ(protocol::kE2eTagMismatch, "E2E_TAG_MISMATCH");
}

}  // namespace
}  // namespace velmaren::crypto
