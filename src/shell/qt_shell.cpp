/*
 * Implements the Qt shell: builds and tracks web windows by label, forwards window commands to the
 * GUI thread, and carries native events to the pages. Any thread may emit; events are grouped into
 * a short-lived batch that the GUI thread delivers to each window's bridge in emission order.
 * Progress-only batches for hidden windows may be held for up to a second, and any task posted
 * with post_to_gui first flushes the open batch. A snapshot of labels, the maximized set and the
 * focused window is rebuilt on the GUI thread and read under snapshot_mutex_ by the query methods.
 */
#include "shell/qt_shell.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <utility>

#include "desktop/autostart.h"
#include "desktop/keep_awake.h"
#include "desktop/opener.h"
#include "desktop/tray_menu.h"
#include "desktop/run_events.h"
#include "desktop/window_titles.h"
#include "program/embedded_assets.h"
#include "shell/drag_out.h"
#include "shell/drop_events.h"
#include "shell/launcher_entry.h"
#include "shell/page_bridge.h"
#include "shell/page_channel.h"
#include "shell/tray_icon.h"
#include "shell/updater_client.h"
#include "shell/desktop_notifications.h"
#include "shell/web_window.h"
#include "shell/window_theme.h"

namespace velmaren {
namespace {
// Shared by every lookup below, so a missing window always gives the same error text.
Err no_window(std::string_view label) { return Err("window not found: " + std::string(label)); }
}  // namespace

QtShell::QtShell(QWebEngineProfile* profile) : profile_(profile) {
  // Focus is part of the snapshot, so each focus change rebuilds it for focused_window on other
  // threads.
  connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow*) { refresh_snapshot(); });
  system_dark_ = palette_is_dark(QApplication::palette());
  // Installed on the application, so the filter sees every object's events, both the palette
  // change and the Show events of our windows.
  qApp->installEventFilter(this);
}

bool QtShell::eventFilter(QObject* watched, QEvent* event) {
  if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
    // Kept in an atomic-style member so window_theme_is_dark can read the desktop scheme from any
    // thread.
    system_dark_ = palette_is_dark(QApplication::palette());
  }
  // The filter sees every object's events: a window of ours shown by any road gets the
  // progress held while it was hidden at once.
  if (event->type() == QEvent::Show && qobject_cast<WebWindow*>(watched) != nullptr) deliver_held_batch();
  return QObject::eventFilter(watched, event);
}

void QtShell::set_app(const AppHandle& app) { app_.emplace(app); }

namespace {
constexpr const char* kSourceTitleProperty = "velmarenSourceTitle";
}  // namespace

void QtShell::set_interface_language(const std::string& language) {
  language_ = language;
  for (const auto& [label, window] : windows_) {
    if (window.isNull()) continue;
    const std::string source = window->property(kSourceTitleProperty).toString().toStdString();
    window->setWindowTitle(QString::fromStdString(translate_window_title(source, language_)));
  }
}

WebWindow* QtShell::create_window(const WindowConfig& config, const std::function<void(WebWindow&)>& prepare) {
  auto* window = new WebWindow(config.label, profile_, [this](const std::string& label) {
    // A close hides the window instead only when an application handle is set and that handle asks
    // for it; before set_app every close really closes.
    return app_ && hide_on_close(*app_, label);
  });
  // The title as configured, in the source language; shown in the interface language.
  window->setProperty(kSourceTitleProperty, QString::fromStdString(config.title));
  window->setWindowTitle(QString::fromStdString(translate_window_title(config.title, language_)));
  window->resize(config.width, config.height);
  if (config.min_width > 0 || config.min_height > 0) window->setMinimumSize(config.min_width, config.min_height);
  // The bridge is installed before prepare adds a window's own init script and before setUrl, so
  // both are in place for the first document loaded.
  PageBridge* bridge = install_page_bridge(config.label, window->page(), window, *this);
  window->set_bridge(bridge);
  new DropEvents(window, bridge);
  if (prepare) prepare(*window);
  window->setUrl(QUrl(QString::fromStdString(app_page_url(config.page))));
  for (QAction* action : window_actions_) window->addAction(action);
  // A label built again replaces the old entry; the destroyed handler below erases by label.
  windows_[config.label] = window;
  connect(window, &WebWindow::stateChanged, this, [this] { refresh_snapshot(); });
  // The label is copied into the lambda because config does not outlive this call.
  connect(window, &QObject::destroyed, this, [this, label = config.label] {
    windows_.erase(label);
    refresh_snapshot();
  });
  refresh_snapshot();
  if (config.visible) window->show();
  return window;
}

