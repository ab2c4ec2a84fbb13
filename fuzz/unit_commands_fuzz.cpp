// The simulated unit's firmware logic fed any sequence of host packets on
// both OUT pipes, with time passing and things happening on the unit
// (console keys, encoders, firmware errors, reboots it asks for). Whatever
// arrives, the unit only ever answers in whole packets of the sizes it
// announced, and keeps working.
//
// Input, repeated: one step byte, then its bytes.
//   step & 3      0 control packet, 1 data packet, 2 event on the unit, 3 a
//                 whole handshake (the host opens the device again)
//   (step >> 2) & 3  for packets: 0..2 the packet size the unit reads now,
//                 3 twice the next byte
//   step >> 4     the time that passes before the step, x 7 ms
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "protocol/frames.h"
#include "simulator/unit_logic.h"

namespace {

using mpu::sim::Clock;
using mpu::sim::UnitLogic;

void Check(bool ok) {
  if (!ok) std::abort();
}

mpu::sim::SimulatorConfig Config() {
  mpu::sim::SimulatorConfig c;
  c.MeteringInterval = std::chrono::milliseconds(40);
  c.ProgramEraseTime = std::chrono::milliseconds(5);
  c.ProgramBlockTime = std::chrono::milliseconds(1);
  c.MassUpdateLease = std::chrono::milliseconds(300);
  c.SessionLease = std::chrono::milliseconds(500);
  c.MaxDownloadBlocks = 64;
  return c;
}

class Run {
 public:
  Run() : logic_(config_) { logic_.HostOpened(); }

  void Handshake() {
    logic_.HostOpened();
    std::vector<std::uint8_t> request(UnitLogic::kHandshakePacketSize, 0);
    request[0] = mpu::MPU_OP_FIRMWARE_INFO;
    request[1] = 1;
    logic_.Receive(0x01, request, now_);
    Drain();
  }

  void Step(mpu::fuzz::FuzzInput& in) {
    const std::uint8_t step = in.Byte();
    now_ += std::chrono::milliseconds((step >> 4) * 7);
    logic_.Tick(now_);
    Drain();
    const std::uint8_t kind = step & 3;
    if (kind == 3) return Handshake();
    if (kind == 2) return Event(in);
    const bool control = kind == 0;
    const mpu::sim::SimulatorStatus s = logic_.Status();
    const std::size_t expected = control ? s.ControlPacketSize : std::max<std::size_t>(s.DataPacketSize, 1);
    const std::size_t size = ((step >> 2) & 3) != 3 ? expected : in.Byte() * 2u;
    logic_.Receive(control ? 0x01 : 0x02, in.Packet(size), now_);
    Drain();
  }

  void Event(mpu::fuzz::FuzzInput& in) {
    const std::uint8_t what = in.Byte();
    const std::uint8_t a = in.Byte(), b = in.Byte();
    switch (what % 8) {
      case 0: logic_.PressMcsKey(a, b & 1); break;
      case 1: logic_.StepEncoder(a, b & 1); break;
      case 2: logic_.PressStripEditKey(a, b & 1); break;
      case 3: logic_.MoveVirtualFader(static_cast<std::uint16_t>(a | b << 8), static_cast<std::int8_t>(in.Byte())); break;
      case 4: logic_.RequestPresetEdit(a); break;
      case 5: logic_.FailFirmwareStep(static_cast<std::uint8_t>(0xE0 | (a & 0x0F)), b & 7, in.Byte()); break;
      case 6: logic_.RequestBlockRepeat(); break;
      default: logic_.SetMeteringEnabled(a & 1, now_); break;
    }
    Drain();
  }

  // What the unit sent: whole packets of the sizes it works with (the
  // handshake's 128 bytes equal the announced control size here).
  void Drain() {
    const mpu::sim::SimulatorStatus s = logic_.Status();
    for (const mpu::sim::OutPacket& p : logic_.TakeOutput()) {
      if (p.Pipe == 0x81) Check(p.Bytes.size() == s.ControlPacketSize);
      else Check(p.Pipe == 0x82 && p.Bytes.size() == s.DataPacketSize && s.DataPacketSize > 0);
    }
    Check(s.PacketsIgnored <= s.PacketsReceived);
    if (logic_.TakeRebootRequest()) {
      logic_.Reboot();
      logic_.HostOpened();
    }
  }

 private:
  const mpu::sim::SimulatorConfig config_ = Config();
  UnitLogic logic_;
  Clock::time_point now_{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mpu::fuzz::FuzzInput in(data, size);
  Run run;
  while (!in.Empty()) run.Step(in);
  return 0;
}
