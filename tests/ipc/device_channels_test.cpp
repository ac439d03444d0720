/*
 * Tests the device IPC channels: probing a peer's info and heartbeat endpoints, refusing malformed
 * addresses, describing this device and its network, keeping the bound and known device sets,
 * unbind and meta-update notices, LAN scans and pairing. Each channel is run through
 * dispatch_ipc_channel against an AppFixture whose recording shell captures emitted events and
 * window calls. ScriptedHttpServer plays the remote peer and records its requests and connection
 * count. Scans go through start_lan_scan with an injected DiscoveryEnv so interfaces and probes
 * stay in-process. PairingTest has B, its own fixture, pair with A, the peer served by its base
 * class.
 */
#include "ipc/device_channels.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/identity.h"
#include "db/devices.h"
#include "db/keys.h"
#include "http_server/listener.h"
#include "ipc/channel_table.h"
#include "support/http_server/served_peer_fixture.h"
#include "support/scripted_http_server.h"
#include "support/state/app_fixture.h"

namespace velmaren::ipc {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedConnection;
using testing::ScriptedHttpServer;

// The plain reply of the channels that only change state; tests compare whole replies against it,
// so any extra field fails them.
const json kSuccess = {{"success", true}};

// Each test gets a fresh AppFixture; caller_ is built from it in the constructor, which works
// because fixture_ is declared before caller_ and so is constructed first.
class DeviceChannelsTest : public ::testing::Test {
 protected:
  DeviceChannelsTest() : caller_{fixture_.app(), "main"} {}
  // Arguments default to an empty array, the form a channel receives when the page passes none.
  IpcReply call(std::string_view channel, json args = json::array()) {
    return dispatch_ipc_channel(caller_, fixture_.state(), channel, std::move(args));
  }
  testing::RecordingShell& shell() { return fixture_.shell(); }
  // Reads a device's column through list_devices under the database lock and returns it dumped as
  // JSON text, so strings compare with their quotes ("\"desk\"") and numbers without ("38888");
  // "<absent>" and "<no device>" keep the two misses apart from any dumped value.
  std::string device_column(const std::string& column, const std::string& id) {
    auto db = fixture_.state().db.lock();
    const json devices = db::list_devices(*db).value();
    for (const json& device : devices) {
      if (device.value("id", "") == id) return device.contains(column) ? device[column].dump() : "<absent>";
    }
    return "<no device>";
  }
  // An ASSERT inside this void helper ends only the helper, not the calling test.
  void store_device(const std::string& id, const std::string& ip, int port) {
    auto db = fixture_.state().db.lock();
    ASSERT_TRUE(db::upsert_device(*db, {{"id", id}, {"name", id}, {"ip", ip}, {"port", port}}).ok());
  }

