// A parser of one HTTP/1.1 reply over bytes, without I/O, so that it is tested and fuzzed on
// its own. Both reply readers of the peer client feed it: the one-shot client
// (read_one_shot_reply) and the upload client (read_http_response). The two read a reply's
// framing in slightly different ways that peers already rely on; a ReplyDialect names each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velmaren::peer_client {

// The longest header block and the largest body a reply may have: a host that keeps sending
// must not fill our memory; the peer server caps request bodies at the same size.
inline constexpr std::size_t kMaxHeaderBlockBytes = 65'536;
inline constexpr std::size_t kMaxReplyBodyBytes = 20 * 1024 * 1024;

enum class ReplyDialect {
  // The first Content-Length line decides (not a number: no length); "transfer-encoding:
  // chunked" anywhere in the head removes the chunked framing after the body is read.
  kOneShot,
  // The last line of a name decides; a chunked Transfer-Encoding wins over any length, and a
  // length of 0 reads like none: up to the peer's close.
  kUpload,
};

// Removes chunked transfer-coding framing. Errors: "invalid chunked body", "truncated chunked
// body", "invalid chunk size: " with the number parser's reason.
Result<std::string> decode_chunked_body(std::string_view framed);

// Incremental parser of one reply. Feed it each received piece in order; it says whether it
// needs more, is done, or failed with the reader's text.
class ReplyParser {
 public:
  enum class State {
    kNeedHead,  // still reading the header block
    kNeedBody,  // head parsed; the body is still arriving
    kDone,      // status() and body() are complete
    kFailed,    // error() holds the reason
  };

  explicit ReplyParser(ReplyDialect dialect) : dialect_(dialect) {}

  // Appends one received piece and advances as far as the bytes allow.
  State feed(std::string_view bytes);
  // The peer closed its sending side: ends the body with what arrived, fails in the head.
  State finish();

  State state() const { return state_; }
  const std::string& error() const { return error_; }
  // Whether a failed receive ends the body like a close (a body without a length) rather
  // than failing the reply.
  bool ends_at_receive_error() const { return state_ == State::kNeedBody && mode_ == Mode::kToClose; }

  // 0 when the status line carries no parsable code; valid from kNeedBody on.
  std::uint16_t status() const { return status_; }
  // Complete (chunked framing removed) once state() is kDone.
  std::string& body() { return body_; }

 private:
  enum class Mode { kLength, kChunked, kToClose };

  State fail(std::string_view text);
  State after_head(std::size_t header_end);
  State advance_body();
  State complete();

  ReplyDialect dialect_;
  State state_ = State::kNeedHead;
  Mode mode_ = Mode::kToClose;
  std::string error_;
  std::string buffer_;        // header bytes
  std::size_t scanned_ = 0;   // header bytes already searched for CR LF CR LF
  std::size_t searched_ = 0;  // chunked: body bytes already searched for the last chunk
  std::uint64_t length_ = 0;
  bool decode_chunked_ = false;
  std::uint16_t status_ = 0;
  std::string body_;
};

}  // namespace velmaren::peer_client
