/*
 * Answers the pages' database channels by turning each call's JSON arguments into one call of the
 * db layer. Every handler goes through with_db, which takes the AppState database lock and rejects
 * the call if that lock is poisoned. The reply helpers then turn a Status into null and a
 * Result<json> into its value, with either becoming an error when it fails. Transfer writes also
 * register the record's file or text row and run inside one write transaction, and the batch
 * channel puts many such operations into that one transaction. The local-storage import and the
 * deviceName key also update the device name kept in AppState through set_device_name.
 */
#include "ipc/db_channels.h"

#include "db/database.h"
#include "db/devices.h"
#include "db/favorites.h"
#include "db/files.h"
#include "db/messages.h"
#include "db/settings.h"
#include "db/texts_groups.h"
#include "db/transfers.h"
#include "ipc/channel_args.h"

namespace velmaren::ipc {

namespace {

constexpr std::string_view kDeviceNameKey = "deviceName";

// Runs `work` on the connection under the `db` lock; a poisoned lock rejects untouched.
template <class Work>
IpcReply with_db(AppState& state, Work&& work) {
  // lock_checked answers an error rather than a guard when the lock is poisoned; in that case work
  // never runs, so no database call is made.
  auto db = state.db.lock_checked();
  if (!db) return Err(db.error());
  return work(**db);
}

IpcReply null_reply(const Status& status) {
  if (!status.ok()) return Err(status.error());
  return json(nullptr);
}

IpcReply value_reply(Result<json> value) {
  if (!value.ok()) return Err(value.error());
  return std::move(value).value();
}

// A write of one record operation, answered with null.
template <class Operation>
IpcReply db_write(AppState& state, Operation&& operation) {
  // The Operation is taken by reference inside the lambda, so it runs while the lock is held,
  // exactly once per call.
  return with_db(state, [&](const db::Connection& connection) { return null_reply(operation(connection)); });
}

template <class Operation>
IpcReply db_read(AppState& state, Operation&& operation) {
  return with_db(state, [&](const db::Connection& connection) { return value_reply(operation(connection)); });
}

// args[1] itself, or null when absent.
json patch_arg(json& args) {
  // Moves the element out of the caller's array, which is this handler's own by-value copy. A
  // missing second argument gives null, and the db update function decides what a null patch
  // means.
  if (!args.is_array() || args.size() < 2) return nullptr;
  return std::move(args[1]);
}

std::optional<std::string> optional_text(const json& record, std::string_view key) {
  return text_member(record, key);
}

// An integer member; a fraction or another type counts as absent.
std::optional<std::int64_t> optional_integer(const json& record, std::string_view key) {
  if (!record.is_object()) return std::nullopt;
  auto found = record.find(key);
  if (found == record.end()) return std::nullopt;
  // An unsigned value above INT64_MAX counts as absent, since it cannot be stored: 2^63 gives
  // nullopt, while 42 gives 42. A value such as 3.5, or any value parsed as floating point, is
  // absent too.
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (found->is_number_integer()) return found->get<std::int64_t>();
  return std::nullopt;
}

// The file of a transfer record or patch: registered when its "filePath" is a text, the id put
// into "fileId". A failure leaves the record as it was.
void register_transfer_file(const db::Connection& connection, json& record) {
  // Runs only when filePath is a string. Any name, mimeType or size that is absent or of the wrong
  // type goes to upsert_file as nullopt.
  auto path = optional_text(record, "filePath");
  if (!path) return;
  auto file_id = db::upsert_file(connection, *path, optional_text(record, "name"),
                                 optional_text(record, "mimeType"), optional_integer(record, "size"));
  // If upsert_file fails, the failure is dropped here and the record is saved without a fileId.
  if (file_id.ok() && record.is_object()) record["fileId"] = std::move(file_id).value();
}

void register_transfer_text(const db::Connection& connection, json& record) {
  // A record with no content string registers the empty text, so every text transfer that gets
  // this far is given a textId whenever ensure_text succeeds.
  auto text_id = db::ensure_text(connection, optional_text(record, "content").value_or(""));
  if (text_id.ok() && record.is_object()) record["textId"] = std::move(text_id).value();
}

// Element by element in order; the first failure ends the list.
template <class Save>
Status save_each(const json& list, Save&& save) {
  // Elements saved before a failure are not undone here, and later elements are not tried.
  for (const json& element : list) {
    if (Status saved = save(element); !saved.ok()) return saved;
  }
  return {};
}

Status import_local_storage(AppState& state, const db::Connection& connection, const json& data) {
  // Finds the key only when data is an object and the member has the type that the
  // pointer-to-member predicate checks, such as json::is_array; a member of any other type is
  // skipped, not rejected.
  auto member = [&](std::string_view key, bool (json::*is_type)() const noexcept) -> const json* {
    if (!data.is_object()) return nullptr;
    auto found = data.find(key);
    if (found == data.end() || !((*found).*is_type)()) return nullptr;
    return &*found;
  };
  // The sections are imported in a fixed order: devices, transfers, favorites, groups, chat
  // messages, then key/value pairs. The first failing section ends the import, and this function
  // opens no write transaction of its own around the sections.
  if (const json* devices = member("devices", &json::is_array)) {
    if (Status saved = db::upsert_devices(connection, *devices); !saved.ok()) return saved;
  }
  if (const json* transfers = member("transfers", &json::is_array)) {
    Status saved = save_each(*transfers, [&](const json& t) { return db::save_transfer(connection, t); });
    if (!saved.ok()) return saved;
  }
  if (const json* favorites = member("favorites", &json::is_array)) {
    Status saved = save_each(*favorites, [&](const json& f) { return db::save_favorite(connection, f); });
    if (!saved.ok()) return saved;
  }
  if (const json* groups = member("groups", &json::is_array)) {
    Status saved = save_each(*groups, [&](const json& g) { return db::save_group(connection, g); });
    if (!saved.ok()) return saved;
  }
  // nlohmann objects iterate in ascending key order, which is the order of the import.
  if (const json* chats = member("chatMessages", &json::is_object)) {
    // The device key is not used; each array of messages goes in as it is, and a value that is not
    // an array is skipped.
    for (const auto& [device, messages] : chats->items()) {
      if (!messages.is_array()) continue;
      if (Status saved = db::upsert_messages(connection, messages); !saved.ok()) return saved;
    }
  }
  if (const json* kv = member("kv", &json::is_object)) {
    for (const auto& [key, value] : kv->items()) {
      // Only string values are stored, so a number or a boolean under kv is dropped silently. A
      // deviceName entry also renames the device once its setting is saved.
      if (!value.is_string()) continue;
      const std::string& text = value.get_ref<const std::string&>();
      if (Status saved = db::set_setting(connection, key, text); !saved.ok()) return saved;
      if (key == kDeviceNameKey) {
        if (Status renamed = set_device_name(state, text); !renamed.ok()) return renamed;
      }
    }
  }
  return {};
}

}  // namespace

IpcReply db_kv_get(const IpcCaller&, AppState& state, json args) {
  const std::string key = text_arg(args, 0);
  return with_db(state, [&](const db::Connection& connection) -> IpcReply {
    auto stored = db::get_setting(connection, key);
    if (!stored.ok()) return Err(stored.error());
    if (!stored->has_value()) return json(nullptr);
    // A stored key answers its text, and a key never set answers null; both are success.
    return json(std::move(**stored));
  });
}

IpcReply db_kv_set(const IpcCaller&, AppState& state, json args) {
  const std::string key = text_arg(args, 0);
  const std::string value = text_arg(args, 1);
  IpcReply written = db_write(state, [&](const db::Connection& c) { return db::set_setting(c, key, value); });
  // The device name in AppState is updated only after the stored write succeeds, and only for the
  // deviceName key.
  if (!written.ok() || key != kDeviceNameKey) return written;
  return null_reply(set_device_name(state, value));
}

IpcReply db_kv_delete(const IpcCaller&, AppState& state, json args) {
  const std::string key = text_arg(args, 0);
  IpcReply deleted = db_write(state, [&](const db::Connection& c) { return db::delete_setting(c, key); });
  if (!deleted.ok() || key != kDeviceNameKey) return deleted;
  // Deleting deviceName sets the device name in AppState to the empty text.
  return null_reply(set_device_name(state, ""));
}

IpcReply db_groups_add(const IpcCaller&, AppState& state, json args) {
  const json record = first_arg_or_null(args);
  return db_write(state, [&](const db::Connection& c) { return db::save_group(c, record); });
}

IpcReply db_groups_get_all(const IpcCaller&, AppState& state, json) {
  return db_read(state, [](const db::Connection& c) { return db::list_groups(c); });
}

IpcReply db_groups_update(const IpcCaller&, AppState& state, json args) {
  const std::string id = text_arg(args, 0);
  const json patch = patch_arg(args);
  return db_write(state, [&](const db::Connection& c) { return db::update_group(c, id, patch); });
}

IpcReply db_groups_delete(const IpcCaller&, AppState& state, json args) {
  const std::string id = text_arg(args, 0);
  return db_write(state, [&](const db::Connection& c) { return db::delete_group(c, id); });
}

IpcReply db_favorites_add(const IpcCaller&, AppState& state, json args) {
  const json record = first_arg_or_null(args);
  return db_write(state, [&](const db::Connection& c) { return db::save_favorite(c, record); });
}

IpcReply db_favorites_get_all(const IpcCaller&, AppState& state, json) {
  return db_read(state, [](const db::Connection& c) { return db::list_favorites(c); });
}

IpcReply db_favorites_update(const IpcCaller&, AppState& state, json args) {
  const std::string id = text_arg(args, 0);
  const json patch = patch_arg(args);
  return db_write(state, [&](const db::Connection& c) { return db::update_favorite(c, id, patch); });
}

IpcReply db_favorites_delete(const IpcCaller&, AppState& state, json args) {
  const std::string id = text_arg(args, 0);
  return db_write(state, [&](const db::Connection& c) { return db::delete_favorite(c, id); });
}

IpcReply db_devices_get_all(const IpcCaller&, AppState& state, json) {
  return db_read(state, [](const db::Connection& c) { return db::list_devices(c); });
}

IpcReply db_devices_upsert(const IpcCaller&, AppState& state, json args) {
  const json record = first_arg_or_null(args);
  return db_write(state, [&](const db::Connection& c) { return db::upsert_device(c, record); });
}

IpcReply db_devices_upsert_batch(const IpcCaller&, AppState& state, json args) {
  const json records = ipc_arg_array(args, 0);
  return db_write(state, [&](const db::Connection& c) { return db::upsert_devices(c, records); });
}

IpcReply db_devices_delete(const IpcCaller&, AppState& state, json args) {
  const std::string id = text_arg(args, 0);
  return db_write(state, [&](const db::Connection& c) { return db::delete_device(c, id); });
}

IpcReply db_devices_update_name(const IpcCaller&, AppState& state, json args) {
  const std::string id = text_arg(args, 0);
  const std::string name = text_arg(args, 1);
  return db_write(state, [&](const db::Connection& c) { return db::rename_device(c, id, name); });
}

IpcReply db_devices_update_status(const IpcCaller&, AppState& state, json args) {
  const std::string id = text_arg(args, 0);
  const std::string status = text_arg(args, 1);
  std::optional<std::string> ip;
  // The IP is passed on only when a third argument is present and is a string; otherwise
  // set_device_status receives nullopt.
  if (args.is_array() && args.size() > 2 && args[2].is_string()) ip = args[2].get<std::string>();
  return db_write(state, [&](const db::Connection& c) { return db::set_device_status(c, id, status, ip); });
}

IpcReply db_chat_get_all(const IpcCaller&, AppState& state, json) {
  return db_read(state, [](const db::Connection& c) { return db::list_messages(c); });
}

IpcReply db_chat_get_by_device(const IpcCaller&, AppState& state, json args) {
  const std::string device = text_arg(args, 0);
  return db_read(state, [&](const db::Connection& c) { return db::list_device_messages(c, device); });
}

IpcReply db_chat_add_message(const IpcCaller&, AppState& state, json args) {
  const json record = first_arg_or_null(args);
  return db_write(state, [&](const db::Connection& c) { return db::upsert_message(c, record); });
}

IpcReply db_chat_add_messages(const IpcCaller&, AppState& state, json args) {
  const json records = ipc_arg_array(args, 0);
  return db_write(state, [&](const db::Connection& c) { return db::upsert_messages(c, records); });
}

IpcReply db_chat_update_message(const IpcCaller&, AppState& state, json args) {
  const std::string id = text_arg(args, 0);
  const json patch = patch_arg(args);
  return db_write(state, [&](const db::Connection& c) { return db::update_message(c, id, patch); });
}

IpcReply db_chat_delete_message(const IpcCaller&, AppState& state, json args) {
  const std::string id = text_arg(args, 0);
  return db_write(state, [&](const db::Connection& c) { return db::delete_message(c, id); });
}

IpcReply db_chat_clear_device(const IpcCaller&, AppState& state, json args) {
  const std::string device = text_arg(args, 0);
  return db_write(state, [&](const db::Connection& c) { return db::delete_device_messages(c, device); });
}

IpcReply db_chat_clear_all(const IpcCaller&, AppState& state, json) {
  return db_write(state, [](const db::Connection& c) { return db::clear_messages(c); });
}

namespace {

Status add_transfer_record(const db::Connection& c, json record) {
  // A missing or non-string type counts as "file", so only type "text" registers a text row, and
  // any other value registers a file.
  if (optional_text(record, "type").value_or("file") == "text") {
    register_transfer_text(c, record);
  } else {
    register_transfer_file(c, record);
  }
  return db::save_transfer(c, record);
}

Status update_transfer_record(const db::Connection& c, const std::string& id, json patch) {
  // Only the file is registered on update; a patch's content does not create or change a text row.
  register_transfer_file(c, patch);
  return db::update_transfer(c, id, patch);
}

// A record's own writes (its file or text row, then the record) commit together.
template <class Operation>
IpcReply db_write_once(AppState& state, Operation&& operation) {
  return db_write(state, [&](const db::Connection& c) {
    return db::in_write_transaction(c, [&] { return operation(c); });
  });
}

// One operation of a batch: [channel name, ...that channel's arguments].
Status apply_transfer_operation(const db::Connection& c, json operation) {
  // For example, ["db:transfers:update", "t1", {"state": "done"}] gives the name
  // "db:transfers:update" and the arguments ["t1", {"state": "done"}], the same shape the single
  // channel receives.
  const std::string name = text_arg(operation, 0);
  json args = json::array();
  if (operation.is_array()) {
    for (std::size_t i = 1; i < operation.size(); ++i) args.push_back(std::move(operation[i]));
  }
  if (name == "db:transfers:add") return add_transfer_record(c, first_arg_or_null(args));
  if (name == "db:transfers:update") return update_transfer_record(c, text_arg(args, 0), patch_arg(args));
  if (name == "db:transfers:delete") return db::delete_transfer(c, text_arg(args, 0));
  // Only the three transfer writes may appear in a batch; any other name, including a non-string
  // one that reads as empty, is reported as an error for that operation.
  return Err("not a transfer write: " + name);
}

}  // namespace

IpcReply db_transfers_add(const IpcCaller&, AppState& state, json args) {
  json record = first_arg_or_null(args);
  return db_write_once(state, [&](const db::Connection& c) { return add_transfer_record(c, std::move(record)); });
}

IpcReply db_transfers_get_all(const IpcCaller&, AppState& state, json) {
  return db_read(state, [](const db::Connection& c) { return db::list_transfers(c); });
}

IpcReply db_transfers_update(const IpcCaller&, AppState& state, json args) {
  const std::string id = text_arg(args, 0);
  json patch = patch_arg(args);
  return db_write_once(state, [&](const db::Connection& c) { return update_transfer_record(c, id, std::move(patch)); });
}

IpcReply db_transfers_delete(const IpcCaller&, AppState& state, json args) {
  const std::string id = text_arg(args, 0);
  return db_write(state, [&](const db::Connection& c) { return db::delete_transfer(c, id); });
}

IpcReply db_transfers_write_batch(const IpcCaller&, AppState& state, json args) {
  json operations = ipc_arg_array(args, 0);
  // The size is checked before the lock is taken, so an oversized batch touches no database state.
  if (operations.size() > kMaxTransferBatch) {
    return Err("db:transfers:writeBatch: more than " + std::to_string(kMaxTransferBatch) + " operations");
  }
  return db_write_once(state, [&](const db::Connection& c) {
    Status first_failure;
    // A failing operation does not stop the ones after it. The reply carries only the first
    // failure, counted from 0, as in "operation 2: not a transfer write: db:kv:set", and that
    // status is also what in_write_transaction receives.
    for (std::size_t i = 0; i < operations.size(); ++i) {
      Status applied = apply_transfer_operation(c, std::move(operations[i]));
      if (!applied.ok() && first_failure.ok()) {
        first_failure = Err("operation " + std::to_string(i) + ": " + applied.error());
      }
    }
    return first_failure;
  });
}

IpcReply db_transfers_clear_device(const IpcCaller&, AppState& state, json args) {
  const std::string device = text_arg(args, 0);
  return db_write(state, [&](const db::Connection& c) { return db::delete_device_transfers(c, device); });
}

IpcReply db_transfers_clear_completed(const IpcCaller&, AppState& state, json) {
  return db_write(state, [](const db::Connection& c) { return db::clear_finished_transfers(c); });
}

IpcReply db_transfers_clear_all(const IpcCaller&, AppState& state, json) {
  return db_write(state, [](const db::Connection& c) { return db::clear_transfers(c); });
}

IpcReply db_files_update(const IpcCaller&, AppState& state, json args) {
  const json record = first_arg_or_null(args);
  return db_write(state, [&](const db::Connection& c) { return db::update_file_meta(c, record); });
}

IpcReply db_migrate_from_local_storage(const IpcCaller&, AppState& state, json args) {
  const json data = first_arg_or_null(args);
  // The whole import runs under one hold of the database lock, so no other database channel
  // interleaves with it.
  return db_write(state, [&](const db::Connection& c) { return import_local_storage(state, c, data); });
}

}  // namespace velmaren::ipc
