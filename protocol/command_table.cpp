/*
 * Maps command names to protocol opcodes and turns checked arguments into command frames. Each
 * `CommandDef` pairs a name, opcode, help text, parameter list and a `Build` lambda. The lambda
 * reads its arguments by position, so its indices must follow the order of the parameter list. A
 * caller finds a command with `FindCommand`, then calls `BuildCommand`. `BuildCommand` runs
 * `CheckArguments`, which calls `CheckArgument` for each parameter and recurses into record lists.
 * Only after every check passes does it call `Build`, whose unchecked casts rely on those range
 * checks. `RangeText` renders a parameter's allowed values, and the error messages reuse it.
 */
#include "protocol/command_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "protocol/commands.h"
#include "protocol/id_tables.h"
#include "protocol/labels.h"
#include "protocol/mixer_types.h"

namespace mpu::cmd {
namespace {

using P = ParamDef;
using Args = std::span<const ArgValue>;

// Upper bounds of the unsigned wire widths, held as int64 like `ArgValue::Int`; 4294967295 does
// not fit a 32-bit int, hence the LL suffix.
constexpr std::int64_t kU8 = 255, kU16 = 65535, kU32 = 4294967295LL;
// Signed 16-bit range, used for gains, pan and the step counts of calibration values.
constexpr std::int64_t kI16Min = -32768, kI16Max = 32767;
// The whole range of the argument's integer, so the range check for the session key can never
// fail.
constexpr std::int64_t kI64Min = INT64_MIN, kI64Max = INT64_MAX;

// ----- parameter shapes -----

constexpr P Int(std::string_view name, std::int64_t min, std::int64_t max, std::string_view unit,
                std::string_view meaning) {
  // Builds an Integer parameter whose Min and Max are inclusive bounds on `ArgValue::Int`; fields
  // it does not set keep ParamDef's defaults.
  P p;
  p.Name = name;
  p.Kind = ParamKind::Integer;
  p.Min = min;
  p.Max = max;
  p.Unit = unit;
  p.Meaning = meaning;
  return p;
}
// Builds a Boolean parameter; `CheckArgument` accepts only 0 or 1 for this kind whatever Min and
// Max hold, and `RangeText` prints "0 or 1".
constexpr P Flag(std::string_view name, std::string_view meaning) {
  P p;
  p.Name = name;
  p.Kind = ParamKind::Boolean;
  p.Max = 1;
  p.Meaning = meaning;
  return p;
}
// A value in tenths on the wire, given in whole units with one decimal.
constexpr P Tenths(std::string_view name, std::int64_t minSteps, std::int64_t maxSteps, std::string_view unit,
                   std::string_view meaning) {
  // Min and Max are in wire steps, not units: `Tenths(..., kI16Min, kI16Max, "dB", ...)` accepts
  // -3276.8 to 3276.7 dB. `CheckArgument` multiplies the given value by Scale and compares the
  // rounded step count with these bounds.
  P p;
  p.Name = name;
  p.Kind = ParamKind::Decimal;
  p.Min = minSteps;
  p.Max = maxSteps;
  p.Scale = 10;
  p.Unit = unit;
  p.Meaning = meaning;
  return p;
}
// Max holds the character limit, and `CharAllowed` tests each character against `chars`.
constexpr P Text(std::string_view name, std::size_t maxChars, Charset chars, std::string_view meaning) {
  P p;
  p.Name = name;
  p.Kind = ParamKind::Text;
  p.Max = static_cast<std::int64_t>(maxChars);
  p.Chars = chars;
  p.Meaning = meaning;
  return p;
}

// Identifier spaces of the protocol.
constexpr std::int64_t kLastSource = static_cast<std::int64_t>(kSourceLabelCount) - 1;
// The name and meaning can be overridden where one command takes several source ids, as in
// `kOutSendSource` and `kTalkback`.
constexpr P SourceId(std::string_view name = "source_id", std::string_view meaning = "source id") {
  return Int(name, 0, kLastSource, "", meaning);
}
// Output ids run from 0 to one below kOutputCount.
constexpr P OutputId() { return Int("output_id", 0, kOutputCount - 1, "", "output id"); }
constexpr P MonitorId() { return Int("monitor_id", 0, MPU_MONITOR_COUNT - 1, "", "monitor id (0 CRHP .. 21 HPB)"); }
constexpr P MixBusId() { return Int("mix_bus_id", 0, kMixBusCount - 1, "", "mix bus id (0 PGM1 .. 11 CF6)"); }
constexpr P PresetId() { return Int("preset_id", 0, kCRPresetCount - 1, "", "control-room preset (0 PGM1 .. 4 USER)"); }
constexpr P CircuitId() { return Int("circuit_id", 0, kGpioCircuitCount - 1, "", "GPIO circuit id"); }
constexpr P SoftFunctionId() { return Int("function_id", 0, MC_SOFTFUNC_COUNT - 1, "", "soft function id"); }
// Bounded by the byte width rather than by a strip count; 255 selects every strip.
constexpr P StripId() { return Int("strip_id", 0, kU8, "", "strip id, 0-based (255: every strip)"); }
// Starts at 1; the builders cast the checked value straight to OTBTarget.
constexpr P OtbTarget() { return Int("target_type", 1, 3, "", "1 output, 2 mix bus, 3 monitor"); }
// Gains here are whole dB in the int16 range (Integer kind); calibration values use Tenths
// instead.
constexpr P Gain(std::string_view name, std::string_view meaning) { return Int(name, kI16Min, kI16Max, "dB", meaning); }
// Byte and Word are unsigned 8- and 16-bit ranges with no unit.
constexpr P Byte(std::string_view name, std::string_view meaning) { return Int(name, 0, kU8, "", meaning); }
constexpr P Word(std::string_view name, std::string_view meaning) { return Int(name, 0, kU16, "", meaning); }

// ----- argument access (the arguments were checked) -----

std::uint16_t U16(Args a, std::size_t i) { return static_cast<std::uint16_t>(a[i].Int); }
// The accessors cast without checking and are only valid after `CheckArguments` passed; U8 of an
// unchecked 300 would wrap to 44.
std::uint8_t U8(Args a, std::size_t i) { return static_cast<std::uint8_t>(a[i].Int); }
// Used for parameters bounded by kU32, which need the full unsigned range that `I` would overflow.
std::uint32_t U32(Args a, std::size_t i) { return static_cast<std::uint32_t>(a[i].Int); }
// Narrowing to int is exact for every Integer range in the table except the kU32 and int64 ones,
// which use U32 or read `Int` directly.
int I(Args a, std::size_t i) { return static_cast<int>(a[i].Int); }
// Any nonzero value counts as true, though the Boolean check lets only 0 and 1 through.
bool B(Args a, std::size_t i) { return a[i].Int != 0; }
// Reads `Real`, which only Decimal parameters fill; an Integer parameter such as the fader gain is
// read from `Int` and converted instead.
double D(Args a, std::size_t i) { return a[i].Real; }

// Passes N - 1 as the character limit, one less than the byte array that receives the text.
template <std::size_t N>
void Latin1(std::u16string_view text, std::array<std::uint8_t, N>& field) {
  WriteLatin1Field(text, N - 1, field);
}

// Reads six consecutive arguments in `TIMESTAMP_PARAMS` order (year, month, day, hour, minute,
// second); kProgram's start at index 4 and kTagWrite's at index 6.
TMPUTimestampTag Timestamp(Args a, std::size_t first) {
  TMPUTimestampTag t;
  t.Year = U16(a, first);
  t.Month = U8(a, first + 1);
  t.Day = U8(a, first + 2);
  t.Hour = U8(a, first + 3);
  t.Minute = U8(a, first + 4);
  t.Second = U8(a, first + 5);
  return t;
}

// A macro so the six fields can be spliced into the middle of a braced array initialiser. Day is
// checked only against 0..31, never against the month, and month 0 means no date.
#define TIMESTAMP_PARAMS                                           \
  Int("year", 0, kU16, "", "time stamp: year"),                    \
      Int("month", 0, 12, "", "time stamp: month (1..12, 0 none)"), \
      Int("day", 0, 31, "", "time stamp: day"), Int("hour", 0, 23, "", "time stamp: hour"), \
      Int("minute", 0, 59, "", "time stamp: minute"), Int("second", 0, 59, "", "time stamp: second")

// ----- parameter lists -----

constexpr P kLabel[] = {SourceId(), Text("short_label", TMPUSourceLabelMessage::kShortLabelChars, Charset::PrintableAscii, "short label"),
                        Text("long_label", TMPUSourceLabelMessage::kLongLabelChars, Charset::PrintableAscii, "long label")};
// The checked gain values reach `InSourceSystemGain` as ints through `I`.
constexpr P kSystemGain[] = {SourceId(), Gain("gain_left", "left input gain"), Gain("gain_right", "right input gain")};
// Calibration is a Decimal in tenths of a dB, so 1.25 is rejected as falling between two steps.
constexpr P kInCalibration[] = {SourceId(), Tenths("calibration_left", kI16Min, kI16Max, "dB", "left calibration"),
                                Tenths("calibration_right", kI16Min, kI16Max, "dB", "right calibration")};
// The mode range ends at ChannelMode::RightOnly, the last of the five modes in the meaning text.
constexpr P kChannelMode[] = {SourceId(),
                              Int("channel_mode", 0, static_cast<int>(ChannelMode::RightOnly), "",
                                  "0 L/R, 1 R/L, 2 L+R, 3 L+L, 4 R+R"),
                              Flag("phase_left", "left phase reversed"), Flag("phase_right", "right phase reversed")};
constexpr P kPhantom[] = {SourceId(), Flag("on", "phantom power on")};
constexpr P kLocation[] = {SourceId(), Int("location", 0, MPU_LOCATION_ST2, "", "0 CR1, 1 ST1, 2 CR2, 3 ST2")};
// Seven parameters read by positions 0..6 in the insrc_filter builder; q in tenths spans 0.0 to
// 6553.5.
constexpr P kFilter[] = {SourceId(),
                         Int("band", 0, kFilterBandCount - 1, "", "0 high-pass, 1 LF, 2 MF, 3 HF"),
                         Int("frequency", 0, kU16, "Hz", "frequency"),
                         Flag("active", "filter active"),
                         Flag("bandpass", "band-pass instead of shelf (LF and HF)"),
                         Tenths("q", 0, kU16, "", "quality (Q)"),
                         Gain("gain", "band gain")};
// The two trigger actions and the two masks alternate off, on, matching the builder's argument
// order.
constexpr P kRoutingTrigger[] = {SourceId(),
                                 Int("master_id", 0, kTriggerMasterCount - 1, "", "0 PGM1, 1 PGM2, 2 REC"),
                                 Int("trigger_action_off", 0, 2, "", "0 none, 1 follow, 2 preset"),
                                 Word("routing_off", "bus routing mask when off"),
                                 Int("trigger_action_on", 0, 2, "", "0 none, 1 follow, 2 preset"),
                                 Word("routing_on", "bus routing mask when on")};
constexpr P kFader[] = {SourceId(), Gain("gain", "fader position")};
constexpr P kGainTrim[] = {SourceId(), Gain("trim", "gain trim")};
constexpr P kPan[] = {SourceId(), Int("pan", kI16Min, kI16Max, "", "pan position")};
constexpr P kAuxSend[] = {SourceId(), Gain("gain", "aux send gain"), Int("mode", 0, 1, "", "0 pre-fader, 1 post-fader")};
// bus_id reaches one beyond the mix buses, up to BusId::PFL.
constexpr P kBusRouting[] = {SourceId(), Int("bus_id", 0, static_cast<int>(BusId::PFL), "", "mix bus id (12: PFL)"),
                             Flag("on", "routed")};
constexpr P kRoutingMask[] = {SourceId(), Word("mask", "bus routing mask, bit n = bus n")};
constexpr P kSourceOn[] = {SourceId(), Flag("on", "source on")};
constexpr P kControlOptions[] = {SourceId(),
                                 Flag("fader_start", "fader start"),
                                 Flag("dtx_protect", "DTX protection"),
                                 Flag("ext_tallies", "external tallies"),
                                 Flag("restart_stop", "restart/stop"),
                                 Flag("prime", "prime"),
                                 Flag("cancel_pfl", "cancel PFL")};
constexpr P kSourceLimiter[] = {SourceId(), Gain("threshold", "threshold"), Flag("active", "limiter active"),
                                Byte("decay", "decay")};
// Ratio starts at 1, since a 0:1 ratio is not accepted.
constexpr P kCompressor[] = {SourceId(),
                             Gain("threshold", "threshold"),
                             Flag("active", "compressor active"),
                             Byte("post_gain", "post gain"),
                             Int("ratio", 1, 256, ":1", "ratio n:1"),
                             Byte("attack", "attack"),
                             Byte("decay", "decay")};
constexpr P kIndicator[] = {SourceId(), Word("value", "level indicator mode")};
constexpr P kSourceMode[] = {SourceId(), Int("mode", 0, MPU_ISRC_MODE_COUNT - 1, "", "0 system, 1 stealth, 2 stealth PFL, 3 normal, 4 console")};
constexpr P kSourceOnly[] = {SourceId()};

constexpr P kOutGain[] = {OutputId(), Gain("gain_left", "left output gain"), Gain("gain_right", "right output gain")};
constexpr P kOutCalibration[] = {OutputId(), Tenths("calibration_left", kI16Min, kI16Max, "dB", "left calibration"),
                                 Tenths("calibration_right", kI16Min, kI16Max, "dB", "right calibration")};
constexpr P kOutSendSource[] = {OutputId(), SourceId("send_source_left", "left send source id"),
                                SourceId("send_source_right", "right send source id")};
constexpr P kOutFormat[] = {OutputId(), Word("options", "format option bits")};
constexpr P kOutputOnly[] = {OutputId()};

// The first parameter is a source id under another name; rtb_mask spans 32 bits and is read with
// U32.
constexpr P kTalkback[] = {SourceId("send_source_id", "talkback microphone source id"),
                           Flag("always_on", "software talkback always on"),
                           Int("rtb_mask", 0, kU32, "", "reverse talkback mask"),
                           Gain("rtb_gain", "reverse talkback gain"),
                           Gain("rtb_threshold", "reverse talkback threshold"),
                           Gain("mix_bus_gain", "mix bus ducking gain"),
                           Gain("otb_gain", "OTB gain")};
// target_id is bounded only by the Word width, not by how many outputs, buses or monitors the
// chosen target type has.
constexpr P kOtbControl[] = {OtbTarget(), Word("target_id", "output, bus or monitor id"), Flag("active", "talkback on")};
constexpr P kMonitorTb[] = {MonitorId(), Gain("max_gain", "maximum volume while talking"), Flag("ducked", "ducked"),
                            Gain("min_gain", "minimum volume while talking")};
constexpr P kMonitorGain[] = {MonitorId(), Gain("gain", "volume")};
constexpr P kMonitorSource[] = {MonitorId(), SourceId()};
constexpr P kMonitorGroup[] = {MonitorId(), Flag("member", "in the headphone group")};
constexpr P kPresetOnly[] = {PresetId()};
constexpr P kOnOnly[] = {Flag("on", "on")};
constexpr P kPresetSource[] = {PresetId(), SourceId()};
constexpr P kBusLimiter[] = {MixBusId(), Gain("threshold", "threshold"), Flag("active", "limiter active"),
                             Byte("decay", "decay")};
constexpr P kBusConfig[] = {MixBusId(), Int("mode", 0, 1, "", "0 normal, 1 clean feed")};
constexpr P kBusOnly[] = {MixBusId()};

// Tally modes end at MPU_TALLY_BLINK (2 per the meaning text).
constexpr P kTally[] = {Int("tally_id", 0, MPU_MCSTALLY_COUNT - 1, "", "tally lamp id"),
                        Int("tally_mode", 0, MPU_TALLY_BLINK, "", "0 off, 1 on, 2 blink")};
constexpr P kStripEdit[] = {StripId(), Flag("on", "edit mode on")};
constexpr P kStripSource[] = {StripId(), SourceId()};
constexpr P kStripOnly[] = {StripId()};
constexpr P kOtbStatus[] = {OtbTarget(), Word("target_id", "output, bus or monitor id")};
constexpr P kMonitorOnly[] = {MonitorId()};
// Twelve parameters read by index 0..11 in the mixer_settings builder; reordering them here
// changes what each builder argument receives.
constexpr P kMixerSettings[] = {Int("signal_on_threshold", -64, 63, "dBu", "signal-on threshold"),
                                Int("signal_ovl_threshold", -64, 63, "dBu", "overload threshold"),
                                Byte("fader_start_threshold", "fader start threshold"),
                                Byte("fader_stop_threshold", "fader stop threshold"),
                                Gain("summing_gain", "summing gain"),
                                Word("dtx_protect_buses", "DTX-protected buses, bit n = bus n"),
                                Int("temp_elevated", -3276, 3276, "degC", "elevated temperature"),
                                Int("temp_warning", -3276, 3276, "degC", "warning temperature"),
                                Int("temp_critical", -3276, 3276, "degC", "critical temperature"),
                                Int("hum_warning", 0, 6553, "%", "humidity warning"),
                                Byte("video_tally_options", "video tally option bits"),
                                Byte("clock_source", "0 internal, 1 external")};
constexpr P kClock[] = {Flag("external", "external clock")};

constexpr P kGpi[] = {CircuitId(), SourceId("in_source_id", "source the circuit acts on"),
                      Flag("momentary", "momentary"), Flag("normally_closed", "normally closed"),
                      Word("function_id", "GPI function id")};
constexpr P kGpo[] = {CircuitId(),
                      SourceId("in_source_id", "source the circuit follows"),
                      Word("interval", "pulse length of a momentary output"),
                      Flag("momentary", "momentary"),
                      Flag("repeating", "repeating"),
                      Flag("normally_closed", "normally closed"),
                      Word("function_id", "GPO function id")};
constexpr P kCircuitOnly[] = {CircuitId()};
constexpr P kSoftFunction[] = {SoftFunctionId(), Flag("active", "active")};
constexpr P kSoftFunctionOnly[] = {SoftFunctionId()};

// The key takes any int64, and the builder passes `a[1].Int` through unchanged.
constexpr P kSession[] = {Flag("active", "1 begin or renew, 0 end"), Int("key", kI64Min, kI64Max, "", "session key")};
constexpr P kMarker[] = {Int("marker_id", 0, kU32, "", "marker id"), Int("param1", 0, kU32, "", "echoed"),
                         Int("param2", 0, kU32, "", "echoed")};
constexpr P kConfigStore[] = {Word("control_flags", "0 report version, 1 rewrite, 3 load defaults")};
constexpr P kMassUpdate[] = {Flag("active", "mass update active"), Flag("silent", "no change reports meanwhile")};
// Field order is what the console_list_write builder reads as e[0]..e[5]; this array must come
// before kConsoleList, which points to it.
constexpr P kConsoleEntry[] = {Byte("strip_count", "strips"),
                               Int("location", 0, MPU_LOCATION_ST2, "", "0 CR1, 1 ST1, 2 CR2, 3 ST2"),
                               Int("interface", 0, MPU_CONSOLE_INTF_USB, "", "0 serial, 1 LAN, 2 USB"),
                               Word("port_number", "port"),
                               Int("console_type", 0, MPU_CONSOLE_TYPE_FENDRAL, "", "0 none, 1 and 2 the console types"),
                               Int("brightness", 0, 7, "", "brightness")};
// A record list has no shape helper, so an immediately invoked lambda fills it. MaxItems caps how
// many entries the builder writes into `list.Consoles`.
constexpr P kConsoleList[] = {[] {
  P p;
  p.Name = "consoles";
  p.Kind = ParamKind::RecordList;
  p.MinItems = 0;
  p.MaxItems = TMPUConsoleListMessage::kMaxEntries;
  p.Items = kConsoleEntry;
  p.Meaning = "the consoles in list order (numbered 0, 1, ...)";
  return p;
}()};
// console_id is bounded by the list's capacity, not by how many consoles are actually listed.
constexpr P kBrightness[] = {Int("console_id", 0, TMPUConsoleListMessage::kMaxEntries - 1, "", "console, 0-based"),
                             Int("brightness", 0, 7, "", "brightness")};
constexpr P kPower[] = {Int("module_id", 0, kPowerModuleCount - 1, "", "power supply"),
                        Int("rail_id", 0, kPowerRailCount - 1, "", "0 +3.3 V, 1 +12 V, 2 -12 V, 3 24 V input"),
                        Flag("active", "switched on")};
// Four bytes in the order the firmware_upload and firmware_download builders pass them to
// TMPUFirmwareXferRequest.
constexpr P kXfer[] = {Byte("firmware_id", "firmware id"), Byte("source_id", "0 flash, 128 staging buffer"),
                       Byte("sub_request", "step (1 start .. 7 progress)"), Byte("checksum_type", "0 none, 1 CRC-32")};
// The timestamp follows device_id, so its six fields are arguments 4..9.
constexpr P kProgram[] = {Byte("firmware_id", "firmware id"),
                          Byte("source_id", "0 flash, 128 staging buffer"),
                          Byte("sub_request", "step (1 start .. 7 progress)"),
                          Byte("device_id", "device (console) id"),
                          TIMESTAMP_PARAMS};
constexpr P kTagRead[] = {Int("board_id", 0, kMaxBoardId, "", "board id"), Byte("device_id", "device id")};
// Thirteen arguments: board id at 0, the five texts at 1..5, the timestamp at 6..11 and device_id
// last at 12.
constexpr P kTagWrite[] = {Int("board_id", 0, kMaxBoardId, "", "board id"),
                           Text("serial_no", TMPUBoardTagMessage::kSerialNoChars, Charset::Latin1, "serial number"),
                           Text("revision", TMPUBoardTagMessage::kRevisionChars, Charset::Latin1, "revision"),
                           Text("batch", TMPUBoardTagMessage::kBatchChars, Charset::Latin1, "batch"),
                           Text("manufacturer", TMPUBoardTagMessage::kManufacturerChars, Charset::Latin1, "manufacturer"),
                           Text("quality_check", TMPUBoardTagMessage::kQualityCheckChars, Charset::Latin1, "quality check"),
                           TIMESTAMP_PARAMS,
                           Byte("device_id", "device id")};
constexpr P kUnlock[] = {Int("key", 0, kU32, "", "unlock key")};
// Between 1 and 32 register values; ABMessage copies exactly as many as the check let through.
constexpr P kABWrite[] = {Word("address", "register address (bits 0..13), flags (14, 15)"), [] {
                            P p;
                            p.Name = "values";
                            p.Kind = ParamKind::IntegerList;
                            p.Min = 0;
                            p.Max = kU16;
                            p.MinItems = 1;
                            p.MaxItems = 32;
                            p.Meaning = "register values";
                            return p;
                          }()};
// count matches the 1..32 value limit of the write.
constexpr P kABRead[] = {Word("address", "register address (bits 0..13), flags (14, 15)"),
                         Int("count", 1, 32, "", "registers to read")};

#undef TIMESTAMP_PARAMS

// Wraps a parameter array into a span whose length is deduced from the array, so table entries
// cannot give a wrong count.
template <std::size_t N>
constexpr std::span<const P> L(const P (&params)[N]) {
  return std::span<const P>(params, N);
}
// Commands with no parameters; `CheckArguments` then accepts only an empty argument list.
constexpr std::span<const P> kNoParams{};

// Shares address handling between read and write. A write takes Count from how many values were
// given; a read takes it from the count argument.
TMPUABDirectMessage ABMessage(Args a, bool write) {
  TMPUABDirectMessage m;
  m.Address = U16(a, 0);
  if (write) {
    // The list size is at most 32 after the check, so the uint8 cast cannot wrap.
    m.Count = static_cast<std::uint8_t>(a[1].Ints.size());
    for (std::size_t i = 0; i < a[1].Ints.size(); ++i) m.Values[i] = static_cast<std::uint16_t>(a[1].Ints[i]);
  } else {
    m.Count = U8(a, 1);
  }
  return m;
}

// ----- the table -----

const CommandDef kCommands[] = {
    {"insrc_label", MPU_OP_INSRC_LABEL, "Sets an input's short and long label.", L(kLabel),
     [](Args a) { return InSourceLabel(U16(a, 0), a[1].Text, a[2].Text); }},
    {"insrc_system_gain", MPU_OP_INSRC_SYSTEM_GAIN, "Sets an input's left and right input gain.", L(kSystemGain),
     [](Args a) { return InSourceSystemGain(U16(a, 0), I(a, 1), I(a, 2)); }},
    {"insrc_calibration", MPU_OP_INSRC_CALIBRATION, "Sets an input's left and right calibration.", L(kInCalibration),
     [](Args a) { return InSourceCalibration(U16(a, 0), D(a, 1), D(a, 2)); }},
    {"insrc_channel_mode", MPU_OP_INSRC_CHANNEL_MODE, "Sets an input's channel mode and phase reversal.",
     L(kChannelMode), [](Args a) { return InSourceChannelMode(U16(a, 0), I(a, 1), B(a, 2), B(a, 3)); }},
    {"insrc_phantom", MPU_OP_INSRC_PHANTOM, "Switches an input's phantom power.", L(kPhantom),
     [](Args a) { return InSourcePhantom(U16(a, 0), B(a, 1)); }},
    {"insrc_location", MPU_OP_INSRC_LOCATION, "Sets where an input sits.", L(kLocation),
     [](Args a) { return InSourceLocation(U16(a, 0), I(a, 1)); }},
    {"insrc_filter", MPU_OP_INSRC_FILTER, "Sets one filter band of an input (the high-pass filter is band 0).",
     L(kFilter),
     [](Args a) {
       // The band index was range-checked against kFilterBandCount before this cast.
       return InSourceBandFilter(U16(a, 0), static_cast<FilterBand>(a[1].Int), I(a, 2), B(a, 3), B(a, 4), D(a, 5),
                                 I(a, 6));
     }},
    {"insrc_routing_trigger", MPU_OP_INSRC_ROUTING_TRIGGER, "Sets an input's routing trigger of one master.",
     L(kRoutingTrigger),
     [](Args a) { return InSourceRoutingTrigger(U16(a, 0), I(a, 1), I(a, 2), U16(a, 3), I(a, 4), U16(a, 5)); }},
    {"insrc_fader", MPU_OP_INSRC_FADER, "Moves an input's fader.", L(kFader),
     [](Args a) { return InSourceFader(U16(a, 0), static_cast<double>(a[1].Int)); }},
    {"insrc_gain_trim", MPU_OP_INSRC_GAIN_TRIM, "Sets an input's gain trim.", L(kGainTrim),
     [](Args a) { return InSourceGainTrim(U16(a, 0), I(a, 1)); }},
    {"insrc_pan", MPU_OP_INSRC_PAN, "Sets an input's pan.", L(kPan),
     [](Args a) { return InSourcePan(U16(a, 0), I(a, 1)); }},
    {"insrc_aux_send", MPU_OP_INSRC_AUX_SEND, "Sets an input's aux send.", L(kAuxSend),
     [](Args a) { return InSourceAuxSend(U16(a, 0), I(a, 1), I(a, 2)); }},
    {"insrc_bus_routing", MPU_OP_INSRC_BUS_ROUTING, "Routes an input to a mix bus, or to PFL (bus 12).",
     L(kBusRouting), [](Args a) { return InSourceBusRouting(U16(a, 0), U16(a, 1), B(a, 2)); }},
    {"insrc_routing_mask", MPU_OP_INSRC_ROUTING_MASK, "Sets an input's whole bus routing.", L(kRoutingMask),
     [](Args a) { return InSourceRoutingMask(U16(a, 0), U16(a, 1)); }},
    {"insrc_on", MPU_OP_INSRC_ON, "Switches an input on or off.", L(kSourceOn),
     [](Args a) { return InSourceOn(U16(a, 0), B(a, 1)); }},
    {"insrc_control_options", MPU_OP_INSRC_CONTROL_OPTIONS, "Sets an input's control options.",
     L(kControlOptions),
     [](Args a) { return InSourceControlOptions(U16(a, 0), B(a, 1), B(a, 2), B(a, 3), B(a, 4), B(a, 5), B(a, 6)); }},
    {"insrc_limiter", MPU_OP_INSRC_LIMITER, "Sets an input's limiter.", L(kSourceLimiter),
     [](Args a) { return InSourceLimiter(U16(a, 0), I(a, 1), B(a, 2), I(a, 3)); }},
    {"insrc_compressor", MPU_OP_INSRC_COMPRESSOR, "Sets an input's compressor.", L(kCompressor),
     [](Args a) { return InSourceCompressor(U16(a, 0), I(a, 1), B(a, 2), I(a, 3), I(a, 4), I(a, 5), I(a, 6)); }},
    {"insrc_indicator", MPU_OP_INSRC_INDICATOR, "Sets an input's level indicator mode.", L(kIndicator),
     [](Args a) { return InSourceIndicator(U16(a, 0), I(a, 1)); }},
    {"insrc_source_mode", MPU_OP_INSRC_SOURCE_MODE, "Sets an input's source mode.", L(kSourceMode),
     [](Args a) { return InSourceSourceMode(U16(a, 0), I(a, 1)); }},
    {"insrc_standard_params", MPU_OP_INSRC_STANDARD_PARAMS, "Asks for an input's standard parameters.",
     L(kSourceOnly), [](Args a) { return RequestInSourceParams(U16(a, 0)); }},
    {"insrc_processing_params", MPU_OP_INSRC_PROCESSING_PARAMS, "Asks for an input's processing parameters.",
     L(kSourceOnly), [](Args a) { return RequestInSourceProcessingParams(U16(a, 0)); }},
    {"insrc_strip_id", MPU_OP_INSRC_STRIP_ID, "Asks which strip an input is on.", L(kSourceOnly),
     [](Args a) { return RequestInSourceStripId(U16(a, 0)); }},

    {"outsrc_gain", MPU_OP_OUTSRC_GAIN, "Sets an output's left and right gain.", L(kOutGain),
     [](Args a) { return OutSourceGain(U16(a, 0), I(a, 1), I(a, 2)); }},
    {"outsrc_calibration", MPU_OP_OUTSRC_CALIBRATION, "Sets an output's left and right calibration.",
     L(kOutCalibration), [](Args a) { return OutSourceCalibration(U16(a, 0), D(a, 1), D(a, 2)); }},
    {"outsrc_send_source", MPU_OP_OUTSRC_SEND_SOURCE, "Sets what an output sends, left and right.",
     L(kOutSendSource), [](Args a) { return OutSourceSendSource(U16(a, 0), U16(a, 1), U16(a, 2)); }},
    {"outsrc_format_options", MPU_OP_OUTSRC_FORMAT_OPTIONS, "Sets an output's format options.", L(kOutFormat),
     [](Args a) { return OutSourceFormatOptions(U16(a, 0), U16(a, 1)); }},
    {"outsrc_standard_params", MPU_OP_OUTSRC_STANDARD_PARAMS, "Asks for an output's parameters.", L(kOutputOnly),
     [](Args a) { return RequestOutSourceParams(U16(a, 0)); }},

    {"talkback_config", MPU_OP_TALKBACK_CONFIG, "Sets the talkback configuration.", L(kTalkback),
     [](Args a) { return TalkbackConfig(U16(a, 0), B(a, 1), U32(a, 2), I(a, 3), I(a, 4), I(a, 5), I(a, 6)); }},
    {"otb_control", MPU_OP_OTB_CONTROL, "Switches talkback to an output, bus or monitor.", L(kOtbControl),
     [](Args a) { return OTBControl(static_cast<OTBTarget>(a[0].Int), U16(a, 1), B(a, 2)); }},
    {"monitor_tb_config", MPU_OP_MONITOR_TB_CONFIG, "Sets a monitor's volume limits while talking.",
     L(kMonitorTb), [](Args a) { return MonitorTBConfig(U16(a, 0), I(a, 1), B(a, 2), I(a, 3)); }},
    {"monitor_volume", MPU_OP_MONITOR_VOLUME, "Sets a monitor's volume.", L(kMonitorGain),
     [](Args a) { return MonitorVolume(U16(a, 0), I(a, 1)); }},
    {"monitor_volume_adjust", MPU_OP_MONITOR_VOLUME_ADJUST, "Sets a monitor's volume adjustment.",
     L(kMonitorGain), [](Args a) { return MonitorVolumeAdjust(U16(a, 0), I(a, 1)); }},
    {"monitor_send_source", MPU_OP_MONITOR_SEND_SOURCE, "Sets what a monitor listens to.", L(kMonitorSource),
     [](Args a) { return MonitorSendSource(U16(a, 0), U16(a, 1)); }},
    {"monitor_grcu_group", MPU_OP_MONITOR_GRCU_GROUP, "Puts a monitor into the headphone group or out.",
     L(kMonitorGroup), [](Args a) { return MonitorGRCUGroup(U16(a, 0), B(a, 1)); }},
    {"cr_monitor_select", MPU_OP_CR_MONITOR_SELECT, "Selects the control-room preset.", L(kPresetOnly),
     [](Args a) { return CRMonitorSelect(U16(a, 0)); }},
    {"cr_monitor_apf", MPU_OP_CR_MONITOR_APF, "Switches the control room's APF.", L(kOnOnly),
     [](Args a) { return CRMonitorAPF(B(a, 0)); }},
    {"cr_monitor_split", MPU_OP_CR_MONITOR_SPLIT, "Switches the control room's split.", L(kOnOnly),
     [](Args a) { return CRMonitorSplit(B(a, 0)); }},
    {"cr_monitor_preview", MPU_OP_CR_MONITOR_PREVIEW, "Switches the control room's preview.", L(kOnOnly),
     [](Args a) { return CRMonitorPreview(B(a, 0)); }},
    {"cr_preset_source", MPU_OP_CR_PRESET_SOURCE, "Sets a control-room preset's source.", L(kPresetSource),
     [](Args a) { return CRPresetSource(U16(a, 0), U16(a, 1)); }},
    {"mixbus_limiter", MPU_OP_MIXBUS_LIMITER, "Sets a mix bus's main limiter.", L(kBusLimiter),
     [](Args a) { return MixBusLimiter(U16(a, 0), I(a, 1), B(a, 2), I(a, 3)); }},
    {"mixbus_config", MPU_OP_MIXBUS_CONFIG, "Sets a mix bus's mode (its master becomes none).", L(kBusConfig),
     [](Args a) { return MixBusConfig(U16(a, 0), I(a, 1)); }},
    {"mixbus_params", MPU_OP_MIXBUS_PARAMS, "Asks for a mix bus's parameters.", L(kBusOnly),
     [](Args a) { return RequestMixBusParams(U16(a, 0)); }},

    {"mcs_tally", MPU_OP_MCS_TALLY, "Sets a tally lamp of the media control surface.", L(kTally),
     [](Args a) { return MCSTally(U8(a, 0), U8(a, 1)); }},
    {"strip_edit_mode", MPU_OP_STRIP_EDIT_MODE, "Switches a strip's edit mode.", L(kStripEdit),
     [](Args a) { return StripEditMode(U16(a, 0), B(a, 1)); }},
    {"strip_assign_source", MPU_OP_STRIP_ASSIGN_SOURCE, "Assigns a source to a strip.", L(kStripSource),
     [](Args a) { return StripAssignSource(U16(a, 0), U16(a, 1)); }},
    {"strip_params", MPU_OP_STRIP_PARAMS, "Asks for a strip's parameters (255: every strip).", L(kStripOnly),
     [](Args a) { return RequestStripParams(U16(a, 0)); }},
    {"get_talkback_config", MPU_OP_GET_TALKBACK_CONFIG, "Asks for the talkback configuration.", kNoParams,
     [](Args) { return RequestTalkbackConfig(); }},
    {"get_otb_status", MPU_OP_GET_OTB_STATUS, "Asks whether talkback to an output, bus or monitor is on.",
     L(kOtbStatus), [](Args a) { return RequestOTBStatus(static_cast<OTBTarget>(a[0].Int), U16(a, 1)); }},
    {"mixer_stats", MPU_OP_MIXER_STATS, "Asks for the mixer statistics.", kNoParams,
     [](Args) { return RequestMixerStats(); }},
    {"monitor_params", MPU_OP_MONITOR_PARAMS, "Asks for the monitor parameters.", kNoParams,
     [](Args) { return RequestMonitorParams(); }},
    {"get_monitor_tb_config", MPU_OP_GET_MONITOR_TB_CONFIG, "Asks for a monitor's talkback volume limits.",
     L(kMonitorOnly), [](Args a) { return RequestMonitorTBConfig(U16(a, 0)); }},
    {"mixer_settings", MPU_OP_MIXER_SETTINGS, "Sets the mixer settings.", L(kMixerSettings),
     [](Args a) {
       // Argument 5 is the DTX bus mask (U16); 10 and 11 are bytes; the rest are signed values
       // passed as int.
       return MixerSettings(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4), U16(a, 5), I(a, 6), I(a, 7), I(a, 8),
                            I(a, 9), U8(a, 10), U8(a, 11));
     }},
    {"get_mixer_settings", MPU_OP_GET_MIXER_SETTINGS, "Asks for the mixer settings.", kNoParams,
     [](Args) { return RequestMixerSettings(); }},
    {"mixer_clock_source", MPU_OP_MIXER_CLOCK_SOURCE, "Chooses the internal or the external clock.", L(kClock),
     [](Args a) { return ClockSource(B(a, 0)); }},

