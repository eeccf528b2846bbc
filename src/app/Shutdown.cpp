#include "app/Shutdown.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>

namespace tunorra {

std::string RequestPowerOff() {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    const QString why = bus.lastError().message();
    return why.isEmpty() ? std::string("no system bus") : "no system bus (" + why.toStdString() + ")";
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PowerOff"));
  call << false;
  const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
  if (reply.type() == QDBusMessage::ErrorMessage) {
    const QString why = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    return why.toStdString();
  }
  return "";
}

}  // namespace tunorra
