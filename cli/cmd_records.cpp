// records: yield, pareto, unit, export, report, flush, add, migrate on a
// records store; and --store of check, firmware download, snapshot apply.
#include "cli/cmd_records.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSysInfo>
#include <QUuid>

#include <algorithm>
#include <map>
#include <streambuf>

#include "cli/test_record.h"
#include "records/record_index.h"
#include "records/report.h"
#include "records/spool.h"
#include "records/store.h"

namespace mpu::cli {
namespace {

using records::SqlError;
using records::StoreUrl;
using records::TRecordStore;

// Records written by a command of this tool beside the check's.
constexpr int kCommandRecordSchema = 1;
// Records of the spool sent after a record was stored (records flush
// sends them all).
constexpr int kFlushAfterStore = 100;

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}
QJsonValue J(std::int64_t v) {
  return QJsonValue(static_cast<qint64>(v));
}

// Text from records goes to a terminal: no control characters.
QString Clean(const QString& text) {
  // Works per UTF-16 unit and replaces the C0 controls, DEL and the C1 range with '?'. For
  // example, "a\tb" becomes "a?b". Line breaks are replaced too.
  QString out = text;
  for (QChar& c : out)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F || (c.unicode() >= 0x80 && c.unicode() < 0xA0))
      c = u'?';
  return out;
}

// The store of --store, else the station's own.
std::optional<StoreUrl> StoreOf(const TCommandContext& ctx, QString& error) {
  // Uses the --store text when given. Otherwise the default store under the state folder is used.
  // An empty state folder returns nullopt with `error` set by StateDir.
  QString text;
  if (const auto given = ctx.Value("store")) {
    text = Q(*given);
  } else {
    const QString state = records::StateDir(error);
    if (state.isEmpty()) return std::nullopt;
    text = records::DefaultStoreUrl(state);
  }
  return records::ParseStoreUrl(text, error);
}

std::unique_ptr<TRecordStore> OpenStore(const TCommandContext& ctx, const StoreUrl& url,
                                        TRecordStore::Access access, int& code) {
  // Only the default SQLite store gets its folder created, and only for write access. The folder
  // of a --store path is never created here, and read access creates nothing.
  if (url.Type == StoreUrl::Kind::Sqlite && access == TRecordStore::Access::Write &&
      !ctx.Has("store")) {
    // The station's own store is made where it belongs on first use.
    QDir().mkpath(QFileInfo(url.Path).absolutePath());
  }
  SqlError error;
  std::unique_ptr<TRecordStore> store = TRecordStore::Open(url, access, error);
  // `code` is set only on failure. Callers return it whenever the pointer is null.
  if (!store) code = ctx.Fail(kExitFailed, "records store " + url.Text + ": " + Q(error.Message));
  return store;
}

QJsonValue SinceJson(const std::optional<std::int64_t>& since) {
  if (!since) return QJsonValue::Null;
  // Turns milliseconds since the epoch into RFC 3339 at the machine's current UTC offset. Without
  // --since the value is JSON null.
  return Rfc3339(QDateTime::fromMSecsSinceEpoch(*since).toOffsetFromUtc(
      QDateTime::currentDateTime().offsetFromUtc()));
}

QString SinceText(const std::optional<std::int64_t>& since) {
  if (!since) return "of all time";
  // Local time to the minute, for example "since 2024-01-31 08:00"; without --since it reads "of
  // all time".
  return "since " + QDateTime::fromMSecsSinceEpoch(*since).toString("yyyy-MM-dd HH:mm");
}

// Columns padded to their widest cell; `right` marks the numeric ones.
void PrintTable(const TCommandContext& ctx, const QStringList& header,
                const std::vector<QStringList>& rows, const std::vector<bool>& right) {
  // Widths are the maximum over the header and every row. Cells beyond the header's column count
  // are not measured. `right` must have an entry for each column.
  std::vector<qsizetype> width(static_cast<std::size_t>(header.size()), 0);
  const auto measure = [&](const QStringList& row) {
    for (qsizetype i = 0; i < row.size() && i < header.size(); ++i)
      width[static_cast<std::size_t>(i)] =
          std::max(width[static_cast<std::size_t>(i)], row[i].size());
  };
  measure(header);
  for (const QStringList& r : rows) measure(r);
  const auto line = [&](const QStringList& row) {
    QString text;
    for (qsizetype i = 0; i < row.size(); ++i) {
      const auto w = static_cast<int>(width[static_cast<std::size_t>(i)]);
      // The last column is not padded, so lines have no trailing spaces unless that column is
      // right-justified. With widths 4 and 6, the row {"ab", "x"} prints "ab    x".
      const bool last = i + 1 == row.size();
      text += (i ? "  " : "") + (right[static_cast<std::size_t>(i)] ? row[i].rightJustified(w)
                                 : last                             ? row[i]
                                                                    : row[i].leftJustified(w));
    }
    ctx.Line(text);
  };
  line(header);
  for (const QStringList& r : rows) line(r);
}

// Formats "3 (75.0 %)" for part 3 of 4. A zero `whole` shows 0.0 instead of dividing.
QString Share(std::int64_t part, std::int64_t whole) {
  return QStringLiteral("%1 (%2 %)")
      .arg(part)
      .arg(whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0, 0, 'f', 1);
}

