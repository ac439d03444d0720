/*
 * Polls the clipboard and emits "clipboard-changed" for new text or file lists while clipboard
 * sync is on and some device is online. clipboard_watch_loop seeds the watcher, then runs one pass
 * per kClipboardWatchPeriod. When a pass finds sync off or no device online, it returns the
 * database change count it saw, and the loop blocks until the database changes past it. last_text_
 * and last_files_ hold the previous contents so each is emitted once. Content listed in the app's
 * own written sets is skipped.
 */
#include "desktop/clipboard_watcher.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "core/text.h"
#include "db/devices.h"
#include "db/settings.h"

namespace velmaren {
namespace {

bool is_on(const Result<std::optional<std::string>>& value) {
  return value.ok() && value->has_value() && **value == "true";
}

bool any_device_online(const Result<json>& devices) {
  if (!devices.ok() || !devices->is_array()) return false;
  for (const json& device : *devices) {
    if (device.is_object() && device.value("status", json()) == json("online")) return true;
  }
  return false;
}

std::string join_paths(const std::vector<std::string>& paths) {
  std::string joined;
  for (const std::string& path : paths) {
    if (!joined.empty()) joined += ',';
    joined += path;
  }
  return joined;
}

}  // namespace

bool SteadyWatchClock::sleep_for(std::chrono::milliseconds duration, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // The predicate never holds, so the wait ends only on timeout or a stop request.
  woken.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

bool WatchClock::wait_for_change(const db::ChangeSignal& changes, std::uint64_t seen, const std::stop_token& stop) {
  return changes.wait_past(seen, stop, kIdleRecheck);
}

void ClipboardWatcher::start() {
  // Seeding with the current contents keeps what was on the clipboard at launch from being
  // emitted.
  last_text_ = reader_.read_text().value_or("");
  std::vector<std::string> paths;
  for (const std::string& path : reader_.read_file_paths()) paths.push_back(to_utf8_lossy(path));
  last_files_ = join_paths(paths);
}

std::optional<ClipboardWatcher::Switches> ClipboardWatcher::eligible(std::optional<Idle>& idle) {
  const auto state = app_.try_state();
  // No state or a poisoned lock leaves idle empty, so the loop just sleeps and retries.
  if (!state) return std::nullopt;
  auto db = state->db.lock();
  if (db.poisoned()) return std::nullopt;
  // Read under the same lock as the rows: a write after this point counts past it.
  const Idle now{db->changes(), db->changes() ? db->changes()->count() : 0};
  if (!is_on(db::get_setting(*db, "set-clipboard-sync"))) {
    idle = now;
    return std::nullopt;
  }
  Switches switches;
  switches.file_sync = is_on(db::get_setting(*db, "set-clipboard-file-sync"));
  if (!any_device_online(db::list_devices(*db))) {
    idle = now;
    return std::nullopt;
  }
  return switches;
}

std::optional<ClipboardWatcher::Idle> ClipboardWatcher::pass() {
  std::optional<Idle> idle;
  const auto switches = eligible(idle);
  if (!switches) return idle;
  std::vector<std::string> files;
  // Only regular files count; if none remain, the text is checked instead.
  for (const std::string& path : reader_.read_file_paths()) {
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) files.push_back(to_utf8_lossy(path));
  }
  if (!files.empty()) {
    file_pass(files, switches->file_sync);
  } else {
    text_pass();
  }
  return std::nullopt;
}

void ClipboardWatcher::file_pass(const std::vector<std::string>& paths, bool file_sync) {
  std::string signature = join_paths(paths);
  if (signature == last_files_) return;
  // Recorded even with file sync off, so turning it on later doesn't emit the list already copied.
  last_files_ = signature;
  if (!file_sync) return;
  const auto state = app_.try_state();
  if (state && state->written_clipboard_files.contains(signature)) return;
  (void)app_.emit("clipboard-changed", json{{"type", "files"}, {"files", paths}});
}

void ClipboardWatcher::text_pass() {
  // Clearing lets the same files, copied again after some text, be emitted again. Whitespace-only
  // text likewise resets last_text_.
  last_files_.clear();
  const std::string text = reader_.read_text().value_or("");
  if (trim_unicode_white_space(text).empty()) {
    last_text_.clear();
    return;
  }
  if (text == last_text_) return;
  last_text_ = text;
  const auto state = app_.try_state();
  if (state && state->written_clipboard_texts.contains(text)) return;
  (void)app_.emit("clipboard-changed", json{{"type", "text"}, {"text", text}});
}

void clipboard_watch_loop(const std::stop_token& stop, const AppHandle& app, ClipboardReader& reader,
                          WatchClock& clock) {
  ClipboardWatcher watcher(app, reader);
  watcher.start();
  while (clock.sleep_for(kClipboardWatchPeriod, stop)) {
    const auto idle = watcher.pass();
    // A null change signal skips the wait; a false result from the wait ends the loop.
    if (idle && idle->changes && !clock.wait_for_change(*idle->changes, idle->seen, stop)) return;
  }
}

}  // namespace velmaren
