/*
 * Computes the 128-bit SipHash-1-3 of a byte string. Each 8-byte little-endian word gets one round
 * through compress, then two finalisations of three rounds each give the low and high words.
 */
#include "crypto/siphash.h"

#include <bit>

namespace velmaren::crypto {

namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }

  std::uint64_t finish_word() {
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

// Packs n bytes (0 to 8) little-endian into one word; for n = 3 the result is b0 | b1<<8 | b2<<16.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < n; ++i) word |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return word;
}

}  // namespace

SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL ^ 0xee, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t whole = data.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le(bytes + i, 8));
  // The final word holds the length mod 256 in its top byte, over the 0–7 leftover bytes: an
  // 11-byte input gives 11<<56 | its last 3 bytes.
  const std::uint64_t last = (static_cast<std::uint64_t>(data.size() & 0xff) << 56) |
                             load_le(bytes + whole, data.size() - whole);
  s.compress(last);

  SipHash128 out;
  s.v2 ^= 0xee;
  out.low = s.finish_word();
  // The high word continues from the state the first finalisation left.
  s.v1 ^= 0xdd;
  out.high = s.finish_word();
  return out;
}

}  // namespace velmaren::crypto
