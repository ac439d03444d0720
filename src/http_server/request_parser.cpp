/*
 * Turns raw request bytes into an HttpRequest in two stages. feed collects bytes until the blank
 * line that ends the head, and parse_request_head splits out the request line, query and headers.
 * after_head then picks declared-length or chunked mode, and the body grows until it is complete.
 * finish handles a peer that stops sending. Every failure goes through fail, which frees the
 * buffer and leaves the parser in kFailed, where later feed and finish calls only return that
 * state.
 */
#include "http_server/request_parser.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "core/result.h"
#include "core/text.h"

namespace velmaren {

namespace {

// The code point at `i` of valid UTF-8 text and its length in bytes.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  // The lead byte fixes the count of continuation bytes: 0xF0 and above gives 3, 0xE0 and above
  // gives 2, anything else gives 1.
  std::size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  // Clamps a sequence cut off by the end of the text so that no byte past the end is read. For
  // example, lead 0xE2 at index size-2 is cut to one continuation byte.
  if (i + extra >= text.size()) extra = text.size() - 1 - i;
  // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07. For "é" (C3 A9): 0xC3 & 0x1F = 3,
  // then (3 << 6) | 0x29 = 0xE9.
  char32_t code = lead & (0x3F >> extra);
  for (std::size_t k = 1; k <= extra; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  length = extra + 1;
  return code;
}

// Words separated by runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    const bool space = is_unicode_white_space(decode_at(text, i, length));
    if (space) {
      // A space closes the open word, which runs from `start` up to but not including the space.
      if (start != std::string_view::npos) words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += length;
  }
  // A word that runs to the end of the text has no space after it to close it.
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

// The texts the number parser gives for its three failures.
constexpr std::string_view kEmptyNumber = "cannot parse integer from empty string";
constexpr std::string_view kInvalidDigit = "invalid digit found in string";
constexpr std::string_view kNumberTooLarge = "number too large to fit in target type";

Result<std::uint64_t> parse_unsigned(std::string_view text, unsigned base) {
  if (text.empty()) return Err(std::string(kEmptyNumber));
  // Exactly one leading '+' is allowed; a lone "+" or "++1" fails as an invalid digit, and '-' is
  // never accepted.
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) return Err(std::string(kInvalidDigit));
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return Err(std::string(kInvalidDigit));
    }
    // Tests value*base+digit <= max without overflowing. In base 10, value 1844674407370955161
    // with digit 5 passes (the bound is exactly that value) and gives the maximum, while digit 6
    // lowers the bound by one and fails.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base) return Err(std::string(kNumberTooLarge));
    value = value * base + digit;
  }
  return value;
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  // Base 10 only, so "1a" or "0x10" give nothing.
  auto value = parse_unsigned(text, 10);
  if (!value) return std::nullopt;
  return *value;
}

HttpRequest parse_request_head(std::string_view header_block) {
  HttpRequest request;
  // Lossy conversion first, so decode_at in split_words only ever sees valid UTF-8.
  const std::string text = to_utf8_lossy(header_block);
  const std::string_view all = text;
  std::size_t line_start = 0;
  bool first = true;
  for (;;) {
    const std::size_t line_end = all.find("\r\n", line_start);
    // A last line without CR LF runs to the end of the block.
    const std::string_view line = all.substr(line_start, line_end == std::string_view::npos ? std::string_view::npos
                                                                                            : line_end - line_start);
    if (first) {
      first = false;
      const auto words = split_words(line);
      if (!words.empty()) request.method = std::string(words[0]);
      // A request line with no target is treated as "/"; an empty request line also leaves the
      // method empty.
      const std::string_view target = words.size() > 1 ? words[1] : std::string_view("/");
      const std::size_t question = target.find('?');
      // The path is everything before the first '?' and is not percent-decoded, unlike the query
      // keys and values.
      request.path = std::string(target.substr(0, question));
      if (question != std::string_view::npos) {
        std::string_view query = target.substr(question + 1);
        for (;;) {
          const std::size_t amp = query.find('&');
          const std::string_view piece = query.substr(0, amp);
          // Empty pieces, as in "a=1&&b=2", are skipped; a piece without '=' gives its key an
          // empty value.
          if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            std::string key = percent_decode(piece.substr(0, eq));
            std::string value = eq == std::string_view::npos ? std::string() : percent_decode(piece.substr(eq + 1));
            // When a query key repeats, the last value wins.
            request.query.insert_or_assign(std::move(key), std::move(value));
          }
          if (amp == std::string_view::npos) break;
          query.remove_prefix(amp + 1);
        }
      }
    } else {
      const std::size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        // Names are ASCII-lower-cased so that lookups by lower-case name match. Lines without ':'
        // are ignored, and a repeated header keeps its last value.
        std::string name(trim_unicode_white_space(line.substr(0, colon)));
        for (char& c : name) c = ascii_lower(c);
        request.headers.insert_or_assign(std::move(name), std::string(trim_unicode_white_space(line.substr(colon + 1))));
      }
    }
    if (line_end == std::string_view::npos) break;
    line_start = line_end + 2;
  }
  return request;
}

