// Payload records of the mixer opcodes (64..127): buses, monitors, talkback,
// GPIO circuits, soft functions, MCS keys and tallies, strips, statistics and
// mixer settings. Offsets are inside the frame's payload.
#pragma once

#include <array>
#include <cstdint>

#include "protocol/source_records.h"
#include "protocol/wire.h"

namespace mpu {

// Five 16-bit fields laid end to end from offset 0 give kSize 10. Each record below states its
// payload size in kSize and its layout only in fields().
struct TMPUMixBusConfigMessage {
  static constexpr std::size_t kSize = 10;
  std::uint16_t MixBusId = 0;
  std::uint16_t Mode = 0;           // 0 normal, 1 clean feed (buses 4..11)
  std::uint16_t MasterBusId = 0;    // 256 = none
  std::uint16_t SendSourceLeft = 0;
  std::uint16_t SendSourceRight = 0;

  // The wire layout is written only here. fields() calls v once per field with its payload offset,
  // its name and a reference to the member of r. S is a template parameter, so one list serves
  // const and mutable records alike. The names are the strings the unit table in report_units.cpp
  // uses, such as "MixBusGain" of the talkback record.
  template <class V, class S>
  static constexpr void fields(V&& v, S& r) {
    v(0, "MixBusId", r.MixBusId);
    v(2, "Mode", r.Mode);
    v(4, "MasterBusId", r.MasterBusId);
    v(6, "SendSourceLeft", r.SendSourceLeft);
    v(8, "SendSourceRight", r.SendSourceRight);
  }
};

// Answer of MPU_OP_MIXBUS_PARAMS.
struct TMPUMixBusParamsMessage {
  // 22 bytes: six 16-bit fields (0..11), OTBActive (12), three reserved bytes (13..15) and the
  // limiter record from 16, which leaves it 6 bytes.
  static constexpr std::size_t kSize = 22;
  std::uint16_t MixBusId = 0;
  std::uint16_t ProcOptions = 0;
  std::uint16_t Mode = 0;
  std::uint16_t MasterBusId = 0;
  std::uint16_t SendSourceLeft = 0;
  std::uint16_t SendSourceRight = 0;
  std::uint8_t OTBActive = 0;
  std::array<std::uint8_t, 3> Reserved{};
  TMPULimiterParamsMessage Limiter{};  // main limiter, buses 0..3

  template <class V, class S>
  static constexpr void fields(V&& v, S& r) {
    v(0, "MixBusId", r.MixBusId);
    v(2, "ProcOptions", r.ProcOptions);
    v(4, "Mode", r.Mode);
    v(6, "MasterBusId", r.MasterBusId);
    v(8, "SendSourceLeft", r.SendSourceLeft);
    v(10, "SendSourceRight", r.SendSourceRight);
    v(12, "OTBActive", r.OTBActive);
    // The reserved bytes keep Limiter at offset 16; without them the nested record would move and
    // the sizes would no longer add up to kSize.
    v(13, "Reserved", r.Reserved);
    v(16, "Limiter", r.Limiter);
  }
};

struct TMPUTalkbackConfigMessage {
  // 15 bytes with no padding. RTBMask takes bytes 8..11, so SWTBOn sits at 12 and OTBGain at the
  // odd offset 13. A compiler's own struct layout would not reproduce this; the offsets in
  // fields() are what count on the wire.
  static constexpr std::size_t kSize = 15;
  std::uint16_t SendSourceID = 0;  // 18 TB MIC or microphone 1..8
  std::int16_t MixBusGain = 0;     // dB
  std::int16_t RTBThreshold = 0;   // dB
  std::int16_t RTBGain = 0;        // dB
  std::uint32_t RTBMask = 0;
  std::uint8_t SWTBOn = 0;
  std::int16_t OTBGain = 0;  // dB

