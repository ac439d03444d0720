// SHA-256 (OpenSSL EVP): one shot, or fed in pieces for a file read chunk by chunk.
// Chunk digests and file and text ids are the lower-case hex form.
#pragma once

#include <array>
#include <string>

#include "crypto/bytes.h"

struct evp_md_ctx_st;

namespace velmaren::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(ByteView data);
inline Sha256Digest sha256(std::string_view data) { return sha256(byte_view(data)); }
std::string sha256_hex(ByteView data);
inline std::string sha256_hex(std::string_view data) { return sha256_hex(byte_view(data)); }

// Incremental form; one object per stream, not shared between threads.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(ByteView data);
  void update(std::string_view data) { update(byte_view(data)); }
  // The digest of everything fed so far; the object then starts over.
  Sha256Digest finish();
  std::string finish_hex();

 private:
  evp_md_ctx_st* ctx_;
};

}  // namespace velmaren::crypto
