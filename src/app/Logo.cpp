#include "app/Logo.h"

#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace tunorra {
namespace {

const QColor kDeep(0x1d, 0x2b, 0x53);
const QColor kTeal(0x12, 0x8c, 0x8c);
const QColor kGold(0xf2, 0xb6, 0x3c);

// A handset: a rounded body with a window for the infra-red eye and a keypad, within `r`.
void DrawHandset(QPainter& p, const QRectF& r) {
  p.setPen(QPen(QColor(0x0b, 0x12, 0x26), r.width() / 20));
  p.setBrush(QColor(0x2f, 0x36, 0x48));
  p.drawRoundedRect(r, r.width() / 4, r.width() / 4);
  const qreal unit = r.width() / 6;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xd9, 0x3b, 0x3b));
  p.drawEllipse(QPointF(r.center().x(), r.top() + unit * 1.2), unit * 0.6, unit * 0.6);
  p.setBrush(QColor(0xe8, 0xec, 0xf2));
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 3; ++col) {
      const QPointF c(r.left() + unit * (1.5 + col * 1.5), r.top() + unit * (2.8 + row * 1.45));
      if (c.y() + unit * 0.4 < r.bottom()) {
        p.drawEllipse(c, unit * 0.45, unit * 0.45);
      }
    }
  }
}

// A pair of beamed quavers with its top-left corner at `at`, `h` pixels high.
void DrawNote(QPainter& p, QPointF at, qreal h) {
  const qreal w = h * 0.8;
  p.setPen(Qt::NoPen);
  p.setBrush(kGold);
  const qreal headR = h * 0.14;
  const QPointF head1(at.x() + headR, at.y() + h - headR);
  const QPointF head2(at.x() + w - headR, at.y() + h - headR * 1.6);
  p.drawEllipse(head1, headR * 1.25, headR);
  p.drawEllipse(head2, headR * 1.25, headR);
  const qreal stem = h * 0.06;
  p.drawRect(QRectF(head1.x() + headR * 1.0, at.y() + h * 0.18, stem, head1.y() - at.y() - h * 0.18));
  p.drawRect(QRectF(head2.x() + headR * 1.0, at.y() + h * 0.06, stem, head2.y() - at.y() - h * 0.06));
  QPainterPath beam;
  beam.moveTo(head1.x() + headR, at.y() + h * 0.18);
  beam.lineTo(head2.x() + headR + stem, at.y() + h * 0.06);
  beam.lineTo(head2.x() + headR + stem, at.y() + h * 0.2);
  beam.lineTo(head1.x() + headR, at.y() + h * 0.32);
  beam.closeSubpath();
  p.drawPath(beam);
}

}  // namespace

QPixmap MakeLogo() {
  QImage image(120, 100, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 120, 100);
  sky.setColorAt(0, kDeep);
  sky.setColorAt(1, kTeal);
  p.setPen(Qt::NoPen);
  p.setBrush(sky);
  p.drawRoundedRect(QRectF(0.5, 0.5, 119, 99), 10, 10);

  DrawHandset(p, QRectF(12, 10, 30, 62));
  DrawNote(p, QPointF(58, 14), 48);

  QFont name(QStringLiteral("Sans Serif"));
  name.setStyleHint(QFont::SansSerif);
  name.setPixelSize(17);
  name.setBold(true);
  p.setFont(name);
  p.setPen(Qt::white);
  p.drawText(QRectF(0, 74, 120, 22), Qt::AlignCenter, QStringLiteral("Tunorra"));
  p.end();
  return QPixmap::fromImage(image);
}

QPixmap MakeIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  QLinearGradient sky(0, 0, s, s);
  sky.setColorAt(0, kDeep);
  sky.setColorAt(1, kTeal);
  p.setPen(Qt::NoPen);
  p.setBrush(sky);
  p.drawRoundedRect(QRectF(s * 0.03, s * 0.03, s * 0.94, s * 0.94), s * 0.18, s * 0.18);
  DrawHandset(p, QRectF(s * 0.14, s * 0.14, s * 0.3, s * 0.72));
  DrawNote(p, QPointF(s * 0.5, s * 0.22), s * 0.5);
  p.end();
  return QPixmap::fromImage(image);
}

}  // namespace tunorra