    {"gpi_config", MPU_OP_GPI_CONFIG, "Configures a GPIO circuit's input.", L(kGpi),
     [](Args a) { return GPIConfig(U8(a, 0), U16(a, 1), B(a, 2), B(a, 3), I(a, 4)); }},
    {"gpo_config", MPU_OP_GPO_CONFIG, "Configures a GPIO circuit's output.", L(kGpo),
     [](Args a) { return GPOConfig(U8(a, 0), U16(a, 1), I(a, 2), B(a, 3), B(a, 4), B(a, 5), I(a, 6)); }},
    {"get_gpi_config", MPU_OP_GET_GPI_CONFIG, "Asks for a GPIO circuit's input configuration.", L(kCircuitOnly),
     [](Args a) { return RequestGPIConfig(U16(a, 0)); }},
    {"get_gpo_config", MPU_OP_GET_GPO_CONFIG, "Asks for a GPIO circuit's output configuration.", L(kCircuitOnly),
     [](Args a) { return RequestGPOConfig(U16(a, 0)); }},
    {"softfunc_control", MPU_OP_SOFTFUNC_CONTROL, "Switches a soft function.", L(kSoftFunction),
     [](Args a) { return SoftFunction(U16(a, 0), B(a, 1)); }},
    {"get_softfunc_in_status", MPU_OP_GET_SOFTFUNC_IN_STATUS, "Asks for a soft function's input status.",
     L(kSoftFunctionOnly), [](Args a) { return RequestSoftFunctionInStatus(U16(a, 0)); }},
    {"get_softfunc_out_status", MPU_OP_GET_SOFTFUNC_OUT_STATUS, "Asks for a soft function's output status.",
     L(kSoftFunctionOnly), [](Args a) { return RequestSoftFunctionOutStatus(U16(a, 0)); }},

