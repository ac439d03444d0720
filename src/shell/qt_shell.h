// The Shell of the desktop program on Qt. Window operations and events are queued to the GUI
// thread; the queries (has_window, focused_window, is_window_maximized) answer from a snapshot
// that the GUI thread keeps current, so no caller ever waits for that thread.
#pragma once

#include <QObject>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/tray_menu.h"
#include "program/app_config.h"
#include "shell/gui_wait.h"
#include "state/app_state.h"

class QAction;
class QWebEngineProfile;

namespace velmaren {

class DesktopNotifications;
class KeepAwake;
class TrayIcon;
class UpdaterClient;
class WebWindow;
namespace ipc {
class IpcEntry;
}

// The "transfer-progress" events of one batch, by transfer: a page needs only a transfer's
// latest progress in a batch, so a newer "transferring" drops the earlier "transferring" of the
// same transfer still waiting in the batch. Any other status ends the run: the "transferring"
// before it stays (it is what shows a short receive's card before its end), and no end is ever
// dropped.
class LatestProgress {
 public:
  // For the event at `position` of the batch: the position of the earlier event it makes stale.
  std::optional<std::size_t> take(std::string_view event, const json& payload, std::size_t position);

 private:
  std::map<std::string, std::size_t, std::less<>> transferring_at_;
};

class QtShell : public QObject, public Shell {
  Q_OBJECT
 public:
  explicit QtShell(QWebEngineProfile* profile);

  // The application handle the run-event handlers get; set once, before the event loop.
  void set_app(const AppHandle& app);
  // The entry of the page commands; set once, before the event loop, and kept for the program's
  // life.
  void set_ipc_entry(ipc::IpcEntry* entry) { ipc_entry_ = entry; }
  ipc::IpcEntry* ipc_entry() const { return ipc_entry_; }
  // The tray icon and the keep-awake control; set once, before the event loop, and kept for the
  // program's life.
  void set_tray(TrayIcon* tray) { tray_ = tray; }
  void set_keep_awake(KeepAwake* keep_awake) { keep_awake_ = keep_awake; }
  // The labels of the windows now, from the snapshot.
  json window_labels();
  // The updater of the pages, when it is not the build's own (the test build's); set once,
  // before the event loop.
  void set_updater(UpdaterClient* updater) { updater_ = updater; }
  // Script run in every document after the bridge's page side (the test build's recorders); set
  // once, before the first window.
  void set_page_hooks(QString source) { page_hooks_ = std::move(source); }
  const QString& page_hooks() const { return page_hooks_; }
  // GUI thread: the updater family of the pages for the window `label`; `done` is called
  // exactly once, later.
  void run_updater(const std::string& label, const std::string& facility, const json& args,
                   std::function<void(Result<json>)> done);

  // GUI thread: creates a window from its configuration (shown only when configured so);
  // `prepare` runs on the new window before its page is loaded.
  WebWindow* create_window(const WindowConfig& config, const std::function<void(WebWindow&)>& prepare = {});
  WebWindow* window(const std::string& label) const;
  // GUI thread: the interface language the window titles are shown in, now and from now on.
  void set_interface_language(const std::string& language);
  // GUI thread: an action (a shortcut) that every window, present and later, carries.
  void add_window_action(QAction* action);

  Status emit_to_all(std::string_view event, const json& payload) override;
  Status emit_to(std::string_view label, std::string_view event, const json& payload) override;
  bool has_window(std::string_view label) override;
  Status show_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Status close_window(std::string_view label) override;
  std::optional<std::string> focused_window() override;
  void post_to_gui(std::function<void()> task) override;
  Status minimize_window(std::string_view label) override;
  Result<bool> is_window_maximized(std::string_view label) override;
  Status toggle_maximize_window(std::string_view label) override;
  Status start_window_move(std::string_view label) override;
  Status set_window_always_on_top(std::string_view label, bool on_top) override;
  void request_exit(int exit_code) override;
  void restart() override;
  void restart_with_empty_page_storage() override;
  // Set by restart_with_empty_page_storage; main removes the storage once the loop has ended.
  bool empties_page_storage() const { return empty_page_storage_.load(); }
  // Closes every window and then the web profile, which makes the web engine write what the
  // pages put in their storage. Called once, right before the program ends.
  void end_pages();
  Status set_start_at_login(bool enabled) override;
  Result<bool> start_at_login_enabled() override;
  // Builds the menu on the calling thread (TrayState, then the database) and installs it on the
  // GUI thread.
  void refresh_tray_menu() override;
  void start_native_drag(std::string_view icon, std::string_view path) override;
  // Runs the opener on the calling thread (never the GUI thread's work).
  Status open_path(std::string_view target, bool reveal) override;
  Status eval_script(std::string_view label, std::string_view script) override;
  // The scheme is kept per window in the snapshot; "system" answers the application palette's
  // scheme, read on the GUI thread when the shell is made and whenever the palette changes.
  Status set_window_theme(std::string_view label, WindowTheme theme) override;
  Result<bool> window_theme_is_dark(std::string_view label) override;
  Status show_notification(std::string_view window, std::string_view title, std::string_view body, std::optional<std::int64_t> id) override;
  // The count goes to the launcher (the launcher entry signal) and the tray icon's tooltip.
  Status set_window_badge(std::string_view label, std::optional<std::int64_t> count) override;
  Status set_prevent_sleep(bool on) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The page commands' windows and geometry (page_windows.cpp).
  Result<bool> open_window(const NewWindow& window) override;
  Status unminimize_window(std::string_view label) override;
  Result<bool> is_window_visible(std::string_view label) override;
  Result<WindowGeometry> window_geometry(std::string_view label) override;
  std::optional<DisplayArea> primary_work_area() override;
  std::optional<DisplayArea> window_work_area(std::string_view label) override;
  Status move_window(std::string_view label, double x, double y, bool logical) override;
  Status set_window_inner_size(std::string_view label, std::uint32_t width, std::uint32_t height) override;
  // The clipboard, the image decoder and the save dialog (clipboard_access.cpp).
  Result<std::string> clipboard_text() override;
  Status set_clipboard_text(std::string_view text) override;
  Result<std::vector<std::string>> clipboard_file_paths() override;
  Status set_clipboard_files(const std::vector<std::string>& paths) override;
  Result<std::optional<RgbaImage>> clipboard_image() override;
  Status set_clipboard_image(const RgbaImage& image) override;
  Result<RgbaImage> decode_image(std::string_view bytes) override;
  Result<std::optional<std::string>> save_file_dialog(std::string_view suggested_name) override;

