#include "AppTestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/Grid.h"
#include "app/StatusBar.h"
#include "library/ReferencesFile.h"

namespace tunorra::test {

TAppTest::TAppTest() {
  ::setenv("HOME", (Dir / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (Dir / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (Dir / "data").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (Dir / "run").c_str(), 1);
  WriteFile(Dir / "home/Desktop/.keep", "");
  WriteFile(Dir / "run/.keep", "");
  std::filesystem::permissions(Dir / "run", std::filesystem::perms::owner_all);
}

void Ticks(TZarvikTunorra& window, int n) {
  for (int i = 0; i < n; ++i) {
    window.MainTimer();
  }
}

std::string Panel(const TZarvikTunorra& window, int panel) {
  auto* bar = window.findChild<TStatusBar*>(QStringLiteral("StatusBar"));
  return bar == nullptr ? "<no status bar>" : bar->PanelText(panel).toStdString();
}

bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void ProcessEvents() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents();
  }
}

bool WaitForScanEnd(TZarvikTunorra& window) {
  auto* scan = window.findChild<QPushButton*>(QStringLiteral("ButtonScan"));
  auto* save = window.findChild<QPushButton*>(QStringLiteral("ButtonSave"));
  const bool ended = WaitUntil([&] {
    return window.State().ScanIdle.load() != 0 && scan->text() == QString::fromUtf8(kStartScanCaption) &&
           save->isEnabled();
  });
  ProcessEvents();
  return ended;
}

void ShowActive(TZarvikTunorra& window) {
  QCursor::setPos(-500, -500);  // the pointer away from the window: only the test moves it over the grid
  window.show();
  if (auto* timer = window.findChild<QTimer*>(QStringLiteral("Main"))) {
    timer->stop();
  }
  window.activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
}

void MovePointer(QWidget* widget, QPoint pos, Qt::KeyboardModifiers modifiers) {
  QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(widget->mapToGlobal(pos)), Qt::NoButton, Qt::NoButton,
                   modifiers);
  QApplication::sendEvent(widget, &move);
}

QPoint RowCentre(TZarvikTunorra& window, int32_t row) {
  TSelectList& grid = window.SelectList();
  return grid.visualRect(grid.Model().index(row - 1, 0)).center();
}

void WriteReferences(const std::string& file, const std::vector<rEntryRecord>& entries) {
  TLists list;
  for (const rEntryRecord& e : entries) {
    list.AddEntry(e.Name, e.Path, e.Kind)->Reference = e.Reference;
  }
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  ASSERT_TRUE(SaveReferences(list, file));
}

TTestHandset::~TTestHandset() {
  Stop_ = true;
  if (Thread_.joinable()) {
    Thread_.join();
  }
}

void TTestHandset::Start() {
  Log_.Add("handset start");
  if (Serve_) {
    Thread_ = std::thread(&TTestHandset::Run, this);
  }
}

void TTestHandset::Terminate() {
  Log_.Add("handset terminate");
  Stop_ = true;
}

void TTestHandset::WaitFor() {
  if (Thread_.joinable()) {
    Thread_.join();
  }
  Log_.Add("handset wait" + (Probe ? Probe() : std::string()));
}

void TTestHandset::Run() {
  Ctx_.State.ControlStarted = kFlagTrue;
  while (!Stop_) {
    for (auto& slot : Ctx_.State.PlayRequests) {
      const int32_t reference = slot.load();
      if (reference == 0) {
        continue;
      }
      std::string name;
      {
        std::lock_guard lock(Ctx_.EntryList.Mutex());
        for (bool more = Ctx_.EntryList.GotoFirst(); more; more = Ctx_.EntryList.GotoNext()) {
          const Block* e = Ctx_.EntryList.GetCurrent();
          if (e->Reference == reference) {
            name = e->Path + e->Name;
            break;
          }
        }
      }
      const std::string text = "Play " + std::to_string(reference) + " - " + Ctx_.Status.FitToWidth(name, 340);
      Ctx_.Status.SetStatus(0, text, 30);
      const TShellState::TPlayReply reply = Ctx_.State.EndPlayRequest(int(&slot - Ctx_.State.PlayRequests));
      ++Played;
      if (reply) {
        reply(TShellState::TPlayEnd::Played, text);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TFindResult THeldSearch::Find(const std::string& pattern, int32_t attr, TSearchItems& items) {
  Entered = true;
  if (Held_) {
    while (!Release.load()) {
      const std::atomic<bool>* stop = StopFlag.load();
      if (stop != nullptr && stop->load()) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Held_ = false;
    if (Log_ != nullptr) {
      Log_->Add("scan let go" + (Probe ? Probe() : std::string()));
    }
  }
  return TPosixFileSearch::Find(pattern, attr, items);
}

void TRecordingEngine::updateState(const QPaintEngineState& change) {
  const QPaintEngine::DirtyFlags dirty = change.state();
  if (dirty & QPaintEngine::DirtyPen) {
    Pen_ = change.pen();
  }
  if (dirty & QPaintEngine::DirtyBrush) {
    Brush_ = change.brush();
  }
  if (dirty & QPaintEngine::DirtyFont) {
    Font_ = change.font();
  }
  if (dirty & QPaintEngine::DirtyTransform) {
    Transform_ = change.transform();
  }
}

void TRecordingEngine::drawRects(const QRect* rects, int count) {
  for (int i = 0; i < count; ++i) {
    Ops.push_back({rPaintOp::kRect, {}, {}, {}, Transform_.mapRect(QRectF(rects[i])), Font_, Pen_, Brush_});
  }
}

void TRecordingEngine::drawRects(const QRectF* rects, int count) {
  for (int i = 0; i < count; ++i) {
    Ops.push_back({rPaintOp::kRect, {}, {}, {}, Transform_.mapRect(rects[i]), Font_, Pen_, Brush_});
  }
}

void TRecordingEngine::drawLines(const QLine* lines, int count) {
  for (int i = 0; i < count; ++i) {
    Ops.push_back({rPaintOp::kLine,
                   {},
                   Transform_.map(QPointF(lines[i].p1())),
                   Transform_.map(QPointF(lines[i].p2())),
                   {},
                   Font_,
                   Pen_,
                   Brush_});
  }
}

void TRecordingEngine::drawLines(const QLineF* lines, int count) {
  for (int i = 0; i < count; ++i) {
    Ops.push_back(
        {rPaintOp::kLine, {}, Transform_.map(lines[i].p1()), Transform_.map(lines[i].p2()), {}, Font_, Pen_, Brush_});
  }
}

void TRecordingEngine::drawTextItem(const QPointF& p, const QTextItem& textItem) {
  Ops.push_back({rPaintOp::kText, textItem.text(), Transform_.map(p), {}, {}, textItem.font(), Pen_, Brush_});
}

int TRecordingDevice::metric(PaintDeviceMetric metric) const {
  switch (metric) {
    case PdmWidth:
      return 1000;
    case PdmHeight:
      return 1000;
    case PdmWidthMM:
    case PdmHeightMM:
      return 264;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY:
      return 96;
    case PdmDepth:
      return 32;
    case PdmNumColors:
      return 0x7fffffff;
    case PdmDevicePixelRatio:
      return 1;
    case PdmDevicePixelRatioScaled:
      return int(QPaintDevice::devicePixelRatioFScale());
  }
  return 0;
}

}  // namespace tunorra::test
