// The device component against the simulated MPU, through the simulated
// USB driver, on a Qt event loop as in the program. Every wait blocks in
// the event loop until the component's event arrives (no spinning).
//
//   Frames/QueueOne           CPU cost of one SendControlMessage (the frame
//                             copied into the transmit ring; writing held)
//   Frames/ThroughTheUnit     1,000 marker frames queued at once; the figure
//                             is frames per second until the unit has echoed
//                             every one and the last echo's event ran
//   Latency/AnswerToEvent     one request at a time: from the moment the
//                             unit wrote its answer into the IN pipe to the
//                             event on the UI thread (median, 99th percentile)
//   Firmware/Download4MiB     a 4 MiB image into the unit's staging buffer
//   Firmware/Upload4MiB       the same 4 MiB back from the staging buffer
//
// Each figure is printed beside the USB 2.0 high-speed limits: 8,000
// microframes a second (125 us each), about 53 MB/s of bulk data (13
// packets of 512 bytes per microframe).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "bench/common/bench_main.h"
#include "bench/common/event_waiter.h"
#include "bench/common/figures_reporter.h"
#include "device/aldrane_mpu.h"
#include "protocol/data_packets.h"
#include "simulator/simulated_mpu.h"
#include "usb/simulated_driver.h"

namespace {

using mpu::TAldraneMPU;
using Clock = std::chrono::steady_clock;

constexpr double kMicroframesPerSecond = 8000;
constexpr double kMicroframeUs = 125;
constexpr double kBulkMBPerSecond = 53.248;  // 13 x 512 bytes x 8,000
constexpr std::uint32_t kImageBytes = 4u << 20;
constexpr std::uint8_t kFirmwareId = 33;
constexpr std::uint8_t kStaging = 128;
constexpr int kFramesPerBatch = 1000;

using mpu::bench::TWaiter;

struct TRig {
  std::shared_ptr<mpu::sim::SimulatedMpu> Unit;
  std::shared_ptr<mpu::usb::SimulatedDriver> Driver;
  std::unique_ptr<TAldraneMPU> Mpu;

