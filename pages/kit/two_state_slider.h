// A two-state slider: a track whose knob sits at the left in the on state
// and at the right in the off state, with the state's caption on the free
// side. A click or the space key moves it to the other state; every state
// change, the user's or the program's, raises toggled(bool) (checked = on).
#pragma once

#include <QAbstractButton>

namespace mpu::pages {

class TTwoStateSlider : public QAbstractButton {
  Q_OBJECT

 public:
  TTwoStateSlider(const QString& onCaption, const QString& offCaption, QWidget* parent = nullptr);

  bool On() const { return isChecked(); }
  // The caption of the state shown.
  QString StateCaption() const { return isChecked() ? FOnCaption : FOffCaption; }
  int Tag() const { return FTag; }
  void SetTag(int value) { FTag = value; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString FOnCaption;
  QString FOffCaption;
  int FTag = 0;
};

}  // namespace mpu::pages
