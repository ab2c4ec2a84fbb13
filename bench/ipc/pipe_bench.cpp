// Speed and memory of the pipe transport beside a plain SOCK_SEQPACKET echo
// server (one blocking thread per client, no event loop, long messages
// collected in memory) in the same run. Each iteration of a comparison does
// the same work against both, alternating which goes first, and the figures
// come from the median times, so that other load on the machine weighs on
// both alike; the ratio is the transport's own cost, judged against 0.67.
// The whole program runs on one CPU: a round trip's time otherwise depends
// mostly on whether the scheduler put the client and the server on the
// same CPU or woke an idle one, which differs from run to run.
//
//   RoundTrip/clients:N   4096-byte frames sent by N clients at once and
//                         echoed back: round trips per second of each
//   LongMessage           one 16 MiB long message (markers and 65,534-byte
//                         chunks) to the server, acknowledged: MiB per second
//   IdleClients           2,000 idle connections: threads and resident
//                         memory they add to each server's process
//
// And the transport's and the IPC server's own figures:
//
//   NeverReadingClients           8 clients that never read, written to
//                                 until the server ends them: the resident
//                                 memory they raise (judged against the
//                                 limit on all queues together), and what is
//                                 left once they are gone (given back)
//   MeteringFanOut/subscribers:N  one metering block published to N
//                                 subscribers (written into the shared
//                                 memory, one window-message datagram each),
//                                 beside the 40 ms block period of the unit
//   LogOnRoundTrip                a client's log-on: request out, answer and
//                                 connection status back
#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QMetaObject>

#include "bench/common/bench_main.h"
#include "bench/common/figures_reporter.h"
#include "device/aldrane_mpu.h"
#include "ipc/aldrane_ipc_client.h"
#include "ipc/aldrane_ipc_server.h"
#include "ipc/pipe_client.h"
#include "ipc/pipe_wire.h"
#include "ipc/shared_metering.h"
#include "ipc/sr_async_ipc.h"
#include "platform/window_message.h"
#include "simulator/simulated_mpu.h"
#include "usb/simulated_driver.h"

namespace {

using namespace mpu::ipc;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kRatioLimit = 0.67;
constexpr std::size_t kFrameSize = 4096;
constexpr std::size_t kLongSize = 16u << 20;
constexpr std::size_t kIdleClients = 2000;
constexpr std::size_t kNeverReading = 8;
constexpr double kBlockPeriodUs = 40000.0;  // the unit sends a block every 40 ms
const std::array<std::uint8_t, 4> kAck = {'A', 'C', 'K', 0};

// A value of /proc/self/status ("VmRSS" in kB, "Threads").
long ProcStatus(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line))
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  return 0;
}
double ResidentBytes() { return static_cast<double>(ProcStatus("VmRSS")) * 1024.0; }
long Threads() { return ProcStatus("Threads"); }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ---------------------------------------------------------------------------
// The reference: a plain echo server on its own abstract socket name.

class TPlainEchoServer {
 public:
  explicit TPlainEchoServer(const QString& name) {
    FListen.Reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    const TPipeAddress a = PipeAddress(name);
    if (::bind(FListen.Get(), reinterpret_cast<const sockaddr*>(&a.Address), a.Length) != 0 ||
        ::listen(FListen.Get(), SOMAXCONN) != 0)
      std::perror("plain server");
    FAcceptor = std::thread([this] { Accept(); });
  }
  ~TPlainEchoServer() {
    ::shutdown(FListen.Get(), SHUT_RDWR);  // ends accept()
    FAcceptor.join();
    std::lock_guard lock(FLock);
    for (auto& t : FClients) t.join();  // the clients are gone by now
  }
  std::size_t LiveClients() const { return FLive; }

