/*
 * Maps rows of shared_files and download_tokens to JSON records, and writes them back, through the
 * detail helpers read_one, read_list and execute. Each helper runs a binder lambda that fills the
 * SQL parameters in order. The row readers fetch every column first and check the reader's error
 * once. They then add members to a SortedObject in byte order of their keys. Listing joins shares
 * to their files rows to build each link's URL.
 */
#include "db/shares.h"

#include "db/record_mapping.h"

namespace velmaren::db {

using namespace detail;

namespace {

// Columns are read by position as id, share_id, expires_at, used, created_at, updated_at, the
// order save_download_token inserts. Any conversion error from these reads surfaces once at the
// check below.
Result<json> read_token_row(ColumnReader& row) {
  std::string id = row.text(0);
  std::string share_id = row.text(1);
  const std::int64_t expires_at = row.integer(2);
  const bool used = row.flag(3);
  const std::int64_t created_at = row.integer(4);
  const std::int64_t updated_at = row.integer(5);
  if (!row.ok()) return Err(row.error());
  SortedObject record;
  record.add("createdAt", created_at)
      .add("expiresAt", expires_at)
      .add("id", std::move(id))
      .add("shareId", std::move(share_id))
      .add("updatedAt", updated_at)
      .add("used", used);
  return record.take();
}

// Positions 0 to 7 must be id, file_id, one_time, download_count, active, require_approval,
// created_at, updated_at; otherwise members receive the wrong columns' values.
Result<json> read_share(ColumnReader& row) {
  std::string id = row.text(0);
  std::string file_id = row.text(1);
  const bool one_time = row.flag(2);
  const std::int64_t download_count = row.integer(3);
  const bool active = row.flag(4);
  const bool require_approval = row.flag(5);
  const std::int64_t created_at = row.integer(6);
  const std::int64_t updated_at = row.integer(7);
  if (!row.ok()) return Err(row.error());
  SortedObject record;
  record.add("active", active)
      .add("createdAt", created_at)
      .add("downloadCount", download_count)
      .add("fileId", std::move(file_id))
      .add("id", std::move(id))
      .add("oneTime", one_time)
      .add("requireApproval", require_approval)
      .add("updatedAt", updated_at);
  return record.take();
}

}  // namespace

Result<json> read_share_row(sqlite3_stmt* statement) {
  // A null statement is refused before ColumnReader is built on it.
  if (statement == nullptr) return Err("no statement row");
  ColumnReader reader(statement);
  return read_share(reader);
}

Result<json> get_shared_file(const Connection& connection, std::string_view share_id) {
  return read_one(
      connection, "SELECT * FROM shared_files WHERE id = ?1", [&](Binder& b) { b.text(share_id); },
      read_share);
}

Status delete_shared_file(const Connection& connection, std::string_view share_id) {
  // The share row goes first; if its delete fails, the tokens are not touched.
  if (Status deleted =
          execute(connection, "DELETE FROM shared_files WHERE id = ?1", [&](Binder& b) { b.text(share_id); });
      !deleted.ok()) {
    return deleted;
  }
  return execute(connection, "DELETE FROM download_tokens WHERE share_id = ?1",
                 [&](Binder& b) { b.text(share_id); });
}

Result<json> list_shares(const Connection& connection, std::string_view local_ip, std::uint16_t port) {
  const std::string url_base = "http://" + std::string(local_ip) + ":" + std::to_string(port) + "/s/";
  return read_list(
      connection,
      "SELECT s.id, s.one_time, s.download_count, s.active, s.require_approval, s.created_at, f.name, f.path "
      "FROM shared_files s INNER JOIN files f ON s.file_id = f.id ORDER BY s.created_at DESC",
      [](Binder&) {},
      [&](ColumnReader& row) -> Result<json> {
        std::string id = row.text(0);
        const bool one_time = row.flag(1);
        const std::int64_t download_count = row.integer(2);
        const bool active = row.flag(3);
        const bool require_approval = row.flag(4);
        const std::int64_t created_at = row.integer(5);
        std::string file_name = row.text(6);
        std::string file_path = row.text(7);
        if (!row.ok()) return Err(row.error());
        std::string url = url_base + id;
        SortedObject entry;
        entry.add("active", active)
            .add("createdAt", created_at)
            .add("downloadCount", download_count)
            .add("fileName", std::move(file_name))
            .add("filePath", std::move(file_path))
            .add("oneTime", one_time)
            .add("requireApproval", require_approval)
            .add("shareId", std::move(id))
            .add("url", std::move(url));
        return entry.take();
      });
}

Result<json> get_download_token(const Connection& connection, std::string_view token_id) {
  return read_one(
      connection, "SELECT * FROM download_tokens WHERE id = ?1", [&](Binder& b) { b.text(token_id); },
      read_token_row);
}

Status save_download_token(const Connection& connection, const json& record) {
  // A createdAt that is absent or not an integer becomes the current time, and updatedAt defaults
  // to the created value. For example, createdAt 1000 with no updatedAt stores both as 1000.
  const std::optional<std::int64_t> given_created = integer_field(record, "createdAt");
  const std::int64_t created = given_created ? *given_created : now();
  const std::int64_t updated = integer_field(record, "updatedAt").value_or(created);
  return execute(
      connection,
      "INSERT OR REPLACE INTO download_tokens (id, share_id, expires_at, used, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      [&](Binder& b) {
        // Missing members fall back to an empty id and share code, expiry 0 and not used. A
        // partial record still writes a whole row, replacing one with the same id.
        b.text(text_member(record, "id").value_or(""))
            .text(text_member(record, "shareId").value_or(""))
            .integer(integer_field(record, "expiresAt").value_or(0))
            .flag(bool_field(record, "used").value_or(false))
            .integer(created)
            .integer(updated);
      });
}

Status mark_download_token_used(const Connection& connection, std::string_view token_id) {
  // An id with no row changes nothing and still succeeds.
  return execute(connection, "UPDATE download_tokens SET used = 1, updated_at = ?1 WHERE id = ?2",
                 [&](Binder& b) { b.integer(now()).text(token_id); });
}

}  // namespace velmaren::db
