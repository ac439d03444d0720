/*
 * Cuts a file into fixed-size chunks. It computes the chunk count, each chunk's plain length and
 * the bytes that a list of received indices covers, and each step is guarded against 64-bit
 * overflow.
 */
#include "protocol/chunk_geometry.h"

#include <limits>

namespace velmaren {

std::optional<std::uint64_t> chunk_count_for(std::uint64_t file_size, std::uint64_t chunk_size) {
  if (chunk_size == 0) return std::nullopt;
  // Example: 10 bytes in 4-byte chunks gives 2 + 1 = 3 chunks, and an empty file gives 0.
  return file_size / chunk_size + (file_size % chunk_size != 0 ? 1 : 0);
}

std::uint64_t expected_chunk_length(std::uint64_t index, std::uint64_t file_size,
                                    std::uint64_t chunk_size, std::uint64_t chunk_count) {
  if (index < chunk_count && index + 1 < chunk_count) return chunk_size;
  // A stray index can be large enough that chunk_size * index leaves 64 bits: nothing is left.
  if (chunk_size != 0 && index > file_size / chunk_size) return 0;
  const std::uint64_t start = chunk_size * index;
  return start < file_size ? file_size - start : 0;
}

std::uint64_t received_byte_count(const std::vector<std::uint64_t>& received, std::uint64_t file_size,
                                  std::uint64_t chunk_size, std::uint64_t chunk_count) {
  if (chunk_count == 0) return 0;
  std::uint64_t total = 0;
  // Every listed index counts, so a duplicate index is counted twice.
  for (const std::uint64_t index : received) {
    const std::uint64_t length = expected_chunk_length(index, file_size, chunk_size, chunk_count);
    total = length > std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : total + length;
  }
  return total;
}

}  // namespace velmaren
