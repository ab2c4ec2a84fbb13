// The record of a production check, in the model of hardware-test
// frameworks: the run (id, station, operator, plan, start and end with
// their UTC offset, outcome PASS / FAIL / ERROR / ABORTED), the unit's
// identity, every measurement with its value, unit, limits and outcome, and
// attachments (the raw health report, firmware file digests). It is written
// as JSON (--record) and as JUnit XML (--junit) for test-station software.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <vector>

namespace mpu::cli {

// The JSON record's layout version. Records without one are version 1.
constexpr int kRecordSchemaVersion = 2;

struct CheckStep {
  // Error: the step could not be measured (no unit, no answer, Ctrl-C);
  // Fail: the measured value is outside its limits.
  enum class Outcome { Pass, Fail, Skipped, Error };

  QString Group;  // the plan's groups: handshake, identity, firmware, usb, consoles, power, ...
  QString Name;
  QString Value;  // as measured, as text
  std::optional<double> Number;  // the value when it is a number
  QString Unit;
  std::optional<double> Low;   // inclusive lower limit
  std::optional<double> High;  // inclusive upper limit
  QString Limits;              // the limits as text
  Outcome Result = Outcome::Pass;
  QString ErrorKind;  // for Error: no-unit, timeout, interrupted, lost, ... (the exit code's name)
  double Seconds = 0;
};

struct CheckAttachment {
  QString Name;
  QString MimeType;
  QJsonValue Data;  // a JSON value, or base64 text for bytes
  QString Encoding;  // "base64" for bytes, empty for JSON
  QString Sha256;    // of the bytes (or of the file a digest stands for)
};

struct CheckRecord {
  enum class Outcome { Pass, Fail, Error, Aborted };

  QString ToolVersion;
  QString RunId;
  QString StationId;
  QString Operator;
  QString ScannedSerial;  // --dut-serial
  QString PlanName, PlanVersion, PlanFile, PlanSha256;
  QDateTime Started;
  QDateTime Finished;
  QString Serial;    // the host board tag's serial number
  QString Board;     // the host board's name and revision
  QJsonObject Unit;  // identity: serial, board, usb_serial, board_tags, firmware
  std::vector<CheckStep> Steps;
  std::vector<CheckAttachment> Attachments;
  bool Aborted = false;  // Ctrl-C or SIGTERM ended the run

  Outcome Result() const;
  int Count(CheckStep::Outcome outcome) const;
};

const char* OutcomeName(CheckStep::Outcome outcome);  // "PASS", "FAIL", "SKIPPED", "ERROR"
const char* OutcomeName(CheckRecord::Outcome outcome);  // "PASS", "FAIL", "ERROR", "ABORTED"

// RFC 3339 with milliseconds and the UTC offset: 2024-05-06T14:03:07.250+02:00.
QString Rfc3339(const QDateTime& time);
// The current time as a QDateTime that carries its UTC offset.
QDateTime NowWithOffset();

QJsonObject RecordJson(const CheckRecord& record);
QByteArray RecordJUnit(const CheckRecord& record);
// One line of the check's text output for a step; with `colour` the
// outcome is green, red or yellow.
QString StepLine(const CheckStep& step, bool colour = false);

}  // namespace mpu::cli
