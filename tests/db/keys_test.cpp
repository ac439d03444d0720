// Key records, and the secrets at rest: no saved private key, session key or personal key may
// be found in the database file or its log, raw or as base64, also after a database that an
// older build wrote in clear has been re-protected.
#include "db/keys.h"

#include <fstream>
#include <iterator>

#include "core/helpers.h"
#include "crypto/base64.h"
#include "db/settings.h"
#include "support/db/db_fixture.h"

namespace velmaren::testing {
namespace {

class KeysTest : public DbTest {
 public:
  // The bytes of the database file and of its -wal, one after the other.
  std::string file_bytes() {
    std::string all;
    for (const std::string& name : {path_, path_ + "-wal"}) {
      std::ifstream in(name, std::ios::binary);
      all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
  }
  // The forms in which a secret could leak: its text, and the raw bytes and base64 of those.
  static std::vector<std::string> leak_forms(const std::string& text) {
    std::vector<std::string> forms = {text, crypto::base64_encode(text)};
    if (auto raw = crypto::base64_decode(text); raw.ok() && !raw->empty())
      forms.push_back(crypto::to_text(*raw));
    return forms;
  }
  void expect_absent(const std::vector<std::string>& secrets) {
    const std::string bytes = file_bytes();
    ASSERT_FALSE(bytes.empty());
    for (const std::string& secret : secrets) {
      for (const std::string& form : leak_forms(secret)) {
        EXPECT_EQ(bytes.find(form), std::string::npos) << "found a form of " << secret;
      }
    }
  }
  static std::string random_key_text() {
    return crypto::base64_encode(crypto::ByteView(velmaren::random_bytes(32)));
  }
};

TEST_F(KeysTest, IdentityPairRoundTripsAndKeepsOneRow) {
  auto none = db::get_identity_keys(connection_);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  ASSERT_TRUE(db::save_identity_keys(connection_, "pub1", "priv1").ok());
  exec("UPDATE identity_keys SET created_at = 3");
  ASSERT_TRUE(db::save_identity_keys(connection_, "pub2", "priv2").ok());
  auto pair = db::get_identity_keys(connection_);
  ASSERT_TRUE(pair.ok() && pair->has_value()) << pair.error();
  EXPECT_EQ((*pair)->public_key, "pub2");
  EXPECT_EQ((*pair)->private_key, "priv2");
  EXPECT_EQ(column("SELECT id || '|' || public_key || '|' || created_at FROM identity_keys"),
            std::vector<std::string>{"local|pub2|3"});
}

TEST_F(KeysTest, DeviceKeysRoundTripAndKeepTheirId) {
  EXPECT_FALSE(db::get_device_keys(connection_, "device-x")->has_value());
  ASSERT_TRUE(db::save_device_keys(connection_, "device-x", "peer1", "s1").ok());
  exec("UPDATE device_keys SET created_at = 4");
  ASSERT_TRUE(db::save_device_keys(connection_, "device-x", "peer2", "s2").ok());
  auto keys = db::get_device_keys(connection_, "device-x");
  ASSERT_TRUE(keys.ok() && keys->has_value());
  EXPECT_EQ((*keys)->peer_public_key, "peer2");
  EXPECT_EQ((*keys)->session_key, "s2");
  EXPECT_EQ(column("SELECT id || '|' || created_at FROM device_keys"),
            std::vector<std::string>{"key_device-x|4"});
  EXPECT_FALSE(db::get_device_keys(connection_, "device-y")->has_value());
}

TEST_F(KeysTest, UnreadableSecretFailsTheReadInsteadOfLookingAbsent) {
  ASSERT_TRUE(db::save_identity_keys(connection_, "pub", "priv").ok());
  ASSERT_TRUE(db::save_device_keys(connection_, "d", "peer", "session").ok());
  // The master key is gone: the read must fail, so that nobody mistakes it for "no pair" and
  // replaces the identity.
  std::filesystem::remove(key_store_->path());
  auto other = db::open_database(path_, std::make_shared<db::FileMasterKeyStore>(key_store_->path()));
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(db::get_identity_keys(*other).ok());
  EXPECT_FALSE(db::get_device_keys(*other, "d").ok());
}

TEST_F(KeysTest, SavedSecretsNeverReachTheFile) {
  const std::string private_key = random_key_text();
  const std::string session_key = random_key_text();
  const std::string personal_key = "my personal key 1234";
  ASSERT_TRUE(db::save_identity_keys(connection_, random_key_text(), private_key).ok());
  ASSERT_TRUE(db::save_device_keys(connection_, "device-a", random_key_text(), session_key).ok());
  ASSERT_TRUE(db::set_setting(connection_, "set-e2e-personal-key", personal_key).ok());
  // Rewrites of the same secrets, so that old and new versions pass through the log.
  ASSERT_TRUE(db::save_device_keys(connection_, "device-a", random_key_text(), session_key).ok());
  expect_absent({private_key, session_key, personal_key});

  EXPECT_EQ((*db::get_identity_keys(connection_))->private_key, private_key);
  EXPECT_EQ((*db::get_device_keys(connection_, "device-a"))->session_key, session_key);
  EXPECT_EQ(**db::get_setting(connection_, "set-e2e-personal-key"), personal_key);
  connection_ = db::Connection();
  expect_absent({private_key, session_key, personal_key});
}

class LegacyKeysTest : public KeysTest {
 public:
  // An older build's file: the secrets in clear, written and rewritten without secure deletion,
  // so that stale copies sit in free space too.
  void write_legacy_file() {
    connection_ = db::Connection();
    std::filesystem::remove(path_);
    std::filesystem::remove(path_ + "-wal");
    std::filesystem::remove(path_ + "-shm");
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
    connection_ = db::Connection(raw);
    exec("PRAGMA secure_delete = OFF");
    ASSERT_TRUE(db::init_schema(connection_).ok());
    exec("INSERT INTO identity_keys VALUES ('local', 'pub', '" + private_key + "', 1, 1)");
    exec("INSERT INTO device_keys VALUES ('key_d', 'd', 'peer', '" + session_key + "', 1, 1)");
    exec("INSERT INTO settings VALUES ('setting_p', 'set-e2e-personal-key', '" + personal_key + "', 1, 1)");
    exec("UPDATE identity_keys SET updated_at = 2");
    exec("UPDATE device_keys SET peer_public_key = 'peer-longer-than-before', updated_at = 2");
    connection_ = db::Connection();
    auto opened = db::open_database(path_, key_store_);
    ASSERT_TRUE(opened.ok());
    connection_ = std::move(opened).value();
    ASSERT_TRUE(db::init_schema(connection_).ok());
    ASSERT_NE(file_bytes().find(private_key), std::string::npos);  // the premise
  }

