// Drives the request parser over arbitrary bytes. The first byte chooses how the rest is cut
// into receives; the parse must not crash, must stay within its limits, and must give the same
// request whether the bytes come at once or in pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http_server/limits.h"
#include "http_server/request_parser.h"

namespace {

using velmaren::RequestParser;

struct Outcome {
  RequestParser::State state;
  std::string error;
  velmaren::HttpRequest request;
};

Outcome run(std::string_view bytes, std::size_t step) {
  RequestParser parser;
  while (!bytes.empty() && parser.state() != RequestParser::State::kDone &&
         parser.state() != RequestParser::State::kFailed) {
    const std::size_t size = step == 0 ? bytes.size() : std::min(step, bytes.size());
    parser.feed(bytes.substr(0, size));
    bytes.remove_prefix(size);
  }
  if (parser.state() != RequestParser::State::kDone && parser.state() != RequestParser::State::kFailed) {
    parser.finish();
  }
  return {parser.state(), parser.error(), parser.request()};
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = static_cast<std::size_t>(data[0] % 16) + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Outcome whole = run(bytes, 0);
  check(whole.state == RequestParser::State::kDone || whole.state == RequestParser::State::kFailed);
  check(whole.request.body.size() <= velmaren::kMaxBodyBytes);
  if (whole.state == RequestParser::State::kFailed) check(!whole.error.empty());

  // Below the header limit the receive boundaries cannot change the outcome.
  if (bytes.size() <= velmaren::kMaxHeaderBytes) {
    const Outcome pieces = run(bytes, step);
    check(pieces.state == whole.state);
    check(pieces.error == whole.error);
    if (whole.state == RequestParser::State::kDone) {
      check(pieces.request.method == whole.request.method);
      check(pieces.request.path == whole.request.path);
      check(pieces.request.query == whole.request.query);
      check(pieces.request.headers == whole.request.headers);
      check(pieces.request.body == whole.request.body);
    }
  }

  (void)velmaren::percent_decode(bytes);
  return 0;
}
