// Shared set-up of the server tests: an AppHandle over a recording shell with a managed
// AppState whose database is a real SQLite file in a fresh folder.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <set>
#include <string>

#include "app/app_state.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace velmaren::testing {

// Builds a fresh app whose state reads and writes a real settings table, letting tests change
// settings through SQL.
class ServerFixture {
 public:
  // bound is passed straight into AppState and defaults to empty; app_ is given the shell, which
  // is built before it.
  explicit ServerFixture(std::set<std::string> bound = {}) : app_(shell_) {
    sqlite3* handle = nullptr;
    // Opens the database file in the fresh folder, creating it if needed.
    sqlite3_open_v2(dir_.file("velmaren.db").c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // The connection takes the handle, which stays usable by the following sqlite3_exec until the
    // connection is moved into AppState.
    db::Connection connection(handle);
    // Only the settings table is created, with the columns that set_setting writes.
    sqlite3_exec(handle,
                 "CREATE TABLE IF NOT EXISTS settings (id TEXT PRIMARY KEY, key TEXT UNIQUE NOT NULL, value TEXT,"
                 " created_at INTEGER, updated_at INTEGER)",
                 nullptr, nullptr, nullptr);
    app_.manage_state(std::make_unique<AppState>("device-11111111-2222-4333-8444-555555555555",
                                                 std::move(connection), "Test Desk", std::vector<json>{},
                                                 std::move(bound), false));
  }

  // Holds the database lock for the whole statement. The row id is "setting_" plus the key, so
  // setting the same key again replaces its row, e.g. "stealthMode" becomes "setting_stealthMode".
  // The value is stored as the raw text given, quotes included.
  void set_setting(const std::string& key, const std::string& value) {
    auto db = state().db.lock();
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db->get(), "INSERT OR REPLACE INTO settings (id, key, value) VALUES (?1, ?2, ?3)", -1,
                       &statement, nullptr);
    const std::string id = "setting_" + key;
    // SQLITE_TRANSIENT makes SQLite copy each string, since id is a local and key and value belong
    // to the caller.
    sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 3, value.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
  }

  AppHandle& app() { return app_; }
  AppState& state() { return app_.state(); }
  RecordingShell& shell() { return shell_; }
  TempDir& dir() { return dir_; }

 private:
  // Declaration order is construction order: the folder must exist before the constructor body
  // opens a file in it, and the shell before app_, which is given it.
  TempDir dir_;
  RecordingShell shell_;
  AppHandle app_;
};

}  // namespace velmaren::testing
