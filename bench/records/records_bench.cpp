// The records store on SQLite and on a PostgreSQL server started for the
// run (in a temporary folder, with fsync on, as a line's server runs):
//
//   Store/<db>        records stored per second: a check's record of 55
//                     steps (two failed), each stored in its own
//                     transaction as a station stores it; beside 50 a
//                     second, a busy station's day of spooled records
//                     (3,000) sent within a minute
//   Yield/<db>/...    yield over 1,000,000 checks of 833,334 units (one in
//                     six tested twice, one run in ten failed) with the
//                     indexes the tool creates, for all of them and per
//                     day; beside 1 s
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/common/figures_reporter.h"
#include "records/store.h"
#include "tests/records/postgres_server.h"

namespace {

using mpu::records::SqlError;
using mpu::records::TRecordStore;

// The floor printed beside each Store figure: a day's spool of 3,000 records sent within 60 s is
// 50 records a second.
constexpr double kStoreLimitPerS = 50;
// The ceiling printed beside each Yield figure. It is only compared in print and never fails the
// run.
constexpr double kYieldLimitMs = 1000;
// Yield fills the table only while fewer than this many 'bench-' rows exist. Fill inserts exactly
// this many rows (g from 1 to 1,000,000), so later Yield benchmarks on the same store reuse the
// data.
constexpr std::int64_t kYieldRecords = 1000000;

// One database under test. Name appears in the benchmark names and summary rows, and Url goes
// through ParseStoreUrl.
struct TBackend {
  std::string Name;
  std::string Url;
  // Empty for SQLite, which makes Yield skip the server_cpu_ms counter.
  QString DataDir;  // PostgreSQL: the server's, for its processes' CPU time
};

// The CPU time the server's processes used so far: the postmaster, its
// live children and the children it reaped (parallel workers), so that a
// query's cost is seen apart from what else the machine runs.
double ServerCpuMs(const QString& dataDir) {
  // The first line of postmaster.pid holds the postmaster's pid. If the file cannot be opened the
  // result is 0, so before and after readings cancel and the summary prints no CPU line.
  QFile pidFile(dataDir + "/postmaster.pid");
  if (!pidFile.open(QIODevice::ReadOnly)) return 0;
  const long postmaster = pidFile.readLine().trimmed().toLong();
  // Converts clock ticks to milliseconds: with 100 ticks a second, one tick is 10 ms.
  const double tick = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  double ms = 0;
  // Scans every numeric /proc entry. Names such as "self" fail toLong and are skipped.
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const long pid = entry.toLong(&number);
    if (!number) continue;
    QFile stat("/proc/" + entry + "/stat");
    // A process that exits between the listing and the open is skipped.
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    // Fields after the command's closing parenthesis: state ppid ... utime(14) stime(15) cutime(16)
    // cstime(17).
    const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // f[0] is the state, so f[11] to f[14] are fields 14 to 17. A split with fewer than 15 parts
    // lacks cstime and is skipped.
    if (f.size() < 15) continue;
    const long ppid = f[1].toLong();
    // The postmaster adds its own time and its reaped children's cutime and cstime. Live children
    // add only their own utime and stime, so a child's time is counted once, whether it is still
    // running or already reaped.
    if (pid == postmaster)
      ms += (f[11].toDouble() + f[12].toDouble() + f[13].toDouble() + f[14].toDouble()) * tick;
    else if (ppid == postmaster)
      ms += (f[11].toDouble() + f[12].toDouble()) * tick;
  }
  return ms;
}
// Filled in main before any registration. The registered lambdas hold references to its elements,
// so it must not grow afterwards.
std::vector<TBackend> gBackends;

// Steps 7 and 31 fail, the first 20 steps are in group "power", and n goes into the serials so
// each record names its own unit.
QJsonObject CheckRecord(const QString& runId, int n) {
  QJsonArray steps;
  for (int i = 0; i < 55; ++i) {
    const bool failed = i == 7 || i == 31;
    // Step i reads 11.9 + i*0.001; for example, step 54 gives "11.954 V". Every step lies inside
    // 11.6 to 12.4, so only the index decides FAIL.
    steps.append(QJsonObject{{"group", i < 20 ? "power" : "environment"},
                             {"name", QStringLiteral("Measurement %1").arg(i)},
                             {"value", QStringLiteral("%1 V").arg(11.9 + i * 0.001, 0, 'f', 3)},
                             {"number", 11.9 + i * 0.001},
                             {"unit", "V"},
                             {"low", 11.6},
                             {"high", 12.4},
                             {"limits", ">= 11.600 V, <= 12.400 V"},
                             {"outcome", failed ? "FAIL" : "PASS"},
                             {"seconds", 0.01}});
  }
  // The record's outcome is FAIL to match its two failed steps. The attachment carries 172
  // characters of data.
  return QJsonObject{
      {"schema_version", 2},
      {"tool", "aldrane-mpu-cli"},
      {"run_id", runId},
      {"station_id", "line-3"},
      {"operator", "J. Tester"},
      {"dut_serial", QStringLiteral("MPU-HC-%1").arg(n)},
      {"plan", QJsonObject{{"name", "Line 3 final test"}, {"version", "2.1"}}},
      {"started", "2026-12-13T14:34:00.029+01:00"},
      {"finished", "2026-12-13T14:34:00.648+01:00"},
      {"outcome", "FAIL"},
      {"unit",
       QJsonObject{{"serial", QStringLiteral("MPU-HC-%1").arg(n)}, {"usb_serial", "MPU-0042"}}},
      {"steps", steps},
      {"attachments",
       QJsonArray{QJsonObject{{"name", "health report"}, {"data", QString(172, 'A')}}}}};
}

