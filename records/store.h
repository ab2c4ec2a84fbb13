// The records store: every run's record kept once (its run id is the key,
// however often it is sent) in SQLite or PostgreSQL, and the questions a
// line asks of it: yield, the failing steps, a unit's history, an export.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "records/schema.h"
#include "records/sql.h"
#include "records/store_url.h"

namespace mpu::records {

constexpr std::int64_t kNoLimitMs = std::numeric_limits<std::int64_t>::max();

// Checks only (the kind "check"), counted per unit (its serial): a unit
// passes first time when its first run in the group passed, and finally
// when its last run there passed.
enum class YieldBy { All, Station, Plan, Day };

struct YieldRow {
  QString Key;  // the station, "plan version" or day; empty for the total
  std::int64_t Units = 0;
  std::int64_t Runs = 0;
  std::int64_t FirstPass = 0;
  std::int64_t FinalPass = 0;
  double FirstPassYield() const { return Units ? static_cast<double>(FirstPass) / Units : 0; }
  double FinalYield() const { return Units ? static_cast<double>(FinalPass) / Units : 0; }
};

struct YieldReport {
  std::vector<YieldRow> Groups;  // by --by, in key order; empty for YieldBy::All
  YieldRow Total;
  std::int64_t RunsWithoutSerial = 0;  // checks that never saw a unit (not counted above)
};

// One failing step over many runs: FAIL (outside its limits) and ERROR
// (not measured) counts, the limits it was held to, the measured values of
// its failures.
struct ParetoRow {
  QString Group, Name, Unit;
  std::int64_t Failed = 0, Errors = 0;
  std::int64_t Measured = 0;  // failures with a number
  double Min = 0, Max = 0, Mean = 0, StdDev = 0;
  std::vector<std::pair<QString, std::int64_t>>
      Limits;  // each text with its count, most used first
  std::int64_t Count() const { return Failed + Errors; }
};

struct ParetoReport {
  std::vector<ParetoRow> Rows;  // most failures first
  std::int64_t Runs = 0;        // checks in the window
  std::int64_t FailedRuns = 0;  // of those, not PASS
};

class TRecordStore {
 public:
  enum class Access { Write, Read };
  enum class Added { Stored, Duplicate };

  // Connects, and brings an older schema forward where the role may. A
  // SQLite store is created for writing, never for reading.
  static std::unique_ptr<TRecordStore> Open(const StoreUrl& url, Access access, SqlError& error);
  // The same on a connection made elsewhere (tests, benchmarks).
  static std::unique_ptr<TRecordStore> On(std::unique_ptr<TSqlConnection> db, SqlError& error);

  // Stores a record once: a run id already in the store is a Duplicate and
  // leaves the stored record as it was. A record that cannot be indexed is
  // refused (error.Unreachable false).
  std::optional<Added> Add(const QJsonObject& record, SqlError& error);

  bool Yield(YieldBy by, std::int64_t sinceMs, std::int64_t untilMs, YieldReport& out,
             SqlError& error);
  bool Pareto(std::int64_t sinceMs, std::int64_t untilMs, ParetoReport& out, SqlError& error);
  // Every run of a unit (by its serial, scanned serial or USB serial, and
  // the runs known only by a USB serial that one of its runs reported),
  // oldest first.
  bool Unit(const QString& serial, const std::function<bool(const QJsonObject&)>& run,
            SqlError& error);
  // The records started in the window, oldest first, each as one line of
  // compact JSON.
  bool Export(std::int64_t sinceMs, std::int64_t untilMs,
              const std::function<bool(const QByteArray&)>& line, SqlError& error);

  // Gives a PostgreSQL role insert ("insert") or query ("select") access.
  bool Grant(const std::string& role, const std::string& access, SqlError& error);

  const SchemaState& Schema() const { return FSchema; }
  TSqlConnection& Db() { return *FDb; }

 private:
  explicit TRecordStore(std::unique_ptr<TSqlConnection> db) : FDb(std::move(db)) {}
  std::unique_ptr<TSqlConnection> FDb;
  SchemaState FSchema;
};

// The firmware a record's unit reported, "ID=VERSION" (console firmware
// "65:N=VERSION") joined by spaces; for a firmware download, what was
// programmed.
QString FirmwareSummary(const QJsonObject& record);

}  // namespace mpu::records
