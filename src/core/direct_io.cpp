/*
 * Writes and reads file ranges so that, on a file with O_DIRECT, the block-aligned part of a
 * request goes to the device and the remainder goes through the page cache. When a request meets
 * an unaligned buffer or offset, or a direct request is refused, O_DIRECT is cleared on the open
 * file and later calls on it stay cached. CacheFirstReader first tries the page cache without
 * blocking on its own descriptor. On a miss it reads aligned pieces through a second descriptor on
 * the same path with direct I/O, by way of read_at. Every loop here retries an interrupted call.
 */
#include "core/direct_io.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/helpers.h"

namespace velmaren {

namespace {

// A failing fcntl (-1) counts as direct I/O off.
bool direct_on(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_DIRECT) != 0;
}

// Clears the flag on the open file description, so every descriptor that shares it loses direct
// I/O too.
void direct_off(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_DIRECT) != 0) (void)::fcntl(fd, F_SETFL, flags & ~O_DIRECT);
}

bool aligned(std::uint64_t value) { return value % kDirectIoAlignment == 0; }
bool aligned(const void* address) { return aligned(reinterpret_cast<std::uintptr_t>(address)); }

// Loops until every byte is written, and each short write moves pointer, count and offset forward
// together. For example, a 10000-byte call answered with 6000 continues with 4000 bytes at offset
// + 6000. A size of zero returns success without touching the flags.
Status write_cached(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  // An unaligned piece cannot go direct; the file's direct writes are over by then.
  if (size > 0 && direct_on(fd)) direct_off(fd);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(error_to_string(errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

}  // namespace

void enable_direct_io(int fd) {
  // Refused (EINVAL) where the file system has no direct I/O: the file stays cached.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_DIRECT) == 0) (void)::fcntl(fd, F_SETFL, flags | O_DIRECT);
}

// A failing fstatfs answers true, so a file of unknown kind is treated as living on a device; only
// tmpfs and ramfs answer false.
bool on_storage_device(int fd) {
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0) return true;
  constexpr decltype(info.f_type) kTmpfs = 0x01021994;
  constexpr decltype(info.f_type) kRamfs = static_cast<decltype(info.f_type)>(0x858458f6);
  return info.f_type != kTmpfs && info.f_type != kRamfs;
}

// Example: 10000 bytes with aligned address and offset send 8192 bytes direct (whole rounds down
// to blocks), then hand the last 1808 to write_cached at offset + 8192. With O_DIRECT off or an
// unaligned start, everything goes to write_cached.
Status write_at(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  if (direct_on(fd) && aligned(data) && aligned(offset)) {
    std::size_t whole = size / kDirectIoAlignment * kDirectIoAlignment;
    while (whole > 0) {
      const ssize_t n = ::pwrite(fd, data, whole, static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EINVAL) break;  // refused after all: the rest goes through the cache
        return Err(error_to_string(errno));
      }
      data += n;
      size -= static_cast<std::size_t>(n);
      offset += static_cast<std::uint64_t>(n);
      whole -= static_cast<std::size_t>(n);
      // A count that is not a whole number of blocks leaves the next address and offset unaligned,
      // so the rest goes through the cache.
      if (!aligned(static_cast<std::uint64_t>(n))) break;
    }
  }
  return write_cached(fd, data, size, offset);
}

// The direct flag is read again on every pass, because an earlier pass may have cleared it.
Result<std::size_t> read_at(int fd, std::uint8_t* into, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const std::size_t left = size - done;
    const std::uint64_t at = offset + done;
    const bool direct = direct_on(fd);
    ssize_t n = 0;
    if (direct && aligned(into + done) && aligned(at)) {
      // Whole blocks: at the end of the file the read is short, never refused.
      const std::size_t ask = (left + kDirectIoAlignment - 1) / kDirectIoAlignment * kDirectIoAlignment;
      n = ::pread(fd, into + done, ask, static_cast<off_t>(at));
      // The kernel refused direct I/O for this request, so the flag is cleared and the same range
      // is read again through the cache.
      if (n < 0 && errno == EINVAL) {
        direct_off(fd);
        continue;
      }
    } else {
      if (direct) direct_off(fd);
      n = ::pread(fd, into + done, left, static_cast<off_t>(at));
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(error_to_string(errno));
    }
    // End of file: the call returns fewer than size bytes.
    if (n == 0) break;
    // A whole-block read may return more than was asked. The extra bytes sit in the caller's
    // padding and are not counted: with left 5000 and n 8192, done grows by 5000.
    done += std::min(static_cast<std::size_t>(n), left);
  }
  return done;
}

// Each pass first copies what the cache holds. On a miss it reads through the direct twin when
// address and offset are aligned; otherwise it falls back to a plain pread on fd_, which goes
// through the cache.
Result<std::size_t> CacheFirstReader::read(std::uint8_t* into, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const std::size_t left = size - done;
    const std::uint64_t at = offset + done;
    if (probe_cache_) {
      // Gives what the cache holds from `at` on, or EAGAIN when it holds nothing there.
      iovec piece{into + done, left};
      const ssize_t n = ::preadv2(fd_.get(), &piece, 1, static_cast<off_t>(at), RWF_NOWAIT);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR) continue;
      // The kernel or file system cannot probe the cache, so probing stops for the life of this
      // reader and every later piece uses plain pread.
      if (errno == EOPNOTSUPP || errno == EINVAL) {
        probe_cache_ = false;
        continue;
      }
      if (errno != EAGAIN) return Err(error_to_string(errno));
      // Not cached: from the device.
      if (!direct_tried_) {
        direct_tried_ = true;
        direct_ = UniqueFd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
        if (direct_.valid()) enable_direct_io(direct_.get());
      }
      if (direct_.valid() && aligned(into + done) && aligned(at)) {
        auto got = read_at(direct_.get(), into + done, left, at);
        if (!got) return got;
        // Zero from read_at is the end of the file.
        if (*got == 0) break;
        done += *got;
        continue;
      }
    }
    const ssize_t n = ::pread(fd_.get(), into + done, left, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(error_to_string(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace velmaren
