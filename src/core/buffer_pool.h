// Large, page-aligned byte buffers that are handed back and reused instead of freed.
//
// Moving gigabytes through 8 MiB chunks allocates and frees the same sizes over and over. Freed
// memory of that size goes back to the system, and every new buffer is then faulted in page by
// page again, which costs more than the copy that fills it. A pool keeps a few buffers alive
// between uses. Page alignment lets the buffers feed direct I/O.
//
// Threading: a pool may be used from any thread; one PooledBuffer belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace velmaren {

inline constexpr std::size_t kBufferAlignment = 4096;

// An owned, uninitialised byte area of `capacity()` bytes, aligned to kBufferAlignment.
class AlignedBuffer {
 public:
  AlignedBuffer() = default;
  explicit AlignedBuffer(std::size_t capacity);
  AlignedBuffer(AlignedBuffer&& other) noexcept;
  AlignedBuffer& operator=(AlignedBuffer&& other) noexcept;
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  ~AlignedBuffer();

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t capacity() const { return capacity_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t capacity_ = 0;
};

class BufferPool;

// A buffer lent by a pool; it goes back to the pool when dropped. `size()` is what the borrower
// asked for; the area behind it may be larger.
class PooledBuffer {
 public:
  PooledBuffer() = default;
  PooledBuffer(PooledBuffer&& other) noexcept;
  PooledBuffer& operator=(PooledBuffer&& other) noexcept;
  PooledBuffer(const PooledBuffer&) = delete;
  PooledBuffer& operator=(const PooledBuffer&) = delete;
  ~PooledBuffer() { give_back(); }

  std::uint8_t* data() { return buffer_.data(); }
  const std::uint8_t* data() const { return buffer_.data(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return buffer_.capacity(); }
  std::span<std::uint8_t> span() { return {buffer_.data(), size_}; }
  // Changes the used length within the capacity.
  void resize(std::size_t size);

 private:
  friend class BufferPool;
  PooledBuffer(BufferPool* pool, AlignedBuffer buffer, std::size_t size)
      : pool_(pool), buffer_(std::move(buffer)), size_(size) {}
  void give_back();

  BufferPool* pool_ = nullptr;
  AlignedBuffer buffer_;
  std::size_t size_ = 0;
};

class BufferPool {
 public:
  // Keeps at most `max_idle` buffers between uses; further ones returned are freed.
  explicit BufferPool(std::size_t max_idle) : max_idle_(max_idle) {}
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // A buffer of at least `size` bytes (capacity rounded up to the alignment); an idle one when
  // one is large enough, else a new one. Throws std::bad_alloc like operator new.
  PooledBuffer acquire(std::size_t size);

  std::size_t idle_count();

 private:
  friend class PooledBuffer;
  void put(AlignedBuffer buffer);

  const std::size_t max_idle_;
  std::mutex mutex_;
  std::vector<AlignedBuffer> idle_;
};

// The pool for file chunks on their way between sockets and disk (both directions).
BufferPool& chunk_buffer_pool();

}  // namespace velmaren
