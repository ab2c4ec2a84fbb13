/*
 * Implements the LED meter widget. Every scale setter builds a candidate scale and passes it to
 * ApplyScale, which rebuilds the LED table, clears the ballistics and drops the cached pictures.
 * SetLevel and SetPeak only move the lit and peak indices up; the decay timer's DecayTick moves
 * them down. RepaintChanges turns each index change into a repaint of just the LED rectangles that
 * changed. paintEvent rebuilds the three whole-bar pictures when the size or the device pixel
 * ratio changed, then copies the unlit, lit and peak areas out of them. LedRect is the one
 * geometry rule shared by the pictures, partial repaints and painting.
 */
#include "controls/sr_level_bar.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "controls/sr_colors.h"

namespace mpu {
namespace {

// LedRect insets the LEDs by this plus FBarSpacing on each side, and sizeHint adds the same amount
// twice per axis, so the two must stay in step.
constexpr int kFrame = 1;  // the dark case around the LEDs

bool Finite(double v) { return std::isfinite(v); }

// The fill of the LEDs of one colour: a soft highlight across the bar when
// it is wide enough for one to show. Every LED of a bar spans the same
// width (or height), so one brush per colour serves the whole bar.
QBrush LedBrush(const QRect& led, const QColor& color, bool vertical) {
  // Below 6 pixels across, the three gradient stops would blur into one, so a flat brush is used.
  const int across = vertical ? led.width() : led.height();
  if (across < 6) return QBrush(color);
  // The gradient runs across the bar in widget coordinates: along x for a vertical bar, along y
  // for a horizontal one. It therefore fits any LED with the same across span, which LedRect gives
  // every LED.
  QLinearGradient gradient(vertical ? QPointF(led.left(), 0) : QPointF(0, led.top()),
                           vertical ? QPointF(led.right() + 1, 0) : QPointF(0, led.bottom() + 1));
  gradient.setColorAt(0.0, color.darker(140));
  gradient.setColorAt(0.42, color.lighter(112));
  gradient.setColorAt(1.0, color.darker(160));
  return QBrush(gradient);
}

// The brushes one repaint uses, made once per colour.
class LedBrushes {
 public:
  // Looks colours up linearly by their rgba value. The gradient is built from the first LED that
  // asks for a colour; later LEDs of that colour reuse it, which holds because all of them share
  // the same across span.
  const QBrush& For(const QRect& led, const QColor& color, bool vertical) {
    const QRgb key = color.rgba();
    for (const auto& [rgb, brush] : brushes_)
      if (rgb == key) return brush;
    brushes_.emplace_back(key, LedBrush(led, color, vertical));
    return brushes_.back().second;
  }

