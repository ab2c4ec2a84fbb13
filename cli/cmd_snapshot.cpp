// snapshot save, diff and apply: the unit's settings to a file, a file
// compared with the unit (or another file), a file applied to the unit with
// its previous state saved first.
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

#include "cli/cmd_records.h"
#include "cli/commands.h"
#include "cli/unit_link.h"
#include "snapshot/catalogue.h"
#include "snapshot/snapshot_file.h"
#include "snapshot/unit_snapshot.h"

namespace mpu::cli {
namespace {

using namespace mpu::snapshot;

// How long a snapshot or an apply may run in all (the unit's time-outs end
// it much earlier when it stops answering).
constexpr int kRunLimitMs = 600000;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// An absent value becomes JSON null, and a Bool becomes true when its number is nonzero. Text
// stays a string, and an Int takes the form FileNumber gives it, the same form the snapshot file
// uses.
QJsonValue JsonValue(const SettingDef& def, const std::optional<Value>& v) {
  if (!v) return QJsonValue::Null;
  switch (def.Kind) {
    case ValueKind::Bool: return v->Number != 0;
    case ValueKind::Text: return Q(v->Text);
    case ValueKind::Int: break;
  }
  return FileNumber(def, v->Number);
}

// "-" stands for a value the snapshot does not hold, both in the tables and in the *_text JSON
// fields.
QString Text(const SettingDef& def, const std::optional<Value>& v) { return v ? Q(FormatValue(def, *v)) : "-"; }

// Holds one object per family that was not read in full: whether it was asked, the reason, and the
// names of the settings that got no answer.
QJsonArray IncompleteJson(const Snapshot& s) {
  QJsonArray out;
  for (Family f : s.IncompleteFamilies()) {
    const FamilyState& st = s.State(f);
    QJsonArray missing;
    for (const std::string& m : st.Missing) missing.append(Q(m));
    out.append(QJsonObject{{"family", Q(std::string(FamilyKey(f)))},
                           {"asked", st.Asked},
                           {"note", Q(st.Note)},
                           {"missing", missing}});
  }
  return out;
}

// Prints one line per incomplete family, such as "The unit: <title> incomplete: <note> (3 not
// answered)"; the count in brackets appears only when settings are missing.
void PrintIncomplete(const TCommandContext& ctx, const Snapshot& s, const QString& whose) {
  for (Family f : s.IncompleteFamilies()) {
    const FamilyState& st = s.State(f);
    QString line = QStringLiteral("%1: %2 incomplete: %3").arg(whose, Q(std::string(FamilyTitle(f))), Q(st.Note));
    if (!st.Missing.empty()) line += QStringLiteral(" (%1 not answered)").arg(st.Missing.size());
    ctx.Line(line);
  }
}

// A file that cannot be loaded is a usage error carrying the loader's reason. `code` gets the exit
// code and the result is empty.
std::optional<Snapshot> LoadFile(const TCommandContext& ctx, const std::string& path, int& code) {
  ReadResult r = LoadSnapshotFile(path);
  if (r.Snap) return std::move(r.Snap);
  code = ctx.Fail(kExitUsage, Q(path) + ": not a snapshot that can be used: " + Q(r.Error));
  return std::nullopt;
}

// The default is 3000 ms per answer. A value that does not parse or lies outside 100..60000 sets
// `ok` to false, and the caller turns that into a usage error; "--timeout 50", for example, is
// refused.
int AnswerTimeout(const TCommandContext& ctx, bool& ok) {
  ok = true;
  const auto text = ctx.Value("timeout");
  if (!text) return 3000;
  const auto ms = ParseNumber(*text, 100, 60000);
  ok = ms.has_value();
  return static_cast<int>(ms.value_or(3000));
}

// The same options go to both the taker and the applier: the per-answer time-out and the tool's
// name and version.
RunnerOptions Options(const TCommandContext& ctx, int timeoutMs) {
  RunnerOptions o;
  o.AnswerTimeoutMs = timeoutMs;
  o.Tool = "aldrane-mpu-cli";
  o.ToolVersion = ctx.Env.Version.toStdString();
  return o;
}

// Reads every family from the unit, with a progress bar. On Ctrl-C or a
// lost connection the snapshot is cut short and `code` says so.
Snapshot TakeFromUnit(const TCommandContext& ctx, TUnitLink& link, int timeoutMs, const QString& label, int& code) {
  // The link's frames are fed to the taker until it stops running or the wait ends. The frame
  // handler is cleared before returning, because it points to the taker on this stack.
  TSnapshotTaker taker(link.MPU(), Options(ctx, timeoutMs));
  TProgressBar bar(ctx, label, 0, "requests");
  taker.OnProgress = [&bar](std::size_t done, std::size_t total, Step) {
    bar.Update(static_cast<std::uint32_t>(done), static_cast<std::uint32_t>(total));
  };
  link.OnFrame = [&taker](const TMPUResponseMsg& frame) { taker.Feed(frame); };
  code = kExitOk;
  taker.Start();
  const WaitResult r = link.Wait([&taker] { return !taker.Running(); }, kRunLimitMs);
  // Ctrl-C gives kExitInterrupted, a lost connection gives kExitFailed, and the run limit gives
  // kExitTimeout. In each case the partial snapshot read so far is still returned.
  if (r == WaitResult::Interrupted) {
    taker.Abort("interrupted");
    code = kExitInterrupted;
  } else if (r != WaitResult::Done) {
    taker.Abort(r == WaitResult::Lost ? "the connection was lost" : "it took too long");
    code = r == WaitResult::Lost ? kExitFailed : kExitTimeout;
  }
  link.OnFrame = nullptr;
  bar.Finish();
  return taker.Result();
}

// The unit opened, no firmware transfer running; null with `code` set otherwise.
std::unique_ptr<TUnitLink> OpenForSnapshot(const TCommandContext& ctx, int& code) {
  // A running firmware transfer refuses the snapshot; the link opened here is released as the
  // function returns null.
  std::unique_ptr<TUnitLink> link = ctx.OpenUnit(code);
  if (link && FirmwareTransferRunning(link->MPU())) {
    code = ctx.Fail(kExitFailed, "A firmware transfer runs: snapshots wait until it ended");
    return nullptr;
  }
  return link;
}

// ---------------------------------------------------------------------------

int Save(TCommandContext& ctx, int timeoutMs) {
  const std::string path = ctx.Positional[1];
  int code = kExitOk;
  std::unique_ptr<TUnitLink> link = OpenForSnapshot(ctx, code);
  if (!link) return code;
  const Snapshot s = TakeFromUnit(ctx, *link, timeoutMs, "Reading the unit's settings", code);
  // Only Ctrl-C prevents the write. After a lost connection or the run limit the partial snapshot
  // is still saved and reported, and its code is returned after the output.
  if (code == kExitInterrupted) return ctx.Fail(code, "Interrupted: no snapshot written");
  if (const std::string error = SaveSnapshotFile(path, s); !error.empty()) return ctx.Fail(kExitFailed, Q(error));
  const bool complete = s.Complete();
  if (ctx.Json) {
    ctx.PrintJson(QJsonObject{{"command", "snapshot"},
                              {"action", "save"},
                              {"file", Q(path)},
                              {"settings", static_cast<qint64>(s.ValueCount())},
                              {"complete", complete},
                              {"incomplete", IncompleteJson(s)}});
  } else {
    ctx.Line(QStringLiteral("%1 settings of unit %2 saved to %3").arg(s.ValueCount()).arg(Q(s.Unit.Serial), Q(path)));
    PrintIncomplete(ctx, s, "The unit");
  }
  if (code != kExitOk) return code;
  // A read failure's code comes first. A full read that is still incomplete, for example families
  // left unanswered, gives kExitTimeout even though the file was written.
  return complete ? kExitOk : kExitTimeout;
}

// Columns are padded to their widest entry, and a negative width in arg left-aligns. The SETTING
// column is at least 7 wide, the length of its header: with a longest path of 12 characters it
// becomes 12 wide.
void PrintRows(const TCommandContext& ctx, const std::vector<Row>& rows, const QString& a, const QString& b) {
  const Catalogue& cat = Catalogue::Get();
  int pathWidth = 7, aWidth = a.size();
  for (const Row& r : rows) {
    pathWidth = std::max(pathWidth, static_cast<int>(cat.Setting(r.Setting).Path.size()));
    aWidth = std::max(aWidth, static_cast<int>(Text(cat.Setting(r.Setting), r.A).size()));
  }
  ctx.Line(QStringLiteral("%1  %2  %3").arg(QStringLiteral("SETTING"), -pathWidth).arg(a.toUpper(), -aWidth).arg(b.toUpper()));
  for (const Row& r : rows) {
    const SettingDef& def = cat.Setting(r.Setting);
    ctx.Line(QStringLiteral("%1  %2  %3").arg(Q(def.Path), -pathWidth).arg(Text(def, r.A), -aWidth).arg(Text(def, r.B)));
  }
}

// Each row carries its values under the keys `a` and `b`, plus "<a>_text" and "<b>_text" with the
// printed form, "-" where a value is missing.
QJsonArray RowsJson(const std::vector<Row>& rows, const char* a, const char* b) {
  const Catalogue& cat = Catalogue::Get();
  QJsonArray out;
  for (const Row& r : rows) {
    const SettingDef& def = cat.Setting(r.Setting);
    out.append(QJsonObject{{"path", Q(def.Path)},
                           {"family", Q(std::string(FamilyKey(def.Fam)))},
                           {a, JsonValue(def, r.A)},
                           {b, JsonValue(def, r.B)},
                           {QString(a) + "_text", Text(def, r.A)},
                           {QString(b) + "_text", Text(def, r.B)}});
  }
  return out;
}

int DiffCommand(TCommandContext& ctx, int timeoutMs) {
  // --family: only these families.
  std::vector<Family> families;
  // An unknown --family key is a usage error before any file is loaded or unit opened.
  for (const std::string& key : ctx.Values("family")) {
    const auto f = FamilyFromKey(key);
    if (!f) return ctx.Usage(QStringLiteral("unknown family '%1'").arg(Q(key)));
    families.push_back(*f);
  }
  int code = kExitOk;
  const auto a = LoadFile(ctx, ctx.Positional[1], code);
  if (!a) return code;
  std::optional<Snapshot> b;
  // A third positional argument compares two files; otherwise the file is compared with a fresh
  // read of the unit.
  const bool twoFiles = ctx.Positional.size() > 2;
  if (twoFiles) {
    b = LoadFile(ctx, ctx.Positional[2], code);
    if (!b) return code;
  } else {
    std::unique_ptr<TUnitLink> link = OpenForSnapshot(ctx, code);
    if (!link) return code;
    b = TakeFromUnit(ctx, *link, timeoutMs, "Reading the unit's settings", code);
    // Only Ctrl-C ends the diff here; a lost connection or the run limit still compares what was
    // read, and their code is returned after the output.
    if (code == kExitInterrupted) return ctx.Fail(code, "Interrupted");
  }
  std::vector<Row> rows = Diff(*a, *b);
  if (!families.empty())
    std::erase_if(rows, [&](const Row& r) {
      return std::find(families.begin(), families.end(), Catalogue::Get().Setting(r.Setting).Fam) == families.end();
    });
  // This name is used both as the JSON key of the second value and as the header of the second
  // column.
  const char* bName = twoFiles ? "file2" : "unit";
  if (ctx.Json) {
    ctx.PrintJson(QJsonObject{{"command", "snapshot"},
                              {"action", "diff"},
                              {"file", Q(ctx.Positional[1])},
                              {"against", twoFiles ? Q(ctx.Positional[2]) : QStringLiteral("unit")},
                              {"equal", rows.empty()},
                              {"differences", RowsJson(rows, "file", bName)},
                              {"incomplete", IncompleteJson(*b)}});
  } else {
    const QString against = twoFiles ? Q(ctx.Positional[2]) : QStringLiteral("the unit");
    ctx.Line(QStringLiteral("%1 (unit %2, %3) against %4 (unit %5)")
                 .arg(Q(ctx.Positional[1]), Q(a->Unit.Serial), Q(a->Taken), against, Q(b->Unit.Serial)));
    if (rows.empty()) {
      ctx.Line("No setting differs.");
    } else {
      PrintRows(ctx, rows, "file", bName);
      ctx.Line(QStringLiteral("%1 settings differ.").arg(rows.size()));
    }
    PrintIncomplete(ctx, *b, twoFiles ? Q(ctx.Positional[2]) : QStringLiteral("The unit"));
  }
  if (code != kExitOk) return code;
  // Exit order: a read failure's code first, then an incomplete unit read gives kExitTimeout even
  // when no row differs, then any difference gives kExitCheckFailed. A compare of two files never
  // reaches the incomplete check.
  if (!twoFiles && !b->Complete()) return kExitTimeout;  // equal as far as it was read
  return rows.empty() ? kExitOk : kExitCheckFailed;
}

// With no result, as in a dry run, every command is listed. Otherwise only commands in state
// `only` are listed; States is indexed in step with plan.Commands.
QJsonArray CommandsJson(const ApplyPlan& plan, const ApplyResult* result, CommandState only) {
  QJsonArray out;
  for (std::size_t i = 0; i < plan.Commands.size(); ++i)
    if (!result || result->States[i] == only) out.append(Q(DescribeCommand(plan.Commands[i])));
  return out;
}

QJsonArray SkippedJson(const ApplyPlan& plan) {
  const Catalogue& cat = Catalogue::Get();
  QJsonArray out;
  for (const SkippedSetting& s : plan.Skipped) {
    const SettingDef& def = cat.Setting(s.Setting);
    out.append(QJsonObject{{"path", Q(def.Path)},
                           {"file", JsonValue(def, s.File)},
                           {"unit", JsonValue(def, s.Unit)},
                           {"reason", Q(s.Reason)}});
  }
  return out;
}

// Commands to send come first, then each skipped setting with its reason and the file and unit
// values.
void PrintPlan(const TCommandContext& ctx, const ApplyPlan& plan) {
  const Catalogue& cat = Catalogue::Get();
  for (const PlannedCommand& c : plan.Commands) ctx.Line("  send  " + Q(DescribeCommand(c)));
  for (const SkippedSetting& s : plan.Skipped) {
    const SettingDef& def = cat.Setting(s.Setting);
    ctx.Line(QStringLiteral("  skip  %1: %2 (file %3, unit %4)")
                 .arg(Q(def.Path), Q(s.Reason), Text(def, s.File), Text(def, s.Unit)));
  }
}

// The JSON of an apply: `o` with what every apply answer carries.
QJsonObject ApplyJson(QJsonObject o, const std::string& path, bool dryRun, const ApplyPlan& plan) {
  // `o` comes by value, so the caller's fields are kept and these are added to them; a caller
  // field with one of these keys would be overwritten.
  o["command"] = "snapshot";
  o["action"] = "apply";
  o["file"] = Q(path);
  o["dry_run"] = dryRun;
  QJsonArray warnings;
  for (const std::string& w : plan.Warnings) warnings.append(Q(w));
  o["warnings"] = warnings;
  o["skipped"] = SkippedJson(plan);
  return o;
}

// Sends the plan's commands, each confirmed by the unit, within the run's
// limit; a Ctrl-C, a lost connection or the limit stops it.
void SendPlan(TCommandContext& ctx, TUnitLink& link, TSnapshotApplier& applier, const ApplyPlan& plan) {
  // A Done wait leaves the result as the applier ended it. The notes passed to Abort are the exact
  // strings ReportStopped compares to pick the exit code, so they must change together.
  TProgressBar bar(ctx, "Applying", 0, "commands");
  applier.OnProgress = [&bar](std::size_t done, std::size_t total) {
    bar.Update(static_cast<std::uint32_t>(done), static_cast<std::uint32_t>(total));
  };
  link.OnFrame = [&applier](const TMPUResponseMsg& frame) { applier.Feed(frame); };
  applier.Start(plan);
  const WaitResult r = link.Wait([&applier] { return !applier.Running(); }, kRunLimitMs);
  if (r == WaitResult::Interrupted) applier.Abort("interrupted");
  else if (r == WaitResult::Lost) applier.Abort("the connection was lost");
  else if (r == WaitResult::Timeout) applier.Abort("it took too long");
  // Cleared before the caller's applier can go, since the handler points to it.
  link.OnFrame = nullptr;
}

// An apply that stopped: which commands the unit confirmed, which were sent
// without confirmation, which were not sent.
int ReportStopped(const TCommandContext& ctx, const ApplyPlan& plan, const ApplyResult& result, QJsonObject json,
                  const QString& undoHint) {
  if (ctx.Json) {
    json.insert("stopped", Q(result.Note));
    json.insert("confirmed", CommandsJson(plan, &result, CommandState::Confirmed));
    json.insert("sent_not_confirmed", CommandsJson(plan, &result, CommandState::Sent));
    json.insert("not_sent", CommandsJson(plan, &result, CommandState::NotSent));
    ctx.PrintJson(json);
  } else {
    ctx.Line(QStringLiteral("Stopped: %1. %2 commands confirmed by the unit, %3 sent without confirmation, %4 not sent.")
                 .arg(Q(result.Note))
                 .arg(result.Count(CommandState::Confirmed))
                 .arg(result.Count(CommandState::Sent))
                 .arg(result.Count(CommandState::NotSent)));
    // The text output lists only the commands the unit did not confirm, each marked as sent or not
    // sent.
    for (std::size_t i = 0; i < plan.Commands.size(); ++i) {
      if (result.States[i] == CommandState::Confirmed) continue;
      ctx.Line((result.States[i] == CommandState::Sent ? "  sent, not confirmed  " : "  not sent  ") +
               Q(DescribeCommand(plan.Commands[i])));
    }
    ctx.Line(undoHint);
  }
  // "interrupted" gives kExitInterrupted and "the connection was lost" gives kExitFailed; any
  // other note, such as the run-limit one, gives kExitTimeout.
  if (result.Note == "interrupted") return kExitInterrupted;
  return result.Note == "the connection was lost" ? kExitFailed : kExitTimeout;
}

// An apply that ran to its end: the unit read again, and what still
// differs from the file.
int ReportApplied(TCommandContext& ctx, TUnitLink& link, int timeoutMs, const Snapshot& file, const ApplyPlan& plan,
                  const ApplyResult& result, QJsonObject json, const QString& undoHint) {
  int code = kExitOk;
  // `code` here reflects only this second read; the apply itself already ended.
  const Snapshot after = TakeFromUnit(ctx, link, timeoutMs, "Reading the unit's settings again", code);
  std::vector<Row> remaining = Diff(file, after);
  // Only settings the plan sent can fail the exit. A setting that still differs because it was
  // skipped is listed but leaves the exit code at success.
  std::vector<std::size_t> sent;
  for (const PlannedCommand& c : plan.Commands)
    for (const PlannedChange& ch : c.Changes) sent.push_back(ch.Setting);
  const bool anySentDiffers = std::any_of(remaining.begin(), remaining.end(), [&sent](const Row& r) {
    return std::find(sent.begin(), sent.end(), r.Setting) != sent.end();
  });
  if (ctx.Json) {
    json.insert("confirmed", static_cast<qint64>(result.Count(CommandState::Confirmed)));
    json.insert("still_differ", RowsJson(remaining, "file", "unit"));
    json.insert("incomplete", IncompleteJson(after));
    ctx.PrintJson(json);
  } else {
    ctx.Line(QStringLiteral("%1 commands sent and confirmed.").arg(result.Count(CommandState::Confirmed)));
    if (remaining.empty()) {
      ctx.Line("The unit now holds the file's settings.");
    } else {
      ctx.Line(QStringLiteral("Still different (%1):").arg(remaining.size()));
      PrintRows(ctx, remaining, "file", "unit");
    }
    PrintIncomplete(ctx, after, "The unit");
    ctx.Line(undoHint);
  }
  // A failed second read comes first, then an incomplete one as kExitTimeout, then
  // kExitCheckFailed if a sent setting still differs.
  if (code != kExitOk) return code;
  if (!after.Complete()) return kExitTimeout;
  return anySentDiffers ? kExitCheckFailed : kExitOk;
}

int ApplyCommand(TCommandContext& ctx, int timeoutMs, QJsonObject& facts) {
  int code = kExitOk;
  const std::string path = ctx.Positional[1];
  const auto file = LoadFile(ctx, path, code);
  if (!file) return code;
  std::unique_ptr<TUnitLink> link = OpenForSnapshot(ctx, code);
  if (!link) return code;
  const Snapshot before = TakeFromUnit(ctx, *link, timeoutMs, "Reading the unit's settings", code);
  // Unlike save and diff, any failure to read the unit before stops the apply, so a plan is never
  // made from a partial read.
  if (code == kExitInterrupted) return ctx.Fail(code, "Interrupted: nothing was sent");
  if (code != kExitOk) return ctx.Fail(code, "The unit's settings could not be read: nothing was sent");
  const ApplyPlan plan = MakeApplyPlan(*file, before);
  // Filled only once a plan exists; an earlier return leaves `facts` empty for the record.
  facts = {{"serial", Q(before.Unit.Serial)}, {"usb_serial", Q(before.Unit.UsbSerial)},
           {"changes", static_cast<qint64>(plan.ChangeCount())}};  // for --store
  const bool dryRun = ctx.Has("dry-run");

  if (!ctx.Json) {
    ctx.Line(QStringLiteral("%1 settings to change in %2 commands, %3 skipped")
                 .arg(plan.ChangeCount())
                 .arg(plan.Commands.size())
                 .arg(plan.Skipped.size()));
    for (const std::string& w : plan.Warnings) ctx.Line("Warning: " + Q(w));
  }
  // A dry run prints the plan and exits with success before the warnings are checked, before an
  // undo file is written and before anything is sent.
  if (dryRun) {
    if (ctx.Json) ctx.PrintJson(ApplyJson({{"commands", CommandsJson(plan, nullptr, CommandState::NotSent)}}, path, dryRun, plan));
    else PrintPlan(ctx, plan);
    return kExitOk;
  }
  // A plan with warnings sends nothing without --yes and ends as a usage error.
  if (!plan.Warnings.empty() && !ctx.Has("yes")) {
    if (!ctx.Json) PrintPlan(ctx, plan);
    return ctx.Fail(kExitUsage, "Nothing was sent: the file needs a look first (see the warnings); --yes applies it anyway");
  }
  // An empty plan writes no undo file and exits with success.
  if (plan.Commands.empty()) {
    if (ctx.Json) ctx.PrintJson(ApplyJson({{"commands", QJsonArray{}}, {"equal", true}}, path, dryRun, plan));
    else ctx.Line("The unit holds the file's settings: nothing to send.");
    return kExitOk;
  }

  // The unit's present state first: without it there is no undo.
  const std::string undo = ctx.Value("undo-file").value_or(
      "snapshot-undo-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss").toStdString() + ".json");
  // Without --undo-file the name comes from the local time, as snapshot-undo-YYYYMMDD-HHMMSS.json.
  // If the undo file cannot be saved, nothing is sent.
  if (const std::string error = SaveSnapshotFile(undo, before); !error.empty())
    return ctx.Fail(kExitFailed, Q(error) + ": nothing was sent");

