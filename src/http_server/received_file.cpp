#include "http_server/received_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/buffer_pool.h"
#include "core/direct_io.h"
#include "core/helpers.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "crypto/sha256.h"
#include "http_server/incoming_transfer.h"
#include "http_server/transfer_storage.h"
#include "http_server/upload_protocol.h"

namespace velmaren {
namespace {

// Blocks of the join in flight at once: one being read, the others being hashed and written.
constexpr std::size_t kMergeSlots = 6;
// Writers on the merge file: each direct write waits for the device, so several keep it busy; writes
// through the cache hold the file's lock, so a second writer would only wait for it.
constexpr std::size_t kDirectMergeWriters = 4;

// The join as a pipeline over a ring of blocks. The caller's thread reads block k into slot
// k % kMergeSlots; one thread hashes the blocks in order while the writers put them in place
// (in any order, each at its own offset). A slot is refilled once its block is hashed and
// written. Without threads to spare, the reading thread hashes and writes each block itself.
class MergePipeline {
 public:
  MergePipeline(int out, std::optional<HashedPrefix> prefix, std::size_t writers) : out_(out) {
    if (prefix && prefix->hash) {
      hash_ = std::move(prefix->hash);
      hashed_ = prefix->bytes;
    }
    for (auto& slot : slots_) slot.buffer = chunk_buffer_pool().acquire(kMergeBlockBytes);
    try {
      threads_.emplace_back([this] { hash_blocks(); });
      for (std::size_t i = 0; i < writers; ++i) threads_.emplace_back([this] { write_blocks(); });
    } catch (const std::system_error&) {
      // Nothing was handed over yet: the threads that did start end at once.
      stop();
      threads_.clear();
      inline_ = true;
    }
  }
  MergePipeline(const MergePipeline&) = delete;
  MergePipeline& operator=(const MergePipeline&) = delete;
  ~MergePipeline() { stop(); }

  // The buffer for block `block` (of kMergeBlockBytes), once its slot is free; nothing after
  // a failure.
  std::uint8_t* begin_block(std::uint64_t block) {
    Slot& slot = slots_[block % kMergeSlots];
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failed() || (slot.hashed && slot.written); });
    if (failed()) return nullptr;
    return slot.buffer.data();
  }

  // Hands block `block` of `size` bytes, filled, to the hasher and the writers.
  void end_block(std::uint64_t block, std::size_t size) {
    Slot& slot = slots_[block % kMergeSlots];
    if (inline_) {
      hash_block(block, slot.buffer.data(), size);
      if (Status s = put_block(slot.buffer.data(), size, block * kMergeBlockBytes); !s) fail(s.error());
      return;
    }
    {
      std::lock_guard lock(mutex_);
      slot.size = size;
      slot.hashed = false;
      slot.written = false;
      filled_ = block + 1;
      to_write_.push_back(block);
    }
    changed_.notify_all();
  }

  // Waits for every block handed over; the digest of them all, or the first failure.
  Result<std::string> finish() {
    stop();
    if (error_) return Err(*error_);
    return hash_->finish_hex();
  }

  void fail(std::string text) {
    {
      std::lock_guard lock(mutex_);
      if (!error_) error_ = std::move(text);
    }
    changed_.notify_all();
  }

 private:
  struct Slot {
    PooledBuffer buffer;
    std::size_t size = 0;
    bool hashed = true;
    bool written = true;
  };

  bool failed() const { return error_.has_value(); }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

