// The Input Sources page's cost on the user-interface thread: metering
// blocks into a shown main window connected to the simulated unit (its own
// metering off, offscreen platform, 1280 x 760), each figure the UI
// thread's CPU time beside the 10 ms that one block period allows at 100
// blocks a second. A family sub-page shows two bars, the selected source's
// pre/post or left/right meters; the SYSTEM sub-page four, the external
// monitor's and the two talkback inputs'. All are on screen with every LED
// drawn.
//
//   Block/<sub-page>   one block that lifts both bars by one LED, handed to
//                      by the window to the page on screen (that sub-page active),
//                      plus the repaint it causes (the pending events
//                      processed): the worst case per block
//   Paced/<sub-page>   one second of blocks at 100 a second from a 10 ms
//                      timer, programme-like levels on every input meter
//                      (bytes 40..207, the system inputs' 60, 61, 90, 91 too),
//                      the bars' fall-back and hold timers running as in the
//                      program
//
// Counters: cpu_us_per_block beside budget_us_per_block (10,000);
// load_pct = CPU / budget; paints_per_block counts the two bars' paint
// events (2 when both repaint; 4 on SYSTEM). A summary follows the table.
#include <benchmark/benchmark.h>

#include <time.h>

#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>

#include "bench/common/bench_main.h"
#include "bench/common/figures_reporter.h"
#include "bench/common/ui_thread.h"
#include "controls/sr_level_bar.h"
#include "pages/input_sources/input_family_page.h"
#include "pages/input_sources/input_sources_page.h"
#include "pages/input_sources/input_system_page.h"
#include "pages/kit/page_tables.h"
#include "pages/window/main_form.h"
#include "tests/fixtures/tool_window.h"
#include "simulator/simulated_mpu.h"
#include "usb/simulated_driver.h"

namespace {

using mpu::bench::ThreadCpuSeconds;
using mpu::bench::TPaintCounter;

using mpu::TSRLevelBar;
using mpu::pages::InputFamily;
using mpu::pages::TInputFamilyPage;
using mpu::pages::TMainForm;
using Block = std::array<std::int8_t, 256>;

constexpr double kBlocksPerSecond = 100;
constexpr double kBudgetUsPerBlock = 1e6 / kBlocksPerSecond;  // 10 ms

void ProcessPending() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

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

// A family sub-page's two meters ("Pre" and "Post", or "Left" and "Right").
std::array<TSRLevelBar*, 2> Meters(const TInputFamilyPage& page) {
  const QString base = "metering" + mpu::pages::TableText(page.Info().PageWord) + "Insource";
  const bool stereo = page.Info().Stereo;
  return {Named<TSRLevelBar>(page, base + (stereo ? "Left" : "Pre")),
          Named<TSRLevelBar>(page, base + (stereo ? "Right" : "Post"))};
}

struct TWindow {
  std::shared_ptr<mpu::sim::SimulatedMpu> Unit;
  mpu::test::TToolWindow Form;
  TPaintCounter Paints;

  void ShowSubPage(int index) {
    Named<QTabWidget>(*Form->PageOf<mpu::pages::TInputSourcesPage>(), "pcInputSources")->setCurrentIndex(index);
    ProcessPending();
  }
  TInputFamilyPage& Show(InputFamily family) {
    ShowSubPage(static_cast<int>(family));
    return *Form->PageOf<mpu::pages::TInputSourcesPage>()->FamilyPage(family);
  }
  // The window hands the block to the page on screen.
  void Deliver(const Block& block) {
    Form->Page(Form->ActivePageIndex())->ShowMeters(std::span<const std::int8_t, 256>(block));
  }
};
TWindow* gWindow = nullptr;

struct TFigures {
  double Cpu = 0;
  double Blocks = 0;
  long Paints = 0;

