// One chunk of a file as it travels from the reader to its uploader: read once into a buffer
// of its exact length (with room for the sealing tag behind it), then sealed in place, so a
// chunk is never copied on its way to the socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "crypto/aes_gcm.h"

namespace velmaren {

class ChunkBuffer {
 public:
  ChunkBuffer() = default;
  // Uninitialised bytes: the reader overwrites all of them.
  explicit ChunkBuffer(std::size_t size)
      : data_(new std::uint8_t[size + crypto::kGcmTagSize]), size_(size) {}
  static ChunkBuffer of(std::string_view bytes);

  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }
  // Appends the tag into the room kept for it (once).
  void append_tag(const crypto::GcmTag& tag);

 private:
  std::unique_ptr<std::uint8_t[]> data_;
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
