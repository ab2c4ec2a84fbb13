/*
 * Draws a checkable QAbstractButton as a rounded track with a round knob. When checked, the knob
 * sits at the left and the on caption to its right; when unchecked, the knob sits at the right and
 * the off caption to its left. Clicks, the space key and toggled come from QAbstractButton, and
 * only sizing and painting are added. A fixed size policy and an equal minimum size keep the
 * slider from ever shrinking below its captions.
 */
#include "pages/kit/two_state_slider.h"

#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStyle>

#include <algorithm>

namespace mpu::pages {

TTwoStateSlider::TTwoStateSlider(const QString& onCaption, const QString& offCaption, QWidget* parent)
    : QAbstractButton(parent), FOnCaption(onCaption), FOffCaption(offCaption) {
  setCheckable(true);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Both captions go into the accessible name because the visible text changes with the state.
  setAccessibleName(onCaption + "/" + offCaption);
}

QSize TTwoStateSlider::sizeHint() const {
  const QFontMetrics fm = fontMetrics();
  const int text = std::max(fm.horizontalAdvance(FOnCaption), fm.horizontalAdvance(FOffCaption));
  const int h = fm.height() + 8;
  // The width is one height for the knob, plus the wider caption, plus 16 pixels of padding, plus
  // half a height for the rounded end. A font height of 14 with captions of 40 and 30 pixels gives
  // h 22 and a size of 22 + 40 + 16 + 11 = 89 by 22.
  return {h + text + 16 + h / 2, h};
}

QSize TTwoStateSlider::minimumSizeHint() const { return sizeHint(); }

void TTwoStateSlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
  const qreal radius = track.height() / 2;
  const bool on = isChecked();
  const QPalette& pal = palette();
  QColor fill = on ? pal.color(QPalette::Highlight) : pal.color(QPalette::Mid);
  // A disabled slider uses the disabled button colour whatever its state.
  if (!isEnabled()) fill = pal.color(QPalette::Disabled, QPalette::Button);
  p.setPen(QPen(pal.color(QPalette::Shadow), 1));
  p.setBrush(fill);
  p.drawRoundedRect(track, radius, radius);

  // The knob sits on the state's side; the caption fills the other.
  const qreal knob = track.height() - 4;
  // The knob is a circle of the track height less 4, inset 2 pixels from the track's top and from
  // the end of the state's side.
  const QRectF knobRect(on ? track.left() + 2 : track.right() - 2 - knob, track.top() + 2, knob, knob);
  p.setBrush(isEnabled() ? pal.color(QPalette::Button) : pal.color(QPalette::Disabled, QPalette::Window));
  p.drawEllipse(knobRect);

  // The caption rectangle spans from the knob's edge to the far end of the track, so the text is
  // centred in the free part.
  const QRectF textRect = on ? QRectF(knobRect.right(), track.top(), track.right() - knobRect.right(), track.height())
                             : QRectF(track.left(), track.top(), knobRect.left() - track.left(), track.height());
  QFont bold = font();
  bold.setBold(true);
  p.setFont(bold);
  p.setPen(isEnabled() ? (on ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::ButtonText))
                       : pal.color(QPalette::Disabled, QPalette::ButtonText));
  p.drawText(textRect, Qt::AlignCenter, StateCaption());

  // The focus frame is drawn by the style over the whole widget, because the custom painting has
  // none of its own.
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = rect();
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
  }
}

}  // namespace mpu::pages