  template <class V, class S>
  static constexpr void fields(V&& v, S& r) {
    v(0, "SendSourceID", r.SendSourceID);
    v(2, "MixBusGain", r.MixBusGain);
    v(4, "RTBThreshold", r.RTBThreshold);
    v(6, "RTBGain", r.RTBGain);
    v(8, "RTBMask", r.RTBMask);
    v(12, "SWTBOn", r.SWTBOn);
    v(13, "OTBGain", r.OTBGain);
  }
};

struct TMPUOTBControlMessage {
  // Two 16-bit fields and one flag byte: 2 + 2 + 1 = 5.
  static constexpr std::size_t kSize = 5;
  std::uint16_t TargetType = 0;  // 1 output, 2 mix bus, 3 monitor
  std::uint16_t TargetID = 0;
  std::uint8_t Active = 0;

  template <class V, class S>
  static constexpr void fields(V&& v, S& r) {
    v(0, "TargetType", r.TargetType);
    v(2, "TargetID", r.TargetID);
    v(4, "Active", r.Active);
  }
};

struct TMPUMonitorGainMessage {
  // MonitorGain, MonitorControl and CRMonitorPreset share one shape, an id and a 16-bit value;
  // only Gain here is signed.
  static constexpr std::size_t kSize = 4;
  std::uint16_t MonitorID = 0;
  std::int16_t Gain = 0;  // dB

  template <class V, class S>
  static constexpr void fields(V&& v, S& r) {
    v(0, "MonitorID", r.MonitorID);
    v(2, "Gain", r.Gain);
  }
};

struct TMPUMonitorControlMessage {
  static constexpr std::size_t kSize = 4;
  std::uint16_t MonitorID = 0;
  std::uint16_t Value = 0;

  template <class V, class S>
  static constexpr void fields(V&& v, S& r) {
    v(0, "MonitorID", r.MonitorID);
    v(2, "Value", r.Value);
  }
};

struct TMPUCRMonitorPresetMessage {
  static constexpr std::size_t kSize = 4;
  std::uint16_t PresetID = 0;
  std::uint16_t Value = 0;

  template <class V, class S>
  static constexpr void fields(V&& v, S& r) {
    v(0, "PresetID", r.PresetID);
    v(2, "Value", r.Value);
  }
};

struct TMPUMonitorTBConfigMessage {
  // Three 16-bit fields and then the Ducked byte at 6 give 7 bytes. MaxGain and MinGain are
  // signed, in the dB units the unit table gives them.
  static constexpr std::size_t kSize = 7;
  std::uint16_t MonitorID = 0;  // 1 CRLS, 2 STLS, 3 CUELS
  std::int16_t MaxGain = 0;
  std::int16_t MinGain = 0;
  std::uint8_t Ducked = 0;

  template <class V, class S>
  static constexpr void fields(V&& v, S& r) {
    v(0, "MonitorID", r.MonitorID);
    v(2, "MaxGain", r.MaxGain);
    v(4, "MinGain", r.MinGain);
    v(6, "Ducked", r.Ducked);
  }
};

// Answer of MPU_OP_MONITOR_PARAMS.
struct TMPUMonitorParamsMessage {
  // 64 bytes: four flag bytes (0..3), CRPresetId and GRCUGroups (4..7), eight 16-bit send sources
  // (8..23) and twenty signed 2-byte volume adjustments (24..63).
  static constexpr std::size_t kSize = 64;
  // SendSources indexes: presets PGM1, PGM2, REC, AUX, USER, then STLS, HPA, HPB.
  static constexpr int kSendSourceSTLS = 5;
  static constexpr int kSendSourceHPA = 6;
  static constexpr int kSendSourceHPB = 7;
  std::uint8_t PrefadeActive = 0;
  std::uint8_t PreviewActive = 0;
  std::uint8_t APFActive = 0;
  std::uint8_t SplitActive = 0;
  std::uint16_t CRPresetId = 0;
  std::uint16_t GRCUGroups = 0;  // bit n = monitor 4 + n
  std::array<std::uint16_t, 8> SendSources{};
  std::array<std::int16_t, 20> VolumeAdj{};  // monitors 0..19, dB

