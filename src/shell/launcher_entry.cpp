/*
 * Sends one LauncherEntry Update signal on the session bus, carrying the count and its visibility.
 * Without a connected bus it returns silently, and the result of send is ignored.
 */
#include "shell/launcher_entry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace velmaren {

void send_launcher_count(std::optional<std::int64_t> count) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage update = QDBusMessage::createSignal(QStringLiteral("/com/canonical/unity/launcherentry/velmaren"),
                                                   QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                   QStringLiteral("Update"));
  QVariantMap properties;
  // With no count, the signal still carries a number. For example, nullopt sends {count: 0,
  // count-visible: false} and 7 sends {count: 7, count-visible: true}.
  properties.insert(QStringLiteral("count"), QVariant::fromValue(static_cast<qint64>(count.value_or(0))));
  properties.insert(QStringLiteral("count-visible"), count.has_value());
  update << QStringLiteral("application://" VELMAREN_BUNDLE_ID ".desktop") << properties;
  (void)bus.send(update);
}

}  // namespace velmaren
