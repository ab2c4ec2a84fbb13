// One output family's sub-page of "Output Sources" (LINE, USB, AES,
// AUDIO-OVER-IP): the "Output" selector, the status LED, the gain, the
// calibration (LINE), the send-source pair and the AES format options.
//
// Several sends carry more than the control the user changed (the
// calibration pair, the send-source pair, the AES format word). So from
// every refresh (selection, sub-page or page change, connection) until the
// selected output's standard parameters were shown, every control but the
// selector is disabled: a send never carries the values of another output
// or the start values.
#pragma once

#include <cstdint>

#include "pages/output_sources/output_source_tables.h"
#include "pages/output_sources/output_sub_page.h"
#include "protocol/frames.h"

class QCheckBox;
class QComboBox;

namespace mpu {
class TSRLED;
}

namespace mpu::pages {

class TSpinEdit;
class TFloatSpinEdit;

class TOutputFamilyPage : public TOutputSubPage {
  Q_OBJECT

 public:
  TOutputFamilyPage(TPageHost& host, OutputFamily family, QWidget* parent = nullptr);

  OutputFamily Family() const { return FInfo.Family; }
  const TOutputFamilyInfo& Info() const { return FInfo; }
  // The selector's item (-1: none) and the output id the main window's
  // lookup gives for it (255: none).
  int SelectedItem() const;
  std::uint8_t SelectedOutput() const;
  // True once the selected output's standard parameters filled the controls.
  bool Filled() const { return FFilled; }

  void SetConnected(bool connected) override;
  // Asks for the selected output's parameters; the controls wait for them.
  void Refresh() override;

  // ----- reports for the selected output (the caller checked the id) -----
  void ShowGain(int left);
  void ShowCalibration(int left, int right);  // tenths of a dB
  void ShowSendSource(std::uint8_t left, std::uint8_t right);
  void ShowFormatOptions(std::uint16_t options);
  void ShowStandardParams(const TMPUOutsourceStandardParamsMessage& record);

 signals:
  // Another output was selected; the page refreshes when this sub-page is
  // the one on screen.
  void OutputSelected(mpu::pages::TOutputFamilyPage* Sender);

 private:
  // Controls (object names as the controls are known).
  // ----- controls (object names as the controls are known) -----
  QComboBox* cmbSelect = nullptr;
  TSRLED* ledStatus = nullptr;
  TSpinEdit* editGain = nullptr;
  TFloatSpinEdit* editCalLeft = nullptr;   // LINE only
  TFloatSpinEdit* editCalRight = nullptr;  // LINE only
  QComboBox* cmbSendSourceLeft = nullptr;
  QComboBox* cmbSendSourceRight = nullptr;
  QCheckBox* chkFormatPro = nullptr;      // AES only: AESConsumerProCheckBox
  QCheckBox* chkFormatAlign20 = nullptr;  // AES only: AESAlign20CheckBox

  QString Name(const char* kind, const char* function) const;
  // A user change is sent only outside the update guard and for an output
  // whose values are shown.
  bool CanChange() const { return !Updating() && FFilled; }
  void SetFilled(bool filled);
  void SelectionChanged();
  void CalibrationChanged();
  void SendLeftChosen(int item);
  void SendRightChosen(int item);
  void FormatClicked();

  const TOutputFamilyInfo& FInfo;
  const TIdList& FSendSources;
  QWidget* FOutputControls = nullptr;  // everything a report fills
  bool FFilled = false;
  // The right list's item before the user's last choice, to go back to
  // when that choice cannot be sent.
  int FRightItem = -1;
};

}  // namespace mpu::pages