  testing::AppFixture fixture_;
  IpcCaller caller_;
};

// Every peer answer must give probe-ip and fetch-device-info the same reply: the normalised device
// under both "data" and "device", with success true even when the peer said false. The device is
// the answer's "data" when present, else the whole answer. A boolean from either flag fills both.
// A null or non-boolean f2fActive makes both false even beside isF2fActive true. A non-object
// "data" such as [1,2] passes unchanged.
TEST_F(DeviceChannelsTest, ProbeNormalisesTheFaceToFaceFlags) {
  struct Case {
    const char* answer;
    const char* device;
  };
  // The pages read "f2fActive"; a peer that sends only "isF2fActive", or null, must not make
  // them guess.
  const Case cases[] = {
      {R"({"success":true,"data":{"id":"p","isF2fActive":true}})", R"({"f2fActive":true,"id":"p","isF2fActive":true})"},
      {R"({"data":{"f2fActive":null,"isF2fActive":true}})", R"({"f2fActive":false,"isF2fActive":false})"},
      {R"({"f2fActive":true})", R"({"f2fActive":true,"isF2fActive":true})"},
      {R"({"data":{"f2fActive":"yes"}})", R"({"f2fActive":false,"isF2fActive":false})"},
      {R"({"data":[1,2]})", R"([1,2])"},
      {R"({"success":false,"code":"NOT_FOUND"})", R"({"code":"NOT_FOUND","f2fActive":false,"isF2fActive":false,"success":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // A fresh peer per case answers every request with status 200 and this body.
    ScriptedHttpServer peer(ScriptedHttpServer::answering(200, c.answer));
    for (const char* channel : {"probe-ip", "fetch-device-info"}) {
      SCOPED_TRACE(channel);
      IpcReply reply = call(channel, json::array({"127.0.0.1", peer.port()}));
      ASSERT_TRUE(reply.ok()) << reply.error();
      const json device = json::parse(c.device);
      EXPECT_EQ(*reply, (json{{"data", device}, {"device", device}, {"success", true}}));
    }
  }
}

TEST_F(DeviceChannelsTest, ProbeSendsTheInfoRequestWithTheArgumentsPortAndTimeout) {
  ScriptedHttpServer peer(ScriptedHttpServer::answering(200, R"({"data":{"id":"p"}})"));
  // The third argument is the time-out the channel passes to the client.
  ASSERT_TRUE(call("probe-ip", json::array({"127.0.0.1", peer.port(), 2000}))->at("success").get<bool>());
  ASSERT_EQ(peer.requests().size(), 1u);
  const std::string request = peer.requests()[0];
  // rfind with position 0 only matches at the start, so this checks that the request line comes
  // first.
  EXPECT_EQ(request.rfind("GET /api/v1/info HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("Host: 127.0.0.1:" + std::to_string(peer.port()) + "\r\n"), std::string::npos);
  EXPECT_NE(request.find("Accept: application/json\r\n"), std::string::npos);

  // A time-out of 0 fails in the client, before any connection.
  IpcReply zero = call("probe-ip", json::array({"127.0.0.1", peer.port(), 0}));
  EXPECT_EQ((*zero)["success"], false);
  // Still one connection, the one from the first probe: the zero time-out call never reached the
  // peer.
  EXPECT_EQ(peer.connections(), 1u);

  // A port past 65535 is the default port, not this one wrapped; a stalled peer is given up
  // after the caller's time-out.
  ScriptedHttpServer stalled([](ScriptedConnection& connection) { connection.hold(); });
  // Truncating to 16 bits is the wrap to avoid: with stalled on port 40000, 65536 + 40000 =
  // 105536, which truncates back to 40000.
  const std::uint16_t wrapped = static_cast<std::uint16_t>(stalled.port());
  IpcReply big = call("probe-ip", json::array({"127.0.0.1", 65536 + wrapped, 300}));
  EXPECT_EQ((*big)["success"], false);
  // No connection reached stalled, so the out-of-range port was not wrapped onto it.
  EXPECT_EQ(stalled.connections(), 0u);
  const auto start = std::chrono::steady_clock::now();
  IpcReply slow = call("probe-ip", json::array({"127.0.0.1", stalled.port(), 300}));
  EXPECT_EQ((*slow)["success"], false);
  EXPECT_TRUE((*slow)["error"].is_string());
  // The bound leaves slack above the 300 ms time-out for scheduling and connection setup.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);
  // Lets go of the connection the handler held with hold() above.
  stalled.release();
}

// Any JSON answer counts as alive, even a 404 error body; an unreachable port or missing arguments
// give false, not a failed reply.
TEST_F(DeviceChannelsTest, HeartbeatIsTrueForAnyJsonAnswer) {
  ScriptedHttpServer missing(ScriptedHttpServer::answering(404, R"({"success":false,"code":"NOT_FOUND"})"));
  EXPECT_EQ(*call("check-device-heartbeat", json::array({"127.0.0.1", missing.port()})), true);
  ASSERT_EQ(missing.requests().size(), 1u);
  EXPECT_EQ(missing.requests()[0].rfind("GET /api/v1/heartbeat HTTP/1.1\r\n", 0), 0u);
  // closed_port() yields a port with nothing listening, so the connection is refused.
  EXPECT_EQ(*call("check-device-heartbeat", json::array({"127.0.0.1", ScriptedHttpServer::closed_port()})), false);
  EXPECT_EQ(*call("check-device-heartbeat", json::array()), false);
}

// Each case is checked on all four network channels; probe and fetch fail with an "invalid
// address" error, the heartbeat is false, and send-pair-request still succeeds as a reply but is
// not accepted. A host name such as "localhost" and the empty string are refused as well as the
// injected forms.
TEST_F(DeviceChannelsTest, AnAddressThatIsNoPlainHostNeverConnects) {
  ScriptedHttpServer peer(ScriptedHttpServer::answering(200, R"({"accepted":true})"));
  // Put into the request line's Host header, these would write headers of their own.
  for (std::string ip : {"127.0.0.1/evil", "127.0.0.1 x", "127.0.0.1\r\nX-Injected: 1", "", "localhost"}) {
    SCOPED_TRACE(ip);
    const json args = json::array({ip, peer.port()});
    IpcReply probe = call("probe-ip", args);
    EXPECT_EQ((*probe)["success"], false);
    EXPECT_EQ((*probe)["error"].get<std::string>().rfind("invalid address", 0), 0u);
    EXPECT_EQ((*call("fetch-device-info", args))["success"], false);
    EXPECT_EQ(*call("check-device-heartbeat", args), false);
    IpcReply paired = call("send-pair-request", args);
    ASSERT_TRUE(paired.ok()) << paired.error();
    EXPECT_EQ((*paired)["accepted"], false);
    EXPECT_EQ((*paired)["reason"].get<std::string>().rfind("invalid address", 0), 0u);
  }
  // Counted over every case and channel: none opened a connection to the peer.
  EXPECT_EQ(peer.connections(), 0u);
}

TEST_F(DeviceChannelsTest, ThisDeviceLocaleAndNetwork) {
  IpcReply device = call("get-current-device");
  ASSERT_TRUE(device.ok()) << device.error();
  EXPECT_EQ((*device)["id"], fixture_.state().device_id);
  // Twelve fields pin the description's shape; the pair request body is expected to carry the same
  // count.
  EXPECT_EQ(device->size(), 12u);

  IpcReply locale = call("get-system-locale");
  ASSERT_TRUE(locale->is_string());

  IpcReply wifi = call("get-wifi-info");
  ASSERT_TRUE(wifi.ok());
  EXPECT_EQ((*wifi)["isPrivate"], true);
  // The reply's ssid is expected to be the interface name.
  EXPECT_EQ((*wifi)["ssid"], (*wifi)["interfaceName"]);
  EXPECT_EQ((*wifi)["ip"], get_local_ip());
  EXPECT_EQ(wifi->size(), 4u);

  // Under this fixture the port is not reported as taken.
  EXPECT_EQ(*call("check-port-occupied"), false);
}

TEST_F(DeviceChannelsTest, BoundDeviceLists) {
  // The single argument is a list of devices; only string ids enter bound_devices, so {"id":5} is
  // dropped there, while known_devices keeps both entries.
  ASSERT_EQ(*call("update-bound-devices", json::parse(R"([[{"id":"d1"},{"id":5}]])")), kSuccess);
  EXPECT_EQ(*fixture_.state().bound_devices.lock(), std::set<std::string>{"d1"});
  EXPECT_EQ(fixture_.state().known_devices.lock()->size(), 2u);
  // A missing or non-list argument empties both sets and still replies success.
  for (const json& args : {json::array(), json::array({"not a list"})}) {
    SCOPED_TRACE(args.dump());
    ASSERT_EQ(*call("update-bound-devices", args), kSuccess);
    EXPECT_TRUE(fixture_.state().bound_devices.lock()->empty());
    EXPECT_TRUE(fixture_.state().known_devices.lock()->empty());
  }

  store_device("s1", "192.0.2.4", 38888);
  store_device("s2", "192.0.2.5", 38888);
  // Rebuilds both sets from the devices stored in the database, here s1 and s2.
  ASSERT_EQ(*call("notify-device-list-changed"), kSuccess);
  EXPECT_EQ(*fixture_.state().bound_devices.lock(), (std::set<std::string>{"s1", "s2"}));
  EXPECT_EQ(fixture_.state().known_devices.lock()->size(), 2u);

  // The lock guard is still alive when the exception leaves the block; the test expects that to
  // poison the lock, so the next channel that reads the database is refused with the error below.
  try {
    auto db = fixture_.state().db.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  IpcReply refused = call("notify-device-list-changed");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "poisoned lock: another task failed inside");
}

// Only a non-empty string deviceId emits device-unbound-event, with clearData false when absent.
// The empty id and the non-object argument emit nothing yet still reply success. Only d1 had a
// details window, so only one close is recorded.
TEST_F(DeviceChannelsTest, UnbindEmitsAndClosesTheDetailsWindow) {
  shell().add_window("deviceDetails_d1");
  ASSERT_EQ(*call("device-unbind", json::parse(R"([{"deviceId":"d1","clearData":true}])")), kSuccess);
  ASSERT_EQ(*call("device-unbind", json::parse(R"([{"deviceId":"d2"}])")), kSuccess);
  ASSERT_EQ(*call("device-unbind", json::parse(R"([{"deviceId":"","clearData":true}])")), kSuccess);
  ASSERT_EQ(*call("device-unbind", json::array({7})), kSuccess);
  const auto events = shell().events_named("device-unbound-event");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, (json{{"clearData", true}, {"deviceId", "d1"}}));
  EXPECT_EQ(events[1].payload, (json{{"clearData", false}, {"deviceId", "d2"}}));
  EXPECT_EQ(shell().window_calls(), std::vector<std::string>{"close:deviceDetails_d1"});
  EXPECT_FALSE(shell().has_window("deviceDetails_d1"));
}

// Stored ip and port change only when the update carries a port within 0 to 65535; a missing,
// negative or too large port keeps the stored address, and the details window is posted an empty
// ip and port 0. The remark is always written, so an update without one stores "". The event
// payload is the update exactly as given.
TEST_F(DeviceChannelsTest, MetaUpdateStoresTheAddressOnlyWithARealPort) {
  store_device("d1", "192.0.2.4", 38888);
  shell().add_window("deviceDetails_d1");
  struct Case {
    const char* meta;
    const char* remark;
    const char* ip;
    const char* port;
    const char* posted;  // the address the details window is told: only a stored one
  };
  // Wrapped modulo 65536, port 65537 would move the device to port 1.
  const Case cases[] = {
      {R"({"deviceId":"d1","remark":"desk","ip":"192.0.2.9"})", R"("desk")", R"("192.0.2.4")", "38888",
       R"({"ip":"","port":0})"},
      {R"({"deviceId":"d1","remark":"desk","ip":"192.0.2.9","port":65537})", R"("desk")", R"("192.0.2.4")", "38888",
       R"({"ip":"","port":0})"},
      {R"({"deviceId":"d1","remark":"desk","ip":"192.0.2.9","port":-1})", R"("desk")", R"("192.0.2.4")", "38888",
       R"({"ip":"","port":0})"},
      {R"({"deviceId":"d1","ip":"192.0.2.9","port":40000})", R"("")", R"("192.0.2.9")", "40000",
       R"({"ip":"192.0.2.9","port":40000})"},
      {R"({"deviceId":"d1","remark":"back","ip":"192.0.2.4","port":65535})", R"("back")", R"("192.0.2.4")", "65535",
       R"({"ip":"192.0.2.4","port":65535})"},
  };
  // The window receives one eval call per update, wrapping the message object between this prefix
  // and suffix.
  const std::string post_prefix = "eval:deviceDetails_d1:window.postMessage(";
  const std::string post_suffix = ", '*');";
  // The shell is cleared at the start of each case, so the one event and window call checked
  // belong to that case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meta);
    shell().clear();
    const json meta = json::parse(c.meta);
    ASSERT_EQ(*call("device-meta:update", json::array({meta})), kSuccess);
    EXPECT_EQ(device_column("remark", "d1"), c.remark);
    EXPECT_EQ(device_column("ip", "d1"), c.ip);
    EXPECT_EQ(device_column("port", "d1"), c.port);
    const auto events = shell().events_named("device-meta-updated");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, meta);
    ASSERT_EQ(shell().window_calls().size(), 1u);
    const std::string call = shell().window_calls()[0];
    ASSERT_EQ(call.rfind(post_prefix, 0), 0u) << call;
    ASSERT_GE(call.size(), post_prefix.size() + post_suffix.size());
    ASSERT_EQ(call.substr(call.size() - post_suffix.size()), post_suffix) << call;
    // The text between prefix and suffix must itself parse as JSON.
    const json posted =
        json::parse(call.substr(post_prefix.size(), call.size() - post_prefix.size() - post_suffix.size()));
    const json address = json::parse(c.posted);
    EXPECT_EQ(posted.at("ip"), address.at("ip"));
    EXPECT_EQ(posted.at("port"), address.at("port"));
    EXPECT_EQ(posted.at("remark"), json::parse(c.remark));
  }
  // After the loop only the last case's call remains: the 65535 update, so the raw script is
  // checked for its type and port.
  const std::string script = shell().window_calls()[0];
  EXPECT_NE(script.find(R"("type":"device-meta-updated")"), std::string::npos) << script;
  EXPECT_NE(script.find(R"("port":65535)"), std::string::npos) << script;

  // An empty or missing device id changes nothing and says so to nobody.
  shell().clear();
  // Empty, missing, non-object and non-string ids are each answered with success but change
  // nothing.
  for (const json& args : {json::parse(R"([{"deviceId":"","remark":"x"}])"), json::array(), json::array({5}),
                           json::parse(R"([{"deviceId":7,"remark":"x"}])")}) {
    SCOPED_TRACE(args.dump());
    ASSERT_EQ(*call("device-meta:update", args), kSuccess);
  }
  EXPECT_TRUE(shell().events().empty());
  // The remark is still "back" from the last case above.
  EXPECT_EQ(device_column("remark", "d1"), R"("back")");
}

// The scan must emit scan-start before scan-end and answer with the devices found, with the same
// list carried in the scan-end payload.
TEST_F(DeviceChannelsTest, ScanEmitsStartAndEndAndAnswersTheDevices) {
  // The interface list and the probes are injected: nothing leaves this process but datagrams
  // to the loopback broadcast-less list (none).
  discovery::DiscoveryEnv env = discovery::default_discovery_env();
  env.interfaces = [] { return std::vector<InterfaceAddress>{{"test0", *parse_ipv4("127.0.9.1"), 0xFFFFFF00u}}; };
  std::atomic<int> probes{0};
  env.http_request = [&](const std::string& ip, std::uint16_t, std::uint64_t, std::string_view) -> Result<json> {
    ++probes;
    if (ip != "127.0.9.7") return Err("Connection refused");
    return json::parse(R"({"service":"velmaren","success":true,"data":{"id":"peer-7","name":"Seven","ip":"127.0.9.7","port":38888}})");
  };
  // Identity confirmation always answers false, yet peer-7 is still expected in the list.
  env.confirm_identity = [](const AppHandle&, const std::string&, const std::string&, std::uint16_t) { return false; };
  // Pointing discovery at a closed port means no listener receives the scan's datagrams.
  env.discovery_port = ScriptedHttpServer::closed_port();

  IpcReply reply = start_lan_scan(fixture_.app(), env);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ((*reply)["success"], true);
  ASSERT_EQ((*reply)["data"].size(), 1u);
  EXPECT_EQ((*reply)["data"][0]["id"], "peer-7");
  EXPECT_EQ(probes.load(), 253);
  std::vector<std::string> order;
  for (const auto& event : shell().events()) {
    if (event.name == "scan-start" || event.name == "scan-end") order.push_back(event.name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"scan-start", "scan-end"}));
  EXPECT_EQ(shell().events_named("scan-end")[0].payload, (json{{"devices", (*reply)["data"]}}));
}

