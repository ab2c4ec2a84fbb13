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
        queuedPackets = 0;
        hostRead = false;
      }
      const Clock::time_point now = Clock::now();
      std::lock_guard state(stateMutex);
      OfferHeld();
      for (Event& e : batch) {
        if (e.Do)
          e.Do(now);
        else
          logic.Receive(e.Pipe, e.Packet, now);
        Flush(now);
      }
      if (replugAt && now >= *replugAt) {
        replugAt.reset();
        SetPlugged(true);
      }
      logic.Tick(now);
      Flush(now);
      deadline = logic.NextDeadline();
      if (replugAt && (!deadline || *replugAt < *deadline)) deadline = replugAt;
    }
  }

  // Sends what the unit produced; starts a reboot the unit asked for.
  void Flush(Clock::time_point now) {
    std::vector<OutPacket> out = logic.TakeOutput();
    if (!out.empty()) {
      std::lock_guard lock(linkMutex);
      if (link && attached)
        for (OutPacket& p : out) Deliver(std::move(p));
    }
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
  // was held back.
  void ForgetHost() {
    heldControl.clear();
    heldData.clear();
    backedUp = false;
  }

  const SimulatorConfig config;

  // Receive queue (the only lock a producer takes).
  std::mutex queueMutex;
  std::condition_variable queueChanged;
  std::deque<Event> inbox;
  std::size_t queuedPackets = 0;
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

}  // namespace mpu::sim