  void Report(benchmark::State& state) const {
    if (Blocks <= 0) return;
    const double us = Cpu * 1e6 / Blocks;
    state.counters["cpu_us_per_block"] = us;
    state.counters["budget_us_per_block"] = kBudgetUsPerBlock;
    state.counters["load_pct"] = 100.0 * us / kBudgetUsPerBlock;
    state.counters["paints_per_block"] = static_cast<double>(Paints) / Blocks;
  }
};

// Both bars one LED higher than in the block before.
void BlockBothBarsRise(benchmark::State& state, InputFamily family) {
  TInputFamilyPage& page = gWindow->Show(family);
  const mpu::pages::TMeterBytes bytes = mpu::pages::MeterBytesOfItem(family, page.SelectedItem());
  const std::array<TSRLevelBar*, 2> meters = Meters(page);
  const std::vector<mpu::TSRLevelLed>& leds = meters[0]->Leds();
  auto darken = [&] {
    for (TSRLevelBar* bar : meters) {
      bar->setEnabled(false);  // clears level, peak and timers
      bar->setEnabled(true);
    }
    ProcessPending();
  };
  darken();
  Block block;
  block.fill(static_cast<std::int8_t>(0x80));
  std::size_t led = 0;
  TFigures figures;
  for (auto _ : state) {
    if (led >= leds.size()) {
      state.PauseTiming();
      darken();
      led = 0;
      state.ResumeTiming();
    }
    const auto value = static_cast<std::int8_t>(std::lround(leds[led++].Threshold * 2.0));
    block[static_cast<std::size_t>(bytes.First)] = value;
    block[static_cast<std::size_t>(bytes.Second)] = value;
    const long paints = gWindow->Paints.Paints;
    const double t0 = ThreadCpuSeconds();
    gWindow->Deliver(block);
    ProcessPending();
    figures.Cpu += ThreadCpuSeconds() - t0;
    figures.Paints += gWindow->Paints.Paints - paints;
    ++figures.Blocks;
  }
  figures.Report(state);
}

// Every input meter of the block wanders around its own average with
// occasional bursts, as programme material does.
class TInputLevels {
 public:
  Block Next() {
    Block block;
    block.fill(static_cast<std::int8_t>(0x80));
    std::normal_distribution<double> wander(0.0, 3.0);
    std::bernoulli_distribution burst(0.05);
    for (std::size_t i = 40; i < 208; ++i) {
      double& level = FLevels[i];
      const double average = -26.0 + static_cast<double>(i % 5) * 4.0;
      level = 0.75 * level + 0.25 * average + wander(FRandom) + (burst(FRandom) ? 10.0 : 0.0);
      level = std::clamp(level, -60.0, 18.0);
      block[i] = static_cast<std::int8_t>(std::lround(level * 2.0));
    }
    return block;
  }

