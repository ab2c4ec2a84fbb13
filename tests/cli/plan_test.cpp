// check --plan: the plan decides the steps, limits and expectations; a plan
// that cannot be used is refused before the unit is touched; the shipped
// default plan is the built-in one.
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>

#include <gmock/gmock.h>

#include "cli/test_plan.h"
#include "cli_fixture.h"

namespace mpu::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Adds helpers to CliFixture for writing plan files and reading steps out of the JSON record that
// check --json prints.
class CliPlan : public CliFixture {
 protected:
  void WritePlan(const std::string& name, const std::string& json) {
    WriteFile(Path(name), std::vector<std::uint8_t>(json.begin(), json.end()));
  }
  // Returns the first step with that name. A missing step gives an empty object, which the tests
  // use to show a step did not run.
  static QJsonObject Step(const QJsonObject& record, const QString& name) {
    for (const QJsonValue& s : record["steps"].toArray())
      if (s["name"].toString() == name) return s.toObject();
    return QJsonObject{};
  }
  // Each entry joins a step's name and its limits. Comparing two lists therefore compares step
  // order, names and limits together.
  static QStringList StepNames(const QJsonObject& record) {
    QStringList names;
    for (const QJsonValue& s : record["steps"].toArray()) names << s["name"].toString() + " " + s["limits"].toString();
    return names;
  }
};

// One plan uses every kind of entry. The run exits with kExitCheckFailed because some of its
// limits and expectations are set to fail.
TEST_F(CliPlan, ThePlanDecidesStepsLimitsAndExpectations) {
  const std::vector<std::uint8_t> image = {1, 2, 3, 4, 5};
  WriteFile(Path("ab.bin"), image);
  WritePlan("line3.json", R"({
    "name": "Line 3 final test", "version": "7.2",
    "groups": ["identity", "firmware", "usb", "consoles", "power", "environment", "metering", "audiopath"],
    "skip": ["Humidity status"],
    "limits": {"Host +12V In": {"low": 11.0, "high": 11.5, "unit": "V"},
               "Host temperature": {"high": 60, "unit": "°C"}},
    "firmware": [{"id": 33, "version": "3.5.220", "file": "ab.bin"}, {"id": 65, "console": 2, "version": "1.18.42"}],
    "board_tags": [{"board": "host", "field": "revision", "equals": "C2"},
                   {"board": "audio-board", "field": "serial", "pattern": "^MPU-AB-"},
                   {"board": "console2", "field": "batch", "equals": "2099-01"}],
    "usb_speed": "high",
    "consoles": [{"type": "FENDRAL", "strips": 16}, {"type": "VESTREL", "interface": "LAN"}],
    "metering": {"blocks": 3, "within_ms": 2000},
    "audio_path": [{"name": "MIC 1 tone", "meter": "MIC 1 pre", "low_db": -20, "high_db": 0, "blocks": 4},
                   {"name": "PGM1 silent", "meter": "PGM1 L", "low_db": -64, "high_db": -60, "blocks": 2}]
  })");
  // The plan is given by path. That same path appears as plan.file in the record.
  const CliResult r = Run({"--json", "check", "--plan", QPath("line3.json")});
  EXPECT_EQ(r.Code, cli::kExitCheckFailed) << r.Err;
  const QJsonObject record = r.Json();
  EXPECT_EQ(record["plan"]["name"].toString(), "Line 3 final test");
  EXPECT_EQ(record["plan"]["version"].toString(), "7.2");
  EXPECT_EQ(record["plan"]["file"].toString(), QPath("line3.json"));

  struct Expect {
    const char* Step;
    const char* Outcome;
  };
  const std::vector<Expect> expected = {
      {"Host +12V In", "FAIL"},  // the plan's limits, not nominal +/- 5 %
      {"Host temperature", "PASS"},
      {"Humidity status", "SKIPPED"},
      {"firmware 33 Audio board main firmware", "PASS"},
      {"firmware 65 Console firmware (console 2)", "PASS"},
      {"host tag revision", "PASS"},
      {"audio-board tag serial", "PASS"},
      {"console2 tag batch", "FAIL"},
      {"USB speed", "PASS"},
      {"console count", "PASS"},
      {"console 1", "PASS"},
      {"console 2", "PASS"},
      {"Meters arriving", "PASS"},
      {"MIC 1 tone", "PASS"},
      {"PGM1 silent", "FAIL"},
  };
  // A step absent from the record yields an empty outcome, so the failure message names the
  // missing step.
  for (const Expect& e : expected) EXPECT_EQ(Step(record, e.Step)["outcome"].toString().toStdString(), e.Outcome) << e.Step;
  EXPECT_DOUBLE_EQ(Step(record, "Host +12V In")["high"].toDouble(), 11.5);
  EXPECT_EQ(Step(record, "MIC 1 tone")["unit"].toString(), "dB");
  // The plan's metering.blocks value of 3 becomes the low limit of the "Meters arriving" step.
  EXPECT_DOUBLE_EQ(Step(record, "Meters arriving")["low"].toDouble(), 3);
  // Groups the plan leaves out do not run.
  EXPECT_TRUE(Step(record, "Self test NV-RAM Storage").isEmpty());
  EXPECT_TRUE(Step(record, "Audio board present").isEmpty());
  // The firmware file's digest is attached.
  const QByteArray bytes(reinterpret_cast<const char*>(image.data()), static_cast<qsizetype>(image.size()));
  bool attached = false;
  for (const QJsonValue& a : record["attachments"].toArray())
    attached = attached || a["sha256"].toString() == QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
  EXPECT_TRUE(attached);
}

