// The SYSTEM sub-page of the "Input Sources" page: the three fixed system
// inputs, the MCS talkback mic (18) and the reverse talkback line (17), both
// mono, and the external monitor (34), stereo, each with its input stage,
// and their meters. It shows only their standard parameters; a refresh asks
// for 34, 17 and 18 in that order. Each input's controls wait for its
// standard parameters after a refresh, as on the family sub-pages, since the
// external monitor's calibration and channel-mode frames carry both channels.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>
#include <span>

#include "pages/input_sources/input_commands.h"
#include "protocol/frames.h"

class QCheckBox;
class QComboBox;
class QGroupBox;

namespace mpu {
class TSRLevelBar;
}

namespace mpu::pages {

class TPageHost;
class TSpinEdit;
class TFloatSpinEdit;

class TInputSystemPage : public QWidget {
  Q_OBJECT

 public:
  explicit TInputSystemPage(TPageHost& host, QWidget* parent = nullptr);

  void SetConnected(bool connected);
  void Refresh();
  // Standard parameters of 17, 18 or 34; other sources are ignored.
  void ShowStandardParams(const TMPUInsourceStandardParamsMessage& record);
  void ShowMeters(std::span<const std::int8_t, 256> block);
  // Whether the input's controls hold its reported values.
  bool Filled(std::uint16_t S) const;
  // The source of mono input 0 (the MCS talkback mic) or 1 (the reverse
  // talkback line in).
  std::uint16_t MonoSource(int input) const { return Mono.at(static_cast<std::size_t>(input)).Source; }

 private:
  // One mono system input (18, then 17).
  struct TMonoInput {
    std::uint16_t Source = 0;
    QGroupBox* grpInput = nullptr;
    TSpinEdit* editGain = nullptr;
    TFloatSpinEdit* editCal = nullptr;
    QCheckBox* chkPhase = nullptr;
    bool Filled = false;
  };
  std::array<TMonoInput, 2> Mono{};  // CRTB (18), RVTB (17)

  // Controls (object names as the controls are known).
  QGroupBox* grpEXM = nullptr;
  TSpinEdit* editEXMGain = nullptr;
  QComboBox* cmbEXMMode = nullptr;
  QCheckBox* chkEXMPhaseLeft = nullptr;
  QCheckBox* chkEXMPhaseRight = nullptr;
  TFloatSpinEdit* editEXMCalLeft = nullptr;
  TFloatSpinEdit* editEXMCalRight = nullptr;
  TSRLevelBar* meterEXMLeft = nullptr;
  TSRLevelBar* meterEXMRight = nullptr;
  TSRLevelBar* meterCRTB = nullptr;
  TSRLevelBar* meterRVTB = nullptr;

  QGroupBox* BuildMono(TMonoInput& input, std::uint16_t S, const char* word, const QString& caption);
  QGroupBox* BuildExternalMonitor();
  QGroupBox* BuildMeters();
  void UpdateEnabled();
  bool Updating() const;
  void SendEXMChannelMode();
  void SendEXMCalibration();

  TPageHost& Host;
  TInputCommands Commands;
  bool FConnected = false;
  bool FEXMFilled = false;
};

}  // namespace mpu::pages
