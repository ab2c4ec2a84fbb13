/*
 * Builds every host command frame: each function packs its arguments into the payload struct for
 * one opcode and wraps it with that opcode through TMPUCommandMsg::Make, or sends the bare opcode
 * when there is no payload. Wider integer arguments are narrowed to their field widths through
 * ClampTo, and booleans become 1 or 0. Scaled quantities such as fader gain, calibration, Q,
 * compressor ratio, thresholds and tenths go through the converters from scaling.h. Text fields
 * are prepared by PrepareLabel or TerminateText before sending. The functions share no state, so
 * they can be called in any order.
 */
#include "protocol/commands.h"

#include <algorithm>

#include "protocol/labels.h"
#include "protocol/mixer_types.h"
#include "protocol/scaling.h"

namespace mpu::cmd {

namespace {

// Every integer narrowing in this file goes through these ClampTo wrappers, so all fields of one
// width are narrowed the same way.
std::uint16_t U16(long long v) { return ClampTo<std::uint16_t>(v); }
std::int16_t S16(long long v) { return ClampTo<std::int16_t>(v); }
std::uint8_t U8(long long v) { return ClampTo<std::uint8_t>(v); }
// The two flag widths match the fields: 8-bit flags such as Active or Momentary, and 16-bit value
// slots such as the one SourceControl carries.
std::uint8_t Flag8(bool on) { return on ? 1 : 0; }
std::uint16_t Flag16(bool on) { return on ? 1 : 0; }

// Only commands with a payload use this; commands without one call TMPUCommandMsg::Make(opcode)
// directly.
template <class R>
TMPUCommandMsg Make(std::uint8_t opcode, const R& payload) {
  return TMPUCommandMsg::Make(opcode, payload);
}

// Shared shape for commands that carry just a source id and one 16-bit value. The request
// functions reuse it with a value of 0.
TMPUCommandMsg SourceControl(std::uint8_t opcode, std::uint16_t id, std::uint16_t value) {
  return Make(opcode, TMPUSourceControlMessage{id, value});
}

// PFL has no opcode of its own; InSourcePFL sends it as bus routing to this bus id.
constexpr std::uint16_t kPflBusId = static_cast<std::uint16_t>(BusId::PFL);

// A text field as it goes out: NUL-terminated, every byte after the text zero.
template <std::size_t N>
void TerminateText(wire::Chars<N>& field) {
  // `ended` turns on at the first NUL or at the last index, so the last byte is always zeroed even
  // when the text fills the field. With N=4, "ABCD" becomes "ABC\0" and "AB\0X" becomes "AB\0\0".
  bool ended = false;
  for (std::size_t i = 0; i < N; ++i) {
    if (field[i] == 0 || i + 1 == N) ended = true;
    if (ended) field[i] = 0;
  }
}

// Address, Count and the first `values` register values of a request; the
// values past them are not part of the message.
TMPUABDirectMessage ABRequest(const TMPUABDirectMessage& request, std::size_t values) {
  TMPUABDirectMessage m;
  m.Address = request.Address;
  m.Count = request.Count;
  // std::min keeps the copy inside m.Values even when `values` (ABDirectWrite passes Count) is
  // larger than the array.
  std::copy_n(request.Values.begin(), std::min(values, m.Values.size()), m.Values.begin());
  return m;
}

}  // namespace

// ---------------------------------------------------------------------------
// Input sources

TMPUCommandMsg InSourceLabel(std::uint16_t S, std::u16string_view ShortLabel, std::u16string_view LongLabel) {
  TMPUSourceLabelMessage m;
  m.SourceID = S;
  // Each label is handed its own character limit, so the short and long fields are filled
  // independently.
  PrepareLabel(ShortLabel, TMPUSourceLabelMessage::kShortLabelChars, m.ShortLabel);
  m.LongEnc = 0;
  PrepareLabel(LongLabel, TMPUSourceLabelMessage::kLongLabelChars, m.LongLabel.LongLabelA);
  return Make(MPU_OP_INSRC_LABEL, m);
}

TMPUCommandMsg InSourceSystemGain(std::uint16_t S, int Left, int Right) {
  // Left and Right are narrowed separately. The same payload struct serves calibration and output
  // gain; only the opcode and the scaling differ.
  return Make(MPU_OP_INSRC_SYSTEM_GAIN, TMPUSourceSystemGainMessage{S, S16(Left), S16(Right)});
}

TMPUCommandMsg InSourceCalibration(std::uint16_t S, double Left, double Right) {
  return Make(MPU_OP_INSRC_CALIBRATION,
              TMPUSourceSystemGainMessage{S, CalibrationToWire(Left), CalibrationToWire(Right)});
}

TMPUCommandMsg InSourceChannelMode(std::uint16_t S, int Mode, bool PhaseLeft, bool PhaseRight) {
  // Mode is narrowed to 16 bits and the two phase flags become 8-bit 0/1 fields.
  return Make(MPU_OP_INSRC_CHANNEL_MODE, TMPUInSourceModeMessage{S, U16(Mode), Flag8(PhaseLeft), Flag8(PhaseRight)});
}

TMPUCommandMsg InSourcePhantom(std::uint16_t S, bool On) { return SourceControl(MPU_OP_INSRC_PHANTOM, S, Flag16(On)); }

TMPUCommandMsg InSourceLocation(std::uint16_t S, int Location) {
  return SourceControl(MPU_OP_INSRC_LOCATION, S, U16(Location));
}

TMPUCommandMsg InSourceHPFilter(std::uint16_t S, int Frequency, bool Active) {
  // A high-pass filter always uses band HighPass and sets no bandpass bit. It sends gain 0 and a
  // fixed 10 in the slot that InSourceBandFilter fills from QualityToWire(Q).
  return Make(MPU_OP_INSRC_FILTER,
              TMPUInSourceFilterParamsMessage{S, static_cast<std::uint8_t>(FilterBand::HighPass),
                                              static_cast<std::uint8_t>(Active ? kFilterActive : 0), 0, U16(Frequency),
                                              10});
}

TMPUCommandMsg InSourceBandFilter(std::uint16_t S, FilterBand Band, int Frequency, bool Active, bool Bandpass,
                                  double Q, int Gain) {
  // Same opcode as the high-pass filter; Band picks the band. The flag byte ORs the two bits, so
  // Active=true with Bandpass=false sends kFilterActive alone, and both false send 0.
  return Make(MPU_OP_INSRC_FILTER,
              TMPUInSourceFilterParamsMessage{
                  S, static_cast<std::uint8_t>(Band),
                  static_cast<std::uint8_t>((Active ? kFilterActive : 0) | (Bandpass ? kFilterBandpass : 0)),
                  S16(Gain), U16(Frequency), QualityToWire(Q)});
}

TMPUCommandMsg InSourceRoutingTrigger(std::uint16_t S, int Master, int ActionOff, std::uint16_t RoutingOff,
                                      int ActionOn, std::uint16_t RoutingOn) {
  TMPUInSourceRoutingTriggerMessage m;
  m.InSourceID = S;
  // Master and both actions are narrowed to 8 bits, while the two routing values go out unchanged.
  m.MasterId = U8(Master);
  m.TriggerActionOff = U8(ActionOff);
  m.RoutingOff = RoutingOff;
  m.TriggerActionOn = U8(ActionOn);
  m.RoutingOn = RoutingOn;
  return Make(MPU_OP_INSRC_ROUTING_TRIGGER, m);
}

TMPUCommandMsg InSourceFader(std::uint16_t S, double Gain) {
  // Only the fader converts a real gain, through FaderToWire. Trim and pan reuse this struct with
  // a raw S16 value, and all three send 0 in the third field.
  return Make(MPU_OP_INSRC_FADER, TMPUInSourceGainMessage{S, FaderToWire(Gain), 0});
}

TMPUCommandMsg InSourceGainTrim(std::uint16_t S, int Trim) {
  return Make(MPU_OP_INSRC_GAIN_TRIM, TMPUInSourceGainMessage{S, S16(Trim), 0});
}

TMPUCommandMsg InSourcePan(std::uint16_t S, int Pan) {
  return Make(MPU_OP_INSRC_PAN, TMPUInSourceGainMessage{S, S16(Pan), 0});
}

TMPUCommandMsg InSourceAuxSend(std::uint16_t S, int Gain, int Mode) {
  return Make(MPU_OP_INSRC_AUX_SEND, TMPUInSourceAuxSendMessage{S, S16(Gain), U16(Mode)});
}

TMPUCommandMsg InSourceBusRouting(std::uint16_t S, std::uint16_t BusId, bool On) {
  // The bus id goes out unchanged; On fills the 16-bit value slot.
  return Make(MPU_OP_INSRC_BUS_ROUTING, TMPUInSourceBusRoutingMessage{S, BusId, Flag16(On)});
}

TMPUCommandMsg InSourcePFL(std::uint16_t S, bool On) { return InSourceBusRouting(S, kPflBusId, On); }

TMPUCommandMsg InSourceRoutingMask(std::uint16_t S, std::uint16_t Mask) {
  // Reuses the bus-routing struct with bus id 0 and the whole mask in the value slot.
  return Make(MPU_OP_INSRC_ROUTING_MASK, TMPUInSourceBusRoutingMessage{S, 0, Mask});
}

TMPUCommandMsg InSourceOn(std::uint16_t S, bool On) { return SourceControl(MPU_OP_INSRC_ON, S, Flag16(On)); }

TMPUCommandMsg InSourceControlOptions(std::uint16_t S, bool FaderStart, bool DTXProtect, bool ExtTallies,
                                      bool RestartStop, bool Prime, bool CancelPFL) {
  // Each true option ORs in its own bit and false options leave it clear, so the order of the
  // tests does not matter. The parameter order differs from the test order, so callers must follow
  // the signature.
  std::uint16_t bits = 0;
  if (FaderStart) bits |= kCtrlFaderStart;
  if (Prime) bits |= kCtrlPrime;
  if (CancelPFL) bits |= kCtrlCancelPFL;
  if (RestartStop) bits |= kCtrlRestartStop;
  if (ExtTallies) bits |= kCtrlExtTallies;
  if (DTXProtect) bits |= kCtrlDTXProtect;
  return SourceControl(MPU_OP_INSRC_CONTROL_OPTIONS, S, bits);
}

TMPUCommandMsg InSourceLimiter(std::uint16_t S, int Threshold, bool Active, int Decay) {
  // The struct order is Threshold, Decay, Active, which differs from the parameter order.
  // MixBusLimiter builds the same struct.
  return Make(MPU_OP_INSRC_LIMITER, TMPULimiterParamsMessage{S, S16(Threshold), U8(Decay), Flag8(Active)});
}

TMPUCommandMsg InSourceCompressor(std::uint16_t S, int Threshold, bool Active, int PostGain, int Ratio, int Attack,
                                  int Decay) {
  // The struct takes Threshold, Attack, Decay, Ratio, PostGain, Active in that order. Only Ratio
  // is converted, through RatioToWire; Attack, Decay and PostGain are narrowed to 8 bits.
  return Make(MPU_OP_INSRC_COMPRESSOR, TMPUCompressorParamsMessage{S, S16(Threshold), U8(Attack), U8(Decay),
                                                                   RatioToWire(Ratio), U8(PostGain), Flag8(Active)});
}

TMPUCommandMsg InSourceIndicator(std::uint16_t S, int Value) {
  return SourceControl(MPU_OP_INSRC_INDICATOR, S, U16(Value));
}

TMPUCommandMsg InSourceSourceMode(std::uint16_t S, int Mode) {
  return SourceControl(MPU_OP_INSRC_SOURCE_MODE, S, U16(Mode));
}

// Requests send the same shape as the set commands, with a value of 0.
TMPUCommandMsg RequestInSourceParams(std::uint16_t S) { return SourceControl(MPU_OP_INSRC_STANDARD_PARAMS, S, 0); }

TMPUCommandMsg RequestInSourceProcessingParams(std::uint16_t S) {
  return SourceControl(MPU_OP_INSRC_PROCESSING_PARAMS, S, 0);
}

TMPUCommandMsg RequestInSourceStripId(std::uint16_t S) { return SourceControl(MPU_OP_INSRC_STRIP_ID, S, 0); }

// ---------------------------------------------------------------------------
// Output sources

TMPUCommandMsg OutSourceGain(std::uint16_t O, int Left, int Right) {
  // Output gain uses the input system-gain struct with an output id in the first slot.
  return Make(MPU_OP_OUTSRC_GAIN, TMPUSourceSystemGainMessage{O, S16(Left), S16(Right)});
}

TMPUCommandMsg OutSourceCalibration(std::uint16_t O, double Left, double Right) {
  return Make(MPU_OP_OUTSRC_CALIBRATION,
              TMPUSourceSystemGainMessage{O, CalibrationToWire(Left), CalibrationToWire(Right)});
}

// Left and Right are source ids passed unchanged, not gains.
TMPUCommandMsg OutSourceSendSource(std::uint16_t O, std::uint16_t Left, std::uint16_t Right) {
  return Make(MPU_OP_OUTSRC_SEND_SOURCE, TMPUSendSourceMessage{O, Left, Right});
}

TMPUCommandMsg OutSourceFormatOptions(std::uint16_t O, std::uint16_t Options) {
  return SourceControl(MPU_OP_OUTSRC_FORMAT_OPTIONS, O, Options);
}

TMPUCommandMsg RequestOutSourceParams(std::uint16_t O) { return SourceControl(MPU_OP_OUTSRC_STANDARD_PARAMS, O, 0); }

// ---------------------------------------------------------------------------
// Talkback, monitors, control room, mix buses

TMPUCommandMsg TalkbackConfig(std::uint16_t SendSource, bool AlwaysOn, std::uint32_t RTBMask, int RTBGain,
                              int RTBThreshold, int MixBusGain, int OTBGain) {
  TMPUTalkbackConfigMessage m;
  // RTBMask is copied whole as 32 bits; AlwaysOn is written to SWTBOn.
  m.SendSourceID = SendSource;
  m.MixBusGain = S16(MixBusGain);
  m.RTBThreshold = S16(RTBThreshold);
  m.RTBGain = S16(RTBGain);
  m.RTBMask = RTBMask;
  m.SWTBOn = Flag8(AlwaysOn);
  m.OTBGain = S16(OTBGain);
  return Make(MPU_OP_TALKBACK_CONFIG, m);
}

TMPUCommandMsg OTBControl(OTBTarget Type, std::uint16_t Id, bool On) {
  // The target kind is cast to 16 bits and precedes the id.
  return Make(MPU_OP_OTB_CONTROL, TMPUOTBControlMessage{static_cast<std::uint16_t>(Type), Id, Flag8(On)});
}

TMPUCommandMsg MonitorTBConfig(std::uint16_t M, int MaxGain, bool Ducked, int MinGain) {
  // The struct order is MaxGain, MinGain, Ducked, so MinGain comes before the flag even though it
  // is the last parameter.
  return Make(MPU_OP_MONITOR_TB_CONFIG, TMPUMonitorTBConfigMessage{M, S16(MaxGain), S16(MinGain), Flag8(Ducked)});
}

TMPUCommandMsg MonitorVolume(std::uint16_t M, int Gain) {
  return Make(MPU_OP_MONITOR_VOLUME, TMPUMonitorGainMessage{M, S16(Gain)});
}

TMPUCommandMsg MonitorVolumeAdjust(std::uint16_t M, int Gain) {
  // Same struct as MonitorVolume; only the opcode separates a set from an adjustment.
  return Make(MPU_OP_MONITOR_VOLUME_ADJUST, TMPUMonitorGainMessage{M, S16(Gain)});
}

TMPUCommandMsg MonitorSendSource(std::uint16_t M, std::uint16_t S) {
  return Make(MPU_OP_MONITOR_SEND_SOURCE, TMPUMonitorControlMessage{M, S});
}

TMPUCommandMsg MonitorGRCUGroup(std::uint16_t M, bool Member) {
  return Make(MPU_OP_MONITOR_GRCU_GROUP, TMPUMonitorControlMessage{M, Flag16(Member)});
}

TMPUCommandMsg CRMonitorSelect(std::uint16_t Preset) {
  // Selecting a preset sends 0 in the source slot that CRPresetSource fills.
  return Make(MPU_OP_CR_MONITOR_SELECT, TMPUCRMonitorPresetMessage{Preset, 0});
}

TMPUCommandMsg CRMonitorAPF(bool On) {
  // APF always addresses MPU_MONITOR_CRLS, and split and preview always address MPU_MONITOR_CRHP;
  // callers cannot choose the monitor.
  return Make(MPU_OP_CR_MONITOR_APF, TMPUMonitorControlMessage{MPU_MONITOR_CRLS, Flag16(On)});
}

TMPUCommandMsg CRMonitorSplit(bool On) {
  return Make(MPU_OP_CR_MONITOR_SPLIT, TMPUMonitorControlMessage{MPU_MONITOR_CRHP, Flag16(On)});
}

TMPUCommandMsg CRMonitorPreview(bool On) {
  return Make(MPU_OP_CR_MONITOR_PREVIEW, TMPUMonitorControlMessage{MPU_MONITOR_CRHP, Flag16(On)});
}

TMPUCommandMsg CRPresetSource(std::uint16_t Preset, std::uint16_t S) {
  return Make(MPU_OP_CR_PRESET_SOURCE, TMPUCRMonitorPresetMessage{Preset, S});
}

TMPUCommandMsg MixBusLimiter(std::uint16_t B, int Threshold, bool Active, int Decay) {
  return Make(MPU_OP_MIXBUS_LIMITER, TMPULimiterParamsMessage{B, S16(Threshold), U8(Decay), Flag8(Active)});
}

TMPUCommandMsg MixBusConfig(std::uint16_t B, int Mode) {
  // Only Mode comes from the caller; kNoMixBus and the two zeros are sent fixed.
  return Make(MPU_OP_MIXBUS_CONFIG, TMPUMixBusConfigMessage{B, U16(Mode), kNoMixBus, 0, 0});
}

TMPUCommandMsg RequestMixBusParams(std::uint16_t B) {
  // With a designated initializer, every field other than MixBusId takes its default member
  // initializer or is value-initialized.
  return Make(MPU_OP_MIXBUS_PARAMS, TMPUMixBusConfigMessage{.MixBusId = B});
}

// ---------------------------------------------------------------------------
// Tallies, strips and mixer requests

TMPUCommandMsg MCSTally(std::uint8_t TallyId, std::uint8_t TallyMode) {
  // Both ids go out as given, with no range check here.
  return Make(MPU_OP_MCS_TALLY, TMPUTallyControlMessage{TallyId, TallyMode});
}

TMPUCommandMsg StripEditMode(std::uint16_t Strip, bool On) {
  return Make(MPU_OP_STRIP_EDIT_MODE, TMPUStripControlMessage{Strip, Flag16(On)});
}

TMPUCommandMsg StripAssignSource(std::uint16_t Strip, std::uint16_t S) {
  return Make(MPU_OP_STRIP_ASSIGN_SOURCE, TMPUStripControlMessage{Strip, S});
}

TMPUCommandMsg RequestStripParams(std::uint16_t Strip) {
  return Make(MPU_OP_STRIP_PARAMS, TMPUStripControlMessage{Strip, 0});
}

// No payload; the opcode alone asks for the talkback configuration.
TMPUCommandMsg RequestTalkbackConfig() { return TMPUCommandMsg::Make(MPU_OP_GET_TALKBACK_CONFIG); }

TMPUCommandMsg RequestOTBStatus(OTBTarget Type, std::uint16_t Id) {
  // Reuses the control struct with On set to 0.
  return Make(MPU_OP_GET_OTB_STATUS, TMPUOTBControlMessage{static_cast<std::uint16_t>(Type), Id, 0});
}

TMPUCommandMsg RequestMixerStats() { return TMPUCommandMsg::Make(MPU_OP_MIXER_STATS); }

TMPUCommandMsg RequestMonitorParams() { return TMPUCommandMsg::Make(MPU_OP_MONITOR_PARAMS); }

TMPUCommandMsg RequestMonitorTBConfig(std::uint16_t M) {
  return Make(MPU_OP_GET_MONITOR_TB_CONFIG, TMPUMonitorTBConfigMessage{.MonitorID = M});
}

TMPUCommandMsg MixerSettings(int SignalOnThreshold, int SignalOvlThreshold, int FaderStartThreshold,
                             int FaderStopThreshold, int SummingGain, std::uint16_t DTXProtectBuses, int TempElevated,
                             int TempWarning, int TempCritical, int HumWarning, std::uint8_t VideoTallyOptions,
                             std::uint8_t ClockSource) {
  TMPUMixerSettingsMessage m;
  // Signal thresholds go through SignalThresholdToWire, temperatures through TenthsToWire and
  // humidity through the unsigned variant. Fader thresholds are narrowed to 8 bits, and the mask,
  // tally options and clock source pass unchanged.
  m.SignalOnThreshold = SignalThresholdToWire(SignalOnThreshold);
  m.SignalOvlThreshold = SignalThresholdToWire(SignalOvlThreshold);
  m.FaderStartThreshold = U8(FaderStartThreshold);
  m.FaderStopThreshold = U8(FaderStopThreshold);
  m.SummingGain = S16(SummingGain);
  m.DTXProtectBuses = DTXProtectBuses;
  m.TempElevated = TenthsToWire(TempElevated);
  m.TempWarning = TenthsToWire(TempWarning);
  m.TempCritical = TenthsToWire(TempCritical);
  m.HumWarning = TenthsToWireUnsigned(HumWarning);
  m.VideoTallyOptions = VideoTallyOptions;
  m.ClockSource = ClockSource;
  return Make(MPU_OP_MIXER_SETTINGS, m);
}

TMPUCommandMsg MixerSettings(const TMPUMixerSettingsMessage& Settings) {
  // Sends the struct as given with no conversion, so its fields must already be in wire units.
  return Make(MPU_OP_MIXER_SETTINGS, Settings);
}

TMPUCommandMsg RequestMixerSettings() { return TMPUCommandMsg::Make(MPU_OP_GET_MIXER_SETTINGS); }

TMPUCommandMsg ClockSource(bool External) {
  // External=true sends 1 and false sends 0, as an 8-bit field.
  return Make(MPU_OP_MIXER_CLOCK_SOURCE, TMPUClockSourceMessage{Flag8(External)});
}

// ---------------------------------------------------------------------------
// GPIO and soft functions

TMPUCommandMsg GPIConfig(std::uint8_t Circuit, std::uint16_t S, bool Momentary, bool NormallyClosed, int Function) {
  TMPUGPInputConfigMessage m;
  m.CircuitId = Circuit;
  m.InSourceId = S;
  m.FunctionId = U16(Function);
  // Inputs always send Interval 0; only GPOConfig takes an interval from the caller.
  m.Interval = 0;
  m.Momentary = Flag8(Momentary);
  m.NormallyClosed = Flag8(NormallyClosed);
  return Make(MPU_OP_GPI_CONFIG, m);
}

TMPUCommandMsg GPOConfig(std::uint8_t Circuit, std::uint16_t S, int Interval, bool Momentary, bool Repeating,
                         bool NormallyClosed, int Function) {
  TMPUGPOutputConfigMessage m;
  m.CircuitId = Circuit;
  m.InSourceId = S;
  m.FunctionId = U16(Function);
  // Interval and Function are narrowed to 16 bits; the three flags become 8-bit 0/1 fields.
  m.Interval = U16(Interval);
  m.Momentary = Flag8(Momentary);
  m.Repeating = Flag8(Repeating);
  m.NormallyClosed = Flag8(NormallyClosed);
  return Make(MPU_OP_GPO_CONFIG, m);
}

TMPUCommandMsg RequestGPIConfig(std::uint16_t Circuit) {
  // Only CircuitId is set; the other fields take their defaults through the designated
  // initializer.
  return Make(MPU_OP_GET_GPI_CONFIG, TMPUGPInputConfigMessage{.CircuitId = Circuit});
}

TMPUCommandMsg RequestGPOConfig(std::uint16_t Circuit) {
  return Make(MPU_OP_GET_GPO_CONFIG, TMPUGPOutputConfigMessage{.CircuitId = Circuit});
}

TMPUCommandMsg SoftFunction(std::uint16_t Function, bool Active) {
  return Make(MPU_OP_SOFTFUNC_CONTROL, TMPUSoftFunctionControlMessage{Function, Flag8(Active)});
}

TMPUCommandMsg RequestSoftFunctionInStatus(std::uint16_t Function) {
  // Status requests reuse the control struct with Active set to 0.
  return Make(MPU_OP_GET_SOFTFUNC_IN_STATUS, TMPUSoftFunctionControlMessage{Function, 0});
}

TMPUCommandMsg RequestSoftFunctionOutStatus(std::uint16_t Function) {
  return Make(MPU_OP_GET_SOFTFUNC_OUT_STATUS, TMPUSoftFunctionControlMessage{Function, 0});
}

// ---------------------------------------------------------------------------
// System

TMPUCommandMsg RequestFirmwareInfo() { return TMPUCommandMsg::Make(MPU_OP_FIRMWARE_INFO); }

TMPUCommandMsg RequestHealthInfo() { return TMPUCommandMsg::Make(MPU_OP_HEALTH_INFO); }

TMPUCommandMsg Session(bool Active, std::int64_t Key) {
  // The session key goes out unchanged as a 64-bit field.
  return Make(MPU_OP_SESSION, TMPUSessionMessage{Flag8(Active), Key});
}

TMPUCommandMsg HostReady() { return TMPUCommandMsg::Make(MPU_OP_HOST_READY); }

TMPUCommandMsg Marker(std::uint32_t Id, std::uint32_t Param1, std::uint32_t Param2) {
  return Make(MPU_OP_MARKER, TMPUMarkerMessage{Id, Param1, Param2});
}

TMPUCommandMsg ConfigStore(std::uint16_t ControlFlags) {
  // Only the control flags come from the caller; the second field is always 0.
  return Make(MPU_OP_CONFIG_STORE, TMPUConfigStoreMessage{ControlFlags, 0});
}

TMPUCommandMsg MassUpdate(bool Active, bool Silent) {
  return Make(MPU_OP_MASS_UPDATE, TMPUMassUpdateMessage{Flag8(Active), Flag8(Silent)});
}

TMPUCommandMsg RequestConsoleList() { return TMPUCommandMsg::Make(MPU_OP_CONSOLE_LIST); }

// Only ConsoleCount and the entries it counts, numbered in list order; the
// header bytes that only answers fill and every reserved byte stay zero, so a
// list taken from an answer can be written back as it is.
TMPUCommandMsg ConsoleListWrite(const TMPUConsoleListMessage& List) {
  TMPUConsoleListMessage m;
  // The count is capped at kMaxEntries, so a ConsoleCount of 200 sends only kMaxEntries entries.
  // Each entry's ConsoleId becomes its index, so ids taken from the source are replaced, for
  // example 0, 1, 2 for three entries.
  const std::size_t n = std::min<std::size_t>(List.ConsoleCount, TMPUConsoleListMessage::kMaxEntries);
  m.ConsoleCount = static_cast<std::uint8_t>(n);
  for (std::size_t i = 0; i < n; ++i) {
    const TMPUConsoleEntry& e = List.Consoles[i];
    m.Consoles[i] = {.ConsoleId = static_cast<std::uint8_t>(i),
                     .StripCount = e.StripCount,
                     .Location = e.Location,
                     .Interface = e.Interface,
                     .PortNumber = e.PortNumber,
                     .ConsoleType = e.ConsoleType,
                     .Brightness = e.Brightness};
  }
  return Make(MPU_OP_CONSOLE_LIST_WRITE, m);
}

TMPUCommandMsg ConsoleBrightness(std::uint8_t Console, std::uint8_t Brightness) {
  // Console and brightness go out unchanged, with no range check here.
  return Make(MPU_OP_CONSOLE_BRIGHTNESS, TMPUConsoleBrightnessMessage{Console, Brightness});
}

TMPUCommandMsg PowerRail(int Module, int Rail, bool On) {
  // Module and Rail are narrowed to 8 bits.
  return Make(MPU_OP_POWER_CONTROL, TMPUPowerControlMessage{U8(Module), U8(Rail), Flag8(On)});
}

TMPUCommandMsg FirmwareXfer(std::uint8_t Opcode, const TMPUFirmwareXferRequest& Request) {
  // The caller chooses the opcode, and the request is sent exactly as given.
  return Make(Opcode, Request);
}

TMPUCommandMsg FirmwareProgram(const TMPUFirmwareProgRequest& Request) {
  TMPUFirmwareProgRequest m = Request;
  // Everything is copied except the timestamp's Reserved field, which is zeroed.
  m.Timestamp.Reserved = 0;
  return Make(MPU_OP_FIRMWARE_PROGRAM, m);
}

TMPUCommandMsg BoardTagRead(std::uint8_t BoardId, std::uint8_t DeviceId) {
  // Only the board and device ids are set; the answer fills the tag.
  TMPUBoardTagMessage tag;
  tag.BoardId = BoardId;
  tag.DeviceId = DeviceId;
  return Make(MPU_OP_BOARD_TAG_READ, tag);
}

TMPUCommandMsg BoardTagWrite(const TMPUBoardTagMessage& Tag) {
  TMPUBoardTagMessage m = Tag;
  // Each text field is NUL-terminated, with every byte after the text zeroed, even if the caller
  // filled it completely.
  TerminateText(m.SerialNo);
  TerminateText(m.Revision);
  TerminateText(m.Batch);
  TerminateText(m.Manufacturer);
  TerminateText(m.QualityCheck);
  m.TimeStamp.Reserved = 0;
  return Make(MPU_OP_BOARD_TAG_WRITE, m);
}

// The key goes out unchanged as a 32-bit field.
TMPUCommandMsg WriteUnlock(std::uint32_t Key) { return Make(MPU_OP_WRITE_UNLOCK, TMPUWriteUnlockMessage{Key}); }

TMPUCommandMsg ABDirectWrite(const TMPUABDirectMessage& Request) {
  // Count values are copied; ABRequest's std::min keeps a Count larger than the values array from
  // copying past it.
  return Make(MPU_OP_AB_DIRECT_WRITE, ABRequest(Request, Request.Count));
}

// A read request carries Address and Count only; the answer fills the values.
TMPUCommandMsg ABDirectRead(const TMPUABDirectMessage& Request) {
  // Passing 0 copies no values, so only Address and Count are taken from the request.
  return Make(MPU_OP_AB_DIRECT_READ, ABRequest(Request, 0));
}

}  // namespace mpu::cmd
