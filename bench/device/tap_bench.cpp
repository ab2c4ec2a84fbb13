// The capture tap's cost, recording off beside on, in the same run.
//
//   Packet/TapOff, Packet/TapOn   one 128-byte packet written through the
//                                 tapped device (the device below does
//                                 nothing): the tap's own cost per packet on
//                                 a pipe thread; with the tap on, a reader
//                                 thread drains it meanwhile
//   Frames/OffBesideOn            batches of 1,000 marker frames through the
//                                 simulated unit and back (each crosses the
//                                 tap twice), alternately with the tap off
//                                 and on (drained by the UI thread every
//                                 50 ms as the Frames monitor does); the
//                                 median frames per second of each
//
// The summary prints the tap's cost per packet and the throughput with the
// tap on beside off; off must cost nothing measurable (within the run's
// noise), on must not slow the frames by more than 5 %.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/common/bench_main.h"
#include "bench/common/event_waiter.h"
#include "bench/common/figures_reporter.h"
#include "device/aldrane_mpu.h"
#include "device/tapped_device.h"
#include "simulator/simulated_mpu.h"
#include "usb/simulated_driver.h"

namespace {

using mpu::TAldraneMPU;
using Clock = std::chrono::steady_clock;

constexpr int kFramesPerBatch = 1000;
constexpr double kOnLimitPct = 5;

// A device that takes every write at once.
class TNullDevice : public mpu::usb::UsbDevice {
 public:
  std::optional<std::uint8_t> QueryDeviceSpeed() override { return 3; }
  bool SetCurrentAlternateSetting(std::uint8_t) override { return true; }
  std::optional<mpu::usb::PipeInfo> QueryPipe(std::uint8_t, std::uint8_t) override { return std::nullopt; }
  bool SetPipeTransferTimeout(std::uint8_t, std::uint32_t) override { return true; }
  mpu::usb::TransferResult WritePipe(std::uint8_t, std::span<const std::uint8_t> d) override {
    return {true, d.size(), 0};
  }
  mpu::usb::TransferResult ReadPipe(std::uint8_t, std::span<std::uint8_t> b) override { return {true, b.size(), 0}; }
  bool AbortPipe(std::uint8_t) override { return true; }
  bool FlushPipe(std::uint8_t) override { return true; }
};

void Packet(benchmark::State& state, bool on) {
  auto tap = std::make_shared<mpu::TFrameTap>();
  mpu::TTappedUsbDevice device(std::make_unique<TNullDevice>(), tap, 1, 2);
  tap->SetEnabled(on);
  std::atomic<bool> stop{false};
  std::uint64_t drained = 0;
  std::thread reader([&] {
    while (!stop) drained += tap->Drain([](const mpu::TTapFrame&) {});
  });
  std::array<std::uint8_t, 128> frame{};
  frame[0] = mpu::MPU_OP_MARKER;
  for (auto _ : state) device.WritePipe(0x01, frame);
  stop = true;
  reader.join();
  state.counters["ns_per_packet"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-9,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["dropped"] = static_cast<double>(tap->Dropped());
}

using mpu::bench::TWaiter;

std::unique_ptr<TAldraneMPU> gMpu;
std::uint32_t gNextMarker = mpu::kFirstServerMarkerId;

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One batch of marker frames through the unit and back; frames per second.
double Batch(TAldraneMPU& m) {
  TWaiter echoed;
  std::uint32_t last = 0;
  m.OnReceiveMixerMessage = [&](TAldraneMPU&, const mpu::TMPUResponseMsg& msg) {
    if (msg.Opcode() == mpu::MPU_OP_MARKER && msg.Marker().MarkerId == last) echoed.Done();
  };
  const auto t0 = Clock::now();
  for (int i = 0; i < kFramesPerBatch; ++i) {
    last = gNextMarker++;
    m.SendControlMessage(mpu::TMPUCommandMsg::Make(mpu::MPU_OP_MARKER, mpu::TMPUMarkerMessage{last, 0, 0}));
  }
  const bool ok = echoed.Wait(20000);
  m.OnReceiveMixerMessage = nullptr;
  return ok ? kFramesPerBatch / std::chrono::duration<double>(Clock::now() - t0).count() : 0;
}

// Each iteration: a batch with the tap off, then one with it on (drained
// every 50 ms by the UI thread as the monitor does), so that both see the
// same machine; the medians are compared.
void Frames(benchmark::State& state) {
  TAldraneMPU& m = *gMpu;
  const std::shared_ptr<mpu::TFrameTap> tap = m.FrameTap();
  QTimer drain;
  std::uint64_t drained = 0;
  QObject::connect(&drain, &QTimer::timeout, [&] { drained += tap->Drain([](const mpu::TTapFrame&) {}); });
  std::vector<double> off, on;
  for (auto _ : state) {
    tap->SetEnabled(false);
    drain.stop();
    off.push_back(Batch(m));
    tap->SetEnabled(true);
    drain.start(50);
    on.push_back(Batch(m));
    drained += tap->Drain([](const mpu::TTapFrame&) {});
    if (off.back() == 0 || on.back() == 0) {
      state.SkipWithError("not every frame was echoed");
      break;
    }
  }
  drain.stop();
  tap->SetEnabled(false);
  state.counters["off_frames_per_s"] = Median(off);
  state.counters["on_frames_per_s"] = Median(on);
  state.counters["tapped"] = static_cast<double>(drained);
  state.counters["lost"] = static_cast<double>(tap->Dropped());
}

class TReporter : public mpu::bench::TFiguresReporter {
 protected:
  void PrintSummary(const Figures& f) override {
    auto value = [&](const std::string& run, const char* counter) {
      for (const auto& [name, c] : f)
        if (name.rfind(run, 0) == 0) return Value(c, counter);
      return 0.0;
    };
    const double off = value("Packet/TapOff", "ns_per_packet"), on = value("Packet/TapOn", "ns_per_packet");
    const double fOff = value("Frames/OffBesideOn", "off_frames_per_s"),
                 fOn = value("Frames/OffBesideOn", "on_frames_per_s");
    std::printf("\nCapture tap, recording off beside on\n");
    std::printf("  per packet on a pipe thread: off %.1f ns, on %.1f ns (tap cost %.1f ns)\n", off, on, on - off);
    if (fOff > 0)
      std::printf("  frames through the unit (median of alternating batches): off %.0f/s, on %.0f/s: %+.2f %% "
                  "with the tap on (limit -%.0f %%)\n",
                  fOff, fOn, 100.0 * (fOn - fOff) / fOff, kOnLimitPct);
    std::printf("  off: one atomic load per packet (%.1f ns of a write that takes the unit tens of microseconds)\n",
                off);
  }
};

}  // namespace

int main(int argc, char** argv) {
  return mpu::bench::BenchmarkMain<QCoreApplication>(argc, argv, mpu::bench::TPlatform::Default, [] {
    mpu::sim::SimulatorConfig config;
    config.MeteringInterval = std::chrono::milliseconds(40);
    auto unit = std::make_shared<mpu::sim::SimulatedMpu>(config);
    gMpu = std::make_unique<TAldraneMPU>(std::make_shared<mpu::usb::SimulatedDriver>(unit));
    gMpu->SetActive(true);
    TWaiter opened;
    gMpu->OnConnectionStatusChange = [&](TAldraneMPU&, mpu::TMPUConnectionStatus s) {
      if (s == mpu::csOpened) opened.Done();
    };
    if (!gMpu->Connect() || !opened.Wait(5000)) {
      std::fprintf(stderr, "the simulated MPU did not open\n");
      return 1;
    }
    gMpu->OnConnectionStatusChange = nullptr;

    benchmark::RegisterBenchmark("Packet/TapOff", Packet, false)->UseRealTime();
    benchmark::RegisterBenchmark("Packet/TapOn", Packet, true)->UseRealTime();
    benchmark::RegisterBenchmark("Frames/OffBesideOn", Frames)->Iterations(15)->Unit(benchmark::kMillisecond);
    TReporter reporter;
    mpu::bench::RunBenchmarks(reporter);
    gMpu->SetActive(false);
    gMpu.reset();
    return 0;
  });
}
