/*
 * Parses the --output format and --duration options, writes timestamped sample rows as CSV, TSV or
 * JSON lines, and keeps per-column min, max and mean. TSampleLog pairs each value with the column
 * name at its index from Open, and Write fails until a file is open. TSummary takes the same value
 * vectors through Add and is read out as text lines or JSON.
 */
#include "cli/sample_log.h"

#include <QJsonDocument>

#include <algorithm>
#include <cmath>

#include "cli/test_record.h"

namespace mpu::cli {

std::optional<SampleFormat> ParseSampleFormat(const std::string& text) {
  if (text == "csv") return SampleFormat::Csv;
  if (text == "tsv") return SampleFormat::Tsv;
  // "jsonl" is accepted as a short form. Anything else, including other letter case, gives
  // nullopt.
  if (text == "json-lines" || text == "jsonl") return SampleFormat::JsonLines;
  return std::nullopt;
}

std::optional<long long> ParseDurationMs(const std::string& text) {
  bool ok = false;
  const double seconds = QString::fromStdString(text).toDouble(&ok);
  // Fractions are rounded to milliseconds: "1.5" gives 1500, while "0.05" and non-finite numbers
  // are rejected.
  if (!ok || !std::isfinite(seconds) || seconds < 0.1 || seconds > 604800) return std::nullopt;
  return std::llround(seconds * 1000);
}

std::string TSampleLog::Field(const QString& text) const {
  // TSV has no quoting, so tabs and line breaks turn into spaces.
  if (FFormat == SampleFormat::Tsv) {
    QString t = text;
    return t.replace('\t', ' ').replace('\n', ' ').toStdString();
  }
  // CSV: quoted when it holds a separator, a quote or a line break.
  if (!text.contains(',') && !text.contains('"') && !text.contains('\n')) return text.toStdString();
  QString t = text;
  return ("\"" + t.replace("\"", "\"\"") + "\"").toStdString();
}

bool TSampleLog::Open(const QString& path, SampleFormat format, QStringList columns, QString& error) {
  // These are stored before opening, so Path() names the file even when Open fails.
  FPath = path;
  FFormat = format;
  FColumns = std::move(columns);
  FFile.open(path.toStdString(), std::ios::out | std::ios::trunc);
  if (!FFile) {
    error = QStringLiteral("Cannot write \"%1\"").arg(path);
    return false;
  }
  if (format != SampleFormat::JsonLines) {
    const char separator = format == SampleFormat::Csv ? ',' : '\t';
    FFile << "time";
    for (const QString& c : FColumns) FFile << separator << Field(c);
    FFile << '\n';
  }
  FFile.flush();
  return static_cast<bool>(FFile);
}

bool TSampleLog::Write(const QDateTime& time, const std::vector<std::optional<double>>& values, const QJsonObject& extra) {
  if (!FFile.is_open()) return false;
  if (FFormat == SampleFormat::JsonLines) {
    QJsonObject o{{"time", Rfc3339(time)}};
    // Keys of extra follow the time. A key named "time" replaces the timestamp, and one named
    // "values" is overwritten below.
    for (auto it = extra.begin(); it != extra.end(); ++it) o.insert(it.key(), it.value());
    QJsonObject v;
    for (qsizetype i = 0; i < FColumns.size(); ++i) {
      // A values vector shorter than the columns leaves the rest null, or empty in CSV and TSV;
      // extra entries are ignored.
      const auto& value = static_cast<std::size_t>(i) < values.size() ? values[static_cast<std::size_t>(i)] : std::nullopt;
      v.insert(FColumns[i], value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null));
    }
    o.insert("values", v);
    FFile << QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString() << '\n';
  } else {
    const char separator = FFormat == SampleFormat::Csv ? ',' : '\t';
    FFile << Rfc3339(time).toStdString();
    for (qsizetype i = 0; i < FColumns.size(); ++i) {
      FFile << separator;
      const auto& value = static_cast<std::size_t>(i) < values.size() ? values[static_cast<std::size_t>(i)] : std::nullopt;
      if (value) FFile << QString::number(*value, 'g', 10).toStdString();
    }
    FFile << '\n';
  }
  FFile.flush();
  return static_cast<bool>(FFile);
}

// FNames is declared before FColumns, so it is filled first and its size can set the column count.
TSummary::TSummary(QStringList columns) : FNames(std::move(columns)), FColumns(static_cast<std::size_t>(FNames.size())) {}

void TSummary::Add(const std::vector<std::optional<double>>& values) {
  // Every call counts as a sample, even one with no values, so a column's count can fall below the
  // sample count.
  ++FSamples;
  for (std::size_t i = 0; i < FColumns.size() && i < values.size(); ++i) {
    if (!values[i]) continue;
    Column& c = FColumns[i];
    const double v = *values[i];
    // The first value seeds min and max: 3, 1, 2 give min 1, max 3 and mean 6/3 = 2.
    c.Min = c.Count == 0 ? v : std::min(c.Min, v);
    c.Max = c.Count == 0 ? v : std::max(c.Max, v);
    c.Sum += v;
    ++c.Count;
  }
}

QStringList TSummary::Lines(const QString& unit, int decimals) const {
  QStringList lines;
  int width = 0;
  for (const QString& n : FNames) width = std::max(width, static_cast<int>(n.size()));
  for (std::size_t i = 0; i < FColumns.size(); ++i) {
    const Column& c = FColumns[i];
    if (c.Count == 0) continue;
    // Numbers are right-aligned to 7 + decimals characters (9 with two decimals), and names are
    // padded to the longest.
    const auto n = [&](double v) { return QString::number(v, 'f', decimals).rightJustified(7 + decimals); };
    lines << QStringLiteral("%1  min %2  max %3  mean %4%5")
                 .arg(FNames[static_cast<qsizetype>(i)].leftJustified(width), n(c.Min), n(c.Max), n(c.Sum / c.Count),
                      unit.isEmpty() ? QString() : " " + unit);
  }
  return lines;
}

QJsonObject TSummary::Json() const {
  QJsonObject values;
  for (std::size_t i = 0; i < FColumns.size(); ++i) {
    const Column& c = FColumns[i];
    // Columns that never had a value are left out rather than shown as zero.
    if (c.Count == 0) continue;
    values.insert(FNames[static_cast<qsizetype>(i)],
                  QJsonObject{{"min", c.Min}, {"max", c.Max}, {"mean", c.Sum / c.Count}, {"count", c.Count}});
  }
  return QJsonObject{{"samples", FSamples}, {"values", values}};
}

}  // namespace mpu::cli
