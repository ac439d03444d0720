/*
 * Tests the settings channels. Generic setters store their argument's text under the channel name.
 * Other setters also act on the shell or on shared state: prevent sleep, the insecure-data flag,
 * the badge, the native theme, auto start and the storage path. The file also covers the e2e
 * reader and parse_setting_integer. IpcDbTest provides a real database behind state_->db, a
 * recording shell_ and call(). The helpers below write stored text with raw SQL and read it back
 * through db::get_setting. Shell calls are recorded as "kind:window:value" strings, and tests
 * clear them before each call. Poisoning a lock by throwing while it is held shows which step runs
 * before a failing store.
 */
#include "ipc/settings_channels.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/settings.h"
#include "ipc/setting_values.h"
#include "support/ipc/ipc_db_fixture.h"

namespace velmaren::ipc {
namespace {

using testing::IpcDbTest;

const json kSuccess = {{"success", true}};

// Adds helpers to read, write and delete settings rows, and to filter the recorded shell calls.
class SettingsChannelsTest : public IpcDbTest {
 protected:
  // Through the settings store, which unseals the personal key.
  std::string setting(const std::string& key) {
    auto db = state_->db.lock();
    auto value = db::get_setting(*db, key);
    // The two sentinel texts are not any value stored here, so a failed read or a missing row
    // shows up as a mismatch instead of passing silently.
    if (!value.ok()) return "<error>";
    return value->value_or("<no row>");
  }
  void store(const std::string& key, const std::string& value) {
    // Writes stored text directly, bypassing the channels; key and value are spliced into the SQL,
    // so test texts must not contain a single quote.
    run_sql("INSERT OR REPLACE INTO settings (id, key, value, created_at, updated_at) VALUES ('setting_" + key +
            "', '" + key + "', '" + value + "', 0, 0)");
  }
  // Deletes the row so the next case starts with the setting unset.
  void forget(const std::string& key) { run_sql("DELETE FROM settings WHERE key = '" + key + "'"); }
  // The shell calls of one kind ("badge:", "prevent-sleep:", "theme:") made since the last clear.
  std::vector<std::string> calls(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& call : shell_.window_calls()) {
      // rfind at position 0 keeps only calls that start with the prefix.
      if (call.rfind(prefix, 0) == 0) out.push_back(call);
    }
    return out;
  }
};

TEST_F(SettingsChannelsTest, EveryGenericSetterStoresUnderItsOwnName) {
  // A row that named another key would store one setting under another's name.
  for (std::size_t i = 0; i < kGenericSettingChannels.size(); ++i) {
    const std::string channel(kGenericSettingChannels[i]);
    SCOPED_TRACE(channel);
    ASSERT_EQ(*call(channel, json::array({"value-" + std::to_string(i)})), kSuccess);
    EXPECT_EQ(setting(channel), "value-" + std::to_string(i));
  }
  // The count of 18 rows requires the table to name 18 distinct channels, all beginning with
  // "set-"; a duplicate would leave fewer rows.
  EXPECT_EQ(row_value("SELECT COUNT(*) FROM settings WHERE key LIKE 'set-%'"), "18");
}

// Strings are stored as their raw text, and every other value as its JSON text; a missing argument
// is stored as "null" and extra arguments are ignored. An object is stored with its keys sorted,
// so {"b","a"} becomes {"a":[1,2],"b":1}.
TEST_F(SettingsChannelsTest, ValueTextOfTheArgument) {
  struct Case {
    const char* channel;
    json args;
    const char* stored;
  };
  // Quotes added to a string, or a missing argument stored as nothing, would change what the
  // readers of these settings see.
  const Case cases[] = {
      {"set-history-limit", json::array({1000}), "1000"},
      {"set-notification-details", json::array({"all"}), "all"},
      {"set-stealth-mode", json::array(), "null"},
      {"set-e2e-personal-key", json::array({nullptr}), "null"},
      {"set-auto-discovery", json::array({true}), "true"},
      {"set-clipboard-sync", json::array({"TRUE"}), "TRUE"},
      {"set-clipboard-file-sync", json::array({"\"true\""}), "\"true\""},
      {"set-discovery-interval", json::array({2.5}), "2.5"},
      {"set-file-transfer-window", json::array({{{"b", 1}, {"a", json::array({1, 2})}}}), R"({"a":[1,2],"b":1})"},
      {"set-chat-message-limit", json::array({"x", "ignored"}), "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.channel) + " " + c.args.dump());
    ASSERT_EQ(*call(c.channel, c.args), kSuccess);
    EXPECT_EQ(setting(c.channel), c.stored);
  }
}

// Only the boolean true or the exact string "true" switches keep-awake on; "TRUE", 1 and the
// quoted "\"true\"" switch it off. Whatever the switch does, the argument's text is stored.
TEST_F(SettingsChannelsTest, PreventSleepSwitchesByTheFlagAndStoresTheText) {
  struct Case {
    json value;
    const char* call;
    const char* stored;
  };
  const Case cases[] = {
      {true, "prevent-sleep:on", "true"},     {"true", "prevent-sleep:on", "true"},
      {"TRUE", "prevent-sleep:off", "TRUE"},  {1, "prevent-sleep:off", "1"},
      {false, "prevent-sleep:off", "false"},  {"\"true\"", "prevent-sleep:off", "\"true\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    shell_.clear();
    ASSERT_EQ(*call("set-prevent-sleep", json::array({c.value})), kSuccess);
    EXPECT_EQ(calls("prevent-sleep:"), std::vector<std::string>{c.call});
    EXPECT_EQ(setting("set-prevent-sleep"), c.stored);
  }
  // Without an inhibitor the page hears why and nothing is stored, so its switch goes back to
  // what the setting still holds.
  shell_.clear();
  shell_.set_prevent_sleep_fails("could not keep the computer awake: logind: no bus");
  EXPECT_EQ(*call("set-prevent-sleep", json::array({true})),
            (json{{"error", "could not keep the computer awake: logind: no bus"}, {"success", false}}));
  // The last loop case stored "\"true\"", and the failed call left that row as it was.
  EXPECT_EQ(setting("set-prevent-sleep"), "\"true\"");
  // Switching off still succeeds and is stored while the failure is set.
  ASSERT_EQ(*call("set-prevent-sleep", json::array({false})), kSuccess);
  EXPECT_EQ(setting("set-prevent-sleep"), "false");
  shell_.set_prevent_sleep_fails(std::nullopt);
  // Keep-awake is switched before the store, and stays switched when the store fails.
  shell_.clear();
  poison_db();
  // The shell was already switched on before the poisoned store rejected the call.
  EXPECT_FALSE(call("set-prevent-sleep", json::array({true})).ok());
  EXPECT_EQ(calls("prevent-sleep:"), std::vector<std::string>{"prevent-sleep:on"});
}

// The flag follows the same reading: boolean true or the string "true" turns it on, "TRUE" turns
// it off.
TEST_F(SettingsChannelsTest, InsecureDataFlagChangesBeforeTheSettingIsWritten) {
  struct Case {
    json value;
    bool flag;
  };
  for (const Case& c : {Case{true, true}, Case{"true", true}, Case{"TRUE", false}, Case{false, false}}) {
    SCOPED_TRACE(c.value.dump());
    ASSERT_EQ(*call("set-allow-insecure-data", json::array({c.value})), kSuccess);
    EXPECT_EQ(*state_->allow_insecure_data.lock(), c.flag);
  }
  // With the database unusable the flag is already on: a peer request arriving between the two
  // steps is served with the new flag.
  poison_db();
  IpcReply refused = call("set-allow-insecure-data", json::array({true}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "poisoned lock: another task failed inside");
  EXPECT_TRUE(*state_->allow_insecure_data.lock());
}

// The flag is set before the setting is written, so a poisoned flag lock rejects the call before
// anything is stored.
TEST_F(SettingsChannelsTest, PoisonedInsecureFlagStoresNothing) {
  try {
    auto flag = state_->allow_insecure_data.lock();
    throw std::runtime_error("failed while holding the flag");
  } catch (const std::runtime_error&) {
  }
  IpcReply refused = call("set-allow-insecure-data", json::array({true}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(setting("set-allow-insecure-data"), "<no row>");
}

TEST_F(SettingsChannelsTest, E2eReadingAcceptsTrueAndQuotedTrueOnly) {
  // With no row the reader answers false.
  EXPECT_EQ(*call("get-e2e-enabled"), false);
  struct Case {
    const char* stored;
    bool on;
  };
  // A reader that took "TRUE" or "1" as on would seal for a user who never turned it on.
  for (const Case& c : {Case{"true", true}, Case{"\"true\"", true}, Case{"TRUE", false}, Case{"1", false},
                        Case{"", false}, Case{"false", false}, Case{" true", false}}) {
    SCOPED_TRACE(c.stored);
    store("set-e2e-enabled", c.stored);
    EXPECT_EQ(*call("get-e2e-enabled"), c.on);
  }
  ASSERT_EQ(*call("set-e2e-enabled", json::array({true})), kSuccess);
  EXPECT_EQ(*call("get-e2e-enabled"), true);
}

// The count is shown only when it is a positive integer and the show setting is unset or reads as
// on ("true" or "\"true\""). The stored count does not depend on the show setting. A non-integer
// count, including the string "7", 2.5 or null, is stored as "0". A negative count is stored as
// given but shows nothing: -3 stores "-3" and the badge is cleared.
TEST_F(SettingsChannelsTest, BadgeCountAgainstTheShowSetting) {
  shell_.add_window("main");
  struct Case {
    json count;
    std::optional<std::string> show;  // stored "set-show-unread-badge"; nothing: never stored
    const char* badge;
    const char* stored;
  };
  const Case cases[] = {
      {5, std::nullopt, "badge:main:5", "5"},       {2.5, std::nullopt, "badge:main:none", "0"},
      {0, std::nullopt, "badge:main:none", "0"},    {-3, std::nullopt, "badge:main:none", "-3"},
      {5, "true", "badge:main:5", "5"},             {5, "\"true\"", "badge:main:5", "5"},
      {2.5, "true", "badge:main:none", "0"},        {-3, "true", "badge:main:none", "-3"},
      {5, "false", "badge:main:none", "5"},         {0, "false", "badge:main:none", "0"},
      {"7", std::nullopt, "badge:main:none", "0"},  {json(nullptr), std::nullopt, "badge:main:none", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count.dump() + " / " + c.show.value_or("<unset>"));
    // Forget then store gives each case exactly its own show state, whatever earlier cases stored.
    forget("set-show-unread-badge");
    if (c.show) store("set-show-unread-badge", *c.show);
    shell_.clear();
    ASSERT_EQ(*call("set-badge-count", json::array({c.count})), kSuccess);
    EXPECT_EQ(calls("badge:"), std::vector<std::string>{c.badge});
    EXPECT_EQ(setting("set-badge-count"), c.stored);
  }
  // The missing argument counts as 0.
  ASSERT_EQ(*call("set-badge-count"), kSuccess);
  EXPECT_EQ(setting("set-badge-count"), "0");
}

// No "main" window is added, so no badge call is made, yet both settings are still stored.
TEST_F(SettingsChannelsTest, BadgeWithoutAMainWindowShowsNothingAndStillStores) {
  ASSERT_EQ(*call("set-badge-count", json::array({4})), kSuccess);
  ASSERT_EQ(*call("set-show-unread-badge", json::array({true})), kSuccess);
  EXPECT_TRUE(calls("badge:").empty());
  EXPECT_EQ(setting("set-badge-count"), "4");
  EXPECT_EQ(setting("set-show-unread-badge"), "true");
}

// Turning the badge on shows the stored count read through parse_setting_integer, so "\"12\""
// shows 12. An unset, unreadable or zero count shows nothing. The on test is the same as for the
// count: true, "true" and "\"true\"" only.
TEST_F(SettingsChannelsTest, ShowUnreadBadgeShowsTheStoredCount) {
  shell_.add_window("main");
  struct Case {
    json value;
    std::optional<std::string> count;
    const char* badge;
    const char* stored;
  };
  const Case cases[] = {
      {true, "3", "badge:main:3", "true"},          {true, "\"12\"", "badge:main:12", "true"},
      {true, std::nullopt, "badge:main:none", "true"}, {true, "abc", "badge:main:none", "true"},
      {true, "0", "badge:main:none", "true"},       {"true", "3", "badge:main:3", "true"},
      {"\"true\"", "3", "badge:main:3", "\"true\""}, {"TRUE", "3", "badge:main:none", "TRUE"},
      {false, "3", "badge:main:none", "false"},     {json(nullptr), "3", "badge:main:none", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump() + " / " + c.count.value_or("<unset>"));
    forget("set-badge-count");
    if (c.count) store("set-badge-count", *c.count);
    shell_.clear();
    ASSERT_EQ(*call("set-show-unread-badge", json::array({c.value})), kSuccess);
    EXPECT_EQ(calls("badge:"), std::vector<std::string>{c.badge});
    EXPECT_EQ(setting("set-show-unread-badge"), c.stored);
  }
}

// Only the exact strings "dark" and "light" are applied; anything else applies "system". A string
// is stored as given, so "Dark" is kept, while a non-string or missing value is stored as
// "system". isDark is true for "dark" and false for "light"; otherwise it is the system's dark
// flag.
TEST_F(SettingsChannelsTest, NativeThemeAppliesToTheCallingWindow) {
  shell_.add_window("main");
  struct Case {
    json args;
    bool system_dark;
    const char* applied;
    const char* stored;
    bool dark;
  };
  const Case cases[] = {
      {json::array({"dark"}), false, "theme:main:dark", "dark", true},
      {json::array({"light"}), true, "theme:main:light", "light", false},
      {json::array({"Dark"}), false, "theme:main:system", "Dark", false},
      {json::array({"system"}), true, "theme:main:system", "system", true},
      {json::array({5}), false, "theme:main:system", "system", false},
      {json::array(), true, "theme:main:system", "system", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    shell_.set_system_dark(c.system_dark);
    shell_.clear();
    IpcReply reply = call("set-native-theme", c.args);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, (json{{"isDark", c.dark}, {"success", true}}));
    EXPECT_EQ(calls("theme:"), std::vector<std::string>{c.applied});
    EXPECT_EQ(setting("set-native-theme"), c.stored);
  }
  // A window that cannot report its scheme counts as dark.
  shell_.set_system_dark(false);
  shell_.set_theme_query_fails(true);
  // With the query failing, isDark is true even though the system reports light.
  EXPECT_EQ((*call("set-native-theme", json::array({"auto"})))["isDark"], true);
}

// Only the boolean true turns start-at-login on. Unlike the generic setters, it stores "true" or
// "false" and not the argument's text, and get-auto-start reads that back.
TEST_F(SettingsChannelsTest, AutoStartTakesOnlyTheBooleanTrue) {
  for (const json& on : {json(true), json("true"), json(1), json(false)}) {
    SCOPED_TRACE(on.dump());
    ASSERT_EQ(*call("set-auto-start", json::array({on})), kSuccess);
    // JSON equality keeps types apart, so neither "true" nor 1 equals true here.
    const bool expected = on == json(true);
    EXPECT_EQ(*shell_.start_at_login_enabled(), expected);
    EXPECT_EQ(setting("set-auto-start"), expected ? "true" : "false");
    EXPECT_EQ(*call("get-auto-start"), expected);
  }
}

TEST_F(SettingsChannelsTest, StoragePathTakesOnlyAFullPath) {
  // The value is stored under the key "storagePath", not under the channel name.
  for (const char* folder : {"~", "~/Documents/VelMaren", "/data/received"}) {
    ASSERT_EQ(*call("set-storage-path", json::array({folder})), kSuccess);
    EXPECT_EQ(setting("storagePath"), folder);
  }
  // Stored as a JSON text, a number or an object would become a folder named "5" or "{...}";
  // a relative one would follow the program's working folder.
  for (const json& args : {json::array(), json::array({""}), json::array({5}), json::array({nullptr}),
                           json::array({{{"path", "/x"}}}), json::array({"received"}),
                           json::array({"./received"}), json::array({"~user/x"}), json::array({" /x"})}) {
    SCOPED_TRACE(args.dump());
    IpcReply refused = call("set-storage-path", args);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kStoragePathRefused);
    // Each refusal leaves the last accepted folder, "/data/received", in place.
    EXPECT_EQ(setting("storagePath"), "/data/received");
  }
}

TEST_F(SettingsChannelsTest, PoisonedDatabaseRejectsEverySettingsChannel) {
  shell_.add_window("main");
  poison_db();
  for (const char* channel : {"set-history-limit", "set-auto-start", "get-e2e-enabled", "set-storage-path",
                              "set-native-theme", "set-badge-count", "set-show-unread-badge"}) {
    SCOPED_TRACE(channel);
    IpcReply reply = call(channel, json::array({true}));
    // The storage path gets a valid path, so its rejection comes from the lock and not from its
    // argument check.
    if (std::string(channel) == "set-storage-path") reply = call(channel, json::array({"/x"}));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "poisoned lock: another task failed inside");
  }
}

// Accepts an optional sign and digits inside any number of matched pairs of double quotes, so
// "\"\"3\"\"" reads as 3. Empty text, spaces, decimals, a doubled sign or a lone sign read as
// nothing. INT64_MAX is accepted, and one more reads as nothing rather than wrapping.
TEST(SettingValuesTest, IntegerReading) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"12", 12},       {"\"12\"", 12},   {"\"\"3\"\"", 3}, {"+7", 7},     {"-3", -3},
      {"", std::nullopt}, {"\"\"", std::nullopt}, {"abc", std::nullopt}, {"1.5", std::nullopt},
      {" 4", std::nullopt}, {"+-4", std::nullopt}, {"-", std::nullopt},  {"+", std::nullopt},
      {"9223372036854775807", INT64_MAX}, {"9223372036854775808", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_setting_integer(c.text), c.value);
  }
}

}  // namespace
}  // namespace velmaren::ipc