// Running check with no plan and with the shipped default.json must give the same steps and limits
// in the same order, and the same plan sha256.
TEST_F(CliPlan, TheShippedDefaultPlanIsTheBuiltInOne) {
  const CliResult builtIn = Run({"--json", "check"});
  const CliResult shipped = Run({"--json", "check", "--plan", MPU_SOURCE_DIR "/cli/plans/default.json"});
  ASSERT_EQ(builtIn.Code, 0) << builtIn.Err;
  ASSERT_EQ(shipped.Code, 0) << shipped.Err;
  EXPECT_EQ(StepNames(shipped.Json()), StepNames(builtIn.Json()));
  EXPECT_EQ(shipped.Json()["plan"]["sha256"], builtIn.Json()["plan"]["sha256"]);
}

// Every bad plan exits with kExitUsage and a message naming the fault. The unit must receive no
// packets across all of these runs.
TEST_F(CliPlan, APlanThatCannotBeUsedIsRefusedBeforeTheUnitIsTouched) {
  struct Case {
    const char* What;
    std::string Json;
    const char* Message;
  };
  // head supplies the required name and version, so each case fails only on its own fault.
  const std::string head = R"("name": "p", "version": "1")";
  const std::vector<Case> cases = {
      {"not JSON", "{", "offset"},
      {"no name", R"({"version": "1"})", "needs a name and a version"},
      {"typo in a key", "{" + head + R"(, "limit": {}})", "limit: unknown key"},
      {"unknown group", "{" + head + R"(, "groups": ["power", "powr"]})", "unknown group 'powr'"},
      {"skipping the handshake", "{" + head + R"(, "skip": ["handshake"]})", "cannot be skipped"},
      {"limits without unit", "{" + head + R"(, "limits": {"Host +5V Supply": {"low": 4.5}}})", "needs the unit"},
      {"low above high", "{" + head + R"(, "limits": {"X": {"low": 5, "high": 4, "unit": "V"}}})", "low is above high"},
      {"version out of range", "{" + head + R"(, "firmware": [{"id": 33, "version": "3.256.1"}]})", "firmware[0].version"},
      {"console firmware without console", "{" + head + R"(, "firmware": [{"id": 65, "version": "1.2.3"}]})", "needs \"console\""},
      {"missing firmware file", "{" + head + R"(, "firmware": [{"id": 33, "version": "1.2.3", "file": "nope.bin"}]})", "cannot read"},
      {"bad pattern", "{" + head + R"(, "board_tags": [{"board": "host", "field": "serial", "pattern": "(["}]})", "not a valid regular expression"},
      {"unknown meter", "{" + head + R"(, "audio_path": [{"meter": "PGM9", "low_db": -10, "high_db": 0}]})", "unknown meter 'PGM9'"},
      {"string for a number", "{" + head + R"(, "metering": {"blocks": "5"}})", "metering.blocks: must be a number"},
      {"too many consoles", "{" + head + R"(, "consoles": [{}, {}, {}, {}, {}]})", "more than 4 entries"},
  };
  for (const Case& c : cases) {
    WritePlan("bad.json", c.Json);
    const CliResult r = Run({"check", "--plan", QPath("bad.json")});
    EXPECT_EQ(r.Code, cli::kExitUsage) << c.What;
    EXPECT_THAT(r.Err, HasSubstr(c.Message)) << c.What;
  }
  const CliResult missing = Run({"check", "--plan", QPath("missing.json")});
  EXPECT_EQ(missing.Code, cli::kExitUsage);
  EXPECT_THAT(missing.Err, HasSubstr("cannot read the plan"));
  // One byte over kMaxPlanFileSize is refused by size, before the content is parsed.
  WriteFile(Path("huge.json"), std::vector<std::uint8_t>(cli::kMaxPlanFileSize + 1, ' '));
  EXPECT_THAT(Run({"check", "--plan", QPath("huge.json")}).Err, HasSubstr("larger than 1 MiB"));
  unit->Sync();
  EXPECT_EQ(unit->Status().PacketsReceived, 0u);
}

// The plan gives limits in mV for a step measured in V. Both the step and the overall outcome
// become ERROR with kExitUsage, not a comparison of the numbers.
TEST_F(CliPlan, LimitsInAnotherUnitAreAnErrorNotAPass) {
  WritePlan("mv.json", R"({"name": "p", "version": "1", "limits": {"Host +5V Supply": {"low": 4750, "high": 5250, "unit": "mV"}}})");
  const CliResult r = Run({"--json", "check", "--plan", QPath("mv.json")});
  EXPECT_EQ(r.Code, cli::kExitUsage);
  EXPECT_EQ(r.Json()["outcome"].toString(), "ERROR");
  EXPECT_EQ(Step(r.Json(), "Host +5V Supply")["outcome"].toString(), "ERROR");
}

}  // namespace
}  // namespace mpu::test
