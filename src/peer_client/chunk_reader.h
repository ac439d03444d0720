// The reader side of an upload: a bounded queue of chunks between the reader thread and the
// driver, and the reader thread's body, which reads the file once, in order, and hashes it whole.
//
// Threading: one sender (the reader thread) and one receiver (the driver) per queue. Either end
// may close; a closed receiving end wakes a reader that waits for room.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"
#include "peer_client/chunk_buffer.h"

namespace velmaren {

// Chunks waiting for the driver, twice the uploaders.
inline constexpr std::size_t kReaderQueueCapacity = 8;
inline constexpr std::string_view kUnexpectedEof = "failed to fill whole buffer: unexpected end of file";

class ChunkQueue {
 public:
  explicit ChunkQueue(std::size_t capacity = kReaderQueueCapacity) : capacity_(capacity) {}

  // Waits while the queue is full. False (the chunk dropped) once the receiver has closed.
  bool send(FileChunk chunk);
  // The reader is done; the driver still takes what is queued.
  void close_sender();
  // The next chunk; nothing once the sender has closed and the queue is empty, or after
  // close_receiver.
  std::optional<FileChunk> receive();
  // The driver stops taking chunks: queued ones are freed and a waiting sender is woken.
  void close_receiver();
  bool receiver_closed();
  // Chunks waiting for the driver.
  std::size_t waiting();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<FileChunk> chunks_;
  std::size_t capacity_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

// Reads chunk after chunk (the last one shorter) and sends each on the queue; closes the sending
// end when it returns. From the second chunk on, a thread of its own reads a chunk ahead while
// this one digests. While chunks wait in the queue (the uploaders are the slower side), the
// reader digests each chunk in the pass that digests the whole file, which costs less than a pass
// of its own; when the uploaders wait for chunks, it leaves the chunk's digest to its uploader. The result is the whole
// file's SHA-256 (lower-case hex) or the system's error text of the open, seek or read (a file
// shorter than `file_size` gives kUnexpectedEof). Stops early when the driver closes the queue.
Result<std::string> chunk_reader_thread(const std::string& source_path, std::uint64_t chunk_count,
                                        std::uint64_t chunk_size, std::uint64_t file_size, ChunkQueue& queue);

}  // namespace velmaren
