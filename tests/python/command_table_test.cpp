// The command description table against the command builder, byte for
// byte, and its parameters against the ranges it promises; the report unit
// table against the frame decoder's field paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "protocol/command_table.h"
#include "protocol/commands.h"
#include "protocol/frame_decoder.h"
#include "protocol/mixer_types.h"
#include "protocol/opcodes.h"
#include "protocol/report_units.h"

namespace mpu::cmd {
namespace {

// Checks the command description table from both sides. Building a frame from an argument list
// must give the same bytes as calling the matching builder directly, and every opcode the host
// sends must have exactly one table entry named after it. Parameter definitions are checked for
// spelling, uniqueness and ranges, and bad arguments must be refused with a message that names the
// parameter and leaves the frame empty. Cases gives one valid argument list per command, and the
// later tests reuse it as a base, changing one argument at a time. The last two tests check report
// unit paths against the fields the frame decoder emits.
ArgValue I(std::int64_t v) { return ArgValue::Integer(v); }
ArgValue D(double v) { return ArgValue::Decimal(v); }
ArgValue S(std::u16string v) { return ArgValue::String(std::move(v)); }
// Sets only the Ints member of a default ArgValue, which is the list form that ab_direct_write's
// values take.
ArgValue Ints(std::vector<std::int64_t> v) {
  ArgValue a;
  a.Ints = std::move(v);
  return a;
}

// Name is the table's command name; Args are the values as the table takes them; Expected is the
// frame the builder gives for the same values.
struct Case {
  const char* Name;
  std::vector<ArgValue> Args;
  TMPUCommandMsg Expected;
};

// The six integers that follow in the firmware_program and board_tag_write cases repeat these
// fields in this order, so the two must change together.
TMPUTimestampTag Stamp() {
  TMPUTimestampTag t;
  t.Year = 2026;
  t.Month = 3;
  t.Day = 14;
  t.Hour = 15;
  t.Minute = 9;
  t.Second = 26;
  return t;
}

// Manufacturer holds the single byte 0xE9 here, while the board_tag_write case passes U+00E9, so
// the frames compare equal only if the table writes that character as that one byte.
TMPUBoardTagMessage Tag() {
  TMPUBoardTagMessage t;
  t.BoardId = 17;
  const std::string serial = "SN-1", revision = "C2", batch = "B7", maker = "Mak\xe9", qc = "QC";
  std::copy(serial.begin(), serial.end(), t.SerialNo.begin());
  std::copy(revision.begin(), revision.end(), t.Revision.begin());
  std::copy(batch.begin(), batch.end(), t.Batch.begin());
  std::copy(maker.begin(), maker.end(), t.Manufacturer.begin());
  std::copy(qc.begin(), qc.end(), t.QualityCheck.begin());
  t.TimeStamp = Stamp();
  t.DeviceId = 3;
  return t;
}

// Must stay in step with ConsoleArgs: each inner vector there lists StripCount, Location,
// Interface, PortNumber, ConsoleType and Brightness in this order.
TMPUConsoleListMessage Consoles() {
  TMPUConsoleListMessage l;
  l.ConsoleCount = 2;
  l.Consoles[0] = {.StripCount = 16, .Location = 2, .Interface = 1, .PortNumber = 5004, .ConsoleType = 2, .Brightness = 5};
  l.Consoles[1] = {.StripCount = 4, .Location = 3, .Interface = 2, .PortNumber = 7, .ConsoleType = 1, .Brightness = 1};
  return l;
}

// Index 5 of each record is the brightness, which the refusal test later pushes out of range.
std::vector<std::vector<ArgValue>> ConsoleArgs() {
  return {{I(16), I(2), I(1), I(5004), I(2), I(5)}, {I(4), I(3), I(2), I(7), I(1), I(1)}};
}

// The ab_direct_write case passes only the address and a three-value list, so its frame matches
// only if the table takes Count from the list length.
TMPUABDirectMessage ABWrite() {
  TMPUABDirectMessage m;
  m.Address = 0x8123;
  m.Count = 3;
  m.Values[0] = 7;
  m.Values[1] = 0xBEEF;
  m.Values[2] = 9;
  return m;
}

// Every command once, each argument a value of its own, so that two
// arguments handed over in the wrong order show in the bytes.
std::vector<Case> Cases() {
  // The whole console list travels as one ArgValue through Records, because console_list_write's
  // single parameter is a record list.
  ArgValue consoles;
  consoles.Records = ConsoleArgs();
  // Only Address and Count are set, which are the two arguments the ab_direct_read case passes.
  TMPUABDirectMessage read;
  read.Address = 0x0456;
  read.Count = 12;
  // Some names lead to a builder of another name, and some integers stand for enum values:
  // insrc_bus_routing with 12 and 1 must equal InSourcePFL, the 3 of insrc_filter must be
  // FilterBand::HF, and the first arguments of otb_control and get_otb_status (2 and 3) must be
  // OTBTarget::MixBus and OTBTarget::Monitor. Marker's 4000000000 and session's large negative
  // value exercise widths beyond 32-bit signed.
  return {
      {"insrc_label", {I(3), S(u"Pres 1"), S(u"Presenter one")}, InSourceLabel(3, u"Pres 1", u"Presenter one")},
      {"insrc_system_gain", {I(4), I(-12), I(30)}, InSourceSystemGain(4, -12, 30)},
      {"insrc_calibration", {I(5), D(-2.5), D(1.3)}, InSourceCalibration(5, -2.5, 1.3)},
      {"insrc_channel_mode", {I(6), I(3), I(1), I(0)}, InSourceChannelMode(6, 3, true, false)},
      {"insrc_phantom", {I(7), I(1)}, InSourcePhantom(7, true)},
      {"insrc_location", {I(8), I(2)}, InSourceLocation(8, 2)},
      {"insrc_filter", {I(9), I(3), I(8000), I(1), I(1), D(2.7), I(-6)},
       InSourceBandFilter(9, FilterBand::HF, 8000, true, true, 2.7, -6)},
      {"insrc_routing_trigger", {I(10), I(1), I(2), I(0x0105), I(1), I(0x0A0B)},
       InSourceRoutingTrigger(10, 1, 2, 0x0105, 1, 0x0A0B)},
      {"insrc_fader", {I(1), I(-10)}, InSourceFader(1, -10)},
      {"insrc_gain_trim", {I(11), I(-4)}, InSourceGainTrim(11, -4)},
      {"insrc_pan", {I(12), I(-20)}, InSourcePan(12, -20)},
      {"insrc_aux_send", {I(13), I(-15), I(1)}, InSourceAuxSend(13, -15, 1)},
      {"insrc_bus_routing", {I(14), I(12), I(1)}, InSourcePFL(14, true)},
      {"insrc_routing_mask", {I(15), I(0x0F0F)}, InSourceRoutingMask(15, 0x0F0F)},
      {"insrc_on", {I(16), I(1)}, InSourceOn(16, true)},
      {"insrc_control_options", {I(17), I(1), I(0), I(1), I(0), I(0), I(1)},
       InSourceControlOptions(17, true, false, true, false, false, true)},
      {"insrc_limiter", {I(18), I(-3), I(1), I(40)}, InSourceLimiter(18, -3, true, 40)},
      {"insrc_compressor", {I(19), I(-20), I(1), I(6), I(4), I(10), I(50)},
       InSourceCompressor(19, -20, true, 6, 4, 10, 50)},
      {"insrc_indicator", {I(20), I(1)}, InSourceIndicator(20, 1)},
      {"insrc_source_mode", {I(21), I(3)}, InSourceSourceMode(21, 3)},
      {"insrc_standard_params", {I(22)}, RequestInSourceParams(22)},
      {"insrc_processing_params", {I(23)}, RequestInSourceProcessingParams(23)},
      {"insrc_strip_id", {I(24)}, RequestInSourceStripId(24)},
      {"outsrc_gain", {I(25), I(-3), I(6)}, OutSourceGain(25, -3, 6)},
      {"outsrc_calibration", {I(26), D(0.5), D(-1.5)}, OutSourceCalibration(26, 0.5, -1.5)},
      {"outsrc_send_source", {I(27), I(128), I(129)}, OutSourceSendSource(27, 128, 129)},
      {"outsrc_format_options", {I(28), I(3)}, OutSourceFormatOptions(28, 3)},
      {"outsrc_standard_params", {I(29)}, RequestOutSourceParams(29)},
      {"talkback_config", {I(18), I(1), I(0x0201), I(-6), I(-40), I(-12), I(-3)},
       TalkbackConfig(18, true, 0x0201, -6, -40, -12, -3)},
      {"otb_control", {I(2), I(5), I(1)}, OTBControl(OTBTarget::MixBus, 5, true)},
      {"monitor_tb_config", {I(1), I(-6), I(1), I(-30)}, MonitorTBConfig(1, -6, true, -30)},
      {"monitor_volume", {I(2), I(-18)}, MonitorVolume(2, -18)},
      {"monitor_volume_adjust", {I(3), I(-2)}, MonitorVolumeAdjust(3, -2)},
      {"monitor_send_source", {I(4), I(130)}, MonitorSendSource(4, 130)},
      {"monitor_grcu_group", {I(5), I(1)}, MonitorGRCUGroup(5, true)},
      {"cr_monitor_select", {I(3)}, CRMonitorSelect(3)},
      {"cr_monitor_apf", {I(1)}, CRMonitorAPF(true)},
      {"cr_monitor_split", {I(1)}, CRMonitorSplit(true)},
      {"cr_monitor_preview", {I(1)}, CRMonitorPreview(true)},
      {"cr_preset_source", {I(4), I(131)}, CRPresetSource(4, 131)},
      {"mixbus_limiter", {I(2), I(-1), I(1), I(30)}, MixBusLimiter(2, -1, true, 30)},
      {"mixbus_config", {I(6), I(1)}, MixBusConfig(6, 1)},
      {"mixbus_params", {I(7)}, RequestMixBusParams(7)},
      {"mcs_tally", {I(9), I(2)}, MCSTally(9, 2)},
      {"strip_edit_mode", {I(3), I(1)}, StripEditMode(3, true)},
      {"strip_assign_source", {I(4), I(35)}, StripAssignSource(4, 35)},
      {"strip_params", {I(255)}, RequestStripParams(255)},
      {"get_talkback_config", {}, RequestTalkbackConfig()},
      {"get_otb_status", {I(3), I(9)}, RequestOTBStatus(OTBTarget::Monitor, 9)},
      {"mixer_stats", {}, RequestMixerStats()},
      {"monitor_params", {}, RequestMonitorParams()},
      {"get_monitor_tb_config", {I(2)}, RequestMonitorTBConfig(2)},
      {"mixer_settings", {I(-30), I(12), I(20), I(10), I(-6), I(3), I(45), I(55), I(70), I(80), I(2), I(1)},
       MixerSettings(-30, 12, 20, 10, -6, 3, 45, 55, 70, 80, 2, 1)},
      {"get_mixer_settings", {}, RequestMixerSettings()},
      {"mixer_clock_source", {I(1)}, ClockSource(true)},
      {"gpi_config", {I(5), I(22), I(1), I(0), I(131)}, GPIConfig(5, 22, true, false, 131)},
      {"gpo_config", {I(6), I(23), I(500), I(1), I(0), I(1), I(140)}, GPOConfig(6, 23, 500, true, false, true, 140)},
      {"get_gpi_config", {I(7)}, RequestGPIConfig(7)},
      {"get_gpo_config", {I(8)}, RequestGPOConfig(8)},
      {"softfunc_control", {I(3), I(1)}, SoftFunction(3, true)},
      {"get_softfunc_in_status", {I(4)}, RequestSoftFunctionInStatus(4)},
      {"get_softfunc_out_status", {I(5)}, RequestSoftFunctionOutStatus(5)},
      {"firmware_info", {}, RequestFirmwareInfo()},
      {"health_info", {}, RequestHealthInfo()},
      {"session", {I(1), I(-1234567890123LL)}, Session(true, -1234567890123LL)},
      {"host_ready", {}, HostReady()},
      {"marker", {I(4000000000LL), I(2), I(3)}, Marker(4000000000u, 2, 3)},
      {"config_store", {I(3)}, ConfigStore(3)},
      {"mass_update", {I(1), I(1)}, MassUpdate(true, true)},
      {"console_list", {}, RequestConsoleList()},
      {"console_list_write", {consoles}, ConsoleListWrite(Consoles())},
      {"console_brightness", {I(1), I(6)}, ConsoleBrightness(1, 6)},
      {"power_control", {I(2), I(3), I(1)}, PowerRail(2, 3, true)},
      {"firmware_upload", {I(33), I(128), I(2), I(1)},
       FirmwareXfer(MPU_OP_FIRMWARE_UPLOAD, TMPUFirmwareXferRequest{33, 128, 2, 1})},
      {"firmware_download", {I(17), I(0), I(4), I(0)},
       FirmwareXfer(MPU_OP_FIRMWARE_DOWNLOAD, TMPUFirmwareXferRequest{17, 0, 4, 0})},
      {"firmware_program", {I(33), I(128), I(1), I(2), I(2026), I(3), I(14), I(15), I(9), I(26)},
       FirmwareProgram(TMPUFirmwareProgRequest{33, 128, 1, Stamp(), 2})},
      {"board_tag_read", {I(17), I(3)}, BoardTagRead(17, 3)},
      {"board_tag_write",
       {I(17), S(u"SN-1"), S(u"C2"), S(u"B7"), S(u"Mak\u00e9"), S(u"QC"), I(2026), I(3), I(14), I(15), I(9), I(26), I(3)},
       BoardTagWrite(Tag())},
      {"write_unlock", {I(0xA5A5A5A5LL)}, WriteUnlock(0xA5A5A5A5u)},
      {"ab_direct_write", {I(0x8123), Ints({7, 0xBEEF, 9})}, ABDirectWrite(ABWrite())},
      {"ab_direct_read", {I(0x0456), I(12)}, ABDirectRead(read)},
  };
}

// Builds each case through the table and compares the whole frame. It then requires every table
// entry to appear among the case names, so a command added to the table without a case fails here.
TEST(CommandTable, GivesTheBuildersBytesForEveryCommand) {
  std::set<std::string> covered;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.Name);
    const CommandDef* def = FindCommand(c.Name);
    ASSERT_NE(def, nullptr);
    TMPUCommandMsg frame;
    std::string error;
    // ASSERT leaves the whole test on the first failed build, so the coverage loop below then does
    // not run.
    ASSERT_TRUE(BuildCommand(*def, c.Args, frame, error)) << error;
    EXPECT_EQ(frame, c.Expected);
    covered.insert(c.Name);
  }
  for (const CommandDef& def : CommandTable()) EXPECT_TRUE(covered.count(std::string(def.Name))) << def.Name << " has no case";
}

