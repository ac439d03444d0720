/*
 * Tests the startup helpers and setup_app against a real database kept in a temporary directory.
 * The first three tests call pure helpers: filtering launch arguments, naming the tray device and
 * building the usage-report address. SetupTest points HOME at its temporary directory and clears
 * XDG_CONFIG_HOME and DBUS_SESSION_BUS_ADDRESS before each test. Several tests call setup_app
 * twice on the same database path, to check what a second start does with what the first one
 * stored.
 */
#include "program/setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "host/launch_files.h"
#include "core/text.h"
#include "db/database.h"
#include "db/keys.h"
#include "db/settings.h"
#include "desktop/usage_report.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace velmaren {
namespace {

TEST(LaunchFiles, KeepsExistingPathsThatAreNotOptions) {
  testing::TempDir dir;
  const std::string file = dir.file("a.txt");
  std::ofstream(file) << "x";
  const std::string folder = dir.path().string();
  // Of these seven arguments only file and folder survive, in their original order. The first
  // entry, the option, the empty string and the missing path give nothing, and "-" + file is
  // refused even though its tail names a real file.
  const auto kept = collect_launch_files({"/usr/bin/velmaren", "--minimized", file, "", dir.file("missing"),
                                          folder, "-" + file});
  EXPECT_EQ(kept, (std::vector<std::string>{file, folder}));
  // A list holding only the program path gives no files.
  EXPECT_TRUE(collect_launch_files({"/usr/bin/velmaren"}).empty());
}

// host is whatever tray_device_name returns with no name at all, so it can be compared against the
// empty cases below.
TEST(TrayName, StripsQuotesOrFallsBackToHost) {
  EXPECT_EQ(tray_device_name(std::string("\"Office\"")), "Office");
  EXPECT_EQ(tray_device_name(std::string("Office")), "Office");
  const std::string host = tray_device_name(std::nullopt);
  // After stripping, a pair of quotes leaves an empty name, which falls back just as a missing or
  // empty name does.
  EXPECT_EQ(tray_device_name(std::string("\"\"")), host);
  EXPECT_EQ(tray_device_name(std::string("")), host);
}

TEST(UsageReport, AddressEncodesEveryByteButLettersAndDigits) {
  // An empty base address yields an empty report address, whatever the id and platform are.
  EXPECT_EQ(build_report_address("", "42", "linux"), "");
  EXPECT_EQ(build_report_address("https://stats.test", "42", "linux"),
            "https://stats.test/v1/public/statistics/42/addOnly?from=linux");
  // Worked example: space becomes %20, '-' becomes %2D and '/' becomes %2F. 'é' is two UTF-8
  // bytes, written %C3%A9. Hex digits are upper case.
  EXPECT_EQ(percent_encode_non_alnum("Mac mini-2/é"), "Mac%20mini%2D2%2F%C3%A9");
}

class SetupTest : public ::testing::Test {
 protected:
  // The master key is the 0600 file under a temporary HOME, never the user's keyring.
  void SetUp() override {
    // Each test gets its own temporary directory, so every first setup_app call starts with no
    // database.
    path_ = dir_.file("data/velmaren.db");
    // HOME is restored in TearDown only if it had a value here.
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  void TearDown() override {
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
  }

  // Options for a plain start. argv holds only the program name, so there are no launch files, and
  // report_address is left empty.
  SetupOptions options() const {
    SetupOptions o;
    o.argv = {"velmaren"};
    o.database_path = path_;
    o.report_address = "";
    return o;
  }

  testing::TempDir dir_;
  std::string path_;
  std::optional<std::string> saved_home_;
};

// A first start must leave a database readable by its owner only, a device id of the form
// "device-" plus 36 hex-and-dash characters, stored identity keys, a deviceId setting equal to the
// id in memory, and a filled shared app handle.
TEST_F(SetupTest, FreshStartCreatesDatabaseIdentityAndDeviceId) {
  testing::RecordingShell shell;
  AppHandle app(shell);
  ASSERT_TRUE(setup_app(app, options()).ok());
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  AppState& state = app.state();
  EXPECT_TRUE(std::regex_match(state.device_id, std::regex("^device-[0-9a-f-]{36}$"))) << state.device_id;
  auto guard = state.db.lock();
  auto keys = db::get_identity_keys(*guard);
  ASSERT_TRUE(keys.ok());
  EXPECT_TRUE(keys->has_value());
  auto stored_id = db::get_setting(*guard, "deviceId");
  ASSERT_TRUE(stored_id.ok());
  EXPECT_EQ(stored_id->value_or(""), state.device_id);
  EXPECT_EQ(shared_app_handle().lock()->has_value(), true);
}

TEST_F(SetupTest, SettingsAtStart) {
  {
    testing::RecordingShell shell;
    AppHandle app(shell);
    ASSERT_TRUE(setup_app(app, options()).ok());
    auto guard = app.state().db.lock();
    // The inner block ends, destroying this AppHandle, before the second start opens the same
    // database.
    ASSERT_TRUE(db::set_setting(*guard, "deviceId", "Device-upper").ok());
    ASSERT_TRUE(db::set_setting(*guard, "set-allow-insecure-data", "1").ok());
    ASSERT_TRUE(db::set_setting(*guard, "deviceName", "\"Desk\"").ok());
  }
  testing::RecordingShell shell;
  AppHandle app(shell);
  ASSERT_TRUE(setup_app(app, options()).ok());
  AppState& state = app.state();
  // The stored "Device-upper" does not fit the "device-" form, so the second start replaces it and
  // writes the new id back (checked at the end).
  EXPECT_NE(state.device_id, "Device-upper");
  EXPECT_EQ(state.device_id.rfind("device-", 0), 0u);
  EXPECT_TRUE(*state.allow_insecure_data.lock());
  // The device name stays raw in the state, quotes included, while the tray gets it with the
  // quotes stripped, by the same rule as tray_device_name.
  EXPECT_EQ(*state.device_name.read(), "\"Desk\"");
  EXPECT_EQ(app.tray().lock()->own_device_name, "Desk");
  auto guard = state.db.lock();
  EXPECT_EQ(db::get_setting(*guard, "deviceId")->value_or(""), state.device_id);
}

// Setup must still succeed when the identity's private key cannot be read, and it must leave the
// stored value untouched rather than generate a new identity over it.
TEST_F(SetupTest, UnreadableIdentityIsNeverReplaced) {
  {
    testing::RecordingShell shell;
    AppHandle app(shell);
    ASSERT_TRUE(setup_app(app, options()).ok());
    auto guard = app.state().db.lock();
    // A private key that cannot be unsealed: the read fails.
    ASSERT_EQ(sqlite3_exec(guard->get(), "UPDATE identity_keys SET private_key = 'enc:v1:AAAA'", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
  }
  testing::RecordingShell shell;
  AppHandle app(shell);
  ASSERT_TRUE(setup_app(app, options()).ok());
  auto guard = app.state().db.lock();
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(guard->get(), "SELECT private_key FROM identity_keys", -1, &statement, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  // The row holds exactly the value written in the first block.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "enc:v1:AAAA");
  sqlite3_finalize(statement);
}

TEST_F(SetupTest, UnopenableDatabaseEndsWithItsMessage) {
  testing::RecordingShell shell;
  AppHandle app(shell);
  SetupOptions o = options();
  std::filesystem::create_directories(dir_.file("blocked"));
  o.database_path = dir_.file("blocked");  // a folder cannot be opened as a database
  const Status status = setup_app(app, o);
  ASSERT_FALSE(status.ok());
  // The error text must start with this prefix; the gtest message shows the full text when it does
  // not.
  EXPECT_EQ(status.error().rfind("Failed to open database", 0), 0u) << status.error();
}

}  // namespace
}  // namespace velmaren
