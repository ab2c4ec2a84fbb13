/*
 * Draws and drives a vertical fader. A TSRFaderScale maps values to thumb pixels over the travel,
 * which is the height minus the thumb height. FThumbPixel is the thumb's offset from the bottom,
 * and FPosition is its value. Each setter copies the scale, changes one field and passes the copy
 * to ApplyScale, which checks it, re-snaps the position and re-places the thumb. A drag sets the
 * pixel first and derives the value from it. Code-set positions place the pixel from the value.
 * All geometry shares one layout: an optional label column at the left and the track centred in
 * the rest.
 */
#include "controls/sr_fader.h"

#include <QCursor>
#include <QEvent>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace mpu {
namespace {

// Labels are never drawn on a fader narrower than this.
constexpr int kMinWidthForLabels = 52;

QFont LabelFont(const QFont& base) {
  QFont font = base;
  // Uses 80% of the widget font but never below 6 points. For example, 9 pt gives 7.2 pt. A font
  // sized in pixels reports -1, so it gets 6.
  font.setPointSizeF(std::max(6.0, base.pointSizeF() * 0.8));
  return font;
}

QString LabelText(double value) {
  const long rounded = std::lround(value);
  if (rounded > 0) return QStringLiteral("+%1").arg(rounded);
  return QString::number(rounded);
}

// Refuses non-finite bounds or ranges, a Min not below Max, negative ranges or percentages, and
// percentages over 100 together (Mid 60 with TopRight 50 fails). StepSize is not checked here.
bool ScaleUsable(const TSRFaderScale& s) {
  for (const double v : {s.Min, s.Max, s.BottomLeftRange, s.MidRange, s.TopRightRange})
    if (!std::isfinite(v)) return false;
  if (!(s.Min < s.Max)) return false;
  if (s.BottomLeftRange < 0.0 || s.MidRange < 0.0 || s.TopRightRange < 0.0) return false;
  if (s.MidPercentage < 0 || s.TopRightPercentage < 0) return false;
  return s.MidPercentage + s.TopRightPercentage <= 100;
}

}  // namespace

TSRFader::TSRFader(QWidget* parent) : QWidget(parent) {
  // Starts at Min of the default scale rather than the member's initial -70.
  FPosition = static_cast<float>(FScale.Min);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  setCursor(Qt::SizeVerCursor);
}

TSRFader::~TSRFader() = default;

bool TSRFader::ApplyScale(const TSRFaderScale& scale) {
  if (!ScaleUsable(scale)) return false;
  FScale = scale;
  // The position follows silently into the new range and step.
  FPosition = static_cast<float>(std::clamp(RoundToStep(FPosition, FScale.StepSize), FScale.Min, FScale.Max));
  if (!FDragging) PlaceThumb();
  update();
  return true;
}

bool TSRFader::SetMin(double value) {
  TSRFaderScale s = FScale;
  s.Min = value;
  return ApplyScale(s);
}

bool TSRFader::SetMax(double value) {
  TSRFaderScale s = FScale;
  s.Max = value;
  return ApplyScale(s);
}

bool TSRFader::SetBottomLeftRange(double value) {
  TSRFaderScale s = FScale;
  s.BottomLeftRange = value;
  return ApplyScale(s);
}

bool TSRFader::SetMidRange(double value) {
  TSRFaderScale s = FScale;
  s.MidRange = value;
  return ApplyScale(s);
}

bool TSRFader::SetTopRightRange(double value) {
  TSRFaderScale s = FScale;
  s.TopRightRange = value;
  return ApplyScale(s);
}

bool TSRFader::SetMidPercentage(int value) {
  TSRFaderScale s = FScale;
  s.MidPercentage = value;
  return ApplyScale(s);
}

bool TSRFader::SetTopRightPercentage(int value) {
  TSRFaderScale s = FScale;
  s.TopRightPercentage = value;
  return ApplyScale(s);
}

void TSRFader::SetStepSize(double value) {
  TSRFaderScale s = FScale;
  // The scale's result is dropped, since this setter returns nothing.
  s.StepSize = SnapFaderStep(value);
  ApplyScale(s);
}

