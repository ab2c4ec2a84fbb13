// The cost of the real USB path: the device component with the simulated
// unit behind the simulated driver, beside the same component and unit
// behind the libusb backend, the real libusb-1.0 and an emulated device
// node (umockdev; the node's usbfs ioctls answered in this process, see
// tests/fixtures/usbfs_node.h). Every wait blocks in the event loop until
// the component's event arrives.
//
//   <driver>/Frames        1,000 marker frames queued at once; frames per
//                          second until the unit echoed every one and the
//                          last echo's event ran
//   <driver>/Download4MiB  a 4 MiB image into the unit's staging buffer
//   <driver>/Upload4MiB    the same 4 MiB back; firmware blocks per second
//
// The figures are printed side by side, with the USB 2.0 high-speed
// limits: 8,000 microframes a second, about 53 MB/s of bulk data. The
// emulated node adds what a kernel does not: every ioctl is a round trip
// over a socket to the thread that answers it.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/common/bench_main.h"
#include "bench/common/event_waiter.h"
#include "bench/common/figures_reporter.h"
#include "device/aldrane_mpu.h"
#include "fixtures/umockdev_mpu.h"
#include "simulator/simulated_mpu.h"
#include "usb/libusb_driver.h"
#include "usb/simulated_driver.h"

namespace {

using mpu::TAldraneMPU;
using Clock = std::chrono::steady_clock;

constexpr double kMicroframesPerSecond = 8000;
constexpr double kBulkMBPerSecond = 53.248;  // 13 x 512 bytes x 8,000
constexpr std::uint32_t kImageBytes = 4u << 20;
constexpr std::uint8_t kFirmwareId = 33;
constexpr int kFramesPerBatch = 1000;

using mpu::bench::TWaiter;

// One unit and one component behind one driver.
struct TRig {
  std::shared_ptr<mpu::sim::SimulatedMpu> Unit;
  std::unique_ptr<mpu::test::UmockdevMpu> Bus;  // the emulated node, for libusb
  std::shared_ptr<mpu::usb::UsbDriver> Driver;
  std::unique_ptr<TAldraneMPU> Mpu;
  std::uint32_t NextMarker = mpu::kFirstServerMarkerId;

