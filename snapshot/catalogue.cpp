// The settings catalogue, built once from the unit's id spaces: for each
// family the paths, ranges and display of its settings and the command that
// sets each group.
#include "snapshot/catalogue.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

#include "protocol/commands.h"
#include "protocol/id_tables.h"
#include "protocol/labels.h"
#include "protocol/mixer_types.h"

namespace mpu::snapshot {

namespace {

constexpr std::int64_t kI8Min = -128, kI8Max = 127, kU8Max = 255;
constexpr std::int64_t kI16Min = -32768, kI16Max = 32767, kU16Max = 65535;

// ----- names of enumerated values -----

template <std::size_t N>
std::string_view Pick(const std::array<std::string_view, N>& names, std::int64_t v) {
  return v >= 0 && static_cast<std::size_t>(v) < N ? names[static_cast<std::size_t>(v)] : std::string_view();
}

std::string_view SourceModeName(std::int64_t v) {
  static constexpr std::array<std::string_view, 5> n = {"System", "Stealth", "Stealth Preview/PFL", "Normal",
                                                        "Fendral OnAir"};
  return Pick(n, v);
}
std::string_view ChannelModeName(std::int64_t v) {
  static constexpr std::array<std::string_view, 5> n = {"L / R (normal)", "R / L (reversed)", "L + R (summed)",
                                                        "L + L (left only)", "R + R (right only)"};
  return Pick(n, v);
}
std::string_view LocationName(std::int64_t v) {
  static constexpr std::array<std::string_view, 4> n = {"Control Room 1", "Studio 1", "Control Room 2", "Studio 2"};
  return Pick(n, v);
}
std::string_view TriggerActionName(std::int64_t v) {
  static constexpr std::array<std::string_view, 3> n = {"<none>", "Follow", "Preset"};
  return Pick(n, v);
}
std::string_view BusModeName(std::int64_t v) {
  static constexpr std::array<std::string_view, 2> n = {"Normal", "Clean feed"};
  return Pick(n, v);
}
std::string_view BusName(std::int64_t v) {
  if (v == kNoMixBus) return "none";
  return v >= 0 && v < kMixBusCount ? MixBusName(static_cast<unsigned>(v)) : std::string_view();
}
std::string_view PresetNameOf(std::int64_t v) { return v >= 0 && v < kCRPresetCount ? PresetName(static_cast<std::uint16_t>(v)) : ""; }
std::string_view GpiName(std::int64_t v) { return v >= 0 && v <= kU16Max ? GpiFunctionCaption(static_cast<std::uint16_t>(v)) : ""; }
std::string_view GpoName(std::int64_t v) { return v >= 0 && v <= kU16Max ? GpoFunctionCaption(static_cast<std::uint16_t>(v)) : ""; }
std::string_view ConsoleTypeName(std::int64_t v) {
  static constexpr std::array<std::string_view, 3> n = {"NONE", "VESTREL", "FENDRAL"};
  return Pick(n, v);
}
std::string_view InterfaceName(std::int64_t v) {
  static constexpr std::array<std::string_view, 3> n = {"Serial", "LAN", "USB"};
  return Pick(n, v);
}
std::string_view ClockName(std::int64_t v) {
  static constexpr std::array<std::string_view, 2> n = {"Internal", "External"};
  return Pick(n, v);
}
// A source id: the send-source list's caption, else the source table's name.
std::string_view SourceName(std::int64_t v) {
  if (v < 0 || v > kU16Max) return "";
  for (const SendSourceItem& item : kSendSources)
    if (item.Id == v) return item.Caption;
  if (v == kSrcNone) return "none";
  const std::string_view label = SourceLabel(static_cast<unsigned>(v));
  return label == "- ? -" ? std::string_view() : label;
}

bool Flag(const Value& v) { return v.Number != 0; }
std::uint16_t U16(const Value& v) { return static_cast<std::uint16_t>(v.Number); }
int Int(const Value& v) { return static_cast<int>(v.Number); }
std::u16string Utf8ToU16(const std::string& utf8);

}  // namespace

// ---------------------------------------------------------------------------
// Building the catalogue.

class CatalogueBuilder {
 public:
  explicit CatalogueBuilder(Catalogue& c) : C(c) {}

