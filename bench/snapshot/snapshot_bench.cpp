// Unit snapshots against the simulated MPU, through the simulated USB
// driver, on a Qt event loop as in the program.
//
//   Snapshot/TakeWhole   every family read from the unit (the requests sent
//                        in chunks with a marker each, every answer decoded);
//                        printed beside its request count at one request per
//                        125 us microframe, the bus round trip
//   Snapshot/Diff        two whole snapshots compared (one setting of every
//                        family differs), and the rows the window shows;
//                        printed beside one 60 Hz frame of the UI thread
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "bench/common/bench_main.h"
#include "bench/common/event_waiter.h"
#include "bench/common/figures_reporter.h"
#include "device/aldrane_mpu.h"
#include "simulator/simulated_mpu.h"
#include "snapshot/catalogue.h"
#include "snapshot/diff.h"
#include "snapshot/unit_snapshot.h"
#include "usb/simulated_driver.h"

namespace {

using mpu::TAldraneMPU;
namespace snap = mpu::snapshot;

// Used to derive limit_s: 4,000 requests at one per microframe would take 0.5 s.
constexpr double kMicroframeS = 125e-6;
// About 16.67 ms.
constexpr double kUiFrameMs = 1000.0 / 60;

using mpu::bench::TWaiter;

// Shared by both benchmarks through gRig. Taker is non-null only while Take runs, so responses
// reach the current taker and no other.
struct TRig {
  std::shared_ptr<mpu::sim::SimulatedMpu> Unit;
  std::shared_ptr<mpu::usb::SimulatedDriver> Driver;
  std::unique_ptr<TAldraneMPU> Mpu;
  snap::TSnapshotTaker* Taker = nullptr;
};
TRig* gRig = nullptr;

// Builds the chain simulated unit, driver, component, and waits up to 5 s for the opened status.
bool OpenRig(TRig& rig) {
  mpu::sim::SimulatorConfig config;
  // Meters arrive every 40 ms, so snapshot answers share the link with meter traffic.
  config.MeteringInterval = std::chrono::milliseconds(40);  // meters flow as in the program
  rig.Unit = std::make_shared<mpu::sim::SimulatedMpu>(config);
  rig.Driver = std::make_shared<mpu::usb::SimulatedDriver>(rig.Unit);
  rig.Mpu = std::make_unique<TAldraneMPU>(rig.Driver);
  rig.Mpu->SetActive(true);
  // The handler captures rig by reference, so the rig must outlive the component's activity.
  rig.Mpu->OnReceiveResponse = [&rig](TAldraneMPU&, const mpu::TMPUResponseMsg& frame) {
    if (rig.Taker) rig.Taker->Feed(frame);
  };
  TWaiter opened;
  rig.Mpu->OnConnectionStatusChange = [&](TAldraneMPU&, mpu::TMPUConnectionStatus s) {
    if (s == mpu::csOpened) opened.Done();
  };
  if (!rig.Mpu->Connect() || !opened.Wait(5000)) {
    std::fprintf(stderr, "the simulated MPU did not open (error 0x%x)\n", rig.Mpu->LastError());
    return false;
  }
  // Cleared so the handler no longer refers to the local waiter once it goes out of scope.
  rig.Mpu->OnConnectionStatusChange = nullptr;
  return true;
}

// One whole snapshot; its request count in `requests`.
std::optional<snap::Snapshot> Take(std::size_t& requests) {
  snap::TSnapshotTaker taker(*gRig->Mpu, snap::RunnerOptions{});
  TWaiter done;
  // Keeps the last reported total as the snapshot's request count.
  taker.OnProgress = [&requests](std::size_t, std::size_t total, snap::Step) { requests = total; };
  taker.OnFinished = [&done](const snap::Snapshot&) { done.Done(); };
  // Set before Start so the first answers are fed to this taker. Reset after the wait, because the
  // taker dies when Take returns.
  gRig->Taker = &taker;
  const bool ok = taker.Start() && done.Wait(30000);
  gRig->Taker = nullptr;
  // A timeout, a failed Start or an incomplete snapshot gives nullopt.
  if (!ok || !taker.Result().Complete()) return std::nullopt;
  return taker.Result();
}

void TakeWhole(benchmark::State& state) {
  std::size_t requests = 0;
  for (auto _ : state) {
    if (!Take(requests)) {
      state.SkipWithError("the snapshot did not complete");
      return;
    }
  }
  state.counters["requests"] = static_cast<double>(requests);
  // A value of 1 as an iteration-invariant rate is iterations per second. kInvert turns it into
  // seconds per snapshot: 10 snapshots in 2 s give 0.2 s.
  state.counters["s_per_snapshot"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  // The request count times 125 us.
  state.counters["limit_s"] = static_cast<double>(requests) * kMicroframeS;
}

// The snapshots are taken once, outside the loop, so only Diff and CompareRows are timed.
void DiffTwo(benchmark::State& state) {
  std::size_t requests = 0;
  const auto a = Take(requests);
  if (!a) {
    state.SkipWithError("the snapshot did not complete");
    return;
  }
  // One setting of every family changed.
  snap::Snapshot b = *a;
  const snap::Catalogue& cat = snap::Catalogue::Get();
  for (const char* path : {"inputs/MIC 3/gain/left", "outputs/USB 2/calibration/left", "buses/REC/limiter/threshold",
                           "monitors/CUELS/volume adjust", "presets/AUX/source", "talkback/always on",
                           "gpio/PROG2-2/output/interval", "mixer/signal on threshold", "consoles/1/brightness",
                           "strips/13/source"}) {
    auto& v = b.Values[*cat.Find(path)];
    // Flips 0 to 1 and any other number to 0, so each present value changes. An empty value is
    // left as it is.
    if (v) v->Number = v->Number == 0 ? 1 : 0;
  }
  std::size_t differ = 0, rows = 0;
  for (auto _ : state) {
    const auto d = snap::Diff(*a, b);
    const auto r = snap::CompareRows(*a, b);
    differ = d.size();
    rows = r.size();
    // Keeps the results from being optimised away.
    benchmark::DoNotOptimize(d.data());
    benchmark::DoNotOptimize(r.data());
  }
  state.counters["settings"] = static_cast<double>(rows);
  state.counters["differ"] = static_cast<double>(differ);
  // 1e-3 as a rate, inverted, gives milliseconds per diff: 2,000 diffs in 1 s give 0.5 ms.
  state.counters["ms_per_diff"] =
      benchmark::Counter(1e-3, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

class TLimitsReporter : public mpu::bench::TFiguresReporter {
 protected:
  void PrintSummary(const Figures& figures) override {
    std::printf("\nUnit snapshots on the simulated MPU beside their limits\n");
    std::printf("%-34s %14s  %s\n", "figure", "measured", "limit");
    auto row = [](const char* what, double value, const char* unit, const std::string& limit) {
      std::printf("%-34s %14.3f %-8s %s\n", what, value, unit, limit.c_str());
    };
    for (const auto& [name, c] : figures) {
      if (name.rfind("Snapshot/TakeWhole", 0) == 0) {
        const double requests = Value(c, "requests");
        row("whole snapshot", Value(c, "s_per_snapshot"), "s",
            std::to_string(Value(c, "limit_s")).substr(0, 6) + " s: " + std::to_string(static_cast<long>(requests)) +
                " requests at one per 125 us microframe");
        row("  requests", requests, "", "one per setting family member");
      } else if (name.rfind("Snapshot/Diff", 0) == 0) {
        // 16.666667 becomes "16.6".
        row("diff of two whole snapshots", Value(c, "ms_per_diff"), "ms", std::to_string(kUiFrameMs).substr(0, 4) + " ms, one 60 Hz frame of the UI thread");
        row("  settings compared", Value(c, "settings"), "", "");
        row("  settings that differ", Value(c, "differ"), "", "");
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  return mpu::bench::BenchmarkMain<QCoreApplication>(argc, argv, mpu::bench::TPlatform::Default, [] {
    TRig rig;
    // Exits with 1 before registering anything if the unit does not open.
    if (!OpenRig(rig)) return 1;
    gRig = &rig;

    benchmark::RegisterBenchmark("Snapshot/TakeWhole", TakeWhole)
        ->Iterations(10)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Snapshot/Diff", DiffTwo)->UseRealTime()->Unit(benchmark::kMicrosecond);

    TLimitsReporter reporter;
    mpu::bench::RunBenchmarks(reporter);
    // The component is deactivated and gRig is cleared before rig goes out of scope at the end of
    // the lambda.
    rig.Mpu->SetActive(false);
    gRig = nullptr;
    return 0;
  });
}
