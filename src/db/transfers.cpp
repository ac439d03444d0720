/*
 * Writes transfer rows and reads them back joined with their texts and files rows. Each record
 * thus carries a display name, size, MIME type, path and fileMissing that are not stored on the
 * transfer. save_transfer keeps only members with a column, plus the name and size of a file
 * transfer that has no fileId; read_transfer_row falls back to those. update_transfer reads the
 * joined record, merges the patch and saves it, so derived members are dropped again on each
 * update.
 */
#include "db/transfers.h"

#include <cmath>

#include "db/files.h"
#include "db/record_mapping.h"
#include "db/records.h"

namespace velmaren::db {

using namespace detail;

namespace {

// The LEFT JOINs keep a transfer whose text or file row is missing, with NULL in those columns.
// The trailing newline lets callers append a WHERE or ORDER BY clause.
constexpr const char* kJoinedSelect =
    "SELECT t.*, tx.content AS tx_content, f.path AS f_path, f.name AS f_name, f.type AS f_type, "
    "f.mime_type AS f_mime, f.size AS f_size, f.present AS f_present\n"
    "FROM transfers t\n"
    "LEFT JOIN texts tx ON t.text_id = tx.id\n"
    "LEFT JOIN files f ON t.file_id = f.id\n";

json finite_or_null(double value) {
  // A NaN or infinite progress or speed becomes JSON null in the record.
  return std::isfinite(value) ? json(value) : json(nullptr);
}

// The first kTransferNameMaxChars Unicode scalar values, then "..."; shorter texts unchanged.
std::string display_name(std::string_view source) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < source.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 sequence, so only lead bytes are counted and a
    // cut never falls inside a character.
    if ((static_cast<unsigned char>(source[i]) & 0xC0) == 0x80) continue;
    // Reached at the lead byte of character 101: a 101-character name keeps 100 characters plus
    // "...". A name of exactly 100 finishes the loop and is returned whole.
    if (characters == kTransferNameMaxChars) return std::string(source.substr(0, i)) + "...";
    ++characters;
  }
  return std::string(source);
}

// The keys of a transfer record, in byte order.
const RecordShape& transfer_shape() {
  // Built once on first use; read_transfer_row sets the keys in this same order.
  static const RecordShape shape{
      "createdAt", "deviceId", "deviceName", "deviceType", "direction", "error", "fileId", "fileMissing",
      "filePath", "fileType", "id", "mimeType", "name", "progress", "size", "speed", "status", "textId",
      "timestamp", "type", "updatedAt"};
  return shape;
}

// A file transfer without a file row (a receipt that failed or was cancelled before its file
// was stored) keeps its name and size in the extra column, as {"name", "size"}.
std::optional<std::string> unfiled_members(const json& record) {
  // A missing type counts as "file". Example: {"type":"file","name":"a.txt","size":5} with no
  // fileId stores {"name":"a.txt","size":5}; a text transfer or any fileId stores NULL.
  if (text_member(record, "type").value_or("file") == "text" || text_member(record, "fileId")) return std::nullopt;
  json kept = json::object();
  if (auto name = text_member(record, "name")) kept["name"] = *name;
  if (auto size = integer_field(record, "size")) kept["size"] = *size;
  if (kept.empty()) return std::nullopt;
  return kept.dump();
}

