// records: the records store on the command line (queries, the report, the
// spool), and what check, firmware download and snapshot apply call to
// keep their record there with --store URL.
#pragma once

#include <QJsonObject>
#include <QJsonValue>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "cli/commands.h"

namespace mpu::cli {

int RunRecords(TCommandContext& ctx);

// --store URL: a usage error (exit code 2, nothing sent) when it is not a
// store URL or holds a password; nullopt when it is fine or not given.
std::optional<int> CheckStoreOption(const TCommandContext& ctx);

// Keeps `record` in the store of --store (nothing without the option): it
// is stored, or, when the store cannot take it, written to the store's
// spool for `records flush`. A record neither stored nor spooled is said on
// standard error and in the log; the command's outcome and exit code stay
// as they are. The result, for --json output: null without --store, else
// {"url", "stored", "duplicate", "spooled", "spool", "error"}.
QJsonValue StoreRunRecord(const TCommandContext& ctx, const QJsonObject& record);

// The command-specific part of the records of firmware download (what was
// sent and programmed, as the command reported it) and snapshot apply (the
// file and how many settings it changes).
QJsonObject FirmwareRecordDetails(const TCommandContext& ctx, const QJsonObject& result);
QJsonObject SnapshotRecordDetails(const TCommandContext& ctx, const QJsonObject& facts);

// The record of a command that writes none of its own, for --store:
// firmware download and snapshot apply. Made before the command runs (its
// run id and start), it follows the command's error lines on standard
// error and is stored by Finish with the exit code and what the command
// reports. Does nothing without --store.
class TCommandRecord {
 public:
  TCommandRecord(TCommandContext& ctx, const char* kind);
  ~TCommandRecord();
  TCommandRecord(const TCommandRecord&) = delete;
  TCommandRecord& operator=(const TCommandRecord&) = delete;

  // Stores the record (unless the command refused its command line, exit
  // code 2, when nothing was sent) and returns `code`. `unit`: the unit's
  // serial and USB serial as far as the command learnt them; `details`: the
  // command's own fields, under the record's kind-specific key.
  int Finish(int code, const QJsonObject& unit, const char* detailsKey, const QJsonObject& details);

 private:
  class TTee;
  TCommandContext& Ctx;
  const char* FKind;
  QJsonObject FRecord;
  std::unique_ptr<TTee> FTee;
  std::ostream* FErr = nullptr;
};

}  // namespace mpu::cli
