// The Set operations of the "Output Sources" page: outputs, mix buses,
// monitors and the control room. Each sends its command frame when the
// update guard is down, the unit is connected and its target is given
// (an output, bus or source id that means "none" stops it), and does
// nothing otherwise. The Send... builders check nothing: their callers do.
#pragma once

#include <cstdint>

#include "pages/kit/page_host.h"

namespace mpu::pages {

class TOutputCommands {
 public:
  explicit TOutputCommands(TPageHost& host) : Host(host) {}

  void SetOutSourceGain(std::uint8_t O, int Left, int Right);
  void SetOutSourceCalibration(std::uint8_t O, double Left, double Right);
  void SetOutSourceSendSource(std::uint8_t O, std::uint16_t Left, std::uint16_t Right);
  void SendOutSourceFormatOptionsMsg(std::uint8_t O, std::uint16_t Options);
  void SetMixBusLimiter(std::uint16_t B, int Threshold, bool Active, int Decay);
  void SetMixBusConfig(std::uint16_t B, int Mode);
  void SetMonitorVolume(std::uint16_t M, int Gain);
  void SetMonitorVolumeAdjust(std::uint16_t M, int Gain);
  void SetMonitorSendSource(std::uint16_t M, std::uint16_t S);
  void SetMonitorGRCUGroup(std::uint16_t M, bool Member);
  void SetCRPresetSource(std::uint16_t Preset, std::uint16_t S);
  void SendCRMonitorSelectMsg(std::uint16_t Preset);
  void SendCRMonitorAPFMsg(bool On);
  void SendCRMonitorSplitMsg(bool On);
  void SendCRMonitorPreviewMsg(bool On);

 private:
  // Sends the frame when a user change may go to the unit and `target` holds.
  void Set(bool target, const TMPUCommandMsg& frame);

  TPageHost& Host;
};

}  // namespace mpu::pages