// Counts table entries per opcode while checking each entry against the command opcode catalogue.
// An opcode called MPU_OP_INSRC_FADER, for instance, must be named insrc_fader.
TEST(CommandTable, HasOneCommandPerOpcodeTheHostSendsNamedAfterIt) {
  std::map<std::uint8_t, int> count;
  for (const CommandDef& def : CommandTable()) {
    ++count[def.Opcode];
    const OpcodeInfo* info = FindCommandOpcode(def.Opcode);
    ASSERT_NE(info, nullptr) << def.Name;
    // Seven is the length of the MPU_OP_ prefix, which every catalogued name is taken to carry.
    std::string expected(info->Name.substr(7));  // without MPU_OP_
    std::transform(expected.begin(), expected.end(), expected.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(def.Name, expected);
    EXPECT_FALSE(def.Summary.empty()) << def.Name;
  }
  // Opcodes the host only receives are skipped. For the others, operator[] yields 0 when no entry
  // exists, so both a missing command and a duplicate show as a count other than 1.
  for (const OpcodeInfo& info : OpcodeCatalogue()) {
    if (!SentByHost(info.Dir)) continue;
    EXPECT_EQ(count[info.Number], 1) << info.Name;
  }
}

// Each parameter: snake_case, unique in its command, a sane range.
TEST(CommandTable, ParametersAreKeywordsWithRanges) {
  // The lambda takes itself as self because a lambda cannot name itself. This lets it apply the
  // same rules to the items of a RecordList parameter, and their trace shows the command name with
  // the item name.
  auto check = [](const CommandDef& def, std::span<const ParamDef> params, auto& self) -> void {
    std::set<std::string_view> names;
    for (const ParamDef& p : params) {
      SCOPED_TRACE(std::string(def.Name) + "." + std::string(p.Name));
      // insert returns false in second for a name already seen in the same parameter list.
      EXPECT_TRUE(names.insert(p.Name).second);
      EXPECT_FALSE(p.Name.empty());
      // Allows only lowercase ASCII letters, digits and underscores; the first character is not
      // checked separately.
      EXPECT_TRUE(std::all_of(p.Name.begin(), p.Name.end(),
                              [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }));
      // Applies to every kind, not only whole numbers.
      EXPECT_LE(p.Min, p.Max);
      EXPECT_FALSE(p.Meaning.empty());
      if (p.Kind == ParamKind::RecordList) self(def, p.Items, self);
    }
  };
  for (const CommandDef& def : CommandTable()) check(def, def.Params, check);
}

// Every whole-number parameter takes its bounds and refuses one beyond
// them, naming itself and its range.
TEST(CommandTable, RefusesValuesBeyondEachRangeNamingTheParameter) {
  // Starts from each case's valid arguments and replaces one integer or boolean at a time, so any
  // error can only come from that argument. Parameters inside records and lists are not tried
  // here.
  for (const Case& c : Cases()) {
    const CommandDef& def = *FindCommand(c.Name);
    for (std::size_t i = 0; i < def.Params.size(); ++i) {
      const ParamDef& p = def.Params[i];
      if (p.Kind != ParamKind::Integer && p.Kind != ParamKind::Boolean) continue;
      SCOPED_TRACE(std::string(def.Name) + "." + std::string(p.Name));
      std::vector<ArgValue> args = c.Args;
      // Both ends of the range must pass, and an empty string means no complaint.
      for (std::int64_t ok : {p.Min, p.Max}) {
        args[i] = I(ok);
        EXPECT_EQ(CheckArguments(def, args), "");
      }
      // Adding one to INT64_MAX would overflow, so a parameter open at the top has no value above
      // it to try.
      if (p.Max < INT64_MAX) {
        args[i] = I(p.Max + 1);
        const std::string e = CheckArguments(def, args);
        // The message must start the parameter's part as "name:", the same form the refusal texts
        // use.
        EXPECT_NE(e.find(std::string(p.Name) + ":"), std::string::npos) << e;
        EXPECT_NE(e.find(RangeText(p)), std::string::npos) << e;
      }
      // Below the minimum only some error is required, not a particular wording.
      if (p.Min > INT64_MIN) {
        args[i] = I(p.Min - 1);
        EXPECT_NE(CheckArguments(def, args), "");
      }
    }
  }
}

// Each refusal takes the matching case, replaces one argument and expects BuildCommand to fail
// with a message containing Says.
TEST(CommandTable, RefusesAmbiguousDecimalsTextsAndLists) {
  struct Refusal {
    const char* Command;
    std::size_t Arg;
    ArgValue Value;
    const char* Says;
  };
  ArgValue tooManyConsoles;
  // Nine copies of a valid record, so only the record count can be wrong.
  tooManyConsoles.Records.assign(9, ConsoleArgs()[0]);
  ArgValue badConsole;
  badConsole.Records = ConsoleArgs();
  badConsole.Records[1][5] = I(8);  // brightness 0..7
  // A quiet NaN must be refused as not finite, not compared against the range.
  ArgValue nan = D(std::nan(""));
  // The index in the list message, [1], and the record path consoles[1].brightness show that
  // errors inside lists name the exact element. Of the two console records, only the second is
  // changed.
  const Refusal refusals[] = {
      // Between two tenths the wire cannot say which is meant.
      {"insrc_calibration", 1, D(-2.55), "calibration_left: -2.55 is not a multiple of 0.1"},
      {"insrc_calibration", 2, D(3276.8), "calibration_right: 3276.8 is outside -3276.8..3276.7 dB"},
      {"insrc_filter", 5, nan, "q: not a finite number"},
      {"insrc_label", 1, S(u"123456789"), "short_label: 9 characters"},
      {"insrc_label", 2, S(u"caf\u00e9"), "long_label: character U+00E9"},
      {"board_tag_write", 4, S(u"\u0141odz"), "manufacturer: character U+0141"},
      {"ab_direct_write", 1, Ints({}), "values: 0 values"},
      {"ab_direct_write", 1, Ints(std::vector<std::int64_t>(33, 1)), "values: 33 values"},
      {"ab_direct_write", 1, Ints({1, 65536}), "values: [1] 65536 is outside 0..65535"},
      {"console_list_write", 0, tooManyConsoles, "consoles: 9 records"},
      {"console_list_write", 0, badConsole, "consoles[1].brightness: 8 is outside 0..7"},
      {"insrc_on", 1, I(2), "on: 2 is not 0 or 1"},
  };
  // Copied once, so every refusal starts from the same unchanged arguments.
  const std::vector<Case> cases = Cases();
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(std::string(r.Command) + " " + r.Says);
    const auto c = std::find_if(cases.begin(), cases.end(), [&](const Case& x) { return std::string(x.Name) == r.Command; });
    ASSERT_NE(c, cases.end());
    std::vector<ArgValue> args = c->Args;
    args[r.Arg] = r.Value;
    // The frame starts out filled with valid bytes, so it ends up empty only if BuildCommand
    // clears it when it refuses.
    TMPUCommandMsg frame = c->Expected;
    std::string error;
    EXPECT_FALSE(BuildCommand(*FindCommand(r.Command), args, frame, error));
    EXPECT_NE(error.find(r.Says), std::string::npos) << error;
    EXPECT_EQ(frame, TMPUCommandMsg{});  // no frame to send by mistake
  }
  // A wrong number of arguments is refused too.
  EXPECT_NE(CheckArguments(*FindCommand("insrc_fader"), std::vector<ArgValue>{I(1)}), "");
}

