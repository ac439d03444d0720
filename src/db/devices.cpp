/*
 * Maps the devices table to JSON device records and back. read_device_row turns one selected row
 * into an object, and list_devices reads through it. The upsert and set functions write rows with
 * now() as updated_at. On insert, missing record members fall back to fixed defaults; on update,
 * the ON CONFLICT clause decides which stored columns survive. delete_device also removes the
 * device_keys row of the same id and, when that row held an unsealed secret, calls
 * scrub_replaced_secret afterwards.
 */
#include "db/devices.h"

#include "db/record_mapping.h"

namespace velmaren::db {

using namespace detail;

namespace {

// A column added or moved in the schema shifts every later index here, because list_devices
// selects with SELECT *.
Result<json> read_device_row(ColumnReader& row) {
  // Columns in table order; keys added in byte order.
  std::string id = row.text(0);
  std::string name = row.text(1);
  json remark = row.nullable_text_json(2);
  json model = row.nullable_text_json(3);
  std::string type = row.text(4);
  std::string platform = row.text(5);
  std::string status = row.text(6);
  std::string ip = row.text(7);
  const std::int64_t port = row.integer(8);
  const std::int64_t last_seen = row.integer(9);
  json battery = row.nullable_integer_json(10);
  json accent_color = row.nullable_text_json(11);
  const std::int64_t created_at = row.integer(12);
  const std::int64_t updated_at = row.integer(13);
  // The reader is checked once, after all fourteen reads, so a failed read anywhere returns its
  // error instead of a partly filled record.
  if (!row.ok()) return Err(row.error());
  SortedObject record;
  // boundAt and createdAt both carry created_at, so a record read here and written back through
  // upsert_device keeps its creation time under either key.
  record.add("accentColor", std::move(accent_color))
      .add("battery", std::move(battery))
      .add("boundAt", created_at)
      .add("createdAt", created_at)
      .add("id", std::move(id))
      .add("ip", std::move(ip))
      .add("lastSeen", last_seen)
      .add("model", std::move(model))
      .add("name", std::move(name))
      .add("platform", std::move(platform))
      .add("port", port)
      .add("remark", std::move(remark))
      .add("status", std::move(status))
      .add("type", std::move(type))
      .add("updatedAt", updated_at);
  return record.take();
}

}  // namespace

Result<json> list_devices(const Connection& connection) {
  return read_list(
      connection, "SELECT * FROM devices ORDER BY last_seen DESC", [](Binder&) {}, read_device_row);
}

Status upsert_device(const Connection& connection, const json& record) {
  const std::int64_t time = now();
  // boundAt wins over createdAt. With neither, created_at falls back to now, and on conflict it
  // only replaces the stored value while that value is 0.
  std::optional<std::int64_t> created_at = integer_field(record, "boundAt");
  if (!created_at) created_at = integer_field(record, "createdAt");
  return execute(
      connection,
      "INSERT INTO devices (id, name, remark, model, type, platform, status, ip, port, last_seen, "
      "battery, accent_color, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) "
      "ON CONFLICT(id) DO UPDATE SET "
      "name = excluded.name, "
      "remark = COALESCE(excluded.remark, devices.remark), "
      "model = COALESCE(excluded.model, devices.model), "
      "type = excluded.type, "
      "platform = excluded.platform, "
      "status = excluded.status, "
      "ip = excluded.ip, "
      "port = excluded.port, "
      "last_seen = excluded.last_seen, "
      "battery = excluded.battery, "
      "accent_color = excluded.accent_color, "
      "created_at = CASE WHEN devices.created_at = 0 THEN excluded.created_at ELSE devices.created_at END, "
      "updated_at = excluded.updated_at",
      [&](Binder& b) {
        // Binds ?1 to ?14 in column order, with these defaults for a missing member: type
        // "computer", status "offline", port 38888, lastSeen now, and empty text for id, name,
        // platform and ip. Unlike remark and model, battery and accentColor become null on update
        // when absent, because the SQL copies them without COALESCE.
        b.text(text_member(record, "id").value_or(""))
            .text(text_member(record, "name").value_or(""))
            .nullable_text(text_member(record, "remark"))
            .nullable_text(text_member(record, "model"))
            .text(text_member(record, "type").value_or("computer"))
            .text(text_member(record, "platform").value_or(""))
            .text(text_member(record, "status").value_or("offline"))
            .text(text_member(record, "ip").value_or(""))
            .integer(integer_field(record, "port").value_or(38888))
            .integer(integer_field(record, "lastSeen").value_or(time))
            .nullable_integer(integer_field(record, "battery"))
            .nullable_text(text_member(record, "accentColor"))
            .integer(created_at.value_or(time))
            .integer(time);
      });
}

Status upsert_devices(const Connection& connection, const std::vector<json>& records) {
  for (const json& record : records) {
    if (Status saved = upsert_device(connection, record); !saved.ok()) return saved;
  }
  return {};
}

// A records value that is not an array writes nothing and reports success. An array is walked like
// the vector overload, stopping at the first failing record.
Status upsert_devices(const Connection& connection, const json& records) {
  if (!records.is_array()) return {};
  for (const json& record : records) {
    if (Status saved = upsert_device(connection, record); !saved.ok()) return saved;
  }
  return {};
}

Status delete_device(const Connection& connection, std::string_view device_id) {
  // The devices row goes first. A failure here returns before device_keys is touched, while a
  // failure at the keys step leaves the device already deleted.
  if (Status deleted =
          execute(connection, "DELETE FROM devices WHERE id = ?1", [&](Binder& b) { b.text(device_id); });
      !deleted.ok()) {
    return deleted;
  }
  // Asked before the device_keys row is deleted, since afterwards there is no stored value left to
  // inspect. scrub_replaced_secret then runs only when that delete succeeded and the removed value
  // was plain.
  const bool removes_plain =
      holds_plain_secret(connection, "SELECT aes_key FROM device_keys WHERE device_id = ?1", device_id);
  const Status keys = execute(connection, "DELETE FROM device_keys WHERE device_id = ?1",
                              [&](Binder& b) { b.text(device_id); });
  if (keys.ok() && removes_plain) scrub_replaced_secret(connection);
  return keys;
}

Status rename_device(const Connection& connection, std::string_view device_id, std::string_view name) {
  return execute(connection, "UPDATE devices SET name = ?1, updated_at = ?2 WHERE id = ?3",
                 [&](Binder& b) { b.text(name).integer(now()).text(device_id); });
}

Status set_device_remark(const Connection& connection, std::string_view device_id, std::string_view remark) {
  return execute(connection, "UPDATE devices SET remark = ?1, updated_at = ?2 WHERE id = ?3",
                 [&](Binder& b) { b.text(remark).integer(now()).text(device_id); });
}

Status set_device_status(const Connection& connection, std::string_view device_id, std::string_view status,
                         const std::optional<std::string>& address) {
  // One timestamp serves both last_seen and updated_at, so the two columns hold the same value
  // after the call. Without an address the stored ip stays as it was.
  const std::int64_t time = now();
  if (address) {
    return execute(
        connection, "UPDATE devices SET status = ?1, ip = ?2, last_seen = ?3, updated_at = ?4 WHERE id = ?5",
        [&](Binder& b) { b.text(status).text(*address).integer(time).integer(time).text(device_id); });
  }
  return execute(connection, "UPDATE devices SET status = ?1, last_seen = ?2, updated_at = ?3 WHERE id = ?4",
                 [&](Binder& b) { b.text(status).integer(time).integer(time).text(device_id); });
}

Status set_device_address(const Connection& connection, std::string_view device_id, std::string_view address,
                          std::uint16_t port) {
  return execute(connection, "UPDATE devices SET ip = ?1, port = ?2, updated_at = ?3 WHERE id = ?4",
                 [&](Binder& b) { b.text(address).integer(port).integer(now()).text(device_id); });
}

Result<json> find_device_id_by_address(const Connection& connection, std::string_view ip) {
  const std::string mapped = "::ffff:" + std::string(ip);
  return read_one(
      connection, "SELECT id FROM devices WHERE ip = ?1 OR ip = ?2",
      [&](Binder& bind) { bind.text(ip).text(mapped); },
      [](ColumnReader& row) -> Result<json> {
        std::string id = row.text(0);
        if (!row.ok()) return Err(row.error());
        return json(std::move(id));
      });
}

}  // namespace velmaren::db
