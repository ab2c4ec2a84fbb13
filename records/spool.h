// The local spool of one store: records that could not be stored wait
// here, one file per run id, until the store takes them (records flush, or
// the next record stored there). A file is written under a temporary name,
// synced and renamed, so a crash leaves either the whole record or none.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "records/store.h"

namespace mpu::records {

class TSpool {
 public:
  // Refused beyond this many waiting records (an outage of weeks at a busy
  // station); the record's own file (--record) still holds it then.
  static constexpr int kMaxRecords = 100000;

  // `dir`: the store's spool folder (SpoolDirFor); `storeUrl` is written
  // beside the records so that a person can tell whose they are.
  TSpool(QString dir, QString storeUrl);

  // Keeps a record (a second copy of a run id replaces the first).
  bool Put(const QJsonObject& record, QString& error);
  // The waiting records' files, oldest first.
  QStringList Pending() const;
  const QString& Dir() const { return FDir; }

  struct FlushResult {
    int Stored = 0;
    int Duplicates = 0;        // were in the store already (sent before, or by another station)
    int Left = 0;              // still waiting
    bool Unreachable = false;  // the store stopped answering: the rest waits
    QStringList Errors;        // per record, or the store's
  };
  // Sends up to `max` waiting records (all when negative) and removes each
  // one the store took or already held.
  FlushResult Flush(TRecordStore& store, int max = -1);

 private:
  QString FDir;
  QString FStoreUrl;
};

}  // namespace mpu::records