  // A setting of `fam`; returns its index.
  std::size_t Add(Family fam, std::string path, ValueKind kind, std::int64_t min, std::int64_t max,
                  std::string_view unit = {}, int scale = 1) {
    SettingDef d;
    d.Path = std::move(path);
    d.Fam = fam;
    d.Kind = kind;
    d.Min = kind == ValueKind::Bool ? 0 : min;
    d.Max = kind == ValueKind::Bool ? 1 : max;
    d.Unit = unit;
    d.Scale = scale;
    C.FSettings.push_back(std::move(d));
    return C.FSettings.size() - 1;
  }
  std::size_t Bool(Family fam, std::string path) { return Add(fam, std::move(path), ValueKind::Bool, 0, 1); }
  std::size_t Text(Family fam, std::string path, std::int64_t maxChars) {
    return Add(fam, std::move(path), ValueKind::Text, 0, maxChars);
  }
  std::size_t Named(Family fam, std::string path, std::int64_t min, std::int64_t max, NameFn names) {
    const std::size_t i = Add(fam, std::move(path), ValueKind::Int, min, max);
    C.FSettings[i].Names = names;
    return i;
  }
  std::size_t Source(Family fam, std::string path) { return Named(fam, std::move(path), 0, kU16Max, SourceName); }
  std::size_t Mask(Family fam, std::string path) {
    const std::size_t i = Add(fam, std::move(path), ValueKind::Int, 0, kU16Max);
    C.FSettings[i].BusMask = true;
    return i;
  }
  void ReadOnly(std::size_t setting, std::string_view reason) { C.FSettings[setting].ReadOnlyReason = reason; }

  // The settings `members` are set together by one command.
  void Group(Family fam, std::string path, std::vector<std::size_t> members,
             std::function<TMPUCommandMsg(std::span<const Value>)> build) {
    const int g = static_cast<int>(C.FGroups.size());
    for (std::size_t m : members) C.FSettings[m].Group = g;
    C.FGroups.push_back(GroupDef{fam, std::move(path), std::move(members), std::move(build)});
  }
  // A setting that is its own group.
  void Single(Family fam, std::size_t setting, std::function<TMPUCommandMsg(const Value&)> build) {
    Group(fam, C.FSettings[setting].Path, {setting},
          [build = std::move(build)](std::span<const Value> v) { return build(v[0]); });
  }

  void Inputs();
  void Outputs();
  void Buses();
  void Monitors();
  void Presets();
  void Talkback();
  void Gpio();
  void Mixer();
  void Consoles();
  void Strips();