  // Marker answers: when the unit wrote each (unit thread), by marker id.
  std::mutex Mutex;
  std::map<std::uint32_t, Clock::time_point> Written;
};
TRig* gRig = nullptr;

bool OpenRig(TRig& rig) {
  mpu::sim::SimulatorConfig config;
  config.MeteringInterval = std::chrono::milliseconds(40);  // meters flow as in the program
  config.MaxDownloadBlocks = kImageBytes / 256;             // the staging buffer takes 4 MiB
  config.ProgramEraseTime = std::chrono::milliseconds(0);
  config.ProgramBlockTime = std::chrono::milliseconds(0);
  rig.Unit = std::make_shared<mpu::sim::SimulatedMpu>(config);
  rig.Driver = std::make_shared<mpu::usb::SimulatedDriver>(rig.Unit);
  rig.Driver->SetPacketObserver([&rig](std::uint8_t pipe, std::span<const std::uint8_t> packet) {
    if (pipe != mpu::usb::kPipeControlIn || packet.size() < 8 || packet[0] != mpu::MPU_OP_MARKER) return;
    const std::uint32_t id = mpu::wire::GetLE<std::uint32_t>(packet.data() + 4);
    std::lock_guard lock(rig.Mutex);
    rig.Written[id] = Clock::now();
  });
  rig.Mpu = std::make_unique<TAldraneMPU>(rig.Driver);
  rig.Mpu->SetActive(true);
  TWaiter opened;
  rig.Mpu->OnConnectionStatusChange = [&](TAldraneMPU&, mpu::TMPUConnectionStatus s) {
    if (s == mpu::csOpened) opened.Done();
  };
  if (!rig.Mpu->Connect() || !opened.Wait(5000)) {
    std::fprintf(stderr, "the simulated MPU did not open (error 0x%x)\n", rig.Mpu->LastError());
    return false;
  }
  rig.Mpu->OnConnectionStatusChange = nullptr;
  return true;
}

mpu::TMPUCommandMsg Marker(std::uint32_t id) {
  return mpu::TMPUCommandMsg::Make(mpu::MPU_OP_MARKER, mpu::TMPUMarkerMessage{id, 0, 0});
}

// Marker ids from here on raise OnReceiveMixerMessage when echoed.
std::uint32_t gNextMarker = mpu::kFirstServerMarkerId;

void FramesQueueOne(benchmark::State& state) {
  TAldraneMPU& m = *gRig->Mpu;
  m.PauseTxQueue(true);  // nothing is written: only the queuing is measured
  const mpu::TMPUCommandMsg frame = Marker(1);
  std::uint32_t queued = 0;
  for (auto _ : state) {
    if (!m.SendControlMessage(frame)) {
      state.PauseTiming();
      m.PurgeTxQueue();
      state.ResumeTiming();
      m.SendControlMessage(frame);
    }
    ++queued;
  }
  m.PurgeTxQueue();
  m.PauseTxQueue(false);
  // Seconds of CPU time per queued frame.
  state.counters["s_per_frame"] =
      benchmark::Counter(static_cast<double>(queued), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void FramesThroughTheUnit(benchmark::State& state) {
  TAldraneMPU& m = *gRig->Mpu;
  double frames = 0, seconds = 0;
  for (auto _ : state) {
    TWaiter echoed;
    std::uint32_t last = 0;
    m.OnReceiveMixerMessage = [&](TAldraneMPU&, const mpu::TMPUResponseMsg& msg) {
      if (msg.Opcode() == mpu::MPU_OP_MARKER && msg.Marker().MarkerId == last) echoed.Done();
    };
    const auto t0 = Clock::now();
    for (int i = 0; i < kFramesPerBatch; ++i) {
      last = gNextMarker++;
      if (!m.SendControlMessage(Marker(last))) {
        state.SkipWithError("the transmit queue was full");
        return;
      }
    }
    if (!echoed.Wait(20000)) {
      state.SkipWithError("not every frame was echoed");
      return;
    }
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    frames += kFramesPerBatch;
  }
  m.OnReceiveMixerMessage = nullptr;
  const double perSecond = frames / seconds;
  state.counters["frames_per_s"] = perSecond;
  state.counters["limit_microframes_per_s"] = kMicroframesPerSecond;
  state.counters["MB_per_s"] = perSecond * m.ControlPacketSize() / 1e6;
  state.counters["limit_MB_per_s"] = kBulkMBPerSecond;
}

void LatencyAnswerToEvent(benchmark::State& state) {
  TAldraneMPU& m = *gRig->Mpu;
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(state.max_iterations));
  TWaiter answered;
  std::uint32_t awaited = 0;
  Clock::time_point arrived{};
  m.OnReceiveMixerMessage = [&](TAldraneMPU&, const mpu::TMPUResponseMsg& msg) {
    if (msg.Opcode() != mpu::MPU_OP_MARKER || msg.Marker().MarkerId != awaited) return;
    arrived = Clock::now();
    answered.Done();
  };
  for (auto _ : state) {
    answered.Reset();
    awaited = gNextMarker++;
    m.SendControlMessage(Marker(awaited));
    if (!answered.Wait(5000)) {
      state.SkipWithError("no answer");
      break;
    }
    std::lock_guard lock(gRig->Mutex);
    const auto written = gRig->Written.find(awaited);
    if (written == gRig->Written.end()) continue;
    samples.push_back(std::chrono::duration<double, std::micro>(arrived - written->second).count());
    gRig->Written.erase(written);
  }
  m.OnReceiveMixerMessage = nullptr;
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))]; };
  state.counters["median_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["limit_microframe_us"] = kMicroframeUs;
}

// The firmware events of one transfer, for the waits.
struct TTransfer {
  TWaiter Ended;
  int Error = 0;
  std::uint32_t Blocks = 0;

  explicit TTransfer(TAldraneMPU& m) {
    m.OnFirmwareDownloadEnd = [this](TAldraneMPU&) { Ended.Done(); };
    m.OnFirmwareUploadEnd = [this](TAldraneMPU&) { Ended.Done(); };
    m.OnFirmwareDownloadProgress = [this](TAldraneMPU&, std::uint32_t b) { Blocks = b; };
    m.OnFirmwareUploadProgress = [this](TAldraneMPU&, std::uint32_t b) { Blocks = b; };
    m.OnFirmwareTransferError = [this](TAldraneMPU&, int e) {
      Error = e;
      Ended.Done();
    };
  }
};

// Totals over the iterations: seconds per transfer, blocks and bytes a second.
void SetTransferCounters(benchmark::State& state, double seconds, double blocks, double bytes) {
  if (seconds <= 0) return;
  state.counters["seconds"] = seconds / static_cast<double>(state.iterations());
  state.counters["blocks_per_s"] = blocks / seconds;
  state.counters["limit_microframes_per_s"] = kMicroframesPerSecond;
  state.counters["MB_per_s"] = bytes / seconds / 1e6;
  state.counters["limit_MB_per_s"] = kBulkMBPerSecond;
}

