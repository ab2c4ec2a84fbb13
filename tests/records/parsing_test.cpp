// What comes in from a command line or a record before any store is
// touched: store URLs (never a password), --since times, the fields a
// record is indexed by.
#include <QDir>
#include <QJsonArray>
#include <QTimeZone>

#include <gmock/gmock.h>

#include "records/record_index.h"
#include "records/store_url.h"
#include "tests/records/records_fixture.h"

namespace mpu::test {
namespace {

using ::testing::HasSubstr;

TEST(RecordsUrl, StoreUrlsAreReadAndPasswordsRefused) {
  struct Case {
    const char* Text;
    bool Ok;
    const char* Expect;  // the URL's text when Ok, else a part of the error
  };
  // The working folder is read once here so the relative-path check at the end can build its
  // expected text. For example, run from /work, "sqlite:line.sqlite" must come back as
  // "sqlite:/work/line.sqlite".
  const QString cwd = QDir::currentPath();
  // Accepted SQLite paths come back with ".." folded away. Postgres URLs keep their text exactly,
  // query included. A password is refused wherever it sits: after a colon in the user part (even
  // an empty one), or as a query key in any case or percent-escaped spelling. Other schemes, a
  // bare file name and control characters are refused too.
  const Case cases[] = {
      {"sqlite:/var/lib/line/records.sqlite", true, "sqlite:/var/lib/line/records.sqlite"},
      {"sqlite:/a/b/../records.sqlite", true, "sqlite:/a/records.sqlite"},
      {"postgresql://writer@db.line3/records", true, "postgresql://writer@db.line3/records"},
      {"postgresql://writer@db.line3:5433/records?sslmode=require", true,
       "postgresql://writer@db.line3:5433/records?sslmode=require"},
      {"postgres:///records?host=/run/postgresql&service=line3", true,
       "postgres:///records?host=/run/postgresql&service=line3"},
      {"sqlite:", false, "needs the database file"},
      {"postgresql://writer:secret@db/records", false, "~/.pgpass"},
      {"postgresql://writer:@db/records", false, "password"},
      {"postgresql://db/records?user=w&password=secret", false, "password"},
      {"postgresql://db/records?user=w&pass%77ord=secret", false, "password"},
      {"postgresql://db/records?PASSWORD=secret", false, "password"},
      {"mysql://db/records", false, "sqlite:PATH or postgresql://"},
      {"records.sqlite", false, "sqlite:PATH or postgresql://"},
      {"sqlite:/tmp/a\nb", false, "control characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    QString error;
    // ParseStoreUrl returns an empty optional on refusal and leaves the reason in `error`, which
    // is what the failing cases match against.
    const auto url = records::ParseStoreUrl(QString::fromUtf8(c.Text), error);
    // ASSERT rather than EXPECT, so a wrong verdict stops the case before `url->Text` is read from
    // an empty optional; the parser's error is printed to show why.
    ASSERT_EQ(url.has_value(), c.Ok) << error.toStdString();
    if (c.Ok)
      EXPECT_EQ(url->Text.toStdString(), c.Expect);
    else
      EXPECT_THAT(error.toStdString(), HasSubstr(c.Expect));
  }
  // A relative SQLite path is the same store from anywhere: made absolute.
  QString error;
  EXPECT_EQ(records::ParseStoreUrl("sqlite:line.sqlite", error)->Text,
            "sqlite:" + cwd + "/line.sqlite");
}

TEST(RecordsUrl, TheStationsStoreAndSpoolLiveInItsStateFolder) {
  // Both variables are saved here and put back at the end, so later tests in the same process see
  // the environment they started with.
  const QByteArray savedState = qgetenv("XDG_STATE_HOME"), savedHome = qgetenv("HOME");
  qputenv("HOME", "/home/tester");
  qputenv("XDG_STATE_HOME", "/var/state");
  QString error;
  // An absolute XDG_STATE_HOME is used directly, with the program's folder appended.
  EXPECT_EQ(records::StateDir(error), "/var/state/aldrane-mpu-cli");
  qputenv("XDG_STATE_HOME", "relative/state");  // ignored, as the base directory rules say
  // A relative XDG_STATE_HOME is ignored, and the path falls back to HOME plus .local/state.
  EXPECT_EQ(records::StateDir(error), "/home/tester/.local/state/aldrane-mpu-cli");
  const QString state = records::StateDir(error);
  EXPECT_EQ(records::DefaultStoreUrl(state),
            "sqlite:/home/tester/.local/state/aldrane-mpu-cli/records.sqlite");
  // One spool per store, whatever the spelling of its path.
  const auto a = records::ParseStoreUrl("sqlite:/x/../line.sqlite", error);
  const auto b = records::ParseStoreUrl("sqlite:/line.sqlite", error);
  const auto c = records::ParseStoreUrl("postgresql://w@db/records", error);
  EXPECT_EQ(records::SpoolDirFor(state, *a), records::SpoolDirFor(state, *b));
  EXPECT_NE(records::SpoolDirFor(state, *a), records::SpoolDirFor(state, *c));
  EXPECT_TRUE(records::SpoolDirFor(state, *c).startsWith(state + "/spool/"));
  qunsetenv("XDG_STATE_HOME");
  qunsetenv("HOME");
  // With neither variable set there is no state folder: StateDir returns an empty string and its
  // error points the user to --store.
  EXPECT_EQ(records::StateDir(error), "");
  EXPECT_THAT(error.toStdString(), HasSubstr("--store"));
  qputenv("XDG_STATE_HOME", savedState);
  qputenv("HOME", savedHome);
}

TEST(RecordsSince, TimesDatesAndAges) {
  // A fixed `now` makes every relative case exact. For example, "90m" is n − 90 × 60000 = n −
  // 5,400,000 ms, and "4w" counts as 28 days.
  const QDateTime now = QDateTime::fromString("2026-12-13T12:00:00Z", Qt::ISODate);
  const qint64 n = now.toMSecsSinceEpoch();
  struct Case {
    const char* Text;
    std::optional<qint64> Ms;
  };
  // An explicit offset is converted to UTC: 08:00+01:00 becomes 07:00Z. Fractions of a second are
  // kept as milliseconds. A date alone means local midnight, computed here the same way, so the
  // case holds in any time zone. A missing unit, an unknown unit, a sign, a huge count, an invalid
  // month, a word or a space instead of "T" are all refused.
  const Case cases[] = {
      {"90m", n - 90 * 60000LL},
      {"12h", n - 12 * 3600000LL},
      {"7d", n - 7 * 86400000LL},
      {"4w", n - 28 * 86400000LL},
      {"2026-12-13T08:00:00+01:00",
       QDateTime::fromString("2026-12-13T07:00:00Z", Qt::ISODate).toMSecsSinceEpoch()},
      {"2026-12-13T08:00:00.250Z",
       QDateTime::fromString("2026-12-13T08:00:00Z", Qt::ISODate).toMSecsSinceEpoch() + 250},
      {"2026-12-13",
       QDateTime(QDate(2026, 12, 13), QTime(0, 0)).toMSecsSinceEpoch()},  // local midnight
      {"", std::nullopt},
      {"7", std::nullopt},
      {"7y", std::nullopt},
      {"-5d", std::nullopt},
      {"1234567d", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"yesterday", std::nullopt},
      {"2026-12-13 08:00", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    QString error;
    // Refusal is an empty optional, so comparing against `c.Ms` checks the value and the refusal
    // in one step.
    EXPECT_EQ(records::ParseSince(c.Text, now, error), c.Ms);
    if (!c.Ms) {
      // Every refusal must explain itself with the same "--since takes" wording.
      EXPECT_THAT(error.toStdString(), HasSubstr("--since takes"));
    }
  }
}

TEST(RecordsIndex, TheFieldsTheQueriesUse) {
  QJsonObject r = CheckRecord(
      "run-7", "MPU-HC-1", "2026-12-13T23:30:00-05:00", "FAIL", "line-3", "Line 3",
      {{"power", "Host +12V In", "FAIL", 11.2, 11.6, 12.4, "V", ">= 11.600 V"},
       {"power", "Host +5V", "PASS", 5.0, 4.75, 5.25, "V", "5 %"},
       {"selftest", "Self test SD-Card", "SKIPPED", {}, {}, {}, "", "skipped by the plan"},
       {"handshake", "handshake", "ERROR", {}, {}, {}, "", "answer", "no unit"}});
  QString error;
  auto index = records::IndexRecord(r, error);
  ASSERT_TRUE(index) << error.toStdString();
  EXPECT_EQ(index->Kind, "check");
  EXPECT_EQ(index->SchemaVersion, 2);
  EXPECT_EQ(index->Serial, "MPU-HC-1");
  EXPECT_EQ(index->UsbSerial, "USB-MPU-HC-1");
  EXPECT_EQ(index->Day, "2026-12-13");  // the station's own day, though it is the 14th in UTC
  // 23:30 at −05:00 is 04:30 on the 14th in UTC. StartedMs holds that instant, while Day (checked
  // above) keeps the station's date.
  EXPECT_EQ(index->StartedMs,
            QDateTime::fromString("2026-12-14T04:30:00Z", Qt::ISODate).toMSecsSinceEpoch());
  // Only the FAIL and ERROR steps are listed, never PASS or SKIPPED. Each entry keeps its position
  // in `steps`, which is why the indexes are 0 and 3.
  ASSERT_EQ(index->Failures.size(), 2u);
  EXPECT_EQ(index->Failures[0].Index, 0);
  EXPECT_EQ(index->Failures[0].Number, 11.2);
  EXPECT_EQ(index->Failures[1].Index, 3);
  EXPECT_EQ(index->Failures[1].Outcome, "ERROR");
  // The ERROR step carries no measured value, so its Number is empty rather than zero.
  EXPECT_FALSE(index->Failures[1].Number);

  // The unit: the board tag's serial, else the scanned one, else USB's.
  QJsonObject unit = r["unit"].toObject();
  // An empty tag serial counts as absent, so the scanned `dut_serial` is used. Nulling that as
  // well falls through to the USB serial.
  unit["serial"] = "";
  r["unit"] = unit;
  r["dut_serial"] = "SCANNED-1";
  EXPECT_EQ(records::IndexRecord(r, error)->Serial, "SCANNED-1");
  r["dut_serial"] = QJsonValue();
  EXPECT_EQ(records::IndexRecord(r, error)->Serial, "USB-MPU-HC-1");

  // A later layout may give a step's unit another form: read as absent.
  QJsonArray steps = r["steps"].toArray();
  QJsonObject first = steps[0].toObject();
  // A step unit given as an object is not an error: the record still indexes and the unit reads as
  // an empty string.
  first["unit"] = QJsonObject{{"text", "V"}, {"code", "V"}};
  steps[0] = first;
  r["steps"] = steps;
  index = records::IndexRecord(r, error);
  ASSERT_TRUE(index) << error.toStdString();
  EXPECT_EQ(index->Failures[0].Unit, "");
}

TEST(RecordsIndex, RecordsWithoutWhatTheStoreNeedsAreRefused) {
  const QJsonObject good = CheckRecord("run-1", "U1", "2026-12-13T08:00:00Z", "PASS");
  struct Case {
    const char* Name;
    const char* Key;
    QJsonValue Value;  // undefined: the key removed
    const char* Error;
  };
  // 1025 characters is longer than station_id is accepted at.
  const QString longText(1025, 'x');
  const Case cases[] = {
      {"no run id", "run_id", QJsonValue(QJsonValue::Undefined), "run_id"},
      {"empty run id", "run_id", "", "run_id"},
      {"run id with a newline", "run_id", "a\nb", "run_id"},
      {"run id too long", "run_id", QString(129, 'r'), "run_id"},
      {"run id a number", "run_id", 7, "run_id"},
      {"no start", "started", QJsonValue(QJsonValue::Undefined), "started"},
      {"start not a time", "started", "yesterday", "started"},
      {"start without a date", "started", "08:00:00Z", "started"},
      {"no outcome", "outcome", QJsonValue(QJsonValue::Undefined), "outcome"},
      {"outcome a number", "outcome", 1, "outcome"},
      {"empty kind", "kind", "", "kind"},
      {"schema version as text", "schema_version", "3", "schema_version"},
      {"schema version 0", "schema_version", 0, "schema_version"},
      {"schema version 2.5", "schema_version", 2.5, "schema_version"},
      {"station too long", "station_id", longText, "station_id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from a fresh copy of `good`, so exactly one key differs from an acceptable
    // record.
    QJsonObject r = good;
    // An undefined value means the key is removed; anything else replaces it, whatever its type.
    if (c.Value.isUndefined())
      r.remove(c.Key);
    else
      r.insert(c.Key, c.Value);
    QString error;
    EXPECT_FALSE(records::IndexRecord(r, error));
    EXPECT_THAT(error.toStdString(), HasSubstr(c.Error));
  }
  QString error;
  // A top-level array, truncated JSON and input one byte over kMaxRecordBytes (even if all blanks)
  // are all refused by ParseRecord.
  EXPECT_FALSE(records::ParseRecord("[1, 2]", error));
  EXPECT_FALSE(records::ParseRecord("{\"run_id\": ", error));
  EXPECT_FALSE(records::ParseRecord(QByteArray(records::kMaxRecordBytes + 1, ' '), error));
  // The unchanged record still indexes, so every refusal above comes from the one key each case
  // altered.
  EXPECT_TRUE(records::IndexRecord(good, error));
}

}  // namespace
}  // namespace mpu::test
