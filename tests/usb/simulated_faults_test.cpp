// The simulated unit through the USB driver as each profile makes it, and
// the faults it can be told to show, seen on the pipes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <numeric>

#include "fixtures/unit_profiles.h"
#include "pipe_reader.h"
#include "protocol/frames.h"
#include "usb/simulated_driver.h"

namespace mpu::usb {
namespace {

// A host on the unit's pipes: the device open, both IN pipes read, the
// handshake done.
class UnitOnPipes {
 public:
  explicit UnitOnPipes(sim::SimulatorConfig config)
      : unit(std::make_shared<sim::SimulatedMpu>(config)),
        driver(std::make_unique<SimulatedDriver>(unit)) {}

  ~UnitOnPipes() { Close(); }

  void Open() {
    const auto list = driver->ListDevices();
    ASSERT_TRUE(list && list->size() == 1);
    entry = list->front();
    device = driver->Open(entry);
    ASSERT_NE(device, nullptr) << driver->LastOpenProblem();
    control = std::make_unique<PipeReader>(*device, kPipeControlIn);
    data = std::make_unique<PipeReader>(*device, kPipeDataIn);
    Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_INFO), 128);
    const std::optional<Bytes> p = control->Next();
    ASSERT_TRUE(p.has_value());
    handshake = TMPUResponseMsg::FromPacket(*p)->FirmwareInfo();
    controlSize = handshake.ControlPacketBytes();
  }

  void Close() {
    data.reset();
    control.reset();
    device.reset();
  }

  void Send(const TMPUCommandMsg& msg, std::size_t size = 0) {
    Bytes packet(size ? size : controlSize, 0);
    std::copy_n(msg.Bytes().begin(), std::min(packet.size(), TMPUCommandMsg::kSize),
                packet.begin());
    const TransferResult r = device->WritePipe(kPipeControlOut, packet);
    ASSERT_TRUE(r.Ok) << r.ErrorCode;
  }

  void Marker(std::uint32_t id) {
    Send(TMPUCommandMsg::Make(MPU_OP_MARKER, TMPUMarkerMessage{id, 0, 0}));
  }

  std::optional<TMPUResponseMsg> Next(std::chrono::milliseconds bound = kWait) {
    const std::optional<Bytes> p = control->Next(bound);
    if (!p) return std::nullopt;
    return TMPUResponseMsg::FromPacket(*p);
  }

  // The marker ids of the next `n` answers (0 for another answer).
  std::vector<std::uint32_t> Markers(std::size_t n) {
    std::vector<std::uint32_t> ids;
    for (std::size_t i = 0; i < n; ++i) {
      const auto m = Next();
      if (!m) break;
      ids.push_back(m->Opcode() == MPU_OP_MARKER ? m->Marker().MarkerId : 0);
    }
    return ids;
  }

  void Inject(const std::string& fault) {
    unit->Inject(test::FaultOf(fault));
    unit->Sync();
  }

  std::shared_ptr<sim::SimulatedMpu> unit;
  std::unique_ptr<SimulatedDriver> driver;
  DeviceListEntry entry;
  std::unique_ptr<UsbDevice> device;
  std::unique_ptr<PipeReader> control;
  std::unique_ptr<PipeReader> data;
  TMPUFirmwareInfoMsg handshake{};
  std::size_t controlSize = 128;
};

class UnitProfiles : public ::testing::TestWithParam<std::string> {};

// The device list, the handshake, the console list and the revision of the
// reports are the profile's; answers keep their order whatever the latency.
TEST_P(UnitProfiles, WhatTheHostSeesIsTheProfiles) {
  const sim::SimulatorConfig config = test::TestUnit(GetParam(), /*meters=*/false);
  UnitOnPipes u(config);
  u.Open();
  EXPECT_EQ(u.entry.SerialNumber, config.SerialNumber);
  EXPECT_EQ(u.handshake.ControlPacketBytes(),
            std::size_t{config.PacketPageSize} * config.ControlPages);
  EXPECT_EQ(u.handshake.DataPacketBytes(), std::size_t{config.PacketPageSize} * config.DataPages);
  if (!config.Firmware.empty()) {
    EXPECT_EQ(u.handshake.FirmwareCount, config.Firmware.size());
  }

  u.Send(TMPUCommandMsg::Make(MPU_OP_CONSOLE_LIST));
  const auto consoles = u.Next();
  ASSERT_TRUE(consoles.has_value());
  if (config.Consoles) {
    EXPECT_EQ(consoles->ConsoleList().MaxConsoles, config.Consoles->MaxConsoles);
  }

  u.Send(TMPUCommandMsg::Make(MPU_OP_GET_MIXER_SETTINGS));
  const auto settings = u.Next();
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->Revision(), std::min<std::uint8_t>(3, config.ReportRevision));

  for (std::uint32_t id = 1; id <= 20; ++id) u.Marker(id);
  std::vector<std::uint32_t> expected(20);
  std::iota(expected.begin(), expected.end(), 1u);
  EXPECT_EQ(u.Markers(20), expected);
}

MPU_FOR_EVERY_PROFILE(UnitProfiles);

class InjectedFaults : public ::testing::Test {
 protected:
  void SetUp() override { u.Open(); }
  UnitOnPipes u{test::TestUnit("default", /*meters=*/false)};
};

