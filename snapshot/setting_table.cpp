// Every setting of a snapshot, one row each: its name below its member's
// path, what it holds, the record field of the answer it is read from, and
// the group (command) that sets it. The catalogue is built from these rows;
// the collector reads answers through them (Catalogue::Read) and the apply
// plan sends through their groups' commands, so a setting's path, field and
// command are written here and nowhere else.
#include <algorithm>
#include <array>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/commands.h"
#include "protocol/id_tables.h"
#include "protocol/labels.h"
#include "protocol/mixer_types.h"
#include "snapshot/catalogue.h"
#include "snapshot/collector.h"

namespace mpu::snapshot {

namespace {

// Bounds of the record fields' integer widths, used for setting ranges and for the checks in the
// name lookups.
constexpr std::int64_t kI8Min = -128, kI8Max = 127, kU8Max = 255;
constexpr std::int64_t kI16Min = -32768, kI16Max = 32767, kU16Max = 65535;

// ---------------------------------------------------------------------------
// Names of enumerated values.

template <std::size_t N>
std::string_view Pick(const std::array<std::string_view, N>& names, std::int64_t v) {
  // Negative or too-large values give an empty name: with a 5-entry table, 5 and -1 both give "".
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
  // The no-bus value is checked first, because it lies outside 0..kMixBusCount-1 and would
  // otherwise give an empty name.
  if (v == kNoMixBus) return "none";
  return v >= 0 && v < kMixBusCount ? MixBusName(static_cast<unsigned>(v)) : std::string_view();
}
// Each of these lookups passes only values that fit the id type it casts to, so a wider value
// never wraps around into a real id.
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
  // The send-source list's caption wins over the "none" label and the table label; the table's "-
  // ? -" placeholder becomes an empty name like any out-of-range id.
  if (v < 0 || v > kU16Max) return "";
  for (const SendSourceItem& item : kSendSources)
    if (item.Id == v) return item.Caption;
  if (v == kSrcNone) return "none";
  const std::string_view label = SourceLabel(static_cast<unsigned>(v));
  return label == "- ? -" ? std::string_view() : label;
}

// ---------------------------------------------------------------------------
// What a setting holds: its kind, its range in the unit's own units, and
// how it is shown.

struct Spec {
  // Kind decides how a value is kept and compared (number, on/off, text); Min and Max bound it in
  // the record's own units.
  ValueKind Kind = ValueKind::Int;
  std::int64_t Min = 0;
  std::int64_t Max = 0;
  std::string_view Unit;
  // Scale is the number of steps per unit: the calibration settings have a scale of 10, and their
  // commands divide the stored number by 10.0.
  int Scale = 1;
  // Offset is added to the stored number to give the shown one; only the compressor ratio sets it.
  int Offset = 0;
  // Names turns an enumerated value into a caption; nullptr for plain numbers.
  NameFn Names = nullptr;
  bool BusMask = false;
};

// The base of every other spec: an integer with a range, unit and scale, no names, offset 0.
constexpr Spec Number(std::int64_t min, std::int64_t max, std::string_view unit = {}, int scale = 1) {
  Spec s;
  s.Min = min;
  s.Max = max;
  s.Unit = unit;
  s.Scale = scale;
  return s;
}
constexpr Spec I8(std::string_view unit = {}, int scale = 1) { return Number(kI8Min, kI8Max, unit, scale); }
constexpr Spec I16(std::string_view unit = {}, int scale = 1) { return Number(kI16Min, kI16Max, unit, scale); }
constexpr Spec U8(std::string_view unit = {}) { return Number(0, kU8Max, unit); }
constexpr Spec U16(std::string_view unit = {}, int scale = 1) { return Number(0, kU16Max, unit, scale); }
// For text the range is the number of characters a label may hold, not a numeric range.
constexpr Spec Text(std::int64_t maxChars) {
  Spec s = Number(0, maxChars);
  s.Kind = ValueKind::Text;
  return s;
}
constexpr Spec Named(std::int64_t max, NameFn names) {
  Spec s = Number(0, max);
  s.Names = names;
  return s;
}
constexpr Spec OnOff() {
  Spec s = Number(0, 1);
  s.Kind = ValueKind::Bool;
  return s;
}
constexpr Spec BusMask() {
  // A 16-bit field flagged as a mask of buses, for bus-wise display.
  Spec s = U16();
  s.BusMask = true;
  return s;
}
// The compressor ratio: the record carries the ratio minus one.
constexpr Spec Ratio() {
  // The ratio is stored as the record carries it (ratio minus one) and shown with Offset 1: a
  // stored 3 is shown as 4:1.
  Spec s = U8(":1");
  s.Offset = 1;
  return s;
}
// Shared specs, so each row that uses them needs no call of its own.
constexpr Spec kOnOff = OnOff();
constexpr Spec kSource = Named(kU16Max, SourceName);
constexpr Spec kBusMask = BusMask();
constexpr Spec kRatio = Ratio();

// ---------------------------------------------------------------------------
// The record field a setting is read from.

template <class M>
struct MemberOf;
// Matches a pointer to a data member and gives back the class it belongs to:
// RecordOf<&Std::Panning> is Std, so each reader takes the record that owns the field.
template <class C, class F>
struct MemberOf<F C::*> {
  using Record = C;
};
template <auto M>
using RecordOf = typename MemberOf<decltype(M)>::Record;

// The field's number.
template <auto M>
Value Num(const RecordOf<M>& r) {
  // The field's number, widened to 64 bits; signed fields keep their sign.
  return Value::Int(static_cast<std::int64_t>(r.*M));
}
// On when the field is not zero.
template <auto M>
Value On(const RecordOf<M>& r) {
  // Any non-zero byte reads as on (1), so values like 2 or 255 all become 1.
  return Value::Int(r.*M != 0 ? 1 : 0);
}
// On when the field has the bit.
template <auto M, auto Bit>
Value Has(const RecordOf<M>& r) {
  // A single bit of a flag field, read as 0 or 1; the commands rebuild the field from these bits.
  return Value::Int((r.*M & Bit) != 0 ? 1 : 0);
}
// The part's own value (an element of an array of the record).
template <class T>
Value Self(const T& v) {
  // Used where `pick` already took out the part (an array element or a bit) and there is no field
  // left to select.
  return Value::Int(static_cast<std::int64_t>(v));
}

using Std = TMPUInsourceStandardParamsMessage;
using Proc = TMPUInsourceProcessingParamsMessage;
using Trigger = TMPUInSourceRoutingTriggerMessage;
using Band = TMPUInSourceFilterParamsMessage;
using Lim = TMPULimiterParamsMessage;
using Comp = TMPUCompressorParamsMessage;
using Out = TMPUOutsourceStandardParamsMessage;
using Bus = TMPUMixBusParamsMessage;
using Mon = TMPUMonitorParamsMessage;
using MonTB = TMPUMonitorTBConfigMessage;
using Tb = TMPUTalkbackConfigMessage;
using Gpi = TMPUGPInputConfigMessage;
using Gpo = TMPUGPOutputConfigMessage;
using Soft = TMPUSoftFunctionControlMessage;
using Mix = TMPUMixerSettingsMessage;
using List = TMPUConsoleListMessage;
using Entry = TMPUConsoleEntry;
using Strip = TMPUStripParamsMessage;

// The record's bytes are ISO 8859-1 and are kept as UTF-8, the form Utf8ToU16 turns back when
// sending.
Value ShortLabel(const Std& r) { return Value::Str(Latin1ToUtf8(wire::CharsToLatin1(r.ShortLabel))); }
Value LongLabel(const Std& r) {
  // The long label's single-byte view; the last byte stays a terminator.
  std::string label = wire::CharsToLatin1(r.LongLabel.LongLabelA);
  // Cuts to kSize - 1 characters, the length the long label's Text spec allows.
  if (label.size() > TMPULongLabel::kSize - 1) label.resize(TMPULongLabel::kSize - 1);
  return Value::Str(Latin1ToUtf8(label));
}

// The mixer settings' tail is there only in frames of the revision that
// brought it.
bool VideoTallyCarried(const TMPUResponseMsg& answer) {
  // The revision must know the field and the payload must be long enough to hold it; otherwise the
  // setting is left unread rather than taken from bytes the frame did not carry.
  return Mix::HasVideoTallyOptions(answer.Revision()) && answer.PayloadLen() >= 17;
}
bool ClockCarried(const TMPUResponseMsg& answer) {
  return Mix::HasClockSource(answer.Revision()) && answer.PayloadLen() >= 18;
}

// ---------------------------------------------------------------------------
// Rows and commands.

// One setting: its name below the part's path (empty: the part itself),
// what it holds, the field it is read from, and the group that sets it,
// below the part's path ("." the part itself). A read-only setting has no
// group and says why.
template <class T>
struct Row {
  std::string_view Name;
  Spec Holds;
  // Turns the record (or the part `pick` took from it) into the setting's value.
  Value (*Read)(const T&);
  // Rows that share a group name are written together by that group's command, in row order.
  std::string_view Group;
  // The reason shown when a setting cannot be written; a row with no group must give one, or the
  // build fails.
  std::string_view ReadOnly = {};
  bool (*Carried)(const TMPUResponseMsg&) = nullptr;  // nullptr: every answer carries it
};

// What a group's command is for: the member's id and the part's place in
// it (a trigger's master, a filter band).
struct Target {
  // The member's id as the command takes it.
  std::uint16_t Id = 0;
  // The part's position within the member: the trigger master index or the filter band index.
  int At = 0;
};

// The command of a group (below the part's path, "." the part itself),
// built from its settings' values in row order.
struct Command {
  std::string_view Group;
  // Gets the group's values in the order of its rows; the lambdas below index them by that
  // position.
  TMPUCommandMsg (*Build)(Target, std::span<const Value>);
};

using Values = std::span<const Value>;
// Any non-zero number is on.
bool Flag(const Value& v) { return v.Number != 0; }
// These casts truncate; the values are expected to lie within their settings' ranges already.
std::uint16_t U16(const Value& v) { return static_cast<std::uint16_t>(v.Number); }
int Int(const Value& v) { return static_cast<int>(v.Number); }

// Decodes one-byte and two-byte UTF-8 only: "é" (C3 A9) gives 0xE9. Any other byte, such as each
// byte of a three-byte sequence or a lead byte at the end, becomes one '?'.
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

// ----- inputs -----

constexpr Row<Std> kInputHead[] = {
    {"mode", Named(kU8Max, SourceModeName), Num<&Std::SourceMode>, "mode"},
    {"label/short", Text(TMPUSourceLabelMessage::kShortLabelChars), ShortLabel, "label"},
    {"label/long", Text(TMPULongLabel::kSize - 1), LongLabel, "label"},
    {"gain/left", I8("dB"), Num<&Std::InputGainLeft>, "gain"},
    {"gain/right", I8("dB"), Num<&Std::InputGainRight>, "gain"},
    {"calibration/left", I8("dB", 10), Num<&Std::InputCalLeft>, "calibration"},
    {"calibration/right", I8("dB", 10), Num<&Std::InputCalRight>, "calibration"},
    {"channel mode", Named(kU8Max, ChannelModeName), Num<&Std::ChannelMode>, "channel mode"},
    {"phase/left", kOnOff, Has<&Std::PhaseReversal, kPhaseLeft>, "channel mode"},
    {"phase/right", kOnOff, Has<&Std::PhaseReversal, kPhaseRight>, "channel mode"},
    {"location", Named(kU8Max, LocationName), Num<&Std::Location>, "location"},
    {"phantom", kOnOff, On<&Std::PhantomPower>, "phantom"},
    {"level indicator always", kOnOff, On<&Std::IndicatorMode>, "level indicator always"},
    {"options/fader start", kOnOff, Has<&Std::ControlOptions, kCtrlFaderStart>, "options"},
    {"options/prime", kOnOff, Has<&Std::ControlOptions, kCtrlPrime>, "options"},
    {"options/cancel pfl", kOnOff, Has<&Std::ControlOptions, kCtrlCancelPFL>, "options"},
    {"options/restart stop", kOnOff, Has<&Std::ControlOptions, kCtrlRestartStop>, "options"},
    {"options/ext tallies", kOnOff, Has<&Std::ControlOptions, kCtrlExtTallies>, "options"},
    {"options/dtx protect", kOnOff, Has<&Std::ControlOptions, kCtrlDTXProtect>, "options"},
};
// Each command is found by its group name. v holds the group's rows in row order: for "label" v[0]
// is the short label and v[1] the long one.
constexpr Command kInputHeadCommands[] = {
    {"mode", [](Target t, Values v) { return cmd::InSourceSourceMode(t.Id, Int(v[0])); }},
    {"label",
     [](Target t, Values v) { return cmd::InSourceLabel(t.Id, Utf8ToU16(v[0].Text), Utf8ToU16(v[1].Text)); }},
    {"gain", [](Target t, Values v) { return cmd::InSourceSystemGain(t.Id, Int(v[0]), Int(v[1])); }},
    {"calibration",
     [](Target t, Values v) { return cmd::InSourceCalibration(t.Id, v[0].Number / 10.0, v[1].Number / 10.0); }},
    {"channel mode",
     [](Target t, Values v) { return cmd::InSourceChannelMode(t.Id, Int(v[0]), Flag(v[1]), Flag(v[2])); }},
    {"location", [](Target t, Values v) { return cmd::InSourceLocation(t.Id, Int(v[0])); }},
    {"phantom", [](Target t, Values v) { return cmd::InSourcePhantom(t.Id, Flag(v[0])); }},
    {"level indicator always", [](Target t, Values v) { return cmd::InSourceIndicator(t.Id, Flag(v[0]) ? 1 : 0); }},
    {"options",
     [](Target t, Values v) {
       // The options group's six flags are in row order (fader start, prime, cancel PFL, restart
       // stop, ext tallies, DTX protect); the indices here put them in the command's argument
       // order.
       return cmd::InSourceControlOptions(t.Id, Flag(v[0]), Flag(v[5]), Flag(v[4]), Flag(v[3]), Flag(v[1]),
                                          Flag(v[2]));
     }},
};

// The three triggers come in master order PGM1, PGM2, REC.
constexpr std::array<std::string_view, kTriggerMasterCount> kMasters = {"PGM1", "PGM2", "REC"};
// All four rows share group ".", so each trigger gets one command with all four values; every
// master's Part call opens a group of its own.
constexpr Row<Trigger> kTriggerRows[] = {
    {"off action", Named(kU8Max, TriggerActionName), Num<&Trigger::TriggerActionOff>, "."},
    {"off routing", kBusMask, Num<&Trigger::RoutingOff>, "."},
    {"on action", Named(kU8Max, TriggerActionName), Num<&Trigger::TriggerActionOn>, "."},
    {"on routing", kBusMask, Num<&Trigger::RoutingOn>, "."},
};
constexpr Command kTriggerCommands[] = {
    {".",
     [](Target t, Values v) {
       // t.At is the master's index in kMasters (0 PGM1, 1 PGM2, 2 REC).
       return cmd::InSourceRoutingTrigger(t.Id, t.At, Int(v[0]), U16(v[1]), Int(v[2]), U16(v[3]));
     }},
};

constexpr Row<Std> kInputTail[] = {
    {"routing", kBusMask, Num<&Std::BusRouting>, "routing"},
    {"trim", I8("dB"), Num<&Std::GainTrim>, "trim"},
    {"pan", I8(), Num<&Std::Panning>, "pan"},
    {"aux/gain", I8("dB"), Num<&Std::AuxGain>, "aux"},
    {"aux/post fader", kOnOff, On<&Std::AuxMode>, "aux"},
    {"fader", I16("dB"), Num<&Std::FaderGain>, "fader"},
    {"on", kOnOff, Has<&Std::ControlStatus, 1>, "on"},
};
// The tail's groups follow the triggers, so within an input its setting and group indices run
// head, triggers, tail.
constexpr Command kInputTailCommands[] = {
    {"routing", [](Target t, Values v) { return cmd::InSourceRoutingMask(t.Id, U16(v[0])); }},
    {"trim", [](Target t, Values v) { return cmd::InSourceGainTrim(t.Id, Int(v[0])); }},
    {"pan", [](Target t, Values v) { return cmd::InSourcePan(t.Id, Int(v[0])); }},
    {"aux", [](Target t, Values v) { return cmd::InSourceAuxSend(t.Id, Int(v[0]), Flag(v[1]) ? 1 : 0); }},
    {"fader", [](Target t, Values v) { return cmd::InSourceFader(t.Id, static_cast<double>(v[0].Number)); }},
    {"on", [](Target t, Values v) { return cmd::InSourceOn(t.Id, Flag(v[0])); }},
};

// The high-pass band: frequency and on/off only.
constexpr Row<Band> kHighPassRows[] = {
    {"active", kOnOff, Has<&Band::Options, kFilterActive>, "."},
    {"frequency", U16("Hz"), Num<&Band::Frequency>, "."},
};
// v[0] is active and v[1] frequency, in row order; the command takes the frequency first.
constexpr Command kHighPassCommands[] = {
    {".", [](Target t, Values v) { return cmd::InSourceHPFilter(t.Id, Int(v[1]), Flag(v[0])); }},
};
// LF and HF can be bandpass; MF cannot.
constexpr Row<Band> kShelfBandRows[] = {
    {"active", kOnOff, Has<&Band::Options, kFilterActive>, "."},
    {"bandpass", kOnOff, Has<&Band::Options, kFilterBandpass>, "."},
    {"gain", I16("dB"), Num<&Band::Gain>, "."},
    {"frequency", U16("Hz"), Num<&Band::Frequency>, "."},
    {"q", U16("", 10), Num<&Band::Quality>, "."},
};
constexpr Command kShelfBandCommands[] = {
    {".",
     [](Target t, Values v) {
       // t.At is the band's index in kBands, cast to FilterBand. The q is kept in tenths (a stored
       // 7 sends 0.7), and gain is passed last.
       return cmd::InSourceBandFilter(t.Id, static_cast<FilterBand>(t.At), Int(v[3]), Flag(v[0]), Flag(v[1]),
                                      v[4].Number / 10.0, Int(v[2]));
     }},
};
constexpr Row<Band> kMidBandRows[] = {
    {"active", kOnOff, Has<&Band::Options, kFilterActive>, "."},
    {"gain", I16("dB"), Num<&Band::Gain>, "."},
    {"frequency", U16("Hz"), Num<&Band::Frequency>, "."},
    {"q", U16("", 10), Num<&Band::Quality>, "."},
};
constexpr Command kMidBandCommands[] = {
    {".",
     [](Target t, Values v) {
       // MF has no bandpass row, so the bandpass flag is always sent off, and the indices are one
       // lower than in the shelf command.
       return cmd::InSourceBandFilter(t.Id, static_cast<FilterBand>(t.At), Int(v[2]), Flag(v[0]), false,
                                      v[3].Number / 10.0, Int(v[1]));
     }},
};
// Inputs() picks the row set by index: 0 the high-pass rows, 2 the mid rows, 1 and 3 the shelf
// rows.
constexpr std::array<std::string_view, 4> kBands = {"HPF", "LF", "MF", "HF"};

// Input limiters and the main limiters of PGM1..AUX.
constexpr Row<Lim> kLimiterRows[] = {
    {"active", kOnOff, On<&Lim::Active>, "."},
    {"threshold", I16("dB"), Num<&Lim::Threshold>, "."},
    {"decay", U8(), Num<&Lim::Decay>, "."},
};
// Input and bus limiters share the rows but take different commands, chosen by the caller.
constexpr Command kInputLimiterCommands[] = {
    {".", [](Target t, Values v) { return cmd::InSourceLimiter(t.Id, Int(v[1]), Flag(v[0]), Int(v[2])); }},
};
constexpr Command kBusLimiterCommands[] = {
    {".", [](Target t, Values v) { return cmd::MixBusLimiter(t.Id, Int(v[1]), Flag(v[0]), Int(v[2])); }},
};

constexpr Row<Comp> kCompressorRows[] = {
    {"active", kOnOff, On<&Comp::Active>, "."},
    {"threshold", I16("dB"), Num<&Comp::Threshold>, "."},
    {"attack", U8(), Num<&Comp::Attack>, "."},
    {"decay", U8(), Num<&Comp::Decay>, "."},
    {"ratio", kRatio, Num<&Comp::Ratio>, "."},
    {"make-up gain", U8("dB"), Num<&Comp::PostGain>, "."},
};
constexpr Command kCompressorCommands[] = {
    {".",
     [](Target t, Values v) {
       // v[4] holds the ratio minus one, as the record carries it; adding 1 sends the ratio
       // itself, so a stored 3 goes out as 4.
       return cmd::InSourceCompressor(t.Id, Int(v[1]), Flag(v[0]), Int(v[5]), Int(v[4]) + 1, Int(v[2]), Int(v[3]));
     }},
};

// ----- outputs and buses -----

constexpr Row<Out> kOutputRows[] = {
    {"gain/left", I8("dB"), Num<&Out::outputGainLeft>, "gain"},
    {"gain/right", I8("dB"), Num<&Out::OutputGainRight>, "gain"},
    {"calibration/left", I8("dB", 10), Num<&Out::OutputCalLeft>, "calibration"},
    {"calibration/right", I8("dB", 10), Num<&Out::OutputCalRight>, "calibration"},
    {"send/left", kSource, Num<&Out::SendSourceLeft>, "send"},
    {"send/right", kSource, Num<&Out::SendSourceRight>, "send"},
    {"format/professional", kOnOff, Has<&Out::FormatOptions, kFormatAesProfessional>, "format"},
    {"format/20 bit", kOnOff, Has<&Out::FormatOptions, kFormatAes20Bit>, "format"},
};
constexpr Command kOutputCommands[] = {
    {"gain", [](Target t, Values v) { return cmd::OutSourceGain(t.Id, Int(v[0]), Int(v[1])); }},
    {"calibration",
     [](Target t, Values v) { return cmd::OutSourceCalibration(t.Id, v[0].Number / 10.0, v[1].Number / 10.0); }},
    {"send", [](Target t, Values v) { return cmd::OutSourceSendSource(t.Id, U16(v[0]), U16(v[1])); }},
    {"format",
     [](Target t, Values v) {
       // The two flags are put back into one format mask; bits other than these two are sent
       // cleared.
       return cmd::OutSourceFormatOptions(t.Id, static_cast<std::uint16_t>((Flag(v[0]) ? kFormatAesProfessional : 0) |
                                                                           (Flag(v[1]) ? kFormatAes20Bit : 0)));
     }},
};

// Only the mode row has a group; the other three are read-only and carry this reason.
constexpr std::string_view kFixedBus = "the host's bus command always sends no master bus and no send sources";
constexpr Row<Bus> kBusRows[] = {
    {"mode", Named(kU16Max, BusModeName), Num<&Bus::Mode>, "mode"},
    {"master", Named(kU16Max, BusName), Num<&Bus::MasterBusId>, {}, kFixedBus},
    {"send/left", kSource, Num<&Bus::SendSourceLeft>, {}, kFixedBus},
    {"send/right", kSource, Num<&Bus::SendSourceRight>, {}, kFixedBus},
};
constexpr Command kBusCommands[] = {
    {"mode", [](Target t, Values v) { return cmd::MixBusConfig(t.Id, Int(v[0])); }},
};

// ----- monitors and presets -----

constexpr Row<Mon> kControlRoomRows[] = {
    {"CR/preview", kOnOff, On<&Mon::PreviewActive>, "CR/preview"},
    {"CR/apf", kOnOff, On<&Mon::APFActive>, "CR/apf"},
    {"CR/split", kOnOff, On<&Mon::SplitActive>, "CR/split"},
};
// These commands take no member id, so the Target is not used.
constexpr Command kControlRoomCommands[] = {
    {"CR/preview", [](Target, Values v) { return cmd::CRMonitorPreview(Flag(v[0])); }},
    {"CR/apf", [](Target, Values v) { return cmd::CRMonitorAPF(Flag(v[0])); }},
    {"CR/split", [](Target, Values v) { return cmd::CRMonitorSplit(Flag(v[0])); }},
};
// Parts of one monitor, each an element of the monitor parameters.
constexpr Row<std::int16_t> kVolumeAdjustRows[] = {
    {"volume adjust", I16("dB"), Self<std::int16_t>, "volume adjust"},
};
// Part calls give each monitor its own group, so the id in t selects the monitor.
constexpr Command kVolumeAdjustCommands[] = {
    {"volume adjust", [](Target t, Values v) { return cmd::MonitorVolumeAdjust(t.Id, Int(v[0])); }},
};
// The part is one bit of the monitor parameters' group mask, taken out by `pick` as a bool.
constexpr Row<bool> kGroupRows[] = {
    {"group", kOnOff, Self<bool>, "group"},
};
constexpr Command kGroupCommands[] = {
    {"group", [](Target t, Values v) { return cmd::MonitorGRCUGroup(t.Id, Flag(v[0])); }},
};
constexpr Row<std::uint16_t> kMonitorSendRows[] = {
    {"send", kSource, Self<std::uint16_t>, "send"},
};
constexpr Command kMonitorSendCommands[] = {
    {"send", [](Target t, Values v) { return cmd::MonitorSendSource(t.Id, U16(v[0])); }},
};
// One answer per monitor, keyed by its id; the command takes max gain, the ducked flag, then min
// gain.
constexpr Row<MonTB> kMonitorTalkbackRows[] = {
    {"max gain", I16("dB"), Num<&MonTB::MaxGain>, "."},
    {"min gain", I16("dB"), Num<&MonTB::MinGain>, "."},
    {"ducked", kOnOff, On<&MonTB::Ducked>, "."},
};
constexpr Command kMonitorTalkbackCommands[] = {
    {".", [](Target t, Values v) { return cmd::MonitorTBConfig(t.Id, Int(v[0]), Flag(v[2]), Int(v[1])); }},
};

constexpr Row<std::uint16_t> kPresetSourceRows[] = {
    {"source", kSource, Self<std::uint16_t>, "source"},
};
// t.Id is the preset index, the same index `pick` uses into the send sources.
constexpr Command kPresetSourceCommands[] = {
    {"source", [](Target t, Values v) { return cmd::CRPresetSource(t.Id, U16(v[0])); }},
};
constexpr Row<Mon> kPresetSelectRows[] = {
    {"selected", Named(kU16Max, PresetNameOf), Num<&Mon::CRPresetId>, "selected"},
};
// Selection takes no target; it is a single setting of the monitor parameters.
constexpr Command kPresetSelectCommands[] = {
    {"selected", [](Target, Values v) { return cmd::CRMonitorSelect(U16(v[0])); }},
};

// ----- talkback, GPIO, mixer settings -----

constexpr Row<Tb> kTalkbackRows[] = {
    {"microphone", kSource, Num<&Tb::SendSourceID>, "."},
    {"mix ducking", I16("dB"), Num<&Tb::MixBusGain>, "."},
    {"rtb threshold", I16("dB"), Num<&Tb::RTBThreshold>, "."},
    {"rtb gain", I16("dB"), Num<&Tb::RTBGain>, "."},
    {"rtb mask", Number(0, 0xFFFFFFFFll), Num<&Tb::RTBMask>, "."},
    {"always on", kOnOff, On<&Tb::SWTBOn>, "."},
    {"otb gain", I16("dB"), Num<&Tb::OTBGain>, "."},
};
constexpr Command kTalkbackCommands[] = {
    {".",
     [](Target, Values v) {
       // Row order is microphone, mix ducking, rtb threshold, rtb gain, rtb mask, always on, otb
       // gain; the command takes them as v[0], v[5], v[4], v[3], v[2], v[1], v[6].
       return cmd::TalkbackConfig(U16(v[0]), Flag(v[5]), static_cast<std::uint32_t>(v[4].Number), Int(v[3]),
                                  Int(v[2]), Int(v[1]), Int(v[6]));
     }},
};

constexpr Row<Gpi> kGpiRows[] = {
    {"source", kSource, Num<&Gpi::InSourceId>, "."},
    {"function", Named(kU16Max, GpiName), Num<&Gpi::FunctionId>, "."},
    {"momentary", kOnOff, On<&Gpi::Momentary>, "."},
    {"normally closed", kOnOff, On<&Gpi::NormallyClosed>, "."},
};
constexpr Command kGpiCommands[] = {
    {".",
     [](Target t, Values v) {
       // The circuit id is narrowed to a byte for the command; the function goes last.
       return cmd::GPIConfig(static_cast<std::uint8_t>(t.Id), U16(v[0]), Flag(v[2]), Flag(v[3]), Int(v[1]));
     }},
};
constexpr Row<Gpo> kGpoRows[] = {
    {"source", kSource, Num<&Gpo::InSourceId>, "."},
    {"function", Named(kU16Max, GpoName), Num<&Gpo::FunctionId>, "."},
    {"interval", U16(), Num<&Gpo::Interval>, "."},
    {"momentary", kOnOff, On<&Gpo::Momentary>, "."},
    {"repeating", kOnOff, On<&Gpo::Repeating>, "."},
    {"normally closed", kOnOff, On<&Gpo::NormallyClosed>, "."},
};
constexpr Command kGpoCommands[] = {
    {".",
     [](Target t, Values v) {
       // Arguments: source, interval, the three flags, then the function.
       return cmd::GPOConfig(static_cast<std::uint8_t>(t.Id), U16(v[0]), Int(v[2]), Flag(v[3]), Flag(v[4]),
                             Flag(v[5]), Int(v[1]));
     }},
};
// An empty name puts the setting at the member's path itself, through Under.
constexpr Row<Soft> kSoftTriggerRows[] = {
    {"", kOnOff, On<&Soft::Active>, "."},
};
constexpr Command kSoftTriggerCommands[] = {
    {".", [](Target t, Values v) { return cmd::SoftFunction(t.Id, Flag(v[0])); }},
};

// The four rows with a carried check are set only from answers that hold the mixer record's tail;
// older answers leave them empty.
constexpr Row<Mix> kMixerRows[] = {
    {"signal on threshold", I8("dBu", 2), Num<&Mix::SignalOnThreshold>, "."},
    {"signal overload threshold", I8("dBu", 2), Num<&Mix::SignalOvlThreshold>, "."},
    {"fader start threshold", U8(), Num<&Mix::FaderStartThreshold>, "."},
    {"fader stop threshold", U8(), Num<&Mix::FaderStopThreshold>, "."},
    {"summing gain", I16("dB"), Num<&Mix::SummingGain>, "."},
    {"dtx protect/PGM1", kOnOff, Has<&Mix::DTXProtectBuses, kDTXProtectPGM1>, "."},
    {"dtx protect/PGM2", kOnOff, Has<&Mix::DTXProtectBuses, kDTXProtectPGM2>, "."},
    {"temperature/elevated", I16("°C", 10), Num<&Mix::TempElevated>, "."},
    {"temperature/warning", I16("°C", 10), Num<&Mix::TempWarning>, "."},
    {"temperature/critical", I16("°C", 10), Num<&Mix::TempCritical>, "."},
    {"humidity warning", U16("%", 10), Num<&Mix::HumWarning>, "."},
    {"video tally/inactive when muted", kOnOff, Has<&Mix::VideoTallyOptions, kVideoTallyInactiveWhenMuted>, ".", {},
     VideoTallyCarried},
    {"video tally/active when prefaded", kOnOff, Has<&Mix::VideoTallyOptions, kVideoTallyActiveWhenPrefaded>, ".", {},
     VideoTallyCarried},
    {"video tally/on PGM1 only", kOnOff, Has<&Mix::VideoTallyOptions, kVideoTallyOnPGM1Only>, ".", {},
     VideoTallyCarried},
    {"clock source", Named(kU8Max, ClockName), Num<&Mix::ClockSource>, ".", {}, ClockCarried},
};
constexpr Command kMixerCommands[] = {
    {".",
     [](Target, Values v) {
       // The command sends a whole record, so all fifteen values are needed; v[0]..v[14] follow
       // kMixerRows in order.
       TMPUMixerSettingsMessage r;
       r.SignalOnThreshold = static_cast<std::int8_t>(v[0].Number);
       r.SignalOvlThreshold = static_cast<std::int8_t>(v[1].Number);
       r.FaderStartThreshold = static_cast<std::uint8_t>(v[2].Number);
       r.FaderStopThreshold = static_cast<std::uint8_t>(v[3].Number);
       r.SummingGain = static_cast<std::int16_t>(v[4].Number);
       r.DTXProtectBuses =
           static_cast<std::uint16_t>((Flag(v[5]) ? kDTXProtectPGM1 : 0) | (Flag(v[6]) ? kDTXProtectPGM2 : 0));
       r.TempElevated = static_cast<std::int16_t>(v[7].Number);
       r.TempWarning = static_cast<std::int16_t>(v[8].Number);
       r.TempCritical = static_cast<std::int16_t>(v[9].Number);
       r.HumWarning = static_cast<std::uint16_t>(v[10].Number);
       // The three video-tally flags are put back into one option byte.
       r.VideoTallyOptions = static_cast<std::uint8_t>((Flag(v[11]) ? kVideoTallyInactiveWhenMuted : 0) |
                                                       (Flag(v[12]) ? kVideoTallyActiveWhenPrefaded : 0) |
                                                       (Flag(v[13]) ? kVideoTallyOnPGM1Only : 0));
       r.ClockSource = static_cast<std::uint8_t>(v[14].Number);
       return cmd::MixerSettings(r);
     }},
};

// ----- consoles and strips -----

constexpr std::string_view kReboots = "writing the console list reboots the unit: use the console list dialog";
// The console count has no group, and its Part call passes no commands, so nothing is checked for
// unused commands.
constexpr Row<List> kConsoleCountRows[] = {
    {"count", U8(), Num<&List::ConsoleCount>, {}, kReboots},
};
constexpr Row<Entry> kConsoleRows[] = {
    {"type", Named(kU8Max, ConsoleTypeName), Num<&Entry::ConsoleType>, {}, kReboots},
    {"interface", Named(kU8Max, InterfaceName), Num<&Entry::Interface>, {}, kReboots},
    {"port", U16(), Num<&Entry::PortNumber>, {}, kReboots},
    {"location", Named(kU8Max, LocationName), Num<&Entry::Location>, {}, kReboots},
    {"strips", U8(), Num<&Entry::StripCount>, {}, kReboots},
    {"brightness", U8(), Num<&Entry::Brightness>, "brightness"},
};
// Only brightness can be sent; t.Id is the console's index in the list, narrowed to a byte.
constexpr Command kConsoleCommands[] = {
    {"brightness",
     [](Target t, Values v) {
       return cmd::ConsoleBrightness(static_cast<std::uint8_t>(t.Id), static_cast<std::uint8_t>(v[0].Number));
     }},
};

constexpr Row<Strip> kStripRows[] = {
    {"source", kSource, Num<&Strip::SourceId>, "source"},
};
// t.Id is the strip's 0-based index, one below the number in its path.
constexpr Command kStripCommands[] = {
    {"source", [](Target t, Values v) { return cmd::StripAssignSource(t.Id, U16(v[0])); }},
};

// `name` below `base` ("x/y/"): empty or "." is the base itself.
std::string Under(const std::string& base, std::string_view name) {
  // The base ends in "/": Under("inputs/MIC 1/", ".") gives "inputs/MIC 1", and Under("inputs/MIC
  // 1/", "gain/left") gives "inputs/MIC 1/gain/left".
  if (name.empty() || name == ".") return base.substr(0, base.size() - 1);
  return base + std::string(name);
}

}  // namespace

