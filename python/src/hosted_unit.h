// One opened unit of the module: its device component lives on the loop
// thread (UnitCore), and what the component raises is written into state
// that any thread may read and wait on (UnitShared): the connection and
// session, the last health report and metering block, the firmware engine's
// progress, the runner of a snapshot, and two logs, one of every report
// (control frame from the unit) and one of the unit's events.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <QTimer>

#include "device/aldrane_mpu.h"
#include "python/src/seq_log.h"
#include "simulator/faults.h"
#include "simulator/unit_profile.h"
#include "snapshot/unit_snapshot.h"

namespace mpu::py {

class CaptureSet;

using Clock = std::chrono::steady_clock;

// Seconds on the monotonic clock (what reports and events are stamped with).
double MonotonicSeconds();

struct ReportItem {
  double Time = 0;
  std::array<std::uint8_t, TMPUResponseMsg::kSize> Bytes{};
};

using EventValue = std::variant<std::int64_t, bool, std::string>;
struct EventItem {
  double Time = 0;
  std::string Name;  // "connection", "session", "connection_lost", ...
  std::vector<std::pair<std::string, EventValue>> Fields;
};

struct OpenOptions {
  bool Simulator = false;
  std::string Profile;  // a profile name or file; empty: the default unit
  std::vector<sim::ScenarioStep> Steps;  // faults at once (At 0) and the scenario
  TUnitSelector Selector;
  bool AutoReconnect = true;
  std::uint32_t ReconnectIntervalS = 1;
  bool AutoLogon = false;
  bool CheckHostFirmware = true;
  std::string CapturePath;  // recording from before the open, when set
};

// The firmware engine as its events told it.
struct TransferState {
  std::uint64_t Steps = 0;  // every event counts (a stall shows none)
  bool Ended = false;
  int Error = 0;
  std::uint32_t Block = 0;
  std::uint32_t Blocks = 0;
  // Programming.
  bool ProgramBegun = false;
  bool Erasing = false;
  bool ProgramEnded = false;
  int ProgramError = 0;
  bool ProgramInterrupted = false;
};

struct UnitState {
  bool Closed = false;  // closed by the caller (or at shutdown)
  TMPUConnectionStatus Connection = csClosed;
  TMPUSessionStatus Session = ssLoggedOff;
  std::int64_t SessionKey = 0;
  std::uint64_t Opens = 0;          // connections that reached csOpened
  std::uint64_t SessionChanges = 0;  // session status changes
  bool HostRefused = false;
  std::string RefusedVersion;
  std::uint64_t HealthCount = 0;
  TMPUHealthInfo Health{};
  std::uint64_t MeterCount = 0;
  std::array<std::int8_t, 256> Meters{};
  int MeterSize = 0;
  std::uint64_t FirmwareListCount = 0;
  TransferState Transfer;
  // Frames handed to the loop thread that the component did not queue
  // (the connection closed meanwhile, the transmit queue was full).
  std::uint64_t SendFailures = 0;
  std::string SendFailure;
  std::uint32_t SendFailureCode = 0;
  std::uint32_t ControlPacketSize = 128;  // of the open connection
  std::size_t PendingFrames = 0;          // waiting for room in the transmit queue
  bool RunnerDone = false;
  std::uint64_t RunnerSteps = 0;
  std::size_t RunnerAnswered = 0, RunnerTotal = 0;
};

// What the loop thread and the waiting threads share.
class UnitShared {
 public:
  static constexpr std::size_t kReportCapacity = 16384;
  static constexpr std::size_t kEventCapacity = 4096;

  UnitShared() : Reports(kReportCapacity), Events(kEventCapacity) {}

  // Changes the state under the lock and wakes every waiter.
  template <class F>
  void Update(F&& f) {
    {
      std::lock_guard lock(FMutex);
      f(FState);
    }
    FCondition.notify_all();
  }
  // A copy of the state.
  UnitState State() const {
    std::lock_guard lock(FMutex);
    return FState;
  }
  // Waits up to `wait` until `done(state)` holds; its result.
  template <class F>
  bool WaitFor(F&& done, std::chrono::milliseconds wait) {
    std::unique_lock lock(FMutex);
    return FCondition.wait_for(lock, wait, [&] { return done(FState); });
  }

