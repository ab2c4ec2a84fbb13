/*
 * Works out a check record's outcome and writes the record as a JSON object, as JUnit XML, or as
 * one text line per step. Result and Count read only the step list and the Aborted flag, and both
 * writers call them, so counts and outcome agree between the two formats. Times go through
 * Rfc3339, so both formats carry the UTC offset. The run's seconds are the difference between
 * Started and Finished.
 */
#include "cli/test_record.h"

#include <QJsonArray>
#include <QSysInfo>
#include <QTimeZone>
#include <QXmlStreamWriter>

#include <algorithm>

namespace mpu::cli {

// Order matters: Aborted wins, then any error, then any failure. A record with no steps is Error,
// so an empty run never passes.
CheckRecord::Outcome CheckRecord::Result() const {
  if (Aborted) return Outcome::Aborted;
  if (Count(CheckStep::Outcome::Error) > 0 || Steps.empty()) return Outcome::Error;
  if (Count(CheckStep::Outcome::Fail) > 0) return Outcome::Fail;
  return Outcome::Pass;
}

// Counts the steps whose result equals `outcome` exactly.
int CheckRecord::Count(CheckStep::Outcome outcome) const {
  return static_cast<int>(std::count_if(Steps.begin(), Steps.end(), [&](const CheckStep& s) { return s.Result == outcome; }));
}

const char* OutcomeName(CheckStep::Outcome outcome) {
  switch (outcome) {
    case CheckStep::Outcome::Pass: return "PASS";
    case CheckStep::Outcome::Fail: return "FAIL";
    case CheckStep::Outcome::Skipped: return "SKIPPED";
    case CheckStep::Outcome::Error: return "ERROR";
  }
  // Reached only for a value outside the named enumerators, which is written as ERROR.
  return "ERROR";
}

const char* OutcomeName(CheckRecord::Outcome outcome) {
  switch (outcome) {
    case CheckRecord::Outcome::Pass: return "PASS";
    case CheckRecord::Outcome::Fail: return "FAIL";
    case CheckRecord::Outcome::Error: return "ERROR";
    case CheckRecord::Outcome::Aborted: return "ABORTED";
  }
  return "ERROR";
}

// Fixes the current local offset onto the time, so later conversions keep that offset.
QDateTime NowWithOffset() {
  const QDateTime local = QDateTime::currentDateTime();
  return local.toOffsetFromUtc(local.offsetFromUtc());
}

QString Rfc3339(const QDateTime& time) {
  if (!time.isValid()) return {};
  // A local time without its offset cannot be ordered against another
  // station's: always write the offset (Qt writes "Z" for UTC).
  const QDateTime t = time.timeSpec() == Qt::LocalTime ? time.toOffsetFromUtc(time.offsetFromUtc()) : time;
  // ISODateWithMs writes milliseconds; a time without a valid value gives an empty string above.
  return t.toString(Qt::ISODateWithMs);
}

// Optional step fields (number, unit, low, high) are written only when set, and "error" only for
// Error steps. Record text that may be empty (plan file, operator, DUT serial) is written as JSON
// null.
QJsonObject RecordJson(const CheckRecord& record) {
  QJsonArray steps;
  for (const CheckStep& s : record.Steps) {
    QJsonObject o{{"group", s.Group},
                  {"name", s.Name},
                  {"value", s.Value},
                  {"limits", s.Limits},
                  {"outcome", OutcomeName(s.Result)},
                  {"seconds", s.Seconds}};
    if (s.Number) o.insert("number", *s.Number);
    if (!s.Unit.isEmpty()) o.insert("unit", s.Unit);
    if (s.Low) o.insert("low", *s.Low);
    if (s.High) o.insert("high", *s.High);
    if (s.Result == CheckStep::Outcome::Error) o.insert("error", s.ErrorKind);
    steps.append(o);
  }
  QJsonArray attachments;
  for (const CheckAttachment& a : record.Attachments) {
    QJsonObject o{{"name", a.Name}, {"mime_type", a.MimeType}};
    if (!a.Data.isUndefined()) o.insert("data", a.Data);
    if (!a.Encoding.isEmpty()) o.insert("encoding", a.Encoding);
    if (!a.Sha256.isEmpty()) o.insert("sha256", a.Sha256);
    attachments.append(o);
  }
  const auto optional = [](const QString& s) { return s.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s); };
  QJsonObject plan{{"name", record.PlanName},
                   {"version", record.PlanVersion},
                   {"file", optional(record.PlanFile)},
                   {"sha256", record.PlanSha256}};
  // Seconds is the millisecond span divided by 1000.0, so 2750 ms gives 2.75. "station" is the
  // host name at the moment of writing, not a stored field.
  return QJsonObject{{"schema_version", kRecordSchemaVersion},
                     {"tool", "aldrane-mpu-cli"},
                     {"tool_version", record.ToolVersion},
                     {"run_id", record.RunId},
                     {"station_id", record.StationId},
                     {"station", QSysInfo::machineHostName()},
                     {"operator", optional(record.Operator)},
                     {"dut_serial", optional(record.ScannedSerial)},
                     {"plan", plan},
                     {"started", Rfc3339(record.Started)},
                     {"finished", Rfc3339(record.Finished)},
                     {"seconds", record.Started.msecsTo(record.Finished) / 1000.0},
                     {"unit", record.Unit},
                     {"steps", steps},
                     {"attachments", attachments},
                     {"passed", record.Count(CheckStep::Outcome::Pass)},
                     {"failed", record.Count(CheckStep::Outcome::Fail)},
                     {"errors", record.Count(CheckStep::Outcome::Error)},
                     {"skipped", record.Count(CheckStep::Outcome::Skipped)},
                     {"outcome", OutcomeName(record.Result())}};
}

