// The full-screen view: a digit arriving on the handset (posted to the real handset thread as a remote's key) to
// the view painting it, and switching from the window to the view and back, with 1,000,000 entries in the grid.
// Offscreen unless QT_QPA_PLATFORM says otherwise, in a temporary home of its own:
//   jukebox_bench [DIGITS]
#include <pty.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/JukeboxScreen.h"
#include "app/MainWindow.h"
#include "handset/KeyDispatcher.h"
#include "wiring/LinuxHandset.h"

namespace {

using namespace tunorra;
using Clock = std::chrono::steady_clock;

constexpr int kEntries = 1000000;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Notes when the digits label paints the text awaited.
class TPaintWatch : public QObject {
 public:
  QString Awaited;
  Clock::time_point PaintedAt{};
  bool Painted = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && static_cast<QLabel*>(watched)->text() == Awaited && !Painted) {
      Painted = true;
      PaintedAt = Clock::now();
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int digits = argc > 1 ? std::max(std::atoi(argv[1]), 10) : 500;
  char pattern[] = "/tmp/tunorra-jukebox-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    return 1;
  }
  const std::string home = pattern;
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tunorra-bench-bus", 1);
  ::unsetenv("MPD_HOST");
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  // The receiver on a pseudo-terminal, and Numbers off: entries complete without a play, so only the handset's
  // and the view's work is measured.
  int master = -1;
  int slave = -1;
  char device[256] = {};
  if (::openpty(&master, &slave, device, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  std::filesystem::create_directories(home + "/config/tunorra");
  std::ofstream(home + "/config/tunorra/Tunorra.reg")
      << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik Technology Ltd\\Tunorra]\n\"COM1 Device\"=\"" << device
      << "\"\n\"COM Port Number\"=dword:00000001\n\"Run Settings\"=dword:0ffff6ff\n\"Reference Digits\"="
         "dword:00000007\n";
  QApplication app(argc, argv);

  rWindowOptions options;
  options.HandsetFactory = [](const rShellContext& shell) { return MakeLinuxHandsetThread(shell); };
  TZarvikTunorra window(std::move(options));
  const auto fillStart = Clock::now();
  {
    std::lock_guard lock(window.EntryList()->Mutex());
    for (int i = 0; i < kEntries; ++i) {
      char name[96];
      std::snprintf(name, sizeof name, "Artist %05d - A Song Called Number %d.mp3", i / 10, i);
      window.EntryList()->AddEntry(name, "/home/someone/Music/", ekTrack)->Reference = 1000001 + i;
    }
  }
  window.FillGrid();
  std::printf("library of %d entries made and in the grid in %.0f ms\n", kEntries, Ms(Clock::now() - fillStart));
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) {
    std::fprintf(stderr, "jukebox_bench: a window did not show\n");
    return 1;
  }
  QTest::qWait(300);  // the handset thread starts at the window's first tick

  // Switching views: open (the first open makes the view) and back.
  std::vector<double> opens;
  std::vector<double> returns;
  for (int i = 0; i < 21; ++i) {
    auto t0 = Clock::now();
    window.OpenJukebox();
    if (!QTest::qWaitForWindowExposed(window.Jukebox())) {
      std::fprintf(stderr, "jukebox_bench: a window did not show\n");
      return 1;
    }
    QApplication::processEvents();
    opens.push_back(Ms(Clock::now() - t0));
    t0 = Clock::now();
    window.Jukebox()->Return();
    QApplication::processEvents();
    returns.push_back(Ms(Clock::now() - t0));
  }
  std::printf("switch to the view: first %.1f ms, median %.1f ms, max %.1f ms; back: median %.1f ms, max %.1f ms\n",
              opens.front(), Percentile(opens, 0.5), *std::max_element(opens.begin(), opens.end()),
              Percentile(returns, 0.5), *std::max_element(returns.begin(), returns.end()));

  // Digits: a key of a remote posted for the handset thread, to the view painting it.
  window.OpenJukebox();
  TJukeboxScreen& screen = *window.Jukebox();
  if (!QTest::qWaitForWindowExposed(&screen)) {
    std::fprintf(stderr, "jukebox_bench: a window did not show\n");
    return 1;
  }
  QLabel* label = screen.Label("JukeboxDigits");
  TPaintWatch watch;
  label->installEventFilter(&watch);
  constexpr uint8_t kDigitCodes[10] = {0x02, 0x82, 0x42, 0xC2, 0x22, 0xA2, 0x62, 0xE2, 0x12, 0x92};
  std::vector<double> latency;
  int32_t number = 0;
  int typed = 0;
  for (int n = 0; n < digits; ++n) {
    const int digit = (n * 7 + 1) % 10;
    number += digit * int32_t(std::pow(10, 6 - typed));
    ++typed;
    watch.Awaited = QString::fromStdString(TypedDigitsText(number, typed, 7));
    watch.Painted = false;
    const auto posted = Clock::now();
    window.WindowKeys().Post({kDigitCodes[digit], kaPress});
    window.WindowKeys().Post({kDigitCodes[digit], kaRelease});
    while (!watch.Painted && Clock::now() - posted < std::chrono::seconds(5)) {
      QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    latency.push_back(watch.Painted ? Ms(watch.PaintedAt - posted) : 5000);
    if (n == 0) {
      // The first digit after the rows changed also sorts them by reference for the preview, after the paint.
      std::printf("first digit with the preview's look-up over the rows built: %.1f ms\n", Ms(Clock::now() - posted));
    }
    if (typed == 7) {
      typed = 0;
      number = 0;
    }
    QTest::qWait(20);  // a person types no faster
  }
  std::printf("digit on the handset to the view painting it (%zu digits): median %.1f ms, p99 %.1f ms, max %.1f ms\n",
              latency.size(), Percentile(latency, 0.5), Percentile(latency, 0.99),
              *std::max_element(latency.begin(), latency.end()));

  // The same from the serial receiver: a key is two frames (the first arms the decoder), then silence for its
  // release; the digit is taken with the second frame.
  std::vector<double> serial;
  number = 0;
  typed = 0;
  QTest::qWait(int(kDigitTimeoutMs) + 200);  // the entry left over from above lapses
  for (int n = 0; n < digits / 5; ++n) {
    const int digit = (n * 3 + 2) % 10;
    number += digit * int32_t(std::pow(10, 6 - typed));
    ++typed;
    watch.Awaited = QString::fromStdString(TypedDigitsText(number, typed, 7));
    watch.Painted = false;
    const unsigned char frame[5] = {0xD5, 0xAA, 0xEE, kDigitCodes[digit], 0xAD};
    if (::write(master, frame, 5) != 5) {
      return 1;
    }
    QTest::qWait(30);
    const auto posted = Clock::now();
    if (::write(master, frame, 5) != 5) {
      return 1;
    }
    while (!watch.Painted && Clock::now() - posted < std::chrono::seconds(5)) {
      QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    serial.push_back(watch.Painted ? Ms(watch.PaintedAt - posted) : 5000);
    if (typed == 7) {
      typed = 0;
      number = 0;
    }
    QTest::qWait(220);  // the key's release: no frame for longer than the receiver's repeat
  }
  std::printf(
      "digit on the serial receiver to the view painting it (%zu digits): median %.1f ms, p99 %.1f ms, "
      "max %.1f ms\n",
      serial.size(), Percentile(serial, 0.5), Percentile(serial, 0.99),
      *std::max_element(serial.begin(), serial.end()));
  window.close();
  ::close(master);
  ::close(slave);
  std::filesystem::remove_all(home);
  return 0;
}
