// Names of values: parsed and written back, refused with where and why,
// and read from decoded packets (keys, arrays and nested records, meters,
// the unit's or the host's packets, fields a frame does not hold).
#include <gtest/gtest.h>

#include <algorithm>

#include "capture/field_name.h"
#include "protocol/data_packets.h"
#include "protocol/frames.h"

namespace mpu::capture {
namespace {

using ByteVec = std::vector<std::uint8_t>;

ByteVec Head(const auto& frame, std::size_t n) { return ByteVec(frame.Bytes().begin(), frame.Bytes().begin() + n); }

// Returns the parsed name or, after recording a test failure with the parser's error, an empty
// FieldName so that the test can go on.
FieldName Parse(std::string_view text) {
  std::string error;
  auto name = ParseFieldName(text, error);
  EXPECT_TRUE(name) << text << ": " << error;
  return name.value_or(FieldName{});
}

TEST(FieldName, ParsesAndWritesBackInCanonicalForm) {
  // In canonical form, spaces around separators and the default in: prefix are dropped, out: is
  // kept, key values are written in decimal (0x21 becomes 33), and a field is quoted only when it
  // contains a '.': "MIC 3 pre" loses its quotes, while "a.b" keeps them.
  const struct {
    const char* In;
    const char* Canonical;
  } cases[] = {
      {"MPU_OP_HEALTH_INFO.Host_Temp", "MPU_OP_HEALTH_INFO.Host_Temp"},
      {" in:MPU_OP_HEALTH_INFO . PSU_Info[1] . Temperature ", "MPU_OP_HEALTH_INFO.PSU_Info[1].Temperature"},
      {"out:MPU_OP_INSRC_FADER[SourceID=0x21].Value", "out:MPU_OP_INSRC_FADER[SourceID=33].Value"},
      {"TMPUMonitorParamsMessage.VolumeAdj[19]", "TMPUMonitorParamsMessage.VolumeAdj[19]"},
      {"METERING.PGM1 L", "METERING.PGM1 L"},
      {"METERING.\"MIC 3 pre\"", "METERING.MIC 3 pre"},
      {"X[A=1,B=-2].\"a.b\"", "X[A=1,B=-2].\"a.b\""},
  };
  for (const auto& c : cases) {
    const FieldName name = Parse(c.In);
    EXPECT_EQ(name.Text(), c.Canonical);
    // Parsing the canonical text again must give an equal name, so Text and ParseFieldName undo
    // each other.
    EXPECT_EQ(Parse(name.Text()), name) << c.In;
  }
}

TEST(FieldName, RefusesWhatItCannotReadAndSaysWhere) {
  // Positions count from 1: "MPU_OP_HEALTH_INFO" is 18 characters long, so the missing '.' is
  // reported at character 19, just past the end.
  const struct {
    const char* In;
    const char* Error;
  } cases[] = {
      {"", "expected a packet name"},
      {"MPU_OP_HEALTH_INFO", "expected '.' and a field after the packet name at character 19"},
      {"MPU_OP_HEALTH_INFO.", "expected a field name at character 20"},
      {"A[SourceID].B", "expected '=' at character 11"},
      {"A[SourceID=x].B", "expected a number at character 12"},
      {"A.B[1", "expected ']' at character 6"},
      {"A.B[-1]", "expected an index 0..65535"},
      {"A.\"B", "expected a closing '\"'"},
      {"A.B]", "expected the end of the name at character 4"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseFieldName(c.In, error)) << c.In;
    // Only a substring is checked, so a message may carry more than the listed words.
    EXPECT_NE(error.find(c.Error), std::string::npos) << c.In << ": " << error;
  }
}

TEST(FieldName, ReadsValuesFromDecodedPackets) {
  TMPUHealthInfo h;
  h.Host_Temp = 425;
  h.PSU_Info[1].Temperature = 312;
  // The health answer from the unit on 0x81, cut to 128 bytes like every unit frame.
  const DecodedFrame health = DecodePacket(0x81, Head(TMPUResponseMsg::Make(MPU_OP_HEALTH_INFO, h, 1, 57), 128));
  TMPUInSourceGainMessage g;
  g.SourceID = 3;
  g.Value = -10;
  const DecodedFrame fader = DecodePacket(0x81, Head(TMPUResponseMsg::Make(MPU_OP_INSRC_FADER, g), 128));
  // The same record sent by the host on 0x01, which only names with the out: prefix can read.
  const DecodedFrame faderSent = DecodePacket(0x01, Head(TMPUCommandMsg::Make(MPU_OP_INSRC_FADER, g), 512));
  TMPUMixerSettingsMessage m;
  m.ClockSource = 1;
  // Revision 2 is passed to Make, so the decoded frame lacks ClockSource and reading it has to
  // give nothing.
  TMPUResponseMsg rev2 = TMPUResponseMsg::Make(MPU_OP_MIXER_SETTINGS, m, 2);
  const DecodedFrame settings = DecodePacket(0x81, Head(rev2, 128));
  // Every meter starts at kMeterNoData; the first is set to raw -24, which the cases below expect
  // to read as -12.0 dB, half the raw value.
  ByteVec metering(4 + 208, kMeterNoData);
  metering[0] = MPU_PKT_METERING;
  metering[1] = 0;
  metering[2] = 208;
  metering[3] = 0;
  metering[4] = static_cast<std::uint8_t>(-24);
  const DecodedFrame block = DecodePacket(0x82, metering);

  const struct {
    const char* Name;
    const DecodedFrame* Frame;
    std::optional<double> Value;
    std::string_view Unit;
  } cases[] = {
      {"MPU_OP_HEALTH_INFO.Host_Temp", &health, 42.5, "\xC2\xB0" "C"},
      {"TMPUHealthInfo.PSU_Info[1].Temperature", &health, 31.2, "\xC2\xB0" "C"},
      {"MPU_OP_HEALTH_INFO.PSU_Info[3].Temperature", &health, std::nullopt, {}},  // no such element
      {"MPU_OP_HEALTH_INFO.PSU_Info.Temperature", &health, std::nullopt, {}},     // an array, not a record
      {"MPU_OP_HEALTH_INFO.XMOS_ModId", &health, 0.0, {}},
      {"MPU_OP_INSRC_FADER[SourceID=3].Value", &fader, -10.0, {}},
      {"MPU_OP_INSRC_FADER[SourceID=4].Value", &fader, std::nullopt, {}},
      {"MPU_OP_INSRC_FADER.Value", &faderSent, std::nullopt, {}},  // the host's: out:
      {"out:MPU_OP_INSRC_FADER.Value", &faderSent, -10.0, {}},
      {"MPU_OP_MIXER_SETTINGS.ClockSource", &settings, std::nullopt, {}},  // revision 2 has none
      {"METERING.PGM1 L", &block, -12.0, "dB"},
      {"METERING.PGM1 R", &block, std::nullopt, {}},  // no data
  };
  // The raw 425 in Host_Temp reads as 42.5 (tenths). XMOS_ModId was never set, so it reads as 0.0
  // with no unit. A key value that doesn't match, such as SourceID=4 against a record for 3, gives
  // no result.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto r = ReadField(Parse(c.Name), *c.Frame);
    // An ASSERT leaves the whole test, so a missing or unexpected result stops the cases that
    // follow.
    ASSERT_EQ(r.has_value(), c.Value.has_value());
    if (r) {
      EXPECT_DOUBLE_EQ(r->Value, *c.Value);
      EXPECT_EQ(r->Unit, c.Unit);
    }
  }
}

// The name a detail pane offers for a field reads that field back, keyed
// by the thing the record is about.
TEST(FieldName, NameOfAFieldReadsItBack) {
  TMPUHealthInfo h;
  h.PSU_Info[2].Humidity = 400;
  const DecodedFrame health = DecodePacket(0x81, Head(TMPUResponseMsg::Make(MPU_OP_HEALTH_INFO, h, 1, 57), 128));
  TMPUInSourceGainMessage g;
  g.SourceID = 7;
  g.Value = -3;
  const DecodedFrame fader = DecodePacket(0x81, Head(TMPUResponseMsg::Make(MPU_OP_INSRC_FADER, g), 128));
  // Counts the fields that received a name across both frames.
  std::size_t numbers = 0;
  for (const DecodedFrame* frame : {&health, &fader}) {
    for (std::size_t i = 0; i < frame->Fields.size(); ++i) {
      const auto name = NameOfField(*frame, i);
      const DecodedField& f = frame->Fields[i];
      // Only integer and boolean fields may have a name, and every one of them must get one; the
      // assertion checks both directions.
      const bool number = f.Kind == DecodedField::Type::Integer || f.Kind == DecodedField::Type::Boolean;
      ASSERT_EQ(name.has_value(), number) << f.Name;
      if (!name) continue;
      ++numbers;
      // The lookup must return the address of that very field in the frame, not just a field with
      // an equal value.
      EXPECT_EQ(FindNamedField(*name, *frame), &f) << name->Text();
    }
  }
  EXPECT_GT(numbers, 40u);
  // Fields after the key carry the record's key (SourceID=7) in their name, while the key field
  // itself at index 0 is named without it.
  EXPECT_EQ(NameOfField(fader, 1)->Text(), "MPU_OP_INSRC_FADER[SourceID=7].Value");
  EXPECT_EQ(NameOfField(fader, 0)->Text(), "MPU_OP_INSRC_FADER.SourceID");
}

// Each plottable name must parse back to exactly the same text and must not name a Reserved field.
TEST(FieldName, PlottableNamesAllParse) {
  const std::vector<std::string> names = PlottableFieldNames();
  for (const char* expected : {"MPU_OP_HEALTH_INFO.Host_Temp", "MPU_OP_HEALTH_INFO.PSU_Info[2].Humidity",
                               "MPU_OP_MIXER_SETTINGS.ClockSource", "METERING.PGM1 L"})
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  for (const std::string& n : names) {
    std::string error;
    const auto name = ParseFieldName(n, error);
    ASSERT_TRUE(name) << n << ": " << error;
    EXPECT_EQ(name->Text(), n);
    EXPECT_EQ(n.find("Reserved"), std::string::npos) << n;
  }
}

}  // namespace
}  // namespace mpu::capture
