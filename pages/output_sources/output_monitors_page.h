// The MONITORS sub-page of "Output Sources": the faders and volume
// adjustments of CR HP, CR LS, ST LS and CUE LS, the studio loudspeaker's
// send source, and the control-room monitor: the selection buttons, APF,
// SPLIT, PREV., the "Proc." boxes of the bus presets and the user preset.
//
// The control-room buttons never change their own look: a click asks the
// unit, and only its report moves them.
//
// The unit never reports a monitor's volume, so a monitor fader cannot
// show it. Until a fader was set on this connection, its value display is
// dimmed and moving the fader sends nothing: the position where the user
// lets go is sent, once; from then on the fader sends every whole-dB
// change. So grabbing a fader that sits at its start value never makes the
// monitor jump to about -49 dB on the first pixel of travel.
#pragma once

#include <array>
#include <cstdint>

#include "pages/output_sources/output_source_tables.h"
#include "pages/output_sources/output_sub_page.h"

class QCheckBox;
class QComboBox;

namespace mpu {
class TSRFader;
class TSRSpeedButton;
class TSRValueDisplay;
}  // namespace mpu

namespace mpu::pages {

class TSpinEdit;

class TOutputMonitorsPage : public TOutputSubPage {
  Q_OBJECT

 public:
  explicit TOutputMonitorsPage(TPageHost& host, QWidget* parent = nullptr);

  void SetConnected(bool connected) override;
  void Refresh() override;
  // Whether fader `column` (0..3, kMonitorLevels) was set on this connection.
  bool LevelSet(int column) const { return FLevelSet[static_cast<std::size_t>(column)]; }

  // Reports (the update guard is raised by the caller).
  void ShowVolumeAdjust(std::uint16_t monitor, int gain);  // monitors 0..3
  void ShowSTLSSendSource(std::uint8_t source);
  void ShowCRMonitorSelect(std::uint8_t selection);
  void SetCRMonitorAPF(bool on);
  void SetCRMonitorSplit(bool on);
  void SetCRMonitorPreview(bool on);
  void ShowCRPresetSource(std::uint8_t preset, std::uint8_t source);
  // The control that edits preset 0..4: its "Proc." box or the user list.
  QWidget* PresetEditor(std::uint8_t preset) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Controls (object names as the controls are known).
  // ----- controls (object names as the controls are known) -----
  std::array<TSRFader*, kMonitorLevels.size()> fdrLevel{};          // fdrCRHPLevel, ...
  std::array<TSRValueDisplay*, kMonitorLevels.size()> dispLevel{};  // dispCRHPLevel, ...
  std::array<TSpinEdit*, kMonitorLevels.size()> editVolumeAdjustment{};
  QComboBox* cmbSTLSSendSource = nullptr;
  std::array<TSRSpeedButton*, kCRSelectButtons.size()> btnCRMonitorSelect{};
  TSRSpeedButton* btnCRMonitorAPF = nullptr;
  TSRSpeedButton* btnCRMonitorSplit = nullptr;
  TSRSpeedButton* btnCRMonitorPREVIEW = nullptr;
  std::array<QCheckBox*, kCRBusPresetCount> chkCRMonitorPresetSource{};
  QComboBox* cmbCRMonitorUserPresetSource = nullptr;

  QWidget* BuildLevels();
  QWidget* BuildCRMonitor();
  TSRSpeedButton* CRButton(const QString& name, const QString& caption, const QString& hint, QWidget* parent);
  void LevelMoved(int column, float position);
  void LevelLetGo(int column);
  void ShowLevelSet(int column, bool set);
  // The control-room buttons check the connection themselves.
  bool CanSendCR() const;

  std::array<bool, kMonitorLevels.size()> FLevelSet{};
  std::array<bool, kMonitorLevels.size()> FLevelMoved{};
};

}  // namespace mpu::pages
