/*
 * Turns the id of a chosen tray item into an action: quit, raise the main window, or emit an event
 * asking the main page to open a device chat or one of five pages, then raise the window.
 */
#include "desktop/tray_events.h"

#include <algorithm>
#include <array>

#include "desktop/run_events.h"

namespace velmaren {
namespace {

constexpr std::string_view kDevicePrefix = "device_";
constexpr std::array<std::string_view, 5> kPageActions{"share", "favorites", "history", "devices", "settings"};

// Shows and focuses "main"; nothing without it.
void raise_main(Shell& shell) {
  if (shell.has_window(kMainWindow)) bring_main_forward(shell);
}

}  // namespace

void on_tray_menu_event(const AppHandle& app, std::string_view item_id) {
  Shell& shell = app.shell();
  if (item_id == "quit") {
    quit_confirmed().store(true);
    shell.request_exit(0);
    return;
  }
  if (item_id == "show") {
    raise_main(shell);
    return;
  }
  if (item_id.starts_with(kDevicePrefix)) {
    // Every leading "device_" is stripped, so "device_device_7" gives "7", and an id of only
    // "device_" emits an empty text.
    std::string_view device_id = item_id;
    while (device_id.starts_with(kDevicePrefix)) device_id.remove_prefix(kDevicePrefix.size());
    (void)app.emit("tray-open-chat", json(std::string(device_id)));
    raise_main(shell);
    return;
  }
  if (std::find(kPageActions.begin(), kPageActions.end(), item_id) != kPageActions.end()) {
    (void)app.emit("tray-action", json(std::string(item_id)));
    raise_main(shell);
  }
}

}  // namespace velmaren
