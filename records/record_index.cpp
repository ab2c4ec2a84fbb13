/*
 * Turns raw record bytes into a checked JSON object, then into a RunIndex summary, and parses the
 * --since filter into epoch milliseconds. ParseRecord runs first (size cap, JSON syntax, object
 * shape); IndexRecord then reads the required run_id, started and outcome, optional fields with
 * defaults, and the failing steps. ParseRecordTime is shared by the started and finished fields
 * and by the full-time form of ParseSince. Each refusal writes a message to `error` and returns
 * nullopt.
 */
#include "records/record_index.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace mpu::records {
namespace {

// Checks each UTF-16 unit for C0 controls (below 0x20) and DEL (0x7F).
bool HasControl(const QString& s) {
  for (const QChar c : s)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return true;
  return false;
}

// An optional text field: absent, null or of another type reads as empty
// (later layouts may give a field another form); too long is refused.
bool Text(const QJsonObject& o, const char* key, const QString& where, QString& out,
          QString& error) {
  const QJsonValue v = o.value(QLatin1String(key));
  // `out` is assigned before the length check, so on refusal it still holds the over-long text.
  out = v.isString() ? v.toString() : QString();
  if (out.size() > kMaxFieldChars) {
    error = QStringLiteral("%1%2: longer than %3 characters")
                .arg(where, QLatin1String(key))
                .arg(kMaxFieldChars);
    return false;
  }
  return true;
}

std::optional<double> Number(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  // Non-numbers and non-finite values both read as absent.
  if (!v.isDouble() || !std::isfinite(v.toDouble())) return std::nullopt;
  return v.toDouble();
}

}  // namespace

std::optional<QDateTime> ParseRecordTime(const QString& text) {
  // The pattern fixes the shape before Qt parses it: date and time to the minute, optional seconds
  // with 1 to 9 fraction digits, and an optional Z or ±hh:mm offset. For example,
  // "2026-12-13T08:00" passes with no offset. The millisecond parser is tried first, then plain
  // ISO.
  static const QRegularExpression shape(
      R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d{1,9})?)?(Z|[+-]\d{2}:\d{2})?$)");
  if (!shape.match(text).hasMatch()) return std::nullopt;
  QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!t.isValid()) t = QDateTime::fromString(text, Qt::ISODate);
  if (!t.isValid()) return std::nullopt;
  return t;
}

