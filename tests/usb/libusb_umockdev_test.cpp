// The libusb backend with the real libusb-1.0 against an emulated kernel:
// the unit's device in an emulated sysfs, its node's usbfs ioctls answered
// by the test (fixtures/usbfs_node.h), the simulated unit behind the
// endpoints. Enumeration, open and claim, bulk URBs submitted, reaped and
// discarded, short and overlong packets, and a unit unplugged while
// transfers wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "fixtures/umockdev_mpu.h"
#include "protocol/frames.h"
#include "usb/libusb_driver.h"

namespace mpu::usb {
namespace {

using namespace std::chrono_literals;
using test::Packet;
using test::UmockdevMpu;

constexpr auto kBound = 5s;  // upper bound of every wait for a condition

// Waits (bounded) for a condition that libusb's own threads change, such as
// its device list after udev reported a device.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = kBound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

Packet Filled(std::size_t n, std::uint8_t value) { return Packet(n, value); }

class RealLibusb : public ::testing::Test {
 protected:
  void SetUp() override { Make({}); }

  // False (and the test skipped) when umockdev cannot emulate the bus here.
  bool Make(const UmockdevMpu::Options& options) {
    device.reset();
    driver.reset();
    bus.reset();
    sim::SimulatorConfig config;
    config.MeteringInterval = 0ms;  // nothing on 0x82 unless a test asks
    unit = std::make_shared<sim::SimulatedMpu>(config);
    std::string whyNot;
    bus = UmockdevMpu::Create(unit, options, whyNot);
    if (!bus) {
      [&] { GTEST_SKIP() << "umockdev cannot emulate the USB device here: " << whyNot; }();
      return false;
    }
    driver = std::make_unique<LibusbDriver>();
    EXPECT_TRUE(driver->Loaded()) << driver->LoadProblem();
    return driver->Loaded();
  }

  void TearDown() override {
    device.reset();
    driver.reset();
    bus.reset();
  }

  std::optional<DeviceListEntry> FindUnit() {
    const auto list = driver->ListDevices();
    if (!list) return std::nullopt;
    for (const DeviceListEntry& e : *list)
      if (e.VendorId == MPU_USB_VENDOR_ID && e.ProductId == MPU_USB_PRODUCT_ID) return e;
    return std::nullopt;
  }

  void OpenUnit() {
    const auto entry = FindUnit();
    ASSERT_TRUE(entry.has_value());
    device = driver->Open(*entry);
    ASSERT_NE(device, nullptr) << driver->LastOpenProblem();
  }

  // The handshake, by hand: the request on 0x01, the answer on 0x81.
  void Handshake() {
    const TMPUCommandMsg request = TMPUCommandMsg::Make(MPU_OP_FIRMWARE_INFO);
    const TransferResult w = device->WritePipe(kPipeControlOut, std::span(request.Bytes()).first(128));
    ASSERT_TRUE(w.Ok) << w.ErrorCode;
    EXPECT_EQ(w.Transferred, 128u);
    std::array<std::uint8_t, 128> buffer{};
    const TransferResult r = device->ReadPipe(kPipeControlIn, buffer);
    ASSERT_TRUE(r.Ok) << r.ErrorCode;
    ASSERT_EQ(r.Transferred, 128u);
    const auto answer = TMPUResponseMsg::FromPacket(buffer);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->Opcode(), MPU_OP_FIRMWARE_INFO);
    EXPECT_TRUE(answer->View<TMPUFirmwareInfoMsg>().SignatureValid());
  }

  // A read on `pipe` started on another thread, once its URB was submitted.
  std::future<TransferResult> BlockedRead(std::uint8_t pipe, std::size_t size) {
    const std::uint64_t before = bus->UrbsSubmitted(pipe);
    auto read = std::async(std::launch::async, [this, pipe, size] {
      std::vector<std::uint8_t> buffer(size);
      return device->ReadPipe(pipe, buffer);
    });
    EXPECT_TRUE(Eventually([&] { return bus->UrbsSubmitted(pipe) > before; }));
    return read;
  }

  std::shared_ptr<sim::SimulatedMpu> unit;
  std::unique_ptr<UmockdevMpu> bus;
  std::unique_ptr<LibusbDriver> driver;
  std::unique_ptr<UsbDevice> device;
};

// ----- enumeration ------------------------------------------------------------------

// Sysfs names the unit's strings; without them the driver reads the string
// descriptors from the device (control URBs on endpoint 0).
class RealLibusbList : public RealLibusb, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { Make(UmockdevMpu::Options{.StringsInSysfs = GetParam()}); }
};

