// The command builder: one function per command the host sends. Each
// returns a whole command frame: opcode, Revision and PayloadLen from the
// opcode catalogue, the record's fields at their offsets, every other byte
// zero. Values a caller gives in display units (dB, Q, tenths) are turned
// into wire units here; every value saturates at its field's range instead
// of wrapping. The window's pages, the IPC server, the device component and
// the command-line tool build their frames only here.
#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/frames.h"

namespace mpu::cmd {

// ----- input sources (1..34) -----
TMPUCommandMsg InSourceLabel(std::uint16_t S, std::u16string_view ShortLabel, std::u16string_view LongLabel);
TMPUCommandMsg InSourceSystemGain(std::uint16_t S, int Left, int Right);
// Calibration in dB (tenths on the wire).
TMPUCommandMsg InSourceCalibration(std::uint16_t S, double Left, double Right);
TMPUCommandMsg InSourceChannelMode(std::uint16_t S, int Mode, bool PhaseLeft, bool PhaseRight);
TMPUCommandMsg InSourcePhantom(std::uint16_t S, bool On);
TMPUCommandMsg InSourceLocation(std::uint16_t S, int Location);
// The sub-sonic (high-pass) filter: Q 1.0, gain 0.
TMPUCommandMsg InSourceHPFilter(std::uint16_t S, int Frequency, bool Active);
// An EQ band (LF, MF or HF).
TMPUCommandMsg InSourceBandFilter(std::uint16_t S, FilterBand Band, int Frequency, bool Active, bool Bandpass,
                                  double Q, int Gain);
TMPUCommandMsg InSourceRoutingTrigger(std::uint16_t S, int Master, int ActionOff, std::uint16_t RoutingOff,
                                      int ActionOn, std::uint16_t RoutingOn);
// Fader position in dB (whole dB on the wire, truncated toward zero).
TMPUCommandMsg InSourceFader(std::uint16_t S, double Gain);
TMPUCommandMsg InSourceGainTrim(std::uint16_t S, int Trim);
TMPUCommandMsg InSourcePan(std::uint16_t S, int Pan);
TMPUCommandMsg InSourceAuxSend(std::uint16_t S, int Gain, int Mode);
TMPUCommandMsg InSourceBusRouting(std::uint16_t S, std::uint16_t BusId, bool On);
// Bus routing to the PFL bus.
TMPUCommandMsg InSourcePFL(std::uint16_t S, bool On);
TMPUCommandMsg InSourceRoutingMask(std::uint16_t S, std::uint16_t Mask);
TMPUCommandMsg InSourceOn(std::uint16_t S, bool On);
TMPUCommandMsg InSourceControlOptions(std::uint16_t S, bool FaderStart, bool DTXProtect, bool ExtTallies,
                                      bool RestartStop, bool Prime, bool CancelPFL);
TMPUCommandMsg InSourceLimiter(std::uint16_t S, int Threshold, bool Active, int Decay);
// Ratio n:1 (n - 1 on the wire).
TMPUCommandMsg InSourceCompressor(std::uint16_t S, int Threshold, bool Active, int PostGain, int Ratio, int Attack,
                                  int Decay);
TMPUCommandMsg InSourceIndicator(std::uint16_t S, int Value);
TMPUCommandMsg InSourceSourceMode(std::uint16_t S, int Mode);
TMPUCommandMsg RequestInSourceParams(std::uint16_t S);
TMPUCommandMsg RequestInSourceProcessingParams(std::uint16_t S);
TMPUCommandMsg RequestInSourceStripId(std::uint16_t S);

// ----- output sources (48..52) -----
TMPUCommandMsg OutSourceGain(std::uint16_t O, int Left, int Right);
// Calibration in dB (tenths on the wire).
TMPUCommandMsg OutSourceCalibration(std::uint16_t O, double Left, double Right);
TMPUCommandMsg OutSourceSendSource(std::uint16_t O, std::uint16_t Left, std::uint16_t Right);
TMPUCommandMsg OutSourceFormatOptions(std::uint16_t O, std::uint16_t Options);
TMPUCommandMsg RequestOutSourceParams(std::uint16_t O);

// ----- talkback, monitors, control room, mix buses (64..79) -----
TMPUCommandMsg TalkbackConfig(std::uint16_t SendSource, bool AlwaysOn, std::uint32_t RTBMask, int RTBGain,
                              int RTBThreshold, int MixBusGain, int OTBGain);
TMPUCommandMsg OTBControl(OTBTarget Type, std::uint16_t Id, bool On);
TMPUCommandMsg MonitorTBConfig(std::uint16_t M, int MaxGain, bool Ducked, int MinGain);
TMPUCommandMsg MonitorVolume(std::uint16_t M, int Gain);
TMPUCommandMsg MonitorVolumeAdjust(std::uint16_t M, int Gain);
TMPUCommandMsg MonitorSendSource(std::uint16_t M, std::uint16_t S);
TMPUCommandMsg MonitorGRCUGroup(std::uint16_t M, bool Member);
TMPUCommandMsg CRMonitorSelect(std::uint16_t Preset);
TMPUCommandMsg CRMonitorAPF(bool On);
TMPUCommandMsg CRMonitorSplit(bool On);
TMPUCommandMsg CRMonitorPreview(bool On);
TMPUCommandMsg CRPresetSource(std::uint16_t Preset, std::uint16_t S);
TMPUCommandMsg MixBusLimiter(std::uint16_t B, int Threshold, bool Active, int Decay);
TMPUCommandMsg MixBusConfig(std::uint16_t B, int Mode);
TMPUCommandMsg RequestMixBusParams(std::uint16_t B);

// ----- tallies, strips and mixer requests (80..91) -----
TMPUCommandMsg MCSTally(std::uint8_t TallyId, std::uint8_t TallyMode);
TMPUCommandMsg StripEditMode(std::uint16_t Strip, bool On);
TMPUCommandMsg StripAssignSource(std::uint16_t Strip, std::uint16_t S);
TMPUCommandMsg RequestStripParams(std::uint16_t Strip);
TMPUCommandMsg RequestTalkbackConfig();
TMPUCommandMsg RequestOTBStatus(OTBTarget Type, std::uint16_t Id);
TMPUCommandMsg RequestMixerStats();
TMPUCommandMsg RequestMonitorParams();
TMPUCommandMsg RequestMonitorTBConfig(std::uint16_t M);
// Signal thresholds in dBu, temperatures in degrees Celsius, humidity in percent.
TMPUCommandMsg MixerSettings(int SignalOnThreshold, int SignalOvlThreshold, int FaderStartThreshold,
                             int FaderStopThreshold, int SummingGain, std::uint16_t DTXProtectBuses, int TempElevated,
                             int TempWarning, int TempCritical, int HumWarning, std::uint8_t VideoTallyOptions,
                             std::uint8_t ClockSource);
// The record as it is, in the unit's own units (snapshots restore it exactly).
TMPUCommandMsg MixerSettings(const TMPUMixerSettingsMessage& Settings);
TMPUCommandMsg RequestMixerSettings();
TMPUCommandMsg ClockSource(bool External);

// ----- GPIO and soft functions (96..102) -----
TMPUCommandMsg GPIConfig(std::uint8_t Circuit, std::uint16_t S, bool Momentary, bool NormallyClosed, int Function);
TMPUCommandMsg GPOConfig(std::uint8_t Circuit, std::uint16_t S, int Interval, bool Momentary, bool Repeating,
                         bool NormallyClosed, int Function);
TMPUCommandMsg RequestGPIConfig(std::uint16_t Circuit);
TMPUCommandMsg RequestGPOConfig(std::uint16_t Circuit);
TMPUCommandMsg SoftFunction(std::uint16_t Function, bool Active);
TMPUCommandMsg RequestSoftFunctionInStatus(std::uint16_t Function);
TMPUCommandMsg RequestSoftFunctionOutStatus(std::uint16_t Function);

// ----- system (193..249) -----
TMPUCommandMsg RequestFirmwareInfo();
TMPUCommandMsg RequestHealthInfo();
TMPUCommandMsg Session(bool Active, std::int64_t Key);
TMPUCommandMsg HostReady();
TMPUCommandMsg Marker(std::uint32_t Id, std::uint32_t Param1, std::uint32_t Param2);
// ControlFlags kConfigReportVersion asks for the version, kConfigRewrite
// and kConfigDefault rewrite the stored configuration.
TMPUCommandMsg ConfigStore(std::uint16_t ControlFlags);
TMPUCommandMsg MassUpdate(bool Active, bool Silent);
TMPUCommandMsg RequestConsoleList();
// ConsoleCount and the entries it counts, numbered 0, 1, ... in list order;
// the answer-only header bytes and all reserved bytes go out as zero.
TMPUCommandMsg ConsoleListWrite(const TMPUConsoleListMessage& List);
TMPUCommandMsg ConsoleBrightness(std::uint8_t Console, std::uint8_t Brightness);
TMPUCommandMsg PowerRail(int Module, int Rail, bool On);
// Upload (225) or download (228) requests of a firmware transfer.
TMPUCommandMsg FirmwareXfer(std::uint8_t Opcode, const TMPUFirmwareXferRequest& Request);
TMPUCommandMsg FirmwareProgram(const TMPUFirmwareProgRequest& Request);
TMPUCommandMsg BoardTagRead(std::uint8_t BoardId, std::uint8_t DeviceId);
// Text fields go out NUL-terminated with the rest of the field zero.
TMPUCommandMsg BoardTagWrite(const TMPUBoardTagMessage& Tag);
TMPUCommandMsg WriteUnlock(std::uint32_t Key);
// A write carries Count register values, a read Address and Count only.
TMPUCommandMsg ABDirectWrite(const TMPUABDirectMessage& Request);
TMPUCommandMsg ABDirectRead(const TMPUABDirectMessage& Request);

}  // namespace mpu::cmd
