// The simulated unit from the command line: profiles (--simulator=NAME|FILE,
// --list-profiles), faults (--fault, --scenario, sim), and the firmware
// commands on every profile and under the faults real units show.
#include <gmock/gmock.h>

#include "cli_fixture.h"
#include "fixtures/unit_profiles.h"
#include "protocol/formats.h"

namespace mpu::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class CliSimulator : public CliFixture {};

TEST_F(CliSimulator, ProfilesAreListedAndNamedInTheHelp) {
  CliResult r = Run({"--list-profiles"});
  ASSERT_EQ(r.Code, 0);
  std::istringstream lines(r.Out);
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);)
    names.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(names, ProfileNames());

  r = Run({"--help"});
  EXPECT_THAT(r.Out, HasSubstr("--simulator[=NAME|FILE]"));
  EXPECT_THAT(
      r.Out,
      HasSubstr(
          "NAME is one of default, packets-512, old-rev1, slow, or FILE a JSON profile file"));
  EXPECT_THAT(r.Out, HasSubstr("--scenario FILE"));
  EXPECT_THAT(r.Out, HasSubstr("sim [FAULT...]"));
}

// A named profile other than the default, or a file, makes the run's unit
// from that profile; the default profile is the environment's own unit.
TEST_F(CliSimulator, TheRunsUnitComesFromTheProfile) {
  std::vector<sim::SimulatorConfig> made;
  simulatedDriver = [&](const sim::SimulatorConfig& c) {
    made.push_back(c);
    return std::make_shared<usb::SimulatedDriver>(std::make_shared<sim::SimulatedMpu>(c));
  };
  CliResult r = Run({"--simulator=packets-512", "info"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].DataPages, 8);
  EXPECT_THAT(r.Out, HasSubstr("data 512 B"));
  EXPECT_THAT(r.Out, HasSubstr("MPU-SIM-0512"));

  WriteText(Path("unit.json"), R"({"serial": "LAB-7"})");
  r = Run({"--simulator=" + QPath("unit.json"), "info"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(made.size(), 2u);
  EXPECT_THAT(r.Out, HasSubstr("LAB-7"));

  r = Run({"--simulator=default", "info"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(made.size(), 2u);  // the environment's unit
  EXPECT_THAT(r.Out, HasSubstr("MPU-SIM-0001"));
}

TEST_F(CliSimulator, WrongProfilesFaultsAndScenariosAreUsageErrors) {
  WriteText(Path("bad.json"), "{}x");
  WriteText(Path("bad.txt"), "10 unplug\nx\n");
  struct Case {
    QStringList Args;
    const char* Message;
  };
  const std::vector<Case> cases = {
      {{"--simulator=nope", "info"}, "no profile named \"nope\" and no such file"},
      {{"--simulator=" + QPath("bad.json"), "info"}, "bad.json: not JSON"},
      {{"--fault", "unplug", "info"},
       "--fault and --scenario act on the simulated unit: add --simulator"},
      {{"--simulator", "--fault", "unplugg", "info"}, "--fault unplugg: unknown fault 'unplugg'"},
      {{"--simulator", "--scenario", QPath("bad.txt"), "info"},
       "bad.txt: line 2: a step starts with its time"},
      {{"--simulator", "--scenario", QPath("none.txt"), "info"}, "none.txt: "},
      {{"sim", "unplug"}, "sim acts on the simulated unit: add --simulator"},
      {{"--simulator", "sim", "drop:count=0"}, "drop:count=0: bad value '0' for count"},
  };
  for (const Case& c : cases) {
    const CliResult r = Run(c.Args);
    EXPECT_EQ(r.Code, cli::kExitUsage) << c.Args.join(' ').toStdString();
    EXPECT_THAT(r.Err, HasSubstr(c.Message)) << c.Args.join(' ').toStdString();
  }
  unit->Sync();
  EXPECT_EQ(unit->Status().PacketsReceived, 0u);  // nothing reached the unit
}

// sim shows the host's reaction: the cable pulled, the reconnect armed,
// the unit found again.
TEST_F(CliSimulator, SimShowsHowTheHostReacts) {
  CliResult r = Run({"--simulator", "sim", "unplug:for=200", "--watch", "2500"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_THAT(r.Out, HasSubstr("fault unplug:for=200"));
  EXPECT_THAT(r.Out, HasSubstr("connection closed (lost)"));
  EXPECT_THAT(r.Out, HasSubstr("reconnect armed"));
  EXPECT_THAT(r.Out, HasSubstr("connection open"));
  EXPECT_THAT(r.Out, HasSubstr("frames received: "));

  r = Run({"--simulator", "--json", "sim", "burst:count=30", "--watch", "300"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Json()["frames"].toObject()["MPU_OP_INSRC_FADER"].toInt(), 30);
  EXPECT_EQ(r.Json()["connection"].toString(), "open");
}

// A scenario file applies its steps for the whole run: here the unit
// stays silent, so the handshake times out.
TEST_F(CliSimulator, AScenarioActsOnTheWholeRun) {
  WriteText(Path("quiet.txt"), "# the unit says nothing\n0 silence\n");
  const CliResult r = Run({"--simulator", "--scenario", QPath("quiet.txt"), "info"});
  EXPECT_EQ(r.Code, cli::kExitTimeout) << r.Err;
  EXPECT_THAT(r.Err, HasSubstr("did not answer the firmware-information handshake"));
}

// The firmware commands on every unit profile, and under the faults that
// made them fail on real units.
class CliProfiles : public CliFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    sim::SimulatorConfig c = TestUnit(GetParam());
    c.ProgramEraseTime = std::chrono::milliseconds(0);
    c.ProgramBlockTime = std::chrono::milliseconds(5);
    unit = std::make_shared<sim::SimulatedMpu>(c);
    driver = std::make_shared<usb::SimulatedDriver>(unit);
  }

  static std::vector<std::uint8_t> Image(std::size_t size) {
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 1);
    image.back() = 0x5A;
    return image;
  }
};

TEST_P(CliProfiles, UploadDownloadAndProgramming) {
  CliResult r = Run({"firmware", "upload", "17", "-o", QPath("up.bin"), "--strip-ff"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(ReadFile(Path("up.bin")), unit->FirmwareImage(17));

  // 1000 bytes: a block size that does not divide 1 KiB leaves a part block.
  WriteFile(Path("new.bin"), Image(1000));
  r = Run({"--json", "firmware", "download", "33", QPath("new.bin"), "--version", "3.7.2",
           "--program"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Json()["reported_version"].toString(), "3.07.0002");
  unit->Sync();
  const std::vector<std::uint8_t> flash = unit->FirmwareImage(33);
  ASSERT_GE(flash.size(), 1000u);
  EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + 1000, Image(1000).begin()));
}

// An error answer to "send the next block" ends the upload at once with the
// unit's code (it used to wait 30 s and end as a time-out).
TEST_P(CliProfiles, AnErrorAnswerToABlockRequestIsShown) {
  const CliResult r = Run({"--simulator", "--fault", "fail:op=upload,sub=next,error=0x84",
                           "firmware", "upload", "2", "-o", QPath("x.bin")});
  EXPECT_EQ(r.Code, cli::kExitFailed);
  EXPECT_THAT(r.Err,
              HasSubstr("Firmware Transfer/Program Error: 84\nFirmware source currently busy"));
  EXPECT_FALSE(std::filesystem::exists(Path("x.bin")));
  EXPECT_EQ(Run({"firmware", "upload", "2", "-o", QPath("x.bin")}).Code, 0);
}

// The cable pulled while the unit programs: the command says programming
// was interrupted and, once the unit is back, what it runs now.
TEST_P(CliProfiles, ProgrammingCutByTheCableIsReported) {
  WriteFile(Path("new.bin"), Image(3000));
  bool downloaded = false, pulled = false;
  onProgress = [&](std::uint32_t done, std::uint32_t total) {
    // The download's reports end with done == total; programming's follow.
    if (!downloaded) {
      downloaded = done == total;
    } else if (!pulled && done == 2) {
      pulled = true;
      unit->Inject(FaultOf("unplug:for=100"));
    }
  };
  const CliResult r =
      Run({"firmware", "download", "33", QPath("new.bin"), "--version", "3.8.0", "--program"});
  ASSERT_TRUE(pulled);
  EXPECT_EQ(r.Code, cli::kExitFailed);
  EXPECT_THAT(r.Err, HasSubstr("Programming was interrupted: the connection to the MPU was lost"));
  EXPECT_THAT(
      r.Err,
      HasSubstr(
          "Programming was interrupted by the lost connection; the unit now reports version"));
  EXPECT_THAT(r.Err, Not(HasSubstr("did not come back")));
}

MPU_FOR_EVERY_PROFILE(CliProfiles);

}  // namespace
}  // namespace mpu::test