 private:
  std::mt19937 FRandom{11};
  std::array<double, 256> FLevels{};
};

void Paced(benchmark::State& state, int subPage) {
  gWindow->ShowSubPage(subPage);
  TInputLevels levels;
  TFigures figures;
  for (auto _ : state) {
    QEventLoop loop;
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    feed.setInterval(static_cast<int>(1000 / kBlocksPerSecond));
    long sent = 0;
    QObject::connect(&feed, &QTimer::timeout, [&] {
      gWindow->Deliver(levels.Next());
      ++sent;
    });
    QTimer::singleShot(1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    const long paints = gWindow->Paints.Paints;
    const double t0 = ThreadCpuSeconds();
    feed.start();
    loop.exec();
    feed.stop();
    figures.Cpu += ThreadCpuSeconds() - t0;
    figures.Paints += gWindow->Paints.Paints - paints;
    figures.Blocks += static_cast<double>(sent);
  }
  figures.Report(state);
  state.counters["blocks_per_s"] = figures.Blocks / static_cast<double>(state.iterations());
}

class TSummary : public mpu::bench::TFiguresReporter {
 protected:
  void PrintSummary(const Figures& figures) override {
    std::printf("\nInput Sources page, UI thread CPU time per metering block at %.0f blocks/s (budget %.0f us)\n",
                kBlocksPerSecond, kBudgetUsPerBlock);
    std::printf("%-26s %14s %12s %9s %14s\n", "figure", "CPU us/block", "budget us", "load", "paints/block");
    for (const auto& [name, c] : figures)
      std::printf("%-26s %14.1f %12.0f %8.2f%% %14.2f\n", name.c_str(), Value(c, "cpu_us_per_block"),
                  Value(c, "budget_us_per_block"), Value(c, "load_pct"), Value(c, "paints_per_block"));
  }
};

bool WaitUntil(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > 5000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// A bar fully on screen, its paints counted.
bool Watch(TWindow& window, TSRLevelBar* bar) {
  if (!bar->isVisible() || !bar->isEnabled() || bar->LedRect(0).isEmpty() ||
      bar->LedRect(bar->LedCount() - 1).isEmpty()) {
    std::fprintf(stderr, "%s is not fully on screen\n", qPrintable(bar->objectName()));
    return false;
  }
  bar->installEventFilter(&window.Paints);
  return true;
}

// The window as a user sees it, connected, with each sub-page's bars on
// screen and fully drawn.
bool Prepare(TWindow& window) {
  mpu::sim::SimulatorConfig config;
  config.MeteringInterval = std::chrono::milliseconds(0);
  window.Unit = std::make_shared<mpu::sim::SimulatedMpu>(config);
  // The window's IPC server on names of its own, beside any running tool.
  mpu::ipc::TIPCServerNames names;
  names.PipeName = QStringLiteral("mpu-input-sources-bench-%1").arg(::getpid());
  names.MeteringMapName = "/" + names.PipeName.toStdString();
  window.Form = mpu::test::TToolWindow(std::make_shared<mpu::usb::SimulatedDriver>(window.Unit), names);
  window.Form->ShowErrorBox = [](const QString&, const QString& text) {
    std::fprintf(stderr, "%s\n", qPrintable(text));
  };
  window.Form->resize(1280, 760);
  window.Form->show();
  window.Form->PageControl()->setCurrentIndex(TMainForm::pgInputSources);
  if (!WaitUntil([&] { return window.Form->windowHandle() && window.Form->windowHandle()->isExposed(); })) return false;
  if (!window.Form->MPU().Connect() ||
      !WaitUntil([&] { return window.Form->MPU().ConnectionStatus() == mpu::csOpened; })) {
    std::fprintf(stderr, "the simulated unit did not connect\n");
    return false;
  }
  for (int f = 0; f < mpu::pages::kInputFamilyCount; ++f) {
    TInputFamilyPage& page = window.Show(static_cast<InputFamily>(f));
    WaitUntil([&] { return page.Filled(); });
    for (TSRLevelBar* bar : Meters(page))
      if (!Watch(window, bar)) return false;
  }
  window.ShowSubPage(mpu::pages::kInputSystemSubPage);
  const mpu::pages::TInputSystemPage& system = *window.Form->PageOf<mpu::pages::TInputSourcesPage>()->SystemPage();
  for (const char* name : {"meteringEXMInsourceLeft", "meteringEXMInsourceRight", "meteringCRTBInsource",
                           "meteringRVTBInsource"})
    if (!Watch(window, Named<TSRLevelBar>(system, name))) return false;
  const TSRLevelBar& bar = *Meters(window.Show(InputFamily::Mic))[0];
  std::printf("window %dx%d, %s platform, bars %dx%d px with %d LEDs\n", window.Form->width(), window.Form->height(),
              qPrintable(QGuiApplication::platformName()), bar.width(), bar.height(), bar.LedCount());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  return mpu::bench::BenchmarkMain<QApplication>(argc, argv, mpu::bench::TPlatform::Offscreen, [] {
    TWindow window;
    if (!Prepare(window)) return 1;
    gWindow = &window;

    const std::pair<const char*, InputFamily> subPages[] = {
        {"MIC", InputFamily::Mic}, {"TBU", InputFamily::TBU}, {"LINE", InputFamily::Line},
        {"USB", InputFamily::USB}, {"AES", InputFamily::AES}, {"AoIP", InputFamily::AoIP},
    };
    for (const auto& [name, family] : subPages)
      benchmark::RegisterBenchmark((std::string("Block/") + name).c_str(), BlockBothBarsRise, family)
          ->Unit(benchmark::kMicrosecond);
    const std::pair<const char*, int> paced[] = {
        {"MIC", static_cast<int>(InputFamily::Mic)},
        {"LINE", static_cast<int>(InputFamily::Line)},
        {"SYSTEM", mpu::pages::kInputSystemSubPage},
    };
    for (const auto& [name, subPage] : paced)
      benchmark::RegisterBenchmark((std::string("Paced/") + name).c_str(), Paced, subPage)
          ->Iterations(3)
          ->Unit(benchmark::kMillisecond);

    // On this (the UI) thread: the benchmark's CPU column is the UI thread's.
    TSummary summary;
    mpu::bench::RunBenchmarks(summary);
    gWindow = nullptr;
    window.Form->MPU().SetActive(false);
    window.Form.reset();
    return 0;
  });
}