// A URL that does not parse yields null, with the parser's message copied into error.Message.
// Otherwise the store is opened for writing.
std::unique_ptr<TRecordStore> OpenStore(const std::string& url, SqlError& error) {
  QString urlError;
  const auto parsed = mpu::records::ParseStoreUrl(QString::fromStdString(url), urlError);
  if (!parsed) {
    error.Message = urlError.toStdString();
    return nullptr;
  }
  return TRecordStore::Open(*parsed, TRecordStore::Access::Write, error);
}

void Store(benchmark::State& state, const TBackend& backend) {
  SqlError error;
  auto store = OpenStore(backend.Url, error);
  if (!store) {
    state.SkipWithError(error.Message.c_str());
    return;
  }
  // Static, so run ids such as "store-SQLite-1" stay distinct across both backends and every run
  // in the process.
  static int next = 0;
  for (auto _ : state) {
    // Building the JSON is excluded from the timing; only Add is measured.
    state.PauseTiming();
    ++next;
    const QJsonObject record = CheckRecord(
        QStringLiteral("store-%1-%2").arg(QString::fromStdString(backend.Name)).arg(next), next);
    state.ResumeTiming();
    if (!store->Add(record, error)) {
      state.SkipWithError(error.Message.c_str());
      return;
    }
  }
  // kIsRate divides the iteration count by the measured wall time: 300 records in 3 s gives 100/s.
  state.counters["records_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A million checks written straight into the tables (the query does not
// care how they came), then the table statistics the server keeps anyway.
bool Fill(TRecordStore& store, std::string& error) {
  auto& db = store.Db();
  SqlError e;
  // The two dialects differ only in how the number rows and the day text are produced.
  const bool pg = db.Kind() == mpu::records::Dialect::Postgres;
  // The numbers 1 to 1,000,000 come from generate_series on PostgreSQL and from a recursive CTE on
  // SQLite.
  const std::string rows =
      pg ? "SELECT CAST(g AS BIGINT) AS g FROM generate_series(1, 1000000) AS g"
         : "WITH RECURSIVE n(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM n WHERE g < 1000000) "
           "SELECT g FROM n";
  // Each run's start in milliseconds, turned into a UTC date text by the same seconds conversion
  // on both dialects.
  const std::string day =
      pg ? "to_char(to_timestamp((1796000000000 + g * 30000) / 1000) AT TIME ZONE 'UTC', "
           "'YYYY-MM-DD')"
         : "strftime('%Y-%m-%d', (1796000000000 + g * 30000) / 1000, 'unixepoch')";
  // Runs are 30 s apart and finish 20 s after starting, and g % 8 spreads them over 8 stations.
  // The serial (g*5)/6 repeats once in every six g: g=6 and g=7 both give MPU-5, so 1,000,000 runs
  // cover 833,334 units. Every tenth g fails.
  const std::string sql =
      "INSERT INTO runs (run_id, kind, schema_version, station_id, plan_name, plan_version, "
      "serial, usb_serial, "
      "dut_serial, started_ms, finished_ms, day, outcome, stored_ms, record) "
      "SELECT 'bench-' || g, 'check', 2, 'line-' || (g % 8), 'Line 3 final test', '2.1', "
      "'MPU-' || ((g * 5) / 6), 'USB-' || ((g * 5) / 6), 'MPU-' || ((g * 5) / 6), "
      "1796000000000 + g * 30000, 1796000000000 + g * 30000 + 20000, " +
      day +
      ", "
      "CASE WHEN g % 10 = 0 THEN 'FAIL' ELSE 'PASS' END, 1796000000000, '{\"run_id\":\"bench-' || "
      "g || '\"}' FROM (" +
      rows + ") AS numbers";
  // Refreshes the planner's statistics after the bulk insert. A failure in either statement
  // returns false with the message.
  if (!db.Exec(sql, e) || !db.Exec(pg ? "VACUUM ANALYZE runs" : "ANALYZE", e)) {
    error = e.Message;
    return false;
  }
  return true;
}

void Yield(benchmark::State& state, const TBackend& backend, mpu::records::YieldBy by) {
  SqlError error;
  auto store = OpenStore(backend.Url, error);
  if (!store) {
    state.SkipWithError(error.Message.c_str());
    return;
  }
  std::int64_t have = 0;
  // Reads the single count row of rows from earlier fills.
  store->Db().Run(
      "SELECT count(*) FROM runs WHERE run_id LIKE 'bench-%'", {},
      [&](const auto& r) {
        have = mpu::records::AsInt(r[0]);
        return false;
      },
      nullptr, error);
  std::string fillError;
  // Fills only when short of a million, so the "by day" benchmark and repeated runs skip the
  // minute-long insert.
  if (have < kYieldRecords && !Fill(*store, fillError)) {
    state.SkipWithError(fillError.c_str());
    return;
  }
  mpu::records::YieldReport report;
  double totalMs = 0;
  // CPU is read once before the loop and once after it, and the difference is divided over the
  // iterations.
  const double cpuBefore = backend.DataDir.isEmpty() ? 0 : ServerCpuMs(backend.DataDir);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Each call overwrites report. The last one supplies the runs, units and first-pass counters.
    if (!store->Yield(by, 0, mpu::records::kNoLimitMs, report, error)) {
      state.SkipWithError(error.Message.c_str());
      return;
    }
    totalMs +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  // The mean wall time per call: 5 calls taking 2,500 ms in all give 500 ms.
  state.counters["ms"] = totalMs / static_cast<double>(state.iterations());
  if (!backend.DataDir.isEmpty())
    state.counters["server_cpu_ms"] =
        (ServerCpuMs(backend.DataDir) - cpuBefore) / static_cast<double>(state.iterations());
  state.counters["runs"] = static_cast<double>(report.Total.Runs);
  state.counters["units"] = static_cast<double>(report.Total.Units);
  // A fraction, printed later multiplied by 100 as a percentage.
  state.counters["first_pass"] = report.Total.FirstPassYield();
}

class TLimitsReporter : public mpu::bench::TFiguresReporter {
 protected:
  void PrintSummary(const Figures& figures) override {
    // If getloadavg fails, the load stays 0 in the heading.
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    std::printf("\nThe records store beside its limits (load average %.1f on %ld cores)\n", load[0],
                ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%-44s %12s  %s\n", "figure", "measured", "limit");
    for (const auto& [name, c] : figures) {
      // Names look like "Store/SQLite/iterations:300/real_time". The substr between offset 6 and
      // "/iterations" leaves "SQLite".
      if (name.rfind("Store/", 0) == 0)
        std::printf("%-44s %10.0f/s  >= %.0f/s (a day's spool of 3,000 records within a minute)\n",
                    ("records stored, " + name.substr(6, name.find("/iterations") - 6)).c_str(),
                    Value(c, "records_per_s"), kStoreLimitPerS);
      else if (name.rfind("Yield/", 0) == 0) {
        // The "all" and "by day" labels stay inside the extracted name, giving for example "yield,
        // PostgreSQL by day".
        const std::string what = "yield, " + name.substr(6, name.find("/iterations") - 6);
        std::printf("%-44s %10.0f ms  <= %.0f ms (%.0f checks of %.0f units, first-pass %.1f %%)\n",
                    what.c_str(), Value(c, "ms"), kYieldLimitMs, Value(c, "runs"),
                    Value(c, "units"), 100 * Value(c, "first_pass"));
        // Only PostgreSQL sets a positive server CPU, so SQLite rows get no second line. substr(7)
        // drops the "yield, " prefix.
        if (Value(c, "server_cpu_ms") > 0)
          std::printf(
              "%-44s %10.0f ms  (the server's CPU time for it, whatever else the machine runs)\n",
              ("  " + what.substr(7) + ", server CPU").c_str(), Value(c, "server_cpu_ms"));
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // The SQLite file lives in this folder, which is removed when main returns.
  QTemporaryDir folder;
  gBackends.push_back(
      {"SQLite", "sqlite:" + folder.filePath("records.sqlite").toStdString(), QString()});
  mpu::test::TPostgresServer server;
  QString error;
  // durable=true runs the server with fsync on. If it fails to start, only SQLite is measured, and
  // the reason goes to stderr.
  if (server.Start(error, /*durable=*/true))
    gBackends.push_back({"PostgreSQL", server.Url().toStdString(), server.DataDir()});
  else
    std::fprintf(stderr, "records_bench: no PostgreSQL figures: %s\n", error.toUtf8().constData());

  // Wall time is used, so time spent waiting on the database counts, not just this thread's CPU.
  for (const TBackend& b : gBackends) {
    benchmark::RegisterBenchmark(("Store/" + b.Name).c_str(),
                                 [&b](benchmark::State& s) { Store(s, b); })
        ->Iterations(300)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    // by = by copies the structured binding into the lambda, because a binding cannot be captured
    // directly before C++20.
    for (const auto& [by, label] : {std::pair{mpu::records::YieldBy::All, "all"},
                                    std::pair{mpu::records::YieldBy::Day, "by day"}})
      benchmark::RegisterBenchmark(("Yield/" + b.Name + " " + label).c_str(),
                                   [&b, by = by](benchmark::State& s) { Yield(s, b, by); })
          ->Iterations(5)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
  }

  TLimitsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
