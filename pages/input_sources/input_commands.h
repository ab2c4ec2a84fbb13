// The Set operations of the input sources: each sends its command frame
// when the update guard is down, the unit is connected and a source is
// selected (S != 0), and does nothing otherwise.
#pragma once

#include <QString>

#include <cstdint>

#include "pages/kit/page_host.h"

namespace mpu::pages {

class TInputCommands {
 public:
  explicit TInputCommands(TPageHost& host) : Host(host) {}

  void SetInSourceLabel(std::uint16_t S, const QString& ShortLabel, const QString& LongLabel);
  void SetInSourceSystemGain(std::uint16_t S, int Left, int Right);
  void SetInSourceCalibration(std::uint16_t S, double Left, double Right);
  void SetInSourceChannelMode(std::uint16_t S, int Mode, bool PhaseLeft, bool PhaseRight);
  void SetInSourcePhantom(std::uint16_t S, bool On);
  void SetInSourceLocation(std::uint16_t S, int Location);
  void SetInSourceHPFilter(std::uint16_t S, int Frequency, bool Active);
  // An EQ band: LF, MF or HF.
  void SetInSourceBandFilter(std::uint16_t S, FilterBand Band, int Frequency, bool Active, bool Bandpass, double Q,
                             int Gain);
  void SetInSourceRoutingTrigger(std::uint16_t S, int Master, int ActionOff, std::uint16_t RoutingOff, int ActionOn,
                                 std::uint16_t RoutingOn);
  void SetInSourceFader(std::uint16_t S, double Gain);
  void SetInSourceGainTrim(std::uint16_t S, int Trim);
  void SetInSourcePan(std::uint16_t S, int Pan);
  void SetInSourceAuxSend(std::uint16_t S, int Gain, int Mode);
  void SetInSourceBusRouting(std::uint16_t S, std::uint16_t BusId, bool On);
  void SetInSourcePFL(std::uint16_t S, bool On);
  void SetInSourceRoutingMask(std::uint16_t S, std::uint16_t Mask);
  void SetInSourceOn(std::uint16_t S, bool On);
  void SetInSourceControlOptions(std::uint16_t S, bool FaderStart, bool DTXProtect, bool ExtTallies, bool RestartStop,
                                 bool Prime, bool CancelPFL);
  void SetInSourceLimiter(std::uint16_t S, int Threshold, bool Active, int Decay);
  void SetInSourceCompressor(std::uint16_t S, int Threshold, bool Active, int PostGain, int Ratio, int Attack,
                             int Decay);
  void SetInSourceIndicator(std::uint16_t S, int Value);
  void SetInSourceSourceMode(std::uint16_t S, int Mode);

 private:
  // Sends the frame when a user change may go to the unit for source S.
  void Set(std::uint16_t S, const TMPUCommandMsg& frame);

  TPageHost& Host;
};

}  // namespace mpu::pages
