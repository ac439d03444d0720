// Share links through the channels, over a real database file: creation and its defaults, the
// code's alphabet and draw, switching, changing and removing links, and approvals.
#include "ipc/share_channels.h"

#include <fstream>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "db/shares.h"
#include "ipc/share_link.h"
#include "support/ipc/ipc_db_fixture.h"

namespace velmaren::testing {
namespace {

// Adds a helper that creates a share link, and a counter for list-update events.
class ShareChannelsTest : public IpcDbTest {
 public:
  json create(json args) {
    ipc::IpcReply reply = call("create-share-link", std::move(args));
    EXPECT_TRUE(reply.ok()) << reply.error();
    // A failed creation records a test failure but returns null, so the case can carry on and
    // report more.
    return reply.ok() ? *reply : json();
  }
  // Counts the share-list-updated events emitted so far; the tests below use it to count how many
  // events each channel emits.
  std::size_t list_events() { return shell_.events_named(std::string(ipc::kShareListUpdatedEvent)).size(); }
};

TEST(ShareCodeTest, CodesAreFourCharactersOfTheAlphabetAndUseAllOfIt) {
  std::set<char> seen;
  // 2000 codes give 8000 characters, which is enough to expect every one of the 32 alphabet
  // characters to appear.
  for (int i = 0; i < 2000; ++i) {
    const std::string code = ipc::random_share_code();
    ASSERT_EQ(code.size(), 4u);
    for (char c : code) {
      ASSERT_NE(ipc::kShareCodeAlphabet.find(c), std::string_view::npos) << code;
      seen.insert(c);
    }
  }
  EXPECT_EQ(seen.size(), 32u);
  // The characters named here must never appear in a code.
  for (char excluded : {'0', '1', 'l', 'o'}) EXPECT_EQ(seen.count(excluded), 0u);
}

// share_file_name takes the last meaningful path component and falls back to "file" when there is
// none. Empty text, the root, ".." and a name whose bytes are not readable text all give "file",
// while a trailing "/" or "." steps back to "b".
TEST(ShareCodeTest, FileNamesOfPaths) {
  const struct {
    std::string path;
    std::string name;
  } cases[] = {
      {"/home/u/Report.pdf", "Report.pdf"}, {"", "file"},         {"/", "file"}, {"/home/u/..", "file"},
      {"a/b/", "b"},                        {"a/b/.", "b"},       {"~/x.txt", "x.txt"},
      {std::string("/tmp/bad\xff\xfe", 10), "file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ipc::share_file_name(c.path), c.name);
  }
}

TEST_F(ShareChannelsTest, CreationDefaultsRowUrlAndOneEvent) {
  const std::string path = dir_.file("Report.pdf");
  { std::ofstream(path) << "12345"; }
  const json reply = create(json::array({path}));
  ASSERT_EQ(reply["success"], true);
  const std::string url = reply["url"];
  // The character ranges match the alphabet, which excludes the characters checked above.
  EXPECT_TRUE(std::regex_match(url, std::regex("^http://[0-9.]+:38888/s/[2-9a-kmnp-z]{4}$"))) << url;
  const json& share = reply["share"];
  const std::string code = share["shareId"];
  EXPECT_EQ(url.substr(url.size() - 4), code);
  EXPECT_EQ(share["fileName"], "Report.pdf");
  EXPECT_EQ(share["filePath"], path);
  EXPECT_EQ(share["url"], url);
  EXPECT_EQ(share["oneTime"], true);
  EXPECT_EQ(share["requireApproval"], true);
  EXPECT_EQ(share["active"], true);
  EXPECT_EQ(share["downloadCount"], 0);
  // Concatenates one_time, require_approval, active and download_count in that order, so "1110"
  // means three true flags and no downloads.
  EXPECT_EQ(row_value("SELECT one_time || require_approval || active || download_count FROM shared_files WHERE id = '" +
                      code + "'"),
            "1110");
  EXPECT_EQ(row_value("SELECT created_at = updated_at AND created_at = " + share["createdAt"].dump() +
                      " FROM shared_files WHERE id = '" + code + "'"),
            "1");
  // The five bytes written above are recorded as the file's size.
  EXPECT_EQ(row_value("SELECT size FROM files WHERE path = '" + path + "'"), "5");
  const auto events = shell_.events_named("share-list-updated");
  ASSERT_EQ(events.size(), 1u);
  // Exactly one event is emitted, and it carries a null payload.
  EXPECT_TRUE(events[0].payload.is_null());

  // The list shows it with the same url.
  ipc::IpcReply listed = call("get-share-links");
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ((*listed)["shares"].size(), 1u);
  EXPECT_EQ((*listed)["shares"][0]["url"], url);
  EXPECT_EQ((*listed)["success"], true);
}

// Only booleans set the two flags; "no" and 0 leave both at their default of true. A missing or
// non-string path gives the name "file".
TEST_F(ShareChannelsTest, CreationArgumentsOfEveryShape) {
  const struct {
    const char* args;
    const char* file_name;
    const char* flags;  // one_time, require_approval
  } cases[] = {
      {R"(["/nowhere/a.bin", false, false])", "a.bin", "00"},
      {R"(["/nowhere/a.bin", true, false])", "a.bin", "10"},
      {R"(["/nowhere/a.bin", "no", 0])", "a.bin", "11"},
      {R"([])", "file", "11"},
      {R"([42, null])", "file", "11"},
  };
  std::set<std::string> codes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const json reply = create(json::parse(c.args));
    const std::string code = reply["share"]["shareId"];
    // Each creation gets a code not used before.
    EXPECT_TRUE(codes.insert(code).second);
    EXPECT_EQ(reply["share"]["fileName"], c.file_name);
    EXPECT_EQ(row_value("SELECT one_time || require_approval FROM shared_files WHERE id = '" + code + "'"), c.flags);
  }
  // One files row per path, shared by the links to it; a missing file counts 0 bytes.
  EXPECT_EQ(row_value("SELECT COUNT(DISTINCT file_id) FROM shared_files"), "2");
  EXPECT_EQ(row_value("SELECT size FROM files WHERE path = '/nowhere/a.bin'"), "0");
  // One event is emitted per creation.
  EXPECT_EQ(list_events(), 5u);
}

TEST_F(ShareChannelsTest, ATakenCodeIsDrawnAgainAndTheDrawIsCapped) {
  const json first = create(json::array({"/nowhere/x"}));
  const std::string taken = first["share"]["shareId"];
  std::vector<std::string> script = {taken, taken, "zzzz"};
  std::size_t next = 0;
  // The injected draw returns the script's entries in order and then repeats the last, so the
  // taken code is drawn twice before "zzzz" is free; next ends at 3.
  ipc::IpcReply again = ipc::create_share_link(app_, *state_, json::array({"/nowhere/y"}),
                                               [&] { return script[std::min(next++, script.size() - 1)]; });
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ((*again)["share"]["shareId"], "zzzz");
  EXPECT_EQ(next, 3u);

  int draws = 0;
  // A draw that always returns a taken code is called exactly kMaxShareCodeDraws times before the
  // channel gives up.
  ipc::IpcReply exhausted = ipc::create_share_link(app_, *state_, json::array({"/nowhere/z"}), [&] {
    ++draws;
    return taken;
  });
  ASSERT_FALSE(exhausted.ok());
  EXPECT_EQ(exhausted.error(), "no free share code after 10000 draws");
  EXPECT_EQ(draws, ipc::kMaxShareCodeDraws);
  // The failed creation writes no share row and no files row for its path, and emits no event, so
  // the count stays at 2.
  EXPECT_EQ(row_value("SELECT COUNT(*) FROM shared_files"), "2");
  EXPECT_EQ(row_value("SELECT COUNT(*) FROM files WHERE path = '/nowhere/z'"), "0");
  EXPECT_EQ(list_events(), 2u);
}

// Each toggle flips active.
TEST_F(ShareChannelsTest, ToggleTwiceChangePropertiesAndRemoveWithTokens) {
  const std::string code = create(json::array({"/nowhere/x"}))["share"]["shareId"];
  const std::string active = "SELECT active FROM shared_files WHERE id = '" + code + "'";
  ASSERT_TRUE(call("toggle-share-active", json::array({code})).ok());
  EXPECT_EQ(row_value(active), "0");
  ASSERT_TRUE(call("toggle-share-active", json::array({code})).ok());
  EXPECT_EQ(row_value(active), "1");

  const struct {
    const char* props;
    const char* flags;
  } cases[] = {
      {R"({"shareId": "CODE", "oneTime": false})", "01"},
      {R"({"shareId": "CODE", "requireApproval": false, "oneTime": "yes"})", "00"},
      {R"({"shareId": "CODE", "oneTime": true, "requireApproval": true})", "11"},
      {R"({"shareId": "CODE"})", "11"},
      {R"("CODE")", "11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.props);
    std::string props = c.props;
    props.replace(props.find("CODE"), 4, code);
    ipc::IpcReply reply = call("update-share-property", json::array({json::parse(props)}));
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, json({{"success", true}}));
    EXPECT_EQ(row_value("SELECT one_time || require_approval FROM shared_files WHERE id = '" + code + "'"), c.flags);
  }

  {
    // The lock is released at the end of the block, before the channel below takes it again.
    auto db = state_->db.lock();
    for (const char* token : {"dl_a", "dl_b"}) {
      ASSERT_TRUE(db::save_download_token(*db, {{"id", token}, {"shareId", code}, {"expiresAt", 1}, {"used", false}})
                      .ok());
    }
    // A token for another code must survive the removal.
    ASSERT_TRUE(
        db::save_download_token(*db, {{"id", "dl_other"}, {"shareId", "zzzz"}, {"expiresAt", 1}, {"used", false}}).ok());
  }
  ASSERT_TRUE(call("remove-share-link", json::array({code})).ok());
  EXPECT_EQ(row_value("SELECT COUNT(*) FROM shared_files"), "0");
  EXPECT_EQ(row_value("SELECT group_concat(id) FROM download_tokens"), "dl_other");
  // The file's row stays; an unknown or missing code is no failure.
  EXPECT_EQ(row_value("SELECT COUNT(*) FROM files"), "1");
  // Unknown, missing or non-string codes still answer success for both channels.
  for (const char* args : {R"(["none"])", R"([])", R"([7])"}) {
    SCOPED_TRACE(args);
    for (const char* channel : {"remove-share-link", "toggle-share-active"}) {
      ipc::IpcReply reply = call(channel, json::parse(args));
      ASSERT_TRUE(reply.ok()) << reply.error();
      EXPECT_EQ(*reply, json({{"success", true}}));
    }
  }
  // One creation, two toggles, five updates and one removal, plus six calls in the loop above,
  // give 15 events; calls that change nothing still emit.
  EXPECT_EQ(list_events(), 1u + 2u + 5u + 1u + 6u);
}

// Approving stores a download token valid for 300000 ms. Rejecting, or a non-boolean "approved"
// such as "yes", marks the request rejected without a token. An unknown id, no argument or a bare
// string answers success and changes nothing.
TEST_F(ShareChannelsTest, ApprovalThroughTheChannelStoresAFiveMinuteToken) {
  const std::string code = create(json::array({"/nowhere/x"}))["share"]["shareId"];
  auto add_request = [&](const std::string& id) {
    ShareDownloadRequest request;
    request.request_id = id;
    request.share_id = code;
    request.status = "pending";
    const auto now = static_cast<std::int64_t>(now_millis());
    // The deadline keeps the request findable at the "now" used for each lookup below.
    request.deadline = now + kShareApprovalLifetimeMs;
    state_->share_requests.lock()->append(std::move(request), now);
  };
  add_request("req_yes");
  add_request("req_no");
  add_request("req_default");

  const std::uint64_t before = now_millis();
  ipc::IpcReply approved =
      call("resolve-share-approval", json::parse(R"([{"requestId": "req_yes", "approved": true}])"));
  const std::uint64_t after = now_millis();
  ASSERT_TRUE(approved.ok()) << approved.error();
  EXPECT_EQ(*approved, json({{"success", true}}));
  ASSERT_TRUE(call("resolve-share-approval", json::parse(R"([{"requestId": "req_no", "approved": false}])")).ok());
  ASSERT_TRUE(call("resolve-share-approval", json::parse(R"([{"requestId": "req_default", "approved": "yes"}])")).ok());
  for (const char* args : {R"([{"requestId": "req_unknown", "approved": true}])", R"([])", R"(["req_yes"])"}) {
    SCOPED_TRACE(args);
    ipc::IpcReply reply = call("resolve-share-approval", json::parse(args));
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, json({{"success", true}}));
  }