    {"firmware_info", MPU_OP_FIRMWARE_INFO, "Asks for the firmware list.", kNoParams,
     [](Args) { return RequestFirmwareInfo(); }},
    {"health_info", MPU_OP_HEALTH_INFO, "Asks for the health report.", kNoParams,
     [](Args) { return RequestHealthInfo(); }},
    {"session", MPU_OP_SESSION, "Begins, renews or ends a session (bypasses the unit object's session state).",
     L(kSession), [](Args a) { return Session(B(a, 0), a[1].Int); }},
    {"host_ready", MPU_OP_HOST_READY, "Tells the unit that the host is ready.", kNoParams,
     [](Args) { return HostReady(); }},
    {"marker", MPU_OP_MARKER, "Sends a marker the unit echoes once it handled what came before.", L(kMarker),
     [](Args a) { return Marker(U32(a, 0), U32(a, 1), U32(a, 2)); }},
    {"config_store", MPU_OP_CONFIG_STORE, "Asks for the configuration version, or rewrites the configuration.",
     L(kConfigStore), [](Args a) { return ConfigStore(U16(a, 0)); }},
    {"mass_update", MPU_OP_MASS_UPDATE, "Begins or ends a mass update.", L(kMassUpdate),
     [](Args a) { return MassUpdate(B(a, 0), B(a, 1)); }},
    {"console_list", MPU_OP_CONSOLE_LIST, "Asks for the console list.", kNoParams,
     [](Args) { return RequestConsoleList(); }},
    {"console_list_write", MPU_OP_CONSOLE_LIST_WRITE, "Writes the console list (the unit reboots).",
     L(kConsoleList),
     [](Args a) {
       // Builds the whole list from the record argument; entries beyond the given count are left
       // as the message's defaults.
       TMPUConsoleListMessage list;
       const auto& items = a[0].Records;
       // At most kMaxEntries records pass the check, so the count fits and `i` stays within
       // `Consoles`.
       list.ConsoleCount = static_cast<std::uint8_t>(items.size());
       for (std::size_t i = 0; i < items.size(); ++i) {
         const auto& e = items[i];
         // Each record's fields were checked against kConsoleEntry, so the narrowing casts keep
         // their values.
         list.Consoles[i].StripCount = static_cast<std::uint8_t>(e[0].Int);
         list.Consoles[i].Location = static_cast<std::uint8_t>(e[1].Int);
         list.Consoles[i].Interface = static_cast<std::uint8_t>(e[2].Int);
         list.Consoles[i].PortNumber = static_cast<std::uint16_t>(e[3].Int);
         list.Consoles[i].ConsoleType = static_cast<std::uint8_t>(e[4].Int);
         list.Consoles[i].Brightness = static_cast<std::uint8_t>(e[5].Int);
       }
       return ConsoleListWrite(list);
     }},
    {"console_brightness", MPU_OP_CONSOLE_BRIGHTNESS, "Sets a console's brightness.", L(kBrightness),
     [](Args a) { return ConsoleBrightness(U8(a, 0), U8(a, 1)); }},
    {"power_control", MPU_OP_POWER_CONTROL, "Switches a rail of a power supply.", L(kPower),
     [](Args a) { return PowerRail(I(a, 0), I(a, 1), B(a, 2)); }},
    {"firmware_upload", MPU_OP_FIRMWARE_UPLOAD, "One step of a firmware upload (the firmware API runs whole ones).",
     L(kXfer),
     [](Args a) {
       // One helper serves upload and download, so the opcode is passed explicitly.
       return FirmwareXfer(MPU_OP_FIRMWARE_UPLOAD, TMPUFirmwareXferRequest{U8(a, 0), U8(a, 1), U8(a, 2), U8(a, 3)});
     }},
    {"firmware_download", MPU_OP_FIRMWARE_DOWNLOAD,
     "One step of a firmware download (the firmware API runs whole ones).", L(kXfer),
     [](Args a) {
       return FirmwareXfer(MPU_OP_FIRMWARE_DOWNLOAD, TMPUFirmwareXferRequest{U8(a, 0), U8(a, 1), U8(a, 2), U8(a, 3)});
     }},
    {"firmware_program", MPU_OP_FIRMWARE_PROGRAM, "One step of programming a staged firmware image.", L(kProgram),
     [](Args a) {
       // The four bytes come first; the timestamp starts at argument 4.
       TMPUFirmwareProgRequest r;
       r.FirmwareId = U8(a, 0);
       r.SourceId = U8(a, 1);
       r.SubRequest = U8(a, 2);
       r.DeviceId = U8(a, 3);
       r.Timestamp = Timestamp(a, 4);
       return FirmwareProgram(r);
     }},
    {"board_tag_read", MPU_OP_BOARD_TAG_READ, "Asks for a board's identification tag.", L(kTagRead),
     [](Args a) { return BoardTagRead(U8(a, 0), U8(a, 1)); }},
    {"board_tag_write", MPU_OP_BOARD_TAG_WRITE, "Writes a board's identification tag (after write_unlock).",
     L(kTagWrite),
     [](Args a) {
       // Texts were checked against the TMPUBoardTagMessage character limits and allowed
       // characters before reaching `Latin1`.
       TMPUBoardTagMessage t;
       t.BoardId = U8(a, 0);
       Latin1(a[1].Text, t.SerialNo);
       Latin1(a[2].Text, t.Revision);
       Latin1(a[3].Text, t.Batch);
       Latin1(a[4].Text, t.Manufacturer);
       Latin1(a[5].Text, t.QualityCheck);
       t.TimeStamp = Timestamp(a, 6);
       // device_id follows the six timestamp arguments 6..11.
       t.DeviceId = U8(a, 12);
       return BoardTagWrite(t);
     }},
    {"write_unlock", MPU_OP_WRITE_UNLOCK, "Unlocks writing the board tags.", L(kUnlock),
     [](Args a) { return WriteUnlock(U32(a, 0)); }},
    {"ab_direct_write", MPU_OP_AB_DIRECT_WRITE, "Writes audio-board registers.", L(kABWrite),
     [](Args a) { return ABDirectWrite(ABMessage(a, true)); }},
    {"ab_direct_read", MPU_OP_AB_DIRECT_READ, "Reads audio-board registers.", L(kABRead),
     [](Args a) { return ABDirectRead(ABMessage(a, false)); }},
};

// Plain decimal text of an integer, used in ranges and error messages.
std::string Number(std::int64_t v) { return std::to_string(v); }

// Steps of a decimal parameter as text: -25 with scale 10 is "-2.5".
std::string Steps(std::int64_t steps, std::int64_t scale) {
  // A scale of 1 needs no decimal point.
  if (scale == 1) return Number(steps);
  char buf[48];
  // One decimal place, matching the tenths scale: Steps(1, 10) gives "0.1".
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(steps) / static_cast<double>(scale));
  return buf;
}