// Even when the scan fails before sending anything, it replies without error and emits exactly one
// scan-start and one scan-end with an empty device list.
TEST_F(DeviceChannelsTest, AScanThatCannotStartStillEndsWithAnEmptyList) {
  discovery::DiscoveryEnv env = discovery::default_discovery_env();
  std::atomic<int> probes{0};
  env.interfaces = [] { return std::vector<InterfaceAddress>{{"test0", *parse_ipv4("127.0.9.1"), 0xFFFFFF00u}}; };
  env.http_request = [&](const std::string&, std::uint16_t, std::uint64_t, std::string_view) -> Result<json> {
    ++probes;
    return Err("unused");
  };
  // No descriptor left for the scan's socket: the scan fails before anything is sent.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  // Only the soft limit is lowered; the hard limit is kept, so raising it back is allowed.
  tight.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  IpcReply reply = start_lan_scan(fixture_.app(), env);
  // Restored right after the call and before any assertion, so a failing check cannot return with
  // the process unable to open descriptors.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ((*reply)["success"], false);
  EXPECT_TRUE((*reply)["error"].is_string());
  EXPECT_EQ(probes.load(), 0);
  ASSERT_EQ(shell().events_named("scan-start").size(), 1u);
  const auto ends = shell().events_named("scan-end");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].payload, (json{{"devices", json::array()}}));
}

