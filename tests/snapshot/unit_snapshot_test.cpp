// Snapshots taken from and applied to the simulated unit, for every named
// unit: every family read completely with the unit's own values; a change
// in every family found and undone by an apply; a unit that stops answering
// midway leaves an incomplete snapshot, and an apply that says what was
// and was not sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "fixtures/event_loop.h"
#include "fixtures/unit_profiles.h"
#include "protocol/commands.h"
#include "protocol/id_tables.h"
#include "simulator/simulated_mpu.h"
#include "snapshot/catalogue.h"
#include "snapshot/snapshot_file.h"
#include "snapshot/unit_snapshot.h"
#include "usb/simulated_driver.h"

namespace mpu::snapshot {
namespace {

using test::WaitFor;

// Fixture parameterised by a unit profile name; each test gets its own simulated unit, driver and
// connected device component, and keeps the unit pointer so it can inject faults into the unit and
// read its status while the component talks to it.
class UnitSnapshot : public ::testing::TestWithParam<std::string> {
 protected:
  // The named unit the test runs on.
  virtual std::string ProfileName() const { return GetParam(); }

  void SetUp() override {
    unit = std::make_shared<sim::SimulatedMpu>(test::TestUnit(ProfileName(), false));
    driver = std::make_shared<usb::SimulatedDriver>(unit);
    mpu = std::make_unique<TAldraneMPU>(driver);
    mpu->SetAutoReconnect(false);
    // Every response frame is handed to the taker and to the applier, whichever currently exist,
    // so a Take or Apply started later picks up frames without rewiring this callback.
    mpu->OnReceiveResponse = [this](TAldraneMPU&, const TMPUResponseMsg& frame) {
      if (taker) taker->Feed(frame);
      if (applier) applier->Feed(frame);
    };
    mpu->SetActive(true);
    // Connect returning true does not yet mean the connection is open, hence the wait for csOpened
    // before any test body runs.
    ASSERT_TRUE(mpu->Connect());
    ASSERT_TRUE(WaitFor([&] { return mpu->ConnectionStatus() == csOpened; }));
  }

  void TearDown() override {
    // The taker and applier hold a reference to *mpu, so they are destroyed before it.
    taker.reset();
    applier.reset();
    mpu.reset();
  }

  // Reads timeoutMs when Take or Apply builds its runner, so a test lowers timeoutMs before
  // calling them; 300 here shows up in notes as "no answer within 300 ms".
  RunnerOptions Options() const {
    RunnerOptions o;
    o.AnswerTimeoutMs = timeoutMs;
    o.Tool = "snapshot_tests";
    return o;
  }

  // Each call replaces the previous taker, so the response callback feeds only the newest one. It
  // waits up to 30 s for OnFinished and returns the taker's result even if that wait failed.
  Snapshot Take(std::function<void(std::size_t, std::size_t, Step)> progress = nullptr) {
    taker = std::make_unique<TSnapshotTaker>(*mpu, Options());
    bool done = false;
    taker->OnFinished = [&done](const Snapshot&) { done = true; };
    taker->OnProgress = std::move(progress);
    EXPECT_TRUE(taker->Start());
    EXPECT_TRUE(WaitFor([&] { return done; }, 30000));
    return taker->Result();
  }

  // Same pattern as Take: a fresh applier per call, up to 30 s for OnFinished, and the result
  // returned either way.
  ApplyResult Apply(const ApplyPlan& plan, std::function<void(std::size_t, std::size_t)> progress = nullptr) {
    applier = std::make_unique<TSnapshotApplier>(*mpu, Options());
    bool done = false;
    applier->OnFinished = [&done](const ApplyResult&) { done = true; };
    applier->OnProgress = std::move(progress);
    EXPECT_TRUE(applier->Start(plan));
    EXPECT_TRUE(WaitFor([&] { return done; }, 30000));
    return applier->Result();
  }

  // Being an ASSERT inside a helper, a failed send fails the test but only leaves this helper, so
  // the caller goes on.
  void Send(const TMPUCommandMsg& frame) { ASSERT_TRUE(mpu->SendControlMessage(frame)); }

  // Looks the path up in the catalogue and indexes the snapshot's values with it; an empty result
  // means the snapshot holds no value for that setting.
  static std::optional<Value> Get(const Snapshot& s, const char* path) {
    return s.Values[*Catalogue::Get().Find(path)];
  }

  // Keeps the rows' order, so comparing against an expected list also checks the order the diff
  // reports settings in.
  static std::vector<std::string> Paths(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const Row& r : rows) out.push_back(Catalogue::Get().Setting(r.Setting).Path);
    return out;
  }

