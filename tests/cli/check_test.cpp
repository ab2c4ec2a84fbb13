// check: passes on a healthy unit and writes its records; fails with the
// right step when something on the unit is wrong.
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QUuid>
#include <QXmlStreamReader>

#include <gmock/gmock.h>

#include "cli_fixture.h"
#include "protocol/opcodes.h"
#include "wrapped_driver.h"

namespace mpu::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// CliCheck adds readers for the two documents that `check` writes, the JUnit XML report and the
// JSON record, so each test can assert on them after a run.
class CliCheck : public CliFixture {
 protected:
  // testcase name -> has a <failure>, from a JUnit file; also the suite's counts.
  struct JUnit {
    // The counts start at -1, so a report without a testsuite element, or one that could not be
    // opened, cannot pass a check that expects 0.
    int Tests = -1, Failures = -1, Errors = -1, Skipped = -1;
    std::string Suite, Timestamp;
    // Each testcase gets an entry set to false when its element is seen, and a later failure
    // element sets it to true; count() therefore also tells whether a case was reported at all.
    std::map<std::string, bool> Failed;
    // Only testcases that contain an error element get an entry; a lookup with operator[] on any
    // other case yields an empty type.
    std::map<std::string, std::string> ErrorType;  // testcase -> type of its <error>
    std::map<std::string, std::string> Properties;
  };
  // Streams through the XML and keeps the name of the last testcase seen, so nested failure and
  // error elements are credited to it; any that come before the first testcase fall under the
  // empty name.
  static JUnit ReadJUnit(const std::string& path) {
    QFile file(QString::fromStdString(path));
    // A failed open is recorded as a test failure, but parsing still runs; the reader then finds
    // no elements and the counts stay at -1.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    QXmlStreamReader xml(&file);
    JUnit j;
    std::string testcase;
    while (!xml.atEnd()) {
      // Only start elements carry data; end elements, text and the document start are skipped.
      if (xml.readNext() != QXmlStreamReader::StartElement) continue;
      // Reads one attribute of the current element; a missing attribute gives an empty string.
      const auto attr = [&](const char* n) { return xml.attributes().value(n).toString().toStdString(); };
      if (xml.name() == u"testsuite") {
        // std::stoi throws on an empty or non-numeric value, so a testsuite that lacks any of
        // these four counts ends the test with an exception.
        j.Tests = std::stoi(attr("tests"));
        j.Failures = std::stoi(attr("failures"));
        j.Errors = std::stoi(attr("errors"));
        j.Skipped = std::stoi(attr("skipped"));
        j.Suite = attr("name");
        j.Timestamp = attr("timestamp");
      } else if (xml.name() == u"testcase") {
        // The name stays current for the failure and error elements that follow, until the next
        // testcase element.
        testcase = attr("name");
        j.Failed[testcase] = false;
      } else if (xml.name() == u"failure") {
        j.Failed[testcase] = true;
      } else if (xml.name() == u"error") {
        j.ErrorType[testcase] = attr("type");
      } else if (xml.name() == u"property") {
        // Properties are keyed by name; if a name repeats, the last value wins.
        j.Properties[attr("name")] = attr("value");
      }
    }
    // Malformed or truncated XML shows up here as a reader error, not only as missing counts.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return j;
  }
  // Reads the JSON record from the test's folder; unreadable or non-JSON content yields an empty
  // object, so the later field checks fail instead of crashing.
  QJsonObject ReadRecord(const std::string& name = "record.json") {
    QFile file(QPath(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QJsonDocument::fromJson(file.readAll()).object();
  }
  // Returns the first step with a matching name; if none matches, it reports a failure and returns
  // an empty object, so the caller's field reads give default values.
  static QJsonObject Step(const QJsonObject& record, const QString& name) {
    for (const QJsonValue& s : record["steps"].toArray())
      if (s["name"].toString() == name) return s.toObject();
    ADD_FAILURE() << "no step " << name.toStdString();
    return QJsonObject{};
  }
};

// RFC 3339 with the UTC offset ("Z" or +hh:mm): times of stations in other
// zones can be ordered.
const QRegularExpression kRfc3339(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)$)");

TEST_F(CliCheck, HealthyUnitPassesAndTheRecordsSayWhatWasMeasured) {
  // The two --expect-firmware forms are ID=VERSION and ID:CONSOLE=VERSION; the serial, operator
  // and station given here must come back unchanged in both documents.
  const CliResult r = Run({"check", "--junit", QPath("report.xml"), "--record", QPath("record.json"),
                           "--expect-firmware", "1=1.42.31", "--expect-firmware", "65:2=1.18.42", "--operator", "J. Tester",
                           "--dut-serial", "MPU-HC-0127-4471", "--station", "line-3"});
  // ASSERT, so the checks that follow never read the files of a failed run.
  ASSERT_EQ(r.Code, 0) << r.Out << r.Err;
  EXPECT_THAT(r.Out, HasSubstr("PASS  handshake"));
  EXPECT_THAT(r.Out, HasSubstr("PASS  PSU Int +12V"));
  EXPECT_THAT(r.Out, HasSubstr("PASS  scanned serial number"));
  EXPECT_THAT(r.Out, HasSubstr("PASS  Meters arriving"));
  EXPECT_THAT(r.Out, HasSubstr("check PASSED"));
  // The fixture leaves outTerminal false, so the CLI must print no ANSI escape sequences.
  EXPECT_THAT(r.Out, Not(HasSubstr("\x1b[")));  // no colour off a terminal

  const JUnit j = ReadJUnit(Path("report.xml"));
  EXPECT_GT(j.Tests, 40);
  EXPECT_EQ(j.Failures, 0);
  EXPECT_EQ(j.Errors, 0);
  EXPECT_EQ(j.Skipped, 1);  // NOR flash, not fitted
  EXPECT_EQ(j.Suite, "MPU production check");  // the same for every unit
  EXPECT_TRUE(kRfc3339.match(QString::fromStdString(j.Timestamp)).hasMatch()) << j.Timestamp;
  // The console firmware testcase must be present exactly once; its name carries the console
  // number, counted from 1.
  EXPECT_EQ(j.Failed.count("firmware 65 Console firmware (console 2)"), 1u);
  EXPECT_EQ(j.Properties.at("serial"), "MPU-HC-0127-4471");
  // The expected "1.42.31" is reported as "1.42.0031", with the last part padded to four digits;
  // the key is firmware.ID.0 for a plain id and firmware.ID.consoleN for a console.
  EXPECT_EQ(j.Properties.at("firmware.1.0"), "1.42.0031");
  EXPECT_EQ(j.Properties.at("firmware.65.console2"), "1.18.0042");
  EXPECT_EQ(j.Properties.at("operator"), "J. Tester");

  const QJsonObject record = ReadRecord();
  EXPECT_EQ(record["schema_version"].toInt(), 2);
  EXPECT_EQ(record["outcome"].toString(), "PASS");
  // QUuid::fromString gives a null UUID for text it cannot parse, so this checks that run_id is a
  // well-formed UUID.
  EXPECT_FALSE(QUuid::fromString(record["run_id"].toString()).isNull());
  EXPECT_EQ(record["station_id"].toString(), "line-3");
  EXPECT_EQ(record["operator"].toString(), "J. Tester");
  EXPECT_EQ(record["dut_serial"].toString(), "MPU-HC-0127-4471");
  EXPECT_EQ(record["plan"]["name"].toString(), "MPU production check");
  EXPECT_EQ(record["plan"]["version"].toString(), "1.0");
  // 64 characters is the length of a SHA-256 digest written in hex.
  EXPECT_EQ(record["plan"]["sha256"].toString().size(), 64);
  for (const char* time : {"started", "finished"})
    EXPECT_TRUE(kRfc3339.match(record[time].toString()).hasMatch()) << record[time].toString().toStdString();
  // The record's unit serial must equal the JUnit serial property, which ties both documents to
  // the same unit.
  EXPECT_EQ(record["unit"]["serial"].toString().toStdString(), j.Properties.at("serial"));
  EXPECT_EQ(record["unit"]["board_tags"].toArray().size(), 3);
  // sim-1-1 is the bus path of the fixture's default simulated unit, the same one that `list`
  // shows.
  EXPECT_EQ(record["unit"]["usb_bus_path"].toString(), "sim-1-1");
  // Each step: a named measurement with its value, limits and outcome.
  const QJsonObject volts = Step(record, "Host +12V In");
  EXPECT_EQ(volts["unit"].toString(), "V");
  // The measured value may differ from 12.05 by up to 0.1; the limits must be exactly 11.4 and
  // 12.6.
  EXPECT_NEAR(volts["number"].toDouble(), 12.05, 0.1);
  EXPECT_DOUBLE_EQ(volts["low"].toDouble(), 11.4);
  EXPECT_DOUBLE_EQ(volts["high"].toDouble(), 12.6);
  EXPECT_EQ(Step(record, "Host temperature")["high"].toDouble(), 55.0);  // the unit's own warning threshold
  EXPECT_EQ(Step(record, "PSU Int +12V")["outcome"].toString(), "PASS");
  // The raw health report is attached: the unit's 128-byte answer.
  QJsonObject raw;
  // If no attachment has this name, raw stays empty, its data decodes to zero bytes and the size
  // assertion below stops the test.
  for (const QJsonValue& a : record["attachments"].toArray())
    if (a["name"].toString() == "health report") raw = a.toObject();
  const QByteArray frame = QByteArray::fromBase64(raw["data"].toString().toLatin1());
  ASSERT_EQ(frame.size(), 128);
  EXPECT_EQ(static_cast<std::uint8_t>(frame[0]), MPU_OP_HEALTH_INFO);
  // toHex produces lowercase hex, so the attachment's sha256 must be the lowercase hex digest of
  // the decoded bytes.
  EXPECT_EQ(raw["sha256"].toString(), QString::fromLatin1(QCryptographicHash::hash(frame, QCryptographicHash::Sha256).toHex()));

  // --json prints the same record.
  const CliResult json = Run({"--json", "check"});
  EXPECT_EQ(json.Json()["command"].toString(), "check");
  EXPECT_EQ(json.Json()["outcome"].toString(), "PASS");
  // The document repeats the process exit code, which is 0 for a pass.
  EXPECT_EQ(json.Json()["exit_code"].toInt(), 0);
}

TEST_F(CliCheck, OnATerminalTheOutcomesAreColouredUnlessNoColor) {
  // The fixture passes outTerminal to the CLI as OutIsTerminal; the outcome is then wrapped in
  // ESC[32m, which is green, and ESC[0m, which resets.
  outTerminal = true;
  EXPECT_THAT(Run({"check"}).Out, HasSubstr("\x1b[32mPASS\x1b[0m  handshake"));
  // NoColor wins over the terminal flag: the output must hold no escape sequences even on a
  // terminal.
  noColor = true;
  const CliResult plain = Run({"check"});
  EXPECT_THAT(plain.Out, HasSubstr("PASS  handshake"));
  EXPECT_THAT(plain.Out, Not(HasSubstr("\x1b[")));
}

// Each case sets up one fault, runs check and compares the set of failed JUnit testcases with the
// expected names, whatever their order.
TEST_F(CliCheck, FailsWithTheRightStep) {
  struct Case {
    const char* What;
    std::function<void(CliCheck&)> Setup;
    QStringList Args;
    std::vector<std::string> Failing;
  };
  // A fault on one supply input must fail three steps together, and a firmware id that the unit
  // does not report fails just as a wrong version does.
  const std::vector<Case> cases = {
      {"rail switched off",
       [](CliCheck& t) { ASSERT_EQ(t.Run({"send", "0xD0", "0", "1", "0"}).Code, 0); },  // PSU Int +12V off
       {},
       {"PSU Int +12V"}},
      {"rail failed while on",
       [](CliCheck& t) { t.unit->FailPowerRail(1, 3, true); },  // PSU Ext 1, 24 V input
       {},
       {"PSU Ext 1 +24V In", "PSU Ext 1 +24V output", "PSU Ext 1 +48V output"}},
      {"firmware version differs", [](CliCheck&) {}, {"--expect-firmware", "17=2.11.105"}, {"firmware 17 USB audio (XMOS) firmware"}},
      {"firmware not reported", [](CliCheck&) {}, {"--expect-firmware", "81=1.0.0"}, {"firmware 81 Audio-over-IP firmware"}},
  };
  for (const Case& c : cases) {
    // SetUp replaces the unit and the driver and empties the test folder, so a rail switched off
    // or a report written in one case never reaches the next; TearDown runs only once, at the end.
    SetUp();  // a fresh unit for each case
    c.Setup(*this);
    // The case's own options are added after the fixed check and --junit arguments.
    const CliResult r = Run(QStringList{"check", "--junit", QPath("report.xml")} + c.Args);
    EXPECT_EQ(r.Code, cli::kExitCheckFailed) << c.What << "\n" << r.Out;
    EXPECT_THAT(r.Out, HasSubstr("check FAILED")) << c.What;
    const JUnit j = ReadJUnit(Path("report.xml"));
    std::vector<std::string> failing;
    // Only testcases that carry a failure element are collected.
    for (const auto& [name, failed] : j.Failed)
      if (failed) failing.push_back(name);
    std::sort(failing.begin(), failing.end());
    std::vector<std::string> expected = c.Failing;
    // Both lists are sorted, so a case table may list the expected names in any order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(failing, expected) << c.What;
    // The suite's failure count must agree with the number of testcases that have a failure
    // element.
    EXPECT_EQ(j.Failures, static_cast<int>(expected.size())) << c.What;
    // Each failing step must also appear on stdout after "FAIL" and two spaces.
    for (const std::string& name : c.Failing) EXPECT_THAT(r.Out, HasSubstr("FAIL  " + name)) << c.What;
  }
}

// A unit that cannot be tested is an error, not a failed unit: a dashboard
// must tell a bad unit from a missing one.
TEST_F(CliCheck, UnitsThatCannotBeTestedAreErrorsNotFailures) {
  // Each case gives the expected exit code, the JUnit error type on the handshake testcase and the
  // outcome in the record.
  struct Case {
    const char* What;
    std::function<void(CliCheck&)> Setup;
    int Code;
    const char* Type;
    const char* Outcome;
  };
  // A Ctrl-C at the start gives ABORTED as the record's outcome, while its handshake step is still
  // ERROR, as for the other two cases.
  const std::vector<Case> cases = {
      {"no unit", [](CliCheck& t) { t.unit->Unplug(); }, cli::kExitNoUnit, "no-unit", "ERROR"},
      {"silent handshake", [](CliCheck& t) { t.unit->SetHandshakeMode(sim::HandshakeMode::Silent); }, cli::kExitTimeout,
       "timeout", "ERROR"},
      {"Ctrl-C at the start", [](CliCheck& t) { t.interruptAtStart = true; }, cli::kExitInterrupted, "interrupted",
       "ABORTED"},
  };
  for (const Case& c : cases) {
    SetUp();
    // SetUp does not reset interruptAtStart, so it is cleared here before the case may set it
    // again.
    interruptAtStart = false;
    c.Setup(*this);
    const CliResult r = Run({"check", "--junit", QPath("report.xml"), "--record", QPath("record.json")});
    EXPECT_EQ(r.Code, c.Code) << c.What << r.Err;
    JUnit j = ReadJUnit(Path("report.xml"));
    EXPECT_EQ(j.Failures, 0) << c.What;
    EXPECT_EQ(j.Errors, 1) << c.What;
    // j is not const, so operator[] on a missing entry inserts "" and the check fails instead of
    // throwing.
    EXPECT_EQ(j.ErrorType["handshake"], c.Type) << c.What;
    // The handshake must carry an error element and no failure element.
    EXPECT_FALSE(j.Failed["handshake"]) << c.What;
    const QJsonObject record = ReadRecord();
    EXPECT_EQ(record["outcome"].toString().toStdString(), c.Outcome) << c.What;
    EXPECT_EQ(Step(record, "handshake")["outcome"].toString(), "ERROR") << c.What;
  }
  // The last case leaves interruptAtStart set, so it is cleared before the fixture is torn down.
  interruptAtStart = false;
}

TEST_F(CliCheck, ReportPathsAreCheckedBeforeTheUnitIsTested) {
  // A path inside a folder that does not exist cannot be written; check must refuse it with the
  // general failure exit before it tests anything.
  for (const char* option : {"--junit", "--record"}) {
    const CliResult r = Run({"check", option, QPath("no-such-folder/report")});
    EXPECT_EQ(r.Code, cli::kExitFailed) << option;
    EXPECT_THAT(r.Err, HasSubstr("nothing was tested")) << option;
  }
  unit->Sync();
  // The simulated unit received no packets, so neither run got as far as talking to it.
  EXPECT_EQ(unit->Status().PacketsReceived, 0u);  // the unit was never opened
  // check also did not create the missing folder to make the path valid.
  EXPECT_FALSE(std::filesystem::exists(Path("no-such-folder")));
}

// A report that cannot be written after the test keeps the check's
// outcome in the exit code and the document; a pass whose proof is lost
// exits 1.
TEST_F(CliCheck, AReportLostAfterTheTestKeepsTheOutcome) {
  struct Case {
    const char* What;
    bool UnitThere;
    int Code;
    const char* Outcome;
  };
  // A pass whose report is lost exits with kExitFailed but keeps PASS in the JSON; with no unit,
  // the run keeps its no-unit code and ERROR.
  for (const Case& c : {Case{"passed", true, cli::kExitFailed, "PASS"}, Case{"no unit", false, cli::kExitNoUnit, "ERROR"}}) {
    // The folder is made again for each case because the OnList hook deletes it.
    std::filesystem::create_directories(dir / "out");
    // WrappedDriver wraps the fixture's driver so that its OnList hook runs while the CLI lists
    // devices.
    auto wrapped = std::make_shared<WrappedDriver>(std::vector<std::shared_ptr<usb::UsbDriver>>{driver});
    // The folder goes away once the unit is looked for: after the paths
    // were checked, before the records are written.
    wrapped->OnList = [&](std::vector<usb::DeviceListEntry>& list) {
      // Listing happens after the report path was checked, so the path was valid when checked and
      // is gone when the report is written.
      std::filesystem::remove_all(dir / "out");
      // With an empty list, this case finds no unit.
      if (!c.UnitThere) list.clear();
    };
    // The second argument of Run replaces the fixture's driver for this one run.
    const CliResult r = Run({"--json", "check", "--junit", QPath("out/report.xml")}, wrapped);
    EXPECT_EQ(r.Code, c.Code) << c.What;
    EXPECT_THAT(r.Err, HasSubstr("File write error")) << c.What;
    EXPECT_EQ(r.Json()["outcome"].toString().toStdString(), c.Outcome) << c.What;
    EXPECT_EQ(r.Json()["exit_code"].toInt(), c.Code) << c.What;
    // The single report that could not be written is listed in write_errors.
    EXPECT_EQ(r.Json()["write_errors"].toArray().size(), 1) << c.What;
  }
}

TEST_F(CliCheck, ScannedSerialMustBeTheUnitsOwn) {
  // This serial differs from the unit's own, MPU-HC-0127-4471, which passes in the healthy-unit
  // test.
  const CliResult r = Run({"check", "--dut-serial", "MPU-HC-0127-9999"});
  EXPECT_EQ(r.Code, cli::kExitCheckFailed);
  EXPECT_THAT(r.Out, HasSubstr("FAIL  scanned serial number"));
  // The failure line shows the scanned value together with the option it came from.
  EXPECT_THAT(r.Out, HasSubstr("= MPU-HC-0127-9999 (--dut-serial)"));
}

// Consoles count from 1 everywhere: --console, tag console1, info and
// --expect-firmware 65:N.
TEST_F(CliCheck, ConsolesCountFromOne) {
  CliResult r = Run({"--json", "check", "--expect-firmware", "65:1=1.18.42"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(Step(r.Json(), "firmware 65 Console firmware (console 1)")["outcome"].toString(), "PASS");
  QJsonArray consoles;
  for (const QJsonValue& f : r.Json()["unit"]["firmware"].toArray())
    if (f["id"].toInt() == 65) consoles.append(f["console"]);
  EXPECT_EQ(consoles, (QJsonArray{1, 2}));
  // Console 0 and console 5 must both be refused as usage errors.
  for (const char* wrong : {"65:0=1.18.42", "65:5=1.18.42"}) EXPECT_EQ(Run({"check", "--expect-firmware", wrong}).Code, cli::kExitUsage) << wrong;
  // Tag 64:1 and the name console1 choose the same board, so both show the same serial; 64:2 is
  // the second console's board.
  EXPECT_THAT(Run({"tag", "read", "64:1"}).Out, HasSubstr("Serial Number      FCS-16-2201-0042"));
  EXPECT_THAT(Run({"tag", "read", "console1"}).Out, HasSubstr("Serial Number      FCS-16-2201-0042"));
  EXPECT_THAT(Run({"tag", "read", "64:2"}).Out, HasSubstr("Serial Number      FCS-08-2203-0117"));
  // Board numbers count from 1 here too, so 64:0 is a usage error.
  EXPECT_EQ(Run({"tag", "read", "64:0"}).Code, cli::kExitUsage);
}

}  // namespace
}  // namespace mpu::test
