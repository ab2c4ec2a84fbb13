// The rules of the unit's state that its command handling and its reports
// share: the ranges it holds commanded values to, the fader's position byte, what a microphone is, when a source is
// on air and where it stands.
#pragma once

#include <algorithm>
#include <cstdint>

#include "protocol/mixer_types.h"
#include "simulator/unit_state.h"

namespace mpu::sim {

// A commanded value held to the range the unit accepts.
template <class T>
T Clamp(long long v, long long lo, long long hi) {
  return static_cast<T>(std::clamp(v, lo, hi));
}

// The fader's position byte for a gain of -60..+10 dB.
inline std::uint8_t FaderPos(std::int16_t gain) { return static_cast<std::uint8_t>((gain + 60) * 255 / 70); }

inline bool IsMic(const InputSource& s) { return s.Type == static_cast<std::uint8_t>(InSourceType::Mic); }

// On air: on, faded up and routed to a programme bus.
inline bool Live(const InputSource& s) {
  return s.Status == static_cast<std::uint8_t>(SourceStatus::Available) && s.On && s.Fader > -60 &&
         (s.Routing & (BusMaskBit(BusId::PGM1) | BusMaskBit(BusId::PGM2))) != 0;
}

inline bool InControlRoom(const InputSource& s) {
  return s.Location == MPU_LOCATION_CR1 || s.Location == MPU_LOCATION_CR2;
}

}  // namespace mpu::sim