void TSRFader::SetPosition(float value) {
  // Ignored during a drag, so the user's thumb wins. Non-finite values are ignored too.
  if (FDragging || !std::isfinite(value)) return;
  FPosition = static_cast<float>(std::clamp(RoundToStep(value, FScale.StepSize), FScale.Min, FScale.Max));
  PlaceThumb();
  update();
}

// Only the next drag change reads this; nothing is emitted now.
void TSRFader::SetAutoMute(bool value) { FAutoMute = value; }

void TSRFader::SetMinLabel(const QString& value) {
  FMinLabel = value;
  update();
}

int TSRFader::LabelWidth() const {
  const QFontMetrics fm(LabelFont(font()));
  // The label column fits "-00" plus 4 pixels. It exists only when the width reaches both 52 and
  // two labels plus 12. A 20-pixel label needs width 52, and a 25-pixel one needs 62.
  const int label = fm.horizontalAdvance(QStringLiteral("-00")) + 4;
  return width() >= std::max(kMinWidthForLabels, 2 * label + 12) ? label : 0;
}

int TSRFader::TrackCenterX() const {
  const int labels = LabelWidth();
  // Centre of the area right of the labels. For example, width 56 with a 20-pixel column gives 20
  // + 18 = 38.
  return labels + (width() - labels) / 2;
}

int TSRFader::ThumbWidth() const {
  const int track = width() - LabelWidth();
  // Track minus 4, held to 6..44, never wider than the track and at least 1. Track 36 gives 32,
  // track 60 gives 44, and track 5 gives 5.
  return std::max(1, std::min(track, std::clamp(track - 4, 6, 44)));
}

int TSRFader::ThumbHeight() const {
  // 72% of the thumb width, held to 8..30, at most a third of the height and at least 1. Width 32
  // gives 23; at height 60 the cap is 20.
  const int wanted = std::clamp(static_cast<int>(std::lround(ThumbWidth() * 0.72)), 8, 30);
  return std::max(1, std::min(wanted, height() / 3));
}

int TSRFader::Travel() const { return std::max(0, height() - ThumbHeight()); }

int TSRFader::PixelAtY(int y) const {
  const int th = ThumbHeight();
  // Counts rows upward from the thumb centre at pixel 0. With height 220 and thumb 23, that centre
  // is 197 + 11 = 208, so row 108 gives pixel 100 (travel 197).
  return std::clamp(height() - th + th / 2 - y, 0, Travel());
}

int TSRFader::ThumbCenterY() const {
  const int th = ThumbHeight();
  // The inverse of PixelAtY for the current thumb pixel.
  return height() - th + th / 2 - FThumbPixel;
}

QPoint TSRFader::ThumbCenter() const { return {TrackCenterX(), ThumbCenterY()}; }

void TSRFader::PlaceThumb() { FThumbPixel = FScale.PixelOfValue(FPosition, Travel()); }

void TSRFader::resizeEvent(QResizeEvent* event) {
  // During a drag the pixel belongs to the pointer, so a resize leaves it alone.
  if (!FDragging) PlaceThumb();
  QWidget::resizeEvent(event);
}

void TSRFader::mousePressEvent(QMouseEvent* event) {
  // Other buttons, and a second press during a drag, go to QWidget.
  if (event->button() != Qt::LeftButton || FDragging) {
    QWidget::mousePressEvent(event);
    return;
  }
  // While the button is down every move reaches this widget, wherever the
  // pointer is (the press grabs the mouse implicitly).
  FDragging = true;
  FMoved = false;
  // Put the pointer on the thumb's centre. Where the platform does not let
  // a program move the pointer, drag relative to where it was pressed.
  const QPoint centre = mapToGlobal(ThumbCenter());
  MovePointer(centre);
  // The pointer counts as locked only if reading it back gives exactly the centre.
  FPointerLocked = PointerPos() == centre;
  FLockX = FPointerLocked ? centre.x() : event->globalPosition().toPoint().x();
  // Without a lock, the offset keeps the thumb from jumping to the pressed row. A press at row 110
  // with the centre at 100 subtracts 10 from every move.
  FDragOffset = FPointerLocked ? 0 : qRound(event->position().y()) - ThumbCenterY();
  event->accept();
}

