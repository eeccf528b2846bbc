#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "AppTestSupport.h"

namespace tunorra::test {
namespace {

// A window with a recording mixer (volume 37, control 5), handset thread and held scan search.
class LifecycleTest : public TAppTest {
 protected:
  rWindowOptions Options() {
    rWindowOptions options;
    options.VolumeFactory = [this](TVolumeChangeHandler onChange) {
      auto mixer = std::make_unique<TTestMixer>(Log, 37, 5, std::move(onChange));
      Mixer = mixer.get();
      Log.Add("mixer made");
      return mixer;
    };
    options.HandsetFactory = [this](const rShellContext& context) {
      auto handset = std::make_unique<TTestHandset>(Log, context, false);
      Handset = handset.get();
      Log.Add("handset made");
      return handset;
    };
    options.SearchFactory = [this] {
      auto search = std::make_unique<THeldSearch>(&Log);
      Search = search.get();
      return search;
    };
    options.AskToSave = [this] {
      Log.Add("asked to save" + SettingsState());
      return TSaveAnswer::saDiscard;
    };
    return options;
  }
  std::string SettingsState() const {
    return ReadFile(SettingsFile()).find("Last Selection") != std::string::npos ? " (settings saved)"
                                                                                : " (settings not saved)";
  }
  std::string ListState(const TZarvikTunorra& window) const {
    return window.EntryList() != nullptr ? " (list)" : " (no list)";
  }
  int Count(const std::string& event) const {
    int n = 0;
    for (const std::string& e : Log.Events()) {
      n += e.rfind(event, 0) == 0 ? 1 : 0;
    }
    return n;
  }

  TEventLog Log;
  TTestMixer* Mixer = nullptr;
  TTestHandset* Handset = nullptr;
  THeldSearch* Search = nullptr;
};

TEST_F(LifecycleTest, FormCreateSetsTheStartValues) {
  WriteFile(SettingsFile(),
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik Technology Ltd\\Tunorra]\n"
            "\"Master Volume\"=dword:00000041\n");
  TZarvikTunorra window(Options());
  TShellState& state = window.State();
  EXPECT_EQ(state.PortChanged.load(), kFlagTrue);
  EXPECT_EQ(state.CloseRequested.load(), 0);
  EXPECT_EQ(state.ShutdownRequested.load(), 0);
  EXPECT_EQ(state.ScanIdle.load(), kFlagTrue);
  EXPECT_EQ(state.ControlStarted.load(), 0);
  EXPECT_EQ(state.OverrideActive.load(), 0);
  for (auto& slot : state.PlayRequests) {
    EXPECT_EQ(slot.load(), 0);
  }
  EXPECT_EQ(state.StartupVolume.load(), 37);  // found on the mixer
  EXPECT_EQ(state.MasterVolume.load(), 65);   // the setting, not the mixer's volume
  EXPECT_NE(window.EntryList(), nullptr);
  EXPECT_EQ(window.Mixer(), Mixer);
  EXPECT_EQ(Handset, nullptr);  // not before the first tick
}

TEST_F(LifecycleTest, TheFirstTickStartsTheHandsetThreadOnce) {
  TZarvikTunorra window(Options());
  ShowActive(window);
  EXPECT_EQ(Handset, nullptr);
  Ticks(window, 5);
  EXPECT_EQ(Count("handset made"), 1);
  EXPECT_EQ(Count("handset start"), 1);
}

TEST_F(LifecycleTest, CloseRunsItsStepsInOrderAndStopsARunningScanBeforeTheSettingsAreSaved) {
  WriteFile(Music() + "/A.mp3", "");
  auto window = std::make_unique<TZarvikTunorra>(Options());
  ShowActive(*window);
  Ticks(*window, 1);
  ASSERT_NE(Handset, nullptr);
  Mixer->Probe = [&] { return ListState(*window); };
  Handset->Probe = [&] { return SettingsState() + ListState(*window); };

  Find<QTabWidget>(*window, "PagesControl")->setCurrentIndex(1);
  Find<QLineEdit>(*window, "EditScanPath")->setText(QString::fromStdString(Music()));
  QTest::mouseClick(Find<QPushButton>(*window, "ButtonScan"), Qt::LeftButton);
  ASSERT_NE(Search, nullptr);
  Search->Probe = [this] { return SettingsState(); };
  Search->StopFlag = window->ScanStopRequested();
  ASSERT_TRUE(WaitUntil([&] { return Search->Entered.load(); }));

  // The close box stops the scan before it asks about what the scan found; the rest follows the answer.
  window->close();
  EXPECT_EQ(Log.Events(), (std::vector<std::string>{
                              "mixer made",
                              "handset made",
                              "handset start",
                              "scan let go (settings not saved)",
                              "asked to save (settings not saved)",
                              "handset terminate",
                              "SetVolume 0 (list)",
                              "handset wait (settings saved) (list)",
                              "SetVolume 37 (no list)",
                              "mixer released",
                          }));
  EXPECT_FALSE(std::filesystem::exists(ReferenceFile()));  // a scan's entries are not written at close
  EXPECT_EQ(window->EntryList(), nullptr);
  EXPECT_EQ(window->Mixer(), nullptr);
  window.reset();
  EXPECT_EQ(Count("mixer released"), 1);
}

TEST_F(LifecycleTest, ClosingBeforeTheFirstTickNeedsNoHandsetThread) {
  TZarvikTunorra window(Options());
  ShowActive(window);
  window.close();
  EXPECT_EQ(Handset, nullptr);
  EXPECT_EQ(Log.Events(), (std::vector<std::string>{"mixer made", "SetVolume 0", "SetVolume 37", "mixer released"}));
  EXPECT_NE(ReadFile(SettingsFile()).find("Last Selection"), std::string::npos);
  Ticks(window, 3);  // a tick that comes late starts nothing any more
  EXPECT_EQ(Handset, nullptr);
}

TEST_F(LifecycleTest, ACloseRequestFromTheHandsetClosesAtTheNextTickAndOnlyOnce) {
  TZarvikTunorra window(Options());
  ShowActive(window);
  Ticks(window, 1);
  window.State().CloseRequested = kFlagTrue;  // the Power key held
  Ticks(window, 1);
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.State().CloseRequested.load(), 0);
  EXPECT_EQ(window.EntryList(), nullptr);
  window.State().CloseRequested = kFlagTrue;
  Ticks(window, 3);
  window.close();
  EXPECT_EQ(Count("handset terminate"), 1);
  EXPECT_EQ(Count("SetVolume 0"), 1);
  EXPECT_FALSE(Find<QTimer>(window, "Main")->isActive());
}

