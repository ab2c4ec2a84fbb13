// Comparing snapshots and planning an apply: only what differs is sent, a
// group goes out whole with the file's values (the unit's where the file
// says nothing), and what cannot be sent is listed with its reason.
#include <gtest/gtest.h>

#include <algorithm>

#include "protocol/commands.h"
#include "snapshot/catalogue.h"
#include "snapshot/diff.h"

namespace mpu::snapshot {
namespace {

// EXPECT rather than ASSERT: a wrong path records a failure and the helper returns index 0 instead
// of stopping the test.
std::size_t At(const char* path) {
  const auto i = Catalogue::Get().Find(path);
  EXPECT_TRUE(i) << path;
  return i.value_or(0);
}

// A unit read completely: a few settings of several families.
Snapshot Unit() {
  Snapshot s;
  // Every family is asked and complete, with no missing members and no note.
  for (Family f : kFamilies) s.State(f) = {true, true, {}, {}};
  // Plans compare this text with the file's; a different type gives the "another unit type"
  // warning tested below.
  s.Unit.Type = "modules 1 33, 4 consoles, 32 strips";
  auto set = [&s](const char* p, std::int64_t v) { s.Values[At(p)] = Value::Int(v); };
  set("inputs/MIC 1/gain/left", 40);
  set("inputs/MIC 1/gain/right", 40);
  set("inputs/MIC 1/fader", -60);
  set("inputs/MIC 1/on", 0);
  set("buses/CFA/master", 0);
  set("buses/CFA/mode", 1);
  set("strips/1/source", 1);
  set("mixer/signal on threshold", -40);
  // All these mixer settings are held, so the mixer group has a value for every setting; the
  // older-revision test clears one of them.
  for (const char* p :
       {"mixer/signal overload threshold", "mixer/fader start threshold", "mixer/fader stop threshold",
        "mixer/summing gain", "mixer/dtx protect/PGM1", "mixer/dtx protect/PGM2", "mixer/temperature/elevated",
        "mixer/temperature/warning", "mixer/temperature/critical", "mixer/humidity warning",
        "mixer/video tally/inactive when muted", "mixer/video tally/active when prefaded",
        "mixer/video tally/on PGM1 only", "mixer/clock source"})
    set(p, 0);
  return s;
}

TEST(SnapshotDiff, ListsExactlyTheSettingsThatDifferOrThatOneSideLacks) {
  const Snapshot a = Unit();
  Snapshot b = Unit();
  EXPECT_TRUE(Diff(a, b).empty());
  b.Values[At("inputs/MIC 1/fader")] = Value::Int(-10);
  b.Values[At("strips/1/source")].reset();
  b.Values[At("strips/2/source")] = Value::Int(2);
  // There are three rows: a changed value, a value only b lacks, and a value only a lacks. The
  // expected order follows catalogue index order.
  const auto rows = Diff(a, b);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Setting, At("inputs/MIC 1/fader"));
  EXPECT_EQ(rows[1].Setting, At("strips/1/source"));
  EXPECT_FALSE(rows[1].B);
  EXPECT_EQ(rows[2].Setting, At("strips/2/source"));
  EXPECT_FALSE(rows[2].A);
  // CompareRows has one row per setting either side holds: a's values plus strips/2, which only b
  // holds; strips/1 counts once even though b lacks it.
  EXPECT_EQ(CompareRows(a, b).size(), a.ValueCount() + 1);
}

TEST(SnapshotPlan, SendsOnlyTheGroupsThatDifferWithTheFilesValues) {
  const Snapshot unit = Unit();
  Snapshot file = Unit();
  file.Values[At("inputs/MIC 1/gain/right")] = Value::Int(44);
  file.Values[At("inputs/MIC 1/on")] = Value::Int(1);
  const ApplyPlan plan = MakeApplyPlan(file, unit);
  EXPECT_TRUE(plan.Warnings.empty());
  EXPECT_TRUE(plan.Skipped.empty());
  // There are two commands, the gain group and the on switch, each sent once and whole.
  ASSERT_EQ(plan.Commands.size(), 2u);
  // The gain goes out with both channels, the left one as it is.
  EXPECT_EQ(plan.Commands[0].Frame, cmd::InSourceSystemGain(1, 40, 44));
  // Changes hold only the settings whose value differs, with the unit's value as From, here the
  // right gain's 40.
  ASSERT_EQ(plan.Commands[0].Changes.size(), 1u);
  EXPECT_EQ(plan.Commands[0].Changes[0].Setting, At("inputs/MIC 1/gain/right"));
  EXPECT_EQ(plan.Commands[0].Changes[0].From, Value::Int(40));
  EXPECT_EQ(plan.Commands[1].Frame, cmd::InSourceOn(1, true));
  // ChangeCount sums the changes over all commands, 1 + 1.
  EXPECT_EQ(plan.ChangeCount(), 2u);
}

TEST(SnapshotPlan, SettingsTheFileLacksKeepTheUnitsValues) {
  const Snapshot unit = Unit();
  Snapshot file = Unit();
  file.Values[At("inputs/MIC 1/gain/left")] = Value::Int(50);
  file.Values[At("inputs/MIC 1/gain/right")].reset();
  file.Values[At("inputs/MIC 1/fader")].reset();
  file.State(Family::Inputs) = {true, false, {"inputs/MIC 1"}, "no answer within 3000 ms"};
  const ApplyPlan plan = MakeApplyPlan(file, unit);
  // Only the gain is sent; the fader, absent from the file, gets no command.
  ASSERT_EQ(plan.Commands.size(), 1u);
  // The gain group takes 50 from the file and, for the right channel the file lacks, 40 from the
  // unit.
  EXPECT_EQ(plan.Commands[0].Frame, cmd::InSourceSystemGain(1, 50, 40));
  ASSERT_EQ(plan.Warnings.size(), 1u);
  // The warning names the family by its display name, Input sources, not by its key.
  EXPECT_NE(plan.Warnings[0].find("The file is incomplete (Input sources)"), std::string::npos);
}

TEST(SnapshotPlan, WhatCannotBeSentIsSkippedWithItsReason) {
  const Snapshot unit = Unit();
  Snapshot file = Unit();
  // The file's type says 64 strips, while the unit has 32.
  file.Unit.Type = "modules 1 33, 8 consoles, 64 strips";
  // The unit holds 0, so the value differs, but the setting has no group and goes to Skipped
  // instead.
  file.Values[At("buses/CFA/master")] = Value::Int(256);       // read-only
  file.Values[At("strips/40/source")] = Value::Int(5);         // not on this unit
  const ApplyPlan plan = MakeApplyPlan(file, unit);
  EXPECT_TRUE(plan.Commands.empty());
  ASSERT_EQ(plan.Skipped.size(), 2u);
  EXPECT_EQ(plan.Skipped[0].Setting, At("buses/CFA/master"));
  EXPECT_NE(plan.Skipped[0].Reason.find("read-only"), std::string::npos);
  EXPECT_EQ(plan.Skipped[1].Setting, At("strips/40/source"));
  EXPECT_EQ(plan.Skipped[1].Reason, "not on this unit");
  ASSERT_EQ(plan.Warnings.size(), 1u);
  EXPECT_NE(plan.Warnings[0].find("another unit type"), std::string::npos);
  EXPECT_NE(plan.Warnings[0].find("skipped (1 commands)"), std::string::npos);
}

TEST(SnapshotPlan, AUnitThatDoesNotReportAFieldGetsTheRestOfItsGroup) {
  // A unit of an older report revision has no clock source in its settings.
  Snapshot unit = Unit();
  unit.Values[At("mixer/clock source")].reset();
  Snapshot file = Unit();
  file.Values[At("mixer/clock source")] = Value::Int(1);
  file.Values[At("mixer/signal on threshold")] = Value::Int(-7);
  // The clock source differs, but the unit does not report it, so it is skipped; the rest of the
  // mixer group goes out with one change.
  const ApplyPlan plan = MakeApplyPlan(file, unit);
  ASSERT_EQ(plan.Commands.size(), 1u);
  ASSERT_EQ(plan.Commands[0].Changes.size(), 1u);
  EXPECT_EQ(plan.Commands[0].Changes[0].Setting, At("mixer/signal on threshold"));
  ASSERT_EQ(plan.Skipped.size(), 1u);
  EXPECT_EQ(plan.Skipped[0].Reason, "the unit does not report it");
}

TEST(SnapshotPlan, AUnitReadIncompletelyGetsTheFilesValuesWithoutComparison) {
  Snapshot unit = Unit();
  unit.Values[At("strips/1/source")].reset();
  unit.State(Family::Strips) = {true, false, {"strips/1"}, "no answer within 3000 ms"};
  const Snapshot file = Unit();
  // The unit's strips family is incomplete, so the file's value is sent although the unit has
  // nothing to compare it with.
  const ApplyPlan plan = MakeApplyPlan(file, unit);
  ASSERT_EQ(plan.Commands.size(), 1u);
  // The path's strip 1 appears as 0 in the frame's first argument.
  EXPECT_EQ(plan.Commands[0].Frame, cmd::StripAssignSource(0, 1));
  // From is empty because the unit never read strips/1.
  EXPECT_FALSE(plan.Commands[0].Changes[0].From);
  ASSERT_EQ(plan.Warnings.size(), 1u);
  EXPECT_NE(plan.Warnings[0].find("could not be read completely (Channel strips)"), std::string::npos);
}

TEST(SnapshotPlan, AnOlderSchemaAsksFirst) {
  Snapshot file = Unit();
  // The file's schema is one version below the current one.
  file.SchemaVersion = kSchemaVersion - 1;
  const ApplyPlan plan = MakeApplyPlan(file, Unit());
  ASSERT_EQ(plan.Warnings.size(), 1u);
  EXPECT_NE(plan.Warnings[0].find("older layout"), std::string::npos);
}

}  // namespace
}  // namespace mpu::snapshot
