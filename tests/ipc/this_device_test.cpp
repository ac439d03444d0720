/*
 * Tests the helpers that describe this machine: the device-info JSON built from the app state and
 * the stored device name, the Wi-Fi network name found through a WifiProbe, the locale taken from
 * a LANG value, and the stored bound-device list. WifiProbe's interface list, sysfs root and
 * command runner are all replaceable. The fixture therefore builds a temporary tree where only
 * wlan0 has a wireless directory, and answers every command from a canned string.
 */
#include "ipc/this_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/settings.h"
#include "host/device_name.h"
#include "protocol/wire.h"
#include "support/state/app_fixture.h"
#include "support/temp_dir.h"

namespace velmaren::ipc {
namespace {

using namespace std::chrono_literals;

TEST(CurrentDeviceInfoTest, TwelveKeysAndTheStoredNameByteForByte) {
  testing::AppFixture fixture;
  const std::string fallback = default_device_name();
  struct Case {
    std::optional<std::string> stored;
    std::string name;
  };
  // Trimming or folding case before the comparison would rename a device the user named so.
  const Case cases[] = {
      {std::nullopt, fallback}, {"", fallback},           {"My Device", fallback}, {"我的电脑", fallback},
      {" My Device", " My Device"}, {"my device", "my device"}, {"Studio", "Studio"},
  };
  // Each case writes or deletes the deviceName setting inside its own block, so the database guard
  // is gone before current_device_info reads it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("<unset>"));
    {
      auto db = fixture.state().db.lock();
      if (c.stored) {
        ASSERT_TRUE(db::set_setting(*db, "deviceName", *c.stored).ok());
      } else {
        ASSERT_TRUE(db::delete_setting(*db, "deviceName").ok());
      }
    }
    // Unset, empty and the listed placeholder names fall back to the default name; any other text
    // is kept, even one differing only by a space or by case.
    Result<json> info = current_device_info(fixture.state());
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ((*info)["name"], c.name);
    EXPECT_EQ((*info)["defaultName"], fallback);
  }
  Result<json> info = current_device_info(fixture.state());
  std::vector<std::string> keys;
  // items() yields the keys in sorted order here, so the list pins both the twelve names and the
  // absence of any other key.
  for (const auto& [key, value] : info->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"defaultName", "id", "ip", "ips", "lastSeen", "model", "name", "platform",
                                            "port", "status", "type", "version"}));
  EXPECT_EQ((*info)["id"], fixture.state().device_id);
  EXPECT_EQ((*info)["platform"], "linux");
  EXPECT_EQ((*info)["port"], kPeerPort);
  EXPECT_EQ((*info)["status"], "online");
  EXPECT_TRUE((*info)["ips"].is_array());
  EXPECT_GT((*info)["lastSeen"].get<std::uint64_t>(), 0u);
}

TEST(CurrentDeviceInfoTest, PoisonedDatabaseFails) {
  testing::AppFixture fixture;
  // Throwing while the guard is held leaves the database lock poisoned; the exception itself is
  // swallowed.
  try {
    auto db = fixture.state().db.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  Result<json> info = current_device_info(fixture.state());
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(), "poisoned lock: another task failed inside");
}

class WifiInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only wlan0 gets a wireless directory, which is what sets it apart from eth0 in the lookups
    // below.
    std::filesystem::create_directories(std::filesystem::path(dir_.path()) / "wlan0" / "wireless");
    std::filesystem::create_directories(std::filesystem::path(dir_.path()) / "eth0");
    probe_.net_class_root = dir_.path();
    probe_.interfaces = [] {
      return std::vector<InterfaceAddress>{{"eth0", *parse_ipv4("192.0.2.8"), 0xFFFFFF00u},
                                           {"wlan0", *parse_ipv4("192.0.2.7"), 0xFFFFFF00u}};
    };
  }
  // Answers every command with `output`, or fails to start it.
  void answer(std::optional<std::string> output) {
    // Records each argv, then either fails as a missing program would or reports a clean exit
    // carrying the output.
    probe_.run = [this, output](const std::vector<std::string>& argv) -> Result<ChildOutcome> {
      commands_.push_back(argv);
      if (!output) return Err("No such file or directory");
      return ChildOutcome{true, 0, *output};
    };
  }

  testing::TempDir dir_;
  WifiProbe probe_;
  std::vector<std::vector<std::string>> commands_;
};

