#include <QApplication>
#include <QMessageBox>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/Headless.h"
#include "app/MainWindow.h"
#include "app/SignalPipe.h"
#include "app/SingleInstance.h"
#include "library/EntryLine.h"
#include "platform/files/XdgPaths.h"
#include "platform/mpd/MpdPlayerLink.h"
#include "platform/pulse/PulseVolume.h"
#include "platform/settings/SettingsFile.h"
#include "wiring/LinuxHandset.h"

// Tunorra ends with status 0 in every case, also when another Tunorra already runs, which it then asks to raise
// its window before it ends; one without a window (headless) cannot be raised, and the user is told so. SIGTERM and
// SIGINT close the window as a held Power key does: the settings saved as at the close box, but no question about
// unsaved scan results, since nobody may be at the screen to answer it (a logout, systemd, a Ctrl+C in a terminal) and
// the sender would wait for ever. `tunorra --headless` runs everything but the window, with no display; `tunorra
// --jukebox` starts in the full-screen view.
namespace {

constexpr const char* kUsage =
    "Usage: tunorra [--jukebox | --headless]\n"
    "\n"
    "Plays a numbered music library on MPD by reference, typed on a remote handset or chosen in the window.\n"
    "\n"
    "Options:\n"
    "  --jukebox     open the window in its full-screen view\n"
    "  --headless    run the jukebox without a window and without a display (as tunorra.service does)\n"
    "  --paths       show the settings file, the library and the player a start would use\n"
    "  --help        show this text\n"
    "  --version     show the version\n"
    "\n"
    "The settings are $XDG_CONFIG_HOME/tunorra/Tunorra.reg (~/.config/tunorra/Tunorra.reg), the library\n"
    "$XDG_DATA_HOME/tunorra/Tunorra.trf (~/.local/share/tunorra/Tunorra.trf) unless the settings name another.\n"
    "tunorra-library scans, lists and prints the library from the command line; see tunorra(1) and\n"
    "tunorra-library(1).\n"
    "\n"
    "Exit status: 0, also when another Tunorra already runs (it is asked to raise its window).\n";

// The files and the player a start would take, found as the start finds them: the references file as the
// settings name it, the player by the same search the handset makes (which may wait on a silent server for its
// timeout). Shown as the terminal-safe texts `list` shows, since a path comes from the user's settings file.
int PrintPaths() {
  const std::string settingsFile = tunorra::DefaultSettingsFile();
  const tunorra::rSettings settings = tunorra::LoadSettings(settingsFile, tunorra::DefaultReferenceFile());
  std::string text = "Settings : ";
  tunorra::AppendPrintable(text, settingsFile);
  text += "\nLibrary : ";
  tunorra::AppendPrintable(text, settings.ReferenceFile);
  text += "\n" + tunorra::PlayerText(tunorra::MpdAddressFromEnvironment()) + "\n";
  std::fputs(text.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before Qt is touched, so that they work without a display and load no platform plugin.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("tunorra %s\n", TUNORRA_VERSION);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (std::strcmp(argv[i], "--paths") == 0) {
      return PrintPaths();
    }
  }
  bool jukebox = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) {
      return tunorra::RunHeadless(argc, argv);
    }
    if (std::strcmp(argv[i], "--jukebox") == 0) {
      jukebox = true;
    }
  }
  // Before anything else, so that there is no moment at which such a signal kills the program unsaved.
  tunorra::TSignalPipe::Install({SIGTERM, SIGINT});
  QCoreApplication::setApplicationName(QStringLiteral("tunorra"));
  tunorra::TSingleInstance instance;
  if (instance.AnotherRuns()) {
    {
      QCoreApplication ask(argc, argv);  // no display needed to knock
      if (tunorra::AskRunningToRaise()) {
        return 0;
      }
    }
    // Nobody heard the knock: the Tunorra that runs has no window to raise (tunorra --headless, its service).
    const char* text =
        "Tunorra already runs without a window (tunorra --headless, or the service tunorra.service), and it "
        "holds the remote and the player. Stop it first (systemctl --user stop tunorra) to use the window.";
    std::fprintf(stderr, "tunorra: %s\n", text);
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0')) {
      QApplication app(argc, argv);
      QMessageBox::information(nullptr, QStringLiteral("Tunorra"), QString::fromUtf8(text));
    }
    return 0;
  }
  QApplication app(argc, argv);
  QGuiApplication::setDesktopFileName(QStringLiteral("tunorra"));
  tunorra::TInstanceServer knocks;
  if (instance.HoldsLock()) {  // without the lock the folder is not known to be ours alone
    knocks.Listen();
  }

  // The real parts behind the window: the master volume on PulseAudio, the handset on the serial port driving MPD.
  // Set before the window's first tick starts the handset thread, and that thread ends before the window goes.
  tunorra::TZarvikTunorra* shown = nullptr;
  bool closeAtOnce = false;
  tunorra::TSignalPipe endRequests;
  QObject::connect(&endRequests, &tunorra::TSignalPipe::Raised, [&shown, &closeAtOnce](int) {
    if (shown != nullptr) {
      shown->CloseWithoutAsking();  // FormClose, then the application ends with its last window
    } else {
      closeAtOnce = true;  // still being made (an error box may be up): close it as soon as it exists
      QApplication::closeAllWindows();
    }
  });
  // The settings are read here, once, and the window and its parts are made with them.
  tunorra::rWindowOptions options;
  options.Settings = tunorra::LoadSettings(tunorra::DefaultSettingsFile(), tunorra::DefaultReferenceFile());
  options.VolumeFactory = [](tunorra::TVolumeChangeHandler onChange) {
    return tunorra::CreatePulseVolume(std::move(onChange));
  };
  options.HandsetFactory = [&shown, settings = *options.Settings](const tunorra::rShellContext& shell) {
    tunorra::rLinuxHandsetOptions handset;
    handset.Settings = settings;
    // Called on the handset thread after a play: queue the raise by name, never wait for the window.
    handset.BringToFront = [&shown] { QMetaObject::invokeMethod(shown, "BringToFront", Qt::QueuedConnection); };
    return tunorra::MakeLinuxHandsetThread(shell, std::move(handset));
  };
  tunorra::TZarvikTunorra window(std::move(options));
  if (closeAtOnce) {
    return 0;  // the window's destructor closes it
  }
  shown = &window;
  QObject::connect(&knocks, &tunorra::TInstanceServer::RaiseRequested, &window,
                   &tunorra::TZarvikTunorra::RaiseOnRequest);
  window.show();
  if (jukebox) {
    window.OpenJukebox();
  }
  QApplication::exec();
  return 0;
}
