#include <QApplication>

#include "app/MainWindow.h"
#include "app/SingleInstance.h"

// Tunorra takes no arguments and ends with status 0 in every case, also when another Tunorra already runs, which
// it then leaves alone without a word.
int main(int argc, char** argv) {
  QCoreApplication::setApplicationName(QStringLiteral("tunorra"));
  tunorra::TSingleInstance instance;
  if (instance.AnotherRuns()) {
    return 0;
  }
  QApplication app(argc, argv);
  QGuiApplication::setDesktopFileName(QStringLiteral("tunorra"));
  tunorra::TZarvikTunorra window;
  window.show();
  QApplication::exec();
  return 0;
}
