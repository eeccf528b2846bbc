// The main window's controls: built here in their design-time state (names, places, sizes, captions, hints, tab
// order), so that the window's behaviour lives apart from its layout.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <iterator>

#include "app/Grid.h"
#include "app/Logo.h"
#include "app/MainWindow.h"
#include "app/StatusBar.h"
#include "library/Scanner.h"
#include "shell/StatusLine.h"

namespace tunorra {

QCheckBox* TZarvikTunorra::AddCheckBox(QWidget* parent, const char* name, const char* caption, const char* hint,
                                       QRect geometry, uint8_t bit) {
  auto* box = new QCheckBox(QString::fromUtf8(caption), parent);
  box->setObjectName(QString::fromUtf8(name));
  box->setToolTip(QString::fromUtf8(hint));
  box->setGeometry(geometry);
  connect(box, &QCheckBox::toggled, this, [this, box, bit] { RunSettingBoxClick(box, bit); });
  return box;
}

void TZarvikTunorra::CreateControls() {
  setObjectName(QStringLiteral("ZarvikTunorra"));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setWindowTitle(QString::fromUtf8(kWindowTitle));
  setFixedSize(492, 271);
  QFont::insertSubstitutions(
      QStringLiteral("MS Sans Serif"),
      {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
       QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  setFont(font);
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128}) {
    icon.addPixmap(MakeIcon(size));
  }
  setWindowIcon(icon);

  PagesControl_ = new QTabWidget(this);
  PagesControl_->setObjectName(QStringLiteral("PagesControl"));
  PagesControl_->setGeometry(2, 2, 488, 249);
  PagesControl_->setFocusPolicy(Qt::NoFocus);
  PagesControl_->tabBar()->setFocusPolicy(Qt::NoFocus);
  PagesControl_->setUsesScrollButtons(false);

  SheetAlbumsTracks_ = new QWidget;
  SheetAlbumsTracks_->setObjectName(QStringLiteral("SheetAlbumsTracks"));
  PagesControl_->addTab(SheetAlbumsTracks_, QStringLiteral(" &Albums && Tracks "));
  SelectList_ = new TSelectList(SheetAlbumsTracks_);
  SelectList_->setObjectName(QStringLiteral("SelectList"));
  SelectList_->setGeometry(0, 0, 480, 220);
  SelectList_->CanSelect = [this](int32_t row) { return SelectListSelectCell(0, row); };
  connect(SelectList_, &TSelectList::PointerMoved, this,
          [this](Qt::KeyboardModifiers shift, int32_t x, int32_t y) { SelectListMouseMove(shift, x, y); });
  connect(SelectList_, &TSelectList::PointerDoubleClicked, this, [this] { SelectListDblClick(); });
  connect(SelectList_, &TSelectList::KeyTyped, this, [this](char key) { SelectListKeyPress(key); });

  SheetConfiguration_ = new QWidget;
  SheetConfiguration_->setObjectName(QStringLiteral("SheetConfiguration"));
  PagesControl_->addTab(SheetConfiguration_, QStringLiteral(" &Configuration "));

  HandsetKeys_ = new QGroupBox(QStringLiteral("Enable Remote Handset Keys"), SheetConfiguration_);
  HandsetKeys_->setObjectName(QStringLiteral("HandsetKeys"));
  HandsetKeys_->setGeometry(6, 5, 336, 66);
  CheckPlay_ = AddCheckBox(HandsetKeys_, "CheckPlay", "Play", "Remote Handset Play Key", {16, 18, 61, 17}, rsPlay);
  CheckPause_ = AddCheckBox(HandsetKeys_, "CheckPause", "Pause", "Remote Handset Pause Key", {72, 18, 61, 17}, rsPause);
  CheckCue_ = AddCheckBox(HandsetKeys_, "CheckCue", "Cue", "Remote Handset Cue Key", {136, 18, 61, 17}, rsCue);
  CheckForward_ = AddCheckBox(HandsetKeys_, "CheckForward", "Forward", "Remote Handset Fast Forward Key",
                              {200, 18, 61, 17}, rsForward);
  CheckPower_ =
      AddCheckBox(HandsetKeys_, "CheckPower", "Power", "Remote Handset Power Key", {264, 18, 61, 17}, rsPower);
  CheckStop_ = AddCheckBox(HandsetKeys_, "CheckStop", "Stop", "Remote Handset Stop Key", {16, 40, 61, 17}, rsStop);
  CheckVolume_ =
      AddCheckBox(HandsetKeys_, "CheckVolume", "Volume", "Remote Handset Volume Keys", {72, 40, 61, 17}, rsVolume);
  CheckReview_ =
      AddCheckBox(HandsetKeys_, "CheckReview", "Review", "Remote Handset Review Key", {136, 40, 61, 17}, rsReview);
  CheckRewind_ =
      AddCheckBox(HandsetKeys_, "CheckRewind", "Rewind", "Remote Handset Rewind Key", {200, 40, 61, 17}, rsRewind);
  CheckNumbers_ =
      AddCheckBox(HandsetKeys_, "CheckNumbers", "Numbers", "Remote Handset Number Keys", {264, 40, 61, 17}, rsNumbers);

  SystemSettings_ = new QGroupBox(QStringLiteral("System Settings"), SheetConfiguration_);
  SystemSettings_->setObjectName(QStringLiteral("SystemSettings"));
  SystemSettings_->setGeometry(6, 79, 336, 44);
  CheckShutdown_ = AddCheckBox(SystemSettings_, "CheckShutdown", "Shutdown",
                               "On Remote Handset Power Off, Power Off The Computer", {16, 18, 73, 17}, rsShutdown);
  CheckTracks_ = AddCheckBox(SystemSettings_, "CheckTracks", "Tracks Only",
                             "Only Allow Tracks, Ignor Albums & Playlists", {110, 18, 81, 17}, rsTracksOnly);
  const QString portHint = QStringLiteral("COM Port The Remote Handset Is Connected To");
  Label1_ = new QLabel(QStringLiteral("Remote On"), SystemSettings_);
  Label1_->setObjectName(QStringLiteral("Label1"));
  Label1_->setTextFormat(Qt::PlainText);
  Label1_->setGeometry(208, 19, 54, 13);
  Label1_->setToolTip(portHint);
  ComboPort_ = new QComboBox(SystemSettings_);
  ComboPort_->setObjectName(QStringLiteral("ComboPort"));
  ComboPort_->setGeometry(268, 15, 58, 21);
  ComboPort_->setEditable(true);
  ComboPort_->setInsertPolicy(QComboBox::NoInsert);
  ComboPort_->addItems(
      {QStringLiteral("COM 1"), QStringLiteral("COM 2"), QStringLiteral("COM 3"), QStringLiteral("COM 4")});
  ComboPort_->setCurrentIndex(-1);
  ComboPort_->setToolTip(portHint);
  connect(ComboPort_, &QComboBox::activated, this, [this] { ComboPortChange(); });
  connect(ComboPort_->lineEdit(), &QLineEdit::textEdited, this, [this] { ComboPortChange(); });

  Scanning_ = new QGroupBox(QStringLiteral("&Scan For Albums && Tracks"), SheetConfiguration_);
  Scanning_->setObjectName(QStringLiteral("Scanning"));
  Scanning_->setGeometry(6, 132, 336, 48);
  EditScanPath_ = new QLineEdit(Scanning_);
  EditScanPath_->setObjectName(QStringLiteral("EditScanPath"));
  EditScanPath_->setGeometry(8, 18, 217, 21);
  EditScanPath_->setToolTip(QStringLiteral("Enter Path Of Music Directory Or A Specific Track"));
  ButtonScan_ = new QPushButton(QString::fromUtf8(kStartScanCaption), Scanning_);
  ButtonScan_->setObjectName(QStringLiteral("ButtonScan"));
  ButtonScan_->setGeometry(236, 15, 89, 25);
  ButtonScan_->setToolTip(QStringLiteral("Scan For Albums & Tracks"));
  ButtonScan_->setDefault(true);
  connect(ButtonScan_, &QPushButton::clicked, this, [this] { ButtonScanClick(); });

  ButtonSave_ = new QPushButton(QStringLiteral("Save Track-List"), SheetConfiguration_);
  ButtonSave_->setObjectName(QStringLiteral("ButtonSave"));
  ButtonSave_->setGeometry(6, 190, 104, 25);
  ButtonSave_->setToolTip(QStringLiteral("Save Updates To Albums & Tracks List"));
  connect(ButtonSave_, &QPushButton::clicked, this, [this] { ButtonSaveClick(); });
  ButtonOutput_ = new QPushButton(QStringLiteral("Spool Track-List"), SheetConfiguration_);
  ButtonOutput_->setObjectName(QStringLiteral("ButtonOutput"));
  ButtonOutput_->setGeometry(122, 190, 104, 25);
  ButtonOutput_->setToolTip(QStringLiteral("Spool Albums & Tracks List To 'Albums & Tracks.txt'  On The Desktop"));
  connect(ButtonOutput_, &QPushButton::clicked, this, [this] { ButtonOutputClick(); });
  ButtonVolume_ = new QPushButton(QStringLiteral("Master Volume"), SheetConfiguration_);
  ButtonVolume_->setObjectName(QStringLiteral("ButtonVolume"));
  ButtonVolume_->setGeometry(238, 190, 104, 25);
  ButtonVolume_->setToolTip(QString::fromUtf8(kVolumeHintDesign));
  connect(ButtonVolume_, &QPushButton::clicked, this, [this] { ButtonVolumeClick(); });
  // Under the logo, the one free place: pairing a further phone once one is paired, without the command line.
  ButtonPair_ = new QPushButton(QStringLiteral("Pair A Phone"), SheetConfiguration_);
  ButtonPair_->setObjectName(QStringLiteral("ButtonPair"));
  ButtonPair_->setGeometry(361, 190, 104, 25);
  ButtonPair_->setToolTip(QStringLiteral("Open Web Remote Pairing And Show Its Code On The Status Line"));
  ButtonPair_->setEnabled(false);  // until the web remote listens
  connect(ButtonPair_, &QPushButton::clicked, this, [this] { ButtonPairClick(); });
  for (QPushButton* button : {ButtonScan_, ButtonSave_, ButtonOutput_, ButtonVolume_, ButtonPair_}) {
    button->setAutoDefault(true);  // Enter presses the button that has the focus
  }

  Image1_ = new QLabel(SheetConfiguration_);
  Image1_->setObjectName(QStringLiteral("Image1"));
  Image1_->setGeometry(348, 56, 130, 105);
  Image1_->setAlignment(Qt::AlignCenter);
  Image1_->setPixmap(MakeLogo());
  Image1_->setToolTip(QString::fromUtf8(kCreditText));

  StatusBar_ = new TStatusBar(this);
  StatusBar_->setObjectName(QStringLiteral("StatusBar"));
  StatusBar_->setGeometry(0, 252, 492, 19);

  Main_ = new QTimer(this);
  Main_->setObjectName(QStringLiteral("Main"));
  Main_->setInterval(100);
  connect(Main_, &QTimer::timeout, this, &TZarvikTunorra::MainTimer);

  FitFontToCaptions();
  Measure_ = std::make_unique<TTextMeasure>(StatusBar_->font());  // the final font, once narrowed
  Status_.SetMeasure([measure = Measure_.get()](std::string_view text) { return measure->Width(text); });

  // The page control takes no part; hidden pages are skipped.
  QWidget* order[] = {SelectList_,   EditScanPath_, ButtonScan_,    ButtonSave_,   ButtonOutput_,
                      ButtonVolume_, ButtonPair_,   CheckPlay_,     CheckStop_,    CheckPause_,
                      CheckVolume_,  CheckCue_,     CheckReview_,   CheckForward_, CheckRewind_,
                      CheckPower_,   CheckNumbers_, CheckShutdown_, CheckTracks_,  ComboPort_};
  for (size_t i = 0; i + 1 < std::size(order); ++i) {
    setTabOrder(order[i], order[i + 1]);
  }
}

void TZarvikTunorra::FitFontToCaptions() {
  // The controls keep their sizes, which were made for a narrow 8-point face; a wider face is narrowed just
  // enough that every check box and label caption fits in its control.
  QFont font = this->font();
  const QFontMetrics metrics(font);
  int stretch = 100;
  auto need = [&](QWidget* control, const QString& caption) {
    const int text = metrics.horizontalAdvance(caption);
    const int room = control->width() - (control->sizeHint().width() - text);
    if (text > room && text > 0) {
      stretch = std::min(stretch, 100 * room / text);
    }
  };
  for (QCheckBox* check : findChildren<QCheckBox*>()) {
    need(check, check->text());
  }
  need(Label1_, Label1_->text());
  if (stretch < 100) {
    font.setStretch(std::max(stretch, 60));
    setFont(font);
  }
}

}  // namespace tunorra
