// Spin edits of the test pages: the value changes only with the spin
// buttons, the arrow keys (one step) and Page Up / Page Down (the page
// step); the text cannot be typed into. Values outside the range are
// clamped when set.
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

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int FPageStep = 1;
};

// Tenths (calibrations, Q factors): one decimal.
class TFloatSpinEdit : public QDoubleSpinBox {
  Q_OBJECT

 public:
  explicit TFloatSpinEdit(QWidget* parent = nullptr);

  double PageStep() const { return FPageStep; }
  void SetPageStep(double value) { FPageStep = value > 0 ? value : singleStep(); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  double FPageStep = 0.1;
};

}  // namespace mpu::pages
