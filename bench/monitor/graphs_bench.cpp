// The Graphs view's cost, its memory, and `stats` over a large capture.
//
//   Live/Drawn            the Graphs widget (offscreen, canvas about
//                         1100x560) showing the last 10 minutes of 24 meters
//                         at 100 blocks/s and 10 health fields at 50 Hz
//                         (about 1.74 million points held in view), fed as
//                         the Frames monitor feeds it (every 100 ms the
//                         packets that came) and redrawn live at 30 frames/s
//                         for three seconds: the UI thread's CPU time per
//                         second, against 10 % of one core
//   Live/QtCharts         the same series drawn by a Qt Charts view (line
//                         series refilled each frame with the same min/max
//                         columns), to choose between the two
//   Memory/SeriesHour     one hour of one value at 100 Hz and at 50 Hz: the
//                         bytes its history holds beside the points it
//                         describes
//   Stats/MillionFrames   `aldrane-mpu-cli stats` (the program) over a pcapng
//                         file of 1,000,000 packets: seconds, against 2 s
//
// A summary prints every figure beside its limit.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QWindow>

#if MPU_BENCH_QT_CHARTS
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QValueAxis>
#endif

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/common/figures_reporter.h"
#include "bench/common/ui_thread.h"
#include "capture/pcapng.h"
#include "monitor/graphs_widget.h"
#include "protocol/data_packets.h"
#include "protocol/frames.h"

