// The spool: one file per run id, private to its user, sent by a flush that
// removes what the store took or already held and keeps what it refused.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gmock/gmock.h>

#include "records/spool.h"
#include "tests/records/records_fixture.h"

namespace mpu::test {
namespace {

using ::testing::HasSubstr;

// The spool works the same for any store: SQLite is enough here.
class RecordsSpool : public StoreFixture {};

TEST_P(RecordsSpool, FlushSendsEachRunOnceAndKeepsWhatTheStoreRefuses) {
  auto store = Open();
  ASSERT_TRUE(store);
  const QString spoolDir = QString::fromStdString((dir / "spool").string());
  records::TSpool spool(spoolDir, url);
  const QJsonObject a = CheckRecord("a", "U1", "2026-12-13T08:00:00Z", "PASS");
  const QJsonObject b = CheckRecord("b", "U2", "2026-12-13T08:01:00Z", "FAIL");
  const QJsonObject c = CheckRecord("c", "U3", "2026-12-13T08:02:00Z", "PASS");
  QJsonObject noRunId = a;
  noRunId.remove("run_id");
  QString error;
  ASSERT_TRUE(spool.Put(a, error)) << error.toStdString();
  ASSERT_TRUE(spool.Put(a, error)) << error.toStdString();  // the same run waits once
  ASSERT_TRUE(spool.Put(b, error)) << error.toStdString();
  ASSERT_TRUE(spool.Put(c, error)) << error.toStdString();
  ASSERT_TRUE(spool.Put(noRunId, error))
      << error.toStdString();  // kept, though no store will take it
  EXPECT_EQ(spool.Pending().size(), 4);
  EXPECT_EQ(QFileInfo(spoolDir).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
            0);
  // A file damaged outside the tool.
  QFile broken(spoolDir + "/0000broken.json");
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("{\"run_id\": \"x\", ");
  broken.close();
  // c reached the store another way (another station, an earlier flush).
  records::SqlError storeError;
  ASSERT_TRUE(store->Add(c, storeError)) << storeError.Message;

  records::TSpool::FlushResult r = spool.Flush(*store);
  EXPECT_EQ(r.Stored, 2);
  EXPECT_EQ(r.Duplicates, 1);
  EXPECT_EQ(r.Left, 2);
  EXPECT_FALSE(r.Unreachable);
  ASSERT_EQ(r.Errors.size(), 2);
  EXPECT_THAT(r.Errors.join('\n').toStdString(), HasSubstr("0000broken.json: not JSON"));
  EXPECT_THAT(r.Errors.join('\n').toStdString(), HasSubstr("run_id: missing"));
  EXPECT_EQ(spool.Pending().size(), 2);
  EXPECT_EQ(Exported(*store).size(), 3u);
  // No temporary file is left behind.
  EXPECT_TRUE(QDir(spoolDir).entryList({".tmp-*"}, QDir::Files | QDir::Hidden).isEmpty());

  // Sent again: nothing new, nothing doubled.
  r = spool.Flush(*store);
  EXPECT_EQ(r.Stored + r.Duplicates, 0);
  EXPECT_EQ(Exported(*store).size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Sqlite, RecordsSpool, ::testing::Values(Backend::Sqlite), BackendName);

}  // namespace
}  // namespace mpu::test
