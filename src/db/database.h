// The database file: where it lies, how it is opened, its schema, and the one operation that
// runs a statement a caller prepared itself.
//
// Threading: every function that takes a Connection expects the caller to hold the `db` lock
// of AppState (or to own the connection alone); none of them locks anything.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "db/connection.h"

namespace velmaren::db {

class MasterKeyStore;

inline constexpr const char* kDatabaseFileName = "velmaren.db";
inline constexpr int kBusyTimeoutMillis = 5000;

// ${XDG_DATA_HOME:-$HOME/.local/share}/<bundle id>/velmaren.db. Never fails, creates nothing.
std::string database_path();
// The same rule over given values (null or empty counts as unset); `home` falls back to ".".
std::string database_path_from(const char* xdg_data_home, const char* home);

// Creates the missing folders above the file (0700; failures are ignored so that the open
// fails instead), opens or creates the file (0600), sets the busy timeout, secure deletion and
// write-ahead logging. The schema is not touched: call init_schema next. Secrets are sealed
// under `keys`, or under the process's default master-key store when it is null.
Result<Connection> open_database(const std::string& path, std::shared_ptr<MasterKeyStore> keys = nullptr);

// Creates whatever part of the schema is missing and makes sure schema_version has a row.
Status init_schema(const Connection& connection);

// Drops the 13 tables in creation order (the first step of resetting all data).
Status drop_all_tables(const Connection& connection);

// Drops the 13 tables and creates the schema again in one transaction: on any failure the
// transaction is rolled back and every table and row is as it was.
Status reset_all_tables(const Connection& connection);

// A write transaction ("BEGIN IMMEDIATE"), and its commit, which rolls back when it fails.
Status begin_write(const Connection& connection);
Status end_write(const Connection& connection);
// Runs `work` (returning Status) inside one write transaction, so that its statements cost one
// commit (one sync of the log) instead of one each. The work's own failure is answered after
// the commit of what it did; a failed commit rolls everything back.
template <class Work>
Status in_write_transaction(const Connection& connection, Work&& work) {
  if (Status begun = begin_write(connection); !begun.ok()) return begun;
  Status outcome = work();
  if (Status ended = end_write(connection); !ended.ok()) return ended;
  return outcome;
}

// The names of the 13 tables in creation order.
const std::vector<std::string>& table_names();

// A prepared statement, finalised when dropped, or, when it came from the connection's
// statement cache, reset and given back to it.
class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* statement, std::shared_ptr<StatementCache> cache = nullptr)
      : statement_(statement), cache_(std::move(cache)) {}
  Statement(Statement&& other) noexcept
      : statement_(std::exchange(other.statement_, nullptr)), cache_(std::move(other.cache_)) {}
  Statement& operator=(Statement&& other) noexcept {
    if (this != &other) {
      reset();
      statement_ = std::exchange(other.statement_, nullptr);
      cache_ = std::move(other.cache_);
    }
    return *this;
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { reset(); }

  sqlite3_stmt* get() const { return statement_; }
  int parameter_count() const { return statement_ ? sqlite3_bind_parameter_count(statement_) : 0; }

 private:
  void reset() {
    if (statement_ != nullptr) {
      if (cache_) {
        cache_->give_back(statement_);
      } else {
        sqlite3_finalize(statement_);
      }
    }
    statement_ = nullptr;
    cache_.reset();
  }
  sqlite3_stmt* statement_ = nullptr;
  std::shared_ptr<StatementCache> cache_;
};

// Prepares one statement on the connection; the error is the database's message.
Result<Statement> prepare(const Connection& connection, std::string_view sql);

// A value bound to a numbered parameter: NULL, a 64-bit integer, a real, a text, or a flag
// (bound as 1 or 0).
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string, bool>;

// Binds the values in order to ?1, ?2 ..., runs the statement to its end and finalises it in
// every case. Gives the number of rows changed. Fails without running anything when the counts
// differ, and fails when the statement yields a row.
Result<std::int64_t> execute_sql_statement(Statement statement, const std::vector<SqlValue>& values);

}  // namespace velmaren::db
