// A fresh database file with the schema, in a temporary folder that is also HOME, sealed under a
// master-key file of that folder (never a keyring).
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/database.h"
#include "db/secret_store.h"
#include "support/temp_dir.h"

namespace velmaren::testing {

class DbTest : public ::testing::Test {
  // Public so that small helpers of a test file can use them.

 public:
  void SetUp() override {
    const char* home = std::getenv("HOME");
    if (home != nullptr) saved_home_ = home;
    setenv("HOME", dir_.path().c_str(), 1);
    key_store_ = std::make_shared<db::FileMasterKeyStore>(dir_.file("config/master.key"));
    path_ = dir_.file("data/velmaren.db");
    auto opened = db::open_database(path_, key_store_);
    ASSERT_TRUE(opened.ok()) << opened.error();
    connection_ = std::move(opened).value();
    Status schema = db::init_schema(connection_);
    ASSERT_TRUE(schema.ok()) << schema.error();
  }
  void TearDown() override {
    connection_ = db::Connection();
    if (saved_home_.empty())
      unsetenv("HOME");
    else
      setenv("HOME", saved_home_.c_str(), 1);
  }

  // Runs SQL that the test wants done (set-up of odd rows); fails the test on error.
  void exec(const std::string& sql) {
    char* message = nullptr;
    const int code = sqlite3_exec(connection_.get(), sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(code, SQLITE_OK) << sql << ": " << (message ? message : "");
    sqlite3_free(message);
  }

  // The first column of every row of a query, as text ("NULL" for NULL).
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> values;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection_.get(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(connection_.get());
      return values;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      values.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    sqlite3_finalize(statement);
    return values;
  }
  std::string scalar(const std::string& sql) {
    auto values = column(sql);
    return values.empty() ? "<no row>" : values.front();
  }

  TempDir dir_;
  std::string saved_home_;
  std::shared_ptr<db::FileMasterKeyStore> key_store_;
  std::string path_;
  db::Connection connection_;
};

}  // namespace velmaren::testing
