// Browsers that guess pickup codes, and browsers that race for a one-time share.
#include "state/share_guards.h"
#include "http_server/share_routes.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "support/http_server/loopback_pair.h"
#include "support/http_server/share_fixture.h"

namespace velmaren {
namespace {

using testing::random_content;
using testing::sha256_hex;
using testing::ShareServerTest;

HttpRequest lookup(const std::string& path, const std::string& code, const std::string& from) {
  HttpRequest request;
  request.method = "GET";
  request.path = path;
  request.query["code"] = code;
  request.remote_ip = from;
  return request;
}

// ---- guessing codes ----

class CodeGuessing : public ShareServerTest {
 protected:
  // The reply of /s/info or /s/submit at the given time, as the router would write it.
  std::string answer(const std::string& path, const std::string& code, const std::string& from, std::uint64_t at) {
    const HttpRequest request = lookup(path, code, from);
    auto reply = path == "/s/info" ? share_info_at(app(), request, at) : share_submit_at(app(), request, at);
    return reply.ok() ? dump_json(*reply) : "error: " + reply.error();
  }
  static constexpr std::uint64_t kStart = 1'700'000'000'000;
  static constexpr const char* kGuesser = "192.168.1.66";
  static constexpr const char* kFriend = "192.168.1.20";
};

constexpr const char* kRateLimited =
    R"({"code":"RATE_LIMITED","message":"请求过于频繁，请稍后再试","success":false})";
constexpr const char* kUnknown = R"({"code":"SHARE_NOT_FOUND","message":"提取码不存在或文件已被分享者撤回","success":false})";

// Ten unknown codes in a minute, over both lookup routes, use up the guesser's tries: the
// eleventh lookup, even of the right code, is refused until the minute has passed, while
// another address is served all along. Disabled shares and empty codes are no guesses.
TEST_F(CodeGuessing, TenUnknownCodesAMinuteThenRefusedUntilTheWindowPasses) {
  add_share({"k2m9", "a.txt", "abc"});
  add_share({"off1", "off.txt", "x", false, false, false});
  EXPECT_EQ(answer("/s/info", "off1", kGuesser, kStart), R"({"code":"SHARE_INACTIVE","message":"该分享链接已被禁用","success":false})");
  EXPECT_EQ(answer("/s/info", " ", kGuesser, kStart), kUnknown);
  const char* guesses[] = {"9", "2m9", "aaaa", "bbbb", "cccc", "dddd", "eeee", "ffff", "gggg", "hhhh"};
  std::uint64_t at = kStart;
  int n = 0;
  for (const char* guess : guesses) {
    SCOPED_TRACE(guess);
    EXPECT_EQ(answer(n++ % 2 == 0 ? "/s/info" : "/s/submit", guess, kGuesser, at), kUnknown);
    at += 5'000;
  }
  EXPECT_EQ(answer("/s/info", "k2m9", kGuesser, at), kRateLimited);
  EXPECT_EQ(answer("/s/submit", "k2m9", kGuesser, at), kRateLimited);
  EXPECT_NE(answer("/s/info", "k2m9", kFriend, at).find(R"("success":true)"), std::string::npos);
  EXPECT_NE(answer("/s/submit", "k2m9", kFriend, at).find(R"("status":"download")"), std::string::npos);

  // The window began with the first unknown code.
  EXPECT_EQ(answer("/s/info", "k2m9", kGuesser, kStart + kUnknownCodeWindowMs - 1), kRateLimited);
  EXPECT_NE(answer("/s/info", "k2m9", kGuesser, kStart + kUnknownCodeWindowMs).find(R"("success":true)"),
            std::string::npos);
  // A new window: nine more unknown codes are still answered as unknown.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(answer("/s/info", "zzzz", kGuesser, kStart + kUnknownCodeWindowMs + i), kUnknown);
  EXPECT_NE(answer("/s/info", "k2m9", kGuesser, kStart + kUnknownCodeWindowMs + 9).find(R"("success":true)"),
            std::string::npos);
}

// The share page looks codes up too: its unknown codes count, and a refused address gets the
// page with the reason and the status 429.
TEST_F(CodeGuessing, SharePageCountsAndRefusesOverSockets) {
  add_share({"k2m9", "a.txt", "abc"});
  for (int i = 0; i < static_cast<int>(kMaxUnknownCodes); ++i) {
    const auto reply = get(i % 2 == 0 ? "/s/zzz" + std::to_string(i) : "/s?code=zzz" + std::to_string(i));
    EXPECT_EQ(testing::status_line_of(reply.bytes), "HTTP/1.1 200 OK");
  }
  const std::string refused = get("/s/k2m9").bytes;
  EXPECT_EQ(testing::status_line_of(refused), "HTTP/1.1 429 Too Many Requests");
  EXPECT_NE(refused.find("请求过于频繁，请稍后再试"), std::string::npos);
  EXPECT_EQ(testing::status_line_of(get("/s/info?code=k2m9").bytes), "HTTP/1.1 429 Too Many Requests");
  EXPECT_EQ(testing::status_line_of(get("/s").bytes), "HTTP/1.1 200 OK");  // no code, no lookup
}

// A flood of addresses cannot grow the table: the address counted longest ago goes first.
TEST(CodeGuessLimiter, TableIsBoundedOldestFirst) {
  CodeGuessLimiter limiter(3);
  for (std::size_t i = 0; i < kMaxUnknownCodes; ++i) limiter.count_unknown("10.0.0.1", 1'000);
  ASSERT_TRUE(limiter.refused("10.0.0.1", 1'000));
  limiter.count_unknown("10.0.0.2", 2'000);
  limiter.count_unknown("10.0.0.3", 3'000);
  EXPECT_TRUE(limiter.refused("10.0.0.1", 3'000));
  limiter.count_unknown("10.0.0.4", 4'000);  // the fourth address: 10.0.0.1 is forgotten
  EXPECT_EQ(limiter.counted_addresses(), 3u);
  EXPECT_FALSE(limiter.refused("10.0.0.1", 4'000));

  CodeGuessLimiter bounded;
  for (int i = 0; i < 20'000; ++i) bounded.count_unknown("10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256), 5'000);
  EXPECT_EQ(bounded.counted_addresses(), kMaxCountedAddresses);
}

// ---- one-time shares ----

class OneTimeShare : public ShareServerTest {};

// Many browsers claim a one-time share at once: one token, the rest refused; that token gives
// one whole download, after which the share is off.
TEST_F(OneTimeShare, ClaimedAtOnceGivesOneTokenAndOneDownload) {
  const std::string content = random_content(1024 * 1024 + 7, 11);
  add_share({"k2m9", "once.bin", content, true});
  constexpr int kClaims = 8;
  std::vector<UniqueFd> sockets;
  for (int i = 0; i < kClaims; ++i) sockets.push_back(testing::connect_loopback(port()));
  for (auto& fd : sockets) testing::send_bytes(fd.get(), "GET /s/submit?code=k2m9 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::vector<std::future<testing::Reply>> replies;
  for (auto& fd : sockets) {
    replies.push_back(std::async(std::launch::async, [fd = fd.get()] { return testing::read_until_closed(fd); }));
  }
  std::vector<std::string> tokens;
  int refused = 0;
  for (auto& reply : replies) {
    const std::string bytes = reply.get().bytes;
    auto body = parse_json_body(testing::body_of(bytes));
    ASSERT_TRUE(body.ok()) << bytes;
    if ((*body)["success"] == true) {
      tokens.push_back((*body)["data"]["downloadToken"]);
    } else {
      EXPECT_EQ(testing::status_line_of(bytes), "HTTP/1.1 410 Gone");
      EXPECT_EQ(testing::body_of(bytes), R"({"code":"SHARE_EXPIRED","message":"该一次性分享已被提取","success":false})");
      ++refused;
    }
  }
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(refused, kClaims - 1);

  const auto response = testing::split_response(get("/s/dl/" + tokens[0]).bytes);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(sha256_hex(response.body), sha256_hex(content));
  for (int i = 0; i < 1000 && share_row("k2m9")["active"] != false; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(share_row("k2m9")["active"], false);
  EXPECT_EQ(get_json("/s/info?code=k2m9")["code"], "SHARE_INACTIVE");
}

// A download that broke off: while it is being sent, no claim and no other token gets the
// share; once it broke, its own token is good again and brings the whole file.
TEST_F(OneTimeShare, BrokenOffDownloadResumesWithItsToken) {
  const std::string content = random_content(32 * 1024 * 1024, 13);
  add_share({"k2m9", "big.bin", content, true});
  const std::uint64_t now = now_millis();
  auto claim = share_submit_at(app(), lookup("/s/submit", "k2m9", "192.168.1.20"), now);
  ASSERT_TRUE(claim.ok()) << claim.error();
  const std::string token = (*claim)["data"]["downloadToken"];
  {
    auto db = state().db.lock();  // a second token, as a second approved request would have
    ASSERT_TRUE(db::save_download_token(*db, new_download_token_record("dl_other", "k2m9", now)).ok());
  }

  auto pair = testing::make_loopback_pair(64 * 1024);
  auto connection = std::make_shared<PeerConnection>(std::move(pair.server));
  auto sending = std::async(std::launch::async, [&, connection] { return share_download_at(app(), *connection, token, now); });
  char head[4096];
  ASSERT_GT(::recv(pair.client.get(), head, sizeof head, 0), 0);  // the download is under way

  auto again = share_submit_at(app(), lookup("/s/submit", "k2m9", "192.168.1.30"), now + 1);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(dump_json(*again), R"({"code":"SHARE_EXPIRED","message":"该一次性分享已被提取","success":false})");
  {
    auto other = testing::make_loopback_pair();
    PeerConnection other_connection(std::move(other.server));
    ASSERT_TRUE(share_download_at(app(), other_connection, "dl_other", now + 1).ok());
    const auto refused = testing::split_response(testing::read_to_end(other.client.get()));
    EXPECT_EQ(refused.status, 410);
    EXPECT_NE(refused.body.find("This one-time share is being downloaded"), std::string::npos);
  }

  pair.client.reset();  // the browser goes away mid-file
  EXPECT_FALSE(sending.get().ok());
  EXPECT_EQ(token_row(token)["used"], false);
  EXPECT_EQ(share_row("k2m9")["active"], true);
  // Still handed out: the broken-off browser's token is the one way to the file.
  auto meanwhile = share_submit_at(app(), lookup("/s/submit", "k2m9", "192.168.1.30"), now + 2);
  ASSERT_TRUE(meanwhile.ok());
  EXPECT_EQ((*meanwhile)["code"], "SHARE_EXPIRED");

  const auto response = testing::split_response(get("/s/dl/" + token).bytes);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(sha256_hex(response.body), sha256_hex(content));
  for (int i = 0; i < 1000 && share_row("k2m9")["active"] != false; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(share_row("k2m9")["active"], false);
  EXPECT_TRUE(token_row("dl_other").is_null());
}

// Once the handed-out token expired unused, the share can be claimed again.
TEST_F(OneTimeShare, ExpiredUnusedTokenFreesTheShare) {
  add_share({"k2m9", "a.txt", "abc", true});
  const std::uint64_t at = 1'700'000'000'000;
  auto first = share_submit_at(app(), lookup("/s/submit", "k2m9", "192.168.1.20"), at);
  ASSERT_TRUE(first.ok());
  ASSERT_EQ((*first)["data"]["status"], "download");
  auto early = share_submit_at(app(), lookup("/s/submit", "k2m9", "192.168.1.30"), at + kDownloadTokenLifetimeMs);
  ASSERT_TRUE(early.ok());
  EXPECT_EQ((*early)["code"], "SHARE_EXPIRED");
  auto later = share_submit_at(app(), lookup("/s/submit", "k2m9", "192.168.1.30"), at + kDownloadTokenLifetimeMs + 1);
  ASSERT_TRUE(later.ok());
  EXPECT_EQ((*later)["data"]["status"], "download");
}

}  // namespace
}  // namespace velmaren
