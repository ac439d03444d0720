#include "db/settings.h"

#include "crypto/protocol_constants.h"
#include "db/record_mapping.h"

namespace velmaren::db {

using namespace detail;

namespace {
bool is_secret(std::string_view key) {
  return key == crypto::protocol::kSettingPersonalKey;
}
}  // namespace

Result<std::optional<std::string>> get_setting(const Connection& connection, std::string_view key) {
  auto statement = prepare(connection, "SELECT value FROM settings WHERE key = ?1");
  if (!statement.ok()) return Err(statement.error());
  Binder binder(statement->get());
  binder.text(key);
  if (Status bound = binder.status(); !bound.ok()) return Err(bound.error());
  auto row = step_row(statement->get());
  if (!row.ok()) return Err(row.error());
  if (!*row) return std::optional<std::string>();
  ColumnReader reader(statement->get());
  std::string value = reader.text(0);
  if (!reader.ok()) return Err(reader.error());
  statement = Statement();
  if (!is_secret(key)) return std::optional<std::string>(std::move(value));

  auto plain = open_secret(connection, value);
  if (!plain.ok()) return Err(plain.error());
  if (!is_sealed_secret(value)) {
    // A value an older build stored in clear: protect it now. Should that fail, the plain value
    // is still the right answer, and the next store protects it.
    if (auto sealed = seal_secret(connection, *plain); sealed.ok()) {
      const Status rewritten = execute(connection, "UPDATE settings SET value = ?1 WHERE key = ?2",
                                       [&](Binder& b) { b.text(*sealed).text(key); });
      if (rewritten.ok()) scrub_replaced_secret(connection);
    }
  }
  return std::optional<std::string>(std::move(plain).value());
}

Status set_setting(const Connection& connection, std::string_view key, std::string_view value) {
  std::string stored(value);
  if (is_secret(key)) {
    auto sealed = seal_secret(connection, value);
    if (!sealed.ok()) return Err(sealed.error());
    stored = std::move(sealed).value();
  }
  const bool replaces_plain =
      is_secret(key) && holds_plain_secret(connection, "SELECT value FROM settings WHERE key = ?1", key);
  const std::int64_t time = now();
  // A value equal to the stored one changes no row: the statement then writes no page, and the
  // commit appends nothing to the log and syncs nothing (the start-up pushes every setting again).
  const Status written = execute(
      connection,
      "INSERT INTO settings (id, key, value, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at "
      "WHERE settings.value IS NOT excluded.value",
      [&](Binder& b) {
        b.text(std::string("setting_").append(key)).text(key).text(stored).integer(time).integer(time);
      });
  if (written.ok() && replaces_plain) scrub_replaced_secret(connection);
  return written;
}

Status delete_setting(const Connection& connection, std::string_view key) {
  const bool removes_plain =
      is_secret(key) && holds_plain_secret(connection, "SELECT value FROM settings WHERE key = ?1", key);
  const Status deleted =
      execute(connection, "DELETE FROM settings WHERE key = ?1", [&](Binder& b) { b.text(key); });
  if (deleted.ok() && removes_plain) scrub_replaced_secret(connection);
  return deleted;
}

}  // namespace velmaren::db
