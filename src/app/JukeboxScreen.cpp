#include "app/JukeboxScreen.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "app/Grid.h"
#include "app/MainWindow.h"
#include "handset/KeyDispatcher.h"
#include "library/DisplayName.h"
#include "library/EntryLine.h"

namespace tunorra {
namespace {

QString Q(const std::string& s) {
  return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::string Clock(uint32_t ms) {
  const uint32_t s = ms / 1000;
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%u:%02u:%02u", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%u:%02u", s / 60, s % 60);
  }
  return text;
}

std::string FileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

TJukeboxScreen::TJukeboxScreen(TZarvikTunorra& window)
    : QWidget(&window, Qt::Window | Qt::FramelessWindowHint), Window_(window) {
  setObjectName(QStringLiteral("JukeboxScreen"));
  setWindowTitle(QStringLiteral("Tunorra"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor(12, 12, 20));
  p.setColor(QPalette::WindowText, QColor(235, 235, 235));
  setPalette(p);
  setAutoFillBackground(true);

  Top_ = MakeLabel("JukeboxStatus", Qt::AlignLeft | Qt::AlignVCenter);
  Digits_ = MakeLabel("JukeboxDigits", Qt::AlignCenter);
  Countdown_ = new QWidget(this);
  Countdown_->setObjectName(QStringLiteral("JukeboxCountdown"));
  Countdown_->setAttribute(Qt::WA_TransparentForMouseEvents);
  Countdown_->setAutoFillBackground(true);
  QPalette bar = Countdown_->palette();
  bar.setColor(QPalette::Window, QColor(240, 180, 40));
  Countdown_->setPalette(bar);
  PreviewRef_ = MakeLabel("JukeboxPreviewReference", Qt::AlignLeft | Qt::AlignVCenter);
  PreviewName_ = MakeLabel("JukeboxPreviewName", Qt::AlignLeft | Qt::AlignTop);
  PreviewName_->setWordWrap(true);
  Message_ = MakeLabel("JukeboxMessage", Qt::AlignLeft | Qt::AlignVCenter);
  NowHeading_ = MakeLabel("JukeboxNowHeading", Qt::AlignLeft | Qt::AlignVCenter);
  NowName_ = MakeLabel("JukeboxNowName", Qt::AlignLeft | Qt::AlignTop);
  NowName_->setWordWrap(true);
  NowTime_ = MakeLabel("JukeboxNowTime", Qt::AlignLeft | Qt::AlignVCenter);
  for (int32_t i = 0; i < kNextShown; ++i) {
    NextRows_.push_back(
        MakeLabel(QStringLiteral("JukeboxNext%1").arg(i).toUtf8().constData(), Qt::AlignLeft | Qt::AlignVCenter));
  }
  NowCover_.Label = MakeLabel("JukeboxNowCover", Qt::AlignCenter);
  PreviewCover_.Label = MakeLabel("JukeboxPreviewCover", Qt::AlignCenter);
  CoverImages_ = new TCoverImages(this);
  Overlay_ = MakeLabel("JukeboxOverlay", Qt::AlignCenter);
  Overlay_->setAutoFillBackground(true);
  QPalette o = Overlay_->palette();
  o.setColor(QPalette::Window, QColor(40, 60, 120));
  Overlay_->setPalette(o);
  Overlay_->hide();

  Timer_ = new QTimer(this);
  Timer_->setInterval(50);  // the countdown moves smoothly; the elapsed time changes by the second
  connect(Timer_, &QTimer::timeout, this, &TJukeboxScreen::Tick);
  PointerTimer_ = new QTimer(this);
  PointerTimer_->setSingleShot(true);
  PointerTimer_->setInterval(kPointerHideMs);
  connect(PointerTimer_, &QTimer::timeout, this, [this] { setCursor(Qt::BlankCursor); });
  resize(1280, 720);
}

TJukeboxScreen::~TJukeboxScreen() {
  Watcher_.reset();  // its thread posts to this object: it ends before the object does
}

QLabel* TJukeboxScreen::MakeLabel(const char* name, Qt::Alignment alignment) {
  auto* label = new QLabel(this);
  label->setObjectName(QString::fromUtf8(name));
  label->setAlignment(alignment);
  label->setTextFormat(Qt::PlainText);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);  // the pointer's moves reach the view itself
  return label;
}

QLabel* TJukeboxScreen::Label(const char* name) const {
  return findChild<QLabel*>(QString::fromUtf8(name));
}

void TJukeboxScreen::Open() {
  const int32_t rows = Window_.SelectList().Model().GridRowCount() - 1;
  Selected_ = std::clamp(Window_.SelectList().CurrentRow(), 1, std::max(rows, 1));
  if (!Watcher_) {
    Watcher_ = std::make_unique<TMpdNowPlaying>(
        MpdAddressFromEnvironment(),
        [this] { QMetaObject::invokeMethod(this, "NowPlayingChanged", Qt::QueuedConnection); }, kNextShown);
    Watcher_->Start();
  }
  if (QScreen* screen = Window_.screen(); screen != nullptr) {
    setGeometry(screen->geometry());
  }
  Typing_ = Window_.State().Typing.Snapshot();
  ShowTyping();
  ShowNowPlaying();
  ShowPage();
  ShowStatusLine();
  showFullScreen();
  raise();
  activateWindow();
  setFocus();
  unsetCursor();
  PointerTimer_->start();
  Timer_->start();
}

void TJukeboxScreen::Return() {
  Timer_->stop();
  PointerTimer_->stop();
  hide();
  Window_.BringToFront();
}

void TJukeboxScreen::closeEvent(QCloseEvent* event) {
  // The window manager's close (Alt+F4) leaves the view, never the program.
  event->ignore();
  Return();
}

void TJukeboxScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Window));
  // The catalogue's column apart from the rest.
  if (!Rows_.empty()) {
    const int x = Rows_.front()->x() - height() / 80;
    p.fillRect(QRect(x, 0, width() - x, height()), QColor(20, 20, 32));
  }
}

void TJukeboxScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOut();
}

void TJukeboxScreen::LayOut() {
  const int w = width();
  const int h = height();
  const int m = h / 40;
  const int left = w * 55 / 100;  // the left column: typing and now playing; the right: the catalogue
  QFont text = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  text.setFamily(QStringLiteral("DejaVu Sans"));
  auto sized = [&](QFont f, int pixels, bool bold) {
    f.setPixelSize(std::max(pixels, 1));
    f.setBold(bold);
    return f;
  };
  auto place = [&](QLabel* label, const QFont& font, int x, int& y, int width, int lines = 1) {
    label->setFont(font);
    const int lh = QFontMetrics(font).height() * lines;
    label->setGeometry(x, y, width, lh);
    y += lh;
  };
  int y = m;
  place(Top_, sized(text, h / 26, false), m, y, left - 2 * m);
  y += m;
  // The overlay (a key's name, "Number 5", a volume) takes the status line's band for its moment: everything
  // below it (the digits, the preview, what plays) and the catalogue stay in sight.
  const QRect band(m, m / 2, left - 2 * m, y - m);
  QFont overlay = sized(text, band.height() * 4 / 5, true);
  while (overlay.pixelSize() > 1 && QFontMetrics(overlay).height() > band.height()) {
    overlay.setPixelSize(overlay.pixelSize() - 1);
  }
  Overlay_->setFont(overlay);
  Overlay_->setGeometry(band);
  QFont digits(QStringLiteral("DejaVu Sans Mono"));
  digits.setStyleHint(QFont::Monospace);
  place(Digits_, sized(digits, h / 5, true), m, y, left - 2 * m);
  Countdown_->setProperty("full", left - 2 * m);
  Countdown_->setGeometry(m, y, int((left - 2 * m) * CountdownLeft_), std::max(h / 60, 2));
  y += h / 60 + m;
  // The preview's cover stands at the right of its name's lines, as high as they are (the first line, of the
  // reference or of the entries it can become, keeps the whole width).
  const QFont previewName = sized(text, h / 20, false);
  place(PreviewRef_, sized(text, h / 20, true), m, y, left - 2 * m);
  const int previewSide = 2 * QFontMetrics(previewName).height();
  PreviewCover_.Label->setGeometry(left - m - previewSide, y, previewSide, previewSide);
  // The pictures' places hold no text, but keep the view's one rule that every label's font is readable.
  PreviewCover_.Label->setFont(previewName);
  place(PreviewName_, previewName, m, y, left - 3 * m - previewSide, 2);
  y += m;
  place(Message_, sized(text, h / 22, false), m, y, left - 2 * m);
  y += m;
  // What plays: its cover on the left, as high as its lines beside it; the time at the end of the heading's line,
  // so that five selections to come fit below, the whole width.
  const QFont heading = sized(text, h / 26, true);
  const QFont name = sized(text, h / 22, true);
  const int nowSide = QFontMetrics(heading).height() + 2 * QFontMetrics(name).height();
  NowCover_.Label->setGeometry(m, y, nowSide, nowSide);
  NowCover_.Label->setFont(heading);
  const int nowX = 2 * m + nowSide;
  int timeY = y;
  place(NowHeading_, heading, nowX, y, left - m - nowX);
  place(NowTime_, sized(text, h / 26, false), nowX, timeY, left - m - nowX);
  NowTime_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  place(NowName_, name, nowX, y, left - m - nowX, 2);
  y = std::max(y, timeY);
  for (QLabel* next : NextRows_) {
    place(next, sized(text, h / 29, false), m, y, left - 2 * m);
  }

  // The catalogue: as many rows as fit.
  const QFont row = sized(text, h / 28, false);
  const int rh = QFontMetrics(row).height() + h / 200;
  const int rows = std::max((h - 2 * m) / rh, 1);
  while (int(Rows_.size()) < rows) {
    Rows_.push_back(MakeLabel(QStringLiteral("JukeboxRow%1").arg(Rows_.size()).toUtf8().constData(),
                              Qt::AlignLeft | Qt::AlignVCenter));
    Rows_.back()->setAutoFillBackground(false);
    Rows_.back()->show();
  }
  while (int(Rows_.size()) > rows) {
    delete Rows_.back();
    Rows_.pop_back();
  }
  RowCount_ = rows;
  int ry = m;
  for (QLabel* label : Rows_) {
    label->setFont(row);
    label->setGeometry(left + m, ry, w - left - 2 * m, rh);
    ry += rh;
  }
  Overlay_->raise();
  PaintCover(NowCover_);
  PaintCover(PreviewCover_);
  ShowTyping();
  ShowNowPlaying();
  ShowPage();
  ShowStatusLine();
}

