// Which payload record a control frame carries, by opcode and by who sent
// it. The frame decoder, the command-line tool's answers and the capture
// dissector's tables all take the record from here, and the record's own
// fields(visitor, record) list gives them its fields, so each layout is
// described once.
#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/mixer_records.h"
#include "protocol/opcodes.h"
#include "protocol/source_records.h"
#include "protocol/system_records.h"

namespace mpu {

// A request that names only some fields of the record it is built from
// (the key of what it asks for): bit i set = top-level field i is sent.
// Zero: every field is meant.
using FieldMask = std::uint32_t;
inline constexpr FieldMask kAllFields = 0;

namespace detail {

#define MPU_REC(R) return (f.template operator()<R>(std::string_view(#R), kAllFields), true)
#define MPU_KEY(R, mask) return (f.template operator()<R>(std::string_view(#R), FieldMask{mask}), true)

// The source opcodes (1..63).
template <class F>
bool VisitSourceRecord(std::uint8_t opcode, bool fromHost, F& f) {
  switch (opcode) {
    case MPU_OP_INSRC_LABEL:
      if (fromHost) MPU_REC(TMPUSourceLabelMessage);
      return false;
    case MPU_OP_INSRC_SYSTEM_GAIN:
    case MPU_OP_INSRC_CALIBRATION:
    case MPU_OP_OUTSRC_GAIN:
    case MPU_OP_OUTSRC_CALIBRATION: MPU_REC(TMPUSourceSystemGainMessage);
    case MPU_OP_INSRC_CHANNEL_MODE: MPU_REC(TMPUInSourceModeMessage);
    case MPU_OP_INSRC_PHANTOM:
    case MPU_OP_INSRC_LOCATION:
    case MPU_OP_INSRC_ON:
    case MPU_OP_INSRC_CONTROL_OPTIONS:
    case MPU_OP_INSRC_INDICATOR:
    case MPU_OP_INSRC_SOURCE_MODE:
    case MPU_OP_OUTSRC_FORMAT_OPTIONS: MPU_REC(TMPUSourceControlMessage);
    case MPU_OP_INSRC_FILTER: MPU_REC(TMPUInSourceFilterParamsMessage);
    case MPU_OP_INSRC_ROUTING_TRIGGER: MPU_REC(TMPUInSourceRoutingTriggerMessage);
    case MPU_OP_INSRC_FADER:
    case MPU_OP_INSRC_GAIN_TRIM:
    case MPU_OP_INSRC_PAN: MPU_REC(TMPUInSourceGainMessage);
    case MPU_OP_INSRC_AUX_SEND: MPU_REC(TMPUInSourceAuxSendMessage);
    case MPU_OP_INSRC_BUS_ROUTING:
      if (fromHost) MPU_REC(TMPUInSourceBusRoutingMessage);
      return false;
    case MPU_OP_INSRC_ROUTING_MASK: MPU_REC(TMPUInSourceBusRoutingMessage);
    case MPU_OP_INSRC_LIMITER: MPU_REC(TMPULimiterParamsMessage);
    case MPU_OP_INSRC_COMPRESSOR: MPU_REC(TMPUCompressorParamsMessage);
    case MPU_OP_INSRC_VIRTUAL_CONTROL:
      if (!fromHost) MPU_REC(TMPUInSourceVControlMessage);
      return false;
    case MPU_OP_INSRC_STANDARD_PARAMS:
      if (fromHost) MPU_KEY(TMPUSourceControlMessage, 0b1);
      MPU_REC(TMPUInsourceStandardParamsMessage);
    case MPU_OP_INSRC_PROCESSING_PARAMS:
      if (fromHost) MPU_KEY(TMPUSourceControlMessage, 0b1);
      MPU_REC(TMPUInsourceProcessingParamsMessage);
    case MPU_OP_INSRC_STRIP_ID:
      if (fromHost) MPU_KEY(TMPUSourceControlMessage, 0b1);
      MPU_REC(TMPUInSourceStripChangeMessage);
    case MPU_OP_OUTSRC_SEND_SOURCE: MPU_REC(TMPUSendSourceMessage);
    case MPU_OP_OUTSRC_STANDARD_PARAMS:
      if (fromHost) MPU_KEY(TMPUSourceControlMessage, 0b1);
      MPU_REC(TMPUOutsourceStandardParamsMessage);
    default: return false;
  }
}

// The mixer opcodes (64..127).
template <class F>
bool VisitMixerRecord(std::uint8_t opcode, bool fromHost, F& f) {
  switch (opcode) {
    case MPU_OP_TALKBACK_CONFIG: MPU_REC(TMPUTalkbackConfigMessage);
    case MPU_OP_OTB_CONTROL: MPU_REC(TMPUOTBControlMessage);
    case MPU_OP_MONITOR_TB_CONFIG: MPU_REC(TMPUMonitorTBConfigMessage);
    case MPU_OP_MONITOR_VOLUME:
      if (fromHost) MPU_REC(TMPUMonitorGainMessage);
      return false;
    case MPU_OP_MONITOR_VOLUME_ADJUST: MPU_REC(TMPUMonitorGainMessage);
    case MPU_OP_MONITOR_SEND_SOURCE:
    case MPU_OP_MONITOR_GRCU_GROUP:
    case MPU_OP_CR_MONITOR_APF:
    case MPU_OP_CR_MONITOR_SPLIT:
    case MPU_OP_CR_MONITOR_PREVIEW: MPU_REC(TMPUMonitorControlMessage);
    case MPU_OP_CR_MONITOR_SELECT:
    case MPU_OP_CR_PRESET_SOURCE: MPU_REC(TMPUCRMonitorPresetMessage);
    case MPU_OP_MIXBUS_LIMITER: MPU_REC(TMPULimiterParamsMessage);
    case MPU_OP_MIXBUS_CONFIG: MPU_REC(TMPUMixBusConfigMessage);
    case MPU_OP_MIXBUS_PARAMS:
      if (fromHost) MPU_KEY(TMPUMixBusConfigMessage, 0b1);
      MPU_REC(TMPUMixBusParamsMessage);
    case MPU_OP_MCS_TALLY:  // MPU_OP_STRIP_EDIT_KEY from the unit
      if (fromHost) MPU_REC(TMPUTallyControlMessage);
      MPU_REC(TMPUStripControlMessage);
    case MPU_OP_STRIP_EDIT_MODE:
    case MPU_OP_STRIP_ASSIGN_SOURCE: MPU_REC(TMPUStripControlMessage);
    case MPU_OP_STRIP_PARAMS:
      if (fromHost) MPU_KEY(TMPUStripControlMessage, 0b1);
      MPU_REC(TMPUStripParamsMessage);
    case MPU_OP_GET_TALKBACK_CONFIG:  // MPU_OP_MCS_KEY from the unit
      if (fromHost) return false;
      MPU_REC(TMPUTallyControlMessage);
    case MPU_OP_GET_OTB_STATUS:  // MPU_OP_MCS_ENCODER from the unit
      if (fromHost) MPU_KEY(TMPUOTBControlMessage, 0b11);
      MPU_REC(TMPUTallyControlMessage);
    case MPU_OP_MIXER_STATS:
      if (fromHost) return false;
      MPU_REC(TMPUMixerStatsMessage);
    case MPU_OP_MONITOR_PARAMS:
      if (fromHost) return false;
      MPU_REC(TMPUMonitorParamsMessage);
    case MPU_OP_GET_MONITOR_TB_CONFIG:
      if (fromHost) MPU_KEY(TMPUMonitorTBConfigMessage, 0b1);
      return false;
    case MPU_OP_MIXER_SETTINGS: MPU_REC(TMPUMixerSettingsMessage);
    case MPU_OP_GET_MIXER_SETTINGS:  // MPU_OP_CR_PRESET_EDIT (one item byte) from the unit
      return false;
    case MPU_OP_MIXER_CLOCK_SOURCE:
      if (fromHost) MPU_REC(TMPUClockSourceMessage);
      return false;
    case MPU_OP_GPI_CONFIG: MPU_REC(TMPUGPInputConfigMessage);
    case MPU_OP_GPO_CONFIG: MPU_REC(TMPUGPOutputConfigMessage);
    case MPU_OP_GET_GPI_CONFIG:  // MPU_OP_SOFTFUNC_IN_STATUS from the unit
      if (fromHost) MPU_KEY(TMPUGPInputConfigMessage, 0b1);
      MPU_REC(TMPUSoftFunctionControlMessage);
    case MPU_OP_GET_GPO_CONFIG:  // MPU_OP_SOFTFUNC_OUT_STATUS from the unit
      if (fromHost) MPU_KEY(TMPUGPOutputConfigMessage, 0b1);
      MPU_REC(TMPUSoftFunctionControlMessage);
    case MPU_OP_SOFTFUNC_CONTROL:
      if (fromHost) MPU_REC(TMPUSoftFunctionControlMessage);
      return false;
    case MPU_OP_GET_SOFTFUNC_IN_STATUS:
    case MPU_OP_GET_SOFTFUNC_OUT_STATUS:
      if (fromHost) MPU_KEY(TMPUSoftFunctionControlMessage, 0b1);
      return false;
    default: return false;
  }
}

// The system opcodes (192..255).
template <class F>
bool VisitSystemRecord(std::uint8_t opcode, bool fromHost, F& f) {
  switch (opcode) {
    case MPU_OP_FIRMWARE_INFO:
      if (fromHost) return false;
      MPU_REC(TMPUFirmwareInfoMsg);
    case MPU_OP_HEALTH_INFO:
      if (fromHost) return false;
      MPU_REC(TMPUHealthInfo);
    case MPU_OP_SESSION: MPU_REC(TMPUSessionMessage);
    case MPU_OP_MARKER: MPU_REC(TMPUMarkerMessage);
    case MPU_OP_CONFIG_STORE: MPU_REC(TMPUConfigStoreMessage);
    case MPU_OP_MASS_UPDATE: MPU_REC(TMPUMassUpdateMessage);
    case MPU_OP_CONSOLE_LIST:
      if (fromHost) return false;
      MPU_REC(TMPUConsoleListMessage);
    case MPU_OP_CONSOLE_LIST_WRITE:
      if (fromHost) MPU_REC(TMPUConsoleListMessage);
      return false;
    case MPU_OP_CONSOLE_BRIGHTNESS: MPU_REC(TMPUConsoleBrightnessMessage);
    case MPU_OP_POWER_CONTROL:
      if (fromHost) MPU_REC(TMPUPowerControlMessage);
      return false;
    case MPU_OP_FIRMWARE_UPLOAD:
    case MPU_OP_FIRMWARE_DOWNLOAD:
      if (fromHost) MPU_REC(TMPUFirmwareXferRequest);
      MPU_REC(TMPUFirmwareXferInfo);
    case MPU_OP_FIRMWARE_PROGRAM:
      if (fromHost) MPU_REC(TMPUFirmwareProgRequest);
      MPU_REC(TMPUFirmwareProgInfo);
    case MPU_OP_BOARD_TAG_READ:
      // The request names the board and the device, the first and last fields.
      if (fromHost) MPU_KEY(TMPUBoardTagMessage, (1u << 0) | (1u << 7));
      MPU_REC(TMPUBoardTagMessage);
    case MPU_OP_BOARD_TAG_WRITE:
      if (fromHost) MPU_REC(TMPUBoardTagMessage);
      return false;
    case MPU_OP_WRITE_UNLOCK:
      if (fromHost) MPU_REC(TMPUWriteUnlockMessage);
      return false;
    case MPU_OP_AB_DIRECT_WRITE:
      if (fromHost) MPU_REC(TMPUABDirectMessage);
      return false;
    case MPU_OP_AB_DIRECT_READ:
      if (fromHost) MPU_KEY(TMPUABDirectMessage, 0b11);
      MPU_REC(TMPUABDirectMessage);
    default: return false;
  }
}

#undef MPU_KEY
#undef MPU_REC

}  // namespace detail

// Calls f.template operator()<R>(recordName, mask) for the record of the
// frame and returns true; returns false when such a frame carries no record
// (requests without payload, single bytes, opcodes nobody sends that way).
template <class F>
bool VisitFrameRecord(std::uint8_t opcode, bool fromHost, F&& f) {
  if (opcode < 64) return detail::VisitSourceRecord(opcode, fromHost, f);
  if (opcode < 128) return detail::VisitMixerRecord(opcode, fromHost, f);
  return detail::VisitSystemRecord(opcode, fromHost, f);
}

}  // namespace mpu
