// SipHash-1-3 with the 128-bit output (one compression round, three finalisation rounds), as
// the perfect hash of the embedded page table uses it. Not a MAC here: only a well-mixed hash
// of short keys. Pure; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmaren::crypto {

struct SipHash128 {
  std::uint64_t low = 0;   // first output word
  std::uint64_t high = 0;  // second output word
};

// The key halves k0, k1 are the key's first and second 64-bit little-endian words.
SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data);

}  // namespace velmaren::crypto
