// The unit's mixer commands (64..127): talkback, monitors and presets, mix
// buses, MCS tallies and strips, mixer settings, GPIO and soft functions.
// Each opcode has its handler, registered in one table; an opcode without
// one is ignored.
#include <algorithm>
#include <array>
#include <utility>

#include "protocol/id_tables.h"
#include "simulator/unit_logic.h"
#include "simulator/unit_rules.h"

namespace mpu::sim {

// Applies mixer commands to mix_ and replies through Report or Answer. HandleMixerCommand
// dispatches by opcode through a 256-entry table of member-function pointers; an empty entry means
// the command is ignored. Set handlers check ids, then clamp, mask or normalise values before
// storing them, and report the stored record rather than what the host sent. Report holds those
// back during a silent mass update, while Get and params handlers always reply through Answer. A
// command with an out-of-range id changes nothing and is counted as ignored; some commands report
// several records, such as every strip and source a strip assignment touches.
void UnitLogic::HandleMixerCommand(const TMPUCommandMsg& msg) {
  // Built once on the first call and shared by every UnitLogic, since member-function pointers do
  // not depend on the instance.
  static const std::array<CommandHandler, 256> kHandlers = [] {
    const std::pair<std::uint8_t, CommandHandler> rows[] = {
        {MPU_OP_TALKBACK_CONFIG, &UnitLogic::SetTalkbackConfig},
        {MPU_OP_GET_TALKBACK_CONFIG, &UnitLogic::AnswerTalkbackConfig},
        {MPU_OP_OTB_CONTROL, &UnitLogic::SetOtb},
        {MPU_OP_GET_OTB_STATUS, &UnitLogic::AnswerOtb},
        {MPU_OP_MONITOR_TB_CONFIG, &UnitLogic::SetMonitorTalkback},
        {MPU_OP_GET_MONITOR_TB_CONFIG, &UnitLogic::AnswerMonitorTalkback},
        {MPU_OP_MONITOR_VOLUME, &UnitLogic::SetMonitorVolume},
        {MPU_OP_MONITOR_VOLUME_ADJUST, &UnitLogic::SetMonitorVolumeAdjust},
        {MPU_OP_MONITOR_SEND_SOURCE, &UnitLogic::SetMonitorSendSource},
        {MPU_OP_MONITOR_GRCU_GROUP, &UnitLogic::SetMonitorGroup},
        {MPU_OP_CR_MONITOR_SELECT, &UnitLogic::SelectPreset},
        {MPU_OP_CR_MONITOR_APF, &UnitLogic::SetControlRoomSwitch},
        {MPU_OP_CR_MONITOR_SPLIT, &UnitLogic::SetControlRoomSwitch},
        {MPU_OP_CR_MONITOR_PREVIEW, &UnitLogic::SetControlRoomSwitch},
        {MPU_OP_CR_PRESET_SOURCE, &UnitLogic::SetPresetSource},
        {MPU_OP_MONITOR_PARAMS, &UnitLogic::AnswerMonitorParams},
        {MPU_OP_MIXBUS_LIMITER, &UnitLogic::SetBusLimiter},
        {MPU_OP_MIXBUS_CONFIG, &UnitLogic::SetBusConfig},
        {MPU_OP_MIXBUS_PARAMS, &UnitLogic::AnswerBusParams},
        {MPU_OP_MCS_TALLY, &UnitLogic::SetMcsTally},
        {MPU_OP_STRIP_EDIT_MODE, &UnitLogic::SetStripEditMode},
        {MPU_OP_STRIP_ASSIGN_SOURCE, &UnitLogic::AssignStripSource},
        {MPU_OP_STRIP_PARAMS, &UnitLogic::AnswerStripParams},
        {MPU_OP_MIXER_STATS, &UnitLogic::AnswerMixerStats},
        {MPU_OP_MIXER_SETTINGS, &UnitLogic::SetMixerSettings},
        {MPU_OP_GET_MIXER_SETTINGS, &UnitLogic::AnswerMixerSettings},
        {MPU_OP_MIXER_CLOCK_SOURCE, &UnitLogic::SetClockSource},
        {MPU_OP_GPI_CONFIG, &UnitLogic::SetGpiConfig},
        {MPU_OP_GPO_CONFIG, &UnitLogic::SetGpoConfig},
        {MPU_OP_GET_GPI_CONFIG, &UnitLogic::AnswerGpiConfig},
        {MPU_OP_GET_GPO_CONFIG, &UnitLogic::AnswerGpoConfig},
        {MPU_OP_SOFTFUNC_CONTROL, &UnitLogic::SetSoftFunction},
        {MPU_OP_GET_SOFTFUNC_IN_STATUS, &UnitLogic::AnswerSoftFunction},
        {MPU_OP_GET_SOFTFUNC_OUT_STATUS, &UnitLogic::AnswerSoftFunction},
    };
    std::array<CommandHandler, 256> table{};
    // The three control-room switch opcodes share one handler, which tells them apart by opcode.
    for (const auto& [op, handler] : rows) table[op] = handler;
    return table;
  }();
  // The opcode is a byte, so it always indexes within the 256 entries.
  if (const CommandHandler handler = kHandlers[msg.Opcode()]) return (this->*handler)(msg);
  Ignore();
}

// ---------------------------------------------------------------------------
// Talkback and OTB.

void UnitLogic::SetTalkbackConfig(const TMPUCommandMsg& msg) {
  TMPUTalkbackConfigMessage r = msg.TalkbackConfig();
  // Only the talkback mic or mics kSrcMic1 through 8 are accepted; any other source keeps the
  // current one while the rest of the record still applies.
  const bool validMic =
      r.SendSourceID == kSrcTBMic || (r.SendSourceID >= kSrcMic1 && r.SendSourceID <= 8);
  if (!validMic) r.SendSourceID = mix_.Talkback.SendSourceID;
  // Clamps keep each value in range: for example, a threshold of -45 is stored as -30 and an RTB
  // gain of 20 as 12.
  r.RTBThreshold = Clamp<std::int16_t>(r.RTBThreshold, -30, 0);
  r.RTBGain = Clamp<std::int16_t>(r.RTBGain, 0, 12);
  r.OTBGain = Clamp<std::int16_t>(r.OTBGain, -15, 15);
  // Mask bits outside the four known ones are dropped.
  r.RTBMask &= kRTBMaskCleanFeeds | kRTBMaskRevTBInput | kRTBMaskHeadphonesA | kRTBMaskHeadphonesB;
  r.SWTBOn = WireBool(r.SWTBOn != 0);
  mix_.Talkback = r;
  Report(msg.Opcode(), r);
}

// The answer carries MPU_OP_TALKBACK_CONFIG, not the opcode of the request.
void UnitLogic::AnswerTalkbackConfig(const TMPUCommandMsg&) {
  Answer(MPU_OP_TALKBACK_CONFIG, mix_.Talkback);
}

// Returns the OTB flag inside mix_ for the target, or null for an unknown type or an out-of-range
// id; both callers then ignore the command.
bool* UnitLogic::OtbFlag(std::uint16_t type, std::uint16_t id) {
  switch (static_cast<OTBTarget>(type)) {
    case OTBTarget::OutputSource:
      return id < kOutputCount ? &mix_.OtbOutputs[id] : nullptr;
    case OTBTarget::MixBus:
      return id < kMixBusCount ? &mix_.OtbBuses[id] : nullptr;
    case OTBTarget::Monitor:
      return id < MPU_MONITOR_COUNT ? &mix_.OtbMonitors[id] : nullptr;
    default:
      return nullptr;
  }
}

void UnitLogic::SetOtb(const TMPUCommandMsg& msg) {
  const TMPUOTBControlMessage r = msg.OTBControl();
  bool* flag = OtbFlag(r.TargetType, r.TargetID);
  if (!flag) return Ignore();
  *flag = r.Active != 0;
  // Echoes the target with Active reduced to 0 or 1.
  Report(msg.Opcode(), TMPUOTBControlMessage{r.TargetType, r.TargetID, WireBool(*flag)});
}

void UnitLogic::AnswerOtb(const TMPUCommandMsg& msg) {
  const TMPUOTBControlMessage r = msg.OTBControl();
  const bool* flag = OtbFlag(r.TargetType, r.TargetID);
  if (!flag) return Ignore();
  Answer(MPU_OP_OTB_CONTROL, TMPUOTBControlMessage{r.TargetType, r.TargetID, WireBool(*flag)});
}

// ---------------------------------------------------------------------------
// Monitors and control-room presets.

Monitor* UnitLogic::TalkbackMonitor(std::uint16_t id) {
  // Only monitors from CRLS through CUELS in id order take talkback settings.
  return id >= MPU_MONITOR_CRLS && id <= MPU_MONITOR_CUELS ? &mix_.Monitors[id] : nullptr;
}

void UnitLogic::SetMonitorTalkback(const TMPUCommandMsg& msg) {
  const TMPUMonitorTBConfigMessage r = msg.MonitorTBConfig();
  Monitor* m = TalkbackMonitor(r.MonitorID);
  if (!m) return Ignore();
  // The gains are stored as sent, without clamping; only Ducked is reduced to 0 or 1.
  m->Talkback = {r.MonitorID, r.MaxGain, r.MinGain, WireBool(r.Ducked != 0)};
  Report(msg.Opcode(), m->Talkback);
}

void UnitLogic::AnswerMonitorTalkback(const TMPUCommandMsg& msg) {
  const Monitor* m = TalkbackMonitor(msg.MonitorTBConfig().MonitorID);
  return m ? Answer(MPU_OP_MONITOR_TB_CONFIG, m->Talkback) : Ignore();
}

void UnitLogic::SetMonitorVolume(const TMPUCommandMsg& msg) {
  // The monitor fader; not reported.
  const TMPUMonitorGainMessage r = msg.MonitorVolume();
  if (r.MonitorID >= MPU_MONITOR_COUNT) return Ignore();
  // Clamped to -100..12, so a gain of 20 is stored as 12.
  mix_.Monitors[r.MonitorID].Volume = Clamp<std::int16_t>(r.Gain, -100, 12);
}

void UnitLogic::SetMonitorVolumeAdjust(const TMPUCommandMsg& msg) {
  const TMPUMonitorGainMessage r = msg.MonitorVolume();
  if (r.MonitorID >= MPU_MONITOR_COUNT) return Ignore();
  // Clamped to -40..20, and the clamped value is what the report carries.
  mix_.Monitors[r.MonitorID].VolumeAdj = Clamp<std::int16_t>(r.Gain, -40, 20);
  Report(msg.Opcode(), TMPUMonitorGainMessage{r.MonitorID, mix_.Monitors[r.MonitorID].VolumeAdj});
}

void UnitLogic::SetMonitorSendSource(const TMPUCommandMsg& msg) {
  const TMPUMonitorControlMessage r = msg.MonitorControl();
  // A value above 0xFF rejects the whole command.
  if (r.MonitorID >= MPU_MONITOR_COUNT || r.Value > 0xFF) return Ignore();
  mix_.Monitors[r.MonitorID].SendSource = r.Value;
  Report(msg.Opcode(), r);
}

void UnitLogic::SetMonitorGroup(const TMPUCommandMsg& msg) {
  const TMPUMonitorControlMessage r = msg.MonitorControl();
  // Only the group monitors GRCU1 through GRCU16 can join a group.
  if (r.MonitorID < MPU_MONITOR_GRCU1 || r.MonitorID > MPU_MONITOR_GRCU16) return Ignore();
  mix_.Monitors[r.MonitorID].GroupMember = r.Value != 0;
  Report(msg.Opcode(), TMPUMonitorControlMessage{r.MonitorID, WireBool(r.Value != 0)});
}

void UnitLogic::SelectPreset(const TMPUCommandMsg& msg) {
  const std::uint16_t preset = msg.CRMonitorPreset().PresetID;
  if (preset >= kCRPresetCount) return Ignore();
  mix_.SelectedPreset = preset;
  // The report pairs the preset with its stored source.
  Report(msg.Opcode(), TMPUCRMonitorPresetMessage{preset, mix_.PresetSources[preset]});
}

// APF reports on CRLS, split and preview on CRHP.
void UnitLogic::SetControlRoomSwitch(const TMPUCommandMsg& msg) {
  const std::uint8_t op = msg.Opcode();
  const bool on = msg.MonitorControl().Value != 0;
  // Any opcode other than APF and SPLIT lands on Preview; only the three control-room opcodes are
  // routed here.
  bool& state = op == MPU_OP_CR_MONITOR_APF     ? mix_.Apf
                : op == MPU_OP_CR_MONITOR_SPLIT ? mix_.Split
                                                : mix_.Preview;
  state = on;
  const std::uint16_t monitor = op == MPU_OP_CR_MONITOR_APF ? MPU_MONITOR_CRLS : MPU_MONITOR_CRHP;
  Report(op, TMPUMonitorControlMessage{monitor, WireBool(state)});
}

void UnitLogic::SetPresetSource(const TMPUCommandMsg& msg) {
  const TMPUCRMonitorPresetMessage r = msg.CRMonitorPreset();
  if (r.PresetID >= kCRPresetCount || r.Value > 0xFF) return Ignore();
  mix_.PresetSources[r.PresetID] = r.Value;
  Report(msg.Opcode(), r);
}

void UnitLogic::AnswerMonitorParams(const TMPUCommandMsg& msg) {
  Answer(msg.Opcode(), MonitorParams());
}

// ---------------------------------------------------------------------------
// Mix buses.

void UnitLogic::SetBusLimiter(const TMPUCommandMsg& msg) {
  const TMPULimiterParamsMessage r = msg.LimiterParams();
  // The threshold is then clamped to 0..40 and the decay capped at 7.
  if (r.SourceID > static_cast<std::uint16_t>(BusId::AUX))
    return Ignore();  // main limiters of PGM1..AUX
  MixBus& bus = mix_.Buses[r.SourceID];
  bus.Limiter = {r.SourceID, Clamp<std::int16_t>(r.Threshold, 0, 40),
                 std::min<std::uint8_t>(r.Decay, 7), WireBool(r.Active != 0)};
  Report(msg.Opcode(), bus.Limiter);
}

void UnitLogic::SetBusConfig(const TMPUCommandMsg& msg) {
  const TMPUMixBusConfigMessage r = msg.MixBusConfig();
  if (r.MixBusId >= kMixBusCount) return Ignore();
  MixBus& bus = mix_.Buses[r.MixBusId];
  // Only CFA..CF6 can be clean feeds.
  bus.Mode = (r.MixBusId >= static_cast<std::uint16_t>(BusId::CFA) && r.Mode == 1) ? 1 : 0;
  // The master must be a different existing bus or kNoMixBus. A bus named as its own master, or an
  // unknown id, keeps the previous master, and the report carries the kept value.
  if ((r.MasterBusId < kMixBusCount && r.MasterBusId != r.MixBusId) || r.MasterBusId == kNoMixBus)
    bus.MasterBusId = r.MasterBusId;
  // Each send source above 0xFF keeps its previous value on its own side, and the rest of the
  // command still applies.
  if (r.SendSourceLeft <= 0xFF) bus.SendSourceLeft = r.SendSourceLeft;
  if (r.SendSourceRight <= 0xFF) bus.SendSourceRight = r.SendSourceRight;
  Report(msg.Opcode(), TMPUMixBusConfigMessage{r.MixBusId, bus.Mode, bus.MasterBusId,
                                               bus.SendSourceLeft, bus.SendSourceRight});
}

void UnitLogic::AnswerBusParams(const TMPUCommandMsg& msg) {
  const std::uint16_t bus = msg.MixBusConfig().MixBusId;
  return bus < kMixBusCount ? Answer(msg.Opcode(), MixBusParams(bus)) : Ignore();
}

// ---------------------------------------------------------------------------
// MCS tallies and channel strips.

void UnitLogic::SetMcsTally(const TMPUCommandMsg& msg) {
  // Lamps only; the unit sends nothing back.
  const TMPUTallyControlMessage r = msg.TallyControl();
  // A value above MPU_TALLY_BLINK is ignored.
  if (r.TallyId >= MPU_MCSTALLY_COUNT || r.Value > MPU_TALLY_BLINK) return Ignore();
  tallies_[r.TallyId] = r.Value;
}

void UnitLogic::SetStripEditMode(const TMPUCommandMsg& msg) {
  const std::uint8_t op = msg.Opcode();
  const TMPUStripControlMessage r = msg.StripControl();
  if (r.StripId >= kStripCount) return Ignore();
  const bool on = r.Value != 0;
  if (on) {  // one strip edits at a time
    for (std::size_t i = 0; i < kStripCount; ++i) {
      // Each strip that leaves edit mode reports 0 before the chosen strip reports.
      if (i == r.StripId || !mix_.Strips[i].EditMode) continue;
      mix_.Strips[i].EditMode = false;
      Report(op, TMPUStripControlMessage{static_cast<std::uint16_t>(i), 0});
    }
  }
  mix_.Strips[r.StripId].EditMode = on;
  Report(op, TMPUStripControlMessage{r.StripId, WireBool(on)});
}

void UnitLogic::AssignStripSource(const TMPUCommandMsg& msg) {
  const TMPUStripControlMessage r = msg.StripControl();
  // Strip 255 with no source clears every strip; each reports its new
  // state, and each source that left a strip reports that too.
  if (r.StripId == kAllStrips && r.Value == 0) {
    for (std::size_t i = 0; i < kStripCount; ++i) {
      const std::uint16_t old = mix_.Strips[i].SourceId;
      mix_.Strips[i].SourceId = 0;
      ReportStripAssignment(i);
      if (old != 0) ReportSourceStrip(old);
    }
    return;
  }
  // A nonzero source must exist in the mix.
  if (r.StripId >= kStripCount || (r.Value != 0 && !mix_.Input(r.Value))) return Ignore();
  const std::uint16_t old = mix_.Strips[r.StripId].SourceId;
  if (r.Value != 0) {  // a source sits on one strip at most
    for (std::size_t i = 0; i < kStripCount; ++i) {
      if (i == r.StripId || mix_.Strips[i].SourceId != r.Value) continue;
      mix_.Strips[i].SourceId = 0;
      ReportStripAssignment(i);
    }
  }
  mix_.Strips[r.StripId].SourceId = r.Value;
  ReportStripAssignment(r.StripId);
  // Example: strip 2 held source 5, and source 7 sat on strip 4. Assigning 7 to strip 2 reports
  // strip 4 as 0, strip 2 as 7, then source 5 and source 7. Assigning the same source again
  // reports only the strip.
  if (old != 0 && old != r.Value) ReportSourceStrip(old);
  if (r.Value != 0 && old != r.Value) ReportSourceStrip(r.Value);
}

void UnitLogic::AnswerStripParams(const TMPUCommandMsg& msg) {
  const std::uint16_t strip = msg.StripControl().StripId;
  if (strip == kAllStrips) {
    // The all-strips request gets one answer per strip.
    for (std::uint16_t i = 0; i < kStripCount; ++i) Answer(msg.Opcode(), StripParams(i));
    return;
  }
  return strip < kAllStrips ? Answer(msg.Opcode(), StripParams(strip)) : Ignore();
}

void UnitLogic::AnswerMixerStats(const TMPUCommandMsg& msg) {
  Answer(msg.Opcode(), MixerStats());
}

void UnitLogic::ReportStripAssignment(std::size_t strip) {
  Report(MPU_OP_STRIP_ASSIGN_SOURCE,
         TMPUStripControlMessage{static_cast<std::uint16_t>(strip), mix_.Strips[strip].SourceId});
}

void UnitLogic::ReportSourceStrip(std::uint16_t sourceId) {
  // The strip id comes from StripOfSource after the change, so the report shows the source's new
  // strip, or its lack of one.
  Report(MPU_OP_INSRC_STRIP_ID,
         TMPUInSourceStripChangeMessage{sourceId, mix_.StripOfSource(sourceId)});
}

// ---------------------------------------------------------------------------
// Mixer settings.

void UnitLogic::SetMixerSettings(const TMPUCommandMsg& msg) {
  const std::uint8_t op = msg.Opcode();
  TMPUMixerSettingsMessage r = msg.MixerProperties();
  // The tail is valid only in frames of the revision that brought it,
  // and only as far as this unit's revision knows it.
  const std::uint8_t revision = std::min(msg.Revision(), RevisionOf(op));
  if (!TMPUMixerSettingsMessage::HasVideoTallyOptions(revision))
    r.VideoTallyOptions = mix_.Settings.VideoTallyOptions;
  if (!TMPUMixerSettingsMessage::HasClockSource(revision))
    r.ClockSource = mix_.Settings.ClockSource;
  // Unknown protect and tally option bits are dropped.
  r.DTXProtectBuses &= kDTXProtectPGM1 | kDTXProtectPGM2;
  r.VideoTallyOptions &=
      kVideoTallyInactiveWhenMuted | kVideoTallyActiveWhenPrefaded | kVideoTallyOnPGM1Only;
  // A clock source beyond External keeps the current one.
  if (r.ClockSource > static_cast<std::uint8_t>(ClockSource::External))
    r.ClockSource = mix_.Settings.ClockSource;
  mix_.Settings = r;
  // Reported through SettingsReport, so fields the unit's revision lacks go out as zero.
  Report(op, SettingsReport());
}

void UnitLogic::AnswerMixerSettings(const TMPUCommandMsg&) {
  Answer(MPU_OP_MIXER_SETTINGS, SettingsReport());
}

void UnitLogic::SetClockSource(const TMPUCommandMsg& msg) {
  const std::uint8_t clock = msg.MixerClockSource().ClockSourceId;
  if (clock > static_cast<std::uint8_t>(ClockSource::External)) return Ignore();
  mix_.Settings.ClockSource = clock;
  // A clock change is reported as the full settings record.
  Report(MPU_OP_MIXER_SETTINGS, SettingsReport());  // the settings changed
}

// ---------------------------------------------------------------------------
// GPIO circuits and soft functions.

void UnitLogic::SetGpiConfig(const TMPUCommandMsg& msg) {
  TMPUGPInputConfigMessage r = msg.GPInputCircuitConfig();
  if (r.CircuitId >= mix_.Gpi.size()) return Ignore();
  // The flags are stored as 0 or 1.
  r.Momentary = WireBool(r.Momentary != 0);
  r.NormallyClosed = WireBool(r.NormallyClosed != 0);
  r.Active = mix_.Gpi[r.CircuitId].Active;  // the input's state is the unit's
  mix_.Gpi[r.CircuitId] = r;
  Report(msg.Opcode(), r);
}

void UnitLogic::SetGpoConfig(const TMPUCommandMsg& msg) {
  TMPUGPOutputConfigMessage r = msg.GPOutputCircuitConfig();
  if (r.CircuitId >= mix_.Gpo.size()) return Ignore();
  r.Momentary = WireBool(r.Momentary != 0);
  r.Repeating = WireBool(r.Repeating != 0);
  r.NormallyClosed = WireBool(r.NormallyClosed != 0);
  mix_.Gpo[r.CircuitId] = r;
  // The report is built from the stored state by GpoRecord.
  Report(msg.Opcode(), GpoRecord(r.CircuitId));
}

void UnitLogic::AnswerGpiConfig(const TMPUCommandMsg& msg) {
  const std::uint16_t c = msg.GPInputCircuitConfig().CircuitId;
  return c < mix_.Gpi.size() ? Answer(MPU_OP_GPI_CONFIG, mix_.Gpi[c]) : Ignore();
}

void UnitLogic::AnswerGpoConfig(const TMPUCommandMsg& msg) {
  const std::uint16_t c = msg.GPOutputCircuitConfig().CircuitId;
  return c < mix_.Gpo.size() ? Answer(MPU_OP_GPO_CONFIG, GpoRecord(c)) : Ignore();
}

void UnitLogic::SetSoftFunction(const TMPUCommandMsg& msg) {
  const TMPUSoftFunctionControlMessage r = msg.SoftFunctionControl();
  // MPU_SOFTFUNC_NONE cannot be set, although a status request for it is answered.
  if (r.FunctionId == MPU_SOFTFUNC_NONE || r.FunctionId >= MC_SOFTFUNC_COUNT) return Ignore();
  mix_.SoftFunctions[r.FunctionId] = r.Active != 0;
  ReportSoftFunction(r.FunctionId);
}

void UnitLogic::AnswerSoftFunction(const TMPUCommandMsg& msg) {
  const std::uint16_t f = msg.SoftFunctionControl().FunctionId;
  if (f >= MC_SOFTFUNC_COUNT) return Ignore();
  // A request for input status is answered as input status; any other request routed here is
  // answered as output status.
  const std::uint8_t answer = msg.Opcode() == MPU_OP_GET_SOFTFUNC_IN_STATUS
                                  ? MPU_OP_SOFTFUNC_IN_STATUS
                                  : MPU_OP_SOFTFUNC_OUT_STATUS;
  Answer(answer, TMPUSoftFunctionControlMessage{f, WireBool(mix_.SoftFunctions[f])});
}

void UnitLogic::ReportSoftFunction(std::uint16_t f) {
  const TMPUSoftFunctionControlMessage r{f, WireBool(mix_.SoftFunctions[f])};
  // The input side knows the triggers and ON AIR, the output side the
  // triggers, DTX and live log.
  if ((f >= MPU_SOFTFUNC_TRIG1 && f <= MPU_SOFTFUNC_TRIG8) || f == MPU_SOFTFUNC_CTA_ONAIR)
    Report(MPU_OP_SOFTFUNC_IN_STATUS, r);
  if (f >= MPU_SOFTFUNC_TRIG1 && f <= MPU_SOFTFUNC_CTA_LIVELOG)
    Report(MPU_OP_SOFTFUNC_OUT_STATUS, r);
}

}  // namespace mpu::sim
