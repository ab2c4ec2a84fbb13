// The settings catalogue: stable names, the frames each group builds from
// a snapshot's values (byte for byte), and the file's number steps.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "protocol/frames.h"
#include "snapshot/catalogue.h"

namespace mpu::snapshot {
namespace {

// Each pair is an id and the exact name its lookup must return; the setting paths in these tests
// are built from such names, as "inputs/MIC 1/calibration" is.
TEST(SnapshotCatalogue, MemberNamesAreStable) {
  // Several ranges are sampled at both ends, such as MIC at 1 and 16 and LINE at 21 and 33.
  const std::pair<std::uint16_t, const char*> inputs[] = {
      {1, "MIC 1"},  {16, "MIC 16"}, {17, "REV TB"}, {18, "TB MIC"}, {19, "TBU A"}, {21, "LINE 1"},
      {33, "LINE 13"}, {34, "EXT MON"}, {35, "USB 1"}, {46, "AES 4"},  {54, "AOIP 8"}, {62, "PC 8"}};
  for (const auto& [id, name] : inputs) EXPECT_EQ(InputName(id), name) << id;
  // Output ids start at 0 and share numbers with input ids, so output 16 is "USB 1" while input 16
  // is "MIC 16".
  const std::pair<std::uint16_t, const char*> outputs[] = {
      {0, "PGM1 MONO"}, {3, "TB"}, {9, "LINE 6"}, {15, "METERS 2"}, {16, "USB 1"}, {31, "AES 8"}, {39, "AOIP 8"}};
  for (const auto& [id, name] : outputs) EXPECT_EQ(OutputKey(id), name) << id;
  EXPECT_EQ(CircuitName(0), "LINE1-1");
  EXPECT_EQ(CircuitName(43), "TBU B-2");
}

TEST(SnapshotCatalogue, PathsAreUniqueAndEveryWritableSettingHasOneGroup) {
  const Catalogue& cat = Catalogue::Get();
  std::set<std::string> paths;
  for (std::size_t i = 0; i < cat.Size(); ++i) {
    const SettingDef& d = cat.Setting(i);
    EXPECT_TRUE(paths.insert(d.Path).second) << d.Path;
    EXPECT_EQ(cat.Find(d.Path), i);
    // rfind starting at position 0 can only match at the very beginning, so this is a prefix test:
    // each path starts with its family's key and a slash.
    EXPECT_EQ(d.Path.rfind(std::string(FamilyKey(d.Fam)) + "/", 0), 0u) << d.Path;
    // Two bools compared with EXPECT_NE act as an exclusive or: a setting with a group (Group >=
    // 0) has an empty ReadOnlyReason, and one without a group must give a reason.
    EXPECT_NE(d.Group < 0, d.ReadOnlyReason.empty()) << d.Path << ": writable, or read-only with a reason";
  }
  // This is the reverse check: each index a group lists must name that group, so a setting listed
  // in two groups fails for one of them.
  for (std::size_t g = 0; g < cat.GroupCount(); ++g)
    for (std::size_t s : cat.Group(g).Settings) EXPECT_EQ(cat.Setting(s).Group, static_cast<int>(g));
  EXPECT_FALSE(cat.Find("inputs/MIC 1/gain"));  // a group, not a setting
}

// Prints the four bytes before the payload and then the PayloadLen payload bytes, so a frame with
// a two-byte payload, like "CF0102000106", is twelve hex digits.
std::string Hex(const TMPUCommandMsg& m) {
  std::string out;
  char buf[4];
  const std::size_t n = 4 + m.PayloadLen();
  for (std::size_t i = 0; i < n; ++i) {
    // "%02X" keeps a leading zero, so each byte is exactly two uppercase characters and the
    // expected strings compare digit for digit.
    std::snprintf(buf, sizeof buf, "%02X", m.Bytes()[i]);
    out += buf;
  }
  return out;
}

// The frame a group builds from values in the unit's own units.
TEST(SnapshotCatalogue, GroupsBuildTheCommandWithTheUnitsOwnValues) {
  const Catalogue& cat = Catalogue::Get();
  // Values are given in the order of the group's Settings, one per setting.
  struct Case {
    const char* Group;
    std::vector<Value> Values;
    const char* Frame;
  };
  auto I = [](std::int64_t v) { return Value::Int(v); };
  // A frame split into adjacent string literals is joined by the compiler, so the split is only
  // layout.
  const Case cases[] = {
      // Tenths stay tenths: -25 is -2.5 dB.
      {"inputs/MIC 1/calibration", {I(-25), I(7)}, "030106000100E7FF0700"},
      // Option bits: fader start, prime, cancel PFL, restart, ext tallies, DTX.
      {"inputs/LINE 1/options", {I(1), I(0), I(1), I(0), I(0), I(1)}, "1001040015002500"},
      {"inputs/MIC 2/trigger/REC", {I(1), I(0x0003), I(2), I(0x0FFF)},
       "08010D00020002010300000002FF0F0000"},
      // The ratio is kept as the record carries it (ratio minus one).
      {"inputs/TBU A/compressor", {I(1), I(-20), I(3), I(4), I(3), I(6)}, "12010900130"
                                                                          "0ECFF0304030601"},
      {"inputs/MIC 1/filter/LF", {I(1), I(1), I(-4), I(120), I(15)}, "07010A0001000103FCFF78000F00"},
      {"inputs/MIC 1/filter/MF", {I(1), I(3), I(1000), I(7)}, "07010A0001000201030" "0E8030700"},
      // Odd half-dB steps and tenths that are no whole degree go out as they are.
      {"mixer", {I(-7), I(37), I(12), I(6), I(-3), I(0), I(1), I(451), I(552), I(653), I(805), I(0), I(1), I(1), I(1)},
       "59031200F9250C06FDFF0200C30128028D02250306" "01"},
      {"talkback", {I(18), I(-10), I(-20), I(6), I(0x2FF), I(1), I(-3)}, "40010F001200F6FFECFF0600FF02000001FDFF"},
      {"strips/3/source", {I(146)}, "520104000200" "9200"},
      {"consoles/2/brightness", {I(6)}, "CF0102000106"},
  };
  for (const Case& c : cases) {
    const GroupDef* group = nullptr;
    // The search is linear on Path, because Find resolves setting paths and not groups.
    for (std::size_t g = 0; g < cat.GroupCount(); ++g)
      if (cat.Group(g).Path == c.Group) group = &cat.Group(g);
    ASSERT_NE(group, nullptr) << c.Group;
    // ASSERT ends the whole test, so the later cases do not run once a value count is wrong.
    ASSERT_EQ(group->Settings.size(), c.Values.size()) << c.Group;
    EXPECT_EQ(Hex(group->Build(c.Values)), c.Frame) << c.Group;
  }
}

TEST(SnapshotCatalogue, FileNumbersAreStepsOfTheSetting) {
  const Catalogue& cat = Catalogue::Get();
  struct Case {
    const char* Path;
    double Number;
    std::optional<std::int64_t> Wire;
  };
  // Each setting's step and range decide the result. Tenths turn -2.5 into -25 and refuse 2.55.
  // -12.8 gives -128 while 12.8 is refused. A ratio of 4 is stored as 3, and 0 is refused. Half
  // steps turn -3.5 into -7 and refuse -3.25. 1e300 is refused rather than converted. The mask
  // takes 4294967295 but not -1.
  const Case cases[] = {
      {"inputs/MIC 1/calibration/left", -2.5, -25},
      {"inputs/MIC 1/calibration/left", 2.55, std::nullopt},  // not a tenth
      {"inputs/MIC 1/calibration/left", 12.8, std::nullopt},  // beyond the record's 12.7
      {"inputs/MIC 1/calibration/left", -12.8, -128},
      {"inputs/MIC 1/compressor/ratio", 4, 3},
      {"inputs/MIC 1/compressor/ratio", 0, std::nullopt},     // 0:1 does not exist
      {"mixer/signal on threshold", -3.5, -7},
      {"mixer/signal on threshold", -3.25, std::nullopt},
      {"inputs/MIC 1/fader", 1e300, std::nullopt},
      {"talkback/rtb mask", 4294967295.0, 4294967295ll},
      {"talkback/rtb mask", -1, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto i = cat.Find(c.Path);
    ASSERT_TRUE(i) << c.Path;
    EXPECT_EQ(FromFileNumber(cat.Setting(*i), c.Number), c.Wire) << c.Path << " " << c.Number;
    if (c.Wire) {
      // The way back must give the file number again, e.g. -25 to -2.5 and 3 to 4;
      // EXPECT_DOUBLE_EQ tolerates tenths that binary floating point cannot hold exactly.
      EXPECT_DOUBLE_EQ(FileNumber(cat.Setting(*i), *c.Wire), c.Number);
    }
  }
}

TEST(SnapshotCatalogue, ValuesReadAsPeopleSayThem) {
  const Catalogue& cat = Catalogue::Get();
  auto show = [&cat](const char* path, Value v) { return FormatValue(cat.Setting(*cat.Find(path)), v); };
  EXPECT_EQ(show("inputs/MIC 1/calibration/left", Value::Int(-25)), "-2.5 dB");
  // 0x0005 has two bits set and prints two names, while a mask with no bit set prints "none".
  EXPECT_EQ(show("inputs/MIC 1/routing", Value::Int(0x0005)), "PGM1 REC");
  EXPECT_EQ(show("inputs/MIC 1/routing", Value::Int(0)), "none");
  // A send value that has a name prints the name and the number; 99 has no name and prints bare.
  EXPECT_EQ(show("outputs/PGM1/send/left", Value::Int(128)), "PGM1 bus (128)");
  EXPECT_EQ(show("outputs/PGM1/send/left", Value::Int(99)), "99");
  EXPECT_EQ(show("inputs/MIC 1/compressor/ratio", Value::Int(3)), "4:1");
  EXPECT_EQ(show("inputs/MIC 1/on", Value::Int(1)), "on");
  EXPECT_EQ(show("inputs/MIC 1/label/short", Value::Str("Pres")), "\"Pres\"");
}

TEST(SnapshotCatalogue, TextsAreLatin1WithinTheField) {
  const Catalogue& cat = Catalogue::Get();
  const SettingDef& shortLabel = cat.Setting(*cat.Find("inputs/MIC 1/label/short"));
  EXPECT_TRUE(Fits(shortLabel, Value::Str("MIC 1")));
  // Fits counts the characters of the UTF-8 text, not its bytes: "G\xC3\xB6tz" is five bytes but
  // four characters.
  EXPECT_TRUE(Fits(shortLabel, Value::Str("G\xC3\xB6tz")));        // ö: one character
  EXPECT_FALSE(Fits(shortLabel, Value::Str("123456789")));         // nine
  EXPECT_FALSE(Fits(shortLabel, Value::Str("\xE2\x82\xAC")));      // € is not ISO 8859-1
  EXPECT_FALSE(Fits(shortLabel, Value::Str("\xC3")));              // cut UTF-8
  // The length argument keeps the embedded NUL, where a plain literal would end the string at it.
  EXPECT_FALSE(Fits(shortLabel, Value::Str(std::string("a\0b", 3))));
  EXPECT_FALSE(Fits(shortLabel, Value::Int(3)));
}

}  // namespace
}  // namespace mpu::snapshot
