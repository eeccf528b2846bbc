#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "library/Lists.h"
#include "shell/HandsetThread.h"
#include "shell/Settings.h"
#include "shell/ShellState.h"
#include "shell/StatusLine.h"
#include "util/FileStamp.h"

class QFileSystemWatcher;
class QTimer;

namespace tunorra {

// What the jukebox without a window is built with. Every member has a default: empty means the real thing.
struct rHeadlessOptions {
  std::string SettingsFile;                          // empty: DefaultSettingsFile()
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
// The references file is watched: when a command-line scan or prune replaces it, it is loaded again (within a
// second), keeping the digits being typed and what plays. ReloadReferences does the same at once (SIGHUP).
//
// Threads: every method on the event loop's thread. The handset thread and the mixer reach it only through the
// shared state, the status line and queued calls.
class THeadless : public QObject, private TStatusPanels {
  Q_OBJECT
 public:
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
  // Null before Start and after Close.
  TLists* EntryList() const { return EntryList_.get(); }

 signals:
  void Finished();

 public slots:
  void MainTimer();

 private:
  void Log(const std::string& line) const;
  bool LoadInto(TLists& list);  // false, logged, when the file is cut short
  void WatchReferences();
  void CheckReferences();
  void MixerControlChange(int32_t controlId);

  void ShowPanelText(int32_t panel, const std::string& text) override;
  void ShowIdleText(int32_t panel, const std::string& text) override;
  int32_t EntryCount() override;

  rHeadlessOptions Options_;
  TShellState State_;
  TStatusLine Status_;
  rSettings Settings_;
  std::unique_ptr<TLists> EntryList_;
  std::unique_ptr<TVolume> Mixer_;
  std::unique_ptr<THandsetThread> HandsetThread_;
  QTimer* Main_ = nullptr;
  QTimer* Settle_ = nullptr;  // a change seen by the watcher, checked once the writer is done
  QFileSystemWatcher* Watcher_ = nullptr;
  rFileStamp LoadedStamp_;  // which references file the library was last loaded from
  int32_t TicksSinceCheck_ = 0;
  bool Started_ = false;
  bool Closed_ = false;
  bool Showing_[2] = {false, false};  // a logged text is on its panel (no idle text since)
  std::string Shown_[2];
};

// `tunorra --headless`: the single-instance lock, the signals (SIGTERM and SIGINT close, SIGHUP reloads the
// references file), a QCoreApplication and THeadless over the real parts. Returns the exit status.
int RunHeadless(int argc, char** argv);

}  // namespace tunorra