 private:
  std::vector<std::pair<QRgb, QBrush>> brushes_;  // a handful of colours per bar
};

}  // namespace

// Default sections are low 60 dB, mid 10 dB and high 2 dB. Only the low and mid ranges feed the
// scale, because the high section takes whatever lies above them.
TSRLevelBar::TSRLevelBar(QWidget* parent)
    : QWidget(parent),
      FLowColors{QColor(0, 255, 0), ColorFromBgr(0x002000), 60.0},
      FMidColors{QColor(255, 255, 0), ColorFromBgr(0x002020), 10.0},
      FHighColors{QColor(255, 0, 0), ColorFromBgr(0x000020), 2.0},
      FDecayTimer(new QTimer(this)),
      FHoldTimer(new QTimer(this)) {
  FScale.LowColorRange = FLowColors.Range;
  FScale.MidColorRange = FMidColors.Range;
  FLeds = FScale.BuildTable();

  FDecayTimer->setObjectName(QStringLiteral("decayTimer"));
  FDecayTimer->setInterval(FDecayTime);
  connect(FDecayTimer, &QTimer::timeout, this, &TSRLevelBar::DecayTick);
  FHoldTimer->setObjectName(QStringLiteral("holdTimer"));
  FHoldTimer->setSingleShot(true);
  connect(FHoldTimer, &QTimer::timeout, this, &TSRLevelBar::HoldExpired);
  // The fall-back timer runs only while the bar is enabled; changeEvent starts and stops it on
  // later changes.
  if (isEnabled()) FDecayTimer->start();

  // paintEvent always covers the exposed area with the unlit picture, so Qt need not erase the
  // background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

TSRLevelBar::~TSRLevelBar() = default;

// An equal scale returns true without clearing anything. An invalid scale returns false and leaves
// everything as it was. Otherwise the old indices refer to the old table, so the level and peak
// are cleared.
bool TSRLevelBar::ApplyScale(const TSRLevelScale& scale) {
  if (scale == FScale) return true;
  if (!scale.Valid()) return false;
  FScale = scale;
  FLeds = FScale.BuildTable();
  Clear();
  DropPictures();
  updateGeometry();
  update();
  return true;
}

void TSRLevelBar::Clear() {
  FLevelLedIdx = -1;
  FPeakLedIdx = -1;
  FDecayValue = kIdleLevel;
  FHoldActive = false;
  FHoldTimer->stop();
}

// Each setter changes one field of a copy, so Valid() judges the whole combination; a refused
// value leaves the bar unchanged.
bool TSRLevelBar::SetMax(double value) {
  TSRLevelScale s = FScale;
  s.Max = value;
  return ApplyScale(s);
}

bool TSRLevelBar::SetHighRange(double value) {
  TSRLevelScale s = FScale;
  s.HighRange = value;
  return ApplyScale(s);
}

bool TSRLevelBar::SetMidRange(double value) {
  TSRLevelScale s = FScale;
  s.MidRange = value;
  return ApplyScale(s);
}

bool TSRLevelBar::SetLoRange(double value) {
  TSRLevelScale s = FScale;
  s.LoRange = value;
  return ApplyScale(s);
}

bool TSRLevelBar::SetHighStep(double value) {
  TSRLevelScale s = FScale;
  s.HighStep = value;
  return ApplyScale(s);
}

bool TSRLevelBar::SetMidStep(double value) {
  TSRLevelScale s = FScale;
  s.MidStep = value;
  return ApplyScale(s);
}

bool TSRLevelBar::SetLowStep(double value) {
  TSRLevelScale s = FScale;
  s.LowStep = value;
  return ApplyScale(s);
}

namespace {
// Both colours must be valid and the range finite and not negative; the high section's range is
// checked here too, although only low and mid use it.
bool PaletteUsable(const TSRLevelPalette& p) {
  return p.High.isValid() && p.Low.isValid() && Finite(p.Range) && p.Range >= 0.0;
}
}  // namespace

bool TSRLevelBar::SetLowColors(const TSRLevelPalette& value) {
  if (!PaletteUsable(value)) return false;
  TSRLevelScale s = FScale;
  s.LowColorRange = value.Range;
  // The range belongs to the scale, so it is applied first; if the scale refuses it, the palette
  // stays unchanged. A new range also clears the level and peak through ApplyScale.
  if (!ApplyScale(s)) return false;
  FLowColors = value;
  DropPictures();
  update();
  return true;
}

bool TSRLevelBar::SetMidColors(const TSRLevelPalette& value) {
  if (!PaletteUsable(value)) return false;
  TSRLevelScale s = FScale;
  s.MidColorRange = value.Range;
  if (!ApplyScale(s)) return false;
  FMidColors = value;
  DropPictures();
  update();
  return true;
}

bool TSRLevelBar::SetHighColors(const TSRLevelPalette& value) {
  // The high colour takes everything above the middle one; its range is
  // kept for reading back only.
  if (!PaletteUsable(value)) return false;
  FHighColors = value;
  DropPictures();
  update();
  return true;
}

void TSRLevelBar::SetPeakhold(bool value) {
  if (value == FPeakhold) return;
  FPeakhold = value;
  // Any hold in progress ends. The peak index stays, but ShownPeak hides it while Peakhold is off.
  FHoldActive = false;
  FHoldTimer->stop();
  update();
}

bool TSRLevelBar::SetHoldTime(int ms) {
  // A hold time of 0 is accepted; SetPeak then never starts a hold, and the peak falls from the
  // next tick.
  if (ms < 0 || ms > kMaxHoldTime) return false;
  FHoldTime = ms;
  return true;
}

bool TSRLevelBar::SetDecayTime(int ms) {
  if (ms < kMinDecayTime || ms > kMaxDecayTime) return false;
  FDecayTime = ms;
  FDecayTimer->setInterval(ms);  // restarts a running timer
  return true;
}

bool TSRLevelBar::SetLedHeight(int px) {
  // The LED sizes and spacings only set the nominal size hint; LedRect stretches the LEDs to the
  // bar's actual size.
  if (px < 1 || px > 64) return false;
  FLedHeight = px;
  DropPictures();
  updateGeometry();
  update();
  return true;
}

bool TSRLevelBar::SetLedWidth(int px) {
  if (px < 1 || px > 256) return false;
  FLedWidth = px;
  DropPictures();
  updateGeometry();
  update();
  return true;
}

bool TSRLevelBar::SetLedSpacing(int px) {
  if (px < 0 || px > 32) return false;
  FLedSpacing = px;
  DropPictures();
  updateGeometry();
  update();
  return true;
}

bool TSRLevelBar::SetBarSpacing(int px) {
  if (px < 0 || px > 32) return false;
  FBarSpacing = px;
  DropPictures();
  updateGeometry();
  update();
  return true;
}

void TSRLevelBar::SetOrientation(Qt::Orientation value) {
  if (value == FOrientation) return;
  FOrientation = value;
  // The bar's thickness is fixed and its length stretches.
  setSizePolicy(value == Qt::Vertical ? QSizePolicy::Fixed : QSizePolicy::Preferred,
                value == Qt::Vertical ? QSizePolicy::Preferred : QSizePolicy::Fixed);
  DropPictures();
  updateGeometry();
  update();
}

// Only raises the lit index. A lower reading leaves it to DecayTick, and NaN or infinite readings
// are dropped.
void TSRLevelBar::SetLevel(double level) {
  if (!isEnabled() || !Finite(level)) return;
  const int index = LevelLedIndex(FLeds, level);
  if (index > FLevelLedIdx) {
    // The states before the change are captured so that RepaintChanges can compare against them.
    const int levelBefore = FLevelLedIdx, peakBefore = ShownPeak();
    FLevelLedIdx = index;
    FDecayValue = level;
    RepaintChanges(levelBefore, peakBefore);
  } else if (index == FLevelLedIdx && index >= 0 && level > FDecayValue) {
    // Same LED again: restart the fall from the new value, so a steady
    // signal does not flicker one LED down between two readings.
    FDecayValue = level;
  }
}

void TSRLevelBar::SetPeak(double level) {
  if (!isEnabled() || !Finite(level)) return;
  const int index = LevelLedIndex(FLeds, level);
  // A peak at or below the current peak LED changes nothing and does not restart the hold.
  if (index <= FPeakLedIdx) return;
  const int peakBefore = ShownPeak();
  FPeakLedIdx = index;
  RepaintChanges(FLevelLedIdx, peakBefore);
  // Each new higher peak restarts the full hold time.
  if (FPeakhold && FHoldTime > 0) {
    FHoldActive = true;
    FHoldTimer->start(FHoldTime);
  }
}

double TSRLevelBar::Level() const {
  // Reports the threshold of the lit LED, not the raw value last passed to SetLevel.
  if (FLevelLedIdx < 0 || FLevelLedIdx >= LedCount()) return kIdleLevel;
  return FLeds[static_cast<std::size_t>(FLevelLedIdx)].Threshold;
}

double TSRLevelBar::Peak() const {
  if (FPeakLedIdx < 0 || FPeakLedIdx >= LedCount()) return kIdleLevel;
  return FLeds[static_cast<std::size_t>(FPeakLedIdx)].Threshold;
}

// An index outside the table falls back to the low palette.
const TSRLevelPalette& TSRLevelBar::PaletteOf(int ledIndex) const {
  if (ledIndex < 0 || ledIndex >= LedCount()) return FLowColors;
  switch (FLeds[static_cast<std::size_t>(ledIndex)].Section) {
    case lsMid:
      return FMidColors;
    case lsHigh:
      return FHighColors;
    case lsLow:
      break;
  }
  return FLowColors;
}

// Example: the level LED is 5 and FDecayValue is -10. After the tick FDecayValue is -11, and the
// index becomes min(5, LED for -11), so it can only fall. Once no LED is lit, the value resets to
// kIdleLevel instead of sinking further. An unheld peak drops one LED per tick until it reaches
// -1.
void TSRLevelBar::DecayTick() {
  const int levelBefore = FLevelLedIdx, peakBefore = ShownPeak();
  if (FLevelLedIdx >= 0) {
    FDecayValue -= 1.0;
    FLevelLedIdx = std::min(FLevelLedIdx, LevelLedIndex(FLeds, FDecayValue));
    if (FLevelLedIdx < 0) FDecayValue = kIdleLevel;
  }
  if (!FHoldActive && FPeakLedIdx >= 0) --FPeakLedIdx;
  RepaintChanges(levelBefore, peakBefore);
}

// Once the level reaches the peak, the peak is hidden and its LED is drawn as lit.
int TSRLevelBar::ShownPeak() const {
  return FPeakhold && FPeakLedIdx > FLevelLedIdx && FPeakLedIdx < LedCount() ? FPeakLedIdx : -1;
}

// A level change from 3 to 7, or from 7 to 3, repaints LEDs 4..7; a change from -1 to 2 repaints
// 0..2. The old and new shown peaks are repainted singly, and UpdateLeds ignores -1.
void TSRLevelBar::RepaintChanges(int levelBefore, int shownPeakBefore) {
  if (levelBefore != FLevelLedIdx) UpdateLeds(std::min(levelBefore, FLevelLedIdx) + 1, std::max(levelBefore, FLevelLedIdx));
  const int shownPeak = ShownPeak();
  if (shownPeak == shownPeakBefore) return;
  UpdateLeds(shownPeakBefore, shownPeakBefore);
  UpdateLeds(shownPeak, shownPeak);
}

// Stopping the timer is for direct calls; the peak starts falling at the next DecayTick.
void TSRLevelBar::HoldExpired() {
  FHoldTimer->stop();
  FHoldActive = false;
}

// Disabling stops the fall-back, clears the level and peak, and repaints the whole bar dark.
void TSRLevelBar::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) {
    if (isEnabled()) {
      FDecayTimer->start();
    } else {
      FDecayTimer->stop();
      Clear();
      update();
    }
  }
  QWidget::changeEvent(event);
}

