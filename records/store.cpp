/*
 * Keeps run records in a SQL store over a TSqlConnection. Open picks SQLite or PostgreSQL from the
 * URL, and On migrates the schema before it returns the store. Add indexes a record into one runs
 * row plus one failures row per failed step, all in a single write transaction, and ON CONFLICT DO
 * NOTHING turns a resent run into Duplicate. Yield and Pareto compute report figures over check
 * runs with aggregate queries. Unit and Export stream stored record JSON to callbacks in start
 * order, and FirmwareSummary formats a record's firmware as one line of text.
 */
#include "records/store.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "records/record_index.h"

namespace mpu::records {
namespace {

// Both conversions use UTF-8.
std::string S(const QString& s) {
  return s.toStdString();
}
QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// An absent number becomes NULL, so the count(number), min, max and sum aggregates in Pareto skip
// it.
SqlValue OptionalNumber(const std::optional<double>& v) {
  return v ? SqlValue{*v} : SqlValue{};
}

// The columns a yield groups by; fixed texts, never the user's.
std::vector<std::string> KeyColumns(YieldBy by) {
  switch (by) {
    case YieldBy::Station:
      return {"station_id"};
    case YieldBy::Plan:
      return {"plan_name", "plan_version"};
    case YieldBy::Day:
      return {"day"};
    case YieldBy::All:
      break;
  }
  return {};
}

// For example, {"plan_name", "plan_version"} with ", " gives "plan_name, plan_version"; no parts
// give "".
std::string Join(const std::vector<std::string>& parts, const std::string& glue) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : glue) + p;
  return out;
}

}  // namespace

// Only write access lets SQLite create a missing file; PostgreSQL connects the same way for both
// access modes.
std::unique_ptr<TRecordStore> TRecordStore::Open(const StoreUrl& url, Access access,
                                                 SqlError& error) {
  std::unique_ptr<TSqlConnection> db = url.Type == StoreUrl::Kind::Sqlite
                                           ? OpenSqlite(S(url.Path), access == Access::Write, error)
                                           : OpenPostgres(S(url.Text), error);
  if (!db) return nullptr;
  return On(std::move(db), error);
}

std::unique_ptr<TRecordStore> TRecordStore::On(std::unique_ptr<TSqlConnection> db,
                                               SqlError& error) {
  std::unique_ptr<TRecordStore> store(new TRecordStore(std::move(db)));
  // On failure the store is discarded, so no caller works against an unmigrated schema; FSchema
  // still holds the version found, which the message below quotes.
  if (!Migrate(*store->FDb, Migrations(), store->FSchema, error)) {
    // A role that may only insert or select cannot create tables: say who can.
    if (!error.Unreachable && store->FSchema.Version < ToolSchemaVersion() &&
        error.Message.find("permission denied") != std::string::npos)
      error.Message = "the store's schema is version " + std::to_string(store->FSchema.Version) +
                      ", this tool's is " + std::to_string(ToolSchemaVersion()) +
                      ", and this role may not change it: the store's owner runs 'aldrane-mpu-cli "
                      "records migrate' (" +
                      error.Message + ")";
    return nullptr;
  }
  return store;
}

