// What makes one simulated unit differ from another (profiles), and the
// faults by their text form and in scenarios.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "protocol/frames.h"
#include "simulator/faults.h"
#include "simulator/unit_logic.h"
#include "simulator/unit_profile.h"

namespace mpu::sim {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Each text must parse to the expected Fault, and FaultText must write it back in canonical form.
// Parsing ignores case and surrounding spaces, accepts opcode names or numbers, and accepts errors
// in decimal or hex; 132 and 0x84 give the same fault.
TEST(Faults, TextFormsAreReadAndWrittenBack) {
  struct Case {
    const char* Text;
    Fault Expected;
    const char* Canonical;
  };
  // The helper builds a Fault with only its kind set, so every other field keeps its default and
  // each case sets just what its text names.
  auto f = [](FaultKind k) {
    Fault x;
    x.Kind = k;
    return x;
  };
  Fault unplug = f(FaultKind::Unplug);
  unplug.Duration = 500ms;
  Fault fail = f(FaultKind::Fail);
  fail.Target = AnswerTarget::Opcode;
  fail.Opcode = MPU_OP_FIRMWARE_UPLOAD;
  fail.SubRequest = MPU_FW_SUB_NEXT_BLOCK;
  fail.ErrorId = 0x84;
  Fault refuse = f(FaultKind::Fail);
  refuse.Target = AnswerTarget::Opcode;
  refuse.Opcode = MPU_OP_HEALTH_INFO;
  Fault drop = f(FaultKind::Drop);
  drop.Target = AnswerTarget::Opcode;
  drop.Opcode = MPU_OP_SESSION;
  drop.Count = 2;
  Fault corrupt = f(FaultKind::Corrupt);
  corrupt.Target = AnswerTarget::FirmwareBlock;
  corrupt.Offset = 20;
  Fault delay = f(FaultKind::Delay);
  delay.Duration = 250ms;
  Fault burst = f(FaultKind::Burst);
  // "burst" alone gives count 100, which is why its canonical form spells out count=100.
  burst.Count = 100;
  const Case cases[] = {
      {"unplug:for=500", unplug, "unplug:for=500"},
      {" Fail:OP=upload, sub=next, error=0x84 ", fail, "fail:op=upload,sub=2,error=0x84"},
      {"fail:op=MPU_OP_FIRMWARE_UPLOAD,sub=2,error=132", fail, "fail:op=upload,sub=2,error=0x84"},
      {"fail:op=health_info", refuse, "fail:op=health_info"},
      {"drop:op=0xC5,count=2", drop, "drop:op=session,count=2"},
      {"corrupt:op=block,at=20", corrupt, "corrupt:op=block,at=20"},
      {"delay:ms=250", delay, "delay:ms=250"},
      {"burst", burst, "burst:count=100"},
      {"expire-session", f(FaultKind::ExpireSession), "expire-session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    std::string error;
    const std::optional<Fault> parsed = ParseFault(c.Text, error);
    ASSERT_TRUE(parsed.has_value()) << error;
    EXPECT_EQ(*parsed, c.Expected);
    EXPECT_EQ(FaultText(*parsed), c.Canonical);
    // The canonical text must parse back to the same Fault, so FaultText and ParseFault stay
    // inverses.
    EXPECT_EQ(ParseFault(FaultText(*parsed), error), parsed);
  }
}

// Each text is refused, and the message names the fault, parameter or value at fault. Bounds are
// exclusive of the values shown: for up to 600000, count from 1 to 10000, and at below 512. The op
// value "block" is valid for corrupt but not for fail.
TEST(Faults, WrongTextsSayWhatIsWrong) {
  const std::pair<const char*, const char*> cases[] = {
      {"unplugg", "unknown fault 'unplugg'"},
      {"unplug:after=5", "unplug takes no parameter 'after'"},
      {"silence:for=", "parameter 'for' of silence needs a value"},
      {"silence:for=600001", "bad value '600001' for for"},
      {"drop:count=0", "bad value '0' for count"},
      {"drop:count=-1", "bad value '-1' for count"},
      {"drop:op=nonsense", "bad value 'nonsense' for op"},
      {"fail", "fail needs op=OPCODE"},
      {"fail:op=block", "bad value 'block' for op"},
      {"fail:op=upload,sub=next", "needs sub=STEP and error=CODE"},
      {"fail:op=upload,sub=8,error=1", "bad value '8' for sub"},
      {"fail:op=upload,sub=next,error=0", "bad value '0' for error"},
      {"fail:op=session,error=3", "belong to the firmware opcodes"},
      {"delay", "delay needs ms="},
      {"corrupt:at=512", "bad value '512' for at"},
      {"burst:count=10001", "bad value '10001' for count"},
  };
  for (const auto& [text, message] : cases) {
    std::string error;
    EXPECT_FALSE(ParseFault(text, error).has_value()) << text;
    EXPECT_THAT(error, HasSubstr(message)) << text;
  }
}

// FaultKindOf must return the very entry that FaultKinds lists, not a copy. Every kind must carry
// a summary.
TEST(Faults, EveryKindIsListedWithItsParameters) {
  for (const FaultKindInfo& k : FaultKinds()) {
    SCOPED_TRACE(std::string(k.Name));
    EXPECT_EQ(&FaultKindOf(k.Kind), &k);
    EXPECT_FALSE(k.Summary.empty());
    std::string error;
    // A kind that needs nothing parses by its name alone.
    const bool needs = k.Kind == FaultKind::Fail || k.Kind == FaultKind::Delay;
    // Only fail and delay are refused by name alone; every other kind must parse with no
    // parameters.
    EXPECT_EQ(ParseFault(k.Name, error).has_value(), !needs) << error;
  }
}

// Scenario lines are "time fault". Lines starting with # and blank lines are skipped, and leading
// spaces are allowed. Steps are sorted by time, and steps with equal times keep their file order.
TEST(Scenario, StepsComeOrderedByTimeAndErrorsNameTheLine) {
  std::string error;
  const auto steps = ParseScenario(
      "# a unit that goes away while it programs\n"
      "\n"
      "1500 replug\n"
      "  200   unplug\n"
      "200 silence:for=100\n",
      error);
  ASSERT_TRUE(steps.has_value()) << error;
  ASSERT_EQ(steps->size(), 3u);
  EXPECT_EQ((*steps)[0].At, 200ms);
  EXPECT_EQ((*steps)[0].What.Kind, FaultKind::Unplug);
  EXPECT_EQ((*steps)[1].What.Kind, FaultKind::Silence);  // same time: file order
  EXPECT_EQ((*steps)[2].At, 1500ms);

  // Each bad text is refused, and the message gives the line number. A time over 3600000 ms gets
  // the same message as a line with no number.
  const std::pair<std::string, const char*> bad[] = {
      {"soon unplug\n", "line 1: a step starts with its time"},
      {"# ok\n100\n", "line 2: a fault is missing"},
      {"100 unplug\n200 frobnicate\n", "line 2: unknown fault 'frobnicate'"},
      {"3600001 unplug\n", "line 1: a step starts with its time"},
  };
  for (const auto& [text, message] : bad) {
    EXPECT_FALSE(ParseScenario(text, error).has_value()) << text;
    EXPECT_THAT(error, HasSubstr(message)) << text;
  }
  std::string many;
  // The loop condition is <=, so this builds kMaxScenarioSteps + 1 lines, one more than allowed.
  for (std::size_t i = 0; i <= kMaxScenarioSteps; ++i) many += "1 clear\n";
  EXPECT_FALSE(ParseScenario(many, error).has_value());
  EXPECT_THAT(error, HasSubstr("more than 1000 steps"));
}

// The profile named "default" comes first. Every named profile must pass CheckConfig, where an
// empty string means accepted. FindNamedProfile must point at the listed entry itself.
TEST(Profiles, TheNamedOnesAreUnitsTheSimulatorCanBe) {
  const auto profiles = NamedProfiles();
  ASSERT_GE(profiles.size(), 4u);
  EXPECT_EQ(profiles.front().Name, "default");
  for (const UnitProfile& p : profiles) {
    EXPECT_EQ(CheckConfig(p.Config), "") << p.Name;
    EXPECT_EQ(FindNamedProfile(p.Name), &p);
  }
  EXPECT_EQ(FindNamedProfile("nope"), nullptr);
  // 512 / 64 = 8 data pages.
  EXPECT_EQ(FindNamedProfile("packets-512")->Config.DataPages * 64, 512);
  EXPECT_EQ(FindNamedProfile("old-rev1")->Config.ReportRevision, 1);
  EXPECT_GT(FindNamedProfile("slow")->Config.AnswerLatency, 0ms);
}

// Each case starts from a default SimulatorConfig, which CheckConfig accepts, and breaks one
// field. The message must name that field. The lambdas capture nothing, so they convert to plain
// function pointers.
TEST(Profiles, CheckConfigRefusesWhatNoUnitCanBe) {
  const std::pair<void (*)(SimulatorConfig&), const char*> cases[] = {
      {[](SimulatorConfig& c) { c.DataPages = 0; }, "data packets of 0 bytes"},
      {[](SimulatorConfig& c) { c.DataPages = 9; }, "data packets of 576 bytes"},
      {[](SimulatorConfig& c) { c.ControlPages = 1; }, "control packets of 64 bytes"},
      {[](SimulatorConfig& c) { c.AuxPages = 9; }, "aux packets"},
      {[](SimulatorConfig& c) { c.ReportRevision = 4; }, "report revision 4"},
      {[](SimulatorConfig& c) {
         // This sets revision 0 for opcode 90, which is refused.
         c.RevisionOverrides = {{90, 0}};
       },
       "revision 0 of opcode 90"},
      {[](SimulatorConfig& c) { c.SerialNumber = ""; }, "serial number"},
      {[](SimulatorConfig& c) { c.SerialNumber = "MPU\n1"; }, "serial number"},
      {[](SimulatorConfig& c) {
         // The first field of a FirmwareModule is the id and the second is the device, as the two
         // messages show.
         c.Firmware = {{0, 0, 1, 0, 0}};
       },
       "firmware id 0"},
      {[](SimulatorConfig& c) {
         c.Firmware = {{65, 8, 1, 0, 0}};
       },
       "firmware device 8"},
      {[](SimulatorConfig& c) { c.AnswerLatency = 5001ms; }, "answer latency"},
      {[](SimulatorConfig& c) { c.MeteringInterval = 5ms; }, "metering interval"},
  };
  for (const auto& [change, message] : cases) {
    SimulatorConfig c;
    change(c);
    EXPECT_THAT(CheckConfig(c), HasSubstr(message));
  }
}

// The unit's logic as a profile makes it: reports in its revision (fields
// a revision does not carry as zeros), its firmware modules, its console
// list and what it takes of a written one.
class ProfiledUnit {
 public:
  // The constructor opens the host and sends FIRMWARE_INFO in a 128-byte packet, rather than the
  // profile's control size, so the unit is connected before any test sends.
  explicit ProfiledUnit(SimulatorConfig c) : logic(Quiet(std::move(c))) {
    logic.HostOpened();
    Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_INFO), 128);
  }

