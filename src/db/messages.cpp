/*
 * Stores chat message records in the messages table and reads them back joined to their files row,
 * so each record read carries that file's fields. Writes accept a loosely typed JSON record. For a
 * "file" message they first register the file path, then insert or replace the whole row. Reads
 * turn each joined row into an object through read_message_row and a fixed key shape.
 * list_messages groups those objects by device id. update_message reads a record, merges a patch
 * into it and writes it back through upsert_message.
 */
#include "db/messages.h"


#include "core/log.h"
#include "db/files.h"
#include "db/record_mapping.h"
#include "db/records.h"

namespace velmaren::db {

using namespace detail;

namespace {

// read_message_row reads columns by index, not by name. The 17 columns of m.* must sit at 0 to 16
// and the aliased file columns at 17 to 26, so reordering the table's columns or this select list
// shifts every index. The LEFT JOIN keeps messages that have no files row; their file columns come
// back NULL.
constexpr const char* kJoinedSelect =
    "SELECT m.*, f.path AS f_path, f.name AS f_name, f.type AS f_type, f.mime_type AS f_mime, f.size AS "
    "f_size, "
    "f.width AS f_width, f.height AS f_height, f.duration_ms AS f_duration, f.thumbnail_path AS f_thumb, "
    "f.present AS f_present\n"
    "FROM messages m LEFT JOIN files f ON m.file_id = f.id";

// The keys of a message record, in byte order.
const RecordShape& message_shape() {
  // Keys must be in ascending byte order, as RecordShape requires, and the set calls in
  // read_message_row must follow the same order. For example, "autoDestruct" sorts before
  // "autoDestructAt" because it is a prefix, and "fileId" before "fileMissing" because 'I' is
  // below 'M'.
  static const RecordShape shape{
      "autoDestruct", "autoDestructAt", "autoDestructSeconds", "content", "createdAt", "deviceId", "deviceName",
      "direction", "error", "fileId", "fileMissing", "fileName", "filePath", "fileSize", "fileType", "id",
      "imageHeight", "imageWidth", "linkMeta", "mimeType", "sendStatus", "timestamp", "transferId",
      "transferStatus", "type", "updatedAt", "videoDuration", "videoThumbnail"};
  return shape;
}

// One row of the joined query: the 17 message columns, then the 10 file columns. Texts stay
// views into the row until they are placed in the record.
Result<json> read_message_row(ColumnReader& row) {
  // The columns may be read in any order. After the first failure every later getter returns a
  // neutral value, so the single ok() check below covers all of them.
  const std::optional<std::string_view> file_id = row.nullable_text_view(6);
  const std::optional<std::string_view> file_path = row.nullable_text_view(17);
  const std::optional<std::string_view> file_name = row.nullable_text_view(18);
  const std::optional<std::string_view> file_type = row.nullable_text_view(19);
  const std::optional<std::string_view> file_mime = row.nullable_text_view(20);
  const std::optional<std::int64_t> file_size = row.nullable_integer(21);
  const std::optional<std::int64_t> width = row.nullable_integer(22);
  const std::optional<std::int64_t> height = row.nullable_integer(23);
  const std::optional<std::int64_t> duration = row.nullable_integer(24);
  const std::optional<std::string_view> thumbnail = row.nullable_text_view(25);
  const std::optional<std::int64_t> file_present = row.nullable_integer(26);
  const std::optional<std::string_view> link_meta_text = row.nullable_text_view(14);
  const std::string_view id = row.text_view(0);
  const std::string_view type = row.text_view(1);
  const std::string_view content = row.text_view(2);
  const std::string_view device_id = row.text_view(3);
  const std::string_view device_name = row.text_view(4);
  const std::string_view direction = row.text_view(5);
  const std::optional<std::string_view> transfer_id = row.nullable_text_view(7);
  const std::optional<std::string_view> transfer_status = row.nullable_text_view(8);
  const std::optional<std::string_view> send_status = row.nullable_text_view(9);
  const std::optional<std::string_view> error = row.nullable_text_view(10);
  const bool auto_destruct = row.flag(11);
  const std::optional<std::int64_t> auto_destruct_seconds = row.nullable_integer(12);
  const std::optional<std::int64_t> auto_destruct_at = row.nullable_integer(13);
  const std::int64_t created_at = row.integer(15);
  const std::int64_t updated_at = row.integer(16);
  // The views point into the statement's current row and stay valid only until it steps again, so
  // the record has to be built before the caller steps.
  if (!row.ok()) return Err(row.error());

  // A NULL column, or a text that is not one JSON document, leaves linkMeta as JSON null instead
  // of failing the read.
  json link_meta;
  if (link_meta_text) {
    if (auto parsed = parse_link_meta(*link_meta_text)) link_meta = std::move(*parsed);
  }
  // Traced cases: a file_id whose files row is absent gives a NULL file_path, so the result is
  // true. present = 0 gives true. A path with present NULL gives false.
  const bool file_missing = !file_id || !file_path || (file_present && *file_present != 1);

  // make() copies the prebuilt shape. A nullopt value leaves its key at JSON null, and "timestamp"
  // repeats created_at.
  RecordShape::Filler record = message_shape().make();
  record.set("autoDestruct", auto_destruct)
      .set("autoDestructAt", auto_destruct_at)
      .set("autoDestructSeconds", auto_destruct_seconds)
      .set("content", content)
      .set("createdAt", created_at)
      .set("deviceId", device_id)
      .set("deviceName", device_name)
      .set("direction", direction)
      .set("error", error)
      .set("fileId", file_id)
      .set("fileMissing", file_missing)
      .set("fileName", file_name)
      .set("filePath", file_path)
      .set("fileSize", file_size)
      .set("fileType", file_type)
      .set("id", id)
      .set("imageHeight", height)
      .set("imageWidth", width)
      .set("linkMeta", std::move(link_meta))
      .set("mimeType", resolve_mime_type(file_mime, file_name))
      .set("sendStatus", send_status)
      .set("timestamp", created_at)
      .set("transferId", transfer_id)
      .set("transferStatus", transfer_status)
      .set("type", type)
      .set("updatedAt", updated_at)
      .set("videoDuration", duration)
      .set("videoThumbnail", thumbnail);
  return record.take();
}

}  // namespace

// Any failure reported by parse_json_body becomes nullopt rather than an error.
std::optional<json> parse_link_meta(std::string_view text) {
  auto parsed = parse_json_body(text);
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

// Missing keys fall back to defaults: id and content become empty, type becomes "text" and
// direction becomes "receive". is_object guards the file branch below.
Status upsert_message(const Connection& connection, const json& record) {
  const bool is_object = record.is_object();
  const std::string id = text_member(record, "id").value_or("");
  const std::string type = text_member(record, "type").value_or("text");
  const std::string content = text_member(record, "content").value_or("");
  const std::string device_id = text_member(record, "deviceId").value_or("");
  const std::string device_name = text_member(record, "deviceName").value_or("");
  const std::string direction = text_member(record, "direction").value_or("receive");
  std::optional<std::string> file_id = text_member(record, "fileId");

  // Only a "file" message with a non-empty filePath is registered. The size is taken from
  // fileSize, then size, then 0, and the name falls back to content. On success the returned id
  // replaces the record's fileId. On failure the record's own fileId is kept.
  if (is_object && type == "file") {
    const std::optional<std::string> path = text_member(record, "filePath");
    if (path && !path->empty()) {
      const std::string name = text_member(record, "fileName").value_or(content);
      std::optional<std::int64_t> size = integer_field(record, "fileSize");
      if (!size) size = integer_field(record, "size");
      auto registered =
          register_file_path(connection, *path, name, text_member(record, "mimeType"), size.value_or(0));
      if (registered.ok()) {
        file_id = std::move(registered).value();
      } else {
        log_notice("db", "Error upserting file by path: " + registered.error());
      }
    }
  }

  const std::optional<std::string> transfer_id = text_member(record, "transferId");
  const std::optional<std::string> transfer_status = text_member(record, "transferStatus");
  const std::optional<std::string> send_status = text_member(record, "sendStatus");
  const std::optional<std::string> error = text_member(record, "error");
  const bool auto_destruct = bool_field(record, "autoDestruct").value_or(false);
  const std::optional<std::int64_t> auto_destruct_seconds = integer_field(record, "autoDestructSeconds");
  const std::optional<std::int64_t> auto_destruct_at = integer_field(record, "autoDestructAt");
  std::optional<std::string> link_meta;
  // Any present linkMeta key is stored as its JSON text. A record without the key stores SQL NULL.
  if (has_key(record, "linkMeta")) link_meta = dump_json(record.at("linkMeta"));

  // createdAt wins whenever the key exists, even if it is not an integer. For example, {createdAt:
  // "x", timestamp: 5} never consults timestamp and stores now(). updatedAt defaults to the chosen
  // created time.
  std::optional<std::int64_t> created_at =
      has_key(record, "createdAt") ? integer_field(record, "createdAt") : integer_field(record, "timestamp");
  const std::int64_t created = created_at ? *created_at : now();
  const std::int64_t updated = integer_field(record, "updatedAt").value_or(created);

  // INSERT OR REPLACE rewrites the whole row for this id, so any column the record lacks is reset
  // from its default here. For example, a missing sendStatus becomes NULL. This is why
  // update_message loads the full record first.
  return execute(
      connection,
      "INSERT OR REPLACE INTO messages\n"
      "(id, type, content, device_id, device_name, direction, file_id, transfer_id, transfer_status, "
      "send_status, error, auto_destruct, auto_destruct_seconds, auto_destruct_at, link_meta, created_at, "
      "updated_at)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)",
      [&](Binder& b) {
        // Binder numbers parameters from 1 in call order, so this order must match ?1 to ?17.
        b.text(id).text(type).text(content).text(device_id).text(device_name).text(direction);
        b.nullable_text(file_id).nullable_text(transfer_id).nullable_text(transfer_status);
        b.nullable_text(send_status).nullable_text(error).flag(auto_destruct);
        b.nullable_integer(auto_destruct_seconds).nullable_integer(auto_destruct_at);
        b.nullable_text(link_meta).integer(created).integer(updated);
      });
}

// Records before the failing one have already been written by this call.
Status upsert_messages(const Connection& connection, const std::vector<json>& records) {
  for (const json& record : records) {
    if (Status saved = upsert_message(connection, record); !saved.ok()) return saved;
  }
  return {};
}

Status upsert_messages(const Connection& connection, const json& records) {
  // A value that is not an array counts as nothing to save and succeeds.
  if (!records.is_array()) return {};
  for (const json& record : records) {
    if (Status saved = upsert_message(connection, record); !saved.ok()) return saved;
  }
  return {};
}

Result<json> list_messages(const Connection& connection) {
  // Rows come oldest first, and push_back keeps that order within each device's array.
  auto statement = prepare(connection, std::string(kJoinedSelect) + " ORDER BY m.created_at ASC");
  if (!statement.ok()) return Err(statement.error());
  json by_device = json::object();
  auto& devices = by_device.get_ref<json::object_t&>();
  for (;;) {
    auto row = step_row(statement->get());
    if (!row.ok()) return Err(row.error());
    if (!*row) break;
    ColumnReader reader(statement->get());
    auto record = read_message_row(reader);
    if (!record.ok()) return Err(record.error());
    // deviceId always holds a string here, because it comes from a non-nullable text column. The
    // key is copied by emplace before the record is moved into the array.
    const std::string& device = record->at("deviceId").get_ref<const std::string&>();
    auto slot = devices.find(device);
    if (slot == devices.end()) slot = devices.emplace(device, json::array()).first;
    slot->second.get_ref<json::array_t&>().push_back(std::move(record).value());
  }
  return by_device;
}

Result<json> list_device_messages(const Connection& connection, std::string_view device_id) {
  return read_list(
      connection, std::string(kJoinedSelect) + " WHERE m.device_id = ?1 ORDER BY m.created_at ASC",
      [&](Binder& b) { b.text(device_id); }, read_message_row);
}

// read_one gives JSON null for an unknown id, which returns success without writing. The merge
// replaces top-level keys only. The loaded record carries both createdAt and timestamp, so
// upsert_message takes createdAt, and a patched timestamp alone does not change the stored time. A
// "file" record re-registers its filePath on save.
Status update_message(const Connection& connection, std::string_view id, const json& patch) {
  auto loaded = read_one(
      connection, std::string(kJoinedSelect) + " WHERE m.id = ?1", [&](Binder& b) { b.text(id); },
      read_message_row);
  if (!loaded.ok()) return Err(loaded.error());
  if (loaded->is_null()) return {};
  json record = std::move(loaded).value();
  merge_json_object(record, patch);
  return upsert_message(connection, record);
}

// Deleting an id that has no row still succeeds. The files row is left in place.
Status delete_message(const Connection& connection, std::string_view id) {
  return execute(connection, "DELETE FROM messages WHERE id = ?1", [&](Binder& b) { b.text(id); });
}

Status delete_device_messages(const Connection& connection, std::string_view device_id) {
  return execute(connection, "DELETE FROM messages WHERE device_id = ?1",
                 [&](Binder& b) { b.text(device_id); });
}

Status clear_messages(const Connection& connection) {
  return execute(connection, "DELETE FROM messages");
}

}  // namespace velmaren::db