// ---------------------------------------------------------------------------

int Yield(TCommandContext& ctx, TRecordStore& store, const StoreUrl& url,
          std::optional<std::int64_t> since) {
  // Without --by there is no grouping: only the total is reported, and the JSON has no "by" or
  // "groups". RunRecords has already rejected any other --by value before this runs.
  records::YieldBy by = records::YieldBy::All;
  QString byName;
  if (const auto b = ctx.Value("by")) {
    byName = Q(*b);
    if (byName == "station")
      by = records::YieldBy::Station;
    else if (byName == "plan")
      by = records::YieldBy::Plan;
    else if (byName == "day")
      by = records::YieldBy::Day;
    else
      return ctx.Usage("--by takes station, plan or day");
  }
  records::YieldReport report;
  SqlError error;
  // A `since` of 0 reads from the start of the store; kNoLimitMs sets no upper bound.
  if (!store.Yield(by, since.value_or(0), records::kNoLimitMs, report, error))
    return ctx.Fail(kExitFailed, "records store " + url.Text + ": " + Q(error.Message));
  const auto json = [](const records::YieldRow& r) {
    return QJsonObject{{"units", J(r.Units)},          {"runs", J(r.Runs)},
                       {"first_pass", J(r.FirstPass)}, {"first_pass_yield", r.FirstPassYield()},
                       {"final_pass", J(r.FinalPass)}, {"final_yield", r.FinalYield()}};
  };
  if (ctx.Json) {
    QJsonArray groups;
    for (const records::YieldRow& g : report.Groups) {
      QJsonObject o = json(g);
      o.insert("key", g.Key);
      groups.append(o);
    }
    QJsonObject out{
        {"command", "records"},        {"action", "yield"},
        {"store", url.Text},           {"since", SinceJson(since)},
        {"total", json(report.Total)}, {"runs_without_serial", J(report.RunsWithoutSerial)}};
    if (!byName.isEmpty()) {
      out.insert("by", byName);
      out.insert("groups", groups);
    }
    ctx.PrintJson(out);
    return kExitOk;
  }
  ctx.Line(QStringLiteral("Yield of the checks %1 (%2):").arg(SinceText(since), url.Text));
  std::vector<QStringList> rows;
  const auto row = [&](const QString& key, const records::YieldRow& r) {
    rows.push_back({key, QString::number(r.Units), QString::number(r.Runs),
                    Share(r.FirstPass, r.Units), Share(r.FinalPass, r.Units)});
  };
  for (const records::YieldRow& g : report.Groups) row(Clean(g.Key), g);
  // The total row is labelled "all", or "all stations", "all plans" and so on when grouping.
  row(byName.isEmpty() ? QStringLiteral("all") : QStringLiteral("all %1s").arg(byName),
      report.Total);
  PrintTable(
      ctx,
      {byName.isEmpty() ? QString() : byName.toUpper(), "UNITS", "CHECKS", "FIRST-PASS", "FINAL"},
      rows, {false, true, true, true, true});
  // Checks without a serial cannot be tied to a unit, so they are left out of the yield and
  // counted here instead.
  if (report.RunsWithoutSerial > 0)
    ctx.Line(QStringLiteral("%1 checks that saw no unit serial are not counted.")
                 .arg(report.RunsWithoutSerial));
  return kExitOk;
}

QString ValuesText(const records::ParetoRow& r) {
  // Returns "-" when no failing value was measured. Otherwise it gives a range, mean, deviation
  // and unit, for example "1.2..3.4 mean 2.3 sd 0.5 V".
  if (r.Measured == 0) return "-";
  const auto n = [](double v) { return QString::number(v, 'g', 6); };
  return QStringLiteral("%1..%2 mean %3 sd %4%5")
      .arg(n(r.Min), n(r.Max), n(r.Mean), n(r.StdDev),
           r.Unit.isEmpty() ? QString() : " " + Clean(r.Unit));
}