 private:
  Catalogue& C;
};

void CatalogueBuilder::Inputs() {
  constexpr Family F = Family::Inputs;
  for (std::uint16_t id = kFirstInput; id <= kLastInput; ++id) {
    const std::string p = "inputs/" + InputName(id) + "/";
    Single(F, Named(F, p + "mode", 0, kU8Max, SourceModeName),
           [id](const Value& v) { return cmd::InSourceSourceMode(id, Int(v)); });
    const std::size_t shortLabel = Text(F, p + "label/short", TMPUSourceLabelMessage::kShortLabelChars);
    const std::size_t longLabel = Text(F, p + "label/long", TMPULongLabel::kSize - 1);
    Group(F, p + "label", {shortLabel, longLabel}, [id](std::span<const Value> v) {
      return cmd::InSourceLabel(id, Utf8ToU16(v[0].Text), Utf8ToU16(v[1].Text));
    });
    const std::size_t gl = Add(F, p + "gain/left", ValueKind::Int, kI8Min, kI8Max, "dB");
    const std::size_t gr = Add(F, p + "gain/right", ValueKind::Int, kI8Min, kI8Max, "dB");
    Group(F, p + "gain", {gl, gr},
          [id](std::span<const Value> v) { return cmd::InSourceSystemGain(id, Int(v[0]), Int(v[1])); });
    const std::size_t cl = Add(F, p + "calibration/left", ValueKind::Int, kI8Min, kI8Max, "dB", 10);
    const std::size_t cr = Add(F, p + "calibration/right", ValueKind::Int, kI8Min, kI8Max, "dB", 10);
    Group(F, p + "calibration", {cl, cr}, [id](std::span<const Value> v) {
      return cmd::InSourceCalibration(id, v[0].Number / 10.0, v[1].Number / 10.0);
    });
    const std::size_t cm = Named(F, p + "channel mode", 0, kU8Max, ChannelModeName);
    const std::size_t pl = Bool(F, p + "phase/left");
    const std::size_t pr = Bool(F, p + "phase/right");
    Group(F, p + "channel mode", {cm, pl, pr}, [id](std::span<const Value> v) {
      return cmd::InSourceChannelMode(id, Int(v[0]), Flag(v[1]), Flag(v[2]));
    });
    Single(F, Named(F, p + "location", 0, kU8Max, LocationName),
           [id](const Value& v) { return cmd::InSourceLocation(id, Int(v)); });
    Single(F, Bool(F, p + "phantom"), [id](const Value& v) { return cmd::InSourcePhantom(id, Flag(v)); });
    Single(F, Bool(F, p + "level indicator always"),
           [id](const Value& v) { return cmd::InSourceIndicator(id, Flag(v) ? 1 : 0); });
    const std::size_t fs = Bool(F, p + "options/fader start");
    const std::size_t pm = Bool(F, p + "options/prime");
    const std::size_t cp = Bool(F, p + "options/cancel pfl");
    const std::size_t rs = Bool(F, p + "options/restart stop");
    const std::size_t et = Bool(F, p + "options/ext tallies");
    const std::size_t dp = Bool(F, p + "options/dtx protect");
    Group(F, p + "options", {fs, pm, cp, rs, et, dp}, [id](std::span<const Value> v) {
      return cmd::InSourceControlOptions(id, Flag(v[0]), Flag(v[5]), Flag(v[4]), Flag(v[3]), Flag(v[1]), Flag(v[2]));
    });
    static constexpr std::array<std::string_view, kTriggerMasterCount> kMasters = {"PGM1", "PGM2", "REC"};
    for (int m = 0; m < kTriggerMasterCount; ++m) {
      const std::string t = p + "trigger/" + std::string(kMasters[static_cast<std::size_t>(m)]) + "/";
      const std::size_t offAction = Named(F, t + "off action", 0, kU8Max, TriggerActionName);
      const std::size_t offRouting = Mask(F, t + "off routing");
      const std::size_t onAction = Named(F, t + "on action", 0, kU8Max, TriggerActionName);
      const std::size_t onRouting = Mask(F, t + "on routing");
      Group(F, t.substr(0, t.size() - 1), {offAction, offRouting, onAction, onRouting},
            [id, m](std::span<const Value> v) {
              return cmd::InSourceRoutingTrigger(id, m, Int(v[0]), U16(v[1]), Int(v[2]), U16(v[3]));
            });
    }
    Single(F, Mask(F, p + "routing"), [id](const Value& v) { return cmd::InSourceRoutingMask(id, U16(v)); });
    Single(F, Add(F, p + "trim", ValueKind::Int, kI8Min, kI8Max, "dB"),
           [id](const Value& v) { return cmd::InSourceGainTrim(id, Int(v)); });
    Single(F, Add(F, p + "pan", ValueKind::Int, kI8Min, kI8Max),
           [id](const Value& v) { return cmd::InSourcePan(id, Int(v)); });
    const std::size_t ag = Add(F, p + "aux/gain", ValueKind::Int, kI8Min, kI8Max, "dB");
    const std::size_t am = Bool(F, p + "aux/post fader");
    Group(F, p + "aux", {ag, am},
          [id](std::span<const Value> v) { return cmd::InSourceAuxSend(id, Int(v[0]), Flag(v[1]) ? 1 : 0); });
    Single(F, Add(F, p + "fader", ValueKind::Int, kI16Min, kI16Max, "dB"),
           [id](const Value& v) { return cmd::InSourceFader(id, static_cast<double>(v.Number)); });
    Single(F, Bool(F, p + "on"), [id](const Value& v) { return cmd::InSourceOn(id, Flag(v)); });

    if (!HasProcessing(id)) continue;
    const std::size_t ha = Bool(F, p + "filter/HPF/active");
    const std::size_t hf = Add(F, p + "filter/HPF/frequency", ValueKind::Int, 0, kU16Max, "Hz");
    Group(F, p + "filter/HPF", {ha, hf},
          [id](std::span<const Value> v) { return cmd::InSourceHPFilter(id, Int(v[1]), Flag(v[0])); });
    static constexpr std::array<std::string_view, 3> kBands = {"LF", "MF", "HF"};
    for (int b = 0; b < 3; ++b) {
      const auto band = static_cast<FilterBand>(b + 1);
      const bool bandpass = band != FilterBand::MF;
      const std::string f = p + "filter/" + std::string(kBands[static_cast<std::size_t>(b)]) + "/";
      std::vector<std::size_t> members{Bool(F, f + "active")};
      if (bandpass) members.push_back(Bool(F, f + "bandpass"));
      members.push_back(Add(F, f + "gain", ValueKind::Int, kI16Min, kI16Max, "dB"));
      members.push_back(Add(F, f + "frequency", ValueKind::Int, 0, kU16Max, "Hz"));
      members.push_back(Add(F, f + "q", ValueKind::Int, 0, kU16Max, "", 10));
      Group(F, f.substr(0, f.size() - 1), members, [id, band, bandpass](std::span<const Value> v) {
        const std::size_t k = bandpass ? 1 : 0;
        return cmd::InSourceBandFilter(id, band, Int(v[k + 2]), Flag(v[0]), bandpass && Flag(v[1]),
                                       v[k + 3].Number / 10.0, Int(v[k + 1]));
      });
    }
    const std::size_t la = Bool(F, p + "limiter/active");
    const std::size_t lt = Add(F, p + "limiter/threshold", ValueKind::Int, kI16Min, kI16Max, "dB");
    const std::size_t ld = Add(F, p + "limiter/decay", ValueKind::Int, 0, kU8Max);
    Group(F, p + "limiter", {la, lt, ld},
          [id](std::span<const Value> v) { return cmd::InSourceLimiter(id, Int(v[1]), Flag(v[0]), Int(v[2])); });
    const std::size_t ca = Bool(F, p + "compressor/active");
    const std::size_t ct = Add(F, p + "compressor/threshold", ValueKind::Int, kI16Min, kI16Max, "dB");
    const std::size_t ck = Add(F, p + "compressor/attack", ValueKind::Int, 0, kU8Max);
    const std::size_t cd = Add(F, p + "compressor/decay", ValueKind::Int, 0, kU8Max);
    const std::size_t cratio = Add(F, p + "compressor/ratio", ValueKind::Int, 0, kU8Max, ":1");
    C.FSettings[cratio].Offset = 1;  // the record carries the ratio minus one
    const std::size_t cg = Add(F, p + "compressor/make-up gain", ValueKind::Int, 0, kU8Max, "dB");
    Group(F, p + "compressor", {ca, ct, ck, cd, cratio, cg}, [id](std::span<const Value> v) {
      return cmd::InSourceCompressor(id, Int(v[1]), Flag(v[0]), Int(v[5]), Int(v[4]) + 1, Int(v[2]), Int(v[3]));
    });
  }
}

void CatalogueBuilder::Outputs() {
  constexpr Family F = Family::Outputs;
  for (std::uint16_t id = 0; id < kOutputCount; ++id) {
    const std::string p = "outputs/" + OutputKey(id) + "/";
    const std::size_t gl = Add(F, p + "gain/left", ValueKind::Int, kI8Min, kI8Max, "dB");
    const std::size_t gr = Add(F, p + "gain/right", ValueKind::Int, kI8Min, kI8Max, "dB");
    Group(F, p + "gain", {gl, gr},
          [id](std::span<const Value> v) { return cmd::OutSourceGain(id, Int(v[0]), Int(v[1])); });
    const std::size_t cl = Add(F, p + "calibration/left", ValueKind::Int, kI8Min, kI8Max, "dB", 10);
    const std::size_t cr = Add(F, p + "calibration/right", ValueKind::Int, kI8Min, kI8Max, "dB", 10);
    Group(F, p + "calibration", {cl, cr}, [id](std::span<const Value> v) {
      return cmd::OutSourceCalibration(id, v[0].Number / 10.0, v[1].Number / 10.0);
    });
    const std::size_t sl = Source(F, p + "send/left");
    const std::size_t sr = Source(F, p + "send/right");
    Group(F, p + "send", {sl, sr},
          [id](std::span<const Value> v) { return cmd::OutSourceSendSource(id, U16(v[0]), U16(v[1])); });
    const std::size_t pro = Bool(F, p + "format/professional");
    const std::size_t b20 = Bool(F, p + "format/20 bit");
    Group(F, p + "format", {pro, b20}, [id](std::span<const Value> v) {
      return cmd::OutSourceFormatOptions(
          id, static_cast<std::uint16_t>((Flag(v[0]) ? kFormatAesProfessional : 0) | (Flag(v[1]) ? kFormatAes20Bit : 0)));
    });
  }
}

void CatalogueBuilder::Buses() {
  constexpr Family F = Family::Buses;
  constexpr std::string_view kFixed = "the host's bus command always sends no master bus and no send sources";
  for (std::uint16_t b = 0; b < kMixBusCount; ++b) {
    const std::string p = "buses/" + std::string(MixBusName(b)) + "/";
    Single(F, Named(F, p + "mode", 0, kU16Max, BusModeName),
           [b](const Value& v) { return cmd::MixBusConfig(b, Int(v)); });
    ReadOnly(Named(F, p + "master", 0, kU16Max, BusName), kFixed);
    ReadOnly(Source(F, p + "send/left"), kFixed);
    ReadOnly(Source(F, p + "send/right"), kFixed);
    if (b > static_cast<std::uint16_t>(BusId::AUX)) continue;  // main limiters of PGM1..AUX
    const std::size_t la = Bool(F, p + "limiter/active");
    const std::size_t lt = Add(F, p + "limiter/threshold", ValueKind::Int, kI16Min, kI16Max, "dB");
    const std::size_t ld = Add(F, p + "limiter/decay", ValueKind::Int, 0, kU8Max);
    Group(F, p + "limiter", {la, lt, ld},
          [b](std::span<const Value> v) { return cmd::MixBusLimiter(b, Int(v[1]), Flag(v[0]), Int(v[2])); });
  }
}

void CatalogueBuilder::Monitors() {
  constexpr Family F = Family::Monitors;
  Single(F, Bool(F, "monitors/CR/preview"), [](const Value& v) { return cmd::CRMonitorPreview(Flag(v)); });
  Single(F, Bool(F, "monitors/CR/apf"), [](const Value& v) { return cmd::CRMonitorAPF(Flag(v)); });
  Single(F, Bool(F, "monitors/CR/split"), [](const Value& v) { return cmd::CRMonitorSplit(Flag(v)); });
  // The monitor parameters carry the volume adjustment of monitors 0..19.
  for (std::uint16_t m = 0; m < MPU_MONITOR_HPA; ++m) {
    const std::string p = "monitors/" + std::string(MonitorName(m)) + "/";
    Single(F, Add(F, p + "volume adjust", ValueKind::Int, kI16Min, kI16Max, "dB"),
           [m](const Value& v) { return cmd::MonitorVolumeAdjust(m, Int(v)); });
    if (m >= MPU_MONITOR_GRCU1)
      Single(F, Bool(F, p + "group"), [m](const Value& v) { return cmd::MonitorGRCUGroup(m, Flag(v)); });
  }
  for (std::uint16_t m : {std::uint16_t{MPU_MONITOR_STLS}, std::uint16_t{MPU_MONITOR_HPA},
                          std::uint16_t{MPU_MONITOR_HPB}})
    Single(F, Source(F, "monitors/" + std::string(MonitorName(m)) + "/send"),
           [m](const Value& v) { return cmd::MonitorSendSource(m, U16(v)); });
  for (std::uint16_t m = MPU_MONITOR_CRLS; m <= MPU_MONITOR_CUELS; ++m) {
    const std::string p = "monitors/" + std::string(MonitorName(m)) + "/talkback/";
    const std::size_t mx = Add(F, p + "max gain", ValueKind::Int, kI16Min, kI16Max, "dB");
    const std::size_t mn = Add(F, p + "min gain", ValueKind::Int, kI16Min, kI16Max, "dB");
    const std::size_t dk = Bool(F, p + "ducked");
    Group(F, p.substr(0, p.size() - 1), {mx, mn, dk},
          [m](std::span<const Value> v) { return cmd::MonitorTBConfig(m, Int(v[0]), Flag(v[2]), Int(v[1])); });
  }
}

void CatalogueBuilder::Presets() {
  constexpr Family F = Family::Presets;
  // The sources first: selecting a preset then picks the restored source.
  for (std::uint16_t p = 0; p < kCRPresetCount; ++p)
    Single(F, Source(F, "presets/" + std::string(PresetName(p)) + "/source"),
           [p](const Value& v) { return cmd::CRPresetSource(p, U16(v)); });
  Single(F, Named(F, "presets/selected", 0, kU16Max, PresetNameOf),
         [](const Value& v) { return cmd::CRMonitorSelect(U16(v)); });
}

void CatalogueBuilder::Talkback() {
  constexpr Family F = Family::Talkback;
  const std::size_t mic = Source(F, "talkback/microphone");
  const std::size_t duck = Add(F, "talkback/mix ducking", ValueKind::Int, kI16Min, kI16Max, "dB");
  const std::size_t thr = Add(F, "talkback/rtb threshold", ValueKind::Int, kI16Min, kI16Max, "dB");
  const std::size_t gain = Add(F, "talkback/rtb gain", ValueKind::Int, kI16Min, kI16Max, "dB");
  const std::size_t mask = Add(F, "talkback/rtb mask", ValueKind::Int, 0, 0xFFFFFFFFll);
  const std::size_t on = Bool(F, "talkback/always on");
  const std::size_t otb = Add(F, "talkback/otb gain", ValueKind::Int, kI16Min, kI16Max, "dB");
  Group(F, "talkback", {mic, duck, thr, gain, mask, on, otb}, [](std::span<const Value> v) {
    return cmd::TalkbackConfig(U16(v[0]), Flag(v[5]), static_cast<std::uint32_t>(v[4].Number), Int(v[3]), Int(v[2]),
                               Int(v[1]), Int(v[6]));
  });
}

void CatalogueBuilder::Gpio() {
  constexpr Family F = Family::Gpio;
  for (std::uint16_t c = 0; c < kGpioCircuitCount; ++c) {
    const auto circuit = static_cast<std::uint8_t>(c);
    const std::string p = "gpio/" + CircuitName(c) + "/";
    const std::size_t is = Source(F, p + "input/source");
    const std::size_t ifn = Named(F, p + "input/function", 0, kU16Max, GpiName);
    const std::size_t im = Bool(F, p + "input/momentary");
    const std::size_t inc = Bool(F, p + "input/normally closed");
    Group(F, p + "input", {is, ifn, im, inc}, [circuit](std::span<const Value> v) {
      return cmd::GPIConfig(circuit, U16(v[0]), Flag(v[2]), Flag(v[3]), Int(v[1]));
    });
    const std::size_t os = Source(F, p + "output/source");
    const std::size_t ofn = Named(F, p + "output/function", 0, kU16Max, GpoName);
    const std::size_t oi = Add(F, p + "output/interval", ValueKind::Int, 0, kU16Max);
    const std::size_t om = Bool(F, p + "output/momentary");
    const std::size_t orp = Bool(F, p + "output/repeating");
    const std::size_t onc = Bool(F, p + "output/normally closed");
    Group(F, p + "output", {os, ofn, oi, om, orp, onc}, [circuit](std::span<const Value> v) {
      return cmd::GPOConfig(circuit, U16(v[0]), Int(v[2]), Flag(v[3]), Flag(v[4]), Flag(v[5]), Int(v[1]));
    });
  }
  for (std::uint16_t t = MPU_SOFTFUNC_TRIG1; t <= MPU_SOFTFUNC_TRIG8; ++t)
    Single(F, Bool(F, "gpio/soft trigger " + std::to_string(t)),
           [t](const Value& v) { return cmd::SoftFunction(t, Flag(v)); });
}

void CatalogueBuilder::Mixer() {
  constexpr Family F = Family::Mixer;
  std::vector<std::size_t> m;
  m.push_back(Add(F, "mixer/signal on threshold", ValueKind::Int, kI8Min, kI8Max, "dBu", 2));
  m.push_back(Add(F, "mixer/signal overload threshold", ValueKind::Int, kI8Min, kI8Max, "dBu", 2));
  m.push_back(Add(F, "mixer/fader start threshold", ValueKind::Int, 0, kU8Max));
  m.push_back(Add(F, "mixer/fader stop threshold", ValueKind::Int, 0, kU8Max));
  m.push_back(Add(F, "mixer/summing gain", ValueKind::Int, kI16Min, kI16Max, "dB"));
  m.push_back(Bool(F, "mixer/dtx protect/PGM1"));
  m.push_back(Bool(F, "mixer/dtx protect/PGM2"));
  m.push_back(Add(F, "mixer/temperature/elevated", ValueKind::Int, kI16Min, kI16Max, "°C", 10));
  m.push_back(Add(F, "mixer/temperature/warning", ValueKind::Int, kI16Min, kI16Max, "°C", 10));
  m.push_back(Add(F, "mixer/temperature/critical", ValueKind::Int, kI16Min, kI16Max, "°C", 10));
  m.push_back(Add(F, "mixer/humidity warning", ValueKind::Int, 0, kU16Max, "%", 10));
  m.push_back(Bool(F, "mixer/video tally/inactive when muted"));
  m.push_back(Bool(F, "mixer/video tally/active when prefaded"));
  m.push_back(Bool(F, "mixer/video tally/on PGM1 only"));
  m.push_back(Named(F, "mixer/clock source", 0, kU8Max, ClockName));
  Group(F, "mixer", m, [](std::span<const Value> v) {
    TMPUMixerSettingsMessage r;
    r.SignalOnThreshold = static_cast<std::int8_t>(v[0].Number);
    r.SignalOvlThreshold = static_cast<std::int8_t>(v[1].Number);
    r.FaderStartThreshold = static_cast<std::uint8_t>(v[2].Number);
    r.FaderStopThreshold = static_cast<std::uint8_t>(v[3].Number);
    r.SummingGain = static_cast<std::int16_t>(v[4].Number);
    r.DTXProtectBuses = static_cast<std::uint16_t>((Flag(v[5]) ? kDTXProtectPGM1 : 0) | (Flag(v[6]) ? kDTXProtectPGM2 : 0));
    r.TempElevated = static_cast<std::int16_t>(v[7].Number);
    r.TempWarning = static_cast<std::int16_t>(v[8].Number);
    r.TempCritical = static_cast<std::int16_t>(v[9].Number);
    r.HumWarning = static_cast<std::uint16_t>(v[10].Number);
    r.VideoTallyOptions = static_cast<std::uint8_t>((Flag(v[11]) ? kVideoTallyInactiveWhenMuted : 0) |
                                                    (Flag(v[12]) ? kVideoTallyActiveWhenPrefaded : 0) |
                                                    (Flag(v[13]) ? kVideoTallyOnPGM1Only : 0));
    r.ClockSource = static_cast<std::uint8_t>(v[14].Number);
    return cmd::MixerSettings(r);
  });
}

void CatalogueBuilder::Consoles() {
  constexpr Family F = Family::Consoles;
  constexpr std::string_view kReboots = "writing the console list reboots the unit: use the console list dialog";
  ReadOnly(Add(F, "consoles/count", ValueKind::Int, 0, kU8Max), kReboots);
  for (int n = 1; n <= kMaxConsoles; ++n) {
    const std::string p = "consoles/" + std::to_string(n) + "/";
    ReadOnly(Named(F, p + "type", 0, kU8Max, ConsoleTypeName), kReboots);
    ReadOnly(Named(F, p + "interface", 0, kU8Max, InterfaceName), kReboots);
    ReadOnly(Add(F, p + "port", ValueKind::Int, 0, kU16Max), kReboots);
    ReadOnly(Named(F, p + "location", 0, kU8Max, LocationName), kReboots);
    ReadOnly(Add(F, p + "strips", ValueKind::Int, 0, kU8Max), kReboots);
    const auto console = static_cast<std::uint8_t>(n - 1);
    Single(F, Add(F, p + "brightness", ValueKind::Int, 0, kU8Max), [console](const Value& v) {
      return cmd::ConsoleBrightness(console, static_cast<std::uint8_t>(v.Number));
    });
  }
}

void CatalogueBuilder::Strips() {
  constexpr Family F = Family::Strips;
  for (int n = 1; n <= kMaxStrips; ++n) {
    const auto strip = static_cast<std::uint16_t>(n - 1);
    Single(F, Source(F, "strips/" + std::to_string(n) + "/source"),
           [strip](const Value& v) { return cmd::StripAssignSource(strip, U16(v)); });
  }
}

Catalogue::Catalogue() {
  CatalogueBuilder b(*this);
  b.Inputs();
  b.Outputs();
  b.Buses();
  b.Monitors();
  b.Presets();
  b.Talkback();
  b.Gpio();
  b.Mixer();
  b.Consoles();
  b.Strips();
  FIndex.reserve(FSettings.size());
  for (std::size_t i = 0; i < FSettings.size(); ++i) FIndex.emplace(FSettings[i].Path, i);
}

const Catalogue& Catalogue::Get() {
  static const Catalogue catalogue;
  return catalogue;
}

std::optional<std::size_t> Catalogue::Find(std::string_view path) const {
  const auto it = FIndex.find(path);
  if (it == FIndex.end()) return std::nullopt;
  return it->second;
}

// ---------------------------------------------------------------------------
// Names.

std::string InputName(std::uint16_t id) {
  std::string label(SourceLabel(id));
  // "MIC1" -> "MIC 1": a space before the number.
  const auto digit = std::find_if(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digit != label.begin() && digit != label.end() && *(digit - 1) != ' ') label.insert(digit, ' ');
  return label;
}

std::string OutputKey(std::uint16_t id) {
  static constexpr std::array<std::string_view, 16> kFixed = {
      "PGM1 MONO", "CFA",    "CFB",    "TB",     "LINE 1", "LINE 2",  "LINE 3",   "LINE 4",
      "LINE 5",    "LINE 6", "PGM1",   "PGM2",   "AUX",    "REC",     "METERS 1", "METERS 2"};
  if (id < kFixed.size()) return std::string(kFixed[id]);
  if (id < kOutAES1) return "USB " + std::to_string(id - kOutUSB1 + 1);
  if (id < kOutAoIP1) return "AES " + std::to_string(id - kOutAES1 + 1);
  if (id < kOutputCount) return "AOIP " + std::to_string(id - kOutAoIP1 + 1);
  return "OUT " + std::to_string(id);
}

std::string CircuitName(std::uint16_t circuit) {
  const GpioConnector& c = kGpioConnectors[(circuit / 2) % kGpioConnectors.size()];
  return std::string(c.Name) + "-" + std::to_string(circuit % 2 + 1);
}

std::string_view PresetName(std::uint16_t preset) {
  static constexpr std::array<std::string_view, kCRPresetCount> kNames = {"PGM1", "PGM2", "REC", "AUX", "USER"};
  return preset < kNames.size() ? kNames[preset] : std::string_view();
}

bool HasProcessing(std::uint16_t id) {
  return (id >= kSrcMic1 && id < kSrcMic1 + kMicCount) || id == kSrcTBUA || id == kSrcTBUB;
}

// ---------------------------------------------------------------------------
// Values.

namespace {

std::u16string Utf8ToU16(const std::string& utf8) {
  // Texts are kept as UTF-8 of ISO 8859-1 characters (Fits checks them).
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      out.push_back(static_cast<char16_t>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F)));
      i += 2;
    } else {
      out.push_back(u'?');
      ++i;
    }
  }
  return out;
}

