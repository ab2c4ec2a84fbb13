// Comparing two snapshots (a file and the unit, or two files) setting by
// setting, and the plan that makes a unit hold a file's settings.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "snapshot/snapshot.h"

namespace mpu::snapshot {

// One setting either side holds. A value one side lacks (not read, or not
// on that unit) is empty.
struct Row {
  std::size_t Setting = 0;
  std::optional<Value> A;
  std::optional<Value> B;
  bool Differs() const { return A != B; }
};

// Every setting either side holds, in catalogue order.
std::vector<Row> CompareRows(const Snapshot& a, const Snapshot& b);
// Only the settings that differ (also those one side lacks).
std::vector<Row> Diff(const Snapshot& a, const Snapshot& b);

// ----- applying a file to a unit -----

struct PlannedChange {
  std::size_t Setting = 0;
  std::optional<Value> From;  // the unit's value; empty when it was not read
  Value To;
};

// One command: a group of the catalogue with the file's values.
struct PlannedCommand {
  std::size_t Group = 0;
  TMPUCommandMsg Frame;
  std::vector<PlannedChange> Changes;
};

struct SkippedSetting {
  std::size_t Setting = 0;
  std::optional<Value> File;
  std::optional<Value> Unit;
  std::string Reason;
};

struct ApplyPlan {
  // In catalogue order: the families in turn, each member's settings.
  std::vector<PlannedCommand> Commands;
  // Settings that differ and are not sent, with the reason.
  std::vector<SkippedSetting> Skipped;
  // Why to ask before applying: another unit type, an older schema, an
  // incomplete file (or an incomplete reading of the unit). Empty: no need.
  std::vector<std::string> Warnings;

  std::size_t ChangeCount() const;
};

// What to send so that `unit` (the unit's state just read) holds `file`'s
// settings: only groups with a setting that differs (or was not read from
// the unit); settings the file lacks keep the unit's values.
ApplyPlan MakeApplyPlan(const Snapshot& file, const Snapshot& unit);

}  // namespace mpu::snapshot
