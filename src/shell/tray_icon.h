// The tray icon "main" and its menu, made from the Qt-free menu model. On Linux the icon is a
// StatusNotifierItem with its menu exported over D-Bus (or, on an X11 desktop with only an X11
// tray manager, an icon in that). Without a tray host at start there is none until a
// StatusNotifierWatcher with a host appears on the session bus: then it is made with the latest
// menu. GUI thread only.
#pragma once

#include <QIcon>
#include <QObject>

#include <map>
#include <optional>

#include "desktop/tray_menu.h"

class QMenu;
class QSystemTrayIcon;

namespace velmaren {

class TrayIcon : public QObject {
  Q_OBJECT
 public:
  TrayIcon(const AppHandle& app, QObject* parent);

  // Creates the icon with the first menu; false when the desktop has no tray yet (the icon
  // then comes with a tray host that appears later).
  bool create(const TrayMenu& menu);
  // Puts a new menu on the icon; kept for the icon to come when there is none yet.
  void install(const TrayMenu& menu);

 private:
  QIcon icon_for(TrayIconName name) const;
  void make_icon(const TrayMenu& menu);
  // Waits for a StatusNotifierWatcher and its host on the session bus.
  void watch_for_tray_host();

 private Q_SLOTS:
  // A watcher came, or announced a host: the waiting icon is made once a host is registered.
  void on_tray_host_maybe();

 private:

  AppHandle app_;
  QSystemTrayIcon* icon_ = nullptr;
  QMenu* menu_ = nullptr;
  std::optional<TrayMenu> waiting_menu_;  // while there is no icon yet
  bool watching_ = false;
  std::map<TrayIconName, QIcon> icons_;  // decoded once, shared by every menu
};

}  // namespace velmaren