TEST_P(RealLibusbList, ListsTheUnitWithItsSerialAndPortPath) {
  const auto list = driver->ListDevices();
  ASSERT_TRUE(list.has_value()) << driver->LoadProblem();
  std::vector<std::string> names;
  for (const DeviceListEntry& e : *list) names.push_back(e.InstanceId);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"2-1", "2-1.4", "usb2"}));

  const auto unitEntry = FindUnit();
  ASSERT_TRUE(unitEntry.has_value());
  const DeviceListEntry& e = *unitEntry;
  EXPECT_EQ(e.InstanceId, "2-1.4");
  EXPECT_EQ(e.DevicePath, "/sys/bus/usb/devices/2-1.4");
  EXPECT_EQ(e.SymbolicLink, "/dev/bus/usb/002/005");
  char id[32];
  std::snprintf(id, sizeof id, "usb:v%04Xp%04Xd0100", MPU_USB_VENDOR_ID, MPU_USB_PRODUCT_ID);
  EXPECT_EQ(e.DeviceId, id);
  EXPECT_EQ(e.Manufacturer, UmockdevMpu::kManufacturer);
  EXPECT_EQ(e.Description, UmockdevMpu::kProduct);
  EXPECT_EQ(e.SerialNumber, UmockdevMpu::kSerial);
  EXPECT_EQ(e.Service, "");  // no kernel driver on its interface
  EXPECT_EQ(e.BusNumber, 2);
  EXPECT_EQ(e.DeviceAddress, 5);
  EXPECT_EQ(e.Speed, std::optional<std::uint8_t>(kSpeedHigh));
  EXPECT_TRUE(e.Connected);
  EXPECT_TRUE(Eventually([&] { return bus->OpenClients() == 0; })) << "the list keeps the node open";
}

INSTANTIATE_TEST_SUITE_P(StringsFromSysfsOrDescriptors, RealLibusbList, ::testing::Bool());

// ----- open, claim, transfers -----------------------------------------------------------

TEST_F(RealLibusb, OpensTheUnitFromItsDescriptorsAndRunsTheHandshake) {
  OpenUnit();
  EXPECT_EQ(device->QueryDeviceSpeed(), std::optional<std::uint8_t>(kSpeedHigh));
  EXPECT_TRUE(device->SetCurrentAlternateSetting(0));
  EXPECT_FALSE(device->SetCurrentAlternateSetting(1));
  const std::uint8_t expected[] = {kPipeControlOut, kPipeControlIn, kPipeDataOut, kPipeDataIn};
  for (std::uint8_t i = 0; i < 4; ++i) {
    const auto pipe = device->QueryPipe(0, i);
    ASSERT_TRUE(pipe.has_value()) << int{i};
    EXPECT_EQ(pipe->PipeId, expected[i]);
    EXPECT_EQ(pipe->Type, PipeType::Bulk);
    EXPECT_EQ(pipe->MaximumPacketSize, 512);
  }
  EXPECT_FALSE(device->QueryPipe(0, 4).has_value());
  ASSERT_NO_FATAL_FAILURE(Handshake());
  unit->Sync();
  EXPECT_TRUE(unit->Status().HostOpen);
  EXPECT_TRUE(unit->Status().HandshakeDone);

  device.reset();  // releases the interface: the unit sees the host go
  unit->Sync();
  EXPECT_FALSE(unit->Status().HostOpen);
}

// What one bulk read of 128 bytes gives for a packet of each size: a short
// packet ends the transfer early, an overlong one is babble (EOVERFLOW, the
// buffer filled). The pipe goes on working after each.
TEST_F(RealLibusb, ShortAndOverlongPacketsOnABulkRead) {
  OpenUnit();
  struct Case {
    std::size_t PacketSize;
    bool Ok;
    std::size_t Transferred;
    std::uint32_t Error;
  };
  const Case cases[] = {
      {64, true, 64, 0},
      {128, true, 128, 0},
      {0, true, 0, 0},
      {512, false, 128, EOVERFLOW},
      {129, false, 128, EOVERFLOW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.PacketSize);
    bus->InjectIn(kPipeControlIn, Filled(c.PacketSize, 0xA5));
    std::array<std::uint8_t, 128> buffer{};
    const TransferResult r = device->ReadPipe(kPipeControlIn, buffer);
    EXPECT_EQ(r.Ok, c.Ok);
    EXPECT_EQ(r.Transferred, c.Transferred);
    EXPECT_EQ(r.ErrorCode, c.Error);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(r.Transferred),
                            [](std::uint8_t b) { return b == 0xA5; }));
  }
  ASSERT_NO_FATAL_FAILURE(Handshake());
}