 private:
  void Accept() {
    for (;;) {
      TUniqueFd fd(::accept4(FListen.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!fd) return;
      ConfigurePipeSocket(fd.Get());
      std::lock_guard lock(FLock);
      ++FLive;
      FClients.emplace_back([this, s = std::move(fd)]() mutable {
        Serve(std::move(s));
        --FLive;
      });
    }
  }

  static void Serve(TUniqueFd s) {
    std::vector<std::uint8_t> buffer;  // allocated once a message comes, as the transport does
    std::vector<std::uint8_t> collected;
    bool collecting = false;
    for (;;) {
      std::uint8_t dummy = 0;
      if (::recv(s.Get(), &dummy, 1, MSG_PEEK) <= 0) return;
      buffer.resize(kPipeChunkSize);
      const ssize_t n = ::recv(s.Get(), buffer.data(), buffer.size(), 0);
      if (n <= 0) return;
      const auto message = std::span(buffer).first(static_cast<std::size_t>(n));
      if (const auto command = PipeMarkerCommand(message)) {
        if (*command == kMarkerStart) {
          collecting = true;
          collected.clear();
        } else if (*command == kMarkerEnd && collecting) {
          collecting = false;
          ::send(s.Get(), kAck.data(), kAck.size(), MSG_NOSIGNAL);
        }
        continue;
      }
      if (collecting)
        collected.insert(collected.end(), message.begin(), message.end());
      else
        ::send(s.Get(), message.data(), message.size(), MSG_NOSIGNAL);
    }
  }

  TUniqueFd FListen;
  std::thread FAcceptor;
  std::mutex FLock;
  std::vector<std::thread> FClients;
  std::atomic<std::size_t> FLive{0};
};

// ---------------------------------------------------------------------------
// The transport, created on the main thread, which runs its event loop:
// frames come back as they came, a long message is acknowledged.

struct TServers {
  TSRAsyncPipeServer* Transport = nullptr;
  QString TransportName;
  std::unique_ptr<TPlainEchoServer> Plain;
  QString PlainName;
};
TServers gServers;

// Clients of the transport whose connect notification has run and whose
// disconnect notification has not; the pipes of the connected ones.
std::atomic<std::size_t> gTransportClients{0};
std::mutex gPipesLock;
std::vector<HPIPE> gPipes;
// The transport's echo is off while clients that never read are served.
std::atomic<bool> gEcho{true};

void InstallEcho(TSRAsyncPipeServer& server) {
  server.SetOnPipeConnect([](TSRAsyncPipeServer&, HPIPE pipe) {
    std::lock_guard lock(gPipesLock);
    gPipes.push_back(pipe);
    ++gTransportClients;
  });
  server.SetOnPipeDisconnect([](TSRAsyncPipeServer&, HPIPE pipe) {
    std::lock_guard lock(gPipesLock);
    std::erase(gPipes, pipe);
    --gTransportClients;
  });
  server.SetOnPipeMessage([](TSRAsyncPipeServer& sender, HPIPE pipe, TByteStream& stream) {
    if (!gEcho) return;
    if (stream.Size() > kFrameSize) {
      sender.Write(pipe, kAck);
      return;
    }
    std::array<std::uint8_t, kFrameSize> frame{};
    const std::size_t n = stream.Read(frame);
    sender.Write(pipe, std::span(frame).first(n));
  });
}

std::vector<TPipeClient> ConnectClients(const QString& name, std::size_t n) {
  std::vector<TPipeClient> clients;
  for (std::size_t i = 0; i < n; ++i) clients.push_back(TPipeClient::Connect(name));
  return clients;
}

// Runs `work(plain)` and `work(transport)` once each, the first of them
// alternating from call to call, and keeps their times. The figures are
// taken from the median times, so that a moment when the machine was busy
// with something else does not decide them.
struct TAlternation {
  std::vector<double> PlainSeconds, TransportSeconds;
  bool PlainFirst = true;

  template <class F>
  bool Run(F work) {
    bool ok = true;
    for (const bool plain : {PlainFirst, !PlainFirst}) {
      const auto t0 = Clock::now();
      ok = work(plain) && ok;
      (plain ? PlainSeconds : TransportSeconds).push_back(Seconds(Clock::now() - t0));
    }
    PlainFirst = !PlainFirst;
    return ok;
  }
  static double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  }
  // Units per second of each, and their ratio.
  void Report(benchmark::State& state, double unitsPerRun, const char* unit) const {
    const double plain = unitsPerRun / Median(PlainSeconds), transport = unitsPerRun / Median(TransportSeconds);
    state.counters[std::string("plain_") + unit] = plain;
    state.counters[std::string("transport_") + unit] = transport;
    state.counters["ratio"] = transport / plain;
  }
};

