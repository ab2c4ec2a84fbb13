// A device component on the test's event loop, wired to the scripted fake
// driver, with every event recorded in order; and one on a simulated unit of
// each named profile, which can be told to fail.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device/aldrane_mpu.h"
#include "fixtures/event_loop.h"
#include "fixtures/fake_usb.h"
#include "fixtures/mpu_answers.h"
#include "fixtures/unit_profiles.h"
#include "protocol/frames.h"
#include "simulator/simulated_mpu.h"
#include "usb/simulated_driver.h"

namespace mpu::test {

class DeviceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    driver = std::make_shared<FakeDriver>();
    mpu = std::make_unique<TAldraneMPU>(driver);
    mpu->OnConnectionStatusChange = [this](TAldraneMPU&, TMPUConnectionStatus s) {
      events.push_back("connection " + std::to_string(s));
    };
    mpu->OnSessionStatusChange = [this](TAldraneMPU&, TMPUSessionStatus s) {
      events.push_back("session " + std::to_string(s));
    };
    mpu->OnBeforeOpen = [this](TAldraneMPU&) { ++beforeOpen; };
    mpu->OnLogMessage = [this](TAldraneMPU&, const QString& text) { logs.push_back(text.toStdString()); };
    mpu->SetActive(true);
  }

  void TearDown() override {
    mpu.reset();
  }

  FakeUnit& Unit() { return *driver->unit; }

  // The unit answers with a control frame of the control packet size.
  void Answer(const TMPUResponseMsg& msg, std::size_t size = 128) { Unit().Push(0x81, ToPacket(msg, size)); }

  template <class R>
  void Answer(std::uint8_t opcode, const R& record, std::optional<std::uint16_t> payloadLen = std::nullopt) {
    Answer(TMPUResponseMsg::Make(opcode, record, 1, payloadLen));
  }

  // Connect and complete the handshake: csOpened, with the three frames the
  // host queues at once already written.
  void Open() {
    ASSERT_TRUE(mpu->Connect()) << std::hex << mpu->LastError();
    ASSERT_TRUE(Unit().WaitWritten(0x01, 1, std::chrono::seconds(3)));
    Answer(MPU_OP_FIRMWARE_INFO, FirmwareInfoAnswer());
    ASSERT_TRUE(WaitFor([&] { return mpu->ConnectionStatus() == csOpened; }));
    ASSERT_TRUE(Unit().WaitWritten(0x01, 4, std::chrono::seconds(3)));
  }

  // Opcodes of the frames the host wrote on the control pipe.
  std::vector<int> WrittenOpcodes() {
    std::vector<int> ops;
    for (const Packet& p : Unit().Written(0x01)) ops.push_back(p.empty() ? -1 : p[0]);
    return ops;
  }

  Packet LastWritten(std::uint8_t pipe = 0x01) {
    const auto all = Unit().Written(pipe);
    return all.empty() ? Packet{} : all.back();
  }

  std::shared_ptr<FakeDriver> driver;
  std::unique_ptr<TAldraneMPU> mpu;
  std::vector<std::string> events;
  std::vector<std::string> logs;
  int beforeOpen = 0;
};

// The device component on a simulated unit of the profile the test runs
// for (MPU_FOR_EVERY_PROFILE), with its events logged as text, faults
// injected by their text form, and helpers for whole transfers.
class SimulatedUnitFixture : public ::testing::TestWithParam<std::string> {
 protected:
  void Make(sim::SimulatorConfig config) {
    mpu.reset();
    config_ = config;
    unit = std::make_shared<sim::SimulatedMpu>(config);
    driver = std::make_shared<usb::SimulatedDriver>(unit);
    mpu = std::make_unique<TAldraneMPU>(driver);
    mpu->OnConnectionStatusChange = [this](TAldraneMPU&, TMPUConnectionStatus s) {
      log.push_back("connection " + std::to_string(s));
    };
    mpu->OnSessionStatusChange = [this](TAldraneMPU&, TMPUSessionStatus s) {
      log.push_back("session " + std::to_string(s));
    };
    mpu->OnConfigInfo = [this](TAldraneMPU&, std::uint16_t v) { log.push_back("config " + std::to_string(v)); };
    mpu->OnConsoleListChange = [this](TAldraneMPU&) { log.push_back("consoles"); };
    mpu->OnBeforeOpen = [this](TAldraneMPU&) { ++opens; };
    mpu->OnLogMessage = [this](TAldraneMPU&, const QString& text) {
      log.push_back("log " + text.toStdString());
    };
    auto fw = [this](const char* what) { return [this, what](TAldraneMPU&) { log.push_back(what); }; };
    mpu->OnFirmwareDownloadBegin = fw("download begin");
    mpu->OnFirmwareDownloadEnd = fw("download end");
    mpu->OnFirmwareUploadBegin = fw("upload begin");
    mpu->OnFirmwareUploadEnd = fw("upload end");
    mpu->OnFirmwareProgramBegin = fw("program begin");
    mpu->OnFirmwareProgramErase = fw("program erase");
    mpu->OnFirmwareProgramEnd = fw("program end");
    mpu->OnFirmwareDownloadProgress = [this](TAldraneMPU&, std::uint32_t b) { lastBlock = b; };
    mpu->OnFirmwareProgramProgress = [this](TAldraneMPU&, std::uint32_t b) { lastProgrammed = b; };
    mpu->OnFirmwareTransferError = [this](TAldraneMPU&, int e) { log.push_back("error " + std::to_string(e)); };
    mpu->OnFirmwareProgramError = [this](TAldraneMPU&, int e) {
      log.push_back("program error " + std::to_string(e));
    };
    mpu->SetActive(true);
  }

