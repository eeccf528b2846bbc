// A stand-in for systemd-logind on a private bus: owns org.freedesktop.login1, answers
// org.freedesktop.login1.Manager.PowerOff(b) on /org/freedesktop/login1 by appending "PowerOff <interactive>" to
// the file named by its argument, and powers nothing off. Prints "ready" once the name is owned.
//
// Usage: logind_standin LOGFILE   (on the bus of $DBUS_SYSTEM_BUS_ADDRESS)
#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QObject>
#include <cstdio>

#include "TsanSuppressions.h"

class TManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
 public:
  explicit TManager(QString log) : Log_(std::move(log)) {}

 public slots:
  void PowerOff(bool interactive) {
    QFile file(Log_);
    if (file.open(QIODevice::Append)) {
      file.write(interactive ? "PowerOff true\n" : "PowerOff false\n");
    }
  }

 private:
  QString Log_;
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: logind_standin LOGFILE\n");
    return 2;
  }
  QDBusConnection bus = QDBusConnection::systemBus();
  TManager manager(QString::fromLocal8Bit(argv[1]));
  if (!bus.isConnected() ||
      !bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager, QDBusConnection::ExportAllSlots) ||
      !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
    std::fprintf(stderr, "logind_standin: cannot serve on the bus\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return QCoreApplication::exec();
}

#include "LogindStandIn.moc"
