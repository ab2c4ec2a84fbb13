/*
 * Compares two snapshots by catalogue index and plans the commands that make a unit hold a file's
 * settings. CompareRows pairs the two value arrays slot by slot, and Diff keeps only the pairs
 * that differ. MakeApplyPlan works group by group, because each group is written by one command
 * built from every value of the group. Values the file lacks are taken from the unit. A group with
 * a value that neither side can supply is not sent. Read-only settings and members missing from
 * the unit are listed as skipped, and warnings about unit type, schema and incomplete families
 * come last.
 */
#include "snapshot/diff.h"

#include <algorithm>
#include <numeric>

#include "snapshot/catalogue.h"

namespace mpu::snapshot {

namespace {

// Joins family titles with ", " for the warning texts; an empty list gives an empty string.
std::string FamilyList(const std::vector<Family>& families) {
  std::string out;
  for (Family f : families) {
    if (!out.empty()) out += ", ";
    out += FamilyTitle(f);
  }
  return out;
}

}  // namespace

std::vector<Row> CompareRows(const Snapshot& a, const Snapshot& b) {
  std::vector<Row> rows;
  // Rows stop at the shorter value array, so indices only one snapshot has give no row.
  const std::size_t n = std::min(a.Values.size(), b.Values.size());
  for (std::size_t i = 0; i < n; ++i)
    if (a.Values[i] || b.Values[i]) rows.push_back(Row{i, a.Values[i], b.Values[i]});
  return rows;
}

std::vector<Row> Diff(const Snapshot& a, const Snapshot& b) {
  std::vector<Row> rows = CompareRows(a, b);
  // Differs compares the optionals, so a value against an empty side counts as different and stays
  // in the diff.
  std::erase_if(rows, [](const Row& r) { return !r.Differs(); });
  return rows;
}

std::size_t ApplyPlan::ChangeCount() const {
  // Counts changed settings over all commands, not commands: a command changing 3 settings adds 3.
  return std::accumulate(Commands.begin(), Commands.end(), std::size_t{0},
                         [](std::size_t n, const PlannedCommand& c) { return n + c.Changes.size(); });
}

ApplyPlan MakeApplyPlan(const Snapshot& file, const Snapshot& unit) {
  const Catalogue& cat = Catalogue::Get();
  ApplyPlan plan;
  std::size_t notOnUnit = 0;
  // Only a family that was asked and answered completely tells that a missing value is truly
  // absent on the unit; otherwise the value may simply not have been read.
  auto unitRead = [&unit](Family f) { return unit.State(f).Asked && unit.State(f).Complete; };

  // Read-only settings that differ.
  for (std::size_t i = 0; i < cat.Size(); ++i) {
    const SettingDef& def = cat.Setting(i);
    // A negative Group marks a setting no command writes. It is reported only when the file holds
    // it with a value other than the unit's, including when the unit has no value for it.
    if (def.Group >= 0 || !file.Values[i] || file.Values[i] == unit.Values[i]) continue;
    plan.Skipped.push_back({i, file.Values[i], unit.Values[i], "read-only: " + std::string(def.ReadOnlyReason)});
  }

  for (std::size_t g = 0; g < cat.GroupCount(); ++g) {
    const GroupDef& group = cat.Group(g);
    // Groups the file holds nothing of produce neither a command nor a skip.
    const bool inFile = std::any_of(group.Settings.begin(), group.Settings.end(),
                                    [&file](std::size_t s) { return file.Values[s].has_value(); });
    if (!inFile) continue;  // the file says nothing about it: left as it is
    const bool onUnit = std::any_of(group.Settings.begin(), group.Settings.end(),
                                    [&unit](std::size_t s) { return unit.Values[s].has_value(); });
    // No setting of the group on a completely read unit means the member does not exist there;
    // each one of these groups counts once toward the unit-type warning.
    if (!onUnit && unitRead(group.Fam)) {
      // The unit was read completely and has no such member.
      for (std::size_t s : group.Settings)
        if (file.Values[s]) plan.Skipped.push_back({s, file.Values[s], std::nullopt, "not on this unit"});
      ++notOnUnit;
      continue;
    }

    // Values are collected in the group's own setting order, which is the row order the command
    // builders index by position.
    std::vector<Value> values;
    std::vector<PlannedChange> changes;
    std::string unknown;
    for (std::size_t s : group.Settings) {
      const auto& f = file.Values[s];
      const auto& u = unit.Values[s];
      if (f) {
        values.push_back(*f);
        if (!u && onUnit && unitRead(group.Fam)) {
          // The unit reports the rest of the group but not this (an older
          // report revision): it goes out with the rest and is not compared.
          plan.Skipped.push_back({s, f, std::nullopt, "the unit does not report it"});
        } else if (f != u) {
          // When the unit's family was not fully read, u may be empty; the change is then planned
          // with an empty From and is sent.
          changes.push_back({s, u, *f});
        }
      } else if (u) {
        values.push_back(*u);  // not in the file: the unit's value stays
      } else if (onUnit && unitRead(group.Fam)) {
        // Neither side has it and the unit reports the rest of the group: a
        // field its report revision does not carry, which it ignores.
        const SettingDef& def = cat.Setting(s);
        // The filler is empty text, or 0 brought into the setting's range: a range of 1..10 gives
        // 1, and a range of -20..20 gives 0.
        values.push_back(def.Kind == ValueKind::Text ? Value::Str({}) : Value::Int(std::clamp<std::int64_t>(0, def.Min, def.Max)));
      } else {
        if (!unknown.empty()) unknown += ", ";
        unknown += cat.Setting(s).Path;
        // An empty Value keeps the positions of the later settings aligned, although the group is
        // then never sent.
        values.emplace_back();
      }
    }
    // A group whose file values all match the unit is not sent, even when some of its values are
    // unknown.
    if (changes.empty()) continue;
    // A command needs every value of its group, so one unknown setting blocks the whole group;
    // each change it would have made is listed as skipped instead.
    if (!unknown.empty()) {
      for (const PlannedChange& c : changes)
        plan.Skipped.push_back({c.Setting, c.To, c.From, "sent together with " + unknown + ", which neither side holds"});
      continue;
    }
    // The frame is built now from the full value list, and the changes travel with it for display
    // and undo.
    plan.Commands.push_back({g, group.Build(values), std::move(changes)});
  }

  // The unit-type warning mentions members missing on this unit only when at least one group was
  // dropped for that reason.
  if (file.Unit.Type != unit.Unit.Type) {
    std::string w = "The file was taken from another unit type (file: " + file.Unit.Type +
                    "; this unit: " + unit.Unit.Type + ").";
    if (notOnUnit > 0) w += " Settings this unit does not have are skipped (" + std::to_string(notOnUnit) + " commands).";
    plan.Warnings.push_back(std::move(w));
  }
  // An older schema version means the file may lack settings added since, which then keep the
  // unit's values.
  if (file.SchemaVersion < kSchemaVersion)
    plan.Warnings.push_back("The file was written in an older layout (schema version " +
                            std::to_string(file.SchemaVersion) + "); settings it does not hold are left as they are.");
  // The file's incomplete families leave their settings as the unit has them, because groups the
  // file holds nothing of are skipped above.
  if (const auto missing = file.IncompleteFamilies(); !missing.empty())
    plan.Warnings.push_back("The file is incomplete (" + FamilyList(missing) +
                            "): settings it does not hold are left as they are.");
  // With an incomplete reading of the unit, its missing values make changes with an empty From, so
  // those are sent unconditionally.
  if (const auto missing = unit.IncompleteFamilies(); !missing.empty())
    plan.Warnings.push_back("The unit's present state could not be read completely (" + FamilyList(missing) +
                            "): the state kept for undo lacks those settings, and the file's values for them are "
                            "sent without comparison.");
  return plan;
}

}  // namespace mpu::snapshot
