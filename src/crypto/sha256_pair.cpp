/*
 * Hand-written SHA-256 whose block compression runs either portably or on the x86 SHA extensions,
 * chosen by a CPU probe at static initialization. Sha256Stream buffers input into 64-byte blocks.
 * top_up completes a pending partial block, whole blocks go straight to compress, and keep_tail
 * stores the remainder, always in that order. update_both feeds the same data to two streams and
 * compresses their shared blocks together, so the two chains' instructions can overlap. finish
 * pads, writes the big-endian digest and resets the stream for reuse.
 */
#include "crypto/sha256_pair.h"

#include <algorithm>
#include <cstring>

#include "core/helpers.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define VELMAREN_SHA_NI 1
#endif

namespace velmaren::crypto {
namespace {

// Round constants, one added per round in the portable loop; quad_round loads them four at a time.
constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::array<std::uint32_t, 8> kInitial = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

using State = std::array<std::uint32_t, 8>;

// n is always between 2 and 25 here, so neither shift reaches the undefined 32.
std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Message words are read most-significant byte first, whatever the host byte order.
std::uint32_t load_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// blocks counts 64-byte blocks, and data must hold blocks * 64 bytes. The first 16 schedule words
// come from the block, and the remaining 48 are expanded from them.
void compress_portable(State& state, const std::uint8_t* data, std::size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(data + 4 * i);
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // Works on copies. Their sums are added back into state after the 64 rounds, which chains each
    // block to the next.
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
      const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#ifdef VELMAREN_SHA_NI

#define VM_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Requires SSSE3 (leaf 1 ECX bit 9), SSE4.1 (ECX bit 19) and the SHA extensions (leaf 7 EBX bit
// 29), matching the target attribute. A leaf the CPU does not report makes it return false.
bool cpu_has_sha() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  const bool ssse3 = (c & (1u << 9)) != 0;
  const bool sse41 = (c & (1u << 19)) != 0;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  return ssse3 && sse41 && (b & (1u << 29)) != 0;
}

// One stream's working registers: the state as the instructions want it (ABEF, CDGH).
struct Lane {
  __m128i abef;
  __m128i cdgh;
};

// The state stores A..H in order. This builds abef holding A,B,E,F and cdgh holding C,D,G,H, each
// listed from the highest 32-bit lane down.
VM_SHA_TARGET inline Lane to_lane(const State& state) {
  const __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);
  return Lane{_mm_alignr_epi8(dcba, efgh, 8), _mm_blend_epi16(efgh, dcba, 0xF0)};
}

// The exact inverse of to_lane, writing A..H back in order, so a round trip leaves the state
// unchanged.
VM_SHA_TARGET inline void from_lane(const Lane& lane, State& state) {
  const __m128i feba = _mm_shuffle_epi32(lane.abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(lane.cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}

// Message words 4q..4q+3 of the block (computed in place from the earlier ones) and their
// four rounds.
VM_SHA_TARGET __attribute__((always_inline)) inline void quad_round(Lane& lane, __m128i* w, int q) {
  // w is a ring of the last four quads indexed by q&3, and the new quad overwrites the one four
  // steps back after reading it. For example, q=5 reads slots 1, 2, 0 and 3, then writes slot 1.
  if (q >= 4) {
    const __m128i x = _mm_add_epi32(_mm_sha256msg1_epu32(w[(q - 4) & 3], w[(q - 3) & 3]),
                                    _mm_alignr_epi8(w[(q - 1) & 3], w[(q - 2) & 3], 4));
    w[q & 3] = _mm_sha256msg2_epu32(x, w[(q - 1) & 3]);
  }
  // Each rnds2 call performs two rounds from the low two words of k; shuffle 0x0E brings the upper
  // two down. The first call leaves the new A,B,E,F in cdgh, and the second swaps the roles back,
  // so the names are right at the end of each quad.
  __m128i k = _mm_add_epi32(w[q & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRound[4 * q])));
  lane.cdgh = _mm_sha256rnds2_epu32(lane.cdgh, lane.abef, k);
  k = _mm_shuffle_epi32(k, 0x0E);
  lane.abef = _mm_sha256rnds2_epu32(lane.abef, lane.cdgh, k);
}

VM_SHA_TARGET __attribute__((always_inline)) inline void load_block(__m128i* w, const std::uint8_t* data) {
  // Reverses each 4-byte group, turning the block's big-endian words into native lane values.
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  for (int i = 0; i < 4; ++i) {
    w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), swap);
  }
}

