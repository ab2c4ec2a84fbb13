// The unit's thread: one queue of what arrives (host packets, open and
// close, events on the unit), one monotonic clock for what is due (meters,
// programming, leases, the end of a reboot), one HostLink for what leaves.
#include "simulator/simulated_mpu.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "protocol/mixer_types.h"
#include "simulator/answers_lost.h"
#include "simulator/unit_logic.h"

namespace mpu::sim {

struct SimulatedMpu::Impl {
  using Action = std::function<void(Clock::time_point)>;

  // One entry of the receive queue: a host packet, or an action on the unit.
  struct Event {
    std::uint8_t Pipe = 0;
    std::vector<std::uint8_t> Packet;
    Action Do;
  };

  explicit Impl(const SimulatorConfig& c) : config(c), logic(c) {
    thread = std::thread([this] { Run(); });
  }

  ~Impl() {
    {
      std::lock_guard lock(queueMutex);
      stop = true;
    }
    queueChanged.notify_all();
    thread.join();
  }

  void Post(Action action) {
    {
      std::lock_guard lock(queueMutex);
      inbox.push_back({0, {}, std::move(action)});
    }
    queueChanged.notify_all();
  }

  bool PostPacket(std::uint8_t pipe, std::span<const std::uint8_t> packet) {
    if (!attached) return true;  // nobody listens on a pulled cable
    // The unit waits for the host to read its answers; the host's writes
    // wait meanwhile, as they would on the bus.
    if (backedUp) return false;
    {
      std::lock_guard lock(queueMutex);
      if (queuedPackets >= kReceiveQueuePackets) return false;
      ++queuedPackets;
      inbox.push_back({pipe, std::vector<std::uint8_t>(packet.begin(), packet.end()), nullptr});
    }
    queueChanged.notify_all();
    return true;
  }

  // The cable, as the host sees it. Called with the link mutex free.
  void SetPlugged(bool plugged) {
    std::lock_guard lock(linkMutex);
    if (attached == plugged) return;
    attached = plugged;
    if (link) link->SetAttached(plugged);
  }

  void HostRead() {
    {
      std::lock_guard lock(queueMutex);
      hostRead = true;
    }
    queueChanged.notify_all();
  }

  void Run() {
    for (;;) {
      std::deque<Event> batch;
      {
        std::unique_lock lock(queueMutex);
        auto ready = [this] { return stop || !inbox.empty() || hostRead; };
        if (deadline)
          queueChanged.wait_until(lock, *deadline, ready);
        else
          queueChanged.wait(lock, ready);
        if (stop) return;
        batch.swap(inbox);
        // The batch's packets count against the queue until they are handled.
        batchPackets = queuedPackets;
        hostRead = false;
      }
      HandleBatch(batch);
      std::lock_guard lock(queueMutex);
      queuedPackets -= batchPackets;
    }
  }

  void HandleBatch(std::deque<Event>& batch) {
    {
      const Clock::time_point now = Clock::now();
      std::lock_guard state(stateMutex);
      OfferHeld();
      for (Event& e : batch) {
        if (e.Do)
          e.Do(now);
        else
          logic.Receive(e.Pipe, e.Packet, now);
        Flush(now);
        // A step due now acts before what arrived after the scenario.
        ApplyDueSteps(now);
      }
      if (replugAt && now >= *replugAt) {
        replugAt.reset();
        SetPlugged(true);
      }
      ApplyDueSteps(now);
      logic.Tick(now);
      Flush(now);
      deadline = logic.NextDeadline();
      auto consider = [this](std::optional<Clock::time_point> t) {
        if (t && (!deadline || *t < *deadline)) deadline = t;
      };
      consider(replugAt);
      if (!scenario.empty()) consider(scenario.front().first);
      for (const std::deque<Outgoing>* q : {&outControl, &outData})
        if (!q->empty()) consider(q->front().Due);
    }
  }

  // ----- what leaves the unit: latency and injected answer faults -----

