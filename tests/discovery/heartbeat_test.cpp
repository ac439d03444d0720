/*
 * Tests heartbeat_pass and heartbeat_loop against a scripted peer client. The fixture swaps
 * env_.http_request for a lambda that records each request and answers from a per-address map.
 * PresenceHost supplies the bound devices, their database rows and an event recorder, and one
 * HeartbeatMemory is kept across calls, so calling pass() several times in order drives each
 * device's online state. Row writes are detected by setting lastSeen to a marker and checking
 * afterwards whether it changed.
 */
#include "discovery/heartbeat.h"

#include <gtest/gtest.h>

#include <map>

#include "support/discovery/fake_clock.h"
#include "support/discovery/presence_host.h"

namespace velmaren::discovery {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::PresenceHost;

// Every device starts with status "offline", so writing "online" shows up as a change in the row.
json device(const char* id, const char* ip, const char* name = "Phone") {
  return {{"id", id}, {"name", name}, {"ip", ip}, {"status", "offline"}};
}

json heartbeat_reply(const char* id, const char* name) {
  return {{"service", "velmaren"},
          {"success", true},
          {"data", {{"deviceId", id}, {"deviceName", name}, {"online", true}, {"timestamp", 1}}}};
}

// The heartbeat against a scripted peer client: each address answers what the test says, and
// every request is recorded.
class Heartbeat : public ::testing::Test {
 protected:
  void SetUp() override {
    // An address missing from answers_ gets a connection error, which the heartbeat counts as a
    // miss. Any stored JSON, even a refusal, is returned as a success.
    env_.http_request = [this](const std::string& ip, std::uint16_t port, std::uint64_t timeout_ms,
                               std::string_view request) -> Result<json> {
      requests_.push_back({ip, port, timeout_ms, std::string(request)});
      const auto it = answers_.find(ip);
      if (it == answers_.end()) return Err("Connection refused (os error 111)");
      return it->second;
    };
  }

  // memory_ is shared by every call, so the miss counts and the last written values carry over
  // from one pass to the next.
  json pass() { return heartbeat_pass(host_.app, env_, memory_); }

  // Marks the row so that a later write shows (set_device_status sets last_seen to now).
  void mark_row(const char* id) { host_.exec(std::string("UPDATE devices SET last_seen = 1 WHERE id = '") + id + "'"); }
  // Any lastSeen other than the marker 1 set by mark_row means the row was written again after the
  // mark.
  bool row_written_since_mark(const char* id) { return host_.device_row(id)["lastSeen"] != 1; }

  struct Request {
    std::string ip;
    std::uint16_t port;
    std::uint64_t timeout_ms;
    std::string text;
  };

  PresenceHost host_{"device-self"};
  DiscoveryEnv env_;
  HeartbeatMemory memory_;
  std::map<std::string, json> answers_;
  std::vector<Request> requests_;
};

// The second pass changes nothing, so the row is not written, yet a status-update event is still
// emitted on each pass. The request uses the default port 38888, a 1200 ms time-out and the exact
// GET text shown.
TEST_F(Heartbeat, AnsweringDeviceIsWrittenOnceAndReportedEveryPass) {
  host_.bind(device("d1", "192.0.2.5"));
  answers_["192.0.2.5"] = heartbeat_reply("d1", "Phone");
  EXPECT_EQ(pass(), json::parse(R"([{"deviceId":"d1","ip":"192.0.2.5","online":true}])"));
  EXPECT_EQ(host_.device_row("d1")["status"], "online");
  mark_row("d1");
  pass();
  EXPECT_FALSE(row_written_since_mark("d1")) << "no write without a change";
  const auto events = host_.shell.events_named("heartbeat-status-update");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].payload, json::parse(R"([{"deviceId":"d1","ip":"192.0.2.5","online":true}])"));

  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(requests_[0].port, 38888);
  EXPECT_EQ(requests_[0].timeout_ms, 1200u);
  EXPECT_EQ(requests_[0].text,
            "GET /api/v1/heartbeat HTTP/1.1\r\nHost: 192.0.2.5:38888\r\nConnection: close\r\n"
            "Accept: application/json\r\n\r\n");
}

// After one answered pass, the first miss still reports the device online without a write. The
// second miss writes offline, and a third miss writes nothing.
TEST_F(Heartbeat, OnlineDeviceGoesOfflineAtItsSecondMiss) {
  host_.bind(device("d1", "192.0.2.5"));
  answers_["192.0.2.5"] = heartbeat_reply("d1", "Phone");
  pass();
  answers_.clear();
  mark_row("d1");
  EXPECT_EQ(pass()[0]["online"], true) << "one miss is tolerated";
  EXPECT_FALSE(row_written_since_mark("d1"));
  EXPECT_EQ(pass()[0]["online"], false);
  EXPECT_EQ(host_.device_row("d1")["status"], "offline");
  mark_row("d1");
  pass();
  EXPECT_FALSE(row_written_since_mark("d1")) << "offline is written once";
}

