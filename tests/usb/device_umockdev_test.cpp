// The device component as the program runs it, through the libusb backend
// and the real libusb-1.0, against the emulated device node with the
// simulated unit behind it: connection, handshake, session, commands and
// reports, meters, 4 MiB firmware transfers, a unit pulled out in the
// middle of a download, a node the user may not open and one another
// program holds.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "device/aldrane_mpu.h"
#include "fixtures/event_loop.h"
#include "fixtures/umockdev_mpu.h"
#include "protocol/frames.h"
#include "usb/composite_driver.h"
#include "usb/libusb_driver.h"

namespace mpu::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kImageBytes = 4u << 20;
constexpr std::uint8_t kFirmwareId = 33;

std::vector<std::uint8_t> Image(std::size_t size) {
  std::vector<std::uint8_t> image(size);
  std::mt19937 rng(7);
  for (auto& b : image) b = static_cast<std::uint8_t>(rng());
  return image;
}

// While it lives, the calling thread cannot open files its permission bits
// deny it, even as root (the capabilities that override them are off).
class WithoutAccessOverride {
 public:
  WithoutAccessOverride() {
    if (::geteuid() != 0) return;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2];
    std::memcpy(reduced, saved_, sizeof reduced);
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutAccessOverride() {
    if (dropped_) ::syscall(SYS_capset, &header_, saved_);
  }
  WithoutAccessOverride(const WithoutAccessOverride&) = delete;
  WithoutAccessOverride& operator=(const WithoutAccessOverride&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

class RealUsbDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::SimulatorConfig config;
    config.RebootDelay = 50ms;
    config.ProgramEraseTime = 0ms;
    config.ProgramBlockTime = 0ms;
    unit = std::make_shared<sim::SimulatedMpu>(config);
    std::string whyNot;
    bus = UmockdevMpu::Create(unit, {}, whyNot);
    if (!bus) GTEST_SKIP() << "umockdev cannot emulate the USB device here: " << whyNot;
    driver = usb::MakeProgramDriver(false);  // what the program runs without --simulator
    ASSERT_TRUE(driver->Loaded());
    mpu = std::make_unique<TAldraneMPU>(driver);
    mpu->OnConnectionStatusChange = [this](TAldraneMPU&, TMPUConnectionStatus s) {
      log.push_back("connection " + std::to_string(s));
    };
    mpu->OnSessionStatusChange = [this](TAldraneMPU&, TMPUSessionStatus s) {
      log.push_back("session " + std::to_string(s));
    };
    mpu->OnBeforeOpen = [this](TAldraneMPU&) { ++opens; };
    mpu->OnLogMessage = [this](TAldraneMPU&, const QString& text) { messages.push_back(text.toStdString()); };
    auto event = [this](const char* what) { return [this, what](TAldraneMPU&) { log.push_back(what); }; };
    mpu->OnFirmwareDownloadBegin = event("download begin");
    mpu->OnFirmwareDownloadEnd = event("download end");
    mpu->OnFirmwareUploadBegin = event("upload begin");
    mpu->OnFirmwareUploadEnd = event("upload end");
    mpu->OnFirmwareDownloadProgress = [this](TAldraneMPU&, std::uint32_t b) { lastBlock = b; };
    mpu->OnFirmwareTransferError = [this](TAldraneMPU&, int e) { log.push_back("error " + std::to_string(e)); };
    mpu->OnMeteringData = [this](TAldraneMPU&, std::span<const std::int8_t, 256> data, int size) {
      ++meterBlocks;
      meterSize = size;
      levels |= std::any_of(data.begin(), data.begin() + size, [](std::int8_t v) { return v != -128; });
    };
    mpu->SetActive(true);
  }

  void TearDown() override {
    mpu.reset();
    other.reset();
    driver.reset();
    bus.reset();
  }

  void Open() {
    ASSERT_TRUE(mpu->Connect()) << std::hex << mpu->LastError() << " " << mpu->LastOpenProblem().toStdString();
    ASSERT_TRUE(WaitFor([&] { return mpu->ConnectionStatus() == csOpened; }));
  }

