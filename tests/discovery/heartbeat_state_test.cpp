#include <gtest/gtest.h>

#include "discovery/heartbeat.h"

namespace velmaren::discovery {
namespace {

enum class Event { answered, missed };

// The state machine: (state, event) -> (new state, online). Guards the tolerance of exactly one
// miss for a device that was online, the first-miss-offline rule for a device never seen, and
// the saturating counter.
TEST(HeartbeatState, TableOfStateAndEvent) {
  struct Case {
    HeartbeatPeerState state;
    Event event;
    HeartbeatPeerState next;
    bool online;
    const char* note;
  };
  const Case cases[] = {
      {{0, false}, Event::answered, {0, true}, true, "first answer"},
      {{0, false}, Event::missed, {1, false}, false, "never seen: offline at the first miss"},
      {{0, true}, Event::missed, {1, true}, true, "online: the first miss is tolerated"},
      {{1, true}, Event::missed, {2, false}, false, "online: offline at the second miss"},
      {{1, true}, Event::answered, {0, true}, true, "an answer after one miss clears it"},
      {{2, false}, Event::missed, {3, false}, false, "offline stays offline"},
      {{7, false}, Event::answered, {0, true}, true, "an offline device comes back"},
      {{254, false}, Event::missed, {255, false}, false, "counter reaches 255"},
      {{255, false}, Event::missed, {255, false}, false, "and stops there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const HeartbeatVerdict verdict =
        c.event == Event::answered ? on_heartbeat_answered(c.state) : on_heartbeat_missed(c.state);
    EXPECT_EQ(verdict.next, c.next);
    EXPECT_EQ(verdict.online, c.online);
  }
}

// A run of outcomes as the heartbeat sees them pass after pass.
TEST(HeartbeatState, OnlineDeviceGoesOfflineOnItsSecondMissedHeartbeat) {
  HeartbeatPeerState state;
  std::vector<bool> online;
  for (const Event event : {Event::answered, Event::answered, Event::missed, Event::answered, Event::missed,
                            Event::missed, Event::missed, Event::answered}) {
    const auto verdict = event == Event::answered ? on_heartbeat_answered(state) : on_heartbeat_missed(state);
    state = verdict.next;
    online.push_back(verdict.online);
  }
  EXPECT_EQ(online, (std::vector<bool>{true, true, true, true, true, false, false, true}));
}

// Which reply renames a device: data.deviceName first, else data.device_name; non-empty text
// that differs from the record's name; never a reply that names another device.
TEST(HeartbeatState, ReportedDeviceName) {
  struct Case {
    json reply;
    std::string renamed;
    const char* note;
  };
  const auto data = [](json d) { return json{{"service", "velmaren"}, {"success", true}, {"data", d}}; };
  const Case cases[] = {
      {data({{"deviceId", "d1"}, {"deviceName", "New"}}), "New", "new name"},
      {data({{"deviceName", "New"}}), "New", "no deviceId: accepted"},
      {data({{"deviceId", "d2"}, {"deviceName", "New"}}), "", "another device's reply"},
      {data({{"deviceId", 5}, {"deviceName", "New"}}), "", "deviceId that is not text"},
      {data({{"deviceId", "d1"}, {"deviceName", "Old"}}), "", "same name"},
      {data({{"deviceId", "d1"}, {"deviceName", ""}}), "", "empty name"},
      {data({{"device_name", "Snake"}}), "Snake", "only device_name"},
      {data({{"deviceName", 7}, {"device_name", "Snake"}}), "", "deviceName not text: the other is not consulted"},
      {data(json::object()), "", "no name"},
      {json{{"success", false}, {"code", "ROUTE_NOT_FOUND"}}, "", "no data"},
      {json::array(), "", "not an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(reported_device_name(c.reply, "d1", "Old"), c.renamed);
  }
}

}  // namespace
}  // namespace velmaren::discovery
