// A 32-byte key that wipes itself when it goes away: shared secrets, session keys and final
// keys live only as long as the operation that needs them.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "crypto/bytes.h"

namespace velmaren::crypto {

class SecretKey {
 public:
  static constexpr std::size_t kSize = 32;

  SecretKey() = default;
  // The first kSize bytes of `bytes`; a shorter input leaves the rest zero.
  explicit SecretKey(ByteView bytes) { std::copy_n(bytes.begin(), std::min(kSize, bytes.size()), bytes_.begin()); }
  SecretKey(const SecretKey&) = default;
  SecretKey& operator=(const SecretKey&) = default;
  SecretKey(SecretKey&& other) noexcept : bytes_(other.bytes_) { other.clear(); }
  SecretKey& operator=(SecretKey&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      other.clear();
    }
    return *this;
  }
  ~SecretKey() { clear(); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return kSize; }
  ByteView view() const { return {bytes_.data(), kSize}; }
  operator ByteView() const { return view(); }  // NOLINT: passes straight to the cipher

  friend bool operator==(const SecretKey& a, const SecretKey& b) { return a.bytes_ == b.bytes_; }

 private:
  void clear() { wipe(bytes_.data(), kSize); }
  std::array<std::uint8_t, kSize> bytes_{};
};

}  // namespace velmaren::crypto