int Pareto(TCommandContext& ctx, TRecordStore& store, const StoreUrl& url,
           std::optional<std::int64_t> since) {
  records::ParetoReport report;
  SqlError error;
  if (!store.Pareto(since.value_or(0), records::kNoLimitMs, report, error))
    return ctx.Fail(kExitFailed, "records store " + url.Text + ": " + Q(error.Message));
  if (ctx.Json) {
    QJsonArray steps;
    for (const records::ParetoRow& r : report.Rows) {
      QJsonArray limits;
      for (const auto& [text, count] : r.Limits)
        limits.append(QJsonObject{{"limits", text}, {"count", J(count)}});
      QJsonObject o{{"group", r.Group},      {"name", r.Name},        {"unit", r.Unit},
                    {"failed", J(r.Failed)}, {"errors", J(r.Errors)}, {"limits", limits}};
      if (r.Measured > 0)
        o.insert("values", QJsonObject{{"count", J(r.Measured)},
                                       {"min", r.Min},
                                       {"max", r.Max},
                                       {"mean", r.Mean},
                                       {"sd", r.StdDev}});
      steps.append(o);
    }
    ctx.PrintJson(QJsonObject{{"command", "records"},
                              {"action", "pareto"},
                              {"store", url.Text},
                              {"since", SinceJson(since)},
                              {"runs", J(report.Runs)},
                              {"failed_runs", J(report.FailedRuns)},
                              {"steps", steps}});
    return kExitOk;
  }
  ctx.Line(QStringLiteral("Failing steps of the checks %1 (%2): %3 of %4 checks did not pass.")
               .arg(SinceText(since), url.Text, QString::number(report.FailedRuns),
                    QString::number(report.Runs)));
  // The header line is printed even when no step failed; only the table is skipped then.
  if (report.Rows.empty()) return kExitOk;
  std::vector<QStringList> rows;
  int rank = 0;
  for (const records::ParetoRow& r : report.Rows) {
    QStringList limits;
    // The count is shown only when a step failed against more than one limits text. An empty
    // limits text is shown as "-".
    for (const auto& [text, count] : r.Limits)
      limits << (r.Limits.size() > 1
                     ? QStringLiteral("%1 (%2x)")
                           .arg(Clean(text.isEmpty() ? "-" : text), QString::number(count))
                     : Clean(text.isEmpty() ? "-" : text));
    // The rank follows the order of the report's rows and starts at 1.
    rows.push_back({QString::number(++rank), Clean(r.Name), Clean(r.Group),
                    QString::number(r.Failed), QString::number(r.Errors), limits.join("; "),
                    ValuesText(r)});
  }
  PrintTable(ctx, {"#", "STEP", "GROUP", "FAIL", "ERROR", "LIMITS", "MEASURED (FAILURES)"}, rows,
             {true, false, false, true, true, false, false});
  return kExitOk;
}

// What a run of a unit did, in one line of its kind's words.
QString RunPlan(const QJsonObject& r) {
  // A run with no "kind" counts as a check. A snapshot shows "apply" and the file name without its
  // folder. Firmware shows its id, and a check shows the plan name and version. trimmed() removes
  // the space left by a missing version.
  const QString kind = r.value("kind").toString(records::kKindCheck);
  if (kind == records::kKindSnapshot)
    return "apply " + QFileInfo(r.value("snapshot").toObject().value("file").toString()).fileName();
  if (kind == records::kKindFirmware)
    return "firmware " + QString::number(r.value("firmware").toObject().value("id").toInt());
  const QJsonObject plan = r.value("plan").toObject();
  return (plan.value("name").toString() + " " + plan.value("version").toString()).trimmed();
}

int Unit(TCommandContext& ctx, TRecordStore& store, const StoreUrl& url) {
  // The SERIAL check is repeated here although RunRecords already made it.
  if (ctx.Positional.size() != 2) return ctx.Usage("records unit SERIAL");
  const QString serial = Q(ctx.Positional[1]);
  if (serial.isEmpty()) return ctx.Usage("records unit takes a serial that is not empty");
  QJsonArray runs;
  std::vector<QStringList> rows;
  std::vector<QString> failures;  // per row: the failed steps
  SqlError error;
  const bool ok = store.Unit(
      serial,
      [&](const QJsonObject& r) {
        QStringList failed;
        QJsonArray failedJson;
        for (const QJsonValue& v : r.value("steps").toArray()) {
          const QJsonObject s = v.toObject();
          const QString outcome = s.value("outcome").toString();
          // Only FAIL and ERROR steps are listed. The run's messages are added to the text list
          // but not to the JSON "failed" array.
          if (outcome != "FAIL" && outcome != "ERROR") continue;
          failed << QStringLiteral("%1 %2 (%3; %4)")
                        .arg(outcome, s.value("name").toString(), s.value("value").toString(),
                             s.value("limits").toString());
          failedJson.append(QJsonObject{{"name", s.value("name")},
                                        {"outcome", outcome},
                                        {"value", s.value("value")},
                                        {"limits", s.value("limits")}});
        }
        for (const QJsonValue& m : r.value("messages").toArray()) failed << m.toString();
        const QString kind = r.value("kind").toString(records::kKindCheck);
        runs.append(QJsonObject{{"run_id", r.value("run_id")},
                                {"kind", kind},
                                {"started", r.value("started")},
                                {"station_id", r.value("station_id")},
                                {"plan", RunPlan(r)},
                                {"outcome", r.value("outcome")},
                                {"firmware", records::FirmwareSummary(r)},
                                {"serial", r.value("unit").toObject().value("serial")},
                                {"failed", failedJson}});
        // Each row has exactly six cells, the same as the header, so the widths loop below can
        // index every row by the header's columns.
        rows.push_back({Clean(r.value("started").toString()), Clean(kind),
                        Clean(r.value("station_id").toString()), Clean(RunPlan(r)),
                        Clean(r.value("outcome").toString()), Clean(records::FirmwareSummary(r))});
        failures.push_back(Clean(failed.join("\n")));
        return true;
      },
      error);
  if (!ok) return ctx.Fail(kExitFailed, "records store " + url.Text + ": " + Q(error.Message));
  if (ctx.Json) {
    ctx.PrintJson(QJsonObject{{"command", "records"},
                              {"action", "unit"},
                              {"store", url.Text},
                              {"serial", serial},
                              {"runs", runs}});
    return kExitOk;
  }
  if (rows.empty()) {
    ctx.Line(QStringLiteral("No runs of unit %1 in %2.").arg(Clean(serial), url.Text));
    return kExitOk;
  }
  ctx.Line(QStringLiteral("%1 runs of unit %2 (%3):")
               .arg(QString::number(rows.size()), Clean(serial), url.Text));
  // The table, each run followed by what failed in it.
  const QStringList header{"STARTED", "KIND", "STATION", "PLAN", "OUTCOME", "FIRMWARE"};
  // Same column measuring as PrintTable, repeated here because the table is interleaved with each
  // run's failures.
  std::vector<qsizetype> width(static_cast<std::size_t>(header.size()));
  for (qsizetype i = 0; i < header.size(); ++i) {
    width[static_cast<std::size_t>(i)] = header[i].size();
    for (const QStringList& r : rows)
      width[static_cast<std::size_t>(i)] =
          std::max(width[static_cast<std::size_t>(i)], r[i].size());
  }
  const auto line = [&](const QStringList& r) {
    QString text;
    for (qsizetype i = 0; i < r.size(); ++i)
      text += (i ? "  " : "") +
              (i + 1 == r.size()
                   ? r[i]
                   : r[i].leftJustified(static_cast<int>(width[static_cast<std::size_t>(i)])));
    // trimmed() removes the padding left when the last cells are empty.
    ctx.Line(text.trimmed());
  };
  line(header);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    line(rows[i]);
    if (!failures[i].isEmpty())
      for (const QString& f : failures[i].split('\n')) ctx.Line("    " + f);
  }
  return kExitOk;
}