  template <class V, class S>
  static constexpr void fields(V&& v, S& r) {
    v(0, "PrefadeActive", r.PrefadeActive);
    v(1, "PreviewActive", r.PreviewActive);
    v(2, "APFActive", r.APFActive);
    v(3, "SplitActive", r.SplitActive);
    v(4, "CRPresetId", r.CRPresetId);
    // Example: GRCUGroups 0x0005 sets bits 0 and 2, which means monitors 4 and 6.
    v(6, "GRCUGroups", r.GRCUGroups);
    // Arrays are passed whole; element size times count sets the next offset, 8 + 8 x 2 = 24.
    v(8, "SendSources", r.SendSources);
    v(24, "VolumeAdj", r.VolumeAdj);
  }
};

struct TMPUGPInputConfigMessage {
  // Three flag bytes follow the four 16-bit fields, at 8, 9 and 10, so the record is 11 bytes.
  static constexpr std::size_t kSize = 11;
  std::uint16_t CircuitId = 0;
  std::uint16_t InSourceId = 0;
  std::uint16_t FunctionId = 0;
  std::uint16_t Interval = 0;
  std::uint8_t Momentary = 0;
  std::uint8_t NormallyClosed = 0;
  std::uint8_t Active = 0;

  template <class V, class S>
  static constexpr void fields(V&& v, S& r) {
    v(0, "CircuitId", r.CircuitId);
    v(2, "InSourceId", r.InSourceId);
    v(4, "FunctionId", r.FunctionId);
    v(6, "Interval", r.Interval);
    v(8, "Momentary", r.Momentary);
    v(9, "NormallyClosed", r.NormallyClosed);
    v(10, "Active", r.Active);
  }
};

struct TMPUGPOutputConfigMessage {
  // Same start as the input record, but Repeating at 9 pushes NormallyClosed to 10 and Active to
  // 11, giving 12 bytes. Input and output offsets differ from byte 9 on.
  static constexpr std::size_t kSize = 12;
  std::uint16_t CircuitId = 0;
  std::uint16_t InSourceId = 0;
  std::uint16_t FunctionId = 0;
  std::uint16_t Interval = 0;  // pulse length of a momentary output
  std::uint8_t Momentary = 0;
  std::uint8_t Repeating = 0;
  std::uint8_t NormallyClosed = 0;
  std::uint8_t Active = 0;

  template <class V, class S>
  static constexpr void fields(V&& v, S& r) {
    v(0, "CircuitId", r.CircuitId);
    v(2, "InSourceId", r.InSourceId);
    v(4, "FunctionId", r.FunctionId);
    v(6, "Interval", r.Interval);
    v(8, "Momentary", r.Momentary);
    v(9, "Repeating", r.Repeating);
    v(10, "NormallyClosed", r.NormallyClosed);
    v(11, "Active", r.Active);
  }
};

struct TMPUSoftFunctionControlMessage {
  static constexpr std::size_t kSize = 3;
  std::uint16_t FunctionId = 0;
  std::uint8_t Active = 0;

  template <class V, class S>
  static constexpr void fields(V&& v, S& r) {
    v(0, "FunctionId", r.FunctionId);
    v(2, "Active", r.Active);
  }
};

// Host to MPU: tally lamp TallyId to mode Value. The same two bytes carry
// MCS key events (key id, 1 = pressed) and encoder steps (encoder id,
// 1 = clockwise) from the MPU.
struct TMPUTallyControlMessage {
  // Both fields are single bytes, so ids and values above 255 cannot be carried. What Value means
  // depends on the opcode the frame travels under.
  static constexpr std::size_t kSize = 2;
  std::uint8_t TallyId = 0;
  std::uint8_t Value = 0;

