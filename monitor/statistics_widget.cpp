/*
 * Shows the figures of a TTrafficStats in two tables and a label, and writes the same figures as
 * CSV. AddFrame only accumulates; the display changes when Refresh takes a report as of Now(),
 * which a 500 ms timer does while the widget is visible, and Reset and export do too. Cells and
 * PipeCells turn one report row into text, so the tables and the CSV get the same strings. Now,
 * ChooseSaveFile and ShowErrorBox are set in the constructor and can be replaced afterwards.
 */
#include "monitor/statistics_widget.h"

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTextStream>
#include <QVBoxLayout>

#include "capture/frame_text.h"

namespace mpu::monitor {
namespace {

// The explicit length means the view needs no terminating zero.
QString Text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

const QStringList kColumns = {"Packet",  "Dir",    "Count",  "Per s",  "Bytes",     "Answered",
                              "p50 ms",  "p99 ms", "Max ms", "Errors", "Time-outs", "Waiting"};
const QStringList kPipeColumns = {"Pipe", "Packets", "Bytes", "kB/s", "Load %", "Failed"};

// Microseconds to milliseconds with three decimals: 1500 gives "1.500".
QString Ms(double us) { return QString::number(us / 1000.0, 'f', 3); }

// The cells of a row of the packet table (empty where a figure does not apply).
QStringList Cells(const capture::PacketStats& s) {
  // Answer columns apply only to endpoint 0x01 rows that were answered or have latency samples.
  // The error count applies only to 0x81. Example: an 0x81 row reads "IN", shows its errors and
  // leaves every answer column empty. "Answered" holds the latency sample count, and the times
  // stay blank while that count is 0.
  const bool request = s.Endpoint == 0x01 && (s.Answered || s.Latency.Count > 0);
  const capture::LatencySummary& l = s.Latency;
  return {Text(s.Name),
          (s.Endpoint & 0x80) ? "IN" : "OUT",
          QString::number(s.Count),
          QString::number(s.PerSecond, 'f', 2),
          QString::number(s.Bytes),
          request ? QString::number(l.Count) : QString(),
          request && l.Count ? Ms(static_cast<double>(l.P50Us)) : QString(),
          request && l.Count ? Ms(static_cast<double>(l.P99Us)) : QString(),
          request && l.Count ? Ms(static_cast<double>(l.MaxUs)) : QString(),
          s.Endpoint == 0x81 ? QString::number(s.Errors) : QString(),
          request ? QString::number(s.TimedOut) : QString(),
          request ? QString::number(s.Waiting) : QString()};
}

QStringList PipeCells(const capture::PipeStats& p) {
  // kB/s divides by 1000, and load is shown as a percent with four decimals: 0.0123 gives
  // "1.2300".
  return {Text(capture::EndpointText(p.Endpoint)) + ((p.Endpoint & 0x80) ? " IN" : " OUT"),
          QString::number(p.Packets),
          QString::number(p.Bytes),
          QString::number(p.BytesPerSecond / 1000.0, 'f', 2),
          QString::number(p.Load * 100.0, 'f', 4),
          QString::number(p.Failed)};
}

// Repaints are held off while cells change. Items are made once per cell and then reused, and text
// is set only when it differs. setRowCount drops rows past the new count. Columns from index 2 on
// are figures and are right-aligned.
void Fill(QTableWidget* table, const std::vector<QStringList>& rows) {
  table->setUpdatesEnabled(false);
  table->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    for (int c = 0; c < rows[static_cast<std::size_t>(r)].size(); ++c) {
      QTableWidgetItem* item = table->item(r, c);
      if (!item) {
        item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        if (c >= 2) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table->setItem(r, c, item);
      }
      const QString& text = rows[static_cast<std::size_t>(r)][c];
      if (item->text() != text) item->setText(text);
    }
  }
  table->setUpdatesEnabled(true);
}

// A cell holding a comma or quote is wrapped in quotes with its quotes doubled: a"b becomes
// "a""b". Each cell is a copy, so the caller's list is left unchanged.
QString CsvLine(const QStringList& cells) {
  QStringList out;
  for (QString c : cells) {
    if (c.contains(',') || c.contains('"')) c = '"' + c.replace("\"", "\"\"") + '"';
    out << c;
  }
  return out.join(',');
}

}  // namespace

TStatisticsWidget::TStatisticsWidget(QWidget* parent) : QWidget(parent) {
  setObjectName("StatisticsWidget");
  setWindowTitle("Statistics");
  // Milliseconds times 1000: microseconds, to millisecond resolution.
  Now = [] { return QDateTime::currentMSecsSinceEpoch() * 1000; };
  ChooseSaveFile = [this](const QString& caption) {
    QFileDialog dialog(this, caption);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter("CSV (*.csv)");
    dialog.setDefaultSuffix("csv");
    dialog.selectFile("statistics.csv");
    // An empty string means the dialog was cancelled.
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                   : QString();
  };
  ShowErrorBox = [this](const QString& title, const QString& text) { QMessageBox::critical(this, title, text); };
  BuildControls();
  // The timer always runs but refreshes only while the widget is visible; the Refresh at the end
  // fills the tables at once.
  FRefreshTimer.setInterval(kRefreshIntervalMs);
  connect(&FRefreshTimer, &QTimer::timeout, this, [this] {
    if (isVisible()) Refresh();
  });
  FRefreshTimer.start();
  Refresh();
}

