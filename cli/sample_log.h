// Series of timestamped samples from meters and health --watch: the file
// of --output (CSV, TSV or JSON lines) and the min / max / mean summary.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace mpu::cli {

enum class SampleFormat { Csv, Tsv, JsonLines };

// "csv", "tsv", "json-lines".
std::optional<SampleFormat> ParseSampleFormat(const std::string& text);
// Seconds of --duration: 0.1 .. 604800 (a week), as milliseconds.
std::optional<long long> ParseDurationMs(const std::string& text);

// One row per sample: the time (RFC 3339), then one column per value. A
// missing value (nullopt) is an empty field, or null in JSON.
class TSampleLog {
 public:
  // Creates or truncates the file and writes the header (CSV, TSV).
  bool Open(const QString& path, SampleFormat format, QStringList columns, QString& error);
  bool IsOpen() const { return FFile.is_open(); }
  // `extra`: fields before the values in JSON (block number, bytes).
  bool Write(const QDateTime& time, const std::vector<std::optional<double>>& values, const QJsonObject& extra = {});
  const QString& Path() const { return FPath; }

 private:
  std::string Field(const QString& text) const;

  std::ofstream FFile;
  QString FPath;
  SampleFormat FFormat = SampleFormat::Csv;
  QStringList FColumns;
};

// Minimum, maximum and mean of each column over a run.
class TSummary {
 public:
  explicit TSummary(QStringList columns);
  void Add(const std::vector<std::optional<double>>& values);
  long long Samples() const { return FSamples; }
  // "NAME  min X  max Y  mean Z UNIT" per column that had values.
  QStringList Lines(const QString& unit, int decimals) const;
  // {"samples": N, "values": {"NAME": {"min", "max", "mean", "count"}}}
  QJsonObject Json() const;

 private:
  struct Column {
    double Min = 0, Max = 0, Sum = 0;
    long long Count = 0;
  };
  QStringList FNames;
  std::vector<Column> FColumns;
  long long FSamples = 0;
};

}  // namespace mpu::cli
