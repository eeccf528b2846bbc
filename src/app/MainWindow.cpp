#include "app/MainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFileSystemWatcher>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "app/Grid.h"
#include "app/JukeboxScreen.h"
#include "app/Shutdown.h"
#include "app/StatusBar.h"
#include "app/WindowQueue.h"
#include "app/Wiring.h"
#include "handset/KeyDecoder.h"
#include "library/Albums.h"
#include "library/DisplayName.h"
#include "library/EntryLine.h"
#include "library/ReferencesFile.h"
#include "library/Report.h"
#include "platform/files/PosixFileSearch.h"
#include "platform/files/XdgPaths.h"
#include "platform/settings/SettingsFile.h"
#include "platform/tags/CachedTagSource.h"
#include "util/AtomicFile.h"
#include "util/FileLock.h"
#include "util/Format.h"
#include "web/WebRemote.h"

namespace tunorra {
namespace {

QString Q(const std::string& utf8) {
  return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// A copy of an entry's fields, taken with the list's mutex held, since a scan may merge into the entry.
Block CopyOf(TLists& list, const Block& entry) {
  std::lock_guard lock(list.Mutex());
  return entry.Detached();
}

}  // namespace

// The read behind the window: what the reading thread leaves for the window's thread, which reads it only after
// joining the reader.
struct TZarvikTunorra::rLoadBehind {
  std::string File;
  TLists List;
  rLoadResult Result;
  std::string Error;  // what stopped the read (a file cut short: its entries before the cut are in List)
};

// A scan's way to the window: each of its window changes and status texts becomes a call queued for the
// window's thread, in the order the scan makes them, so the scanner never waits for the window (which may be
// waiting for the scan to end). The button changes carry the scan's number and are dropped when a later scan has
// begun meanwhile, so a finished scan cannot relabel the button of the next one.
class TScanWindowLink final : public TScanHandOver, public TStatusSink {
 public:
  TScanWindowLink(TZarvikTunorra& window, std::shared_ptr<TWindowQueue> queue, uint64_t scan)
      : Window_(&window), Queue_(std::move(queue)), Scan_(scan) {}

  void SetSaveAndOutputEnabled(bool enabled) override {
    Queue_->Post([w = Window_, s = Scan_, enabled] { w->ScanButtonsEnabled(s, enabled); });
  }
  void SetScanCaption(const std::string& caption) override {
    Queue_->Post([w = Window_, s = Scan_, caption] { w->ScanCaption(s, caption); });
  }
  void FillGrid() override {
    Queue_->Post([w = Window_] { w->FillGrid(); });
  }
  void SetStatus(int32_t panel, const std::string& text, int32_t duration) override {
    Queue_->Post([w = Window_, panel, text, duration] { w->SetStatus(panel, text, duration); });
  }
  std::string FitToWidth(const std::string& text, int32_t width) const override {
    return Window_->FitToWidth(text, width);
  }

