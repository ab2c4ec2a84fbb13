#include "pages/window/spin_edit.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace mpu::pages {

namespace {

// Arrows only: the text cannot be typed into.
void Prepare(QAbstractSpinBox& edit, QLineEdit& text) {
  text.setReadOnly(true);
  edit.setAlignment(Qt::AlignRight);
}

// Page Up / Page Down step by the page step instead of ten steps; true
// when the key was one of them.
template <class Edit, class Value>
bool PageKey(Edit& edit, QKeyEvent* event, Value pageStep) {
  int direction = 0;
  if (event->key() == Qt::Key_PageUp) direction = 1;
  else if (event->key() == Qt::Key_PageDown) direction = -1;
  else return false;
  edit.setValue(edit.value() + direction * pageStep);
  event->accept();
  return true;
}

}  // namespace

TSpinEdit::TSpinEdit(QWidget* parent) : QSpinBox(parent) { Prepare(*this, *lineEdit()); }

void TSpinEdit::keyPressEvent(QKeyEvent* event) {
  if (!PageKey(*this, event, FPageStep)) QSpinBox::keyPressEvent(event);
}

TFloatSpinEdit::TFloatSpinEdit(QWidget* parent) : QDoubleSpinBox(parent) {
  Prepare(*this, *lineEdit());
  setDecimals(1);
  setSingleStep(0.1);
}

void TFloatSpinEdit::keyPressEvent(QKeyEvent* event) {
  if (!PageKey(*this, event, FPageStep)) QDoubleSpinBox::keyPressEvent(event);
}

}  // namespace mpu::pages
