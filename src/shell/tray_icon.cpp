#include "shell/tray_icon.h"

#include <QAction>
#include <QCursor>
#include <QKeySequence>
#include <QMenu>
#include <QSystemTrayIcon>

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
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  icon_ = new QSystemTrayIcon(QIcon(QStringLiteral(":/velmaren/tray/status.png")), this);
  // The icon's own events are not the program's: a left click only opens the menu.
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger && menu_ != nullptr) menu_->popup(QCursor::pos());
  });
  install(menu);
  icon_->show();
  return true;
}

void TrayIcon::install(const TrayMenu& menu) {
  if (icon_ == nullptr) return;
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