std::vector<std::uint8_t> Image() {
  std::vector<std::uint8_t> image(kImageBytes);
  std::mt19937 rng(42);
  for (auto& b : image) b = static_cast<std::uint8_t>(rng());
  return image;
}

// One 4 MiB transfer per iteration: a download into the staging buffer, or
// the upload of what the download staged.
void FirmwareTransfer(benchmark::State& state, bool download) {
  TAldraneMPU& m = *gRig->Mpu;
  const std::vector<std::uint8_t> image = download ? Image() : std::vector<std::uint8_t>{};
  double seconds = 0, blocks = 0, bytes = 0;
  for (auto _ : state) {
    TTransfer transfer(m);
    const auto t0 = Clock::now();
    const bool started = download
                             ? m.RequestFirmwareDownload(0, kFirmwareId, kStaging, mpu::csNone, 1, 0, 0, image)
                             : m.RequestFirmwareUpload(kFirmwareId, kStaging, mpu::csNone);
    if (!started) {
      state.SkipWithError("the transfer was refused");
      return;
    }
    if (!transfer.Ended.Wait(120000) || transfer.Error != 0) {
      state.SkipWithError(download ? "download failed" : "upload failed (is a 4 MiB image staged?)");
      return;
    }
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    blocks += transfer.Blocks;
    bytes += download ? static_cast<double>(image.size()) : m.FirmwareUploadSize();
  }
  SetTransferCounters(state, seconds, blocks, bytes);
}

class TLimitsReporter : public mpu::bench::TFiguresReporter {
 protected:
  void PrintSummary(const Figures& figures) override {
    std::printf("\nDevice component and simulated MPU beside the USB 2.0 high-speed limits\n");
    std::printf("%-34s %14s  %s\n", "figure", "measured", "limit");
    auto row = [](const char* what, double value, const char* unit, const char* limit) {
      std::printf("%-34s %14.2f %-8s %s\n", what, value, unit, limit);
    };
    for (const auto& [name, c] : figures) {
      if (name.rfind("Frames/QueueOne", 0) == 0) {
        row("one queued frame (CPU)", Value(c, "s_per_frame") * 1e9, "ns", "125,000 ns microframe");
      } else if (name.rfind("Frames/ThroughTheUnit", 0) == 0) {
        row("frames through the unit", Value(c, "frames_per_s"), "/s", "8,000 microframes/s");
        row("  control bytes", Value(c, "MB_per_s"), "MB/s", "53 MB/s bulk");
      } else if (name.rfind("Latency/", 0) == 0) {
        row("answer written -> event, median", Value(c, "median_us"), "us", "125 us microframe");
        row("answer written -> event, 99th pct", Value(c, "p99_us"), "us", "125 us microframe");
      } else if (name.rfind("Firmware/Download", 0) == 0 || name.rfind("Firmware/Upload", 0) == 0) {
        const bool down = name.rfind("Firmware/Download", 0) == 0;
        row(down ? "4 MiB download" : "4 MiB upload", Value(c, "seconds"), "s", "0.08 s at 53 MB/s");
        row("  blocks", Value(c, "blocks_per_s"), "/s", "8,000 microframes/s");
        row("  image bytes", Value(c, "MB_per_s"), "MB/s", "53 MB/s bulk");
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  return mpu::bench::BenchmarkMain<QCoreApplication>(argc, argv, mpu::bench::TPlatform::Default, [] {
    TRig rig;
    if (!OpenRig(rig)) return 1;
    gRig = &rig;

    benchmark::RegisterBenchmark("Frames/QueueOne", FramesQueueOne);
    benchmark::RegisterBenchmark("Frames/ThroughTheUnit", FramesThroughTheUnit)
        ->Iterations(20)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Latency/AnswerToEvent", LatencyAnswerToEvent)
        ->Iterations(2000)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    // The download stages the image that the upload then reads back.
    benchmark::RegisterBenchmark("Firmware/Download4MiB", FirmwareTransfer, true)
        ->Iterations(2)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Firmware/Upload4MiB", FirmwareTransfer, false)
        ->Iterations(2)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);

    TLimitsReporter reporter;
    mpu::bench::RunBenchmarks(reporter);
    gRig = nullptr;
    rig.Mpu->SetActive(false);
    rig.Mpu.reset();
    return 0;
  });
}
