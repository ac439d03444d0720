/*
 * Stores favorite records in the favorites table. Members named in kFavoriteColumns go to their
 * own columns, and every other member is kept as text in the extra column, then merged back into
 * the object when a row is read. update_favorite loads a row through read_favorite_row, merges the
 * patch and writes the whole record again through save_favorite.
 */
#include "db/favorites.h"

#include <array>

#include "db/record_mapping.h"
#include "db/records.h"

namespace velmaren::db {

using namespace detail;

namespace {

// The members with columns of their own; every other member goes to the extra column.
constexpr std::array<std::string_view, 7> kFavoriteColumns = {"id",      "type",      "content",  "fileId",
                                                              "groupId", "createdAt", "updatedAt"};

Result<json> read_favorite_row(ColumnReader& row) {
  std::string id = row.text(0);
  std::string type = row.text(1);
  std::string content = row.text(2);
  json file_id = row.nullable_text_json(3);
  std::string group_id = row.text(4);
  const std::int64_t created_at = row.integer(5);
  const std::int64_t updated_at = row.integer(6);
  std::optional<std::string> extra = row.nullable_text(7);
  if (!row.ok()) return Err(row.error());
  SortedObject record;
  record.add("content", std::move(content))
      .add("createdAt", created_at)
      .add("fileId", std::move(file_id))
      .add("groupId", std::move(group_id))
      .add("id", std::move(id))
      .add("type", std::move(type))
      .add("updatedAt", updated_at);
  json favorite = record.take();
  // extra holds the members save_favorite did not map to a column, so a read followed by a save
  // carries along members this code does not name.
  merge_extra_members(favorite, extra);
  return favorite;
}

}  // namespace

Status save_favorite(const Connection& connection, const json& record) {
  // Without createdAt the row gets now, and without updatedAt it takes the created value, so a new
  // favorite starts with both equal. INSERT OR REPLACE overwrites the whole row of the same key.
  const std::int64_t created = integer_field(record, "createdAt").value_or(now());
  const std::int64_t updated = integer_field(record, "updatedAt").value_or(created);
  return execute(
      connection,
      "INSERT OR REPLACE INTO favorites (id, type, content, file_id, group_id, created_at, updated_at, extra) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      [&](Binder& b) {
        b.text(text_member(record, "id").value_or(""))
            .text(text_member(record, "type").value_or("text"))
            .text(text_member(record, "content").value_or(""))
            .nullable_text(text_member(record, "fileId"))
            .text(text_member(record, "groupId").value_or(""))
            .integer(created)
            .integer(updated)
            .nullable_text(extra_members_text(record, kFavoriteColumns));
      });
}

Result<json> list_favorites(const Connection& connection) {
  return read_list(
      connection, "SELECT * FROM favorites ORDER BY created_at DESC", [](Binder&) {}, read_favorite_row);
}

Status update_favorite(const Connection& connection, std::string_view id, const json& patch) {
  auto loaded = read_one(
      connection, "SELECT * FROM favorites WHERE id = ?1", [&](Binder& b) { b.text(id); }, read_favorite_row);
  if (!loaded.ok()) return Err(loaded.error());
  if (loaded->is_null()) return {};
  json record = std::move(loaded).value();
  // The loaded record already carries its stored updatedAt, so unless the patch sets updatedAt,
  // the saved row keeps the old value.
  merge_json_object(record, patch);
  return save_favorite(connection, record);
}

Status delete_favorite(const Connection& connection, std::string_view id) {
  return execute(connection, "DELETE FROM favorites WHERE id = ?1", [&](Binder& b) { b.text(id); });
}

}  // namespace velmaren::db