  void AddEvent(std::string name, std::vector<std::pair<std::string, EventValue>> fields = {});

  SeqLog<ReportItem> Reports;
  SeqLog<EventItem> Events;

 private:
  mutable std::mutex FMutex;
  std::condition_variable FCondition;
  UnitState FState;
};

// The loop-thread side. Every method runs on the loop thread.
class UnitCore {
 public:
  UnitCore(std::shared_ptr<UnitShared> shared, OpenOptions options);
  ~UnitCore();
  UnitCore(const UnitCore&) = delete;
  UnitCore& operator=(const UnitCore&) = delete;

  // Makes the driver and the component and starts the open. False with
  // `error` and `code` (MPU_ERR_*, or 0 for a profile or capture problem)
  // when it failed at once; true while the handshake runs.
  bool Open(std::string& error, std::uint32_t& code, std::uint32_t& openErrno);
  // Closes the connection (logging off first) and lets the component go.
  void Close();
  // Tries the open again (after a pulled cable); as Open.
  bool Reconnect(std::string& error, std::uint32_t& code, std::uint32_t& openErrno);

  TAldraneMPU* MPU() { return FMPU.get(); }
  const std::shared_ptr<usb::UsbDriver>& Driver() const { return FDriver; }
  const sim::UnitProfile& Profile() const { return FProfile; }
  CaptureSet& Captures() { return *FCaptures; }
  std::shared_ptr<sim::SimulatedMpu> SimulatedUnit() const;

  // Queues a frame after those still waiting: what the component's
  // transmit queue has no room for now waits here, in order, and goes as
  // soon as it has.
  void Send(const TMPUCommandMsg& frame);
  static constexpr std::size_t kMaxPending = 8192;

  // Snapshot runners (one at a time).
  bool StartSnapshot(int answerTimeoutMs);
  bool StartApply(const snapshot::ApplyPlan& plan, int answerTimeoutMs);
  void AbortRunner(const std::string& reason);
  const snapshot::Snapshot* SnapshotResult() const;
  const snapshot::ApplyResult* ApplyResult() const;
  void DropRunners();

  // The text of a failed open.
  std::string OpenErrorText(std::uint32_t code) const;

 private:
  void InstallHandlers();
  void Pump();
  void FailPending(const std::string& why, std::uint32_t code);
  bool StartOpen(std::string& error, std::uint32_t& code, std::uint32_t& openErrno);

  std::shared_ptr<UnitShared> FShared;
  OpenOptions FOptions;
  sim::UnitProfile FProfile;
  std::shared_ptr<usb::UsbDriver> FDriver;
  std::unique_ptr<TAldraneMPU> FMPU;
  std::unique_ptr<CaptureSet> FCaptures;
  std::unique_ptr<snapshot::TSnapshotTaker> FTaker;
  std::unique_ptr<snapshot::TSnapshotApplier> FApplier;
  std::deque<TMPUCommandMsg> FPending;
  std::unique_ptr<QTimer> FPumpTimer;
  bool FWasLost = false;  // the last connection was lost: its next open is a reconnect
  bool FConfigured = false;
};

// The handle a Python object holds: the shared state, and the core, which
// is destroyed on the loop thread.
class HostedUnit {
 public:
  HostedUnit(std::shared_ptr<UnitShared> shared, std::shared_ptr<UnitCore> core);
  ~HostedUnit();

  const std::shared_ptr<UnitShared>& Shared() const { return FShared; }
  const std::shared_ptr<UnitCore>& Core() const { return FCore; }
  // Closes on the loop thread (waits up to `ms`); idempotent.
  void Close(int ms);

 private:
  std::shared_ptr<UnitShared> FShared;
  std::shared_ptr<UnitCore> FCore;
  int FHook = 0;
};

}  // namespace mpu::py
