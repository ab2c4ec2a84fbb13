// A firmware image of the largest size the host takes (4 MiB) downloaded to
// the simulated unit and programmed into its flash, through the Firmware
// page as the user drives it (file choice, version question, the progress
// window opened from the posted message and updated by every block, the
// success box), beside the same transfer through the device component
// alone. The unit answers downloaded blocks at once and programs one block
// a millisecond without an erase pause (its default pace is 2 ms a block
// after 200 ms of erasing), so the download figures are the host's own and
// the programming figures show what each programming report costs.
//
//   Flow/Page        the page's File -> ROM of the XMOS module
//   Flow/Component   TAldraneMPU with only the download end and programming
//                    end handlers
//
// Counters: download_blocks_per_s and program_blocks_per_s (blocks of 256
// image bytes), download_MB_per_s, and ui_cpu_us_per_block (the UI
// thread's CPU time for the whole flow, download and programming, per
// block). The summary
// sets the download rate beside the USB 2.0 high-speed limits: 8,000
// microframes a second (at most one block per microframe with one block in
// flight) and 53.2 MB/s of bulk data (13 packets of 512 bytes a microframe).
#include <benchmark/benchmark.h>

#include "bench/common/bench_main.h"
#include "bench/common/event_waiter.h"
#include "bench/common/figures_reporter.h"
#include "bench/common/ui_thread.h"

#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "device/aldrane_mpu.h"
#include "device/firmware_engine.h"
#include "pages/firmware/get_version_info_dialog.h"
#include "pages/firmware/firmware_page.h"
#include "pages/window/main_form.h"
#include "tests/fixtures/tool_window.h"
#include "simulator/simulated_mpu.h"
#include "tests/fixtures/event_loop.h"
#include "usb/simulated_driver.h"

namespace {

using mpu::bench::ThreadCpuSeconds;

using Clock = std::chrono::steady_clock;
using mpu::TAldraneMPU;
using mpu::pages::TMainForm;

constexpr double kMicroframesPerSecond = 8000;
constexpr double kBulkBytesPerSecond = 8000.0 * 13 * 512;  // 53.248 MB/s
constexpr auto kXMOS = static_cast<std::uint8_t>(mpu::FirmwareId::UsbAudio);

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A control by its object name; the run stops when it is missing.
template <class W>
W* Named(const QObject& root, const QString& name) {
  W* w = root.findChild<W*>(name);
  if (!w) {
    std::fprintf(stderr, "no control %s\n", qPrintable(name));
    std::abort();
  }
  return w;
}

using mpu::bench::TWaiter;

mpu::sim::SimulatorConfig FastUnit() {
  mpu::sim::SimulatorConfig config;
  config.MeteringInterval = std::chrono::milliseconds(0);
  config.ProgramEraseTime = std::chrono::milliseconds(0);
  // Unpaced, the unit would send all 16384 reports at once, more than its
  // answer queue holds.
  config.ProgramBlockTime = std::chrono::milliseconds(1);
  return config;
}

// When the phases of one flow began and ended.
struct TPhases {
  Clock::time_point Start, DownloadEnd, ProgramBegin, ProgramEnd;
  std::uint32_t Blocks = 0;
  bool Done = false;
  bool Failed = false;

  // Chains timestamps in front of the handlers already installed.
  void Watch(TAldraneMPU& mpu) {
    auto chain = [](TAldraneMPU::TNotifyEvent& event, std::function<void(TAldraneMPU&)> before) {
      auto previous = event;
      event = [previous, before](TAldraneMPU& m) {
        before(m);
        if (previous) previous(m);
      };
    };
    chain(mpu.OnFirmwareDownloadEnd, [this](TAldraneMPU& m) {
      DownloadEnd = Clock::now();
      Blocks = m.FirmwareDownloadBlockCount();
    });
    chain(mpu.OnFirmwareProgramBegin, [this](TAldraneMPU&) { ProgramBegin = Clock::now(); });
    chain(mpu.OnFirmwareProgramEnd, [this](TAldraneMPU&) { ProgramEnd = Clock::now(); });
    auto previousError = mpu.OnFirmwareTransferError;
    mpu.OnFirmwareTransferError = [this, previousError](TAldraneMPU& m, int e) {
      Failed = true;
      if (previousError) previousError(m, e);
    };
    auto previousProgramError = mpu.OnFirmwareProgramError;
    mpu.OnFirmwareProgramError = [this, previousProgramError](TAldraneMPU& m, int e) {
      Failed = true;
      if (previousProgramError) previousProgramError(m, e);
    };
  }
};

struct TFlowTotals {
  double DownloadSeconds = 0, ProgramSeconds = 0, CpuSeconds = 0, Blocks = 0;

