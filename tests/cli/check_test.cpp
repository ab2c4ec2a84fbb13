// check: passes on a healthy unit and writes its records; fails with the
// right step when something on the unit is wrong.
#include <QFile>
#include <QJsonArray>
#include <QXmlStreamReader>

#include <gmock/gmock.h>

#include "cli_fixture.h"

namespace mpu::test {
namespace {

using ::testing::HasSubstr;

class CliCheck : public CliFixture {
 protected:
  // testcase name -> has a <failure>, from a JUnit file; also the suite's counts.
  struct JUnit {
    int Tests = -1, Failures = -1, Skipped = -1;
    std::map<std::string, bool> Failed;
    std::map<std::string, std::string> Properties;
  };
  static JUnit ReadJUnit(const std::string& path) {
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    QXmlStreamReader xml(&file);
    JUnit j;
    std::string testcase;
    while (!xml.atEnd()) {
      if (xml.readNext() != QXmlStreamReader::StartElement) continue;
      const auto attr = [&](const char* n) { return xml.attributes().value(n).toString().toStdString(); };
      if (xml.name() == u"testsuite") {
        j.Tests = std::stoi(attr("tests"));
        j.Failures = std::stoi(attr("failures"));
        j.Skipped = std::stoi(attr("skipped"));
      } else if (xml.name() == u"testcase") {
        testcase = attr("name");
        j.Failed[testcase] = false;
      } else if (xml.name() == u"failure") {
        j.Failed[testcase] = true;
      } else if (xml.name() == u"property") {
        j.Properties[attr("name")] = attr("value");
      }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return j;
  }
};

TEST_F(CliCheck, HealthyUnitPassesAndTheRecordsSayWhatWasMeasured) {
  const CliResult r = Run({"check", "--junit", QPath("report.xml"), "--record", QPath("record.json"),
                           "--expect-firmware", "1=1.42.31", "--expect-firmware", "65:1=1.18.42"});
  ASSERT_EQ(r.Code, 0) << r.Out << r.Err;
  EXPECT_THAT(r.Out, HasSubstr("PASS  handshake"));
  EXPECT_THAT(r.Out, HasSubstr("PASS  PSU Int +12V"));
  EXPECT_THAT(r.Out, HasSubstr("PASS  Meters arriving"));
  EXPECT_THAT(r.Out, HasSubstr("check PASSED"));

  const JUnit j = ReadJUnit(Path("report.xml"));
  EXPECT_GT(j.Tests, 40);
  EXPECT_EQ(j.Failures, 0);
  EXPECT_EQ(j.Skipped, 1);  // NOR flash, not fitted
  EXPECT_EQ(j.Failed.count("firmware 65 Console firmware (device 1)"), 1u);
  EXPECT_EQ(j.Properties.at("serial").rfind("MPU-HC-", 0), 0u);
  EXPECT_EQ(j.Properties.at("firmware.1.0"), "1.42.0031");

  QFile file(QPath("record.json"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
  EXPECT_EQ(record["outcome"].toString(), "pass");
  EXPECT_EQ(record["unit"]["serial"].toString().toStdString(), j.Properties.at("serial"));
  EXPECT_EQ(record["unit"]["board_tags"].toArray().size(), 3);
  EXPECT_TRUE(record.contains("started") && record.contains("finished"));
  // Each step: a named measurement with its value, limits and outcome.
  const QJsonArray steps = record["steps"].toArray();
  const auto step = [&](const QString& name) {
    for (const QJsonValue& s : steps)
      if (s["name"].toString() == name) return s.toObject();
    ADD_FAILURE() << name.toStdString();
    return QJsonObject{};
  };
  const QJsonObject volts = step("Host +12V In");
  EXPECT_EQ(volts["unit"].toString(), "V");
  EXPECT_NEAR(volts["number"].toDouble(), 12.05, 0.1);
  EXPECT_DOUBLE_EQ(volts["low"].toDouble(), 11.4);
  EXPECT_DOUBLE_EQ(volts["high"].toDouble(), 12.6);
  EXPECT_EQ(step("Host temperature")["high"].toDouble(), 55.0);  // the unit's own warning threshold
  EXPECT_EQ(step("PSU Int +12V")["outcome"].toString(), "pass");

  // --json prints the same record.
  const CliResult json = Run({"--json", "check"});
  EXPECT_EQ(json.Json()["command"].toString(), "check");
  EXPECT_EQ(json.Json()["outcome"].toString(), "pass");
}

TEST_F(CliCheck, FailsWithTheRightStep) {
  struct Case {
    const char* What;
    std::function<void(CliCheck&)> Setup;
    QStringList Args;
    std::vector<std::string> Failing;
  };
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
    SetUp();  // a fresh unit for each case
    c.Setup(*this);
    const CliResult r = Run(QStringList{"check", "--junit", QPath("report.xml")} + c.Args);
    EXPECT_EQ(r.Code, cli::kExitCheckFailed) << c.What << "\n" << r.Out;
    EXPECT_THAT(r.Out, HasSubstr("check FAILED")) << c.What;
    const JUnit j = ReadJUnit(Path("report.xml"));
    std::vector<std::string> failing;
    for (const auto& [name, failed] : j.Failed)
      if (failed) failing.push_back(name);
    std::sort(failing.begin(), failing.end());
    std::vector<std::string> expected = c.Failing;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(failing, expected) << c.What;
    EXPECT_EQ(j.Failures, static_cast<int>(expected.size())) << c.What;
    for (const std::string& name : c.Failing) EXPECT_THAT(r.Out, HasSubstr("FAIL  " + name)) << c.What;
  }
}

TEST_F(CliCheck, NoUnitStillWritesAFailedRecord) {
  unit->Unplug();
  const CliResult r = Run({"check", "--junit", QPath("report.xml")});
  EXPECT_EQ(r.Code, cli::kExitNoUnit);
  const JUnit j = ReadJUnit(Path("report.xml"));
  EXPECT_EQ(j.Tests, 1);
  EXPECT_TRUE(j.Failed.at("handshake"));
}

TEST_F(CliCheck, ReportThatCannotBeWrittenFailsTheRun) {
  const CliResult r = Run({"check", "--junit", QPath("no-such-folder/report.xml")});
  EXPECT_EQ(r.Code, cli::kExitFailed);
  EXPECT_THAT(r.Err, HasSubstr("File write error"));
}

}  // namespace
}  // namespace mpu::test