  TSnapshotApplier applier(link->MPU(), Options(ctx, timeoutMs));
  SendPlan(ctx, *link, applier, plan);
  const ApplyResult& result = applier.Result();
  const QString undoHint = QStringLiteral("The unit's state before is in %1 (aldrane-mpu-cli snapshot apply %1 undoes this)").arg(Q(undo));
  const QJsonObject json = ApplyJson({{"undo_file", Q(undo)}}, path, dryRun, plan);
  // A stopped apply reports how far it got; a finished one reads the unit again to see what still
  // differs.
  if (result.Stopped) return ReportStopped(ctx, plan, result, json, undoHint);
  return ReportApplied(ctx, *link, timeoutMs, *file, plan, result, json, undoHint);
}

}  // namespace

int RunSnapshot(TCommandContext& ctx) {
  const std::string& action = ctx.Positional[0];
  bool timeoutOk = true;
  // --timeout is checked first for every action, before the action's own arguments.
  const int timeoutMs = AnswerTimeout(ctx, timeoutOk);
  if (!timeoutOk) return ctx.Usage("--timeout takes 100..60000 milliseconds");
  if (action != "apply" && ctx.Has("store")) return ctx.Usage("--store belongs to snapshot apply");
  if (action == "save") {
    if (ctx.Positional.size() != 2) return ctx.Usage("snapshot save FILE");
    return Save(ctx, timeoutMs);
  }
  if (action == "diff") return DiffCommand(ctx, timeoutMs);
  if (action == "apply") {
    if (ctx.Positional.size() != 2) return ctx.Usage("snapshot apply FILE");
    // A bad --store is refused before the record is made and before the unit is opened.
    if (const auto bad = CheckStoreOption(ctx)) return *bad;
    // The record is made before the apply runs, so it holds the start time and the error lines
    // written during the apply.
    TCommandRecord record(ctx, "snapshot-apply");  // --store; a dry run sends nothing and is not recorded
    QJsonObject facts;
    const int code = ApplyCommand(ctx, timeoutMs, facts);
    // A dry run returns without Finish, so no record is stored.
    if (ctx.Has("dry-run")) return code;
    // The record takes the unit's serial and USB serial from the read before the apply. They are
    // absent when the command ended before that read.
    return record.Finish(code, {{"serial", facts.value("serial")}, {"usb_serial", facts.value("usb_serial")}}, "snapshot",
                         SnapshotRecordDetails(ctx, facts));
  }
  return ctx.Usage("snapshot save FILE, snapshot diff FILE [FILE2] or snapshot apply FILE");
}

}  // namespace mpu::cli