// paintEvent also compares sizes, so this mainly frees pictures that would be stale.
void TSRLevelBar::resizeEvent(QResizeEvent* event) {
  DropPictures();
  QWidget::resizeEvent(event);
}

// Clamps the range into the table; the range is empty when both ends fall outside it.
void TSRLevelBar::UpdateLeds(int from, int to) {
  if (from > to) std::swap(from, to);
  from = std::max(from, 0);
  to = std::min(to, LedCount() - 1);
  if (from > to) return;
  // The LEDs lie in a line, so the union of the two end rectangles covers every LED between them.
  const QRect span = LedRect(from).united(LedRect(to));
  if (!span.isEmpty()) update(span);
}

void TSRLevelBar::DropPictures() {
  FUnlitPicture = FLitPicture = FPeakPicture = QPixmap();
  FPictureSize = QSize();
}

// Example: 10 LEDs, LED height 2, spacing 1, bar spacing 1 gives a border of 4, a length of
// 10*3-1+4 = 33 and a thickness of 9+4 = 13, so a vertical bar asks for 13x33.
QSize TSRLevelBar::sizeHint() const {
  const int border = 2 * (kFrame + FBarSpacing);
  const int count = std::max(1, LedCount());
  const int length = count * (FLedHeight + FLedSpacing) - FLedSpacing + border;
  const int across = FLedWidth + border;
  return FOrientation == Qt::Vertical ? QSize(across, length) : QSize(length, across);
}

