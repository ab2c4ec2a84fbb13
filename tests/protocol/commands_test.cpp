// The command builder, frame by frame: every function of mpu::cmd against
// the bytes its record layout prescribes. Each row gives the call and the
// exact frame prefix written out by hand from the layout (header, then the
// payload at its offsets, little-endian); every byte after it must be zero.
#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/commands.h"

namespace mpu {
namespace {

using ByteVec = std::vector<std::uint8_t>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Expected bytes in a small notation: hex byte pairs ("0B00" is 0x0B 0x00),
// "HH*N" for N bytes HH, 'text' for ASCII characters, and one "|" that must
// stand right after the four header bytes.
ByteVec ParseBytes(std::string_view s) {
  ByteVec out;
  bool header = false;
  // Maps one hex digit to its value. Decimal digits map directly, and letters are upper-cased
  // first, so "ee" and "EE" both give 0xEE.
  auto hex = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10; };
  std::size_t i = 0;
  // Each branch moves i past what it consumed, so the loop ends once the whole string has been
  // read.
  while (i < s.size()) {
    const char c = s[i];
    // Spaces only separate tokens and add no bytes, so "0B 00" and "0B00" parse to the same two
    // bytes.
    if (c == ' ') {
      ++i;
    } else if (c == '|') {
      // The mark adds no byte. It only checks that exactly four bytes were written before it, so a
      // misplaced or second mark in a row with a payload fails the row.
      EXPECT_EQ(out.size(), 4u) << "header is not four bytes in: " << s;
      // Recorded so the check after the loop can fail a row that has no mark at all, including
      // header-only rows such as "54 01 00 00 |".
      header = true;
      ++i;
    } else if (c == '\'') {
      // Text runs to the next quote, and every character in between is pushed as its raw byte.
      // There is no escape, so a quote cannot appear inside text, and '' adds nothing.
      const std::size_t end = s.find('\'', i + 1);
      if (end == std::string_view::npos) {
        // An unclosed quote stops parsing, so the bytes parsed so far are returned with a failure
        // already recorded.
        ADD_FAILURE() << "unclosed text in: " << s;
        break;
      }
      for (std::size_t k = i + 1; k < end; ++k) out.push_back(static_cast<std::uint8_t>(s[k]));
      i = end + 1;
    } else {
      // A token ends at the next space, mark or quote, so "00*3'X'" splits into the run "00*3" and
      // the text 'X'.
      std::size_t end = s.find_first_of(" |'", i);
      if (end == std::string_view::npos) end = s.size();
      const std::string_view token = s.substr(i, end - i);
      // A star marks a run: exactly two hex digits, then a decimal count. For example, "00*72"
      // appends seventy-two zero bytes and "58*36" appends thirty-six 0x58 bytes.
      const std::size_t star = token.find('*');
      if (star != std::string_view::npos) {
        // The star must sit at index 2, otherwise the byte value would not be a single hex pair.
        EXPECT_EQ(star, 2u) << "bad run " << token;
        const auto b = static_cast<std::uint8_t>(hex(token[0]) * 16 + hex(token[1]));
        // The count goes through std::stoul, so a non-numeric count throws instead of reporting a
        // test failure.
        out.insert(out.end(), std::stoul(std::string(token.substr(star + 1))), b);
      } else {
        // Plain tokens are read two digits at a time in written order, so "FF7F" gives 0xFF then
        // 0x7F, which is 0x7FFF read little-endian.
        EXPECT_EQ(token.size() % 2, 0u) << "odd hex token " << token;
        for (std::size_t k = 0; k + 1 < token.size(); k += 2)
          out.push_back(static_cast<std::uint8_t>(hex(token[k]) * 16 + hex(token[k + 1])));
      }
      // i is left on the delimiter, so the next pass of the loop handles the space, mark or quote.
      i = end;
    }
  }
  EXPECT_TRUE(header) << "no header mark in: " << s;
  return out;
}

// One table entry: the call's source text for failure messages, the frame that call produced, and
// the expected prefix in ParseBytes notation.
struct Row {
  const char* Call;
  TMPUCommandMsg Frame;
  const char* Bytes;
};

// The call is stringized for the label and also evaluated once, when the table is first built.
// Commas inside the call's own parentheses do not split the macro arguments.
#define ROW(call, bytes) Row{#call, call, bytes}

// Fixed-width text field filled byte for byte, without any terminator rule.
template <std::size_t N>
wire::Chars<N> Text(std::string_view s) {
  // Value-initialised, so every byte past the copied text is zero.
  wire::Chars<N> out{};
  // Copies at most N characters. A string of exactly N characters fills the field with no zero
  // byte, and a longer one is cut at N.
  for (std::size_t i = 0; i < s.size() && i < N; ++i) out[i] = static_cast<std::uint8_t>(s[i]);
  return out;
}

// A list with two filled entries; the later entries keep their defaults. PortNumber 0x1234 is
// expected as bytes 34 12, and 5000 (0x1388) as 88 13.
TMPUConsoleListMessage TwoConsoles() {
  TMPUConsoleListMessage list;
  list.ConsoleCount = 2;
  list.Consoles[0] = {.ConsoleId = 0, .StripCount = 8, .Location = MPU_LOCATION_ST1, .Interface = MPU_CONSOLE_INTF_USB,
                      .PortNumber = 0x1234, .ConsoleType = MPU_CONSOLE_TYPE_FENDRAL, .Brightness = 7};
  list.Consoles[1] = {.ConsoleId = 1, .StripCount = 4, .Location = MPU_LOCATION_CR2, .Interface = MPU_CONSOLE_INTF_LAN,
                      .PortNumber = 5000, .ConsoleType = MPU_CONSOLE_TYPE_VESTREL, .Brightness = 3};
  return list;
}

// The same list as the MPU reports it: answer-only header bytes, stray
// reserved bytes, ids out of order and a stale entry past ConsoleCount.
TMPUConsoleListMessage TwoConsolesAsReported() {
  // Starts from TwoConsoles and changes only what the builder must ignore or rewrite. That is why
  // both ConsoleListWrite rows expect exactly the same bytes.
  TMPUConsoleListMessage list = TwoConsoles();
  list.MaxConsoles = 8;
  list.StripCount = 12;
  list.MaxStrips = 32;
  list.Reserved = {1, 2, 3, 4};
  // The ids are 5 and 9 here, but the expected frame carries 00 and 01, the entries' positions in
  // the list.
  list.Consoles[0].ConsoleId = 5;
  list.Consoles[0].Reserved1 = 0xAA;
  list.Consoles[1].ConsoleId = 9;
  list.Consoles[1].Reserved2 = {0xBB, 0xCC, 0xDD};
  // Entry 2 lies past ConsoleCount = 2, so none of its bytes may appear; the frame has 72 zero
  // bytes after the second entry.
  list.Consoles[2] = {.ConsoleId = 2, .StripCount = 6, .Brightness = 1};
  return list;
}

// The text widths (37, 17, 21, 17, 21) follow the Text<N> calls. BoardId 32 is expected as byte 20
// and year 2025 as E9 07.
TMPUBoardTagMessage AudioBoardTag() {
  TMPUBoardTagMessage tag;
  tag.BoardId = 32;
  tag.SerialNo = Text<37>("SN-0042");
  tag.Revision = Text<17>("Rev C");
  tag.Batch = Text<21>("B7");
  tag.Manufacturer = Text<17>("Maker");
  tag.QualityCheck = Text<21>("QC ok");
  tag.TimeStamp = {2025, 3, 31, 23, 59, 58, 0};
  tag.DeviceId = 1;
  return tag;
}

// A tag whose serial number fills its field without terminator, whose
// revision carries bytes after its terminator and whose time stamp has a
// reserved byte set.
TMPUBoardTagMessage UnterminatedBoardTag() {
  TMPUBoardTagMessage tag = AudioBoardTag();
  // All 37 bytes are 'X', yet the expected frame has 36 'X' then a zero byte: the builder must cut
  // the text to make room for its terminator.
  tag.SerialNo = Text<37>(std::string(37, 'X'));
  // Index 10 lies past the zero byte that ends "Rev C", so this 'Z' must not reach the frame.
  tag.Revision[10] = 'Z';
  // A non-zero reserved byte that the expected frame shows as zero.
  tag.TimeStamp.Reserved = 0x55;
  return tag;
}

// Sets only the first and last entries of Values and leaves the rest at their defaults. The rows
// can then check both that a full Count sends the last value and that a small Count drops it. With
// Count 1 and last 0x2222, the frame holds only 11 11.
TMPUABDirectMessage ABMessage(std::uint16_t address, std::uint8_t count, std::uint16_t first, std::uint16_t last) {
  TMPUABDirectMessage m;
  m.Address = address;
  m.Count = count;
  // With Count 32, the value 0x0001 is expected first and 0xFFEE last, with 60 zero bytes (thirty
  // values) between them.
  m.Values.front() = first;
  m.Values.back() = last;
  return m;
}

// The table is built on first use and shared by both tests, so every builder call runs once per
// test process. Row order matters to neither test.
const std::vector<Row>& Rows() {
  // The comments inside the table give argument orders and encoding rules. The expected bytes
  // carry the clamped values, for example 70000 becoming FF 7F and -70000 becoming 00 80 in signed
  // 16-bit fields.
  static const std::vector<Row> rows = {
      // ----- input sources -----
      ROW(cmd::InSourceLabel(21, u"LINE 1", u"Line input one"),
          "01 01 2E 00 | 1500 'LINE 1' 00*3 00 'Line input one' 00*20"),
      // Cut to 8 and 16 characters; a surrogate pair is one character;
      // everything outside printable ASCII becomes '_'.
      ROW(cmd::InSourceLabel(1, u"T\U0001F3A4B\tMIC\u00D6XYZ", u"G\u00E4ste-Mikrofon 1 links"),
          "01 01 2E 00 | 0100 'T_B_MIC_' 00 00 'G_ste-Mikrofon 1' 00*18"),
      ROW(cmd::InSourceSystemGain(3, 40, 60), "02 01 06 00 | 0300 2800 3C00"),
      ROW(cmd::InSourceSystemGain(3, 70000, -70000), "02 01 06 00 | 0300 FF7F 0080"),
      ROW(cmd::InSourceCalibration(4, -1.5, 4.0), "03 01 06 00 | 0400 F1FF 2800"),
      ROW(cmd::InSourceCalibration(4, -0.25, 0.75), "03 01 06 00 | 0400 FEFF 0800"),
      ROW(cmd::InSourceCalibration(4, 1.25, -0.75), "03 01 06 00 | 0400 0C00 F8FF"),
      ROW(cmd::InSourceCalibration(4, 3276.8, -3276.9), "03 01 06 00 | 0400 FF7F 0080"),
      ROW(cmd::InSourceChannelMode(5, 2, true, false), "04 01 06 00 | 0500 0200 01 00"),
      ROW(cmd::InSourceChannelMode(5, 70000, false, true), "04 01 06 00 | 0500 FFFF 00 01"),
      ROW(cmd::InSourcePhantom(6, true), "05 01 04 00 | 0600 0100"),
      ROW(cmd::InSourceLocation(7, 3), "06 01 04 00 | 0700 0300"),
      ROW(cmd::InSourceLocation(7, -1), "06 01 04 00 | 0700 0000"),
      ROW(cmd::InSourceHPFilter(8, 120, true), "07 01 0A 00 | 0800 00 01 0000 7800 0A00"),
      ROW(cmd::InSourceHPFilter(8, -20, false), "07 01 0A 00 | 0800 00 00 0000 0000 0A00"),
      ROW(cmd::InSourceBandFilter(9, FilterBand::LF, 300, true, true, 0.7, -10),
          "07 01 0A 00 | 0900 01 03 F6FF 2C01 0700"),
      ROW(cmd::InSourceBandFilter(9, FilterBand::MF, 1000, false, false, 1.25, 5),
          "07 01 0A 00 | 0900 02 00 0500 E803 0C00"),
      ROW(cmd::InSourceBandFilter(9, FilterBand::HF, 70000, true, false, 0.75, 70000),
          "07 01 0A 00 | 0900 03 01 FF7F FFFF 0800"),
      ROW(cmd::InSourceBandFilter(9, FilterBand::LF, -1, false, true, kNaN, -70000),
          "07 01 0A 00 | 0900 01 02 0080 0000 0000"),
      ROW(cmd::InSourceBandFilter(9, FilterBand::HF, 20, true, true, 7000.0, 0),
          "07 01 0A 00 | 0900 03 03 0000 1400 FFFF"),
      ROW(cmd::InSourceRoutingTrigger(10, 1, 2, 0x0FFF, 1, 0x0003),
          "08 01 0D 00 | 0A00 01 02 FF0F 00 00 01 0300 00 00"),
      ROW(cmd::InSourceRoutingTrigger(10, -1, 300, 0, 256, 0x0800),
          "08 01 0D 00 | 0A00 00 FF 0000 00 00 FF 0008 00 00"),
      ROW(cmd::InSourceFader(11, -12.7), "09 01 05 00 | 0B00 F4FF 00"),
      ROW(cmd::InSourceFader(11, 9.99), "09 01 05 00 | 0B00 0900 00"),
      ROW(cmd::InSourceFader(11, -0.5), "09 01 05 00 | 0B00 0000 00"),
      ROW(cmd::InSourceFader(11, -40000.0), "09 01 05 00 | 0B00 0080 00"),
      ROW(cmd::InSourceFader(11, 40000.5), "09 01 05 00 | 0B00 FF7F 00"),
      ROW(cmd::InSourceGainTrim(12, -12), "0A 01 05 00 | 0C00 F4FF 00"),
      ROW(cmd::InSourceGainTrim(12, 70000), "0A 01 05 00 | 0C00 FF7F 00"),
      ROW(cmd::InSourcePan(13, -20), "0B 01 05 00 | 0D00 ECFF 00"),
      ROW(cmd::InSourcePan(13, -70000), "0B 01 05 00 | 0D00 0080 00"),
      ROW(cmd::InSourceAuxSend(14, -50, 1), "0C 01 06 00 | 0E00 CEFF 0100"),
      ROW(cmd::InSourceAuxSend(14, -70000, -1), "0C 01 06 00 | 0E00 0080 0000"),
      ROW(cmd::InSourceBusRouting(15, 11, true), "0D 01 06 00 | 0F00 0B00 0100"),
      ROW(cmd::InSourcePFL(5, true), "0D 01 06 00 | 0500 0C00 0100"),
      ROW(cmd::InSourcePFL(5, false), "0D 01 06 00 | 0500 0C00 0000"),
      ROW(cmd::InSourceRoutingMask(7, kAllBusesMask), "0E 01 06 00 | 0700 0000 FF0F"),
      ROW(cmd::InSourceOn(16, true), "0F 01 04 00 | 1000 0100"),
      // Arguments: FaderStart, DTXProtect, ExtTallies, RestartStop, Prime, CancelPFL.
      ROW(cmd::InSourceControlOptions(17, true, false, true, true, false, true), "10 01 04 00 | 1100 1D00"),
      ROW(cmd::InSourceControlOptions(17, false, true, false, false, true, false), "10 01 04 00 | 1100 2200"),
      ROW(cmd::InSourceLimiter(18, 40, true, 7), "11 01 06 00 | 1200 2800 07 01"),
      ROW(cmd::InSourceLimiter(18, -70000, false, 300), "11 01 06 00 | 1200 0080 FF 00"),
      // Arguments: Threshold, Active, PostGain, Ratio, Attack, Decay.
      ROW(cmd::InSourceCompressor(19, -20, true, 12, 16, 3, 9), "12 01 09 00 | 1300 ECFF 03 09 0F 0C 01"),
      ROW(cmd::InSourceCompressor(19, 70000, false, -5, 1, 300, -1), "12 01 09 00 | 1300 FF7F FF 00 00 00 00"),
      ROW(cmd::InSourceCompressor(19, 0, true, 300, 0, 0, 0), "12 01 09 00 | 1300 0000 00 00 00 FF 01"),
      ROW(cmd::InSourceCompressor(19, 0, true, 0, 300, 0, 0), "12 01 09 00 | 1300 0000 00 00 FF 00 01"),
      ROW(cmd::InSourceIndicator(20, 1), "13 01 04 00 | 1400 0100"),
      ROW(cmd::InSourceSourceMode(21, MPU_ISRC_MODE_VESTREL), "14 01 04 00 | 1500 0400"),
      ROW(cmd::InSourceSourceMode(21, 70000), "14 01 04 00 | 1500 FFFF"),
      ROW(cmd::RequestInSourceParams(22), "20 01 04 00 | 1600 0000"),
      ROW(cmd::RequestInSourceProcessingParams(1), "21 01 04 00 | 0100 0000"),
      ROW(cmd::RequestInSourceStripId(34), "22 01 04 00 | 2200 0000"),

      // ----- output sources -----
      ROW(cmd::OutSourceGain(10, -6, 12), "30 01 06 00 | 0A00 FAFF 0C00"),
      ROW(cmd::OutSourceGain(10, 70000, -70000), "30 01 06 00 | 0A00 FF7F 0080"),
      ROW(cmd::OutSourceCalibration(39, 0.25, -4.0), "31 01 06 00 | 2700 0200 D8FF"),
      ROW(cmd::OutSourceCalibration(39, -3276.9, 1e9), "31 01 06 00 | 2700 0080 FF7F"),
      ROW(cmd::OutSourceSendSource(11, 128, 112), "32 01 06 00 | 0B00 8000 7000"),
      ROW(cmd::OutSourceFormatOptions(24, kFormatAesProfessional | kFormatAes20Bit), "33 01 04 00 | 1800 0300"),
      ROW(cmd::RequestOutSourceParams(16), "34 01 04 00 | 1000 0000"),

      // ----- talkback, monitors, control room, mix buses -----
      // Arguments: SendSource, AlwaysOn, RTBMask, RTBGain, RTBThreshold, MixBusGain, OTBGain.
      ROW(cmd::TalkbackConfig(18, true, 0x000006FF, 12, -30, -20, -15),
          "40 01 0F 00 | 1200 ECFF E2FF 0C00 FF060000 01 F1FF"),
      ROW(cmd::TalkbackConfig(1, false, 0xFFFFFFFF, 70000, -70000, 70000, -70000),
          "40 01 0F 00 | 0100 FF7F 0080 FF7F FFFFFFFF 00 0080"),
      ROW(cmd::OTBControl(OTBTarget::MixBus, 3, true), "41 01 05 00 | 0200 0300 01"),
      ROW(cmd::OTBControl(OTBTarget::Monitor, MPU_MONITOR_HPB, false), "41 01 05 00 | 0300 1500 00"),
      // Arguments: MaxGain, Ducked, MinGain.
      ROW(cmd::MonitorTBConfig(MPU_MONITOR_STLS, -5, true, -30), "42 01 07 00 | 0200 FBFF E2FF 01"),
      ROW(cmd::MonitorTBConfig(MPU_MONITOR_CUELS, 70000, false, -70000), "42 01 07 00 | 0300 FF7F 0080 00"),
      ROW(cmd::MonitorVolume(MPU_MONITOR_CRLS, -60), "43 01 04 00 | 0100 C4FF"),
      ROW(cmd::MonitorVolume(MPU_MONITOR_CRLS, 70000), "43 01 04 00 | 0100 FF7F"),
      ROW(cmd::MonitorVolumeAdjust(MPU_MONITOR_HPA, -10), "44 01 04 00 | 1400 F6FF"),
      ROW(cmd::MonitorVolumeAdjust(MPU_MONITOR_HPA, -70000), "44 01 04 00 | 1400 0080"),
      ROW(cmd::MonitorSendSource(MPU_MONITOR_HPB, 161), "45 01 04 00 | 1500 A100"),
      ROW(cmd::MonitorGRCUGroup(MPU_MONITOR_GRCU16, true), "46 01 04 00 | 1300 0100"),
      ROW(cmd::CRMonitorSelect(4), "47 01 04 00 | 0400 0000"),
      ROW(cmd::CRMonitorAPF(true), "48 01 04 00 | 0100 0100"),
      ROW(cmd::CRMonitorSplit(true), "49 01 04 00 | 0000 0100"),
      ROW(cmd::CRMonitorPreview(true), "4A 01 04 00 | 0000 0100"),
      ROW(cmd::CRPresetSource(4, 34), "4B 01 04 00 | 0400 2200"),
      ROW(cmd::MixBusLimiter(3, 12, true, 5), "4C 01 06 00 | 0300 0C00 05 01"),
      ROW(cmd::MixBusLimiter(0, 70000, false, -1), "4C 01 06 00 | 0000 FF7F 00 00"),
      ROW(cmd::MixBusConfig(6, 1), "4E 01 0A 00 | 0600 0100 0001 0000 0000"),
      ROW(cmd::MixBusConfig(11, 70000), "4E 01 0A 00 | 0B00 FFFF 0001 0000 0000"),
      ROW(cmd::RequestMixBusParams(11), "4F 01 0A 00 | 0B00"),

      // ----- tallies, strips and mixer requests -----
      ROW(cmd::MCSTally(MPU_MCSTALLY_PLAY, MPU_TALLY_BLINK), "50 01 02 00 | 0A 02"),
      ROW(cmd::StripEditMode(7, true), "51 01 04 00 | 0700 0100"),
      ROW(cmd::StripAssignSource(7, 146), "52 01 04 00 | 0700 9200"),
      ROW(cmd::RequestStripParams(kAllStrips), "53 01 04 00 | FF00 0000"),
      ROW(cmd::RequestTalkbackConfig(), "54 01 00 00 |"),
      ROW(cmd::RequestOTBStatus(OTBTarget::OutputSource, 3), "55 01 04 00 | 0100 0300"),
      ROW(cmd::RequestMixerStats(), "56 01 00 00 |"),
      ROW(cmd::RequestMonitorParams(), "57 01 00 00 |"),
      ROW(cmd::RequestMonitorTBConfig(MPU_MONITOR_CUELS), "58 01 07 00 | 0300"),
      // Signal thresholds in half dB, temperatures and humidity in tenths.
      ROW(cmd::MixerSettings(-3, 10, 20, 30, -6, kDTXProtectPGM1 | kDTXProtectPGM2, 45, 55, 70, 80, 0x05, 1),
          "59 03 12 00 | FA 14 14 1E FAFF 0300 C201 2602 BC02 2003 05 01"),
      ROW(cmd::MixerSettings(-100, 100, 300, -1, 70000, 0, -4000, 4000, -70000, -5, 0, 0),
          "59 03 12 00 | 80 7F FF 00 FF7F 0000 0080 FF7F 0080 0000 00 00"),
      ROW(cmd::MixerSettings(0, 0, 0, 0, 0, 0, 0, 0, 0, 7000, 0, 0),
          "59 03 12 00 | 00 00 00 00 0000 0000 0000 0000 0000 FFFF 00 00"),
      // The record as the unit reports it: odd half-dB steps and tenths kept.
      ROW(cmd::MixerSettings(TMPUMixerSettingsMessage{-7, 37, 12, 6, -3, 2, 451, 552, 653, 805, 0x06, 1}),
          "59 03 12 00 | F9 25 0C 06 FDFF 0200 C301 2802 8D02 2503 06 01"),
      ROW(cmd::RequestMixerSettings(), "5A 01 00 00 |"),
      // One byte of record, 18 announced.
      ROW(cmd::ClockSource(true), "5B 01 12 00 | 01"),
      ROW(cmd::ClockSource(false), "5B 01 12 00 | 00"),

      // ----- GPIO and soft functions -----
      // Arguments: Circuit, S, Momentary, NormallyClosed, Function.
      ROW(cmd::GPIConfig(41, 20, true, false, 135), "60 01 0B 00 | 2900 1400 8700 0000 01 00 00"),
      ROW(cmd::GPIConfig(2, 22, false, true, 70000), "60 01 0B 00 | 0200 1600 FFFF 0000 00 01 00"),
      // Arguments: Circuit, S, Interval, Momentary, Repeating, NormallyClosed, Function.
      ROW(cmd::GPOConfig(39, 0, 500, true, false, false, 146), "61 01 0C 00 | 2700 0000 9200 F401 01 00 00 00"),
      ROW(cmd::GPOConfig(0, 21, 70000, false, true, true, -1), "61 01 0C 00 | 0000 1500 0000 FFFF 00 01 01 00"),
      ROW(cmd::RequestGPIConfig(6), "62 01 0B 00 | 0600"),
      ROW(cmd::RequestGPOConfig(43), "63 01 0C 00 | 2B00"),
      ROW(cmd::SoftFunction(MPU_SOFTFUNC_CTA_ONAIR, true), "64 01 03 00 | 0B00 01"),
      ROW(cmd::RequestSoftFunctionInStatus(MPU_SOFTFUNC_TRIG8), "65 01 03 00 | 0800"),
      ROW(cmd::RequestSoftFunctionOutStatus(MPU_SOFTFUNC_CTA_LIVELOG), "66 01 03 00 | 0A00"),

      // ----- system -----
      ROW(cmd::RequestFirmwareInfo(), "C1 01 00 00 |"),
      ROW(cmd::RequestHealthInfo(), "C2 01 00 00 |"),
      ROW(cmd::Session(true, 0x0123456789ABCDEF), "C5 01 09 00 | 01 EFCDAB8967452301"),
      ROW(cmd::Session(false, -2), "C5 01 09 00 | 00 FEFFFFFFFFFFFFFF"),
      ROW(cmd::HostReady(), "C7 01 00 00 |"),
      ROW(cmd::Marker(512, 0xDEADBEEF, 3), "CA 01 0C 00 | 00020000 EFBEADDE 03000000"),
      ROW(cmd::ConfigStore(kConfigDefault), "CB 01 04 00 | 0300 0000"),
      ROW(cmd::ConfigStore(kConfigReportVersion), "CB 01 04 00 | 0000 0000"),
      ROW(cmd::MassUpdate(true, false), "CC 01 02 00 | 01 00"),
      ROW(cmd::MassUpdate(false, true), "CC 01 02 00 | 00 01"),
      ROW(cmd::RequestConsoleList(), "CD 01 00 00 |"),
      ROW(cmd::ConsoleListWrite(TwoConsoles()),
          "CE 01 68 00 | 02 00 00 00 00000000"
          " 00 08 01 02 3412 02 00 07 000000"
          " 01 04 02 01 8813 01 00 03 000000 00*72"),
      // Only ConsoleCount and the entries it counts, numbered in list order.
      ROW(cmd::ConsoleListWrite(TwoConsolesAsReported()),
          "CE 01 68 00 | 02 00 00 00 00000000"
          " 00 08 01 02 3412 02 00 07 000000"
          " 01 04 02 01 8813 01 00 03 000000 00*72"),
      ROW(cmd::ConsoleBrightness(2, 7), "CF 01 02 00 | 02 07"),
      ROW(cmd::PowerRail(2, 3, true), "D0 01 03 00 | 02 03 01"),
      ROW(cmd::PowerRail(300, -1, false), "D0 01 03 00 | FF 00 00"),
      ROW(cmd::FirmwareXfer(MPU_OP_FIRMWARE_UPLOAD,
                            TMPUFirmwareXferRequest{1, MPU_FW_SOURCE_FLASH, MPU_FW_SUB_START, csNone}),
          "E1 01 04 00 | 01 00 01 00"),
      ROW(cmd::FirmwareXfer(MPU_OP_FIRMWARE_DOWNLOAD,
                            TMPUFirmwareXferRequest{65, MPU_FW_SOURCE_STAGING, MPU_FW_SUB_FINISH, csCRC32}),
          "E4 01 04 00 | 41 80 04 01"),
      ROW(cmd::FirmwareProgram(TMPUFirmwareProgRequest{33, 128, 1, {2026, 12, 11, 9, 5, 7, 0}, 3}),
          "E8 02 0C 00 | 21 80 01 EA07 0C 0B 09 05 07 00 03"),
      // The time stamp's reserved byte goes out as zero whatever the caller left in it.
      ROW(cmd::FirmwareProgram(TMPUFirmwareProgRequest{33, 128, 1, {2026, 12, 11, 9, 5, 7, 0x55}, 3}),
          "E8 02 0C 00 | 21 80 01 EA07 0C 0B 09 05 07 00 03"),
      ROW(cmd::BoardTagRead(64, 2), "EA 01 7B 00 | 40 00*121 02"),
      ROW(cmd::BoardTagWrite(AudioBoardTag()),
          "EB 01 7B 00 | 20 'SN-0042' 00*30 'Rev C' 00*12 'B7' 00*19 'Maker' 00*12 'QC ok' 00*16"
          " E907 03 1F 17 3B 3A 00 01"),
      // Every text field NUL-terminated with the rest zero; reserved byte zero.
      ROW(cmd::BoardTagWrite(UnterminatedBoardTag()),
          "EB 01 7B 00 | 20 58*36 00 'Rev C' 00*12 'B7' 00*19 'Maker' 00*12 'QC ok' 00*16"
          " E907 03 1F 17 3B 3A 00 01"),
      ROW(cmd::WriteUnlock(MPU_WRITE_UNLOCK_KEY), "F0 01 04 00 | 60C2943E"),
      ROW(cmd::ABDirectWrite(ABMessage(kABWrite | kABMultiHAM | 0x0123, 32, 0x0001, 0xFFEE)),
          "F8 01 43 00 | 23C1 20 0100 00*60 EEFF"),
      ROW(cmd::ABDirectWrite(ABMessage(kABClockSpeedAddress, 1, 48, 0)), "F8 01 43 00 | FF0F 01 3000"),
      // Values past Count stay zero.
      ROW(cmd::ABDirectWrite(ABMessage(kABWrite | 0x0123, 1, 0x1111, 0x2222)), "F8 01 43 00 | 2381 01 1111"),
      ROW(cmd::ABDirectRead(ABMessage(kABMultiHAM | 0x0123, 16, 0, 0)), "F9 01 43 00 | 2341 10"),
      // A read request carries Address and Count only.
      ROW(cmd::ABDirectRead(ABMessage(0x0123, 2, 0xBEEF, 0x1234)), "F9 01 43 00 | 2301 02"),
  };
  // Returned by reference to the function-local static, which stays alive for the whole run.
  return rows;
}

#undef ROW

// Writes each byte as two upper-case digits and a space, so {0x0B, 0x00} becomes "0B 00 ".
// Comparing these strings makes a mismatch show up as readable, aligned bytes.
std::string Hex(const ByteVec& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    // The high nibble comes first: 0x3C gives '3' then 'C'.
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
    out += ' ';
  }
  return out;
}