// One row of the joined query: the 14 transfer columns and the extra one, the text, then 6 file
// columns. Texts stay views into the row until they are placed in the record.
Result<json> read_transfer_row(ColumnReader& row) {
  // Positions 0 to 14 follow the column order save_transfer inserts, and 15 to 21 the aliases of
  // kJoinedSelect.
  const std::string_view id = row.text_view(0);
  const std::optional<std::string_view> file_id = row.nullable_text_view(1);
  const std::optional<std::string_view> text_id = row.nullable_text_view(2);
  const std::string_view type = row.text_view(3);
  const std::string_view status = row.text_view(4);
  const double progress = row.real(5);
  const double speed = row.real(6);
  const std::string_view device_id = row.text_view(7);
  const std::string_view device_name = row.text_view(8);
  const std::optional<std::string_view> device_type = row.nullable_text_view(9);
  const std::string_view direction = row.text_view(10);
  const std::optional<std::string_view> error = row.nullable_text_view(11);
  const std::int64_t created_at = row.integer(12);
  const std::int64_t updated_at = row.integer(13);
  const std::optional<std::string_view> extra = row.nullable_text_view(14);
  const std::optional<std::string_view> text_content = row.nullable_text_view(15);
  const std::optional<std::string_view> file_path = row.nullable_text_view(16);
  std::optional<std::string_view> file_name = row.nullable_text_view(17);
  const std::optional<std::string_view> file_type = row.nullable_text_view(18);
  const std::optional<std::string_view> file_mime = row.nullable_text_view(19);
  std::optional<std::int64_t> file_size = row.nullable_integer(20);
  const std::optional<std::int64_t> file_present = row.nullable_integer(21);
  if (!row.ok()) return Err(row.error());

  const bool is_text = type == "text";
  // The name kept in the extra column, which file_name then views.
  std::optional<std::string> kept_name;
  // Only a file transfer with no files row reads extra. Text that doesn't parse, or isn't an
  // object, is ignored. A size from the files row wins over the kept one.
  if (!is_text && !file_name && extra) {
    const json kept = json::parse(*extra, nullptr, false);
    if (kept.is_object()) {
      kept_name = text_member(kept, "name");
      if (kept_name) file_name = *kept_name;
      if (!file_size) file_size = integer_field(kept, "size");
    }
  }
  // A text's size is its content's byte length, or 0 without a texts row; a file's size is the
  // files row's, the kept one, or 0.
  const std::int64_t size =
      is_text ? static_cast<std::int64_t>(text_content ? text_content->size() : 0) : file_size.value_or(0);
  // A record is missing when there is no file id, no joined files row (hence no path), or a
  // present value other than 1. A NULL present alone does not count as missing.
  const bool file_missing = !file_id || !file_path || (file_present && *file_present != 1);

  RecordShape::Filler record = transfer_shape().make();
  // For a text transfer, filePath holds the text content and the name is cut from it; timestamp
  // repeats createdAt.
  record.set("createdAt", created_at)
      .set("deviceId", device_id)
      .set("deviceName", device_name)
      .set("deviceType", device_type)
      .set("direction", direction)
      .set("error", error)
      .set("fileId", file_id)
      .set("fileMissing", file_missing)
      .set("filePath", is_text ? text_content : file_path)
      .set("fileType", file_type)
      .set("id", id)
      .set("mimeType", resolve_mime_type(file_mime, file_name))
      .set("name", display_name(is_text ? text_content.value_or("") : file_name.value_or("")))
      .set("progress", finite_or_null(progress))
      .set("size", size)
      .set("speed", finite_or_null(speed))
      .set("status", status)
      .set("textId", text_id)
      .set("timestamp", created_at)
      .set("type", type)
      .set("updatedAt", updated_at);
  return record.take();
}

}  // namespace

Status save_transfer(const Connection& connection, const json& record) {
  // A createdAt key wins over timestamp even when its value isn't an integer, and then the current
  // time is used. A loaded record carries both keys, so patching only timestamp leaves created_at
  // unchanged.
  const std::optional<std::int64_t> candidate =
      has_key(record, "createdAt") ? integer_field(record, "createdAt") : integer_field(record, "timestamp");
  const std::int64_t created = candidate ? *candidate : now();
  const std::int64_t updated = integer_field(record, "updatedAt").value_or(created);
  return execute(connection,
                 "INSERT OR REPLACE INTO transfers\n"
                 "(id, file_id, text_id, type, status, progress, speed, device_id, device_name, device_type, "
                 "direction, error, created_at, updated_at, extra)\n"
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
                 [&](Binder& b) {
                   // Defaults are an empty id and device fields, type "file", status "pending",
                   // progress and speed 0, and direction "send".
                   b.text(text_member(record, "id").value_or(""))
                       .nullable_text(text_member(record, "fileId"))
                       .nullable_text(text_member(record, "textId"))
                       .text(text_member(record, "type").value_or("file"))
                       .text(text_member(record, "status").value_or("pending"))
                       .real(number_field(record, "progress").value_or(0.0))
                       .real(number_field(record, "speed").value_or(0.0))
                       .text(text_member(record, "deviceId").value_or(""))
                       .text(text_member(record, "deviceName").value_or(""))
                       .nullable_text(text_member(record, "deviceType"))
                       .text(text_member(record, "direction").value_or("send"))
                       .nullable_text(text_member(record, "error"))
                       .integer(created)
                       .integer(updated)
                       .nullable_text(unfiled_members(record));
                 });
}

Result<json> list_transfers(const Connection& connection) {
  return read_list(
      connection, std::string(kJoinedSelect) + "ORDER BY t.created_at DESC", [](Binder&) {},
      read_transfer_row);
}

Status update_transfer(const Connection& connection, std::string_view id, const json& patch) {
  auto loaded = read_one(
      connection, std::string(kJoinedSelect) + "WHERE t.id = ?1", [&](Binder& b) { b.text(id); },
      read_transfer_row);
  if (!loaded.ok()) return Err(loaded.error());
  // An unknown id returns success with nothing written.
  if (loaded->is_null()) return {};
  json record = std::move(loaded).value();
  merge_json_object(record, patch);
  return save_transfer(connection, record);
}

Status delete_transfer(const Connection& connection, std::string_view id) {
  return execute(connection, "DELETE FROM transfers WHERE id = ?1", [&](Binder& b) { b.text(id); });
}

Status delete_device_transfers(const Connection& connection, std::string_view device_id) {
  return execute(connection, "DELETE FROM transfers WHERE device_id = ?1",
                 [&](Binder& b) { b.text(device_id); });
}

Status clear_transfers(const Connection& connection) {
  return execute(connection, "DELETE FROM transfers");
}

Status clear_finished_transfers(const Connection& connection) {
  // Rows with any other status value stay.
  return execute(connection, "DELETE FROM transfers WHERE status IN ('completed', 'failed')");
}

}  // namespace velmaren::db
