/*
 * Fills pooled chunk buffers from bytes and seals them by writing the GCM tag into the room kept
 * after the data.
 */
#include "peer_client/chunk_buffer.h"

#include <algorithm>

namespace velmaren {

ChunkBuffer ChunkBuffer::of(std::string_view bytes) {
  ChunkBuffer buffer(bytes.size());
  std::copy(bytes.begin(), bytes.end(), buffer.data());
  return buffer;
}

void ChunkBuffer::append_tag(const crypto::GcmTag& tag) {
  if (tagged_) return;
  std::copy(tag.begin(), tag.end(), buffer_.data() + size_);
  size_ += tag.size();
  tagged_ = true;
}

}  // namespace velmaren
