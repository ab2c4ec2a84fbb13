// A test plan of the production check: which step groups run or are
// skipped, the limits and units of measurements, the firmware versions,
// board-tag fields, console list and USB speed the unit must show, and the
// audio-path steps (a meter's level inside a window while a signal is on an
// input). Plans are JSON files; the plan used without --plan is the default
// plan (plans/default.json, compiled in and shipped).
#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace mpu::cli {

// Inclusive limits of a measurement and the unit they are given in.
struct PlanLimit {
  std::optional<double> Low;
  std::optional<double> High;
  QString Unit;
};

struct PlanFirmware {
  std::uint8_t Id = 0;
  std::uint8_t Device = 0;  // the wire's device id (console N is device N - 1)
  int Console = 0;          // 1..4 for the console firmware, else 0
  unsigned Major = 0, Minor = 0, Build = 0;
  // An image file the version stands for: its SHA-256 goes into the record.
  QString File;
  QString FileSha256;
  qint64 FileSize = 0;
};

struct PlanBoardTag {
  std::uint8_t BoardId = 0;
  std::uint8_t DeviceId = 0;
  QString Board;  // as written in the plan
  QString Field;  // serial, revision, batch, manufacturer, quality
  std::optional<QString> Equals;
  std::optional<QRegularExpression> Pattern;
};

struct PlanConsole {
  QString Type;                // NONE, VESTREL, FENDRAL; empty: any
  QString Interface;           // SERIAL, LAN, USB; empty: any
  std::optional<int> Strips;   // strip count
};

struct PlanAudioPath {
  QString Name;
  int Meter = 0;  // index in the metering block
  QString MeterName;
  double LowDb = 0, HighDb = 0;
  int Blocks = 10;
};

struct TestPlan {
  // The step groups, in the order the check runs them.
  static const QStringList& Groups();

  QString Name;
  QString Version;
  QString File;    // empty for the compiled-in default
  QString Sha256;  // of the plan's bytes

  QStringList RunGroups;  // the groups that run (all when the plan names none)
  QStringList Skip;       // groups or step names recorded as skipped
  double VoltageTolerance = 0.05;
  std::map<QString, PlanLimit> Limits;  // by measurement name
  std::vector<PlanFirmware> Firmware;
  std::vector<PlanBoardTag> BoardTags;
  std::optional<std::vector<PlanConsole>> Consoles;
  QString UsbSpeed;  // low, full, high, super; empty: not checked
  int MeterBlocks = 5;
  int MeterWindowMs = 3000;
  std::vector<PlanAudioPath> AudioPath;

  bool Runs(const QString& group) const { return RunGroups.contains(group); }
  bool Skips(const QString& group, const QString& step) const { return Skip.contains(group) || Skip.contains(step); }
};

// The largest plan file read (a plan is a few kilobytes).
constexpr qint64 kMaxPlanFileSize = 1 << 20;

// The index of the meter with this name in the metering block ("PGM1 L",
// "MIC 1 pre"; case is ignored).
std::optional<int> FindMeter(const QString& name);

// The default plan's JSON text.
QByteArray DefaultPlanJson();
// Parses a plan; every unknown key, wrong type or value out of range is an
// error naming where it is. `baseDir` resolves relative firmware file names.
std::optional<TestPlan> ParseTestPlan(const QByteArray& json, const QString& baseDir, QString& error);
// Reads and parses a plan file.
std::optional<TestPlan> LoadTestPlan(const QString& path, QString& error);

}  // namespace mpu::cli
