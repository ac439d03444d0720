/*
 * Stores text contents under ids derived from their SHA-256, so each distinct text is kept once.
 * Also keeps the favorites' groups, whose members without a column of their own travel as JSON in
 * the extra column. Every group write goes through save_group, which refuses a name held by a
 * different id. update_group loads, merges and saves through it, and delete_group detaches
 * favorites before removing the row.
 */
#include "db/texts_groups.h"

#include <array>

#include "crypto/sha256.h"
#include "db/record_mapping.h"
#include "db/records.h"

namespace velmaren::db {

using namespace detail;

namespace {

// The members with columns of their own; every other member goes to the extra column.
constexpr std::array<std::string_view, 4> kGroupColumns = {"id", "name", "createdAt", "updatedAt"};

// Columns are read by position as id, name, created_at, updated_at, extra. Members stored in extra
// are merged into the record after the column members.
Result<json> read_group_row(ColumnReader& row) {
  std::string id = row.text(0);
  std::string name = row.text(1);
  const std::int64_t created_at = row.integer(2);
  const std::int64_t updated_at = row.integer(3);
  std::optional<std::string> extra = row.nullable_text(4);
  if (!row.ok()) return Err(row.error());
  SortedObject record;
  record.add("createdAt", created_at)
      .add("id", std::move(id))
      .add("name", std::move(name))
      .add("updatedAt", updated_at);
  json group = record.take();
  merge_extra_members(group, extra);
  return group;
}

}  // namespace

Result<std::string> ensure_text(const Connection& connection, std::string_view content) {
  // The same content always yields the same id, "txt_" plus the 64 hex digits of its digest. A
  // repeat call for that text therefore finds the row and returns without writing.
  const std::string id = "txt_" + crypto::sha256_hex(content);
  if (auto statement = prepare(connection, "SELECT COUNT(*) FROM texts WHERE id = ?1"); statement.ok()) {
    Binder binder(statement->get());
    binder.text(id);
    if (binder.status().ok()) {
      auto row = step_row(statement->get());
      // A failed count is dropped: the insert below then tells.
      if (row.ok() && *row && sqlite3_column_int64(statement->get(), 0) != 0) return id;
    }
  }
  const std::int64_t time = now();
  const Status inserted =
      execute(connection, "INSERT INTO texts (id, content, created_at, updated_at) VALUES (?1, ?2, ?3, ?4)",
              [&](Binder& b) { b.text(id).text(content).integer(time).integer(time); });
  if (!inserted.ok()) return Err(inserted.error());
  return id;
}

// A group's name is unique. Saving under a name that another group already has is refused and
// changes nothing: replacing that group would leave its favorites pointing at a missing group.
// A row with the same id is updated in place.
Status save_group(const Connection& connection, const json& record) {
  const std::string id = text_member(record, "id").value_or("");
  const std::string name = text_member(record, "name").value_or("");
  // The query excludes the group's own id, so saving a group under its current name passes. Any
  // other row with the name yields a non-null record, and the save is refused before anything is
  // written.
  auto holder = read_one(
      connection, "SELECT * FROM groups WHERE name = ?1 AND id <> ?2", [&](Binder& b) { b.text(name).text(id); },
      read_group_row);
  if (!holder.ok()) return Err(holder.error());
  if (!holder->is_null()) return Err("a group named \"" + name + "\" already exists");
  // A createdAt that is missing or not an integer becomes now, and updatedAt defaults to the
  // created value.
  const std::int64_t created = integer_field(record, "createdAt").value_or(now());
  const std::int64_t updated = integer_field(record, "updatedAt").value_or(created);
  // ON CONFLICT(id) updates the row that has this id in place rather than inserting a second one.
  return execute(connection,
                 "INSERT INTO groups (id, name, created_at, updated_at, extra) VALUES (?1, ?2, ?3, ?4, ?5) "
                 "ON CONFLICT(id) DO UPDATE SET name = excluded.name, created_at = excluded.created_at, "
                 "updated_at = excluded.updated_at, extra = excluded.extra",
                 [&](Binder& b) {
                   b.text(id).text(name).integer(created).integer(updated);
                   b.nullable_text(extra_members_text(record, kGroupColumns));
                 });
}

Result<json> list_groups(const Connection& connection) {
  return read_list(
      connection, "SELECT * FROM groups ORDER BY created_at DESC", [](Binder&) {}, read_group_row);
}

Status update_group(const Connection& connection, std::string_view id, const json& patch) {
  auto loaded = read_one(
      connection, "SELECT * FROM groups WHERE id = ?1", [&](Binder& b) { b.text(id); }, read_group_row);
  if (!loaded.ok()) return Err(loaded.error());
  // An unknown id returns success with nothing written. A patch naming another group's name fails
  // in save_group.
  if (loaded->is_null()) return {};
  json record = std::move(loaded).value();
  merge_json_object(record, patch);
  return save_group(connection, record);
}

Status delete_group(const Connection& connection, std::string_view id) {
  const std::int64_t time = now();
  // Favorites get group_id '' and a fresh updated_at before the group row is deleted. If this step
  // fails, the group is left in place.
  if (Status ungrouped =
          execute(connection, "UPDATE favorites SET group_id = '', updated_at = ?1 WHERE group_id = ?2",
                  [&](Binder& b) { b.integer(time).text(id); });
      !ungrouped.ok()) {
    return ungrouped;
  }
  return execute(connection, "DELETE FROM groups WHERE id = ?1", [&](Binder& b) { b.text(id); });
}

}  // namespace velmaren::db
