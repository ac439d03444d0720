/*
 * Reads script text from Qt resources and installs a window's bridge. The bridge is registered as
 * "velmaren" on a web channel in the page's main world. The channel script, the window label, the
 * shim and any test hooks are injected as one script. Because it runs at document creation in the
 * top frame only, every new document in that frame gets the bridge again before its own scripts
 * run.
 */
#include "shell/page_channel.h"

#include <QFile>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <cstdio>

#include "core/helpers.h"
#include "shell/page_bridge.h"
#include "shell/qt_shell.h"

namespace velmaren {

// A missing resource is logged and gives an empty string, so the combined script simply lacks that
// part.
QString script_resource_text(const QString& name) {
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "[shell] missing script %s\n", name.toStdString().c_str());
    return {};
  }
  return QString::fromUtf8(file.readAll());
}

namespace {

QString bridge_script(const std::string& label) {
  // The label as a JSON text in ASCII: no character of it can end the script's string.
  const QString label_literal = QString::fromStdString(json(label).dump(-1, ' ', true, json::error_handler_t::replace));
  return script_resource_text(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + QStringLiteral("\n;var __velmarenWindowLabel = ") +
         label_literal + QStringLiteral(";\n") + script_resource_text(QStringLiteral(":/velmaren/bridge_shim.js"));
}

}  // namespace

PageBridge* install_page_bridge(const std::string& label, QWebEnginePage* page, QWidget* window, QtShell& shell) {
  auto* bridge = new PageBridge(label, page, window, shell);
  // The page owns both the channel and the bridge, whose constructor parents it to the page, so
  // both go away with the page.
  auto* channel = new QWebChannel(page);
  channel->registerObject(QStringLiteral("velmaren"), bridge);
  page->setWebChannel(channel, QWebEngineScript::MainWorld);

  QWebEngineScript script;
  script.setName(QStringLiteral("velmaren-bridge"));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  QString source = bridge_script(label);
  // The test hooks are appended after the shim and separated by ";", so they can use what the shim
  // has set up.
  if (!shell.page_hooks().isEmpty()) source += QStringLiteral("\n;") + shell.page_hooks();
  script.setSourceCode(source);
  page->scripts().insert(script);
  return bridge;
}

}  // namespace velmaren
