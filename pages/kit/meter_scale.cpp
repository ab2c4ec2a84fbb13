/*
 * Draws a dB scale beside a level bar, taking its marks from the reference TSRLevelBar's LED
 * geometry so ticks line up with the LEDs. MarkY turns a dB value into an LED edge of the bar and
 * maps it into this widget's coordinates; -1 means no mark. paintEvent first draws minor ticks,
 * then labelled major ticks on both edges. Label colours follow the bar's low and mid colour
 * ranges. Mouse events pass through the widget.
 */
#include "pages/kit/meter_scale.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

#include "controls/level_scale.h"
#include "controls/sr_level_bar.h"

namespace mpu::pages {

TMeterScale::TMeterScale(const TSRLevelBar& reference, QWidget* parent, bool onDarkPanel)
    : QWidget(parent), FReference(reference), FOnDarkPanel(onDarkPanel) {
  QFont f = font();
  // pointSizeF is -1 for a font set in pixels, so only a point-sized font is shrunk to 80%.
  if (f.pointSizeF() > 0) f.setPointSizeF(f.pointSizeF() * 0.8);
  setFont(f);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize TMeterScale::sizeHint() const {
  const QFontMetrics fm(font());
  // The width fits the widest label, "-50", with a major tick and a 2-pixel gap on each side, plus
  // 2 pixels.
  return {fm.horizontalAdvance(QStringLiteral("-50")) + 2 * (kMajorTick + 2) + 2, 100};
}

QSize TMeterScale::minimumSizeHint() const { return {sizeHint().width(), 40}; }

void TMeterScale::paintEvent(QPaintEvent*) {
  const std::vector<TSRLevelLed>& leds = FReference.Leds();
  if (leds.empty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, false);
  const QFontMetrics fm(font());
  const int textHeight = fm.ascent();
  const double min = FReference.Min();
  const QColor text = palette().color(QPalette::WindowText);
  const QColor minorTick = FOnDarkPanel ? QColor(0x6A, 0x74, 0x80) : palette().color(QPalette::Mid);
  const QColor majorTick = FOnDarkPanel ? QColor(0xA8, 0xB2, 0xBE) : text;
  const QColor lowText = FOnDarkPanel ? QColor(0xC8, 0xD0, 0xD8) : text;
  const QColor midText = FOnDarkPanel ? QColor(0xEC, 0xD8, 0x5C) : QColor(0x8A, 0x6A, 0x00);
  const QColor highText = FOnDarkPanel ? QColor(0xFF, 0x78, 0x70) : QColor(0xC0, 0x18, 0x18);
  const QColor zeroText = FOnDarkPanel ? QColor(Qt::white) : text;

  // Minor marks: every dB in the 0.5 dB section, every 5 dB elsewhere.
  for (int db = static_cast<int>(std::ceil(min)); db <= static_cast<int>(FReference.Max()); ++db) {
    const bool fine = db >= 0;
    // In C++ a negative value's remainder is 0 or negative. So -45 passes this test and -47
    // (remainder -2) is skipped.
    if (!fine && db % 5 != 0) continue;
    const int y = MarkY(db);
    if (y < 0) continue;
    painter.setPen(minorTick);
    painter.drawLine(0, y, kMinorTick - 1, y);
    painter.drawLine(width() - kMinorTick, y, width() - 1, y);
  }

  // Labelled marks, top down; a label that would touch the one above is
  // left out (a small window keeps fewer numbers, never overlapping ones).
  static constexpr int kLabels[] = {20, 15, 10, 5, 0, -5, -10, -15, -20, -25, -30, -40, -50};
  int lastBottom = -1000;
  for (const int db : kLabels) {
    const int y = MarkY(db);
    if (y < 0) continue;
    painter.setPen(majorTick);
    painter.drawLine(0, y, kMajorTick - 1, y);
    painter.drawLine(width() - kMajorTick, y, width() - 1, y);
    // The clamp keeps a label inside the widget at the top and bottom edges. std::max keeps the
    // range valid when the widget is shorter than one line of text.
    const int top = std::clamp(y - textHeight / 2, 0, std::max(0, height() - textHeight));
    // The tick above is drawn even when its label is skipped. Example with textHeight 10: a label
    // at y 10 has top 5 and lastBottom 15. A label at y 14 has top 9, which is less than 17, so it
    // is skipped.
    if (top < lastBottom + 2) continue;
    lastBottom = top + textHeight;
    QColor color = lowText;
    // Example with Min -50, low range 40 and mid range 10: labels above 0 use the high colour,
    // labels above -10 use the mid colour, and the rest use the low colour.
    if (db > min + FReference.LowColors().Range + FReference.MidColors().Range)
      color = highText;
    else if (db > min + FReference.LowColors().Range)
      color = midText;
    QFont f = font();
    f.setBold(db == 0);
    painter.setFont(f);
    painter.setPen(db == 0 ? zeroText : color);
    painter.drawText(QRect(0, top, width(), textHeight), Qt::AlignHCenter | Qt::AlignBaseline | Qt::AlignTop,
                     QString::number(db));
  }
}

int TMeterScale::MarkY(double db) const {
  const std::vector<TSRLevelLed>& leds = FReference.Leds();
  QRect led;
  int y = 0;
  // The 1e-6 tolerance lets a value equal to Min, after rounding, still land on the bottom row of
  // LED 0.
  if (db <= FReference.Min() + 1e-6) {
    led = FReference.LedRect(0);
    if (led.isEmpty()) return -1;
    y = led.bottom();
  } else {
    // A level that LevelLedIndex cannot place on any LED, or an LED with no area yet (before
    // layout), gives no mark.
    const int index = LevelLedIndex(leds, db);
    if (index < 0) return -1;
    led = FReference.LedRect(index);
    if (led.isEmpty()) return -1;
    // The gap above an LED belongs to it; the mark sits on the LED's top row.
    y = led.top();
  }
  // The mapping goes through global coordinates because the bar and the scale need not share a
  // parent.
  return mapFromGlobal(FReference.mapToGlobal(QPoint(0, y))).y();
}

}  // namespace mpu::pages
