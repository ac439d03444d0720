// The reply parser on its own: each reply is fed cut in two at every split point (and whole,
// and byte by byte), so that no outcome depends on how the bytes arrived.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peer_client/reply_parser.h"

namespace velmaren::peer_client {
namespace {

using State = ReplyParser::State;

// What one run ends in; the defaulted == compares all four fields.
struct Outcome {
  State state = State::kNeedHead;
  std::uint16_t status = 0;
  std::string body;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

// Lets gtest print an Outcome in failure messages, with the state as its number.
void PrintTo(const Outcome& o, std::ostream* out) {
  *out << "state " << static_cast<int>(o.state) << ", status " << o.status << ", body \"" << o.body << "\", error \""
       << o.error << "\"";
}

// Feeds the pieces in order, then (when `close`) the peer's close.
Outcome run(ReplyDialect dialect, const std::vector<std::string_view>& pieces, bool close) {
  // Stops feeding once the parser is done or failed, so later pieces are ignored. finish still
  // runs when the case closes, and the body is read only from a done parser.
  ReplyParser parser(dialect);
  for (const std::string_view piece : pieces) {
    if (parser.state() == State::kDone || parser.state() == State::kFailed) break;
    parser.feed(piece);
  }
  if (close) parser.finish();
  Outcome o{parser.state(), parser.status(), {}, parser.error()};
  if (o.state == State::kDone) o.body = parser.body();
  return o;
}

struct Case {
  const char* name;
  ReplyDialect dialect;
  std::string bytes;
  // Without a close, a parser still waiting for data ends in kNeedBody, as in the "short body
  // waits" row.
  bool close;  // the peer closes after the bytes
  Outcome expected;
};

// Short names so the table rows fit.
constexpr ReplyDialect kOne = ReplyDialect::kOneShot;
constexpr ReplyDialect kUp = ReplyDialect::kUpload;

std::vector<Case> cases() {
  // Chunks of 4 and 5 bytes, the second with an extension, join to "Wikipedia".
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5;x=y\r\npedia\r\n0\r\n\r\n";
  // The dialects differ: one-shot takes the first Content-Length and upload the last. Upload reads
  // a zero length to the close, while one-shot returns an empty body. Upload lets chunked override
  // the length, while one-shot reads 12 bytes ("2\r\nok\r\n0\r\n\r\n") and then decodes them,
  // dropping "xx". Upload finds "Chunked" within "gzip, Chunked". Each dialect has its own error
  // texts. 20,971,520 is accepted and one byte more fails.
  return {
      {"length", kOne, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, {State::kDone, 200, "hello", ""}},
      {"length cuts surplus", kUp, "HTTP/1.1 201 Created\r\ncontent-length: 2\r\n\r\nhello", false,
       {State::kDone, 201, "he", ""}},
      {"short body at close", kOne, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, {State::kDone, 200, "abc", ""}},
      {"short body waits", kUp, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, {State::kNeedBody, 200, "", ""}},
      {"to close", kOne, "HTTP/1.1 404 Not Found\r\n\r\n{\"a\":1}", true, {State::kDone, 404, "{\"a\":1}", ""}},
      {"upload zero length reads to close", kUp, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nrest", true,
       {State::kDone, 200, "rest", ""}},
      {"one-shot zero length is empty", kOne, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nrest", false,
       {State::kDone, 200, "", ""}},
      {"one-shot first length decides", kOne, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 4\r\n\r\nabcdef",
       false, {State::kDone, 200, "ab", ""}},
      {"upload last length decides", kUp, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 4\r\n\r\nabcdef",
       false, {State::kDone, 200, "abcd", ""}},
      {"bad length reads to close", kOne, "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\nabc", true,
       {State::kDone, 200, "abc", ""}},
      {"chunked one-shot", kOne, chunked, false, {State::kDone, 200, "Wikipedia", ""}},
      {"chunked upload", kUp, chunked, false, {State::kDone, 200, "Wikipedia", ""}},
      {"chunked cut short", kUp, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki", true,
       {State::kFailed, 0, "", "invalid chunked body"}},
      {"chunked truncated", kOne, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nWiki", true,
       {State::kFailed, 0, "", "truncated chunked body"}},
      {"chunked bad size", kUp, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\nzz\r\n0\r\n\r\n", false,
       {State::kFailed, 0, "", "invalid chunk size: invalid digit found in string"}},
      {"upload chunked wins over length", kUp,
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", false,
       {State::kDone, 200, "ok", ""}},
      {"one-shot length then chunked framing", kOne,
       "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\nxx", false,
       {State::kDone, 200, "ok", ""}},
      {"no status code", kUp, "HTTP/1.1 abc\r\nContent-Length: 1\r\n\r\nz", false, {State::kDone, 0, "z", ""}},
      {"one-shot closed in head", kOne, "HTTP/1.1 200 OK\r\nContent-Len", true,
       {State::kFailed, 0, "", "connection closed before response headers"}},
      {"upload closed in head", kUp, "HTTP/1.1 200 OK\r\n", true,
       {State::kFailed, 0, "", "connection closed before headers"}},
      {"one-shot length too large", kOne, "HTTP/1.1 200 OK\r\nContent-Length: 20971521\r\n\r\n", false,
       {State::kFailed, 200, "", "response body too large"}},
      {"upload length too large", kUp, "HTTP/1.1 200 OK\r\nContent-Length: 20971521\r\n\r\n", false,
       {State::kFailed, 200, "", "body too large"}},
      {"length at the limit", kUp, "HTTP/1.1 200 OK\r\nContent-Length: 20971520\r\n\r\n", false,
       {State::kNeedBody, 200, "", ""}},
  };
}

// Failed runs are compared on state and error only: status is copied from the expected outcome,
// because a failure may come before or after the status line was read.
Outcome normalised(Outcome o, const Outcome& expected) {
  // A parser that is not done has no body to compare.
  if (o.state != State::kDone) o.body.clear();
  if (expected.state == State::kFailed && o.state == State::kFailed) o.status = expected.status;
  return o;
}

// Each case runs whole, then at every two-piece split, including an empty first or last piece,
// then one byte at a time.
TEST(ReplyParser, EverySplitPointGivesTheSameOutcome) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::string_view bytes = c.bytes;
    EXPECT_EQ(normalised(run(c.dialect, {bytes}, c.close), c.expected), c.expected);
    for (std::size_t split = 0; split <= bytes.size(); ++split) {
      SCOPED_TRACE("split at " + std::to_string(split));
      EXPECT_EQ(normalised(run(c.dialect, {bytes.substr(0, split), bytes.substr(split)}, c.close), c.expected),
                c.expected);
    }
    std::vector<std::string_view> single_bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) single_bytes.push_back(bytes.substr(i, 1));
    EXPECT_EQ(normalised(run(c.dialect, single_bytes, c.close), c.expected), c.expected);
  }
}

