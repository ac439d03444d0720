#include "shell/desktop_notifications.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace velmaren {
namespace {
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kServerDefaultExpiry = -1;
}  // namespace

DesktopNotifications::DesktopNotifications(QObject* parent) : QObject(parent) {}

void DesktopNotifications::show(const std::string& title, const std::string& body,
                                std::optional<std::int64_t> id) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  std::uint32_t replaces = 0;
  if (id) {
    const auto found = server_ids_.find(*id);
    if (found != server_ids_.end()) replaces = found->second;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, "Notify");
  call << QCoreApplication::applicationName() << static_cast<uint>(replaces) << QString()
       << QString::fromStdString(title) << QString::fromStdString(body) << QStringList() << QVariantMap()
       << kServerDefaultExpiry;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, id] {
    QDBusPendingReply<uint> reply = *watcher;
    if (id && reply.isValid()) server_ids_[*id] = reply.value();
    watcher->deleteLater();
  });
}

}  // namespace velmaren