RequestParser::State RequestParser::fail(std::string text) {
  error_ = std::move(text);
  state_ = State::kFailed;
  buffer_.clear();
  // Releases the buffer's memory, since a failed parser is never fed again.
  buffer_.shrink_to_fit();
  return state_;
}

RequestParser::State RequestParser::feed(std::string_view bytes) {
  switch (state_) {
    case State::kNeedHead: {
      buffer_.append(bytes);
      // Only the new bytes (and the three before them) can complete the first CR LF CR LF.
      const std::size_t from = scanned_ >= 3 ? scanned_ - 3 : 0;
      const std::size_t end = buffer_.find("\r\n\r\n", from);
      if (end == std::string::npos) {
        scanned_ = buffer_.size();
        // The limit is checked only while no terminator has been found, so a complete head
        // followed by body bytes in the same piece is not refused for size.
        if (buffer_.size() > kMaxHeaderBytes) return fail(std::string(kHeadersTooLarge));
        return state_;
      }
      request_ = parse_request_head(std::string_view(buffer_).substr(0, end));
      // Drops the head and its blank line; whatever is left is the start of the body.
      buffer_.erase(0, end + 4);
      return after_head();
    }
    case State::kNeedBody:
      if (chunked_) {
        buffer_.append(bytes);
        return advance_chunked();
      } else {
        // Cannot wrap below zero: the body is cut to declared_ in after_head and later pieces are
        // capped at `missing`. Bytes past the declared length are dropped.
        const std::uint64_t missing = declared_ - request_.body.size();
        const std::string_view piece = bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(missing, bytes.size())));
        std::string& body = request_.body;
        if (body.size() + piece.size() > body.capacity()) {
          // Grow with what arrives (so a stalled client holds little), never past the declared
          // length, so a body ends exactly as large as it is (a fresh string is given exactly
          // what it reserves; growing in place would round up to twice the old size).
          std::string larger;
          // Example: capacity and size 1 MiB, piece 64 KiB, declared 10 MiB gives a reserve of
          // min(10 MiB, max(2 MiB, 1 MiB + 64 KiB)) = 2 MiB.
          larger.reserve(static_cast<std::size_t>(
              std::min<std::uint64_t>(declared_, std::max<std::uint64_t>(body.capacity() * 2, body.size() + piece.size()))));
          larger.append(body);
          body.swap(larger);
        }
        body.append(piece);
        return advance_body();
      }
    case State::kDone:
    case State::kFailed:
      return state_;
  }
  return state_;
}

RequestParser::State RequestParser::finish() {
  switch (state_) {
    case State::kNeedHead:
      return fail(std::string(kClosedBeforeHeaders));
    case State::kNeedBody:
      // A chunked body is complete only at its zero-size chunk, so a close before that always
      // fails.
      if (chunked_) return fail(std::string(kTruncatedChunkedBody));
      // The peer shut its side: the request is served with what arrived.
      state_ = State::kDone;
      return state_;
    case State::kDone:
    case State::kFailed:
      return state_;
  }
  return state_;
}

