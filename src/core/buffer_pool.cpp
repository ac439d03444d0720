/*
 * Lends out page-aligned byte buffers and takes them back for reuse. acquire hands out the
 * smallest idle buffer at least as large as the request, or allocates a new one with
 * aligned_alloc. The PooledBuffer wrapping it returns it through put when it is destroyed or
 * move-assigned over. put keeps up to max_idle_ buffers; once full, it swaps out the smallest idle
 * one for a larger returned buffer. The idle list is shared and guarded by mutex_, so one pool
 * serves many threads.
 */
#include "core/buffer_pool.h"

#include <cstdlib>
#include <new>
#include <utility>

namespace velmaren {

namespace {

// Rounds up to a multiple of kBufferAlignment, as aligned_alloc requires: 5000 becomes 8192, and 0
// becomes 4096. A wrap-around near SIZE_MAX gives a smaller value and is reported as bad_alloc.
std::size_t round_up(std::size_t size) {
  const std::size_t rounded = (size + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment;
  if (rounded < size) throw std::bad_alloc();
  return rounded == 0 ? kBufferAlignment : rounded;
}

}  // namespace

AlignedBuffer::AlignedBuffer(std::size_t capacity) : capacity_(round_up(capacity)) {
  data_ = static_cast<std::uint8_t*>(std::aligned_alloc(kBufferAlignment, capacity_));
  if (data_ == nullptr) throw std::bad_alloc();
}

AlignedBuffer::AlignedBuffer(AlignedBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

AlignedBuffer& AlignedBuffer::operator=(AlignedBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

AlignedBuffer::~AlignedBuffer() { std::free(data_); }

PooledBuffer::PooledBuffer(PooledBuffer&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)),
      buffer_(std::move(other.buffer_)),
      size_(std::exchange(other.size_, 0)) {}

PooledBuffer& PooledBuffer::operator=(PooledBuffer&& other) noexcept {
  if (this != &other) {
    give_back();
    pool_ = std::exchange(other.pool_, nullptr);
    buffer_ = std::move(other.buffer_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

// Clamps to the capacity: with a capacity of 8192, resize(10000) sets the size to 8192.
void PooledBuffer::resize(std::size_t size) { size_ = size <= buffer_.capacity() ? size : buffer_.capacity(); }

void PooledBuffer::give_back() {
  // A moved-from or default buffer has a null data pointer and is not handed to the pool.
  if (pool_ != nullptr && buffer_.data() != nullptr) pool_->put(std::move(buffer_));
  pool_ = nullptr;
  size_ = 0;
}

PooledBuffer BufferPool::acquire(std::size_t size) {
  {
    std::lock_guard lock(mutex_);
    // The smallest idle buffer that is large enough.
    std::size_t best = idle_.size();
    for (std::size_t i = 0; i < idle_.size(); ++i) {
      if (idle_[i].capacity() >= size && (best == idle_.size() || idle_[i].capacity() < idle_[best].capacity())) {
        best = i;
      }
    }
    if (best != idle_.size()) {
      AlignedBuffer found = std::move(idle_[best]);
      idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(best));
      return PooledBuffer(this, std::move(found), size);
    }
  }
  // The lock is already released here, so a slow allocation does not block other threads using the
  // pool.
  return PooledBuffer(this, AlignedBuffer(size), size);
}

std::size_t BufferPool::idle_count() {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

void BufferPool::put(AlignedBuffer buffer) {
  std::lock_guard lock(mutex_);
  if (idle_.size() < max_idle_) {
    idle_.push_back(std::move(buffer));
    return;
  }
  // Full: keep the larger buffers, which are the expensive ones to fault in again.
  std::size_t smallest = 0;
  for (std::size_t i = 1; i < idle_.size(); ++i) {
    if (idle_[i].capacity() < idle_[smallest].capacity()) smallest = i;
  }
  // A returned buffer no larger than the smallest idle one is dropped here and freed by its
  // destructor; with max_idle_ 0 every returned buffer is freed.
  if (!idle_.empty() && idle_[smallest].capacity() < buffer.capacity()) idle_[smallest] = std::move(buffer);
}

BufferPool& chunk_buffer_pool() {
  // Enough for the steady state of a transfer (a buffer freed is soon taken again); what stays
  // idle afterwards is a few chunks' worth.
  static BufferPool pool(4);
  return pool;
}

}  // namespace velmaren
