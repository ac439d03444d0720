/*
 * Reads and writes the local identity key pair and each device's peer key and session key, keeping
 * the secret half sealed in the database. Reads go through read_pair and open_and_protect, which
 * opens the stored value and reseals one still held in plain form. Saves seal first, then check
 * whether the row about to be overwritten held a plain value, and call scrub_replaced_secret only
 * after the write succeeds. The identity pair lives in the row with id 'local'.
 */
#include "db/keys.h"

#include "db/record_mapping.h"

namespace velmaren::db {

using namespace detail;

namespace {

// Reads (public text, stored secret) of the first row; nullopt when there is none.
Result<std::optional<std::pair<std::string, std::string>>> read_pair(const Connection& connection,
                                                                     std::string_view sql,
                                                                     std::optional<std::string_view> id) {
  using Pair = std::optional<std::pair<std::string, std::string>>;
  auto statement = prepare(connection, sql);
  if (!statement.ok()) return Err(statement.error());
  Binder binder(statement->get());
  // The identity query carries its id as a literal, so no parameter is bound when id is nullopt.
  if (id) binder.text(*id);
  if (Status bound = binder.status(); !bound.ok()) return Err(bound.error());
  auto row = step_row(statement->get());
  if (!row.ok()) return Err(row.error());
  if (!*row) return Pair();
  ColumnReader reader(statement->get());
  std::string public_text = reader.text(0);
  std::string secret = reader.text(1);
  if (!reader.ok()) return Err(reader.error());
  return Pair(std::make_pair(std::move(public_text), std::move(secret)));
}

// The plain secret of a stored value; a plain value from an older build is sealed in place
// (best effort: the plain answer stands when that fails, and the next save protects it).
Result<std::string> open_and_protect(const Connection& connection, const std::string& stored,
                                     std::string_view rewrite_sql, std::string_view id) {
  auto plain = open_secret(connection, stored);
  if (!plain.ok()) return plain;
  // The rewrite binds the sealed value, the id and the old stored value. The extra equality on ?3
  // makes it change nothing when another write replaced the value after it was read.
  if (!is_sealed_secret(stored)) {
    if (auto sealed = seal_secret(connection, *plain); sealed.ok()) {
      const Status rewritten =
          execute(connection, rewrite_sql, [&](Binder& b) { b.text(*sealed).text(id).text(stored); });
      if (rewritten.ok()) scrub_replaced_secret(connection);
    }
  }
  return plain;
}

}  // namespace

Result<std::optional<IdentityKeyPair>> get_identity_keys(const Connection& connection) {
  auto pair = read_pair(connection, "SELECT public_key, private_key FROM identity_keys WHERE id = 'local'",
                        std::nullopt);
  if (!pair.ok()) return Err(pair.error());
  // No 'local' row gives an empty optional, not an error.
  if (!pair->has_value()) return std::optional<IdentityKeyPair>();
  auto private_key = open_and_protect(
      connection, (*pair)->second,
      "UPDATE identity_keys SET private_key = ?1 WHERE id = ?2 AND private_key = ?3", "local");
  if (!private_key.ok()) return Err(private_key.error());
  return std::optional<IdentityKeyPair>(
      IdentityKeyPair{std::move((*pair)->first), std::move(private_key).value()});
}

Status save_identity_keys(const Connection& connection, std::string_view public_key,
                          std::string_view private_key) {
  auto sealed = seal_secret(connection, private_key);
  if (!sealed.ok()) return Err(sealed.error());
  // Checked before the upsert, because afterwards the row holds the new sealed value and the old
  // one can no longer be inspected.
  const bool replaces_plain =
      holds_plain_secret(connection, "SELECT private_key FROM identity_keys WHERE id = ?1", "local");
  const std::int64_t time = now();
  // On conflict, created_at keeps its first value; only the key columns and updated_at change.
  const Status saved =
      execute(connection,
              "INSERT INTO identity_keys (id, public_key, private_key, created_at, updated_at) "
              "VALUES ('local', ?1, ?2, ?3, ?4) "
              "ON CONFLICT(id) DO UPDATE SET public_key = excluded.public_key, "
              "private_key = excluded.private_key, updated_at = excluded.updated_at",
              [&](Binder& b) { b.text(public_key).text(*sealed).integer(time).integer(time); });
  if (saved.ok() && replaces_plain) scrub_replaced_secret(connection);
  return saved;
}

Result<std::optional<DeviceKeyRecord>> get_device_keys(const Connection& connection,
                                                       std::string_view device_id) {
  auto pair = read_pair(connection, "SELECT peer_public_key, aes_key FROM device_keys WHERE device_id = ?1",
                        device_id);
  if (!pair.ok()) return Err(pair.error());
  if (!pair->has_value()) return std::optional<DeviceKeyRecord>();
  auto session_key = open_and_protect(
      connection, (*pair)->second,
      "UPDATE device_keys SET aes_key = ?1 WHERE device_id = ?2 AND aes_key = ?3", device_id);
  if (!session_key.ok()) return Err(session_key.error());
  return std::optional<DeviceKeyRecord>(
      DeviceKeyRecord{std::move((*pair)->first), std::move(session_key).value()});
}

Status save_device_keys(const Connection& connection, std::string_view device_id,
                        std::string_view peer_public_key, std::string_view session_key) {
  // Sealing comes first, so a seal failure returns before anything is read or written.
  auto sealed = seal_secret(connection, session_key);
  if (!sealed.ok()) return Err(sealed.error());
  const bool replaces_plain =
      holds_plain_secret(connection, "SELECT aes_key FROM device_keys WHERE device_id = ?1", device_id);
  const std::int64_t time = now();
  const Status saved =
      execute(connection,
              "INSERT INTO device_keys (id, device_id, peer_public_key, aes_key, created_at, updated_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
              "ON CONFLICT(device_id) DO UPDATE SET peer_public_key = excluded.peer_public_key, "
              "aes_key = excluded.aes_key, updated_at = excluded.updated_at",
              [&](Binder& b) {
                // The row id is "key_" plus the device id, while conflicts are detected on
                // device_id. Each device therefore has one row, and a repeat save keeps the first
                // id and created_at.
                b.text(std::string("key_").append(device_id))
                    .text(device_id)
                    .text(peer_public_key)
                    .text(*sealed)
                    .integer(time)
                    .integer(time);
              });
  // delete_device follows the same order of check, write, then scrub when it removes this row.
  if (saved.ok() && replaces_plain) scrub_replaced_secret(connection);
  return saved;
}

}  // namespace velmaren::db