// A device that never answered is written offline on the first pass. A JSON refusal with success
// false still counts as an answer and brings it online.
TEST_F(Heartbeat, DeviceOfflineSinceStartIsWrittenAtOnceAndComesBack) {
  host_.bind(device("d1", "192.0.2.5"));
  mark_row("d1");
  EXPECT_EQ(pass()[0]["online"], false);
  EXPECT_TRUE(row_written_since_mark("d1")) << "the first pass writes every device once";
  EXPECT_EQ(host_.device_row("d1")["status"], "offline");
  answers_["192.0.2.5"] = json::parse(R"({"success":false,"code":"ROUTE_NOT_FOUND"})");
  EXPECT_EQ(pass()[0]["online"], true) << "any JSON answer counts";
  EXPECT_EQ(host_.device_row("d1")["status"], "online");
}

TEST_F(Heartbeat, NewAddressIsWrittenAgain) {
  host_.bind(device("d1", "192.0.2.5"));
  answers_["192.0.2.5"] = heartbeat_reply("d1", "Phone");
  answers_["192.0.2.9"] = heartbeat_reply("d1", "Phone");
  pass();
  (*host_.state().known_devices.lock())[0]["ip"] = "192.0.2.9";
  mark_row("d1");
  pass();
  EXPECT_TRUE(row_written_since_mark("d1"));
  EXPECT_EQ(host_.device_row("d1")["ip"], "192.0.2.9");
}

TEST_F(Heartbeat, ReportedNameIsTakenOver) {
  host_.bind(device("d1", "192.0.2.5", "Old"));
  answers_["192.0.2.5"] = heartbeat_reply("d1", "New");
  pass();
  EXPECT_EQ(host_.known(0)["name"], "New");
  EXPECT_EQ(host_.device_row("d1")["name"], "New");
  const auto events = host_.shell.events_named("device-name-update");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, (json{{"deviceId", "d1"}, {"name", "New"}}));
  // A second pass with the same reported name must not emit another rename event.
  pass();
  EXPECT_EQ(host_.shell.events_named("device-name-update").size(), 1u) << "the same name again is no change";
}

// A reply from another device at that address (its own id in data.deviceId) renames nothing:
// otherwise any host that takes over the address could rename the bound device.
TEST_F(Heartbeat, ReplyNamingAnotherDeviceRenamesNothing) {
  host_.bind(device("d1", "192.0.2.5", "Old"));
  answers_["192.0.2.5"] = heartbeat_reply("d-other", "Intruder");
  pass();
  EXPECT_EQ(host_.known(0)["name"], "Old");
  EXPECT_EQ(host_.device_row("d1")["name"], "Old");
  EXPECT_TRUE(host_.shell.events_named("device-name-update").empty());
}

// Four extra records test the edge cases. d2 with an empty address, a record with an address but
// no id, and the string "junk" get no request and no entry. d3's port given as text falls back to
// 38888, so only d1 and d3 are probed.
TEST_F(Heartbeat, PortsAndRecordsWithoutAddress) {
  json with_port = device("d1", "192.0.2.5");
  with_port["port"] = 40000;
  host_.bind(with_port);
  host_.bind(device("d2", ""));
  host_.state().known_devices.lock()->push_back(json{{"ip", "192.0.2.7"}});
  host_.state().known_devices.lock()->push_back(json("junk"));
  json string_port = device("d3", "192.0.2.8");
  string_port["port"] = "40000";
  host_.state().known_devices.lock()->push_back(string_port);
  const json entries = pass();
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(requests_[0].port, 40000);
  EXPECT_NE(requests_[0].text.find("Host: 192.0.2.5:40000\r\n"), std::string::npos);
  EXPECT_EQ(requests_[1].port, 38888) << "a port that is not a number";
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["deviceId"], "d1");
  EXPECT_EQ(entries[1]["deviceId"], "d3");
}

TEST_F(Heartbeat, NoKnownDevicesMeansNoRequestsAndNoEvents) {
  EXPECT_EQ(pass(), json::array());
  EXPECT_TRUE(requests_.empty());
  EXPECT_TRUE(host_.shell.events().empty());
}

// The loop sleeps before each pass. The hook on the fourth sleep (index 3) stops it, so four 2 s
// sleeps come with only three passes, three requests and three events.
TEST_F(Heartbeat, LoopPassesEveryTwoSecondsUntilStopped) {
  host_.bind(device("d1", "192.0.2.5"));
  FakeClock clock;
  env_.clock = &clock;
  std::stop_source stop;
  clock.set_hook([&](std::size_t index, std::chrono::milliseconds) {
    if (index == 3) stop.request_stop();
  });
  heartbeat_loop(host_.app, env_, stop.get_token());
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{2000ms, 2000ms, 2000ms, 2000ms}));
  EXPECT_EQ(requests_.size(), 3u) << "the first pass begins after the first sleep";
  EXPECT_EQ(host_.shell.events_named("heartbeat-status-update").size(), 3u);
}

}  // namespace
}  // namespace velmaren::discovery
