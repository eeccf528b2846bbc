#include <QApplication>

#include "app/MainWindow.h"
#include "app/SingleInstance.h"
#include "handset/LinuxHandset.h"
#include "platform/pulse/PulseVolume.h"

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

  // The real parts behind the window: the master volume on PulseAudio, the handset on the serial port driving MPD.
  // Set before the window's first tick starts the handset thread, and that thread ends before the window goes.
  tunorra::TZarvikTunorra* shown = nullptr;
  tunorra::rWindowOptions options;
  options.VolumeFactory = [](tunorra::TVolumeChangeHandler onChange) {
    return tunorra::CreatePulseVolume(std::move(onChange));
  };
  options.HandsetFactory = [&shown](const tunorra::rShellContext& shell) {
    tunorra::rLinuxHandsetOptions handset;
    // Called on the handset thread after a play: queue the raise by name, never wait for the window.
    handset.BringToFront = [&shown] { QMetaObject::invokeMethod(shown, "BringToFront", Qt::QueuedConnection); };
    return tunorra::MakeLinuxHandsetThread(shell, std::move(handset));
  };
  tunorra::TZarvikTunorra window(std::move(options));
  shown = &window;
  window.show();
  QApplication::exec();
  return 0;
}