  bool Saw(const std::string& what) const { return std::find(log.begin(), log.end(), what) != log.end(); }
  bool SawError() const {
    return std::any_of(log.begin(), log.end(), [](const std::string& e) { return e.rfind("error ", 0) == 0; });
  }
  bool Logged(const std::string& part) const {
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& m) { return m.find(part) != std::string::npos; });
  }
  bool InfoShows(const QString& line) const { return mpu->DeviceInfoStrings().contains(line); }

  std::shared_ptr<sim::SimulatedMpu> unit;
  std::unique_ptr<UmockdevMpu> bus;
  std::shared_ptr<usb::UsbDriver> driver;
  std::unique_ptr<TAldraneMPU> mpu;
  std::unique_ptr<usb::LibusbDriver> other;  // another program's libusb
  std::vector<std::string> log;       // events, in order
  std::vector<std::string> messages;  // what the component logged
  int opens = 0;
  std::uint32_t lastBlock = 0;
  int meterBlocks = 0, meterSize = 0;  // every metering event since the start
  bool levels = false;                 // a meter showed signal
};

TEST_F(RealUsbDevice, ConnectsAndShowsTheUnitAsTheBusDescribesIt) {
  Open();
  EXPECT_EQ(log, (std::vector<std::string>{"connection 1", "connection 2"}));
  EXPECT_TRUE(InfoShows("Instance ID: 2-1.4"));
  EXPECT_TRUE(InfoShows(QString("Device SN: ") + UmockdevMpu::kSerial));
  EXPECT_TRUE(InfoShows(QString("Manufacturer: ") + UmockdevMpu::kManufacturer));
  EXPECT_TRUE(InfoShows("Symbolic Link: /dev/bus/usb/002/005"));
  EXPECT_TRUE(InfoShows("Device Path: /sys/bus/usb/devices/2-1.4"));
  EXPECT_TRUE(InfoShows("Bus Number: 2"));
  EXPECT_TRUE(InfoShows("Device Address: 5"));
  EXPECT_TRUE(InfoShows("Connection Speed: High(480Mbit/sec)"));
  EXPECT_TRUE(InfoShows("  --> PipeId=0x81 (In EP), PipeType=0x02 (Bulk,), Interval=0, MaximumPacketSize=512"));
  EXPECT_EQ(mpu->DeviceSpeed(), dsHigh);
  EXPECT_EQ(mpu->ControlPacketSize(), 128u);
  EXPECT_EQ(mpu->DataPacketSize(), 320u);
  EXPECT_GE(mpu->FirmwareCount(), 5u);
  // What the host asks for first (configuration, consoles) was answered.
  ASSERT_TRUE(WaitFor([&] { return mpu->ConfigVersion() != 0 && mpu->ConsoleCount() > 0; }));
  unit->Sync();
  EXPECT_TRUE(unit->Status().HostReady);
}

TEST_F(RealUsbDevice, SessionCommandsReportsAndMeters) {
  Open();
  ASSERT_TRUE(mpu->BeginSession(0));
  ASSERT_TRUE(WaitFor([&] { return mpu->SessionStatus() == ssLoggedOn; }));

  std::vector<TMPUSourceControlMessage> reports;
  mpu->OnReceiveSourceMessage = [&](TAldraneMPU&, const TMPUResponseMsg& m) {
    if (m.Opcode() == MPU_OP_INSRC_ON) reports.push_back(m.InSourceControl());
  };
  bool mixerSettings = false;
  mpu->OnReceiveMixerMessage = [&](TAldraneMPU&, const TMPUResponseMsg& m) {
    mixerSettings |= m.Opcode() == MPU_OP_MIXER_SETTINGS;
  };
  ASSERT_TRUE(mpu->SendControlMessage(TMPUCommandMsg::Make(MPU_OP_INSRC_ON, TMPUSourceControlMessage{3, 1})));
  ASSERT_TRUE(mpu->RequestMixerProperties());
  ASSERT_TRUE(WaitFor([&] { return !reports.empty() && mixerSettings && meterBlocks >= 10; }, 5000));
  EXPECT_EQ(reports[0].SourceID, 3);
  EXPECT_EQ(reports[0].Value, 1);
  EXPECT_GT(meterSize, 0);
  EXPECT_LE(meterSize, 256);
  EXPECT_TRUE(levels);
  // The host keeps the unit's pace: every block the unit sent became an event.
  unit->SetMeteringEnabled(false);
  unit->Sync();
  const std::uint64_t sent = unit->Status().MeteringPacketsSent;
  EXPECT_TRUE(WaitFor([&] { return static_cast<std::uint64_t>(meterBlocks) >= sent; }));
  EXPECT_EQ(static_cast<std::uint64_t>(meterBlocks), sent);

  EXPECT_TRUE(mpu->EndSession());
  ASSERT_TRUE(WaitFor([&] {
    unit->Sync();
    return !unit->Status().SessionActive;
  }));
  EXPECT_EQ(mpu->ConnectionStatus(), csOpened);
}