// The record is validated before any transaction starts, so a bad record is refused with
// Unreachable false, and Flush moves on to the next file.
std::optional<TRecordStore::Added> TRecordStore::Add(const QJsonObject& record, SqlError& error) {
  QString invalid;
  const std::optional<RunIndex> r = IndexRecord(record, invalid);
  if (!r) {
    error = {false, "the record cannot be stored: " + S(invalid)};
    return std::nullopt;
  }
  const QByteArray json = QJsonDocument(record).toJson(QJsonDocument::Compact);
  // This is the same limit that Flush applies to a spooled file's size.
  if (json.size() > kMaxRecordBytes) {
    error = {false, "the record cannot be stored: larger than 16 MiB"};
    return std::nullopt;
  }
  if (!FDb->BeginWrite(error)) return std::nullopt;
  // Every failure after BeginWrite goes through this lambda, so a failed Add never leaves a
  // transaction open.
  const auto fail = [&] {
    FDb->Rollback();
    return std::nullopt;
  };
  std::int64_t inserted = 0;
  // The values follow the column order of the INSERT below; a run without FinishedMs stores NULL,
  // and stored_ms is the time of this call.
  const std::vector<SqlValue> run = {S(r->RunId),
                                     S(r->Kind),
                                     std::int64_t{r->SchemaVersion},
                                     S(r->Station),
                                     S(r->PlanName),
                                     S(r->PlanVersion),
                                     S(r->Serial),
                                     S(r->UsbSerial),
                                     S(r->DutSerial),
                                     r->StartedMs,
                                     r->FinishedMs ? SqlValue{*r->FinishedMs} : SqlValue{},
                                     S(r->Day),
                                     S(r->Outcome),
                                     static_cast<std::int64_t>(QDateTime::currentMSecsSinceEpoch()),
                                     json.toStdString()};
  // A run_id already stored leaves `inserted` at 0 without an error, so the call ends as Duplicate
  // and no failures rows are added.
  if (!FDb->Run(
          "INSERT INTO runs (run_id, kind, schema_version, station_id, plan_name, plan_version, "
          "serial, "
          "usb_serial, dut_serial, started_ms, finished_ms, day, outcome, stored_ms, record) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING",
          run, nullptr, &inserted, error))
    return fail();
  // Its steps only with the run itself: a duplicate adds nothing.
  if (inserted == 1)
    for (const FailedStep& f : r->Failures)
      if (!FDb->Exec("INSERT INTO failures (run_id, step_no, kind, started_ms, step_group, name, "
                     "outcome, number, unit, "
                     "low, high, limits, value) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     error,
                     {S(r->RunId), std::int64_t{f.Index}, S(r->Kind), r->StartedMs, S(f.Group),
                      S(f.Name), S(f.Outcome), OptionalNumber(f.Number), S(f.Unit),
                      OptionalNumber(f.Low), OptionalNumber(f.High), S(f.Limits), S(f.Value)}))
        return fail();
  // A failed COMMIT is also rolled back.
  if (!FDb->Commit(error)) return fail();
  return inserted == 1 ? Added::Stored : Added::Duplicate;
}

bool TRecordStore::Yield(YieldBy by, std::int64_t sinceMs, std::int64_t untilMs, YieldReport& out,
                         SqlError& error) {
  // `bounds` gets exactly one value for each "?" that `window` gains, so both stay aligned.
  // sinceMs of 0 or less and untilMs at kNoLimitMs or more add no bound.
  out = {};
  const std::vector<std::string> keys = KeyColumns(by);
  const std::string keyList = Join(keys, ", ");
  // Only the bounds given: an open window leaves the planner free to read
  // the runs in unit order from the unit index.
  std::string window = " FROM runs WHERE kind = 'check'";
  std::vector<SqlValue> bounds;
  if (sinceMs > 0) {
    window += " AND started_ms >= ?";
    bounds.emplace_back(sinceMs);
  }
  if (untilMs < kNoLimitMs) {
    window += " AND started_ms < ?";
    bounds.emplace_back(untilMs);
  }
  // Per unit: its first and last run, and its first and last passing run;
  // the unit passed first time when both firsts are the same run.
  const auto query = [&](const std::string& groupKeys) {
    const std::string lead = groupKeys.empty() ? "" : groupKeys + ", ";
    return "SELECT " + lead +
           "count(*), sum(runs), "
           "sum(CASE WHEN first_pass_ms = first_ms THEN 1 ELSE 0 END), "
           "sum(CASE WHEN last_pass_ms = last_ms THEN 1 ELSE 0 END) "
           "FROM (SELECT " +
           lead +
           "serial, count(*) AS runs, min(started_ms) AS first_ms, max(started_ms) AS last_ms, "
           "min(CASE WHEN outcome = 'PASS' THEN started_ms END) AS first_pass_ms, "
           "max(CASE WHEN outcome = 'PASS' THEN started_ms END) AS last_pass_ms" +
           window + " AND serial <> '' GROUP BY " + lead + "serial) units" +
           (groupKeys.empty() ? std::string()
                              : " GROUP BY " + groupKeys + " ORDER BY " + groupKeys);
  };
  // `n`: the key columns in front of the counts.
  const auto read = [](const TSqlConnection::Row& row, std::size_t n, YieldRow& y) {
    QStringList key;
    for (std::size_t i = 0; i < n; ++i) key << Q(AsText(row[i]));
    y.Key = key.join(' ');
    y.Units = AsInt(row[n]);
    y.Runs = AsInt(row[n + 1]);
    y.FirstPass = AsInt(row[n + 2]);
    y.FinalPass = AsInt(row[n + 3]);
  };
  // Groups are queried only when there are key columns, and they arrive sorted by key.
  if (!keys.empty() && !FDb->Run(
                           query(keyList), bounds,
                           [&](const TSqlConnection::Row& row) {
                             out.Groups.emplace_back();
                             read(row, keys.size(), out.Groups.back());
                             return true;
                           },
                           nullptr, error))
    return false;
  // Without GROUP BY the query yields one row, even over an empty window (count 0, NULL sums that
  // read as 0), and the callback stops after it.
  if (!FDb->Run(
          query(""), bounds,
          [&](const TSqlConnection::Row& row) {
            read(row, 0, out.Total);
            return false;
          },
          nullptr, error))
    return false;
  // Runs without a serial are left out of the unit counts above and only reported by this count.
  return FDb->Run(
      "SELECT count(*)" + window + " AND serial = ''", bounds,
      [&](const TSqlConnection::Row& row) {
        out.RunsWithoutSerial = AsInt(row[0]);
        return false;
      },
      nullptr, error);
}

