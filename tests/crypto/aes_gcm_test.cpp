/*
 * Tests AES-256-GCM sealing and opening: known answers, a fresh IV for each seal, empty plaintext,
 * the order and texts of the length errors, refusal of any altered input without plaintext left in
 * the output, in-place buffer forms, a piece observer that must see the plaintext in order, and
 * use from several threads at once. aes256gcm_encrypt draws its own IV, and only
 * detail::aes256gcm_encrypt_with_iv takes a given one. Each result is opened again with
 * aes256gcm_decrypt or aes256gcm_decrypt_into to show that the pair round-trips. Failures come
 * back as result values, and their texts are compared exactly against the exported constants.
 */
#include "crypto/aes_gcm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/crypto/hex.h"

namespace velmaren::crypto {
namespace {

using test::from_hex;
using test::to_hex;

// The same key as the third known-answer case, reused wherever a test needs any valid 32-byte key.
const Bytes kKey = from_hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");

// GCM specification test cases 13 to 15 (AES-256, no associated data), sealed under the given
// IV and opened again.
TEST(AesGcm, KnownAnswers) {
  struct Case {
    const char* key;
    const char* iv;
    const char* plain;
    const char* cipher;
    const char* tag;
  };
  const Case cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
       "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
       "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18",
       "d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
       "b16aedf5aa0de657ba637b391aafd255",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
       "c5f61e6393ba7a0abcc9f662898015ad",
       "b094dac5d93471bdec1a502270e3cc6c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const Bytes key = from_hex(c.key), plain = from_hex(c.plain);
    const Bytes iv_bytes = from_hex(c.iv);
    GcmIv iv;
    // The 24 hex digits give 12 bytes, which fill the fixed-size GcmIv exactly.
    std::copy(iv_bytes.begin(), iv_bytes.end(), iv.begin());
    Bytes cipher(plain.size());
    GcmTag tag;
    // The detail form is used because the public aes256gcm_encrypt draws its own IV, and a known
    // answer could not be checked against a random IV.
    ASSERT_TRUE(detail::aes256gcm_encrypt_with_iv(key, iv, plain, cipher, tag).ok());
    EXPECT_EQ(to_hex(cipher), c.cipher);
    EXPECT_EQ(to_hex(tag), c.tag);
    // Opening takes the expected cipher and tag from the table, not the ones just computed, so
    // decryption is checked on its own.
    auto opened = aes256gcm_decrypt(key, iv_bytes, from_hex(c.cipher), from_hex(c.tag));
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(*opened, plain);
  }
}

TEST(AesGcm, SealsWithFreshIvAndOpens) {
  const Bytes plain = to_bytes("{\"text\":\"hello\"}");
  auto first = aes256gcm_encrypt(kKey, plain);
  auto second = aes256gcm_encrypt(kKey, plain);
  ASSERT_TRUE(first.ok() && second.ok());
  // GCM adds no padding: the ciphertext is exactly as long as the plaintext, and the tag is kept
  // apart.
  EXPECT_EQ(first->ciphertext.size(), plain.size());
  EXPECT_NE(first->iv, second->iv);
  // The key and plaintext are the same, but the IVs differ, so equal plaintexts must not give
  // equal ciphertexts.
  EXPECT_NE(first->ciphertext, second->ciphertext);
  for (const GcmSealed* sealed : {&*first, &*second}) {
    auto opened = aes256gcm_decrypt(kKey, sealed->iv, sealed->ciphertext, sealed->tag);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(*opened, plain);
  }
}

TEST(AesGcm, EmptyPlaintextHasOnlyATag) {
  auto sealed = aes256gcm_encrypt(kKey, Bytes{});
  ASSERT_TRUE(sealed.ok());
  EXPECT_TRUE(sealed->ciphertext.empty());
  auto opened = aes256gcm_decrypt(kKey, sealed->iv, sealed->ciphertext, sealed->tag);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_TRUE(opened->empty());
}

// The length checks come in a fixed order, the key first, so callers can tell the texts apart.
TEST(AesGcm, ErrorTextsInOrder) {
  const Bytes key31(31, 1), key33(33, 1), iv12(12, 2), iv16(16, 2), tag16(16, 3), tag12(12, 3);
  const Bytes body(5, 4);
  struct Case {
    Bytes key, iv, tag;
    std::string_view expected;
  };
  // Some rows break more than one length, and the expected text shows which check runs first. A
  // 31-byte key with a 16-byte IV and a 12-byte tag still reports the key, and a 16-byte IV with a
  // 12-byte tag reports the IV. The last row has every length right and fails only at
  // authentication, with the generic text.
  const Case cases[] = {
      {key31, iv16, tag12, kInvalidAesKeyLength},
      {key33, iv12, tag16, kInvalidAesKeyLength},
      {Bytes{}, iv12, tag16, kInvalidAesKeyLength},
      {kKey, iv16, tag12, kInvalidGcmIvLength},
      {kKey, Bytes{}, tag16, kInvalidGcmIvLength},
      {kKey, iv12, tag12, kInvalidGcmTagLength},
      {kKey, iv12, Bytes(17, 3), kInvalidGcmTagLength},
      {kKey, iv12, tag16, kAesGcmFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    auto opened = aes256gcm_decrypt(c.key, c.iv, body, c.tag);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), c.expected);
  }
  // Sealing checks the key length too and reports the same text.
  EXPECT_EQ(aes256gcm_encrypt(key31, body).error(), kInvalidAesKeyLength);
  EXPECT_EQ(aes256gcm_encrypt(Bytes{}, body).error(), kInvalidAesKeyLength);
  // The texts themselves are fixed, because callers compare errors against them.
  EXPECT_EQ(kInvalidAesKeyLength, "Invalid key length for AES-256");
  EXPECT_EQ(kInvalidGcmIvLength, "Invalid IV length for AES-GCM");
  EXPECT_EQ(kInvalidGcmTagLength, "Invalid Tag length for AES-GCM");
}