void QtShell::end_pages() {
  // The program ends with _exit, and the web engine commits page storage seconds after a write:
  // without this a setting changed just before quitting was lost. Pages go before their profile.
  std::vector<QPointer<WebWindow>> open;
  // The pointers are copied first: deleting a window fires its destroyed handler, which erases
  // from windows_ and would break a loop over the map itself.
  for (const auto& [label, window] : windows_) open.push_back(window);
  // A window already gone leaves a null QPointer, and deleting null does nothing.
  for (const QPointer<WebWindow>& window : open) delete window.data();
  delete profile_;
  profile_ = nullptr;
}

WebWindow* QtShell::window(const std::string& label) const {
  const auto found = windows_.find(label);
  // Null both for an unknown label and for a window whose QPointer was cleared by destruction.
  return found == windows_.end() ? nullptr : found->second.data();
}

void QtShell::add_window_action(QAction* action) {
  // Remembered so create_window adds the action to windows built later as well.
  window_actions_.push_back(action);
  for (const auto& [label, window] : windows_) {
    if (window) window->addAction(action);
  }
}

// Runs on the GUI thread, the only place widgets are read; the results are swapped in under the
// lock so readers on other threads never touch a widget.
void QtShell::refresh_snapshot() {
  std::set<std::string, std::less<>> labels;
  std::set<std::string, std::less<>> maximized;
  std::optional<std::string> focused;
  QWindow* focus = QGuiApplication::focusWindow();
  for (const auto& [label, window] : windows_) {
    if (!window) continue;
    labels.insert(label);
    if (window->isMaximized()) maximized.insert(label);
    if (focus != nullptr && window->windowHandle() == focus) focused = label;
  }
  std::lock_guard lock(snapshot_mutex_);
  // A window built again under a closed one's label starts with the desktop's scheme.
  std::erase_if(themes_, [&](const auto& entry) { return labels.find(entry.first) == labels.end(); });
  labels_ = std::move(labels);
  maximized_ = std::move(maximized);
  focused_ = std::move(focused);
}

namespace {
QString payload_text(const json& payload) {
  return QString::fromStdString(payload.dump(-1, ' ', false, json::error_handler_t::replace));
}

constexpr std::string_view kTransferProgress = "transfer-progress";

struct ProgressFields {
  // References into the payload: a ProgressFields is valid only while the json it came from lives.
  const std::string& id;
  const std::string& status;
};

// The id and status of a "transfer-progress" payload; nothing for any other event.
std::optional<ProgressFields> progress_fields(std::string_view event, const json& payload) {
  // Both id and status must be strings; a payload missing either, or of another type, is not
  // treated as progress at all.
  if (event != kTransferProgress || !payload.is_object()) return std::nullopt;
  const auto id = payload.find("id");
  const auto status = payload.find("status");
  if (id == payload.end() || status == payload.end() || !id->is_string() || !status->is_string()) return std::nullopt;
  return ProgressFields{id->get_ref<const std::string&>(), status->get_ref<const std::string&>()};
}

// What LatestProgress needs of an event, taken on the emitting thread: null for any other event.
json progress_key(std::string_view event, const json& payload) {
  const auto fields = progress_fields(event, payload);
  if (!fields) return nullptr;
  // Copies the two strings, so the key outlives the payload it was taken from and can travel with
  // the queued event.
  return json{{"id", fields->id}, {"status", fields->status}};
}
}  // namespace

