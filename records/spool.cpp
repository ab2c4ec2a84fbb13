/*
 * Keeps records that a store could not take as files in a per-store folder and replays them into a
 * TRecordStore later. Put names each file by a hash of the record's run_id, or of its whole JSON
 * when it has none, so spooling the same run again overwrites one file. It also writes a "store"
 * file with the store URL once, and refuses new names beyond kMaxRecords. Every file goes through
 * WriteDurably: a private temporary name, a full write, fsync, rename, then an fsync of the
 * folder. Flush reads Pending oldest first, adds each record and deletes each file the store took
 * or already held; once the store is unreachable, nothing more is sent.
 */
#include "records/spool.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "records/record_index.h"

namespace mpu::records {
namespace {

// Reads errno, so it must be called before any other call that could change it.
QString SystemError() {
  return QString::fromLocal8Bit(std::strerror(errno));
}

// Writes `bytes` to `path` so that the path holds either nothing or all of
// it, also after a crash or a power cut.
bool WriteDurably(const QString& path, const QByteArray& bytes, QString& error) {
  const QString dir = QFileInfo(path).absolutePath();
  // The temporary file sits in the target's folder so the rename stays within one filesystem; the
  // pid and a random 64-bit hex value keep concurrent writers apart, and the leading dot keeps the
  // file out of Pending.
  const QString temporary = dir + QStringLiteral("/.tmp-%1-%2")
                                      .arg(::getpid())
                                      .arg(QRandomGenerator::global()->generate64(), 0, 16);
  const QByteArray tmp = QFile::encodeName(temporary);
  // O_EXCL fails instead of reusing an existing file; mode 0600 limits it to the owner.
  const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = temporary + ": " + SystemError();
    return false;
  }
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
    // An interrupted write is retried and a short write continues from `done`; a zero or failed
    // write ends the loop with `done` short, which makes `written` false.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  // The data is synced before the rename, so the final name never points at a file whose bytes are
  // not yet on disk.
  const bool written = done == bytes.size() && ::fsync(fd) == 0;
  if (!written) error = temporary + ": " + SystemError();
  ::close(fd);
  if (!written || ::rename(tmp.constData(), QFile::encodeName(path).constData()) != 0) {
    // A failed write already set the message for the temporary path; only a failed rename reports
    // against the target path. The temporary file is removed in both cases.
    if (written) error = path + ": " + SystemError();
    ::unlink(tmp.constData());
    return false;
  }
  // Syncing the folder makes the rename itself durable; if the folder cannot be opened, the call
  // still succeeds because the file is already in place.
  const int dirFd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

}  // namespace

TSpool::TSpool(QString dir, QString storeUrl)
    : FDir(std::move(dir)), FStoreUrl(std::move(storeUrl)) {}

bool TSpool::Put(const QJsonObject& record, QString& error) {
  // mkpath also succeeds when the folder already exists.
  if (!QDir().mkpath(FDir)) {
    error = "cannot create the spool folder " + FDir;
    return false;
  }
  QFile::setPermissions(FDir,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const QByteArray json = QJsonDocument(record).toJson(QJsonDocument::Compact);
  // Named by the run id, so that a record spooled twice waits once.
  const QJsonValue runId = record.value("run_id");
  // Without a non-empty string run_id, the compact JSON is hashed, so only byte-identical records
  // share a file.
  const QByteArray key =
      runId.isString() && !runId.toString().isEmpty() ? runId.toString().toUtf8() : json;
  const QString name =
      QString::fromLatin1(
          QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32)) +
      ".json";
  const QString path = QDir(FDir).filePath(name);
  // The cap applies only to a new name: a record replacing its own file is accepted even when the
  // spool is full. Every Put lists the whole folder to count.
  if (!QFileInfo::exists(path) && Pending().size() >= kMaxRecords) {
    error = QStringLiteral("the spool %1 holds %2 records already: send them first (records flush)")
                .arg(FDir, QString::number(kMaxRecords));
    return false;
  }
  const QString urlFile = QDir(FDir).filePath("store");
  // Written only when missing and with errors ignored, so the first URL stays. The name has no
  // .json suffix, so Pending skips it.
  if (!QFileInfo::exists(urlFile)) {
    QString ignored;
    WriteDurably(urlFile, FStoreUrl.toUtf8() + '\n', ignored);
  }
  return WriteDurably(path, json, error);
}

QStringList TSpool::Pending() const {
  QStringList files;
  // QDir::Time sorts newest first, and Reversed turns that into oldest first by modification time.
  const QFileInfoList entries =
      QDir(FDir).entryInfoList({"*.json"}, QDir::Files | QDir::Hidden, QDir::Time | QDir::Reversed);
  for (const QFileInfo& f : entries)
    if (!f.fileName().startsWith('.')) files << f.absoluteFilePath();
  return files;
}

TSpool::FlushResult TSpool::Flush(TRecordStore& store, int max) {
  FlushResult result;
  const QStringList files = Pending();
  int tried = 0;
  for (const QString& path : files) {
    // After the store became unreachable, or once `max` files were tried, the remaining files are
    // only counted as Left. `max` counts attempts, not successes.
    if (result.Unreachable || (max >= 0 && tried >= max)) {
      ++result.Left;
      continue;
    }
    ++tried;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      // Another flush took it meanwhile.
      if (!file.exists()) continue;
      result.Errors << path + ": " + file.errorString();
      ++result.Left;
      continue;
    }
    // The size is checked before readAll, so an oversized file is never read into memory; it stays
    // on disk and is reported again at every flush.
    if (file.size() > kMaxRecordBytes) {
      result.Errors << path + ": larger than a record may be";
      ++result.Left;
      continue;
    }
    QString invalid;
    const std::optional<QJsonObject> record = ParseRecord(file.readAll(), invalid);
    file.close();
    if (!record) {
      result.Errors << path + ": " + invalid;
      ++result.Left;
      continue;
    }
    SqlError error;
    const std::optional<TRecordStore::Added> added = store.Add(*record, error);
    if (!added) {
      result.Errors << path + ": " + QString::fromStdString(error.Message);
      // A refusal leaves Unreachable false and the loop goes on to the next file; only an
      // unreachable store stops the sending.
      result.Unreachable = error.Unreachable;
      ++result.Left;
      continue;
    }
    (*added == TRecordStore::Added::Stored ? result.Stored : result.Duplicates) += 1;
    // The file is removed only after the store answered Stored or Duplicate. If the process dies
    // before this line, the next flush sends the record again and gets Duplicate.
    QFile::remove(path);
  }
  return result;
}

}  // namespace mpu::records
