/*
 * Sends Notify calls asynchronously over the session bus and keeps two maps in step. server_ids_
 * maps (window, page id) to the server's notification id, and pages_ maps back the other way. The
 * reply handler in show fills both maps, on_closed removes the entry from both, and
 * on_action_invoked uses pages_ to route a "default" action click to clicked_. The bus signal
 * subscriptions are made on the first show rather than in the constructor.
 */
#include "shell/desktop_notifications.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantMap>

namespace velmaren {
namespace {
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// -1 lets the notification server pick how long the banner stays.
constexpr int kServerDefaultExpiry = -1;
constexpr int kCallTimeoutMs = 5000;
}  // namespace

DesktopNotifications::DesktopNotifications(Clicked clicked, QObject* parent)
    : QObject(parent), clicked_(std::move(clicked)) {}

void DesktopNotifications::connect_signals() {
  // connected_ records only whether the ActionInvoked subscription succeeded; if it failed, the
  // next show tries both subscriptions again.
  if (connected_) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Signals of whichever process owns the name: the server may start after us.
  connected_ = bus.connect(QString(), kPath, kService, QStringLiteral("ActionInvoked"), this,
                           SLOT(on_action_invoked(uint, QString)));
  bus.connect(QString(), kPath, kService, QStringLiteral("NotificationClosed"), this, SLOT(on_closed(uint, uint)));
}

void DesktopNotifications::show(const std::string& window, const std::string& title, const std::string& body,
                                std::optional<std::int64_t> id) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  connect_signals();
  // 0 asks the server for a new notification; a nonzero value replaces the notification with that
  // id.
  std::uint32_t replaces = 0;
  if (id) {
    const auto found = server_ids_.find({window, *id});
    if (found != server_ids_.end()) replaces = found->second;
  }
  // The default action is what a click on the banner runs (GNOME, KDE; a bare notification
  // daemon usually on a middle click or from its context menu).
  QStringList actions;
  // Without a page id, a click has nowhere to go, so no action is offered and the reply's id is
  // not recorded.
  if (id) actions << QStringLiteral("default") << QStringLiteral("Open");
  QVariantMap hints;
  const QString entry = QGuiApplication::desktopFileName();
  if (!entry.isEmpty()) hints.insert(QStringLiteral("desktop-entry"), entry);
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, "Notify");
  // Arguments in the Notify order: application name, id to replace, icon (the desktop entry name),
  // summary, body, actions, hints and expiry.
  call << QCoreApplication::applicationName() << static_cast<uint>(replaces) << entry
       << QString::fromStdString(title) << QString::fromStdString(body) << actions << hints << kServerDefaultExpiry;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, window, id] {
    QDBusPendingReply<uint> reply = *watcher;
    if (id && reply.isValid()) {
      const PageKey key{window, *id};
      // The old server id leaves pages_ before the new one is recorded, so a replaced banner no
      // longer routes clicks. If page 7 had server id 12 and the replacement gets 15, pages_ loses
      // 12 and gains 15; if it gets 12 again, the entry is simply rewritten.
      if (const auto old = server_ids_.find(key); old != server_ids_.end()) pages_.erase(old->second);
      server_ids_[key] = reply.value();
      pages_[reply.value()] = key;
    }
    watcher->deleteLater();
  });
}

void DesktopNotifications::on_action_invoked(uint server_id, const QString& action) {
  if (action != QLatin1String("default")) return;
  const auto found = pages_.find(server_id);
  if (found == pages_.end()) return;  // another program's banner
  // The key is copied before clicked_ runs, so the handler may show or close notifications, which
  // changes both maps.
  const PageKey key = found->second;
  if (clicked_) clicked_(key.first, key.second);
}

void DesktopNotifications::on_closed(uint server_id, uint) {
  const auto found = pages_.find(server_id);
  if (found == pages_.end()) return;
  server_ids_.erase(found->second);
  pages_.erase(found);
}

}  // namespace velmaren