// ---- what other threads published

void TJukeboxScreen::TypingChanged() {
  for (uint8_t key : Window_.State().Typing.TakeNavigation()) {
    Navigate(key);
  }
  Typing_ = Window_.State().Typing.Snapshot();
  ShowTyping();
  ShowStatusLine();
}

void TJukeboxScreen::NowPlayingChanged() {
  if (!Watcher_) {
    return;
  }
  const int32_t volume = Now_.Volume;
  const bool connected = Now_.Connected;
  Now_ = Watcher_->Snapshot();
  // The handset's volume keys move the player's own volume: shown as the master volume's changes are.
  if (connected && Now_.Connected && volume >= 0 && Now_.Volume >= 0 && Now_.Volume != volume) {
    PanelText(1, QStringLiteral("Player Volume %1%").arg(Now_.Volume), false);
  }
  ShowNowPlaying();
}

void TJukeboxScreen::RowsChanged() {
  ReferenceIndexValid_ = false;
  PathIndexValid_ = false;
  CoverIndexValid_ = false;
  // A rescan may have found pictures (or lost them) for the same entries: asked again when next shown.
  NowCover_.Reference = -1;
  PreviewCover_.Reference = -1;
  ByReference_.clear();
  ByPath_.clear();
  Albums_ = TAlbumIndex();
  const int32_t rows = Window_.SelectList().Model().GridRowCount() - 1;
  Selected_ = std::clamp(Selected_, 1, std::max(rows, 1));
  Digits_->clear();  // the preview (and the row the page follows) is looked up again in the new rows
  if (isVisible()) {
    ShowPage();
    ShowTyping();
    ShowNowPlaying();
  }
}

