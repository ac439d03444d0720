#include "core/direct_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/buffer_pool.h"
#include "support/byte_pattern.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

namespace velmaren {
namespace {

using testing::byte_pattern;
using testing::TempDir;

// Writes that mix an aligned part with an unaligned rest, at aligned and unaligned addresses
// and offsets, must land byte for byte whether the device takes them directly or not: a wrong
// split would leave a hole or shift the tail.
TEST(DirectIo, WritesLandWholeWhateverTheAlignment) {
  struct Case {
    const char* note;
    std::size_t address_shift;
    std::uint64_t offset;
    std::size_t size;
  } cases[] = {
      {"whole blocks", 0, 0, 4 * kDirectIoAlignment},
      {"blocks and a tail", 0, 0, 3 * kDirectIoAlignment + 123},
      {"less than a block", 0, 0, 100},
      {"unaligned address", 1, 0, 2 * kDirectIoAlignment},
      {"unaligned offset", 0, 17, 2 * kDirectIoAlignment},
      {"aligned offset past the start", 0, 2 * kDirectIoAlignment, kDirectIoAlignment + 1},
      {"empty", 0, 0, 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const std::string path = (dir.path() / "out.bin").string();
    ::unlink(path.c_str());
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.valid());
    enable_direct_io(fd.get());
    const std::string bytes = byte_pattern(c.size, static_cast<unsigned>(c.size + c.offset));
    PooledBuffer buffer = chunk_buffer_pool().acquire(c.size + c.address_shift);
    std::memcpy(buffer.data() + c.address_shift, bytes.data(), bytes.size());
    ASSERT_TRUE(write_at(fd.get(), buffer.data() + c.address_shift, c.size, c.offset).ok());
    fd.reset();
    EXPECT_EQ(testing::read_file(path), std::string(c.offset, '\0') + bytes);
  }
}

// Reads give the same bytes from the cache, from the device after the cache was dropped, and
// across the end of the file (a direct read asks for whole blocks and must stop at the end).
TEST(DirectIo, CacheFirstReaderGivesTheSameBytesCachedOrNot) {
  TempDir dir;
  const std::string path = (dir.path() / "in.bin").string();
  const std::string bytes = byte_pattern(5 * kDirectIoAlignment + 321, 3);
  {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(write_at(fd.get(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0).ok());
    ASSERT_EQ(::fdatasync(fd.get()), 0);
  }
  for (const bool dropped : {false, true}) {
    SCOPED_TRACE(dropped ? "cache dropped" : "cached");
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (dropped) {
      ASSERT_EQ(::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED), 0);
    }
    CacheFirstReader reader(std::move(fd), path);
    PooledBuffer buffer = chunk_buffer_pool().acquire(bytes.size() + kDirectIoAlignment);
    // One read across the end, then pieces of odd lengths.
    auto whole = reader.read(buffer.data(), bytes.size() + 10, 0);
    ASSERT_TRUE(whole.ok()) << whole.error();
    ASSERT_EQ(*whole, bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), bytes.size()), bytes);
    auto piece = reader.read(buffer.data(), 1000, kDirectIoAlignment);
    ASSERT_TRUE(piece.ok());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), *piece), bytes.substr(kDirectIoAlignment, 1000));
    auto past = reader.read(buffer.data(), 100, bytes.size());
    ASSERT_TRUE(past.ok());
    EXPECT_EQ(*past, 0u);
  }
}

TEST(BufferPool, ReusesIdleBuffersAndKeepsOnlyAFew) {
  BufferPool pool(2);
  std::uint8_t* first = nullptr;
  {
    PooledBuffer a = pool.acquire(10'000);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.data()) % kBufferAlignment, 0u);
    EXPECT_EQ(a.size(), 10'000u);
    EXPECT_GE(a.capacity(), 10'000u);
    first = a.data();
  }
  EXPECT_EQ(pool.idle_count(), 1u);
  {
    PooledBuffer again = pool.acquire(5'000);  // fits in the idle one
    EXPECT_EQ(again.data(), first);
    PooledBuffer larger = pool.acquire(1'000'000);  // does not: a new one
    EXPECT_NE(larger.data(), first);
    PooledBuffer third = pool.acquire(10);
  }
  EXPECT_EQ(pool.idle_count(), 2u);  // three came back, two are kept: the larger ones
  PooledBuffer big = pool.acquire(1'000'000);
  PooledBuffer mid = pool.acquire(10'000);
  EXPECT_GE(big.capacity(), 1'000'000u);
  EXPECT_EQ(mid.data(), first);
  EXPECT_EQ(pool.idle_count(), 0u);
}

}  // namespace
}  // namespace velmaren