// The caller pairs with a device that runs our own server in this process.
class PairingTest : public testing::ServedPeerRouteTest {
 protected:
  // caller_ dispatches as B; shell_, port_, a_keys_ and stored_keys come from ServedPeerRouteTest
  // and belong to A, the peer B pairs with.
  PairingTest() : caller_{b_.app(), "main"} {}
  // A's user answers every pairing request with `answer`.
  void pages_answer(std::string answer) {
    // Every recorded event passes through the hook; on pair-request-received it delivers `answer`
    // to "pair-response-<requestId>", as A's user would, and a missing requestId delivers to
    // "pair-response-".
    shell_.set_event_hook([this, answer](const testing::RecordedEvent& event) {
      if (event.name != "pair-request-received") return;
      replies_.deliver("pair-response-" + event.payload.value("requestId", ""), answer);
    });
  }
  // Saves a fresh identity pair in B's database and keeps a copy in b_keys_ for comparison.
  void give_b_keys() {
    b_keys_ = crypto::generate_identity_key_pair();
    auto db = b_.state().db.lock();
    ASSERT_TRUE(db::save_identity_keys(*db, b_keys_.public_key, b_keys_.private_key).ok());
  }
  IpcReply pair(std::uint16_t port) {
    return dispatch_ipc_channel(caller_, b_.state(), "send-pair-request", json::array({"127.0.0.1", port}));
  }
  // Scans B's stored devices for the id; nullopt when none matches.
  std::optional<json> b_device(const std::string& id) {
    auto db = b_.state().db.lock();
    const json devices = db::list_devices(*db).value();
    for (const json& device : devices) {
      if (device.value("id", "") == id) return device;
    }
    return std::nullopt;
  }
  std::optional<db::DeviceKeyRecord> b_keys_of(const std::string& id) {
    auto db = b_.state().db.lock();
    return db::get_device_keys(*db, id).value();
  }