void TJukeboxScreen::PanelText(int32_t panel, const QString& text, bool idle) {
  if (panel == 0) {
    if (!idle) {
      Message_->setText(QFontMetrics(Message_->font()).elidedText(text, Qt::ElideRight, Message_->width()));
    }
    ShowStatusLine();
  } else if (panel == 1 && !idle && !text.isEmpty()) {
    Overlay_->setText(QFontMetrics(Overlay_->font()).elidedText(text, Qt::ElideRight, Overlay_->width()));
    Overlay_->show();
    Overlay_->raise();
    OverlayUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOverlayMs);
  }
}

void TJukeboxScreen::Tick() {
  const auto now = std::chrono::steady_clock::now();
  if (Overlay_->isVisible() && now >= OverlayUntil_) {
    Overlay_->hide();
  }
  ShowTyping();
  ShowStatusLine();
  if (Now_.State == 1) {
    ShowNowPlaying();
  }
}

// ---- the parts of the view

void TJukeboxScreen::ShowStatusLine() {
  QString line = Typing_.HandsetText.empty() ? QStringLiteral("Remote Handset: starting") : Q(Typing_.HandsetText);
  if (Typing_.OverrideActive) {
    const auto open =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - Typing_.OverrideSince)
            .count();
    line += QStringLiteral("   ·   Override open, %1 s left").arg(std::max<int64_t>(kOverrideMs / 1000 - open, 0));
  }
  if (!Now_.Connected) {
    line += QStringLiteral("   ·   No player");
  }
  if (Top_->text() != line) {
    Top_->setText(line);
  }
}

void TJukeboxScreen::ShowTyping() {
  const auto now = std::chrono::steady_clock::now();
  const int32_t digits = std::clamp(Typing_.Digits, kReferenceDigits, kMostReferenceDigits);
  std::string shown;
  double left = 0;
  bool dim = false;
  if (Typing_.DigitCount > 0) {
    shown = TypedDigitsText(Typing_.EnteredNumber, Typing_.DigitCount, digits);
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - Typing_.LastDigitAt).count();
    left = std::clamp(1.0 - double(since) / double(kDigitTimeoutMs), 0.0, 1.0);
  } else if (Typing_.CompletedNumber >= 0 && now - Typing_.CompletedAt < std::chrono::milliseconds(kCompletedShowMs)) {
    shown = TypedDigitsText(Typing_.CompletedNumber, digits, digits);
  } else {
    shown = TypedDigitsText(0, 0, digits);
    dim = true;
  }
  const QString text = Q(shown);
  if (Digits_->text() != text) {
    Digits_->setText(text);
    QPalette colours = Digits_->palette();
    colours.setColor(QPalette::WindowText, dim ? QColor(85, 85, 102) : QColor(255, 255, 255));
    Digits_->setPalette(colours);
    // The digit first, at once: the look-up of the preview below may take a moment in a large library.
    if (isVisible()) {
      Digits_->repaint();
    }
    if (Typing_.DigitCount > 0) {
      Preview_ = PreviewOf(Typing_.EnteredNumber, Typing_.DigitCount, digits);
    } else if (!dim) {
      Preview_ = PreviewOf(Typing_.CompletedNumber, digits, digits);
    } else {
      Preview_ = {};
    }
    QString ref;
    QString name;
    if (dim) {
      ref = QStringLiteral("Type a number");
    } else if (Preview_.Matches == 1) {
      ref = QStringLiteral("%1  ·  %2")
                .arg(Preview_.Entry.Reference)
                .arg(QString::fromUtf8(EntryKindTitle(Preview_.Entry.Kind)));
      name = Q(Preview_.Name);
    } else if (Preview_.Matches > 1) {
      ref = QStringLiteral("%1 entries from %2 to %3").arg(Preview_.Matches).arg(Preview_.Lowest).arg(Preview_.Highest);
      // The digits so far name an album when all they can become lie in its hundred.
      if (Preview_.Entry.Kind == ekAlbum && Preview_.Highest / 100 == Preview_.Entry.Reference / 100) {
        name = QStringLiteral("Album ") + Q(Preview_.Name);
      }
    } else {
      ref = QStringLiteral("No entry");
    }
    PreviewRef_->setText(QFontMetrics(PreviewRef_->font()).elidedText(ref, Qt::ElideRight, PreviewRef_->width()));
    // The one entry the digits name, or the album whose hundred they lie in.
    const bool one = Preview_.Matches == 1 || (Preview_.Matches > 1 && Preview_.Entry.Kind == ekAlbum &&
                                               Preview_.Highest / 100 == Preview_.Entry.Reference / 100);
    ShowCover(PreviewCover_, !dim && one ? Preview_.Entry.Reference : 0);
    PreviewName_->setText(name);  // wraps onto a second line
    // An entry typed to its end was played: the arrows go on from there, as from a row chosen with them. An
    // entry that lapsed leaves the selection where the user had it.
    if (Typing_.DigitCount == 0 && !dim && Preview_.Matches == 1 && Preview_.Row > 0) {
      Selected_ = Preview_.Row;
    }
    ShowPage();
  }
  if (left != CountdownLeft_) {
    CountdownLeft_ = left;
    const int full = Countdown_->property("full").toInt();
    Countdown_->resize(int(full * left), Countdown_->height());
    Countdown_->setVisible(left > 0);
  }
}

