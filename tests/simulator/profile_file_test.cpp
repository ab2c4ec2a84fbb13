// Profile files: what a file changes, and files that are refused whole with
// a message that says where (a file is input, hostile until checked).
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "protocol/mixer_types.h"
#include "simulator/profile_file.h"

namespace mpu::sim {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::optional<UnitProfile> Parse(const char* json, QString& error) {
  return ParseProfileJson(QByteArray(json), "lab.json", error);
}

// The file gives no data_pages, so it derives them from data_packet_size. It also overrides only
// some timings and inherits the rest from the "slow" profile; the checks below cover both sides.
TEST(ProfileFile, AFileChangesWhatItNamesOnItsBase) {
  QString error;
  const auto p = Parse(R"({
    "name": "lab-unit", "base": "slow", "serial": "MPU-LAB-0002",
    "data_packet_size": 448, "report_revision": 2, "report_revisions": {"MPU_OP_CONSOLE_LIST": 1, "0xC3": 3},
    "firmware": [{"id": 1, "version": "1.41.7"}, {"id": 65, "device": 1, "version": "1.9.0"}],
    "board_tags": [{"board": 0, "serial": "SN-1", "manufacturer": "Aldrane Kft.", "time": "2023-04-12T10:31:05"}],
    "consoles": {"max_consoles": 12, "count": 9, "list": [{"strips": 16, "location": "st2", "interface": "usb",
                 "port": 3, "type": "fendral", "brightness": 7}]},
    "answer_latency_ms": 25, "program_block_ms": 0
  })",
                       error);
  // Streaming the error means a refused file shows why, instead of only reporting a false
  // optional.
  ASSERT_TRUE(p.has_value()) << error.toStdString();
  EXPECT_EQ(p->Name, "lab-unit");
  const SimulatorConfig& c = p->Config;
  EXPECT_EQ(c.SerialNumber, "MPU-LAB-0002");
  // The page count is derived from data_packet_size: 448 / 64 = 7 pages. The same file may not
  // give both keys, as the refusal cases show.
  EXPECT_EQ(c.DataPages, 7);
  EXPECT_EQ(c.ReportRevision, 2);
  // Overrides are keyed by opcode name ("MPU_OP_CONSOLE_LIST") or by number ("0xC3"), and both
  // forms end up in the same list.
  EXPECT_EQ(c.RevisionOverrides.size(), 2u);
  ASSERT_EQ(c.Firmware.size(), 2u);
  EXPECT_EQ(c.Firmware[1].FirmwareId, 65);
  EXPECT_EQ(c.Firmware[1].Device, 1);
  // A "version" string "A.B.C" is split at the dots, so "1.41.7" gives Minor 41 and Build 7.
  EXPECT_EQ(c.Firmware[0].Minor, 41);
  EXPECT_EQ(c.Firmware[0].Build, 7);
  ASSERT_TRUE(c.BoardTags && c.BoardTags->size() == 1);
  // The manufacturer is compared as a C string, so the stored bytes must have a zero after the
  // text for this check to stop at the right place.
  EXPECT_STREQ(reinterpret_cast<const char*>((*c.BoardTags)[0].Manufacturer.data()),
               "Aldrane Kft.");
  // The ISO-style "time" string is split into separate fields; the first and last (year and
  // second) are checked here.
  EXPECT_EQ((*c.BoardTags)[0].TimeStamp.Year, 2023);
  EXPECT_EQ((*c.BoardTags)[0].TimeStamp.Second, 5);
  ASSERT_TRUE(c.Consoles.has_value());
  EXPECT_EQ(c.Consoles->MaxConsoles, 12);
  EXPECT_EQ(c.Consoles->ConsoleCount, 9);  // announced beyond what the list holds
  // StripCount comes from the "strips" of the first console in the list.
  EXPECT_EQ(c.Consoles->StripCount, 16);
  EXPECT_EQ(c.Consoles->Consoles[0].Location, MPU_LOCATION_ST2);
  EXPECT_EQ(c.Consoles->Consoles[0].Interface, MPU_CONSOLE_INTF_USB);
  EXPECT_EQ(c.AnswerLatency, 25ms);
  EXPECT_EQ(c.ProgramBlockTime, 0ms);
  // The file names no erase time, so this value must come from the base profile, not from the
  // defaults.
  EXPECT_EQ(c.ProgramEraseTime,
            FindNamedProfile("slow")->Config.ProgramEraseTime);  // from the base
}