  // An answer on its way out, due at a time (latency, delays).
  struct Outgoing {
    Clock::time_point Due;
    OutPacket Packet;
  };
  // An answer fault with the answers it still acts on.
  struct Armed {
    Fault What;
    std::uint32_t Left = 0;
  };

  static bool IsMeter(const OutPacket& p) {
    return p.Pipe != 0x81 && !p.Bytes.empty() && p.Bytes[0] == MPU_PKT_METERING;
  }

  static bool Targets(const Fault& f, const OutPacket& p) {
    switch (f.Target) {
      case AnswerTarget::AnyControl:
        return p.Pipe == 0x81;
      case AnswerTarget::Opcode:
        return p.Pipe == 0x81 && !p.Bytes.empty() && p.Bytes[0] == f.Opcode;
      case AnswerTarget::FirmwareBlock:
        return p.Pipe == 0x82 && !p.Bytes.empty() && p.Bytes[0] == MPU_PKT_FIRMWARE_DATA;
    }
    return false;
  }

  std::deque<Outgoing>& OutFor(std::uint8_t pipe) { return pipe == 0x81 ? outControl : outData; }

  bool SilentAt(Clock::time_point now) const { return silentUntil && now < *silentUntil; }

  // One packet the unit made: through the armed faults and the latency
  // into the outgoing queue of its pipe.
  void Shape(OutPacket p, Clock::time_point now) {
    if (SilentAt(now)) {
      ++answersDropped;
      return;
    }
    if (IsMeter(p)) return Queue(std::move(p), now);  // meters keep their own pace
    Clock::time_point due = now + config.AnswerLatency;
    std::optional<FaultKind> act;
    for (auto it = armed.begin(); it != armed.end(); ++it) {
      if (!Targets(it->What, p)) continue;
      act = it->What.Kind;
      if (*act == FaultKind::Delay) due += it->What.Duration;
      if (*act == FaultKind::Corrupt && !p.Bytes.empty())
        p.Bytes[std::min<std::size_t>(it->What.Offset, p.Bytes.size() - 1)] ^= 0xFF;
      if (*act == FaultKind::Fail && p.Bytes.size() >= 4)
        std::fill(p.Bytes.begin() + 2, p.Bytes.end(),
                  std::uint8_t{0});  // an answer without payload
      if (--it->Left == 0) armed.erase(it);
      break;
    }
    if (act == FaultKind::Drop) {
      ++answersDropped;
      return;
    }
    // Answers held back (reordered ones, the second copy of a repeated one)
    // follow the next answer that goes out on their pipe: a host that
    // handles one answer at a time sees them after it.
    std::vector<OutPacket>& later = reorderHeld[p.Pipe == 0x81 ? 0 : 1];
    if (act == FaultKind::Reorder) {
      later.push_back(std::move(p));
      return;
    }
    std::vector<OutPacket> follow = std::exchange(later, {});
    if (act == FaultKind::Repeat) later.push_back(p);
    Queue(std::move(p), due);
    for (OutPacket& held : follow) Queue(std::move(held), due);
  }

  // Flush sends what is due.
  void Queue(OutPacket p, Clock::time_point due) {
    std::deque<Outgoing>& q = OutFor(p.Pipe);
    // Order on a pipe never changes: a packet leaves no earlier than the one before.
    if (!q.empty() && q.back().Due > due) due = q.back().Due;
    q.push_back({due, std::move(p)});
  }

  // Sends the packets whose time has come, in order.
  void Release(Clock::time_point now) {
    if (outControl.empty() && outData.empty()) return;
    std::lock_guard lock(linkMutex);
    if (!link || !attached) {
      outControl.clear();
      outData.clear();
      return;
    }
    for (std::deque<Outgoing>* q : {&outControl, &outData})
      while (!q->empty() && q->front().Due <= now) {
        Deliver(std::move(q->front().Packet));
        q->pop_front();
      }
  }

