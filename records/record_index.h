// What the store reads from a record: the few fields its queries select and
// group by (the run id, the unit, the station, the plan, when, the outcome)
// and the steps that did not pass. The record itself is kept whole as JSON;
// fields this code does not know are kept, never refused, so records of
// later layouts store as they are.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mpu::records {

// A record larger than this is refused (a check's record is some tens of
// kilobytes).
constexpr qsizetype kMaxRecordBytes = 16 * 1024 * 1024;
// Steps beyond this many are not indexed (the record keeps them all).
constexpr int kMaxIndexedSteps = 10000;
// The longest text of an indexed field (ids, names, serials, limits).
constexpr int kMaxFieldChars = 1024;

// The record kinds the tool writes: the production check (records without
// a "kind" are checks), a firmware download and a snapshot apply.
inline constexpr const char* kKindCheck = "check";
inline constexpr const char* kKindFirmware = "firmware-download";
inline constexpr const char* kKindSnapshot = "snapshot-apply";

// A step whose outcome is FAIL or ERROR.
struct FailedStep {
  int Index = 0;  // its place in the record's steps
  QString Group, Name, Outcome, Unit, Limits, Value;
  std::optional<double> Number, Low, High;
};

struct RunIndex {
  QString RunId;
  QString Kind;
  int SchemaVersion = 1;
  QString Station;
  QString PlanName, PlanVersion;
  // The unit: the host board's serial, else the scanned one, else the USB
  // serial; empty when the run never saw a unit.
  QString Serial;
  QString UsbSerial, DutSerial;
  std::int64_t StartedMs = 0;  // UTC, milliseconds since 1970
  std::optional<std::int64_t> FinishedMs;
  QString Day;  // YYYY-MM-DD of the start, in the station's own time zone
  QString Outcome;
  std::vector<FailedStep> Failures;
};

// Reads the indexed fields; refuses (with the reason in `error`) a record
// without a run id, a start time or an outcome, or with a field of the
// wrong type or too long.
std::optional<RunIndex> IndexRecord(const QJsonObject& record, QString& error);

// Parses record bytes (one JSON object, at most kMaxRecordBytes).
std::optional<QJsonObject> ParseRecord(const QByteArray& bytes, QString& error);

// An RFC 3339 time (with or without milliseconds and offset; none means
// local time) as it is written in records.
std::optional<QDateTime> ParseRecordTime(const QString& text);

// A query's --since: an RFC 3339 time, a date (local midnight), or an age
// before `now` ("90m", "12h", "7d", "4w"). Milliseconds since 1970 (UTC).
std::optional<std::int64_t> ParseSince(const QString& text, const QDateTime& now, QString& error);

}  // namespace mpu::records
