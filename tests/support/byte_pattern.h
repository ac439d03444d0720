// Reproducible bytes for file contents in tests: every seed gives another sequence, so that
// shifted, swapped or repeated pieces of a file do not compare equal by chance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmaren::testing {

inline std::string byte_pattern(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

}  // namespace velmaren::testing