std::string Decimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

std::string BusList(std::int64_t mask) {
  std::string out;
  for (unsigned b = 0; b < kMixBusCount; ++b) {
    if ((mask & (1ll << b)) == 0) continue;
    if (!out.empty()) out += ' ';
    out += MixBusName(b);
  }
  if ((mask & ~static_cast<std::int64_t>(kAllBusesMask)) != 0) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%s0x%llX", out.empty() ? "" : " ",
                  static_cast<unsigned long long>(mask & ~static_cast<std::int64_t>(kAllBusesMask)));
    out += buf;
  }
  return out.empty() ? "none" : out;
}

}  // namespace

double FileNumber(const SettingDef& def, std::int64_t value) {
  return static_cast<double>(value + def.Offset) / def.Scale;
}

std::optional<std::int64_t> FromFileNumber(const SettingDef& def, double number) {
  if (!std::isfinite(number)) return std::nullopt;
  const double scaled = number * def.Scale - def.Offset;
  // Outside the range (with room for rounding) before any conversion.
  if (scaled < static_cast<double>(def.Min) - 0.5 || scaled > static_cast<double>(def.Max) + 0.5) return std::nullopt;
  const double whole = std::round(scaled);
  if (std::fabs(scaled - whole) > 1e-6) return std::nullopt;  // not one of its steps
  const auto v = static_cast<std::int64_t>(whole);
  if (v < def.Min || v > def.Max) return std::nullopt;
  return v;
}

