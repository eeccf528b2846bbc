#include <QFontMetrics>
#include <thread>

#include "AppTestSupport.h"
#include "app/StatusBar.h"

namespace tunorra::test {
namespace {

class StatusWindowTest : public TAppTest {
 protected:
  void ThreeEntries() {
    WriteReferences(ReferenceFile(), {{"A.mp3", "/music/one/", ekTrack, 10001},
                                      {"B.mp3", "/music/two/", ekTrack, 10002},
                                      {"C.mp3", "/music/three/", ekTrack, 10003}});
  }
};

TEST_F(StatusWindowTest, TheFirstTickShowsTheEntryCountAndReady) {
  ThreeEntries();
  TZarvikTunorra window;
  ShowActive(window);
  EXPECT_EQ(Panel(window, 0), "");
  Ticks(window, 1);
  EXPECT_EQ(Panel(window, 0), "Total Album & Track Entries = 3");
  EXPECT_EQ(Panel(window, 1), "Ready");
  EXPECT_EQ(window.StatusLine().IdleCount(), 1);
}

TEST_F(StatusWindowTest, AGridPositionRestoredAtStartUpShowsItsEntryFirst) {
  ThreeEntries();
  WriteFile(SettingsFile(), kStoreHead + "\"Last Selection\"=dword:00002712\n");  // row 2
  TZarvikTunorra window;
  ShowActive(window);
  Ticks(window, 1);
  EXPECT_EQ(Panel(window, 0), "Path : /music/two/");
  Ticks(window, 39);
  EXPECT_EQ(Panel(window, 0), "Path : /music/two/");
  Ticks(window, 1);
  EXPECT_EQ(Panel(window, 0), "Total Album & Track Entries = 3");
}

TEST_F(StatusWindowTest, PostedTextsKeepTheirTimesOnTheWindowsPanels) {
  TZarvikTunorra window;
  ShowActive(window);
  Ticks(window, 1);
  window.SetStatus(1, "Pause", 15);
  window.SetStatus(0, "Opening Remote Handset On COM2", -1);
  Ticks(window, 15);
  EXPECT_EQ(Panel(window, 1), "Pause");
  Ticks(window, 1);
  EXPECT_EQ(Panel(window, 1), "Ready");
  Ticks(window, 200);
  EXPECT_EQ(Panel(window, 0), "Opening Remote Handset On COM2");
}

TEST_F(StatusWindowTest, AVolumeChangeOfTheMastersControlShowsTheNewVolume) {
  TEventLog log;
  TTestMixer* mixer = nullptr;
  rWindowOptions options;
  options.VolumeFactory = [&](TVolumeChangeHandler onChange) {
    auto m = std::make_unique<TTestMixer>(log, 30, 7, std::move(onChange));
    mixer = m.get();
    return m;
  };
  TZarvikTunorra window(options);
  ShowActive(window);
  Ticks(window, 1);

  mixer->ChangeFromOutside(65, 7);
  ProcessEvents();
  Ticks(window, 1);
  EXPECT_EQ(Panel(window, 1), "Volume 65%");
  Ticks(window, 14);
  EXPECT_EQ(Panel(window, 1), "Volume 65%");
  Ticks(window, 1);
  EXPECT_EQ(Panel(window, 1), "Ready");

  mixer->ChangeFromOutside(20, 8);  // another control of the mixer
  ProcessEvents();
  Ticks(window, 1);
  EXPECT_EQ(Panel(window, 1), "Ready");
  EXPECT_EQ(window.StatusLine().Slot(1).Pending, 0);
}

TEST_F(StatusWindowTest, WithoutAMixerNoVolumeIsShown) {
  TZarvikTunorra window;
  ShowActive(window);
  Ticks(window, 1);
  window.MixerControlChange(0);
  Ticks(window, 1);
  EXPECT_EQ(Panel(window, 1), "Ready");
}

TEST_F(StatusWindowTest, FitToWidthMeasuresWithTheStatusBarsFontOnEveryThread) {
  TZarvikTunorra window;
  ShowActive(window);
  const QFontMetrics metrics(window.findChild<TStatusBar*>("StatusBar")->font());
  std::string path = "/home/someone";
  for (int i = 0; i < 30; ++i) {
    path += "/Folder Number " + std::to_string(i);
  }
  path += "/The Last Album/";
  const std::string fitted = window.FitToWidth(path, 360);
  ASSERT_EQ(fitted.substr(0, 3), "...");
  EXPECT_EQ(fitted.substr(fitted.size() - 16), "/The Last Album/");
  EXPECT_LE(metrics.horizontalAdvance(QString::fromStdString(fitted)), 360);
  size_t start = path.size() - (fitted.size() - 3) - 1;  // the next longer tail, past blanks
  while (path[start] == ' ') {
    --start;
  }
  const std::string longer = "..." + path.substr(start);
  EXPECT_GT(metrics.horizontalAdvance(QString::fromStdString(longer)), 360);
  EXPECT_EQ(window.FitToWidth("Short", 360), "Short");

  // The handset thread fits the names it plays while the window paints.
  std::vector<std::string> fromWorkers(4);
  std::vector<std::thread> workers;
  for (size_t t = 0; t < fromWorkers.size(); ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        fromWorkers[t] = window.FitToWidth(path, 360);
        window.SetStatus(0, "Play " + std::to_string(i) + " - " + fromWorkers[t], 30);
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    window.grab();
    Ticks(window, 1);
  }
  for (auto& w : workers) {
    w.join();
  }
  for (const std::string& s : fromWorkers) {
    EXPECT_EQ(s, fitted);
  }
  Ticks(window, 1);
  EXPECT_EQ(Panel(window, 0), "Play 199 - " + fitted);
}

}  // namespace
}  // namespace tunorra::test