// Writes through a save file (the whole file or none) or to standard output.
class TOutput {
 public:
  // With a path, output goes through a QSaveFile; without one, it goes to the command's standard
  // output.
  TOutput(const TCommandContext& ctx, const std::optional<std::string>& path) : Ctx(ctx) {
    if (path) FFile = std::make_unique<QSaveFile>(Q(*path));
  }
  bool Open(QString& error) {
    // Only a file needs opening; standard output is always ready.
    if (FFile && !FFile->open(QIODevice::WriteOnly)) {
      error = FFile->errorString();
      return false;
    }
    return true;
  }
  void Write(const QByteArray& bytes) {
    if (FFile)
      FFile->write(bytes);
    else
      Ctx.Out() << bytes.toStdString();
  }
  // For standard output, Commit just flushes. For a file, QSaveFile renames its temporary file
  // over the target only on commit, so an abandoned TOutput leaves the target untouched.
  bool Commit(QString& error) {
    if (!FFile) {
      Ctx.Out().flush();
      return true;
    }
    if (FFile->commit()) return true;
    error = FFile->errorString();
    return false;
  }

 private:
  const TCommandContext& Ctx;
  std::unique_ptr<QSaveFile> FFile;
};

int Export(TCommandContext& ctx, TRecordStore& store, const StoreUrl& url,
           std::optional<std::int64_t> since) {
  const std::optional<std::string> path = ctx.Value("output");
  TOutput out(ctx, path);
  QString fileError;
  if (!out.Open(fileError))
    return ctx.Fail(kExitFailed,
                    QStringLiteral("Cannot write \"%1\": %2").arg(Q(*path), fileError));
  qint64 count = 0;
  SqlError error;
  const bool ok = store.Export(
      since.value_or(0), records::kNoLimitMs,
      [&](const QByteArray& line) {
        // Writes one line per record, so the output has one JSON text per line.
        out.Write(line + '\n');
        ++count;
        return true;
      },
      error);
  // On a store error Commit is never reached, so an existing output file keeps its previous
  // contents.
  if (!ok) return ctx.Fail(kExitFailed, "records store " + url.Text + ": " + Q(error.Message));
  if (!out.Commit(fileError))
    return ctx.Fail(kExitFailed,
                    QStringLiteral("Cannot write \"%1\": %2").arg(Q(*path), fileError));
  // The count goes to standard error, and only when a file was written, so standard output carries
  // nothing but records.
  if (path) ctx.Err() << "aldrane-mpu-cli: " << count << " records written to " << *path << '\n';
  return kExitOk;
}

int Report(TCommandContext& ctx, TRecordStore& store, const StoreUrl& url,
           std::optional<std::int64_t> since) {
  // RunRecords refuses report without -o, so `path` is set here and `*path` is used below without
  // checking.
  const std::optional<std::string> path = ctx.Value("output");
  records::ReportData data;
  data.Store = url.Text;
  data.Window = SinceText(since);
  SqlError error;
  // The store is read completely before the output is opened.
  if (!records::GatherReport(store, since.value_or(0), records::kNoLimitMs, data, error))
    return ctx.Fail(kExitFailed, "records store " + url.Text + ": " + Q(error.Message));
  TOutput out(ctx, path);
  QString fileError;
  if (!out.Open(fileError))
    return ctx.Fail(kExitFailed,
                    QStringLiteral("Cannot write \"%1\": %2").arg(Q(*path), fileError));
  out.Write(records::ReportHtml(data));
  if (!out.Commit(fileError))
    return ctx.Fail(kExitFailed,
                    QStringLiteral("Cannot write \"%1\": %2").arg(Q(*path), fileError));
  if (ctx.Json)
    ctx.PrintJson(QJsonObject{{"command", "records"},
                              {"action", "report"},
                              {"file", Q(*path)},
                              {"checks", J(data.ByDay.Total.Runs)},
                              {"units", J(data.ByDay.Total.Units)}});
  else
    ctx.Line(QStringLiteral("Report of %1 checks of %2 units written to %3")
                 .arg(QString::number(data.ByDay.Total.Runs),
                      QString::number(data.ByDay.Total.Units), Q(*path)));
  return kExitOk;
}

