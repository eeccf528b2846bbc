#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "library/FileSearch.h"
#include "library/Lists.h"
#include "library/ReferencesFile.h"
#include "shell/HandsetThread.h"
#include "shell/KeyInput.h"
#include "shell/Settings.h"
#include "shell/ShellState.h"
#include "shell/StatusLine.h"
#include "shell/ThreadProc.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QFileSystemWatcher;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPainter;
class QPushButton;
class QTabWidget;
class QTimer;

namespace tunorra {

class TJukeboxScreen;
class TWebRemote;
class TSelectList;
class TStatusBar;
class TTextMeasure;
class TWindowQueue;
class TScanWindowLink;

// The user's answer when the window is closed with scan results not saved.
enum class TSaveAnswer { saSave, saDiscard, saCancel };

// What the window is built with. Every member has a default: empty means the real thing.
struct rWindowOptions {
  std::string SettingsFile;  // empty: DefaultSettingsFile(), looked up at load and at save
  // The settings value the program read at start; empty to read it from SettingsFile when the window is made.
  std::optional<rSettings> Settings;
  TVolumeFactory VolumeFactory;                                 // empty: no mixer (TNoVolume)
  THandsetThreadFactory HandsetFactory;                         // empty: TNullHandsetThread
  std::function<std::unique_ptr<TFileSearch>()> SearchFactory;  // empty: TPosixFileSearch
  std::function<void(const QString& message)> ErrorBox;         // empty: a QMessageBox
  std::function<TSaveAnswer()> AskToSave;  // empty: a QMessageBox asking kAskToSaveText (Save, Discard, Cancel)
};

// The main window, TZarvikTunorra. It owns the shared state (TShellState), the status line, the entry list and
// the mixer (from FormCreate to the end of FormClose), the handset thread (from the first tick) and the scanner
// thread of the current or last scan.
//
// Life cycle: the constructor builds the controls in their design-time state and runs FormCreate (an exception
// escaping it, such as the read error of a references file cut short, is shown once in an error box and the rest
// of FormCreate is skipped); the first show runs FormShow; closing runs FormClose once; the destructor runs
// FormDestroy (and FormClose first if the window was never closed, so no thread outlives it).
//
// Closing by the close box (or the window manager's Alt+F4) first stops a running scan and then, while the list
// holds scan results not saved, asks whether to save them: Save saves as "Save Track-List" does and closes (a
// failed save shows on the status line and the window stays open), Discard closes, Cancel keeps the window open.
// CloseWithoutAsking (a held Power key, SIGTERM) and the destructor never ask: they close as before and name
// results not saved on standard error.
//
// Threads: every method runs on the window's thread except SetStatus and FitToWidth, which any thread may call.
// Other threads reach the window only through its state, its status line and queued calls (TWindowQueue); the
// window waits for them (scan stop, close) and they never wait for it.
class TZarvikTunorra : public QWidget, private TStatusPanels {
  Q_OBJECT
 public:
  explicit TZarvikTunorra(rWindowOptions options = {}, QWidget* parent = nullptr);
  ~TZarvikTunorra() override;

  void SetStatus(int32_t panel, const std::string& text, int32_t duration);
  std::string FitToWidth(const std::string& text, int32_t width) const;

  TShellState& State() { return State_; }
  TStatusLine& StatusLine() { return Status_; }
  // Null before FormCreate made it and after FormClose released it.
  TLists* EntryList() const { return EntryList_.get(); }
  TVolume* Mixer() const { return Mixer_.get(); }
  TSelectList& SelectList() const { return *SelectList_; }
  int32_t SelectedRow() const { return SelectedRow_; }
  // Whether a references file of more than kLoadBehindBytes is still being read behind the shown window, into a
  // list of its own. Meanwhile the grid says so, the list the handset thread and the web remote read stays empty
  // (a typed reference finds nothing, as one a scan has not reached yet), and scanning, saving, the report and the
  // reload of a file changed on disk wait for the end. The entries come in on this thread all at once, under the
  // list's lock, when the read has ended: no other thread ever sees part of the file.
  bool Loading() const { return Load_ != nullptr; }
  // Waits for a read under way to end and takes its entries in at once; nothing when none is under way.
  void FinishLoading();
  // The stop request of the current or last scan; null before the first.
  const std::atomic<bool>* ScanStopRequested() const;

  // Life cycle.
  void FormCreate();
  void FormShow();
  void FormClose();
  void FormDestroy();
  // Closes as the held Power key does: no question, whatever is unsaved; "tunorra: scan results not saved" on
  // standard error when the list holds such results. While the save question is up it answers the question so.
  void CloseWithoutAsking();
  void LoadSettings();
  void SaveSettings();