// Any changed bit of IV, ciphertext or tag, or another key, must fail with the one generic
// text, and the buffer form must not leave plaintext behind.
TEST(AesGcm, FlippedBitIsRefusedWithoutPlaintext) {
  const Bytes plain(1000, 0x5A);
  auto sealed = aes256gcm_encrypt(kKey, plain);
  ASSERT_TRUE(sealed.ok());
  Bytes other_key = kKey;
  other_key[31] ^= 1;
  enum class Part { iv, ciphertext, tag, key };
  for (Part part : {Part::iv, Part::ciphertext, Part::tag, Part::key}) {
    for (std::size_t bit : {std::size_t{0}, std::size_t{7}, std::size_t{77}}) {
      SCOPED_TRACE(static_cast<int>(part) * 1000 + static_cast<int>(bit));
      Bytes iv(sealed->iv.begin(), sealed->iv.end());
      Bytes cipher = sealed->ciphertext;
      Bytes tag(sealed->tag.begin(), sealed->tag.end());
      Bytes key = kKey;
      Bytes& target = part == Part::iv ? iv : part == Part::ciphertext ? cipher : part == Part::tag ? tag : key;
      // bit / 8 picks the byte and bit % 8 the bit inside it. Bit 77 becomes byte 9, bit 5, in
      // every part here, since each is at least 12 bytes long. The modulo keeps the index inside
      // the part.
      target[(bit / 8) % target.size()] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      auto opened = aes256gcm_decrypt(key, iv, cipher, tag);
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error(), kAesGcmFailure);
      // The output starts filled with 0xEE, so the all-zero check shows that the failed call
      // overwrote it with zeros and not with decrypted bytes.
      Bytes out(cipher.size(), 0xEE);
      ASSERT_FALSE(aes256gcm_decrypt_into(key, iv, cipher, tag, out).ok());
      EXPECT_EQ(out, Bytes(cipher.size(), 0)) << "plaintext released into the buffer";
    }
  }
}

