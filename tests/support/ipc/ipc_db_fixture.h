// A dispatcher test over a real database file: the fixture's connection moved into an AppState,
// a RecordingShell behind the handle, and small helpers to call a channel and peek at rows.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "support/db/db_fixture.h"
#include "ipc/channel_table.h"
#include "support/recording_shell.h"

namespace velmaren::testing {

class IpcDbTest : public DbTest {
 public:
  IpcDbTest() : app_(shell_), caller_{app_, "main"} {}

  void SetUp() override {
    DbTest::SetUp();
    state_ = std::make_unique<AppState>("self-device", std::move(connection_), "Desk", std::vector<json>{},
                                        std::set<std::string>{}, false);
  }
  void TearDown() override {
    state_.reset();
    DbTest::TearDown();
  }

  ipc::IpcReply call(std::string_view channel, json args = json::array()) {
    return ipc::dispatch_ipc_channel(caller_, *state_, channel, std::move(args));
  }

  // The first column of the first row of a query on the state's connection ("NULL", or
  // "<no row>").
  std::string row_value(const std::string& sql) {
    auto db = state_->db.lock();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db->get(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db->get());
      return "<error>";
    }
    std::string value = "<no row>";
    if (sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      value = text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    sqlite3_finalize(statement);
    return value;
  }
  void run_sql(const std::string& sql) {
    auto db = state_->db.lock();
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db->get(), sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << sql << ": " << (message ? message : "");
    sqlite3_free(message);
  }

  // Leaves the database lock by an exception, as a failing task would.
  void poison_db() {
    try {
      auto db = state_->db.lock();
      throw std::runtime_error("task failed while holding the database");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(state_->db.is_poisoned());
  }

  RecordingShell shell_;
  AppHandle app_;
  ipc::IpcCaller caller_;
  std::unique_ptr<AppState> state_;
};

}  // namespace velmaren::testing
