#pragma once

#include <gtest/gtest.h>

#include <QPaintDevice>
#include <QPaintEngine>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/MainWindow.h"
#include "platform/files/PosixFileSearch.h"
#include "support/Doubles.h"
#include "support/TempDir.h"

namespace tunorra::test {

// The head of a settings file with the program's key, for a test to add its values to.
inline const std::string kStoreHead = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik Technology Ltd\\Tunorra]\n";

// Each test's own world: $HOME, the settings, data and runtime folders and the desktop all lie in one temporary
// folder, set in the environment before the window is made.
class TAppTest : public ::testing::Test {
 protected:
  TAppTest();

  std::string SettingsFile() const { return Dir / "config/tunorra/Tunorra.reg"; }
  std::string ReferenceFile() const { return Dir / "data/tunorra/Tunorra.trf"; }
  std::string ReportFile() const { return Dir / "home/Desktop/Albums & Tracks.txt"; }
  std::string Music() const { return Dir / "music"; }

  TTempDir Dir;
};

// A child by object name; fails the test (and gives null) when there is none of that type.
template <class T>
T* Find(const QObject& root, const char* name) {
  T* child = root.findChild<T*>(QString::fromUtf8(name));
  if (child == nullptr) {
    ADD_FAILURE() << "no " << name;
  }
  return child;
}

// Runs the window's timer step `n` times, as the timer would.
void Ticks(TZarvikTunorra& window, int n);
std::string Panel(const TZarvikTunorra& window, int panel);

// Spins the event loop until `done` holds (true) or half a minute has passed (false).
bool WaitUntil(const std::function<bool()>& done);
// Lets queued calls from other threads run.
void ProcessEvents();
// Waits until the running scan has ended and its last window changes (the caption, the buttons) are in.
bool WaitForScanEnd(TZarvikTunorra& window);

// Shows the window, makes it the active one and stops its timer, so that the test drives the ticks.
void ShowActive(TZarvikTunorra& window);

// Sends the pointer to `pos` of `widget` as the window system would, with `modifiers` held.
void MovePointer(QWidget* widget, QPoint pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// The centre of grid row `row` (1 up) in the grid's cell area; valid while the row is visible.
QPoint RowCentre(TZarvikTunorra& window, int32_t row);

// Writes a references file holding exactly these entries.
struct rEntryRecord {
  std::string Name;
  std::string Path;
  TEntryKind Kind;
  int32_t Reference;
};
void WriteReferences(const std::string& file, const std::vector<rEntryRecord>& entries);

// A mixer whose volume a test sets; changes from outside are reported on a thread of the mixer's own.
class TTestMixer : public TVolume {
 private:
  TEventLog& Log_;

 public:
  TTestMixer(TEventLog& log, int32_t volume, int32_t controlId, TVolumeChangeHandler onChange)
      : Log_(log), Volume(volume), ControlId_(controlId), OnChange_(std::move(onChange)) {}
  ~TTestMixer() override { Log_.Add("mixer released"); }
  bool Available() const override { return true; }
  bool OwnsControl(int32_t id) const override { return id == ControlId_; }
  int32_t GetVolume() override { return Volume.load(); }
  void SetVolume(int32_t percent) override {
    Volume = percent;
    Log_.Add("SetVolume " + std::to_string(percent) + (Probe ? Probe() : std::string()));
  }
  // Another program changes control `controlId` to `percent`.
  void ChangeFromOutside(int32_t percent, int32_t controlId) {
    Volume = percent;
    std::thread([this, controlId] { OnChange_(controlId); }).join();
  }

  std::atomic<int32_t> Volume;
  std::function<std::string()> Probe;  // window's thread: state to note with SetVolume

 private:
  int32_t ControlId_;
  TVolumeChangeHandler OnChange_;
};

// A handset thread that notes its calls and, when asked to, plays references as the real one will: it takes
// each queued reference, looks it up in the entry list (holding the list's mutex), reads the entry's name and
// posts what it plays.
class TTestHandset : public THandsetThread {
 public:
  TTestHandset(TEventLog& log, const rShellContext& context, bool serve) : Log_(log), Ctx_(context), Serve_(serve) {}
  ~TTestHandset() override;
  void Start() override;
  void Terminate() override;
  void WaitFor() override;

  std::function<std::string()> Probe;  // window's thread: state to note with WaitFor
  std::atomic<int> Played{0};

 private:
  void Run();

  TEventLog& Log_;
  rShellContext Ctx_;
  bool Serve_;
  std::atomic<bool> Stop_{false};
  std::thread Thread_;
};

// A search that holds a scan in its first Find until the scan is asked to stop (or the test lets it go).
class THeldSearch : public TPosixFileSearch {
 public:
  explicit THeldSearch(TEventLog* log = nullptr) : Log_(log) {}
  TFindResult Find(const std::string& pattern, int32_t attr, TSearchItems& items) override;

  std::atomic<const std::atomic<bool>*> StopFlag{nullptr};  // set by the test once the scan exists
  std::atomic<bool> Release{false};
  std::atomic<bool> Entered{false};
  std::function<std::string()> Probe;  // any thread: state to note when the scan is let go

 private:
  TEventLog* Log_;
  bool Held_ = true;
};

// A slow disk: every search waits a few milliseconds, so that a scan takes its time.
class TSlowSearch : public TPosixFileSearch {
 public:
  TFindResult Find(const std::string& pattern, int32_t attr, TSearchItems& items) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    return TPosixFileSearch::Find(pattern, attr, items);
  }
};

// A paint device that records what is painted on it: the texts with their positions, fonts and colours, the
// lines and the rectangles with their pens and brushes.
struct rPaintOp {
  enum TKind { kText, kLine, kRect } Kind;
  QString Text;
  QPointF Point;  // a text's baseline start, a line's first point
  QPointF Point2;
  QRectF Box;
  QFont Font;
  QPen Pen;
  QBrush Brush;
};

class TRecordingEngine : public QPaintEngine {
 public:
  TRecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState& state) override;
  void drawRects(const QRect* rects, int count) override;
  void drawRects(const QRectF* rects, int count) override;
  void drawLines(const QLine* lines, int count) override;
  void drawLines(const QLineF* lines, int count) override;
  void drawTextItem(const QPointF& p, const QTextItem& textItem) override;
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
  void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
  Type type() const override { return QPaintEngine::User; }

  std::vector<rPaintOp> Ops;

 private:
  QPen Pen_;
  QBrush Brush_;
  QFont Font_;
  QTransform Transform_;
};

class TRecordingDevice : public QPaintDevice {
 public:
  QPaintEngine* paintEngine() const override { return &Engine; }
  std::vector<rPaintOp>& Ops() { return Engine.Ops; }

 protected:
  int metric(PaintDeviceMetric metric) const override;

 private:
  mutable TRecordingEngine Engine;
};

}  // namespace tunorra::test
