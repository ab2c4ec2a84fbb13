// The "Misc Controls" page (tabMCSTallies): the MCS section of the console.
// Its menu and preview-player keys light the unit's MCS tally lamps while
// held on screen; every key, SHIFT, ESC, ENTER and the encoder pushes show
// what the console reports, and the encoder buttons count the steps. The
// delay unit's buttons drive the on-air clients' delay display and light
// from their reports.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "pages/kit/main_page.h"
#include "ipc/aldrane_ipc_server_types.h"
#include "protocol/mixer_types.h"

class QCheckBox;
class QGroupBox;

namespace mpu {
class TSRSpeedButton;
}

namespace mpu::pages {

class TMiscControlsPage : public TMainPage {
  Q_OBJECT

 public:
  // One MCS key: its button, caption and lamp colour (0xRRGGBB).
  struct MCSKey {
    const char* Name;
    const char* Caption;
    std::uint32_t LitColor;
  };
  // Keys 0..17 in key id order: the tally keys 0..10, SHIFT, ESC, ENTER,
  // then the pushes of encoders 0..3 (their buttons show the counts).
  static const std::array<MCSKey, MCS_KEY_COUNT> kMCSKeys;

  TMiscControlsPage(TPageHost& host, QWidget* parent = nullptr);

  void UpdateControlStates(TMPUConnectionStatus connection, TMPUSessionStatus session) override;
  // The console's MCS keys and encoders.
  void HandleReport(const TMPUResponseMsg& report) override;

  // The button of MCS key 0..17 checked or not.
  void SetMCSKeyButton(std::uint8_t key, bool down);
  // The counter shown on encoder 0..3's button.
  void ShowEncoderCount(std::uint8_t encoder, int count);
  int EncoderCount(int encoder) const;

  // Synthesizes a key press or release for the focused window (SHIFT, ESC,
  // ENTER of the console's MCS section); replaceable for tests.
  std::function<void(int VirtualKey, bool Down)> InjectKey;

  // The button of key 0..17.
  TSRSpeedButton* KeyButton(int key) const { return FKeys[static_cast<std::size_t>(key)]; }
  // Keys first..last usable or not (an IPC client holds their group); the
  // next UpdateControlStates makes them usable again.
  void SetKeysEnabled(int first, int last, bool enabled);
  // An on-air client reports the delay unit's IN, OUT or DUMP function on
  // or off (a started dump shows DUMP down): its button shows it.
  void ShowDelayFunction(ipc::TAldraneServerDelayFunction function, bool on);

 signals:
  // The delay unit's IN, OUT or DUMP button was clicked.
  void DelayButtonClicked(mpu::ipc::TAldraneServerDelayFunction function);
  // Its "Show Controls" or "Enable Controls" box was clicked.
  void DelayControlsClicked(bool show, bool enable);

 private:
  // Controls (object names as the controls are known).
  QGroupBox* grpDelayUnit = nullptr;
  TSRSpeedButton* btnDelayControlIn = nullptr;
  TSRSpeedButton* btnDelayControlOut = nullptr;
  TSRSpeedButton* btnDelayControlDump = nullptr;
  QCheckBox* chkDelayControlsShow = nullptr;
  QCheckBox* chkDelayControlsEnable = nullptr;

  QGroupBox* BuildKeyGroup(const char* name, const char* title, int first, int count);
  QGroupBox* BuildDelayGroup();
  void MCSKeyChanged(std::uint8_t key, bool down);
  void MCSEncoderStep(std::uint8_t encoder, bool up);

  std::array<int, kMCSEncoderCount> FEncoderCounts{};
  std::array<TSRSpeedButton*, MCS_KEY_COUNT> FKeys{};
  std::array<QGroupBox*, 3> FKeyGroups{};
};

}  // namespace mpu::pages
