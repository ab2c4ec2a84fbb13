/*
 * Runs one unit. UnitCore lives on the loop thread and owns the driver, the TAldraneMPU, its
 * capture set and at most one snapshot runner. It turns the MPU's callbacks into updates of the
 * shared UnitState and into items on UnitShared's event and report queues. HostedUnit is the
 * handle held elsewhere: it reads the shared state, closes the core through LoopThread::Call with
 * a bounded wait, and hands the core back to the loop thread to be destroyed. Outgoing frames wait
 * in FPending; Pump sends them in order, retries every millisecond while the MPU refuses one, and
 * drops them all once the connection is not open.
 */
#include "python/src/hosted_unit.h"

#include <QString>

#include "device/device_texts.h"
#include "protocol/formats.h"
#include "protocol/mixer_types.h"
#include "python/src/capture_set.h"
#include "python/src/loop_thread.h"
#include "simulator/profile_file.h"
#include "usb/composite_driver.h"

namespace mpu::py {
namespace {

const char* ConnectionName(TMPUConnectionStatus s) {
  switch (s) {
    case csClosed: return "closed";
    case csOpening: return "opening";
    case csOpened: return "opened";
  }
  // Values outside the enum fall through the switch and are named "closed"; SessionName does the
  // same with "logged_off".
  return "closed";
}

const char* SessionName(TMPUSessionStatus s) {
  switch (s) {
    case ssLoggedOff: return "logged_off";
    case ssInitializing: return "initializing";
    case ssLoggedOn: return "logged_on";
  }
  return "logged_off";
}

}  // namespace

// Seconds since Clock's epoch as a double; every event and report item is stamped with it.
double MonotonicSeconds() {
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

void UnitShared::AddEvent(std::string name, std::vector<std::pair<std::string, EventValue>> fields) {
  Events.Push(EventItem{MonotonicSeconds(), std::move(name), std::move(fields)});
}

// ---------------------------------------------------------------------------

UnitCore::UnitCore(std::shared_ptr<UnitShared> shared, OpenOptions options)
    : FShared(std::move(shared)), FOptions(std::move(options)), FProfile(sim::NamedProfiles().front()) {}

// Close needs FMPU to disconnect and deactivate the unit, so the MPU is released only after it.
UnitCore::~UnitCore() {
  Close();
  FMPU.reset();
}

std::shared_ptr<sim::SimulatedMpu> UnitCore::SimulatedUnit() const { return usb::FindSimulatedUnit(FDriver); }

// The text is the device text for the driver's expected major version, or for version 1 when there
// is no driver. A code with no text becomes hex, so 42 gives "Error 0x0000002a". The MPU's last
// open problem, if there is one, follows on a new line.
std::string UnitCore::OpenErrorText(std::uint32_t code) const {
  QString text = DeviceErrorText(code, FDriver ? FDriver->ExpectedMajorVersion() : 1);
  if (text.isEmpty()) text = QStringLiteral("Error 0x%1").arg(code, 8, 16, QChar(u'0'));
  if (FMPU && !FMPU->LastOpenProblem().isEmpty()) text += "\n" + FMPU->LastOpenProblem();
  return text.toStdString();
}

// The order matters. First the profile, which is resolved only for a simulator given a profile
// name; otherwise the first named profile stays. Then come the driver, the scenario, the MPU with
// auto reconnect off, the capture set on the MPU's tap and the handlers, and only then activation
// and the first connect. A capture file that cannot be created stops the open here with
// MPU_ERR_PARAMETER, before the MPU is activated.
bool UnitCore::Open(std::string& error, std::uint32_t& code, std::uint32_t& openErrno) {
  code = 0;
  openErrno = 0;
  if (FOptions.Simulator && !FOptions.Profile.empty()) {
    QString why;
    const std::optional<sim::UnitProfile> p = sim::ResolveProfile(QString::fromStdString(FOptions.Profile), why);
    if (!p) {
      error = why.toStdString();
      return false;
    }
    FProfile = *p;
  }
  FDriver = usb::MakeProgramDriver(FOptions.Simulator, FProfile.Config);
  // The faults and the scenario's clock start with the unit.
  if (const auto unit = SimulatedUnit(); unit && !FOptions.Steps.empty()) unit->RunScenario(FOptions.Steps);
  FMPU = std::make_unique<TAldraneMPU>(FDriver);
  // One attempt: a script is told at once when no unit answers. The
  // options' reconnect applies once the unit was opened.
  FMPU->SetAutoReconnect(false);
  FMPU->SetUnitSelector(FOptions.Selector);
  FCaptures = std::make_unique<CaptureSet>(FMPU->FrameTap());
  if (!FOptions.CapturePath.empty() && FCaptures->Start(FOptions.CapturePath, error) == 0) {
    code = MPU_ERR_PARAMETER;  // not a problem of the unit: Error, with the writer's text
    return false;
  }
  InstallHandlers();
  FMPU->SetActive(true);
  return StartOpen(error, code, openErrno);
}

bool UnitCore::Reconnect(std::string& error, std::uint32_t& code, std::uint32_t& openErrno) {
  if (!FMPU) {
    error = "the unit is closed";
    code = MPU_ERR_NOT_ACTIVE;
    return false;
  }
  // Opening or already open: nothing to do, and no second attempt is started.
  if (FMPU->ConnectionStatus() != csClosed) return true;
  return StartOpen(error, code, openErrno);
}

bool UnitCore::StartOpen(std::string& error, std::uint32_t& code, std::uint32_t& openErrno) {
  // A refusal from an earlier attempt is cleared first, so the state shows only what this attempt
  // finds.
  FShared->Update([](UnitState& s) {
    s.HostRefused = false;
    s.RefusedVersion.clear();
  });
  if (FMPU->Connect()) return true;
  code = FMPU->LastError();
  error = OpenErrorText(code);
  if (code == MPU_ERR_OPEN_FAILED && FDriver) openErrno = FDriver->LastOpenError();
  return false;
}

void UnitCore::InstallHandlers() {
  TAldraneMPU& m = *FMPU;
  UnitShared& shared = *FShared;

  // Returns without touching CanContinue when the check is off or the host firmware is accepted.
  // Otherwise it records the refusal and the host version and sets CanContinue to false. The
  // version is empty when GetFirmwareInfo fails, and is then left out of the log text.
  m.OnConnect = [this, &shared](TAldraneMPU& mpu, bool& CanContinue) {
    if (!FOptions.CheckHostFirmware || HostFirmwareAccepted(mpu)) return;
    TMPUFirmwareInfo host;
    std::string version;
    if (mpu.GetFirmwareInfo(static_cast<std::uint8_t>(FirmwareId::HostMain), 0, host))
      version = FormatFirmwareVersion(host);
    shared.Update([&](UnitState& s) {
      s.HostRefused = true;
      s.RefusedVersion = version;
    });
    shared.AddEvent("log", {{"text", HostFirmwareRequirementText().toStdString() +
                                         (version.empty() ? "" : " (the unit has " + version + ")")}});
    CanContinue = false;
  };
  m.OnConnectionStatusChange = [this, &shared](TAldraneMPU& mpu, TMPUConnectionStatus status) {
    // lost is true only for csClosed with ConnectionLost set. It sets FWasLost, so the next
    // csOpened adds a "reconnected" event.
    const bool lost = status == csClosed && mpu.ConnectionLost();
    const std::uint32_t packet = mpu.ControlPacketSize();
    shared.Update([&](UnitState& s) {
      s.Connection = status;
      if (status == csOpened) {
        ++s.Opens;
        s.ControlPacketSize = packet;
      }
    });
    shared.AddEvent("connection", {{"status", std::string(ConnectionName(status))}});
    if (lost) {
      FWasLost = true;
      shared.AddEvent("connection_lost", {{"unit", mpu.OpenedUnit().toStdString()}});
    }
    if (status != csOpened) return;
    if (FWasLost) {
      FWasLost = false;
      shared.AddEvent("reconnected", {{"unit", mpu.OpenedUnit().toStdString()}});
    }
    // The options' reconnect settings are applied once, at the first open. Until then auto
    // reconnect stays off as Open set it, so a failing first attempt is reported at once.
    if (!FConfigured) {
      FConfigured = true;
      mpu.SetAutoReconnectInterval(FOptions.ReconnectIntervalS);
      mpu.SetAutoReconnect(FOptions.AutoReconnect);
    }
    // With AutoLogon a session is begun on every open, reconnects included.
    if (FOptions.AutoLogon) mpu.BeginSession();
  };
  m.OnSessionStatusChange = [&shared](TAldraneMPU& mpu, TMPUSessionStatus status) {
    const std::int64_t key = mpu.SessionKey();
    shared.Update([&](UnitState& s) {
      s.Session = status;
      s.SessionKey = key;
      ++s.SessionChanges;
    });
    shared.AddEvent("session", {{"status", std::string(SessionName(status))}, {"key", key}});
  };
  m.OnReconnectPendingChange = [&shared](TAldraneMPU&, bool pending) {
    shared.AddEvent("reconnect_pending", {{"pending", pending}});
  };
  m.OnMassUpdateChange = [&shared](TAldraneMPU&, bool active) {
    shared.AddEvent("mass_update", {{"active", active}});
  };
  m.OnConfigInfo = [&shared](TAldraneMPU&, std::uint16_t version) {
    shared.AddEvent("config", {{"version", std::int64_t{version}}});
  };
  m.OnConsoleListChange = [&shared](TAldraneMPU& mpu) {
    shared.AddEvent("console_list", {{"count", std::int64_t{mpu.ConsoleCount()}}});
  };
  m.OnLogMessage = [&shared](TAldraneMPU&, const QString& text) {
    shared.AddEvent("log", {{"text", text.toStdString()}});
  };
  m.OnHandlerException = [&shared](TAldraneMPU&, const char* what) {
    shared.AddEvent("log", {{"text", std::string("an event handler failed: ") + what}});
  };
  m.OnFirmwareProgramInterrupted = [&shared](TAldraneMPU&, std::uint8_t firmware, std::uint8_t device) {
    shared.Update([](UnitState& s) { s.Transfer.ProgramInterrupted = true; });
    shared.AddEvent("firmware_program_interrupted",
                    {{"firmware_id", std::int64_t{firmware}}, {"device_id", std::int64_t{device}}});
  };

  // Every response frame is stamped and copied into a report item for readers, then passed to a
  // running snapshot taker or applier; a runner that has finished gets nothing.
  m.OnReceiveResponse = [this, &shared](TAldraneMPU&, const TMPUResponseMsg& frame) {
    ReportItem item;
    item.Time = MonotonicSeconds();
    std::copy(frame.Bytes().begin(), frame.Bytes().end(), item.Bytes.begin());
    shared.Reports.Push(item);
    if (FTaker && FTaker->Running()) FTaker->Feed(frame);
    if (FApplier && FApplier->Running()) FApplier->Feed(frame);
  };
  m.OnHealthInfo = [&shared](TAldraneMPU&, const TMPUHealthInfo& info) {
    shared.Update([&](UnitState& s) {
      s.Health = info;
      ++s.HealthCount;
    });
  };
  // All 256 bytes are copied; MeterSize says how many of them this frame filled.
  m.OnMeteringData = [&shared](TAldraneMPU&, std::span<const std::int8_t, 256> data, int size) {
    shared.Update([&](UnitState& s) {
      std::copy(data.begin(), data.end(), s.Meters.begin());
      s.MeterSize = size;
      ++s.MeterCount;
    });
  };
  m.OnReceiveFirmwaresInfo = [&shared](TAldraneMPU&) { shared.Update([](UnitState& s) { ++s.FirmwareListCount; }); };

  // The firmware engines: begin, progress and end of a transfer; the
  // programming run's stages.
  auto step = [&shared](TAldraneMPU&) { shared.Update([](UnitState& s) { ++s.Transfer.Steps; }); };
  // Both transfer ends set Ended; Steps grows with every engine callback below.
  auto ended = [&shared](TAldraneMPU&) {
    shared.Update([](UnitState& s) {
      ++s.Transfer.Steps;
      s.Transfer.Ended = true;
    });
  };
  m.OnFirmwareUploadBegin = step;
  m.OnFirmwareDownloadBegin = step;
  m.OnFirmwareUploadEnd = ended;
  m.OnFirmwareDownloadEnd = ended;
  m.OnFirmwareUploadProgress = [&shared](TAldraneMPU& mpu, std::uint32_t block) {
    const std::uint32_t total = mpu.FirmwareUploadBlockCount();
    shared.Update([&](UnitState& s) {
      ++s.Transfer.Steps;
      s.Transfer.Block = block;
      s.Transfer.Blocks = total;
    });
  };
  m.OnFirmwareDownloadProgress = [&shared](TAldraneMPU& mpu, std::uint32_t block) {
    const std::uint32_t total = mpu.FirmwareDownloadBlockCount();
    shared.Update([&](UnitState& s) {
      ++s.Transfer.Steps;
      s.Transfer.Block = block;
      s.Transfer.Blocks = total;
    });
  };
  m.OnFirmwareTransferError = [&shared](TAldraneMPU&, int error) {
    shared.Update([&](UnitState& s) {
      ++s.Transfer.Steps;
      s.Transfer.Error = error;
    });
  };
  m.OnFirmwareProgramBegin = [&shared](TAldraneMPU&) {
    shared.Update([](UnitState& s) {
      ++s.Transfer.Steps;
      s.Transfer.ProgramBegun = true;
    });
  };
  m.OnFirmwareProgramErase = [&shared](TAldraneMPU& mpu) {
    const std::uint32_t total = mpu.FirmwareProgramBlockCount();
    shared.Update([&](UnitState& s) {
      ++s.Transfer.Steps;
      s.Transfer.Erasing = true;
      s.Transfer.Blocks = total;
    });
  };
  m.OnFirmwareProgramProgress = [&shared](TAldraneMPU& mpu, std::uint32_t block) {
    const std::uint32_t total = mpu.FirmwareProgramBlockCount();
    shared.Update([&](UnitState& s) {
      ++s.Transfer.Steps;
      s.Transfer.Erasing = false;
      // Progress for block 0 shows Block 1 of Blocks, so Block equals Blocks once the last block
      // is programmed.
      s.Transfer.Block = block + 1;  // the block just programmed
      s.Transfer.Blocks = total;
    });
  };
  m.OnFirmwareProgramEnd = [&shared](TAldraneMPU&) {
    shared.Update([](UnitState& s) {
      ++s.Transfer.Steps;
      s.Transfer.ProgramEnded = true;
    });
  };
  m.OnFirmwareProgramError = [&shared](TAldraneMPU&, int error) {
    shared.Update([&](UnitState& s) {
      ++s.Transfer.Steps;
      s.Transfer.ProgramError = error;
    });
  };
}

// Frames leave in the order they were sent: the new one joins the back, and Pump sends from the
// front.
void UnitCore::Send(const TMPUCommandMsg& frame) {
  FPending.push_back(frame);
  Pump();
}

void UnitCore::Pump() {
  while (!FPending.empty()) {
    // With no open connection the whole queue is dropped and counted as failures rather than kept
    // for a reconnect.
    if (FMPU == nullptr || FMPU->ConnectionStatus() != csOpened) {
      FailPending("the connection to the MPU closed before it was sent", MPU_ERR_NOT_OPEN);
      return;
    }
    // A refused frame stays at the front. A single-shot 1 ms timer is made on first need and
    // reused, and it is started only when not already running, so repeated calls do not put off
    // the retry.
    if (!FMPU->SendControlMessage(FPending.front())) {
      // The transmit queue is full: look again in a moment.
      if (!FPumpTimer) {
        FPumpTimer = std::make_unique<QTimer>();
        FPumpTimer->setSingleShot(true);
        // The timer is its own context object, so the connection goes with it when Close resets
        // FPumpTimer.
        QObject::connect(FPumpTimer.get(), &QTimer::timeout, FPumpTimer.get(), [this] { Pump(); });
      }
      if (!FPumpTimer->isActive()) FPumpTimer->start(1);
      break;
    }
    FPending.pop_front();
  }
  const std::size_t pending = FPending.size();
  FShared->Update([pending](UnitState& s) { s.PendingFrames = pending; });
}

void UnitCore::FailPending(const std::string& why, std::uint32_t code) {
  const std::size_t lost = FPending.size();
  FPending.clear();
  // An empty queue changes nothing. SendFailures adds up across calls, while SendFailure holds the
  // latest reason.
  if (lost == 0) return;
  FShared->Update([&](UnitState& s) {
    s.SendFailures += lost;
    s.SendFailure = why;
    s.SendFailureCode = code;
    s.PendingFrames = 0;
  });
  FShared->AddEvent("log", {{"text", std::to_string(lost) + " frames were not sent: " + why}});
}

// Any earlier taker or applier is aborted and destroyed first, so at most one runner exists.
// RunnerDone and the counts are reset before Start so values from an earlier run do not show;
// RunnerSteps is not reset. Returns false when the unit was never opened.
bool UnitCore::StartSnapshot(int answerTimeoutMs) {
  DropRunners();
  if (!FMPU) return false;
  snapshot::RunnerOptions o;
  o.AnswerTimeoutMs = answerTimeoutMs;
  o.Tool = "aldrane_mpu (Python)";
  FTaker = std::make_unique<snapshot::TSnapshotTaker>(*FMPU, o);
  auto shared = FShared;
  // The callbacks hold the shared state by shared_ptr, not this.
  FTaker->OnProgress = [shared](std::size_t done, std::size_t total, snapshot::Step) {
    shared->Update([&](UnitState& s) {
      ++s.RunnerSteps;
      s.RunnerAnswered = done;
      s.RunnerTotal = total;
    });
  };
  FTaker->OnFinished = [shared](const snapshot::Snapshot&) {
    shared->Update([](UnitState& s) { s.RunnerDone = true; });
  };
  FShared->Update([](UnitState& s) {
    s.RunnerDone = false;
    s.RunnerAnswered = s.RunnerTotal = 0;
  });
  return FTaker->Start();
}

bool UnitCore::StartApply(const snapshot::ApplyPlan& plan, int answerTimeoutMs) {
  DropRunners();
  if (!FMPU) return false;
  snapshot::RunnerOptions o;
  o.AnswerTimeoutMs = answerTimeoutMs;
  o.Tool = "aldrane_mpu (Python)";
  FApplier = std::make_unique<snapshot::TSnapshotApplier>(*FMPU, o);
  auto shared = FShared;
  FApplier->OnProgress = [shared](std::size_t done, std::size_t total) {
    shared->Update([&](UnitState& s) {
      ++s.RunnerSteps;
      s.RunnerAnswered = done;
      s.RunnerTotal = total;
    });
  };
  FApplier->OnFinished = [shared](const snapshot::ApplyResult&) {
    shared->Update([](UnitState& s) { s.RunnerDone = true; });
  };
  FShared->Update([](UnitState& s) {
    s.RunnerDone = false;
    s.RunnerAnswered = s.RunnerTotal = 0;
  });
  return FApplier->Start(plan);
}

void UnitCore::AbortRunner(const std::string& reason) {
  if (FTaker && FTaker->Running()) FTaker->Abort(reason);
  if (FApplier && FApplier->Running()) FApplier->Abort(reason);
}

// A pointer into the runner, or null when none was started. It stays valid until the next start or
// Close destroys the runner.
const snapshot::Snapshot* UnitCore::SnapshotResult() const { return FTaker ? &FTaker->Result() : nullptr; }

const snapshot::ApplyResult* UnitCore::ApplyResult() const { return FApplier ? &FApplier->Result() : nullptr; }

void UnitCore::DropRunners() {
  AbortRunner("the unit was closed");
  FTaker.reset();
  FApplier.reset();
}

// First come the runners, then the pending frames and their timer, then logoff and deactivation,
// then up to 3000 ms for the pipe threads. Only after that are the captures stopped, so their
// final drain takes whatever the tap recorded last. Closed is set and both queues are woken at the
// end.
void UnitCore::Close() {
  DropRunners();
  // Closed on purpose: what was still waiting is not sent.
  FPending.clear();
  FPumpTimer.reset();
  FShared->Update([](UnitState& s) { s.PendingFrames = 0; });
  if (FMPU) {
    FMPU->SetAutoReconnect(false);
    // Closing logs off first: the unit learns that the session ended.
    if (FMPU->ConnectionStatus() != csClosed) FMPU->Disconnect();
    FMPU->SetActive(false);
    FMPU->WaitForPipeThreads(3000);
  }
  if (FCaptures) FCaptures->StopAll();
  FShared->Update([](UnitState& s) { s.Closed = true; });
  // Wakes readers waiting on either queue so they see Closed.
  FShared->Reports.Wake();
  FShared->Events.Wake();
}

// ---------------------------------------------------------------------------

HostedUnit::HostedUnit(std::shared_ptr<UnitShared> shared, std::shared_ptr<UnitCore> core)
    : FShared(std::move(shared)), FCore(std::move(core)) {
  // The close hook closes the core when the loop shuts down. It holds a weak_ptr, so it does not
  // keep the core alive and does nothing once the core is gone.
  if (LoopThread* loop = LoopThread::Get()) {
    std::weak_ptr<UnitCore> weak = FCore;
    FHook = loop->AddCloseHook([weak] {
      if (const auto locked = weak.lock()) locked->Close();
    });
  }
}

HostedUnit::~HostedUnit() {
  Close(3000);
  // The component is destroyed where it lives; when the loop thread is gone
  // its objects cannot be destroyed at all, and are left to the process's end.
  auto* holder = new std::shared_ptr<UnitCore>(std::move(FCore));
  LoopThread* loop = LoopThread::Get();
  if (loop == nullptr) return;
  // The hook is removed before the core is handed to the loop for deletion.
  loop->RemoveCloseHook(FHook);
  loop->Post([holder] { delete holder; });
}

// Closes on the loop thread and waits at most ms. After a timeout it returns while the close goes
// on there. Does nothing when the core is already closed or there is no loop thread.
void HostedUnit::Close(int ms) {
  if (!FCore || FShared->State().Closed) return;
  LoopThread* loop = LoopThread::Get();
  if (loop == nullptr) return;
  std::future<void> done = loop->Call([core = FCore] { core->Close(); });
  done.wait_for(std::chrono::milliseconds(ms));
}

}  // namespace mpu::py
