// The records store from the command line, against the simulated unit: the
// check's record stored beside its file, a store out of reach (the verdict
// stays, the record waits in the spool until it is sent), the records of
// firmware downloads and snapshot applies in a unit's history, the records
// command's queries and mistakes, and on a real PostgreSQL server a station
// that loses it mid-run and the writer's and reader's roles.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gmock/gmock.h>
#include <sys/stat.h>

#include "cli/cli_fixture.h"
#include "records/spool.h"
#include "tests/records/records_fixture.h"

namespace mpu::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the command-line tool against a simulated unit and checks what it writes to a records
// store. A check's record must equal its JSON file. A store that cannot be reached must leave the
// check's exit code unchanged and keep the record in a spool until records flush, or a later
// store, sends it. Invalid store URLs must be refused before any packet reaches the unit, and
// firmware downloads and snapshot applies must join a unit's history. RecordsCli points
// XDG_STATE_HOME into the test's directory and reads stores and spools directly, independent of
// the tool. PostgresRecordsCli needs a real server, stops and restarts it through TResumeGuard,
// and checks the writer and reader roles.
class RecordsCli : public CliFixture {
 protected:
  // The base SetUp runs first so that Path is available. The old value is kept for TearDown,
  // because qputenv changes the environment of the whole process.
  void SetUp() override {
    CliFixture::SetUp();
    savedState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(Path("state")));
  }
  void TearDown() override {
    if (savedState.isEmpty())
      qunsetenv("XDG_STATE_HOME");
    else
      qputenv("XDG_STATE_HOME", savedState);
    CliFixture::TearDown();
  }

  // Store URLs for SQLite are the scheme sqlite: followed by a file path inside the test
  // directory.
  QString SqliteStore(const std::string& name = "records.sqlite") const {
    return "sqlite:" + QPath(name);
  }

  // The records in a store, oldest first, read directly.
  static std::vector<QJsonObject> Stored(const QString& url) {
    // The URL is assumed to parse. A store that cannot be opened for reading gives an empty vector
    // instead of failing, so the callers' size checks catch it.
    QString urlError;
    const auto parsed = records::ParseStoreUrl(url, urlError);
    records::SqlError error;
    auto store = records::TRecordStore::Open(*parsed, records::TRecordStore::Access::Read, error);
    std::vector<QJsonObject> out;
    if (!store) return out;
    // Asks for every record, one JSON line each; returning true from the callback keeps the export
    // going.
    store->Export(
        0, records::kNoLimitMs,
        [&](const QByteArray& line) {
          out.push_back(QJsonDocument::fromJson(line).object());
          return true;
        },
        error);
    return out;
  }

  // The spool directory is derived from the state directory and the parsed URL, so each store URL
  // has its own queue; Pending lists the records still waiting.
  static QStringList SpoolOf(const QString& url) {
    QString error;
    const auto parsed = records::ParseStoreUrl(url, error);
    return records::TSpool(records::SpoolDirFor(records::StateDir(error), *parsed), url).Pending();
  }

  // Tests read this count before and after a run and compare the two to prove no packet reached
  // the unit.
  std::uint64_t PacketsReceived() {
    unit->Sync();
    return unit->Status().PacketsReceived;
  }

  // Fills a repeatable, non-trivial image of the given size. For example, byte 300 is 300*7 +
  // (300>>8) = 2101, which truncates to 0x35. The last byte is then set to 0x5A.
  static std::vector<std::uint8_t> Image(std::size_t size) {
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    image.back() = 0x5A;
    return image;
  }

  // An empty value here means the variable is unset when TearDown runs.
  QByteArray savedState;
};

