// The number boxes of the test pages. The value changes with the spin
// buttons, the arrow keys (one step), Page Up / Page Down (the page step)
// and typing: a typed value counts once it is complete, on Enter or when
// the box is left, never digit by digit. A typed value outside the range
// (or, with StepsOnly, off the steps) is refused, not clamped: the box
// keeps its value, turns red and its tooltip says why, until the next
// value is taken. Values set from code outside the range are clamped.
#pragma once

#include <QDoubleSpinBox>
#include <QSpinBox>

namespace mpu::pages {

class TSpinEdit : public QSpinBox {
  Q_OBJECT

 public:
  explicit TSpinEdit(QWidget* parent = nullptr);

  int PageStep() const { return FPageStep; }
  void SetPageStep(int value) { FPageStep = value > 0 ? value : 1; }
  // Only Minimum + n x singleStep are taken when typed.
  bool StepsOnly() const { return FStepsOnly; }
  void SetStepsOnly(bool value) { FStepsOnly = value; }

  // Why the last typed value was refused; empty once a value was taken.
  const QString& Refusal() const { return FRefusal; }

 protected:
  QValidator::State validate(QString& input, int& pos) const override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // Checks the typed text before it is taken; false (and the box shows
  // the refusal) when it must not be.
  bool TakeTyped();
  void ClearRefusal();

  int FPageStep = 1;
  bool FStepsOnly = false;
  QString FRefusal;
  QString FHint;  // the tooltip while no refusal is shown
};

// Tenths (calibrations, Q factors): one decimal.
class TFloatSpinEdit : public QDoubleSpinBox {
  Q_OBJECT

 public:
  explicit TFloatSpinEdit(QWidget* parent = nullptr);

  double PageStep() const { return FPageStep; }
  void SetPageStep(double value) { FPageStep = value > 0 ? value : singleStep(); }

  const QString& Refusal() const { return FRefusal; }

 protected:
  QValidator::State validate(QString& input, int& pos) const override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  bool TakeTyped();
  void ClearRefusal();

  double FPageStep = 0.1;
  QString FRefusal;
  QString FHint;
};

}  // namespace mpu::pages