  // The grid.
  void FillGrid();
  // Draws a cell as the grid does (through its delegate).
  void SelectListDrawCell(QPainter& painter, int32_t col, int32_t row, const QRect& rect, bool selected, bool fixed);
  bool SelectListSelectCell(int32_t col, int32_t row);  // false refuses the move
  void SelectListMouseMove(Qt::KeyboardModifiers shift, int32_t x, int32_t y);
  void SelectListDblClick();
  void SelectListKeyPress(char& key);
  void RequestPlay(int32_t row);

  // The configuration page.
  void ComboPortChange();
  void ButtonScanClick();
  void ButtonSaveClick();
  void ButtonOutputClick();
  void ButtonVolumeClick();
  // Opens the web remote's pairing (its code goes to the status line); the button is enabled only while it runs.
  void ButtonPairClick();
  void UpdateVolumeHint();

  // The mixer's notice that control `controlId` changed (queued onto this thread by the mixer's handler).
  void MixerControlChange(int32_t controlId);

  // The window's keyboard as a handset: while the window is active, digits (main row and keypad) and the media
  // keys act as handset keys, handed to the handset thread through this inbox. Digits typed into a text field
  // (the scan path, the port box) stay there.
  TKeyInbox& WindowKeys() { return WindowKeys_; }
  // The web remote ("Web Remote"=dword:1), started with the window's first show; null while off, and after
  // FormClose. Its keys reach the handset thread through WebKeys.
  TWebRemote* WebRemote() const { return Web_.get(); }
  TKeyInbox& WebKeys() { return WebKeys_; }
  // The port box's hint: its usual text, with the device of a failed open after it ("" for none).
  void SetPortHint(const std::string& failedDevice);

  // The full-screen view beside the window (F11, Pause held on the handset, `--jukebox`, "Jukebox Screen"):
  // opened over the screen the window is on; Escape or F11 there returns. Null until first opened.
  void OpenJukebox();
  TJukeboxScreen* Jukebox() const { return Jukebox_; }

 public slots:
  void MainTimer();
  // Raises and activates the window, or the full-screen view while it shows: a play made on the handset must
  // not bring the window over the view (neither a bare X server nor openbox keeps the view above it). Other
  // threads queue it by name (QMetaObject::invokeMethod with Qt::QueuedConnection), so that nothing of theirs
  // crosses over in the queued call.
  void BringToFront();
  // A second start asked for this one: the view while it shows, else the window, also out of a minimised state.
  void RaiseOnRequest();
  // Runs the calls other threads have queued for this thread.
  void DrainWindowQueue();
  // The handset thread published a change of its digit entry, a navigation key or a request to switch views.
  void TypingChanged();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class TScanWindowLink;

  // The controls in their design-time state (MainWindowControls.cpp).
  void CreateControls();
  void KeepOnScreen();
  void FitFontToCaptions();
  QCheckBox* AddCheckBox(QWidget* parent, const char* name, const char* caption, const char* hint, QRect geometry,
                         uint8_t bit);
  void RunSettingBoxClick(QCheckBox* box, uint8_t bit);
  void LoadReferences();
  // The read behind the window: started by LoadReferences, its entries taken in by TakeLoaded (queued by the
  // reading thread when it ends, or called by FinishLoading), dropped by FormClose.
  struct rLoadBehind;
  void StartLoadBehind(const std::string& file);
  void TakeLoaded();
  void DropLoad();
  // What follows a read: the stamp and watch of the file, the refusal's error box, the grid at the last selection.
  void ShowLoaded(const rLoadResult& result, const std::string& file);
  void PlaceAtLastSelection();
  void LoadButtonsEnabled(bool enabled);
  // A tag cache that had to be set aside or kept in memory: said on standard error and the status line.
  void SayTagCache(const std::string& problem);
  bool SaveReferences();  // false when nothing was saved (the reason is on the status line)
  // The close box's question: true when the window may close.
  bool MayClose();
  TSaveAnswer AskToSave();
  void NoteUnsaved() const;  // the line on standard error of a close that asked nothing
  void ShowErrorBox(const std::string& message);
  // The references file as others change it: the watch, the check it leads to, and the reload.
  void WatchReferences();
  void ScheduleReferencesCheck();
  void ReferencesChangedOnDisk();
  void ReplaceEntries(TLists& from);
  void RefillGridKeepingSelection();
  void ShowEntryStatus(bool shift, const Block& entry);
  void StartWebRemote();
  void ScanButtonsEnabled(uint64_t scan, bool enabled);
  void ScanCaption(uint64_t scan, const std::string& caption);
  std::string SettingsFile() const;

  // TStatusPanels, for the status step of the timer.
  void ShowPanelText(int32_t panel, const std::string& text) override;
  void ShowIdleText(int32_t panel, const std::string& text) override;
  int32_t EntryCount() override;

  rWindowOptions Options_;
  std::shared_ptr<TWindowQueue> Queue_;
  TShellState State_;
  TStatusLine Status_;
  std::unique_ptr<TTextMeasure> Measure_;