void TStatisticsWidget::BuildControls() {
  btnReset = new QPushButton("Reset", this);
  btnReset->setObjectName("btnReset");
  btnReset->setToolTip("Start the figures anew");
  btnExport = new QPushButton("Export...", this);
  btnExport->setObjectName("btnExport");
  btnExport->setToolTip("Save the figures as CSV");
  lblMetering = new QLabel(this);
  lblMetering->setObjectName("lblMetering");
  auto table = [this](const char* name, const QStringList& columns) {
    auto* t = new QTableWidget(0, static_cast<int>(columns.size()), this);
    t->setObjectName(name);
    t->setHorizontalHeaderLabels(columns);
    t->verticalHeader()->setVisible(false);
    t->verticalHeader()->setDefaultSectionSize(t->fontMetrics().height() + 4);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setAlternatingRowColors(true);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    t->horizontalHeader()->setStretchLastSection(true);
    return t;
  };
  tblStatistics = table("tblStatistics", kColumns);
  tblPipes = table("tblPipes", kPipeColumns);
  // The pipes table is capped at five rows plus its header.
  tblPipes->setMaximumHeight(tblPipes->verticalHeader()->defaultSectionSize() * 5 + tblPipes->horizontalHeader()->sizeHint().height() + 4);

  auto* bar = new QHBoxLayout;
  bar->addWidget(lblMetering, 1);
  bar->addWidget(btnReset);
  bar->addWidget(btnExport);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addLayout(bar);
  layout->addWidget(tblStatistics, 1);
  layout->addWidget(tblPipes);
  connect(btnReset, &QPushButton::clicked, this, &TStatisticsWidget::Reset);
  connect(btnExport, &QPushButton::clicked, this, [this] {
    const QString path = ChooseSaveFile("Export the statistics");
    // An empty path is a cancelled dialog: nothing is written.
    if (!path.isEmpty()) ExportCsv(path);
  });
}

void TStatisticsWidget::AddFrame(const capture::StoredFrame& frame, std::span<const std::uint8_t> bytes) {
  FStats.Add(frame, bytes);
}

void TStatisticsWidget::Reset() {
  FStats.Reset();
  Refresh();
}

void TStatisticsWidget::Refresh() {
  // Requests older than the answer time-out count as timed out by now.
  FReport = FStats.Report(Now());
  // The report is kept in FReport for Report() and for export.
  std::vector<QStringList> rows;
  for (const capture::PacketStats& s : FReport.Rows) rows.push_back(Cells(s));
  Fill(tblStatistics, rows);
  std::vector<QStringList> pipes;
  for (const capture::PipeStats& p : FReport.Pipes) pipes.push_back(PipeCells(p));
  Fill(tblPipes, pipes);
  const capture::MeteringStats& m = FReport.Metering;
  // With no metering blocks the interval figures are left out of the label.
  lblMetering->setText(
      m.Blocks == 0 ? QStringLiteral("%1 packets; no metering blocks").arg(FReport.Packets)
                    : QStringLiteral("%1 packets | metering: %2 blocks, %3 per s, interval %4 ms, jitter %5 ms (%6..%7)")
                          .arg(FReport.Packets)
                          .arg(m.Blocks)
                          .arg(m.PerSecond, 0, 'f', 2)
                          .arg(Ms(m.MeanIntervalUs), Ms(m.JitterUs), Ms(static_cast<double>(m.MinIntervalUs)),
                               Ms(static_cast<double>(m.MaxIntervalUs))));
}

bool TStatisticsWidget::ExportCsv(const QString& path) {
  // Refreshing first makes the file match the figures as of now.
  Refresh();
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
    ShowErrorBox(windowTitle(), QStringLiteral("%1 cannot be written: %2").arg(path, file.errorString()));
    return false;
  }
  QTextStream out(&file);
  out << CsvLine(kColumns) << '\n';
  for (const capture::PacketStats& s : FReport.Rows) out << CsvLine(Cells(s)) << '\n';
  // A blank line separates the packet, pipe and metering sections.
  out << '\n' << CsvLine(kPipeColumns) << '\n';
  for (const capture::PipeStats& p : FReport.Pipes) out << CsvLine(PipeCells(p)) << '\n';
  const capture::MeteringStats& m = FReport.Metering;
  out << '\n'
      << CsvLine({"Metering blocks", "Per s", "Interval ms", "Jitter ms", "Min ms", "Max ms"}) << '\n'
      << CsvLine({QString::number(m.Blocks), QString::number(m.PerSecond, 'f', 2), Ms(m.MeanIntervalUs), Ms(m.JitterUs),
                  Ms(static_cast<double>(m.MinIntervalUs)), Ms(static_cast<double>(m.MaxIntervalUs))})
      << '\n';
  out.flush();
  file.close();
  // Errors are checked again after close, since a failed write can surface only on flush or close.
  if (file.error() != QFileDevice::NoError) {
    ShowErrorBox(windowTitle(), QStringLiteral("%1 cannot be written: %2").arg(path, file.errorString()));
    return false;
  }
  return true;
}

}  // namespace mpu::monitor
