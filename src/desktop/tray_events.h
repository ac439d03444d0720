// What a chosen tray item does: quit without the main page's question, raise the main window,
// or ask the main page to open a chat or one of its pages and then raise it. Runs on the GUI
// thread.
#pragma once

#include <string_view>

#include "state/app_state.h"

namespace velmaren {

// Decides by the exact item id (case-sensitive); an id of no item does nothing.
void on_tray_menu_event(const AppHandle& app, std::string_view item_id);

}  // namespace velmaren