TEST_F(LifecycleTest, TheMasterVolumeGoesToZeroAndBackToTheStartUpValueWhateverHappenedMeanwhile) {
  TZarvikTunorra window(Options());
  ShowActive(window);
  Ticks(window, 1);
  Mixer->SetVolume(80);  // the player or another program changed it
  Mixer->ChangeFromOutside(12, 5);
  ProcessEvents();
  window.close();
  std::vector<std::string> volumes;
  for (const std::string& e : Log.Events()) {
    if (e.rfind("SetVolume", 0) == 0 || e == "mixer released") {
      volumes.push_back(e);
    }
  }
  EXPECT_EQ(volumes, (std::vector<std::string>{"SetVolume 80", "SetVolume 0", "SetVolume 37", "mixer released"}));
}

TEST_F(LifecycleTest, AWindowDestroyedWithoutClosingStillStopsEverything) {
  auto window = std::make_unique<TZarvikTunorra>(Options());
  ShowActive(*window);
  Ticks(*window, 1);
  Find<QLineEdit>(*window, "EditScanPath")->setText(QString::fromStdString(Music()));
  window->ButtonScanClick();
  Search->StopFlag = window->ScanStopRequested();
  ASSERT_TRUE(WaitUntil([&] { return Search->Entered.load(); }));
  window.reset();
  EXPECT_TRUE(Log.Has("scan let go"));
  EXPECT_TRUE(Log.Has("mixer released"));
  EXPECT_EQ(Count("handset wait"), 1);
}

TEST_F(LifecycleTest, AMixerThatCannotBeOpenedMeansNoMixer) {
  rWindowOptions options;
  options.VolumeFactory = [](TVolumeChangeHandler) -> std::unique_ptr<TVolume> {
    throw std::runtime_error("no sound server");
  };
  int boxes = 0;
  options.ErrorBox = [&](const QString&) { ++boxes; };
  TZarvikTunorra window(options);
  EXPECT_EQ(boxes, 0);
  ASSERT_NE(window.Mixer(), nullptr);
  EXPECT_FALSE(window.Mixer()->Available());
  EXPECT_EQ(window.State().StartupVolume.load(), 0);
  ShowActive(window);
  Ticks(window, 1);
  window.close();
}

}  // namespace
}  // namespace tunorra::test