// The first check passes and writes its record both to r.json and to the store, and the two must
// be the same JSON object.
TEST_F(RecordsCli, TheChecksRecordIsStoredAsItsFileHoldsIt) {
  const QString store = SqliteStore();
  CliResult r =
      Run({"check", "--record", QPath("r.json"), "--station", "line-3", "--store", store});
  ASSERT_EQ(r.Code, cli::kExitOk) << r.Err;
  QFile file(QPath("r.json"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QJsonObject written = QJsonDocument::fromJson(file.readAll()).object();
  std::vector<QJsonObject> stored = Stored(store);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0], written);

  // A failed check is stored as well; --json says where its record went.
  r = Run({"--json", "check", "--dut-serial", "MPU-WRONG", "--store", store});
  // kExitCheckFailed reports the unit's verdict, apart from kExitFailed for the tool's own
  // failures, and the record is stored either way.
  EXPECT_EQ(r.Code, cli::kExitCheckFailed);
  const QJsonObject where = r.Json()["store"].toObject();
  EXPECT_TRUE(where["stored"].toBool());
  EXPECT_EQ(where["url"].toString(), store);
  ASSERT_EQ(Stored(store).size(), 2u);

  // One unit: its first check passed, its last one did not.
  r = Run({"records", "yield", "--store", store});
  ASSERT_EQ(r.Code, cli::kExitOk) << r.Err;
  EXPECT_THAT(r.Out, HasSubstr("     UNITS  CHECKS   FIRST-PASS      FINAL\nall      1       2  1 "
                               "(100.0 %)  0 (0.0 %)\n"));
  r = Run({"records", "pareto", "--store", store});
  EXPECT_THAT(r.Out, HasSubstr("1 of 2 checks did not pass."));
  EXPECT_THAT(
      r.Out,
      HasSubstr("1  scanned serial number  identity     1      0  = MPU-WRONG (--dut-serial)  -"));
}

// SQLite cannot create a file in a folder that is missing, so each check here is spooled. The
// check still reports its own verdict and tells on stderr how to flush.
TEST_F(RecordsCli, AStoreOutOfReachKeepsTheVerdictAndTheRecordWaitsInTheSpool) {
  const QString store = SqliteStore("later/records.sqlite");  // its folder is not there yet
  CliResult r = Run({"check", "--store", store});
  EXPECT_EQ(r.Code, cli::kExitOk);
  EXPECT_THAT(r.Err, HasSubstr("did not take the record"));
  EXPECT_THAT(r.Err, HasSubstr("records flush --store " + store.toStdString()));
  r = Run({"--json", "check", "--dut-serial", "MPU-WRONG", "--store", store});
  EXPECT_EQ(r.Code, cli::kExitCheckFailed);
  EXPECT_TRUE(r.Json()["store"].toObject()["spooled"].toBool());
  EXPECT_EQ(SpoolOf(store).size(), 2);

  // A flush that still cannot reach the store fails, and it leaves both spooled records in place.
  r = Run({"records", "flush", "--store", store});
  EXPECT_EQ(r.Code, cli::kExitFailed);
  EXPECT_THAT(r.Err, HasSubstr("2 records wait in"));
  EXPECT_EQ(SpoolOf(store).size(), 2);

  // Once the folder exists, the flush sends both records and empties the spool.
  ASSERT_TRUE(QDir().mkpath(QPath("later")));
  r = Run({"records", "flush", "--store", store});
  EXPECT_EQ(r.Code, cli::kExitOk) << r.Err;
  EXPECT_THAT(r.Out, HasSubstr("2 records sent to " + store.toStdString() +
                               ", 0 were there already; 0 wait"));
  EXPECT_TRUE(SpoolOf(store).isEmpty());
  r = Run({"--json", "records", "yield", "--store", store});
  EXPECT_EQ(r.Json()["total"].toObject()["runs"].toInt(), 2);
  // A second flush finds nothing waiting, and the store still holds just two records, so nothing
  // was sent twice.
  r = Run({"records", "flush", "--store", store});
  EXPECT_THAT(r.Out, HasSubstr("0 records sent"));
  EXPECT_EQ(Stored(store).size(), 2u);
}

