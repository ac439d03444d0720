/*
 * Offers three ways to keep the session from counting as idle: the GNOME session manager and
 * freedesktop PowerManagement, both on the session bus and cookie-based through
 * inhibit_with_cookie, and logind on the system bus. logind returns a file descriptor, and the
 * inhibition lasts as long as that descriptor stays open. Each inhibitor returns an Inhibition
 * holding an id and a release function, and every bus call blocks for up to five seconds.
 */
#include "shell/idle_inhibitors.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>

#include <memory>

#include "core/unique_fd.h"

namespace velmaren {

namespace {

constexpr int kCallTimeoutMs = 5000;
const QString kWho = QStringLiteral("VelMaren");
const QString kWhy = QStringLiteral("VelMaren Prevent Sleep");

// The call blocks. Anything other than a method reply, such as an error or a timeout, becomes an
// Err carrying the error name and message.
Result<QDBusMessage> call_bus(const QDBusConnection& bus, QDBusMessage call) {
  if (!bus.isConnected()) return Err("no bus: " + bus.lastError().message().toStdString());
  const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    return Err((reply.errorName() + QStringLiteral(": ") + reply.errorMessage()).toStdString());
  }
  return reply;
}

// A session service that answers Inhibit with a cookie and lets go on `release_method` with it.
Result<Inhibition> inhibit_with_cookie(const QString& service, const QString& path, const QString& interface,
                                       const QString& release_method, const QVariantList& arguments) {
  QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Inhibit"));
  call.setArguments(arguments);
  auto reply = call_bus(QDBusConnection::sessionBus(), call);
  if (!reply) return Err(reply.error());
  bool ok = false;
  // The first reply argument is read as the uint cookie; a missing or non-numeric value is an
  // error.
  const uint cookie = reply->arguments().value(0).toUInt(&ok);
  if (!ok) return Err("Inhibit answered no cookie");
  // The release function captures by value everything the release call needs, and it ignores
  // whether that call fails.
  return Inhibition{cookie, [service, path, interface, release_method, cookie] {
                      QDBusMessage release = QDBusMessage::createMethodCall(service, path, interface, release_method);
                      release << cookie;
                      (void)call_bus(QDBusConnection::sessionBus(), release);
                    }};
}

}  // namespace

Result<Inhibition> GnomeSessionInhibitor::inhibit() {
  constexpr uint kInhibitIdle = 8;  // the session manager's flag for "the session is idle"
  return inhibit_with_cookie(QStringLiteral("org.gnome.SessionManager"), QStringLiteral("/org/gnome/SessionManager"),
                             QStringLiteral("org.gnome.SessionManager"), QStringLiteral("Uninhibit"),
                             {kWho, QVariant::fromValue(uint{0}), kWhy, QVariant::fromValue(kInhibitIdle)});
}

Result<Inhibition> PowerManagementInhibitor::inhibit() {
  return inhibit_with_cookie(QStringLiteral("org.freedesktop.PowerManagement"),
                             QStringLiteral("/org/freedesktop/PowerManagement/Inhibit"),
                             QStringLiteral("org.freedesktop.PowerManagement.Inhibit"), QStringLiteral("UnInhibit"),
                             {kWho, kWhy});
}

Result<Inhibition> LogindInhibitor::inhibit() {
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                     QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("Inhibit"));
  // Idle only: a suspend the user asks for is not blocked.
  call << QStringLiteral("idle") << kWho << kWhy << QStringLiteral("block");
  auto reply = call_bus(QDBusConnection::systemBus(), call);
  if (!reply) return Err(reply.error());
  const auto descriptor = qdbus_cast<QDBusUnixFileDescriptor>(reply->arguments().value(0));
  if (!descriptor.isValid()) return Err("Inhibit answered no descriptor");
  // The message's copy closes with it; ours is held until the setting goes off.
  const int own = ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
  if (own < 0) return Err("could not keep the inhibitor descriptor");
  // The descriptor is shared, so every copy of the release function refers to the same one; reset
  // closes it, and otherwise it closes when the last copy is destroyed.
  auto held = std::make_shared<UniqueFd>(own);
  // The descriptor number doubles as the inhibition's id.
  return Inhibition{static_cast<std::uint64_t>(own), [held] { held->reset(); }};
}

}  // namespace velmaren