TEST_F(RealUsbDevice, FourMebibyteDownloadAndUploadBack) {
  Open();
  const std::vector<std::uint8_t> image = Image(kImageBytes);
  ASSERT_TRUE(mpu->RequestFirmwareDownload(0, kFirmwareId, MPU_FW_SOURCE_STAGING, csNone, 1, 0, 0, image));
  ASSERT_TRUE(WaitFor([&] { return Saw("download end") || SawError(); }, 120000));
  ASSERT_TRUE(Saw("download end")) << log.back();
  EXPECT_EQ(lastBlock, kImageBytes / 256);
  unit->Sync();
  EXPECT_TRUE(unit->StagedImage(kFirmwareId) == image);

  ASSERT_TRUE(mpu->RequestFirmwareUpload(kFirmwareId, MPU_FW_SOURCE_STAGING, csNone));
  ASSERT_TRUE(WaitFor([&] { return Saw("upload end") || SawError(); }, 120000));
  ASSERT_TRUE(Saw("upload end")) << log.back();
  const auto uploaded = mpu->FirmwareUploadData();
  ASSERT_GE(uploaded.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), uploaded.begin()));
}

// The unit pulled out while a download runs: the URBs in flight fail as the
// kernel fails them, the component reports the loss, keeps trying, and
// reconnects once the unit is back at its new address.
TEST_F(RealUsbDevice, UnpluggedDuringADownloadThenReconnects) {
  Open();
  mpu->SetAutoReconnectInterval(1);
  ASSERT_TRUE(mpu->RequestFirmwareDownload(0, kFirmwareId, MPU_FW_SOURCE_STAGING, csNone, 1, 0, 0,
                                           Image(kImageBytes)));
  ASSERT_TRUE(WaitFor([&] { return lastBlock >= 100; }, 20000));
  log.clear();

  unit->Unplug();
  ASSERT_TRUE(WaitFor([&] { return mpu->ConnectionStatus() == csClosed; }));
  EXPECT_EQ(log, (std::vector<std::string>{"connection 0"}));
  EXPECT_TRUE(mpu->ConnectionLost());
  EXPECT_FALSE(Saw("download end"));
  const int before = opens;
  ASSERT_TRUE(WaitFor([&] { return opens > before; }, 3000));  // a retry while the unit is away
  EXPECT_EQ(mpu->ConnectionStatus(), csClosed);
  EXPECT_EQ(mpu->LastError(), 0x2000000Cu);

  unit->Replug();
  ASSERT_TRUE(WaitFor([&] { return mpu->ConnectionStatus() == csOpened; }, 5000));
  EXPECT_FALSE(mpu->ConnectionLost());
  EXPECT_TRUE(InfoShows("Symbolic Link: /dev/bus/usb/002/006"));
  EXPECT_TRUE(InfoShows("Device Address: 6"));
  bool answered = false;
  mpu->OnReceiveMixerMessage = [&](TAldraneMPU&, const TMPUResponseMsg& m) {
    answered |= m.Opcode() == MPU_OP_MIXER_SETTINGS;
  };
  ASSERT_TRUE(mpu->RequestMixerProperties());
  EXPECT_TRUE(WaitFor([&] { return answered; }));
}

