// AES-256-GCM sealing and opening: a 32-byte key, a fresh random 12-byte IV per sealing, no
// associated data, the 16-byte tag kept apart from the ciphertext (which is as long as the
// plaintext). Opening releases no plaintext unless the tag verifies; every failure of the cipher
// itself gives the one text kAesGcmFailure, which says nothing about the cause.
// Pure functions apart from the IV; any number of threads may seal and open at once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "core/result.h"
#include "crypto/bytes.h"

namespace velmaren::crypto {

inline constexpr std::size_t kAesKeySize = 32;
inline constexpr std::size_t kGcmIvSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;
// The GCM bound on one message; opening allows the tag on top.
inline constexpr std::uint64_t kGcmMaxPlaintext = std::uint64_t{1} << 36;
inline constexpr std::uint64_t kGcmMaxCiphertext = kGcmMaxPlaintext + kGcmTagSize;

inline constexpr std::string_view kInvalidAesKeyLength = "Invalid key length for AES-256";
inline constexpr std::string_view kInvalidGcmIvLength = "Invalid IV length for AES-GCM";
inline constexpr std::string_view kInvalidGcmTagLength = "Invalid Tag length for AES-GCM";
inline constexpr std::string_view kAesGcmFailure = "AES-GCM operation failed";

using GcmIv = std::array<std::uint8_t, kGcmIvSize>;
using GcmTag = std::array<std::uint8_t, kGcmTagSize>;

struct GcmSealed {
  Bytes ciphertext;
  GcmIv iv{};
  GcmTag tag{};
};

Result<GcmSealed> aes256gcm_encrypt(ByteView key, ByteView plaintext);
Result<Bytes> aes256gcm_decrypt(ByteView key, ByteView iv, ByteView ciphertext, ByteView tag);

// The same operations into a buffer the caller owns (as long as the input; it may be the input
// itself), so that large chunks are sealed and opened without another allocation. On a failed
// opening the output is wiped.
// `each_piece`, when given, sees the plaintext piece by piece while it is in the cache: when
// sealing, each piece just before it is sealed; when opening, each piece as it is produced,
// before the tag is checked (what it computes then counts only on success).
using PlainPieceObserver = std::function<void(ByteView)>;
Status aes256gcm_encrypt_into(ByteView key, ByteView plaintext, std::span<std::uint8_t> ciphertext,
                              GcmIv& iv, GcmTag& tag, const PlainPieceObserver& each_piece = {});
Status aes256gcm_decrypt_into(ByteView key, ByteView iv, ByteView ciphertext, ByteView tag,
                              std::span<std::uint8_t> plaintext, const PlainPieceObserver& each_piece = {});

namespace detail {
// Sealing under a given IV, for known-answer tests only: reusing an IV under one key breaks GCM.
Status aes256gcm_encrypt_with_iv(ByteView key, const GcmIv& iv, ByteView plaintext,
                                 std::span<std::uint8_t> ciphertext, GcmTag& tag);
}  // namespace detail

}  // namespace velmaren::crypto
