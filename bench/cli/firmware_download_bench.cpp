// `aldrane-mpu-cli --simulator firmware download` of a 4 MiB image, the
// whole process: start, handshake, 16,384 blocks of 256 bytes, end. The
// figure is blocks (and image bytes) per second, printed beside the bulk
// limit of a USB 2.0 high-speed link (about 53 MB/s of payload), which a
// real unit's transfer could at best approach.
//
//   Download/4MiB   one run of the program per iteration (manual time)
//
// Counters: blocks_per_s, mb_per_s (image bytes, 10^6), ms_per_run.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "bench/common/bench_main.h"
#include "bench/common/figures_reporter.h"

namespace {

constexpr std::size_t kImageBytes = 4u << 20;
constexpr std::size_t kBlockBytes = 256;  // the simulated unit's blocks (data packet 320 - 64)
constexpr double kUsbHighSpeedBulkMBps = 53.0;

std::string ImagePath() {
  return (std::filesystem::temp_directory_path() / ("mpu-cli-bench-" + std::to_string(::getpid()) + ".bin")).string();
}

void Download4MiB(benchmark::State& state) {
  const std::string path = ImagePath();
  {
    std::vector<char> image(kImageBytes);
    std::mt19937 rng(7);
    for (char& c : image) c = static_cast<char>(rng());
    image.back() = 0x5A;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly) || file.write(image.data(), static_cast<qint64>(image.size())) != static_cast<qint64>(image.size())) {
      state.SkipWithError("cannot write the image file");
      return;
    }
  }
  double seconds = 0;
  for (auto _ : state) {
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(MPU_CLI_PROGRAM, {"--simulator", "firmware", "download", "17", QString::fromStdString(path), "--version",
                              "1.2.3"});
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
      state.SkipWithError(("the program failed: " + p.readAllStandardError().toStdString()).c_str());
      break;
    }
    const double run = static_cast<double>(t.nsecsElapsed()) * 1e-9;
    seconds += run;
    state.SetIterationTime(run);
  }
  std::filesystem::remove(path);
  const double blocks = static_cast<double>(kImageBytes / kBlockBytes);
  state.counters["blocks_per_s"] = benchmark::Counter(blocks, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["mb_per_s"] = benchmark::Counter(kImageBytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["ms_per_run"] = benchmark::Counter(seconds * 1e3, benchmark::Counter::kAvgIterations);
}
BENCHMARK(Download4MiB)->Name("Download/4MiB")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

class TReporter : public mpu::bench::TFiguresReporter {
 protected:
  void PrintSummary(const Figures& figures) override {
    for (const auto& [name, counters] : figures) {
      const double mbps = Value(counters, "mb_per_s");
      std::printf("\n%s: %.0f blocks/s of %zu bytes = %.1f MB/s of image, whole process (%.0f ms per 4 MiB run)\n",
                  name.c_str(), Value(counters, "blocks_per_s"), kBlockBytes, mbps, Value(counters, "ms_per_run"));
      std::printf("  limit: USB 2.0 high-speed bulk, about %.0f MB/s of payload = %.0f blocks/s of %zu bytes "
                  "(the simulated unit has no wire; %.0f %% of that limit)\n",
                  kUsbHighSpeedBulkMBps, kUsbHighSpeedBulkMBps * 1e6 / kBlockBytes, kBlockBytes,
                  100.0 * mbps / kUsbHighSpeedBulkMBps);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  return mpu::bench::BenchmarkMain<QCoreApplication>(argc, argv, mpu::bench::TPlatform::Default, [] {
    TReporter reporter;
    mpu::bench::RunBenchmarks(reporter);
    return 0;
  });
}
