#include "http_server/upload_protocol.h"

#include <gtest/gtest.h>

#include <cerrno>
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

// A storing failure must reach the sender as an answer that says whether waiting can help: a
// full disk or quota is IO_DISK_FULL (the sender stops), anything else IO_WRITE_FAILED (retried).
TEST(UploadProtocol, StorageFailureAnswers) {
  struct Case {
    std::string failure;
    int status;
    const char* code;
  } cases[] = {
      {error_to_string(ENOSPC), 507, "IO_DISK_FULL"},
      {error_to_string(EDQUOT), 507, "IO_DISK_FULL"},
      {error_to_string(EIO), 500, "IO_WRITE_FAILED"},
      {error_to_string(EACCES), 500, "IO_WRITE_FAILED"},
      {"chunk 3 size mismatch", 500, "IO_WRITE_FAILED"},
      // The number must be the text's own ending, not a mention inside it.
      {"copied (os error 28) then failed", 500, "IO_WRITE_FAILED"},
      {"No space left on device (os error 28x)", 500, "IO_WRITE_FAILED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    ::testing::internal::CaptureStderr();
    const std::string response = storage_failure_response(c.failure);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[pc-qelt/http] request failed: " + c.failure + "\n");
    EXPECT_EQ(response.substr(9, 3), std::to_string(c.status));
    const json body = json::parse(response.substr(response.find("\r\n\r\n") + 4));
    EXPECT_EQ(body["code"], c.code);
    EXPECT_EQ(body["message"], c.failure);
    EXPECT_EQ(body["success"], false);
  }
}

}  // namespace
}  // namespace velmaren