void RoundTrip(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  auto plain = ConnectClients(gServers.PlainName, n);
  auto transport = ConnectClients(gServers.TransportName, n);
  const std::vector<std::uint8_t> frame(kFrameSize, 0x5A);
  TAlternation both;
  for (auto _ : state) {
    const bool ok = both.Run([&](bool isPlain) {
      auto& clients = isPlain ? plain : transport;
      bool good = true;
      for (auto& c : clients) good = c.Send(frame) && good;
      for (auto& c : clients) {
        const auto echo = c.ReceiveRaw(10s);
        good = good && echo && echo->size() == kFrameSize;
      }
      return good;
    });
    if (!ok) state.SkipWithError("no echo");
  }
  both.Report(state, static_cast<double>(n), "round_trips_per_s");
}

void LongMessage(benchmark::State& state) {
  auto plain = TPipeClient::Connect(gServers.PlainName);
  auto transport = TPipeClient::Connect(gServers.TransportName);
  std::vector<std::uint8_t> message(kLongSize);
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i);
  TAlternation both;
  for (auto _ : state) {
    const bool ok = both.Run([&](bool isPlain) {
      TPipeClient& c = isPlain ? plain : transport;
      if (!c.SendLong(message, 60s)) return false;
      const auto ack = c.ReceiveRaw(60s);
      return ack && ack->size() == kAck.size();
    });
    if (!ok) state.SkipWithError("no acknowledgement");
  }
  both.Report(state, static_cast<double>(kLongSize) / (1 << 20), "MiB_per_s");
}

// Waits until the server serves `n` clients (polled: the servers run on
// other threads).
bool WaitForClients(bool transport, std::size_t n) {
  const auto deadline = Clock::now() + 60s;
  while (Clock::now() < deadline) {
    const std::size_t live = transport ? gTransportClients.load() : gServers.Plain->LiveClients();
    if (live == n) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

void IdleClients(benchmark::State& state) {
  for (auto _ : state) {
    for (const bool transport : {false, true}) {
      const char* impl = transport ? "transport" : "plain";
      if (!WaitForClients(transport, 0)) state.SkipWithError("clients left over");
      const double rss = ResidentBytes();
      const long threads = Threads();
      auto clients = ConnectClients(transport ? gServers.TransportName : gServers.PlainName, kIdleClients);
      if (!WaitForClients(transport, kIdleClients)) state.SkipWithError("clients not served");
      state.counters[std::string(impl) + "_threads_added"] = static_cast<double>(Threads() - threads);
      state.counters[std::string(impl) + "_bytes_per_client"] = (ResidentBytes() - rss) / kIdleClients;
      clients.clear();
      WaitForClients(transport, 0);
    }
  }
}

void NeverReadingClients(benchmark::State& state) {
  for (auto _ : state) {
    gEcho = false;
    const double before = ResidentBytes();
    auto clients = ConnectClients(gServers.TransportName, kNeverReading);
    if (!WaitForClients(true, kNeverReading)) state.SkipWithError("clients not served");
    std::vector<HPIPE> pipes;
    {
      std::lock_guard lock(gPipesLock);
      pipes = gPipes;
    }
    // Chunk-sized messages to every one of them until the server has
    // refused each (a refused client is ended).
    const std::vector<std::uint8_t> message(kPipeChunkSize, 0x33);
    double peak = before;
    std::vector<bool> ended(pipes.size(), false);
    for (std::size_t round = 0; round < 100000; ++round) {
      bool any = false;
      for (std::size_t i = 0; i < pipes.size(); ++i)
        if (!ended[i]) {
          ended[i] = !gServers.Transport->Write(pipes[i], message);
          any = true;
        }
      if (!any) break;
      if (round % 64 == 0) peak = std::max(peak, ResidentBytes());
    }
    peak = std::max(peak, ResidentBytes());
    clients.clear();
    WaitForClients(true, 0);
    // The server gives memory back from its own turn of the event loop.
    const auto deadline = Clock::now() + 2s;
    double after = ResidentBytes();
    while (Clock::now() < deadline && after - before > (peak - before) / 4) {
      std::this_thread::sleep_for(10ms);
      after = ResidentBytes();
    }
    state.counters["peak_bytes_added"] = peak - before;
    state.counters["bytes_left"] = after - before;
    state.counters["queue_limit_bytes"] = static_cast<double>(gServers.Transport->TotalWriteQueueLimit());
    gEcho = true;
  }
}

// ---------------------------------------------------------------------------
// The IPC server's paths.

TIPCServerNames gServerNames;

// N window handles with a receiving datagram socket each, drained by a
// thread so that no receive queue fills up.
class TSubscriberWindows {
 public:
  explicit TSubscriberWindows(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t handle =
          static_cast<std::uint32_t>(::getpid()) * 1000u + 500000000u + static_cast<std::uint32_t>(i);
      TUniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      const std::string name = mpu::platform::WindowSocketName(handle);
      std::memcpy(a.sun_path + 1, name.data(), name.size());
      if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())) != 0)
        std::perror("subscriber window");
      Handles.push_back(handle);
      FSockets.push_back(std::move(fd));
    }
    FDrain = std::thread([this] {
      std::array<std::uint8_t, 64> buffer{};
      while (!FStop) {
        bool any = false;
        for (const auto& fd : FSockets)
          while (::recv(fd.Get(), buffer.data(), buffer.size(), 0) > 0) any = true;
        if (!any) std::this_thread::sleep_for(100us);
      }
    });
  }
  ~TSubscriberWindows() {
    FStop = true;
    FDrain.join();
  }
  std::vector<std::uint32_t> Handles;

 private:
  std::vector<TUniqueFd> FSockets;
  std::thread FDrain;
  std::atomic<bool> FStop{false};
};

