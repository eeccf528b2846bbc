#include "app/Headless.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QFileSystemWatcher>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "app/Shutdown.h"
#include "app/SignalPipe.h"
#include "app/SingleInstance.h"
#include "app/Wiring.h"
#include "library/EntryLine.h"
#include "library/ReferencesFile.h"
#include "platform/files/XdgPaths.h"
#include "platform/pulse/PulseVolume.h"
#include "platform/settings/SettingsFile.h"
#include "platform/tags/CachedTagSource.h"
#include "util/Format.h"
#include "web/WebRemote.h"
#include "wiring/LinuxHandset.h"

namespace tunorra {
namespace {

QString Q(const std::string& utf8) {
  return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

}  // namespace

void THeadless::TPacedStatus::SetStatus(int32_t panel, const std::string& text, int32_t duration) {
  Line_.SetStatus(panel, text, duration);
  if (panel == 0 || panel == 1) {
    std::lock_guard lock(Mutex_);
    if (Posted_.size() < kMaxPosted) {
      Posted_.emplace_back(panel, text);
    }
  }
  if (Resting.exchange(false)) {
    Quicken_();
  }
}

std::vector<std::pair<int32_t, std::string>> THeadless::TPacedStatus::TakePosted() {
  std::lock_guard lock(Mutex_);
  return std::exchange(Posted_, {});
}

void THeadless::LogPosted() {
  for (const auto& [panel, text] : Posts_.TakePosted()) {
    if (Logging_[panel] && Logged_[panel] == text) {
      continue;  // posted again while it still shows
    }
    Logging_[panel] = true;
    Logged_[panel] = text;
    std::string line = "[";  // built by appending: GCC 12 at -O3 warns falsely of "text" + std::string
    line.append(std::to_string(panel)).append("] ").append(text);
    Log(line);
  }
}

THeadless::THeadless(rHeadlessOptions options, QObject* parent)
    : QObject(parent), Options_(std::move(options)), Posts_(Status_, [this] {
        // From any thread: handed to the event loop by name, so that nothing of ours travels through Qt's queue,
        // and dropped once this object is gone.
        QMetaObject::invokeMethod(this, "QuickenTick", Qt::QueuedConnection);
      }) {
  Main_ = new QTimer(this);
  Main_->setObjectName(QStringLiteral("Main"));
  Main_->setInterval(kTickMs);
  connect(Main_, &QTimer::timeout, this, &THeadless::MainTimer);
  Settle_ = new QTimer(this);
  Settle_->setSingleShot(true);
  Settle_->setInterval(100);
  connect(Settle_, &QTimer::timeout, this, &THeadless::CheckReferences);
  // The handset thread's notice, for the web remote: queued by name, so that it never waits for this thread.
  State_.Typing.SetNotice([this] { QMetaObject::invokeMethod(this, "TypingChanged", Qt::QueuedConnection); });
}

void THeadless::TypingChanged() {
  if (Web_) {
    Web_->TypingChanged();
  }
}

void THeadless::StartWebRemote(const std::string& settingsFile) {
  const rWebRemoteContext context{
      .State = State_, .Status = Posts_, .Keys = WebKeys_, .EntryList = [this] { return EntryList_.get(); }};
  Web_ = MakeWebRemote(Settings_.Web, settingsFile, context);
  if (Web_) {
    Web_->Start();  // a port that cannot be had says so on standard error; the jukebox goes on without
  }
}

THeadless::~THeadless() {
  Close();
}

void THeadless::Log(const std::string& text) const {
  // The journal and a terminal get a file name's control characters (ESC, CR) as '?', as `list` shows them.
  std::string line;
  AppendPrintable(line, text);
  if (Options_.Log) {
    Options_.Log(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

void THeadless::Start() {
  if (Started_) {
    return;
  }
  Started_ = true;
  State_.ResetForStart();

  EntryList_ = std::make_unique<TLists>();
  TVolumeChangeHandler onChange = [this](int32_t controlId) {
    // From the mixer's own thread: handed over without waiting, and dropped once this object is gone.
    QMetaObject::invokeMethod(
        this, [this, controlId] { MixerControlChange(controlId); }, Qt::QueuedConnection);
  };
  Mixer_ = MakeMixer(Options_.VolumeFactory, std::move(onChange));
  State_.StartupVolume = Mixer_->GetVolume();

  const std::string settingsFile = Options_.SettingsFile.empty() ? DefaultSettingsFile() : Options_.SettingsFile;
  Settings_ = Options_.Settings ? *Options_.Settings : LoadSettings(settingsFile, DefaultReferenceFile());
  ShareSettings(Settings_, State_);

  LoadedStamp_ = StampOf(State_.ReferenceFile);
  if (!LoadInto(*EntryList_)) {
    TLists empty;
    EntryList_->TakeOver(empty);  // what was read before the fault is no library to play from
  }
  Watcher_ = new QFileSystemWatcher(this);
  connect(Watcher_, &QFileSystemWatcher::fileChanged, this, [this] { Settle_->start(); });
  connect(Watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { Settle_->start(); });
  WatchReferences();
  StartWebRemote(settingsFile);
  Main_->start();
}

bool THeadless::LoadInto(TLists& list) {
  try {
    tunorra::LoadReferences(list, State_.ReferenceFile);
    TakeCachedTagsOf(list, State_.ReferenceFile, [this](const std::string& problem) { Log("tunorra: " + problem); });
    return true;
  } catch (const std::exception& e) {
    Log("tunorra: " + State_.ReferenceFile + ": " + e.what());
    return false;
  }
}

void THeadless::WatchReferences() {
  // The file itself and its folder: a save replaces the file by a rename, which a watch of the file alone would
  // not see again.
  const std::filesystem::path file(State_.ReferenceFile);
  for (const std::filesystem::path& path : {file, file.parent_path()}) {
    const QString name = Q(path.string());
    std::error_code ec;
    if (!path.empty() && std::filesystem::exists(path, ec) && !Watcher_->files().contains(name) &&
        !Watcher_->directories().contains(name)) {
      Watcher_->addPath(name);
    }
  }
}

void THeadless::CheckReferences() {
  if (Closed_ || !EntryList_) {
    return;
  }
  WatchReferences();
  if (StampOf(State_.ReferenceFile) != LoadedStamp_) {
    ReloadReferences();
  }
}

void THeadless::ReloadReferences() {
  if (Closed_ || !EntryList_) {
    return;
  }
  LoadedStamp_ = StampOf(State_.ReferenceFile);
  TLists fresh;
  if (!LoadInto(fresh)) {
    return;  // a file cut short: the library stays as it was
  }
  int32_t count = 0;
  {
    // The handset thread copies what it plays while it holds this lock, so nothing of the old list outlives it.
    std::lock_guard lock(EntryList_->Mutex());
    EntryList_->TakeOver(fresh);
    count = EntryList_->Count();
  }
  if (Web_) {
    Web_->LibraryChanged();
  }
  Log(FormatText("tunorra: %s loaded again, %d entries", State_.ReferenceFile.c_str(), count));
}

void THeadless::MainTimer() {
  if (Closed_) {
    return;
  }
  if (!IsSet(State_.ControlStarted) && !HandsetThread_) {
    HandsetThread_ = Options_.HandsetFactory ? Options_.HandsetFactory({.State = State_,
                                                                        .EntryList = *EntryList_,
                                                                        .Status = Posts_,
                                                                        .Mixer = *Mixer_,
                                                                        .Keys = nullptr,
                                                                        .WebKeys = &WebKeys_})
                                             : std::make_unique<TNullHandsetThread>();
    HandsetThread_->Start();
  }
  if (IsSet(State_.CloseRequested) || IsSet(State_.ShutdownRequested)) {
    State_.CloseRequested = kFlagFalse;
    Close();
    return;
  }
  LogPosted();
  Status_.Tick(*this);
  // A safety net under the watcher (a folder made later, a file system that tells nothing): once a second.
  TicksSinceCheck_ += Main_->interval() / kTickMs;
  if (TicksSinceCheck_ >= 10) {
    TicksSinceCheck_ = 0;
    CheckReferences();
  }
  Pace();
}

void THeadless::Pace() {
  // Resting is set before the slots are looked at: a text posted after this quickens the tick itself, and one
  // posted before is found in its slot.
  Posts_.Resting = true;
  bool timed = false;
  for (int32_t panel : {0, 1}) {
    const rStatus slot = Status_.Slot(panel);
    timed = timed || slot.Pending != 0 || slot.Remaining >= 0;
  }
  if (timed) {
    Posts_.Resting = false;
    SetTick(kTickMs);
  } else {
    SetTick(kRestingTickMs);
  }
}

void THeadless::QuickenTick() {
  SetTick(kTickMs);
}

void THeadless::SetTick(int ms) {
  if (!Closed_ && Main_->interval() != ms) {
    Main_->start(ms);
  }
}

void THeadless::Close() {
  if (Closed_ || !Started_) {
    Closed_ = true;
    return;
  }
  Closed_ = true;
  Web_.reset();  // no page acts on a closing jukebox
  Main_->stop();
  Settle_->stop();
  if (HandsetThread_) {
    HandsetThread_->Terminate();
  }
  Mixer_->SetVolume(0);
  rSettings s = Settings_;
  s.MasterVolume = State_.MasterVolume;
  s.OverrideCode = State_.OverrideCode;
  s.ComPort = State_.ComPort;
  s.RunSettings = State_.RunSettings;
  s.ReferenceFile = State_.ReferenceFile;
  const std::string settingsFile = Options_.SettingsFile.empty() ? DefaultSettingsFile() : Options_.SettingsFile;
  if (const TStatus saved = SaveSettings(settingsFile, s); !saved) {
    Log("tunorra: settings not saved: " + saved.Error());
  }
  if (HandsetThread_) {
    HandsetThread_->WaitFor();
  }
  // The handset thread may have posted a last text on its way out.
  LogPosted();
  Status_.Tick(*this);
  EntryList_.reset();
  Mixer_->SetVolume(State_.StartupVolume);
  Mixer_.reset();
  emit Finished();
}

void THeadless::MixerControlChange(int32_t controlId) {
  if (Mixer_ && Mixer_->Available() && Mixer_->OwnsControl(controlId)) {
    Posts_.SetStatus(1, FormatText(kVolumeFormat, Mixer_->GetVolume()), 15);
  }
}

void THeadless::ShowPanelText(int32_t panel, const std::string& text) {
  if (panel < 0 || panel > 1) {
    return;
  }
  if (Showing_[panel] && Shown_[panel] == text) {
    return;  // posted again while it still shows
  }
  Showing_[panel] = true;
  Shown_[panel] = text;
  if (Web_) {
    Web_->PanelText(panel, text);
  }
}

void THeadless::ShowIdleText(int32_t panel, const std::string& text) {
  if (panel >= 0 && panel <= 1) {
    Showing_[panel] = false;
    Logging_[panel] = false;
  }
  if (Web_) {
    Web_->PanelText(panel, text);  // not logged, but what a page shows as the status line
  }
}

int32_t THeadless::EntryCount() {
  if (!EntryList_) {
    return 0;
  }
  std::lock_guard lock(EntryList_->Mutex());
  return EntryList_->Count();
}

int RunHeadless(int argc, char** argv) {
  // Before anything else, so that there is no moment at which such a signal ends the jukebox unsaved.
  TSignalPipe::Install({SIGTERM, SIGINT, SIGHUP});
  QCoreApplication::setApplicationName(QStringLiteral("tunorra"));
  TSingleInstance instance;
  if (instance.AnotherRuns()) {
    std::fprintf(stderr, "tunorra: another Tunorra is running for this user; this one ends\n");
    return 0;
  }
  QCoreApplication app(argc, argv);

  // The settings are read here, once, and every part is made with them.
  rHeadlessOptions options;
  options.Settings = LoadSettings(DefaultSettingsFile(), DefaultReferenceFile());
  options.VolumeFactory = [](TVolumeChangeHandler onChange) { return CreatePulseVolume(std::move(onChange)); };
  options.HandsetFactory = [settings = *options.Settings](const rShellContext& shell) {
    return MakeLinuxHandsetThread(shell, {.SettingsFile = {}, .BringToFront = {}, .Settings = settings});
  };
  THeadless jukebox(std::move(options));
  TSignalPipe signalPipe;
  QObject::connect(&signalPipe, &TSignalPipe::Raised, &jukebox, [&jukebox](int signalNumber) {
    if (signalNumber == SIGHUP) {
      jukebox.ReloadReferences();
    } else {
      jukebox.Close();
    }
  });
  QObject::connect(&jukebox, &THeadless::Finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
  jukebox.Start();
  QCoreApplication::exec();
  jukebox.Close();
  if (jukebox.ShutdownRequested()) {
    if (const std::string why = RequestPowerOff(); !why.empty()) {
      std::fprintf(stderr, "tunorra: %s\n", FormatText(kPowerOffFailedFormat, why.c_str()).c_str());
    }
  }
  return 0;
}

}  // namespace tunorra
