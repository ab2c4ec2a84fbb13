/*
 * Judges a production check record from its steps and writes it three ways: a JSON object with
 * per-step detail and totals, a JUnit XML document with one testcase per step, and one fixed-width
 * text line per step. Both writers take their verdict and counts from Passed and Count, so the
 * JSON outcome and the JUnit failure count agree. Run time comes from Started and Finished, and
 * step time from each step's Seconds.
 */
#include "cli/check_report.h"

#include <QJsonArray>
#include <QSysInfo>
#include <QXmlStreamWriter>

#include <algorithm>

namespace mpu::cli {

// A record with no steps fails, since nothing was shown to pass. Skipped steps never fail a
// record.
bool CheckRecord::Passed() const {
  return !Steps.empty() && Count(CheckStep::Outcome::Fail) == 0;
}

int CheckRecord::Count(CheckStep::Outcome outcome) const {
  return static_cast<int>(std::count_if(Steps.begin(), Steps.end(), [&](const CheckStep& s) { return s.Result == outcome; }));
}

const char* OutcomeName(CheckStep::Outcome outcome) {
  switch (outcome) {
    case CheckStep::Outcome::Pass: return "pass";
    case CheckStep::Outcome::Fail: return "fail";
    case CheckStep::Outcome::Skipped: return "skipped";
  }
  // Reached only for a value outside the three enumerators, which is then reported as a failure
  // rather than running off the end.
  return "fail";
}

QJsonObject RecordJson(const CheckRecord& record) {
  QJsonArray steps;
  for (const CheckStep& s : record.Steps) {
    QJsonObject o{{"group", s.Group},
                  {"name", s.Name},
                  {"value", s.Value},
                  {"limits", s.Limits},
                  {"outcome", OutcomeName(s.Result)},
                  {"seconds", s.Seconds}};
    // Optional details are written only when present, so a reader can tell a missing limit from a
    // zero one.
    if (s.Number) o.insert("number", *s.Number);
    if (!s.Unit.isEmpty()) o.insert("unit", s.Unit);
    if (s.Low) o.insert("low", *s.Low);
    if (s.High) o.insert("high", *s.High);
    steps.append(o);
  }
  return QJsonObject{{"tool", "aldrane-mpu-cli"},
                     {"tool_version", record.ToolVersion},
                     {"started", record.Started.toString(Qt::ISODateWithMs)},
                     {"finished", record.Finished.toString(Qt::ISODateWithMs)},
                     {"seconds", record.Started.msecsTo(record.Finished) / 1000.0},
                     {"station", QSysInfo::machineHostName()},
                     {"unit", record.Unit},
                     {"steps", steps},
                     {"passed", record.Count(CheckStep::Outcome::Pass)},
                     {"failed", record.Count(CheckStep::Outcome::Fail)},
                     {"skipped", record.Count(CheckStep::Outcome::Skipped)},
                     {"outcome", record.Passed() ? "pass" : "fail"}};
}

QByteArray RecordJUnit(const CheckRecord& record) {
  QByteArray xml;
  QXmlStreamWriter w(&xml);
  w.setAutoFormatting(true);
  w.writeStartDocument();
  // The same counts go on both testsuites and testsuite. errors is always "0" because each
  // non-passing step is reported as a failure or a skip.
  const QString tests = QString::number(record.Steps.size());
  const QString failures = QString::number(record.Count(CheckStep::Outcome::Fail));
  const QString skipped = QString::number(record.Count(CheckStep::Outcome::Skipped));
  // Three decimals in fixed notation: 2500 ms prints as "2.500".
  const QString time = QString::number(record.Started.msecsTo(record.Finished) / 1000.0, 'f', 3);
  const QString stamp = record.Started.toString(Qt::ISODate);
  w.writeStartElement("testsuites");
  w.writeAttribute("name", "aldrane-mpu-cli check");
  w.writeAttribute("tests", tests);
  w.writeAttribute("failures", failures);
  w.writeAttribute("errors", "0");
  w.writeAttribute("skipped", skipped);
  w.writeAttribute("time", time);
  w.writeStartElement("testsuite");
  // An empty serial leaves the plain suite name. Otherwise the name becomes the suite name, a
  // space and the serial.
  w.writeAttribute("name", "MPU production check" + (record.Serial.isEmpty() ? QString() : " " + record.Serial));
  w.writeAttribute("tests", tests);
  w.writeAttribute("failures", failures);
  w.writeAttribute("errors", "0");
  w.writeAttribute("skipped", skipped);
  w.writeAttribute("time", time);
  w.writeAttribute("timestamp", stamp);
  w.writeAttribute("hostname", QSysInfo::machineHostName());

  w.writeStartElement("properties");
  // Each property is an empty element with name and value attributes.
  auto property = [&](const QString& name, const QString& value) {
    w.writeStartElement("property");
    w.writeAttribute("name", name);
    w.writeAttribute("value", value);
    w.writeEndElement();
  };
  property("tool_version", record.ToolVersion);
  property("serial", record.Serial);
  property("board", record.Board);
  // A missing key in Unit gives an empty string, since toString on an undefined QJsonValue returns
  // one.
  property("usb_serial", record.Unit.value("usb_serial").toString());
  // Each firmware entry becomes "firmware.ID.DEVICE": id 65, device 2 gives "firmware.65.2". With
  // no "firmware" array, no such properties are written.
  for (const QJsonValue& f : record.Unit.value("firmware").toArray()) {
    const QJsonObject o = f.toObject();
    property(QStringLiteral("firmware.%1.%2").arg(o["id"].toInt()).arg(o["device"].toInt()), o["version"].toString());
  }
  w.writeEndElement();

  for (const CheckStep& s : record.Steps) {
    w.writeStartElement("testcase");
    w.writeAttribute("classname", "mpu.check." + s.Group);
    w.writeAttribute("name", s.Name);
    w.writeAttribute("time", QString::number(s.Seconds, 'f', 3));
    // The unit is appended only when the value does not already end with it. Value "3.3" with unit
    // "V" gives "value: 3.3 V; limits: …", and value "3.3 V" stays as it is.
    const QString detail = "value: " + s.Value + (s.Unit.isEmpty() || s.Value.endsWith(s.Unit) ? "" : " " + s.Unit) +
                           "; limits: " + s.Limits;
    if (s.Result == CheckStep::Outcome::Fail) {
      w.writeStartElement("failure");
      w.writeAttribute("type", "limit");
      w.writeAttribute("message", detail);
      w.writeCharacters(detail);
      w.writeEndElement();
    } else if (s.Result == CheckStep::Outcome::Skipped) {
      w.writeStartElement("skipped");
      w.writeAttribute("message", s.Limits);
      w.writeEndElement();
    }
    // Every testcase, passed or not, also carries the detail text as system-out.
    w.writeTextElement("system-out", detail);
    w.writeEndElement();
  }
  w.writeEndElement();  // testsuite
  w.writeEndElement();  // testsuites
  w.writeEndDocument();
  return xml;
}

QString StepLine(const CheckStep& s) {
  // Any outcome that is neither Pass nor Fail prints as SKIP.
  const char* tag = s.Result == CheckStep::Outcome::Pass ? "PASS" : s.Result == CheckStep::Outcome::Fail ? "FAIL" : "SKIP";
  // Negative field widths left-align and pad the name to 34 and the value to 24 characters.
  // Columns line up unless a value is longer.
  return QStringLiteral("%1  %2  %3  [%4]").arg(tag).arg(s.Name, -34).arg(s.Value, -24).arg(s.Limits);
}

}  // namespace mpu::cli
