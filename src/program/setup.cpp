/*
 * Runs the application's one-time setup in a fixed order. It queues launch files, opens and
 * prepares the database, makes sure of the identity keys and device id, and builds AppState. It
 * then starts the usage report and the detached loops, puts the tray in place and stores the
 * shared handle. The database connection is opened here and moved into AppState, and after that it
 * is reached only through AppState's db lock. Setup returns an error only for a failed database
 * open, schema or device-id save, or for a poisoned shared lock; any other failure just leaves
 * that piece out.
 */
#include "program/setup.h"

#include <filesystem>
#include <thread>

#include "core/log.h"
#include "host/device_name.h"
#include "host/host_profile.h"
#include "host/launch_files.h"
#include "crypto/identity.h"
#include "db/database.h"
#include "db/devices.h"
#include "db/keys.h"
#include "db/settings.h"
#include "desktop/usage_report.h"

namespace velmaren {
namespace {

// A stored deviceId is kept only when it begins with this prefix; any other value is replaced.
constexpr std::string_view kDeviceIdPrefix = "device-";
constexpr const char* kProductName = "岚舟";

// A setting counts as on only for exactly "1" or "true". A failed read, a missing row or "TRUE"
// all count as off.
bool setting_is_on(const Result<std::optional<std::string>>& value) {
  return value.ok() && value->has_value() && (**value == "1" || **value == "true");
}

std::optional<std::string> read_optional(const db::Connection& connection, std::string_view key) {
  auto value = db::get_setting(connection, key);
  if (!value.ok()) return std::nullopt;
  return *value;
}

// Makes sure of this device's key pair. A pair is generated only when the read succeeds and
// finds no row: a stored pair that cannot be read is never replaced by a new identity.
void ensure_identity_keys(const db::Connection& connection) {
  auto stored = db::get_identity_keys(connection);
  if (!stored.ok()) {
    log_failure("setup", "identity keys could not be read; running without an identity");
    return;
  }
  if (stored->has_value()) return;
  const crypto::IdentityKeyPair pair = crypto::generate_identity_key_pair();
  (void)db::save_identity_keys(connection, pair.public_key, pair.private_key);
}

Result<std::string> ensure_device_id(const db::Connection& connection) {
  const auto stored = read_optional(connection, "deviceId");
  // The compare also rejects a value shorter than the prefix, so "abc" is replaced by "device-"
  // followed by a new UUID.
  if (stored && stored->compare(0, kDeviceIdPrefix.size(), kDeviceIdPrefix) == 0) return *stored;
  std::string id = std::string(kDeviceIdPrefix) + uuid_text(new_uuid_v4());
  const Status saved = db::set_setting(connection, "deviceId", id);
  // An id that was never saved would differ at the next start; setup_app returns this error.
  if (!saved.ok()) return Err("Failed to persist device ID: " + saved.error());
  return id;
}

void start_detached(const std::function<void(AppHandle)>& loop, const AppHandle& app) {
  // An empty slot is skipped. The lambda holds its own copies of the loop and the handle, so it
  // outlives setup's arguments. A std::exception ends only that thread, after a log line.
  if (!loop) return;
  // A thread that cannot be started throws std::system_error, which ends the program: the
  // setup treats that as fatal.
  std::thread([loop, app] {
    try {
      loop(app);
    } catch (const std::exception& e) {
      log_failure("setup", std::string("a long-lived thread failed: ") + e.what());
    }
  }).detach();
}

void start_usage_report(const std::string& database_path, const std::string& report_address) {
  // This second connection is used only to read the report flag. The report starts only when that
  // read succeeds and finds no row, and only when an address is given.
  auto second = db::open_database(database_path);
  if (!second.ok()) return;
  auto reported = db::get_setting(*second, "app-statistics-reported");
  const bool start = reported.ok() && !reported->has_value();
  *second = db::Connection();  // closed before the long-lived threads start
  if (!start || report_address.empty()) return;
  std::thread([report_address, database_path] { report_statistics(report_address, database_path); }).detach();
}

}  // namespace

std::string tray_device_name(const std::optional<std::string>& stored_name) {
  if (stored_name) {
    // Every leading and trailing double quote is stripped, not just one pair: "\"Desk\"" gives
    // Desk. A name made only of quotes has no first non-quote, so it falls back to the host name.
    const std::size_t first = stored_name->find_first_not_of('"');
    if (first != std::string::npos) {
      const std::size_t last = stored_name->find_last_not_of('"');
      return stored_name->substr(first, last - first + 1);
    }
  }
  return read_host_name().value_or(kProductName);
}

Status setup_app(const AppHandle& app, const SetupOptions& options) {
  // 1. Launch files.
  auto launch_files = collect_launch_files(options.argv);
  if (!launch_files.empty()) {
    auto pending = pending_external_files().lock();
    // A poisoned lock on the pending list ends the setup before the database is touched.
    if (pending.poisoned()) return Err("pending external files lock is poisoned");
    for (auto& path : launch_files) pending->push_back(std::move(path));
  }

  // 2-5. Database file, connection, journal, schema.
  const std::string database_path = options.database_path.value_or(db::database_path());
  const std::filesystem::path parent = std::filesystem::path(database_path).parent_path();
  // Creating the folder and setting owner-only permissions are best effort; a failure here shows
  // up when the database is opened.
  if (!parent.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(parent, ignored);
    std::filesystem::permissions(parent, std::filesystem::perms::owner_all, ignored);
  }
  auto opened = db::open_database(database_path);
  if (!opened.ok()) return Err("Failed to open database: " + opened.error());
  db::Connection connection = std::move(*opened);
  // The connection waits up to 5000 ms on a locked database instead of failing at once. The result
  // of the WAL switch is not checked.
  sqlite3_busy_timeout(connection.get(), 5000);
  sqlite3_exec(connection.get(), "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
  const Status schema = db::init_schema(connection);
  if (!schema.ok()) return Err("Failed to initialize database: " + schema.error());

  // 6. Identity keys.
  ensure_identity_keys(connection);

  // 7. Settings that take effect at start.
  const bool allow_insecure = setting_is_on(db::get_setting(connection, "set-allow-insecure-data"));
  auto device_id = ensure_device_id(connection);
  if (!device_id.ok()) return Err(device_id.error());
  const std::string device_name = effective_device_name(read_optional(connection, "deviceName").value_or(""));
  // Sleep prevention needs both the setting to be on and a hook from the shell.
  if (setting_is_on(db::get_setting(connection, "set-prevent-sleep")) && options.desktop.set_prevent_sleep) {
    options.desktop.set_prevent_sleep(true);
  }

  // 8. Devices and the bound set.
  std::vector<json> devices;
  std::set<std::string> bound;
  // A failed or non-array listing leaves both collections empty. Every record is kept in devices,
  // but only a record with a string "id" joins the bound set.
  if (auto listed = db::list_devices(connection); listed.ok() && listed->is_array()) {
    for (const auto& record : *listed) {
      devices.push_back(record);
      if (record.is_object()) {
        const auto id = record.find("id");
        if (id != record.end() && id->is_string()) bound.insert(id->get<std::string>());
      }
    }
  }

  // 9. AppState, handed over once.
  app.manage_state(std::make_unique<AppState>(std::move(*device_id), std::move(connection), device_name,
                                              std::move(devices), std::move(bound), allow_insecure));

  // 10. The one-time usage report.
  start_usage_report(database_path, options.report_address.value_or(configured_report_address()));

  // 11. The long-lived threads, in order.
  start_detached(options.loops.http_listener, app);
  start_detached(options.loops.udp_discovery_responder, app);
  start_detached(options.loops.background_scan, app);
  start_detached(options.loops.heartbeat, app);
  start_detached(options.loops.network_monitor, app);
  start_detached(options.loops.clipboard_watch, app);
  start_detached(options.loops.transfer_housekeeping, app);

  // 12. Tray: the state is put in place whether or not a menu can be built.
  std::optional<std::string> stored_name;
  // The connection now belongs to AppState, so the name is read again through the state's db lock.
  // With no state or a poisoned lock, the tray falls back to the host name.
  if (auto state = app.try_state()) {
    auto db_guard = state->db.lock();
    if (!db_guard.poisoned()) stored_name = read_optional(*db_guard, "deviceName");
  }
  TrayState tray{tray_device_name(stored_name), json::array()};
  // The answer from build_tray is ignored: TrayState is stored even when no menu was built.
  if (options.desktop.build_tray) options.desktop.build_tray(app, tray);
  *app.tray().lock() = std::move(tray);

  // 13. Shared handle, then the Services entry.
  {
    // The scoped block releases the handle lock before the Services and menu hooks run.
    auto handle = shared_app_handle().lock();
    if (handle.poisoned()) return Err("shared application handle lock is poisoned");
    *handle = app;
  }
  if (options.desktop.register_services_provider) options.desktop.register_services_provider(app);

  // 14. Application menu.
  if (options.desktop.install_application_menu) options.desktop.install_application_menu(app);
  return Status::success();
}

}  // namespace velmaren
