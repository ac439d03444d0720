// A parser of one HTTP/1.1 request over bytes, without I/O, so that it is tested and fuzzed
// on its own. The socket loop that feeds it is read_http_request (request_reader.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http_server/http_request.h"
#include "http_server/limits.h"

namespace velmaren {

// The reader's failure texts (dropped by the connection: no reply, no log line).
inline constexpr std::string_view kClosedBeforeHeaders = "connection closed before headers";
inline constexpr std::string_view kHeadersTooLarge = "headers too large";
inline constexpr std::string_view kBodyTooLarge = "request body too large";
inline constexpr std::string_view kInvalidChunkedBody = "invalid chunked body";
inline constexpr std::string_view kTruncatedChunkedBody = "truncated chunked body";
inline constexpr std::string_view kInvalidChunkSizePrefix = "invalid chunk size: ";

// Parses the head (request line, query, headers) of a complete header block.
HttpRequest parse_request_head(std::string_view header_block);

// An unsigned decimal with one optional leading "+"; nothing otherwise (overflow included).
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

// Incremental parser of one request. Feed it each received piece in order; it says whether it
// needs more, has the head, is done, or failed with the reader's text.
class RequestParser {
 public:
  enum class State {
    kNeedHead,   // still reading the header block
    kNeedBody,   // head parsed; the body is still arriving
    kDone,       // request() is complete
    kFailed,     // error() holds the reason
  };

  // Storage for the body whose capacity is reused (its content is dropped); give it before the
  // first feed().
  void set_body_storage(std::string storage) { body_storage_ = std::move(storage); }
  // Appends one received piece and advances as far as the bytes allow.
  State feed(std::string_view bytes);
  // The peer closed its sending side: ends a declared-length body early, fails otherwise.
  State finish();

  State state() const { return state_; }
  const std::string& error() const { return error_; }
  // Complete once state() is kDone; head fields are valid from kNeedBody on.
  HttpRequest& request() { return request_; }
  bool chunked() const { return chunked_; }
  // Body bytes that arrived together with the header block (counted once as progress).
  std::size_t body_bytes_with_head() const { return body_bytes_with_head_; }

 private:
  State fail(std::string text);
  State after_head();
  State advance_body();
  State advance_chunked();

  State state_ = State::kNeedHead;
  std::string error_;
  std::string buffer_;        // header bytes, then (chunked) undecoded body bytes
  std::size_t scanned_ = 0;   // header bytes already searched for CR LF CR LF
  std::size_t position_ = 0;  // chunked: next undecoded byte of buffer_
  std::uint64_t declared_ = 0;
  std::uint64_t pending_chunk_ = 0;  // chunked: data bytes of the current chunk, 0 = read size
  bool in_chunk_ = false;
  bool chunked_ = false;
  std::size_t body_bytes_with_head_ = 0;
  std::string body_storage_;
  HttpRequest request_;
};

}  // namespace velmaren