  template <class V, class S>
  static constexpr void fields(V&& v, S& r) {
    v(0, "TallyId", r.TallyId);
    v(1, "Value", r.Value);
  }
};

// A received MCS key is pressed only when its value is exactly 1.
constexpr bool MCSKeyPressed(const TMPUTallyControlMessage& m) { return m.Value == 1; }
// A received encoder frame counts +1 for value 1, -1 for any other value.
constexpr int MCSEncoderStep(const TMPUTallyControlMessage& m) { return m.Value == 1 ? 1 : -1; }

struct TMPUStripControlMessage {
  static constexpr std::size_t kSize = 4;
  std::uint16_t StripId = 0;
  std::uint16_t Value = 0;

  template <class V, class S>
  static constexpr void fields(V&& v, S& r) {
    v(0, "StripId", r.StripId);
    v(2, "Value", r.Value);
  }
};

// Answer of MPU_OP_STRIP_PARAMS.
struct TMPUStripParamsMessage {
  // Four single bytes put SourceId at 4..5 and EditStatus at 6, 7 bytes in all. StripId here is
  // one byte, unlike the 16-bit StripId of the strip control record.
  static constexpr std::size_t kSize = 7;
  std::uint8_t StripId = 0;
  std::uint8_t Active = 0;
  std::uint8_t ConsoleId = 0;   // 255 = strip not present
  std::uint8_t ConsoleLoc = 0;  // TMPU_LOCATION_TYPE
  std::uint16_t SourceId = 0;
  std::uint8_t EditStatus = 0;

  template <class V, class S>
  static constexpr void fields(V&& v, S& r) {
    v(0, "StripId", r.StripId);
    v(1, "Active", r.Active);
    v(2, "ConsoleId", r.ConsoleId);
    v(3, "ConsoleLoc", r.ConsoleLoc);
    v(4, "SourceId", r.SourceId);
    v(6, "EditStatus", r.EditStatus);
  }
};

// Answer of MPU_OP_MIXER_STATS.
struct TMPUMixerStatsMessage {
  // Six 16-bit counters make 12 bytes; the reserved word at 0 keeps the counters at 2..11.
  static constexpr std::size_t kSize = 12;
  std::uint16_t Reserved = 0;
  std::uint16_t InSourcePFcount = 0;
  std::uint16_t CRMicPFCount = 0;
  std::uint16_t CRMicLiveCount = 0;
  std::uint16_t STMicPFCount = 0;
  std::uint16_t STMicLiveCount = 0;

  template <class V, class S>
  static constexpr void fields(V&& v, S& r) {
    v(0, "Reserved", r.Reserved);
    v(2, "InSourcePFcount", r.InSourcePFcount);
    v(4, "CRMicPFCount", r.CRMicPFCount);
    v(6, "CRMicLiveCount", r.CRMicLiveCount);
    v(8, "STMicPFCount", r.STMicPFCount);
    v(10, "STMicLiveCount", r.STMicLiveCount);
  }
};

// MPU_OP_MIXER_SETTINGS, sent with frame revision 3. The last two bytes are
// valid only in frames of the revision that introduced them.
struct TMPUMixerSettingsMessage {
  // 18 bytes is the revision 3 length. In a revision 1 frame neither trailing byte is valid, and a
  // revision 2 frame has VideoTallyOptions but not ClockSource. A reader must test the frame's
  // revision with the two helpers below before using bytes 16 and 17.
  static constexpr std::size_t kSize = 18;
  static constexpr std::uint8_t kRevision = 3;
  // Half-dB steps: the kHalf divisor in the unit table shows a raw -20 as -20 / 2 = -10 dBu.
  std::int8_t SignalOnThreshold = 0;   // dBu x 2
  std::int8_t SignalOvlThreshold = 0;  // dBu x 2
  std::uint8_t FaderStartThreshold = 0;
  std::uint8_t FaderStopThreshold = 0;
  std::int16_t SummingGain = 0;        // dB
  std::uint16_t DTXProtectBuses = 0;
  // Tenths: a raw 455 is 45.5 degrees, and TempWarning and TempCritical count the same way.
  std::int16_t TempElevated = 0;       // tenths of a degree Celsius
  std::int16_t TempWarning = 0;
  std::int16_t TempCritical = 0;
  std::uint16_t HumWarning = 0;        // tenths of a percent
  std::uint8_t VideoTallyOptions = 0;  // revision 2 and later
  std::uint8_t ClockSource = 0;        // revision 3 and later

