/*
 * Routes one-way page calls, and only the first argument reaches a handler. The name is matched
 * first against a fixed table of handlers, then awaited peer answers go to the registry and are
 * emitted, then the forwarded names and every "chat-popup-" channel are re-emitted; anything else
 * is accepted and ignored. Handlers work on the calling window through the shell, on the tray's
 * shared data under its lock, or on stored settings under the database lock. Each answers null
 * unless a shell or database step fails.
 */
#include "ipc/one_way_channels.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <utility>
#include <vector>

#include "core/log.h"
#include "db/settings.h"
#include "desktop/run_events.h"
#include "ipc/ipc_request.h"

#ifndef VELMAREN_DOC_SITE
// With no site given at build time the site is empty, and "open-local-doc" then opens nothing.
#define VELMAREN_DOC_SITE ""
#endif

namespace velmaren::ipc {

namespace {

using Handler = IpcReply (*)(const IpcCaller&, AppState&, const json&);

// substr clamps to the text's length, so a prefix longer than the text compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Any non-string argument reads as the empty text.
std::string text_of(const json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

IpcReply ok() { return json(nullptr); }

// A failed status becomes the call's error; success answers null like every other one-way handler.
IpcReply from_status(const Status& status) {
  if (!status) return Err(status.error());
  return ok();
}

IpcReply on_log(const IpcCaller&, AppState&, const json& arg) {
  if (arg.is_string()) {
    // Only strings are written. Each gets a newline, and stdout is flushed at once so lines appear
    // as they arrive.
    const std::string line = arg.get<std::string>() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  return ok();
}

IpcReply on_start_drag(const IpcCaller& caller, AppState&, const json& arg) {
  if (!arg.is_object()) return ok();
  // The drag starts only when the argument is an object whose "filePath" is a text naming an
  // existing path after "~/" expansion. Otherwise the call is accepted and nothing happens; a
  // missing icon passes as empty text.
  const std::string path = expand_home(text_of(arg.value("filePath", json())));
  if (path.empty()) return ok();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return ok();
  caller.app.shell().start_native_drag(text_of(arg.value("icon", json())), path);
  return ok();
}

IpcReply on_window_drag(const IpcCaller& caller, AppState&, const json&) {
  return from_status(caller.app.shell().start_window_move(caller.window));
}

IpcReply on_window_show(const IpcCaller& caller, AppState&, const json&) { return show_calling_window(caller); }

IpcReply on_window_close(const IpcCaller& caller, AppState&, const json&) {
  return from_status(caller.app.shell().close_window(caller.window));
}

IpcReply on_window_minimize(const IpcCaller& caller, AppState&, const json&) {
  return from_status(caller.app.shell().minimize_window(caller.window));
}

IpcReply on_window_maximize(const IpcCaller& caller, AppState&, const json&) {
  // The shell's toggle restores a maximized window and maximizes any other; the query comes
  // first so that a window that cannot answer is left unchanged.
  Result<bool> maximized = caller.app.shell().is_window_maximized(caller.window);
  if (!maximized) return Err(maximized.error());
  return from_status(caller.app.shell().toggle_maximize_window(caller.window));
}

IpcReply on_toggle_pin(const IpcCaller& caller, AppState&, const json& arg) {
  // Anything but a boolean is ignored, and the shell's result is dropped, so the page gets null
  // either way.
  if (arg.is_boolean()) (void)caller.app.shell().set_window_always_on_top(caller.window, arg.get<bool>());
  return ok();
}

IpcReply on_confirm_quit(const IpcCaller& caller, AppState&, const json&) { return confirm_quit(caller); }

IpcReply on_open_external(const IpcCaller& caller, AppState&, const json& arg) {
  // Only web addresses leave here: a local path or another scheme given by a page would make
  // the system open or run whatever the page names. mailto: and tel: links leave through the
  // pages' own opener.
  const std::string target = text_of(arg);
  if (!starts_with(target, "http://") && !starts_with(target, "https://")) return ok();
  return from_status(caller.app.shell().open_path(target, false));
}

IpcReply on_open_local_doc(const IpcCaller& caller, AppState&, const json& arg) {
  const std::string address = local_doc_address(product_doc_site(), text_of(arg));
  if (address.empty()) return ok();
  return from_status(caller.app.shell().open_path(address, false));
}

// No updater runs here: the check reports idle, and both download and install report
// "not-available".
IpcReply on_check_for_updates(const IpcCaller& caller, AppState&, const json&) {
  (void)caller.app.emit("updater-status", json{{"status", "idle"}});
  return ok();
}

IpcReply on_update_unavailable(const IpcCaller& caller, AppState&, const json&) {
  (void)caller.app.emit("updater-status", json{{"status", "not-available"}});
  return ok();
}

IpcReply on_tray_update_devices(const IpcCaller& caller, AppState&, const json& arg) {
  {
    // The tray lock is released before the menu is rebuilt. A non-array argument replaces the list
    // with an empty one.
    auto tray = caller.app.tray().lock();
    // A poisoned tray keeps the list it has; the menu is rebuilt from it all the same.
    if (!tray.poisoned()) tray->devices = arg.is_array() ? arg : json::array();
  }
  caller.app.shell().refresh_tray_menu();
  return ok();
}

Status store_setting(AppState& state, std::string_view key, std::string_view value) {
  // The database lock is held only for this one write; a lock that cannot be taken fails the call
  // with its error.
  auto db = state.db.lock_checked();
  if (!db) return Err(db.error());
  return db::set_setting(**db, key, value);
}

IpcReply on_tray_update_self_name(const IpcCaller& caller, AppState& state, const json& arg) {
  const std::string name = text_of(arg);
  // Storing comes first, so a failure there skips applying the name and leaves the tray untouched.
  if (Status stored = store_setting(state, "deviceName", name); !stored) return Err(stored.error());
  if (Status applied = set_device_name(state, name); !applied) return Err(applied.error());
  // An empty name is still stored and applied, but the tray keeps the name it showed before.
  if (!name.empty()) {
    auto tray = caller.app.tray().lock();
    if (!tray.poisoned()) tray->own_device_name = name;
  }
  caller.app.shell().refresh_tray_menu();
  return ok();
}

IpcReply on_app_language_updated(const IpcCaller& caller, AppState& state, const json& arg) {
  // A non-string language is stored and emitted as its JSON text; for example 5 becomes "5".
  const std::string language = arg.is_string() ? arg.get<std::string>() : dump_json(arg);
  if (Status stored = store_setting(state, "app-language-updated", language); !stored) {
    return Err(stored.error());
  }
  (void)emit_app_language_updated(caller.app, language);
  caller.app.shell().refresh_tray_menu();
  return ok();
}

IpcReply on_navigate_main(const IpcCaller& caller, std::string_view channel, const json& arg) {
  // The main window is raised only when it exists. The event is emitted either way, and a failed
  // emit does not reach the page.
  if (caller.app.shell().has_window(kMainWindow)) bring_main_forward(caller.app.shell());
  (void)caller.app.emit(channel, arg);
  return ok();
}

IpcReply on_navigate_to_dashboard(const IpcCaller& caller, AppState&, const json& arg) {
  return on_navigate_main(caller, "navigate-to-dashboard", arg);
}

IpcReply on_chat_search_goto(const IpcCaller& caller, AppState&, const json& arg) {
  return on_navigate_main(caller, "chat-search-goto", arg);
}

IpcReply on_renderer_ready(const IpcCaller& caller, AppState&, const json&) { return mark_renderer_ready(caller); }

struct InPlaceChannel {
  std::string_view name;
  Handler handler;
};

// Searched in order by exact name, before the prefix rules. So "chat-popup-toggle-pin" is handled
// here and not forwarded, and both pin channels share one handler.
constexpr std::array kInPlace{
    InPlaceChannel{"log", on_log},
    InPlaceChannel{"start-drag", on_start_drag},
    InPlaceChannel{"window-drag", on_window_drag},
    InPlaceChannel{"window-show", on_window_show},
    InPlaceChannel{"window-close", on_window_close},
    InPlaceChannel{"window-minimize", on_window_minimize},
    InPlaceChannel{"window-maximize", on_window_maximize},
    InPlaceChannel{"chat-popup-toggle-pin", on_toggle_pin},
    InPlaceChannel{"markdown-editor-toggle-pin", on_toggle_pin},
    InPlaceChannel{"confirm-quit", on_confirm_quit},
    InPlaceChannel{"open-external", on_open_external},
    InPlaceChannel{"open-local-doc", on_open_local_doc},
    InPlaceChannel{"check-for-updates", on_check_for_updates},
    InPlaceChannel{"download-update", on_update_unavailable},
    InPlaceChannel{"install-update", on_update_unavailable},
    InPlaceChannel{"tray-update-devices", on_tray_update_devices},
    InPlaceChannel{"tray-update-self-name", on_tray_update_self_name},
    InPlaceChannel{"app-language-updated", on_app_language_updated},
    InPlaceChannel{"navigate-to-dashboard", on_navigate_to_dashboard},
    InPlaceChannel{"chat-search-goto", on_chat_search_goto},
    InPlaceChannel{"renderer-ready", on_renderer_ready},
};

// These are emitted unchanged to the pages, with no work done here.
constexpr std::array<std::string_view, 4> kForwardedNames{
    "navigate-to-chat", "navigate-to-history", "play-notification-sound", "chat-search-update-messages"};

// Answers that peer handlers wait for: delivered to the registry as well as emitted.
constexpr std::array<std::string_view, 2> kAwaitedPrefixes{"pair-response-", "f2f-response-"};

constexpr std::string_view kChatPopupPrefix = "chat-popup-";

}  // namespace

std::string_view product_doc_site() { return VELMAREN_DOC_SITE; }

std::string local_doc_address(std::string_view site, std::string_view which) {
  if (site.empty()) return {};
  // Trailing slashes are cut only for the two named pages: "site/" with "privacy" gives
  // "site/privacy". Any other name returns the site as given, slashes included.
  std::string address(site);
  while (!address.empty() && address.back() == '/') address.pop_back();
  if (which == "privacy") return address + "/privacy";
  if (which == "agreement") return address + "/agreement";
  return std::string(site);
}

Status emit_app_language_updated(const AppHandle& app, std::string_view language) {
  return app.emit("app-language-updated", json(std::string(language)));
}

IpcReply show_calling_window(const IpcCaller& caller) {
  Shell& shell = caller.app.shell();
  // A failed show skips the focus. A failed focus is reported after the window has already been
  // shown.
  if (Status shown = shell.show_window(caller.window); !shown) return Err(shown.error());
  if (Status focused = shell.focus_window(caller.window); !focused) return Err(focused.error());
  return json(nullptr);
}

IpcReply mark_renderer_ready(const IpcCaller& caller) {
  // The first one marks the end of start-up, which is worth a line when start-up is slow.
  if (!renderer_ready().exchange(true)) log_notice("Startup", "renderer ready");
  std::vector<std::string> waiting;
  {
    // A poisoned list still holds whole paths (it is only ever appended to or taken), so they
    // are delivered rather than lost.
    auto files = pending_external_files().lock();
    // Swapping empties the shared list under its lock, and the emit runs after the lock is
    // released, so each queued path is taken once.
    waiting.swap(*files);
  }
  if (!waiting.empty()) (void)emit_external_file_share(caller.app, std::move(waiting));
  return json(nullptr);
}

IpcReply confirm_quit(const IpcCaller& caller) {
  // The flag is raised before the exit is requested.
  quit_confirmed().exchange(true);
  caller.app.shell().request_exit(0);
  return json(nullptr);
}

IpcReply dispatch_one_way_channel(const IpcCaller& caller, AppState& state, std::string_view channel,
                                  json args) {
  // Only the first argument reaches a handler; later elements are dropped, and a missing one is
  // null.
  const json arg = ipc_arg(args, 0);
  for (const InPlaceChannel& entry : kInPlace) {
    if (entry.name == channel) return entry.handler(caller, state, arg);
  }
  for (std::string_view prefix : kAwaitedPrefixes) {
    if (starts_with(channel, prefix)) {
      // The registry receives the argument as JSON text, then the pages get the same answer as an
      // event.
      state.awaited_replies.deliver(channel, dump_json(arg));
      (void)caller.app.emit(channel, arg);
      return ok();
    }
  }
  bool forwarded = starts_with(channel, kChatPopupPrefix);
  for (std::string_view name : kForwardedNames) forwarded = forwarded || name == channel;
  // A channel that matches nothing is still answered with null, so an unknown name is not an
  // error.
  if (forwarded) (void)caller.app.emit(channel, arg);
  return ok();
}

}  // namespace velmaren::ipc
