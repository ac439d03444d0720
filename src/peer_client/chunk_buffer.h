// One chunk of a file as it travels from the reader to its uploader: read once into a buffer
// of its exact length (with room for the sealing tag behind it), then sealed in place, so a
// chunk is never copied on its way to the socket. The buffers come from the chunk pool and go
// back to it, so a long send does not fault in fresh memory for every chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/buffer_pool.h"
#include "crypto/aes_gcm.h"

namespace velmaren {

class ChunkBuffer {
 public:
  ChunkBuffer() = default;
  // Uninitialised bytes: the reader overwrites all of them.
  explicit ChunkBuffer(std::size_t size)
      : buffer_(chunk_buffer_pool().acquire(size + crypto::kGcmTagSize)), size_(size) {}
  static ChunkBuffer of(std::string_view bytes);

  std::uint8_t* data() { return buffer_.data(); }
  const std::uint8_t* data() const { return buffer_.data(); }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {reinterpret_cast<const char*>(buffer_.data()), size_}; }
  // Appends the tag into the room kept for it (once).
  void append_tag(const crypto::GcmTag& tag);

 private:
  PooledBuffer buffer_;
  std::size_t size_ = 0;
  bool tagged_ = false;
};

// A chunk handed from the reader to the driver. `sha256` is empty when the uploader is to
// compute the chunk's digest itself.
struct FileChunk {
  std::uint64_t index = 0;
  ChunkBuffer bytes;
  std::string sha256;
};

}  // namespace velmaren
