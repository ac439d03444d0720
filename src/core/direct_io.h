// File reads and writes that bypass the page cache where the file system allows it.
//
// A received file is joined from its chunks once, in big sequential pieces, and must reach the
// disk before it is reported: through the page cache each byte would be copied into freshly
// allocated cache pages and then written back anyway. Direct I/O hands the bytes to the device
// straight from our (reused) buffers; chunks that have left the cache are read the same way. The device takes only aligned pieces, so the part of a request that is not aligned,
// and every request on a file system that refuses direct I/O, goes through the page cache: the
// result is the same bytes either way.
//
// Threading: any thread. Turning direct I/O off affects every user of the open file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/result.h"
#include "core/unique_fd.h"

namespace velmaren {

// Alignment of address, file offset and length that direct I/O needs here.
inline constexpr std::size_t kDirectIoAlignment = 4096;

// Asks for direct I/O on an open file; where the file system has none, the file stays cached.
void enable_direct_io(int fd);

// Whether the open file lives on a device (so direct I/O and reserving space mean something),
// not in memory (tmpfs, ramfs), where the page cache is the file.
bool on_storage_device(int fd);

// Writes all `size` bytes at `offset` (retrying short and interrupted writes). With O_DIRECT
// on the file, the aligned part goes to the device directly and the rest through the cache; a
// refusal of direct I/O at write time turns it off for the file and writes through the cache.
Status write_at(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset);

// Reads up to `size` bytes at `offset`, fewer only at the end of the file. `into` must have room
// for `size` rounded up to kDirectIoAlignment, so that a direct read may ask for whole blocks.
Result<std::size_t> read_at(int fd, std::uint8_t* into, std::size_t size, std::uint64_t offset);

// A file read in large pieces: what the page cache holds is copied from it, the rest is read
// from the device directly, without filling the cache. For files written once and read once,
// like received chunks on their way into the joined file.
class CacheFirstReader {
 public:
  // Takes a file opened for reading (without O_DIRECT); `path` opens the direct twin if needed.
  CacheFirstReader(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  // As read_at: up to `size` bytes at `offset`, fewer only at the end; `into` must have room for
  // `size` rounded up to kDirectIoAlignment.
  Result<std::size_t> read(std::uint8_t* into, std::size_t size, std::uint64_t offset);

 private:
  UniqueFd fd_;
  std::string path_;
  UniqueFd direct_;
  bool probe_cache_ = true;   // false where the kernel cannot tell (no RWF_NOWAIT)
  bool direct_tried_ = false;
};

}  // namespace velmaren