// Without the udev rule the user may not open the node: the open fails
// with the access error, which says what to do; no reconnect is armed.
// With access the same component connects.
TEST_F(RealUsbDevice, ANodeTheUserMayNotOpen) {
  bus->SetNodeMode(0);
  WithoutAccessOverride noOverride;
  const std::string node = bus->RootDir() + bus->NodePath();
  if (const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK); fd >= 0) {
    ::close(fd);
    GTEST_SKIP() << "this process may open any file: a node without access cannot be shown";
  }

  EXPECT_FALSE(mpu->Connect());
  EXPECT_EQ(mpu->LastError(), 0x2000000Du);
  EXPECT_EQ(driver->LastOpenError(), static_cast<std::uint32_t>(EACCES));
  const std::string problem = mpu->LastOpenProblem().toStdString();
  EXPECT_NE(problem.find("No permission"), std::string::npos) << problem;
  EXPECT_NE(problem.find("/dev/bus/usb/002/005"), std::string::npos) << problem;
  EXPECT_NE(problem.find(std::string("udev rule ") + usb::UdevRuleFileName()), std::string::npos) << problem;
  EXPECT_TRUE(Logged("No permission")) << "the problem is logged";
  EXPECT_FALSE(mpu->ConnectionLost());
  EXPECT_EQ(mpu->ConnectionStatus(), csClosed);

  bus->SetNodeMode(0666);  // the rule applied
  Open();
}

// Another program has the unit open and its interface claimed: the open
// fails as busy, which says to close the other program; once it has, the
// open succeeds.
TEST_F(RealUsbDevice, ANodeAnotherProgramHolds) {
  other = std::make_unique<usb::LibusbDriver>();
  const auto list = other->ListDevices();
  ASSERT_TRUE(list.has_value());
  const auto entry = std::find_if(list->begin(), list->end(), [](const usb::DeviceListEntry& e) {
    return e.VendorId == MPU_USB_VENDOR_ID && e.ProductId == MPU_USB_PRODUCT_ID;
  });
  ASSERT_NE(entry, list->end());
  std::unique_ptr<usb::UsbDevice> held = other->Open(*entry);
  ASSERT_NE(held, nullptr) << other->LastOpenProblem();

  EXPECT_FALSE(mpu->Connect());
  EXPECT_EQ(mpu->LastError(), 0x2000000Du);
  EXPECT_EQ(driver->LastOpenError(), static_cast<std::uint32_t>(EBUSY));
  const std::string problem = mpu->LastOpenProblem().toStdString();
  EXPECT_NE(problem.find("in use by another program"), std::string::npos) << problem;
  EXPECT_TRUE(WaitFor([&] { return bus->OpenClients() == 1; })) << "the failed open closed its node again";

  held.reset();
  Open();
}

// The kernel hands over whatever the unit sends: a short and an overlong
// packet on the control pipe are dropped by the reader, which goes on; the
// connection stays open and the next answer arrives.
TEST_F(RealUsbDevice, ShortAndOverlongControlPacketsAreDropped) {
  Open();
  std::vector<int> opcodes;
  mpu->OnReceiveMixerMessage = [&](TAldraneMPU&, const TMPUResponseMsg& m) { opcodes.push_back(m.Opcode()); };
  const TMPUResponseMsg stray = TMPUResponseMsg::Make(MPU_OP_MARKER, TMPUMarkerMessage{kFirstServerMarkerId, 0, 0});
  Packet shortPacket(stray.Bytes().begin(), stray.Bytes().begin() + 64);
  Packet overlong(512, 0);
  std::copy(stray.Bytes().begin(), stray.Bytes().end(), overlong.begin());
  bus->InjectIn(usb::kPipeControlIn, shortPacket);
  bus->InjectIn(usb::kPipeControlIn, overlong);
  ASSERT_TRUE(mpu->RequestMixerProperties());
  // The strays were in the pipe before the answer.
  ASSERT_TRUE(WaitFor([&] { return !opcodes.empty(); }));
  EXPECT_EQ(opcodes, (std::vector<int>{MPU_OP_MIXER_SETTINGS}));
  EXPECT_EQ(mpu->ConnectionStatus(), csOpened);
  EXPECT_FALSE(mpu->ConnectionLost());
}

}  // namespace
}  // namespace mpu::test