bool TRecordStore::Pareto(std::int64_t sinceMs, std::int64_t untilMs, ParetoReport& out,
                          SqlError& error) {
  out = {};
  struct Sums {
    ParetoRow Row;
    double Sum = 0, Squares = 0;
  };
  // SQL rows that differ only in limits are merged into one ParetoRow per group, name and unit,
  // and each row's failure count is kept under its limits text.
  std::map<std::tuple<std::string, std::string, std::string>, Sums> steps;
  const bool ok = FDb->Run(
      "SELECT step_group, name, unit, limits, sum(CASE WHEN outcome = 'FAIL' THEN 1 ELSE 0 END), "
      "sum(CASE WHEN outcome = 'ERROR' THEN 1 ELSE 0 END), count(number), min(number), "
      "max(number), sum(number), "
      "sum(number * number) FROM failures WHERE kind = 'check' AND started_ms >= ? AND started_ms "
      "< ? "
      "GROUP BY step_group, name, unit, limits",
      {sinceMs, untilMs},
      [&](const TSqlConnection::Row& r) {
        Sums& s = steps[{AsText(r[0]), AsText(r[1]), AsText(r[2])}];
        ParetoRow& row = s.Row;
        row.Group = Q(AsText(r[0]));
        row.Name = Q(AsText(r[1]));
        row.Unit = Q(AsText(r[2]));
        const std::int64_t failed = AsInt(r[4]), errors = AsInt(r[5]), measured = AsInt(r[6]);
        row.Limits.emplace_back(Q(AsText(r[3])), failed + errors);
        row.Failed += failed;
        row.Errors += errors;
        if (measured > 0) {
          // While Measured is still 0, the first SQL row's min and max are taken as they are
          // instead of compared against the zero defaults.
          row.Min = row.Measured ? std::min(row.Min, AsDouble(r[7])) : AsDouble(r[7]);
          row.Max = row.Measured ? std::max(row.Max, AsDouble(r[8])) : AsDouble(r[8]);
          row.Measured += measured;
          s.Sum += AsDouble(r[9]);
          s.Squares += AsDouble(r[10]);
        }
        return true;
      },
      nullptr, error);
  if (!ok) return false;
  for (auto& [key, s] : steps) {
    ParetoRow& row = s.Row;
    if (row.Measured > 0) {
      const double n = static_cast<double>(row.Measured);
      row.Mean = s.Sum / n;
      // The sample standard deviation comes from the sum and the sum of squares. For values 1, 2
      // and 3: Sum 6, Squares 14, (14 - 36/3) / 2 = 1, giving 1. max(0.0, ...) stops rounding from
      // going below zero before the sqrt.
      row.StdDev = row.Measured > 1
                       ? std::sqrt(std::max(0.0, (s.Squares - s.Sum * s.Sum / n) / (n - 1)))
                       : 0;
    }
    // Limits with the most failures come first; ties keep their query order.
    std::stable_sort(row.Limits.begin(), row.Limits.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    out.Rows.push_back(std::move(row));
  }
  // Ties on count and name fall to group; rows that still tie keep the map's key order, which
  // includes the unit.
  std::stable_sort(out.Rows.begin(), out.Rows.end(), [](const ParetoRow& a, const ParetoRow& b) {
    return a.Count() != b.Count() ? a.Count() > b.Count()
                                  : std::tie(a.Name, a.Group) < std::tie(b.Name, b.Group);
  });
  // A failed run is any check run whose outcome is not PASS, errors included.
  return FDb->Run(
      "SELECT count(*), sum(CASE WHEN outcome <> 'PASS' THEN 1 ELSE 0 END) FROM runs "
      "WHERE kind = 'check' AND started_ms >= ? AND started_ms < ?",
      {sinceMs, untilMs},
      [&](const TSqlConnection::Row& r) {
        out.Runs = AsInt(r[0]);
        out.FailedRuns = AsInt(r[1]);
        return false;
      },
      nullptr, error);
}

bool TRecordStore::Unit(const QString& serial, const std::function<bool(const QJsonObject&)>& run,
                        SqlError& error) {
  const std::string s = S(serial);
  // Runs that know the unit by any of its serials, and runs that knew only
  // a USB serial (a firmware download reads no board tag) which a run of
  // this unit reported as its own.
  return FDb->Run(
      "SELECT record FROM runs WHERE run_id IN ("
      " SELECT run_id FROM runs WHERE serial = ?"
      " UNION SELECT run_id FROM runs WHERE usb_serial = ?"
      " UNION SELECT run_id FROM runs WHERE dut_serial = ?"
      " UNION SELECT run_id FROM runs WHERE serial = usb_serial AND usb_serial IN"
      "  (SELECT usb_serial FROM runs WHERE serial = ? AND usb_serial <> ''))"
      " ORDER BY started_ms, run_id",
      {s, s, s, s},
      [&](const TSqlConnection::Row& r) {
        const std::string text = AsText(r[0]);
        // Text that is not a JSON object gives an empty object; the callback's false ends the
        // read.
        return run(QJsonDocument::fromJson(QByteArray::fromStdString(text)).object());
      },
      nullptr, error);
}

bool TRecordStore::Export(std::int64_t sinceMs, std::int64_t untilMs,
                          const std::function<bool(const QByteArray&)>& line, SqlError& error) {
  // Every kind of run is exported, not only checks, each as its stored compact JSON. run_id orders
  // runs that share a start time, so the order is repeatable.
  return FDb->Run(
      "SELECT record FROM runs WHERE started_ms >= ? AND started_ms < ? ORDER BY started_ms, "
      "run_id",
      {sinceMs, untilMs},
      [&](const TSqlConnection::Row& r) { return line(QByteArray::fromStdString(AsText(r[0]))); },
      nullptr, error);
}

bool TRecordStore::Grant(const std::string& role, const std::string& access, SqlError& error) {
  return GrantRole(*FDb, role, access, error);
}

// A firmware record gives one entry, for example id 3 with version "1.2" programmed gives
// "programmed 3=1.2"; with "console" present, the id is replaced by a fixed prefix and the console
// number. Other records list unit.firmware, so id 7 on device 2 with version "4.0" gives
// "7:2=4.0". Entries are joined with spaces, and the result is empty when there are none.
QString FirmwareSummary(const QJsonObject& record) {
  if (record.value("kind").toString() == kKindFirmware) {
    const QJsonObject f = record.value("firmware").toObject();
    QString text =
        QStringLiteral("%1=%2").arg(f.value("id").toInt()).arg(f.value("version").toString());
    if (f.contains("console"))
      text = QStringLiteral("65:%1=%2")
                 .arg(f.value("console").toInt())
                 .arg(f.value("version").toString());
    return (f.value("programmed").toBool() ? "programmed " : "downloaded ") + text;
  }
  QStringList parts;
  for (const QJsonValue& v : record.value("unit").toObject().value("firmware").toArray()) {
    const QJsonObject f = v.toObject();
    // Entries without a numeric id or a string version are skipped rather than shown with
    // defaults.
    if (!f.value("id").isDouble() || !f.value("version").isString()) continue;
    const QString where =
        f.contains("console")            ? QStringLiteral(":%1").arg(f.value("console").toInt())
        : f.value("device").toInt() != 0 ? QStringLiteral(":%1").arg(f.value("device").toInt())
                                         : QString();
    parts << QStringLiteral("%1%2=%3")
                 .arg(f.value("id").toInt())
                 .arg(where, f.value("version").toString());
  }
  return parts.join(' ');
}

}  // namespace mpu::records