QByteArray RecordJUnit(const CheckRecord& record) {
  QByteArray xml;
  QXmlStreamWriter w(&xml);
  w.setAutoFormatting(true);
  w.writeStartDocument();
  // The same counts go on testsuites and on its single testsuite.
  const QString tests = QString::number(record.Steps.size());
  const QString failures = QString::number(record.Count(CheckStep::Outcome::Fail));
  const QString errors = QString::number(record.Count(CheckStep::Outcome::Error));
  const QString skipped = QString::number(record.Count(CheckStep::Outcome::Skipped));
  // Three decimals, e.g. 12345 ms gives "12.345".
  const QString time = QString::number(record.Started.msecsTo(record.Finished) / 1000.0, 'f', 3);
  w.writeStartElement("testsuites");
  w.writeAttribute("name", "aldrane-mpu-cli check");
  w.writeAttribute("tests", tests);
  w.writeAttribute("failures", failures);
  w.writeAttribute("errors", errors);
  w.writeAttribute("skipped", skipped);
  w.writeAttribute("time", time);
  w.writeStartElement("testsuite");
  // One name for every unit, so that a dashboard keeps one history; the
  // unit's serial is a property.
  w.writeAttribute("name", "MPU production check");
  w.writeAttribute("tests", tests);
  w.writeAttribute("failures", failures);
  w.writeAttribute("errors", errors);
  w.writeAttribute("skipped", skipped);
  w.writeAttribute("time", time);
  w.writeAttribute("timestamp", Rfc3339(record.Started));
  w.writeAttribute("hostname", QSysInfo::machineHostName());

  w.writeStartElement("properties");
  auto property = [&](const QString& name, const QString& value) {
    w.writeStartElement("property");
    w.writeAttribute("name", name);
    w.writeAttribute("value", value);
    w.writeEndElement();
  };
  property("tool_version", record.ToolVersion);
  property("run_id", record.RunId);
  property("station_id", record.StationId);
  property("operator", record.Operator);
  property("plan", record.PlanName);
  property("plan_version", record.PlanVersion);
  property("outcome", OutcomeName(record.Result()));
  property("serial", record.Serial);
  property("dut_serial", record.ScannedSerial);
  property("board", record.Board);
  property("usb_serial", record.Unit.value("usb_serial").toString());
  // Each firmware entry of the unit identity becomes one property named by id and place. Id 7 on
  // device 0 gives "firmware.7.0"; an entry with a console gives "console" plus its number
  // instead.
  for (const QJsonValue& f : record.Unit.value("firmware").toArray()) {
    const QJsonObject o = f.toObject();
    const QString where = o.contains("console") ? QStringLiteral("console%1").arg(o["console"].toInt())
                                                : QString::number(o["device"].toInt());
    property(QStringLiteral("firmware.%1.%2").arg(o["id"].toInt()).arg(where), o["version"].toString());
  }
  w.writeEndElement();

  for (const CheckStep& s : record.Steps) {
    w.writeStartElement("testcase");
    w.writeAttribute("classname", "mpu.check." + s.Group);
    w.writeAttribute("name", s.Name);
    w.writeAttribute("time", QString::number(s.Seconds, 'f', 3));
    // The unit is added only when the value text does not already end with it: "5.02" with "V"
    // becomes "5.02 V", while "5.02 V" stays as is.
    const QString detail = "value: " + s.Value + (s.Unit.isEmpty() || s.Value.endsWith(s.Unit) ? "" : " " + s.Unit) +
                           "; limits: " + s.Limits;
    switch (s.Result) {
      case CheckStep::Outcome::Fail:
        // A measurement outside its limits: the unit is bad.
        w.writeStartElement("failure");
        w.writeAttribute("type", "limit");
        w.writeAttribute("message", detail);
        w.writeCharacters(detail);
        w.writeEndElement();
        break;
      case CheckStep::Outcome::Error:
        // Nothing was measured: no unit, no answer, Ctrl-C.
        w.writeStartElement("error");
        // An error without a kind gets the type "error"; its message is the value text alone.
        w.writeAttribute("type", s.ErrorKind.isEmpty() ? QStringLiteral("error") : s.ErrorKind);
        w.writeAttribute("message", s.Value);
        w.writeCharacters(detail);
        w.writeEndElement();
        break;
      case CheckStep::Outcome::Skipped:
        w.writeStartElement("skipped");
        // A skipped step's message is its limits text.
        w.writeAttribute("message", s.Limits);
        w.writeEndElement();
        break;
      case CheckStep::Outcome::Pass: break;
    }
    // Every test case, passed ones included, carries the detail line in system-out.
    w.writeTextElement("system-out", detail);
    w.writeEndElement();
  }
  w.writeEndElement();  // testsuite
  w.writeEndElement();  // testsuites
  w.writeEndDocument();
  return xml;
}

