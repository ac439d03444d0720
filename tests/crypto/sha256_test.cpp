/*
 * Checks the SHA-256 hasher against fixed digests, and checks that piecewise update calls match
 * the one-shot sha256_hex digest, including reuse of a Sha256 object after finish_hex.
 */
#include "crypto/sha256.h"

#include <gtest/gtest.h>

namespace velmaren::crypto {
namespace {

// FIPS 180-2 examples and the empty string.
TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(std::string_view("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(std::string_view("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, PiecesGiveTheOneShotDigest) {
  Bytes data(100000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  Sha256 hasher;
  const ByteView view(data);
  // 4093-byte pieces are not a multiple of the 64-byte block, so most updates start mid-block;
  // 100000 bytes make 24 full pieces and a last piece of 1768.
  for (std::size_t at = 0; at < data.size(); at += 4093) hasher.update(view.subspan(at, std::min<std::size_t>(4093, data.size() - at)));
  EXPECT_EQ(hasher.finish_hex(), sha256_hex(view));
  // After finishing, the object starts over.
  hasher.update(std::string_view("abc"));
  EXPECT_EQ(hasher.finish_hex(), sha256_hex(std::string_view("abc")));
}

}  // namespace
}  // namespace velmaren::crypto