int32_t TJukeboxScreen::PageFocus() const {
  return Typing_.DigitCount > 0 && Preview_.Row > 0 ? Preview_.Row : Selected_;
}

void TJukeboxScreen::BuildReferenceIndex() {
  ByReference_.clear();
  const TGridModel& model = Window_.SelectList().Model();
  TLists* list = Window_.EntryList();
  if (list == nullptr) {
    return;
  }
  const int32_t rows = model.GridRowCount() - 1;
  ByReference_.reserve(size_t(std::max(rows, 0)));
  {
    std::lock_guard lock(list->Mutex());
    for (int32_t r = 1; r <= rows; ++r) {
      if (const Block* b = model.Object(r); b != nullptr) {
        ByReference_.push_back({b->Reference, r, b});
      }
    }
  }
  std::stable_sort(ByReference_.begin(), ByReference_.end(),
                   [](const rReferenceRow& a, const rReferenceRow& b) { return a.Reference < b.Reference; });
  ReferenceIndexValid_ = true;
}

rTypedPreview TJukeboxScreen::PreviewOf(int32_t number, int32_t typed, int32_t digits) {
  rTypedPreview preview;
  const auto [lo, hi] = TypedRange(number, typed, digits);
  preview.Lowest = lo;
  preview.Highest = hi;
  TLists* list = Window_.EntryList();
  if (list == nullptr || !IsSet(Window_.State().ScanIdle)) {
    return preview;  // a play during a scan takes nothing
  }
  if (!ReferenceIndexValid_) {
    BuildReferenceIndex();
  }
  if (!PathIndexValid_) {
    BuildPathIndex();
  }
  const bool tracksOnly = Window_.State().RunSettingOn(rsTracksOnly);
  auto first = std::lower_bound(ByReference_.begin(), ByReference_.end(), lo,
                                [](const rReferenceRow& e, int32_t v) { return e.Reference < v; });
  std::lock_guard lock(list->Mutex());
  int32_t lowest = 0;
  for (auto it = first; it != ByReference_.end() && it->Reference <= hi; ++it) {
    if (tracksOnly && it->Entry->Kind != ekTrack) {
      continue;  // a play passes them over
    }
    if (preview.Matches == 0) {
      preview.Entry = it->Entry->Detached();
      preview.Name = NameOf(*it->Entry, Albums_.AlbumOf(*it->Entry));
      preview.Row = it->Row;
      lowest = it->Reference;
    }
    preview.Highest = it->Reference;
    ++preview.Matches;
  }
  if (preview.Matches > 0) {
    preview.Lowest = lowest;
  } else {
    preview.Highest = hi;
  }
  return preview;
}

