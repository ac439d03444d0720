/*
 * Tests X25519 key agreement, identity key pairs, HKDF-SHA256 and the derivation of session and
 * final keys from a shared secret. Keys reach x25519_agree as Base64 text and pass through the
 * strict decoder first. Its failures therefore carry a length text, a low-order text or the
 * decoder's own error. Two devices that exchange public keys must reach the same session key, and
 * from it the same final key for the same personal key.
 */
#include "crypto/identity.h"

#include <gtest/gtest.h>

#include "crypto/base64.h"
#include "support/crypto/hex.h"
#include "crypto/hkdf.h"

namespace velmaren::crypto {
namespace {

using test::from_hex;
using test::to_hex;

// Turns a hex test vector into the Base64 text that x25519_agree takes for both of its keys.
std::string b64hex(std::string_view hex) { return base64_encode(ByteView(from_hex(hex))); }

// RFC 7748 section 5.2: scalar times u-coordinate (the high bit of u is ignored).
TEST(X25519, RfcScalarMultiplication) {
  struct Case {
    const char* scalar;
    const char* u;
    const char* out;
  };
  const Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
      // The first step of the iterated test: k = u = 9.
      {"0900000000000000000000000000000000000000000000000000000000000000",
       "0900000000000000000000000000000000000000000000000000000000000000",
       "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    // The scalar goes in as the own private key and u as the peer's public key, so the agreement
    // here is the plain scalar multiplication.
    auto shared = x25519_agree(b64hex(c.scalar), b64hex(c.u));
    ASSERT_TRUE(shared.ok()) << shared.error();
    EXPECT_EQ(to_hex(*shared), c.out);
  }
}

// RFC 7748 section 6.1: both sides of the exchange, with the public keys derived from the
// private ones.
TEST(X25519, RfcDiffieHellmanBothWays) {
  const char* alice_private = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
  const char* bob_private = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
  // x25519_public_key takes raw bytes, while x25519_agree takes Base64 text. The derived public
  // keys are therefore encoded before they are passed to agree below.
  auto alice_public = x25519_public_key(from_hex(alice_private));
  auto bob_public = x25519_public_key(from_hex(bob_private));
  ASSERT_TRUE(alice_public.ok() && bob_public.ok());
  EXPECT_EQ(to_hex(*alice_public), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(to_hex(*bob_public), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  auto from_alice = x25519_agree(b64hex(alice_private), base64_encode(ByteView(*bob_public)));
  auto from_bob = x25519_agree(b64hex(bob_private), base64_encode(ByteView(*alice_public)));
  ASSERT_TRUE(from_alice.ok() && from_bob.ok());
  EXPECT_EQ(to_hex(*from_alice), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // Each side uses its own private key and the other's public key, and both must reach the same
  // 32-byte secret.
  EXPECT_EQ(*from_alice, *from_bob);
}

// A peer that sends a point of small order would force an all-zero secret that anyone knows.
TEST(X25519, LowOrderPeerKeysAreRefused) {
  const IdentityKeyPair own = generate_identity_key_pair();
  const char* low_order[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",  // 0
      "0100000000000000000000000000000000000000000000000000000000000000",  // 1
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",  // order 8
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p - 1
  };
  for (const char* point : low_order) {
    SCOPED_TRACE(point);
    // The own private key is valid, so only the peer point can cause the refusal.
    auto shared = x25519_agree(own.private_key, b64hex(point));
    ASSERT_FALSE(shared.ok());
    EXPECT_EQ(shared.error(), kX25519LowOrderPoint);
  }
}

TEST(X25519, KeyTextFailures) {
  const IdentityKeyPair own = generate_identity_key_pair();
  const std::string key31 = base64_encode(ByteView(Bytes(31, 9)));
  const std::string key33 = base64_encode(ByteView(Bytes(33, 9)));
  struct Case {
    std::string own, peer;
    std::string expected;
  };
  // A line break and the URL-safe alphabet both give texts that the strict decoder refuses. The
  // expected error is whatever base64_decode itself reports, so agreement must pass that text on
  // unchanged.
  const std::string with_line_break = own.public_key.substr(0, 20) + "\n" + own.public_key.substr(20);
  std::string url_safe = own.public_key;
  for (char& ch : url_safe) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
  // Puts a '-' at the front even when the key held no '+' or '/', so the text always falls outside
  // the standard alphabet.
  url_safe.replace(0, 1, "-");
  // Decoded lengths of 31, 33 or 0 bytes, on either side, all give the same length text. An empty
  // text decodes without error and then fails the length check.
  const Case cases[] = {
      {own.private_key, key31, std::string(kInvalidX25519KeyLength)},
      {own.private_key, key33, std::string(kInvalidX25519KeyLength)},
      {key31, own.public_key, std::string(kInvalidX25519KeyLength)},
      {own.private_key, "", std::string(kInvalidX25519KeyLength)},
      {own.private_key, with_line_break, base64_decode(with_line_break).error()},
      {own.private_key, url_safe, base64_decode(url_safe).error()},
      // The own key is decoded first, so its failure wins.
      {"QR==", "QR==", "Invalid base64: non-zero trailing bits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    auto shared = x25519_agree(c.own, c.peer);
    ASSERT_FALSE(shared.ok());
    EXPECT_EQ(shared.error(), c.expected);
  }
  EXPECT_EQ(kInvalidX25519KeyLength, "Invalid X25519 key length");
}

TEST(IdentityKeyPair, FreshPairsAgreeAndClampingIsAppliedAtUse) {
  const IdentityKeyPair a = generate_identity_key_pair();
  const IdentityKeyPair b = generate_identity_key_pair();
  // 32 key bytes encode to 44 Base64 characters.
  EXPECT_EQ(a.public_key.size(), 44u);
  EXPECT_EQ(a.private_key.size(), 44u);
  EXPECT_NE(a.private_key, b.private_key);
  EXPECT_NE(a.public_key, a.private_key);

  // The stored private key decodes to its raw bytes, and deriving from those bytes again must give
  // the stored public key.
  Bytes raw = *base64_decode(a.private_key);
  auto again = x25519_public_key(raw);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(base64_encode(ByteView(*again)), a.public_key) << "same private key, same public key";

  // The stored key is the raw draw; the bits that clamping fixes do not change the public key.
  raw[0] |= 0x07;
  raw[31] = static_cast<std::uint8_t>((raw[31] | 0x80) & ~0x40);
  auto unclamped = x25519_public_key(raw);
  ASSERT_TRUE(unclamped.ok());
  EXPECT_EQ(base64_encode(ByteView(*unclamped)), a.public_key);

  auto ab = x25519_agree(a.private_key, b.public_key);
  auto ba = x25519_agree(b.private_key, a.public_key);
  ASSERT_TRUE(ab.ok() && ba.ok());
  EXPECT_EQ(*ab, *ba);
}

// RFC 5869 test case 1.
TEST(Hkdf, RfcCaseOne) {
  // 42 bytes is more than one 32-byte SHA-256 output, so the expand step must run twice and join
  // its blocks.
  Bytes okm(42);
  ASSERT_TRUE(hkdf_sha256(from_hex("000102030405060708090a0b0c"), Bytes(22, 0x0b),
                          from_hex("f0f1f2f3f4f5f6f7f8f9"), okm)
                  .ok());
  EXPECT_EQ(to_hex(okm),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(Hkdf, EmptyInputsDerive) {
  Bytes out(32);
  // Empty salt, empty input key and empty info are all accepted, and the output is still filled.
  EXPECT_TRUE(hkdf_sha256({}, {}, {}, out).ok());
  EXPECT_NE(out, Bytes(32, 0));
}

TEST(DeriveKeys, TwoPairedDevicesDeriveTheSameKeys) {
  const IdentityKeyPair a = generate_identity_key_pair();
  const IdentityKeyPair b = generate_identity_key_pair();
  // Each device combines its own private key with the other's public key. Fresh pairs are valid,
  // so the agreement results are read without a check.
  auto session_a = derive_session_key(*x25519_agree(a.private_key, b.public_key));
  auto session_b = derive_session_key(*x25519_agree(b.private_key, a.public_key));
  ASSERT_TRUE(session_a.ok() && session_b.ok());
  EXPECT_EQ(*session_a, *session_b);
  // For every personal key, the empty one included, both devices must reach the same final key,
  // and it must differ from the session key it came from.
  for (std::string_view personal : {"", "k", "correct horse"}) {
    SCOPED_TRACE(personal);
    auto final_a = derive_final_key(*session_a, personal);
    auto final_b = derive_final_key(*session_b, personal);
    ASSERT_TRUE(final_a.ok() && final_b.ok());
    EXPECT_EQ(*final_a, *final_b);
    EXPECT_NE(*final_a, *session_a);
  }
  // Personal keys that differ only in case give different final keys.
  EXPECT_NE(*derive_final_key(*session_a, "k"), *derive_final_key(*session_b, "K"));
}

// The personal key is appended to the salt exactly as stored: no trimming or case folding, and
// "" is the same as no personal key at all.
TEST(DeriveKeys, PersonalKeyRule) {
  const Bytes session(32, 0x42);
  const SecretKey none = *derive_final_key(session, std::string_view{});
  EXPECT_EQ(*derive_final_key(session, ""), none);
  const SecretKey k = *derive_final_key(session, "k");
  EXPECT_NE(k, none);
  EXPECT_NE(*derive_final_key(session, " k"), k);
  EXPECT_NE(*derive_final_key(session, "k "), k);
  EXPECT_NE(*derive_final_key(session, "K"), k);
}

// Stored session keys are not length-checked, so a short or empty one must still derive.
TEST(DeriveKeys, AnySessionKeyLengthGivesAThirtyTwoByteFinalKey) {
  // A 16-byte session key must give a 32-byte result that differs from both the empty and the
  // 32-byte cases, and an empty session key must not give a default SecretKey.
  const SecretKey from16 = *derive_final_key(Bytes(16, 7), "");
  const SecretKey from0 = *derive_final_key(Bytes{}, "");
  const SecretKey from32 = *derive_final_key(Bytes(32, 7), "");
  EXPECT_EQ(from16.size(), 32u);
  EXPECT_NE(from16, from0);
  EXPECT_NE(from16, from32);
  EXPECT_NE(from0, SecretKey{});
}

TEST(SecretKey, MoveLeavesNoCopyBehind) {
  SecretKey key(ByteView(Bytes(32, 0xAB)));
  // The move carries the bytes into the new key and must leave the source equal to a default
  // SecretKey.
  SecretKey moved = std::move(key);
  EXPECT_EQ(moved, SecretKey(ByteView(Bytes(32, 0xAB))));
  EXPECT_EQ(key, SecretKey{});  // NOLINT: the moved-from state is specified: wiped
}

}  // namespace
}  // namespace velmaren::crypto