VM_SHA_TARGET void compress_ni(State& state, const std::uint8_t* data, std::size_t blocks) {
  Lane lane = to_lane(state);
  for (; blocks > 0; --blocks, data += 64) {
    // Kept for the feed-forward addition after the 16 quads.
    const Lane saved = lane;
    __m128i w[4];
    load_block(w, data);
#pragma GCC unroll 16
    for (int q = 0; q < 16; ++q) quad_round(lane, w, q);
    lane.abef = _mm_add_epi32(lane.abef, saved.abef);
    lane.cdgh = _mm_add_epi32(lane.cdgh, saved.cdgh);
  }
  from_lane(lane, state);
}

// Two streams, round for round, so that one's rounds run while the other's wait.
VM_SHA_TARGET void compress_ni_two(State& first_state, const std::uint8_t* first, State& second_state,
                                   const std::uint8_t* second, std::size_t blocks) {
  // Both inputs supply the same number of blocks. Each quad runs for stream a, then for stream b,
  // and each stream's results match compress_ni on its own.
  Lane a = to_lane(first_state);
  Lane b = to_lane(second_state);
  for (; blocks > 0; --blocks, first += 64, second += 64) {
    const Lane saved_a = a;
    const Lane saved_b = b;
    __m128i wa[4];
    __m128i wb[4];
    load_block(wa, first);
    load_block(wb, second);
#pragma GCC unroll 16
    for (int q = 0; q < 16; ++q) {
      quad_round(a, wa, q);
      quad_round(b, wb, q);
    }
    a.abef = _mm_add_epi32(a.abef, saved_a.abef);
    a.cdgh = _mm_add_epi32(a.cdgh, saved_a.cdgh);
    b.abef = _mm_add_epi32(b.abef, saved_b.abef);
    b.cdgh = _mm_add_epi32(b.cdgh, saved_b.cdgh);
  }
  from_lane(a, first_state);
  from_lane(b, second_state);
}

// Set during static initialization from the probe; detail::use_sha256_cpu_instructions can
// overwrite it later.
bool kHasSha = cpu_has_sha();

#else

bool kHasSha = false;

#endif

// Returns before dispatch on zero blocks, so callers may pass a count of 0 with a pointer at the
// end of the data.
void compress(State& state, const std::uint8_t* data, std::size_t blocks) {
  if (blocks == 0) return;
#ifdef VELMAREN_SHA_NI
  if (kHasSha) return compress_ni(state, data, blocks);
#endif
  compress_portable(state, data, blocks);
}

// Without the SHA extensions the two streams are compressed one after the other, with the same
// digests.
void compress_two(State& first_state, const std::uint8_t* first, State& second_state, const std::uint8_t* second,
                  std::size_t blocks) {
  if (blocks == 0) return;
#ifdef VELMAREN_SHA_NI
  if (kHasSha) return compress_ni_two(first_state, first, second_state, second, blocks);
#endif
  compress_portable(first_state, first, blocks);
  compress_portable(second_state, second, blocks);
}

}  // namespace

bool sha256_uses_cpu_instructions() { return kHasSha; }

namespace detail {
// Can switch the extensions on only where the CPU has them; wanted=true on such a CPU still keeps
// the portable path. Returns the resulting choice.
bool use_sha256_cpu_instructions(bool wanted) {
#ifdef VELMAREN_SHA_NI
  kHasSha = wanted && cpu_has_sha();
#else
  (void)wanted;
#endif
  return kHasSha;
}
}  // namespace detail