std::string TJukeboxScreen::NameOf(const Block& entry, const Block* album) const {
  if (IsFolderAlbum(entry)) {
    return FolderAlbumShownName(entry, Root_);
  }
  if (album != nullptr && IsFolderAlbum(*album) && IsTrackKind(entry.Kind)) {
    return FolderAlbumShownName(*album, Root_) + " - " + ShownNameUnderAlbum(entry);
  }
  return ShownName(entry);
}

std::string TJukeboxScreen::EntryText(const Block& entry, const Block* album, bool belowAlbum) const {
  char ref[16];
  std::snprintf(ref, sizeof ref, "%d", int(entry.Reference));
  return std::string(ref) + "  " + (belowAlbum ? ShownNameUnderAlbum(entry) : NameOf(entry, album));
}

void TJukeboxScreen::BuildPathIndex() {
  ByPath_.clear();
  Albums_ = TAlbumIndex();
  Root_.clear();
  const TGridModel& model = Window_.SelectList().Model();
  TLists* list = Window_.EntryList();
  if (list == nullptr) {
    return;
  }
  const int32_t rows = model.GridRowCount() - 1;
  std::lock_guard lock(list->Mutex());
  Root_ = list->CommonFolder();
  for (int32_t r = 1; r <= rows; ++r) {
    const Block* b = model.Object(r);
    if (b == nullptr) {
      continue;
    }
    if (b->Kind == ekAlbum) {
      Albums_.Add(*b);
    } else {
      ByPath_.emplace(b->Path + b->Name, b);
    }
  }
  PathIndexValid_ = true;
}

void TJukeboxScreen::ShowNowPlaying() {
  const auto now = std::chrono::steady_clock::now();
  if (!Now_.Connected || !Now_.HasSong) {
    NowHeading_->setText(Now_.Connected ? QStringLiteral("Nothing playing") : QStringLiteral("No player"));
    NowName_->clear();
    NowTime_->clear();
    for (QLabel* next : NextRows_) {
      next->clear();
    }
    ShowCover(NowCover_, 0);
    return;
  }
  if (!PathIndexValid_) {
    BuildPathIndex();
  }
  // A song of the library shows as the library names it; an album's file with its album.
  auto describe = [&](const rMpdSong& song) -> std::string {
    TLists* list = Window_.EntryList();
    if (list != nullptr) {
      std::lock_guard lock(list->Mutex());
      if (auto it = ByPath_.find(song.File); it != ByPath_.end()) {
        return EntryText(*it->second, Albums_.AlbumOf(*it->second));
      }
      // A file the library does not hold (yet) that lies where an album's tracks do.
      const size_t slash = song.File.rfind('/');
      if (slash != std::string::npos) {
        const Block file{song.File.substr(slash + 1), song.File.substr(0, slash + 1), ekTrack, 0, nullptr, nullptr};
        if (const Block* album = Albums_.AlbumOf(file)) {
          return EntryText(*album) + "  ·  " + FileName(song.File);
        }
      }
    }
    if (!song.Title.empty()) {
      return song.Artist.empty() ? song.Title : song.Artist + " - " + song.Title;
    }
    return FileName(song.File);
  };
  static const char* const kStates[] = {"Stopped", "Now Playing", "Paused"};
  NowHeading_->setText(QString::fromUtf8(kStates[std::clamp(Now_.State, 0, 2)]));
  NowName_->setText(Q(describe(Now_.Song)));  // wraps onto a second line
  int32_t playing = 0;
  if (TLists* list = Window_.EntryList(); list != nullptr) {
    std::lock_guard lock(list->Mutex());
    if (auto it = ByPath_.find(Now_.Song.File); it != ByPath_.end()) {
      playing = it->second->Reference;
    } else if (const size_t slash = Now_.Song.File.rfind('/'); slash != std::string::npos) {
      // A file of an album that is no entry of its own shows the album's picture.
      const Block file{
          Now_.Song.File.substr(slash + 1), Now_.Song.File.substr(0, slash + 1), ekTrack, 0, nullptr, nullptr};
      if (const Block* album = Albums_.AlbumOf(file)) {
        playing = album->Reference;
      }
    }
  }
  ShowCover(NowCover_, playing);
  std::string time = Clock(Now_.ElapsedAt(now));
  if (Now_.Song.DurationMs != 0) {
    time += " / " + Clock(Now_.Song.DurationMs);
  }
  NowTime_->setText(Q(time));
  for (size_t i = 0; i < NextRows_.size(); ++i) {
    QLabel* label = NextRows_[i];
    if (i < Now_.Next.size()) {
      const QString next = QStringLiteral("Next: ") + Q(describe(Now_.Next[i]));
      label->setText(QFontMetrics(label->font()).elidedText(next, Qt::ElideRight, label->width()));
    } else {
      label->clear();
    }
  }
}