// Three unusable stores: an unsupported scheme, a PostgreSQL URL carrying a password, and sqlite:
// with no path. Every command is tried with every store.
TEST_F(RecordsCli, AStoreThatIsNoStoreIsRefusedBeforeTheUnitIsTouched) {
  WriteFile(Path("new.bin"), Image(600));
  const std::uint64_t before = PacketsReceived();
  const QStringList stores = {"mysql://db/records", "postgresql://writer:secret@db/records",
                              "sqlite:"};
  const QList<QStringList> commands = {
      {"check", "--record", QPath("r.json")},
      {"firmware", "download", "33", QPath("new.bin"), "--version", "3.6.1", "--program"},
      {"snapshot", "apply", QPath("golden.json")},
      {"firmware", "upload", "17", "-o", QPath("up.bin")},  // --store belongs to download
      {"snapshot", "save", QPath("s.json")},                // and to apply
  };
  for (const QStringList& command : commands)
    for (const QString& store : stores) {
      SCOPED_TRACE((command.join(' ') + " --store " + store).toStdString());
      const CliResult r = Run(command + QStringList{"--store", store});
      EXPECT_EQ(r.Code, cli::kExitUsage);
      EXPECT_THAT(r.Err, HasSubstr("--store"));
    }
  // The unchanged packet count shows the unit was never contacted, and the missing r.json shows
  // that the check never ran.
  EXPECT_EQ(PacketsReceived(), before);
  EXPECT_FALSE(QFile::exists(QPath("r.json")));
}

// Stored order is check, successful download, download with a missing file, and apply; the dry-run
// apply adds nothing, so there are four records.
TEST_F(RecordsCli, FirmwareDownloadsAndSnapshotAppliesAreInTheUnitsHistory) {
  const QString store = SqliteStore();
  CliResult r = Run({"--json", "check", "--store", store});
  ASSERT_EQ(r.Code, cli::kExitOk) << r.Err;
  const QString serial = r.Json()["unit"].toObject()["serial"].toString();
  ASSERT_FALSE(serial.isEmpty());

  WriteFile(Path("new.bin"), Image(1500));
  r = Run({"firmware", "download", "33", QPath("new.bin"), "--version", "3.6.1", "--program",
           "--store", store});
  ASSERT_EQ(r.Code, cli::kExitOk) << r.Err;
  r = Run({"firmware", "download", "33", QPath("missing.bin"), "--version", "3.6.1", "--program",
           "--store", store});
  EXPECT_EQ(r.Code, cli::kExitFailed);
  // The snapshot is saved from the same unit without --store, so applying it next finds nothing to
  // change, as the check of changes further down expects.
  ASSERT_EQ(Run({"snapshot", "save", QPath("golden.json")}).Code, cli::kExitOk);
  r = Run({"snapshot", "apply", QPath("golden.json"), "--store", store});
  ASSERT_EQ(r.Code, cli::kExitOk) << r.Err;
  // A dry run sends nothing, and leaves no record.
  ASSERT_EQ(Run({"snapshot", "apply", QPath("golden.json"), "--dry-run", "--store", store}).Code,
            cli::kExitOk);

  const std::vector<QJsonObject> all = Stored(store);
  ASSERT_EQ(all.size(), 4u);
  const QJsonObject programmed = all[1];
  EXPECT_EQ(programmed["kind"].toString(), "firmware-download");
  EXPECT_EQ(programmed["outcome"].toString(), "PASS");
  EXPECT_EQ(programmed["unit"].toObject()["usb_serial"].toString(), "MPU-SIM-0001");
  const QJsonObject firmware = programmed["firmware"].toObject();
  EXPECT_EQ(firmware["id"].toInt(), 33);
  EXPECT_EQ(firmware["bytes"].toInt(), 1500);
  // A SHA-256 digest written in hex is 64 characters.
  EXPECT_EQ(firmware["sha256"].toString().size(), 64);
  EXPECT_TRUE(firmware["programmed"].toBool());
  EXPECT_EQ(firmware["reported_version"].toString(), "3.06.0001");
  // The download whose file could not be opened is still stored, as ERROR with exit failed, and
  // its first message quotes the file error.
  const QJsonObject missing = all[2];
  EXPECT_EQ(missing["outcome"].toString(), "ERROR");
  EXPECT_EQ(missing["exit"].toString(), "failed");
  ASSERT_FALSE(missing["messages"].toArray().isEmpty());
  EXPECT_THAT(missing["messages"][0].toString().toStdString(), HasSubstr("File open error"));
  const QJsonObject applied = all[3];
  EXPECT_EQ(applied["kind"].toString(), "snapshot-apply");
  EXPECT_EQ(applied["outcome"].toString(), "PASS");
  EXPECT_EQ(applied["unit"].toObject()["serial"].toString(), serial);
  EXPECT_EQ(applied["snapshot"].toObject()["changes"].toInt(), 0);

  // The unit's history: the check, the programming (known by its USB
  // serial, which the check reported) and the apply; not the download that
  // never reached a unit.
  r = Run({"--json", "records", "unit", serial, "--store", store});
  ASSERT_EQ(r.Code, cli::kExitOk) << r.Err;
  const QJsonArray runs = r.Json()["runs"].toArray();
  // Three runs: the check, the programming and the apply.
  ASSERT_EQ(runs.size(), 3);
  EXPECT_EQ(runs[0]["kind"].toString(), "check");
  EXPECT_EQ(runs[1]["kind"].toString(), "firmware-download");
  EXPECT_EQ(runs[1]["firmware"].toString(),
            "programmed 33=3.06.0001");  // as the unit reports versions
  EXPECT_EQ(runs[2]["kind"].toString(), "snapshot-apply");
  r = Run({"records", "unit", serial, "--store", store});
  EXPECT_THAT(r.Out, HasSubstr("3 runs of unit " + serial.toStdString()));
  EXPECT_THAT(r.Out, HasSubstr("firmware-download"));
  EXPECT_THAT(r.Out, HasSubstr("PASS     programmed 33=3.06.0001"));
}