  void Add(const TPhases& p, double cpu) {
    DownloadSeconds += Seconds(p.DownloadEnd - p.Start);
    ProgramSeconds += Seconds(p.ProgramEnd - p.ProgramBegin);
    CpuSeconds += cpu;
    Blocks += p.Blocks;
  }
  void Report(benchmark::State& state) const {
    if (Blocks <= 0 || DownloadSeconds <= 0 || ProgramSeconds <= 0) return;
    state.counters["download_blocks_per_s"] = Blocks / DownloadSeconds;
    state.counters["download_MB_per_s"] = Blocks * 256 / DownloadSeconds / 1e6;
    state.counters["program_blocks_per_s"] = Blocks / ProgramSeconds;
    state.counters["ui_cpu_us_per_block"] = CpuSeconds * 1e6 / Blocks;
    state.counters["blocks"] = Blocks / static_cast<double>(state.iterations());
  }
};

QString gImagePath;
std::vector<std::uint8_t> gImage;

// ---------------------------------------------------------------------------
// Through the page.

void FlowPage(benchmark::State& state) {
  auto unit = std::make_shared<mpu::sim::SimulatedMpu>(FastUnit());
  // The window's IPC server on names of its own, beside any running tool.
  mpu::ipc::TIPCServerNames names;
  names.PipeName = QStringLiteral("mpu-firmware-bench-%1").arg(::getpid());
  names.MeteringMapName = "/" + names.PipeName.toStdString();
  mpu::test::TToolWindow window(std::make_shared<mpu::usb::SimulatedDriver>(unit), names);
  TMainForm& form = *window;
  bool succeeded = false;
  QString problem;
  TWaiter waiter;
  form.ShowInfoBox = [&](const QString&, const QString& text) {
    succeeded = text == "Firmware successfully programmed";
    waiter.Done();
  };
  form.ShowErrorBox = [&](const QString&, const QString& text) {
    problem = text;
    waiter.Done();
  };
  form.GetOpenFileName = [](const QString&, const QString&, const QString&) { return gImagePath; };
  form.show();
  form.PageControl()->setCurrentIndex(TMainForm::pgFirmware);
  Named<QPushButton>(form, "btnConnect")->click();
  if (!mpu::test::WaitFor([&] { return form.MPU().ConnectionStatus() == mpu::csOpened; }, 5000)) {
    state.SkipWithError("no connection to the simulated unit");
    return;
  }
  mpu::pages::TGetVersionInfoDialog* version = form.PageOf<mpu::pages::TGetVersionInfoDialog>();
  QTimer answer;
  answer.setInterval(1);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (!version->isVisible()) return;
    answer.stop();
    Named<QSpinBox>(*version, "editVersionMajor")->setValue(7);
    Named<QPushButton>(*version, "btnOk")->click();
  });

  // A flow that stalls must not keep a modal window open for ever.
  QTimer safety;
  safety.setSingleShot(true);
  safety.setInterval(120000);
  QObject::connect(&safety, &QTimer::timeout, [&] {
    problem = "timed out";
    for (QDialog* d : form.findChildren<QDialog*>())
      if (d->isVisible()) d->done(QDialog::Rejected);
  });

  TPhases phases;
  phases.Watch(form.MPU());
  TFlowTotals totals;
  for (auto _ : state) {
    safety.start();
    succeeded = false;
    phases = {};
    answer.start();
    const double cpu0 = ThreadCpuSeconds();
    phases.Start = Clock::now();
    Named<QPushButton>(*form.PageOf<mpu::pages::TFirmwarePage>(), "btnXMOSDownloadFirmware")->click();
    if (!waiter.Run(120000) || !succeeded) {
      state.SkipWithError(("the flow did not succeed: " + problem.toStdString()).c_str());
      break;
    }
    totals.Add(phases, ThreadCpuSeconds() - cpu0);
    safety.stop();
  }
  totals.Report(state);
  if (unit->FirmwareImage(kXMOS) != gImage) state.SkipWithError("the unit's flash differs from the image");
  form.MPU().SetActive(false);
}