RequestParser::State RequestParser::after_head() {
  // Counts the body bytes already sitting behind the head before they are moved or copied.
  body_bytes_with_head_ = buffer_.size();
  if (auto encoding = request_.header("transfer-encoding")) {
    for (char& c : *encoding) c = ascii_lower(c);
    // Any "chunked" inside the lower-cased value selects chunked mode. Content-Length is still
    // parsed and size-checked below.
    chunked_ = encoding->find("chunked") != std::string::npos;
  }
  // A missing or unparseable length counts as 0, so such a body is complete at once.
  if (auto length = request_.header("content-length")) declared_ = parse_unsigned_decimal(*length).value_or(0);
  if (declared_ > kMaxBodyBytes) return fail(std::string(kBodyTooLarge));
  state_ = State::kNeedBody;
  // Takes over the given storage's capacity; clear drops any old content.
  request_.body = std::move(body_storage_);
  request_.body.clear();
  if (chunked_) {
    position_ = 0;
    return advance_chunked();
  }
  if (request_.body.capacity() == 0) {
    // Without given storage, the leftover bytes become the body without a copy, and buffer_ is
    // reset at the next step.
    request_.body = std::move(buffer_);  // no storage given: the bytes after the head stay in place
  } else {
    request_.body.append(buffer_);
  }
  buffer_.clear();
  // Bytes beyond the declared length that arrived with the head are discarded.
  if (request_.body.size() > declared_) request_.body.resize(static_cast<std::size_t>(declared_));
  return advance_body();
}

RequestParser::State RequestParser::advance_body() {
  if (request_.body.size() >= declared_) state_ = State::kDone;
  return state_;
}

RequestParser::State RequestParser::advance_chunked() {
  for (;;) {
    if (!in_chunk_) {
      const std::size_t line_end = buffer_.find("\r\n", position_);
      if (line_end == std::string::npos) {
        // A size line never ends: a real client's is a few bytes.
        if (buffer_.size() - position_ > kMaxChunkSizeLine) return fail(std::string(kInvalidChunkedBody));
        return state_;
      }
      if (line_end - position_ > kMaxChunkSizeLine) return fail(std::string(kInvalidChunkedBody));
      const std::string line = to_utf8_lossy(std::string_view(buffer_).substr(position_, line_end - position_));
      // Chunk extensions after ';' and surrounding white space are ignored, so "1A;x=y" yields
      // size text "1A", which is 26 bytes.
      const std::string_view size_text = trim_unicode_white_space(std::string_view(line).substr(0, line.find(';')));
      auto size = parse_unsigned(size_text, 16);
      // The parser's own text follows the prefix, for example "invalid chunk size: invalid digit
      // found in string".
      if (!size) return fail(std::string(kInvalidChunkSizePrefix) + size.error());
      if (*size == 0) {
        // Trailer lines after the zero-size chunk are never read; the remaining buffer is
        // released.
        buffer_.clear();
        buffer_.shrink_to_fit();
        state_ = State::kDone;
        return state_;
      }
      // The first test bounds the size on its own, so the sum in the second cannot overflow.
      if (*size > kMaxBodyBytes || request_.body.size() + *size > kMaxBodyBytes) {
        return fail(std::string(kBodyTooLarge));
      }
      pending_chunk_ = *size;
      in_chunk_ = true;
      position_ = line_end + 2;
    }
    // Waits until the whole chunk and its closing CR LF are buffered.
    if (buffer_.size() - position_ < pending_chunk_ + 2) return state_;
    const auto size = static_cast<std::size_t>(pending_chunk_);
    request_.body.append(buffer_, position_, size);
    // The chunk data is already appended, but a failure discards the request anyway.
    if (buffer_[position_ + size] != '\r' || buffer_[position_ + size + 1] != '\n') {
      return fail(std::string(kInvalidChunkedBody));
    }
    position_ += size + 2;
    in_chunk_ = false;
    // Drop decoded bytes so that many small chunks cannot pile up framing in memory.
    if (position_ > kReceiveStep && position_ * 2 > buffer_.size()) {
      buffer_.erase(0, position_);
      position_ = 0;
    }
  }
}

}  // namespace velmaren