  void hash_blocks() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return failed() || next_hash_ < filled_ || closed_; });
      if (failed() || next_hash_ >= filled_) return;
      Slot& slot = slots_[next_hash_ % kMergeSlots];
      lock.unlock();
      hash_block(next_hash_, slot.buffer.data(), slot.size);
      lock.lock();
      slot.hashed = true;
      ++next_hash_;
      changed_.notify_all();
    }
  }

  void write_blocks() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return failed() || !to_write_.empty() || closed_; });
      if (failed() || to_write_.empty()) return;
      const std::uint64_t block = to_write_.front();
      to_write_.pop_front();
      Slot& slot = slots_[block % kMergeSlots];
      lock.unlock();
      Status written = put_block(slot.buffer.data(), slot.size, block * kMergeBlockBytes);
      lock.lock();
      if (!written) {
        if (!error_) error_ = written.error();
        changed_.notify_all();
        return;
      }
      slot.written = true;
      changed_.notify_all();
    }
  }

  // Hashes what of block `block` lies past the bytes hashed when the chunks arrived.
  void hash_block(std::uint64_t block, const std::uint8_t* data, std::size_t size) {
    const std::uint64_t start = block * kMergeBlockBytes;
    const std::uint64_t skip = hashed_ > start ? std::min<std::uint64_t>(hashed_ - start, size) : 0;
    if (skip < size) hash_->update(crypto::ByteView(data + skip, size - static_cast<std::size_t>(skip)));
  }

  Status put_block(const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    if (Status s = write_at(out_, data, size, offset); !s) return s;
    // Through the cache (no direct I/O here), start writing the block back at once, so that
    // the final flush is short and dirty memory stays bounded.
    (void)::sync_file_range(out_, static_cast<off64_t>(offset), static_cast<off64_t>(size), SYNC_FILE_RANGE_WRITE);
    return {};
  }

  const int out_;
  std::array<Slot, kMergeSlots> slots_;
  bool inline_ = false;
  // The hasher's (or, inline, the reader's) alone until finish() has joined it.
  std::unique_ptr<crypto::Sha256> hash_ = std::make_unique<crypto::Sha256>();
  std::uint64_t hashed_ = 0;  // leading bytes already in hash_
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t filled_ = 0;     // blocks handed over
  std::uint64_t next_hash_ = 0;  // next block to hash
  std::deque<std::uint64_t> to_write_;
  bool closed_ = false;
  std::optional<std::string> error_;
  std::vector<std::thread> threads_;
};

// Chunk `index` open for reading, checked against its expected length.
Result<UniqueFd> open_chunk_file(const std::filesystem::path& path, std::uint64_t index, std::uint64_t expected) {
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return Err(error_to_string(errno));
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return Err(error_to_string(errno));
  if (static_cast<std::uint64_t>(info.st_size) != expected) return Err("chunk " + to_decimal(index) + " size mismatch");
  return in;
}

Result<CacheFirstReader> open_chunk(const std::filesystem::path& chunks_dir, std::uint64_t index,
                                    std::uint64_t expected) {
  const std::filesystem::path path = chunk_file_path(chunks_dir, index);
  auto in = open_chunk_file(path, index, expected);
  if (!in) return Err(in.error());
  return CacheFirstReader(std::move(*in), path.string());
}

// Moves the chunks in order into `out`: each is copied with copy_file_range (no trip through our
// memory; reads and writes where the kernel cannot) and removed once all of it is there.
Status move_chunks_into(const std::filesystem::path& chunks_dir, int out, std::uint64_t file_size,
                        std::uint64_t chunk_size, std::uint64_t chunk_count) {
  std::uint64_t out_at = 0;
  bool kernel_copy = true;
  PooledBuffer buffer;
  for (std::uint64_t index = 0; index < chunk_count; ++index) {
    const std::uint64_t expected = expected_chunk_length(index, file_size, chunk_size, chunk_count);
    const std::filesystem::path path = chunk_file_path(chunks_dir, index);
    auto opened = open_chunk_file(path, index, expected);
    if (!opened) return Err(opened.error());
    const UniqueFd in = std::move(*opened);
    std::uint64_t at = 0;
    while (at < expected) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(expected - at, kMergeBlockBytes));
      ssize_t n = -1;
      if (kernel_copy) {
        loff_t from = static_cast<loff_t>(at);
        loff_t to = static_cast<loff_t>(out_at);
        n = ::copy_file_range(in.get(), &from, out, &to, want, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
          kernel_copy = false;
          continue;
        }
      } else {
        if (buffer.capacity() == 0) buffer = chunk_buffer_pool().acquire(kMergeBlockBytes);
        n = ::pread(in.get(), buffer.data(), want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
          if (Status s = write_at(out, buffer.data(), static_cast<std::size_t>(n), out_at); !s) return s;
        }
      }
      if (n < 0) return Err(error_to_string(errno));
      if (n == 0) return Err("chunk " + to_decimal(index) + " size mismatch");
      at += static_cast<std::uint64_t>(n);
      out_at += static_cast<std::uint64_t>(n);
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Err(error_to_string(errno));
  }
  return {};
}

}  // namespace