void Sha256Stream::reset() {
  state_ = kInitial;
  buffered_ = 0;
  total_ = 0;
}

// Acts only when a partial block is pending. It fills the block from the front of data, compresses
// it once full and advances data. For example, with 40 bytes buffered and 100 arriving, 24 are
// taken, the block is compressed, and 76 remain.
void Sha256Stream::top_up(ByteView& data) {
  if (buffered_ == 0) return;
  const std::size_t take = std::min(block_.size() - buffered_, data.size());
  std::memcpy(block_.data() + buffered_, data.data(), take);
  buffered_ += take;
  data = data.subspan(take);
  if (buffered_ == block_.size()) {
    compress(state_, block_.data(), 1);
    buffered_ = 0;
  }
}

// Empty data copies nothing, which covers the case where top_up took all the input without filling
// the block.
void Sha256Stream::keep_tail(ByteView data) {
  // Only called with less than a block left, and after top_up emptied the block.
  std::memcpy(block_.data() + buffered_, data.data(), data.size());
  buffered_ += data.size();
}

// total_ counts every byte for the final length field. For example, 130 bytes into an empty stream
// compress two blocks straight from data and keep 2 bytes.
void Sha256Stream::update(ByteView data) {
  total_ += data.size();
  top_up(data);
  const std::size_t blocks = data.size() / 64;
  compress(state_, data.data(), blocks);
  keep_tail(data.subspan(blocks * 64));
}

// The streams may hold different partial blocks, so each gets its own remainder after top_up. For
// example, with 0 and 10 bytes buffered and 200 arriving, the first has 3 blocks and 8 left over.
// The second takes 54, leaving 146: 2 blocks and 18 left over. Two blocks go together, and the
// first stream's third block goes alone.
void Sha256Stream::update_both(Sha256Stream& first, Sha256Stream& second, ByteView data) {
  first.total_ += data.size();
  second.total_ += data.size();
  ByteView a = data;
  ByteView b = data;
  first.top_up(a);
  second.top_up(b);
  const std::size_t blocks_a = a.size() / 64;
  const std::size_t blocks_b = b.size() / 64;
  const std::size_t together = std::min(blocks_a, blocks_b);
  compress_two(first.state_, a.data(), second.state_, b.data(), together);
  compress(first.state_, a.data() + together * 64, blocks_a - together);
  compress(second.state_, b.data() + together * 64, blocks_b - together);
  first.keep_tail(a.subspan(blocks_a * 64));
  second.keep_tail(b.subspan(blocks_b * 64));
}

Sha256Digest Sha256Stream::finish() {
  // Computed before the padding update below adds its own bytes to total_.
  const std::uint64_t bits = total_ * 8;
  // zeros counts the 0x80 byte. With 50 bytes buffered, 6 padding bytes plus 8 length bytes end
  // one block exactly. With 60 buffered, 60 plus 8 reach the end of the next block. With 56
  // buffered, 64 plus 8 gives the 72-byte worst case.
  std::uint8_t padding[72] = {0x80};
  // One 0x80, zeros up to 56 bytes into a block, then the length in bits, big-endian.
  const std::size_t zeros = (buffered_ < 56 ? 56 - buffered_ : 120 - buffered_);
  for (int i = 0; i < 8; ++i) padding[zeros + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  update(ByteView(padding, zeros + 8));
  Sha256Digest out;
  for (std::size_t i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<std::uint8_t>(state_[i] >> 24);
    out[4 * i + 1] = static_cast<std::uint8_t>(state_[i] >> 16);
    out[4 * i + 2] = static_cast<std::uint8_t>(state_[i] >> 8);
    out[4 * i + 3] = static_cast<std::uint8_t>(state_[i]);
  }
  // Resets after the digest is taken, so the stream starts over for new input.
  reset();
  return out;
}

std::string Sha256Stream::finish_hex() {
  const Sha256Digest digest = finish();
  return hex_lower(digest.data(), digest.size());
}

}  // namespace velmaren::crypto
