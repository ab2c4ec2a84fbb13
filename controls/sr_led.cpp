/*
 * Paints an LED lamp with an optional caption. The lamp is the largest square the widget holds,
 * centred when there are no captions and at the left edge when there is one. The text ShownCaption
 * returns is drawn to its right. The lamp is lit only when checked and enabled. Setters repaint
 * only on a real change, and caption changes also update the size hint.
 */
#include "controls/sr_led.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>

namespace mpu {

TSRLED::TSRLED(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

TSRLED::~TSRLED() = default;

void TSRLED::SetChecked(bool value) {
  if (value == FChecked) return;
  FChecked = value;
  update();
}

void TSRLED::SetLedColor(const QColor& value) {
  // Invalid colours are refused; the old colour stays.
  if (!value.isValid() || value == FLedColor) return;
  FLedColor = value;
  update();
}

void TSRLED::SetCaption(const QString& value) {
  if (value == FCaption) return;
  FCaption = value;
  updateGeometry();
  update();
}

void TSRLED::SetCaptionOff(const QString& value) {
  if (value == FCaptionOff) return;
  FCaptionOff = value;
  updateGeometry();
  update();
}

QRect TSRLED::LampRect() const {
  const int side = std::max(0, std::min(width(), height()));
  // With either caption set the lamp sits at the left, so the text starts right after it.
  const int x = FCaption.isEmpty() && FCaptionOff.isEmpty() ? (width() - side) / 2 : 0;
  return {x, (height() - side) / 2, side, side};
}

QSize TSRLED::sizeHint() const {
  const QFontMetrics fm(font());
  // The side is 18 or the font height plus 4, whichever is larger. The width adds a 3-pixel gap,
  // the wider caption and 2: side 20 with captions 30 and 45 gives 70.
  const int side = std::max(18, fm.height() + 4);
  if (FCaption.isEmpty() && FCaptionOff.isEmpty()) return {side, side};
  // Room for both captions, so that the LED keeps its size.
  return {side + 3 + std::max(fm.horizontalAdvance(FCaption), fm.horizontalAdvance(FCaptionOff)) + 2, side};
}

QSize TSRLED::minimumSizeHint() const { return {8, 8}; }

void TSRLED::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) updateGeometry();
  if (event->type() == QEvent::EnabledChange) update();
  QWidget::changeEvent(event);
}

// Below lightness 128 the window counts as dark.
QColor LedRimColor(const QPalette& palette) {
  // A dark rim on a light window; on a dark one a light rim, so that a lamp
  // that is off still shows where it is.
  return palette.color(QPalette::Window).lightness() < 128 ? QColor(255, 255, 255, 110) : QColor(0, 0, 0, 170);
}

void TSRLED::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QRect square = LampRect();
  // A square narrower than 3 pixels draws no lamp, though the caption is still drawn.
  if (square.width() >= 3) {
    const QPointF centre = QRectF(square).center();
    const qreal outer = square.width() / 2.0;     // glow reaches the square's edge
    // The lens is 72% of the half side and at least 1.5 pixels. A 20-pixel square gives an outer
    // radius of 10 and a lens of 7.2.
    const qreal lens = std::max(1.5, outer * 0.72);  // the lamp itself
    const bool lit = FChecked && isEnabled();
    const QColor base = FLedColor;

    if (lit) {
      QRadialGradient glow(centre, outer);
      QColor inner = base;
      inner.setAlpha(150);
      QColor clear = base;
      clear.setAlpha(0);
      glow.setColorAt(0.0, inner);
      // The glow stays solid out to the lens edge, then fades to clear at the square's edge.
      glow.setColorAt(lens / outer, inner);
      glow.setColorAt(1.0, clear);
      painter.setPen(Qt::NoPen);
      painter.setBrush(glow);
      painter.drawEllipse(centre, outer, outer);
    }

    // Lens: lit from the upper left, brighter in the middle when on.
    const QColor body = lit ? base : base.darker(420);
    QRadialGradient shade(centre, lens, centre - QPointF(lens * 0.35, lens * 0.35));
    shade.setColorAt(0.0, lit ? base.lighter(175) : base.darker(260));
    shade.setColorAt(0.6, body);
    shade.setColorAt(1.0, body.darker(lit ? 135 : 160));
    painter.setBrush(shade);
    // The rim is an eighth of the lens radius and at least 1 pixel.
    painter.setPen(QPen(LedRimColor(palette()), std::max(1.0, lens / 8.0)));
    painter.drawEllipse(centre, lens, lens);

    // Specular highlight.
    QColor shine(255, 255, 255, lit ? 170 : 60);
    // An elliptical highlight up-left of the centre, 42% of the lens wide and 32% tall.
    QRadialGradient spot(centre - QPointF(lens * 0.3, lens * 0.38), lens * 0.42);
    spot.setColorAt(0.0, shine);
    shine.setAlpha(0);
    spot.setColorAt(1.0, shine);
    painter.setPen(Qt::NoPen);
    painter.setBrush(spot);
    painter.drawEllipse(centre - QPointF(lens * 0.3, lens * 0.38), lens * 0.42, lens * 0.32);
  }

  if (!ShownCaption().isEmpty()) {
    // The text starts 4 pixels right of the lamp square, even when the lamp itself was too small
    // to draw.
    const QRect text(square.right() + 4, 0, width() - square.right() - 4, height());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, ShownCaption());
  }
}

}  // namespace mpu