  std::string token;
  {
    auto requests = state_->share_requests.lock();
    const auto now = static_cast<std::int64_t>(now_millis());
    ShareDownloadRequest* yes = requests->find("req_yes", now);
    ASSERT_NE(yes, nullptr);
    EXPECT_EQ(yes->status, "approved");
    ASSERT_TRUE(yes->download_token.has_value());
    token = *yes->download_token;
    // Tokens are "dl_" followed by 32 lowercase hex digits.
    EXPECT_TRUE(std::regex_match(token, std::regex("^dl_[0-9a-f]{32}$"))) << token;
    EXPECT_EQ(requests->find("req_no", now)->status, "rejected");
    EXPECT_EQ(requests->find("req_default", now)->status, "rejected");
    EXPECT_FALSE(requests->find("req_no", now)->download_token.has_value());
  }
  EXPECT_EQ(row_value("SELECT COUNT(*) FROM download_tokens"), "1");
  EXPECT_EQ(row_value("SELECT share_id || ' ' || used FROM download_tokens WHERE id = '" + token + "'"), code + " 0");
  const std::int64_t expires = std::stoll(row_value("SELECT expires_at FROM download_tokens"));
  // Expiry lies 300000 ms after some moment between the call's start and end.
  EXPECT_GE(expires, static_cast<std::int64_t>(before) + 300'000);
  EXPECT_LE(expires, static_cast<std::int64_t>(after) + 300'000);
  EXPECT_EQ(row_value("SELECT expires_at - created_at FROM download_tokens"), "300000");
  // Approvals do not change the list.
  EXPECT_EQ(list_events(), 1u);
}

// With the database lock poisoned, every share channel rejects with kPoisonedLockError; the
// existing link keeps its row and flags and no event is emitted.
TEST_F(ShareChannelsTest, PoisonedLocksRejectAndNothingIsWrittenOrEmitted) {
  const std::string code = create(json::array({"/nowhere/x"}))["share"]["shareId"];
  shell_.clear();
  poison_db();
  const struct {
    const char* channel;
    json args;
  } cases[] = {
      {"get-share-links", json::array()},
      {"create-share-link", json::array({"/nowhere/new"})},
      {"remove-share-link", json::array({code})},
      {"toggle-share-active", json::array({code})},
      {"update-share-property", json::array({{{"shareId", code}, {"oneTime", false}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    ipc::IpcReply reply = call(c.channel, c.args);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), kPoisonedLockError);
  }
  // Concatenates the row count with one_time and active, so "111" means one row, still one-time
  // and still active.
  EXPECT_EQ(row_value("SELECT COUNT(*) || one_time || active FROM shared_files"), "111");
  EXPECT_EQ(row_value("SELECT COUNT(*) FROM files"), "1");
  EXPECT_TRUE(shell_.events().empty());

  // An approval takes the request list first; with the database poisoned the request stays
  // approved but no token is stored.
  ShareDownloadRequest request;
  request.request_id = "req_1";
  request.share_id = code;
  request.status = "pending";
  const auto now = static_cast<std::int64_t>(now_millis());
  request.deadline = now + kShareApprovalLifetimeMs;
  state_->share_requests.lock()->append(std::move(request), now);
  ipc::IpcReply approval = call("resolve-share-approval", json::parse(R"([{"requestId": "req_1", "approved": true}])"));
  ASSERT_FALSE(approval.ok());
  EXPECT_EQ(approval.error(), kPoisonedLockError);
  EXPECT_EQ(row_value("SELECT COUNT(*) FROM download_tokens"), "0");
}

TEST_F(ShareChannelsTest, ADatabaseErrorRejectsWithItsTextAndEmitsNothing) {
  const std::string code = create(json::array({"/nowhere/x"}))["share"]["shareId"];
  shell_.clear();
  // The trigger aborts any delete from download_tokens with its own message text.
  run_sql("CREATE TRIGGER refuse_token_delete BEFORE DELETE ON download_tokens BEGIN SELECT RAISE(ABORT, 'tokens locked'); END");
  // A trigger fires once for each row deleted, so this stored token is what makes the removal
  // reach the trigger.
  run_sql("INSERT INTO download_tokens (id, share_id, expires_at, used, created_at, updated_at) VALUES ('dl_t', '" +
          code + "', 1, 0, 1, 1)");
  ipc::IpcReply removed = call("remove-share-link", json::array({code}));
  ASSERT_FALSE(removed.ok());
  // The reply carries the database's error text unchanged.
  EXPECT_EQ(removed.error(), "tokens locked");
  EXPECT_TRUE(shell_.events().empty());
}

}  // namespace
}  // namespace velmaren::testing