void MeteringFanOut(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  TSubscriberWindows windows(n);
  TSharedMeteringMap map;
  const std::string name = "/mpu-ipc-bench-" + std::to_string(::getpid()) + "-fanout";
  if (map.Open(name) != 0) {
    state.SkipWithError("shared memory");
    return;
  }
  std::array<std::int8_t, 256> block{};
  std::int8_t level = -100;
  for (auto _ : state) {
    block.fill(++level);
    PublishMeteringBlock(map, std::span(block).first(232), windows.Handles);
  }
  state.counters["time_per_block"] = benchmark::Counter(
      static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void LogOnRoundTrip(benchmark::State& state) {
  auto client = TAldraneIPCClient::Connect(gServerNames.PipeName);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    client.Send(LogOnRequest(pctSchedulingPro, 2));
    const auto answer = client.ReceiveOpcode(IPC_MSG_LOGON, 10s);
    const auto status = client.ReceiveOpcode(IPC_MSG_CONNECTION_STATUS, 10s);
    state.SetIterationTime(Seconds(Clock::now() - t0));
    if (!answer || answer->ErrorCode() != 0 || !status) state.SkipWithError("log-on failed");
    client.Send(LogOffRequest());
    if (!client.ReceiveOpcode(IPC_MSG_LOGOFF, 10s)) state.SkipWithError("log-off failed");
  }
}

// ---------------------------------------------------------------------------
// Prints each figure beside its limit after the run.

class TComparingReporter : public mpu::bench::TFiguresReporter {
 protected:
  void PrintSummary(const Figures& figures) override {
    std::printf("\nThe transport beside the plain echo server, in the same iterations (limit: ratio %.2f)\n",
                kRatioLimit);
    std::printf("%-22s %-20s %14s %14s %8s %7s\n", "figure", "unit", "transport", "plain", "ratio", "limit");
    for (const auto& [name, counters] : figures) {
      for (const char* unit : {"round_trips_per_s", "MiB_per_s"}) {
        const double transport = Value(counters, std::string("transport_") + unit);
        if (transport == 0) continue;
        const double ratio = Value(counters, "ratio");
        std::printf("%-22s %-20s %14.1f %14.1f %8.2f %7s\n", Short(name).c_str(), unit, transport,
                    Value(counters, std::string("plain_") + unit), ratio, ratio >= kRatioLimit ? "met" : "MISSED");
      }
    }
    if (const auto idle = figures.find("IdleClients/iterations:1/real_time"); idle != figures.end()) {
      const Counters& c = idle->second;
      std::printf("\n%zu idle connections (limit: no thread per client)\n", kIdleClients);
      std::printf("%-22s %14s %14s %7s\n", "figure", "transport", "plain", "limit");
      const double threads = Value(c, "transport_threads_added");
      std::printf("%-22s %14.0f %14.0f %7s\n", "threads added", threads, Value(c, "plain_threads_added"),
                  threads < static_cast<double>(kIdleClients) / 100 ? "met" : "MISSED");
      std::printf("%-22s %14.0f %14.0f\n", "resident bytes/client", Value(c, "transport_bytes_per_client"),
                  Value(c, "plain_bytes_per_client"));
    }
    if (const auto never = figures.find("NeverReadingClients/iterations:1/real_time"); never != figures.end()) {
      const Counters& c = never->second;
      const double limit = Value(c, "queue_limit_bytes");
      const double peak = Value(c, "peak_bytes_added"), left = Value(c, "bytes_left");
      std::printf("\n%zu clients that never read\n", kNeverReading);
      std::printf("%-34s %10.1f MiB   limit %6.1f MiB (all queues together)  %s\n", "resident memory raised by",
                  peak / (1 << 20), limit / (1 << 20), peak <= limit * 1.25 ? "met" : "MISSED");
      std::printf("%-34s %10.1f MiB   limit %6.1f MiB (a quarter of it)       %s\n", "left once they are gone",
                  left / (1 << 20), peak / 4 / (1 << 20), left <= peak / 4 ? "met" : "MISSED");
    }
    std::printf("\nThe IPC server's metering fan-out beside the unit's 40 ms block period\n");
    std::printf("%-28s %14s %14s %10s\n", "figure", "us per block", "period us", "share");
    for (const auto& [name, counters] : figures) {
      if (name.rfind("MeteringFanOut", 0) != 0) continue;
      const double us = 1e6 * Value(counters, "time_per_block");
      std::printf("%-28s %14.2f %14.0f %9.4f%%\n", name.c_str(), us, kBlockPeriodUs, 100.0 * us / kBlockPeriodUs);
    }
  }

 private:
  // The name without the run options.
  static std::string Short(std::string name) {
    for (const char* cut : {"/iterations:", "/min_time:", "/real_time"})
      if (const auto at = name.find(cut); at != std::string::npos)
        name.erase(at, name.find('/', at + 1) == std::string::npos ? std::string::npos : name.find('/', at + 1) - at);
    return name;
  }
};

void RegisterAll() {
  benchmark::RegisterBenchmark("RoundTrip", RoundTrip)
      ->ArgName("clients")
      ->Arg(1)
      ->Arg(8)
      ->Arg(64)
      ->MinTime(2.0)
      ->UseRealTime();
  benchmark::RegisterBenchmark("LongMessage", LongMessage)->MinTime(3.0)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("IdleClients", IdleClients)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("NeverReadingClients", NeverReadingClients)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("MeteringFanOut", MeteringFanOut)
      ->ArgName("subscribers")
      ->Arg(1)
      ->Arg(8)
      ->Arg(64)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("LogOnRoundTrip", LogOnRoundTrip)->Unit(benchmark::kMicrosecond)->UseManualTime();
}

// This thread, and every thread it starts, on the CPU it runs on now.
void StayOnOneCpu() {
  const int cpu = ::sched_getcpu();
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  ::sched_setaffinity(0, sizeof set, &set);
}

// Room for the idle connections: both ends of each live in this process.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  StayOnOneCpu();
  RaiseDescriptorLimit();
  return mpu::bench::BenchmarkMain<QCoreApplication>(argc, argv, mpu::bench::TPlatform::Default, [] {
    const QString base = QStringLiteral("mpu-ipc-bench-%1").arg(::getpid());
    gServers.TransportName = base + QStringLiteral("-transport");
    gServers.PlainName = base + QStringLiteral("-plain");
    TSRAsyncPipeServer transport;
    transport.SetPipeName(gServers.TransportName);
    transport.SetMaxClients(kIdleClients + 16);
    InstallEcho(transport);
    transport.SetActive(true);
    gServers.Transport = &transport;
    gServers.Plain = std::make_unique<TPlainEchoServer>(gServers.PlainName);

    // The IPC server in front of a device component (the simulated unit, not
    // connected), on names of its own.
    gServerNames.PipeName = base + QStringLiteral("-server");
    gServerNames.MeteringMapName = "/" + gServerNames.PipeName.toStdString();
    mpu::TAldraneMPU device(std::make_shared<mpu::usb::SimulatedDriver>(std::make_shared<mpu::sim::SimulatedMpu>()));
    device.SetActive(true);
    TAldraneIPCServer ipcServer(&device);
    ipcServer.SetNames(gServerNames);
    if (!ipcServer.Start()) std::fprintf(stderr, "IPC server did not start (%d)\n", ipcServer.LastServerError());

    RegisterAll();
    // The servers answer on this thread's event loop.
    TComparingReporter reporter;
    mpu::bench::RunBenchmarks(reporter, true);
    gServers.Plain.reset();
    ipcServer.Stop(0);
    transport.SetActive(false);
    return 0;
  });
}