// Each case is a single bad key or value. The whole file must be refused, with no partial profile.
// The message must start with the file name given to Parse and then say where the problem is.
TEST(ProfileFile, HostileFilesAreRefusedWhole) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "not JSON"},
      {"[1, 2]", "a JSON object is expected"},
      {R"({"serial": "A", "serail": "B"})", "serail: unknown key"},
      {R"({"base": "nope"})", "base: no profile named \"nope\""},
      {R"({"seed": "7"})", "seed: an integer from 0 to 4294967295"},
      {R"({"data_pages": 1.5})", "data_pages: an integer from 1 to 255"},
      {R"({"data_pages": 9})", "data packets of 576 bytes"},
      {R"({"data_packet_size": 500})", "data_packet_size: must be a multiple of the page size 64"},
      {R"({"data_packet_size": 448, "data_pages": 7})", "not both"},
      {R"({"packet_page_size": 0})", "packet_page_size: an integer from 1 to 255"},
      {R"({"report_revision": 4})", "report_revision: an integer from 1 to 3"},
      {R"({"report_revisions": {"MPU_OP_NOTHING": 2}})", "not an opcode number or name"},
      {R"({"report_revisions": {"300": 2}})", "not an opcode number or name"},
      {R"({"serial": "MPU\u0007"})", "serial: only printable ASCII characters"},
      {R"({"serial": "0123456789012345678901234567890123456789012345678901234567890123456789"})",
       "serial: at most 64 characters"},
      {R"({"firmware": {"id": 1}})", "firmware: a list is expected"},
      {R"({"firmware": [{"version": "1.2.3"}]})", "firmware[0]: \"id\" is missing"},
      {R"({"firmware": [{"id": 1, "version": "1.2"}]})", "firmware[0].version: A.B.C"},
      {R"({"firmware": [{"id": 1, "version": "1.256.0"}]})", "firmware[0].version: A.B.C"},
      {R"({"firmware": [{"id": 1, "device": 8, "version": "1.0.0"}]})", "firmware[0].device"},
      {R"({"firmware": [{"id": 1, "version": "1.0.0"}, {"id": 1, "version": "1.0.1"}]})",
       "listed twice"},
      {R"({"board_tags": [{"board": 65}]})", "board_tags[0].board: an integer from 0 to 64"},
      {R"({"board_tags": [{"board": 0, "serial": "\u20ac"}]})", "only ISO 8859-1 characters"},
      {R"({"board_tags": [{"board": 0, "time": "yesterday"}]})", "board_tags[0].time"},
      {R"({"consoles": {"list": [{}, {}, {}, {}, {}, {}, {}, {}, {}]}})",
       "consoles.list: at most 8 entries"},
      {R"({"consoles": {"list": [{"location": "kitchen"}]}})",
       "one of cr1, st1, cr2, st2 is expected"},
      {R"({"consoles": {"list": [{"brightness": 8}]}})", "consoles.list[0].brightness"},
      {R"({"answer_latency_ms": 5001})", "answer_latency_ms: an integer from 0 to 5000"},
      {R"({"metering_interval_ms": 5})", "metering interval"},
  };
  // The same checks run for every case: no profile, the "lab.json: " prefix, and the expected
  // text. The JSON is streamed so a failing case can be identified.
  for (const auto& [json, message] : cases) {
    QString error;
    EXPECT_FALSE(Parse(json, error).has_value()) << json;
    EXPECT_THAT(error.toStdString(), StartsWith("lab.json: ")) << json;
    EXPECT_THAT(error.toStdString(), HasSubstr(message)) << json;
  }
}

// ResolveProfile takes either a named profile or a path to a file. It refuses oversized files,
// folders and unknown names, and each refusal gives its own message.
TEST(ProfileFile, NamesFilesAndTheirBounds) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The helper returns the full path. QFile closes when f goes out of scope, so the data is on
  // disk before ResolveProfile reads it.
  auto write = [&](const QString& name, const QByteArray& data) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    return f.fileName();
  };
  QString error;
  // A bare name that matches a built-in profile is taken from the built-in list, not the disk.
  const std::optional<UnitProfile> named = ResolveProfile("old-rev1", error);
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->Config.ReportRevision, 1);

  const QString small = write("bench-unit.json", R"({"serial": "BENCH-1"})");
  const std::optional<UnitProfile> fromFile = ResolveProfile(small, error);
  ASSERT_TRUE(fromFile.has_value()) << error.toStdString();
  EXPECT_EQ(fromFile->Name, "bench-unit");  // the file's name when it gives none
  EXPECT_EQ(fromFile->Config.SerialNumber, "BENCH-1");

  // The padding alone is kMaxProfileFileBytes spaces, so the file is over the limit by the length
  // of the JSON. The content is otherwise valid JSON, so only the size can cause the refusal.
  const QString big =
      write("big.json", "{\"serial\": \"X\"}" + QByteArray(kMaxProfileFileBytes, ' '));
  EXPECT_FALSE(ResolveProfile(big, error).has_value());
  EXPECT_THAT(error.toStdString(), HasSubstr("larger than 65536 bytes"));
  EXPECT_FALSE(ResolveProfile(dir.path(), error).has_value());
  EXPECT_THAT(error.toStdString(), HasSubstr("is a folder"));
  // If the argument is neither a profile name nor an existing file, the message lists the known
  // profiles, starting with default.
  EXPECT_FALSE(ResolveProfile("nope", error).has_value());
  EXPECT_THAT(error.toStdString(),
              HasSubstr("no profile named \"nope\" and no such file (profiles: default, "));

  // ProfileLines gives one line per named profile, in the same order. Each line starts with the
  // name followed by a space.
  const QStringList lines = ProfileLines();
  ASSERT_EQ(lines.size(), static_cast<qsizetype>(NamedProfiles().size()));
  for (std::size_t i = 0; i < NamedProfiles().size(); ++i)
    EXPECT_TRUE(lines[static_cast<qsizetype>(i)].startsWith(
        QString::fromStdString(NamedProfiles()[i].Name) + " "));
}

}  // namespace
}  // namespace mpu::sim
