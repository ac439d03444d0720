// Chunk geometries that no real file reaches are refused before any per-chunk work; the real
// ones (up to 4 TiB in 4 MiB chunks and 8 TiB in 8 MiB chunks) and the small example pass.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "http_server/upload_routes.h"
#include "protocol/chunk_geometry.h"
#include "support/http_server/upload_fixture.h"

namespace velmaren {
namespace {

using namespace velmaren::testing;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kTiB = kMiB * kMiB;

// The peak resident memory of this process in KiB (VmHWM).
std::uint64_t peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

struct Geometry {
  const char* note;
  std::uint64_t file_size;
  std::uint64_t chunk_size;
  std::uint64_t chunk_count;
  bool real;  // passes the geometry check
};

const Geometry kGeometries[] = {
    {"10^12 one-byte chunks", 1'000'000'000'000, 1, 1'000'000'000'000, false},
    {"one chunk past the limit", 4 * kTiB + 1, 4 * kMiB, kMaxChunkCount + 1, false},
    {"4 TiB in 4 MiB chunks", 4 * kTiB, 4 * kMiB, kMaxChunkCount, true},
    {"8 TiB in 8 MiB chunks", 8 * kTiB, 8 * kMiB, kMaxChunkCount, true},
    {"10 bytes in chunks of 4", 10, 4, 3, true},
};

class ChunkLimit : public ::testing::Test {
 protected:
  void set_geometry(HttpRequest& request, const Geometry& g) {
    request.headers["x-file-size"] = std::to_string(g.file_size);
    request.headers["x-chunk-size"] = std::to_string(g.chunk_size);
    request.headers["x-chunk-count"] = std::to_string(g.chunk_count);
  }
  UploadSource source() { return UploadSource{fresh_transfer_id("limit"), "big.bin", "0123456789", 4}; }

  ReceiverFixture receiver;
};

TEST(ChunkLimitValue, CoversTheLargestRealTransfers) {
  EXPECT_EQ(chunk_count_for(8 * kTiB, 8 * kMiB), kMaxChunkCount);
  EXPECT_EQ(chunk_count_for(4 * kTiB, 4 * kMiB), kMaxChunkCount);
}

// Finish: a refused geometry answers "invalid finish headers"; a real one gets as far as the
// missing-chunk list, which names every index below the count.
TEST_F(ChunkLimit, FinishRefusesOnlyGeometriesBeyondTheLimit) {
  const std::uint64_t peak_before = peak_resident_kib();
  for (const Geometry& g : kGeometries) {
    if (g.real) continue;
    SCOPED_TRACE(g.note);
    HttpRequest request = finish_request(source());
    set_geometry(request, g);
    auto response = handle_file_finish(receiver.context(), request);
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response_status(*response), 400);
    EXPECT_EQ(response_body(*response),
              R"({"code":"PROTO_BAD_REQUEST","message":"invalid finish headers","service":"velmaren","success":false})");
  }
  EXPECT_LT(peak_resident_kib() - peak_before, 16u * 1024) << "the refused finishes grew the process";

  for (const Geometry& g : kGeometries) {
    if (!g.real) continue;
    SCOPED_TRACE(g.note);
    HttpRequest request = finish_request(source());
    set_geometry(request, g);
    auto response = handle_file_finish(receiver.context(), request);
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response_status(*response), 416);
    const json missing = response_json(*response)["details"]["missingChunks"];
    ASSERT_EQ(missing.size(), g.chunk_count);
    EXPECT_EQ(missing.front(), 0);
    EXPECT_EQ(missing.back(), g.chunk_count - 1);
  }
}

// Chunk post of chunk 0 without its bytes: a refused geometry is "invalid chunk headers"; a real
// one passes the header and range checks and stops at the body's length.
TEST_F(ChunkLimit, ChunkPostRefusesOnlyGeometriesBeyondTheLimit) {
  const std::uint64_t peak_before = peak_resident_kib();
  for (const Geometry& g : kGeometries) {
    SCOPED_TRACE(g.note);
    HttpRequest request = chunk_request(source(), 0);
    set_geometry(request, g);
    request.headers["x-chunk-offset"] = "0";
    request.headers["x-chunk-plain-size"] = std::to_string(std::min(g.chunk_size, g.file_size));
    request.body.clear();
    auto response = handle_file_chunk(receiver.context(), request);
    ASSERT_TRUE(response.ok()) << response.error();
    const json body = response_json(*response);
    if (g.real) {
      EXPECT_EQ(response_status(*response), 416);
      EXPECT_EQ(body["message"], "chunk size mismatch");
    } else {
      EXPECT_EQ(response_status(*response), 400);
      EXPECT_EQ(body["code"], "PROTO_BAD_REQUEST");
      EXPECT_EQ(body["message"], "invalid chunk headers");
    }
  }
  EXPECT_LT(peak_resident_kib() - peak_before, 16u * 1024);
  EXPECT_FALSE(std::filesystem::exists(receiver.sender_dir() / ".parts"));
}

// Resume query: a chunk size or count beyond the limit counts as not given (the default chunk
// size, the count it gives); a real geometry is answered as asked.
TEST_F(ChunkLimit, OffsetQueryTreatsGeometriesBeyondTheLimitAsNotGiven) {
  for (const Geometry& g : kGeometries) {
    SCOPED_TRACE(g.note);
    HttpRequest request = offset_request(source());
    request.query["fileSize"] = std::to_string(g.file_size);
    request.query["chunkSize"] = std::to_string(g.chunk_size);
    request.query["chunkCount"] = std::to_string(g.chunk_count);
    auto reply = handle_file_offset(receiver.context(), request);
    ASSERT_TRUE(reply.ok()) << reply.error();
    const std::uint64_t size = g.real ? g.chunk_size : 4 * kMiB;
    EXPECT_EQ((*reply)["chunkSize"], size);
    EXPECT_EQ((*reply)["chunkCount"], g.real ? g.chunk_count : *chunk_count_for(g.file_size, size));
    EXPECT_EQ((*reply)["offset"], 0);
    EXPECT_EQ((*reply)["completed"], false);
  }
  // A count alone beyond the limit, under a real chunk size, is not taken either.
  HttpRequest request = offset_request(source());
  request.query["chunkCount"] = "1000000000000";
  auto reply = handle_file_offset(receiver.context(), request);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(dump_json(*reply), R"({"chunkCount":3,"chunkSize":4,"completed":false,"offset":0,"receivedChunks":[]})");
}

}  // namespace
}  // namespace velmaren