// The spool folder depends on both the state folder and the store URL, so each store has its own
// spool.
int Flush(TCommandContext& ctx, const StoreUrl& url) {
  QString stateError;
  const QString state = records::StateDir(stateError);
  if (state.isEmpty()) return ctx.Fail(kExitFailed, stateError);
  records::TSpool spool(records::SpoolDirFor(state, url), url.Text);
  const int waiting = static_cast<int>(spool.Pending().size());
  const auto report = [&](const records::TSpool::FlushResult& r) {
    if (ctx.Json) {
      QJsonArray errors;
      for (const QString& e : r.Errors) errors.append(e);
      ctx.PrintJson(QJsonObject{{"command", "records"},
                                {"action", "flush"},
                                {"store", url.Text},
                                {"spool", spool.Dir()},
                                {"stored", r.Stored},
                                {"duplicates", r.Duplicates},
                                {"left", r.Left},
                                {"errors", errors}});
    } else {
      for (const QString& e : r.Errors)
        ctx.Err() << "aldrane-mpu-cli: " << Clean(e).toStdString() << '\n';
      ctx.Line(QStringLiteral("%1 records sent to %2, %3 were there already; %4 wait in %5")
                   .arg(QString::number(r.Stored), url.Text, QString::number(r.Duplicates),
                        QString::number(r.Left), spool.Dir()));
    }
    // Exits with failure while any record is still waiting.
    return r.Left == 0 ? kExitOk : kExitFailed;
  };
  // When nothing waits, an empty result is reported without opening the store, so this succeeds
  // even when the store is unreachable.
  if (waiting == 0) return report({});
  int code = kExitOk;
  std::unique_ptr<TRecordStore> store = OpenStore(ctx, url, TRecordStore::Access::Write, code);
  // When the store cannot be opened, the message says how many records stay waiting in the spool.
  if (!store) {
    ctx.Err() << "aldrane-mpu-cli: " << waiting << " records wait in " << spool.Dir().toStdString()
              << '\n';
    return code;
  }
  return report(spool.Flush(*store));
}

int Add(TCommandContext& ctx, TRecordStore& store, const StoreUrl& url) {
  // Positional[0] is "add", so at least one file must follow.
  if (ctx.Positional.size() < 2) return ctx.Usage("records add FILE...");
  int stored = 0, duplicates = 0, failed = 0;
  QJsonArray files;
  for (std::size_t i = 1; i < ctx.Positional.size(); ++i) {
    const QString path = Q(ctx.Positional[i]);
    QString problem;
    QFile file(path);
    // Regular files only: a FIFO or a device would block or never end.
    if (!QFileInfo(path).isFile())
      problem = "not a regular file";
    else if (QFileInfo(path).size() > records::kMaxRecordBytes)
      problem = "larger than a record may be (16 MiB)";
    else if (!file.open(QIODevice::ReadOnly))
      problem = file.errorString();
    std::optional<QJsonObject> record;
    if (problem.isEmpty())
      record = records::ParseRecord(file.read(records::kMaxRecordBytes + 1), problem);
    QString result;
    if (record) {
      SqlError error;
      const auto added = store.Add(*record, error);
      if (!added)
        problem = Q(error.Message);
      else if (*added == TRecordStore::Added::Stored)
        ++stored, result = "stored";
      else
        ++duplicates, result = "already in the store";
      // An unreachable store stops the whole run after this file is reported. The remaining files
      // are not tried, and no summary is printed.
      if (error.Unreachable) {
        ctx.Err() << "aldrane-mpu-cli: " << path.toStdString() << ": "
                  << Clean(problem).toStdString() << '\n';
        return ctx.Fail(kExitFailed, "records store " + url.Text + " stopped answering");
      }
    }
    if (!problem.isEmpty()) {
      ++failed;
      ctx.Err() << "aldrane-mpu-cli: " << path.toStdString() << ": " << Clean(problem).toStdString()
                << '\n';
    } else if (!ctx.Json && !ctx.Quiet) {
      ctx.Line(path + ": " + result);
    }
    // Every file gets a JSON entry. Any problem, whether with the file, the record or the store,
    // shows as "refused" with the message.
    files.append(QJsonObject{{"file", path},
                             {"result", problem.isEmpty() ? result : QStringLiteral("refused")},
                             {"error", problem.isEmpty() ? QJsonValue() : QJsonValue(problem)}});
  }
  if (ctx.Json)
    ctx.PrintJson(QJsonObject{{"command", "records"},
                              {"action", "add"},
                              {"store", url.Text},
                              {"stored", stored},
                              {"duplicates", duplicates},
                              {"refused", failed},
                              {"files", files}});
  else
    ctx.Line(QStringLiteral("%1 stored, %2 already in %3, %4 refused")
                 .arg(QString::number(stored), QString::number(duplicates), url.Text,
                      QString::number(failed)));
  // Only refused files make the exit code a failure; duplicates do not.
  return failed ? kExitFailed : kExitOk;
}