std::optional<QJsonObject> ParseRecord(const QByteArray& bytes, QString& error) {
  if (bytes.size() > kMaxRecordBytes) {
    // Integer division, so the stated MiB limit is rounded down.
    error = QStringLiteral("the record is larger than %1 MiB").arg(kMaxRecordBytes / (1024 * 1024));
    return std::nullopt;
  }
  QJsonParseError parse{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
  if (parse.error != QJsonParseError::NoError) {
    error = QStringLiteral("not JSON (%1 at byte %2)").arg(parse.errorString()).arg(parse.offset);
    return std::nullopt;
  }
  if (!doc.isObject()) {
    error = "not a JSON object";
    return std::nullopt;
  }
  return doc.object();
}

std::optional<RunIndex> IndexRecord(const QJsonObject& record, QString& error) {
  RunIndex r;
  const QJsonValue runId = record.value("run_id");
  if (!runId.isString() || runId.toString().isEmpty()) {
    error = "run_id: missing (every record needs its run id)";
    return std::nullopt;
  }
  r.RunId = runId.toString();
  if (r.RunId.size() > 128 || HasControl(r.RunId)) {
    error = "run_id: more than 128 characters or control characters";
    return std::nullopt;
  }

  const QJsonValue kind = record.value("kind");
  // An absent or null kind defaults to kKindCheck; any other non-string value is refused.
  if (kind.isUndefined() || kind.isNull()) {
    r.Kind = kKindCheck;
  } else if (!kind.isString() || kind.toString().isEmpty() || kind.toString().size() > 64 ||
             HasControl(kind.toString())) {
    error = "kind: must be a short text";
    return std::nullopt;
  } else {
    r.Kind = kind.toString();
  }

  const QJsonValue version = record.value("schema_version");
  if (!version.isUndefined()) {
    const double v = version.toDouble(-1);
    // The isDouble test rejects strings and other types, and the floor test rejects values such as
    // 1.5. The 1 to 1000000 range keeps the int cast in range.
    if (!version.isDouble() || v < 1 || v > 1000000 || v != std::floor(v)) {
      error = "schema_version: must be a whole number from 1";
      return std::nullopt;
    }
    r.SchemaVersion = static_cast<int>(v);
  }

  const QJsonValue started = record.value("started");
  const std::optional<QDateTime> start =
      started.isString() ? ParseRecordTime(started.toString()) : std::nullopt;
  if (!start) {
    error = "started: missing or not an RFC 3339 time";
    return std::nullopt;
  }
  r.StartedMs = start->toMSecsSinceEpoch();
  // The calendar date in the time's own offset, as yyyy-MM-dd.
  r.Day = start->date().toString(Qt::ISODate);
  // An unparsable finished time is ignored, not refused, and FinishedMs keeps its default.
  if (const QJsonValue finished = record.value("finished"); finished.isString()) {
    if (const auto end = ParseRecordTime(finished.toString()))
      r.FinishedMs = end->toMSecsSinceEpoch();
  }

  const QJsonValue outcome = record.value("outcome");
  if (!outcome.isString() || outcome.toString().isEmpty() || outcome.toString().size() > 32 ||
      HasControl(outcome.toString())) {
    error = "outcome: missing or not a short text";
    return std::nullopt;
  }
  r.Outcome = outcome.toString();

  // A plan or unit that is not an object becomes empty, so its fields read as empty text.
  const QJsonObject plan = record.value("plan").toObject();
  const QJsonObject unit = record.value("unit").toObject();
  QString unitSerial;
  if (!Text(record, "station_id", "", r.Station, error) ||
      !Text(record, "dut_serial", "", r.DutSerial, error) ||
      !Text(plan, "name", "plan.", r.PlanName, error) ||
      !Text(plan, "version", "plan.", r.PlanVersion, error) ||
      !Text(unit, "serial", "unit.", unitSerial, error) ||
      !Text(unit, "usb_serial", "unit.", r.UsbSerial, error))
    return std::nullopt;
  // Picks the first non-empty of unit.serial, dut_serial and unit.usb_serial. For example, an
  // empty unit.serial and a dut_serial of "A1" give "A1".
  r.Serial = !unitSerial.isEmpty()    ? unitSerial
             : !r.DutSerial.isEmpty() ? r.DutSerial
                                      : r.UsbSerial;

  const QJsonArray steps = record.value("steps").toArray();
  // Only the first kMaxIndexedSteps steps are scanned. Steps that are not objects have an empty
  // outcome and are skipped.
  const int count = std::min<int>(static_cast<int>(steps.size()), kMaxIndexedSteps);
  for (int i = 0; i < count; ++i) {
    const QJsonObject s = steps[i].toObject();
    const QString result = s.value("outcome").toString();
    if (result != "FAIL" && result != "ERROR") continue;
    FailedStep f;
    // The position in the full steps array, not in Failures.
    f.Index = i;
    f.Outcome = result;
    const QString where = QStringLiteral("steps[%1].").arg(i);
    if (!Text(s, "group", where, f.Group, error) || !Text(s, "name", where, f.Name, error) ||
        !Text(s, "unit", where, f.Unit, error) || !Text(s, "limits", where, f.Limits, error) ||
        !Text(s, "value", where, f.Value, error))
      return std::nullopt;
    f.Number = Number(s, "number");
    f.Low = Number(s, "low");
    f.High = Number(s, "high");
    r.Failures.push_back(std::move(f));
  }
  return r;
}

std::optional<std::int64_t> ParseSince(const QString& text, const QDateTime& now, QString& error) {
  static const QRegularExpression age(R"(^(\d{1,6})([mhdw])$)");
  static const QRegularExpression date(R"(^\d{4}-\d{2}-\d{2}$)");
  // The message is set before any parsing and stays set even on success, so callers must test the
  // return value.
  error =
      "--since takes a time (2026-12-13T08:00:00+01:00), a date (2026-12-13) or an age (90m, 12h, "
      "7d, 4w), not '" +
      text + "'";
  if (const QRegularExpressionMatch m = age.match(text); m.hasMatch()) {
    const qint64 n = m.captured(1).toLongLong();
    const QChar unit = m.captured(2)[0];
    // For example, "12h" gives 720 minutes, which is 43,200,000 ms before now. Six digits of weeks
    // still fit in qint64 milliseconds.
    const qint64 minutes = unit == 'm'   ? n
                           : unit == 'h' ? n * 60
                           : unit == 'd' ? n * 1440
                                         : n * 10080;
    return now.toMSecsSinceEpoch() - minutes * 60000;
  }
  if (date.match(text).hasMatch()) {
    const QDate d = QDate::fromString(text, Qt::ISODate);
    // Catches dates that match the pattern but do not exist, such as month 13.
    if (!d.isValid()) return std::nullopt;
    // Midnight at the start of that date, in local time.
    return QDateTime(d, QTime(0, 0)).toMSecsSinceEpoch();
  }
  // Anything else must be a full record time; its offset is honoured if it has one.
  if (const auto t = ParseRecordTime(text)) return t->toMSecsSinceEpoch();
  return std::nullopt;
}

}  // namespace mpu::records