QSize TSRLevelBar::minimumSizeHint() const {
  const int border = 2 * (kFrame + FBarSpacing);
  return FOrientation == Qt::Vertical ? QSize(border + 2, border + 16) : QSize(border + 16, border + 2);
}

// Drawn in device pixels at FPictureRatio, so it stays sharp on scaled screens. Widget coordinates
// are used throughout.
QPixmap TSRLevelBar::Picture(QColor (*color)(const TSRLevelPalette&)) const {
  const qreal ratio = FPictureRatio;
  QPixmap picture(QSize(qRound(width() * ratio), qRound(height() * ratio)));
  picture.setDevicePixelRatio(ratio);
  QPainter painter(&picture);
  const QRect all = rect();
  painter.fillRect(all, QColor(12, 13, 14));
  // Below 3 pixels LedRect yields nothing, so only the case colour is filled.
  if (all.width() < 3 || all.height() < 3) return picture;
  // A sunken case: dark rim top/left, light rim bottom/right.
  painter.setPen(QColor(0, 0, 0));
  painter.drawLine(all.topLeft(), all.topRight());
  painter.drawLine(all.topLeft(), all.bottomLeft());
  painter.setPen(QColor(84, 88, 94));
  painter.drawLine(all.bottomLeft(), all.bottomRight());
  painter.drawLine(all.topRight(), all.bottomRight());
  const bool vertical = FOrientation == Qt::Vertical;
  // The brush cache lives for one picture, so each picture gets brushes in its own colours.
  LedBrushes brushes;
  for (int i = 0; i < LedCount(); ++i) {
    const QRect led = LedRect(i);
    if (!led.isEmpty()) painter.fillRect(led, brushes.For(led, color(PaletteOf(i)), vertical));
  }
  return picture;
}