// Two files are valid and one of them is given twice. bad.json is cut-off JSON, fifo.json is a
// FIFO and "." is a directory. The FIFO must be refused by its type, because opening one for
// reading would block until a writer appears.
TEST_F(RecordsCli, RecordFilesAreAddedOnceAndTheQueriesShowThem) {
  const QString store = SqliteStore();
  const auto save = [&](const std::string& name, const QJsonObject& o) {
    WriteText(Path(name), QJsonDocument(o).toJson().toStdString());
  };
  // The station name holds an escape sequence, which the text output must show with '?' in place
  // of the ESC byte.
  save("a.json",
       CheckRecord("a", "U1", "2026-12-13T08:00:00Z", "FAIL", "line\x1b[31m-3", "Line 3",
                   {{"power", "Host +12V In", "FAIL", 11.2, 11.6, 12.4, "V", ">= 11.600 V"}}));
  save("b.json", CheckRecord("b", "U1", "2026-12-13T09:00:00Z", "PASS", "line-4"));
  WriteText(Path("bad.json"), "{\"run_id\": \"c\"");
  ASSERT_EQ(::mkfifo(Path("fifo.json").c_str(), 0600), 0);
  CliResult r = Run({"records", "add", QPath("a.json"), QPath("b.json"), QPath("a.json"),
                     QPath("bad.json"), QPath("fifo.json"), QPath("."), "--store", store});
  // Any refused file makes the command fail, even though the valid files were stored.
  EXPECT_EQ(r.Code, cli::kExitFailed);
  // a.json given twice counts once as stored and once as already in the store.
  EXPECT_THAT(r.Out, HasSubstr("2 stored, 1 already in " + store.toStdString() + ", 3 refused"));
  EXPECT_THAT(r.Err, HasSubstr("bad.json: not JSON"));
  EXPECT_THAT(r.Err, HasSubstr("fifo.json: not a regular file"));

  r = Run({"records", "unit", "U1", "--store", store});
  ASSERT_EQ(r.Code, cli::kExitOk) << r.Err;
  // No escape sequence from a record reaches the terminal.
  EXPECT_THAT(r.Out, HasSubstr("2026-12-13T08:00:00Z  check  line?[31m-3  Line 3 2.1  "));
  EXPECT_THAT(r.Out, Not(HasSubstr("\x1b")));
  EXPECT_THAT(r.Out, HasSubstr("    FAIL Host +12V In (11.2 V; >= 11.600 V)"));
  r = Run({"records", "yield", "--by", "station", "--store", store});
  EXPECT_THAT(r.Out, HasSubstr("line?[31m-3"));

  // The JSONL export has one line per record. A --since between the two records' times leaves only
  // b.
  r = Run({"records", "export", "-o", QPath("out.jsonl"), "--store", store});
  ASSERT_EQ(r.Code, cli::kExitOk) << r.Err;
  const std::vector<std::uint8_t> exported = ReadFile(Path("out.jsonl"));
  EXPECT_EQ(std::count(exported.begin(), exported.end(), '\n'), 2);
  r = Run({"records", "export", "--since", "2026-12-13T08:30:00Z", "--store", store});
  EXPECT_EQ(QString::fromStdString(r.Out).count('\n'), 1);
  EXPECT_THAT(r.Out, HasSubstr("\"run_id\":\"b\""));
  r = Run({"records", "report", "-o", QPath("report.html"), "--store", store});
  EXPECT_EQ(r.Code, cli::kExitOk) << r.Err;
  EXPECT_THAT(r.Out, HasSubstr("Report of 2 checks of 1 units written to"));
}