  int timeoutMs = 3000;
  std::shared_ptr<sim::SimulatedMpu> unit;
  std::shared_ptr<usb::SimulatedDriver> driver;
  std::unique_ptr<TAldraneMPU> mpu;
  std::unique_ptr<TSnapshotTaker> taker;
  std::unique_ptr<TSnapshotApplier> applier;
};

TEST_P(UnitSnapshot, EveryFamilyIsReadWithTheUnitsOwnValues) {
  std::size_t lastDone = 0, lastTotal = 0;
  // The progress count must never go backwards or past the total, and by the end it must reach the
  // total.
  const Snapshot s = Take([&](std::size_t done, std::size_t total, Step) {
    EXPECT_GE(done, lastDone);
    EXPECT_LE(done, total);
    lastDone = done;
    lastTotal = total;
  });
  // The family's note is printed with any failure, to show why it was left incomplete.
  for (Family f : kFamilies) EXPECT_TRUE(s.State(f).Complete) << FamilyKey(f) << ": " << s.State(f).Note;
  EXPECT_TRUE(s.Unit.TagsComplete);
  EXPECT_EQ(lastDone, lastTotal);

  // Identity: the handshake's firmware list, the host tag, the revisions seen.
  const sim::SimulatorConfig& config = unit->Config();
  EXPECT_EQ(s.Unit.Firmware.size(), mpu->FirmwareInfoMsg().ValidFirmwareCount());
  EXPECT_FALSE(s.Unit.Serial.empty());
  // The revision is capped at 3: a profile reporting 5 shows 3, one reporting 2 shows 2. Below 3
  // the clock source is not part of the report, so it must be absent.
  EXPECT_EQ(s.Unit.Revisions.at(MPU_OP_MIXER_SETTINGS), std::min<int>(3, config.ReportRevision));
  EXPECT_EQ(s.Unit.Type, UnitType(s.Unit.Firmware, s.Unit.MaxConsoles, s.Unit.MaxStrips));
  // A report revision without the clock source: the snapshot has none.
  EXPECT_EQ(Get(s, "mixer/clock source").has_value(), config.ReportRevision >= 3);
  // One strip value per strip the unit supports.
  std::size_t strips = 0;
  // Counts strips 1 to kMaxStrips that have a source value; a unit claiming more strips than
  // kMaxStrips is held to kMaxStrips.
  for (int n = 1; n <= kMaxStrips; ++n)
    strips += Get(s, ("strips/" + std::to_string(n) + "/source").c_str()).has_value() ? 1 : 0;
  EXPECT_EQ(strips, static_cast<std::size_t>(std::min(s.Unit.MaxStrips, kMaxStrips)));

  // The file holds all of it.
  const ReadResult back = ReadSnapshot(WriteSnapshot(s));
  // Written to file text and read back, the values must match exactly and a diff must find
  // nothing.
  ASSERT_TRUE(back.Snap) << back.Error;
  EXPECT_EQ(back.Snap->Values, s.Values);
  EXPECT_TRUE(Diff(*back.Snap, s).empty());

  // Taken twice, nothing differs.
  EXPECT_TRUE(Diff(s, Take()).empty());
}

// Pinned to the "default" profile, so the values below are that profile's.
class DefaultUnitSnapshot : public UnitSnapshot {
  std::string ProfileName() const override { return "default"; }
};

TEST_F(DefaultUnitSnapshot, ValuesAreTheUnitsDefaultDesk) {
  const Snapshot s = Take();
  EXPECT_EQ(Get(s, "inputs/MIC 1/on"), Value::Int(1));
  EXPECT_EQ(Get(s, "inputs/MIC 1/phantom"), Value::Int(1));
  EXPECT_EQ(Get(s, "inputs/MIC 1/label/long"), Value::Str("Microphone 1"));
  EXPECT_EQ(Get(s, "inputs/USB 1/aux/post fader"), Value::Int(1));
  EXPECT_EQ(Get(s, "inputs/USB 1/aux/gain"), Value::Int(-10));
  EXPECT_EQ(Get(s, "outputs/AES 1/format/professional"), Value::Int(1));
  EXPECT_EQ(Get(s, "buses/CFA/master"), Value::Int(0));
  EXPECT_EQ(Get(s, "buses/PGM1/limiter/active"), Value::Int(1));
  EXPECT_EQ(Get(s, "monitors/HPA/send"), Value::Int(kSrcPGM1));
  EXPECT_EQ(Get(s, "monitors/CRLS/talkback/ducked"), Value::Int(1));
  EXPECT_EQ(Get(s, "presets/USER/source"), Value::Int(kSrcCF1));
  EXPECT_EQ(Get(s, "talkback/microphone"), Value::Int(kSrcTBMic));
  EXPECT_EQ(Get(s, "gpio/PROG1-1/output/function"), Value::Int(136));
  EXPECT_EQ(Get(s, "mixer/signal on threshold"), Value::Int(-40));
  EXPECT_EQ(Get(s, "consoles/2/brightness"), Value::Int(4));
  EXPECT_EQ(Get(s, "strips/15/source"), Value::Int(kSrcTBUA));
  EXPECT_EQ(s.Unit.Serial, "MPU-HC-0127-4471");
}

// One change in every family, found by a diff and undone by an apply.
TEST_P(UnitSnapshot, AChangeInEveryFamilyIsFoundAndUndone) {
  // Ten commands, one per family. Zero-based ids come out one-based in paths: source kSrcMic1 + 2
  // is MIC 3, output kOutUSB1 + 1 is USB 2, console 0 is consoles/1, strip 12 is strips/13.
  const Snapshot before = Take();
  Send(cmd::InSourceSystemGain(kSrcMic1 + 2, 52, 52));
  Send(cmd::OutSourceCalibration(kOutUSB1 + 1, -1.5, -1.5));
  Send(cmd::MixBusLimiter(static_cast<std::uint16_t>(BusId::REC), 20, true, 3));
  Send(cmd::MonitorVolumeAdjust(MPU_MONITOR_CUELS, -6));
  Send(cmd::CRPresetSource(static_cast<std::uint16_t>(CRPreset::AUX), kSrcPGM2));
  Send(cmd::TalkbackConfig(kSrcMic1 + 1, true, kRTBMaskCleanFeeds | kRTBMaskHeadphonesA, 6, -20, -10, 0));
  Send(cmd::GPOConfig(31, 0, 250, true, false, false, 140));
  // Of all these mixer fields, only the signal on threshold differs from what the unit had, as the
  // expected diff shows.
  Send(cmd::MixerSettings(TMPUMixerSettingsMessage{-7, 36, 10, 5, -3, kDTXProtectPGM1, 450, 550, 650, 800, kVideoTallyInactiveWhenMuted, 0}));
  Send(cmd::ConsoleBrightness(0, 2));
  Send(cmd::StripAssignSource(12, kSrcLine1 + 9));

  const Snapshot changed = Take();
  // A single command can change several settings, so ten commands give seventeen changed paths.
  const std::vector<std::string> expected = {
      "inputs/MIC 3/gain/left", "inputs/MIC 3/gain/right", "outputs/USB 2/calibration/left",
      "outputs/USB 2/calibration/right", "buses/REC/limiter/active", "buses/REC/limiter/threshold",
      "buses/REC/limiter/decay", "monitors/CUELS/volume adjust", "presets/AUX/source", "talkback/microphone",
      "talkback/always on", "gpio/PROG2-2/output/function", "gpio/PROG2-2/output/interval",
      "gpio/PROG2-2/output/momentary", "mixer/signal on threshold", "consoles/1/brightness", "strips/13/source"};
  EXPECT_EQ(Paths(Diff(before, changed)), expected);

  // The first snapshot is the target and the second the current state, so this plan takes the unit
  // from changed back to before.
  const ApplyPlan plan = MakeApplyPlan(before, changed);
  EXPECT_TRUE(plan.Warnings.empty());
  EXPECT_TRUE(plan.Skipped.empty());
  // One command per Send above.
  EXPECT_EQ(plan.Commands.size(), 10u);
  const ApplyResult result = Apply(plan);
  EXPECT_FALSE(result.Stopped) << result.Note;
  EXPECT_EQ(result.Count(CommandState::Confirmed), plan.Commands.size());
  // A fresh snapshot after the apply must equal the one taken before any change.
  EXPECT_TRUE(Diff(before, Take()).empty());
  // The mixer was frozen for the changes and thawed after them.
  unit->Sync();
  EXPECT_FALSE(unit->Status().MassUpdateActive);
}

// Silence is injected only once, at the first progress step for Buses. The families read before it
// complete, Buses is asked but gets no answer for any of its kMixBusCount members, and every later
// family is never asked. Its note carries the "not asked: " prefix.
TEST_P(UnitSnapshot, AUnitThatStopsAnsweringMidwayLeavesTheRestIncomplete) {
  timeoutMs = 300;
  bool silenced = false;
  const Snapshot s = Take([&](std::size_t, std::size_t, Step step) {
    if (step != Step::Buses || silenced) return;
    silenced = true;
    unit->Inject(test::FaultOf("silence"));
  });
  for (Family f : {Family::Consoles, Family::Inputs, Family::Outputs}) EXPECT_TRUE(s.State(f).Complete) << FamilyKey(f);
  EXPECT_TRUE(s.State(Family::Buses).Asked);
  EXPECT_FALSE(s.State(Family::Buses).Complete);
  EXPECT_EQ(s.State(Family::Buses).Note, "no answer within 300 ms");
  EXPECT_EQ(s.State(Family::Buses).Missing.size(), kMixBusCount);
  for (Family f : {Family::Monitors, Family::Presets, Family::Talkback, Family::Gpio, Family::Mixer, Family::Strips}) {
    EXPECT_FALSE(s.State(f).Asked) << FamilyKey(f);
    EXPECT_EQ(s.State(f).Note, "not asked: no answer within 300 ms") << FamilyKey(f);
  }
  // Nothing was filled in for what did not come.
  EXPECT_FALSE(Get(s, "buses/PGM1/mode"));
  EXPECT_FALSE(Get(s, "mixer/summing gain"));
  // Values read before the silence are kept.
  EXPECT_TRUE(Get(s, "outputs/AOIP 8/send/left"));
  // The file says so, and reads back the same.
  const std::string text = WriteSnapshot(s);
  // The file text must contain this fragment exactly, spacing included.
  EXPECT_NE(text.find("\"buses\": {\"complete\": false, \"note\": \"no answer within 300 ms\""), std::string::npos);
  const ReadResult back = ReadSnapshot(text);
  ASSERT_TRUE(back.Snap) << back.Error;
  EXPECT_EQ(back.Snap->IncompleteFamilies(), s.IncompleteFamilies());
  unit->ClearFaults();
}

TEST_P(UnitSnapshot, AnErrorAnswerLeavesItsMemberMissing) {
  // Only that one member's request fails, so only PGM1 MONO is missing. The other outputs and the
  // other families still complete.
  unit->Inject(test::FaultOf("fail:op=0x34"));  // the first output's parameters, without payload
  const Snapshot s = Take();
  EXPECT_FALSE(s.State(Family::Outputs).Complete);
  EXPECT_EQ(s.State(Family::Outputs).Missing, std::vector<std::string>{"outputs/PGM1 MONO"});
  EXPECT_EQ(s.State(Family::Outputs).Note, "not answered");
  EXPECT_FALSE(Get(s, "outputs/PGM1 MONO/gain/left"));
  EXPECT_TRUE(Get(s, "outputs/CFA/gain/left"));
  for (Family f : {Family::Inputs, Family::Buses, Family::Strips}) EXPECT_TRUE(s.State(f).Complete) << FamilyKey(f);
}

// Setting a fader and a trim on every input plus 20 output gains yields more than two chunks of
// commands. MakeApplyPlan(file, now) plans moving the unit to the file's values.
TEST_P(UnitSnapshot, AnApplyStoppedByASilentUnitSaysWhatWasAndWasNotSent) {
  const Snapshot now = Take();
  // Three chunks of commands: a fader and a trim for every input, and the
  // outputs' gains.
  Snapshot file = now;
  const Catalogue& cat = Catalogue::Get();
  for (std::uint16_t id = kFirstInput; id <= kLastInput; ++id) {
    file.Values[*cat.Find("inputs/" + InputName(id) + "/fader")] = Value::Int(-20);
    file.Values[*cat.Find("inputs/" + InputName(id) + "/trim")] = Value::Int(3);
  }
  for (std::uint16_t o = 0; o < 20; ++o) file.Values[*cat.Find("outputs/" + OutputKey(o) + "/gain/left")] = Value::Int(-5);
  const ApplyPlan plan = MakeApplyPlan(file, now);
  ASSERT_GT(plan.Commands.size(), 2 * kChunk);

  timeoutMs = 300;
  const ApplyResult result = Apply(plan, [&](std::size_t done, std::size_t) {
    // Silenced once kChunk commands are done: the first chunk is confirmed, the second is sent
    // without confirmation, and the rest are never sent. With N commands that gives kChunk, kChunk
    // and N - 2 * kChunk.
    if (done == kChunk) unit->Inject(test::FaultOf("silence"));
  });
  EXPECT_TRUE(result.Stopped);
  EXPECT_EQ(result.Note, "no answer within 300 ms");
  ASSERT_EQ(result.States.size(), plan.Commands.size());
  EXPECT_EQ(result.Count(CommandState::Confirmed), kChunk);
  EXPECT_EQ(result.Count(CommandState::Sent), kChunk);
  EXPECT_EQ(result.Count(CommandState::NotSent), plan.Commands.size() - 2 * kChunk);
  EXPECT_EQ(result.States.front(), CommandState::Confirmed);
  EXPECT_EQ(result.States.back(), CommandState::NotSent);
  unit->ClearFaults();
}

// Both Start calls must refuse once the connection is closed, even with an empty plan.
TEST_P(UnitSnapshot, NothingStartsWithoutAnOpenConnection) {
  mpu->Disconnect();
  TSnapshotTaker t(*mpu, Options());
  EXPECT_FALSE(t.Start());
  TSnapshotApplier a(*mpu, Options());
  EXPECT_FALSE(a.Start(ApplyPlan{}));
}

MPU_FOR_EVERY_PROFILE(UnitSnapshot);

}  // namespace
}  // namespace mpu::snapshot
