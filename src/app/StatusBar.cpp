#include "app/StatusBar.h"

#include <atomic>
#include <memory>

namespace tunorra {

TStatusBar::TStatusBar(QWidget* parent) : QWidget(parent) {
  for (int i = 0; i < 2; ++i) {
    auto* panel = new QLabel(this);
    panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    panel->setTextFormat(Qt::PlainText);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setIndent(2);
    panel->setAlignment(Qt::AlignVCenter | (i == 0 ? Qt::AlignLeft : Qt::AlignHCenter));
    Panels_[i] = panel;
  }
}

void TStatusBar::SetPanelText(int panel, const QString& text) {
  Panels_[panel]->setText(text);
}

QString TStatusBar::PanelText(int panel) const {
  return Panels_[panel]->text();
}

void TStatusBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Panels_[0]->setGeometry(0, 0, kPanel0Width, height());
  Panels_[1]->setGeometry(kPanel0Width, 0, width() - kPanel0Width, height());
}

namespace {

std::atomic<uint64_t> NextSerial{1};

// One thread's own copy of a measured font.
struct rThreadMetrics {
  uint64_t Serial = 0;
  std::unique_ptr<QFontMetrics> Metrics;
};
thread_local rThreadMetrics ThreadMetrics;

}  // namespace

TTextMeasure::TTextMeasure(const QFont& font)
    : Font_(font),
      Metrics_(font),
      Description_(font.toString()),
      Owner_(std::this_thread::get_id()),
      Serial_(NextSerial.fetch_add(1)) {}

int32_t TTextMeasure::Width(std::string_view utf8) const {
  const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
  if (std::this_thread::get_id() == Owner_) {
    return Metrics_.horizontalAdvance(text);
  }
  if (ThreadMetrics.Serial != Serial_) {
    QFont copy{QString()};  // a font object of this thread's own, not sharing the window's
    copy.fromString(Description_);
    ThreadMetrics.Metrics = std::make_unique<QFontMetrics>(copy);
    ThreadMetrics.Serial = Serial_;
  }
  return ThreadMetrics.Metrics->horizontalAdvance(text);
}

}  // namespace tunorra