  std::unique_ptr<TLists> EntryList_;
  std::unique_ptr<TVolume> Mixer_;
  TKeyInbox WindowKeys_;  // outlives the handset thread that reads it
  TKeyInbox WebKeys_;     // the same
  std::unique_ptr<TWebRemote> Web_;
  rSettings Settings_;  // as read at start: what the window and its parts are made with
  std::unique_ptr<THandsetThread> HandsetThread_;
  uint64_t ScanCount_ = 0;
  std::unique_ptr<TScanWindowLink> ScanLink_;  // outlives the scanner thread that talks to it
  // The tags of the scan's tracks and their cache beside the references file it was made for; before the scan's
  // thread, which goes first.
  std::unique_ptr<TTagSource> Tags_;
  std::string TagsFile_;
  std::unique_ptr<TThreadProc> ScannerThread_;
  // The read behind the window while it runs (Loading), and its thread.
  std::unique_ptr<rLoadBehind> Load_;
  std::thread Loader_;

  int32_t SelectedRow_ = 0;
  int32_t PointerX_ = 0;
  int32_t PointerY_ = 0;
  bool Closed_ = false;
  bool Asking_ = false;          // the save question is up
  bool CloseAnyway_ = false;     // a close that asks nothing was requested
  QDialog* Question_ = nullptr;  // the platform's question box while it is up

  // The references file as this window last read or wrote it, whether the list holds scan results not saved since,
  // and the watch that tells of changes made by others (tunorra-library, a second machine's sync).
  rFileStamp RefsStamp_;
  bool Unsaved_ = false;
  bool CheckPending_ = false;
  QFileSystemWatcher* RefsWatcher_ = nullptr;

  // Controls, by their object names.
  QTabWidget* PagesControl_ = nullptr;
  QWidget* SheetAlbumsTracks_ = nullptr;
  TSelectList* SelectList_ = nullptr;
  QWidget* SheetConfiguration_ = nullptr;
  QGroupBox* HandsetKeys_ = nullptr;
  QGroupBox* SystemSettings_ = nullptr;
  QGroupBox* Scanning_ = nullptr;
  QCheckBox* CheckPlay_ = nullptr;
  QCheckBox* CheckPause_ = nullptr;
  QCheckBox* CheckCue_ = nullptr;
  QCheckBox* CheckForward_ = nullptr;
  QCheckBox* CheckPower_ = nullptr;
  QCheckBox* CheckStop_ = nullptr;
  QCheckBox* CheckVolume_ = nullptr;
  QCheckBox* CheckReview_ = nullptr;
  QCheckBox* CheckRewind_ = nullptr;
  QCheckBox* CheckNumbers_ = nullptr;
  QCheckBox* CheckShutdown_ = nullptr;
  QCheckBox* CheckTracks_ = nullptr;
  QLabel* Label1_ = nullptr;
  QComboBox* ComboPort_ = nullptr;
  QLineEdit* EditScanPath_ = nullptr;
  QPushButton* ButtonScan_ = nullptr;
  QPushButton* ButtonSave_ = nullptr;
  QPushButton* ButtonOutput_ = nullptr;
  QPushButton* ButtonVolume_ = nullptr;
  QPushButton* ButtonPair_ = nullptr;
  QLabel* Image1_ = nullptr;
  TStatusBar* StatusBar_ = nullptr;
  QTimer* Main_ = nullptr;
  TJukeboxScreen* Jukebox_ = nullptr;  // a window of its own, a child of this one
  uint64_t ViewToggles_ = 0;           // the handset's requests to switch views acted on
};

// Texts of the window.
inline constexpr const char* kWindowTitle = " Tunorra";
inline constexpr const char* kStopScanCaption = "&Stop Scan";
inline constexpr const char* kVolumeHintFormat = "Remember Current Master Volume Setting (Current Memory Setting %d%%)";
inline constexpr const char* kVolumeHintDesign = "Remember Current Master Volume Setting";
inline constexpr const char* kSaveFailedFormat = "Track-List Not Saved : %s";
inline constexpr const char* kSpoolFailedFormat = "Track-List Not Spooled : %s";
inline constexpr const char* kAskToSaveText = "Save the scanned library?";
inline constexpr const char* kNotSavedLine = "tunorra: scan results not saved";
// A references file larger than this is read behind the shown window (Loading); a smaller one, read in a few
// milliseconds, before the window shows, so that a small library never flashes the loading text.
inline constexpr int64_t kLoadBehindBytes = int64_t(1) << 20;
// How long the window's save waits for another writer of the references file, in milliseconds.
inline constexpr int32_t kSaveLockWaitMs = 3000;
inline constexpr const char* kPortHint = "COM Port The Remote Handset Is Connected To";
inline constexpr const char* kPortFailedHintFormat = "COM Port The Remote Handset Is Connected To (Failed To Open %s)";

// The handset code (as the serial receiver sends it) a key of the window's keyboard stands for, 0 for none.
uint8_t KeyboardHandsetCode(int qtKey);

}  // namespace tunorra