std::optional<std::size_t> Latin1Length(std::string_view utf8) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size(); ++n) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Two-byte sequences of U+0080..U+00FF only: C2 or C3 and a continuation byte.
    if ((c != 0xC2 && c != 0xC3) || i + 1 >= utf8.size() || (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) != 0x80)
      return std::nullopt;
    i += 2;
  }
  return n;
}

bool Fits(const SettingDef& def, const Value& value) {
  if (def.Kind == ValueKind::Text) {
    if (!value.IsText) return false;
    const auto n = Latin1Length(value.Text);
    return n && static_cast<std::int64_t>(*n) <= def.Max && value.Text.find('\0') == std::string::npos;
  }
  return !value.IsText && value.Number >= def.Min && value.Number <= def.Max;
}

std::string FormatValue(const SettingDef& def, const Value& value) {
  switch (def.Kind) {
    case ValueKind::Text:
      return "\"" + value.Text + "\"";
    case ValueKind::Bool:
      return value.Number != 0 ? "on" : "off";
    case ValueKind::Int:
      break;
  }
  if (def.BusMask) return BusList(value.Number);
  if (def.Names) {
    const std::string_view name = def.Names(value.Number);
    const std::string n = std::to_string(value.Number);
    return name.empty() ? n : std::string(name) + " (" + n + ")";
  }
  std::string out = Decimal(FileNumber(def, value.Number));
  if (!def.Unit.empty()) out += (def.Unit.front() == ':' ? "" : " ") + std::string(def.Unit);
  return out;
}

}  // namespace mpu::snapshot