// ---------------------------------------------------------------------------
// The component alone: the same requests, no page, no window.

void FlowComponent(benchmark::State& state) {
  auto unit = std::make_shared<mpu::sim::SimulatedMpu>(FastUnit());
  TAldraneMPU mpu(std::make_shared<mpu::usb::SimulatedDriver>(unit));
  mpu.SetActive(true);
  mpu.OnFirmwareDownloadEnd = [](TAldraneMPU& m) {
    m.RequestFirmwareProgramming(m.FirmwareDownloadId(), m.FirmwareDownloadDeviceId(), 128);
  };
  TWaiter waiter;
  mpu.OnFirmwareProgramEnd = [&](TAldraneMPU&) { waiter.Done(); };
  mpu.OnFirmwareTransferError = [&](TAldraneMPU&, int) { waiter.Done(); };
  mpu.OnFirmwareProgramError = [&](TAldraneMPU&, int) { waiter.Done(); };
  TPhases phases;
  phases.Watch(mpu);
  if (!mpu.Connect() || !mpu::test::WaitFor([&] { return mpu.ConnectionStatus() == mpu::csOpened; }, 5000)) {
    state.SkipWithError("no connection to the simulated unit");
    return;
  }
  TFlowTotals totals;
  for (auto _ : state) {
    phases = {};
    const double cpu0 = ThreadCpuSeconds();
    phases.Start = Clock::now();
    if (!mpu.RequestFirmwareDownload(0, kXMOS, 128, mpu::csNone, 7, 0, 0, gImage)) {
      state.SkipWithError("download refused");
      break;
    }
    if (!waiter.Run(120000) || phases.Failed) {
      state.SkipWithError("the flow did not succeed");
      break;
    }
    totals.Add(phases, ThreadCpuSeconds() - cpu0);
  }
  totals.Report(state);
  mpu.SetActive(false);
}

class TLimitReporter : public mpu::bench::TFiguresReporter {
 protected:
  void PrintSummary(const Figures& figures) override {
    std::printf("\n4 MiB firmware download and programming (the simulated unit programs 1 block/ms)\n");
    std::printf("limits: %.0f blocks/s (one block per USB 2.0 microframe), %.1f MB/s (high-speed bulk)\n",
                kMicroframesPerSecond, kBulkBytesPerSecond / 1e6);
    std::printf("%-40s %8s %14s %10s %14s %10s %14s\n", "flow", "blocks", "download blk/s", "of 8,000",
                "download MB/s", "of 53.2", "program blk/s");
    for (const auto& [name, c] : figures) {
      const double rate = Value(c, "download_blocks_per_s");
      const double mb = Value(c, "download_MB_per_s");
      std::printf("%-40s %8.0f %14.0f %9.0f%% %14.2f %9.1f%% %14.0f   UI CPU %.1f us/block\n", name.c_str(),
                  Value(c, "blocks"), rate, 100 * rate / kMicroframesPerSecond, mb,
                  100 * mb * 1e6 / kBulkBytesPerSecond, Value(c, "program_blocks_per_s"),
                  Value(c, "ui_cpu_us_per_block"));
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  return mpu::bench::BenchmarkMain<QApplication>(argc, argv, mpu::bench::TPlatform::Offscreen, [] {
    QTemporaryDir dir;
    gImagePath = dir.filePath("image.bin");
    gImage.resize(mpu::kMaxFirmwareImageSize);
    for (std::size_t i = 0; i < gImage.size(); ++i) gImage[i] = static_cast<std::uint8_t>(i * 31 + (i >> 10));
    {
      QFile file(gImagePath);
      if (!file.open(QIODevice::WriteOnly) ||
          file.write(reinterpret_cast<const char*>(gImage.data()), static_cast<qint64>(gImage.size())) !=
              static_cast<qint64>(gImage.size())) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(gImagePath));
        return 1;
      }
    }

    benchmark::RegisterBenchmark("Flow/Page", FlowPage)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("Flow/Component", FlowComponent)
        ->Iterations(2)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    TLimitReporter reporter;
    mpu::bench::RunBenchmarks(reporter);
    return 0;
  });
}
