/*
 * Table-driven checks of the discovery helpers that need no network or state: which incoming bytes
 * count as a discover request, the compact response text, how an id and the face-to-face flag are
 * read from a device object, how a response datagram or an HTTP probe reply becomes a
 * discovered-device record, and how the datagram and probe result lists are merged. Each table row
 * runs under SCOPED_TRACE with its note or dumped input, so a failure names the row that broke.
 */
#include "discovery/datagrams.h"

#include <gtest/gtest.h>

namespace velmaren::discovery {
namespace {

using namespace std::string_literals;

// Which datagrams the responder answers: only the exact tag (NULs at the ends removed) and a
// JSON object whose "type" is the text "discover". Guards against trimming too much (spaces,
// line ends) and against accepting look-alike JSON.
TEST(DiscoverRequest, RecognisesOnlyTheTwoRequestForms) {
  struct Case {
    std::string bytes;
    bool request;
    const char* note;
  };
  // The s suffix makes std::string literals that keep their embedded NULs; from a plain char
  // pointer, "\0\0" would become an empty string.
  const Case cases[] = {
      {"VELMAREN_DISCOVER", true, "the tag"},
      {"VELMAREN_DISCOVER\0\0\0"s, true, "NUL padding after the tag"},
      {"\0VELMAREN_DISCOVER"s, true, "NUL before the tag"},
      {"VELMAREN_DISCOVER\n", false, "a line end stays"},
      {" VELMAREN_DISCOVER", false, "a leading space stays"},
      {"velmaren_discover", false, "case matters"},
      {R"({"type":"discover"})", true, "the JSON form"},
      {R"({"type":"discover","extra":1})", true, "other members ignored"},
      {" \n{\"type\" : \"discover\"}\r\n", true, "white space around JSON"},
      {"{\"type\":\"discover\"}\0"s, true, "JSON with a NUL after it"},
      {R"({"type":"DISCOVER"})", false, "type case matters"},
      {R"({"type":["discover"]})", false, "type must be text"},
      {R"([{"type":"discover"}])", false, "an array"},
      {R"("discover")", false, "a bare JSON string"},
      {"{\"type\":\"disc\xff\"}", false, "invalid UTF-8 becomes U+FFFD"},
      {"", false, "empty"},
      {"\0\0"s, false, "only NULs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(is_discover_request(c.bytes), c.request);
  }
}

// The whole 3000-byte request is accepted. Cut to the responder's buffer size, it loses its
// closing quote and brace, is no longer JSON, and is refused.
TEST(DiscoverRequest, LongDatagramIsJudgedOnItsFirstBytes) {
  std::string request = R"({"type":"discover","pad":")" + std::string(3000, 'x') + "\"}";
  EXPECT_TRUE(is_discover_request(request));
  EXPECT_FALSE(is_discover_request(request.substr(0, kResponderBufferSize)));
}

// The device's keys are given as name, id, port but come out sorted, and "device" comes before
// "type", with no spaces anywhere.
TEST(DiscoveryResponse, IsCompactWithKeysInOrder) {
  const json device = {{"name", "Desk"}, {"id", "device-1"}, {"port", 38888}};
  EXPECT_EQ(discovery_response(device),
            R"({"device":{"id":"device-1","name":"Desk","port":38888},"type":"VELMAREN_RESPONSE"})");
}

// The id rule: "id" wins even when it is not text (then the id is empty and "deviceId" is not
// consulted); "deviceId" only counts when it is text.
TEST(DeviceId, FollowsTheIdThenDeviceIdRule) {
  struct Case {
    json device;
    std::string id;
  };
  // Rows three and four show that "id" decides once present: a number or a null id gives an empty
  // id even though "deviceId" holds "b". Anything that is not an object gives an empty id.
  const Case cases[] = {
      {{{"id", "a"}, {"deviceId", "b"}}, "a"},
      {{{"deviceId", "b"}}, "b"},
      {{{"id", 7}, {"deviceId", "b"}}, ""},
      {{{"id", nullptr}, {"deviceId", "b"}}, ""},
      {{{"deviceId", 7}}, ""},
      {json::object(), ""},
      {json::array({"a"}), ""},
      {json("a"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device.dump());
    EXPECT_EQ(device_id_of(c.device), c.id);
  }
}

// The face-to-face flag a reader records: "f2fActive" decides when present, whatever its type;
// "isF2fActive" only when "f2fActive" is absent.
TEST(DiscoveredDevice, SetsAddressAndFaceToFaceMembers) {
  struct Case {
    json device;
    bool f2f;
  };
  // "f2fActive" decides whenever it is present, and only a boolean true turns the flag on: the
  // text "true" and the number 1 both give false, even next to isF2fActive true.
  const Case cases[] = {
      {{{"f2fActive", true}}, true},
      {{{"f2fActive", false}, {"isF2fActive", true}}, false},
      {{{"f2fActive", "true"}, {"isF2fActive", true}}, false},
      {{{"f2fActive", 1}}, false},
      {{{"isF2fActive", true}}, true},
      {{{"isF2fActive", "yes"}}, false},
      {json::object(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device.dump());
    json sent = c.device;
    sent["id"] = "d";
    sent["ip"] = "10.9.9.9";
    sent["battery"] = 80;
    const json made = make_discovered_device(sent, "192.0.2.7");
    EXPECT_EQ(made["ip"], "192.0.2.7");
    EXPECT_EQ(made["f2fActive"], c.f2f);
    EXPECT_EQ(made["isF2fActive"], c.f2f);
    EXPECT_EQ(made["battery"], 80) << "members this system does not use stay";
  }
}

TEST(DiscoveredDevice, FromResponseDatagram) {
  const std::string own = "device-self";
  struct Case {
    std::string bytes;
    bool kept;
    const char* note;
  };
  // A record is kept only when the type is VELMAREN_RESPONSE, "device" is an object, the id found
  // by the id rule is non-empty, and that id is not this device's own.
  const Case cases[] = {
      {R"({"device":{"id":"device-2","name":"P"},"type":"VELMAREN_RESPONSE"})", true, "good"},
      {"{\"device\":{\"id\":\"device-2\"},\"type\":\"VELMAREN_RESPONSE\"}\0\0"s, true, "NUL padded"},
      {R"({"device":{"deviceId":"device-2"},"type":"VELMAREN_RESPONSE"})", true, "only deviceId"},
      {R"({"device":{"name":"P"},"type":"VELMAREN_RESPONSE"})", false, "no id"},
      {R"({"device":{"id":7,"deviceId":"x"},"type":"VELMAREN_RESPONSE"})", false, "non-text id"},
      {R"({"device":{"id":"device-self"},"type":"VELMAREN_RESPONSE"})", false, "own answer"},
      {R"({"device":{"id":"device-2"},"type":"OTHER"})", false, "foreign type"},
      {R"({"device":"device-2","type":"VELMAREN_RESPONSE"})", false, "device not an object"},
      {R"({"type":"VELMAREN_RESPONSE"})", false, "no device"},
      {"VELMAREN_DISCOVER", false, "a request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // The address given here stands for the sender of the datagram, and a kept record takes it as
    // its "ip".
    const auto made = discovered_from_response(c.bytes, "192.0.2.2", own);
    ASSERT_EQ(made.has_value(), c.kept);
    if (made) {
      EXPECT_EQ((*made)["ip"], "192.0.2.2");
    }
  }
}

TEST(DiscoveredDevice, FromProbeReply) {
  const std::string own = "device-self";
  // Builds a successful velmaren reply around the given data object, in the form a probe receives
  // it.
  const auto reply = [](json data) { return json{{"service", "velmaren"}, {"success", true}, {"data", data}}; };
  struct Case {
    json reply;
    bool kept;
    std::string id;
    const char* note;
  };
  const Case cases[] = {
      {reply({{"id", "device-2"}, {"name", "P"}}), true, "device-2", "good"},
      {reply({{"name", "P"}}), true, "device-192.0.2.9", "no id: made from the address"},
      {reply({{"deviceId", "device-2"}, {"name", "P"}}), true, "device-192.0.2.9", "deviceId only"},
      {reply({{"id", "device-2"}, {"name", ""}}), false, "", "empty name"},
      {reply({{"id", "device-2"}}), false, "", "no name"},
      {reply({{"id", "device-2"}, {"name", 5}}), false, "", "name not text"},
      {reply(json::object()), false, "", "empty data"},
      {reply({{"id", "device-self"}, {"name", "Me"}}), false, "", "this device"},
      {json{{"service", "other"}, {"data", {{"id", "x"}, {"name", "P"}}}}, false, "", "foreign service"},
      {json{{"service", "velmaren"}, {"success", false}, {"code", "ROUTE_NOT_FOUND"}}, false, "",
       "stealth refusal has no data"},
      {json::array(), false, "", "not an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const auto made = discovered_from_probe(c.reply, "192.0.2.9", own);
    ASSERT_EQ(made.has_value(), c.kept);
    if (!made) continue;
    EXPECT_EQ((*made)["id"], c.id);
    EXPECT_EQ((*made)["ip"], "192.0.2.9");
  }
}

// The merge: the datagram record wins, a probe duplicate (same id, or same address) can only
// switch face-to-face on, records of this device are dropped, new probe records are appended
// and later probe records are matched against earlier appended ones too.
TEST(MergeScanResults, KeepsDatagramRecordsAndAddsNewProbes) {
  // dev leaves out "id" when it is given nullptr and always sets both face-to-face flags to the
  // same value.
  const auto dev = [](const char* id, const char* ip, bool f2f, const char* name = "n") {
    json d = {{"ip", ip}, {"f2fActive", f2f}, {"isF2fActive", f2f}, {"name", name}};
    if (id != nullptr) d["id"] = id;
    return d;
  };
  struct Case {
    const char* note;
    std::vector<json> datagrams;
    std::vector<json> probes;
    std::vector<json> merged;
  };
  // Trace of the two-address row: probe b at .3 is appended first; probe b at .30 then matches it
  // by id, so only its true flag is carried over, giving b at .3 with the flag on.
  const Case cases[] = {
      {"same device by both methods: listed once with the datagram's data",
       {dev("a", "192.0.2.2", false, "udp")}, {dev("a", "192.0.2.2", false, "http")},
       {dev("a", "192.0.2.2", false, "udp")}},
      {"probe switches face-to-face on", {dev("a", "192.0.2.2", false)}, {dev("a", "192.0.2.2", true)},
       {dev("a", "192.0.2.2", true)}},
      {"probe never switches it off", {dev("a", "192.0.2.2", true)}, {dev("a", "192.0.2.2", false)},
       {dev("a", "192.0.2.2", true)}},
      {"matched by address although the ids differ", {dev("a", "192.0.2.2", false, "udp")},
       {dev("device-192.0.2.2", "192.0.2.2", false, "http")}, {dev("a", "192.0.2.2", false, "udp")}},
      {"matched by id at another address", {dev("a", "192.0.2.2", false, "udp")},
       {dev("a", "192.0.2.20", false, "http")}, {dev("a", "192.0.2.2", false, "udp")}},
      {"new probe device appended in order", {dev("a", "192.0.2.2", false)},
       {dev("b", "192.0.2.3", false), dev("c", "192.0.2.4", false)},
       {dev("a", "192.0.2.2", false), dev("b", "192.0.2.3", false), dev("c", "192.0.2.4", false)}},
      {"one device under two addresses: the first probe record stays", {},
       {dev("b", "192.0.2.3", false), dev("b", "192.0.2.30", true)}, {dev("b", "192.0.2.3", true)}},
      {"this device's own probe record is dropped", {}, {dev("self", "192.0.2.1", false)}, {}},
      {"nothing found", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // "self" is this device's id, so any probe record with that id is dropped.
    EXPECT_EQ(merge_scan_results(c.datagrams, c.probes, "self"), c.merged);
  }
}

// The datagram record has no flags. The probe has isF2fActive true and f2fActive false; since
// isF2fActive is read first, both flags on the merged record come out true.
TEST(MergeScanResults, ProbeFlagReadsIsF2fActiveFirst) {
  json probe = {{"id", "a"}, {"ip", "192.0.2.2"}, {"isF2fActive", true}, {"f2fActive", false}};
  const auto merged = merge_scan_results({json{{"id", "a"}, {"ip", "192.0.2.2"}}}, {probe}, "");
  EXPECT_EQ(merged.at(0)["f2fActive"], true);
  EXPECT_EQ(merged.at(0)["isF2fActive"], true);
}

}  // namespace
}  // namespace velmaren::discovery
