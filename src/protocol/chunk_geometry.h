// How a file is cut into chunks, the same arithmetic on the sending and the receiving side.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "crypto/aes_gcm.h"

namespace velmaren {

// Bytes of the GCM tag that follow the ciphertext of a sealed chunk.
inline constexpr std::uint64_t kChunkTagBytes = crypto::kGcmTagSize;

// The most chunks one transfer may have: 2^20 keeps 8 TiB in a computer's 8 MiB chunks and
// 4 TiB in another device's 4 MiB chunks. A geometry beyond it is no real file but a request
// for unbounded work (every per-chunk list and walk grows with the count), and is refused
// before any of that work.
inline constexpr std::uint64_t kMaxChunkCount = 1'048'576;

// ceil(file_size / chunk_size); nothing when chunk_size is 0, which never divides.
std::optional<std::uint64_t> chunk_count_for(std::uint64_t file_size, std::uint64_t chunk_size);

// The plain length of chunk `index`: chunk_size before the last chunk, else what is left of the
// file (0 when nothing is). An index at or beyond the count is measured like a last chunk.
std::uint64_t expected_chunk_length(std::uint64_t index, std::uint64_t file_size,
                                    std::uint64_t chunk_size, std::uint64_t chunk_count);

// The bytes the stored chunk indices stand for (0 when chunk_count is 0); saturating.
std::uint64_t received_byte_count(const std::vector<std::uint64_t>& received, std::uint64_t file_size,
                                  std::uint64_t chunk_size, std::uint64_t chunk_count);

}  // namespace velmaren