 private:
  TZarvikTunorra* Window_;
  std::shared_ptr<TWindowQueue> Queue_;
  uint64_t Scan_;
};

TZarvikTunorra::TZarvikTunorra(rWindowOptions options, QWidget* parent)
    : QWidget(parent), Options_(std::move(options)), Queue_(std::make_shared<TWindowQueue>(this)) {
  CreateControls();
  qApp->installEventFilter(this);  // the keyboard as a handset, whichever control has the focus
  // The handset thread's notice: queued by name, so that it never waits for this thread.
  State_.Typing.SetNotice([this] { QMetaObject::invokeMethod(this, "TypingChanged", Qt::QueuedConnection); });
  auto* jukebox = new QShortcut(QKeySequence(Qt::Key_F11), this);
  connect(jukebox, &QShortcut::activated, this, [this] {
    if (Jukebox_ != nullptr && Jukebox_->isVisible()) {
      Jukebox_->Return();  // F11 both ways, whichever of the two has the keyboard
    } else {
      OpenJukebox();
    }
  });
  connect(&SelectList_->Model(), &QAbstractItemModel::modelReset, this, [this] {
    if (Jukebox_ != nullptr) {
      Jukebox_->RowsChanged();
    }
  });
  try {
    FormCreate();
  } catch (const std::exception& e) {
    ShowErrorBox(e.what());
  }
}

void TZarvikTunorra::ShowErrorBox(const std::string& text) {
  const QString message = Q(text);
  if (Options_.ErrorBox) {
    Options_.ErrorBox(message);
  } else {
    QMessageBox::critical(nullptr, QStringLiteral("Tunorra"), message);
  }
}

TZarvikTunorra::~TZarvikTunorra() {
  if (!Closed_) {
    Closed_ = true;
    NoteUnsaved();
    FormClose();
  }
  FormDestroy();
  Queue_->Detach();
}

// ---- life cycle

void TZarvikTunorra::FormCreate() {
  State_.ResetForStart();

  EntryList_ = std::make_unique<TLists>();
  TVolumeChangeHandler onChange = [queue = Queue_, this](int32_t controlId) {
    queue->Post([this, controlId] { MixerControlChange(controlId); });
  };
  Mixer_ = MakeMixer(Options_.VolumeFactory, std::move(onChange));
  State_.StartupVolume = Mixer_->GetVolume();
  LoadSettings();
  PagesControl_->setCurrentWidget(SheetAlbumsTracks_);
  UpdateVolumeHint();
}

void TZarvikTunorra::FormShow() {
  Main_->start();
  StartWebRemote();
  if (Settings_.JukeboxScreen) {
    QTimer::singleShot(0, this, &TZarvikTunorra::OpenJukebox);  // once the window is up, over its screen
  }
}

void TZarvikTunorra::StartWebRemote() {
  if (Web_ || Closed_ || !EntryList_) {
    return;
  }
  const rWebRemoteContext context{
      .State = State_, .Status = Status_, .Keys = WebKeys_, .EntryList = [this] { return EntryList_.get(); }};
  Web_ = MakeWebRemote(Settings_.Web, SettingsFile(), context);
  if (!Web_) {
    return;
  }
  // A port that cannot be had says so on the status line; the window goes on without, and cannot pair.
  ButtonPair_->setEnabled(Web_->Start());
}

void TZarvikTunorra::ButtonPairClick() {
  if (Web_ && ButtonPair_->isEnabled()) {
    Web_->OpenPairing();
  }
}

void TZarvikTunorra::OpenJukebox() {
  if (Closed_) {
    return;
  }
  if (Jukebox_ == nullptr) {
    Jukebox_ = new TJukeboxScreen(*this);
  }
  Jukebox_->Open();
}

void TZarvikTunorra::BringToFront() {
  if (Jukebox_ != nullptr && Jukebox_->isVisible()) {
    Jukebox_->raise();
    Jukebox_->activateWindow();
    return;
  }
  raise();
  activateWindow();
}

void TZarvikTunorra::RaiseOnRequest() {
  if (Jukebox_ == nullptr || !Jukebox_->isVisible()) {
    showNormal();
  }
  BringToFront();
}

void TZarvikTunorra::TypingChanged() {
  if (Web_) {
    Web_->TypingChanged();
  }
  const uint64_t toggles = State_.Typing.Snapshot().ViewToggles;
  const bool toggle = toggles != ViewToggles_;
  ViewToggles_ = toggles;
  if (Jukebox_ != nullptr && Jukebox_->isVisible()) {
    Jukebox_->TypingChanged();
    if (toggle) {
      Jukebox_->Return();
    }
    return;
  }
  State_.Typing.TakeNavigation();  // the window's grid is moved by the window's own keys
  if (toggle) {
    OpenJukebox();
  }
}

void TZarvikTunorra::showEvent(QShowEvent* event) {
  if (!event->spontaneous()) {
    KeepOnScreen();
  }
  QWidget::showEvent(event);
  if (!event->spontaneous()) {
    FormShow();
  }
}

void TZarvikTunorra::KeepOnScreen() {
  // A stored position can lie off every screen (a screen since removed, or a negative left edge, which the
  // position's encoding does not bring back): such a window would open where nobody can see or reach it. It goes
  // onto the nearest screen, as little moved as it can be; a window that shows on a screen at all stays put.
  const QRect window(pos(), frameGeometry().size());
  const QScreen* nearest = nullptr;
  int64_t nearestDistance = 0;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect area = screen->availableGeometry();
    if (area.intersects(window)) {
      return;
    }
    const int64_t dx = std::max({area.left() - window.right(), window.left() - area.right(), 0});
    const int64_t dy = std::max({area.top() - window.bottom(), window.top() - area.bottom(), 0});
    if (nearest == nullptr || dx * dx + dy * dy < nearestDistance) {
      nearest = screen;
      nearestDistance = dx * dx + dy * dy;
    }
  }
  if (nearest == nullptr) {
    return;
  }
  const QRect area = nearest->availableGeometry();
  move(std::clamp(window.left(), area.left(), std::max(area.left(), area.right() + 1 - window.width())),
       std::clamp(window.top(), area.top(), std::max(area.top(), area.bottom() + 1 - window.height())));
}

void TZarvikTunorra::MainTimer() {
  if (Closed_) {
    return;
  }
  if (!IsSet(State_.ControlStarted) && !HandsetThread_) {
    const rShellContext shell{.State = State_,
                              .EntryList = *EntryList_,
                              .Status = Status_,
                              .Mixer = *Mixer_,
                              .Keys = &WindowKeys_,
                              .WebKeys = &WebKeys_,
                              .PortHint = [queue = Queue_, this](const std::string& device) {
                                queue->Post([this, device] { SetPortHint(device); });
                              }};
    HandsetThread_ = Options_.HandsetFactory ? Options_.HandsetFactory(shell) : std::make_unique<TNullHandsetThread>();
    HandsetThread_->Start();
  }
  if (IsSet(State_.CloseRequested) || IsSet(State_.ShutdownRequested)) {
    State_.CloseRequested = kFlagFalse;
    CloseWithoutAsking();  // runs FormClose; ShutdownRequested stays for FormDestroy
    return;
  }
  Status_.Tick(*this);
}

void TZarvikTunorra::closeEvent(QCloseEvent* event) {
  if (Asking_) {
    event->ignore();  // a second close box click while the question is up: the answer decides
    return;
  }
  if (!Closed_) {
    if (!CloseAnyway_ && !MayClose()) {
      event->ignore();
      return;
    }
    Closed_ = true;
    if (CloseAnyway_) {
      NoteUnsaved();
    }
    FormClose();
  }
  event->accept();
}

void TZarvikTunorra::CloseWithoutAsking() {
  CloseAnyway_ = true;
  if (Asking_) {
    // The close under way goes on as soon as the question is gone, as this close would.
    if (Question_ != nullptr) {
      Question_->reject();
    }
    return;
  }
  close();
}

bool TZarvikTunorra::MayClose() {
  if (!EntryList_) {
    return true;
  }
  if (!IsSet(State_.ScanIdle) && ScannerThread_) {
    // Stopped as every close stops it, but first: what it found so far is what the question is about.
    ScannerThread_->Terminate();
    ScannerThread_->WaitFor();
  }
  if (!Unsaved_) {
    return true;
  }
  if (Jukebox_ != nullptr && Jukebox_->isVisible()) {
    Jukebox_->Return();  // the question shows over the window, not behind the full-screen view
  }
  Asking_ = true;
  const TSaveAnswer answer = AskToSave();
  Asking_ = false;
  if (CloseAnyway_) {
    return true;  // Power held or SIGTERM while the question was up: they close without asking
  }
  switch (answer) {
    case TSaveAnswer::saSave:
      return SaveReferences();  // a failure stays on the status line, over the window that stays open
    case TSaveAnswer::saDiscard:
      return true;
    case TSaveAnswer::saCancel:
      break;
  }
  return false;
}

TSaveAnswer TZarvikTunorra::AskToSave() {
  if (Options_.AskToSave) {
    return Options_.AskToSave();
  }
  QMessageBox box(QMessageBox::Question, QStringLiteral("Tunorra"), QString::fromUtf8(kAskToSaveText),
                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
  box.setDefaultButton(QMessageBox::Save);
  box.setEscapeButton(QMessageBox::Cancel);  // Escape and the box's own close box keep the window open
  Question_ = &box;
  const int answer = box.exec();
  Question_ = nullptr;
  if (answer == QMessageBox::Save) {
    return TSaveAnswer::saSave;
  }
  return answer == QMessageBox::Discard ? TSaveAnswer::saDiscard : TSaveAnswer::saCancel;
}

void TZarvikTunorra::NoteUnsaved() const {
  if (Unsaved_ && EntryList_) {
    std::fprintf(stderr, "%s\n", kNotSavedLine);
  }
}

void TZarvikTunorra::FormClose() {
  Web_.reset();  // no page acts on a closing window
  ButtonPair_->setEnabled(false);
  if (Jukebox_ != nullptr) {
    Jukebox_->hide();
  }
  if (HandsetThread_) {
    HandsetThread_->Terminate();
  }
  if (Mixer_) {
    Mixer_->SetVolume(0);
  }
  if (!IsSet(State_.ScanIdle) && ScannerThread_) {
    ScannerThread_->Terminate();
    ScannerThread_->WaitFor();
  }
  SaveSettings();
  DropLoad();  // after the settings, which keep the last selection while the grid has not shown the library
  if (HandsetThread_) {
    HandsetThread_->WaitFor();
  }
  ScannerThread_.reset();   // a scan that ended by itself may still be on its way out
  SelectList_->Reload({});  // the grid's rows point into the list
  SelectList_->Model().SetRowsGuard(nullptr);
  EntryList_.reset();
  if (Mixer_) {
    Mixer_->SetVolume(State_.StartupVolume);
  }
  Mixer_.reset();
  Main_->stop();
}

void TZarvikTunorra::FormDestroy() {
  if (IsSet(State_.ShutdownRequested)) {
    // The window is going: standard error is where the user (or the service's journal) can still read it.
    if (const std::string why = RequestPowerOff(); !why.empty()) {
      std::fprintf(stderr, "tunorra: %s\n", FormatText(kPowerOffFailedFormat, why.c_str()).c_str());
    }
  }
}

void TZarvikTunorra::DrainWindowQueue() {
  for (auto& call : Queue_->Take()) {
    call();
  }
}

// ---- settings

std::string TZarvikTunorra::SettingsFile() const {
  return Options_.SettingsFile.empty() ? DefaultSettingsFile() : Options_.SettingsFile;
}

void TZarvikTunorra::LoadSettings() {
  {
    Settings_ = Options_.Settings ? *Options_.Settings : tunorra::LoadSettings(SettingsFile(), DefaultReferenceFile());
    const rSettings& s = Settings_;
    move(s.WindowLeft, s.WindowTop);
    ShareSettings(s, State_);
    EditScanPath_->setText(Q(s.ScanPath));
  }
  LoadReferences();  // a file cut short throws from here: the steps below are left out

  const std::pair<QCheckBox*, uint8_t> boxes[] = {
      {CheckPlay_, rsPlay},   {CheckStop_, rsStop},       {CheckPause_, rsPause},       {CheckVolume_, rsVolume},
      {CheckCue_, rsCue},     {CheckReview_, rsReview},   {CheckForward_, rsForward},   {CheckRewind_, rsRewind},
      {CheckPower_, rsPower}, {CheckNumbers_, rsNumbers}, {CheckShutdown_, rsShutdown}, {CheckTracks_, rsTracksOnly},
  };
  for (const auto& [box, bit] : boxes) {
    box->setChecked(State_.RunSettingOn(bit));
  }
  ComboPort_->setCurrentIndex(State_.ComPort - 1);
}

void TZarvikTunorra::SaveSettings() {
  rSettings s;
  s.WindowLeft = x();
  s.WindowTop = y();
  s.MasterVolume = State_.MasterVolume;
  s.OverrideCode = State_.OverrideCode;
  s.ComPort = State_.ComPort;
  s.RunSettings = State_.RunSettings;
  s.ScanPath = EditScanPath_->text().toStdString();
  s.ReferenceFile = State_.ReferenceFile;
  if (!Loading()) {
    State_.LastSelection = EncodePair(SelectList_->TopRow(), SelectList_->CurrentRow());  // else as it was read
  }
  s.LastSelection = State_.LastSelection;
  if (const TStatus saved = tunorra::SaveSettings(SettingsFile(), s); !saved) {
    std::fprintf(stderr, "tunorra: settings not saved: %s\n", saved.Error().c_str());
  }
}

// ---- references file and report

void TZarvikTunorra::SayTagCache(const std::string& problem) {
  // Any thread (the scan's too): the status line takes texts from any.
  std::fprintf(stderr, "tunorra: %s\n", PrintableField(problem).c_str());
  Status_.SetStatus(0, problem, -1);
}

void TZarvikTunorra::LoadReferences() {
  const std::string file = State_.ReferenceFile;
  std::error_code ec;
  if (const uintmax_t size = std::filesystem::file_size(file, ec); !ec && size > uintmax_t(kLoadBehindBytes)) {
    StartLoadBehind(file);
    return;
  }
  rLoadResult result;
  try {
    std::lock_guard lock(EntryList_->Mutex());
    result = tunorra::LoadReferences(*EntryList_, file);
  } catch (const EReadError& e) {
    // The entries before the cut stay; an unchanged file is then replaced by the next save, as before.
    RefsStamp_ = StampOf(file);
    WatchReferences();
    throw std::runtime_error(file + ": " + e.what());
  }
  TakeCachedTagsOf(*EntryList_, file, [this](const std::string& problem) { SayTagCache(problem); });
  ShowLoaded(result, file);
}

void TZarvikTunorra::ShowLoaded(const rLoadResult& result, const std::string& file) {
  RefsStamp_ = result.Stamp;
  WatchReferences();
  if (result.Status == TLoadStatus::lsRefused) {
    // Not an empty library: the grid starts empty, and every save refuses to replace the file while it stays so.
    ShowErrorBox(RefusalText(file, result));
  }
  if (result) {
    FillGrid();
  }
  PlaceAtLastSelection();
}

void TZarvikTunorra::PlaceAtLastSelection() {
  const rGridPosition position = GridPositionFor(State_.LastSelection, SelectList_->Model().GridRowCount());
  SelectList_->SetCurrentRow(position.Row);
  SelectList_->SetTopRow(position.TopRow);
}

void TZarvikTunorra::StartLoadBehind(const std::string& file) {
  Load_ = std::make_unique<rLoadBehind>();
  Load_->File = file;
  SelectList_->Model().SetLoading(true);
  LoadButtonsEnabled(false);
  // The reader has the list and the result to itself until TakeLoaded joins it; the window outlives it, since
  // every way out of the window (FormClose) joins it first.
  Loader_ = std::thread([this, load = Load_.get(), queue = Queue_] {
    try {
      load->Result = tunorra::LoadReferences(load->List, load->File);
      TakeCachedTagsOf(load->List, load->File, [this](const std::string& problem) { SayTagCache(problem); });
    } catch (const EReadError& e) {
      load->Error = load->File + ": " + e.what();
    } catch (const std::exception& e) {
      load->Error = e.what();
    }
    queue->Post([this] { TakeLoaded(); });
  });
}

void TZarvikTunorra::FinishLoading() {
  TakeLoaded();
}

void TZarvikTunorra::TakeLoaded() {
  if (!Load_) {
    return;  // taken in already (FinishLoading), or dropped by a close
  }
  Loader_.join();
  const std::unique_ptr<rLoadBehind> load = std::move(Load_);
  {
    std::lock_guard lock(EntryList_->Mutex());
    EntryList_->TakeOver(load->List);
  }
  SelectList_->Model().SetLoading(false);
  LoadButtonsEnabled(true);
  if (!load->Error.empty()) {
    // As a read before the window showed: the entries before the cut stay, the grid stays empty, and an unchanged
    // file is replaced by the next save.
    RefsStamp_ = StampOf(load->File);
    WatchReferences();
    ShowErrorBox(load->Error);
    return;
  }
  ShowLoaded(load->Result, load->File);
  if (StampOf(load->File) != RefsStamp_) {
    ScheduleReferencesCheck();  // changed by another writer while it was being read: the watch came too late
  }
}

void TZarvikTunorra::DropLoad() {
  if (!Load_) {
    return;
  }
  Loader_.join();
  Load_.reset();
  SelectList_->Model().SetLoading(false);
}

void TZarvikTunorra::LoadButtonsEnabled(bool enabled) {
  ButtonScan_->setEnabled(enabled);
  ButtonSave_->setEnabled(enabled);
  ButtonOutput_->setEnabled(enabled);
}

bool TZarvikTunorra::SaveReferences() {
  const std::string file = State_.ReferenceFile;
  auto fail = [this](const std::string& why) {
    SetStatus(0, FormatText(kSaveFailedFormat, FitToWidth(why, 320).c_str()), 50);
  };
  // The default or a file the settings name: its folder is made when missing, as tunorra-library scan does.
  {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
  }
  // Held from reading what is on disk to the rename, the same lock tunorra-library's writers take.
  TFileLock lock;
  if (const TStatus locked = lock.Lock(file, kSaveLockWaitMs); !locked) {
    fail(locked.Error());
    return false;
  }
  TLists disk;
  rLoadResult found;
  bool cut = false;
  try {
    found = tunorra::LoadReferences(disk, file);
  } catch (const EReadError&) {
    cut = true;
    found.Status = TLoadStatus::lsLoaded;
    found.Stamp = StampOf(file);
  }
  if (found.Status == TLoadStatus::lsRefused) {
    fail(RefusalText(file, found));
    return false;
  }
  if (found.Status == TLoadStatus::lsLoaded && found.Stamp != RefsStamp_) {
    // Someone else saved since we read the file. What we hold unsaved is kept and theirs merged in; with nothing
    // of ours unsaved, theirs is the library (entries they pruned stay pruned).
    if (Unsaved_ || cut) {
      {
        std::lock_guard guard(EntryList_->Mutex());
        MergeEntries(*EntryList_, disk);
      }
      RefillGridKeepingSelection();
    } else {
      ReplaceEntries(disk);
    }
  }
  std::string bytes;
  {
    std::lock_guard guard(EntryList_->Mutex());
    bytes = EncodeReferences(*EntryList_);
  }
  if (const TStatus written = WriteFileAtomically(file, bytes); !written) {
    fail(written.Error());  // the old file stays as it was
    return false;
  }
  RefsStamp_ = StampOf(file);
  Unsaved_ = false;
  WatchReferences();
  return true;
}

void TZarvikTunorra::WatchReferences() {
  if (RefsWatcher_ == nullptr) {
    RefsWatcher_ = new QFileSystemWatcher(this);
    connect(RefsWatcher_, &QFileSystemWatcher::fileChanged, this, [this] { ScheduleReferencesCheck(); });
    connect(RefsWatcher_, &QFileSystemWatcher::directoryChanged, this, [this] { ScheduleReferencesCheck(); });
  }
  // The folder too: a save by rename puts a new file in the old one's place, and the watch of the old one ends.
  const std::string file = State_.ReferenceFile;
  std::vector<std::string> wanted = {file, std::filesystem::path(file).parent_path().string()};
  const std::string target = ResolveSaveTarget(file).ValueOr(file);
  if (target != file) {
    wanted.push_back(target);
    wanted.push_back(std::filesystem::path(target).parent_path().string());
  }
  const QStringList watched = RefsWatcher_->files() + RefsWatcher_->directories();
  for (const std::string& path : wanted) {
    std::error_code ec;
    if (!path.empty() && std::filesystem::exists(path, ec) && !watched.contains(Q(path))) {
      RefsWatcher_->addPath(Q(path));
    }
  }
}

void TZarvikTunorra::ScheduleReferencesCheck() {
  // One check for a burst of changes (a rename is several events).
  if (!CheckPending_) {
    CheckPending_ = true;
    QTimer::singleShot(100, this, [this] {
      CheckPending_ = false;
      ReferencesChangedOnDisk();
    });
  }
}

void TZarvikTunorra::ReferencesChangedOnDisk() {
  if (Closed_ || !EntryList_) {
    return;
  }
  if (Loading()) {
    return;  // the read under way checks the stamp when it ends
  }
  WatchReferences();
  const std::string file = State_.ReferenceFile;
  if (StampOf(file) == RefsStamp_ || Unsaved_ || !IsSet(State_.ScanIdle)) {
    return;  // ours, or nothing of it; or ours to merge at the next save
  }
  TLists disk;
  rLoadResult found;
  try {
    found = tunorra::LoadReferences(disk, file);
  } catch (const EReadError&) {
    return;  // half written by a writer that does not rename: the next change brings the whole file
  }
  if (found.Status == TLoadStatus::lsLoaded) {
    ReplaceEntries(disk);
    RefsStamp_ = found.Stamp;
  }
}

void TZarvikTunorra::ReplaceEntries(TLists& from) {
  std::optional<Block> selected;
  const Block* object = SelectList_->Model().Object(SelectList_->CurrentRow());
  if (object != nullptr) {
    selected = CopyOf(*EntryList_, *object);
  }
  SelectList_->Reload({});  // the grid's rows point into the list that is about to be emptied
  {
    std::lock_guard lock(EntryList_->Mutex());
    EntryList_->Clear();
    MergeEntries(*EntryList_, from);
  }
  FillGrid();
  if (selected) {
    const int32_t rows = SelectList_->Model().GridRowCount();
    for (int32_t row = 1; row < rows; ++row) {
      const Block* e = SelectList_->Model().Object(row);
      if (e != nullptr && e->Name == selected->Name && e->Path == selected->Path) {
        SelectList_->SetCurrentRow(row);
        break;
      }
    }
  }
}

void TZarvikTunorra::RefillGridKeepingSelection() {
  const Block* selected = SelectList_->Model().Object(SelectList_->CurrentRow());
  const int32_t top = SelectList_->TopRow();
  FillGrid();
  if (selected == nullptr) {
    return;
  }
  // Entries never move in memory, so the selected one is found by its address.
  const int32_t rows = SelectList_->Model().GridRowCount();
  for (int32_t row = 1; row < rows; ++row) {
    if (SelectList_->Model().Object(row) == selected) {
      SelectList_->SetCurrentRow(row);
      SelectList_->SetTopRow(std::min(top, row));
      break;
    }
  }
}

void TZarvikTunorra::ButtonSaveClick() {
  if (!IsSet(State_.ScanIdle) || !EntryList_ || Loading()) {
    return;
  }
  ButtonScan_->setEnabled(false);
  ButtonOutput_->setEnabled(false);
  SaveReferences();  // a failure shows on the status line
  ButtonScan_->setEnabled(true);
  ButtonOutput_->setEnabled(true);
}

void TZarvikTunorra::ButtonOutputClick() {
  if (!EntryList_ || Loading()) {
    return;
  }
  ButtonScan_->setEnabled(false);
  ButtonSave_->setEnabled(false);
  std::string report;
  {
    std::lock_guard lock(EntryList_->Mutex());
    report = FormatReport(*EntryList_);
  }
  const std::string file = DefaultReportFile();
  // The desktop folder is made when it is missing, as the desktop itself makes its user folders.
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
  if (const TStatus written = WriteFileAtomically(file, report); !written) {
    SetStatus(0, FormatText(kSpoolFailedFormat, FitToWidth(written.Error(), 320).c_str()), 50);
  }
  ButtonScan_->setEnabled(true);
  ButtonSave_->setEnabled(true);
}

// ---- status line

void TZarvikTunorra::SetStatus(int32_t panel, const std::string& text, int32_t duration) {
  Status_.SetStatus(panel, text, duration);
}

std::string TZarvikTunorra::FitToWidth(const std::string& text, int32_t width) const {
  return Status_.FitToWidth(text, width);
}

void TZarvikTunorra::ShowPanelText(int32_t panel, const std::string& text) {
  StatusBar_->SetPanelText(panel, Q(text));
  if (Jukebox_ != nullptr) {
    Jukebox_->PanelText(panel, Q(text), false);
  }
  if (Web_) {
    Web_->PanelText(panel, text);
  }
}

void TZarvikTunorra::ShowIdleText(int32_t panel, const std::string& text) {
  StatusBar_->SetPanelText(panel, Q(text));
  if (Jukebox_ != nullptr) {
    Jukebox_->PanelText(panel, Q(text), true);
  }
  if (Web_) {
    Web_->PanelText(panel, text);
  }
}

int32_t TZarvikTunorra::EntryCount() {
  if (!EntryList_) {
    return 0;
  }
  std::lock_guard lock(EntryList_->Mutex());
  return EntryList_->Count();
}

void TZarvikTunorra::MixerControlChange(int32_t controlId) {
  if (Mixer_ && Mixer_->Available() && Mixer_->OwnsControl(controlId)) {
    SetStatus(1, FormatText(kVolumeFormat, Mixer_->GetVolume()), 15);
  }
}

// ---- configuration page

void TZarvikTunorra::RunSettingBoxClick(QCheckBox* box, uint8_t bit) {
  if (box->isChecked()) {
    State_.SetRunSetting(bit);
  } else {
    State_.ClearRunSetting(bit);
  }
}

void TZarvikTunorra::ComboPortChange() {
  // An item chosen from the list, or a typed text that is one of the items, selects it; any other text none.
  const int index = ComboPort_->findText(ComboPort_->currentText(), Qt::MatchFixedString);
  State_.ComPort = index + 1;
  State_.PortChanged = kFlagTrue;
  State_.HandsetWake.Signal();
}

const std::atomic<bool>* TZarvikTunorra::ScanStopRequested() const {
  return ScannerThread_ ? &ScannerThread_->StopRequested() : nullptr;
}

void TZarvikTunorra::ButtonScanClick() {
  if (!EntryList_ || Loading()) {
    return;
  }
  if (IsSet(State_.ScanIdle)) {
    State_.ScanIdle = kFlagFalse;
    Unsaved_ = true;  // what the scan adds is the window's own until saved
    ButtonScan_->setText(QString::fromUtf8(kStopScanCaption));
    ScannerThread_.reset();  // the last scan's thread, which has ended or is about to
    ScanLink_ = std::make_unique<TScanWindowLink>(*this, Queue_, ++ScanCount_);
    std::unique_ptr<TFileSearch> search =
        Options_.SearchFactory ? Options_.SearchFactory() : std::make_unique<TPosixFileSearch>();
    // The library keeps absolute folders: a typed "~/Music" or "Music" must not depend on where we were started.
    if (!Tags_ || TagsFile_ != State_.ReferenceFile) {
      Tags_.reset();  // its rows are written before another cache is opened
      TagsFile_ = State_.ReferenceFile;
      Tags_ = OpenTagSource(TagsFile_, [this](const std::string& problem) { SayTagCache(problem); });
    }
    ScannerThread_ =
        std::make_unique<TThreadProc>(*EntryList_, *ScanLink_, *ScanLink_, std::move(search), State_.ScanIdle,
                                      AbsoluteUserPath(EditScanPath_->text().toStdString()),
                                      rScanOptions{.TrackTypes = TScanner::ParseTrackTypes(State_.TrackTypes),
                                                   .ReferenceDigits = State_.ReferenceDigits.load(),
                                                   .Tags = Tags_.get()});
  } else if (ScannerThread_) {
    ScannerThread_->Terminate();
    ScannerThread_->WaitFor();
  }
}

void TZarvikTunorra::ScanButtonsEnabled(uint64_t scan, bool enabled) {
  if (scan == ScanCount_) {
    ButtonSave_->setEnabled(enabled);
    ButtonOutput_->setEnabled(enabled);
  }
}

void TZarvikTunorra::ScanCaption(uint64_t scan, const std::string& caption) {
  if (scan == ScanCount_) {
    ButtonScan_->setText(Q(caption));
  }
}

void TZarvikTunorra::ButtonVolumeClick() {
  if (Mixer_ && Mixer_->Available()) {
    State_.MasterVolume = Mixer_->GetVolume();
  }
  SetStatus(1, FormatText(kVolumeFormat, State_.MasterVolume.load()), 15);
  UpdateVolumeHint();
}

void TZarvikTunorra::UpdateVolumeHint() {
  ButtonVolume_->setToolTip(Q(FormatText(kVolumeHintFormat, State_.MasterVolume.load())));
}

void TZarvikTunorra::keyPressEvent(QKeyEvent* event) {
  // ButtonScan is the window's default button: Enter that no control took presses it while it can be seen.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if (enter && mods == Qt::NoModifier && ButtonScan_->isVisible() && ButtonScan_->isEnabled()) {
    ButtonScan_->click();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

// ---- the keyboard as a handset

uint8_t KeyboardHandsetCode(int qtKey) {
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) {
    return HandsetDigitCode(qtKey - Qt::Key_0);
  }
  switch (qtKey) {
    case Qt::Key_MediaPlay:
    case Qt::Key_MediaTogglePlayPause:
      return hcPlay;
    case Qt::Key_MediaPause:
      return hcPause;
    case Qt::Key_MediaStop:
      return hcStop;
    case Qt::Key_MediaNext:
      return hcForward;
    case Qt::Key_MediaPrevious:
      return hcRewind;
    case Qt::Key_AudioForward:
      return hcCue;
    case Qt::Key_AudioRewind:
      return hcReview;
    case Qt::Key_VolumeUp:
      return hcVolumeUp;
    case Qt::Key_VolumeDown:
      return hcVolumeDown;
    case Qt::Key_VolumeMute:
      return hcMute;
    default:
      return 0;
  }
}

bool TZarvikTunorra::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) {
    return QWidget::eventFilter(watched, event);
  }
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr || widget->window() != this || !isActiveWindow() || Closed_) {
    return QWidget::eventFilter(watched, event);
  }
  auto* key = static_cast<QKeyEvent*>(event);
  const uint8_t code = KeyboardHandsetCode(key->key());
  const bool digit = key->key() >= Qt::Key_0 && key->key() <= Qt::Key_9;
  const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
  // Digits typed into a text field are text; with Ctrl or Alt they are the controls' own (access keys).
  auto textField = [](const QWidget* w) {
    const auto* combo = qobject_cast<const QComboBox*>(w);
    return qobject_cast<const QLineEdit*>(w) != nullptr || (combo != nullptr && combo->isEditable());
  };
  const bool typing = textField(widget) || textField(QApplication::focusWidget());
  if (code == 0 || (digit && (typing || mods != Qt::NoModifier))) {
    return QWidget::eventFilter(watched, event);
  }
  if (event->type() == QEvent::KeyPress) {
    WindowKeys_.Post({code, key->isAutoRepeat() ? kaRepeat : kaPress});
  } else if (!key->isAutoRepeat()) {
    WindowKeys_.Post({code, kaRelease});
  }
  return true;
}