// An empty [] in a pattern matches a decimal index in brackets. A literal [] or a non-digit index
// does not match, and the whole path must match, so GainLeft and a trailing x both fail.
TEST(ReportUnits, PathPatterns) {
  struct P {
    const char* Pattern;
    const char* Path;
    bool Matches;
  };
  for (const P& p : {P{"Gain", "Gain", true}, P{"Gain", "GainLeft", false}, P{"PSU_Info[].Humidity", "PSU_Info[2].Humidity", true},
                     P{"PSU_Info[].Humidity", "PSU_Info[].Humidity", false}, P{"PSU_Info[].Humidity", "PSU_Info[x].Humidity", false},
                     P{"VolumeAdj[]", "VolumeAdj[19]", true}, P{"VolumeAdj[]", "VolumeAdj[19]x", false},
                     P{"Limiter.Threshold", "Limiter.Threshold", true}})
    EXPECT_EQ(ReportPathMatches(p.Pattern, p.Path), p.Matches) << p.Pattern << " ~ " << p.Path;
}

// Every unit names a field the decoder gives for a report of its opcode
// (a misspelt path would scale nothing).
TEST(ReportUnits, EveryPathIsAFieldOfItsReport) {
  // For each unit, decodes a frame of that opcode with a full-length payload. It then rebuilds
  // every field's path from the decoder's flat field list and looks for an integer field the
  // unit's pattern matches.
  for (const ReportUnit& u : ReportUnits()) {
    SCOPED_TRACE(std::string(ReportOpcodeName(u.Opcode)) + " " + std::string(u.Path));
    TMPUResponseMsg frame;
    frame.SetOpcode(u.Opcode);
    frame.SetPayloadLen(TMPUResponseMsg::kPayloadSize);
    const DecodedFrame d = DecodeControlFrame(false, frame.Bytes());
    std::vector<std::string> stack;
    bool found = false;
    std::vector<bool> isList;
    for (const DecodedField& f : d.Fields) {
      // Resizing to the field's Depth drops the containers that have ended, which relies on fields
      // coming depth first, with Depth counting enclosing records and arrays.
      stack.resize(static_cast<std::size_t>(f.Depth));
      isList.resize(static_cast<std::size_t>(f.Depth));
      // A record child is joined with a dot and an array child without one. So a record Limiter
      // with a field Threshold gives Limiter.Threshold, and an element named [19] under array
      // VolumeAdj gives VolumeAdj[19].
      const std::string path =
          stack.empty() ? f.Name : (isList.back() ? stack.back() + f.Name : stack.back() + "." + f.Name);
      // Only integer fields count, so a pattern that matches just a record or array name is still
      // reported as not found.
      if (f.Kind == DecodedField::Type::Integer && ReportPathMatches(u.Path, path)) found = true;
      if (f.Kind == DecodedField::Type::Record || f.Kind == DecodedField::Type::Array) {
        stack.push_back(path);
        isList.push_back(f.Kind == DecodedField::Type::Array);
      }
    }
    EXPECT_TRUE(found);
    // Report values are divided by the Divisor, so zero or a negative value is refused.
    EXPECT_GT(u.Divisor, 0);
    EXPECT_FALSE(u.Unit.empty());
  }
  // The same field name scales by opcode: calibration GainLeft is in tenths, system gain GainLeft
  // is whole, and pan's Value has no unit entry, so the lookup returns an empty optional.
  EXPECT_EQ(FindReportUnit(MPU_OP_INSRC_CALIBRATION, "GainLeft")->Divisor, 10);
  EXPECT_EQ(FindReportUnit(MPU_OP_INSRC_SYSTEM_GAIN, "GainLeft")->Divisor, 1);
  EXPECT_FALSE(FindReportUnit(MPU_OP_INSRC_PAN, "Value").has_value());
}

}  // namespace
}  // namespace mpu::cmd