// Each line is run with --store added, so the failure comes from the mistake shown and not from a
// missing store.
TEST_F(RecordsCli, MistakesOnTheRecordsCommandLineAreUsageErrors) {
  const QString store = SqliteStore();
  const QList<QStringList> lines = {
      {"records"},
      {"records", "nonsense"},
      {"records", "yield", "--by", "week"},
      {"records", "yield", "--since", "yesterday"},
      {"records", "yield", "extra"},
      {"records", "pareto", "--by", "day"},
      {"records", "unit"},
      {"records", "report"},
      {"records", "flush", "--writer", "w"},
  };
  for (const QStringList& line : lines) {
    SCOPED_TRACE(line.join(' ').toStdString());
    EXPECT_EQ(Run(line + QStringList{"--store", store}).Code, cli::kExitUsage);
  }
  // Queries refuse a password in the URL, as the other commands do.
  EXPECT_EQ(Run({"records", "yield", "--store", "postgresql://w:secret@db/records"}).Code,
            cli::kExitUsage);
  // A query never creates a store.
  const CliResult r = Run({"records", "yield", "--store", store});
  EXPECT_EQ(r.Code, cli::kExitFailed);
  EXPECT_THAT(r.Err, HasSubstr("nothing was stored there"));
  EXPECT_FALSE(QFile::exists(QPath("records.sqlite")));
  // Roles belong to PostgreSQL.
  EXPECT_EQ(Run({"records", "migrate", "--writer", "w", "--store", store}).Code, cli::kExitFailed);
}

// The shared server stopped within a test is started again whatever the
// test's outcome.
struct TResumeGuard {
  // Refers to the shared server, not owned. Stopped records whether the destructor must restart
  // it.
  TPostgresServer& Server;
  bool Stopped = false;
  void Stop() {
    Server.Stop(true);
    Stopped = true;
  }
  // ASSERT here ends only this function. Stopped stays true on failure, so the destructor tries
  // once more.
  void Resume() {
    QString error;
    ASSERT_TRUE(Server.Resume(error)) << error.toStdString();
    Stopped = false;
  }
  // Errors are ignored here, because a destructor cannot fail the test.
  ~TResumeGuard() {
    QString error;
    if (Stopped) Server.Resume(error);
  }
};

// The same fixture under its own name, used by the tests that need a PostgreSQL server.
class PostgresRecordsCli : public RecordsCli {};

