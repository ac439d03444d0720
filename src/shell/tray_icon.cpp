#include "shell/tray_icon.h"

#include <QAction>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QSystemTrayIcon>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

#include "core/log.h"
#include "desktop/tray_events.h"

namespace velmaren {
namespace {

constexpr std::pair<TrayIconName, const char*> kIconFiles[] = {
    {TrayIconName::share, "share"},       {TrayIconName::favorites, "favorites"},
    {TrayIconName::history, "history"},   {TrayIconName::devices, "devices"},
    {TrayIconName::settings, "settings"}, {TrayIconName::show, "show"},
    {TrayIconName::quit, "quit"},         {TrayIconName::online, "online"},
    {TrayIconName::offline, "offline"},
};

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

// Whether a StatusNotifierWatcher with a registered host answers on the session bus. Asked
// before anything of Qt's tray: Qt settles once whether it uses such a host, so asking it while
// none is there would keep the icon out of one that comes later.
bool tray_host_registered() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                    QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
  const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toBool();
}

// Whether an X11 tray manager owns the tray selection of the default screen.
bool x11_tray_manager_present() {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return false;
  int screen = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen);
  bool present = false;
  if (xcb_connection_has_error(connection) == 0) {
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    if (atom != nullptr && atom->atom != XCB_ATOM_NONE) {
      xcb_get_selection_owner_reply_t* owner =
          xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
      present = owner != nullptr && owner->owner != XCB_WINDOW_NONE;
      std::free(owner);
    }
    std::free(atom);
  }
  xcb_disconnect(connection);
  return present;
}

// "CmdOrCtrl" is Ctrl here.
QKeySequence displayed_shortcut(const std::string& accelerator) {
  QString text = QString::fromStdString(accelerator);
  text.replace(QStringLiteral("CmdOrCtrl"), QStringLiteral("Ctrl"));
  return QKeySequence(text);
}

}  // namespace

TrayIcon::TrayIcon(const AppHandle& app, QObject* parent) : QObject(parent), app_(app) {
  for (const auto& [name, file] : kIconFiles) {
    icons_[name] = QIcon(QStringLiteral(":/velmaren/tray/%1.png").arg(QLatin1String(file)));
  }
}

QIcon TrayIcon::icon_for(TrayIconName name) const {
  const auto found = icons_.find(name);
  return found == icons_.end() ? QIcon() : found->second;
}

bool TrayIcon::create(const TrayMenu& menu) {
  if (icon_ != nullptr) return true;
  if (tray_host_registered() || (x11_tray_manager_present() && QSystemTrayIcon::isSystemTrayAvailable())) {
    make_icon(menu);
    return true;
  }
  waiting_menu_ = menu;
  watch_for_tray_host();
  log_notice("tray", "no tray host yet: the icon comes when one appears");
  return false;
}

void TrayIcon::watch_for_tray_host() {
  if (watching_) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  watching_ = true;
  auto* watcher = new QDBusServiceWatcher(kWatcherService, bus, QDBusServiceWatcher::WatchForRegistration, this);
  connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { on_tray_host_maybe(); });
  // A watcher that is there without a host announces the host when it comes.
  bus.connect(kWatcherService, kWatcherPath, kWatcherService, QStringLiteral("StatusNotifierHostRegistered"), this,
              SLOT(on_tray_host_maybe()));
}

void TrayIcon::on_tray_host_maybe() {
  if (icon_ != nullptr || !waiting_menu_ || !tray_host_registered()) return;
  make_icon(*waiting_menu_);
  waiting_menu_.reset();
  log_notice("tray", "a tray host appeared: the icon is shown");
}

void TrayIcon::make_icon(const TrayMenu& menu) {
  icon_ = new QSystemTrayIcon(QIcon(QStringLiteral(":/velmaren/tray/status.png")), this);
  // The icon's own events are not the program's: a left click only opens the menu.
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger && menu_ != nullptr) menu_->popup(QCursor::pos());
  });
  install(menu);
  icon_->show();
}

void TrayIcon::install(const TrayMenu& menu) {
  if (icon_ == nullptr) {
    if (waiting_menu_) waiting_menu_ = menu;
    return;
  }
  auto* built = new QMenu();
  for (const TrayMenuEntry& entry : menu) {
    if (entry.separator) {
      built->addSeparator();
      continue;
    }
    // Device names are shown as they are: "&" would otherwise mark a mnemonic.
    QAction* action = built->addAction(QString::fromStdString(entry.text).replace(QLatin1Char('&'), QStringLiteral("&&")));
    action->setEnabled(entry.enabled);
    if (entry.icon) action->setIcon(icon_for(*entry.icon));
    if (!entry.accelerator.empty()) {
      action->setShortcut(displayed_shortcut(entry.accelerator));
      // Shown next to the item only: the key is not taken from the other applications.
      action->setShortcutContext(Qt::WidgetShortcut);
    }
    const std::string id = entry.id;
    connect(action, &QAction::triggered, this, [this, id] { on_tray_menu_event(app_, id); });
  }
  icon_->setContextMenu(built);
  if (menu_ != nullptr) menu_->deleteLater();
  menu_ = built;
}

}  // namespace velmaren