  testing::AppFixture b_;
  IpcCaller caller_;
  crypto::IdentityKeyPair b_keys_;
};

TEST_F(PairingTest, AcceptedStoresThePeerAndOneSessionKeyOnBothSides) {
  give_b_keys();
  pages_answer(R"({"accepted":true})");
  IpcReply reply = pair(port_);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ((*reply)["success"], true);
  EXPECT_EQ((*reply)["accepted"], true);
  EXPECT_EQ((*reply)["publicKey"], a_keys_.public_key);
  EXPECT_EQ((*reply)["device"]["id"], "device-A");

  // What A's user was shown: B's description and key.
  const auto asked = shell_.events_named("pair-request-received");
  ASSERT_EQ(asked.size(), 1u);

  const auto stored = b_device("device-A");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ((*stored)["ip"], "127.0.0.1");
  EXPECT_EQ((*stored)["status"], "online");
  const auto b_side = b_keys_of("device-A");
  const auto a_side = stored_keys(b_.state().device_id);
  ASSERT_TRUE(b_side.has_value());
  ASSERT_TRUE(a_side.has_value());
  EXPECT_EQ(b_side->session_key, a_side->session_key);
  EXPECT_EQ(b_side->peer_public_key, a_keys_.public_key);
  EXPECT_EQ(a_side->peer_public_key, b_keys_.public_key);
  EXPECT_TRUE(b_.state().bound_devices.lock()->empty()) << "the pages update the bound set";
}

