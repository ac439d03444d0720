// Drives the peer client's reply parser, in both dialects, and its chunked decoder over
// arbitrary bytes. The first byte chooses how the rest is cut into pieces. Nothing may crash;
// what comes out must stay within what went in, and must not depend on how it was cut, except
// where a chunked body's end marker comes before the last bytes: a chunked body ends at the
// first marker that has arrived, and how much arrived with it shows in the decoded body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "peer_client/reply_parser.h"

namespace {

using velmaren::peer_client::ReplyDialect;
using velmaren::peer_client::ReplyParser;

struct Outcome {
  ReplyParser::State state;
  std::uint16_t status;
  std::string body;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

Outcome parse(ReplyDialect dialect, std::string_view bytes, std::size_t step) {
  ReplyParser parser(dialect);
  while (!bytes.empty() && parser.state() != ReplyParser::State::kDone &&
         parser.state() != ReplyParser::State::kFailed) {
    const std::size_t size = std::min(step, bytes.size());
    parser.feed(bytes.substr(0, size));
    bytes.remove_prefix(size);
  }
  parser.finish();
  Outcome outcome{parser.state(), parser.status(), {}, parser.error()};
  if (outcome.state == ReplyParser::State::kDone) outcome.body = parser.body();
  if (outcome.state == ReplyParser::State::kFailed) outcome.status = 0;
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  const velmaren::Result<std::string> decoded = velmaren::peer_client::decode_chunked_body(bytes);
  if (decoded.ok() && decoded->size() > bytes.size()) std::abort();

  constexpr std::string_view kLastChunk = "0\r\n\r\n";
  const std::size_t marker = bytes.find(kLastChunk);
  const bool cut_free = marker == std::string_view::npos || marker + kLastChunk.size() == bytes.size();
  for (const ReplyDialect dialect : {ReplyDialect::kOneShot, ReplyDialect::kUpload}) {
    const Outcome cut = parse(dialect, bytes, step);
    if (cut.state == ReplyParser::State::kNeedHead || cut.state == ReplyParser::State::kNeedBody) std::abort();
    if (cut.body.size() > bytes.size()) std::abort();
    if (cut_free && !(parse(dialect, bytes, bytes.size() + 1) == cut)) std::abort();
  }
  return 0;
}