  ~TRig() {
    if (Mpu) Mpu->SetActive(false);
    Mpu.reset();
    Driver.reset();
    Bus.reset();
  }
};

mpu::sim::SimulatorConfig UnitConfig() {
  mpu::sim::SimulatorConfig config;
  config.MeteringInterval = std::chrono::milliseconds(40);  // meters flow as in the program
  config.MaxDownloadBlocks = kImageBytes / 256;             // the staging buffer takes 4 MiB
  return config;
}

bool Connect(TRig& rig, const char* what) {
  rig.Mpu = std::make_unique<TAldraneMPU>(rig.Driver);
  rig.Mpu->SetActive(true);
  TWaiter opened;
  rig.Mpu->OnConnectionStatusChange = [&](TAldraneMPU&, mpu::TMPUConnectionStatus s) {
    if (s == mpu::csOpened) opened.Done();
  };
  const bool ok = rig.Mpu->Connect() && opened.Wait(5000);
  rig.Mpu->OnConnectionStatusChange = nullptr;
  if (!ok)
    std::fprintf(stderr, "%s: the unit did not open (error 0x%x) %s\n", what, rig.Mpu->LastError(),
                 rig.Mpu->LastOpenProblem().toStdString().c_str());
  return ok;
}

std::unique_ptr<TRig> SimulatedRig() {
  auto rig = std::make_unique<TRig>();
  rig->Unit = std::make_shared<mpu::sim::SimulatedMpu>(UnitConfig());
  rig->Driver = std::make_shared<mpu::usb::SimulatedDriver>(rig->Unit);
  return Connect(*rig, "simulated driver") ? std::move(rig) : nullptr;
}

std::unique_ptr<TRig> LibusbRig() {
  auto rig = std::make_unique<TRig>();
  rig->Unit = std::make_shared<mpu::sim::SimulatedMpu>(UnitConfig());
  std::string whyNot;
  rig->Bus = mpu::test::UmockdevMpu::Create(rig->Unit, {}, whyNot);
  if (!rig->Bus) {
    std::fprintf(stderr, "libusb + umockdev: not measured: %s\n", whyNot.c_str());
    return nullptr;
  }
  rig->Driver = std::make_shared<mpu::usb::LibusbDriver>();
  return Connect(*rig, "libusb + umockdev") ? std::move(rig) : nullptr;
}

mpu::TMPUCommandMsg Marker(std::uint32_t id) {
  return mpu::TMPUCommandMsg::Make(mpu::MPU_OP_MARKER, mpu::TMPUMarkerMessage{id, 0, 0});
}

void Frames(benchmark::State& state, TRig* rig) {
  TAldraneMPU& m = *rig->Mpu;
  double frames = 0, seconds = 0;
  for (auto _ : state) {
    TWaiter echoed;
    std::uint32_t last = 0;
    m.OnReceiveMixerMessage = [&](TAldraneMPU&, const mpu::TMPUResponseMsg& msg) {
      if (msg.Opcode() == mpu::MPU_OP_MARKER && msg.Marker().MarkerId == last) echoed.Done();
    };
    const auto t0 = Clock::now();
    for (int i = 0; i < kFramesPerBatch; ++i) {
      last = rig->NextMarker++;
      if (!m.SendControlMessage(Marker(last))) {
        state.SkipWithError("the transmit queue was full");
        return;
      }
    }
    if (!echoed.Wait(60000)) {
      state.SkipWithError("not every frame was echoed");
      return;
    }
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    frames += kFramesPerBatch;
  }
  m.OnReceiveMixerMessage = nullptr;
  state.counters["frames_per_s"] = frames / seconds;
  state.counters["MB_per_s"] = frames * m.ControlPacketSize() / seconds / 1e6;
}

std::vector<std::uint8_t> Image() {
  std::vector<std::uint8_t> image(kImageBytes);
  std::mt19937 rng(42);
  for (auto& b : image) b = static_cast<std::uint8_t>(rng());
  return image;
}

// One 4 MiB transfer per iteration: a download into the staging buffer, or
// the upload of what the download staged.
void Firmware(benchmark::State& state, TRig* rig, bool download) {
  TAldraneMPU& m = *rig->Mpu;
  const std::vector<std::uint8_t> image = download ? Image() : std::vector<std::uint8_t>{};
  double seconds = 0, blocks = 0, bytes = 0;
  for (auto _ : state) {
    TWaiter ended;
    int error = 0;
    std::uint32_t lastBlock = 0;
    m.OnFirmwareDownloadEnd = [&](TAldraneMPU&) { ended.Done(); };
    m.OnFirmwareUploadEnd = [&](TAldraneMPU&) { ended.Done(); };
    m.OnFirmwareDownloadProgress = [&](TAldraneMPU&, std::uint32_t b) { lastBlock = b; };
    m.OnFirmwareUploadProgress = [&](TAldraneMPU&, std::uint32_t b) { lastBlock = b; };
    m.OnFirmwareTransferError = [&](TAldraneMPU&, int e) {
      error = e;
      ended.Done();
    };
    const auto t0 = Clock::now();
    const bool started =
        download ? m.RequestFirmwareDownload(0, kFirmwareId, mpu::MPU_FW_SOURCE_STAGING, mpu::csNone, 1, 0, 0, image)
                 : m.RequestFirmwareUpload(kFirmwareId, mpu::MPU_FW_SOURCE_STAGING, mpu::csNone);
    if (!started || !ended.Wait(300000) || error != 0) {
      state.SkipWithError(download ? "download failed" : "upload failed (is a 4 MiB image staged?)");
      return;
    }
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    blocks += lastBlock;
    bytes += download ? static_cast<double>(image.size()) : m.FirmwareUploadSize();
  }
  state.counters["seconds"] = seconds / static_cast<double>(state.iterations());
  state.counters["blocks_per_s"] = blocks / seconds;
  state.counters["MB_per_s"] = bytes / seconds / 1e6;
}

class TSideBySide : public mpu::bench::TFiguresReporter {
 protected:
  void PrintSummary(const Figures& figures) override {
    auto value = [&](const std::string& name, const char* counter) -> std::string {
      for (const auto& [run, c] : figures)
        if (run.rfind(name, 0) == 0) {
          char text[32];
          std::snprintf(text, sizeof text, "%.2f", Value(c, counter));
          return text;
        }
      return "-";
    };
    std::printf("\nThe device component through each driver, beside the USB 2.0 high-speed limits\n");
    std::printf("%-28s %18s %22s  %s\n", "figure", "simulated driver", "libusb + umockdev node", "limit");
    auto row = [&](const char* what, const char* bench, const char* counter, const char* unit, const char* limit) {
      std::printf("%-28s %18s %22s  %-6s %s\n", what, value(std::string("Simulated/") + bench, counter).c_str(),
                  value(std::string("Libusb/") + bench, counter).c_str(), unit, limit);
    };
    row("frames through the unit", "Frames", "frames_per_s", "/s", "8,000 microframes/s");
    row("  control bytes", "Frames", "MB_per_s", "MB/s", "53 MB/s bulk");
    row("4 MiB download", "Download4MiB", "seconds", "s", "0.08 s at 53 MB/s");
    row("  firmware blocks", "Download4MiB", "blocks_per_s", "/s", "8,000 microframes/s");
    row("  image bytes", "Download4MiB", "MB_per_s", "MB/s", "53 MB/s bulk");
    row("4 MiB upload", "Upload4MiB", "seconds", "s", "0.08 s at 53 MB/s");
    row("  firmware blocks", "Upload4MiB", "blocks_per_s", "/s", "8,000 microframes/s");
    row("  image bytes", "Upload4MiB", "MB_per_s", "MB/s", "53 MB/s bulk");
  }
};

void Register(const std::string& prefix, TRig* rig) {
  benchmark::RegisterBenchmark((prefix + "/Frames").c_str(), Frames, rig)
      ->Iterations(5)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  // The download stages the image that the upload then reads back.
  benchmark::RegisterBenchmark((prefix + "/Download4MiB").c_str(), Firmware, rig, true)
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((prefix + "/Upload4MiB").c_str(), Firmware, rig, false)
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  mpu::test::RestartWithUmockdevPreload(argv);
  return mpu::bench::BenchmarkMain<QCoreApplication>(argc, argv, mpu::bench::TPlatform::Default, [] {
    std::unique_ptr<TRig> simulated = SimulatedRig();
    std::unique_ptr<TRig> real = LibusbRig();
    if (simulated) Register("Simulated", simulated.get());
    if (real) Register("Libusb", real.get());

    TSideBySide reporter;
    mpu::bench::RunBenchmarks(reporter);
    // Without umockdev the real path is reported as not measured (above).
    const bool measured = simulated != nullptr;
    real.reset();
    simulated.reset();
    return measured ? 0 : 1;
  });
}