void TSRFader::mouseMoveEvent(QMouseEvent* event) {
  if (!FDragging) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  const int pixel = PixelAtY(qRound(event->position().y()) - FDragOffset);
  // Until the pointer leaves the thumb's pixel the position stays as it
  // was set, so a click without a move never nudges it.
  if (pixel != FThumbPixel) {
    FThumbPixel = pixel;
    FMoved = true;
    update();
  }
  const float value = static_cast<float>(FScale.ValueAtPixel(pixel, Travel()));
  // OnChange fires only once the thumb has left its pixel and the value really differs. wasMuted
  // detects crossing Min in either direction.
  if (FMoved && value != FPosition) {
    const bool wasMuted = Muted();
    FPosition = value;
    emit OnChange(this, FPosition);
    if (FAutoMute && Muted() != wasMuted) emit OnMute(this, Muted());
  }
  // Keep the pointer on the thumb's vertical line, over the whole screen.
  const QPoint global = event->globalPosition().toPoint();
  // A sideways move pushes the pointer back onto the locked column at its current row.
  if (FDragging && FPointerLocked && global.x() != FLockX) MovePointer(QPoint(FLockX, global.y()));
  event->accept();
}

void TSRFader::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && FDragging) {
    EndDrag();
    event->accept();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

// Leaves the last dragged value in place and emits nothing.
void TSRFader::EndDrag() { FDragging = false; }

void TSRFader::MovePointer(const QPoint& global) { QCursor::setPos(screen(), global); }

QPoint TSRFader::PointerPos() const { return QCursor::pos(screen()); }

void TSRFader::changeEvent(QEvent* event) {
  // Disabling mid-drag ends the drag, so later moves change nothing.
  if (event->type() == QEvent::EnabledChange && !isEnabled()) EndDrag();
  if (event->type() == QEvent::EnabledChange) update();
  QWidget::changeEvent(event);
}

QSize TSRFader::sizeHint() const { return {56, 220}; }

QSize TSRFader::minimumSizeHint() const { return {16, 60}; }

void TSRFader::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (width() <= 0 || height() <= 0) return;
  painter.setRenderHint(QPainter::Antialiasing, true);

  const int th = ThumbHeight();
  const int tw = ThumbWidth();
  const int cx = TrackCenterX();
  const int travel = Travel();
  const int yBottom = height() - th + th / 2;  // thumb centre at pixel 0
  const int yTop = yBottom - travel;
  const bool enabled = isEnabled();
  const QColor text = palette().color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);

  // Groove: a sunken slot along the travel, dark with a light lower edge.
  const int gw = tw >= 24 ? 4 : (tw >= 10 ? 3 : 2);
  // The groove reaches 3 pixels past the travel at each end.
  const QRectF groove(cx - gw / 2.0, yTop - 3, gw, travel + 6);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 255, 255, 110));
  // A translucent light halo one pixel larger goes under the dark slot, whose rect is grown only
  // up and left, so the light shows at the right and bottom.
  painter.drawRoundedRect(groove.adjusted(-1, -1, 1, 1), gw / 2.0 + 1, gw / 2.0 + 1);
  QLinearGradient slot(groove.topLeft(), groove.topRight());
  slot.setColorAt(0.0, QColor(6, 6, 7));
  slot.setColorAt(1.0, QColor(46, 48, 52));
  painter.setBrush(slot);
  painter.drawRoundedRect(groove.adjusted(-0.5, -0.5, 0, 0), gw / 2.0, gw / 2.0);

  // Scale: a tick every 5 dB (and at both ends), longer and labelled every
  // 10 dB; ticks too close to the last one drawn are left out.
  painter.setRenderHint(QPainter::Antialiasing, false);
  const QFont labelFont = LabelFont(font());
  const QFontMetrics fm(labelFont);
  painter.setFont(labelFont);
  const int labelWidth = LabelWidth();
  // Ticks run from top to bottom: Max, the multiples of 5 strictly inside, then Min. Min -70 and
  // Max 10 give 10, 5, 0 … -65, -70.
  const double first = std::ceil(FScale.Min / 5.0) * 5.0;
  std::vector<double> ticks;
  ticks.push_back(FScale.Max);
  for (double v = std::floor(FScale.Max / 5.0) * 5.0; v >= first; v -= 5.0)
    if (v < FScale.Max && v > FScale.Min) ticks.push_back(v);
  ticks.push_back(FScale.Min);
  int lastTickY = -1000;
  int lastLabelY = -1000;
  const int tickIn = gw / 2 + 2;
  const int tickOut = std::max(tickIn + 2, tw / 2);
  for (const double v : ticks) {
    const int y = yBottom - FScale.PixelOfValue(v, travel);
    // Multiples of 10 and both ends are major.
    const bool major = std::fmod(std::fabs(v), 10.0) < 1e-9 || v == FScale.Min || v == FScale.Max;
    // y grows down the list, so a tick within 3 pixels of the last one drawn is skipped.
    if (y - lastTickY < 3) continue;
    lastTickY = y;
    QColor tick = text;
    tick.setAlpha(major ? 220 : 120);
    painter.setPen(tick);
    // Minor ticks reach halfway from the groove edge to the major length.
    const int out = major ? tickOut : tickIn + (tickOut - tickIn) / 2;
    painter.drawLine(cx - out, y, cx - tickIn, y);
    painter.drawLine(cx + tickIn, y, cx + out, y);
    // A label needs the label column and one font height below the last label.
    if (labelWidth > 0 && major && y - lastLabelY >= fm.height()) {
      lastLabelY = y;
      painter.setPen(text);
      painter.drawText(QRect(0, y - fm.height() / 2, labelWidth - 3, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                       v == FScale.Min && !FMinLabel.isEmpty() ? FMinLabel : LabelText(v));
    }
  }

  // Thumb: a grey cap with grip ridges and a white centre line.
  painter.setRenderHint(QPainter::Antialiasing, true);
  if (!enabled) painter.setOpacity(0.55);
  // The thumb's top is measured up from the widget bottom by the thumb height plus FThumbPixel.
  const QRectF thumb(cx - tw / 2.0, height() - th - FThumbPixel, tw, th);
  const qreal radius = std::min(3.0, th / 4.0);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 0, 0, 80));
  // A soft shadow offset 2 pixels down.
  painter.drawRoundedRect(thumb.translated(0, 2), radius, radius);
  QLinearGradient body(thumb.topLeft(), thumb.bottomLeft());
  body.setColorAt(0.0, QColor(222, 224, 228));
  body.setColorAt(0.47, QColor(150, 153, 159));
  body.setColorAt(0.53, QColor(126, 129, 134));
  body.setColorAt(1.0, QColor(72, 74, 78));
  painter.setBrush(body);
  painter.setPen(QPen(QColor(28, 29, 31), 1.0));
  painter.drawRoundedRect(thumb.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  painter.setRenderHint(QPainter::Antialiasing, false);
  const int left = static_cast<int>(thumb.left()) + 3;
  const int right = static_cast<int>(thumb.right()) - 3;
  const int centreY = static_cast<int>(thumb.top()) + th / 2;
  // Ridges appear only on thumbs at least 14 pixels tall. They come in pairs around the centre
  // every 3 pixels from 4 pixels out, each a dark line with a light line under it.
  if (th >= 14 && right > left) {
    for (int dy = 4; dy < th / 2 - 2; dy += 3) {
      for (const int y : {centreY - dy, centreY + dy}) {
        painter.setPen(QColor(40, 42, 45, 150));
        painter.drawLine(left, y, right, y);
        painter.setPen(QColor(255, 255, 255, 70));
        painter.drawLine(left, y + 1, right, y + 1);
      }
    }
  }
  // A white centre line between two dark lines, one pixel wider than the ridges on each side.
  if (right > left) {
    painter.setPen(QColor(20, 20, 20));
    painter.drawLine(left - 1, centreY - 1, right + 1, centreY - 1);
    painter.drawLine(left - 1, centreY + 1, right + 1, centreY + 1);
    painter.setPen(QColor(250, 250, 250));
    painter.drawLine(left - 1, centreY, right + 1, centreY);
  }
}

}  // namespace mpu
