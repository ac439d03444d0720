/*
 * Reads one setting's text from the settings table through a prepared SQLite statement.
 */
#include "http_server/settings_access.h"

#include <sqlite3.h>

namespace velmaren::server_detail {

Result<std::optional<std::string>> read_setting(db::Connection& connection, std::string_view key) {
  if (!connection.is_open()) return Err("database is not open");
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(connection.get(), "SELECT value FROM settings WHERE key = ?1 LIMIT 1", -1, &statement,
                         nullptr) != SQLITE_OK) {
    return Err(sqlite3_errmsg(connection.get()));
  }
  // SQLITE_TRANSIENT makes SQLite copy the key; the size is passed explicitly because a
  // string_view need not be null-terminated.
  sqlite3_bind_text(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  const int step = sqlite3_step(statement);
  Result<std::optional<std::string>> result = std::optional<std::string>();
  if (step == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    const int size = sqlite3_column_bytes(statement, 0);
    // A row holding NULL yields an empty string, not an absent value; only no row (SQLITE_DONE)
    // gives nothing.
    result = std::optional<std::string>(text != nullptr ? std::string(text, static_cast<std::size_t>(size)) : std::string());
  } else if (step != SQLITE_DONE) {
    result = Err(sqlite3_errmsg(connection.get()));
  }
  // Finalized on every path after a successful prepare, including a failed step.
  sqlite3_finalize(statement);
  return result;
}

}  // namespace velmaren::server_detail