// Checks each row in two parts: the bytes written by hand must match the frame's start exactly,
// and every byte after them must be zero.
TEST(CommandBuilder, EveryFunctionBuildsTheDocumentedFrame) {
  for (const Row& row : Rows()) {
    // Labels every failure below with the row's call text, since all rows share one test.
    SCOPED_TRACE(row.Call);
    // Notation errors are recorded as failures while parsing, and checking continues with whatever
    // bytes were parsed.
    const ByteVec expected = ParseBytes(row.Bytes);
    const auto bytes = row.Frame.Bytes();
    // A fatal assertion returns from the test body, so a frame shorter than its expected prefix
    // also leaves every later row unchecked.
    ASSERT_LE(expected.size(), bytes.size());
    // The frame is cut to the expected length before comparing. The cast is there because iterator
    // arithmetic takes a signed offset.
    EXPECT_EQ(Hex(ByteVec(bytes.begin(), bytes.begin() + static_cast<long>(expected.size()))), Hex(expected));
    // The tail beyond the written prefix must be zero. This is how "every byte after it must be
    // zero" is enforced without writing the padding out in each row.
    for (std::size_t i = expected.size(); i < bytes.size(); ++i) {
      if (bytes[i] != 0) {
        // int{} prints the byte as a number rather than as a character. After the first non-zero
        // byte the loop breaks, so each row reports at most one tail failure.
        ADD_FAILURE() << "frame byte " << i << " is " << int{bytes[i]} << ", expected zero";
        break;
      }
    }
  }
}

// Every opcode the catalogue lists as sent by the host has a builder, and
// the table above holds at least one frame of each.
TEST(CommandBuilder, TableCoversEveryHostOpcode) {
  // Holds each opcode that appears in the table at least once; duplicate rows of one opcode
  // collapse to a single entry.
  std::set<int> built;
  // Rows whose opcode is missing from the catalogue are never looked at, so the check runs only
  // from catalogue to table.
  for (const Row& row : Rows()) built.insert(row.Frame.Opcode());
  for (const OpcodeInfo& info : OpcodeCatalogue()) {
    // Entries the host does not send are skipped, because the table only builds outgoing frames.
    if (!SentByHost(info.Dir)) continue;
    // Names the catalogue entry and its number, so the missing builder or row can be found
    // directly.
    EXPECT_TRUE(built.contains(info.Number)) << info.Name << " (" << int{info.Number} << ") has no row";
  }
}

}  // namespace
}  // namespace mpu
