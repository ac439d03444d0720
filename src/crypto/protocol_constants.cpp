/*
 * Rebuilds the two key-derivation salts from masked byte tables. Each call returns a new string
 * whose length is the table size, 26 or 40 bytes, as fixed by the header's size constants.
 */
#include "crypto/protocol_constants.h"

#include <array>
#include <cstdint>

namespace velmaren::crypto::protocol {
namespace {

// Each table byte is the salt byte XOR a rolling byte that starts at `start` and grows by `step`.
template <std::size_t N>
std::string unmask(const std::array<std::uint8_t, N>& table, std::uint8_t start, std::uint8_t step) {
  std::string out;
  out.reserve(N);
  // The rolling byte wraps modulo 256. For example, a start of 0x10 and a step of 0xF8 give 0x10,
  // 0x08, 0x00, 0xF8 for the first four table bytes.
  std::uint8_t rolling = start;
  for (std::uint8_t byte : table) {
    out.push_back(static_cast<char>(byte ^ rolling));
    rolling = static_cast<std::uint8_t>(rolling + step);
  }
  return out;
}

constexpr std::array<std::uint8_t, kSessionKeySaltSize> kSessionSaltTable = {
    0xF1, 0x87, 0x71, 0x15, 0xF2, 0xBC, 0x6C, 0x2A, 0x5F, 0xCA, 0x94, 0x59, 0x19,
    0xCF, 0x8F, 0x7B, 0x77, 0xE1, 0xAC, 0x64, 0x37, 0x5E, 0x8B, 0xC4, 0x1D, 0x5C};
constexpr std::uint8_t kSessionSaltStart = 0xA7;
constexpr std::uint8_t kSessionSaltStep = 0x3B;

constexpr std::array<std::uint8_t, kFinalKeySaltSize> kFinalSaltTable = {
    0x0A, 0xE0, 0xC2, 0x9A, 0x61, 0x5B, 0x37, 0x15, 0x84, 0xA8, 0x98, 0x7B, 0x65, 0x05,
    0xF5, 0xEE, 0x89, 0x7B, 0x5A, 0x47, 0xF6, 0xD0, 0x8C, 0x6A, 0x58, 0x70, 0xED, 0xCA,
    0xA1, 0x21, 0x59, 0x32, 0x10, 0xD1, 0xEE, 0x81, 0x11, 0x67, 0x42, 0xAB};
constexpr std::uint8_t kFinalSaltStart = 0x5C;
constexpr std::uint8_t kFinalSaltStep = 0x29;

}  // namespace

// Each salt needs its table, its start and its step to match. Changing any one of the three
// changes every key derived with that salt.
std::string session_key_salt() { return unmask(kSessionSaltTable, kSessionSaltStart, kSessionSaltStep); }

std::string final_key_salt() { return unmask(kFinalSaltTable, kFinalSaltStart, kFinalSaltStep); }

}  // namespace velmaren::crypto::protocol