void TZarvikTunorra::SetPortHint(const std::string& failedDevice) {
  ComboPort_->setToolTip(failedDevice.empty() ? QString::fromUtf8(kPortHint)
                                              : Q(FormatText(kPortFailedHintFormat, failedDevice.c_str())));
}

// ---- the grid

void TZarvikTunorra::FillGrid() {
  if (!EntryList_) {
    return;
  }
  if (Web_) {
    Web_->LibraryChanged();
  }
  std::vector<Block*> rows;
  std::vector<bool> belowAlbum;
  {
    std::lock_guard lock(EntryList_->Mutex());
    SelectList_->Model().SetReferenceWidth(ReferenceColumnWidth(*EntryList_));
    SelectList_->Model().SetRowsGuard(&EntryList_->Mutex());
    SelectList_->Model().SetLibraryFolder(EntryList_->CommonFolder());
    rows = GridRows(*EntryList_, &belowAlbum);
  }
  if (rows.empty()) {
    SelectList_->Reload({});
    return;
  }
  SelectList_->SetCurrentRow(1);  // on the rows the grid still shows, as the grid moves before it is refilled
  SelectList_->Reload(std::move(rows), std::move(belowAlbum));
  SelectList_->SetTopRow(1);  // row 1 in view, whichever page is showing
}