  // Frames of revision 2 and 3 pass; a revision 1 frame fails, and its byte 16 is not to be read.
  static constexpr bool HasVideoTallyOptions(std::uint8_t frameRevision) { return frameRevision >= 2; }
  static constexpr bool HasClockSource(std::uint8_t frameRevision) { return frameRevision >= 3; }

  template <class V, class S>
  static constexpr void fields(V&& v, S& r) {
    v(0, "SignalOnThreshold", r.SignalOnThreshold);
    v(1, "SignalOvlThreshold", r.SignalOvlThreshold);
    v(2, "FaderStartThreshold", r.FaderStartThreshold);
    v(3, "FaderStopThreshold", r.FaderStopThreshold);
    v(4, "SummingGain", r.SummingGain);
    v(6, "DTXProtectBuses", r.DTXProtectBuses);
    v(8, "TempElevated", r.TempElevated);
    v(10, "TempWarning", r.TempWarning);
    v(12, "TempCritical", r.TempCritical);
    v(14, "HumWarning", r.HumWarning);
    v(16, "VideoTallyOptions", r.VideoTallyOptions);
    // ClockSource is the last byte and ends at 18, which equals kSize.
    v(17, "ClockSource", r.ClockSource);
  }
};

// MPU_OP_CR_PRESET_EDIT, from the unit: the preset-source control to edit
// (0..3 the PGM1, PGM2, REC and AUX preset selectors, 4 the user preset).
struct TMPUCRPresetEditMessage {
  static constexpr std::size_t kSize = 1;
  std::uint8_t Item = 0;

  template <class V, class S>
  static constexpr void fields(V&& v, S& r) {
    v(0, "Item", r.Item);
  }
};

// Part of the response frame's views; no opcode of this program carries it.
struct TMPUControlStatusMessage {
  // Two single bytes, the same shape as the tally record.
  static constexpr std::size_t kSize = 2;
  std::uint8_t ControlId = 0;
  std::uint8_t Value = 0;

  template <class V, class S>
  static constexpr void fields(V&& v, S& r) {
    v(0, "ControlId", r.ControlId);
    v(1, "Value", r.Value);
  }
};

// Every record in this file is checked at compile time with wire::IsContiguous, so any change to a
// record's members, offsets or kSize has to keep these checks passing.
static_assert(wire::IsContiguous<TMPUMixBusConfigMessage>());
static_assert(wire::IsContiguous<TMPUMixBusParamsMessage>());
static_assert(wire::IsContiguous<TMPUTalkbackConfigMessage>());
static_assert(wire::IsContiguous<TMPUOTBControlMessage>());
static_assert(wire::IsContiguous<TMPUMonitorGainMessage>());
static_assert(wire::IsContiguous<TMPUMonitorControlMessage>());
static_assert(wire::IsContiguous<TMPUCRMonitorPresetMessage>());
static_assert(wire::IsContiguous<TMPUMonitorTBConfigMessage>());
static_assert(wire::IsContiguous<TMPUMonitorParamsMessage>());
static_assert(wire::IsContiguous<TMPUGPInputConfigMessage>());
static_assert(wire::IsContiguous<TMPUGPOutputConfigMessage>());
static_assert(wire::IsContiguous<TMPUSoftFunctionControlMessage>());
static_assert(wire::IsContiguous<TMPUTallyControlMessage>());
static_assert(wire::IsContiguous<TMPUStripControlMessage>());
static_assert(wire::IsContiguous<TMPUStripParamsMessage>());
static_assert(wire::IsContiguous<TMPUMixerStatsMessage>());
static_assert(wire::IsContiguous<TMPUMixerSettingsMessage>());
static_assert(wire::IsContiguous<TMPUCRPresetEditMessage>());
static_assert(wire::IsContiguous<TMPUControlStatusMessage>());

}  // namespace mpu