// The head's bytes count toward the header limit but not toward the body limit. Filling exactly to
// the limit passes, and one more byte fails with that dialect's text.
TEST(ReplyParser, LimitsOnHeadAndOnBodiesWithoutLength) {
  struct Limit {
    ReplyDialect dialect;
    std::string head;  // before the oversize part
    bool in_head;
    const char* error;
  };
  const Limit limits[] = {
      {kOne, "HTTP/1.1 200 OK\r\nX: ", true, "response headers too large"},
      {kUp, "HTTP/1.1 200 OK\r\nX: ", true, "headers too large"},
      {kOne, "HTTP/1.1 200 OK\r\n\r\n", false, "response body too large"},
      {kUp, "HTTP/1.1 200 OK\r\n\r\n", false, "body too large"},
      {kOne, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", false, "response body too large"},
      {kUp, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", false, "body too large"},
  };
  for (const Limit& l : limits) {
    SCOPED_TRACE(l.error + std::string(l.in_head ? " in head" : " in body"));
    ReplyParser parser(l.dialect);
    // The head alone must not fail, so the failure below comes only from the filler bytes.
    EXPECT_NE(parser.feed(l.head), State::kFailed);
    const std::size_t limit = l.in_head ? kMaxHeaderBlockBytes : kMaxReplyBodyBytes;
    const std::size_t filled = l.in_head ? l.head.size() : 0;
    // Up to the limit is fine; one byte more fails at once.
    EXPECT_NE(parser.feed(std::string(limit - filled, 'a')), State::kFailed);
    EXPECT_EQ(parser.feed("a"), State::kFailed);
    EXPECT_EQ(parser.error(), l.error);
    // A failed parser stays failed.
    EXPECT_EQ(parser.feed("\r\n\r\n"), State::kFailed);
    EXPECT_EQ(parser.finish(), State::kFailed);
  }
}

// A receive error ends only a body with no length and no chunked framing, where it counts as the
// close; this matches the trickle test, where a time-out in such a body gives a JSON error instead
// of EAGAIN.
TEST(ReplyParser, OnlyBodiesUpToTheCloseEndAtAReceiveError) {
  ReplyParser to_close(kUp);
  to_close.feed("HTTP/1.1 200 OK\r\n\r\nab");
  EXPECT_TRUE(to_close.ends_at_receive_error());
  ReplyParser with_length(kOne);
  with_length.feed("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab");
  EXPECT_FALSE(with_length.ends_at_receive_error());
  ReplyParser chunked(kUp);
  chunked.feed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
  EXPECT_FALSE(chunked.ends_at_receive_error());
  ReplyParser in_head(kOne);
  in_head.feed("HTTP/1.1 200");
  EXPECT_FALSE(in_head.ends_at_receive_error());
}

}  // namespace
}  // namespace velmaren::peer_client