 private:
  // One event on its way to the pages: for every window, or for the one labelled `target`.
  struct PendingEvent {
    std::optional<std::string> target;
    QString name;
    QString payload;  // JSON text
    json progress;    // a "transfer-progress" payload's id and status, for LatestProgress
    bool dropped = false;
  };
  struct EventBatch {
    std::vector<PendingEvent> events;
    LatestProgress progress;  // events_mutex_
    // Set on the GUI thread when the batch is kept open behind hidden windows.
    bool held = false;
    std::chrono::steady_clock::time_point opened = std::chrono::steady_clock::now();
  };

  // Queues `op` on the window when the snapshot knows the label.
  Status on_window(std::string_view label, std::function<void(WebWindow&)> op);
  void refresh_snapshot();
  // Events reach each page in batches: those emitted within kEventBatchDelayMs of the first, with
  // no other task queued between them, travel as one message. A scan emits hundreds in a few
  // seconds, and one message per event kept the engine busy even behind a hidden window. Order
  // holds: a task queued for the GUI thread first delivers the batch that was open before it.
  // A batch of nothing but scan progress whose receiving windows are all hidden stays open for
  // up to kHiddenProgressHoldMs after its first event (nobody sees that progress), so a scan
  // reaches a page in the tray in a few messages instead of one per wave of probes. Any other
  // event joining it goes out kEventBatchDelayMs after it came, with the held ones before it; a
  // task queued for the GUI thread and a window being shown deliver it at once.
  void queue_event(PendingEvent event);
  void deliver_batch(const std::shared_ptr<EventBatch>& batch);
  // GUI thread: the batch's own timer, which delivers it or holds it.
  void deliver_or_hold(const std::shared_ptr<EventBatch>& batch);
  // GUI thread, under events_mutex_: whether no visible window receives an event of the batch.
  bool receivers_hidden(const EventBatch& batch) const;
  void deliver_held_batch();
  // The task, behind the events queued before it.
  std::function<void()> after_queued_events(std::function<void()> task);
  template <class T>
  Result<T> wait_on_gui(std::function<Result<T>()> task) {
    std::shared_ptr<EventBatch> earlier = take_open_batch();
    return run_on_gui_and_wait<T>(this, [this, earlier, task = std::move(task)]() -> Result<T> {
      if (earlier) deliver_batch(earlier);
      return task();
    });
  }
  std::shared_ptr<EventBatch> take_open_batch();

  std::atomic<bool> empty_page_storage_{false};
  QWebEngineProfile* profile_;
  ipc::IpcEntry* ipc_entry_ = nullptr;
  QString page_hooks_;
  UpdaterClient* updater_ = nullptr;  // made on first use unless set, GUI thread only
  TrayIcon* tray_ = nullptr;          // GUI thread only
  KeepAwake* keep_awake_ = nullptr;
  std::optional<AppHandle> app_;
  std::map<std::string, QPointer<WebWindow>> windows_;  // GUI thread only
  std::vector<QAction*> window_actions_;                // GUI thread only
  std::string language_{kDefaultTrayLanguage};           // GUI thread only

  std::mutex events_mutex_;
  std::shared_ptr<EventBatch> open_batch_;  // events_mutex_; queued on the GUI thread, still taking events

  mutable std::mutex snapshot_mutex_;
  std::set<std::string, std::less<>> labels_;
  std::set<std::string, std::less<>> maximized_;
  std::optional<std::string> focused_;
  std::map<std::string, WindowTheme, std::less<>> themes_;
  std::atomic<bool> system_dark_{false};
  DesktopNotifications* notifications_ = nullptr;  // GUI thread only
};

}  // namespace velmaren
