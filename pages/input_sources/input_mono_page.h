// The MIC and TBU sub-pages of the "Input Sources" page: mono sources with
// processing. A refresh asks for the standard and then the processing
// parameters.
//
// Beyond the common controls: the calibration, phantom supply (MIC), reverse
// phase and the sub-sonic filter as rows of the "Input" group, the location
// (MIC) in the header, and the processing groups beside the "Input" group:
// the three-band EQ ("EQ In") and the dynamics (limiter and compressor).
// Filter, limiter and compressor frames carry whole records, so the sub-sonic
// filter and the processing groups also wait for the source's processing
// parameters before they can send.
#pragma once

#include <array>

#include "pages/input_sources/input_family_page.h"

class QGroupBox;

namespace mpu::pages {

class TInputMonoPage : public TInputFamilyPage {
  Q_OBJECT

 public:
  TInputMonoPage(TPageHost& host, TRoutingTriggersDialog& triggers, InputFamily family, QWidget* parent = nullptr);

  // True once the selected source's processing parameters filled the
  // processing controls.
  bool ProcessingFilled() const { return FProcessingFilled; }

  void ShowCalibration(int left, int right) override;
  void ShowChannelMode(std::uint8_t mode, bool phaseRight, bool phaseLeft) override;
  void ShowPhantom(bool on) override;
  void ShowLocation(std::uint16_t location) override;
  void ShowFilter(const TMPUInSourceFilterParamsMessage& record) override;
  void ShowLimiter(const TMPULimiterParamsMessage& record) override;
  void ShowCompressor(const TMPUCompressorParamsMessage& record) override;
  void ShowProcessingParams(const TMPUInsourceProcessingParamsMessage& record) override;

  // The equaliser's bands: LF, MF, HF.
  static constexpr int kBandCount = 3;

 protected:
  void RequestParams(std::uint16_t S) override;
  void ShowFamilyStandardParams(const TMPUInsourceStandardParamsMessage& record) override;
  void UpdateEnabled() override;
  void ClearFilled() override;

 private:
  // One EQ band's controls (LF, MF, HF).
  struct TBand {
    TSpinEdit* editFrequency = nullptr;
    TSpinEdit* editGain = nullptr;
    TFloatSpinEdit* editQ = nullptr;
    QCheckBox* chkBandpass = nullptr;
  };
  std::array<TBand, kBandCount> Bands{};  // LF, MF, HF

  // Controls (object names as the controls are known).
  QComboBox* cmbLocation = nullptr;  // MIC only
  TFloatSpinEdit* editCal = nullptr;
  QCheckBox* chkPhantom = nullptr;  // MIC only
  QCheckBox* chkPhase = nullptr;
  QCheckBox* chkHPF = nullptr;
  TSpinEdit* editHPFFrequency = nullptr;
  QCheckBox* chkEQ = nullptr;
  QCheckBox* chkDynamics = nullptr;
  QCheckBox* chkLimiter = nullptr;
  TSpinEdit* editLimiterThreshold = nullptr;
  TSpinEdit* editLimiterDecay = nullptr;
  QCheckBox* chkCompressor = nullptr;
  TSpinEdit* editCompressorThreshold = nullptr;
  TSpinEdit* editCompressorAttack = nullptr;
  TSpinEdit* editCompressorDecay = nullptr;
  TSpinEdit* editCompressorRatio = nullptr;
  TSpinEdit* editCompressorPostGain = nullptr;

  void BuildInputRows();
  QGroupBox* BuildEQGroup();
  QGroupBox* BuildDynamicsGroup();
  // A group whose title is a check box of this family.
  QGroupBox* CheckGroup(const char* name, const char* function, const QString& caption, QCheckBox*& check);

  // User changes.
  void SendHPFilter();
  void SendBand(int band);
  void SendLimiter();
  void SendCompressor();

  // Everything that waits for the processing parameters.
  std::vector<QWidget*> FProcessingWidgets;
  bool FProcessingFilled = false;
};

}  // namespace mpu::pages
