// The packet decoder: records by opcode and sender, requests shown by their
// key fields, text and nested fields, and packets that are short, cut,
// unknown or inconsistent.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "protocol/data_packets.h"
#include "protocol/frame_decoder.h"
#include "protocol/frames.h"

namespace mpu {
namespace {

using ByteVec = std::vector<std::uint8_t>;

// Copies the first n bytes of the frame's byte view into a vector, so callers pick how much of a
// frame the decoder sees. n must not exceed the length of frame.Bytes(), because the end iterator
// is formed without a check.
ByteVec Bytes(const auto& frame, std::size_t n) { return ByteVec(frame.Bytes().begin(), frame.Bytes().begin() + n); }

// Returns the first field with this name at exactly this depth, or nullptr. With the default depth
// 0 it finds only top-level fields, so a nested field of the same name is never picked. Several
// tests dereference the result directly, so an absent field crashes that test instead of failing
// it.
const DecodedField* FindField(const DecodedFrame& d, const std::string& name, int depth = 0) {
  for (const DecodedField& f : d.Fields)
    if (f.Name == name && f.Depth == depth) return &f;
  return nullptr;
}

// Keeps the depth-0 names in decoded order, so comparing with an expected vector checks both which
// fields appear and their order.
std::vector<std::string> TopNames(const DecodedFrame& d) {
  std::vector<std::string> names;
  for (const DecodedField& f : d.Fields)
    if (f.Depth == 0) names.push_back(f.Name);
  return names;
}

// One opcode byte can name two messages, and the decoder picks by direction. For example, 84 from
// the host is the talkback-config request with no record, while 84 from the unit is the
// tally-control record with TallyId and Value.
TEST(FrameDecoder, OpcodesThatMeanTwoThingsFollowTheSender) {
  struct Case {
    std::uint8_t Opcode;
    bool FromHost;
    const char* Name;
    const char* Record;
    std::vector<std::string> Fields;
  };
  // Host rows are built with Make(opcode) and no record, so they show only the request's key
  // fields. For example, GET_GPI_CONFIG lists just CircuitId out of the 11-byte GPI input record.
  // A row with an empty Record carries no fields at all.
  const Case cases[] = {
      {84, true, "MPU_OP_GET_TALKBACK_CONFIG", "", {}},
      {84, false, "MPU_OP_MCS_KEY", "TMPUTallyControlMessage", {"TallyId", "Value"}},
      {98, true, "MPU_OP_GET_GPI_CONFIG", "TMPUGPInputConfigMessage", {"CircuitId"}},
      {98, false, "MPU_OP_SOFTFUNC_IN_STATUS", "TMPUSoftFunctionControlMessage", {"FunctionId", "Active"}},
      {80, true, "MPU_OP_MCS_TALLY", "TMPUTallyControlMessage", {"TallyId", "Value"}},
      {80, false, "MPU_OP_STRIP_EDIT_KEY", "TMPUStripControlMessage", {"StripId", "Value"}},
      {85, true, "MPU_OP_GET_OTB_STATUS", "TMPUOTBControlMessage", {"TargetType", "TargetID"}},
      {0x20, true, "MPU_OP_INSRC_STANDARD_PARAMS", "TMPUSourceControlMessage", {"SourceID"}},
      {0xEA, true, "MPU_OP_BOARD_TAG_READ", "TMPUBoardTagMessage", {"BoardId", "DeviceId"}},
      {0xF9, true, "MPU_OP_AB_DIRECT_READ", "TMPUABDirectMessage", {"Address", "Count"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    DecodedFrame d;
    if (c.FromHost) {
      const TMPUCommandMsg msg = TMPUCommandMsg::Make(c.Opcode);
      d = DecodeControlFrame(true, Bytes(msg, 128));
    } else {
      // Unit-side frames get their header set field by field, because no record is supplied. The
      // payload bytes stay zero.
      TMPUResponseMsg msg;
      msg.SetOpcode(c.Opcode);
      msg.SetRevision(1);
      msg.SetPayloadLen(4);
      d = DecodeControlFrame(false, Bytes(msg, 128));
    }
    EXPECT_EQ(d.Name, c.Name);
    EXPECT_EQ(d.Record, c.Record);
    EXPECT_EQ(TopNames(d), c.Fields);
    // Gtest streams the message only when the expectation fails, so front() is reached only when
    // Problems holds at least one entry.
    EXPECT_TRUE(d.Problems.empty()) << d.Problems.front();
  }
}

TEST(FrameDecoder, FieldsAtTheirOffsetsWithTextAndNestedRecords) {
  TMPUInsourceStandardParamsMessage p;
  p.SourceID = 1;
  p.ShortLabel = {'M', 'I', 'C', '1'};
  p.InputCalLeft = -5;
  p.BusTriggers[1].RoutingOn = 0x1234;
  p.FaderGain = -20;
  const TMPUResponseMsg msg = TMPUResponseMsg::Make(MPU_OP_INSRC_STANDARD_PARAMS, p);
  // Endpoint 0x81 makes DecodePacket treat the bytes as a control answer, so Kind comes out as
  // Response.
  const DecodedFrame d = DecodePacket(0x81, Bytes(msg, 128));
  EXPECT_EQ(d.Kind, PacketKind::Response);
  EXPECT_EQ(d.PayloadLen, 114);
  EXPECT_TRUE(d.Problems.empty());

  const DecodedField* label = FindField(d, "ShortLabel");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->Kind, DecodedField::Type::Text);
  EXPECT_EQ(label->Text, "\"MIC1\"");
  // Offsets count from the start of the frame: the 4-byte header plus ShortLabel's offset of 8
  // inside the record.
  EXPECT_EQ(label->Offset, 4u + 8u);
  const DecodedField* cal = FindField(d, "InputCalLeft");
  ASSERT_NE(cal, nullptr);
  EXPECT_EQ(cal->Value, -5);
  // InputCalLeft is a single signed byte, so -5 must come back as -5, not 251.
  EXPECT_TRUE(cal->Signed);
  EXPECT_EQ(FindField(d, "FaderGain")->Value, -20);

  // BusTriggers[1].RoutingOn: array, element record, field; at 4 + 64 + 13 + 9.
  const DecodedField* routing = nullptr;
  // First find the array element "[1]" at depth 1, then scan only the entries after it that are
  // deeper than 1. Those are that element's children, and the scan stops at the next depth-1
  // entry, so a RoutingOn from element [0] or [2] cannot match.
  for (std::size_t i = 0; i < d.Fields.size(); ++i)
    if (d.Fields[i].Name == "[1]" && d.Fields[i].Depth == 1)
      for (std::size_t j = i + 1; j < d.Fields.size() && d.Fields[j].Depth > 1; ++j)
        if (d.Fields[j].Name == "RoutingOn") routing = &d.Fields[j];
  ASSERT_NE(routing, nullptr);
  // Worked through: 4 header bytes, plus 64 for BusTriggers, plus 13 for one routing-trigger
  // element, plus 9 for RoutingOn in that element, gives frame offset 90.
  EXPECT_EQ(routing->Offset, 4u + 64u + 13u + 9u);
  EXPECT_EQ(routing->Value, 0x1234);
  // The array's summary text shows element values in decimal: 0x1234 appears as 4660.
  EXPECT_NE(FindField(d, "BusTriggers")->Text.find("RoutingOn=4660"), std::string::npos);

  // rfind with position 0 can match only at the start, so this checks that the text begins with
  // the first two fields in order.
  EXPECT_EQ(d.FieldsText().rfind("SourceID=1 SourceClass=0", 0), 0u);
  EXPECT_NE(d.FieldsText().find("ShortLabel=\"MIC1\""), std::string::npos);
}

// Each malformed frame must name its problem both in Problems and in the one-line Summary, and
// must still produce a name where one is expected.
TEST(FrameDecoder, ShortCutUnknownAndInconsistentFramesSayWhat) {
  struct Case {
    const char* What;
    bool FromHost;
    ByteVec Bytes;
    std::string Problem;
    std::string Name;
  };
  // The header's PayloadLen announces the 57-byte health record, but the buffer ends after 4
  // header bytes plus 20 payload bytes.
  ByteVec health(4 + 20, 0);  // health answer cut after 20 of 57 bytes
  health[0] = MPU_OP_HEALTH_INFO;
  health[1] = 1;
  health[2] = 57;
  // Problem is a substring looked for in the joined problem list. Name is checked only when it is
  // non-empty. The last row puts CircuitId 6 in the key bytes and a 9 at payload byte 3, which
  // lies outside the key.
  const Case cases[] = {
      {"three bytes", false, {0xC2, 1, 57}, "short frame: 3 bytes", "SHORT"},
      {"nothing", true, {}, "short frame: 0 bytes", "SHORT"},
      {"opcode 150", false, {150, 1, 2, 0, 0xAB, 0xCD}, "unknown opcode", "0x96"},
      {"host-only opcode from the unit", false, {MPU_OP_INSRC_BUS_ROUTING, 1, 6, 0}, "the unit does not send", ""},
      {"PayloadLen beyond the frame", false, {MPU_OP_SESSION, 1, 200, 0}, "exceeds the frame's 124", ""},
      {"command with a wrong PayloadLen", true, {MPU_OP_INSRC_FADER, 1, 6, 0, 1, 0}, "PayloadLen 6, the opcode's is 5",
       ""},
      {"command with a wrong revision", true, {MPU_OP_MIXER_SETTINGS, 1, 18, 0}, "revision 1, the opcode's is 3", ""},
      {"health answer below its minimum", false, {MPU_OP_HEALTH_INFO, 1, 10, 0}, "below the 57 the host accepts", ""},
      {"health answer cut", false, health, "packet ends inside the record", ""},
      {"request with bytes beside its key", true, {MPU_OP_GET_GPI_CONFIG, 1, 11, 0, 6, 0, 0, 9},
       "bytes set beside the request's key fields", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const DecodedFrame d = DecodeControlFrame(c.FromHost, c.Bytes);
    std::string problems;
    // Joining every problem lets a single find match whichever entry carries the expected text.
    for (const std::string& p : d.Problems) problems += p + "; ";
    EXPECT_NE(problems.find(c.Problem), std::string::npos) << problems;
    // Summary must repeat the problem text too, so a reader of the one-line form sees it without
    // the field list.
    EXPECT_NE(d.Summary().find(c.Problem), std::string::npos) << d.Summary();
    if (!c.Name.empty()) {
      EXPECT_EQ(d.Name, c.Name);
    }
  }

  // The cut health answer: fields inside the 24 bytes decoded, the rest
  // marked missing with no value.
  const DecodedFrame cut = DecodeControlFrame(false, health);
  // Host_GPIO_Ok sits at frame byte 4 + 14 = 18, inside the 24 bytes present. Host_TestFailures
  // needs bytes up to frame index 24, one past the buffer's last index of 23.
  EXPECT_FALSE(FindField(cut, "Host_GPIO_Ok")->Missing);    // frame byte 18
  EXPECT_TRUE(FindField(cut, "Host_TestFailures")->Missing);  // frame bytes 21..24
  EXPECT_TRUE(FindField(cut, "AB_Present")->Missing);
  // A field marked missing shows "?" as its text, not a value read from outside the buffer.
  EXPECT_EQ(FindField(cut, "HumidityStatus")->Text, "?");
  // The unknown opcode shows its announced bytes.
  EXPECT_EQ(DecodeControlFrame(false, ByteVec{150, 1, 2, 0, 0xAB, 0xCD, 0xEF}).FieldsText(), "Payload=ab cd");
}

// Covers the two data-pipe layouts: the metering block and firmware data blocks. It also covers
// how both behave when the packet is shorter than the length it announces.
TEST(FrameDecoder, MeteringAndFirmwareDataPackets) {
  std::array<std::uint8_t, 320> packet{};
  std::array<std::uint8_t, 256> block{};
  // Every other meter is set to the no-data byte, so only meter 0 carries a level.
  block.fill(kMeterNoData);
  block[0] = static_cast<std::uint8_t>(-24);  // PGM1 L at -12 dB
  // The encoder returns the number of bytes written, and zero means the block did not fit.
  ASSERT_GT(EncodeMeteringPacket(packet, block), 0u);
  DecodedFrame d = DecodePacket(0x82, packet);
  EXPECT_EQ(d.Kind, PacketKind::Metering);
  EXPECT_EQ(d.Name, "METERING");
  const DecodedField* pgm = FindField(d, std::string(MeterName(0)));
  ASSERT_NE(pgm, nullptr);
  EXPECT_EQ(pgm->Value, -24);
  // A raw value of -24 shows as -12.0 dB, so each step is half a decibel.
  EXPECT_EQ(pgm->Note, "-12.0 dB");
  EXPECT_TRUE(d.Problems.empty());

  // A block longer than the packet: only the bytes present are meters.
  d = DecodePacket(0x82, std::span(packet).first(20));
  // A 20-byte packet leaves 16 block bytes after the packet's head, while the block claims 256.
  // The decoder reports both numbers.
  EXPECT_NE(d.Summary().find("block length 256, only 16 bytes present"), std::string::npos);
  // No meter field may extend past the 20 bytes actually given.
  for (const DecodedField& f : d.Fields) EXPECT_LE(f.Offset + f.Size, 20u) << f.Name;

  TMPUFirmwareXferInfo info;
  info.FirmwareId = 33;
  info.BlockSize = 256;
  info.BlockCount = 16384;
  info.BlockId = 3;
  std::array<std::uint8_t, 320> fw{};
  const std::vector<std::uint8_t> data(256, 0x5A);
  // Returns false when the block cannot be written into the packet.
  ASSERT_TRUE(EncodeFirmwareDataPacket(fw, info, data));
  // Endpoint 0x02 is a host-to-unit pipe, so FromHost is true.
  d = DecodePacket(0x02, fw);
  EXPECT_EQ(d.Kind, PacketKind::FirmwareData);
  EXPECT_TRUE(d.FromHost);
  // The summary reads firmware id, block id, block count and byte count from the transfer info.
  EXPECT_EQ(d.Summary(), "firmware 33 block 3 of 16384, 256 bytes");
  // BlockSize past the packet.
  d = DecodePacket(0x82, std::span(fw).first(100));
  // A 100-byte packet holds 36 data bytes, so the data starts 64 bytes in. The Data field is
  // clamped to the 36 bytes that exist, not the announced 256.
  EXPECT_NE(d.Summary().find("BlockSize 256, only 36 bytes present"), std::string::npos);
  EXPECT_EQ(FindField(d, "Data")->Size, 36u);

  // An unrecognised data packet is named by its first byte in hex. An empty packet and an unknown
  // endpoint get fixed names.
  EXPECT_EQ(DecodePacket(0x82, ByteVec{0x12, 0}).Name, "DATA 0x12");
  EXPECT_EQ(DecodePacket(0x82, ByteVec{}).Name, "EMPTY");
  EXPECT_EQ(DecodePacket(0x83, ByteVec{1, 2}).Name, "UNKNOWN PIPE");
}

// The mixer settings' tail by the frame's revision: a field a revision does
// not carry is left out of the fields and the one-line text, whoever sent
// the frame.
TEST(FrameDecoder, MixerSettingsShowOnlyTheFieldsOfTheirRevision) {
  // Only the base fields are set to values; the tail fields are checked just for presence,
  // whatever their value.
  TMPUMixerSettingsMessage m;
  m.SignalOnThreshold = -7;
  m.VideoTallyOptions = 5;
  m.ClockSource = 1;
  // Base fields appear at every revision.
  const std::vector<std::string> base = {"SignalOnThreshold", "SignalOvlThreshold", "FaderStartThreshold",
                                         "FaderStopThreshold", "SummingGain", "DTXProtectBuses", "TempElevated",
                                         "TempWarning", "TempCritical", "HumWarning"};
  struct Case {
    std::uint8_t Revision;
    std::vector<std::string> Tail;
  };
  // Revisions 0 and 1 carry only the base fields. Revision 2 adds VideoTallyOptions, and revision
  // 3 and above also add ClockSource.
  const Case cases[] = {{0, {}},
                        {1, {}},
                        {2, {"VideoTallyOptions"}},
                        {3, {"VideoTallyOptions", "ClockSource"}},
                        {4, {"VideoTallyOptions", "ClockSource"}}};
  for (const Case& c : cases) {
    std::vector<std::string> expected = base;
    expected.insert(expected.end(), c.Tail.begin(), c.Tail.end());
    // Both directions must apply the same revision rule.
    for (bool fromHost : {true, false}) {
      SCOPED_TRACE(std::to_string(c.Revision) + (fromHost ? " command" : " answer"));
      TMPUCommandMsg msg = TMPUCommandMsg::Make(MPU_OP_MIXER_SETTINGS, m);
      msg.SetRevision(c.Revision);
      // Commands are read from a 512-byte buffer and answers from a 128-byte buffer.
      const DecodedFrame d = DecodeControlFrame(fromHost, Bytes(msg, fromHost ? 512 : 128));
      EXPECT_EQ(TopNames(d), expected);
      const std::string text = d.FieldsText();
      EXPECT_EQ(text.find("ClockSource") != std::string::npos, c.Revision >= 3) << text;
      EXPECT_EQ(text.find("VideoTallyOptions") != std::string::npos, c.Revision >= 2) << text;
      // The tail bytes still lie in the frame whatever the revision. No problem may complain about
      // them as lying after the announced length.
      for (const std::string& p : d.Problems) EXPECT_EQ(p.find("after the announced"), std::string::npos) << p;
    }
  }
}

// Values that count in steps of a unit are shown in it beside the raw value;
// a record several opcodes share is scaled only where the opcode says so.
TEST(FrameDecoder, ScaledValuesInTheirUnitBesideTheRawValue) {
  // Fields with units are set to raw values so each scaled form can be checked exactly.
  TMPUHealthInfo h;
  h.Host_VDD120 = 12050;
  h.Host_Temp = 425;
  h.PSU_Info[1].Kind = 2;
  h.PSU_Info[1].Temperature = -15;
  h.PSU_Info[1].Humidity = 551;
  // Revision 1 and the 57-byte record size are the same header values the cut health frame uses
  // above.
  DecodedFrame d = DecodeControlFrame(false, Bytes(TMPUResponseMsg::Make(MPU_OP_HEALTH_INFO, h, 1, 57), 128));
  const std::string text = d.FieldsText();
  // The supply rail counts in millivolts: 12050 becomes 12.050 V.
  EXPECT_NE(text.find("Host_VDD120=12050 (12.050 V)"), std::string::npos) << text;
  EXPECT_NE(text.find("Host_Temp=425 (42.5 \xC2\xB0" "C)"), std::string::npos) << text;
  // Fields inside the PSU_Info array entries are scaled too. Temperature and humidity count in
  // tenths: -15 becomes -1.5 and 551 becomes 55.1 %.
  EXPECT_NE(text.find("Temperature=-15 (-1.5 \xC2\xB0" "C), Humidity=551 (55.1 %)"), std::string::npos) << text;
  const DecodedField* temp = FindField(d, "Host_Temp");
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(temp->Value, 425);
  // Scaled marks a field that has a unit. ScaledValue holds the converted number while Value keeps
  // the raw one.
  EXPECT_TRUE(temp->Scaled);
  EXPECT_DOUBLE_EQ(temp->ScaledValue, 42.5);
  // A field with no unit stays unscaled.
  EXPECT_FALSE(FindField(d, "XMOS_ModId")->Scaled);

  TMPUMixerSettingsMessage m;
  m.SignalOnThreshold = -7;
  m.HumWarning = 800;
  d = DecodeControlFrame(true, Bytes(TMPUCommandMsg::Make(MPU_OP_MIXER_SETTINGS, m), 512));
  // SignalOnThreshold counts in half dBu, so -7 becomes -3.5 dBu. HumWarning counts in tenths of a
  // percent, so 800 becomes 80.0 %.
  EXPECT_NE(d.FieldsText().find("SignalOnThreshold=-7 (-3.5 dBu)"), std::string::npos) << d.FieldsText();
  EXPECT_NE(d.FieldsText().find("HumWarning=800 (80.0 %)"), std::string::npos) << d.FieldsText();

  // The same gain record travels under two opcodes.
  TMPUSourceSystemGainMessage g;
  g.SourceID = 1;
  g.GainLeft = -25;
  g.GainRight = 30;
  // Under the calibration opcode the gains count in tenths of a dB: -25 becomes -2.5 dB and 30
  // becomes 3.0 dB.
  EXPECT_EQ(DecodeControlFrame(true, Bytes(TMPUCommandMsg::Make(MPU_OP_INSRC_CALIBRATION, g), 512)).FieldsText(),
            "SourceID=1 GainLeft=-25 (-2.5 dB) GainRight=30 (3.0 dB)");
  // Under the system-gain opcode the same fields show only their raw values.
  EXPECT_EQ(DecodeControlFrame(true, Bytes(TMPUCommandMsg::Make(MPU_OP_INSRC_SYSTEM_GAIN, g), 512)).FieldsText(),
            "SourceID=1 GainLeft=-25 GainRight=30");
}

// Text fields are ISO 8859-1: each byte one character, shown as UTF-8.
TEST(FrameDecoder, Latin1TextIsConvertedWhole) {
  TMPUBoardTagMessage tag;
  // The 0xFC byte is one Latin-1 character, so the label stays 11 bytes.
  const std::string maker = "M\xFCller GmbH";  // 11 bytes, 11 characters
  std::copy(maker.begin(), maker.end(), tag.Manufacturer.begin());
  tag.Batch[0] = 'D';
  tag.Batch[1] = 0xF6;
  // Revision 1 and a PayloadLen of 123, the board-tag record's full size.
  const DecodedFrame d = DecodeControlFrame(false, Bytes(TMPUResponseMsg::Make(MPU_OP_BOARD_TAG_READ, tag, 1, 123), 128));
  // Each byte above 0x7F turns into a two-byte UTF-8 sequence, and plain ASCII bytes pass through
  // unchanged.
  EXPECT_EQ(FindField(d, "Manufacturer")->String, "M\xC3\xBCller GmbH");
  EXPECT_EQ(FindField(d, "Batch")->String, "D\xC3\xB6");
}

// Any bytes on any pipe: decoded without reading past the packet; every
// field the packet does not hold is marked missing.
TEST(FrameDecoder, AnyBytesStayInsideThePacket) {
  // A fixed seed makes every run feed the same bytes, so a failure reproduces.
  std::mt19937 rng(26);
  std::uniform_int_distribution<int> byte(0, 255);
  // Two host-to-unit and two unit-to-host pipes, each fed every opcode.
  for (std::uint8_t endpoint : {0x01, 0x81, 0x02, 0x82}) {
    for (int opcode = 0; opcode < 256; ++opcode) {
      // The lengths sit around the 4-byte header boundary (3, 4, 5) and at sizes that cut or hold
      // whole records.
      for (std::size_t len : {0u, 3u, 4u, 5u, 17u, 64u, 70u, 128u}) {
        ByteVec packet(len);
        for (auto& b : packet) b = static_cast<std::uint8_t>(byte(rng));
        // Byte 0 is forced so every opcode value is reached, not only those the random bytes
        // happen to hit.
        if (len > 0) packet[0] = static_cast<std::uint8_t>(opcode);
        const DecodedFrame d = DecodePacket(endpoint, packet);
        // The decoded name must agree with the cheaper PacketName for the same bytes.
        EXPECT_EQ(d.Name, PacketName(endpoint, packet));
        for (const DecodedField& f : d.Fields) {
          // Records and arrays are skipped because their span can reach past a cut packet. Their
          // children are each checked on their own.
          if (!f.Missing && f.Kind != DecodedField::Type::Record && f.Kind != DecodedField::Type::Array) {
            // ASSERT stops this test at the first overrun, so one bad case doesn't flood the
            // output.
            ASSERT_LE(f.Offset + f.Size, len) << int(endpoint) << " " << opcode << " " << f.Name;
          }
        }
        (void)d.Summary();
      }
    }
  }
}

}  // namespace
}  // namespace mpu