Result<MergeResult> merge_chunks(const std::filesystem::path& chunks_dir,
                                 const std::filesystem::path& merge_path, std::uint64_t file_size,
                                 std::uint64_t chunk_size, std::uint64_t chunk_count,
                                 std::optional<HashedPrefix> prefix) {
  if (Status made = make_directories(merge_path.parent_path()); !made) return Err(made.error());
  UniqueFd out(::open(merge_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out.valid()) return Err(error_to_string(errno));
  const bool on_device = on_storage_device(out.get());
  // Small joins stay in the cache; big ones go to the disk directly, into space reserved in
  // one piece.
  bool direct = false;
  if (file_size >= kMergeBlockBytes && on_device) {
    enable_direct_io(out.get());
    direct = (::fcntl(out.get(), F_GETFL) & O_DIRECT) != 0;
    // With the length set up front the writes are overwrites, which the file system lets run
    // side by side; a failed join leaves a merge file that the next finish truncates.
    // Room the disk does not have is reported now rather than after writing up to it.
    if (::fallocate(out.get(), 0, 0, static_cast<off_t>(file_size)) != 0 && (errno == ENOSPC || errno == EDQUOT)) {
      return Err(error_to_string(errno));
    }
  }
  std::uint64_t written = 0;
  {
    MergePipeline pipeline(out.get(), std::move(prefix), direct ? kDirectMergeWriters : 1);
    std::uint64_t block = 0;
    std::uint8_t* data = nullptr;
    std::size_t filled = 0;
    bool read_all = true;
    for (std::uint64_t index = 0; index < chunk_count && read_all; ++index) {
      const std::uint64_t expected = expected_chunk_length(index, file_size, chunk_size, chunk_count);
      auto in = open_chunk(chunks_dir, index, expected);
      if (!in) {
        pipeline.fail(in.error());
        read_all = false;
        break;
      }
      std::uint64_t at = 0;
      while (at < expected) {
        if (data == nullptr && (data = pipeline.begin_block(block)) == nullptr) {
          read_all = false;
          break;
        }
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(expected - at, kMergeBlockBytes - filled));
        auto got = in->read(data + filled, want, at);
        if (!got || *got != want) {
          pipeline.fail(got ? "chunk " + to_decimal(index) + " size mismatch" : got.error());
          read_all = false;
          break;
        }
        at += want;
        filled += want;
        written += want;
        if (filled == kMergeBlockBytes) {
          pipeline.end_block(block++, filled);
          data = nullptr;
          filled = 0;
        }
      }
    }
    if (read_all && filled > 0) pipeline.end_block(block, filled);
    auto digest = pipeline.finish();
    if (!digest) return Err(digest.error());
    const auto flush_start = std::chrono::steady_clock::now();
    if (::fdatasync(out.get()) != 0) return Err(error_to_string(errno));
    const auto flush_time = std::chrono::steady_clock::now() - flush_start;
    return MergeResult{written, std::move(*digest),
                       static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(flush_time).count())};
  }
}

Result<std::string> whole_file_digest(const std::filesystem::path& chunks_dir, std::uint64_t file_size,
                                      std::uint64_t chunk_size, std::uint64_t chunk_count,
                                      std::optional<HashedPrefix> prefix) {
  std::unique_ptr<crypto::Sha256> hash =
      prefix && prefix->hash ? std::move(prefix->hash) : std::make_unique<crypto::Sha256>();
  // The prefix is whole chunks, the short last one included when it reaches the end.
  std::uint64_t first = 0;
  if (prefix && chunk_size > 0) first = prefix->bytes >= file_size ? chunk_count : prefix->bytes / chunk_size;
  for (std::uint64_t index = first; index < chunk_count; ++index) {
    const std::uint64_t expected = expected_chunk_length(index, file_size, chunk_size, chunk_count);
    auto opened = open_chunk_file(chunk_file_path(chunks_dir, index), index, expected);
    if (!opened) return Err(opened.error());
    const auto hashed = hash_file_start(opened->get(), expected, *hash);
    if (!hashed) return Err(hashed.error());
    if (*hashed != expected) return Err("chunk " + to_decimal(index) + " size mismatch");
  }
  return hash->finish_hex();
}