// Returns the batch position of the previous "transferring" event for the same id, which the
// caller drops. Example: A transferring at 0, A transferring at 1 returns 0; then A done at 2
// erases the entry and returns nothing, so the last transferring event and the final status both
// arrive.
std::optional<std::size_t> LatestProgress::take(std::string_view event, const json& payload, std::size_t position) {
  const auto fields = progress_fields(event, payload);
  if (!fields) return std::nullopt;
  const std::string& key = fields->id;
  const auto earlier = transferring_at_.find(key);
  if (fields->status != "transferring") {
    if (earlier != transferring_at_.end()) transferring_at_.erase(earlier);
    return std::nullopt;
  }
  std::optional<std::size_t> stale;
  if (earlier != transferring_at_.end()) stale = earlier->second;
  transferring_at_.insert_or_assign(key, position);
  return stale;
}

// The text is made on the emitting thread and queued; events queued from one thread reach the
// pages in the order they were emitted.
Status QtShell::emit_to_all(std::string_view event, const json& payload) {
  if (!is_valid_event_name(event)) return Err("invalid event name: " + std::string(event));
  // The payload is dumped here, on the emitting thread, so the caller's json need not outlive the
  // call.
  queue_event({std::nullopt, QString::fromUtf8(event.data(), static_cast<int>(event.size())), payload_text(payload),
               progress_key(event, payload)});
  return Status::success();
}

Status QtShell::emit_to(std::string_view label, std::string_view event, const json& payload) {
  // Checked against the snapshot, which may trail a window built or closed a moment ago.
  if (!has_window(label)) return no_window(label);
  if (!is_valid_event_name(event)) return Err("invalid event name: " + std::string(event));
  queue_event({std::string(label), QString::fromUtf8(event.data(), static_cast<int>(event.size())), payload_text(payload),
               progress_key(event, payload)});
  return Status::success();
}

namespace {
// Short against a frame: a page shows the batch's events in the frame it would have anyway.
constexpr int kEventBatchDelayMs = 8;
// Well inside a scan's listening window: the scan's end event delivers what is still held.
constexpr int kHiddenProgressHoldMs = 1000;

// Events that only move a progress display.
bool progress_only(const QString& name) { return name == QLatin1String("scan-progress"); }
}  // namespace

void QtShell::queue_event(PendingEvent event) {
  // Only one of opened and released is set, and the timers are started after the lock is dropped.
  std::shared_ptr<EventBatch> opened;
  std::shared_ptr<EventBatch> released;
  {
    std::lock_guard lock(events_mutex_);
    if (!open_batch_) {
      // The first event of a batch opens it; its timer is started once, on the GUI thread, through
      // the queued invoke.
      open_batch_ = opened = std::make_shared<EventBatch>();
    } else if (open_batch_->held && !progress_only(event.name)) {
      // Another event is not kept waiting: the held batch goes out with it as if just opened.
      open_batch_->held = false;
      released = open_batch_;
    }
    // Only events for every window stand for each other: one for a single window is kept.
    if (!event.target && !event.progress.is_null()) {
      std::vector<PendingEvent>& events = open_batch_->events;
      // Position is events.size() before the push, the index this event is about to take.
      const auto stale = open_batch_->progress.take(kTransferProgress, event.progress, events.size());
      // The index is checked against the batch size, and an event for a single window is never
      // dropped.
      if (stale && *stale < events.size() && !events[*stale].target) events[*stale].dropped = true;
    }
    open_batch_->events.push_back(std::move(event));
  }
  if (opened) {
    QMetaObject::invokeMethod(this, [this, opened] {
      // About 8 ms gathers the events emitted meanwhile into this one batch before it is delivered
      // or held.
      QTimer::singleShot(kEventBatchDelayMs, this, [this, opened] { deliver_or_hold(opened); });
    }, Qt::QueuedConnection);
  } else if (released) {
    QMetaObject::invokeMethod(this, [this, released] {
      // The hold timer still fires later, but finds the batch already emptied.
      QTimer::singleShot(kEventBatchDelayMs, this, [this, released] { deliver_batch(released); });
    }, Qt::QueuedConnection);
  }
}

