// Two SHA-256 digests of the same bytes in one pass: a file's whole digest and the digest of the
// chunk being read. With the CPU's SHA instructions one digest waits on the latency of each round;
// two independent digests fill those waits, so both cost little more than one. Without them the
// two run one after the other (portable code), with the same results.
//
// Threading: one object per stream, not shared between threads.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "crypto/bytes.h"
#include "crypto/sha256.h"

namespace velmaren::crypto {

// A SHA-256 stream held in plain memory (no library context), so that two can be driven together.
class Sha256Stream {
 public:
  Sha256Stream() { reset(); }

  void update(ByteView data);
  // The digest of everything fed so far; the stream then starts over.
  Sha256Digest finish();
  std::string finish_hex();

  // Feeds `data` to both streams, which may have been fed different amounts before.
  static void update_both(Sha256Stream& first, Sha256Stream& second, ByteView data);

 private:
  void reset();
  // Completes a partly filled block from the front of `data`; what it used is removed.
  void top_up(ByteView& data);
  void keep_tail(ByteView data);

  std::array<std::uint32_t, 8> state_{};
  std::array<std::uint8_t, 64> block_{};
  std::size_t buffered_ = 0;
  std::uint64_t total_ = 0;
};

// Whether the SHA instructions are used (for the benchmark's and the tests' notes).
bool sha256_uses_cpu_instructions();

namespace detail {
// For tests only, before any stream is in use: switches the SHA instructions off (false) or back
// on where the CPU has them. Answers whether they are now used.
bool use_sha256_cpu_instructions(bool wanted);
}  // namespace detail

}  // namespace velmaren::crypto
