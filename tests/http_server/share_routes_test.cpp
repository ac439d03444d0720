/*
 * Exercises the share routes through the ShareServerTest fixture: turning a typed code into a
 * share, the HTML share page, the JSON preview and claim, the one-use download by token, and the
 * approval flow in which a claim waits for the owner's decision. Most tests send real HTTP
 * requests over loopback sockets and then read share and token rows back from the fixture's
 * database. The clock-driven tests call the _at handlers directly with a chosen millisecond time,
 * so a deadline can be hit to the millisecond. The state the tests share is the locked database,
 * the share request list and the shell's recorded events and window calls.
 */
#include "http_server/share_approvals.h"
#include "http_server/share_routes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <regex>
#include <thread>
#include <vector>

#include "host/lan_address.h"
#include "support/http_server/loopback_pair.h"
#include "support/http_server/share_fixture.h"
#include "state/share_requests.h"

namespace velmaren {
namespace {

using testing::random_content;
using testing::sha256_hex;
using testing::ShareServerTest;
using testing::ShareSpec;

// Reduces a reply to its status line, so tests can compare it whole, as in "HTTP/1.1 200 OK".
std::string status_of(const testing::Reply& reply) { return testing::status_line_of(reply.bytes); }

std::string match1(const std::string& text, const std::string& pattern) {
  std::smatch match;
  const std::regex re(pattern);
  return std::regex_search(text, match, re) ? match[1].str() : std::string("<none>");
}

// ---- resolving codes ----

class FindShareByCode : public ShareServerTest {};

// A code is a share's id or its unambiguous tail of at least a new code's length; an ambiguous
// tail, and any tail shorter than a new code, finds nothing.
TEST_F(FindShareByCode, ResolvesIdsAndUnambiguousTails) {
  // The ids are chosen so that tails overlap: "k2m9" is also the end of "pw8ak2m9", and "c7k2"
  // ends both "x9c7k2" and "m3c7k2". That makes "7k2" ambiguous while "9c7k2" names only one
  // share.
  for (const char* id : {"k2m9", "x9c7k2", "m3c7k2", "c7k2", "ab7q", "zq", "pw8ak2m9"}) add_share({id, "f.txt", "x"});
  struct Case {
    std::string code;
    std::string found;  // empty: nothing
  };
  // Matching ignores letter case and surrounding spaces ("K2M9" and "  k2m9 " both find k2m9). An
  // exact id wins even when it is also the tail of other ids. Three-character tails such as "2m9"
  // find nothing even though "k2m9" ends with them, while the five- and six-character tails
  // "9c7k2" and "8ak2m9" each find their one long id.
  const Case cases[] = {
      {"k2m9", "k2m9"},   {"K2M9", "k2m9"},  {"  ABCD ", ""},   {"  k2m9 ", "k2m9"},
      {"2m9", ""},        {"m9", ""},        {"9", ""},         {"q", ""},  // too short to find by the ending
      {"c7k2", "c7k2"},   // typed in full: direct, though others end with it
      {"7k2", ""},        {"9c7k2", "x9c7k2"}, {"8ak2m9", "pw8ak2m9"},  // an older long id by a long tail
      {"zq", "zq"},       // an older short id typed in full
      {"", ""},           {"   ", ""},       {"zz", ""},
  };
  // find_share_by_code works on an already locked database, so the lock is taken once for all
  // cases.
  auto db = state().db.lock();
  for (const Case& c : cases) {
    SCOPED_TRACE("code '" + c.code + "'");
    auto found = find_share_by_code(*db, c.code);
    // ok() reports whether the lookup itself succeeded; a miss is an ok result holding an empty
    // optional, which keeps "not found" apart from "failed".
    ASSERT_TRUE(found.ok()) << found.error();
    if (c.found.empty()) {
      EXPECT_FALSE(found->has_value());
    } else {
      ASSERT_TRUE(found->has_value());
      // The stored id is compared, not the typed code, so "K2M9" must come back as "k2m9".
      EXPECT_EQ((**found)["id"], c.found);
    }
  }
}

// ---- the share page ----

class SharePage : public ShareServerTest {};

// /s?code= with an empty code and /s/ with an empty code differ: the first shows no error.
TEST_F(SharePage, ChoosesErrorAndPrefillByRequest) {
  add_share({"k2m9", "报告.pdf", "x"});
  // The sixth field false makes off1 an inactive share, the source of the disabled-link error
  // below.
  add_share({"off1", "off.txt", "x", false, false, false});
  struct Case {
    std::string target;
    std::string error;  // empty: none
    std::string prefill;
  };
  // The query form decodes and trims its value, so "%20%20" is an empty code and shows no error.
  // The path form takes the raw text: "/s/%20%20" stays "%20%20", and the prefill keeps only
  // letters and digits, giving "2020", just as "ab-12x" becomes "ab12x". "/s/" with nothing after
  // it shows the not-found error, unlike the empty query.
  const Case cases[] = {
      {"/s", "", ""},
      {"/s?code=%20%20", "", ""},
      {"/s?code=K2M9", "", "k2m9"},
      {"/s?code=%20nope", "提取码不存在或文件已被分享者撤回", "nope"},
      {"/s?code=off1", "该分享链接已被禁用", "off1"},
      {"/s/", "提取码不存在或文件已被分享者撤回", ""},
      {"/s/%20%20", "提取码不存在或文件已被分享者撤回", "2020"},  // the path is not decoded
      {"/s/K2M9", "", "k2m9"},  // the stored id, not the typed code
      {"/s/2m9", "提取码不存在或文件已被分享者撤回", "2m9"},  // too short to be found by its ending
      {"/s/off1", "该分享链接已被禁用", "off1"},
      {"/s/ab-12x", "提取码不存在或文件已被分享者撤回", "ab12x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto reply = get(c.target);
    // Every case answers 200 with an HTML page, errors included; the outcome is carried only
    // inside the page.
    EXPECT_EQ(status_of(reply), "HTTP/1.1 200 OK");
    EXPECT_NE(reply.bytes.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    const std::string page = testing::body_of(reply.bytes);
    // Content-Length must equal the body's byte count; the multi-byte UTF-8 messages make that
    // count larger than the number of characters.
    EXPECT_EQ(match1(reply.bytes, "Content-Length: (\\d+)"), std::to_string(page.size()));
    // The outcome shows in three places: prefillCode in the inline script, the hasError flag, and
    // the text of the errorBox element.
    EXPECT_EQ(match1(page, "prefillCode: '([^']*)'"), c.prefill);
    EXPECT_EQ(match1(page, "hasError: (\\w+)"), c.error.empty() ? "false" : "true");
    EXPECT_EQ(match1(page, "id=\"errorBox\" role=\"alert\">([^<]*)<"), c.error);
  }
}

TEST_F(SharePage, OwnerNameAndAddressComeFromDeviceAndHost) {
  struct Case {
    std::string headers;
    std::string address;
  };
  // The owner address is the Host header without its port, HTML-escaped. A Host of only ":38888"
  // gives an empty address, and with no Host header at all the page falls back to get_local_ip().
  const Case cases[] = {
      {"Host: 192.168.1.20:38888\r\n", "192.168.1.20"},
      {"Host: studio.local\r\n", "studio.local"},
      {"Host: :38888\r\n", ""},
      {"Host: <b>x</b>\r\n", "&lt;b&gt;x&lt;/b&gt;"},
      {"", get_local_ip()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    const std::string page = testing::body_of(get("/s", c.headers).bytes);
    EXPECT_EQ(match1(page, "id=\"ownerIp\">([^<]*)<"), c.address);
    // The fixture's device name is written HTML-escaped, with its apostrophe as &#39;.
    EXPECT_EQ(match1(page, "class=\"owner-highlight\">([^<]*)<"), "Tom&#39;s 工作站");
  }
}

TEST_F(SharePage, EmptyOwnerNameHidesTheOwnerBlock) {
  *state().device_name.write() = "";
  const std::string page = testing::body_of(get("/s").bytes);
  EXPECT_NE(page.find("id=\"ownerInfo\" style=\"display:none\""), std::string::npos);
}

// The page is built under the database lock but written after it is released: a browser that
// reads slowly must not hold up other database users until the send timeout.
TEST_F(SharePage, SlowReaderDoesNotHoldTheDatabase) {
  add_share({"k2m9", "a.txt", "x"});
  *state().device_name.write() = std::string(8 * 1024 * 1024, 'n');  // a page far larger than socket buffers
  UniqueFd fd = testing::connect_loopback(port());
  ASSERT_TRUE(testing::send_bytes(fd.get(), "GET /s/k2m9 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  char first = 0;
  // One byte received shows the page was built and its sending has begun, so the database lock
  // should already be free.
  ASSERT_EQ(::recv(fd.get(), &first, 1, 0), 1);  // the page is being written now
  // Another thread takes the database lock. If the server still held it through the stalled send,
  // this would wait until the send time-out.
  auto lock = std::async(std::launch::async, [&] { auto db = state().db.lock(); return true; });
  // Well below the 10 s send time-out, with room for a loaded machine.
  EXPECT_EQ(lock.wait_for(std::chrono::seconds(8)), std::future_status::ready);
}

TEST_F(SharePage, PoisonedDatabaseLockClosesWithoutReply) {
  add_share({"k2m9", "a.txt", "x"});
  // An exception unwinds through a holder of the database lock. Every route below that needs the
  // database then closes the connection without sending a byte.
  try {
    auto db = state().db.lock();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  for (const char* target : {"/s/k2m9", "/s?code=k2m9", "/s/info?code=k2m9", "/s/submit?code=k2m9", "/s/dl/dl_x"}) {
    SCOPED_TRACE(target);
    auto reply = get(target);
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.bytes, "");
  }
  EXPECT_EQ(status_of(get("/s")), "HTTP/1.1 200 OK");  // an empty code needs no database
}

// ---- preview and claim ----

class ShareFlow : public ShareServerTest {};

TEST_F(ShareFlow, PreviewRepliesAndShortRefusals) {
  // The fifth field true makes this share require approval; the preview reports that flag along
  // with the 1234-byte size.
  add_share({"k2m9", "报告 v1.pdf", std::string(1234, 'r'), false, true});
  add_share({"off1", "off.txt", "x", false, false, false});
  {
    auto db = state().db.lock();
    // A share row whose file reference "file_missing" has no file record. It gets a 404 with its
    // own message, different from the unknown-code one.
    insert_share_row(*db, "nof1", "file_missing", {});
  }
  struct Case {
    std::string code;
    std::string status;
    std::string body;
  };
  // These refusals carry the messages the page shows and no "service" field, while the download
  // route's refusals further down are in English and carry "service":"velmaren". A disabled share
  // is 403 rather than 404.
  const Case cases[] = {
      {"k2m9", "HTTP/1.1 200 OK",
       R"({"data":{"fileName":"报告 v1.pdf","fileSize":1234,"requireApproval":true},"success":true})"},
      {"zzzz", "HTTP/1.1 404 Not Found",
       R"({"code":"SHARE_NOT_FOUND","message":"提取码不存在或文件已被分享者撤回","success":false})"},
      {"off1", "HTTP/1.1 403 Forbidden", R"({"code":"SHARE_INACTIVE","message":"该分享链接已被禁用","success":false})"},
      {"nof1", "HTTP/1.1 404 Not Found", R"({"code":"SHARE_NOT_FOUND","message":"文件不存在","success":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    auto reply = get("/s/info?code=" + c.code);
    EXPECT_EQ(status_of(reply), c.status);
    EXPECT_EQ(testing::body_of(reply.bytes), c.body);
  }
}

// The claim does not test "active"; the download does, with the full refusal.
TEST_F(ShareFlow, DisabledShareIssuesATokenThatTheDownloadRefuses) {
  add_share({"off1", "off.txt", "x", false, false, false});
  // The claim hands out a token even for a disabled share; the active check happens only when the
  // token is used.
  const json claim = get_json("/s/submit?code=off1");
  ASSERT_EQ(claim["data"]["status"], "download");
  const std::string token = claim["data"]["downloadToken"];
  auto reply = get("/s/dl/" + token);
  EXPECT_EQ(status_of(reply), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(testing::body_of(reply.bytes),
            R"({"code":"SHARE_INACTIVE","message":"This share link has been disabled","service":"velmaren","success":false})");
}

TEST_F(ShareFlow, UnknownCodeClaimIsRefused) {
  auto reply = get("/s/submit?code=zzzz");
  EXPECT_EQ(status_of(reply), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(testing::body_of(reply.bytes),
            R"({"code":"SHARE_NOT_FOUND","message":"提取码不存在或文件已被分享者撤回","success":false})");
}

// Preview, claim, download: the same bytes under the CJK name; the token then is spent.
TEST_F(ShareFlow, DownloadsTheExactFileOnceUnderItsName) {
  const std::string content = random_content(5 * 1024 * 1024 + 3, 7);
  // The stored name contains CJK characters and a space, so the length, preview and
  // Content-Disposition are all checked on a non-ASCII name.
  add_share({"k2m9", "季度报告 v1.pdf", content});

  // Lookup is case-insensitive here too, so "K2M9" previews the share.
  const json info = get_json("/s/info?code=K2M9");
  EXPECT_EQ(info["data"]["fileName"], "季度报告 v1.pdf");
  EXPECT_EQ(info["data"]["fileSize"], content.size());

  const json claim = get_json("/s/submit?code=k2m9");
  ASSERT_EQ(claim["data"]["status"], "download") << claim.dump();
  EXPECT_EQ(claim["data"]["fileName"], "季度报告 v1.pdf");
  EXPECT_EQ(claim["data"]["fileSize"], content.size());
  const std::string token = claim["data"]["downloadToken"];
  // Tokens are "dl_" followed by 32 lower-case hex digits.
  EXPECT_TRUE(std::regex_match(token, std::regex("dl_[0-9a-f]{32}")));

  auto reply = get("/s/dl/" + token);
  const auto response = testing::split_response(reply.bytes);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(response.header("Content-Length"), std::to_string(content.size()));
  // The expected value is the UTF-8 name percent-encoded byte by byte, with the space as %20 and
  // even the dot as %2E. The same text appears in both filename= and filename*=UTF-8''.
  const std::string encoded = "%E5%AD%A3%E5%BA%A6%E6%8A%A5%E5%91%8A%20v1%2Epdf";
  EXPECT_EQ(response.header("Content-Disposition"),
            "attachment; filename=\"" + encoded + "\"; filename*=UTF-8''" + encoded);
  EXPECT_EQ(sha256_hex(response.body), sha256_hex(content));

  // One download raises downloadCount to 1, marks the token used and sends exactly one
  // share-list-updated event.
  EXPECT_EQ(share_row("k2m9")["downloadCount"], 1);
  EXPECT_EQ(token_row(token)["used"], true);
  EXPECT_EQ(share_row("k2m9")["active"], true);  // not one-time
  EXPECT_EQ(shell().events_named("share-list-updated").size(), 1u);

  auto again = get("/s/dl/" + token);
  // A spent token answers 410 Gone with SHARE_EXPIRED, not 404.
  EXPECT_EQ(status_of(again), "HTTP/1.1 410 Gone");
  EXPECT_EQ(testing::body_of(again.bytes),
            R"({"code":"SHARE_EXPIRED","message":"Download token already used","service":"velmaren","success":false})");
}

// The file's own size is what is announced and sent, whatever the record says.
TEST_F(ShareFlow, ContentLengthIsTheOpenedFilesSize) {
  // add_share returns the path of the stored file, which lets the test change the file behind the
  // record.
  const std::string path = add_share({"k2m9", "grown.bin", std::string(100, 'a')});
  std::ofstream(path, std::ios::binary | std::ios::app) << std::string(50, 'b');  // record still says 100
  const std::string token = get_json("/s/submit?code=k2m9")["data"]["downloadToken"];
  const auto response = testing::split_response(get("/s/dl/" + token).bytes);
  EXPECT_EQ(response.header("Content-Length"), "150");
  // All 150 bytes are sent: the record's older size is not used to cut the body short.
  EXPECT_EQ(response.body, std::string(100, 'a') + std::string(50, 'b'));
}

TEST_F(ShareFlow, OneTimeShareIsSwitchedOffAfterItsDownload) {
  const std::string content = random_content(300'000, 3);
  // The fourth field true makes the share one-time.
  add_share({"k2m9", "once.bin", content, true});
  const std::string first = get_json("/s/submit?code=k2m9")["data"]["downloadToken"];
  // A second token, as a second approved request of the share would have.
  const std::string second = "dl_second";
  {
    auto db = state().db.lock();
    ASSERT_TRUE(db::save_download_token(*db, new_download_token_record(second, "k2m9", now_millis())).ok());
  }

  EXPECT_EQ(testing::split_response(get("/s/dl/" + first).bytes).body, content);
  // The first event comes from the download itself. The second one, from the switch-off, follows
  // only after the body is sent, so the loop polls for up to about ten seconds (1000 × 10 ms).
  ASSERT_TRUE(shell().wait_for_event("share-list-updated"));
  // The switch-off happens after the body is out; wait for its second event.
  for (int i = 0; i < 1000 && shell().events_named("share-list-updated").size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(shell().events_named("share-list-updated").size(), 2u);
  EXPECT_EQ(share_row("k2m9")["active"], false);
  // The switch-off deletes the share's other tokens, so the second token gets the "not found or
  // expired" reply rather than "used" or "inactive".
  EXPECT_TRUE(token_row(second).is_null());

  auto refused = get("/s/dl/" + second);
  EXPECT_EQ(status_of(refused), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(testing::body_of(refused.bytes),
            R"({"code":"SHARE_NOT_FOUND","message":"Download token not found or expired","service":"velmaren","success":false})");
  // The share row remains but is inactive, so a preview now reports SHARE_INACTIVE.
  EXPECT_EQ(get_json("/s/info?code=k2m9")["code"], "SHARE_INACTIVE");
}

TEST_F(ShareFlow, FileGoneFromDiskRemovesTheShare) {
  const std::string path = add_share({"k2m9", "gone.txt", "x"});
  const std::string token = get_json("/s/submit?code=k2m9")["data"]["downloadToken"];
  // Two tokens are claimed before the file is deleted, so the test can see what happens to the one
  // that is never used.
  const std::string other = get_json("/s/submit?code=k2m9")["data"]["downloadToken"];
  std::remove(path.c_str());
  auto reply = get("/s/dl/" + token);
  EXPECT_EQ(status_of(reply), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(testing::body_of(reply.bytes),
            R"({"code":"SHARE_NOT_FOUND","message":"File no longer exists on disk","service":"velmaren","success":false})");
  // A download that finds the file gone deletes the share and also the other token, so the code
  // then reads as unknown.
  EXPECT_TRUE(share_row("k2m9").is_null());
  EXPECT_TRUE(token_row(other).is_null());
  EXPECT_EQ(get_json("/s/info?code=k2m9")["message"], "提取码不存在或文件已被分享者撤回");
}

TEST_F(ShareFlow, DownloadRefusalsForBrokenRecords) {
  add_share({"k2m9", "a.txt", "x"});
  {
    auto db = state().db.lock();
    // A token of a share that is gone, and a share whose file record is gone.
    ASSERT_TRUE(db::save_download_token(*db, new_download_token_record("dl_orphan", "gone", now_millis())).ok());
    insert_share_row(*db, "nof1", "file_missing", {});
    ASSERT_TRUE(db::save_download_token(*db, new_download_token_record("dl_nofile", "nof1", now_millis())).ok());
  }
  struct Case {
    std::string token;
    std::string status;
    std::string message;
  };
  // Each broken link has its own 404 message: an unknown token, an empty one (the path "/s/dl/"
  // alone), a token whose share row is gone, and a share whose file record is gone.
  const Case cases[] = {
      {"dl_unknown", "HTTP/1.1 404 Not Found", "Download token not found or expired"},
      {"", "HTTP/1.1 404 Not Found", "Download token not found or expired"},
      {"dl_orphan", "HTTP/1.1 404 Not Found", "Share link not found"},
      {"dl_nofile", "HTTP/1.1 404 Not Found", "File no longer exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    auto reply = get("/s/dl/" + c.token);
    EXPECT_EQ(status_of(reply), c.status);
    auto body = parse_json_body(testing::body_of(reply.bytes));
    ASSERT_TRUE(body.ok());
    EXPECT_EQ((*body)["message"], c.message);
    // Every refusal from the download route carries the service field.
    EXPECT_EQ((*body)["service"], "velmaren");
  }
}

// The token is the rest of the path, not decoded: "%64l_" is not "dl_".
TEST_F(ShareFlow, TokenIsTheRawRestOfThePath) {
  add_share({"k2m9", "a.txt", "x"});
  const std::string token = get_json("/s/submit?code=k2m9")["data"]["downloadToken"];
  // "%64" is the percent form of 'd', so a decoded path would name the real token. The 404 and the
  // still-unused token show that the path is not decoded.
  auto reply = get("/s/dl/%64" + token.substr(1));
  EXPECT_EQ(status_of(reply), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(token_row(token)["used"], false);
}

// Looked up and marked used in one lock hold: of many simultaneous downloads of one token,
// exactly one is served and every other one is told the token is used.
TEST_F(ShareFlow, ConcurrentDownloadsOfOneTokenServeExactlyOne) {
  const std::string content = random_content(2 * 1024 * 1024, 5);
  add_share({"k2m9", "race.bin", content});
  const std::string token = get_json("/s/submit?code=k2m9")["data"]["downloadToken"];
  // Twelve clients ask for the same token; exactly one may be served.
  constexpr int kClients = 12;
  std::vector<UniqueFd> sockets;
  for (int i = 0; i < kClients; ++i) sockets.push_back(testing::connect_loopback(port()));
  const std::string request = "GET /s/dl/" + token + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // All requests go out before any reply is read, so they reach the server at about the same time.
  for (auto& fd : sockets) testing::send_bytes(fd.get(), request);
  std::vector<std::future<testing::Reply>> replies;
  for (auto& fd : sockets) {
    // Each socket is read until close on its own thread, so a 2 MiB reply to one client does not
    // wait while the test reads the others.
    replies.push_back(std::async(std::launch::async, [fd = fd.get()] { return testing::read_until_closed(fd); }));
  }
  int served = 0;
  int used = 0;
  for (auto& reply : replies) {
    const testing::Reply r = reply.get();
    if (status_of(r) == "HTTP/1.1 200 OK") {
      ++served;
      EXPECT_EQ(sha256_hex(testing::body_of(r.bytes)), sha256_hex(content));
    } else if (r.bytes.find("Download token already used") != std::string::npos) {
      ++used;
    }
  }
  EXPECT_EQ(served, 1);
  EXPECT_EQ(used, kClients - 1);
  // A count of 1 confirms that the losing requests did not count as downloads.
  EXPECT_EQ(share_row("k2m9")["downloadCount"], 1);
}

// ---- token time, with the clock given ----

class TokenExpiry : public ShareServerTest {};

// Both tokens are created at the same fixed time. Used exactly 300 000 ms later a token still
// works, and one millisecond later it answers 410, so the five-minute limit is inclusive.
TEST_F(TokenExpiry, GoodUpToFiveMinutesAfterCreation) {
  add_share({"k2m9", "a.txt", "abc"});
  const std::uint64_t created = 1'700'000'000'000;
  {
    auto db = state().db.lock();
    ASSERT_TRUE(db::save_download_token(*db, new_download_token_record("dl_late", "k2m9", created)).ok());
    ASSERT_TRUE(db::save_download_token(*db, new_download_token_record("dl_edge", "k2m9", created)).ok());
  }
  struct Case {
    std::string token;
    std::uint64_t at;
    int status;
  };
  const Case cases[] = {{"dl_late", created + 300'001, 410}, {"dl_edge", created + 300'000, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    // share_download_at writes to a PeerConnection built on one end of a loopback pair. The other
    // end is read on its own thread, so a reply larger than the socket buffer cannot block the
    // write.
    auto pair = testing::make_loopback_pair();
    PeerConnection connection(std::move(pair.server));
    auto reader = std::async(std::launch::async, [fd = pair.client.get()] { return testing::read_to_end(fd); });
    // ok() means only that the reply was written; the status comes from the bytes read on the
    // client side.
    ASSERT_TRUE(share_download_at(app(), connection, c.token, c.at).ok());
    const auto response = testing::split_response(reader.get());
    EXPECT_EQ(response.status, c.status);
    if (c.status == 410) {
      EXPECT_NE(response.body.find("Download token has expired"), std::string::npos);
    }
  }
}

// ---- approvals ----

class ShareApproval : public ShareServerTest {
 protected:
  // poll and claim build HttpRequest values directly, so the _at handlers can be called with a
  // chosen clock and no socket.
  HttpRequest poll(const std::string& id) {
    HttpRequest request;
    request.method = "GET";
    request.path = "/s/approval-check";
    request.query["requestId"] = id;
    return request;
  }
  HttpRequest claim(const std::string& code) {
    HttpRequest request;
    request.method = "GET";
    request.path = "/s/submit";
    request.query["code"] = code;
    // A fixed remote address and user agent, standing in for what a socket request would supply.
    request.remote_ip = "192.168.7.9";
    request.headers["user-agent"] = "TestBrowser/1.0";
    return request;
  }
  // Serialises the reply for whole-string comparison, or returns an "error:" text so that a failed
  // call still shows in the assertion.
  std::string poll_body(const std::string& id, std::uint64_t at) {
    auto reply = share_approval_check_at(state(), poll(id), at);
    return reply.ok() ? dump_json(*reply) : "error: " + reply.error();
  }
};

TEST_F(ShareApproval, PollAnswersByStateAndDeadline) {
  add_share({"k2m9", "报告.pdf", std::string(42, 'x'), false, true});
  const std::uint64_t t0 = 1'700'000'000'000;
  // With approval required, the claim answers "waiting-approval" with a req_ id instead of a
  // token.
  auto claimed = share_submit_at(app(), claim("k2m9"), t0);
  ASSERT_TRUE(claimed.ok()) << claimed.error();
  const std::string id = (*claimed)["data"]["requestId"];
  EXPECT_TRUE(std::regex_match(id, std::regex("req_[0-9a-f]{32}")));
  EXPECT_EQ(dump_json(*claimed), R"({"data":{"fileName":"报告.pdf","fileSize":42,"requestId":")" + id +
                                     R"(","status":"waiting-approval"},"success":true})");

  const std::string pending = R"({"data":{"status":"pending"},"success":true})";
  const std::string timed_out = R"({"code":"SHARE_APPROVAL_TIMEOUT","message":"审核超时，请重新提交","success":false})";
  EXPECT_EQ(poll_body(id, t0 + 1000), pending);
  EXPECT_EQ(poll_body(id, t0 + 300'000), pending);  // at the deadline itself, not yet past it
  // One millisecond past the five-minute deadline the request times out.
  EXPECT_EQ(poll_body(id, t0 + 300'001), timed_out);
  // An id that was never seen gets a different timeout message than an id that has expired.
  EXPECT_EQ(poll_body("req_never", t0),
            R"({"code":"SHARE_APPROVAL_TIMEOUT","message":"请求已失效，请重新提交","success":false})");
  // An empty requestId is a protocol error carrying the service field, not an approval timeout.
  EXPECT_EQ(poll_body("", t0),
            R"({"code":"PROTO_BAD_REQUEST","message":"Missing requestId","service":"velmaren","success":false})");

  // Approval at t0+5000 creates the token, and the poll after it returns that token with the
  // file's name and size.
  ASSERT_TRUE(resolve_share_approval(state(), id, true, t0 + 5000).ok());
  auto approved = share_approval_check_at(state(), poll(id), t0 + 6000);
  ASSERT_TRUE(approved.ok());
  EXPECT_EQ((*approved)["data"]["status"], "approved");
  EXPECT_EQ((*approved)["data"]["fileName"], "报告.pdf");
  EXPECT_EQ((*approved)["data"]["fileSize"], 42);
  const std::string token = (*approved)["data"]["downloadToken"];
  // The token's five minutes run from the approval.
  EXPECT_EQ(token_row(token)["expiresAt"], t0 + 5000 + 300'000);
  EXPECT_EQ(token_row(token)["shareId"], "k2m9");
  // An approved request past its deadline is timed out all the same.
  EXPECT_EQ(poll_body(id, t0 + 300'001), timed_out);
}

// An approval-required share with one pending claim at t0.
TEST_F(ShareApproval, DeclinedAndUnknownDecisions) {
  add_share({"k2m9", "a.txt", "x", false, true});
  const std::uint64_t t0 = 1'700'000'000'000;
  const std::string id = (*share_submit_at(app(), claim("k2m9"), t0))["data"]["requestId"];
  // Deciding on an unknown id returns ok and changes nothing.
  ASSERT_TRUE(resolve_share_approval(state(), "req_unknown", true, t0).ok());
  // A decline answers later polls as rejected and gives the request no download token.
  ASSERT_TRUE(resolve_share_approval(state(), id, false, t0).ok());
  EXPECT_EQ(poll_body(id, t0 + 10),
            R"({"code":"SHARE_APPROVAL_REJECTED","message":"下载请求已被拒绝","success":false})");
  auto list = state().share_requests.lock();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_FALSE(list->requests()[0].download_token.has_value());
}

// The list is bounded: ten minutes past its deadline a request is dropped, and a poll for it
// still reads as timed out (not as never known).
TEST_F(ShareApproval, OldRequestsAreDroppedButStillTimeOut) {
  add_share({"k2m9", "a.txt", "x", false, true});
  const std::uint64_t t0 = 1'700'000'000'000;
  const std::string old_id = (*share_submit_at(app(), claim("k2m9"), t0))["data"]["requestId"];
  // later is the deadline (300 000 ms) plus the retention (600 000 ms) plus 1 ms. The second
  // claim's cleanup therefore drops the first request from the list.
  const std::uint64_t later = t0 + 300'000 + 600'001;
  const std::string new_id = (*share_submit_at(app(), claim("k2m9"), later))["data"]["requestId"];
  {
    auto list = state().share_requests.lock();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->requests()[0].request_id, new_id);
  }
  // The dropped id is still remembered, so its poll reads as timed out rather than unknown.
  EXPECT_EQ(poll_body(old_id, later),
            R"({"code":"SHARE_APPROVAL_TIMEOUT","message":"审核超时，请重新提交","success":false})");
  EXPECT_EQ(poll_body(new_id, later), R"({"data":{"status":"pending"},"success":true})");
}

// kMaxForgottenShareRequests + 5 requests, all with deadline 0, expire together. The memory of
// dropped ids keeps only the newest kMaxForgottenShareRequests of them, so req_0 to req_4 are
// forgotten and req_5 onward are still known.
TEST(ShareRequestList, ForgetsOnlyTheOldestDroppedIds) {
  ShareRequestList list;
  for (std::size_t i = 0; i < kMaxForgottenShareRequests + 5; ++i) {
    ShareDownloadRequest request;
    request.request_id = "req_" + std::to_string(i);
    request.deadline = 0;
    list.append(std::move(request), 0);
  }
  // One millisecond past the retention time makes every request with deadline 0 expired.
  list.drop_expired(kShareRequestRetentionMs + 1);
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(list.was_dropped("req_0"));
  EXPECT_FALSE(list.was_dropped("req_4"));
  EXPECT_TRUE(list.was_dropped("req_5"));
  EXPECT_TRUE(list.was_dropped("req_" + std::to_string(kMaxForgottenShareRequests + 4)));
}

// Over real sockets: the claim raises the main window and asks the pages; a shell that approves
// lets the browser download; a request whose deadline passes answers timed out.
TEST_F(ShareApproval, ApprovedOverSocketsThenDownloads) {
  const std::string content = random_content(777'777, 9);
  add_share({"k2m9", "审批.bin", content, false, true});
  // A main window is registered so the test can see the claim show and focus it.
  shell().add_window("main");
  // The pages' answer: approve whatever the shell is asked about, from another thread.
  std::promise<void> answered;
  std::thread approver;
  // The hook starts the approving thread itself. approver is joined and the hook cleared further
  // down, before the thread, the promise and the hook's captures go out of scope.
  shell().set_event_hook([&](const testing::RecordedEvent& event) {
    if (event.name != "share-download-request") return;
    const std::string asked = event.payload["requestId"];
    approver = std::thread([this, asked, &answered] {
      // Without a time argument, resolve_share_approval uses the present clock.
      EXPECT_TRUE(resolve_share_approval(state(), asked, true).ok());
      answered.set_value();
    });
  });
  auto claim_reply = parse_json_body(
      testing::body_of(get("/s/submit?code=k2m9", "Host: 127.0.0.1\r\nUser-Agent: Probe/2\r\n").bytes));
  ASSERT_TRUE(claim_reply.ok());
  const json claimed = *claim_reply;
  ASSERT_EQ(claimed["data"]["status"], "waiting-approval");
  const std::string id = claimed["data"]["requestId"];
  // The poll waits until the approval is done, so the answer cannot race the check below.
  answered.get_future().wait();
  approver.join();
  shell().set_event_hook(nullptr);

  const auto events = shell().events_named("share-download-request");
  ASSERT_EQ(events.size(), 1u);
  // The payload carries the requester's address as seen on the socket and the User-Agent header
  // from the claim.
  EXPECT_EQ(dump_json(events[0].payload), R"({"fileName":"审批.bin","requestId":")" + id +
                                              R"(","requesterIp":"127.0.0.1","shareId":"k2m9","userAgent":"Probe/2"})");
  // The claim shows the main window and then focuses it, in that order.
  EXPECT_EQ(shell().window_calls(), (std::vector<std::string>{"show:main", "focus:main"}));

  const json approved = get_json("/s/approval-check?requestId=" + id);
  ASSERT_EQ(approved["data"]["status"], "approved") << approved.dump();
  const auto response = testing::split_response(get("/s/dl/" + std::string(approved["data"]["downloadToken"])).bytes);
  EXPECT_EQ(sha256_hex(response.body), sha256_hex(content));
}

TEST_F(ShareApproval, DeadlinePassesOverSockets) {
  add_share({"k2m9", "a.bin", "x", false, true});
  const json claimed = get_json("/s/submit?code=k2m9");
  const std::string id = claimed["data"]["requestId"];
  // Over a real socket, a fresh claim polls as pending.
  EXPECT_EQ(get_json("/s/approval-check?requestId=" + id)["data"]["status"], "pending");
  {
    // Five minutes pass without an answer.
    auto list = state().share_requests.lock();
    // One millisecond in the past, since a poll times out only once the deadline is strictly
    // behind it.
    list->requests()[0].deadline = static_cast<std::int64_t>(now_millis()) - 1;
  }
  auto reply = get("/s/approval-check?requestId=" + id);
  // Over HTTP, the timeout is sent as 408.
  EXPECT_EQ(status_of(reply), "HTTP/1.1 408 Request Timeout");
  EXPECT_EQ(testing::body_of(reply.bytes),
            R"({"code":"SHARE_APPROVAL_TIMEOUT","message":"审核超时，请重新提交","success":false})");
  // A poll with no requestId at all answers 400.
  EXPECT_EQ(status_of(get("/s/approval-check")), "HTTP/1.1 400 Bad Request");
}

}  // namespace
}  // namespace velmaren
