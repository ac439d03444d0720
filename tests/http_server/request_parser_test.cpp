/*
 * Checks the request head parser, percent decoding and the incremental RequestParser. The parser's
 * feed takes received bytes in any pieces and reports a State, and finish tells it the peer
 * closed. parse_pieces and parse_whole drive a fresh parser through the same calls a connection
 * would make, then collect its state, error text and request, so each test compares outcomes
 * rather than internals. The cases pin the framing rules: Content-Length and chunked bodies, the
 * body and header byte limits, and which malformed input ends in kFailed with which message.
 */
#include <gtest/gtest.h>

#include "http_server/limits.h"
#include "http_server/request_reader.h"

namespace velmaren {
namespace {

using State = RequestParser::State;

// Outcome of one parser run; the tests read error only when state is kFailed and read the body
// otherwise.
struct Parsed {
  State state;
  std::string error;
  HttpRequest request;
};

// Feeds the pieces in order, then (unless done or failed) tells the parser the peer closed.
// `storage` is a recycled body whose old bytes must not show.
Parsed parse_pieces(const std::vector<std::string>& pieces, bool close_after = true, std::string storage = {}) {
  RequestParser parser;
  parser.set_body_storage(std::move(storage));
  for (const auto& piece : pieces) {
    // Stops at the first piece that ends the request either way, so later pieces never reach a
    // parser that is already done or failed.
    if (parser.feed(piece) == State::kDone || parser.state() == State::kFailed) break;
  }
  // finish stands for the peer's shutdown and runs only for a parser still waiting; that is how,
  // in BodyFraming, a body shorter than its Content-Length is accepted and a half-sent head fails.
  if (close_after && parser.state() != State::kDone && parser.state() != State::kFailed) parser.finish();
  return {parser.state(), parser.error(), parser.request()};
}

Parsed parse_whole(const std::string& bytes, bool close_after = true) { return parse_pieces({bytes}, close_after); }

TEST(ParseRequestHead, QueryDecodingAndLaterDuplicateWins) {
  // Empty pairs between && are skipped, + becomes a space, %41 becomes A, a key without = maps to
  // an empty value, and the second a=2 replaces a=1.
  const HttpRequest r = parse_request_head("GET /?a=1&&b=%41+c&a=2&d HTTP/1.1");
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/");
  EXPECT_EQ(r.query, (ParamMap{{"a", "2"}, {"b", "A c"}, {"d", ""}}));
}

// Each row is a request line (and headers) and what the head must hold; the faults guarded
// are case folding of methods, decoded paths and lost headers.
TEST(ParseRequestHead, RequestLineAndHeaders) {
  struct Case {
    const char* head;
    const char* method;
    const char* path;
  };
  const Case cases[] = {
      {"GET", "GET", "/"},
      {"get /api/v1/info HTTP/1.1", "get", "/api/v1/info"},
      {"GET /s/%41 HTTP/1.1", "GET", "/s/%41"},
      {"POST\t /api/v1/pair   HTTP/1.1 extra", "POST", "/api/v1/pair"},
      {"", "", "/"},
      {"GET\xE3\x80\x80/x HTTP/1.1", "GET", "/x"},  // ideographic space splits too
      {"GET /p?%zz=%4 HTTP/1.1", "GET", "/p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    // The path keeps its escapes (%41 stays) and stops at ?. An empty line yields an empty method
    // with path /. Any run of blanks, tabs or the ideographic space separates tokens, and tokens
    // after the target are ignored.
    const HttpRequest r = parse_request_head(c.head);
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.path, c.path);
  }
  // Escapes that are not two hex digits are left as written in both key and value rather than
  // failing the request.
  EXPECT_EQ(parse_request_head("GET /p?%zz=%4 HTTP/1.1").query, (ParamMap{{"%zz", "%4"}}));

  const HttpRequest r = parse_request_head(
      "GET / HTTP/1.1\r\nContent-Length: 1\r\nCONTENT-LENGTH: 2\r\n  X-Name  :  v:w  \r\nno colon\r\nHost: h:1");
  // Names are lower-cased and the later of two duplicates wins (CONTENT-LENGTH: 2). Blanks around
  // name and value are trimmed, and only the first colon splits, so the value keeps v:w. A line
  // without a colon is dropped, and the last line needs no CR LF.
  EXPECT_EQ(r.headers, (ParamMap{{"content-length", "2"}, {"x-name", "v:w"}, {"host", "h:1"}}));
  // header() folds the case of its argument as well.
  EXPECT_EQ(r.header("X-NAME"), "v:w");
}

TEST(PercentDecode, BytesThenLossyText) {
  // Only a literal + means space; an escaped %2b or %2B yields a real plus.
  EXPECT_EQ(percent_decode("a+b%20c%2b%2B"), "a b c++");
  // A lone % or a truncated %4 is kept verbatim.
  EXPECT_EQ(percent_decode("%"), "%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%E4%B8%AD"), "\xE4\xB8\xAD");
  // Escapes become raw bytes first; the single byte 0xFF is not valid UTF-8, so it comes out as
  // the replacement character.
  EXPECT_EQ(percent_decode("%FF"), "\xEF\xBF\xBD");
}

// One request must parse the same whatever the receive boundaries are.
TEST(RequestParser, SameResultAtEverySplitPoint) {
  const std::string requests[] = {
      "POST /api/v1/messages?x=1 HTTP/1.1\r\nHost: a\r\nContent-Length: 11\r\n\r\nhello world",
      "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4;ext=1\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n",
      "GET / HTTP/1.1\r\n\r\n",
  };
  for (const auto& bytes : requests) {
    SCOPED_TRACE(bytes);
    const Parsed whole = parse_whole(bytes, false);
    ASSERT_EQ(whole.state, State::kDone);
    // Every two-piece cut is tried, including cuts inside CR LF pairs and inside chunk size lines,
    // and body, headers and query must match the single-piece parse.
    for (std::size_t split = 1; split < bytes.size(); ++split) {
      const Parsed two = parse_pieces({bytes.substr(0, split), bytes.substr(split)}, false);
      ASSERT_EQ(two.state, State::kDone) << split;
      EXPECT_EQ(two.request.body, whole.request.body);
      EXPECT_EQ(two.request.headers, whole.request.headers);
      EXPECT_EQ(two.request.query, whole.request.query);
    }
    std::vector<std::string> bytewise;
    for (char c : bytes) bytewise.emplace_back(1, c);
    EXPECT_EQ(parse_pieces(bytewise, false).request.body, whole.request.body);
    // A reused body buffer changes nothing, at every split point either.
    std::string stale(64, 'z');
    // The 64 stale z bytes outnumber every body here (11, 9 and 0 bytes), so any leftover byte
    // would show in the comparison.
    EXPECT_EQ(parse_pieces({bytes}, false, stale).request.body, whole.request.body);
    for (std::size_t split = 1; split < bytes.size(); ++split) {
      EXPECT_EQ(parse_pieces({bytes.substr(0, split), bytes.substr(split)}, false, stale).request.body,
                whole.request.body)
          << split;
    }
  }
}

// A body arriving in small pieces grows with them and ends exactly at its declared length, so
// that a recycled chunk body fits the next chunk of the same size without growing again.
TEST(RequestParser, BodyGrowsToExactlyItsDeclaredLength) {
  const std::size_t length = 3 * 1024 * 1024 + 16;
  RequestParser parser;
  ASSERT_EQ(parser.feed("POST /api/v1/files/chunk HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n"),
            State::kNeedBody);
  const std::string piece(kReceiveStep, 'b');
  State state = State::kNeedBody;
  for (std::size_t sent = 0; sent < length && state == State::kNeedBody; sent += piece.size()) {
    // Capacity may run at most twice ahead of the bytes delivered so far, with a 1024-byte floor;
    // if a piece were 4096 bytes, the first check would allow 8192. So the buffer cannot reserve
    // the whole declared length up front.
    EXPECT_LE(parser.request().body.capacity(), std::max<std::size_t>(2 * (sent + piece.size()), 1024));
    // The last piece is cut to length - sent, so nothing beyond the declared length is fed.
    state = parser.feed(std::string_view(piece).substr(0, std::min(piece.size(), length - sent)));
  }
  ASSERT_EQ(state, State::kDone);
  EXPECT_EQ(parser.request().body.size(), length);
  // No spare capacity at the end: growth is capped at the declared length.
  EXPECT_EQ(parser.request().body.capacity(), length);
}

TEST(RequestParser, BodyFraming) {
  struct Case {
    std::string bytes;
    State state;
    std::string body_or_error;
  };
  const std::string post = "POST /x HTTP/1.1\r\n";
  // A + sign in Content-Length is accepted, while a negative or non-numeric value gives an empty
  // body instead of a failure; bytes past the length stay out of the body.
  const Case cases[] = {
      {post + "Content-Length: 3\r\n\r\nabcdef", State::kDone, "abc"},
      {post + "Content-Length: +3\r\n\r\nabc", State::kDone, "abc"},
      {post + "Content-Length: -3\r\n\r\nabc", State::kDone, ""},
      {post + "Content-Length: three\r\n\r\nabc", State::kDone, ""},
      {post + "Content-Length: 10\r\n\r\nshort", State::kDone, "short"},  // peer shut its side
      {post + "Transfer-Encoding: chunked\r\n\r\n4;ext=1\r\nWiki\r\n0\r\n", State::kDone, "Wiki"},
      {post + "Transfer-Encoding: gzip, CHUNKED\r\n\r\n4\r\nWiki\r\n0\r\n", State::kDone, "Wiki"},
      {post + "Transfer-Encoding: chunked\r\n\r\n+A\r\n0123456789\r\n0\r\n", State::kDone, "0123456789"},
      {post + "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n3\r\nabc\r\n0\r\n", State::kDone, "abc"},
      {post + "Transfer-Encoding: chunked\r\n\r\n4\r\nWikiXX0\r\n", State::kFailed, "invalid chunked body"},
      {post + "Transfer-Encoding: chunked\r\n\r\n\r\nWiki\r\n", State::kFailed,
       "invalid chunk size: cannot parse integer from empty string"},
      {post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", State::kFailed,
       "invalid chunk size: invalid digit found in string"},
      {post + "Transfer-Encoding: chunked\r\n\r\n10000000000000000\r\n", State::kFailed,
       "invalid chunk size: number too large to fit in target type"},
      {post + "Transfer-Encoding: chunked\r\n\r\n1400001\r\n", State::kFailed, "request body too large"},
      {post + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFF\r\n", State::kFailed, "request body too large"},
      {post + "Transfer-Encoding: chunked\r\n\r\n4\r\nWi", State::kFailed, "truncated chunked body"},
      {post + "Content-Length: 20971521\r\n\r\n", State::kFailed, "request body too large"},
      {post + "Transfer-Encoding: chunked\r\nContent-Length: 20971521\r\n\r\n0\r\n", State::kFailed,
       "request body too large"},
      {"GET / HTTP/1.1\r\nHost: x", State::kFailed, "connection closed before headers"},
      {"", State::kFailed, "connection closed before headers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Chunk extensions after ; are ignored. chunked is found in any case anywhere in the
    // Transfer-Encoding list and wins over Content-Length, yet an oversized Content-Length still
    // fails next to it. 10000000000000000 hex is 2^64 and overflows the size itself.
    // FFFFFFFFFFFFFFFF fits but exceeds the body limit, and 1400001 hex is 20971521, one byte
    // over.
    const Parsed parsed = parse_whole(c.bytes);
    EXPECT_EQ(parsed.state, c.state);
    // Failures are compared by message text, so these strings are part of what the test fixes.
    EXPECT_EQ(c.state == State::kDone ? parsed.request.body : parsed.error, c.body_or_error);
  }
}

TEST(RequestParser, ChunkSumsCountAgainstTheBodyLimit) {
  // Two chunks that each fit but together pass the limit.
  const std::string half(10'485'760, 'a');
  RequestParser parser;
  parser.feed("POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
  // A00000 hex is 10485760, exactly the length of half, so the first chunk completes and the
  // parser waits for the next size line.
  parser.feed("A00000\r\n" + half + "\r\n");
  EXPECT_EQ(parser.state(), State::kNeedBody);
  // A00001 is 10485761; added to the 10485760 already taken, that makes 20971521, one past the
  // limit, so the size line alone fails before any data arrives.
  parser.feed("A00001\r\n");
  EXPECT_EQ(parser.state(), State::kFailed);
  EXPECT_EQ(parser.error(), "request body too large");
}

TEST(RequestParser, HeaderLimitCountsBufferedBytes) {
  const std::string start = "GET / HTTP/1.1\r\nX: ";
  RequestParser at_limit;
  // Exactly kMaxHeaderBytes buffered without the blank line still waits; the next byte fails.
  at_limit.feed(start + std::string(kMaxHeaderBytes - start.size(), 'a'));
  EXPECT_EQ(at_limit.state(), State::kNeedHead);
  at_limit.feed("b");
  EXPECT_EQ(at_limit.state(), State::kFailed);
  EXPECT_EQ(at_limit.error(), "headers too large");

  // A block that completes in the receive that crosses the limit is accepted.
  RequestParser crossing;
  // The limit is checked only when a receive ends without the end of the head, so this single
  // oversized receive passes.
  crossing.feed(start + std::string(kMaxHeaderBytes, 'a') + "\r\n\r\n");
  EXPECT_EQ(crossing.state(), State::kDone);
}

TEST(RequestParser, LongSizeLineIsRefused) {
  RequestParser parser;
  parser.feed("POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
  // A size line of kMaxChunkSizeLine + 1 zeros without its CR LF fails as soon as it is buffered,
  // so the pending size line never grows past the limit.
  parser.feed(std::string(kMaxChunkSizeLine + 1, '0'));
  EXPECT_EQ(parser.state(), State::kFailed);

  // The same line arriving whole, with its CR LF, is refused alike.
  const Parsed whole = parse_whole("POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                   std::string(kMaxChunkSizeLine + 1, '0') + "\r\n");
  EXPECT_EQ(whole.state, State::kFailed);
  // With the CR LF present, the failure carries the generic chunked-body message rather than a
  // size-parse one.
  EXPECT_EQ(whole.error, "invalid chunked body");
}

}  // namespace
}  // namespace velmaren