// A waiting read ends through DISCARDURB: aborted from another thread
// (ECANCELED) or at its time-out (ETIMEDOUT); the next read works.
TEST_F(RealLibusb, AWaitingReadEndsByAbortOrTimeOut) {
  OpenUnit();
  auto aborted = BlockedRead(kPipeControlIn, 128);
  ASSERT_TRUE(device->AbortPipe(kPipeControlIn));
  ASSERT_EQ(aborted.wait_for(kBound), std::future_status::ready);
  const TransferResult a = aborted.get();
  EXPECT_FALSE(a.Ok);
  EXPECT_EQ(a.ErrorCode, static_cast<std::uint32_t>(ECANCELED));

  ASSERT_TRUE(device->SetPipeTransferTimeout(kPipeDataIn, 20));
  std::array<std::uint8_t, 320> buffer{};
  const TransferResult t = device->ReadPipe(kPipeDataIn, buffer);
  EXPECT_FALSE(t.Ok);
  EXPECT_EQ(t.ErrorCode, static_cast<std::uint32_t>(ETIMEDOUT));

  ASSERT_NO_FATAL_FAILURE(Handshake());
}

// Frames written one after another reach the unit in order, and its answers
// come back in order, one URB each.
TEST_F(RealLibusb, MarkersWrittenInARowAreEchoedInOrder) {
  OpenUnit();
  ASSERT_NO_FATAL_FAILURE(Handshake());
  for (int i = 0; i < 50; ++i) {
    const TMPUCommandMsg marker = TMPUCommandMsg::Make(MPU_OP_MARKER, TMPUMarkerMessage{1000u + i, 2, 3});
    ASSERT_TRUE(device->WritePipe(kPipeControlOut, std::span(marker.Bytes()).first(128)).Ok);
  }
  for (int i = 0; i < 50; ++i) {
    std::array<std::uint8_t, 128> buffer{};
    const TransferResult r = device->ReadPipe(kPipeControlIn, buffer);
    ASSERT_TRUE(r.Ok) << r.ErrorCode;
    const auto answer = TMPUResponseMsg::FromPacket(buffer);
    ASSERT_EQ(answer->Opcode(), MPU_OP_MARKER);
    EXPECT_EQ(answer->Marker().MarkerId, 1000u + i);
  }
  EXPECT_GE(bus->UrbsSubmitted(kPipeControlOut), 51u);
  EXPECT_GE(bus->UrbsSubmitted(kPipeControlIn), 51u);
}

// ----- the unit pulled out --------------------------------------------------------------

TEST_F(RealLibusb, UnplugFailsTheWaitingTransfersAndReplugEnumeratesTheUnitAnew) {
  OpenUnit();
  ASSERT_NO_FATAL_FAILURE(Handshake());
  const DeviceListEntry before = *FindUnit();
  auto control = BlockedRead(kPipeControlIn, 128);
  auto data = BlockedRead(kPipeDataIn, 320);

  unit->Unplug();
  for (auto* read : {&control, &data}) {
    ASSERT_EQ(read->wait_for(kBound), std::future_status::ready);
    const TransferResult r = read->get();
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.ErrorCode, static_cast<std::uint32_t>(ENODEV));
  }
  const TMPUCommandMsg request = TMPUCommandMsg::Make(MPU_OP_FIRMWARE_INFO);
  const TransferResult w = device->WritePipe(kPipeControlOut, std::span(request.Bytes()).first(128));
  EXPECT_FALSE(w.Ok);
  EXPECT_EQ(w.ErrorCode, static_cast<std::uint32_t>(ENODEV));
  device.reset();  // closing a device that is gone neither fails nor hangs

  EXPECT_TRUE(Eventually([&] { return !FindUnit(); })) << "udev's removal did not reach libusb";
  EXPECT_EQ(driver->Open(before), nullptr);
  EXPECT_EQ(driver->LastOpenError(), static_cast<std::uint32_t>(ENODEV));

  unit->Replug();
  ASSERT_TRUE(Eventually([&] { return FindUnit().has_value(); })) << "udev's new device did not reach libusb";
  const DeviceListEntry after = *FindUnit();
  EXPECT_EQ(after.DeviceAddress, 6);
  EXPECT_EQ(after.SymbolicLink, "/dev/bus/usb/002/006");
  EXPECT_EQ(after.SerialNumber, UmockdevMpu::kSerial);
  device = driver->Open(after);
  ASSERT_NE(device, nullptr) << driver->LastOpenProblem();
  ASSERT_NO_FATAL_FAILURE(Handshake());
}

}  // namespace
}  // namespace mpu::usb
