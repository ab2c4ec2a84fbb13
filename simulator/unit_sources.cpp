// The unit's source commands: the input sources (1..47), each setting with
// its handler registered by opcode, and the output sources (48..63).
#include <algorithm>
#include <array>
#include <utility>

#include "protocol/id_tables.h"
#include "protocol/scaling.h"
#include "simulator/unit_logic.h"
#include "simulator/unit_rules.h"

namespace mpu::sim {

// Three request opcodes are answered before any handler lookup. Every other opcode needs an
// existing input and a registered handler, otherwise it is ignored.
void UnitLogic::HandleSourceCommand(const TMPUCommandMsg& msg) {
  // 256 entries cover every byte opcode, so kHandlers[op] is always in range; unlisted opcodes
  // hold null.
  static const std::array<InputHandler, 256> kHandlers = [] {
    const std::pair<std::uint8_t, InputHandler> rows[] = {
        {MPU_OP_INSRC_LABEL, &UnitLogic::SetInputLabel},
        {MPU_OP_INSRC_SYSTEM_GAIN, &UnitLogic::SetInputSystemGain},
        {MPU_OP_INSRC_CALIBRATION, &UnitLogic::SetInputCalibration},
        {MPU_OP_INSRC_CHANNEL_MODE, &UnitLogic::SetInputChannelMode},
        {MPU_OP_INSRC_PHANTOM, &UnitLogic::SetInputPhantom},
        {MPU_OP_INSRC_LOCATION, &UnitLogic::SetInputLocation},
        {MPU_OP_INSRC_FILTER, &UnitLogic::SetInputFilter},
        {MPU_OP_INSRC_ROUTING_TRIGGER, &UnitLogic::SetInputTrigger},
        {MPU_OP_INSRC_FADER, &UnitLogic::SetInputFader},
        {MPU_OP_INSRC_GAIN_TRIM, &UnitLogic::SetInputTrim},
        {MPU_OP_INSRC_PAN, &UnitLogic::SetInputPan},
        {MPU_OP_INSRC_AUX_SEND, &UnitLogic::SetInputAuxSend},
        {MPU_OP_INSRC_BUS_ROUTING, &UnitLogic::SetInputBusRouting},
        {MPU_OP_INSRC_ROUTING_MASK, &UnitLogic::SetInputRoutingMask},
        {MPU_OP_INSRC_ON, &UnitLogic::SetInputOn},
        {MPU_OP_INSRC_CONTROL_OPTIONS, &UnitLogic::SetInputOptions},
        {MPU_OP_INSRC_LIMITER, &UnitLogic::SetInputLimiter},
        {MPU_OP_INSRC_COMPRESSOR, &UnitLogic::SetInputCompressor},
        {MPU_OP_INSRC_INDICATOR, &UnitLogic::SetInputIndicator},
        {MPU_OP_INSRC_SOURCE_MODE, &UnitLogic::SetInputMode},
    };
    std::array<InputHandler, 256> table{};
    // If an opcode appeared twice in rows, its last handler would win.
    for (const auto& [op, handler] : rows) table[op] = handler;
    return table;
  }();

  const std::uint8_t op = msg.Opcode();
  const std::uint16_t id = msg.InSourceControl().SourceID;  // every record starts with it
  // Requests are answered for every source id; ids without an input read as
  // reserved.
  switch (op) {
    case MPU_OP_INSRC_STANDARD_PARAMS:
      // Ids 1 to 255 are answered even when no input exists, and those read as reserved. Id 0 and
      // ids above 255 are ignored.
      return id >= 1 && id <= 0xFF ? Answer(op, StandardParams(id)) : Ignore();
    case MPU_OP_INSRC_PROCESSING_PARAMS:
      return id >= 1 && id <= 0xFF ? Answer(op, ProcessingParams(id)) : Ignore();
    case MPU_OP_INSRC_STRIP_ID:
      return id >= 1 && id <= 0xFF
                 ? Answer(op, TMPUInSourceStripChangeMessage{id, mix_.StripOfSource(id)})
                 : Ignore();
    default:
      break;
  }
  InputSource* s = mix_.Input(id);
  const InputHandler handler = kHandlers[op];
  if (!s || !handler) return Ignore();
  (this->*handler)(*s, id, msg);
}

void UnitLogic::SetInputLabel(InputSource& s, std::uint16_t, const TMPUCommandMsg& msg) {
  // Not reported: the standard parameters show it.
  const TMPUSourceLabelMessage r = msg.InSourceSysLabel();
  s.ShortLabel = r.ShortLabel;
  // Forcing the last short-label byte and long-label bytes 32 and 33 to zero keeps the stored
  // labels terminated whatever the sender put there.
  s.ShortLabel.back() = 0;
  s.LongEnc = r.LongEnc;
  s.LongLabel = r.LongLabel;
  s.LongLabel.LongLabelA[32] = s.LongLabel.LongLabelA[33] = 0;
}

void UnitLogic::SetInputSystemGain(InputSource& s, std::uint16_t id, const TMPUCommandMsg& msg) {
  const TMPUSourceSystemGainMessage r = msg.SourceSysGain();
  s.GainLeft = ClampTo<std::int8_t>(r.GainLeft);
  s.GainRight = ClampTo<std::int8_t>(r.GainRight);
  // The report echoes the stored values, so the sender sees what was actually applied.
  Report(msg.Opcode(), TMPUSourceSystemGainMessage{id, s.GainLeft, s.GainRight});
}

void UnitLogic::SetInputCalibration(InputSource& s, std::uint16_t id, const TMPUCommandMsg& msg) {
  const TMPUSourceSystemGainMessage r = msg.SourceSysGain();
  // Calibration is held to -40..40. For example, 55 is stored and reported as 40.
  s.CalLeft = Clamp<std::int16_t>(r.GainLeft, -40, 40);
  s.CalRight = Clamp<std::int16_t>(r.GainRight, -40, 40);
  Report(msg.Opcode(), TMPUSourceSystemGainMessage{id, s.CalLeft, s.CalRight});
}

void UnitLogic::SetInputChannelMode(InputSource& s, std::uint16_t id, const TMPUCommandMsg& msg) {
  const TMPUInSourceModeMessage r = msg.InSourceMode();
  // An out-of-range channel mode keeps the previous mode, but the phase flags are still updated
  // and reported.
  if (r.ChannelMode <= static_cast<std::uint16_t>(ChannelMode::RightOnly))
    s.ChannelMode = r.ChannelMode;
  s.PhaseLeft = WireBool(r.PhaseLeft != 0);
  s.PhaseRight = WireBool(r.PhaseRight != 0);
  Report(msg.Opcode(), TMPUInSourceModeMessage{id, s.ChannelMode, s.PhaseLeft, s.PhaseRight});
}

void UnitLogic::SetInputPhantom(InputSource& s, std::uint16_t id, const TMPUCommandMsg& msg) {
  s.Phantom =
      IsMic(s) && msg.InSourceControl().Value != 0;  // only microphone inputs have a phantom supply
  // Because a non-microphone input always stores false, a phantom request on a line input reports
  // 0.
  Report(msg.Opcode(), TMPUSourceControlMessage{id, WireBool(s.Phantom)});
}

void UnitLogic::SetInputLocation(InputSource& s, std::uint16_t id, const TMPUCommandMsg& msg) {
  const std::uint16_t value = msg.InSourceControl().Value;
  // Locations beyond ST2 leave the stored location unchanged, and the current value is still
  // reported.
  if (value <= MPU_LOCATION_ST2) s.Location = value;
  Report(msg.Opcode(), TMPUSourceControlMessage{id, s.Location});
}

void UnitLogic::SetInputFilter(InputSource& s, std::uint16_t id, const TMPUCommandMsg& msg) {
  TMPUInSourceFilterParamsMessage r = msg.InSourceFilter();
  // An out-of-range band stores and reports nothing.
  if (r.FilterId >= kFilterBandCount) return Ignore();
  const bool bandpassAllowed = r.FilterId == static_cast<std::uint8_t>(FilterBand::LF) ||
                               r.FilterId == static_cast<std::uint8_t>(FilterBand::HF);
  r.SourceID = id;
  // Only the LF and HF bands keep the bandpass bit. Every band drops any option bits besides
  // active and bandpass.
  r.Options &= bandpassAllowed ? (kFilterActive | kFilterBandpass) : kFilterActive;
  s.Filters[r.FilterId] = r;
  Report(msg.Opcode(), r);
}

void UnitLogic::SetInputTrigger(InputSource& s, std::uint16_t id, const TMPUCommandMsg& msg) {
  TMPUInSourceRoutingTriggerMessage r = msg.InSourceRoutingTrigger();
  // An out-of-range master stores and reports nothing.
  if (r.MasterId >= kTriggerMasterCount) return Ignore();
  r.InSourceID = id;
  // Unknown trigger actions are reset to 0 rather than rejecting the whole trigger.
  if (r.TriggerActionOff > static_cast<std::uint8_t>(TriggerAction::Preset)) r.TriggerActionOff = 0;
  if (r.TriggerActionOn > static_cast<std::uint8_t>(TriggerAction::Preset)) r.TriggerActionOn = 0;
  r.RoutingOff &= kAllBusesMask;
  r.RoutingOn &= kAllBusesMask;
  s.Triggers[r.MasterId] = r;
  Report(msg.Opcode(), r);
}

void UnitLogic::SetInputFader(InputSource& s, std::uint16_t id, const TMPUCommandMsg& msg) {
  // The fader is held to -60..+10 dB. For example, 20 is stored as 10 and reported with position
  // 255.
  s.Fader = Clamp<std::int16_t>(msg.InSourceGain().Value, -60, 10);
  Report(msg.Opcode(), TMPUInSourceGainMessage{id, s.Fader, FaderPos(s.Fader)});
}

void UnitLogic::SetInputTrim(InputSource& s, std::uint16_t id, const TMPUCommandMsg& msg) {
  // Trim is held to -12..12 and reported with a zero position byte.
  s.Trim = Clamp<std::int16_t>(msg.InSourceGain().Value, -12, 12);
  Report(msg.Opcode(), TMPUInSourceGainMessage{id, s.Trim, 0});
}

void UnitLogic::SetInputPan(InputSource& s, std::uint16_t id, const TMPUCommandMsg& msg) {
  s.Pan = Clamp<std::int16_t>(msg.InSourceGain().Value, -20, 20);
  Report(msg.Opcode(), TMPUInSourceGainMessage{id, s.Pan, 0});
}

void UnitLogic::SetInputAuxSend(InputSource& s, std::uint16_t id, const TMPUCommandMsg& msg) {
  const TMPUInSourceAuxSendMessage r = msg.InSourceAuxSend();
  // Aux gain is held to -50..0, and any nonzero mode is stored as the wire true value.
  s.AuxGain = Clamp<std::int16_t>(r.Gain, -50, 0);
  s.AuxMode = WireBool(r.Mode != 0);
  Report(msg.Opcode(), TMPUInSourceAuxSendMessage{id, s.AuxGain, s.AuxMode});
}

void UnitLogic::SetInputBusRouting(InputSource& s, std::uint16_t id, const TMPUCommandMsg& msg) {
  const TMPUInSourceBusRoutingMessage r = msg.InSourceRouting();
  // A single bus bit is toggled, but the report goes out under the routing-mask opcode with the
  // whole mask. For example, bus 3 on with mask 0x0001 reports 0x0009.
  if (r.BusId < kMixBusCount) {
    const auto bit = static_cast<std::uint16_t>(1u << r.BusId);
    s.Routing = r.Routing != 0 ? (s.Routing | bit) : (s.Routing & ~bit);
    return Report(MPU_OP_INSRC_ROUTING_MASK, TMPUInSourceBusRoutingMessage{id, 0, s.Routing});
  }
  // The PFL pseudo-bus does not touch Routing; the change is reported through the status word.
  if (r.BusId == static_cast<std::uint16_t>(BusId::PFL)) {
    s.Pfl = r.Routing != 0;  // prefade shows in the channel's state word
    return ReportSourceStatus(id);
  }
  // Any other bus id is ignored.
  Ignore();
}

void UnitLogic::SetInputRoutingMask(InputSource& s, std::uint16_t id, const TMPUCommandMsg& msg) {
  // The whole mask is replaced, with bits for unknown buses dropped.
  s.Routing = msg.InSourceRouting().Routing & kAllBusesMask;
  Report(msg.Opcode(), TMPUInSourceBusRoutingMessage{id, 0, s.Routing});
}

void UnitLogic::SetInputOn(InputSource& s, std::uint16_t id, const TMPUCommandMsg& msg) {
  // Only bit 0 counts, so a value of 2 switches the channel off.
  s.On = (msg.InSourceControl().Value & 1) != 0;
  // "Cancel PFL": starting the channel ends its prefade.
  if (s.On && s.Pfl && (s.ControlOptions & kCtrlCancelPFL) != 0) s.Pfl = false;
  ReportSourceStatus(id);
}

void UnitLogic::SetInputOptions(InputSource& s, std::uint16_t id, const TMPUCommandMsg& msg) {
  // Only the low six option bits are kept. For example, 0x00FF is stored as 0x003F.
  s.ControlOptions = msg.InSourceControl().Value & 0x003F;
  Report(msg.Opcode(), TMPUSourceControlMessage{id, s.ControlOptions});
}

void UnitLogic::SetInputLimiter(InputSource& s, std::uint16_t id, const TMPUCommandMsg& msg) {
  const TMPULimiterParamsMessage r = msg.LimiterParams();
  // The threshold is held to 0..40, decay is capped at 7, and active is normalized.
  s.Limiter = {id, Clamp<std::int16_t>(r.Threshold, 0, 40), std::min<std::uint8_t>(r.Decay, 7),
               WireBool(r.Active != 0)};
  Report(msg.Opcode(), s.Limiter);
}

void UnitLogic::SetInputCompressor(InputSource& s, std::uint16_t id, const TMPUCommandMsg& msg) {
  const TMPUCompressorParamsMessage r = msg.CompressorParams();
  // The threshold is stored as sent, while attack, decay, ratio and post gain are each capped at
  // 15.
  s.Compressor = {id,
                  r.Threshold,
                  std::min<std::uint8_t>(r.Attack, 15),
                  std::min<std::uint8_t>(r.Decay, 15),
                  std::min<std::uint8_t>(r.Ratio, 15),
                  std::min<std::uint8_t>(r.PostGain, 15),
                  WireBool(r.Active != 0)};
  Report(msg.Opcode(), s.Compressor);
}

void UnitLogic::SetInputIndicator(InputSource& s, std::uint16_t id, const TMPUCommandMsg& msg) {
  s.IndicatorAlways = msg.InSourceControl().Value != 0;
  Report(msg.Opcode(), TMPUSourceControlMessage{id, WireBool(s.IndicatorAlways)});
}

void UnitLogic::SetInputMode(InputSource& s, std::uint16_t id, const TMPUCommandMsg& msg) {
  const std::uint16_t value = msg.InSourceControl().Value;
  // Modes at or above MPU_ISRC_MODE_COUNT keep the previous mode; the current mode is reported
  // either way.
  if (value < MPU_ISRC_MODE_COUNT) s.Mode = static_cast<std::uint8_t>(value);
  Report(msg.Opcode(), TMPUSourceControlMessage{id, s.Mode});
}

// On, PFL and the rest of the state word go out in one record under the on opcode. Nothing is sent
// if the input does not exist.
void UnitLogic::ReportSourceStatus(std::uint16_t id) {
  if (const InputSource* s = mix_.Input(id))
    Report(MPU_OP_INSRC_ON, TMPUSourceControlMessage{id, s->StatusWord()});
}

// ---------------------------------------------------------------------------
// Output sources (48..63).

void UnitLogic::HandleOutputCommand(const TMPUCommandMsg& msg) {
  const std::uint8_t op = msg.Opcode();
  const std::uint16_t id = msg.OutSourceControl().SourceID;
  // This check comes before indexing Outputs, and it also guards the OutputParams call below.
  if (id >= kOutputCount) return Ignore();
  OutputSource& o = mix_.Outputs[id];
  switch (op) {
    case MPU_OP_OUTSRC_STANDARD_PARAMS:
      return Answer(op, OutputParams(id));
    case MPU_OP_OUTSRC_GAIN: {
      const TMPUSourceSystemGainMessage r = msg.SourceSysGain();
      o.GainLeft = ClampTo<std::int8_t>(r.GainLeft);
      o.GainRight = ClampTo<std::int8_t>(r.GainRight);
      return Report(op, TMPUSourceSystemGainMessage{id, o.GainLeft, o.GainRight});
    }
    case MPU_OP_OUTSRC_CALIBRATION: {
      const TMPUSourceSystemGainMessage r = msg.SourceSysGain();
      o.CalLeft = Clamp<std::int16_t>(r.GainLeft, -40, 40);
      o.CalRight = Clamp<std::int16_t>(r.GainRight, -40, 40);
      return Report(op, TMPUSourceSystemGainMessage{id, o.CalLeft, o.CalRight});
    }
    case MPU_OP_OUTSRC_SEND_SOURCE: {
      const TMPUSendSourceMessage r = msg.OutSourceSendSource();
      // A send source above 0xFF leaves that side unchanged, while the other side can still
      // change.
      if (r.SendSourceLeft <= 0xFF) o.SendLeft = r.SendSourceLeft;
      if (r.SendSourceRight <= 0xFF) o.SendRight = r.SendSourceRight;
      return Report(op, TMPUSendSourceMessage{id, o.SendLeft, o.SendRight});
    }
    case MPU_OP_OUTSRC_FORMAT_OPTIONS:
      // Only the two AES format bits are kept.
      o.FormatOptions = msg.OutSourceControl().Value & (kFormatAesProfessional | kFormatAes20Bit);
      return Report(op, TMPUSourceControlMessage{id, o.FormatOptions});
    default:
      // Unknown output opcodes are ignored without touching the output.
      return Ignore();
  }
}

}  // namespace mpu::sim
