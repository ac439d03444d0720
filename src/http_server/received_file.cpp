#include "http_server/received_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "app/helpers.h"
#include "app/text.h"
#include "app/unique_fd.h"
#include "crypto/sha256.h"
#include "http_server/incoming_transfer.h"
#include "http_server/upload_protocol.h"

namespace velmaren {
namespace {

// Files at most this large are hashed on the merging thread: a helper thread would cost more.
constexpr std::uint64_t kInlineHashBytes = 8 * 1024 * 1024;

// A running SHA-256 fed one block at a time, on a thread of its own when one can be started.
// submit() returns at once; the block must stay untouched until the next submit() or finish().
class OverlappedSha256 {
 public:
  explicit OverlappedSha256(bool use_thread) {
    if (!use_thread) return;
    try {
      worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to spare: hash on the caller's thread instead.
    }
  }
  OverlappedSha256(const OverlappedSha256&) = delete;
  OverlappedSha256& operator=(const OverlappedSha256&) = delete;
  ~OverlappedSha256() {
    if (!worker_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }

  void submit(const char* data, std::size_t size) {
    if (!worker_.joinable()) {
      hash_.update(std::string_view(data, size));
      return;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return block_ == nullptr; });
    block_ = data;
    block_size_ = size;
    lock.unlock();
    changed_.notify_all();
  }

  // Waits until the last submitted block is hashed.
  void drain() {
    if (!worker_.joinable()) return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return block_ == nullptr; });
  }

  std::string finish() {
    drain();
    return hash_.finish_hex();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stopping_ || block_ != nullptr; });
      if (block_ == nullptr) return;
      const char* data = block_;
      const std::size_t size = block_size_;
      lock.unlock();
      hash_.update(std::string_view(data, size));
      lock.lock();
      block_ = nullptr;
      changed_.notify_all();
    }
  }

  // Fed by one thread at a time: the worker, or the caller when there is none; the mutex
  // hands it over.
  crypto::Sha256 hash_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const char* block_ = nullptr;
  std::size_t block_size_ = 0;
  bool stopping_ = false;
  std::thread worker_;
};

// Starts writing back each window as soon as it is written, and waits for the window
// kWritebackDepth behind it: the disk always has work queued, the writer rarely stalls, and at
// most kWritebackDepth + 1 windows are dirty, so the final flush is short.
constexpr std::uint64_t kWritebackDepth = 4;

class Writeback {
 public:
  explicit Writeback(int fd) : fd_(fd) {}

  Status advance(std::uint64_t written) {
    while (written - window_start_ >= kWritebackWindowBytes) {
      if (Status s = range(window_start_, SYNC_FILE_RANGE_WRITE); !s) return s;
      const std::uint64_t lag = kWritebackDepth * kWritebackWindowBytes;
      if (window_start_ >= lag) {
        const unsigned flags = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
        if (Status s = range(window_start_ - lag, flags); !s) return s;
      }
      window_start_ += kWritebackWindowBytes;
    }
    return {};
  }

 private:
  Status range(std::uint64_t start, unsigned flags) {
    if (!enabled_) return {};
    if (::sync_file_range(fd_, static_cast<off64_t>(start), static_cast<off64_t>(kWritebackWindowBytes), flags) == 0) {
      return {};
    }
    // A file system without it only loses the early start; the final flush still holds.
    if (errno == EINVAL || errno == ENOSYS || errno == ESPIPE) {
      enabled_ = false;
      return {};
    }
    return Err(error_to_string(errno));
  }

  int fd_;
  std::uint64_t window_start_ = 0;
  bool enabled_ = true;
};

// Reads up to `size` bytes, less only at the end of the file.
Result<std::size_t> read_full(int fd, char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, out + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(error_to_string(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

Result<MergeResult> merge_chunks(const std::filesystem::path& chunks_dir,
                                 const std::filesystem::path& merge_path, std::uint64_t file_size,
                                 std::uint64_t chunk_size, std::uint64_t chunk_count) {
  if (Status made = make_directories(merge_path.parent_path()); !made) return Err(made.error());
  UniqueFd out(::open(merge_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out.valid()) return Err(error_to_string(errno));

  // Two blocks: one is written (and hashed) while the next is read.
  std::vector<char> blocks[2];
  std::size_t current = 0;
  OverlappedSha256 hasher(file_size > kInlineHashBytes);
  Writeback writeback(out.get());
  std::uint64_t written = 0;

  for (std::uint64_t index = 0; index < chunk_count; ++index) {
    const std::uint64_t expected = expected_chunk_length(index, file_size, chunk_size, chunk_count);
    const std::filesystem::path chunk_path = chunks_dir / (to_decimal(index) + ".chunk");
    UniqueFd in(::open(chunk_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return Err(error_to_string(errno));
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) return Err(error_to_string(errno));
    if (static_cast<std::uint64_t>(info.st_size) != expected) {
      return Err("chunk " + to_decimal(index) + " size mismatch");
    }
    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    std::uint64_t left = expected;
    while (left > 0) {
      std::vector<char>& block = blocks[current];
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kMergeBlockBytes));
      if (block.size() < want) block.resize(kMergeBlockBytes);
      auto got = read_full(in.get(), block.data(), want);
      if (!got) return Err(got.error());
      if (*got != want) return Err("chunk " + to_decimal(index) + " size mismatch");
      hasher.submit(block.data(), want);
      if (Status s = write_all(out.get(), std::string_view(block.data(), want)); !s) return Err(s.error());
      written += want;
      left -= want;
      if (Status s = writeback.advance(written); !s) return Err(s.error());
      current ^= 1;
      // The block about to be refilled was handed to the hasher two submits ago; submit() has
      // already waited for it, so only the block in flight can still be read.
    }
  }
  std::string digest = hasher.finish();
  const auto flush_start = std::chrono::steady_clock::now();
  if (::fdatasync(out.get()) != 0) return Err(error_to_string(errno));
  const auto flush_time = std::chrono::steady_clock::now() - flush_start;
  return MergeResult{written, std::move(digest),
                     static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(flush_time).count())};
}

NameParts split_file_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string numbered_file_name(const NameParts& parts, std::uint64_t n) {
  if (n == 0) return parts.stem + parts.extension;
  return parts.stem + " (" + to_decimal(n) + ")" + parts.extension;
}

namespace {

bool entry_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::filesystem::path unique_file_name(const std::filesystem::path& folder, std::string_view name) {
  NameParts parts = split_file_name(name);
  if (!is_valid_utf8(parts.stem)) parts.stem = "file";
  const std::filesystem::path first = folder / std::string(name);
  if (!entry_exists(first)) return first;
  for (std::uint64_t n = 1;; ++n) {
    std::filesystem::path candidate = folder / numbered_file_name(parts, n);
    if (!entry_exists(candidate)) return candidate;
  }
}

Result<std::filesystem::path> move_to_free_name(const std::filesystem::path& from,
                                                const std::filesystem::path& folder, std::string_view name) {
  NameParts parts = split_file_name(name);
  if (!is_valid_utf8(parts.stem)) parts.stem = "file";
  std::filesystem::path target = unique_file_name(folder, name);
  for (std::uint64_t n = 1;; ++n) {
    auto moved = rename_no_replace(from, target);
    if (!moved) return Err(moved.error());
    if (*moved) return target;
    // Taken since the look-up: go on along the same numbering.
    target = folder / numbered_file_name(parts, n);
  }
}

}  // namespace velmaren