// A refusal is a reply, not an error: success and accepted are both false and B stores neither
// device nor keys.
TEST_F(PairingTest, RefusedStoresNothing) {
  give_b_keys();
  pages_answer(R"({"accepted":false})");
  IpcReply reply = pair(port_);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ((*reply)["success"], false);
  EXPECT_EQ((*reply)["accepted"], false);
  EXPECT_FALSE(b_device("device-A").has_value());
  EXPECT_FALSE(b_keys_of("device-A").has_value());
}

// A scripted peer accepts without sending a key: the reply's publicKey is null, the device is
// stored, and no key record is made for it.
TEST_F(PairingTest, AcceptedWithoutAKeyStoresTheDeviceOnly) {
  give_b_keys();
  ScriptedHttpServer peer(ScriptedHttpServer::answering(200, R"({"success":true,"data":{"accepted":true,"device":{"id":"dev-S","name":"S"}}})"));
  IpcReply reply = pair(peer.port());
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, (json{{"accepted", true}, {"device", {{"id", "dev-S"}, {"name", "S"}}}, {"publicKey", nullptr},
                          {"success", true}}));
  ASSERT_TRUE(b_device("dev-S").has_value());
  EXPECT_FALSE(b_keys_of("dev-S").has_value());

  // What went out: the description and the public key, never sealed.
  ASSERT_EQ(peer.requests().size(), 1u);
  const std::string request = peer.requests()[0];
  EXPECT_EQ(request.rfind("POST /api/v1/pair HTTP/1.1\r\n", 0), 0u);
  // The body starts after the blank line, four characters past the first "\r\n\r\n".
  const json body = json::parse(request.substr(request.find("\r\n\r\n") + 4));
  EXPECT_EQ(body["publicKey"], b_keys_.public_key);
  EXPECT_EQ(body["device"]["id"], b_.state().device_id);
  EXPECT_EQ(body["device"].size(), 12u);
}