namespace {

using mpu::bench::ThreadCpuSeconds;
using mpu::monitor::TGraphsWidget;
using Clock = std::chrono::steady_clock;

// Each live figure is the UI thread's CPU seconds over wall seconds as a percentage: 0.2 s of CPU
// in 3 s is 6.7 %, under this 10 %.
constexpr double kLimitPct = 10;
constexpr double kStatsLimitSeconds = 2;
constexpr int kMeters = 24;
constexpr int kBlocksPerSecond = 100;
constexpr int kFieldHz = 50;
// Ten minutes in microseconds. The history preloaded in main and the time window of the Qt Charts
// view both use this span.
constexpr std::int64_t kShownUs = 600'000'000;  // 10 minutes
constexpr std::size_t kMillion = 1000000;

// These ten names become series of the Graphs widget beside the 24 meters. The summary prints
// their count through std::size.
const char* const kFields[] = {
    "MPU_OP_HEALTH_INFO.Host_VDD120",           "MPU_OP_HEALTH_INFO.Host_VDD50",
    "MPU_OP_HEALTH_INFO.Host_VDD33",            "MPU_OP_HEALTH_INFO.Host_Temp",
    "MPU_OP_HEALTH_INFO.XMOS_VDD10",            "MPU_OP_HEALTH_INFO.XMOS_VDD18",
    "MPU_OP_HEALTH_INFO.PSU_Info[0].Temperature", "MPU_OP_HEALTH_INFO.PSU_Info[0].Humidity",
    "MPU_OP_HEALTH_INFO.PSU_Info[1].Temperature", "MPU_OP_HEALTH_INFO.PSU_Info[1].Humidity",
};

// Wall-clock microseconds rather than steady time. The frames fed are stamped with it, and the Qt
// Charts window ends at it, so the two line up.
std::int64_t WallUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The packets: a metering block and a health answer whose values move.
struct TTraffic {
  // One metering block is a 4-byte header and 208 meter bytes, all first set to kMeterNoData. Each
  // meter byte is -20 - (n + m) % 40 cast to a byte, so it cycles through 40 values and shifts by
  // one per block: n = 0, m = 0 gives -20, stored as 236.
  std::vector<std::uint8_t> Block(std::int64_t n) const {
    std::vector<std::uint8_t> b(4 + 208, mpu::kMeterNoData);
    b[0] = mpu::MPU_PKT_METERING;
    b[2] = 208;
    for (int m = 0; m < 208; ++m) b[4 + static_cast<std::size_t>(m)] = static_cast<std::uint8_t>(-20 - (n + m) % 40);
    return b;
  }
  std::vector<std::uint8_t> Health(std::int64_t n) const {
    // Each field moves with n by a different modulus, so every health series changes from answer
    // to answer.
    mpu::TMPUHealthInfo h;
    h.Host_VDD120 = static_cast<std::uint16_t>(12000 + n % 97);
    h.Host_VDD50 = static_cast<std::uint16_t>(5000 + n % 31);
    h.Host_VDD33 = static_cast<std::uint16_t>(3300 + n % 17);
    h.Host_Temp = static_cast<std::uint16_t>(380 + n % 50);
    h.XMOS_VDD10 = static_cast<std::uint16_t>(1000 + n % 7);
    h.XMOS_VDD18 = static_cast<std::uint16_t>(1800 + n % 11);
    for (auto& psu : h.PSU_Info) {
      psu.Kind = 2;
      psu.Temperature = static_cast<std::int16_t>(300 + n % 60);
      psu.Humidity = static_cast<std::uint16_t>(450 + n % 40);
    }
    const auto m = mpu::TMPUResponseMsg::Make(mpu::MPU_OP_HEALTH_INFO, h, 1, 57);
    return std::vector<std::uint8_t>(m.Bytes().begin(), m.Bytes().end());
  }
};

mpu::capture::StoredFrame Frame(std::int64_t t, std::uint8_t ep, std::size_t length) {
  // Only time, endpoint and length are set; every other field keeps its default.
  mpu::capture::StoredFrame f;
  f.TimeUs = t;
  f.Endpoint = ep;
  f.Length = static_cast<std::uint32_t>(length);
  return f;
}

// Feeds [from, to) of the stream into a sink.
template <class Sink>
void Feed(std::int64_t from, std::int64_t to, std::int64_t& nextBlock, std::int64_t& nextHealth, Sink&& sink) {
  // Built once and shared by every call.
  static const TTraffic traffic;
  // 10,000 µs between blocks (100 a second) and 20,000 µs between health answers (50 Hz).
  constexpr std::int64_t blockUs = 1'000'000 / kBlocksPerSecond, healthUs = 1'000'000 / kFieldHz;
  // The cursors are references that persist between calls, so no stamp is fed twice. Stamps before
  // `from` are passed over unfed. With from = 0 and to = 100,000, blocks at 0 to 90,000 (ten) go
  // out, then health answers at 0 to 80,000 (five): all blocks of a call come before its health
  // answers.
  for (; nextBlock < to; nextBlock += blockUs) {
    if (nextBlock < from) continue;
    // Wall-clock stamps make this index large; the moduli in TTraffic keep the values in range.
    const auto b = traffic.Block(nextBlock / blockUs);
    sink(Frame(nextBlock, 0x82, b.size()), b);
  }
  for (; nextHealth < to; nextHealth += healthUs) {
    if (nextHealth < from) continue;
    const auto h = traffic.Health(nextHealth / healthUs);
    sink(Frame(nextHealth, 0x81, h.size()), h);
  }
}

struct TFixture {
  std::unique_ptr<TGraphsWidget> Graphs;
  // Stamp cursors of the two streams. main advances them through the ten minutes of history, and
  // every live run carries on from where they stopped.
  std::int64_t NextBlock = 0, NextHealth = 0;
  std::string MillionFile;
};
TFixture* gFixture = nullptr;

// Polls events for up to 5 s until the platform window is exposed. It returns quietly on timeout,
// and the run goes on unexposed.
void WaitExposed(QWidget& w) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!(w.windowHandle() && w.windowHandle()->isExposed()) && Clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Three seconds: packets every 100 ms; `frame` (when given) called at 30
// frames/s.
double RunLive(const std::function<void()>& frame, long& frames) {
  TGraphsWidget& g = *gFixture->Graphs;
  QTimer feed;
  feed.setInterval(100);
  // Stamps the cursors reach between runs lie before `fed` and are skipped, so each run adds only
  // packets from its own start.
  std::int64_t fed = WallUs();
  QObject::connect(&feed, &QTimer::timeout, [&] {
    const std::int64_t now = WallUs();
    Feed(fed, now, gFixture->NextBlock, gFixture->NextHealth,
         [&](const mpu::capture::StoredFrame& f, std::span<const std::uint8_t> b) { g.AddFrame(f, b); });
    fed = now;
  });
  QTimer paint;
  // Same interval as the widget's own redraw, so an external chart is redrawn as often as the
  // drawn view.
  paint.setInterval(TGraphsWidget::kRedrawIntervalMs);
  QObject::connect(&paint, &QTimer::timeout, [&] {
    frame();
    ++frames;
  });
  feed.start();
  // Starting the paint timer only when a frame callback exists keeps an empty std::function from
  // being called, since that would throw.
  if (frame) paint.start();
  QEventLoop loop;
  QTimer::singleShot(3000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  // Only this thread's CPU time during the three seconds is measured. Both timers die on return,
  // which disconnects their handlers.
  const double t0 = ThreadCpuSeconds();
  loop.exec();
  return ThreadCpuSeconds() - t0;
}

void LiveDrawn(benchmark::State& state) {
  TGraphsWidget& g = *gFixture->Graphs;
  QWidget* canvas = g.findChild<QWidget*>("canvasGraph");
  // The widget's own timer redraws it while live: its paints are counted.
  mpu::bench::TPaintCounter paints;
  canvas->installEventFilter(&paints);
  double cpu = 0, seconds = 0;
  long frames = 0;
  for (auto _ : state) {
    // An empty callback: the widget's own live timer does all the drawing, so the frame count
    // comes from the paint filter instead.
    cpu += RunLive({}, frames);
    seconds += 3;
  }
  frames = paints.Paints;
  canvas->removeEventFilter(&paints);
  std::uint64_t points = 0;
  const auto [from, to] = g.ViewSpan();
  // Points held in view are summed over every series within the widget's current span.
  for (const QString& name : g.SeriesNames()) points += g.SeriesOf(name)->Summary(from, to).Count;
  state.counters["cpu_ms_per_s"] = cpu * 1000 / seconds;
  state.counters["load_pct"] = 100 * cpu / seconds;
  state.counters["limit_pct"] = kLimitPct;
  state.counters["frames_per_s"] = static_cast<double>(frames) / seconds;
  state.counters["points_in_view"] = static_cast<double>(points);
  state.counters["width"] = canvas->width();
}

#if MPU_BENCH_QT_CHARTS
void LiveQtCharts(benchmark::State& state) {
  TGraphsWidget& g = *gFixture->Graphs;
  QWidget* canvas = g.findChild<QWidget*>("canvasGraph");
  const QSize size = canvas->size();
  // The Graphs widget is hidden so its own redraws add no CPU time to the chart's figure.
  g.hide();  // only the chart draws
  auto* chart = new QChart;
  chart->legend()->hide();
  QChartView view(chart);
  view.resize(size);
  view.show();
  WaitExposed(view);
  auto* x = new QValueAxis;
  auto* y = new QValueAxis;
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  std::vector<QLineSeries*> lines;
  for (int i = 0; i < g.SeriesNames().size(); ++i) {
    auto* s = new QLineSeries;
    chart->addSeries(s);
    s->attachAxis(x);
    s->attachAxis(y);
    lines.push_back(s);
  }
  // With a canvas 1100 px wide this gives 700 columns. Each column adds a min and a max point, up
  // to 1400 points a series per frame.
  const int columns = size.width() - 400;  // the plot area of the drawn view
  std::vector<mpu::capture::SeriesSpan> cols(static_cast<std::size_t>(columns));
  auto frame = [&] {
    const std::int64_t end = WallUs(), start = end - kShownUs;
    const QStringList names = g.SeriesNames();
    for (int i = 0; i < names.size(); ++i) {
      g.SeriesOf(names[i])->Columns(start, end, cols);
      QList<QPointF> points;
      points.reserve(columns * 2);
      for (int c = 0; c < columns; ++c) {
        const auto& s = cols[static_cast<std::size_t>(c)];
        // Empty columns add no points, so the line joins across gaps.
        if (s.Empty()) continue;
        // Start time of column c in seconds: with 700 columns, c = 350 is start + 300 s.
        const double t = (static_cast<double>(start) + static_cast<double>(c) * kShownUs / columns) / 1e6;
        points << QPointF(t, s.Min) << QPointF(t, s.Max);
      }
      lines[static_cast<std::size_t>(i)]->replace(points);
    }
    x->setRange(static_cast<double>(start) / 1e6, static_cast<double>(end) / 1e6);
    // A fixed y range keeps the axis from being recomputed from the data each frame.
    y->setRange(-80, 13000);
    // repaint draws at once, so the drawing cost lands in the measured thread time.
    view.repaint();
  };
  double cpu = 0, seconds = 0;
  long frames = 0;
  for (auto _ : state) {
    cpu += RunLive(frame, frames);
    seconds += 3;
  }
  state.counters["cpu_ms_per_s"] = cpu * 1000 / seconds;
  state.counters["load_pct"] = 100 * cpu / seconds;
  state.counters["limit_pct"] = kLimitPct;
  state.counters["frames_per_s"] = static_cast<double>(frames) / seconds;
  // The widget is shown again for the benchmarks that follow.
  g.show();
}
#endif

void SeriesHour(benchmark::State& state) {
  for (auto _ : state) {
    for (int hz : {100, 50}) {
      mpu::capture::TSeries s;
      const std::int64_t step = 1'000'000 / hz;
      // One hour: 360,000 samples at 100 Hz, 180,000 at 50 Hz, with a value t % 977 that keeps
      // changing.
      for (std::int64_t t = 0; t < 3600LL * 1'000'000; t += step) s.Add(t, static_cast<double>(t % 977));
      const std::string key = std::to_string(hz) + "Hz";
      // Counters are overwritten on each iteration, so they show the last run.
      state.counters["bytes_" + key] = static_cast<double>(s.MemoryBytes());
      state.counters["points_" + key] = static_cast<double>(s.PointsDescribed());
      state.counters["raw_" + key] = static_cast<double>(s.PointsHeld());
    }
  }
}

bool WriteMillionFile(const std::string& path) {
  mpu::capture::TPcapngWriter writer;
  if (!writer.Open(path)) return false;
  const TTraffic traffic;
  const auto request = mpu::TMPUCommandMsg::Make(mpu::MPU_OP_HEALTH_INFO);
  // The first 128 bytes of the request, the size of a control frame.
  const std::vector<std::uint8_t> req(request.Bytes().begin(), request.Bytes().begin() + 128);
  std::int64_t t = 1'700'000'000'000'000;
  bool ok = true;
  auto put = [&](std::uint8_t ep, std::span<const std::uint8_t> data) {
    mpu::capture::UsbPacket p;
    // Packets are spaced 900 µs apart from a fixed start time.
    p.TimeUs = t += 900;
    p.Bus = 1;
    p.Device = 5;
    p.Endpoint = ep;
    p.Data = data;
    p.Event = ep == 0x01 ? 'S' : 'C';
    p.Status = p.Event == 'S' ? mpu::capture::kStatusInProgress : 0;
    p.UrbLength = static_cast<std::uint32_t>(data.size());
    // After the first failed write, no further writes are attempted.
    ok = ok && writer.Write(p);
  };
  // Requests and answers, every tenth packet a metering block.
  for (std::size_t i = 0; i < kMillion; i += 10) {
    const auto block = traffic.Block(static_cast<std::int64_t>(i));
    const auto health = traffic.Health(static_cast<std::int64_t>(i));
    for (int k = 0; k < 4; ++k) {
      put(0x01, req);
      put(0x81, health);
    }
    put(0x82, block);
    put(0x82, block);
  }
  // Close runs before ok is checked, so the file is closed even after a failed write.
  return writer.Close() && ok;
}

void StatsMillion(benchmark::State& state) {
  double seconds = 0;
  for (auto _ : state) {
    QProcess p;
    // The time covers starting the process as well as its work.
    const auto t0 = Clock::now();
    p.start(MPU_CLI_PROGRAM, {"--json", "stats", QString::fromStdString(gFixture->MillionFile)});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) state.SkipWithError(p.readAllStandardError().constData());
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    // The JSON output must report exactly 1,000,000 packets.
    if (!p.readAllStandardOutput().contains("\"packets\":1000000")) state.SkipWithError("not every packet counted");
  }
  state.counters["seconds"] = seconds / static_cast<double>(state.iterations());
  state.counters["limit_s"] = kStatsLimitSeconds;
}

class TReporter : public mpu::bench::TFiguresReporter {
 protected:
  // Figures are picked by name prefix. Live lines add points and width only when points_in_view is
  // positive, which it is only for Live/Drawn.
  void PrintSummary(const Figures& figures) override {
    std::printf("\nGraphs: %d meters at %d blocks/s + %zu fields at %d Hz, the last 10 minutes shown, redrawn at 30 "
                "frames/s (limit %.0f %% of one core)\n",
                kMeters, kBlocksPerSecond, std::size(kFields), kFieldHz, kLimitPct);
    for (const auto& [name, c] : figures) {
      if (name.rfind("Live/", 0) == 0)
        std::printf("  %-16s %7.2f ms/s  %6.2f %%  (limit %.0f %%)  %5.1f frames/s%s\n", name.c_str(),
                    Value(c, "cpu_ms_per_s"), Value(c, "load_pct"), Value(c, "limit_pct"), Value(c, "frames_per_s"),
                    Value(c, "points_in_view") > 0
                        ? (", " + std::to_string(static_cast<long>(Value(c, "points_in_view"))) + " points in view, " +
                           std::to_string(static_cast<int>(Value(c, "width"))) + " px wide")
                              .c_str()
                        : "");
      // One line for each rate, from the counters SeriesHour keyed by "100Hz" and "50Hz".
      if (name.rfind("Memory/", 0) == 0)
        for (const char* hz : {"100Hz", "50Hz"})
          std::printf("\nOne hour of one value at %s: %.2f MB for %.0f points (%.0f as they came, the rest in min/max "
                      "buckets)",
                      hz, Value(c, std::string("bytes_") + hz) / 1e6, Value(c, std::string("points_") + hz),
                      Value(c, std::string("raw_") + hz));
      if (name.rfind("Stats/", 0) == 0)
        std::printf("\n\nstats over 1,000,000 packets: %.2f s (limit %.0f s)\n", Value(c, "seconds"),
                    Value(c, "limit_s"));
    }
    std::printf("\n");
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // QApplication takes out the arguments it handles, so only the remaining ones reach
  // benchmark::Initialize.
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  TFixture fixture;
  fixture.Graphs = std::make_unique<TGraphsWidget>();
  TGraphsWidget& g = *fixture.Graphs;
  g.resize(1400, 600);
  // Twenty-four meter series named from MeterName, then the ten health fields: 34 series in all.
  for (int m = 0; m < kMeters; ++m) g.AddSeries(QStringLiteral("METERING.\"%1\"").arg(QString::fromUtf8(mpu::MeterName(m).data(), static_cast<qsizetype>(mpu::MeterName(m).size()))));
  for (const char* f : kFields) g.AddSeries(f);
  g.SetSpanSeconds(600);
  // Ten minutes of history before the live part starts.
  const std::int64_t now = WallUs();
  // Both cursors start ten minutes back. The preload then feeds 60,000 blocks and 30,000 health
  // answers before the widget is shown.
  fixture.NextBlock = fixture.NextHealth = now - kShownUs;
  Feed(now - kShownUs, now, fixture.NextBlock, fixture.NextHealth,
       [&](const mpu::capture::StoredFrame& f, std::span<const std::uint8_t> b) { g.AddFrame(f, b); });
  g.show();
  WaitExposed(g);

  const auto dir = std::filesystem::temp_directory_path();
  // The process id keeps runs of this benchmark at the same time from sharing a file.
  fixture.MillionFile = (dir / ("mpu-stats-bench-" + std::to_string(::getpid()) + ".pcapng")).string();
  std::printf("writing %s ...\n", fixture.MillionFile.c_str());
  std::fflush(stdout);
  if (!WriteMillionFile(fixture.MillionFile)) {
    std::fprintf(stderr, "cannot write %s\n", fixture.MillionFile.c_str());
    return 1;
  }
  // Set only once the widget is exposed and the file written, as the benchmarks read it.
  gFixture = &fixture;

  benchmark::RegisterBenchmark("Live/Drawn", LiveDrawn)->Iterations(2)->Unit(benchmark::kMillisecond);
#if MPU_BENCH_QT_CHARTS
  // A single iteration of the Qt Charts run.
  benchmark::RegisterBenchmark("Live/QtCharts", LiveQtCharts)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif
  benchmark::RegisterBenchmark("Memory/SeriesHour", SeriesHour)->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Stats/MillionFrames", StatsMillion)->Iterations(2)->Unit(benchmark::kMillisecond);

  TReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The capture is removed, and the widget is destroyed before the QApplication it needs.
  std::filesystem::remove(fixture.MillionFile);
  gFixture = nullptr;
  fixture.Graphs.reset();
  return 0;
}
