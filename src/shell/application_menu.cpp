/*
 * Installs one quit action with an application-wide Ctrl+Q shortcut, named after kQuitMenuItem.
 * When triggered, it reports kQuitMenuItem to on_menu_event, just as choosing the menu item would.
 */
#include "shell/application_menu.h"

#include <QAction>

#include "desktop/run_events.h"
#include "shell/qt_shell.h"

namespace velmaren {

void install_application_menu(const AppHandle& app, QtShell& shell) {
  auto* quit = new QAction(&shell);
  quit->setObjectName(QString::fromUtf8(kQuitMenuItem.data(), kQuitMenuItem.size()));
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit->setShortcutContext(Qt::ApplicationShortcut);
  // The handle is captured by value, so it stays valid for as long as the connection lasts.
  QObject::connect(quit, &QAction::triggered, &shell, [app] { on_menu_event(app, kQuitMenuItem); });
  shell.add_window_action(quit);
}

}  // namespace velmaren