// give_b_keys is not called here, so B has no identity keys and sends an empty publicKey; even
// with A's key in the answer, no key record is stored.
TEST_F(PairingTest, WithoutOwnKeysAnEmptyKeyGoesAndNoKeyIsStored) {
  ScriptedHttpServer peer(
      ScriptedHttpServer::answering(200, R"({"data":{"accepted":true,"device":{"id":"dev-S"},"publicKey":")" + a_keys_.public_key + R"("}})"));
  IpcReply reply = pair(peer.port());
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ((*reply)["accepted"], true);
  const std::string request = peer.requests().at(0);
  EXPECT_EQ(json::parse(request.substr(request.find("\r\n\r\n") + 4))["publicKey"], "");
  EXPECT_TRUE(b_device("dev-S").has_value());
  EXPECT_FALSE(b_keys_of("dev-S").has_value());
}

// Only success, accepted and reason: an unreachable peer gives three fields and no device or key.
TEST_F(PairingTest, UnreachablePeerIsAReasonNotARejection) {
  IpcReply reply = pair(ScriptedHttpServer::closed_port());
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ((*reply)["success"], false);
  EXPECT_EQ((*reply)["accepted"], false);
  EXPECT_TRUE((*reply)["reason"].is_string());
  EXPECT_EQ(reply->size(), 3u);
}

}  // namespace
}  // namespace velmaren::ipc