bool QtShell::receivers_hidden(const EventBatch& batch) const {
  for (const auto& [label, window] : windows_) {
    // Only a visible window with a bridge counts as a receiver; true means no such window would
    // get any of the batch's events.
    if (!window || !window->bridge() || !window->isVisible()) continue;
    for (const PendingEvent& event : batch.events) {
      if (!event.target || *event.target == label) return false;
    }
  }
  return true;
}

void QtShell::deliver_or_hold(const std::shared_ptr<EventBatch>& batch) {
  int hold_ms = 0;
  {
    std::lock_guard lock(events_mutex_);
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - batch->opened);
    const bool progress = std::all_of(batch->events.begin(), batch->events.end(),
                                      [](const PendingEvent& event) { return progress_only(event.name); });
    // Held only while still the open batch, made wholly of scan-progress events, under a second
    // old and with no visible receiver. Example: opened 8 ms ago, hidden windows, so held for
    // another 992 ms.
    if (open_batch_ == batch && progress && age.count() < kHiddenProgressHoldMs && receivers_hidden(*batch)) {
      batch->held = true;
      hold_ms = kHiddenProgressHoldMs - static_cast<int>(age.count());
    }
  }
  // Everything not held goes out now, on the GUI thread.
  if (hold_ms == 0) return deliver_batch(batch);
  QTimer::singleShot(hold_ms, this, [this, batch] { deliver_batch(batch); });
}

void QtShell::deliver_held_batch() {
  std::shared_ptr<EventBatch> held;
  {
    std::lock_guard lock(events_mutex_);
    // Only a held batch is taken; an ordinary open batch keeps its own 8 ms timer.
    if (open_batch_ && open_batch_->held) held = open_batch_;
  }
  if (held) deliver_batch(held);
}

std::shared_ptr<QtShell::EventBatch> QtShell::take_open_batch() {
  std::lock_guard lock(events_mutex_);
  // Detaches the open batch, so the next emitted event opens a new one behind it.
  return std::exchange(open_batch_, nullptr);
}

std::function<void()> QtShell::after_queued_events(std::function<void()> task) {
  std::shared_ptr<EventBatch> earlier = take_open_batch();
  // With no open batch the task runs as is.
  if (!earlier) return task;
  return [this, earlier, task = std::move(task)] {
    // The events queued before the task reach the pages before it runs; the batch's own timer
    // later finds it empty.
    deliver_batch(earlier);
    task();
  };
}

// Runs once per batch with its events: a batch that a later task delivered early is empty when
// its own timer fires.
void QtShell::deliver_batch(const std::shared_ptr<EventBatch>& batch) {
  std::vector<PendingEvent> events;
  {
    std::lock_guard lock(events_mutex_);
    // Detaching here means events emitted during delivery open a new batch instead of joining this
    // one.
    if (open_batch_ == batch) open_batch_.reset();
    // Swapping under the lock leaves the batch empty, which makes a second delivery of it do
    // nothing.
    events.swap(batch->events);
  }
  for (const auto& [label, window] : windows_) {
    if (!window || !window->bridge()) continue;
    std::vector<std::pair<QString, QString>> own;
    for (const PendingEvent& event : events) {
      if (event.dropped) continue;
      if (!event.target || *event.target == label) own.emplace_back(event.name, event.payload);
    }
    // Each window gets its own events in one call, in the order they were queued.
    if (!own.empty()) window->bridge()->deliver_events(own);
  }
}

void QtShell::run_updater(const std::string& label, const std::string& facility, const json& args,
                          std::function<void(Result<json>)> done) {
  // Built on first use and parented to the shell, which owns it from then on.
  if (updater_ == nullptr) updater_ = new UpdaterClient(*this, build_updater_setup(), this);
  updater_->run(label, facility, args, std::move(done));
}

