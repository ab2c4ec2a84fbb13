// The store on both databases: each run stored once and kept whole, the
// yield and Pareto definitions on a small line's records, a unit's history
// in time order, two stations storing at once, the schema's migrations.
#include <QJsonDocument>

#include <gmock/gmock.h>

#include <atomic>
#include <set>
#include <thread>

#include "records/record_index.h"
#include "records/schema.h"
#include "tests/records/records_fixture.h"

namespace mpu::test {
namespace {

using records::SqlError;
using records::TRecordStore;
using records::YieldBy;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Converts RFC 3339 text to milliseconds since the epoch with ParseRecordTime. Text that does not
// parse fails the calling test and gives 0, the same start the tests pass for all records.
std::int64_t Ms(const char* rfc3339) {
  const std::optional<QDateTime> t = records::ParseRecordTime(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return t ? t->toMSecsSinceEpoch() : 0;
}

TEST_P(StoreFixture, EachRunIsStoredOnceAndKeptWhole) {
  auto store = Open();
  ASSERT_TRUE(store);
  // A record of a later layout: fields this tool does not know are kept.
  QJsonObject first =
      CheckRecord("run-1", "MPU-1", "2026-12-13T10:00:00.125+01:00", "FAIL", "line-3", "Line 3",
                  {{"power", "Host +12V In", "FAIL", 11.2, 11.6, 12.4, "V", ">= 11.6 V"}});
  // schema_version 3 and the fields groups and log are not part of CheckRecord's layout, and log
  // holds non-ASCII text. Export must still return them unchanged. The start time also keeps its
  // .125 s and its +01:00 offset.
  first.insert("schema_version", 3);
  first.insert("groups", QJsonArray{QJsonObject{{"name", "power"},
                                                {"outcome", "FAIL"},
                                                {"started", "2026-12-13T10:00:00+01:00"}}});
  first.insert("log", QJsonArray{QJsonObject{{"level", "info"}, {"text", "über 12 V"}}});
  // changed differs only in outcome, so a store that compared content instead of run_id would
  // store it a second time.
  QJsonObject changed = first;
  changed.insert("outcome", "PASS");

  SqlError error;
  // Add returns an optional result: an empty one means a store error, which is distinct from
  // Duplicate.
  EXPECT_EQ(store->Add(first, error), TRecordStore::Added::Stored) << error.Message;
  EXPECT_EQ(store->Add(first, error), TRecordStore::Added::Duplicate) << error.Message;
  // The same run sent again with other content: the stored record stays.
  EXPECT_EQ(store->Add(changed, error), TRecordStore::Added::Duplicate) << error.Message;

  const std::vector<QJsonObject> all = Exported(*store);
  ASSERT_EQ(all.size(), 1u);
  // Whole-object equality: the exported line must be the first record exactly as sent, not the
  // changed one and not a reduced form.
  EXPECT_EQ(all[0], first);
  // Its failed step counted once, not once per sending.
  records::ParetoReport pareto;
  ASSERT_TRUE(store->Pareto(0, records::kNoLimitMs, pareto, error)) << error.Message;
  ASSERT_EQ(pareto.Rows.size(), 1u);
  EXPECT_EQ(pareto.Rows[0].Failed, 1);
  EXPECT_EQ(pareto.Runs, 1);
}

// A small line: five units over two days and two stations, one check that
// found no unit, one firmware download.
std::vector<QJsonObject> LineRecords() {
  // A download record of schema 1 with no dut_serial and no plan, naming the unit only by
  // usb_serial. It ties to U1 only through the USB serial that a1 reported.
  QJsonObject firmware{
      {"schema_version", 1},
      {"kind", "firmware-download"},
      {"run_id", "fw-1"},
      {"station_id", "line-3"},
      {"started", "2026-12-13T11:00:00Z"},
      {"outcome", "PASS"},
      {"unit", QJsonObject{{"usb_serial", "USB-U1"}}},
      {"firmware", QJsonObject{{"id", 33}, {"version", "3.6.1"}, {"programmed", true}}}};
  return {
      CheckRecord("a1", "U1", "2026-12-13T08:00:00Z", "PASS", "line-3"),
      CheckRecord("b1", "U2", "2026-12-13T08:10:00Z", "FAIL", "line-3"),
      CheckRecord("b2", "U2", "2026-12-14T08:10:00Z", "PASS", "line-4"),
      CheckRecord("c1", "U3", "2026-12-13T08:20:00Z", "FAIL", "line-4"),
      CheckRecord("d1", "U4", "2026-12-13T08:30:00Z", "PASS", "line-4"),
      CheckRecord("d2", "U4", "2026-12-13T09:30:00Z", "FAIL", "line-4", "Line 4 retest"),
      // Two stations' clocks in other zones: 07:00Z passed first, 08:00Z
      // failed last, though "09:00+02:00" sorts after "08:00Z" as text.
      CheckRecord("e1", "U5", "2026-12-13T09:00:00+02:00", "PASS", "line-3"),
      CheckRecord("e2", "U5", "2026-12-13T08:00:00Z", "FAIL", "line-3"),
      CheckRecord("x1", "", "2026-12-13T08:40:00Z", "ERROR", "line-3"),
      firmware,
  };
}

// One case of the table. Groups are listed in the order the store must return them, because they
// are compared by index. Total covers the whole window rather than the sum of Groups, and
// WithoutSerial is the expected RunsWithoutSerial.
struct YieldCase {
  const char* Name;
  YieldBy By;
  const char* Since;  // nullptr: all
  std::vector<records::YieldRow> Groups;
  records::YieldRow Total;
  std::int64_t WithoutSerial;
};

TEST_P(StoreFixture, YieldCountsEachUnitsFirstAndLastCheck) {
  auto store = Open();
  ASSERT_TRUE(store);
  AddAll(*store, LineRecords());
  // Key, units, runs, first pass, final pass.
  const records::YieldRow all{"", 5, 8, 3, 2};
  // First and last are taken within each group. U2 fails first on line-3 (b1) and passes first on
  // line-4 (b2), so each station counts 2 first passes; the total of 5 units is below the
  // stations' sum of 6 because U2 is in both. On 2026-12-13 only U1 ends passing, because U2's
  // pass b2 falls on 2026-12-14. From 08:05Z, a1, e1 and e2 drop out: d1 is the only first pass
  // and b2 the only final pass.
  const YieldCase cases[] = {
      {"all", YieldBy::All, nullptr, {}, all, 1},
      {"by station",
       YieldBy::Station,
       nullptr,
       {{"line-3", 3, 4, 2, 1}, {"line-4", 3, 4, 2, 1}},
       all,
       1},
      {"by plan",
       YieldBy::Plan,
       nullptr,
       {{"Line 3 final test 2.1", 5, 7, 3, 3}, {"Line 4 retest 2.1", 1, 1, 0, 0}},
       all,
       1},
      {"by day",
       YieldBy::Day,
       nullptr,
       {{"2026-12-13", 5, 7, 3, 1}, {"2026-12-14", 1, 1, 1, 1}},
       all,
       1},
      // From 08:05Z: U1 and U5 were checked before it.
      {"since", YieldBy::All, "2026-12-13T08:05:00Z", {}, {"", 3, 5, 1, 1}, 1},
      {"since after all", YieldBy::Day, "2027-01-01T00:00:00Z", {}, {"", 0, 0, 0, 0}, 0},
  };
  for (const YieldCase& c : cases) {
    SCOPED_TRACE(c.Name);
    records::YieldReport report;
    SqlError error;
    // A null Since passes 0, which takes every record from the start.
    ASSERT_TRUE(store->Yield(c.By, c.Since ? Ms(c.Since) : 0, records::kNoLimitMs, report, error))
        << error.Message;
    // A size mismatch ends the whole test, not just this case, because ASSERT returns from the
    // test body.
    ASSERT_EQ(report.Groups.size(), c.Groups.size());
    for (std::size_t i = 0; i < c.Groups.size(); ++i) {
      EXPECT_EQ(report.Groups[i].Key, c.Groups[i].Key);
      EXPECT_EQ(report.Groups[i].Units, c.Groups[i].Units) << report.Groups[i].Key.toStdString();
      EXPECT_EQ(report.Groups[i].Runs, c.Groups[i].Runs) << report.Groups[i].Key.toStdString();
      EXPECT_EQ(report.Groups[i].FirstPass, c.Groups[i].FirstPass)
          << report.Groups[i].Key.toStdString();
      EXPECT_EQ(report.Groups[i].FinalPass, c.Groups[i].FinalPass)
          << report.Groups[i].Key.toStdString();
    }
    EXPECT_EQ(report.Total.Units, c.Total.Units);
    EXPECT_EQ(report.Total.Runs, c.Total.Runs);
    EXPECT_EQ(report.Total.FirstPass, c.Total.FirstPass);
    EXPECT_EQ(report.Total.FinalPass, c.Total.FinalPass);
    EXPECT_EQ(report.RunsWithoutSerial, c.WithoutSerial);
  }
}

TEST_P(StoreFixture, ParetoRanksFailingStepsWithTheirLimitsAndValues) {
  auto store = Open();
  ASSERT_TRUE(store);
  const auto rail = [](double v, const char* limits) {
    return StepSpec{"power", "Host +12V In", "FAIL", v, 11.6, 12.4, "V", limits};
  };
  // An ERROR step without a number: it counts in Errors, not Failed, and adds no measurement.
  const StepSpec handshake{"handshake", "handshake", "ERROR", {}, {}, {}, "", "answer", "no unit"};
  const StepSpec tone{"audiopath", "MIC 1 tone", "FAIL", -31.5, -20, 0, "dB", "-20..0 dB"};
  // A passing step never becomes a Pareto row, though both p1 and p5 carry it.
  const StepSpec passed{"power", "Host +5V", "PASS", 5.01, 4.75, 5.25, "V", "5 %"};
  AddAll(*store,
         {
             CheckRecord("p1", "U1", "2026-12-13T08:00:00Z", "FAIL", "s", "p",
                         {rail(11.2, "A"), passed, handshake}),
             CheckRecord("p2", "U2", "2026-12-13T09:00:00Z", "FAIL", "s", "p",
                         {rail(11.4, "A"), tone}),
             CheckRecord("p3", "U3", "2026-12-13T10:00:00Z", "FAIL", "s", "p", {rail(12.6, "B")}),
             CheckRecord("p4", "U4", "2026-12-13T11:00:00Z", "ERROR", "s", "p", {handshake}),
             CheckRecord("p5", "U5", "2026-12-13T12:00:00Z", "PASS", "s", "p", {passed}),
         });
  records::ParetoReport report;
  SqlError error;
  ASSERT_TRUE(store->Pareto(0, records::kNoLimitMs, report, error)) << error.Message;
  // Runs counts every check in the window, and FailedRuns counts the four that are not PASS, the
  // ERROR run p4 included.
  EXPECT_EQ(report.Runs, 5);
  EXPECT_EQ(report.FailedRuns, 4);
  ASSERT_EQ(report.Rows.size(), 3u);
  // Rows are ranked by count: the rail with 3 failures, then the handshake with 2 errors, then the
  // tone with 1.
  const records::ParetoRow& top = report.Rows[0];
  EXPECT_EQ(top.Name, "Host +12V In");
  EXPECT_EQ(top.Failed, 3);
  EXPECT_EQ(top.Errors, 0);
  EXPECT_EQ(top.Unit, "V");
  EXPECT_EQ(top.Measured, 3);
  EXPECT_DOUBLE_EQ(top.Min, 11.2);
  EXPECT_DOUBLE_EQ(top.Max, 12.6);
  // Rail values 11.2, 11.4 and 12.6 V give a mean of 35.2 / 3 = 11.7333. Their squared deviations
  // sum to 1.14667, and dividing by n − 1 = 2 gives a standard deviation of 0.757188.
  EXPECT_NEAR(top.Mean, 11.733333, 1e-5);
  EXPECT_NEAR(top.StdDev, 0.757188, 1e-5);
  ASSERT_EQ(top.Limits.size(), 2u);
  // Limits texts are counted per failure, the more frequent first: A for p1 and p2, B for p3.
  EXPECT_EQ(top.Limits[0], std::make_pair(QString("A"), std::int64_t{2}));
  EXPECT_EQ(top.Limits[1], std::make_pair(QString("B"), std::int64_t{1}));
  EXPECT_EQ(report.Rows[1].Name, "handshake");
  EXPECT_EQ(report.Rows[1].Errors, 2);
  EXPECT_EQ(report.Rows[1].Measured, 0);
  EXPECT_EQ(report.Rows[2].Name, "MIC 1 tone");

  // The window: from 09:30 only the third rail failure and the second error.
  ASSERT_TRUE(store->Pareto(Ms("2026-12-13T09:30:00Z"), records::kNoLimitMs, report, error))
      << error.Message;
  ASSERT_EQ(report.Rows.size(), 2u);
  EXPECT_EQ(report.Rows[0].Count() + report.Rows[1].Count(), 2);
  // p3, p4 and p5 start at or after 09:30; the passing p5 counts as a run but adds no row.
  EXPECT_EQ(report.Runs, 3);
}

TEST_P(StoreFixture, AUnitsHistoryIsInTimeOrderWithEveryKindOfRun) {
  auto store = Open();
  ASSERT_TRUE(store);
  AddAll(*store, LineRecords());
  // A snapshot-apply record without schema_version. Its start in +01:00 is 11:30Z, which is after
  // fw-1's 11:00Z.
  QJsonObject apply{{"kind", "snapshot-apply"},
                    {"run_id", "snap-1"},
                    {"started", "2026-12-13T12:30:00+01:00"},
                    {"outcome", "PASS"},
                    {"unit", QJsonObject{{"serial", "U1"}, {"usb_serial", "USB-U1"}}}};
  AddAll(*store, {apply});
  // Collects run ids in the order Unit passes the records to the callback.
  const auto history = [&](const char* serial) {
    std::vector<QString> ids;
    SqlError error;
    EXPECT_TRUE(store->Unit(
        serial,
        [&](const QJsonObject& r) {
          ids.push_back(r.value("run_id").toString());
          return true;
        },
        error))
        << error.Message;
    return ids;
  };
  // The firmware download knew only the USB serial that U1's check reported.
  EXPECT_THAT(history("U1"), ElementsAre("a1", "fw-1", "snap-1"));
  // Querying by the USB serial finds the same three runs; a1 and snap-1 match through their
  // unit.usb_serial.
  EXPECT_THAT(history("USB-U1"), ElementsAre("a1", "fw-1", "snap-1"));
  EXPECT_THAT(history("U5"), ElementsAre("e1", "e2"));  // by UTC, not by the text of the times
  // An unknown serial gives an empty history and no error.
  EXPECT_TRUE(history("U9").empty());
}

TEST_P(StoreFixture, TwoStationsStoringAtOnceNeverLoseOrDuplicateARecord) {
  ASSERT_TRUE(Open());  // the schema made first, as a line's server would have it
  // Each station sends 60 records; 30 run ids are sent by both (a record
  // flushed from a spool while it was also stored directly).
  constexpr int kEach = 60, kShared = 30;
  // The counters are atomic because both threads add to them. errors has one slot per station, so
  // each thread writes only its own slot.
  std::atomic<int> stored{0}, duplicates{0}, failures{0};
  std::vector<std::string> errors(2);
  const auto station = [&](int id) {
    // Each station opens its own store, as separate stations would.
    auto store = Open();
    if (!store) {
      ++failures;
      return;
    }
    for (int i = 0; i < kEach; ++i) {
      // Run ids 0 to 29 are the same for both stations, though with different serials and
      // stations. Whichever station stores one first wins, and the other must get Duplicate.
      const QString runId = i < kShared ? QStringLiteral("shared-%1").arg(i)
                                        : QStringLiteral("s%1-%2").arg(id).arg(i);
      const QJsonObject r =
          CheckRecord(runId, QStringLiteral("U%1-%2").arg(id).arg(i),
                      QStringLiteral("2026-12-13T08:%1:00Z").arg(i, 2, 10, QChar('0')), "FAIL",
                      QStringLiteral("line-%1").arg(id), "p",
                      {{"power", "Host +12V In", "FAIL", 11.0, 11.6, 12.4, "V", "A"}});
      SqlError error;
      const auto added = store->Add(r, error);
      if (!added) {
        ++failures;
        errors[static_cast<std::size_t>(id)] = error.Message;
      } else {
        ++(*added == TRecordStore::Added::Stored ? stored : duplicates);
      }
    }
  };
  std::thread a(station, 0), b(station, 1);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0) << errors[0] << " / " << errors[1];
  // 60 + 60 − 30 = 90 stored and exactly 30 duplicates, whichever thread wins each shared id.
  EXPECT_EQ(stored.load(), 2 * kEach - kShared);
  EXPECT_EQ(duplicates.load(), kShared);

  auto store = Open();
  ASSERT_TRUE(store);
  std::set<QString> ids;
  const std::vector<QJsonObject> all = Exported(*store);
  for (const QJsonObject& r : all) ids.insert(r.value("run_id").toString());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(2 * kEach - kShared));
  // Equal sizes mean no run id was exported twice.
  EXPECT_EQ(ids.size(), all.size());
  records::ParetoReport pareto;
  SqlError error;
  ASSERT_TRUE(store->Pareto(0, records::kNoLimitMs, pareto, error)) << error.Message;
  ASSERT_EQ(pareto.Rows.size(), 1u);
  // Each stored record has one failing rail step, so a count of 90 shows that no record's steps
  // were added twice.
  EXPECT_EQ(pareto.Rows[0].Failed, 2 * kEach - kShared);
}

// Opens a bare connection for the store URL without building a TRecordStore, so that Migrate and
// On can be driven directly.
std::unique_ptr<records::TSqlConnection> Connect(const QString& url) {
  QString urlError;
  const auto parsed = records::ParseStoreUrl(url, urlError);
  SqlError error;
  auto db = parsed->Type == records::StoreUrl::Kind::Sqlite
                ? records::OpenSqlite(parsed->Path.toStdString(), true, error)
                : records::OpenPostgres(parsed->Text.toStdString(), error);
  EXPECT_TRUE(db) << error.Message;
  return db;
}

TEST_P(StoreFixture, MigrationsRunOnceInOrderAndANewerStoreIsRefused) {
  using records::Migration;
  // Version 1, usable from version 1, makes the bookkeeping tables records_schema and
  // records_roles itself, plus table a.
  const std::vector<Migration> v1 = {
      {1,
       1,
       {"CREATE TABLE records_schema (version INTEGER NOT NULL, compatible_from INTEGER NOT NULL)",
        "CREATE TABLE records_roles (role TEXT NOT NULL, access TEXT NOT NULL)",
        "CREATE TABLE a (x INTEGER)"}}};
  std::vector<Migration> v2 = v1;
  // Version 2 stays usable by tools from version 1; its INSERT reads table a made by version 1.
  v2.push_back({2, 1, {"CREATE TABLE b (y INTEGER)", "INSERT INTO b (y) SELECT count(*) FROM a"}});
  auto db = Connect(url);
  ASSERT_TRUE(db);
  records::SchemaState state;
  SqlError error;
  ASSERT_TRUE(records::Migrate(*db, v1, state, error)) << error.Message;
  EXPECT_EQ(state.Version, 1);
  // Only the second step runs now: the first's CREATE TABLE would fail again.
  ASSERT_TRUE(records::Migrate(*db, v2, state, error)) << error.Message;
  EXPECT_EQ(state.Version, 2);
  EXPECT_EQ(state.CompatibleFrom, 1);
  // A tool that knows only version 1 may still use a store of version 2
  // that is compatible from 1.
  ASSERT_TRUE(records::Migrate(*db, v1, state, error)) << error.Message;
  // Migrating with the older list does not lower the stored version.
  EXPECT_EQ(state.Version, 2);

  // A store that needs a newer tool is refused, and left as it is.
  ASSERT_TRUE(db->Exec("UPDATE records_schema SET version = 9, compatible_from = 5", error))
      << error.Message;
  EXPECT_FALSE(records::Migrate(*db, v2, state, error));
  // Unreachable is false: the refusal is a schema mismatch, not a lost connection.
  EXPECT_FALSE(error.Unreachable);
  EXPECT_THAT(error.Message, HasSubstr("update aldrane-mpu-cli"));
  records::SchemaState after;
  // Read back directly: the refused Migrate changed nothing, and the version is still 9.
  ASSERT_TRUE(records::ReadSchema(*db, after, error));
  EXPECT_EQ(after.Version, 9);
}

// Four threads connect separately and call TRecordStore::On on the same empty store at once. Each
// must succeed, and afterwards the store must be at the tool's schema version.
TEST_P(StoreFixture, StationsOpeningAnEmptyStoreAtOnceMigrateItOnce) {
  constexpr int kStations = 4;
  std::atomic<int> opened{0};
  std::vector<std::string> errors(kStations);
  std::vector<std::thread> threads;
  for (int i = 0; i < kStations; ++i)
    threads.emplace_back([&, i] {
      auto db = Connect(url);
      SqlError error;
      if (db && TRecordStore::On(std::move(db), error))
        ++opened;
      else
        errors[static_cast<std::size_t>(i)] = error.Message;
    });
  for (std::thread& t : threads) t.join();
  // The message prints all four error slots, matching kStations = 4.
  EXPECT_EQ(opened.load(), kStations) << errors[0] << errors[1] << errors[2] << errors[3];
  auto store = Open();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Schema().Version, records::ToolSchemaVersion());
}

// StoreFixture runs on both databases. In the Postgres case, SetUp skips when the server programs
// are missing and fails when the server did not start.
INSTANTIATE_TEST_SUITE_P(Sqlite, StoreFixture, ::testing::Values(Backend::Sqlite), BackendName);
INSTANTIATE_TEST_SUITE_P(Postgres, StoreFixture, ::testing::Values(Backend::Postgres), BackendName);

}  // namespace
}  // namespace mpu::test