TEST_F(WifiInfoTest, NetworkNameOfTheInterfaceHoldingTheAddress) {
  struct Case {
    const char* note;
    const char* ip;
    std::optional<std::string> output;
    const char* result;
  };
  // Output lines are ACTIVE:SSID. The first yes line gives the name, after unescaping "\:" and
  // dropping a trailing "\r". Any failure or an empty name gives "WiFi", and the wired address
  // gets the wired label without the tool being run.
  const Case cases[] = {
      {"a name", "192.0.2.7", "no:Neighbour\nyes:Home Net\n", "Home Net"},
      {"escaped colon", "192.0.2.7", "yes:Cafe\\:5G\r\n", "Cafe:5G"},
      {"no active network", "192.0.2.7", "no:Neighbour\n", "WiFi"},
      {"an empty name", "192.0.2.7", "yes:\n", "WiFi"},
      {"tool missing", "192.0.2.7", std::nullopt, "WiFi"},
      {"wired", "192.0.2.8", "yes:Never asked\n", "以太网"},
      {"no interface holds it", "198.51.100.1", "yes:Never asked\n", "WiFi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    commands_.clear();
    answer(c.output);
    EXPECT_EQ(read_wifi_info(c.ip, probe_), c.result);
    // Only the wireless address runs the tool, exactly once, with the interface named and no
    // rescan.
    if (std::string(c.ip) == "192.0.2.7") {
      ASSERT_EQ(commands_.size(), 1u);
      EXPECT_EQ(commands_[0], (std::vector<std::string>{"nmcli", "-t", "-f", "ACTIVE,SSID", "device", "wifi", "list",
                                                        "ifname", "wlan0", "--rescan", "no"}));
    } else {
      EXPECT_TRUE(commands_.empty());
    }
  }
}

TEST_F(WifiInfoTest, AHangingToolCountsAsNotStarted) {
  // A real child prints at once but stays alive for 30 s. run_and_wait gives up after 300 ms, and
  // the lookup then falls back.
  probe_.run = [](const std::vector<std::string>&) {
    return run_and_wait({"sh", "-c", "echo yes:Late; sleep 30"}, 300ms);
  };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read_wifi_info("192.0.2.7", probe_), "WiFi");
  // Far under the child's sleep, so the lookup did not wait for the child to end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

TEST(SystemLocaleTest, FromLang) {
  struct Case {
    const char* lang;
    const char* locale;
  };
  // Taiwan or the Hant script, in any letter case, gives zh-TW. Other Chinese tags, zh_HK
  // included, give zh-CN. Everything else, empty included, gives en.
  for (const Case& c : {Case{"zh_TW.UTF-8", "zh-TW"}, Case{"zh_Hant_HK.UTF-8", "zh-TW"}, Case{"ZH-HANT", "zh-TW"},
                        Case{"zh_CN.UTF-8", "zh-CN"}, Case{"zh_HK.UTF-8", "zh-CN"}, Case{"en_US.UTF-8", "en"},
                        Case{"C", "en"}, Case{"", "en"}}) {
    SCOPED_TRACE(c.lang);
    EXPECT_EQ(locale_from_lang(c.lang), c.locale);
  }
}

TEST(BoundDevicesTest, ListAsGivenAndTheTextIdsAsTheBoundSet) {
  testing::AppFixture fixture({"stale"});
  // The list is stored unchanged, odd entries and all, while the bound set keeps only text ids and
  // holds the repeated d1 once.
  const json devices = json::parse(R"([{"id": "d1", "name": "Pad"}, {"id": 5}, "odd", {"id": "d2"}, {"id": "d1"}])");
  ASSERT_TRUE(set_bound_devices(fixture.state(), devices).ok());
  EXPECT_EQ(json(*fixture.state().known_devices.lock()), devices);
  EXPECT_EQ(*fixture.state().bound_devices.lock(), (std::set<std::string>{"d1", "d2"}));

  // A value that is not an array clears both the list and the set.
  ASSERT_TRUE(set_bound_devices(fixture.state(), json{{"id", "x"}}).ok());
  EXPECT_TRUE(fixture.state().known_devices.lock()->empty());
  EXPECT_TRUE(fixture.state().bound_devices.lock()->empty());
}

}  // namespace
}  // namespace velmaren::ipc