  // Metering is switched off so the unit sends no periodic data packets.
  static SimulatorConfig Quiet(SimulatorConfig c) {
    c.MeteringInterval = 0ms;
    return c;
  }

  // With n left at 0, the packet has the unit's current control packet size. The span covers the
  // first n bytes of the message buffer.
  void Send(const TMPUCommandMsg& msg, std::size_t n = 0) {
    logic.Receive(0x01, std::span(msg.Bytes().data(), n ? n : logic.Status().ControlPacketSize),
                  now);
  }

  // This drains all pending output and keeps only packets from pipe 0x81 (control answers),
  // decoded as responses.
  std::vector<TMPUResponseMsg> Answers() {
    std::vector<TMPUResponseMsg> out;
    for (const OutPacket& p : logic.TakeOutput())
      if (p.Pipe == 0x81) out.push_back(*TMPUResponseMsg::FromPacket(p.Bytes));
    return out;
  }

  // Pending output is dropped first, so only the answer to this opcode is counted. The call
  // expects exactly one answer and returns an empty response when there is none, so the test can
  // go on.
  TMPUResponseMsg Ask(std::uint8_t opcode) {
    logic.TakeOutput();
    Send(TMPUCommandMsg::Make(opcode));
    const auto a = Answers();
    EXPECT_EQ(a.size(), 1u);
    return a.empty() ? TMPUResponseMsg{} : a.back();
  }

