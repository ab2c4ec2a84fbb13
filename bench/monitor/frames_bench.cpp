// The Frames monitor's cost: UI-thread CPU time while packets stream in, and
// opening a capture of a million packets.
//
//   Paced/<case>          two seconds of 1,000 control frames a second
//                         (commands and answers) plus 100 metering blocks a
//                         second, recorded into the tap by a producer thread
//                         as the pipe threads do, drained by the shown
//                         widget (offscreen, 1100x700) every 100 ms; the
//                         figure is the UI thread's CPU time per second of
//                         traffic, judged against 5 % of one core (50 ms/s).
//                         <case>: FollowNewest (the table scrolls with every
//                         drain), FollowNewest1M (the same with a million
//                         rows already in the table), MeteringShown,
//                         ScrolledBack (the user reads older rows)
//   Open/MillionFrames    TFramesWidget::OpenFile of a pcapng file of
//                         1,000,000 packets (91 % control frames, 9 %
//                         metering blocks): seconds, and the memory the
//                         open took at its peak, against 2 s and 200 MB
//
// A summary prints every figure beside its limit.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QWindow>

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/common/bench_main.h"
#include "bench/common/figures_reporter.h"
#include "bench/common/ui_thread.h"
#include "capture/pcapng.h"
#include "monitor/frames_widget.h"
#include "protocol/data_packets.h"
#include "protocol/frames.h"

namespace {

using mpu::bench::ThreadCpuSeconds;
using mpu::monitor::TFramesWidget;
using Clock = std::chrono::steady_clock;

constexpr double kFramesPerSecond = 1000;
constexpr double kMeteringPerSecond = 100;
constexpr double kLimitPct = 5;
constexpr double kOpenLimitSeconds = 2;
constexpr double kOpenLimitMB = 200;
constexpr std::size_t kMillion = 1000000;

// The packets of the stream, as a unit and the program exchange them.
struct TTraffic {
  std::array<std::uint8_t, 128> Command{}, Answer{}, Health{};
  std::array<std::uint8_t, 320> Meters{};

