// Shared set-up of tests that need the application: an AppHandle over a recording shell with
// a managed AppState whose database is a real SQLite file in a fresh folder.
#pragma once

#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "state/app_state.h"
#include "db/database.h"
#include "db/secret_store.h"
#include "db/settings.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace velmaren::testing {

class AppFixture {
 public:
  explicit AppFixture(std::set<std::string> bound = {}) : app_(shell_) {
    // The master key lives in the test's folder, never in the user's keyring or home.
    auto connection = db::open_database(dir_.file("velmaren.db"),
                                        std::make_shared<db::FileMasterKeyStore>(dir_.file("master.key")));
    if (!connection.ok() || !db::init_schema(*connection).ok()) std::abort();
    app_.manage_state(std::make_unique<AppState>("device-11111111-2222-4333-8444-555555555555",
                                                 std::move(connection).value(), "Test Desk", std::vector<json>{},
                                                 std::move(bound), false));
  }

  void set_setting(const std::string& key, const std::string& value) {
    auto db = state().db.lock();
    if (!db::set_setting(*db, key, value).ok()) std::abort();
  }

  AppHandle& app() { return app_; }
  AppState& state() { return app_.state(); }
  RecordingShell& shell() { return shell_; }
  TempDir& dir() { return dir_; }

 private:
  TempDir dir_;
  RecordingShell shell_;
  AppHandle app_;
};

}  // namespace velmaren::testing
