#include "http_server/upload_protocol.h"

#include <gtest/gtest.h>

#include <limits>

namespace velmaren {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// A lenient number reader would let a malformed header pass as a valid chunk geometry.
TEST(UploadProtocol, NumberForms) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"+7", 7},
      {"007", 7},
      {"18446744073709551615", kMax},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_wire_number(c.text), c.expected);
  }
}

TEST(UploadProtocol, DigestForm) {
  EXPECT_TRUE(is_sha256_hex(std::string(64, 'a')));
  EXPECT_TRUE(is_sha256_hex(std::string(32, 'F') + std::string(32, '0')));
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a')));
  EXPECT_FALSE(is_sha256_hex(std::string(65, 'a')));
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a') + "g"));
  EXPECT_FALSE(is_sha256_hex(""));
}

// Chunk geometry: the last chunk's length, a zero chunk size that must never divide, and stray
// indices whose start lies beyond 64 bits.
TEST(UploadProtocol, Geometry) {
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

// Counting stored files instead of looking at their indices lets stray files hide a gap.
TEST(UploadProtocol, MissingChunksBySet) {
  EXPECT_EQ(missing_chunk_indices({0, 2}, 3), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(missing_chunk_indices({0, 2, 7}, 3), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(missing_chunk_indices({}, 3), (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(missing_chunk_indices({0, 1, 2}, 3), (std::vector<std::uint64_t>{}));
  EXPECT_EQ(missing_chunk_indices({5, 6, 7}, 3), (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST(UploadProtocol, RepliesAreByteExact) {
  EXPECT_EQ(dump_json(missing_chunks_reply({1, 4})),
            R"({"code":"TRANSFER_RANGE_INVALID","details":{"missingChunks":[1,4]},"success":false})");
  EXPECT_EQ(dump_json(offset_reply(6, 4, 3, {0, 2}, false)),
            R"({"chunkCount":3,"chunkSize":4,"completed":false,"offset":6,"receivedChunks":[0,2]})");
  EXPECT_EQ(dump_json(chunk_accepted_reply("t1", 2, 2, 10)),
            R"({"data":{"chunkIndex":2,"receivedBytes":10,"size":2,"transferId":"t1"},"success":true})");
  EXPECT_EQ(dump_json(finish_accepted_reply("t1", "a (1).txt", 10)),
            R"({"data":{"fileName":"a (1).txt","size":10,"transferId":"t1"},"success":true})");
  EXPECT_EQ(dump_json(finish_accepted_reply("t1", nullptr, 0)),
            R"({"data":{"fileName":null,"size":0,"transferId":"t1"},"success":true})");
}

}  // namespace
}  // namespace velmaren
