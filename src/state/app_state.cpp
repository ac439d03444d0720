/*
 * Keeps the shared state behind one AppCore that every copy of an AppHandle points at, so all
 * copies reach the same shell, managed AppState and tray state. The AppState is handed over once
 * by manage_state and read by try_state or state under one mutex. The function-local statics below
 * hold process-wide values, created on first use.
 */
#include "state/app_state.h"

#include "host/device_name.h"

#include <stdexcept>

namespace velmaren {

class AppCore {
 public:
  explicit AppCore(Shell& shell) : shell_(shell) {}
  Shell& shell_;
  std::mutex state_mutex_;
  std::shared_ptr<AppState> state_;
  PoisonMutex<TrayState> tray_;
};

AppHandle::AppHandle(Shell& shell) : core_(std::make_shared<AppCore>(shell)) {}

Shell& AppHandle::shell() const { return core_->shell_; }

// Returns a shared copy of the pointer, which stays null until manage_state has succeeded.
std::shared_ptr<AppState> AppHandle::try_state() const {
  std::lock_guard lock(core_->state_mutex_);
  return core_->state_;
}

AppState& AppHandle::state() const {
  std::lock_guard lock(core_->state_mutex_);
  if (!core_->state_) throw std::logic_error("application state is not managed yet");
  return *core_->state_;
}

bool AppHandle::manage_state(std::unique_ptr<AppState> state) const {
  std::lock_guard lock(core_->state_mutex_);
  if (core_->state_) return false;
  core_->state_ = std::move(state);
  return true;
}

PoisonMutex<TrayState>& AppHandle::tray() const { return core_->tray_; }

Status AppHandle::emit(std::string_view event, const json& payload) const {
  return core_->shell_.emit_to_all(event, payload);
}

PoisonMutex<std::vector<std::string>>& pending_external_files() {
  static PoisonMutex<std::vector<std::string>> files;
  return files;
}

std::atomic<bool>& quit_confirmed() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<bool>& renderer_ready() {
  static std::atomic<bool> flag{false};
  return flag;
}

PoisonMutex<std::optional<AppHandle>>& shared_app_handle() {
  static PoisonMutex<std::optional<AppHandle>> handle;
  return handle;
}

Status set_device_name(AppState& state, std::string_view name) {
  std::string effective = effective_device_name(name);
  auto guard = state.device_name.write();
  // On a poisoned lock the old name stays and the call fails. The effective name is computed
  // before taking the lock, so the write lock is held only for the move.
  if (guard.poisoned()) return Err(poisoned_lock_error());
  *guard = std::move(effective);
  return Status::success();
}

std::shared_ptr<ShareGuards> share_guards(const AppHandle& app) {
  const std::shared_ptr<AppState> state = app.try_state();
  if (!state) return std::make_shared<ShareGuards>();
  // The aliasing constructor shares ownership of the whole AppState while pointing at its guards.
  // The guards therefore stay valid as long as this pointer lives, even after every other owner of
  // the state is gone.
  return std::shared_ptr<ShareGuards>(state, &state->share_code_guards);
}

Status emit_external_file_share(const AppHandle& app, std::vector<std::string> paths) {
  const json payload = json_string_array(paths);
  paths.clear();
  return app.emit("on-external-file-share", payload);
}

}  // namespace velmaren
