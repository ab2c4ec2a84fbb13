// The requests of each step of a snapshot and the decoding of their answers
// into the catalogue's settings.
#include "snapshot/collector.h"

#include <algorithm>
#include <cstdio>

#include "protocol/commands.h"
#include "protocol/id_tables.h"
#include "protocol/mixer_types.h"
#include "snapshot/catalogue.h"

namespace mpu::snapshot {

namespace {

// The id an answer carries, by opcode: which request it answers.
std::uint32_t KeyOf(const TMPUResponseMsg& frame) {
  const auto payload = frame.Payload();
  const auto word = [&payload](std::size_t at) {
    return static_cast<std::uint32_t>(payload[at] | (payload[at + 1] << 8));
  };
  switch (frame.Opcode()) {
    case MPU_OP_INSRC_STANDARD_PARAMS:
    case MPU_OP_INSRC_PROCESSING_PARAMS:
    case MPU_OP_OUTSRC_STANDARD_PARAMS:
    case MPU_OP_MIXBUS_PARAMS:
    case MPU_OP_MONITOR_TB_CONFIG:
    case MPU_OP_GPI_CONFIG:
    case MPU_OP_GPO_CONFIG:
    case MPU_OP_SOFTFUNC_OUT_STATUS:
      return word(0);
    case MPU_OP_STRIP_PARAMS:
      return payload[0];
    case MPU_OP_BOARD_TAG_READ:
      return static_cast<std::uint32_t>(payload[0] << 8 | payload[122]);
    default:
      return 0;
  }
}

// The PayloadLen an answer needs to carry a whole record; shorter ones
// (error answers) are not taken.
std::uint16_t MinPayload(std::uint8_t opcode) {
  switch (opcode) {
    case MPU_OP_INSRC_STANDARD_PARAMS: return TMPUInsourceStandardParamsMessage::kSize;
    case MPU_OP_INSRC_PROCESSING_PARAMS: return TMPUInsourceProcessingParamsMessage::kSize;
    case MPU_OP_OUTSRC_STANDARD_PARAMS: return TMPUOutsourceStandardParamsMessage::kSize;
    case MPU_OP_MIXBUS_PARAMS: return TMPUMixBusParamsMessage::kSize;
    case MPU_OP_MONITOR_PARAMS: return TMPUMonitorParamsMessage::kSize;
    case MPU_OP_MONITOR_TB_CONFIG: return TMPUMonitorTBConfigMessage::kSize;
    case MPU_OP_TALKBACK_CONFIG: return TMPUTalkbackConfigMessage::kSize;
    case MPU_OP_GPI_CONFIG: return TMPUGPInputConfigMessage::kSize;
    case MPU_OP_GPO_CONFIG: return TMPUGPOutputConfigMessage::kSize;
    case MPU_OP_SOFTFUNC_OUT_STATUS: return TMPUSoftFunctionControlMessage::kSize;
    case MPU_OP_MIXER_SETTINGS: return 16;  // revision 1 ends after the humidity warning
    case MPU_OP_CONSOLE_LIST: return TMPUConsoleListMessage::kSize;
    case MPU_OP_STRIP_PARAMS: return TMPUStripParamsMessage::kSize;
    case MPU_OP_BOARD_TAG_READ: return TMPUBoardTagMessage::kSize;
    default: return 0xFFFF;
  }
}

template <std::size_t N>
std::string Field(const std::array<std::uint8_t, N>& field) {
  return Latin1ToUtf8(wire::CharsToLatin1(field));
}

bool HasFirmware(const std::vector<FirmwareVersion>& list, FirmwareId id) {
  return std::any_of(list.begin(), list.end(),
                     [id](const FirmwareVersion& f) { return f.Id == static_cast<std::uint8_t>(id); });
}

constexpr std::array<std::string_view, kTriggerMasterCount> kMasters = {"PGM1", "PGM2", "REC"};
constexpr std::array<std::string_view, 4> kBands = {"HPF", "LF", "MF", "HF"};

}  // namespace

std::string Latin1ToUtf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (const char ch : latin1) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string_view StepTitle(Step step) {
  switch (step) {
    case Step::Consoles: return "Console list";
    case Step::BoardTags: return "Board tags";
    case Step::Inputs: return "Input sources";
    case Step::Outputs: return "Outputs";
    case Step::Buses: return "Mix buses";
    case Step::Monitors: return "Monitors";
    case Step::Presets: return "Control-room presets";
    case Step::Talkback: return "Talkback";
    case Step::Gpio: return "GPIO";
    case Step::Mixer: return "Mixer settings";
    case Step::Strips: return "Channel strips";
  }
  return "";
}

TSnapshotCollector::TSnapshotCollector() = default;

void TSnapshotCollector::SetFirmware(const TMPUFirmwareInfoMsg& info) {
  FSnapshot.Unit.Firmware.clear();
  for (std::size_t i = 0; i < info.ValidFirmwareCount(); ++i) {
    const TMPUFirmwareInfo& f = info.Firmwares[i];
    FSnapshot.Unit.Firmware.push_back({f.FirmwareId, f.DeviceId, f.VersionMajor, f.VersionMinor, f.VersionBuild});
  }
}

void TSnapshotCollector::SetUsbSerial(std::string serial) { FSnapshot.Unit.UsbSerial = std::move(serial); }

void TSnapshotCollector::SetOrigin(std::string tool, std::string toolVersion, std::string taken) {
  FSnapshot.Tool = std::move(tool);
  FSnapshot.ToolVersion = std::move(toolVersion);
  FSnapshot.Taken = std::move(taken);
}

FamilyState* TSnapshotCollector::StateOf(Step step) {
  switch (step) {
    case Step::Consoles: return &FSnapshot.State(Family::Consoles);
    case Step::BoardTags: return nullptr;
    case Step::Inputs: return &FSnapshot.State(Family::Inputs);
    case Step::Outputs: return &FSnapshot.State(Family::Outputs);
    case Step::Buses: return &FSnapshot.State(Family::Buses);
    case Step::Monitors: return &FSnapshot.State(Family::Monitors);
    case Step::Presets: return &FSnapshot.State(Family::Presets);
    case Step::Talkback: return &FSnapshot.State(Family::Talkback);
    case Step::Gpio: return &FSnapshot.State(Family::Gpio);
    case Step::Mixer: return &FSnapshot.State(Family::Mixer);
    case Step::Strips: return &FSnapshot.State(Family::Strips);
  }
  return nullptr;
}

std::vector<TRequest> TSnapshotCollector::Requests(Step step) const {
  std::vector<TRequest> r;
  auto add = [&r](TMPUCommandMsg frame, std::uint8_t answer, std::uint32_t key, std::string member) {
    r.push_back(TRequest{frame, answer, key, std::move(member)});
  };
  switch (step) {
    case Step::Consoles:
      add(cmd::RequestConsoleList(), MPU_OP_CONSOLE_LIST, 0, "consoles");
      break;
    case Step::BoardTags: {
      auto tag = [&add](std::uint8_t board, std::uint8_t device, const std::string& name) {
        add(cmd::BoardTagRead(board, device), MPU_OP_BOARD_TAG_READ, static_cast<std::uint32_t>(board << 8 | device),
            "board tag " + name);
      };
      const auto& fw = FSnapshot.Unit.Firmware;
      tag(static_cast<std::uint8_t>(BoardId::Host), 0, "host");
      if (HasFirmware(fw, FirmwareId::UsbAudio)) tag(static_cast<std::uint8_t>(BoardId::UsbAudio), 0, "usb audio");
      if (HasFirmware(fw, FirmwareId::AudioBoard)) tag(static_cast<std::uint8_t>(BoardId::AudioBoard), 0, "audio board");
      for (int d = 0; d < std::min(FConsoleCount, kMaxConsoles); ++d)
        tag(static_cast<std::uint8_t>(BoardId::Console), static_cast<std::uint8_t>(d), "console " + std::to_string(d + 1));
      break;
    }
    case Step::Inputs:
      for (std::uint16_t id = kFirstInput; id <= kLastInput; ++id) {
        add(cmd::RequestInSourceParams(id), MPU_OP_INSRC_STANDARD_PARAMS, id, "inputs/" + InputName(id));
        if (HasProcessing(id))
          add(cmd::RequestInSourceProcessingParams(id), MPU_OP_INSRC_PROCESSING_PARAMS, id,
              "inputs/" + InputName(id) + " processing");
      }
      break;
    case Step::Outputs:
      for (std::uint16_t o = 0; o < kOutputCount; ++o)
        add(cmd::RequestOutSourceParams(o), MPU_OP_OUTSRC_STANDARD_PARAMS, o, "outputs/" + OutputKey(o));
      break;
    case Step::Buses:
      for (std::uint16_t b = 0; b < kMixBusCount; ++b)
        add(cmd::RequestMixBusParams(b), MPU_OP_MIXBUS_PARAMS, b, "buses/" + std::string(MixBusName(b)));
      break;
    case Step::Monitors:
      add(cmd::RequestMonitorParams(), MPU_OP_MONITOR_PARAMS, 0, "monitors");
      for (std::uint16_t m = MPU_MONITOR_CRLS; m <= MPU_MONITOR_CUELS; ++m)
        add(cmd::RequestMonitorTBConfig(m), MPU_OP_MONITOR_TB_CONFIG, m,
            "monitors/" + std::string(MonitorName(m)) + "/talkback");
      break;
    case Step::Presets:
      add(cmd::RequestMonitorParams(), MPU_OP_MONITOR_PARAMS, 0, "presets");
      break;
    case Step::Talkback:
      add(cmd::RequestTalkbackConfig(), MPU_OP_TALKBACK_CONFIG, 0, "talkback");
      break;
    case Step::Gpio:
      for (std::uint16_t c = 0; c < kGpioCircuitCount; ++c) {
        add(cmd::RequestGPIConfig(c), MPU_OP_GPI_CONFIG, c, "gpio/" + CircuitName(c) + " input");
        add(cmd::RequestGPOConfig(c), MPU_OP_GPO_CONFIG, c, "gpio/" + CircuitName(c) + " output");
      }
      for (std::uint16_t t = MPU_SOFTFUNC_TRIG1; t <= MPU_SOFTFUNC_TRIG8; ++t)
        add(cmd::RequestSoftFunctionOutStatus(t), MPU_OP_SOFTFUNC_OUT_STATUS, t, "gpio/soft trigger " + std::to_string(t));
      break;
    case Step::Mixer:
      add(cmd::RequestMixerSettings(), MPU_OP_MIXER_SETTINGS, 0, "mixer");
      break;
    case Step::Strips:
      for (int s = 0; s < std::min(FSnapshot.Unit.MaxStrips, kMaxStrips); ++s)
        add(cmd::RequestStripParams(static_cast<std::uint16_t>(s)), MPU_OP_STRIP_PARAMS, static_cast<std::uint32_t>(s),
            "strips/" + std::to_string(s + 1));
      break;
  }
  return r;
}

std::size_t TSnapshotCollector::EstimatedRequests() const {
  // Before the console list: two consoles and 32 strips, as a unit of the
  // default kind has.
  std::size_t n = 0;
  for (Step s : kSteps) n += Requests(s).size();
  if (FConsoleCount < 0) n += 2 + 32;
  return n;
}

std::vector<TRequest> TSnapshotCollector::Begin(Step step) {
  FStep = step;
  FInStep = true;
  FCurrent = Requests(step);
  FOutstanding.clear();
  for (const TRequest& r : FCurrent) FOutstanding.emplace(r.Answer, r.Key);
  if (FamilyState* state = StateOf(step)) state->Asked = true;
  return FCurrent;
}

bool TSnapshotCollector::Feed(const TMPUResponseMsg& frame) {
  if (!FInStep) return false;
  const std::uint8_t op = frame.Opcode();
  const auto it = FOutstanding.find({op, KeyOf(frame)});
  if (it == FOutstanding.end() || frame.PayloadLen() < MinPayload(op)) return false;
  FOutstanding.erase(it);
  ++FAnswered;
  FSnapshot.Unit.Revisions[op] = frame.Revision();
  Decode(frame);
  return true;
}

void TSnapshotCollector::End(std::string_view note) {
  if (!FInStep) return;
  FInStep = false;
  std::vector<std::string> missing;
  for (const TRequest& r : FCurrent)
    if (FOutstanding.count({r.Answer, r.Key}) != 0) missing.push_back(r.Member);
  FOutstanding.clear();
  bool complete = missing.empty();
  std::string why(note);
  if (FStep == Step::Strips && FSnapshot.Unit.MaxStrips < 0) {
    complete = false;
    why = "the console list did not come, so the number of strips is not known";
  }
  if (FStep == Step::BoardTags) {
    FSnapshot.Unit.TagsComplete = complete;
    return;
  }
  FamilyState* state = StateOf(FStep);
  state->Complete = complete;
  state->Missing = std::move(missing);
  state->Note = complete ? std::string() : why;
}

void TSnapshotCollector::Skip(Step step, std::string_view note) {
  if (FInStep && FStep == step) FInStep = false;
  if (step == Step::BoardTags) {
    FSnapshot.Unit.TagsComplete = false;
    return;
  }
  FamilyState* state = StateOf(step);
  state->Complete = false;
  state->Missing.clear();
  state->Note = std::string(note);
}

Snapshot TSnapshotCollector::Take() {
  FSnapshot.Unit.Type = UnitType(FSnapshot.Unit.Firmware, FSnapshot.Unit.MaxConsoles, FSnapshot.Unit.MaxStrips);
  FInStep = false;
  return std::move(FSnapshot);
}

void TSnapshotCollector::Set(const std::string& path, Value value) {
  if (const auto i = Catalogue::Get().Find(path)) FSnapshot.Values[*i] = std::move(value);
}

void TSnapshotCollector::Decode(const TMPUResponseMsg& frame) {
  switch (frame.Opcode()) {
    case MPU_OP_INSRC_STANDARD_PARAMS: {
      const TMPUInsourceStandardParamsMessage r = frame.InSourceStandardParams();
      if (r.SourceID < kFirstInput || r.SourceID > kLastInput) return;
      const std::string p = "inputs/" + InputName(r.SourceID) + "/";
      SetInt(p + "mode", r.SourceMode);
      Set(p + "label/short", Value::Str(Field(r.ShortLabel)));
      // The long label's single-byte view; the last byte stays a terminator.
      std::string longLabel = wire::CharsToLatin1(r.LongLabel.LongLabelA);
      if (longLabel.size() > TMPULongLabel::kSize - 1) longLabel.resize(TMPULongLabel::kSize - 1);
      Set(p + "label/long", Value::Str(Latin1ToUtf8(longLabel)));
      SetInt(p + "gain/left", r.InputGainLeft);
      SetInt(p + "gain/right", r.InputGainRight);
      SetInt(p + "calibration/left", r.InputCalLeft);
      SetInt(p + "calibration/right", r.InputCalRight);
      SetInt(p + "channel mode", r.ChannelMode);
      SetBool(p + "phase/left", (r.PhaseReversal & kPhaseLeft) != 0);
      SetBool(p + "phase/right", (r.PhaseReversal & kPhaseRight) != 0);
      SetInt(p + "location", r.Location);
      SetBool(p + "phantom", r.PhantomPower != 0);
      SetBool(p + "level indicator always", r.IndicatorMode != 0);
      SetBool(p + "options/fader start", (r.ControlOptions & kCtrlFaderStart) != 0);
      SetBool(p + "options/prime", (r.ControlOptions & kCtrlPrime) != 0);
      SetBool(p + "options/cancel pfl", (r.ControlOptions & kCtrlCancelPFL) != 0);
      SetBool(p + "options/restart stop", (r.ControlOptions & kCtrlRestartStop) != 0);
      SetBool(p + "options/ext tallies", (r.ControlOptions & kCtrlExtTallies) != 0);
      SetBool(p + "options/dtx protect", (r.ControlOptions & kCtrlDTXProtect) != 0);
      // The three triggers come in master order PGM1, PGM2, REC.
      for (std::size_t m = 0; m < kMasters.size(); ++m) {
        const TMPUInSourceRoutingTriggerMessage& t = r.BusTriggers[m];
        const std::string q = p + "trigger/" + std::string(kMasters[m]) + "/";
        SetInt(q + "off action", t.TriggerActionOff);
        SetInt(q + "off routing", t.RoutingOff);
        SetInt(q + "on action", t.TriggerActionOn);
        SetInt(q + "on routing", t.RoutingOn);
      }
      SetInt(p + "routing", r.BusRouting);
      SetInt(p + "trim", r.GainTrim);
      SetInt(p + "pan", r.Panning);
      SetInt(p + "aux/gain", r.AuxGain);
      SetBool(p + "aux/post fader", r.AuxMode != 0);
      SetInt(p + "fader", r.FaderGain);
      SetBool(p + "on", (r.ControlStatus & 1) != 0);
      return;
    }
    case MPU_OP_INSRC_PROCESSING_PARAMS: {
      const TMPUInsourceProcessingParamsMessage r = frame.InSourceProcessingParams();
      if (!HasProcessing(r.SourceID)) return;
      const std::string p = "inputs/" + InputName(r.SourceID) + "/";
      for (std::size_t b = 0; b < kBands.size(); ++b) {
        const TMPUInSourceFilterParamsMessage& f = r.FilterBands[b];
        const std::string q = p + "filter/" + std::string(kBands[b]) + "/";
        SetBool(q + "active", (f.Options & kFilterActive) != 0);
        SetInt(q + "frequency", f.Frequency);
        if (b == 0) continue;  // the high-pass band: frequency and on/off only
        if (b != 2) SetBool(q + "bandpass", (f.Options & kFilterBandpass) != 0);
        SetInt(q + "gain", f.Gain);
        SetInt(q + "q", f.Quality);
      }
      SetBool(p + "limiter/active", r.Limiter.Active != 0);
      SetInt(p + "limiter/threshold", r.Limiter.Threshold);
      SetInt(p + "limiter/decay", r.Limiter.Decay);
      SetBool(p + "compressor/active", r.Compressor.Active != 0);
      SetInt(p + "compressor/threshold", r.Compressor.Threshold);
      SetInt(p + "compressor/attack", r.Compressor.Attack);
      SetInt(p + "compressor/decay", r.Compressor.Decay);
      SetInt(p + "compressor/ratio", r.Compressor.Ratio);
      SetInt(p + "compressor/make-up gain", r.Compressor.PostGain);
      return;
    }
    case MPU_OP_OUTSRC_STANDARD_PARAMS: {
      const TMPUOutsourceStandardParamsMessage r = frame.OutSourceStandardParams();
      if (r.SourceID >= kOutputCount) return;
      const std::string p = "outputs/" + OutputKey(r.SourceID) + "/";
      SetInt(p + "gain/left", r.outputGainLeft);
      SetInt(p + "gain/right", r.OutputGainRight);
      SetInt(p + "calibration/left", r.OutputCalLeft);
      SetInt(p + "calibration/right", r.OutputCalRight);
      SetInt(p + "send/left", r.SendSourceLeft);
      SetInt(p + "send/right", r.SendSourceRight);
      SetBool(p + "format/professional", (r.FormatOptions & kFormatAesProfessional) != 0);
      SetBool(p + "format/20 bit", (r.FormatOptions & kFormatAes20Bit) != 0);
      return;
    }
    case MPU_OP_MIXBUS_PARAMS: {
      const TMPUMixBusParamsMessage r = frame.MixBusParams();
      if (r.MixBusId >= kMixBusCount) return;
      const std::string p = "buses/" + std::string(MixBusName(r.MixBusId)) + "/";
      SetInt(p + "mode", r.Mode);
      SetInt(p + "master", r.MasterBusId);
      SetInt(p + "send/left", r.SendSourceLeft);
      SetInt(p + "send/right", r.SendSourceRight);
      if (r.MixBusId <= static_cast<std::uint16_t>(BusId::AUX)) {
        SetBool(p + "limiter/active", r.Limiter.Active != 0);
        SetInt(p + "limiter/threshold", r.Limiter.Threshold);
        SetInt(p + "limiter/decay", r.Limiter.Decay);
      }
      return;
    }
    case MPU_OP_MONITOR_PARAMS: {
      const TMPUMonitorParamsMessage r = frame.MonitorParams();
      if (FStep == Step::Presets) {
        for (std::uint16_t p = 0; p < kCRPresetCount; ++p)
          SetInt("presets/" + std::string(PresetName(p)) + "/source", r.SendSources[p]);
        SetInt("presets/selected", r.CRPresetId);
        return;
      }
      SetBool("monitors/CR/preview", r.PreviewActive != 0);
      SetBool("monitors/CR/apf", r.APFActive != 0);
      SetBool("monitors/CR/split", r.SplitActive != 0);
      for (std::uint16_t m = 0; m < r.VolumeAdj.size(); ++m) {
        const std::string p = "monitors/" + std::string(MonitorName(m)) + "/";
        SetInt(p + "volume adjust", r.VolumeAdj[m]);
        if (m >= MPU_MONITOR_GRCU1) SetBool(p + "group", (r.GRCUGroups >> (m - MPU_MONITOR_GRCU1) & 1) != 0);
      }
      SetInt("monitors/STLS/send", r.SendSources[TMPUMonitorParamsMessage::kSendSourceSTLS]);
      SetInt("monitors/HPA/send", r.SendSources[TMPUMonitorParamsMessage::kSendSourceHPA]);
      SetInt("monitors/HPB/send", r.SendSources[TMPUMonitorParamsMessage::kSendSourceHPB]);
      return;
    }
    case MPU_OP_MONITOR_TB_CONFIG: {
      const TMPUMonitorTBConfigMessage r = frame.MonitorTBConfig();
      if (r.MonitorID < MPU_MONITOR_CRLS || r.MonitorID > MPU_MONITOR_CUELS) return;
      const std::string p = "monitors/" + std::string(MonitorName(r.MonitorID)) + "/talkback/";
      SetInt(p + "max gain", r.MaxGain);
      SetInt(p + "min gain", r.MinGain);
      SetBool(p + "ducked", r.Ducked != 0);
      return;
    }
    case MPU_OP_TALKBACK_CONFIG: {
      const TMPUTalkbackConfigMessage r = frame.TalkbackConfig();
      SetInt("talkback/microphone", r.SendSourceID);
      SetInt("talkback/mix ducking", r.MixBusGain);
      SetInt("talkback/rtb threshold", r.RTBThreshold);
      SetInt("talkback/rtb gain", r.RTBGain);
      SetInt("talkback/rtb mask", r.RTBMask);
      SetBool("talkback/always on", r.SWTBOn != 0);
      SetInt("talkback/otb gain", r.OTBGain);
      return;
    }
    case MPU_OP_GPI_CONFIG: {
      const TMPUGPInputConfigMessage r = frame.GPInputCircuitConfig();
      if (r.CircuitId >= kGpioCircuitCount) return;
      const std::string p = "gpio/" + CircuitName(r.CircuitId) + "/input/";
      SetInt(p + "source", r.InSourceId);
      SetInt(p + "function", r.FunctionId);
      SetBool(p + "momentary", r.Momentary != 0);
      SetBool(p + "normally closed", r.NormallyClosed != 0);
      return;
    }
    case MPU_OP_GPO_CONFIG: {
      const TMPUGPOutputConfigMessage r = frame.GPOutputCircuitConfig();
      if (r.CircuitId >= kGpioCircuitCount) return;
      const std::string p = "gpio/" + CircuitName(r.CircuitId) + "/output/";
      SetInt(p + "source", r.InSourceId);
      SetInt(p + "function", r.FunctionId);
      SetInt(p + "interval", r.Interval);
      SetBool(p + "momentary", r.Momentary != 0);
      SetBool(p + "repeating", r.Repeating != 0);
      SetBool(p + "normally closed", r.NormallyClosed != 0);
      return;
    }
    case MPU_OP_SOFTFUNC_OUT_STATUS: {
      const TMPUSoftFunctionControlMessage r = frame.SoftFunctionTrigger();
      if (r.FunctionId >= MPU_SOFTFUNC_TRIG1 && r.FunctionId <= MPU_SOFTFUNC_TRIG8)
        SetBool("gpio/soft trigger " + std::to_string(r.FunctionId), r.Active != 0);
      return;
    }
    case MPU_OP_MIXER_SETTINGS: {
      const TMPUMixerSettingsMessage r = frame.MixerProperties();
      SetInt("mixer/signal on threshold", r.SignalOnThreshold);
      SetInt("mixer/signal overload threshold", r.SignalOvlThreshold);
      SetInt("mixer/fader start threshold", r.FaderStartThreshold);
      SetInt("mixer/fader stop threshold", r.FaderStopThreshold);
      SetInt("mixer/summing gain", r.SummingGain);
      SetBool("mixer/dtx protect/PGM1", (r.DTXProtectBuses & kDTXProtectPGM1) != 0);
      SetBool("mixer/dtx protect/PGM2", (r.DTXProtectBuses & kDTXProtectPGM2) != 0);
      SetInt("mixer/temperature/elevated", r.TempElevated);
      SetInt("mixer/temperature/warning", r.TempWarning);
      SetInt("mixer/temperature/critical", r.TempCritical);
      SetInt("mixer/humidity warning", r.HumWarning);
      // The tail is there only in frames of the revision that brought it.
      const std::uint8_t revision = frame.Revision();
      if (TMPUMixerSettingsMessage::HasVideoTallyOptions(revision) && frame.PayloadLen() >= 17) {
        SetBool("mixer/video tally/inactive when muted", (r.VideoTallyOptions & kVideoTallyInactiveWhenMuted) != 0);
        SetBool("mixer/video tally/active when prefaded", (r.VideoTallyOptions & kVideoTallyActiveWhenPrefaded) != 0);
        SetBool("mixer/video tally/on PGM1 only", (r.VideoTallyOptions & kVideoTallyOnPGM1Only) != 0);
      }
      if (TMPUMixerSettingsMessage::HasClockSource(revision) && frame.PayloadLen() >= 18)
        SetInt("mixer/clock source", r.ClockSource);
      return;
    }
    case MPU_OP_CONSOLE_LIST: {
      const TMPUConsoleListMessage r = frame.ConsoleList();
      FSnapshot.Unit.MaxConsoles = r.MaxConsoles;
      FSnapshot.Unit.MaxStrips = r.MaxStrips;
      FConsoleCount = std::min<int>(r.ConsoleCount, kMaxConsoles);
      SetInt("consoles/count", r.ConsoleCount);
      for (int i = 0; i < FConsoleCount; ++i) {
        const TMPUConsoleEntry& e = r.Consoles[static_cast<std::size_t>(i)];
        const std::string p = "consoles/" + std::to_string(i + 1) + "/";
        SetInt(p + "type", e.ConsoleType);
        SetInt(p + "interface", e.Interface);
        SetInt(p + "port", e.PortNumber);
        SetInt(p + "location", e.Location);
        SetInt(p + "strips", e.StripCount);
        SetInt(p + "brightness", e.Brightness);
      }
      return;
    }
    case MPU_OP_STRIP_PARAMS: {
      const TMPUStripParamsMessage r = frame.StripParams();
      if (r.StripId >= kMaxStrips) return;
      SetInt("strips/" + std::to_string(r.StripId + 1) + "/source", r.SourceId);
      return;
    }
    case MPU_OP_BOARD_TAG_READ: {
      const TMPUBoardTagMessage r = frame.BoardInfoTag();
      BoardTag t;
      t.Board = r.BoardId;
      t.Device = r.DeviceId;
      t.Serial = Field(r.SerialNo);
      t.Revision = Field(r.Revision);
      t.Batch = Field(r.Batch);
      t.Manufacturer = Field(r.Manufacturer);
      t.QualityCheck = Field(r.QualityCheck);
      const TMPUTimestampTag& ts = r.TimeStamp;
      if (ts.Year != 0) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u", unsigned{ts.Year}, unsigned{ts.Month},
                      unsigned{ts.Day}, unsigned{ts.Hour}, unsigned{ts.Minute}, unsigned{ts.Second});
        t.Tested = buf;
      }
      if (t.Board == static_cast<std::uint8_t>(BoardId::Host)) FSnapshot.Unit.Serial = t.Serial;
      FSnapshot.Unit.BoardTags.push_back(std::move(t));
      return;
    }
    default:
      return;
  }
}

}  // namespace mpu::snapshot
