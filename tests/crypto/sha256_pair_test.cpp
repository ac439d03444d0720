#include "crypto/sha256_pair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace velmaren::crypto {
namespace {

Bytes pattern(std::size_t size) {
  Bytes data(size);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (auto& byte : data) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    byte = static_cast<std::uint8_t>(x);
  }
  return data;
}

// Each case runs with the SHA instructions (where the CPU has them) and with the portable code.
class Sha256StreamTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { (void)detail::use_sha256_cpu_instructions(GetParam()); }
  void TearDown() override { (void)detail::use_sha256_cpu_instructions(true); }
};

TEST_P(Sha256StreamTest, MatchesTheLibraryAtEveryLengthAroundTheBlockEdges) {
  const Bytes data = pattern(1000);
  for (std::size_t length : {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 191, 1000}) {
    const ByteView view = ByteView(data).first(length);
    Sha256Stream stream;
    stream.update(view);
    EXPECT_EQ(stream.finish_hex(), sha256_hex(view)) << length;
  }
  Sha256Stream abc;
  abc.update(byte_view("abc"));
  EXPECT_EQ(abc.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A whole-file digest and the digests of its chunks, fed together piece by piece, as a reader
// does; pieces of odd sizes leave the two streams at different places inside a block.
TEST_P(Sha256StreamTest, BothStreamsGiveTheirOwnDigests) {
  const Bytes data = pattern(3 * 65536 + 1234);
  const ByteView all(data);
  struct Case {
    std::size_t chunk;
    std::size_t piece;
  };
  for (const Case c : {Case{65536, 4096}, Case{65536, 1000}, Case{10007, 333}, Case{64, 64}, Case{100, 7}}) {
    Sha256Stream whole;
    Sha256Stream chunk;
    std::vector<std::string> chunk_digests;
    for (std::size_t at = 0; at < data.size(); at += c.chunk) {
      const ByteView one = all.subspan(at, std::min(c.chunk, data.size() - at));
      for (std::size_t in = 0; in < one.size(); in += c.piece) {
        Sha256Stream::update_both(whole, chunk, one.subspan(in, std::min(c.piece, one.size() - in)));
      }
      EXPECT_EQ(chunk.finish_hex(), sha256_hex(one)) << c.chunk << " " << c.piece << " at " << at;
    }
    EXPECT_EQ(whole.finish_hex(), sha256_hex(all)) << c.chunk << " " << c.piece;
  }
}

TEST_P(Sha256StreamTest, StartsOverAfterFinishing) {
  Sha256Stream stream;
  stream.update(byte_view("something else"));
  (void)stream.finish();
  stream.update(byte_view(""));
  EXPECT_EQ(stream.finish_hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

INSTANTIATE_TEST_SUITE_P(Paths, Sha256StreamTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Cpu" : "Portable"; });

}  // namespace
}  // namespace velmaren::crypto
