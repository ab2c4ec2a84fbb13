// The dB scale beside level bars, drawn against the LEDs of a reference bar
// so that every mark sits on the LED boundary of its level. The Metering
// page puts one between the bars of each panel, the Input Sources page
// between the two meters of the source.
#pragma once

#include <QWidget>

namespace mpu {
class TSRLevelBar;
}

namespace mpu::pages {

class TMeterScale : public QWidget {
  Q_OBJECT

 public:
  // `onDarkPanel`: light marks for the dark meter bridge; otherwise the
  // marks take the palette's text colour, with darker warning colours.
  TMeterScale(const TSRLevelBar& reference, QWidget* parent, bool onDarkPanel = true);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // The row of the boundary below the LED whose top is `db` (for Min: the
  // bottom of the lowest LED), in this widget's coordinates; -1 when the
  // bar draws no LEDs.
  int MarkY(double db) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  static constexpr int kMajorTick = 4;
  static constexpr int kMinorTick = 2;

  const TSRLevelBar& FReference;
  bool FOnDarkPanel;
};

}  // namespace mpu::pages
