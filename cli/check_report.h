// The record of a production check: each step a named measurement with its
// value, its limits and its outcome; the unit's identity and the time. It
// is written as JSON (--record) and as JUnit XML (--junit) for test-station
// software.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace mpu::cli {

struct CheckStep {
  enum class Outcome { Pass, Fail, Skipped };

  QString Group;  // handshake, identity, firmware, power, host, environment, selftest, audioboard, metering
  QString Name;
  QString Value;  // as measured, as text
  std::optional<double> Number;  // the value when it is a number
  QString Unit;
  std::optional<double> Low;   // inclusive lower limit
  std::optional<double> High;  // inclusive upper limit
  QString Limits;              // the limits as text
  Outcome Result = Outcome::Pass;
  double Seconds = 0;
};

struct CheckRecord {
  QString ToolVersion;
  QDateTime Started;
  QDateTime Finished;
  QString Serial;         // the host board tag's serial number
  QString Board;          // the host board's name and revision
  QJsonObject Unit;       // identity: serial, board, usb_serial, board_tags, firmware
  std::vector<CheckStep> Steps;

  bool Passed() const;
  int Count(CheckStep::Outcome outcome) const;
};

const char* OutcomeName(CheckStep::Outcome outcome);  // "pass", "fail", "skipped"

QJsonObject RecordJson(const CheckRecord& record);
QByteArray RecordJUnit(const CheckRecord& record);
// One line of the check's text output for a step.
QString StepLine(const CheckStep& step);

}  // namespace mpu::cli
