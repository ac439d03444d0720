/*
 * Turns the bytes of one HTTP reply into a status and a body. feed gathers header bytes until the
 * blank line. after_head then picks the framing by the dialect's rules and moves any bytes already
 * past the head into the body. advance_body decides after each piece whether the body is complete,
 * and complete removes chunked framing when asked. finish handles the peer's close. A failure
 * clears the body and keeps only the text, and once failed or done, feed returns that state
 * unchanged.
 */
#include "peer_client/reply_parser.h"

#include <map>
#include <optional>
#include <vector>

#include "core/text.h"
#include "peer_client/reply_text.h"
#include "peer_client/socket_io.h"

namespace velmaren::peer_client {

namespace {

constexpr std::string_view kLastChunk = "0\r\n\r\n";

struct DialectTexts {
  std::string_view closed_before_headers;
  std::string_view headers_too_large;
  std::string_view body_too_large;
};

constexpr DialectTexts kOneShotTexts{"connection closed before response headers", "response headers too large",
                                     "response body too large"};
constexpr DialectTexts kUploadTexts{"connection closed before headers", "headers too large", "body too large"};

const DialectTexts& texts_of(ReplyDialect dialect) {
  return dialect == ReplyDialect::kOneShot ? kOneShotTexts : kUploadTexts;
}

// The first line that has a colon and whose name is Content-Length (any case) decides; a value
// that is not a number there means the reply has no length.
std::optional<std::uint64_t> first_content_length(const std::vector<std::string_view>& lines) {
  for (const std::string_view line : lines) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (ascii_lower(trim_text(line.substr(0, colon))) != "content-length") continue;
    std::uint64_t value = 0;
    // A first Content-Length line that does not parse ends the search, so later Content-Length
    // lines are never consulted.
    if (!parse_unsigned_decimal(trim_text(line.substr(colon + 1)), value)) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

// Parses a chunk-size field the way an unsigned 64-bit hexadecimal conversion reports it.
Result<std::uint64_t> parse_chunk_size(std::string_view text) {
  // One leading plus is accepted, but at least one digit must follow it; "+" alone gets the
  // invalid-digit text.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) return Err("invalid digit found in string");
  }
  if (text.empty()) return Err("cannot parse integer from empty string");
  std::uint64_t value = 0;
  for (const char c : text) {
    std::uint64_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint64_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint64_t>(c - 'A' + 10);
    } else {
      return Err("invalid digit found in string");
    }
    // The check runs before the shift and refuses a seventeenth significant digit, because
    // shifting by four would then lose bits. Leading zeros keep value at 0, so they pass.
    if (value > (UINT64_MAX >> 4)) return Err("number too large to fit in target type");
    value = (value << 4) | digit;
  }
  return value;
}

}  // namespace

Result<std::string> decode_chunked_body(std::string_view framed) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    // Each round needs room for at least a CR LF. When the last data chunk ends exactly at the end
    // of the input, the position lands here and fails, so a body without its zero-size chunk is an
    // error.
    if (framed.size() - pos < 2) return Err("invalid chunked body");
    const std::size_t line_end = framed.find("\r\n", pos);
    if (line_end == std::string_view::npos) return Err("invalid chunked body");
    const std::string line = to_utf8_lossy(framed.substr(pos, line_end - pos));
    // Chunk extensions after a semicolon are cut off before the size is read, so "1a;name=x" reads
    // as 26.
    const std::string_view size_field = std::string_view(line).substr(0, line.find(';'));
    Result<std::uint64_t> size = parse_chunk_size(trim_text(size_field));
    if (!size) return Err("invalid chunk size: " + size.error());
    // The first zero-size chunk ends decoding; any trailer lines after it are ignored.
    if (*size == 0) return out;
    const std::size_t data_start = line_end + 2;
    if (*size > framed.size() - data_start) return Err("truncated chunked body");
    out.append(framed.substr(data_start, static_cast<std::size_t>(*size)));
    // The two bytes after the data close the chunk; their values are not examined.
    pos = data_start + static_cast<std::size_t>(*size) + 2;
    if (pos > framed.size()) return Err("invalid chunked body");
  }
}

ReplyParser::State ReplyParser::fail(std::string_view text) {
  error_ = std::string(text);
  body_.clear();
  state_ = State::kFailed;
  return state_;
}

ReplyParser::State ReplyParser::feed(std::string_view bytes) {
  if (state_ == State::kNeedBody) {
    body_.append(bytes);
    return advance_body();
  }
  if (state_ != State::kNeedHead) return state_;
  // find_header_end is given the count of bytes already searched in earlier pieces, so the whole
  // buffer is not scanned again for each piece.
  const std::size_t searched = scanned_;
  buffer_.append(bytes);
  const std::size_t header_end = find_header_end(buffer_, searched);
  scanned_ = buffer_.size();
  if (header_end == std::string::npos) {
    // The size limit is checked only after a search missed, so a head whose blank line arrives
    // within the limit is parsed normally.
    if (buffer_.size() > kMaxHeaderBlockBytes) return fail(texts_of(dialect_).headers_too_large);
    return state_;
  }
  return after_head(header_end);
}