// Adds the unit after a space only when there is one: "-32768..32767 dB" for a Gain, "0..65535"
// for a Word.
std::string WithUnit(std::string text, std::string_view unit) {
  if (!unit.empty()) text += " " + std::string(unit);
  return text;
}

// `%g` drops trailing zeros, so the error shows 2.55 as "2.55" rather than a fixed number of
// decimals.
std::string ValueText(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Prefixes the parameter name, giving messages such as "gain: 40000 is outside -32768..32767 dB".
std::string Fail(const ParamDef& p, const std::string& what) { return std::string(p.Name) + ": " + what; }

// Printable ASCII spans space to tilde; Latin1 admits every code from 0x01 to 0xFF, control
// characters included, but never 0. Any other Charset value allows nothing.
bool CharAllowed(char16_t c, Charset set) {
  switch (set) {
    case Charset::PrintableAscii: return c >= 0x20 && c <= 0x7E;
    case Charset::Latin1: return c >= 0x01 && c <= 0xFF;
  }
  return false;
}

}  // namespace

// The whole table, in declaration order.
std::span<const CommandDef> CommandTable() { return kCommands; }

// Linear search with an exact, case-sensitive comparison; the first entry of a name wins, and an
// unknown name gives nullptr.
const CommandDef* FindCommand(std::string_view name) {
  for (const CommandDef& c : kCommands)
    if (c.Name == name) return &c;
  return nullptr;
}