int Migrate(TCommandContext& ctx, TRecordStore& store, const StoreUrl& url) {
  // Writer roles are granted insert first, then reader roles get select. The first failed grant
  // stops the command, leaving earlier grants in place.
  for (const auto& [option, access] :
       {std::pair{"writer", "insert"}, std::pair{"reader", "select"}})
    for (const std::string& role : ctx.Values(option)) {
      SqlError error;
      if (!store.Grant(role, access, error))
        return ctx.Fail(kExitFailed,
                        QStringLiteral("--%1 %2: %3").arg(option, Q(role), Q(error.Message)));
      if (!ctx.Json)
        ctx.Line(QStringLiteral("role %1 may %2 records")
                     .arg(Q(role), access == std::string("insert") ? "add" : "read"));
    }
  if (ctx.Json)
    ctx.PrintJson(QJsonObject{{"command", "records"},
                              {"action", "migrate"},
                              {"store", url.Text},
                              {"schema_version", store.Schema().Version}});
  else
    ctx.Line(QStringLiteral("%1: schema version %2").arg(url.Text, QString::number(store.Schema().Version)));
  return kExitOk;
}

}  // namespace

// ---------------------------------------------------------------------------

int RunRecords(TCommandContext& ctx) {
  // Positional[0] is the action. All checks below come before any store is opened, so a usage
  // mistake never touches a store.
  const std::string action = ctx.Positional[0];
  // Which options each action takes; anything else is a mistake worth saying.
  const std::map<std::string, std::vector<std::string>> accepts = {
      {"yield", {"by", "since"}},
      {"pareto", {"since"}},
      {"unit", {}},
      {"export", {"since", "output"}},
      {"report", {"since", "output"}},
      {"flush", {}},
      {"add", {}},
      {"migrate", {"writer", "reader"}}};
  const auto it = accepts.find(action);
  if (it == accepts.end())
    return ctx.Usage(
        "records yield, pareto, unit SERIAL, export, report, flush, add FILE... or migrate");
  // --store is allowed with every action; any other option must be in the action's list.
  for (const auto& [option, values] : ctx.Options)
    if (option != "store" &&
        std::find(it->second.begin(), it->second.end(), option) == it->second.end())
      return ctx.Usage(
          QStringLiteral("--%1 does not belong to records %2").arg(Q(option), Q(action)));
  // Only unit and add take arguments after the action.
  if (action != "unit" && action != "add" && ctx.Positional.size() > 1)
    return ctx.Usage("too many arguments");
  if (action == "report" && !ctx.Has("output"))
    return ctx.Usage("records report writes a file: -o FILE.html");
  if (action == "unit" && (ctx.Positional.size() != 2 || ctx.Positional[1].empty()))
    return ctx.Usage("records unit SERIAL");
  // The value of --by is checked here, before the store is opened.
  if (const auto by = ctx.Value("by"); by && *by != "station" && *by != "plan" && *by != "day")
    return ctx.Usage("--by takes station, plan or day");

  std::optional<std::int64_t> since;
  if (const auto text = ctx.Value("since")) {
    QString error;
    // Reads --since relative to the current local time.
    since = records::ParseSince(Q(*text), QDateTime::currentDateTime(), error);
    if (!since) return ctx.Usage(error);
  }
  QString urlError;
  const std::optional<StoreUrl> url = StoreOf(ctx, urlError);
  if (!url) return ctx.Usage("--store: " + urlError);
  // flush opens the store itself, so it can still report the waiting records when the store cannot
  // be opened.
  if (action == "flush") return Flush(ctx, *url);

  // Only add and migrate open for writing, so the other actions never create the station's default
  // store folder.
  const bool writes = action == "add" || action == "migrate";
  int code = kExitOk;
  std::unique_ptr<TRecordStore> store =
      OpenStore(ctx, *url, writes ? TRecordStore::Access::Write : TRecordStore::Access::Read, code);
  if (!store) return code;
  if (action == "yield") return Yield(ctx, *store, *url, since);
  if (action == "pareto") return Pareto(ctx, *store, *url, since);
  if (action == "unit") return Unit(ctx, *store, *url);
  if (action == "export") return Export(ctx, *store, *url, since);
  if (action == "report") return Report(ctx, *store, *url, since);
  if (action == "add") return Add(ctx, *store, *url);
  return Migrate(ctx, *store, *url);
}

// Returns the usage exit code when --store does not parse, and nullopt in every other case,
// including when there is no --store.
std::optional<int> CheckStoreOption(const TCommandContext& ctx) {
  const auto text = ctx.Value("store");
  if (!text) return std::nullopt;
  QString error;
  if (!records::ParseStoreUrl(Q(*text), error)) return ctx.Usage("--store: " + error);
  return std::nullopt;
}

