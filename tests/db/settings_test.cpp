// The settings store: one row per key, created_at kept, exact keys, and the personal key sealed.
#include "db/settings.h"

#include <filesystem>
#include <string>
#include <vector>

#include "support/db/db_fixture.h"

namespace velmaren::testing {
namespace {

class SettingsTest : public DbTest {};

// Storing one key twice must update its single row, keeping created_at and moving updated_at.
TEST_F(SettingsTest, StoringTwiceKeepsOneRowAndItsCreationTime) {
  ASSERT_TRUE(db::set_setting(connection_, "deviceName", "first").ok());
  // Backdating both times to 7 gives a known baseline for both checks below.
  exec("UPDATE settings SET created_at = 7, updated_at = 7");
  ASSERT_TRUE(db::set_setting(connection_, "deviceName", "second").ok());
  // The row id is setting_ plus the key; a second row would add a second string to the column.
  EXPECT_EQ(column("SELECT id || '|' || value || '|' || created_at FROM settings"),
            std::vector<std::string>{"setting_deviceName|second|7"});
  EXPECT_NE(scalar("SELECT updated_at FROM settings"), "7");
  auto value = db::get_setting(connection_, "deviceName");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, std::optional<std::string>("second"));
}

// Repeating the stored value must skip the write: the write-ahead log does not grow and updated_at
// stays at 7.
TEST_F(SettingsTest, StoringTheStoredValueWritesNothing) {
  const std::string wal = path_ + "-wal";
  ASSERT_TRUE(db::set_setting(connection_, "set-history-limit", "1000").ok());
  exec("UPDATE settings SET updated_at = 7");
  // Taken after the UPDATE above, so only the repeated store can change the size.
  const auto logged = std::filesystem::file_size(wal);
  ASSERT_TRUE(db::set_setting(connection_, "set-history-limit", "1000").ok());
  EXPECT_EQ(std::filesystem::file_size(wal), logged);
  EXPECT_EQ(scalar("SELECT updated_at FROM settings"), "7");

  // A new value does write: the log grows and updated_at moves off 7.
  ASSERT_TRUE(db::set_setting(connection_, "set-history-limit", "300").ok());
  EXPECT_GT(std::filesystem::file_size(wal), logged);
  EXPECT_EQ(column("SELECT value FROM settings"), std::vector<std::string>{"300"});
  EXPECT_NE(scalar("SELECT updated_at FROM settings"), "7");
}

// A missing key reads as ok with no value, an empty string is a real value, and keys that differ
// only in case are separate rows.
TEST_F(SettingsTest, AbsentEmptyAndCaseSensitiveKeys) {
  auto absent = db::get_setting(connection_, "set-stealth-mode");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());

  ASSERT_TRUE(db::set_setting(connection_, "storagePath", "").ok());
  ASSERT_TRUE(db::set_setting(connection_, "StoragePath", "upper").ok());
  EXPECT_EQ(*db::get_setting(connection_, "storagePath"), std::optional<std::string>(""));
  EXPECT_EQ(*db::get_setting(connection_, "StoragePath"), std::optional<std::string>("upper"));

  // Deleting an unknown key still succeeds, and a delete leaves the other-case key alone.
  ASSERT_TRUE(db::delete_setting(connection_, "storagePath").ok());
  ASSERT_TRUE(db::delete_setting(connection_, "never-stored").ok());
  EXPECT_FALSE(db::get_setting(connection_, "storagePath")->has_value());
  EXPECT_TRUE(db::get_setting(connection_, "StoragePath")->has_value());
}

// The personal key is stored with an enc:v1: prefix and without its plain text, yet reads back
// plain.
TEST_F(SettingsTest, PersonalKeyIsSealedAtRestAndReadInPlain) {
  ASSERT_TRUE(db::set_setting(connection_, "set-e2e-personal-key", "correct horse").ok());
  const std::string stored = scalar("SELECT value FROM settings WHERE key = 'set-e2e-personal-key'");
  // rfind from position 0 matches only at the front, so this is a prefix check; the stored text is
  // printed if it fails.
  EXPECT_EQ(stored.rfind("enc:v1:", 0), 0u) << stored;
  EXPECT_EQ(stored.find("correct horse"), std::string::npos);
  EXPECT_EQ(*db::get_setting(connection_, "set-e2e-personal-key"),
            std::optional<std::string>("correct horse"));
  // Other keys are stored as given.
  ASSERT_TRUE(db::set_setting(connection_, "set-e2e-enabled", "true").ok());
  EXPECT_EQ(scalar("SELECT value FROM settings WHERE key = 'set-e2e-enabled'"), "true");
}

// A plain personal key inserted directly reads back as is. That read seals the row but leaves
// updated_at at 3, and the sealed row still opens to the same value.
TEST_F(SettingsTest, PlainPersonalKeyFromAnOlderBuildIsReadAndProtected) {
  exec(
      "INSERT INTO settings VALUES ('setting_set-e2e-personal-key', 'set-e2e-personal-key', 'legacy', 3, 3)");
  EXPECT_EQ(*db::get_setting(connection_, "set-e2e-personal-key"), std::optional<std::string>("legacy"));
  EXPECT_EQ(scalar("SELECT value FROM settings").rfind("enc:v1:", 0), 0u);
  EXPECT_EQ(scalar("SELECT updated_at FROM settings"), "3");
  EXPECT_EQ(*db::get_setting(connection_, "set-e2e-personal-key"), std::optional<std::string>("legacy"));
}

// A sealed value opens only with the master key that sealed it, and any value that fails to open
// fails the read.
TEST_F(SettingsTest, SealedValueThatCannotBeOpenedFailsTheRead) {
  ASSERT_TRUE(db::set_setting(connection_, "set-e2e-personal-key", "k").ok());
  // Another master key: the value must not come back wrong, nor as its sealed text.
  auto other =
      db::open_database(path_, std::make_shared<db::FileMasterKeyStore>(dir_.file("other/master.key")));
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(db::set_setting(*other, "unrelated", "x").ok());  // makes the other key
  auto read = db::get_setting(*other, "set-e2e-personal-key");
  EXPECT_FALSE(read.ok());

  // Even with the right master key, a prefixed value that does not open still fails the read.
  exec("UPDATE settings SET value = 'enc:v1:AAAA' WHERE key = 'set-e2e-personal-key'");
  EXPECT_FALSE(db::get_setting(connection_, "set-e2e-personal-key").ok());
}

TEST_F(SettingsTest, StoredValueOfTheWrongTypeFailsTheRead) {
  exec("INSERT INTO settings VALUES ('setting_n', 'n', 42, 1, 1)");
  // A text value made from raw bytes, whose read must fail with an error naming UTF-8.
  exec("INSERT INTO settings VALUES ('setting_u', 'u', CAST(x'66ff' AS TEXT), 1, 1)");
  auto number = db::get_setting(connection_, "n");
  // TEXT affinity turns 42 into the text "42", which is a text.
  ASSERT_TRUE(number.ok());
  // SQLite keeps a BLOB as given whatever the column affinity, so this read fails with the stored
  // type in the error.
  exec("UPDATE settings SET value = x'00' WHERE key = 'n'");
  auto blob = db::get_setting(connection_, "n");
  ASSERT_FALSE(blob.ok());
  EXPECT_EQ(blob.error(), "Invalid column type Blob at index: 0, name: value");
  auto invalid = db::get_setting(connection_, "u");
  ASSERT_FALSE(invalid.ok());
  EXPECT_NE(invalid.error().find("UTF-8"), std::string::npos);
}

}  // namespace
}  // namespace velmaren::testing
