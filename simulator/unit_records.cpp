// The reports the unit builds from its state: standard and processing
// parameters, outputs, buses, monitors, statistics, strips and circuits.
#include <algorithm>

#include "protocol/id_tables.h"
#include "protocol/scaling.h"
#include "simulator/unit_logic.h"
#include "simulator/unit_rules.h"

namespace mpu::sim {

// Always returns a record. The strip number and each bus trigger's source and master ids are
// filled before the lookup, so even a reserved id reports which source and masters the record
// concerns.
TMPUInsourceStandardParamsMessage UnitLogic::StandardParams(std::uint16_t id) const {
  TMPUInsourceStandardParamsMessage r;
  r.SourceID = id;
  r.StripNo = mix_.StripOfSource(id);
  for (int m = 0; m < kTriggerMasterCount; ++m) {
    r.BusTriggers[static_cast<std::size_t>(m)].InSourceID = id;
    r.BusTriggers[static_cast<std::size_t>(m)].MasterId = static_cast<std::uint8_t>(m);
  }
  const InputSource* s = mix_.Input(id);
  if (!s) {  // no input behind this id
    r.SourceStatus = static_cast<std::uint8_t>(SourceStatus::Reserved);
    return r;
  }
  // A stereo input reports class and format 2, a mono input 1.
  r.SourceClass = s->Stereo ? 2 : 1;
  r.SourceType = s->Type;
  r.SourceFormat = s->Stereo ? 2 : 1;
  // The processing flag is set only for microphone and TBU inputs.
  r.SourceProcessing = WireBool(s->Type == static_cast<std::uint8_t>(InSourceType::Mic) ||
                                s->Type == static_cast<std::uint8_t>(InSourceType::TBU));
  r.SourceStatus = s->Status;
  r.SourceMode = s->Mode;
  r.ShortLabel = s->ShortLabel;
  r.LongLabelEncoding = s->LongEnc;
  r.LongLabel = s->LongLabel;
  r.InputGainLeft = ClampTo<std::int8_t>(s->GainLeft);
  r.InputGainRight = ClampTo<std::int8_t>(s->GainRight);
  r.InputCalLeft = ClampTo<std::int8_t>(s->CalLeft);
  r.InputCalRight = ClampTo<std::int8_t>(s->CalRight);
  r.ChannelMode = static_cast<std::uint8_t>(s->ChannelMode);
  // Each phase flag maps to its own bit, so both reversed gives kPhaseLeft | kPhaseRight.
  r.PhaseReversal = static_cast<std::uint8_t>((s->PhaseLeft ? kPhaseLeft : 0) |
                                              (s->PhaseRight ? kPhaseRight : 0));
  r.Location = static_cast<std::uint8_t>(s->Location);
  r.PhantomPower = WireBool(s->Phantom);
  r.IndicatorMode = WireBool(s->IndicatorAlways);
  r.ControlOptions = s->ControlOptions;
  // For an existing input this replaces the triggers filled in the loop above with the stored
  // ones.
  r.BusTriggers = s->Triggers;
  r.BusRouting = s->Routing;
  r.GainTrim = ClampTo<std::int8_t>(s->Trim);
  r.Panning = ClampTo<std::int8_t>(s->Pan);
  r.AuxMode = static_cast<std::uint8_t>(s->AuxMode);
  r.AuxGain = ClampTo<std::int8_t>(s->AuxGain);
  // The record carries both the position byte and the gain in dB. For example, -60 dB gives 0, +10
  // dB gives 255, and 0 dB gives 60 * 255 / 70 = 218 after integer division.
  r.FaderPos = FaderPos(s->Fader);
  r.FaderGain = s->Fader;
  r.ControlStatus = s->StatusWord();
  return r;
}

// When no input exists, the record still names the source in each filter band, the limiter and the
// compressor, and carries each band's filter id, so a reserved id reports consistent ids.
TMPUInsourceProcessingParamsMessage UnitLogic::ProcessingParams(std::uint16_t id) const {
  TMPUInsourceProcessingParamsMessage r;
  r.SourceID = id;
  const InputSource* s = mix_.Input(id);
  if (!s) {
    r.SourceStatus = static_cast<std::uint8_t>(SourceStatus::Reserved);
    for (int b = 0; b < kFilterBandCount; ++b) {
      r.FilterBands[static_cast<std::size_t>(b)].SourceID = id;
      r.FilterBands[static_cast<std::size_t>(b)].FilterId = static_cast<std::uint8_t>(b);
    }
    r.Limiter.SourceID = r.Compressor.SourceID = id;
    return r;
  }
  // The header fields are copied from the standard record, so the two reports never disagree about
  // class, type, format, processing flag, status or mode.
  const TMPUInsourceStandardParamsMessage head = StandardParams(id);
  r.SourceClass = head.SourceClass;
  r.SourceType = head.SourceType;
  r.SourceFormat = head.SourceFormat;
  r.SourceProc = head.SourceProcessing;
  r.SourceStatus = head.SourceStatus;
  r.SourceMode = head.SourceMode;
  r.FilterBands = s->Filters;
  r.Limiter = s->Limiter;
  r.Compressor = s->Compressor;
  return r;
}

// Indexes Outputs without a range check; HandleOutputCommand ensures id is below kOutputCount
// before calling. Outputs always report class and format 2.
TMPUOutsourceStandardParamsMessage UnitLogic::OutputParams(std::uint16_t id) const {
  const OutputSource& o = mix_.Outputs[id];
  TMPUOutsourceStandardParamsMessage r;
  r.SourceID = id;
  r.SourceClass = 2;
  r.SourceType = o.Type;
  r.SourceFormat = 2;
  r.SourceStatus = o.Status;
  r.outputGainLeft = ClampTo<std::int8_t>(o.GainLeft);
  r.OutputGainRight = ClampTo<std::int8_t>(o.GainRight);
  r.OutputCalLeft = ClampTo<std::int8_t>(o.CalLeft);
  r.OutputCalRight = ClampTo<std::int8_t>(o.CalRight);
  r.SendSourceLeft = o.SendLeft;
  r.SendSourceRight = o.SendRight;
  r.FormatOptions = o.FormatOptions;
  return r;
}

// Indexes Buses and OtbBuses directly, so the caller must keep id within both arrays.
TMPUMixBusParamsMessage UnitLogic::MixBusParams(std::uint16_t id) const {
  const MixBus& bus = mix_.Buses[id];
  TMPUMixBusParamsMessage r;
  r.MixBusId = id;
  r.ProcOptions = bus.ProcOptions;
  r.Mode = bus.Mode;
  r.MasterBusId = bus.MasterBusId;
  r.SendSourceLeft = bus.SendSourceLeft;
  r.SendSourceRight = bus.SendSourceRight;
  r.OTBActive = WireBool(mix_.OtbBuses[id]);
  r.Limiter = bus.Limiter;
  // Buses above AUX report a limiter holding only the bus id with zeros, whatever the stored
  // limiter contains.
  if (id > static_cast<std::uint16_t>(BusId::AUX)) r.Limiter = {id, 0, 0, 0};  // no main limiter
  return r;
}

TMPUMonitorParamsMessage UnitLogic::MonitorParams() const {
  TMPUMonitorParamsMessage r;
  // The prefade flag is true when at least one input has PFL on.
  r.PrefadeActive = WireBool(std::any_of(mix_.Inputs.begin(), mix_.Inputs.end(),
                                         [](const InputSource& s) { return s.Pfl; }));
  r.PreviewActive = WireBool(mix_.Preview);
  r.APFActive = WireBool(mix_.Apf);
  r.SplitActive = WireBool(mix_.Split);
  r.CRPresetId = mix_.SelectedPreset;
  // Bit k is set when monitor GRCU1 + k is a group member. For example, members GRCU1 and GRCU3
  // give 0b101 = 5.
  for (int k = 0; k < 16; ++k)
    if (mix_.Monitors[static_cast<std::size_t>(MPU_MONITOR_GRCU1 + k)].GroupMember)
      r.GRCUGroups = static_cast<std::uint16_t>(r.GRCUGroups | (1u << k));
  for (int p = 0; p < kCRPresetCount; ++p)
    r.SendSources[static_cast<std::size_t>(p)] = mix_.PresetSources[static_cast<std::size_t>(p)];
  // The three fixed slots come from their monitors after the preset loop has filled the first
  // kCRPresetCount entries.
  r.SendSources[TMPUMonitorParamsMessage::kSendSourceSTLS] =
      mix_.Monitors[MPU_MONITOR_STLS].SendSource;
  r.SendSources[TMPUMonitorParamsMessage::kSendSourceHPA] =
      mix_.Monitors[MPU_MONITOR_HPA].SendSource;
  r.SendSources[TMPUMonitorParamsMessage::kSendSourceHPB] =
      mix_.Monitors[MPU_MONITOR_HPB].SendSource;
  // Monitors are read from index 0 up to VolumeAdj.size(), so Monitors must hold at least that
  // many entries.
  for (std::size_t i = 0; i < r.VolumeAdj.size(); ++i) r.VolumeAdj[i] = mix_.Monitors[i].VolumeAdj;
  return r;
}

// PFL is counted over all inputs. The mic counts cover microphones only, and any mic not in CR1 or
// CR2 is counted as studio.
TMPUMixerStatsMessage UnitLogic::MixerStats() const {
  TMPUMixerStatsMessage r;
  for (const InputSource& s : mix_.Inputs) {
    if (s.Pfl) ++r.InSourcePFcount;
    if (!IsMic(s)) continue;
    const bool cr = InControlRoom(s);
    if (s.Pfl) ++(cr ? r.CRMicPFCount : r.STMicPFCount);
    if (Live(s)) ++(cr ? r.CRMicLiveCount : r.STMicLiveCount);
  }
  return r;
}

// StripId is narrowed to a byte. Strips at or beyond kStripCount report only that byte and
// kStripNotPresent. An in-range strip without a console keeps kStripNotPresent and Active 0 but
// still reports its source and edit state.
TMPUStripParamsMessage UnitLogic::StripParams(std::uint16_t strip) const {
  TMPUStripParamsMessage r;
  r.StripId = static_cast<std::uint8_t>(strip);
  r.ConsoleId = kStripNotPresent;
  if (strip >= kStripCount) return r;
  if (const auto console = mix_.ConsoleOfStrip(strip)) {
    r.Active = 1;
    r.ConsoleId = static_cast<std::uint8_t>(*console);
    r.ConsoleLoc = mix_.Consoles.Consoles[*console].Location;
  }
  r.SourceId = mix_.Strips[strip].SourceId;
  r.EditStatus = WireBool(mix_.Strips[strip].EditMode);
  return r;
}

// Returns the stored GPO configuration with Active recomputed from the current mixer state on each
// call; nothing about Active is stored.
TMPUGPOutputConfigMessage UnitLogic::GpoRecord(std::uint16_t circuit) const {
  TMPUGPOutputConfigMessage r = mix_.Gpo[circuit];
  const InputSource* own = mix_.Input(r.InSourceId);
  auto anyMic = [this](auto pred) {
    return std::any_of(mix_.Inputs.begin(), mix_.Inputs.end(),
                       [&](const InputSource& s) { return IsMic(s) && pred(s); });
  };
  auto anyOtb = [this] {
    auto on = [](bool b) { return b; };
    return std::any_of(mix_.OtbOutputs.begin(), mix_.OtbOutputs.end(), on) ||
           std::any_of(mix_.OtbBuses.begin(), mix_.OtbBuses.end(), on) ||
           std::any_of(mix_.OtbMonitors.begin(), mix_.OtbMonitors.end(), on);
  };
  // The output's state follows its function.
  bool active = false;
  const std::uint16_t f = r.FunctionId;
  // Functions 1 to 6 need the circuit's own input. If the input is missing, control reaches the
  // last switch, which matches none of 1 to 6, so Active stays false.
  if (f >= 1 && f <= 6 && own) {
    switch (f) {
      case 1:
      case 3:
        active = own->On;
        break;  // start, start/stop tally
      case 2:
        active = !own->On;
        break;  // stop tally
      case 4:
        active = own->Pfl;
        break;  // prefade tally
      case 5:
        active = anyOtb();
        break;  // talkback out tally
      case 6:
        active = own->On || own->Pfl;
        break;
      default:
        break;
    }
  } else if (f >= 128 && f <= 135) {
    // Functions 128 to 135 map to SoftFunctions 1 to 8, because 128 - 127 = 1 and 135 - 127 = 8.
    active = mix_.SoftFunctions[static_cast<std::size_t>(f - 127)];
  } else {
    switch (f) {
      case 136:
        // The free function Live is passed directly as the predicate.
        active = anyMic(Live);
        break;
      case 137:
        active = anyMic([](const InputSource& s) { return Live(s) || s.Pfl; });
        break;
      case 138:
        active = anyMic([](const InputSource& s) { return Live(s) && InControlRoom(s); });
        break;
      case 139:
        active =
            anyMic([](const InputSource& s) { return (Live(s) || s.Pfl) && InControlRoom(s); });
        break;
      case 140:
        active = anyMic([](const InputSource& s) { return Live(s) && !InControlRoom(s); });
        break;
      case 141:
        active =
            anyMic([](const InputSource& s) { return (Live(s) || s.Pfl) && !InControlRoom(s); });
        break;
      case 142:
        active = std::any_of(mix_.Inputs.begin(), mix_.Inputs.end(),
                             [](const InputSource& s) { return s.Pfl; });
        break;
      case 143:
        active = mix_.SoftFunctions[MPU_SOFTFUNC_DTX_ACTIVE];
        break;
      case 144:
        active = mix_.SoftFunctions[MPU_SOFTFUNC_CTA_LIVELOG];
        break;
      case 145:
        active = anyOtb();
        break;
      default:
        // Functions 147 to 154 read Inputs[1] through Inputs[8] by direct index, since 147 - 146 =
        // 1. Any other unlisted function leaves Active false.
        if (f >= 147 && f <= 154) active = Live(mix_.Inputs[f - 146]);  // MIC n video cam tally
        break;
    }
  }
  r.Active = WireBool(active);
  return r;
}

}  // namespace mpu::sim