  TTraffic() {
    const mpu::TMPUInSourceGainMessage fader{1, -10, 200};
    const auto cmd = mpu::TMPUCommandMsg::Make(mpu::MPU_OP_INSRC_FADER, fader);
    std::copy_n(cmd.Bytes().begin(), 128, Command.begin());
    const auto ans = mpu::TMPUResponseMsg::Make(mpu::MPU_OP_INSRC_FADER, fader);
    std::copy(ans.Bytes().begin(), ans.Bytes().end(), Answer.begin());
    mpu::TMPUHealthInfo h;
    h.Host_VDD120 = 12050;
    h.Host_Temp = 412;
    const auto health = mpu::TMPUResponseMsg::Make(mpu::MPU_OP_HEALTH_INFO, h);
    std::copy(health.Bytes().begin(), health.Bytes().end(), Health.begin());
    std::array<std::uint8_t, 256> block{};
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(-20 - static_cast<int>(i % 40));
    mpu::EncodeMeteringPacket(Meters, block);
  }
  // Packet n of the control stream: command, answer, ... and a health
  // answer every 50th.
  std::pair<std::uint8_t, std::span<const std::uint8_t>> Control(std::uint64_t n, std::array<std::uint8_t, 128>& buf) {
    if (n % 50 == 49) return {0x81, Health};
    buf = (n % 2 == 0) ? Command : Answer;
    buf[6] = static_cast<std::uint8_t>(n);  // the fader's value moves
    return {static_cast<std::uint8_t>(n % 2 == 0 ? 0x01 : 0x81), buf};
  }
};

struct TFixture {
  std::unique_ptr<TFramesWidget> Widget;
  std::shared_ptr<mpu::TFrameTap> Tap;
  mpu::bench::TPaintCounter Paints;
  std::string MillionFile;
};
TFixture* gFixture = nullptr;

void Flush() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

// Two seconds of traffic through the tap into the shown widget.
void Paced(benchmark::State& state, bool prefill, bool metering, bool scrolledBack) {
  TFramesWidget& w = *gFixture->Widget;
  TTraffic traffic;
  w.Clear();
  w.findChild<QCheckBox*>("chkMetering")->setChecked(metering);
  if (prefill) {
    std::array<std::uint8_t, 128> buf{};
    mpu::capture::StoredFrame f;
    f.TimeUs = 1700000000000000;
    for (std::uint64_t n = 0; n < kMillion; ++n) {
      const auto [ep, bytes] = traffic.Control(n, buf);
      f.Endpoint = ep;
      f.Event = ep == 0x01 ? 'S' : 'C';
      f.TimeUs += 900;
      w.Model().Append(f, bytes);
    }
    w.Model().Publish();
  }
  w.SetFollow(!scrolledBack);
  Flush();
  if (scrolledBack) w.View()->verticalScrollBar()->setValue(w.View()->verticalScrollBar()->maximum() / 2);
  double cpu = 0, seconds = 0;
  long paints = 0;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::thread producer([&] {
      // Every millisecond: one control frame; every tenth: a metering block.
      std::array<std::uint8_t, 128> buf{};
      auto next = Clock::now();
      for (std::uint64_t n = 0; !stop; ++n) {
        const auto [ep, bytes] = traffic.Control(n, buf);
        gFixture->Tap->Record(ep, ep == 0x01 ? 'S' : 'C', bytes, 0, 1, 5);
        if (n % 10 == 0) gFixture->Tap->Record(0x82, 'C', traffic.Meters, 0, 1, 5);
        next += std::chrono::microseconds(static_cast<long>(1e6 / kFramesPerSecond));
        std::this_thread::sleep_until(next);
      }
    });
    QEventLoop loop;
    QTimer::singleShot(2000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    const long paintsBefore = gFixture->Paints.Paints;
    const double t0 = ThreadCpuSeconds();
    loop.exec();
    cpu += ThreadCpuSeconds() - t0;
    stop = true;
    producer.join();
    paints += gFixture->Paints.Paints - paintsBefore;
    seconds += 2;
  }
  state.counters["cpu_ms_per_s"] = cpu * 1000 / seconds;
  state.counters["load_pct"] = 100 * cpu / seconds;
  state.counters["limit_pct"] = kLimitPct;
  state.counters["paints_per_s"] = static_cast<double>(paints) / seconds;
  state.counters["rows"] = w.Model().rowCount();
  state.counters["lost"] = static_cast<double>(gFixture->Tap->Dropped());
}

long ProcKb(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  return 0;
}

void OpenMillion(benchmark::State& state) {
  double seconds = 0, mb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto widget = std::make_unique<TFramesWidget>();
    widget->ShowErrorBox = [](const QString&, const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
    ::malloc_trim(0);
    const long before = ProcKb("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    state.ResumeTiming();
    const auto t0 = Clock::now();
    const bool ok = widget->OpenFile(QString::fromStdString(gFixture->MillionFile));
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    state.PauseTiming();
    mb += static_cast<double>(std::max(ProcKb("VmHWM:"), ProcKb("VmRSS:")) - before) / 1024.0;
    if (!ok || widget->Model().Store().Size() != kMillion) state.SkipWithError("the file did not open whole");
    widget.reset();
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["seconds"] = seconds / n;
  state.counters["limit_s"] = kOpenLimitSeconds;
  state.counters["peak_MB"] = mb / n;
  state.counters["limit_MB"] = kOpenLimitMB;
}

bool WriteMillionFile(const std::string& path) {
  mpu::capture::TPcapngWriter writer;
  if (!writer.Open(path)) return false;
  TTraffic traffic;
  std::array<std::uint8_t, 128> buf{};
  std::int64_t t = 1700000000000000;
  std::uint64_t control = 0;
  for (std::size_t i = 0; i < kMillion; ++i) {
    mpu::capture::UsbPacket p;
    p.TimeUs = t += 900;
    p.Bus = 1;
    p.Device = 5;
    if (i % 11 == 10) {
      p.Endpoint = 0x82;
      p.Data = traffic.Meters;
    } else {
      const auto [ep, bytes] = traffic.Control(control++, buf);
      p.Endpoint = ep;
      p.Data = bytes;
    }
    p.Event = p.Endpoint == 0x01 ? 'S' : 'C';
    p.Status = p.Event == 'S' ? mpu::capture::kStatusInProgress : 0;
    p.UrbLength = static_cast<std::uint32_t>(p.Data.size());
    if (!writer.Write(p)) return false;
  }
  return writer.Close();
}

class TReporter : public mpu::bench::TFiguresReporter {
 protected:
  void PrintSummary(const Figures& figures) override {
    std::printf("\nFrames monitor, UI thread at %.0f frames/s + %.0f metering blocks/s (limit %.0f %% of one core)\n",
                kFramesPerSecond, kMeteringPerSecond, kLimitPct);
    for (const auto& [name, c] : figures) {
      if (name.rfind("Paced/", 0) == 0)
        std::printf("  %-44s %7.2f ms/s  %6.2f %%  (limit %.0f %%)  %5.1f paints/s, %.0f rows\n", name.c_str(),
                    Value(c, "cpu_ms_per_s"), Value(c, "load_pct"), Value(c, "limit_pct"), Value(c, "paints_per_s"),
                    Value(c, "rows"));
      if (name.rfind("Open/", 0) == 0)
        std::printf("\nOpening 1,000,000 packets: %.2f s (limit %.0f s), peak %.0f MB (limit %.0f MB)\n",
                    Value(c, "seconds"), Value(c, "limit_s"), Value(c, "peak_MB"), Value(c, "limit_MB"));
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  return mpu::bench::BenchmarkMain<QApplication>(argc, argv, mpu::bench::TPlatform::Offscreen, [] {
    TFixture fixture;
    fixture.Tap = std::make_shared<mpu::TFrameTap>();
    fixture.Widget = std::make_unique<TFramesWidget>();
    fixture.Widget->resize(1100, 700);
    fixture.Widget->AttachTap(fixture.Tap);
    fixture.Widget->show();
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!(fixture.Widget->windowHandle() && fixture.Widget->windowHandle()->isExposed()) && Clock::now() < deadline)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    fixture.Widget->View()->viewport()->installEventFilter(&fixture.Paints);
    const auto dir = std::filesystem::temp_directory_path();
    fixture.MillionFile = (dir / ("mpu-frames-bench-" + std::to_string(::getpid()) + ".pcapng")).string();
    std::printf("writing %s ...\n", fixture.MillionFile.c_str());
    std::fflush(stdout);
    if (!WriteMillionFile(fixture.MillionFile)) {
      std::fprintf(stderr, "cannot write %s\n", fixture.MillionFile.c_str());
      return 1;
    }
    gFixture = &fixture;

    // Opening first, while the process holds little: its memory is its own.
    benchmark::RegisterBenchmark("Open/MillionFrames", OpenMillion)->Iterations(2)->Unit(benchmark::kMillisecond);
    auto paced = [](const char* name, bool prefill, bool metering, bool back) {
      benchmark::RegisterBenchmark(name, Paced, prefill, metering, back)->Iterations(2)->Unit(benchmark::kMillisecond);
    };
    paced("Paced/FollowNewest", false, false, false);
    paced("Paced/FollowNewest1M", true, false, false);
    paced("Paced/MeteringShown", false, true, false);
    paced("Paced/ScrolledBack", false, false, true);

    TReporter reporter;
    mpu::bench::RunBenchmarks(reporter);
    std::filesystem::remove(fixture.MillionFile);
    gFixture = nullptr;
    fixture.Widget.reset();
    return 0;
  });
}
