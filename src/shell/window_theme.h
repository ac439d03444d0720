// The pages' light and dark schemes on a window: its palette (the widgets and the page's
// background while it paints) follows the chosen scheme. The title bar and frame belong to the
// window manager and keep the desktop's scheme.
#pragma once

#include <QPalette>

#include "state/shell.h"

class QWebEngineView;

namespace velmaren {

// GUI thread: applies the scheme; `system` gives the window the application's palette back.
void apply_window_theme(QWebEngineView& window, WindowTheme theme);

// Whether a palette reads as dark: its window colour is darker than mid grey.
bool palette_is_dark(const QPalette& palette);

}  // namespace velmaren
