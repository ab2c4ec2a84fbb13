// Stores for the records tests: a SQLite file in a temporary folder, or a
// new database on the PostgreSQL server the test program starts once (its
// tests run in one process; see CMakeLists.txt). Records are built in the
// check's layout.
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "records/store.h"
#include "records/store_url.h"
#include "tests/records/postgres_server.h"

namespace mpu::test {

enum class Backend { Sqlite, Postgres };

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

// The program's one server, started on first use; stopped by the
// environment below before the program ends.
struct TSharedPostgres {
  std::unique_ptr<TPostgresServer> Server;
  QString Error;
  bool Tried = false;
  bool Missing = false;

  // The one instance, the server not started.
  static TSharedPostgres& Instance() {
    static TSharedPostgres shared;
    return shared;
  }
  // The instance, with the server started on the first call.
  static TSharedPostgres& Get() {
    TSharedPostgres& shared = Instance();
    if (!shared.Tried) {
      shared.Tried = true;
      shared.Missing = TPostgresServer::BinDir().isEmpty();
      if (!shared.Missing) {
        shared.Server = std::make_unique<TPostgresServer>();
        if (!shared.Server->Start(shared.Error)) shared.Server.reset();
      }
    }
    return shared;
  }
};

class TPostgresEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { TSharedPostgres::Instance().Server.reset(); }
};

// Skips (server programs not installed) or fails (server did not start)
// the calling test when there is no server; else the server.
#define MPU_REQUIRE_POSTGRES(server)                                                              \
  TPostgresServer* server = nullptr;                                                              \
  do {                                                                                            \
    TSharedPostgres& shared = TSharedPostgres::Get();                                             \
    if (shared.Missing)                                                                           \
      GTEST_SKIP() << "the PostgreSQL server programs (initdb, pg_ctl) are not installed under "  \
                      "/usr/lib/postgresql/*/bin: scripts/setup installs the package postgresql"; \
    ASSERT_TRUE(shared.Server) << "the PostgreSQL server did not start: "                         \
                               << shared.Error.toStdString();                                     \
    server = shared.Server.get();                                                                 \
  } while (false)

struct StepSpec {
  QString Group, Name, Outcome;
  std::optional<double> Number, Low, High;
  QString Unit, Limits;
  QString Value = {};  // empty: the number and unit
};

// A check's record (schema 2) with the fields the store reads.
inline QJsonObject CheckRecord(const QString& runId, const QString& serial, const QString& started,
                               const QString& outcome, const QString& station = "line-3",
                               const QString& plan = "Line 3 final test",
                               const std::vector<StepSpec>& steps = {}) {
  QJsonArray stepArray;
  for (const StepSpec& s : steps) {
    QJsonObject o{
        {"group", s.Group},
        {"name", s.Name},
        {"outcome", s.Outcome},
        {"limits", s.Limits},
        {"value",
         s.Value.isEmpty() && s.Number ? QString::number(*s.Number) + " " + s.Unit : s.Value},
        {"seconds", 0}};
    if (s.Number) o.insert("number", *s.Number);
    if (s.Low) o.insert("low", *s.Low);
    if (s.High) o.insert("high", *s.High);
    if (!s.Unit.isEmpty()) o.insert("unit", s.Unit);
    stepArray.append(o);
  }
  return QJsonObject{
      {"schema_version", 2},
      {"tool", "aldrane-mpu-cli"},
      {"run_id", runId},
      {"station_id", station},
      {"operator", "J. Tester"},
      {"dut_serial", serial.isEmpty() ? QJsonValue() : QJsonValue(serial)},
      {"plan",
       QJsonObject{{"name", plan}, {"version", "2.1"}, {"file", QJsonValue()}, {"sha256", "00"}}},
      {"started", started},
      {"finished", started},
      {"outcome", outcome},
      {"unit", serial.isEmpty() ? QJsonObject{}
                                : QJsonObject{{"serial", serial}, {"usb_serial", "USB-" + serial}}},
      {"steps", stepArray}};
}

// A store of either kind, empty, for one test.
class StoreFixture : public ::testing::TestWithParam<Backend> {
 public:
  void SetUp() override {
    if (GetParam() == Backend::Postgres) {
      MPU_REQUIRE_POSTGRES(server);
      QString error;
      const QString db = server->NewDatabase(error);
      ASSERT_FALSE(db.isEmpty()) << error.toStdString();
      url = server->Url(db);
      pg = server;
    } else {
      dir = std::filesystem::temp_directory_path() /
            ("mpu-records-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
      url = QString::fromStdString("sqlite:" + (dir / "records.sqlite").string());
    }
  }
  void TearDown() override {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  std::unique_ptr<records::TRecordStore> Open() const {
    QString urlError;
    const auto parsed = records::ParseStoreUrl(url, urlError);
    EXPECT_TRUE(parsed) << urlError.toStdString();
    if (!parsed) return nullptr;
    records::SqlError error;
    auto store = records::TRecordStore::Open(*parsed, records::TRecordStore::Access::Write, error);
    EXPECT_TRUE(store) << error.Message;
    return store;
  }

  // Adds each record, expecting it stored.
  static void AddAll(records::TRecordStore& store, const std::vector<QJsonObject>& list) {
    for (const QJsonObject& r : list) {
      records::SqlError error;
      const auto added = store.Add(r, error);
      ASSERT_TRUE(added) << error.Message << " " << r.value("run_id").toString().toStdString();
      EXPECT_EQ(*added, records::TRecordStore::Added::Stored);
    }
  }

  static std::vector<QJsonObject> Exported(records::TRecordStore& store, std::int64_t since = 0) {
    std::vector<QJsonObject> out;
    records::SqlError error;
    EXPECT_TRUE(store.Export(
        since, records::kNoLimitMs,
        [&](const QByteArray& line) {
          EXPECT_FALSE(line.contains('\n'));
          out.push_back(QJsonDocument::fromJson(line).object());
          return true;
        },
        error))
        << error.Message;
    return out;
  }

  QString url;
  TPostgresServer* pg = nullptr;
  std::filesystem::path dir;
};

}  // namespace mpu::test
