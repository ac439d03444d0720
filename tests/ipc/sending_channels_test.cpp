/*
 * Tests the channels that send to peers: chat messages, direct text, face-to-face text and grant
 * requests, face-to-face mode, file sends and transfer cancellation. Each test dispatches a named
 * channel through dispatch_ipc_channel with a JSON argument array. The peer is a
 * ScriptedHttpServer that records each raw HTTP request and answers a fixed status and body, or a
 * closed port that stands for an unreachable peer. Assertions read the request line, headers and
 * JSON body the peer saw, and the IpcReply, which holds either a JSON value or an error string.
 * The fixture's database, settings, shell events and state are shared, and channels read or change
 * them.
 */
#include "ipc/sending_channels.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/devices.h"
#include "db/settings.h"
#include "ipc/channel_table.h"
#include "support/scripted_http_server.h"
#include "support/state/app_fixture.h"

namespace velmaren::ipc {
namespace {

using testing::ScriptedConnection;
using testing::ScriptedHttpServer;

// Compared as a whole value, so a reply with any extra key would not equal it.
const json kSuccess = {{"success", true}};

// Parses the text after the first blank line that ends the headers, so every captured request
// passed here must contain that CRLFCRLF pair.
json body_of(const std::string& request) { return json::parse(request.substr(request.find("\r\n\r\n") + 4)); }

bool has_header(const std::string& request, const std::string& line) {
  // The leading CRLF anchors the match to the start of a header line, so text inside a longer
  // header or in the body cannot match; passing "Name: value\r\n" pins the whole value.
  return request.find("\r\n" + line) != std::string::npos;
}

// chat_target takes the address from targetIP, then targetIp, then ip, and the port from
// targetPort, then port, else 38888. A targetPort that is out of range, negative or a string gives
// 38888 rather than falling back to port: with targetPort 70000 and port 5000 the result is 38888.
// A non-string address gives an empty ip.
TEST(ChatTargetTest, AddressAndPortMembers) {
  struct Case {
    const char* send;
    const char* ip;
    std::uint16_t port;
  };
  // Wrapped modulo 65536, port 70000 would post the message to port 4464.
  const Case cases[] = {
      {R"({"targetIP":"192.0.2.1","targetIp":"192.0.2.2","ip":"192.0.2.3","targetPort":4000,"port":5000})", "192.0.2.1", 4000},
      {R"({"targetIp":"192.0.2.2","ip":"192.0.2.3","port":5000})", "192.0.2.2", 5000},
      {R"({"ip":"192.0.2.3"})", "192.0.2.3", 38888},
      {R"({"targetIP":7,"ip":"192.0.2.3"})", "", 38888},
      {R"({"targetIP":"192.0.2.1","targetPort":70000,"port":5000})", "192.0.2.1", 38888},
      {R"({"targetIP":"192.0.2.1","targetPort":-1})", "192.0.2.1", 38888},
      {R"({"targetIP":"192.0.2.1","targetPort":"4000","port":5000})", "192.0.2.1", 38888},
      {R"({"targetIP":"192.0.2.1","port":65535})", "192.0.2.1", 65535},
      {R"("not an object")", "", 38888},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.send);
    const ChatTarget target = chat_target(json::parse(c.send));
    EXPECT_EQ(target.ip, c.ip);
    EXPECT_EQ(target.port, c.port);
  }
}

// Runs channels against a full app fixture as the window named "main".
class SendingChannelsTest : public ::testing::Test {
 protected:
  // fixture_ is declared before caller_ and so is built first, which caller_ needs because it is
  // built from fixture_.app().
  SendingChannelsTest() : caller_{fixture_.app(), "main"} {}
  // The default is an empty argument array, the shape of a channel called with no arguments.
  IpcReply call(std::string_view channel, json args = json::array()) {
    return dispatch_ipc_channel(caller_, fixture_.state(), channel, std::move(args));
  }
  testing::AppFixture fixture_;
  IpcCaller caller_;
};

TEST_F(SendingChannelsTest, ChatMessageCarriesTheSenderNameAndTheTargetId) {
  ScriptedHttpServer peer(ScriptedHttpServer::answering(200, R"({"success":true,"data":{}})"));
  fixture_.set_setting("deviceName", "Studio");
  {
    // The lock guard lives only inside this block, because the channel call below takes the same
    // database lock.
    auto db = fixture_.state().db.lock();
    // The stored device's port 38888 differs from peer.port(), yet the expected body names peer-1,
    // so the match that fills targetDeviceId does not depend on the port.
    ASSERT_TRUE(db::upsert_device(*db, {{"id", "peer-1"}, {"name", "P"}, {"ip", "127.0.0.1"}, {"port", 38888}}).ok());
  }
  const json send = {{"targetIP", "127.0.0.1"}, {"targetPort", peer.port()}, {"message", {{"id", "msg-1"}, {"content", "hi"}}}};
  EXPECT_EQ(*call("send-chat-message", json::array({send})), kSuccess);
  ASSERT_EQ(peer.requests().size(), 1u);
  const std::string request = peer.requests()[0];
  // rfind at position 0 returns 0 only when the request starts with this line.
  EXPECT_EQ(request.rfind("POST /api/v1/messages HTTP/1.1\r\n", 0), 0u);
  // The posted body is the "message" object plus sourceDeviceName from the deviceName setting and
  // the looked-up targetDeviceId; targetIP and targetPort are not posted.
  EXPECT_EQ(body_of(request), (json{{"content", "hi"}, {"id", "msg-1"}, {"sourceDeviceName", "Studio"},
                                    {"targetDeviceId", "peer-1"}}));

  // Without "message" the whole argument goes, with the sender's name.
  const json whole = {{"ip", "127.0.0.1"}, {"port", peer.port()}, {"content", "yo"}};
  EXPECT_EQ(*call("send-chat-message", json::array({whole})), kSuccess);
  // at(1) is the second request the same server recorded.
  const json posted = body_of(peer.requests().at(1));
  EXPECT_EQ(posted["content"], "yo");
  EXPECT_EQ(posted["sourceDeviceName"], "Studio");
  // The address keys stay in the body because the whole argument was posted.
  EXPECT_EQ(posted["ip"], "127.0.0.1");
}

// Only a boolean false in "success" counts as failure: its "code" becomes "reason", or "unknown"
// without one. A body without "success", or with the string "false", gives kSuccess.
TEST_F(SendingChannelsTest, ChatMessageReplies) {
  struct Case {
    const char* answer;
    json reply;
  };
  const Case cases[] = {
      {R"({"success":false,"code":"AUTH_NOT_BOUND","message":"Device is not bound"})",
       {{"reason", "AUTH_NOT_BOUND"}, {"success", false}}},
      {R"({"success":false})", {{"reason", "unknown"}, {"success", false}}},
      {R"({"stored":1})", kSuccess},
      {R"({"success":"false"})", kSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ScriptedHttpServer peer(ScriptedHttpServer::answering(200, c.answer));
    const json send = {{"targetIP", "127.0.0.1"}, {"targetPort", peer.port()}, {"message", {{"id", "m"}}}};
    EXPECT_EQ(*call("send-chat-message", json::array({send})), c.reply);
  }
  // A peer that cannot be reached still gives an ok reply, with success false and an error text,
  // not a rejected call.
  IpcReply unreachable =
      call("send-chat-message", json::array({{{"targetIP", "127.0.0.1"}, {"targetPort", ScriptedHttpServer::closed_port()}}}));
  ASSERT_TRUE(unreachable.ok());
  EXPECT_EQ((*unreachable)["success"], false);
  EXPECT_TRUE((*unreachable)["error"].is_string());

  // Throwing while the guard is held poisons the database lock; every later lock attempt fails
  // with the text checked below.
  try {
    auto db = fixture_.state().db.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  // The call is rejected rather than answered with success false, so lock failures surface
  // differently from peer failures.
  IpcReply refused = call("send-chat-message", json::array({{{"targetIP", "127.0.0.1"}}}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "poisoned lock: another task failed inside");
}

// Arguments are address, port, text and an optional target id. An AUTH_NOT_BOUND refusal is
// returned as the peer's body unchanged, with "unbound": true added.
TEST_F(SendingChannelsTest, TextToDeviceMarksAnUnboundSender) {
  ScriptedHttpServer refusing(
      ScriptedHttpServer::answering(403, R"({"success":false,"code":"AUTH_NOT_BOUND","message":"Device is not bound","service":"velmaren"})"));
  IpcReply reply = call("send-text-to-device", json::array({"127.0.0.1", refusing.port(), "hello"}));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, json::parse(R"({"success":false,"code":"AUTH_NOT_BOUND","message":"Device is not bound",
                                   "service":"velmaren","unbound":true})"));
  const json body = body_of(refusing.requests().at(0));
  // With no fourth argument the target id is posted as null.
  EXPECT_EQ(body["targetDeviceId"], nullptr);
  EXPECT_EQ(body["content"], "hello");
  EXPECT_EQ(body["type"], "text");
  EXPECT_EQ(body["isDirectSend"], true);
  EXPECT_EQ(body["sourceDeviceId"], fixture_.state().device_id);
  EXPECT_TRUE(body["timestamp"].is_number_unsigned());

  ScriptedHttpServer accepting(ScriptedHttpServer::answering(200, R"({"success":true})"));
  // The fourth argument goes into the body as given, even as the number 42.
  EXPECT_EQ(*call("send-text-to-device", json::array({"127.0.0.1", accepting.port(), "x", 42})), kSuccess);
  EXPECT_EQ(body_of(accepting.requests().at(0))["targetDeviceId"], 42);

  IpcReply unreachable = call("send-text-to-device", json::array({"127.0.0.1", ScriptedHttpServer::closed_port(), "x"}));
  EXPECT_EQ((*unreachable)["success"], false);
  EXPECT_TRUE((*unreachable)["error"].is_string());
}

// Arguments are address, port, text, target id, token and transfer id. An empty token sends no
// X-F2F-Token header, and an empty transfer id is replaced by "f2f-text-" followed by 13 or more
// digits. The reply is the peer's body as it came.
TEST_F(SendingChannelsTest, FaceToFaceTextTokenAndTransferId) {
  ScriptedHttpServer peer(ScriptedHttpServer::answering(200, R"({"success":true,"data":{"id":"t"}})"));
  IpcReply reply = call("send-f2f-text", json::array({"127.0.0.1", peer.port(), "hi", "dev-9", "", ""}));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, json::parse(R"({"success":true,"data":{"id":"t"}})"));
  const std::string first = peer.requests().at(0);
  EXPECT_FALSE(has_header(first, "X-F2F-Token:"));
  EXPECT_TRUE(std::regex_search(first, std::regex("\r\nX-Transfer-Id: f2f-text-[0-9]{13,}\r\n"))) << first;
  EXPECT_EQ(body_of(first)["targetDeviceId"], "dev-9");

  // A non-string target id such as 5 is posted as an empty string, unlike send-text-to-device.
  ASSERT_TRUE(call("send-f2f-text", json::array({"127.0.0.1", peer.port(), "hi", 5, "tok-1", "tx-1"})).ok());
  const std::string second = peer.requests().at(1);
  EXPECT_TRUE(has_header(second, "X-F2F-Token: tok-1\r\n")) << second;
  EXPECT_TRUE(has_header(second, "X-Transfer-Id: tx-1\r\n")) << second;
  EXPECT_EQ(body_of(second)["targetDeviceId"], "");

  // Unlike the bound-device posts, an unreachable face-to-face peer rejects the call.
  EXPECT_FALSE(call("send-f2f-text", json::array({"127.0.0.1", ScriptedHttpServer::closed_port(), "hi"})).ok());
}

TEST_F(SendingChannelsTest, GrantRequestCarriesThisDeviceAndRejectsWhenUnreachable) {
  ScriptedHttpServer peer(ScriptedHttpServer::answering(200, R"({"success":true,"data":{"token":"f2f-token-x","expiresAt":1}})"));
  IpcReply reply = call("request-f2f-grant", json::array({"127.0.0.1", peer.port()}));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ((*reply)["data"]["token"], "f2f-token-x");
  const std::string request = peer.requests().at(0);
  EXPECT_EQ(request.rfind("POST /api/v1/f2f/request HTTP/1.1\r\n", 0), 0u);
  const json body = body_of(request);
  // The grant request body holds exactly one key, "device", carrying this device's id.
  EXPECT_EQ(body.size(), 1u);
  EXPECT_EQ(body["device"]["id"], fixture_.state().device_id);
  EXPECT_FALSE(has_header(request, "X-F2F-Token:"));

  IpcReply unreachable = call("request-f2f-grant", json::array({"127.0.0.1", ScriptedHttpServer::closed_port()}));
  EXPECT_FALSE(unreachable.ok());
}

// Only the boolean true turns the mode on: the string "true" turns it off. Each reply reports the
// state that results.
TEST_F(SendingChannelsTest, FaceToFaceMode) {
  EXPECT_EQ(*call("get-f2f-active"), (json{{"active", false}, {"success", true}}));
  EXPECT_EQ(*call("set-f2f-active", json::array({true})), (json{{"active", true}, {"success", true}}));
  EXPECT_EQ(*call("get-f2f-active"), (json{{"active", true}, {"success", true}}));
  EXPECT_EQ(*call("set-f2f-active", json::array({"true"})), (json{{"active", false}, {"success", true}}));
  EXPECT_FALSE(fixture_.state().f2f_active.load());
}

// File sends always answer, with a list of results for each file. An empty or missing list gives
// no results and success false. Only send-files adds "unbound", set to false here.
TEST_F(SendingChannelsTest, FileSendsAnswerPerFileAndNeverReject) {
  EXPECT_EQ(*call("send-files", json::array({"127.0.0.1", 38888, json::array(), json::array()})),
            (json{{"results", json::array()}, {"success", false}, {"unbound", false}}));
  EXPECT_EQ(*call("send-f2f-files", json::array({"127.0.0.1", 38888, json::array(), json::array(), "tok"})),
            (json{{"results", json::array()}, {"success", false}}));
  EXPECT_EQ(*call("send-files"), (json{{"results", json::array()}, {"success", false}, {"unbound", false}}));

  const std::string missing = fixture_.dir().file("missing.bin");
  // A missing file to a closed port still yields one result that names its path and reports
  // failure.
  IpcReply files = call("send-files", json::array({"127.0.0.1", ScriptedHttpServer::closed_port(), json::array({missing}), json::array({"t-1"})}));
  ASSERT_TRUE(files.ok()) << files.error();
  ASSERT_EQ((*files)["results"].size(), 1u);
  EXPECT_EQ((*files)["results"][0]["success"], false);
  EXPECT_EQ((*files)["results"][0]["path"], missing);
  EXPECT_EQ((*files)["success"], false);

  IpcReply one = call("send-file", json::array({"127.0.0.1", ScriptedHttpServer::closed_port(), missing, "t-2"}));
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_EQ((*one)["success"], false);
  EXPECT_TRUE((*one)["error"].is_string());
}

// Cancelling a named transfer marks it in the state's transfer table and emits one
// transfer-progress event with status "cancelled" and cancelledByPeer false.
TEST_F(SendingChannelsTest, CancelMarksAndReportsANamedTransfer) {
  EXPECT_EQ(*call("cancel-transfer", json::array({"tx-9"})), kSuccess);
  EXPECT_TRUE(is_transfer_cancelled(fixture_.state().transfers, "tx-9"));
  const auto events = fixture_.shell().events_named("transfer-progress");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["status"], "cancelled");
  EXPECT_EQ(events[0].payload["cancelledByPeer"], false);

  // A missing, empty or non-string id still answers success but marks nothing and emits no event.
  for (const json& args : {json::array(), json::array({""}), json::array({7})}) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(*call("cancel-transfer", args), kSuccess);
  }
  EXPECT_EQ(fixture_.shell().events_named("transfer-progress").size(), 1u);
  // Marking a cancellation adds nothing to the active transfers list.
  EXPECT_EQ(*call("get-active-transfers"), json::array());
}

TEST_F(SendingChannelsTest, MissingOrMistypedArgumentsFailAsPeerFailures) {
  struct Case {
    const char* channel;
    json args;
    bool rejects;
  };
  // No address is an address the client refuses before connecting: bound-device posts answer a
  // failure object, face-to-face posts reject, file sends answer per file.
  const Case cases[] = {
      {"send-chat-message", json::array(), false},
      {"send-chat-message", json::array({5}), false},
      {"send-text-to-device", json::array(), false},
      {"send-text-to-device", json::array({5, "x", 7}), false},
      {"send-f2f-text", json::array(), true},
      {"request-f2f-grant", json::array({nullptr, nullptr}), true},
      {"send-file", json::array(), false},
      {"send-f2f-files", json::array({5, 5, "not a list"}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.channel) + " " + c.args.dump());
    IpcReply reply = call(c.channel, c.args);
    if (c.rejects) {
      ASSERT_FALSE(reply.ok());
      // Rejections from a missing address must begin with "invalid address".
      EXPECT_EQ(reply.error().rfind("invalid address", 0), 0u) << reply.error();
      continue;
    }
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ((*reply)["success"], false) << reply->dump();
  }
}

}  // namespace
}  // namespace velmaren::ipc
