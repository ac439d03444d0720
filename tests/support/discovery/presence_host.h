// One device for the presence tests: a recording shell, the application handle and an AppState
// whose database is a real SQLite file with the schema, in a folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "state/app_state.h"
#include "db/database.h"
#include "db/devices.h"
#include "db/secret_store.h"
#include "db/settings.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace velmaren::discovery::testing {

class PresenceHost {
  // The folder outlives the shell and the state that use it.
  ::velmaren::testing::TempDir dir_;
  std::shared_ptr<db::FileMasterKeyStore> keys_;

 public:
  explicit PresenceHost(const std::string& id, const std::string& name = "") {
    keys_ = std::make_shared<db::FileMasterKeyStore>(dir_.file("config/master.key"));
    auto opened = db::open_database(dir_.file("data/velmaren.db"), keys_);
    EXPECT_TRUE(opened.ok()) << opened.error();
    db::Connection connection = opened.ok() ? std::move(opened).value() : db::Connection();
    const Status schema = db::init_schema(connection);
    EXPECT_TRUE(schema.ok()) << schema.error();
    auto state = std::make_unique<AppState>(id, std::move(connection), name.empty() ? "Host " + id : name,
                                            std::vector<json>{}, std::set<std::string>{}, false);
    state_ = state.get();
    app.manage_state(std::move(state));
  }

  AppState& state() { return *state_; }

  // A bound device: its row, its known_devices record and its id in bound_devices.
  void bind(const json& record) {
    const Status stored = db::upsert_device(*state_->db.lock(), record);
    EXPECT_TRUE(stored.ok()) << stored.error();
    state_->known_devices.lock()->push_back(record);
    state_->bound_devices.lock()->insert(record.value("id", ""));
  }

  void set_setting(const std::string& key, const std::string& value) {
    EXPECT_TRUE(db::set_setting(*state_->db.lock(), key, value).ok());
  }

  // The device's row as list_devices gives it (null when there is none).
  json device_row(const std::string& id) {
    auto rows = db::list_devices(*state_->db.lock());
    EXPECT_TRUE(rows.ok()) << rows.error();
    if (rows.ok()) {
      for (const json& row : *rows) {
        if (row.value("id", "") == id) return row;
      }
    }
    return nullptr;
  }

  // Runs SQL that a test wants done; fails the test on error.
  void exec(const std::string& sql) {
    char* message = nullptr;
    const int code = sqlite3_exec(state_->db.lock()->get(), sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(code, SQLITE_OK) << sql << ": " << (message ? message : "");
    sqlite3_free(message);
  }

  json known(std::size_t index) { return state_->known_devices.lock()->at(index); }

  ::velmaren::testing::RecordingShell shell;
  AppHandle app{shell};

 private:
  AppState* state_ = nullptr;
};

}  // namespace velmaren::discovery::testing
