// Snapshot files: what is written reads back the same, and malformed or
// hostile files are refused whole, with a message that names the fault.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "snapshot/catalogue.h"
#include "snapshot/snapshot_file.h"

namespace mpu::snapshot {
namespace {

// Find is dereferenced without a check, so only catalogue paths may be passed.
void SetValue(Snapshot& s, const char* path, Value v) { s.Values[*Catalogue::Get().Find(path)] = std::move(v); }

// A small snapshot with something of every kind: numbers with steps, texts
// with characters JSON escapes, a complete, an incomplete and an unasked family.
Snapshot Sample() {
  Snapshot s;
  s.Tool = "aldrane-mpu-cli";
  s.ToolVersion = "0.1.0";
  s.Taken = "2026-03-02T10:11:12+01:00";
  s.Unit.Type = UnitType({{1, 0, 1, 42, 31}, {33, 0, 3, 5, 220}}, 4, 32);
  s.Unit.UsbSerial = "MPU-0042";
  s.Unit.Serial = "MPU-HC-0127-4471";
  s.Unit.Firmware = {{1, 0, 1, 42, 31}, {33, 0, 3, 5, 220}, {65, 1, 1, 18, 42}};
  s.Unit.BoardTags = {{0, 0, "MPU-HC-0127-4471", "C2", "2023-14", "Aldrane", "QC J.H.", "2023-04-12T10:31:05"},
                      {64, 1, "FCS-08", "A3", "", "Aldrane", "", ""}};
  s.Unit.TagsComplete = true;
  // Revisions map a report opcode to the revision the unit gave; reading refuses a name that is
  // not a report opcode.
  s.Unit.Revisions = {{MPU_OP_MIXER_SETTINGS, 3}, {MPU_OP_INSRC_STANDARD_PARAMS, 1}};
  s.Unit.MaxConsoles = 4;
  s.Unit.MaxStrips = 32;
  // These are the three family states named above: complete, incomplete with two missing members
  // and a note, and not asked at all.
  s.State(Family::Inputs) = {true, true, {}, {}};
  s.State(Family::Outputs) = {true, false, {"outputs/USB 3", "outputs/AES 1"}, "no answer within 3000 ms"};
  s.State(Family::Strips) = {false, false, {}, "not asked: no answer within 3000 ms"};
  SetValue(s, "inputs/MIC 1/calibration/left", Value::Int(-25));
  // The ö is two UTF-8 bytes, and the quotes must be escaped in JSON.
  SetValue(s, "inputs/MIC 1/label/short", Value::Str("G\xC3\xB6tz \"1\""));
  // A backslash and a tab, both of which JSON escapes.
  SetValue(s, "inputs/MIC 1/label/long", Value::Str("back\\slash\ttab"));
  SetValue(s, "inputs/MIC 1/on", Value::Int(1));
  // Stored as 15, this is written as 16.
  SetValue(s, "inputs/MIC 1/compressor/ratio", Value::Int(15));
  SetValue(s, "mixer/signal on threshold", Value::Int(-7));
  // The largest 32-bit mask must survive the trip through a JSON number.
  SetValue(s, "talkback/rtb mask", Value::Int(0xFFFFFFFFll));
  SetValue(s, "outputs/PGM1/send/left", Value::Int(128));
  return s;
}

TEST(SnapshotFile, WhatIsWrittenReadsBackTheSame) {
  const Snapshot s = Sample();
  // The snapshot is written to text and read straight back without a file; ReadResult holds either
  // Snap or an Error.
  const ReadResult r = ReadSnapshot(WriteSnapshot(s));
  ASSERT_TRUE(r.Snap) << r.Error;
  const Snapshot& back = *r.Snap;
  EXPECT_EQ(back.Values, s.Values);
  EXPECT_EQ(back.Tool, s.Tool);
  EXPECT_EQ(back.Taken, s.Taken);
  EXPECT_EQ(back.Unit.Type, s.Unit.Type);
  EXPECT_EQ(back.Unit.Serial, s.Unit.Serial);
  EXPECT_EQ(back.Unit.Firmware, s.Unit.Firmware);
  EXPECT_EQ(back.Unit.BoardTags, s.Unit.BoardTags);
  EXPECT_EQ(back.Unit.Revisions, s.Unit.Revisions);
  EXPECT_EQ(back.Unit.MaxStrips, 32);
  // The family states compare field by field for every family, including the unasked one.
  for (Family f : kFamilies) {
    EXPECT_EQ(back.State(f).Asked, s.State(f).Asked) << FamilyKey(f);
    EXPECT_EQ(back.State(f).Complete, s.State(f).Complete) << FamilyKey(f);
    EXPECT_EQ(back.State(f).Missing, s.State(f).Missing) << FamilyKey(f);
    EXPECT_EQ(back.State(f).Note, s.State(f).Note) << FamilyKey(f);
  }
}

TEST(SnapshotFile, ValuesAreWrittenInThePagesUnitsAndFamiliesMarkWhatIsMissing) {
  const std::string text = WriteSnapshot(Sample());
  // These are exact text fragments, so key spelling, the ": " spacing and number formatting are
  // all part of the format. -25 tenths read as -2.5, a stored ratio of 15 as 16, -7 half steps as
  // -3.5, and 1 as true.
  EXPECT_NE(text.find("\"inputs/MIC 1/calibration/left\": -2.5"), std::string::npos);
  EXPECT_NE(text.find("\"inputs/MIC 1/compressor/ratio\": 16"), std::string::npos);
  EXPECT_NE(text.find("\"mixer/signal on threshold\": -3.5"), std::string::npos);
  EXPECT_NE(text.find("\"inputs/MIC 1/on\": true"), std::string::npos);
  // An asked family's object begins with "complete", while the unasked strips family begins with
  // "asked": false.
  EXPECT_NE(text.find("\"outputs\": {\"complete\": false, \"note\": \"no answer within 3000 ms\""), std::string::npos);
  EXPECT_NE(text.find("\"strips\": {\"asked\": false, \"complete\": false"), std::string::npos);
  EXPECT_NE(text.find("\"not_readable\""), std::string::npos);  // the monitor volumes
  // One setting per line, in catalogue order (MIC 1 before MIC 10).
  EXPECT_LT(text.find("inputs/MIC 1/calibration"), text.find("inputs/MIC 1/on"));
}

// The sample as a JSON object, changed by `edit`, as bytes.
std::string Edited(const std::function<void(QJsonObject&)>& edit) {
  // Edits go through QJsonObject, and Qt's toJson writes the result again, so these cases see Qt's
  // layout rather than WriteSnapshot's.
  QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(WriteSnapshot(Sample()))).object();
  edit(root);
  return QJsonDocument(root).toJson().toStdString();
}

void SetIn(QJsonObject& root, const QString& object, const QString& key, const QJsonValue& v) {
  // toObject returns a copy, so the changed object is written back into root; a missing object
  // starts out empty.
  QJsonObject o = root[object].toObject();
  o[key] = v;
  root[object] = o;
}

// `text` with the first `what` replaced by `with`.
std::string Replaced(std::string text, const std::string& what, const std::string& with) {
  // The replacement works on raw text, because a QJsonObject cannot hold a key twice and the
  // duplicate-key cases need one.
  const std::size_t at = text.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

TEST(SnapshotFile, MalformedAndHostileFilesAreRefusedWhole) {
  struct Case {
    const char* Name;
    std::string Bytes;
    const char* Error;  // a part of the message
  };
  QJsonArray manyFirmwares;
  // Eleven entries, one more than the ten the reader allows.
  for (int i = 0; i < 11; ++i) manyFirmwares.append(QJsonObject{{"id", 1}, {"device", 0}, {"version", "1.0.1"}});
  QJsonArray manyMissing;
  // 513 entries, one over the limit of 512.
  for (int i = 0; i < 513; ++i) manyMissing.append("inputs/MIC 1");
  // Twenty nested arrays under "tool" go far past the depth of 8.
  const std::string deep = "{\"schema_version\": 1, \"tool\": " + std::string(20, '[') + std::string(20, ']') + "}";
  std::string huge = Edited([](QJsonObject&) {});
  // Spaces after the opening brace keep the JSON valid, so only its size can refuse it.
  huge.insert(1, std::string(kMaxFileBytes, ' '));

  // Each case gives the part of the message its refusal must contain; 1 for a boolean setting and
  // 0.25 for a tenths setting show that types and steps are checked, not only ranges.
  const Case cases[] = {
      {"empty", "", "not JSON"},
      {"cut", WriteSnapshot(Sample()).substr(0, 300), "not JSON"},
      {"a list", "[]", "must be a JSON object"},
      {"no schema", "{}", "schema_version: missing"},
      {"newer schema", Edited([](QJsonObject& r) { r["schema_version"] = 2; }), "written by a newer program"},
      {"schema zero", Edited([](QJsonObject& r) { r["schema_version"] = 0; }), "within 1.."},
      {"schema as text", Edited([](QJsonObject& r) { r["schema_version"] = "1"; }), "must be a number"},
      {"unknown key", Edited([](QJsonObject& r) { r["extra"] = 1; }), "extra: unknown key"},
      {"unknown setting",
       Edited([](QJsonObject& r) { SetIn(r, "settings", "inputs/MIC 99/gain/left", 3); }), "unknown setting"},
      {"group, not setting", Edited([](QJsonObject& r) { SetIn(r, "settings", "inputs/MIC 1/gain", 3); }),
       "unknown setting"},
      {"number as text",
       Edited([](QJsonObject& r) { SetIn(r, "settings", "inputs/MIC 1/gain/left", "30"); }), "must be a number"},
      {"out of range",
       Edited([](QJsonObject& r) { SetIn(r, "settings", "inputs/MIC 1/gain/left", 300); }), "not a value of this setting"},
      {"between steps",
       Edited([](QJsonObject& r) { SetIn(r, "settings", "inputs/MIC 1/calibration/left", 0.25); }), "in steps of 0.1"},
      {"bool as number", Edited([](QJsonObject& r) { SetIn(r, "settings", "inputs/MIC 1/on", 1); }),
       "must be true or false"},
      {"label too long",
       Edited([](QJsonObject& r) { SetIn(r, "settings", "inputs/MIC 1/label/short", "123456789"); }),
       "longer than 8"},
      {"label beyond Latin-1",
       Edited([](QJsonObject& r) { SetIn(r, "settings", "inputs/MIC 1/label/short", QString::fromUtf8("\xE2\x82\xAC")); }),
       "ISO 8859-1"},
      {"too many firmwares", Edited([&](QJsonObject& r) { SetIn(r, "unit", "firmware", manyFirmwares); }),
       "more than 10 entries"},
      {"bad version",
       Edited([](QJsonObject& r) {
         // "1.x" is not three numbers joined by dots.
         SetIn(r, "unit", "firmware", QJsonArray{QJsonObject{{"id", 1}, {"device", 0}, {"version", "1.x"}}});
       }),
       "MAJOR.MINOR.BUILD"},
      {"huge missing list",
       Edited([&](QJsonObject& r) {
         SetIn(r, "families", "inputs", QJsonObject{{"complete", false}, {"missing", manyMissing}});
       }),
       "more than 512 entries"},
      {"unknown family", Edited([](QJsonObject& r) { SetIn(r, "families", "faders", QJsonObject{{"complete", true}}); }),
       "unknown family"},
      {"complete but not asked",
       Edited([](QJsonObject& r) {
         // A family cannot be complete without having been asked, and the reader refuses the
         // combination.
         SetIn(r, "families", "inputs", QJsonObject{{"complete", true}, {"asked", false}});
       }),
       "complete but not asked"},
      {"unknown opcode name", Edited([](QJsonObject& r) { SetIn(r, "unit", "revisions", QJsonObject{{"MPU_OP_X", 1}}); }),
       "not a report opcode"},
      {"settings as list", Edited([](QJsonObject& r) { r["settings"] = QJsonArray{1, 2}; }), "must be an object"},
      {"deep nesting", deep, "nested deeper than 8"},
      // The parser would keep one of the two values, silently.
      {"a key twice", Replaced(WriteSnapshot(Sample()), "\"settings\": {", "\"settings\": {\"inputs/MIC 1/on\": \"yes\", "),
       "a key appears twice"},
      {"a key twice, once escaped",
       Replaced(WriteSnapshot(Sample()), "\"schema_version\": 1,", "\"schema_version\": 1, \"schema_vers\\u0069on\": 1,"),
       "a key appears twice"},
      {"too large", huge, "larger than"},
  };
  // Every case must leave Snap empty, so nothing of a bad file is taken, and Error must contain
  // the expected fragment.
  for (const Case& c : cases) {
    const ReadResult r = ReadSnapshot(c.Bytes);
    EXPECT_FALSE(r.Snap) << c.Name;
    EXPECT_NE(r.Error.find(c.Error), std::string::npos) << c.Name << ": " << r.Error;
  }
}

TEST(SnapshotFile, SavingReplacesTheFileWholeAndLoadingBoundsItsSize) {
  // QTemporaryDir removes the directory and its files when it goes out of scope.
  QTemporaryDir dir;
  const std::string path = (dir.path() + "/unit.json").toStdString();
  // An empty string means the save succeeded; any other text is the error.
  EXPECT_EQ(SaveSnapshotFile(path, Sample()), "");
  const ReadResult r = LoadSnapshotFile(path);
  ASSERT_TRUE(r.Snap) << r.Error;
  // Sample() builds the same values on each call, so a fresh one serves as the expectation.
  EXPECT_EQ(r.Snap->Values, Sample().Values);

  EXPECT_NE(SaveSnapshotFile(dir.path().toStdString() + "/no/such/dir/x.json", Sample()), "");
  EXPECT_NE(LoadSnapshotFile(dir.path().toStdString() + "/none.json").Error.find("cannot open"), std::string::npos);
  {
    // The braces end the stream's scope, which flushes and closes the file before it is loaded.
    std::ofstream big(dir.path().toStdString() + "/big.json");
    // This is ten bytes over the limit and all spaces; the expected message is about size rather
    // than "not JSON", so the size is checked before parsing.
    big << std::string(kMaxFileBytes + 10, ' ');
  }
  EXPECT_NE(LoadSnapshotFile(dir.path().toStdString() + "/big.json").Error.find("larger than"), std::string::npos);
}

}  // namespace
}  // namespace mpu::snapshot