  void ApplyDueSteps(Clock::time_point now) {
    while (!scenario.empty() && scenario.front().first <= now) {
      const Fault f = scenario.front().second;
      scenario.pop_front();
      Apply(f, now);
      Flush(now);
    }
  }

  void Apply(const Fault& f, Clock::time_point now) {
    switch (f.Kind) {
      case FaultKind::Unplug:
        SetPlugged(false);
        ForgetHost();
        logic.HostClosed();
        if (f.Duration.count() > 0)
          replugAt = now + f.Duration;
        else
          replugAt.reset();
        return;
      case FaultKind::Replug:
        replugAt.reset();
        SetPlugged(true);
        return;
      case FaultKind::Silence:
        silentUntil = f.Duration.count() > 0 ? now + f.Duration : Clock::time_point::max();
        return;
      case FaultKind::Fail:
        if (f.SubRequest != 0) {
          for (std::uint32_t i = 0; i < f.Count; ++i)
            logic.FailFirmwareStep(f.Opcode, f.SubRequest, f.ErrorId);
          return;
        }
        armed.push_back({f, f.Count});
        return;
      case FaultKind::Drop:
      case FaultKind::Repeat:
      case FaultKind::Reorder:
      case FaultKind::Corrupt:
      case FaultKind::Delay:
        armed.push_back({f, f.Count});
        return;
      case FaultKind::Burst:
        logic.ReportBurst(f.Count);
        return;
      case FaultKind::ExpireSession:
        logic.ExpireSession();
        return;
      case FaultKind::Clear:
        silentUntil.reset();
        armed.clear();
        logic.ClearFirmwareFailures();
        for (std::size_t i = 0; i < reorderHeld.size(); ++i)
          for (OutPacket& held : std::exchange(reorderHeld[i], {}))
            Queue(std::move(held), now);
        return;
    }
  }

  // Sends what the unit produced; starts a reboot the unit asked for.
  void Flush(Clock::time_point now) {
    std::vector<OutPacket> out = logic.TakeOutput();
    for (OutPacket& p : out) Shape(std::move(p), now);
    Release(now);
    if (logic.TakeRebootRequest()) {
      // Off the bus while it boots: the host's pipes fail, then the unit
      // comes back with the stored configuration.
      SetPlugged(false);
      ForgetHost();
      logic.Reboot();
      replugAt = now + config.RebootDelay;
    }
  }

  // ----- answers the host has not read yet (unit thread, stateMutex) -----

  std::deque<OutPacket>& HeldFor(std::uint8_t pipe) { return pipe == 0x81 ? heldControl : heldData; }

  // One packet to the host, in order behind what waits on its pipe. Called
  // with linkMutex held and a link attached.
  void Deliver(OutPacket p) {
    std::deque<OutPacket>& held = HeldFor(p.Pipe);
    if (held.empty() && link->OfferToHost(p.Pipe, p.Bytes)) return;
    // A meter the host did not keep up with: the next block replaces it.
    if (!p.Bytes.empty() && p.Bytes[0] == MPU_PKT_METERING && p.Pipe != 0x81) return;
    if (heldControl.size() + heldData.size() >= kMaxHeldAnswers) {
      ++answersLost;
      ++AnswersLostInProcess;
      return;
    }
    held.push_back(std::move(p));
    backedUp = true;
  }

  // Offers what waits, in order, as far as the host has made room.
  void OfferHeld() {
    if (heldControl.empty() && heldData.empty()) return;
    std::lock_guard lock(linkMutex);
    if (!link || !attached) return ForgetHost();
    for (std::deque<OutPacket>* held : {&heldControl, &heldData})
      while (!held->empty() && link->OfferToHost(held->front().Pipe, held->front().Bytes)) held->pop_front();
    backedUp = !heldControl.empty() || !heldData.empty();
  }

  // The host closed the device or the cable went: nobody waits for what
  // was held back or is still on its way.
  void ForgetHost() {
    heldControl.clear();
    heldData.clear();
    outControl.clear();
    outData.clear();
    for (auto& held : reorderHeld) held.clear();
    backedUp = false;
  }

