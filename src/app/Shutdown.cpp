#include "app/Shutdown.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace tunorra {

void RequestPowerOff() {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PowerOff"));
  call << false;
  bus.call(call, QDBus::Block, 5000);
}

}  // namespace tunorra