TEST(AesGcm, BufferFormsWorkInPlace) {
  Bytes data(4096 + 7);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31);
  const Bytes original = data;
  GcmIv iv;
  GcmTag tag;
  // One buffer is both input and output, so encryption must read each block before it writes over
  // it.
  ASSERT_TRUE(aes256gcm_encrypt_into(kKey, data, data, iv, tag).ok());
  EXPECT_NE(data, original);
  ASSERT_TRUE(aes256gcm_decrypt_into(kKey, iv, data, tag, data).ok());
  EXPECT_EQ(data, original);
  Bytes short_out(10);
  // An output buffer shorter than the input is refused with the generic failure text.
  EXPECT_EQ(aes256gcm_encrypt_into(kKey, data, short_out, iv, tag).error(), kAesGcmFailure);
}

// The piece observer sees every plaintext byte once, in order, across piece boundaries, when
// sealing and when opening; a refused opening still fails (what the observer computed is then thrown away by the caller).
TEST(AesGcm, ObserverSeesThePlaintextInOrder) {
  // Sizes run from empty to 600 KiB plus 3 bytes, so long inputs that reach the observer in
  // several pieces are covered as well as tiny ones.
  for (const std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{256 * 1024}, std::size_t{600 * 1024 + 3}}) {
    SCOPED_TRACE(size);
    Bytes plain(size);
    // The i / 1000 term changes the pattern over long runs. Without it, i * 7 would repeat every
    // 256 bytes, and a piece delivered out of place could match by chance.
    for (std::size_t i = 0; i < size; ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + i / 1000);
    // Sealed in place: the observer must see each piece before it is overwritten.
    Bytes sealed = plain;
    GcmIv iv;
    GcmTag tag;
    Bytes seen;
    const auto observe = [&](ByteView piece) { seen.insert(seen.end(), piece.begin(), piece.end()); };
    ASSERT_TRUE(aes256gcm_encrypt_into(kKey, sealed, sealed, iv, tag, observe).ok());
    EXPECT_EQ(seen, plain);
    seen.clear();
    Bytes out(size);
    // When opening, the observer is given the decrypted plaintext, not the ciphertext that went
    // in.
    ASSERT_TRUE(aes256gcm_decrypt_into(kKey, iv, sealed, tag, out, observe).ok());
    EXPECT_EQ(out, plain);
    EXPECT_EQ(seen, plain);
    tag[0] ^= 1;
    // The observer may already have been fed pieces before the tag check fails; the call must
    // still report the generic failure.
    EXPECT_EQ(aes256gcm_decrypt_into(kKey, iv, sealed, tag, out, observe).error(), kAesGcmFailure);
  }
}

// An upload seals on four threads at once; each thread's cipher context must stay its own.
TEST(AesGcm, ThreadsSealAndOpenAtOnce) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread has its own key, taken from its index, and plaintext sizes that change with the
    // round and the thread. Contexts shared between threads would show up as failed opens or wrong
    // plaintexts.
    threads.emplace_back([t, &failures] {
      Bytes key(32, static_cast<std::uint8_t>(t + 1));
      for (int round = 0; round < 300; ++round) {
        const Bytes plain(static_cast<std::size_t>(round * 17 + t), static_cast<std::uint8_t>(round));
        auto sealed = aes256gcm_encrypt(key, plain);
        if (!sealed.ok()) {
          ++failures;
          continue;
        }
        auto opened = aes256gcm_decrypt(key, sealed->iv, sealed->ciphertext, sealed->tag);
        // Failures are counted in an atomic, and the main thread checks the total once after every
        // thread has joined.
        if (!opened.ok() || *opened != plain) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace velmaren::crypto
