#include "shell/logind_inhibitor.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>

namespace velmaren {

Result<UniqueFd> LogindInhibitor::inhibit() {
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                     QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("Inhibit"));
  // Idle only: a suspend the user asks for is not blocked.
  call << QStringLiteral("idle") << QStringLiteral("VelMaren") << QStringLiteral("VelMaren Prevent Sleep")
       << QStringLiteral("block");
  const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, 5000);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    return Err((reply.errorName() + QStringLiteral(": ") + reply.errorMessage()).toStdString());
  }
  const auto descriptor = qdbus_cast<QDBusUnixFileDescriptor>(reply.arguments().value(0));
  if (!descriptor.isValid()) return Err("Inhibit answered no descriptor");
  // The message's copy closes with it; ours is held until the setting goes off.
  const int own = ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
  if (own < 0) return Err("could not keep the inhibitor descriptor");
  return UniqueFd(own);
}

}  // namespace velmaren
