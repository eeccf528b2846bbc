#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "library/Lists.h"
#include "shell/HandsetThread.h"
#include "shell/Settings.h"
#include "shell/ShellState.h"
#include "shell/StatusLine.h"
#include "util/FileStamp.h"

class QFileSystemWatcher;
class QTimer;

namespace tunorra {

class TWebRemote;

// What the jukebox without a window is built with. Every member has a default: empty means the real thing.
struct rHeadlessOptions {
  std::string SettingsFile;                          // empty: DefaultSettingsFile()
  std::optional<rSettings> Settings;                 // the value read at start; empty: read from SettingsFile at Start
  TVolumeFactory VolumeFactory;                      // empty: no mixer (TNoVolume)
  THandsetThreadFactory HandsetFactory;              // empty: TNullHandsetThread
  std::function<void(const std::string& line)> Log;  // one line, without its line break; empty: standard error
};

// Everything of the program but the window: the settings, the library, the handset thread with the player, the
// master volume and the status slots, run on a QCoreApplication's event loop, with no display.
//
// It comes up and goes down as the window does, less the window's own steps: Start loads the settings and the
// references file (one cut short is logged, and the library starts empty) and starts the 100 ms tick, whose
// first run starts the handset thread; Close (a held Power key at the next tick, or the owner on SIGTERM) stops
// the handset thread, sets the master volume to 0, saves the settings, awaits the thread (which closes the player
// and the port), releases the library and restores the master volume. Settings it has no control for (the
// window's position, the scan path, the grid position) are written back as they were read.
//
// The status texts go to the log as "[panel] text", each once when it is shown; the idle texts are not logged,
// and a text posted again while it still shows is not logged again, so that an idle jukebox writes nothing.
//
// The tick runs every 100 ms while a status text is timed (posted, or counting down to the idle text). Once both
// panels rest (nothing would change), it slows to once a second, which still serves the close flags and the
// references file's safety net; the next text posted, from any thread, brings the 100 ms tick back at once, so
// that display times are counted in 100 ms ticks as ever.
//
// The references file is watched: when a command-line scan or prune replaces it, it is loaded again (within a
// second), keeping the digits being typed and what plays. ReloadReferences does the same at once (SIGHUP).
//
// Threads: every method on the event loop's thread. The handset thread and the mixer reach it only through the
// shared state, the status line and queued calls.
class THeadless : public QObject, private TStatusPanels {
  Q_OBJECT
 public:
  static constexpr int kTickMs = 100;
  static constexpr int kRestingTickMs = 1000;

  explicit THeadless(rHeadlessOptions options = {}, QObject* parent = nullptr);
  ~THeadless() override;

  void Start();
  // Once; later calls do nothing. Emits Closed at the end.
  void Close();
  void ReloadReferences();

  bool Closed() const { return Closed_; }
  // Set by a held Power key with "Shutdown" on: the owner powers the machine off after Close.
  bool ShutdownRequested() const { return IsSet(State_.ShutdownRequested); }
  TShellState& State() { return State_; }
  TStatusLine& StatusLine() { return Status_; }
  // Where the other threads (the handset's, the mixer's) post their texts: the status line, quickening a
  // resting tick.
  TStatusSink& Status() { return Posts_; }
  // Null before Start and after Close.
  TLists* EntryList() const { return EntryList_.get(); }
  // The web remote ("Web Remote"=dword:1), from Start to Close; null while off.
  TWebRemote* WebRemote() const { return Web_.get(); }

 signals:
  void Finished();

 public slots:
  void MainTimer();

 private slots:
  void QuickenTick();
  void TypingChanged();

 private:
  void Log(const std::string& line) const;
  void StartWebRemote(const std::string& settingsFile);
  bool LoadInto(TLists& list);  // false, logged, when the file is cut short
  void WatchReferences();
  void CheckReferences();
  void MixerControlChange(int32_t controlId);
  // After each tick: the 100 ms tick while a text is timed, else the resting one.
  void Pace();
  void SetTick(int ms);

  // Posts to the status line; the first post after the tick went to rest asks the event loop for the quick
  // tick. Any thread.
  class TPacedStatus final : public TStatusSink {
   public:
    TPacedStatus(TStatusLine& line, std::function<void()> quicken) : Line_(line), Quicken_(std::move(quicken)) {}
    void SetStatus(int32_t panel, const std::string& text, int32_t duration) override;
    std::string FitToWidth(const std::string& text, int32_t width) const override {
      return Line_.FitToWidth(text, width);
    }
    // Set by the event loop's thread before it looks at the slots to let the tick rest.
    std::atomic<bool> Resting{false};
    // The texts of panels 0 and 1 posted since the last call, oldest first: a slot keeps only the newest text,
    // and the log must not lose one that another replaced within a tick (a pairing code, a port that failed).
    std::vector<std::pair<int32_t, std::string>> TakePosted();

   private:
    // Beyond this many unlogged texts new ones are dropped: the event loop is not reading.
    static constexpr size_t kMaxPosted = 256;

    TStatusLine& Line_;
    std::function<void()> Quicken_;
    std::mutex Mutex_;
    std::vector<std::pair<int32_t, std::string>> Posted_;
  };

  // Writes the texts posted since the last tick, each once while it stays on its panel.
  void LogPosted();

  void ShowPanelText(int32_t panel, const std::string& text) override;
  void ShowIdleText(int32_t panel, const std::string& text) override;
  int32_t EntryCount() override;

  rHeadlessOptions Options_;
  TShellState State_;
  TStatusLine Status_;
  TPacedStatus Posts_;
  rSettings Settings_;
  std::unique_ptr<TLists> EntryList_;
  std::unique_ptr<TVolume> Mixer_;
  TKeyInbox WebKeys_;  // outlives the handset thread that reads it
  std::unique_ptr<TWebRemote> Web_;
  std::unique_ptr<THandsetThread> HandsetThread_;
  QTimer* Main_ = nullptr;
  QTimer* Settle_ = nullptr;  // a change seen by the watcher, checked once the writer is done
  QFileSystemWatcher* Watcher_ = nullptr;
  rFileStamp LoadedStamp_;  // which references file the library was last loaded from
  int32_t TicksSinceCheck_ = 0;
  bool Started_ = false;
  bool Closed_ = false;
  bool Showing_[2] = {false, false};  // a shown text is on its panel (no idle text since)
  std::string Shown_[2];
  bool Logging_[2] = {false, false};  // the last logged text may still be on its panel (no idle text since)
  std::string Logged_[2];
};

// `tunorra --headless`: the single-instance lock, the signals (SIGTERM and SIGINT close, SIGHUP reloads the
// references file), a QCoreApplication and THeadless over the real parts. Returns the exit status.
int RunHeadless(int argc, char** argv);

}  // namespace tunorra
