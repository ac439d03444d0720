// The application menu of a window-manager-decorated Linux window: its quit item
// "custom_quit" is the shortcut Ctrl+Q, anywhere in the program.
#pragma once

#include "state/app_state.h"


namespace velmaren {

class QtShell;

// GUI thread. Every window of the shell, present and later, takes the shortcut.
void install_application_menu(const AppHandle& app, QtShell& shell);

}  // namespace velmaren