  void SetUp() override { Make(TestUnit(GetParam())); }

  void TearDown() override {
    mpu.reset();
    driver.reset();
    unit.reset();
  }

  void Open() {
    ASSERT_TRUE(mpu->Connect()) << std::hex << mpu->LastError();
    ASSERT_TRUE(WaitFor([&] { return mpu->ConnectionStatus() == csOpened; }));
  }

  bool Saw(const std::string& what) { return std::find(log.begin(), log.end(), what) != log.end(); }

  void Inject(const std::string& fault) {
    unit->Inject(FaultOf(fault));
    unit->Sync();
  }

  // Waits until the unit has handled everything the host sent and the host
  // everything the unit answered (a marker and its echo), so that what a
  // transfer left on its way does not meet the next fault.
  void Settle() {
    static std::uint32_t marker = 100;
    const std::uint32_t id = ++marker;
    bool echoed = false;
    mpu->OnReceiveResponse = [&](TAldraneMPU&, const TMPUResponseMsg& m) {
      if (m.Opcode() == MPU_OP_MARKER && m.Marker().MarkerId == id) echoed = true;
    };
    ASSERT_TRUE(mpu->SendMarker(id, 0, 0));
    EXPECT_TRUE(WaitFor([&] { return echoed; }));
    mpu->OnReceiveResponse = nullptr;
  }

  std::size_t BlockSize() const { return BlockSizeOf(config_); }

  // Uploads a firmware from flash; true when it ended as a success.
  bool Upload(std::uint8_t id) {
    log.clear();
    if (!mpu->RequestFirmwareUpload(id, MPU_FW_SOURCE_FLASH, csNone)) return false;
    return WaitFor([&] { return Saw("upload end") || Failed(); }, 15000) && Saw("upload end");
  }

  // A transfer error was raised.
  bool Failed() {
    return std::any_of(log.begin(), log.end(),
                       [](const std::string& e) { return e.rfind("error ", 0) == 0; });
  }

  // Downloads an image into the staging buffer; true when it ended as a success.
  bool Download(const std::vector<std::uint8_t>& image) {
    log.clear();
    if (!mpu->RequestFirmwareDownload(0, 33, MPU_FW_SOURCE_STAGING, csNone, 3, 6, 1, image))
      return false;
    return WaitFor([&] { return Saw("download end") || Failed(); }, 30000) && Saw("download end");
  }

  bool Program() {
    log.clear();
    mpu->RequestFirmwareProgramming(33, 0, MPU_FW_SOURCE_STAGING);
    return WaitFor([&] { return Saw("program end") || Saw("program error 149") || Failed(); },
                   10000) &&
           Saw("program end");
  }

  // The image in whole blocks as the unit holds it: the bytes, then 0xFF.
  std::vector<std::uint8_t> Filled(const std::vector<std::uint8_t>& image) const {
    std::vector<std::uint8_t> held = image;
    held.resize((image.size() + BlockSize() - 1) / BlockSize() * BlockSize(), 0xFF);
    return held;
  }

  sim::SimulatorConfig config_;
  std::shared_ptr<sim::SimulatedMpu> unit;
  std::shared_ptr<usb::SimulatedDriver> driver;
  std::unique_ptr<TAldraneMPU> mpu;
  std::vector<std::string> log;
  int opens = 0;
  std::uint32_t lastBlock = 0, lastProgrammed = 0;
};

}  // namespace mpu::test