  // The clock starts one hour after its zero and is never moved in this class.
  Clock::time_point now = Clock::time_point{} + 1h;
  UnitLogic logic;
};

// A unit answers in its report revision unless an override names the opcode. Revision 3 carries
// tally and clock source, 2 carries only tally, and 1 carries neither, so those fields read as
// zero.
TEST(Profiles, ReportsCarryTheUnitsRevision) {
  struct Case {
    const char* What;
    std::uint8_t Revision;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> Overrides;
    std::uint8_t Expected;
    bool Tally, Clock;  // the fields the revision carries
  };
  const Case cases[] = {
      {"revision 3", 3, {}, 3, true, true},
      {"revision 2", 2, {}, 2, true, false},
      {"revision 1", 1, {}, 1, false, false},
      {"revision 1, settings in 2", 1, {{MPU_OP_MIXER_SETTINGS, 2}}, 2, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    SimulatorConfig config;
    config.ReportRevision = c.Revision;
    config.RevisionOverrides = c.Overrides;
    ProfiledUnit u(config);
    // The clock source is set to a nonzero value so that a revision carrying ClockSource shows it
    // as nonzero.
    u.Send(TMPUCommandMsg::Make(MPU_OP_MIXER_CLOCK_SOURCE, TMPUClockSourceMessage{1}));  // external
    u.logic.TakeOutput();
    const TMPUResponseMsg settings = u.Ask(MPU_OP_GET_MIXER_SETTINGS);
    EXPECT_EQ(settings.Opcode(), MPU_OP_MIXER_SETTINGS);
    EXPECT_EQ(settings.Revision(), c.Expected);
    const TMPUMixerSettingsMessage r = settings.MixerProperties();
    EXPECT_EQ(r.VideoTallyOptions != 0, c.Tally);
    EXPECT_EQ(r.ClockSource != 0, c.Clock);
    EXPECT_EQ(r.SignalOnThreshold, -40);
    // Reports the catalogue gives revision 1 stay 1.
    EXPECT_EQ(u.Ask(MPU_OP_CONSOLE_LIST).Revision(), 1);
  }
}

TEST(Profiles, FirmwareModulesConsolesAndTheirWrite) {
  const UnitProfile& old = *FindNamedProfile("old-rev1");
  ProfiledUnit u(old.Config);
  u.logic.TakeOutput();
  // FIRMWARE_INFO must list the profile's modules in its own order, field by field.
  const TMPUFirmwareInfoMsg info = u.Ask(MPU_OP_FIRMWARE_INFO).FirmwareInfo();
  ASSERT_EQ(info.FirmwareCount, old.Config.Firmware.size());
  for (std::size_t i = 0; i < info.FirmwareCount; ++i) {
    const FirmwareModule& m = old.Config.Firmware[i];
    EXPECT_EQ(info.Firmwares[i].FirmwareId, m.FirmwareId) << i;
    EXPECT_EQ(info.Firmwares[i].DeviceId, m.Device) << i;
    EXPECT_EQ(info.Firmwares[i].VersionMinor, m.Minor) << i;
    EXPECT_EQ(info.Firmwares[i].VersionBuild, m.Build) << i;
  }
  EXPECT_EQ(u.Ask(MPU_OP_CONSOLE_LIST).ConsoleList().MaxConsoles, 2);

  // A written list keeps the consoles the unit supports: two here, at most
  // eight for a unit that announces more.
  for (const char* name : {"old-rev1", "packets-512"}) {
    SCOPED_TRACE(name);
    ProfiledUnit w(FindNamedProfile(name)->Config);
    TMPUConsoleListMessage list;
    list.ConsoleCount = 8;
    for (std::uint8_t i = 0; i < 8; ++i) list.Consoles[i] = {i, 2, 0, 0, i, 1, 0, 3, {}};
    w.Send(TMPUCommandMsg::Make(MPU_OP_CONSOLE_LIST_WRITE, list));
    // Writing a console list makes the unit ask for a reboot. A reboot leaves the host closed, so
    // the host is reopened and the handshake sent again before the list is read back.
    EXPECT_TRUE(w.logic.TakeRebootRequest());
    w.logic.Reboot();
    w.logic.HostOpened();
    w.Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_INFO), 128);
    w.logic.TakeOutput();
    const TMPUConsoleListMessage now = w.Ask(MPU_OP_CONSOLE_LIST).ConsoleList();
    EXPECT_EQ(now.ConsoleCount, std::string(name) == "old-rev1" ? 2 : 8);
  }
}

// ExpireSession sends one unsolicited SESSION answer with Active 0 and the key that was in use,
// then clears the session. ReportBurst(n) sends n INSRC_FADER answers at once.
TEST(Profiles, AnExpiredSessionAndABurstOfReports) {
  ProfiledUnit u(SimulatorConfig{});
  u.logic.TakeOutput();
  // The session is opened with key 77, which the expiry answer must repeat.
  u.Send(TMPUCommandMsg::Make(MPU_OP_SESSION, TMPUSessionMessage{1, 77}));
  ASSERT_TRUE(u.logic.Status().SessionActive);
  u.logic.TakeOutput();
  u.logic.ExpireSession();
  const auto expired = u.Answers();
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0].SessionControl().Active, 0);
  EXPECT_EQ(expired[0].SessionControl().Key, 77);
  EXPECT_FALSE(u.logic.Status().SessionActive);

  u.logic.ReportBurst(120);
  const auto burst = u.Answers();
  ASSERT_EQ(burst.size(), 120u);
  for (const TMPUResponseMsg& m : burst) EXPECT_EQ(m.Opcode(), MPU_OP_INSRC_FADER);
}

}  // namespace
}  // namespace mpu::sim