// Without --store, returns JSON null. Otherwise returns what became of the record: stored,
// duplicate or spooled, with any error and spool counts.
QJsonValue StoreRunRecord(const TCommandContext& ctx, const QJsonObject& record) {
  const auto text = ctx.Value("store");
  if (!text) return QJsonValue::Null;
  QString problem;
  const std::optional<StoreUrl> url = records::ParseStoreUrl(Q(*text), problem);
  QJsonObject result{{"url", url ? url->Text : Q(*text)},
                     {"stored", false},
                     {"duplicate", false},
                     {"spooled", false}};
  const QString state = records::StateDir(problem);
  std::optional<records::TSpool> spool;
  // A spool exists only when the URL parsed and the state folder is known.
  if (url && !state.isEmpty()) spool.emplace(records::SpoolDirFor(state, *url), url->Text);
  if (url) {
    SqlError error;
    std::unique_ptr<TRecordStore> store =
        TRecordStore::Open(*url, TRecordStore::Access::Write, error);
    // When Open fails, `added` stays empty and `error` still holds Open's message.
    const auto added = store ? store->Add(record, error) : std::nullopt;
    if (added) {
      result["stored"] = true;
      // A duplicate still counts as stored; "duplicate" says the store already had the run.
      result["duplicate"] = *added == TRecordStore::Added::Duplicate;
      ctx.LogLine("record " + record.value("run_id").toString() +
                  (*added == TRecordStore::Added::Stored ? " stored in " : " was in ") + url->Text);
      // The store answers again: what waited for it goes along.
      if (spool && !spool->Pending().isEmpty()) {
        // A store that just accepted a record is taken as reachable, so up to kFlushAfterStore
        // spooled records are sent along with it.
        const records::TSpool::FlushResult sent = spool->Flush(*store, kFlushAfterStore);
        result["spool_sent"] = sent.Stored + sent.Duplicates;
        result["spool_left"] = sent.Left;
        ctx.LogLine(QStringLiteral("spool: %1 records sent, %2 wait")
                        .arg(sent.Stored + sent.Duplicates)
                        .arg(sent.Left));
      }
      return result;
    }
    problem = Q(error.Message);
  }
  // Failure path: the record goes into the spool when there is one, and the message says how it
  // will leave the spool.
  result["error"] = problem;
  // Preset so that, when there is no spool, the message explains why the record was not kept.
  QString spoolError = "no spool folder: " + problem;
  if (spool && spool->Put(record, spoolError)) {
    result["spooled"] = true;
    result["spool"] = spool->Dir();
    const QString message =
        QStringLiteral(
            "the records store %1 did not take the record (%2); it waits in %3 until "
            "'aldrane-mpu-cli records flush --store %1' or the next record stored there sends it")
            .arg(url->Text, Clean(problem), spool->Dir());
    ctx.Err() << "aldrane-mpu-cli: " << message.toStdString() << '\n';
    ctx.LogLine(message);
  } else {
    const QString message =
        QStringLiteral("the record was neither stored in %1 (%2) nor kept in the spool (%3)")
            .arg(url ? url->Text : Q(*text), Clean(problem), Clean(spoolError));
    ctx.Err() << "aldrane-mpu-cli: " << message.toStdString() << '\n';
    ctx.LogLine(message);
  }
  // Flushed so the message appears before whatever the command prints next.
  ctx.Err().flush();
  return result;
}

namespace {

// A file's name, size and SHA-256, for a record (regular files up to
// `maxBytes` only; what was sent was checked by the command itself).
QJsonObject FileDigest(const QString& path, qint64 maxBytes) {
  // When the path is not a regular file, is too large, cannot be opened or cannot be read, only
  // the name is returned. "bytes" and "sha256" (lowercase hex) are added only after a full read.
  QJsonObject o{{"file", path}};
  const QFileInfo info(path);
  QFile file(path);
  if (!info.isFile() || info.size() > maxBytes || !file.open(QIODevice::ReadOnly)) return o;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) return o;
  o.insert("bytes", info.size());
  o.insert("sha256", QString::fromLatin1(hash.result().toHex()));
  return o;
}

}  // namespace

QJsonObject FirmwareRecordDetails(const TCommandContext& ctx, const QJsonObject& result) {
  // Positional[2], when present, is the firmware file and is hashed up to 64 MiB; without it the
  // record gets an empty file name.
  QJsonObject o = FileDigest(Q(ctx.Positional.size() > 2 ? ctx.Positional[2] : std::string()),
                             64LL * 1024 * 1024);
  // An id or --console that cannot be parsed is recorded as 0.
  o.insert("id", static_cast<int>(ParseNumber(ctx.Positional[1], 0, 255).value_or(0)));
  if (const auto v = ctx.Value("version")) o.insert("version", Q(*v));
  if (const auto c = ctx.Value("console"))
    o.insert("console", static_cast<int>(ParseNumber(*c, 0, 255).value_or(0)));
  o.insert("program", ctx.Has("program"));
  o.insert("verify", ctx.Has("verify"));
  // What the command reported of the download and the programming.
  for (auto it = result.begin(); it != result.end(); ++it)
    if (it.key() != "command" && it.key() != "action" && it.key() != "usb_serial" &&
        it.key() != "bytes")
      o.insert(it.key(), it.value());
  return o;
}