Result<std::uint64_t> join_verified_chunks(const std::filesystem::path& chunks_dir,
                                           const std::filesystem::path& merge_path, std::uint64_t file_size,
                                           std::uint64_t chunk_size, std::uint64_t chunk_count) {
  if (chunk_count == 1) {
    // The chunk is the whole file: renamed into place, never copied, and flushed there. Flushed
    // after the rename, because a file system without a journal flushes with a new file each
    // folder above it that is new too: the chunk folder (taken from the spare by a rename)
    // would cost a write more than the merge file's folder alone.
    const std::filesystem::path chunk = chunk_file_path(chunks_dir, 0);
    auto opened = open_chunk_file(chunk, 0, file_size);
    if (!opened) return Err(opened.error());
    if (::rename(chunk.c_str(), merge_path.c_str()) != 0) {
      // The chunk is open, so what is missing is the merge file's folder: made, then again.
      if (errno != ENOENT) return Err(error_to_string(errno));
      if (Status made = make_directories(merge_path.parent_path()); !made) return Err(made.error());
      if (::rename(chunk.c_str(), merge_path.c_str()) != 0) return Err(error_to_string(errno));
    }
    if (::fdatasync(opened->get()) != 0) {
      const int error = errno;
      // Back where it was, so that the chunk stays held for the next finish.
      (void)::rename(merge_path.c_str(), chunk.c_str());
      return Err(error_to_string(error));
    }
    return file_size;
  }
  if (Status made = make_directories(merge_path.parent_path()); !made) return Err(made.error());
  UniqueFd out(::open(merge_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out.valid()) return Err(error_to_string(errno));
  // Every length is checked before the first chunk goes, so a folder that cannot be joined is
  // left as it was.
  for (std::uint64_t index = 0; index < chunk_count; ++index) {
    auto opened = open_chunk_file(chunk_file_path(chunks_dir, index), index,
                                  expected_chunk_length(index, file_size, chunk_size, chunk_count));
    if (!opened) return Err(opened.error());
  }
  if (Status copied = move_chunks_into(chunks_dir, out.get(), file_size, chunk_size, chunk_count); !copied) {
    return Err(copied.error());
  }
  if (::fdatasync(out.get()) != 0) return Err(error_to_string(errno));
  return file_size;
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

std::string fitted_file_name(const NameParts& parts, std::uint64_t n, std::size_t limit) {
  std::string whole = numbered_file_name(parts, n);
  if (whole.size() <= limit) return whole;
  const std::string suffix = n == 0 ? std::string() : " (" + to_decimal(n) + ")";
  std::string stem = parts.stem;
  std::string extension = parts.extension;
  if (extension.size() > kKeptExtensionBytes) {
    stem += extension;
    extension.clear();
  }
  const std::size_t kept = suffix.size() + extension.size();
  if (kept < limit) {
    const std::string cut = utf8_prefix(stem, limit - kept);
    if (!cut.empty()) return cut + suffix + extension;
  }
  return utf8_prefix(whole, limit);
}

namespace {

// The name's parts for numbering; a stem that is not text numbers as "file".
NameParts numbering_parts(std::string_view name) {
  NameParts parts = split_file_name(name);
  if (!is_valid_utf8(parts.stem)) parts.stem = "file";
  return parts;
}

}  // namespace

std::filesystem::path unique_file_name(const std::filesystem::path& folder, std::string_view name) {
  return unique_file_name(folder, name, file_name_limit(folder));
}

std::filesystem::path unique_file_name(const std::filesystem::path& folder, std::string_view name,
                                       std::size_t limit) {
  const std::filesystem::path first = folder / fitted_file_name(split_file_name(name), 0, limit);
  if (!entry_exists(first)) return first;
  const NameParts parts = numbering_parts(name);
  for (std::uint64_t n = 1;; ++n) {
    std::filesystem::path candidate = folder / fitted_file_name(parts, n, limit);
    if (!entry_exists(candidate)) return candidate;
  }
}

Result<std::filesystem::path> move_to_free_name(const std::filesystem::path& from,
                                                const std::filesystem::path& folder, std::string_view name) {
  return move_to_free_name(from, folder, name, file_name_limit(folder));
}

Result<std::filesystem::path> move_to_free_name(const std::filesystem::path& from,
                                                const std::filesystem::path& folder, std::string_view name,
                                                std::size_t limit) {
  const NameParts parts = numbering_parts(name);
  std::filesystem::path target = unique_file_name(folder, name, limit);
  for (std::uint64_t n = 1;; ++n) {
    auto moved = rename_no_replace(from, target);
    if (!moved) return Err(moved.error());
    if (*moved) return target;
    // Taken since the look-up: go on along the same numbering.
    target = folder / fitted_file_name(parts, n, limit);
  }
}

}  // namespace velmaren