  std::string private_key = random_key_text();
  std::string session_key = random_key_text();
  std::string personal_key = "legacy personal key";
};

TEST_F(LegacyKeysTest, PlainValuesReadUnchangedAndAreProtectedByTheRead) {
  write_legacy_file();
  EXPECT_EQ((*db::get_identity_keys(connection_))->private_key, private_key);
  EXPECT_EQ((*db::get_device_keys(connection_, "d"))->session_key, session_key);
  EXPECT_EQ(**db::get_setting(connection_, "set-e2e-personal-key"), personal_key);
  EXPECT_EQ(scalar("SELECT substr(private_key, 1, 7) FROM identity_keys"), "enc:v1:");
  EXPECT_EQ(scalar("SELECT substr(aes_key, 1, 7) FROM device_keys"), "enc:v1:");
  expect_absent({private_key, session_key, personal_key});
  // Still the same values afterwards.
  EXPECT_EQ((*db::get_identity_keys(connection_))->private_key, private_key);
  EXPECT_EQ((*db::get_device_keys(connection_, "d"))->session_key, session_key);
}

TEST_F(LegacyKeysTest, PlainValuesAreProtectedByTheNextWrite) {
  write_legacy_file();
  ASSERT_TRUE(db::save_identity_keys(connection_, "pub", private_key).ok());
  ASSERT_TRUE(db::save_device_keys(connection_, "d", "peer", session_key).ok());
  ASSERT_TRUE(db::set_setting(connection_, "set-e2e-personal-key", personal_key).ok());
  expect_absent({private_key, session_key, personal_key});
  EXPECT_EQ((*db::get_identity_keys(connection_))->private_key, private_key);
}

}  // namespace
}  // namespace velmaren::testing
