// The "Talkback" page (AdvOfficePage2): momentary talk keys into the clean
// feed and AUX buses, the headphone groups, the studio loudspeaker and the
// switched open talkback line, the talkback configuration and the monitors'
// talkback volume limits. The keys' lamps follow the unit's reports.
#pragma once

#include <array>
#include <cstdint>

#include "pages/kit/main_page.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QSpinBox;

namespace mpu {
class TSRSpeedButton;
}

namespace mpu::pages {

class TTalkbackPage : public TMainPage {
  Q_OBJECT

 public:
  // One talk key and the target its OTB control frame names.
  struct TalkKey {
    const char* Name;
    const char* Caption;
    const char* Hint;
    OTBTarget Type;
    std::uint16_t Id;
  };
  static constexpr int kTalkKeyCount = 13;
  static const std::array<TalkKey, kTalkKeyCount> kTalkKeys;

  TTalkbackPage(TPageHost& host, QWidget* parent = nullptr);

  void UpdateControlStates(TMPUConnectionStatus connection, TMPUSessionStatus session) override;
  void RefreshPage() override;
  // Talkback configuration, OTB status, monitor talkback volumes and the
  // mix buses' parameters (their talkback state lights the CF keys).
  void HandleReport(const TMPUResponseMsg& report) override;

  // The Set operations of the page: guard down, connection open and a
  // target that exists.
  void SetMixBusTalkback(std::uint16_t B, bool On);
  void SetMonitorTalkback(std::uint16_t M, bool On);
  void SetMonitorTBConfig(std::uint16_t M, int MaxGain, bool Ducked, int MinGain);

 private:
  // The key of kTalkKeys[index].
  TSRSpeedButton* Key(int index) const { return FKeys[static_cast<std::size_t>(index)]; }
  // Controls (object names as the controls are known).
  // " General Properties ": the talkback configuration.
  QGroupBox* grpTalkbackConfig = nullptr;
  QComboBox* cmbOTBOutsourceSendSource = nullptr;
  QCheckBox* chkOTBOutsourceAlwaysOn = nullptr;
  QSpinBox* editOTBOutsourceGain = nullptr;
  QSpinBox* editOTBMixDucking = nullptr;
  QSpinBox* editRTBThreshold = nullptr;
  QSpinBox* editRTBGain = nullptr;
  QCheckBox* chkRTBInAllowed = nullptr;
  QCheckBox* chkRTBHPAAllowed = nullptr;
  QCheckBox* chkRTBCleanfeedsAllowed = nullptr;
  QCheckBox* chkRTBHPBAllowed = nullptr;
  // " Monitor Smart-Volume Control ".
  QSpinBox* editCRLSMonitorMaxTBVolume = nullptr;
  QCheckBox* chkCRLSMonitorTBDucked = nullptr;
  QSpinBox* editCUELSMonitorMinTBVolume = nullptr;
  QSpinBox* editCUELSMonitorMaxTBVolume = nullptr;
  QCheckBox* chkCUELSMonitorTBDucked = nullptr;
  QSpinBox* editSTLSMonitorMinTBVolume = nullptr;

  void ShowTalkbackConfig(const TMPUTalkbackConfigMessage& record);
  void ShowOTBStatus(const TMPUOTBControlMessage& record);
  void ShowMonitorTBConfig(const TMPUMonitorTBConfigMessage& record);
  void ShowMixBusParams(const TMPUMixBusParamsMessage& record);
  QGroupBox* BuildKeyGroup(const char* name, const char* title, int first, int count);
  QGroupBox* BuildConfigGroup();
  QGroupBox* BuildMonitorGroup();
  void TalkKeyChanged(int index, bool down);
  int KeyIndex(OTBTarget type, std::uint16_t id) const;
  void SendTalkbackConfig();
  void SendMonitorTBConfig(std::uint16_t monitor);
  void EnableMonitorControls(std::uint16_t monitor, bool enabled);
  bool Open() const;

  std::array<TSRSpeedButton*, kTalkKeyCount> FKeys{};
  std::array<QGroupBox*, 3> FKeyGroups{};
  QGroupBox* grpMonitorTBConfig = nullptr;
  // Whether the unit's report has filled the configuration, and each of
  // the monitors CR LS, STUDIO LS and CUE LS (1..3), since the connection
  // opened. Until then their controls stay disabled: a change would send
  // the start values of every other field of the record.
  bool FConfigShown = false;
  std::array<bool, 4> FMonitorShown{};
};

}  // namespace mpu::pages
