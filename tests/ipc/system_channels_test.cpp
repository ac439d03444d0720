/*
 * Exercises the system channels through the database fixture's call helper, which records shell
 * window calls and events. A successful reset empties the stored rows, leaves one new identity key
 * and one schema row, and records a restart. A statement refused by an SQLite authorizer, or a
 * poisoned database lock, fails the reset with every row kept and no restart. A separate test goes
 * through IpcEntry to show the restart is recorded only after the reply. The remaining tests pin
 * notification formatting, the sound event, the fixed replies and the desktop-to-settings-command
 * mapping.
 */
#include "ipc/system_channels.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "ipc/ipc_entry.h"
#include "ipc/starter_dispatcher.h"
#include "state/device_info.h"
#include "support/ipc/ipc_db_fixture.h"
#include "support/state/app_fixture.h"

namespace velmaren::ipc {
namespace {

using namespace std::chrono_literals;
using testing::IpcDbTest;

const json kSuccess = {{"success", true}};

class SystemChannelsTest : public IpcDbTest {
 protected:
  // Puts one row each into the key-value store, the messages and the devices, so a reset has
  // something to remove from every kind of table.
  void fill_every_kind_of_row() {
    ASSERT_TRUE(call("db:kv:set", json::array({"deviceId", "device-old"})).ok());
    ASSERT_TRUE(call("db:chat:addMessage",
                     json::parse(R"([{"id": "m1", "deviceId": "d1", "content": "hi", "createdAt": 100}])"))
                    .ok());
    ASSERT_TRUE(call("db:devices:upsert", json::parse(R"([{"id": "d1", "name": "Pad", "ip": "192.0.2.5"}])")).ok());
  }
  // row_value returns text, so counts compare as strings such as "1".
  std::string count(const std::string& table) { return row_value("SELECT COUNT(*) FROM " + table); }
  bool restarted() {
    for (const std::string& c : shell_.window_calls()) {
      if (c == "restart") return true;
    }
    return false;
  }
};

TEST_F(SystemChannelsTest, ResetEmptiesEveryTableMakesANewIdentityAndRestarts) {
  fill_every_kind_of_row();
  // Kept so the test can show that the reset made a different identity key.
  const std::string old_key = row_value("SELECT public_key FROM identity_keys");

  ASSERT_EQ(*call("reset-all-data"), kSuccess);
  EXPECT_TRUE(restarted());
  // What the pages read between the reply and the restart.
  EXPECT_EQ(*call("db:chat:getAll"), json::object());
  EXPECT_EQ(*call("db:kv:get", json::array({"deviceId"})), nullptr);
  EXPECT_EQ(*call("db:devices:getAll"), json::array());
  EXPECT_EQ(count("identity_keys"), "1");
  EXPECT_NE(row_value("SELECT public_key FROM identity_keys"), old_key);
  EXPECT_EQ(count("schema_version"), "1");
}

// Refuses dropping the last table of the batch, after the twelve others have gone.
int refuse_last_drop(void*, int action, const char* table, const char*, const char*, const char*) {
  // For other action codes SQLite may pass a null table name, hence the check before strcmp.
  // Returning SQLITE_DENY makes the statement fail to prepare.
  if (action == SQLITE_DROP_TABLE && table != nullptr && std::strcmp(table, "device_keys") == 0) return SQLITE_DENY;
  return SQLITE_OK;
}

TEST_F(SystemChannelsTest, AFailureInsideTheResetLeavesEveryRow) {
  fill_every_kind_of_row();
  {
    // The guard is dropped at the end of the block, before call needs the database.
    auto db = state_->db.lock();
    sqlite3_set_authorizer(db->get(), refuse_last_drop, nullptr);
  }
  IpcReply refused = call("reset-all-data");
  {
    auto db = state_->db.lock();
    // The authorizer is removed before the checks so their own queries are not filtered.
    sqlite3_set_authorizer(db->get(), nullptr, nullptr);
  }
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "not authorized");
  EXPECT_FALSE(restarted());
  // Tables dropped before the refused one still hold their rows, so the drops of one reset take
  // effect together or not at all.
  EXPECT_EQ(*call("db:kv:get", json::array({"deviceId"})), "device-old");
  EXPECT_EQ(count("messages"), "1");
  EXPECT_EQ(count("devices"), "1");
  EXPECT_EQ(count("schema_version"), "1");
  // The connection is out of the transaction and takes writes again.
  EXPECT_TRUE(call("db:kv:set", json::array({"after", "1"})).ok());
}

TEST_F(SystemChannelsTest, ResetWithAPoisonedDatabaseRestartsNothing) {
  poison_db();
  IpcReply refused = call("reset-all-data");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "poisoned lock: another task failed inside");
  EXPECT_FALSE(restarted());
}