  const SimulatorConfig config;

  // Receive queue (the only lock a producer takes).
  std::mutex queueMutex;
  std::condition_variable queueChanged;
  std::deque<Event> inbox;
  std::size_t queuedPackets = 0;  // in the inbox and in the batch being handled
  std::size_t batchPackets = 0;
  bool stop = false;
  bool hostRead = false;  // the host made room on a pipe that had refused

  // The unit's state, touched by the unit's thread and by the accessors.
  mutable std::mutex stateMutex;
  UnitLogic logic;
  // Owned by the unit's thread.
  std::optional<Clock::time_point> deadline;
  std::optional<Clock::time_point> replugAt;
  std::deque<OutPacket> heldControl;  // answers waiting for room on 0x81
  std::deque<OutPacket> heldData;     // firmware blocks waiting for room on 0x82
  std::uint64_t answersLost = 0;
  std::atomic<bool> backedUp{false};
  std::deque<Outgoing> outControl;  // answers not due yet (latency, delays)
  std::deque<Outgoing> outData;
  std::vector<Armed> armed;
  std::array<std::vector<OutPacket>, 2> reorderHeld;  // control, data
  std::optional<Clock::time_point> silentUntil;
  std::uint64_t answersDropped = 0;
  std::deque<std::pair<Clock::time_point, Fault>> scenario;

  // The cable. Lock order: stateMutex, then linkMutex.
  std::mutex linkMutex;
  HostLink* link = nullptr;
  std::atomic<bool> attached{true};