// Anything that is not Pass, Fail or Error is shown as SKIP.
QString StepLine(const CheckStep& s, bool colour) {
  const char* tag = s.Result == CheckStep::Outcome::Pass    ? "PASS"
                    : s.Result == CheckStep::Outcome::Fail  ? "FAIL"
                    : s.Result == CheckStep::Outcome::Error ? "ERROR"
                                                            : "SKIP";
  QString shown = QString::fromLatin1(tag);
  if (colour) {
    // ANSI colour codes: 32 green for pass, 33 yellow for skipped, 31 red for fail and error.
    const char* code = s.Result == CheckStep::Outcome::Pass ? "32" : s.Result == CheckStep::Outcome::Skipped ? "33" : "31";
    shown = QStringLiteral("\x1b[%1m%2\x1b[0m").arg(code, shown);
  }
  // The tag is padded to the width of "ERROR" as plain text, colour or not.
  shown += QString(5 - static_cast<int>(qstrlen(tag)), u' ');
  // Negative widths in QString::arg pad on the right: name to 34 characters, value to 24. Longer
  // text is not cut.
  return QStringLiteral("%1 %2  %3  [%4]").arg(shown).arg(s.Name, -34).arg(s.Value, -24).arg(s.Limits);
}

}  // namespace mpu::cli