TEST(ResetThroughTheEntryTest, TheRestartFollowsTheReply) {
  testing::AppFixture fixture;
  IpcEntry entry(fixture.app(), std::make_shared<StarterDispatcher>());
  std::promise<std::vector<std::string>> calls_at_reply;
  // The reply may come on another thread, so the window calls seen at that moment are passed back
  // through a promise.
  entry.ipc_invoke("main", IpcRequest{"reset-all-data", json::array()}, [&](IpcReply reply) {
    EXPECT_TRUE(reply.ok());
    calls_at_reply.set_value(fixture.shell().window_calls());
  });
  auto future = calls_at_reply.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  // No restart had been recorded when the reply ran; after stop it is the one recorded call.
  EXPECT_TRUE(future.get().empty());
  entry.stop();
  EXPECT_EQ(fixture.shell().window_calls(), std::vector<std::string>{"restart"});
}

TEST_F(SystemChannelsTest, NotificationTitleBodyAndIntegerId) {
  struct Case {
    json args;
    const char* shown;
  };
  // The id is appended as "|id" only for an integer, negative included; 2.5 and "3" drop it. A
  // title or body that is not text shows as empty.
  const Case cases[] = {
      {json::array({"Title", "Body", 3}), "notify:Title|Body|3"},
      {json::array({"Title"}), "notify:Title|"},
      {json::array({"Title", "Body", 2.5}), "notify:Title|Body"},
      {json::array({"Title", "Body", "3"}), "notify:Title|Body"},
      {json::array({"Title", "Body", -4}), "notify:Title|Body|-4"},
      {json::array({5, nullptr}), "notify:|"},
      {json::array(), "notify:|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    shell_.clear();
    EXPECT_EQ(*call("show-notification", c.args), kSuccess);
    EXPECT_EQ(shell_.window_calls(), std::vector<std::string>{c.shown});
  }
}

TEST_F(SystemChannelsTest, NotificationSoundIsAnEventForThePages) {
  // Arguments are ignored: the event carries a null payload whatever was passed.
  EXPECT_EQ(*call("play-notification-sound", json::array({"ignored"})), kSuccess);
  const auto events = shell_.events_named("play-notification-sound");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, nullptr);
  EXPECT_EQ(events[0].target, "");
  // A shell that cannot deliver does not fail the call.
  shell_.set_emit_fails(true);
  EXPECT_EQ(*call("play-notification-sound"), kSuccess);
}

TEST_F(SystemChannelsTest, FixedAnswers) {
  struct Case {
    const char* channel;
    json args;
    json reply;
  };
  const Case cases[] = {
      {"get-app-version", json::array(), {{"buildDate", ""}, {"version", std::string(app_version())}}},
      {"check-for-update", json::array(), {{"hasUpdate", false}}},
      {"fetch-link-meta", json::array({"https://example.org/page"}), {{"success", false}}},
      {"fetch-link-meta", json::array(), {{"success", false}}},
      {"create-desktop-shortcut", json::array(), false},
      {"open-system-notifications-settings", json::array(), kSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    EXPECT_EQ(*call(c.channel, c.args), c.reply);
  }
  // Nothing was run or opened for them.
  EXPECT_TRUE(shell_.window_calls().empty());
}

TEST(NotificationSettingsTest, OnlyGnomeAndKdeHaveAPaneToOpen) {
  using Command = std::vector<std::string>;
  // "ubuntu:GNOME" matches through its part after the colon, while "GNOMEX:KDEX" shows that a name
  // merely starting with GNOME or KDE does not match. An empty command means there is no pane to
  // open.
  const std::pair<const char*, Command> cases[] = {
      {"GNOME", {"gnome-control-center", "notifications"}},
      {"ubuntu:GNOME", {"gnome-control-center", "notifications"}},
      {"KDE", {"systemsettings", "kcm_notifications"}},
      {"X-Cinnamon", {}},
      {"XFCE", {}},
      {"", {}},
      {"GNOMEX:KDEX", {}},
  };
  for (const auto& [desktop, command] : cases) {
    SCOPED_TRACE(desktop);
    EXPECT_EQ(notification_settings_command(desktop), command);
  }
}

}  // namespace
}  // namespace velmaren::ipc
