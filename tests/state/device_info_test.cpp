/*
 * Checks the JSON device description built from the app state. Its members come out in
 * alphabetical order inside a "data" object, followed by service and success keys. Each member
 * comes from its source: the state's id, name and face-to-face flag, the current time, the host
 * model and the app version.
 */
#include <gtest/gtest.h>

#include "host/device_name.h"
#include "host/host_profile.h"
#include "state/device_info.h"
#include "support/state/app_fixture.h"

namespace velmaren {
namespace {

TEST(DeviceInfo, MembersOrderAndSources) {
  testing::AppFixture fixture;
  const std::uint64_t before = now_millis();
  const json info = build_device_info(fixture.app());
  const std::string text = dump_json(info);
  // rfind from position 0 returning 0 means the text starts with this prefix, which fixes both the
  // order and the exact spelling of the first members.
  EXPECT_EQ(text.rfind(R"({"data":{"f2fActive":false,"id":")", 0), 0u) << text;
  EXPECT_NE(text.find(R"(,"service":"velmaren","success":true})"), std::string::npos);

  const json& data = info["data"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : data.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"f2fActive", "id", "ip", "ips", "lastSeen", "model", "name", "platform",
                                            "port", "status", "type", "version"}));
  EXPECT_EQ(data["id"], fixture.state().device_id);
  EXPECT_EQ(data["name"], "Test Desk");
  EXPECT_EQ(data["port"], 38888);
  // The port must be stored as an unsigned number, not only compare equal.
  EXPECT_TRUE(data["port"].is_number_unsigned());
  EXPECT_TRUE(data["lastSeen"].is_number());
  // lastSeen is a millisecond time taken during the build, so it cannot be earlier than the time
  // read just before.
  EXPECT_GE(data["lastSeen"].get<std::uint64_t>(), before);
  EXPECT_TRUE(data["ips"].is_array());
  EXPECT_EQ(data["status"], "online");
  EXPECT_EQ(data["platform"], "linux");
  EXPECT_EQ(data["model"], detect_mac_model().model);
  EXPECT_TRUE(data["type"] == "laptop" || data["type"] == "desktop");
  EXPECT_EQ(data["version"], std::string(app_version()));
  const std::string version = data["version"];
  // The version has exactly three dot-separated parts.
  EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2);
}

TEST(DeviceInfo, FollowsRenameAndFaceToFaceFlag) {
  testing::AppFixture fixture;
  ASSERT_TRUE(set_device_name(fixture.state(), "New Name").ok());
  // The flag is read at each build, so changing it here shows in the next description.
  fixture.state().f2f_active = true;
  json data = build_device_info(fixture.app())["data"];
  EXPECT_EQ(data["name"], "New Name");
  EXPECT_EQ(data["f2fActive"], true);
  fixture.state().f2f_active = false;
  EXPECT_EQ(build_device_info(fixture.app())["data"]["f2fActive"], false);
}

// When the name lock is poisoned, read_device_name falls back to the default host-derived name
// instead of failing.
TEST(ReadDeviceName, PoisonedLockGivesTheHostName) {
  testing::AppFixture fixture;
  try {
    auto name = fixture.state().device_name.write();
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(read_device_name(fixture.state()), default_device_name());
}

}  // namespace
}  // namespace velmaren