json QtShell::window_labels() {
  std::lock_guard lock(snapshot_mutex_);
  json labels = json::array();
  for (const std::string& label : labels_) labels.push_back(label);
  return labels;
}

bool QtShell::has_window(std::string_view label) {
  std::lock_guard lock(snapshot_mutex_);
  return labels_.find(label) != labels_.end();
}

Status QtShell::on_window(std::string_view label, std::function<void(WebWindow&)> op) {
  // Success means only that the operation was queued; if the window is gone by the time it runs,
  // the operation is skipped with no error.
  if (!has_window(label)) return no_window(label);
  post_to_gui([this, name = std::string(label), op = std::move(op)] {
    if (WebWindow* found = window(name)) op(*found);
  });
  return Status::success();
}

Status QtShell::show_window(std::string_view label) {
  return on_window(label, [](WebWindow& w) {
    if (w.isMinimized()) w.showNormal();
    w.show();
  });
}

Status QtShell::focus_window(std::string_view label) {
  return on_window(label, [](WebWindow& w) {
    w.raise();
    w.activateWindow();
  });
}

Status QtShell::hide_window(std::string_view label) {
  return on_window(label, [](WebWindow& w) { w.hide(); });
}

Status QtShell::close_window(std::string_view label) {
  return on_window(label, [](WebWindow& w) { w.close(); });
}

std::optional<std::string> QtShell::focused_window() {
  std::lock_guard lock(snapshot_mutex_);
  return focused_;
}

void QtShell::post_to_gui(std::function<void()> task) {
  // Wrapped before it is queued, so events emitted before this call are delivered before the task
  // runs.
  QMetaObject::invokeMethod(this, [task = after_queued_events(std::move(task))] {
    try {
      task();
    } catch (...) {
      // One failed task must not end the event loop that runs the others.
    }
  }, Qt::QueuedConnection);
}

Status QtShell::minimize_window(std::string_view label) {
  return on_window(label, [](WebWindow& w) { w.showMinimized(); });
}

Result<bool> QtShell::is_window_maximized(std::string_view label) {
  std::lock_guard lock(snapshot_mutex_);
  if (labels_.find(label) == labels_.end()) return no_window(label);
  return maximized_.find(label) != maximized_.end();
}

Status QtShell::toggle_maximize_window(std::string_view label) {
  return on_window(label, [](WebWindow& w) {
    if (w.isMaximized()) {
      w.showNormal();
    } else {
      w.showMaximized();
    }
  });
}

Status QtShell::start_window_move(std::string_view label) {
  return on_window(label, [](WebWindow& w) {
    if (QWindow* handle = w.windowHandle()) handle->startSystemMove();
  });
}

Status QtShell::set_window_always_on_top(std::string_view label, bool on_top) {
  return on_window(label, [on_top](WebWindow& w) {
    const bool visible = w.isVisible();
    w.setWindowFlag(Qt::WindowStaysOnTopHint, on_top);
    if (visible) w.show();  // changing a flag hides the window
  });
}

void QtShell::request_exit(int exit_code) {
  post_to_gui([this, exit_code] {
    // With no application handle the program exits at once; otherwise it exits only when the
    // handle answers go_on.
    if (!app_ || on_exit_requested(*app_, exit_code) == ExitDecision::go_on) {
      QCoreApplication::exit(exit_code);
    }
  });
}

void QtShell::restart() { request_exit(kRestartExitCode); }

void QtShell::restart_with_empty_page_storage() {
  // Set before the exit request is posted, so it is in place before the event loop can end.
  empty_page_storage_ = true;
  restart();
}

Status QtShell::set_start_at_login(bool enabled) {
  return velmaren::set_start_at_login(QCoreApplication::applicationFilePath().toStdString(), enabled);
}

Result<bool> QtShell::start_at_login_enabled() { return velmaren::start_at_login_enabled(); }

void QtShell::refresh_tray_menu() {
  if (!app_) return;
  // The menu is rebuilt when the name, the devices or the language changed; the window titles
  // follow the language.
  post_to_gui([this, language = tray_language(*app_)] { set_interface_language(language); });
  velmaren::refresh_tray_menu(*app_, [this](TrayMenu menu) {
    post_to_gui([this, menu = std::move(menu)] {
      if (tray_ != nullptr) tray_->install(menu);
    });
  });
}