TEST_F(PostgresRecordsCli, AStationLosingTheServerKeepsItsRecordsAndSendsThemAfter) {
  MPU_REQUIRE_POSTGRES(server);
  QString error;
  // A fresh database for each test keeps other tests' records out of the counts.
  const QString db = server->NewDatabase(error);
  ASSERT_FALSE(db.isEmpty()) << error.toStdString();
  const QString store = server->Url(db);
  ASSERT_EQ(Run({"check", "--store", store}).Code, cli::kExitOk);
  ASSERT_EQ(Stored(store).size(), 1u);

  // A connection open when the server goes: the store says it is out of reach.
  QString urlError;
  records::SqlError sqlError;
  // Opened for writing before the outage, so the failure comes from a connection that is lost, not
  // one that is refused.
  auto open = records::TRecordStore::Open(*records::ParseStoreUrl(store, urlError),
                                          records::TRecordStore::Access::Write, sqlError);
  ASSERT_TRUE(open) << sqlError.Message;
  TResumeGuard guard{*server};
  guard.Stop();
  EXPECT_FALSE(open->Add(CheckRecord("late", "U1", "2026-12-13T08:00:00Z", "PASS"), sqlError));
  // Unreachable tells an outage apart from other SQL errors, which is what sends a record to the
  // spool instead of dropping it.
  EXPECT_TRUE(sqlError.Unreachable) << sqlError.Message;

  CliResult r = Run({"check", "--store", store});
  EXPECT_EQ(r.Code, cli::kExitOk);
  EXPECT_THAT(r.Err, HasSubstr("waits in"));
  r = Run({"check", "--dut-serial", "MPU-WRONG", "--store", store});
  EXPECT_EQ(r.Code, cli::kExitCheckFailed);
  EXPECT_EQ(SpoolOf(store).size(), 2);
  // While the server is down, the flush fails and keeps both records.
  r = Run({"records", "flush", "--store", store});
  EXPECT_EQ(r.Code, cli::kExitFailed);
  EXPECT_EQ(SpoolOf(store).size(), 2);

  // After the restart, the flush sends the two waiting records, and the store holds three.
  guard.Resume();
  r = Run({"records", "flush", "--store", store});
  EXPECT_EQ(r.Code, cli::kExitOk) << r.Err;
  EXPECT_THAT(r.Out, HasSubstr("2 records sent"));
  EXPECT_TRUE(SpoolOf(store).isEmpty());
  ASSERT_EQ(Stored(store).size(), 3u);
  // The next record stored also sends what waits: one more outage, then a check.
  guard.Stop();
  EXPECT_EQ(Run({"check", "--store", store}).Code, cli::kExitOk);
  guard.Resume();
  // This check stores its own record and also sends the one spooled during the last outage. That
  // gives spool_sent 1 and five stored records: three, one spooled, one new.
  r = Run({"--json", "check", "--store", store});
  EXPECT_EQ(r.Json()["store"].toObject()["spool_sent"].toInt(), 1);
  EXPECT_TRUE(SpoolOf(store).isEmpty());
  EXPECT_EQ(Stored(store).size(), 5u);
}