// ---------------------------------------------------------------------------
// Building the catalogue from the rows.

class CatalogueBuilder {
 public:
  // Fills the catalogue's settings, groups, readers and path index in place while it is being
  // constructed.
  explicit CatalogueBuilder(Catalogue& c) : C(c) {}

  // The settings one answer carries: the member's record R, found by the
  // answer's opcode and the id it carries, under the member's path.
  template <class R>
  class Member {
   public:
    // The reader key joins the family, answer opcode and id, so every Part of a member adds a
    // reader under the same key.
    Member(CatalogueBuilder& b, Family fam, std::string path, std::uint8_t opcode, std::uint32_t key)
        : B(b), Fam(fam), Path(std::move(path)), Key(Catalogue::ReaderKey(fam, opcode, key)) {}

    // Rows read from the record itself.
    void Part(std::span<const Row<R>> rows, std::span<const Command> commands, Target target) {
      // Reads straight from the record: with no `pick`, the reader takes the T-equals-R path
      // below.
      Part<R>(rows, commands, target, "", {});
    }

    // Rows of T, taken from the record by `pick`, under `prefix` (ending in
    // "/"); read only when `present` says the record holds the part.
    template <class T>
    void Part(std::span<const Row<T>> rows, std::span<const Command> commands, Target target,
              const std::string& prefix, std::function<T(const R&)> pick,
              std::function<bool(const R&)> present = {}) {
      struct Read {
        std::size_t Setting;
        Value (*Field)(const T&);
        bool (*Carried)(const TMPUResponseMsg&);
      };
      // The part's path: the member's path plus the prefix, e.g. "inputs/MIC 1/" + "filter/LF/".
      const std::string base = Path + prefix;
      std::vector<Read> reads;
      // Groups are looked up only within this call, so a group name repeated in another Part call
      // becomes a separate group.
      std::vector<std::pair<std::string_view, int>> groups;  // of this part: name, index
      for (const Row<T>& row : rows) {
        // Settings are added in row order, so indices follow build order, and this is the
        // catalogue order of rows and plans.
        const std::size_t setting = B.Add(Fam, Under(base, row.Name), row.Holds, row.ReadOnly);
        reads.push_back({setting, row.Read, row.Carried});
        if (row.Group.empty()) {
          // A row with neither a group nor a reason throws from the catalogue's constructor.
          if (row.ReadOnly.empty()) B.Fail(B.C.FSettings[setting].Path + " has neither a group nor a reason");
          continue;
        }
        auto open = std::find_if(groups.begin(), groups.end(), [&row](const auto& g) { return g.first == row.Group; });
        // The first row of a group opens the group with its command; later rows join it, so the
        // group's setting list keeps row order.
        if (open == groups.end()) {
          const auto command = std::find_if(commands.begin(), commands.end(),
                                            [&row](const Command& c) { return c.Group == row.Group; });
          // A group name with no command of the same name is a table error and throws.
          if (command == commands.end()) B.Fail("no command sets the group " + Under(base, row.Group));
          groups.emplace_back(row.Group, B.Group(Fam, Under(base, row.Group), command->Build, target));
          open = groups.end() - 1;
        }
        B.Join(open->second, setting);
      }
      // Every command passed must be used by at least one row, so an unused or misspelled command
      // is caught at build time.
      for (const Command& c : commands)
        if (std::none_of(groups.begin(), groups.end(), [&c](const auto& g) { return g.first == c.Group; }))
          B.Fail("the command of " + Under(base, c.Group) + " sets no setting");

      // Readers are appended, so one answer fills several parts; the reads, `pick` and `present`
      // are moved into the reader, which outlives this call.
      B.C.FReaders[Key].push_back([reads = std::move(reads), pick = std::move(pick), present = std::move(present)](
                                      const TMPUResponseMsg& answer, std::vector<std::optional<Value>>& values) {
        // The record is taken by value from the answer's payload.
        const R record = answer.View<R>();
        // With `present` failing (a console past the count), the part's settings keep whatever the
        // values held before.
        if (present && !present(record)) return;
        const auto fill = [&](const T& part) {
          for (const Read& r : reads)
            if (!r.Carried || r.Carried(answer)) values[r.Setting] = r.Field(part);
        };
        // fill(record) compiles only when T is R, hence the if constexpr; with a `pick` given,
        // even a T equal to R goes through it.
        if constexpr (std::is_same_v<T, R>) {
          if (!pick) return fill(record);
        }
        fill(pick(record));
      });
    }

