// The tray icon "main" and its menu, made from the Qt-free menu model. On Linux the icon is a
// StatusNotifierItem with its menu exported over D-Bus; without a tray host there is none.
// GUI thread only.
#pragma once

#include <QIcon>
#include <QObject>

#include <map>

#include "desktop/tray_menu.h"

class QMenu;
class QSystemTrayIcon;

namespace velmaren {

class TrayIcon : public QObject {
  Q_OBJECT
 public:
  TrayIcon(const AppHandle& app, QObject* parent);

  // Creates the icon with the first menu; false when the desktop has no tray.
  bool create(const TrayMenu& menu);
  // Puts a new menu on the icon; dropped when there is no icon.
  void install(const TrayMenu& menu);

 private:
  QIcon icon_for(TrayIconName name) const;

  AppHandle app_;
  QSystemTrayIcon* icon_ = nullptr;
  QMenu* menu_ = nullptr;
  std::map<TrayIconName, QIcon> icons_;  // decoded once, shared by every menu
};

}  // namespace velmaren