QJsonObject SnapshotRecordDetails(const TCommandContext& ctx, const QJsonObject& facts) {
  // Positional[1] is the snapshot file, hashed up to the size limit of a record.
  QJsonObject o = FileDigest(Q(ctx.Positional[1]), records::kMaxRecordBytes);
  if (facts.contains("changes")) o.insert("changes", facts.value("changes"));
  if (const auto undo = ctx.Value("undo-file")) o.insert("undo_file", Q(*undo));
  o.insert("yes", ctx.Has("yes"));
  return o;
}

// ---------------------------------------------------------------------------

// Standard error passed through, its last 64 KiB kept for the record.
class TCommandRecord::TTee : public std::streambuf {
 public:
  // The members are declared so that FStream is built last, after FOriginal and FText, which this
  // streambuf needs before anything is written through it.
  explicit TTee(std::ostream& original) : FOriginal(original), FStream(this) {}
  std::ostream& Stream() { return FStream; }
  // The command's messages ("aldrane-mpu-cli: ..." lines).
  QJsonArray Messages() const {
    QJsonArray out;
    for (const QString& line : QString::fromUtf8(FText).split('\n'))
      if (line.startsWith("aldrane-mpu-cli: ")) out.append(line.mid(17).trimmed());
    return out;
  }

 protected:
  // No put area is set, so every character written one at a time arrives here. At EOF it reports
  // success without writing anything.
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char ch = static_cast<char>(c);
    xsputn(&ch, 1);
    return c;
  }
  // Everything goes to the original stream first. The copy keeps only the newest 65536 bytes: at
  // 65636 bytes, the oldest 100 are removed.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    FOriginal.write(s, n);
    FText.append(s, static_cast<qsizetype>(n));
    if (FText.size() > 65536) FText.remove(0, FText.size() - 65536);
    return n;
  }
  // Flushing the tee flushes the stream it passes through.
  int sync() override {
    FOriginal.flush();
    return 0;
  }

 private:
  std::ostream& FOriginal;
  QByteArray FText;
  std::ostream FStream;
};

// Without --store, nothing is recorded: FTee stays null, and Finish returns the exit code
// untouched. Otherwise standard error is routed through the tee from here until Finish or
// destruction, and the start time is recorded now.
TCommandRecord::TCommandRecord(TCommandContext& ctx, const char* kind) : Ctx(ctx), FKind(kind) {
  if (!ctx.Has("store")) return;
  FRecord = QJsonObject{{"schema_version", kCommandRecordSchema},
                        {"kind", kind},
                        {"tool", "aldrane-mpu-cli"},
                        {"tool_version", ctx.Env.Version},
                        {"run_id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                        {"station_id", QSysInfo::machineHostName()},
                        {"station", QSysInfo::machineHostName()},
                        {"started", Rfc3339(NowWithOffset())}};
  FErr = ctx.Env.Err;
  FTee = std::make_unique<TTee>(*FErr);
  ctx.Env.Err = &FTee->Stream();
}

// Restores standard error when Finish was never reached. After Finish, FTee is null and nothing is
// restored twice.
TCommandRecord::~TCommandRecord() {
  if (FTee) Ctx.Env.Err = FErr;
}

int TCommandRecord::Finish(int code, const QJsonObject& unit, const char* detailsKey,
                           const QJsonObject& details) {
  if (!FTee) return code;
  Ctx.Env.Err = FErr;
  const QJsonArray messages = FTee->Messages();
  FTee.reset();
  // A usage error means nothing was sent, so no record is made.
  if (code == kExitUsage) return code;  // nothing was sent
  const QDateTime finished = NowWithOffset();
  QJsonObject u = unit;
  // The USB serial from the selector fills in only when the unit details lack one.
  if (u.value("usb_serial").toString().isEmpty() && !Ctx.Selector.SerialNumber.empty())
    u.insert("usb_serial", Q(Ctx.Selector.SerialNumber));
  if (!Ctx.Selector.BusPath.empty()) u.insert("usb_bus_path", Q(Ctx.Selector.BusPath));
  FRecord.insert("finished", Rfc3339(finished));
  FRecord.insert(
      "seconds",
      records::ParseRecordTime(FRecord.value("started").toString())->msecsTo(finished) / 1000.0);
  // Exit codes map to outcomes. Anything other than ok, check failed or interrupted counts as
  // ERROR.
  FRecord.insert("outcome", code == kExitOk            ? "PASS"
                            : code == kExitCheckFailed ? "FAIL"
                            : code == kExitInterrupted ? "ABORTED"
                                                       : "ERROR");
  FRecord.insert("exit_code", code);
  FRecord.insert("exit", ExitCodeName(code));
  FRecord.insert("messages", messages);
  FRecord.insert("unit", u);
  FRecord.insert(QLatin1String(detailsKey), details);
  // The result of storing is not used. The command's exit code stays as it was, whether or not the
  // record reached the store.
  StoreRunRecord(Ctx, FRecord);
  return code;
}

}  // namespace mpu::cli