TEST_F(PostgresRecordsCli, TheWriterOnlyAddsTheReaderOnlyReadsAndPasswordsComeFromTheirFile) {
  MPU_REQUIRE_POSTGRES(server);
  QString error;
  const QString db = server->NewDatabase(error);
  ASSERT_FALSE(db.isEmpty()) << error.toStdString();
  // The role names are derived from the new database's name, so each run creates its own roles.
  const QString writer = db + "_writer", reader = db + "_reader";
  ASSERT_TRUE(server->Sql(
      QStringLiteral(
          "CREATE ROLE %1 LOGIN PASSWORD 'w-secret'; CREATE ROLE %2 LOGIN PASSWORD 'r-secret'")
          .arg(writer, reader),
      error))
      << error.toStdString();
  // Migrating creates the tables and gives the writer and reader their rights.
  CliResult r = Run(
      {"records", "migrate", "--writer", writer, "--reader", reader, "--store", server->Url(db)});
  ASSERT_EQ(r.Code, cli::kExitOk) << r.Err;

  // The passwords as libpq users keep them: a file only they may read.
  WriteText(
      Path("pgpass"),
      QStringLiteral("*:*:*:%1:w-secret\n*:*:*:%2:r-secret\n").arg(writer, reader).toStdString());
  // libpq ignores a password file that others may read, so it must be 0600.
  ASSERT_EQ(::chmod(Path("pgpass").c_str(), 0600), 0);
  const QByteArray savedPass = qgetenv("PGPASSFILE");
  qputenv("PGPASSFILE", QByteArray::fromStdString(Path("pgpass")));
  // These URLs carry only the role name; the password comes from PGPASSFILE.
  const QString asWriter = server->Url(db, writer), asReader = server->Url(db, reader);

  WriteText(
      Path("a.json"),
      QJsonDocument(CheckRecord("a", "U1", "2026-12-13T08:00:00Z", "PASS")).toJson().toStdString());
  WriteText(
      Path("b.json"),
      QJsonDocument(CheckRecord("b", "U2", "2026-12-13T09:00:00Z", "FAIL")).toJson().toStdString());
  r = Run({"records", "add", QPath("a.json"), "--store", asWriter});
  EXPECT_EQ(r.Code, cli::kExitOk) << r.Err;
  r = Run({"records", "add", QPath("a.json"), "--store",
           asWriter});  // sent again: still no SELECT needed
  EXPECT_THAT(r.Out, HasSubstr("0 stored, 1 already in"));
  // A check run as the writer is stored as well.
  r = Run({"--json", "check", "--store", asWriter});
  EXPECT_TRUE(r.Json()["store"].toObject()["stored"].toBool()) << r.Err;
  // The writer can add but not query.
  r = Run({"records", "yield", "--store", asWriter});
  EXPECT_EQ(r.Code, cli::kExitFailed);
  EXPECT_THAT(r.Err, HasSubstr("permission denied"));

  // The reader sees two runs: a.json and the writer's check.
  r = Run({"--json", "records", "yield", "--store", asReader});
  ASSERT_EQ(r.Code, cli::kExitOk) << r.Err;
  EXPECT_EQ(r.Json()["total"].toObject()["runs"].toInt(), 2);
  r = Run({"records", "add", QPath("b.json"), "--store", asReader});
  EXPECT_EQ(r.Code, cli::kExitFailed);
  EXPECT_THAT(r.Err, HasSubstr("permission denied"));

  // Without its password the writer is told where the password belongs.
  qputenv("PGPASSFILE", QByteArray::fromStdString(Path("no-such-file")));
  r = Run({"records", "add", QPath("b.json"), "--store", asWriter});
  EXPECT_EQ(r.Code, cli::kExitFailed);
  EXPECT_THAT(r.Err, HasSubstr("~/.pgpass"));
  // The variable is restored here, because it is process-wide.
  if (savedPass.isEmpty())
    qunsetenv("PGPASSFILE");
  else
    qputenv("PGPASSFILE", savedPass);

  // A role that may not create tables cannot bring an empty store forward.
  const QString empty = server->NewDatabase(error);
  ASSERT_TRUE(server->Sql("GRANT CONNECT ON DATABASE " + empty + " TO " + reader, error))
      << error.toStdString();
  // The password file is set again so the reader can log in to this database.
  qputenv("PGPASSFILE", QByteArray::fromStdString(Path("pgpass")));
  r = Run({"records", "yield", "--store", server->Url(empty, reader)});
  EXPECT_EQ(r.Code, cli::kExitFailed);
  EXPECT_THAT(r.Err, HasSubstr("records migrate"));
  if (savedPass.isEmpty())
    qunsetenv("PGPASSFILE");
  else
    qputenv("PGPASSFILE", savedPass);
}

}  // namespace
}  // namespace mpu::test
