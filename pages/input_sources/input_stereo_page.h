// The LINE, USB, AES and AUDIO-OVER-IP sub-pages of the "Input Sources"
// page: stereo sources. Beyond the common controls they have the source
// mode, the channel mode with the two reverse-phase boxes and, on LINE, the
// left and right calibration.
#pragma once

#include "pages/input_sources/input_family_page.h"

namespace mpu::pages {

class TInputStereoPage : public TInputFamilyPage {
  Q_OBJECT

 public:
  TInputStereoPage(TPageHost& host, TRoutingTriggersDialog& triggers, InputFamily family, QWidget* parent = nullptr);

  void ShowCalibration(int left, int right) override;
  void ShowChannelMode(std::uint8_t mode, bool phaseRight, bool phaseLeft) override;
  void ShowSourceMode(std::uint8_t mode) override;

 protected:
  void ShowFamilyStandardParams(const TMPUInsourceStandardParamsMessage& record) override;

 private:
  // Controls (object names as the controls are known).
  QComboBox* cmbMode = nullptr;
  QComboBox* cmbChannelMode = nullptr;
  QCheckBox* chkPhaseLeft = nullptr;
  QCheckBox* chkPhaseRight = nullptr;
  TFloatSpinEdit* editCalLeft = nullptr;   // LINE only
  TFloatSpinEdit* editCalRight = nullptr;  // LINE only

  void SendChannelMode();
  void SendCalibration();
};

}  // namespace mpu::pages
