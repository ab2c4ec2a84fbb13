// TStatisticsWidget: the "Statistics" view of the unit's traffic, live:
// per opcode and direction the count, rate, bytes, answer times (p50, p99,
// max), error answers and time-outs; the metering blocks' rate and
// interval jitter; each pipe's load against USB 2.0 high-speed. Reset
// starts the figures anew; Export writes them as CSV. The figures come
// from capture/traffic_stats.h, as the command line's `stats` does.
#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>
#include <span>

#include "capture/traffic_stats.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace mpu::monitor {

class TStatisticsWidget : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRefreshIntervalMs = 500;

  explicit TStatisticsWidget(QWidget* parent = nullptr);

  void AddFrame(const capture::StoredFrame& frame, std::span<const std::uint8_t> bytes);
  void Reset();
  // Shows the figures as of now (the timer does it twice a second).
  void Refresh();
  const capture::TrafficReport& Report() const { return FReport; }
  bool ExportCsv(const QString& path);

  QTableWidget* Table() const { return tblStatistics; }
  QTableWidget* Pipes() const { return tblPipes; }

  // Hooks (replaced by tests): the time now (wall clock, microseconds), a
  // file to save ("" = cancelled), an error box.
  std::function<std::int64_t()> Now;
  std::function<QString(const QString& caption)> ChooseSaveFile;
  std::function<void(const QString& title, const QString& text)> ShowErrorBox;

 private:
  void BuildControls();

  capture::TTrafficStats FStats;
  capture::TrafficReport FReport;
  QTimer FRefreshTimer;

  QPushButton* btnReset;
  QPushButton* btnExport;
  QTableWidget* tblStatistics;
  QTableWidget* tblPipes;
  QLabel* lblMetering;
};

}  // namespace mpu::monitor
