// The state that the program's threads share, the tray's state, and the handle through which
// threads and handlers reach both and the shell.
//
// Each mutable field of AppState has its own lock and no field shares one (the reply registry
// and the transfer tables lock inside). device_id is fixed
// after the setup and read without a lock; f2f_active is atomic. Record operations take the
// open connection of `db` from a caller that holds that lock.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/helpers.h"
#include "core/poison_lock.h"
#include "state/shell.h"
#include "db/connection.h"
#include "state/derived_cache.h"
#include "state/grant_records.h"
#include "state/reply_registry.h"
#include "state/share_guards.h"
#include "state/share_requests.h"
#include "state/transfer_tables.h"
#include "state/written_clipboard.h"

namespace velmaren {

struct AppState {
  AppState() = default;
  AppState(std::string id, db::Connection connection, std::string name, std::vector<json> devices,
           std::set<std::string> bound, bool allow_insecure)
      : device_id(std::move(id)),
        db(std::move(connection)),
        device_name(std::move(name)),
        known_devices(std::move(devices)),
        bound_devices(std::move(bound)),
        allow_insecure_data(allow_insecure) {}

  std::string device_id;
  PoisonMutex<db::Connection> db;
  PoisonRwLock<std::string> device_name;
  PoisonMutex<std::vector<json>> known_devices;
  PoisonMutex<std::set<std::string>> bound_devices;
  PoisonMutex<bool> allow_insecure_data{false};
  PoisonMutex<ShareRequestList> share_requests;
  // The unknown pickup codes per browser address and the one-time shares being downloaded.
  ShareGuards share_code_guards;
  PoisonMutex<std::map<std::string, F2fGrant>> f2f_grants;
  std::atomic<bool> f2f_active{false};
  // The answers that peer handlers await from the pages: the page channels
  // "pair-response-<id>" and "f2f-response-<id>" deliver here.
  ReplyRegistry awaited_replies;
  // Every table of running transfers in both directions.
  TransferTables transfers;
  // Keys, the storage folder and upload choices, derived from the database once per change.
  DerivedValues derived;
  // What the page channels put on the clipboard, looked up by the clipboard watcher.
  WrittenClipboardTexts written_clipboard_texts;
  WrittenClipboardFiles written_clipboard_files;
};

// The tray menu's data: this device's name and the devices the pages listed.
struct TrayState {
  std::string own_device_name;
  json devices = json::array();
};

// What the shell keeps for the life of the process. Reached only through AppHandle.
class AppCore;

// A cheap, copyable reference to the application: the shell, the managed AppState (once the
// setup has handed it over) and the TrayState.
class AppHandle {
 public:
  explicit AppHandle(Shell& shell);

  Shell& shell() const;

  // The managed state, or null while the setup has not handed it over yet.
  std::shared_ptr<AppState> try_state() const;
  // The managed state; its absence is a broken invariant (throws std::logic_error).
  AppState& state() const;
  // Hands the state over once; a second state is dropped and false is answered.
  bool manage_state(std::unique_ptr<AppState> state) const;

  // The tray's state; the setup puts one in place in every case.
  PoisonMutex<TrayState>& tray() const;

  // Emits to all windows through the shell.
  Status emit(std::string_view event, const json& payload) const;

 private:
  std::shared_ptr<AppCore> core_;
};

// Process-wide values beside AppState.
PoisonMutex<std::vector<std::string>>& pending_external_files();
std::atomic<bool>& quit_confirmed();
std::atomic<bool>& renderer_ready();
PoisonMutex<std::optional<AppHandle>>& shared_app_handle();

// Replaces the display name with its effective form (effective_device_name); fails only with
// the poisoned-lock text.
Status set_device_name(AppState& state, std::string_view name);

// The share guards of the managed state; a fresh set while the setup has not handed the state
// over (nothing is shared then to guard).
std::shared_ptr<ShareGuards> share_guards(const AppHandle& app);

// Pushes "on-external-file-share" with the paths (a JSON array, in order) to every window. The
// paths are consumed whether or not the emission succeeds.
Status emit_external_file_share(const AppHandle& app, std::vector<std::string> paths);

}  // namespace velmaren