// The stored size and ratio are what paintEvent compares to decide when to build the pictures
// again.
void TSRLevelBar::MakePictures() {
  FPictureRatio = devicePixelRatioF();
  FPictureSize = size();
  FUnlitPicture = Picture([](const TSRLevelPalette& p) { return p.Low; });
  FLitPicture = Picture([](const TSRLevelPalette& p) { return p.High; });
  // The peak LED is the lit colour made slightly lighter.
  FPeakPicture = Picture([](const TSRLevelPalette& p) { return p.High.lighter(118); });
}

void TSRLevelBar::paintEvent(QPaintEvent* event) {
  if (width() <= 0 || height() <= 0) return;
  // Pictures are built lazily here after DropPictures, a resize or a screen change.
  if (FPictureSize != size() || FPictureRatio != devicePixelRatioF() || FUnlitPicture.isNull()) MakePictures();
  QPainter painter(this);
  const qreal ratio = FPictureRatio;
  // Source rectangles are scaled by the ratio because the pixmaps hold device pixels.
  auto copy = [&](const QPixmap& picture, const QRect& area) {
    const QRect r = area.intersected(event->rect());
    if (r.isEmpty()) return;
    painter.drawPixmap(QRectF(r), picture, QRectF(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio));
  };
  // Dark LEDs and the case, then the lit LEDs and the held peak over them.
  copy(FUnlitPicture, event->rect());
  const int last = LedCount() - 1;
  // Lit from LED 0 up to the level; the min keeps a stale index inside the table.
  if (FLevelLedIdx >= 0) copy(FLitPicture, LedRect(0).united(LedRect(std::min(FLevelLedIdx, last))));
  if (ShownPeak() >= 0) copy(FPeakPicture, LedRect(FPeakLedIdx));
}

QRect TSRLevelBar::LedRect(int ledIndex) const {
  const int count = LedCount();
  // Returns empty for an index outside the table or a bar under 3 pixels.
  if (ledIndex < 0 || ledIndex >= count || width() < 3 || height() < 3) return {};
  const int inset = kFrame + FBarSpacing;
  const QRect inner = rect().adjusted(inset, inset, -inset, -inset);
  if (inner.width() <= 0 || inner.height() <= 0) return {};
  const bool vertical = FOrientation == Qt::Vertical;
  const long long length = vertical ? inner.height() : inner.width();
  // The LEDs share the length evenly; the gaps stay only while every LED
  // still gets at least one pixel of its own.
  const int gap = length >= static_cast<long long>(count) * (FLedSpacing + 1) ? FLedSpacing : 0;
  // Example: length 30, 10 LEDs, index 3 gives from = 9 and to = max(10, 12-1) = 11, a 2-pixel
  // LED. Using long long keeps length*index from overflowing.
  const int from = static_cast<int>(length * ledIndex / count);
  const int to = std::max(from + 1, static_cast<int>(length * (ledIndex + 1) / count) - gap);
  // Vertical bars count from the bottom: LED 0 ends at inner.bottom().
  return vertical ? QRect(inner.left(), inner.bottom() + 1 - to, inner.width(), to - from)
                  : QRect(inner.left() + from, inner.top(), to - from, inner.height());
}

}  // namespace mpu
