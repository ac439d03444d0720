// Puts the bridge into a window's page: a web channel of its own with the bridge object on it,
// and qwebchannel.js with the bridge's page side run at document creation in the page's own
// world, so every document the window loads has window.__velmarenShell before its scripts.
#pragma once

#include <QString>

#include <string>

class QWebEnginePage;
class QWidget;

namespace velmaren {

class PageBridge;
class QtShell;

// The text of a script compiled into the program's resources (empty, with a log line, if absent).
QString script_resource_text(const QString& name);

// GUI thread. The page owns the channel and the bridge; the shell's page hooks, if any, run
// right after the bridge's page side.
PageBridge* install_page_bridge(const std::string& label, QWebEnginePage* page, QWidget* window, QtShell& shell);

}  // namespace velmaren