// Human-readable allowed values, such as "-3276.8..3276.7 dB in steps of 0.1" for a Tenths gain or
// "at most 8 characters of printable ASCII"; error messages embed it.
std::string RangeText(const ParamDef& p) {
  switch (p.Kind) {
    case ParamKind::Boolean: return "0 or 1";
    case ParamKind::Integer: return WithUnit(Number(p.Min) + ".." + Number(p.Max), p.Unit);
    case ParamKind::Decimal:
      return WithUnit(Steps(p.Min, p.Scale) + ".." + Steps(p.Max, p.Scale), p.Unit) + " in steps of " +
             Steps(1, p.Scale);
    case ParamKind::Text:
      return "at most " + Number(p.Max) + " characters" +
             (p.Chars == Charset::PrintableAscii ? " of printable ASCII" : " of ISO 8859-1");
    case ParamKind::IntegerList:
      return Number(static_cast<std::int64_t>(p.MinItems)) + ".." + Number(static_cast<std::int64_t>(p.MaxItems)) +
             " values, each " + Number(p.Min) + ".." + Number(p.Max);
    case ParamKind::RecordList:
      return Number(static_cast<std::int64_t>(p.MinItems)) + ".." + Number(static_cast<std::int64_t>(p.MaxItems)) +
             " records";
  }
  // Reached only for a ParamKind value outside the cases, giving empty text.
  return {};
}

