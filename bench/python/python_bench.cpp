// The Python module beside the same work done in C++ on the device
// component, both on the simulated unit of the default profile:
//
//   command-to-report round trip   a fader command, then its report: the
//                                  median of 2,000, from Python (a cmd call
//                                  and expect()) and from C++ (the frame
//                                  queued, the event raised); the ratio
//                                  C++/Python must be at least 0.5
//   expect() calls per second      500 reports already in, each taken by
//                                  one expect(); beside the rate at which
//                                  the component delivers reports in C++
//   memory of an idle opened unit  resident memory added by opening a unit
//                                  and leaving it idle for a second (meters
//                                  flowing), Python beside C++
//   Ctrl-C                         from SIGINT to KeyboardInterrupt out of a
//                                  waiting expect(), the worst of 5, beside
//                                  the 100 ms allowed
//   loop thread start              the module's thread and its Qt
//                                  application, up to a running loop
//
// The Python figures come from python_figures.py, run by this program with
// the build tree's module.
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/event_waiter.h"
#include "device/aldrane_mpu.h"
#include "protocol/commands.h"
#include "simulator/unit_profile.h"
#include "usb/composite_driver.h"

namespace {

using mpu::TAldraneMPU;
using Clock = std::chrono::steady_clock;
using mpu::bench::TWaiter;

constexpr int kRoundTrips = 2000;
constexpr int kQueued = 500;

double ResidentMB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * 4096.0 / 1e6;
}

struct CppFigures {
  double RoundTripUs = 0;
  double ReportsPerSecond = 0;
  double IdleUnitMB = 0;
};

bool Measure(CppFigures& out) {
  const double before = ResidentMB();
  auto driver = mpu::usb::MakeProgramDriver(true, mpu::sim::NamedProfiles().front().Config);
  auto m = std::make_unique<TAldraneMPU>(driver);
  m->SetActive(true);
  TWaiter opened;
  m->OnConnectionStatusChange = [&](TAldraneMPU&, mpu::TMPUConnectionStatus s) {
    if (s == mpu::csOpened) opened.Done();
  };
  if (!m->Connect() || !opened.Wait(5000)) {
    std::fprintf(stderr, "the simulated MPU did not open (error 0x%x)\n", m->LastError());
    return false;
  }
  // Idle for a second, as the Python side.
  TWaiter idle;
  idle.Wait(1000);
  out.IdleUnitMB = ResidentMB() - before;

  TWaiter answered;
  int reports = 0;
  m->OnReceiveSourceMessage = [&](TAldraneMPU&, const mpu::TMPUResponseMsg& msg) {
    if (msg.Opcode() == mpu::MPU_OP_INSRC_FADER || msg.Opcode() == mpu::MPU_OP_INSRC_ON) {
      ++reports;
      answered.Done();
    }
  };
  std::vector<double> samples;
  for (int i = 0; i < kRoundTrips; ++i) {
    answered.Reset();
    const auto t0 = Clock::now();
    m->SendControlMessage(mpu::cmd::InSourceFader(1, -(i % 60)));
    if (!answered.Wait(5000)) {
      std::fprintf(stderr, "no fader report\n");
      return false;
    }
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(samples.begin(), samples.end());
  out.RoundTripUs = samples[samples.size() / 2];

  reports = 0;
  TWaiter all;
  m->OnReceiveSourceMessage = [&](TAldraneMPU&, const mpu::TMPUResponseMsg& msg) {
    if (msg.Opcode() == mpu::MPU_OP_INSRC_ON && ++reports == kQueued) all.Done();
  };
  const auto t0 = Clock::now();
  for (int i = 0; i < kQueued; ++i) m->SendControlMessage(mpu::cmd::InSourceOn(1, i % 2 == 0));
  if (!all.Wait(20000)) {
    std::fprintf(stderr, "only %d of %d reports came\n", reports, kQueued);
    return false;
  }
  out.ReportsPerSecond = kQueued / std::chrono::duration<double>(Clock::now() - t0).count();
  m->OnReceiveSourceMessage = nullptr;
  m->Disconnect();
  m->SetActive(false);
  m->WaitForPipeThreads(3000);
  return true;
}

std::map<std::string, double> PythonFigures(QString& error) {
  QProcess python;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PYTHONPATH", MPU_PYTHON_PATH);
  python.setProcessEnvironment(env);
  python.start(MPU_PYTHON_EXECUTABLE, {MPU_PYTHON_FIGURES});
  std::map<std::string, double> out;
  if (!python.waitForFinished(300000) || python.exitCode() != 0) {
    error = QString::fromUtf8(python.readAllStandardError()) + python.errorString();
    return out;
  }
  for (const QByteArray& line : python.readAllStandardOutput().split('\n')) {
    const QList<QByteArray> parts = line.trimmed().split(' ');
    if (parts.size() == 2) out[parts[0].toStdString()] = parts[1].toDouble();
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // C++ before and after the Python run: on a shared machine the load
  // changes while they run; the reference is the mean of the two.
  CppFigures before, after;
  if (!Measure(before)) return 1;
  QString error;
  const std::map<std::string, double> py = PythonFigures(error);
  if (py.empty()) {
    std::fprintf(stderr, "python_figures.py failed: %s\n", error.toUtf8().constData());
    return 1;
  }
  if (!Measure(after)) return 1;
  CppFigures cpp;
  cpp.RoundTripUs = (before.RoundTripUs + after.RoundTripUs) / 2;
  cpp.ReportsPerSecond = (before.ReportsPerSecond + after.ReportsPerSecond) / 2;
  cpp.IdleUnitMB = before.IdleUnitMB;
  double load = 0;
  if (std::ifstream loadavg("/proc/loadavg"); loadavg) loadavg >> load;
  auto at = [&](const char* key) {
    const auto it = py.find(key);
    return it == py.end() ? 0.0 : it->second;
  };
  const double ratio = at("round_trip_us") > 0 ? cpp.RoundTripUs / at("round_trip_us") : 0;
  std::printf("\n%-34s %14s   %s\n", "figure", "Python", "reference");
  std::printf("%-34s %11.1f us   C++ %.1f us: ratio C++/Python %.2f (at least 0.50) %s\n",
              "command-to-report round trip", at("round_trip_us"), cpp.RoundTripUs, ratio, ratio >= 0.5 ? "ok" : "BELOW");
  std::printf("%-34s %11.0f /s   reports the component delivers in C++: %.0f /s\n", "expect() calls per second",
              at("expect_per_s"), cpp.ReportsPerSecond);
  std::printf("%-34s %11.1f MB   C++ %.1f MB\n", "memory of an idle opened unit", at("idle_unit_mb"), cpp.IdleUnitMB);
  std::printf("%-34s %11.1f ms   at most 100 ms %s\n", "Ctrl-C to KeyboardInterrupt (worst)", at("interrupt_ms"),
              at("interrupt_ms") <= 100 ? "ok" : "ABOVE");
  std::printf("%-34s %11.2f ms   (the module's thread and its QCoreApplication; %.1f MB)\n", "loop thread start",
              at("loop_start_ms"), at("loop_mb"));
  std::printf("(C++ round trips %.1f us before and %.1f us after the Python run; load average %.1f on %d cores)\n",
              before.RoundTripUs, after.RoundTripUs, load, QThread::idealThreadCount());
  return 0;
}