ReplyParser::State ReplyParser::after_head(std::size_t header_end) {
  const std::string head = to_utf8_lossy(std::string_view(buffer_).substr(0, header_end));
  // Bytes after CR LF CR LF that arrived in the same piece are the start of the body.
  body_ = buffer_.substr(header_end + 4);
  buffer_.clear();
  // The header bytes are released here, since only the decoded head text is used from now on.
  buffer_.shrink_to_fit();
  const std::vector<std::string_view> lines = split_header_lines(head);
  // split_header_lines always returns at least one line, so front() exists even for an empty head.
  status_ = parse_status_code(lines.front());
  const std::string_view too_large = texts_of(dialect_).body_too_large;

  if (dialect_ == ReplyDialect::kOneShot) {
    const std::optional<std::uint64_t> length = first_content_length(lines);
    // The search is for this exact text anywhere in the lowered head. A line written without the
    // space after the colon does not turn decoding on.
    decode_chunked_ = ascii_lower(head).find("transfer-encoding: chunked") != std::string::npos;
    if (length) {
      if (*length > kMaxReplyBodyBytes) return fail(too_large);
      mode_ = Mode::kLength;
      length_ = *length;
    } else {
      mode_ = decode_chunked_ ? Mode::kChunked : Mode::kToClose;
    }
  } else {
    // A later line with the same name replaces an earlier one.
    std::map<std::string, std::string_view> fields;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::size_t colon = lines[i].find(':');
      if (colon == std::string_view::npos) continue;
      fields[ascii_lower(trim_text(lines[i].substr(0, colon)))] = trim_text(lines[i].substr(colon + 1));
    }
    const auto coding = fields.find("transfer-encoding");
    decode_chunked_ = coding != fields.end() && ascii_lower(coding->second).find("chunked") != std::string::npos;
    std::uint64_t length = 0;
    if (!decode_chunked_) {
      const auto declared = fields.find("content-length");
      // A length that does not parse is read as 0, which below selects reading up to the close.
      if (declared == fields.end() || !parse_unsigned_decimal(declared->second, length)) length = 0;
    }
    if (length > kMaxReplyBodyBytes) return fail(too_large);
    length_ = length;
    // Example: Content-Length 512 with no chunked coding gives kLength with length_ 512;
    // Content-Length 0 gives kToClose.
    mode_ = decode_chunked_ ? Mode::kChunked : length > 0 ? Mode::kLength : Mode::kToClose;
  }
  state_ = State::kNeedBody;
  return advance_body();
}

ReplyParser::State ReplyParser::advance_body() {
  const std::string_view too_large = texts_of(dialect_).body_too_large;
  switch (mode_) {
    case Mode::kLength:
      if (body_.size() < length_) return state_;
      // Bytes past the declared length are dropped.
      body_.resize(static_cast<std::size_t>(length_));
      return complete();
    case Mode::kChunked:
      // The body counts as complete once the last-chunk text appears; decoding in complete() then
      // checks the framing itself.
      if (body_.find(kLastChunk, searched_) != std::string::npos) {
        return body_.size() > kMaxReplyBodyBytes ? fail(too_large) : complete();
      }
      if (body_.size() > kMaxReplyBodyBytes) return fail(too_large);
      // Only the bytes the next piece adds (and the four before them) can complete the last chunk.
      searched_ = body_.size() >= kLastChunk.size() - 1 ? body_.size() - (kLastChunk.size() - 1) : 0;
      return state_;
    case Mode::kToClose:
      // This mode never completes here; only finish() ends it.
      if (body_.size() > kMaxReplyBodyBytes) return fail(too_large);
      return state_;
  }
  return state_;
}

ReplyParser::State ReplyParser::finish() {
  // A close before the blank line always fails the reply.
  if (state_ == State::kNeedHead) return fail(texts_of(dialect_).closed_before_headers);
  if (state_ != State::kNeedBody) return state_;
  // A short body is read as it came.
  return complete();
}

ReplyParser::State ReplyParser::complete() {
  // In the one-shot dialect decode_chunked_ can be set together with a Content-Length, so a body
  // read by length is decoded too.
  if (decode_chunked_) {
    Result<std::string> decoded = decode_chunked_body(body_);
    if (!decoded) return fail(decoded.error());
    body_ = std::move(decoded.value());
  }
  state_ = State::kDone;
  return state_;
}

}  // namespace velmaren::peer_client