// Returns an empty string when the argument fits, otherwise a message starting with the parameter
// name. Only the ArgValue field matching the kind is read.
std::string CheckArgument(const ParamDef& p, const ArgValue& a) {
  switch (p.Kind) {
    case ParamKind::Boolean:
      // Bounds of a Boolean are fixed here, not taken from Min and Max.
      if (a.Int != 0 && a.Int != 1) return Fail(p, Number(a.Int) + " is not 0 or 1");
      return {};
    case ParamKind::Integer:
      // Both bounds are inclusive.
      if (a.Int < p.Min || a.Int > p.Max) return Fail(p, Number(a.Int) + " is outside " + RangeText(p));
      return {};
    case ParamKind::Decimal: {
      // NaN and infinities are refused before rounding, since they would compare false against
      // both bounds.
      if (!std::isfinite(a.Real)) return Fail(p, "not a finite number");
      // The value is converted to wire steps: 2.5 dB with scale 10 is 25 steps. The range test
      // uses the rounded count, so 3276.7 gives 32767 and passes, while 3276.8 gives 32768 and
      // fails.
      const double steps = a.Real * static_cast<double>(p.Scale);
      const double whole = std::round(steps);
      if (whole < static_cast<double>(p.Min) || whole > static_cast<double>(p.Max))
        return Fail(p, ValueText(a.Real) + " is outside " + RangeText(p));
      // Between two steps the wire cannot say which is meant.
      if (std::fabs(steps - whole) > 1e-6) return Fail(p, ValueText(a.Real) + " is not a multiple of " + Steps(1, p.Scale));
      return {};
    }
    case ParamKind::Text: {
      // The length counts UTF-16 code units, checked before any character test.
      if (a.Text.size() > static_cast<std::size_t>(p.Max))
        return Fail(p, Number(static_cast<std::int64_t>(a.Text.size())) + " characters, " + RangeText(p) + " allowed");
      for (char16_t c : a.Text)
        if (!CharAllowed(c, p.Chars))
          return Fail(p, "character U+" + [c] {
            char buf[8];
            std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(c));
            return std::string(buf);
          }() + " is not allowed (" + RangeText(p) + ")");
      return {};
    }
    case ParamKind::IntegerList: {
      // List length is checked against inclusive MinItems and MaxItems before the elements are.
      if (a.Ints.size() < p.MinItems || a.Ints.size() > p.MaxItems)
        return Fail(p, Number(static_cast<std::int64_t>(a.Ints.size())) + " values, " + RangeText(p) + " allowed");
      // The first element out of range is reported with its index: "values: [3] 70000 is outside
      // 0..65535".
      for (std::size_t i = 0; i < a.Ints.size(); ++i)
        if (a.Ints[i] < p.Min || a.Ints[i] > p.Max)
          return Fail(p, "[" + Number(static_cast<std::int64_t>(i)) + "] " + Number(a.Ints[i]) + " is outside " +
                             Number(p.Min) + ".." + Number(p.Max));
      return {};
    }
    case ParamKind::RecordList: {
      // Record count is checked like a list's length.
      if (a.Records.size() < p.MinItems || a.Records.size() > p.MaxItems)
        return Fail(p, Number(static_cast<std::int64_t>(a.Records.size())) + " records, " + RangeText(p) + " allowed");
      for (std::size_t i = 0; i < a.Records.size(); ++i) {
        const auto& record = a.Records[i];
        // A record must have exactly one value per field of `Items`; a short record would
        // otherwise be indexed past its end.
        if (record.size() != p.Items.size()) return Fail(p, "[" + Number(static_cast<std::int64_t>(i)) + "] has the wrong fields");
        // Each field is checked recursively, and the error gains a path: "consoles[2].brightness:
        // 9 is outside 0..7".
        for (std::size_t f = 0; f < record.size(); ++f)
          if (std::string e = CheckArgument(p.Items[f], record[f]); !e.empty())
            return std::string(p.Name) + "[" + Number(static_cast<std::int64_t>(i)) + "]." + e;
      }
      return {};
    }
  }
  return {};
}

// The argument count is checked first, so every later index within the parameter list is valid.
// Then each argument is checked in order, and the first error is returned: "insrc_pan takes 2
// arguments, not 3".
std::string CheckArguments(const CommandDef& c, std::span<const ArgValue> args) {
  if (args.size() != c.Params.size())
    return std::string(c.Name) + " takes " + Number(static_cast<std::int64_t>(c.Params.size())) + " arguments, not " +
           Number(static_cast<std::int64_t>(args.size()));
  for (std::size_t i = 0; i < args.size(); ++i)
    if (std::string e = CheckArgument(c.Params[i], args[i]); !e.empty()) return e;
  return {};
}

// On success the error string is left empty and the frame replaced by the builder's result. On
// failure the frame is cleared so no stale command survives a failed call. `Build` runs only after
// the check, which its unchecked accessor casts depend on.
bool BuildCommand(const CommandDef& c, std::span<const ArgValue> args, TMPUCommandMsg& frame, std::string& error) {
  error = CheckArguments(c, args);
  if (!error.empty()) {
    frame.Clear();
    return false;
  }
  frame = c.Build(args);
  return true;
}

}  // namespace mpu::cmd