const TCoverIndex& TJukeboxScreen::Covers() {
  if (!CoverIndexValid_) {
    CoverIndex_ = TCoverIndex();
    if (TLists* list = Window_.EntryList(); list != nullptr) {
      std::lock_guard lock(list->Mutex());
      CoverIndex_.Build(*list);
    }
    CoverIndexValid_ = true;
  }
  return CoverIndex_;
}

void TJukeboxScreen::ShowCover(rCoverPlace& place, int32_t reference) {
  if (place.Reference == reference) {
    return;
  }
  place.Reference = reference;
  place.Image.reset();
  PaintCover(place);
  const rCoverQuery query = reference != 0 ? Covers().QueryOf(reference) : rCoverQuery();
  if (query.Empty()) {
    return;
  }
  CoverImages_->Request(query, this, [&place, reference](TCoverImagePtr image) {
    if (place.Reference == reference) {
      place.Image = std::move(image);
      PaintCover(place);
    }
  });
}

void TJukeboxScreen::PaintCover(rCoverPlace& place) {
  const QSize side = place.Label->size();
  if (!place.Image || side.isEmpty()) {
    place.Label->clear();
    return;
  }
  place.Label->setPixmap(
      QPixmap::fromImage(place.Image->Image.scaled(side, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void TJukeboxScreen::ShowPage() {
  if (Rows_.empty()) {
    return;
  }
  const TGridModel& model = Window_.SelectList().Model();
  TLists* list = Window_.EntryList();
  const int32_t rows = model.GridRowCount() - 1;
  const int32_t page = int32_t(Rows_.size());
  const int32_t focus = std::clamp(PageFocus(), 1, std::max(rows, 1));
  const int32_t top = (focus - 1) / page * page + 1;
  struct rRow {
    bool Present = false;
    TEntryKind Kind = ekTrack;
    std::string Text;
  };
  std::vector<rRow> shown(Rows_.size());
  if (list != nullptr) {
    if (!PathIndexValid_) {
      BuildPathIndex();
    }
    std::lock_guard lock(list->Mutex());
    // The album whose tracks run on into the page: the nearest album above it with only its tracks between.
    const Block* album = nullptr;
    const Block* owner = nullptr;
    for (int32_t r = top - 1; r >= 1 && r >= top - 2000; --r) {
      const Block* b = model.Object(r);
      if (b == nullptr) {
        break;
      }
      if (b->Kind == ekAlbum) {
        album = owner == nullptr || owner == b ? b : nullptr;
        break;
      }
      const Block* of = Albums_.AlbumOf(*b);
      if (of == nullptr || (owner != nullptr && of != owner)) {
        break;
      }
      owner = of;
    }
    // An album's tracks stand indented under it for as long as they follow it; a track away from its folder
    // album is named with the album.
    for (int32_t i = 0; i < page && top + i <= rows; ++i) {
      const Block* b = model.Object(top + i);
      if (b == nullptr) {
        album = nullptr;
        continue;
      }
      rRow& row = shown[size_t(i)];
      row.Present = true;
      row.Kind = b->Kind;
      if (b->Kind == ekAlbum) {
        album = b;
        row.Text = EntryText(*b);
        continue;
      }
      const Block* of = Albums_.AlbumOf(*b);
      if (album != nullptr && of == album) {
        row.Text = "      " + EntryText(*b, nullptr, true);
      } else {
        album = nullptr;
        row.Text = EntryText(*b, of);
      }
    }
  }
  for (int32_t i = 0; i < page; ++i) {
    QLabel* label = Rows_[size_t(i)];
    const rRow& e = shown[size_t(i)];
    if (!e.Present) {
      label->clear();
      label->setAutoFillBackground(false);
      continue;
    }
    const std::string& text = e.Text;
    QFont f = label->font();
    f.setBold(e.Kind != ekTrack);
    label->setFont(f);
    const bool selected = top + i == focus;
    QPalette colours = label->palette();
    colours.setColor(QPalette::Window, QColor(240, 180, 40));
    colours.setColor(QPalette::WindowText, selected               ? QColor(16, 16, 24)
                                           : e.Kind == ekPlaylist ? QColor(154, 154, 168)
                                                                  : QColor(235, 235, 235));
    label->setPalette(colours);
    label->setAutoFillBackground(selected);
    label->setText(QFontMetrics(f).elidedText(Q(text), Qt::ElideRight, label->width()));
  }
}

// ---- keys and the pointer

void TJukeboxScreen::MoveSelection(int32_t by) {
  const int32_t rows = Window_.SelectList().Model().GridRowCount() - 1;
  if (rows < 1) {
    return;
  }
  Selected_ = std::clamp(Selected_ + by, 1, rows);
  ShowPage();
}

void TJukeboxScreen::PlaySelection() {
  Window_.RequestPlay(Selected_);
}

void TJukeboxScreen::Navigate(uint8_t key) {
  const int32_t page = std::max(PageRows(), 1);
  switch (key) {
    case nkUp:
      MoveSelection(-1);
      break;
    case nkDown:
      MoveSelection(1);
      break;
    case nkPageUp:
    case nkChannelUp:
      MoveSelection(-page);
      break;
    case nkPageDown:
    case nkChannelDown:
      MoveSelection(page);
      break;
    case nkOk:
      PlaySelection();
      break;
    default:
      break;
  }
}

void TJukeboxScreen::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_F11:
      Return();
      return;
    case Qt::Key_Up:
      Navigate(nkUp);
      return;
    case Qt::Key_Down:
      Navigate(nkDown);
      return;
    case Qt::Key_PageUp:
      Navigate(nkPageUp);
      return;
    case Qt::Key_PageDown:
      Navigate(nkPageDown);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (!event->isAutoRepeat()) {
        Navigate(nkOk);
      }
      return;
    case Qt::Key_P:
      // Someone at the jukebox lets a phone pair, as the window's "Pair A Phone" does; the code shows below.
      if (mods == Qt::NoModifier && !event->isAutoRepeat()) {
        Window_.ButtonPairClick();
      }
      return;
    default:
      break;
  }
  // Digits and the media keys are the handset's, as in the window.
  if (const uint8_t code = KeyboardHandsetCode(event->key()); code != 0 && mods == Qt::NoModifier) {
    Window_.WindowKeys().Post({code, event->isAutoRepeat() ? kaRepeat : kaPress});
    return;
  }
  QWidget::keyPressEvent(event);
}

void TJukeboxScreen::keyReleaseEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if (const uint8_t code = KeyboardHandsetCode(event->key());
      code != 0 && mods == Qt::NoModifier && !event->isAutoRepeat()) {
    Window_.WindowKeys().Post({code, kaRelease});
    return;
  }
  QWidget::keyReleaseEvent(event);
}

void TJukeboxScreen::mouseMoveEvent(QMouseEvent* event) {
  PointerMoved();
  QWidget::mouseMoveEvent(event);
}

void TJukeboxScreen::PointerMoved() {
  unsetCursor();
  PointerTimer_->start();
}

}  // namespace tunorra