   private:
    CatalogueBuilder& B;
    Family Fam;
    std::string Path;
    std::uint64_t Key;
  };

  // The order of these calls fixes the indices of settings and groups, and so the catalogue order
  // the apply plan sends in: monitors before presets, consoles before strips.
  void Build() {
    Inputs();
    Outputs();
    Buses();
    Monitors();
    Presets();
    Talkback();
    Gpio();
    Mixer();
    Consoles();
    Strips();
    C.FIndex.reserve(C.FSettings.size());
    // Builds the path index; a path given twice throws.
    for (std::size_t i = 0; i < C.FSettings.size(); ++i)
      if (!C.FIndex.emplace(C.FSettings[i].Path, i).second) Fail("two settings at " + C.FSettings[i].Path);
  }

 private:
  // Any table inconsistency throws out of the Catalogue constructor.
  [[noreturn]] static void Fail(const std::string& what) { throw std::logic_error("snapshot catalogue: " + what); }

  // Copies the spec into a new setting; its group is set later by Join, and read-only settings
  // never get one.
  std::size_t Add(Family fam, std::string path, const Spec& spec, std::string_view readOnly) {
    SettingDef d;
    d.Path = std::move(path);
    d.Fam = fam;
    d.Kind = spec.Kind;
    d.Min = spec.Min;
    d.Max = spec.Max;
    d.Scale = spec.Scale;
    d.Offset = spec.Offset;
    d.Unit = spec.Unit;
    d.Names = spec.Names;
    d.BusMask = spec.BusMask;
    d.ReadOnlyReason = readOnly;
    C.FSettings.push_back(std::move(d));
    return C.FSettings.size() - 1;
  }
  // The closure keeps the build function and the target, so a group's Build needs only its values.
  int Group(Family fam, std::string path, TMPUCommandMsg (*build)(Target, Values), Target target) {
    C.FGroups.push_back(GroupDef{fam, std::move(path), {}, [build, target](Values v) { return build(target, v); }});
    return static_cast<int>(C.FGroups.size() - 1);
  }
  // Links the setting to its group and appends it to the group's list, which is the order the
  // command reads.
  void Join(int group, std::size_t setting) {
    C.FSettings[setting].Group = group;
    C.FGroups[static_cast<std::size_t>(group)].Settings.push_back(setting);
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

  Catalogue& C;
};

void CatalogueBuilder::Inputs() {
  constexpr Family F = Family::Inputs;
  // Each input gets its standard record: head, three triggers, then tail. Only inputs with
  // processing also get filters, limiter and compressor from a second answer.
  for (std::uint16_t id = kFirstInput; id <= kLastInput; ++id) {
    const std::string path = "inputs/" + InputName(id) + "/";
    Member<Std> standard(*this, F, path, MPU_OP_INSRC_STANDARD_PARAMS, id);
    standard.Part(kInputHead, kInputHeadCommands, {id});
    // Trigger m is read from BusTriggers[m] and written with At = m.
    for (std::size_t m = 0; m < kMasters.size(); ++m)
      standard.Part<Trigger>(kTriggerRows, kTriggerCommands, {id, static_cast<int>(m)},
                             "trigger/" + std::string(kMasters[m]) + "/",
                             [m](const Std& r) { return r.BusTriggers[m]; });
    standard.Part(kInputTail, kInputTailCommands, {id});

    if (!HasProcessing(id)) continue;
    Member<Proc> processing(*this, F, path, MPU_OP_INSRC_PROCESSING_PARAMS, id);
    for (std::size_t b = 0; b < kBands.size(); ++b) {
      // Band 0 uses the high-pass rows, band 2 the mid rows, and bands 1 and 3 the shelf rows.
      const auto rows = b == 0 ? std::span<const Row<Band>>(kHighPassRows)
                        : b == 2 ? std::span<const Row<Band>>(kMidBandRows)
                                 : std::span<const Row<Band>>(kShelfBandRows);
      const auto commands = b == 0 ? std::span<const Command>(kHighPassCommands)
                            : b == 2 ? std::span<const Command>(kMidBandCommands)
                                     : std::span<const Command>(kShelfBandCommands);
      processing.Part<Band>(rows, commands, {id, static_cast<int>(b)}, "filter/" + std::string(kBands[b]) + "/",
                            [b](const Proc& r) { return r.FilterBands[b]; });
    }
    processing.Part<Lim>(kLimiterRows, kInputLimiterCommands, {id}, "limiter/",
                         [](const Proc& r) { return r.Limiter; });
    processing.Part<Comp>(kCompressorRows, kCompressorCommands, {id}, "compressor/",
                          [](const Proc& r) { return r.Compressor; });
  }
}

void CatalogueBuilder::Outputs() {
  // Outputs are keyed by their 0-based index, both in the answer and in the commands.
  for (std::uint16_t id = 0; id < kOutputCount; ++id)
    Member<Out>(*this, Family::Outputs, "outputs/" + OutputKey(id) + "/", MPU_OP_OUTSRC_STANDARD_PARAMS, id)
        .Part(kOutputRows, kOutputCommands, {id});
}

void CatalogueBuilder::Buses() {
  for (std::uint16_t b = 0; b < kMixBusCount; ++b) {
    // The bus id serves as the answer key and as the command target alike.
    Member<Bus> bus(*this, Family::Buses, "buses/" + std::string(MixBusName(b)) + "/", MPU_OP_MIXBUS_PARAMS, b);
    bus.Part(kBusRows, kBusCommands, {b});
    // The main limiters of PGM1..AUX.
    if (b <= static_cast<std::uint16_t>(BusId::AUX))
      bus.Part<Lim>(kLimiterRows, kBusLimiterCommands, {b}, "limiter/", [](const Bus& r) { return r.Limiter; });
  }
}

void CatalogueBuilder::Monitors() {
  constexpr Family F = Family::Monitors;
  // Monitors and presets both read the monitor parameters with key 0, and the family in the reader
  // key keeps their readers apart.
  Member<Mon> params(*this, F, "monitors/", MPU_OP_MONITOR_PARAMS, 0);
  params.Part(kControlRoomRows, kControlRoomCommands, {});
  // The monitor parameters carry the volume adjustment of monitors 0..19.
  for (std::uint16_t m = 0; m < MPU_MONITOR_HPA; ++m) {
    const std::string name = std::string(MonitorName(m)) + "/";
    params.Part<std::int16_t>(kVolumeAdjustRows, kVolumeAdjustCommands, {m}, name,
                              [m](const Mon& r) { return r.VolumeAdj[m]; });
    // Monitors from GRCU1 on also get their group bit: bit (m - GRCU1) of the group mask.
    if (m >= MPU_MONITOR_GRCU1)
      params.Part<bool>(kGroupRows, kGroupCommands, {m}, name,
                        [m](const Mon& r) { return (r.GRCUGroups >> (m - MPU_MONITOR_GRCU1) & 1) != 0; });
  }
  // Only these three monitors have a send source; each one pairs the monitor id with its slot in
  // the send-source array.
  constexpr std::pair<std::uint16_t, int> kSends[] = {{MPU_MONITOR_STLS, Mon::kSendSourceSTLS},
                                                      {MPU_MONITOR_HPA, Mon::kSendSourceHPA},
                                                      {MPU_MONITOR_HPB, Mon::kSendSourceHPB}};
  for (const auto& [m, slot] : kSends)
    params.Part<std::uint16_t>(kMonitorSendRows, kMonitorSendCommands, {m}, std::string(MonitorName(m)) + "/",
                               [slot](const Mon& r) { return r.SendSources[static_cast<std::size_t>(slot)]; });
  // The talkback settings of CRLS..CUELS come from a separate answer per monitor, keyed by the
  // monitor id.
  for (std::uint16_t m = MPU_MONITOR_CRLS; m <= MPU_MONITOR_CUELS; ++m)
    Member<MonTB>(*this, F, "monitors/" + std::string(MonitorName(m)) + "/talkback/", MPU_OP_MONITOR_TB_CONFIG, m)
        .Part(kMonitorTalkbackRows, kMonitorTalkbackCommands, {m});
}

void CatalogueBuilder::Presets() {
  Member<Mon> params(*this, Family::Presets, "presets/", MPU_OP_MONITOR_PARAMS, 0);
  // The sources first: selecting a preset then picks the restored source.
  for (std::uint16_t p = 0; p < kCRPresetCount; ++p)
    params.Part<std::uint16_t>(kPresetSourceRows, kPresetSourceCommands, {p}, std::string(PresetName(p)) + "/",
                               [p](const Mon& r) { return r.SendSources[p]; });
  // Added after the sources, so its group comes later in catalogue order and is sent after them.
  params.Part(kPresetSelectRows, kPresetSelectCommands, {});
}

void CatalogueBuilder::Talkback() {
  Member<Tb>(*this, Family::Talkback, "talkback/", MPU_OP_TALKBACK_CONFIG, 0).Part(kTalkbackRows, kTalkbackCommands, {});
}

void CatalogueBuilder::Gpio() {
  constexpr Family F = Family::Gpio;
  for (std::uint16_t c = 0; c < kGpioCircuitCount; ++c) {
    const std::string path = "gpio/" + CircuitName(c) + "/";
    Member<Gpi>(*this, F, path + "input/", MPU_OP_GPI_CONFIG, c).Part(kGpiRows, kGpiCommands, {c});
    Member<Gpo>(*this, F, path + "output/", MPU_OP_GPO_CONFIG, c).Part(kGpoRows, kGpoCommands, {c});
  }
  // Soft triggers are keyed and targeted by the trigger value itself, and the path uses that same
  // number.
  for (std::uint16_t t = MPU_SOFTFUNC_TRIG1; t <= MPU_SOFTFUNC_TRIG8; ++t)
    Member<Soft>(*this, F, "gpio/soft trigger " + std::to_string(t) + "/", MPU_OP_SOFTFUNC_OUT_STATUS, t)
        .Part(kSoftTriggerRows, kSoftTriggerCommands, {t});
}

void CatalogueBuilder::Mixer() {
  Member<Mix>(*this, Family::Mixer, "mixer/", MPU_OP_MIXER_SETTINGS, 0).Part(kMixerRows, kMixerCommands, {});
}

void CatalogueBuilder::Consoles() {
  Member<List> list(*this, Family::Consoles, "consoles/", MPU_OP_CONSOLE_LIST, 0);
  // The count row has no group, only its reason, so the empty command list passes the build's
  // checks.
  list.Part(kConsoleCountRows, {}, {});
  for (std::size_t i = 0; i < static_cast<std::size_t>(kMaxConsoles); ++i)
    list.Part<Entry>(
        kConsoleRows, kConsoleCommands, {static_cast<std::uint16_t>(i)}, std::to_string(i + 1) + "/",
        [i](const List& r) { return r.Consoles[i]; },
        [i](const List& r) { return i < std::min<std::size_t>(r.ConsoleCount, kMaxConsoles); });
}

void CatalogueBuilder::Strips() {
  // Paths number strips from 1, while answers and commands use the 0-based index: strip
  // "strips/12" is index 11.
  for (int n = 1; n <= kMaxStrips; ++n) {
    const auto strip = static_cast<std::uint16_t>(n - 1);
    Member<Strip>(*this, Family::Strips, "strips/" + std::to_string(n) + "/", MPU_OP_STRIP_PARAMS, strip)
        .Part(kStripRows, kStripCommands, {strip});
  }
}

// Throws std::logic_error when the tables disagree, for example a group without a command or a
// path given twice.
Catalogue::Catalogue() { CatalogueBuilder(*this).Build(); }

}  // namespace mpu::snapshot
