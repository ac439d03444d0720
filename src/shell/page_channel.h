// Puts the bridge into a window's page: a web channel of its own with the bridge object on it,
// and qwebchannel.js with the bridge's page side run at document creation in the page's own
// world, so every document the window loads has window.__velmarenShell before its scripts.
#pragma once

#include <string>

class QWebEnginePage;
class QWidget;

namespace velmaren {

class PageBridge;
class QtShell;

// GUI thread. The page owns the channel and the bridge.
PageBridge* install_page_bridge(const std::string& label, QWebEnginePage* page, QWidget* window, QtShell& shell);

}  // namespace velmaren
