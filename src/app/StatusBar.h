#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <string_view>
#include <thread>

namespace tunorra {

// The window's status bar: two panels side by side, panel 0 (420 pixels, text on the left) and panel 1 (the
// rest, text centred). Texts are shown as they are: no markup, '&' is a plain character. Window's thread only.
class TStatusBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPanel0Width = 420;

  explicit TStatusBar(QWidget* parent);
  void SetPanelText(int panel, const QString& text);
  QString PanelText(int panel) const;
  QLabel* Panel(int panel) const { return Panels_[panel]; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QLabel* Panels_[2];
};

// Measures texts in pixels of one font on any thread. The constructing thread measures with the font itself;
// every other thread measures with a copy of its own, made from the font's description the first time that
// thread asks, because Qt's font objects may be used on several threads but one object not on two at once.
class TTextMeasure {
 public:
  explicit TTextMeasure(const QFont& font);  // on the window's thread
  int32_t Width(std::string_view utf8) const;

 private:
  const QFont Font_;
  const QFontMetrics Metrics_;  // the constructing thread's
  const QString Description_;
  const std::thread::id Owner_;
  const uint64_t Serial_;
};

}  // namespace tunorra