void QtShell::start_native_drag(std::string_view icon, std::string_view path) {
  post_to_gui([icon = std::string(icon), path = std::string(path)] { native_drag_files(icon, path); });
}

Status QtShell::open_path(std::string_view target, bool reveal) { return velmaren::open_path(target, reveal); }

Status QtShell::set_prevent_sleep(bool on) {
  // Without a keep-awake helper nothing is done and a default Status is returned.
  if (keep_awake_ == nullptr) return {};
  return keep_awake_->set_prevent_sleep(on);
}

Status QtShell::eval_script(std::string_view label, std::string_view script) {
  return on_window(label, [script = QString::fromUtf8(script.data(), static_cast<int>(script.size()))](WebWindow& w) {
    // Scripts carry the pages' data (messages into secondary windows): only a document of our
    // own runs them.
    if (w.bridge() == nullptr || !w.bridge()->page_is_ours()) return;
    if (QWebEnginePage* page = w.page()) page->runJavaScript(script);
  });
}

Status QtShell::set_window_theme(std::string_view label, WindowTheme theme) {
  {
    std::lock_guard lock(snapshot_mutex_);
    if (labels_.find(label) == labels_.end()) return no_window(label);
    // Recorded under the snapshot lock so window_theme_is_dark answers from any thread at once,
    // before the queued change reaches the window.
    themes_[std::string(label)] = theme;
  }
  return on_window(label, [theme](WebWindow& w) { apply_window_theme(w, theme); });
}

Result<bool> QtShell::window_theme_is_dark(std::string_view label) {
  std::lock_guard lock(snapshot_mutex_);
  if (labels_.find(label) == labels_.end()) return no_window(label);
  const auto found = themes_.find(label);
  const WindowTheme theme = found == themes_.end() ? WindowTheme::system : found->second;
  // A window never given a theme follows the desktop scheme read from the palette.
  if (theme == WindowTheme::system) return system_dark_.load();
  return theme == WindowTheme::dark;
}

Status QtShell::show_notification(std::string_view window, std::string_view title, std::string_view body,
                                  std::optional<std::int64_t> id) {
  post_to_gui([this, window = std::string(window), title = std::string(title), body = std::string(body), id] {
    // Created lazily on the GUI thread the first time a banner is shown, parented to the shell.
    if (notifications_ == nullptr) {
      // A click on a banner brings the program forward, then the page that raised it runs its
      // own click action.
      notifications_ = new DesktopNotifications(
          [this](const std::string& page, std::int64_t page_id) {
            (void)show_window("main");
            (void)focus_window("main");
            (void)emit_to(page, "notification-action", json{{"id", page_id}});
          },
          this);
    }
    // The page label and id go with the banner, so the click handler above can send
    // notification-action back to the page that raised it.
    notifications_->show(window, title, body, id);
  });
  return Status::success();
}

Status QtShell::set_window_badge(std::string_view label, std::optional<std::int64_t> count) {
  // The label is only checked: the count goes to every tray tooltip and the launcher entry, not to
  // that window alone.
  if (!has_window(label)) return no_window(label);
  post_to_gui([this, count] {
    // Example: a count of 3 gives the application name followed by " (3)"; no count restores the
    // bare name.
    const QString tip = count ? QCoreApplication::applicationName() + QStringLiteral(" (%1)").arg(*count)
                              : QCoreApplication::applicationName();
    // Whichever tray icon the desktop integration made, owned by the shell or the application.
    for (QObject* owner : {static_cast<QObject*>(this), static_cast<QObject*>(qApp)}) {
      for (QSystemTrayIcon* tray : owner->findChildren<QSystemTrayIcon*>()) tray->setToolTip(tip);
    }
    send_launcher_count(count);
  });
  return Status::success();
}


}  // namespace velmaren
