// The main window on the scripted fake unit, for the System page and the
// console list dialog: the frames the window sent are read back decoded,
// and the unit's reports are built.
#pragma once

#include <initializer_list>
#include <vector>

#include "pages/form_fixture.h"
#include "pages/system/system_page.h"

namespace mpu::pages {

class SystemOnFakeUnit : public FormOnFakeUnit {
 protected:
  void SetUp() override {
    FormOnFakeUnit::SetUp();
    page = form->PageOf<TSystemPage>();
    Settle();
  }

  // The frames sent since the last call (or Settle), decoded.
  std::vector<TMPUCommandMsg> Sent() {
    std::vector<TMPUCommandMsg> frames;
    for (const test::Packet& p : NewFrames()) frames.push_back(CommandOf(p));
    return frames;
  }
  // Only those with `opcode`.
  std::vector<TMPUCommandMsg> Sent(std::uint8_t opcode) {
    std::vector<TMPUCommandMsg> frames;
    for (const TMPUCommandMsg& m : Sent())
      if (m.Opcode() == opcode) frames.push_back(m);
    return frames;
  }

  // The unit's full mixer settings (frame revision 3).
  static TMPUMixerSettingsMessage UnitSettings() {
    TMPUMixerSettingsMessage r;
    r.SignalOnThreshold = -40;  // -20 dBu
    r.SignalOvlThreshold = 36;  // 18 dBu
    r.FaderStartThreshold = 10;
    r.FaderStopThreshold = 6;
    r.SummingGain = -3;
    r.DTXProtectBuses = kDTXProtectPGM2;
    r.TempElevated = 450;
    r.TempWarning = 550;
    r.TempCritical = 650;
    r.HumWarning = 800;
    r.VideoTallyOptions = kVideoTallyInactiveWhenMuted | kVideoTallyOnPGM1Only;
    r.ClockSource = static_cast<std::uint8_t>(ClockSource::External);
    return r;
  }
  void DeliverSettings(const TMPUMixerSettingsMessage& r, std::uint8_t revision = 3) {
    ShowReports({TMPUResponseMsg::Make(MPU_OP_MIXER_SETTINGS, r, revision)});
  }

  // A console list answer; each console as (type, strips, brightness).
  struct Console {
    TMPU_CONSOLE_TYPE Type;
    std::uint8_t Strips;
    std::uint8_t Brightness;
  };
  static TMPUResponseMsg ConsoleList(std::initializer_list<Console> consoles, std::uint8_t max = 4) {
    TMPUConsoleListMessage l;
    l.MaxConsoles = max;
    l.MaxStrips = 32;
    std::uint8_t strips = 0;
    for (const Console& c : consoles) {
      TMPUConsoleEntry& e = l.Consoles[l.ConsoleCount];
      e.ConsoleId = l.ConsoleCount++;
      e.ConsoleType = c.Type;
      e.StripCount = c.Strips;
      e.Brightness = c.Brightness;
      strips = static_cast<std::uint8_t>(strips + c.Strips);
    }
    l.StripCount = strips;
    return TMPUResponseMsg::Make(MPU_OP_CONSOLE_LIST, l);
  }

  TSystemPage* page = nullptr;
};

}  // namespace mpu::pages