void TZarvikTunorra::SelectListDrawCell(QPainter& p, int32_t, int32_t row, const QRect& rect, bool selected,
                                        bool fixed) {
  TGridDelegate::DrawCell(p, *SelectList_, row, rect, selected, fixed);
}

void TZarvikTunorra::ShowEntryStatus(bool shift, const Block& entry) {
  std::string name;
  if (IsFolderAlbum(entry)) {
    name = ShownName(entry, SelectList_->Model().Naming());  // by its folders: the name it stores is empty
  } else {
    name = entry.Name;
    DisplayName(name, entry.Kind);
  }
  SelectList_->setToolTip(Q(name));
  if (!shift) {
    SetStatus(0, FormatText("Path : %s", FitToWidth(entry.Path, 360).c_str()), 40);
  } else if (entry.Kind == ekAlbum) {
    SetStatus(0, FormatText("Album : %s", FitToWidth(name, 380).c_str()), 40);
  } else if (entry.Kind == ekPlaylist) {
    SetStatus(0, FormatText("Play-List : %s", FitToWidth(entry.Name, 360).c_str()), 40);
  } else {
    SetStatus(0, FormatText("Track : %s", FitToWidth(entry.Name, 375).c_str()), 40);
  }
}

bool TZarvikTunorra::SelectListSelectCell(int32_t, int32_t row) {
  if (row == SelectedRow_) {
    return true;
  }
  SelectedRow_ = row;
  const Block* object = SelectList_->Model().Object(row);
  if (object == nullptr || !EntryList_) {
    SetStatus(0, "", 1);
    return false;
  }
  const bool shift = (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) != 0;
  ShowEntryStatus(shift, CopyOf(*EntryList_, *object));
  return true;
}

