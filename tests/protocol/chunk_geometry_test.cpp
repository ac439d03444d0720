#include "protocol/chunk_geometry.h"

#include <gtest/gtest.h>

#include <limits>

namespace velmaren {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Chunk geometry: the last chunk's length, a zero chunk size that must never divide, and stray
// indices whose start lies beyond 64 bits.
TEST(ChunkGeometry, CountLengthAndHeldBytes) {
  EXPECT_EQ(chunk_count_for(10, 4), 3u);
  EXPECT_EQ(chunk_count_for(8, 4), 2u);
  EXPECT_EQ(chunk_count_for(0, 4), 0u);
  EXPECT_EQ(chunk_count_for(10, 0), std::nullopt);
  EXPECT_EQ(chunk_count_for(kMax, 1), kMax);

  struct Case {
    std::uint64_t index, file_size, chunk_size, chunk_count, expected;
  } cases[] = {
      {0, 10, 4, 3, 4},  {1, 10, 4, 3, 4},         {2, 10, 4, 3, 2},
      {7, 10, 4, 3, 0},  {kMax, 10, 4, 3, 0},      {kMax / 2, kMax, 4, 3, 0},
      {0, 0, 4, 0, 0},   {0, 5, 0, 0, 5},          {3, 12, 4, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.index << " of " << c.file_size << "/" << c.chunk_size);
    EXPECT_EQ(expected_chunk_length(c.index, c.file_size, c.chunk_size, c.chunk_count), c.expected);
  }

  EXPECT_EQ(received_byte_count({0, 2}, 10, 4, 3), 6u);
  EXPECT_EQ(received_byte_count({0, 2, 7}, 10, 4, 3), 6u);  // a stray 7.chunk adds nothing
  EXPECT_EQ(received_byte_count({}, 10, 4, 3), 0u);
  EXPECT_EQ(received_byte_count({0, 1}, 10, 4, 0), 0u);
  EXPECT_EQ(received_byte_count({0, 1}, kMax, kMax / 2 + 1, 2), kMax);  // saturates
}

}  // namespace
}  // namespace velmaren