// Answer faults act on the answers they target, as many as they count.
TEST_F(InjectedFaults, AnswersDroppedRepeatedReorderedCorruptedDelayed) {
  struct Case {
    const char* Fault;
    std::vector<std::uint32_t> Seen;  // of markers 1..4
  };
  const Case cases[] = {
      {"corrupt:op=marker,at=4", {1 ^ 0xFF, 2, 3, 4}},  // the id's low byte inverted
      {"drop:op=marker,count=2", {3, 4}},
      {"repeat:op=marker", {1, 2, 1, 3, 4}},
      {"reorder:op=marker", {2, 1, 3, 4}},
      {"reorder:op=marker,count=2", {3, 1, 2, 4}},
      {"delay:op=marker,ms=150", {1, 2, 3, 4}},
      {"drop:op=session", {1, 2, 3, 4}},  // another opcode: untouched
  };
  std::uint32_t base = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Fault);
    u.Inject(c.Fault);
    for (std::uint32_t id = 1; id <= 4; ++id) u.Marker(base + id);
    std::vector<std::uint32_t> seen = u.Markers(c.Seen.size());
    for (std::uint32_t& id : seen)
      if (id > base && id <= base + 4) id -= base;
    if (base == 0 && !seen.empty()) {
      EXPECT_EQ(seen[0], 1u ^ 0xFF);
    }
    EXPECT_EQ(seen, c.Seen);
    // Nothing more of them, and nothing of the fault left.
    u.Inject("clear");
    u.Marker(base + 99);
    const std::vector<std::uint32_t> rest = u.Markers(1);
    EXPECT_EQ(rest, (std::vector<std::uint32_t>{base + 99}));
    base += 100;
  }
  EXPECT_EQ(u.unit->Status().AnswersDropped, 2u);
  EXPECT_EQ(u.unit->Status().FaultsArmed, 0u);  // cleared, the unused session drop too
}

TEST_F(InjectedFaults, AnErrorAnswerToAnOpcodeHasNoPayload) {
  u.Inject("fail:op=health_info");
  u.Send(TMPUCommandMsg::Make(MPU_OP_HEALTH_INFO));
  const auto refused = u.Next();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->Opcode(), MPU_OP_HEALTH_INFO);
  EXPECT_EQ(refused->PayloadLen(), 0);
  u.Send(TMPUCommandMsg::Make(MPU_OP_HEALTH_INFO));
  const auto next = u.Next();
  ASSERT_TRUE(next.has_value());
  EXPECT_GE(next->PayloadLen(), TMPUHealthInfo::kSize);
}

TEST_F(InjectedFaults, SilenceUntilClearedThenAnswersAgain) {
  u.Inject("silence");
  EXPECT_TRUE(u.unit->Status().Silent);
  u.Marker(1);
  u.unit->Sync();
  EXPECT_FALSE(u.Next(150ms).has_value());
  u.Inject("clear");
  EXPECT_FALSE(u.unit->Status().Silent);
  u.Marker(2);
  EXPECT_EQ(u.Markers(1), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(u.unit->Status().AnswersDropped, 1u);
}

TEST_F(InjectedFaults, UnplugForAWhileThenListedAgain) {
  u.Inject("unplug:for=100");
  EXPECT_EQ(u.control->WaitError(), std::optional<std::uint32_t>(ENODEV));
  EXPECT_TRUE(u.driver->ListDevices()->empty() || u.unit->Attached());
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (!u.unit->Attached() && std::chrono::steady_clock::now() < until) u.unit->Sync();
  ASSERT_TRUE(u.unit->Attached());
  u.Close();
  u.Open();  // a new device at a new address
  u.Marker(5);
  EXPECT_EQ(u.Markers(1), (std::vector<std::uint32_t>{5}));
}

TEST_F(InjectedFaults, BurstOfReportsAndAnExpiredSession) {
  u.Inject("burst:count=60");
  int faders = 0;
  for (int i = 0; i < 60; ++i) {
    const auto m = u.Next();
    ASSERT_TRUE(m.has_value());
    faders += m->Opcode() == MPU_OP_INSRC_FADER;
  }
  EXPECT_EQ(faders, 60);

  u.Send(TMPUCommandMsg::Make(MPU_OP_SESSION, TMPUSessionMessage{1, 4242}));
  ASSERT_EQ(u.Next()->SessionControl().Active, 1);
  u.Inject("expire-session");
  const auto ended = u.Next();
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->Opcode(), MPU_OP_SESSION);
  EXPECT_EQ(ended->SessionControl().Active, 0);
  EXPECT_EQ(ended->SessionControl().Key, 4242);
}

// A scenario applies its steps in their order on the unit's clock: a marker
// sent while the unit is silent is lost, one sent after the step that
// clears it is answered.
TEST_F(InjectedFaults, AScenarioRunsItsStepsInOrder) {
  std::string error;
  const auto steps = sim::ParseScenario("0 silence\n100 clear\n", error);
  ASSERT_TRUE(steps.has_value()) << error;
  u.unit->RunScenario(*steps);
  u.unit->Sync();
  u.Marker(1);
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (u.unit->Status().ScenarioStepsLeft > 0 && std::chrono::steady_clock::now() < until)
    u.unit->Sync();
  EXPECT_EQ(u.unit->Status().ScenarioStepsLeft, 0u);
  u.Marker(2);
  EXPECT_EQ(u.Markers(1), (std::vector<std::uint32_t>{2}));
}

}  // namespace
}  // namespace mpu::usb