void TZarvikTunorra::SelectListMouseMove(Qt::KeyboardModifiers shift, int32_t x, int32_t y) {
  const int32_t row = SelectList_->RowAt(QPoint(x, y));
  const int32_t previous = SelectList_->RowAt(QPoint(PointerX_, PointerY_));
  if (row == previous || !isActiveWindow()) {
    return;
  }
  PointerX_ = x;
  PointerY_ = y;
  if (row == SelectedRow_ || row <= 0) {
    SelectList_->setToolTip(QString());
    return;
  }
  SelectedRow_ = row;
  const Block* object = SelectList_->Model().Object(row);
  if (object == nullptr || !EntryList_) {
    SetStatus(0, "", 1);
    SelectList_->setToolTip(QString());
  } else {
    ShowEntryStatus((shift & Qt::ShiftModifier) != 0, CopyOf(*EntryList_, *object));
  }
  if (SelectedRow_ != 0) {
    SelectList_->SetCurrentRow(SelectedRow_);
  }
}

void TZarvikTunorra::SelectListDblClick() {
  RequestPlay(SelectList_->RowAt(QPoint(PointerX_, PointerY_)));
}

void TZarvikTunorra::SelectListKeyPress(char& key) {
  if (key == 13) {
    RequestPlay(SelectedRow_);
  }
}

void TZarvikTunorra::RequestPlay(int32_t row) {
  if (row <= 0 || !EntryList_) {
    return;
  }
  const Block* object = SelectList_->Model().Object(row);
  if (object == nullptr) {
    return;
  }
  State_.QueuePlayRequest(CopyOf(*EntryList_, *object).Reference);  // a full set of slots drops it
}

}  // namespace tunorra
