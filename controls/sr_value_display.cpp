/*
 * Formats one float into a fixed-layout readout string and paints it right-aligned on a dark
 * rounded panel. Each setter that changes the value, the format or the floor runs Reformat, which
 * builds the new text and stores it in FText, then asks for a repaint, and for a relayout when the
 * text grew. sizeHint and paintEvent read only FText and the format settings. The paint picks the
 * largest bold fixed-pitch font that fits the height, then shrinks it a pixel at a time until the
 * text fits the width.
 */
#include "controls/sr_value_display.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace mpu {

// printf pads the magnitude with leading spaces, those become zeros, and the sign goes in front;
// e.g. -4.5 with width 4 and precision 1 gives " 4.5", then "04.5", then "-04.5". A small negative
// value that rounds to zero keeps its sign, e.g. -0.01 reads "-00.0".
QString FormatDisplayValue(float value, int minWidth, int precision, const QString& unitText) {
  minWidth = std::clamp(minWidth, 0, TSRValueDisplay::kMaxMinWidth);
  precision = std::clamp(precision, 0, TSRValueDisplay::kMaxPrecision);
  char digits[64];
  std::snprintf(digits, sizeof digits, "%*.*f", minWidth, precision, std::fabs(static_cast<double>(value)));
  QString text = QString::fromLatin1(digits);
  text.replace(QLatin1Char(' '), QLatin1Char('0'));
  if (value < 0.0f) text.prepend(QLatin1Char('-'));
  return text + unitText;
}

// The vertical policy is fixed, so the height comes from sizeHint; Reformat builds the first text,
// "00.0" for the default value 0, width 4 and precision 1.
TSRValueDisplay::TSRValueDisplay(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  Reformat();
}

TSRValueDisplay::~TSRValueDisplay() = default;

void TSRValueDisplay::SetFloor(float floor, const QString& text) {
  FFloor = floor;
  FFloorText = text;
  Reformat();
}

// The floor text is used only when one is set; e.g. with floor -90 and text "-inf", both -90 and
// -120 read "-inf" plus the unit. An unchanged text returns before any repaint.
void TSRValueDisplay::Reformat() {
  const QString text = !FFloorText.isEmpty() && FValue <= FFloor
                            ? FFloorText + FUnitText
                            : FormatDisplayValue(FValue, FMinWidth, FPrecision, FUnitText);
  if (text == FText) return;
  const bool longer = text.size() > FText.size();
  FText = text;
  if (longer) updateGeometry();
  update();
}

void TSRValueDisplay::SetValue(float value) {
  // Non-finite values and repeats return before Reformat, so NaN never reaches the formatter and
  // an unchanged value costs no repaint.
  if (!std::isfinite(value) || value == FValue) return;
  FValue = value;
  Reformat();
}

void TSRValueDisplay::SetUnitText(const QString& value) {
  if (value == FUnitText) return;
  FUnitText = value;
  Reformat();
  // Reformat asks for a relayout only when the text got longer, but sizeHint also counts the
  // unit's length, so the geometry is refreshed here in every case.
  updateGeometry();
}

bool TSRValueDisplay::SetMinWidth(int value) {
  // Out-of-range values leave the format unchanged and return false; the accepted range is the
  // same one FormatDisplayValue clamps to.
  if (value < 0 || value > kMaxMinWidth) return false;
  FMinWidth = value;
  Reformat();
  updateGeometry();
  return true;
}

bool TSRValueDisplay::SetPrecision(int value) {
  if (value < 0 || value > kMaxPrecision) return false;
  FPrecision = value;
  Reformat();
  updateGeometry();
  return true;
}

void TSRValueDisplay::SetTextColor(const QColor& value) {
  if (!value.isValid()) return;
  FTextColor = value;
  update();
}

void TSRValueDisplay::SetBackgroundColor(const QColor& value) {
  if (!value.isValid()) return;
  FBackgroundColor = value;
  update();
}

QFont TSRValueDisplay::DisplayFont(int pixelSize) const {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setStyleHint(QFont::Monospace);
  font.setBold(true);
  font.setPixelSize(std::max(6, pixelSize));
  return font;
}

QSize TSRValueDisplay::sizeHint() const {
  // Room for the widest value of the current format: a sign, MinWidth
  // characters and the unit.
  const QFont font = DisplayFont(15);
  const QFontMetrics fm(font);
  // Takes the larger of the current text's length and a sign, the wider of MinWidth and Precision
  // plus a digit and the point, and the unit; e.g. MinWidth 4, Precision 1 and unit "dB" give 1 +
  // max(4, 3) + 2 = 7 characters, measured as '8's at 15 pixels, plus margins.
  const int chars = std::max(static_cast<int>(FText.size()), 1 + std::max(FMinWidth, FPrecision + 2) +
                                                                 static_cast<int>(FUnitText.size()));
  return {fm.horizontalAdvance(QString(chars, QLatin1Char('8'))) + 12, fm.height() + 8};
}

QSize TSRValueDisplay::minimumSizeHint() const { return {24, 14}; }

void TSRValueDisplay::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) update();
  QWidget::changeEvent(event);
}

void TSRValueDisplay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (width() < 2 || height() < 2) return;
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // At most 3 pixels, less on short widgets, so the corners fit the height.
  const qreal radius = std::min(3.0, height() / 6.0);
  painter.setPen(QPen(QColor(0, 0, 0), 1.0));
  painter.setBrush(FBackgroundColor);
  painter.drawRoundedRect(frame, radius, radius);
  painter.setPen(QPen(QColor(255, 255, 255, 40), 1.0));
  painter.drawLine(QPointF(frame.left() + radius, frame.bottom() - 0.5),
                   QPointF(frame.right() - radius, frame.bottom() - 0.5));

  // The largest font that fits the height, shrunk until the text fits the width.
  const QRect area = rect().adjusted(5, 2, -5, -2);
  if (area.width() <= 0 || area.height() <= 0) return;
  // Starts at 82% of the text area's height, never below 6 pixels; the loop stops at 6 even when
  // the text is still wider than the area.
  int pixelSize = std::max(6, static_cast<int>(area.height() * 0.82));
  QFont font = DisplayFont(pixelSize);
  while (pixelSize > 6 && QFontMetrics(font).horizontalAdvance(FText) > area.width()) {
    --pixelSize;
    font = DisplayFont(pixelSize);
  }
  painter.setFont(font);

  QColor textColor = FTextColor;
  // Disabled text keeps its colour at low alpha; changeEvent repaints when the enabled state
  // changes.
  if (!isEnabled()) textColor.setAlpha(90);
  painter.setPen(textColor);
  painter.drawText(area, Qt::AlignRight | Qt::AlignVCenter, FText);
}

}  // namespace mpu