  std::thread thread;  // last: starts once everything above exists
};

SimulatedMpu::SimulatedMpu(SimulatorConfig config) : impl_(std::make_unique<Impl>(config)) {}

SimulatedMpu::~SimulatedMpu() = default;

void SimulatedMpu::SetHostLink(HostLink* link) {
  std::lock_guard lock(impl_->linkMutex);
  impl_->link = link;
}

void SimulatedMpu::ReceiveFromHost(std::uint8_t outPipe, std::span<const std::uint8_t> packet) {
  impl_->PostPacket(outPipe, packet);
}

bool SimulatedMpu::TryReceiveFromHost(std::uint8_t outPipe, std::span<const std::uint8_t> packet) {
  return impl_->PostPacket(outPipe, packet);
}

void SimulatedMpu::HostOpened() {
  impl_->Post([this](Clock::time_point) {
    impl_->ForgetHost();
    impl_->logic.HostOpened();
  });
}

void SimulatedMpu::HostClosed() {
  impl_->Post([this](Clock::time_point) {
    impl_->ForgetHost();
    impl_->logic.HostClosed();
  });
}

void SimulatedMpu::HostRead() {
  impl_->HostRead();
}

bool SimulatedMpu::Attached() const {
  return impl_->attached;
}

void SimulatedMpu::Sync() {
  std::promise<void> done;
  std::future<void> handled = done.get_future();
  impl_->Post([&done](Clock::time_point) { done.set_value(); });
  handled.wait();
}

const SimulatorConfig& SimulatedMpu::Config() const {
  return impl_->config;
}

SimulatorStatus SimulatedMpu::Status() const {
  std::lock_guard lock(impl_->stateMutex);
  SimulatorStatus s = impl_->logic.Status();
  s.Attached = impl_->attached;
  s.AnswersHeld = impl_->heldControl.size() + impl_->heldData.size();
  s.AnswersLost = impl_->answersLost;
  s.Silent = impl_->SilentAt(Clock::now());
  s.AnswersDropped = impl_->answersDropped;
  s.FaultsArmed = impl_->armed.size();
  s.ScenarioStepsLeft = impl_->scenario.size();
  return s;
}

std::vector<std::uint8_t> SimulatedMpu::FirmwareImage(std::uint8_t firmwareId) const {
  std::lock_guard lock(impl_->stateMutex);
  return impl_->logic.FirmwareImageOf(firmwareId);
}

std::vector<std::uint8_t> SimulatedMpu::StagedImage(std::uint8_t firmwareId) const {
  std::lock_guard lock(impl_->stateMutex);
  return impl_->logic.StagedImageOf(firmwareId);
}

void SimulatedMpu::Unplug() {
  impl_->SetPlugged(false);
  impl_->Post([this](Clock::time_point) {
    impl_->replugAt.reset();  // stays out, also in the middle of a reboot
    impl_->ForgetHost();
    impl_->logic.HostClosed();
  });
}

void SimulatedMpu::Replug() {
  impl_->Post([this](Clock::time_point) { impl_->replugAt.reset(); });
  impl_->SetPlugged(true);
}

void SimulatedMpu::SetHandshakeMode(HandshakeMode mode) {
  impl_->Post([this, mode](Clock::time_point) { impl_->logic.SetHandshakeMode(mode); });
}

void SimulatedMpu::SetRefuseSessions(bool refuse) {
  impl_->Post([this, refuse](Clock::time_point) { impl_->logic.SetRefuseSessions(refuse); });
}

void SimulatedMpu::FailFirmwareStep(std::uint8_t opcode, std::uint8_t subRequest,
                                    std::uint8_t errorId) {
  impl_->Post(
      [=, this](Clock::time_point) { impl_->logic.FailFirmwareStep(opcode, subRequest, errorId); });
}

void SimulatedMpu::FailPowerRail(std::uint8_t moduleId, std::uint8_t railId, bool failed) {
  impl_->Post([=, this](Clock::time_point) { impl_->logic.FailPowerRail(moduleId, railId, failed); });
}

void SimulatedMpu::RequestBlockRepeat() {
  impl_->Post([this](Clock::time_point) { impl_->logic.RequestBlockRepeat(); });
}

void SimulatedMpu::PressMcsKey(std::uint8_t keyId, bool pressed) {
  impl_->Post([=, this](Clock::time_point) { impl_->logic.PressMcsKey(keyId, pressed); });
}

void SimulatedMpu::StepEncoder(std::uint8_t encoderId, bool clockwise) {
  impl_->Post([=, this](Clock::time_point) { impl_->logic.StepEncoder(encoderId, clockwise); });
}

void SimulatedMpu::PressStripEditKey(std::uint8_t stripId, bool down) {
  impl_->Post([=, this](Clock::time_point) { impl_->logic.PressStripEditKey(stripId, down); });
}

void SimulatedMpu::MoveVirtualFader(std::uint16_t sourceId, std::int16_t gainDb) {
  impl_->Post([=, this](Clock::time_point) { impl_->logic.MoveVirtualFader(sourceId, gainDb); });
}

void SimulatedMpu::RequestPresetEdit(std::uint8_t item) {
  impl_->Post([=, this](Clock::time_point) { impl_->logic.RequestPresetEdit(item); });
}

void SimulatedMpu::SetMeteringEnabled(bool enabled) {
  impl_->Post([=, this](Clock::time_point now) { impl_->logic.SetMeteringEnabled(enabled, now); });
}

void SimulatedMpu::Inject(const Fault& fault) {
  if (fault.Kind == FaultKind::Unplug) {
    // The host sees the cable go at once, as with Unplug().
    impl_->SetPlugged(false);
  }
  impl_->Post([this, fault](Clock::time_point now) { impl_->Apply(fault, now); });
}

void SimulatedMpu::RunScenario(std::vector<ScenarioStep> steps) {
  impl_->Post([this, steps = std::move(steps)](Clock::time_point now) {
    impl_->scenario.clear();
    for (const ScenarioStep& step : steps) impl_->scenario.emplace_back(now + step.At, step.What);
  });
}

void SimulatedMpu::ClearFaults() {
  impl_->Post([this](Clock::time_point now) {
    impl_->scenario.clear();
    impl_->Apply(Fault{}, now);
  });
}

}  // namespace mpu::sim
