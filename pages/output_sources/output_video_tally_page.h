// The video camera sub-page of "Output Sources": the global video tally
// trigger options. The three option boxes travel in every general mixer
// settings frame: a click is announced (the window has the System page
// send its mixer settings) and the unit's mixer settings report sets them.
#pragma once

#include <QWidget>

#include <cstdint>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;

namespace mpu::pages {

class TOutputVideoTallyPage : public QWidget {
  Q_OBJECT

 public:
  explicit TOutputVideoTallyPage(QWidget* parent = nullptr);

  // The option bits of the three boxes (bit 0 inactive when muted, bit 1
  // active when prefaded, bit 2 only on PGM1).
  std::uint8_t VideoTallyOptions() const;
  // Sets the boxes from the option bits; the caller holds the update guard.
  void ShowVideoTallyOptions(std::uint8_t options);
  // The three option boxes can be used only while the unit's own options
  // are shown (the System page decides); `whyNot` is said while they cannot.
  void SetVideoTallyOptionsEnabled(bool enabled, const QString& whyNot = QString());

 signals:
  // The user clicked an option box: the new option bits.
  void OptionsChanged(std::uint8_t options);
 private:
  // Controls (object names as the controls are known).
  QGroupBox* grpVideoTallyOptions;
  QCheckBox* chkVideoTallyAudioOn;
  QCheckBox* chkVideoTallyPrefaded;
  QCheckBox* chkVideoTallyPGM1Mix;
  QCheckBox* chkVTallySourceActive;
  // The camera interface: not in use, hidden, its handlers do nothing.
  QGroupBox* grpVideoCamInterface;
  QComboBox* cmbVideoCamSource;
  QComboBox* cmbVideoCamAudioOutput;
  QCheckBox* chkVideoCamLeft;
  QCheckBox* chkVideoCamRight;
  QLabel* lblVideoCamNote;
};

}  // namespace mpu::pages
