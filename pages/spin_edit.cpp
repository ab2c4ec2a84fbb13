/*
 * Two spin boxes, one for whole numbers and one for tenths, whose text cannot be typed into, so
 * values change only by stepping. Both route Page Up and Page Down through PageKey, which moves
 * them by their own FPageStep.
 */
#include "pages/spin_edit.h"

#include <QKeyEvent>
#include <QLineEdit>


namespace mpu::pages {

namespace {

// Page Up / Page Down step by the page step instead of ten steps.
bool PageKey(QKeyEvent* event, int& direction) {
  if (event->key() == Qt::Key_PageUp) direction = 1;
  else if (event->key() == Qt::Key_PageDown) direction = -1;
  else return false;
  return true;
}

}  // namespace

TSpinEdit::TSpinEdit(QWidget* parent) : QSpinBox(parent) {
  lineEdit()->setReadOnly(true);
  setAlignment(Qt::AlignRight);
}

void TSpinEdit::keyPressEvent(QKeyEvent* event) {
  int direction = 0;
  if (!PageKey(event, direction)) {
    QSpinBox::keyPressEvent(event);
    return;
  }
  // Page Up adds FPageStep and Page Down subtracts it, and setValue clamps to the range: with a
  // range of 1..8 and a page step of 4, Page Up from 7 lands on 8.
  setValue(value() + direction * FPageStep);
  // Accepting the key keeps it from reaching the parent widget.
  event->accept();
}

TFloatSpinEdit::TFloatSpinEdit(QWidget* parent) : QDoubleSpinBox(parent) {
  lineEdit()->setReadOnly(true);
  setAlignment(Qt::AlignRight);
  setDecimals(1);
  setSingleStep(0.1);
}

void TFloatSpinEdit::keyPressEvent(QKeyEvent* event) {
  int direction = 0;
  if (!PageKey(event, direction)) {
    QDoubleSpinBox::keyPressEvent(event);
    return;
  }
  setValue(value() + direction * FPageStep);
  event->accept();
}

}  // namespace mpu::pages
