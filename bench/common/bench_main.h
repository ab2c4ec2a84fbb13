// The main of every benchmark program: the Qt application, Google
// Benchmark's command line (an argument it does not know ends the program
// with 1), then the program's body, which builds what its benchmarks use,
// registers and runs them (RunBenchmarks) and tears down; its objects end
// before the application does.
#pragma once

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdlib>
#include <thread>
#include <utility>

namespace mpu::bench {

enum class TPlatform {
  Default,
  // Widgets draw on the offscreen platform unless QT_QPA_PLATFORM names
  // another.
  Offscreen,
};

// App: QCoreApplication, or QApplication for programs with widgets. The
// body's result is the exit code.
template <class App, class Body>
int BenchmarkMain(int argc, char** argv, TPlatform platform, Body&& body) {
  if (platform == TPlatform::Offscreen) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  App app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const int code = std::forward<Body>(body)();
  benchmark::Shutdown();
  return code;
}

// Runs the registered benchmarks with `reporter` on this thread, or on a
// thread of their own while this thread's event loop runs (for servers that
// answer on it).
inline void RunBenchmarks(benchmark::BenchmarkReporter& reporter, bool onThread = false) {
  if (!onThread) {
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return;
  }
  std::thread runner([&reporter] {
    benchmark::RunSpecifiedBenchmarks(&reporter);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  });
  QCoreApplication::exec();
  runner.join();
}

}  // namespace mpu::bench
