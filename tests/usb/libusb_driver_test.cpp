// The libusb backend: against the system's libusb-1.0.so.0 (it loads,
// reports major version 1, lists, and finds no unit on a machine without
// one), against files that are not libusb ("not loaded"), and against a
// fake libusb that serves described devices (open, claim, pipes, transfers,
// abort from another thread, unplug, close).
#include "usb/libusb_driver.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libusb.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "tests/usb/fake_libusb.h"

namespace mpu::usb {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each wait polls or blocks only until its condition holds, so a passing test returns long before
// this bound; the bound only limits how long a broken backend can hang the suite.
constexpr auto kBound = 5s;  // upper bound of every wait for a condition

// ----- the system's libusb ----------------------------------------------------

TEST(LibusbDriverSystem, LoadsLibusbWithMajorVersion1) {
  // The default constructor loads the system library by its soname; LoadProblem is streamed so
  // that a failed load shows the reason instead of a bare assertion.
  LibusbDriver driver;
  ASSERT_TRUE(driver.Loaded()) << driver.LoadProblem();
  EXPECT_EQ(driver.LibraryFile(), "libusb-1.0.so.0");
  const std::optional<LibraryVersion> v = driver.GetVersion();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->Major, 1);
  // The expected major version is a constant of the driver. The missing-file test below shows it
  // is still 1 when nothing is loaded.
  EXPECT_EQ(driver.ExpectedMajorVersion(), 1);
}

TEST(LibusbDriverSystem, ListsDevicesAndReportsTheUnitNotPresent) {
  LibusbDriver driver;
  ASSERT_TRUE(driver.Loaded()) << driver.LoadProblem();
  // An empty list is a valid result here; nullopt is the failure case, and its reason is read from
  // LoadProblem.
  const std::optional<std::vector<DeviceListEntry>> list = driver.ListDevices();
  ASSERT_TRUE(list.has_value()) << driver.LoadProblem();  // possibly empty
  for (const DeviceListEntry& e : *list) {
    // Every listed entry names the driver that produced it and carries a Token; Open checks both,
    // which is why hand-built or foreign entries are refused below.
    EXPECT_EQ(e.Owner, static_cast<const UsbDriver*>(&driver));
    EXPECT_TRUE(e.Token);
    EXPECT_TRUE(e.Connected);
    // DevicePath is the sysfs root joined with InstanceId; kSysfsUsbDevices is the default root,
    // which the fake tests replace with a temporary directory.
    EXPECT_EQ(e.DevicePath, std::string(kSysfsUsbDevices) + "/" + e.InstanceId);
    // rfind with position 0 only matches at the start, so this is a prefix check on the device
    // node path.
    EXPECT_EQ(e.SymbolicLink.rfind("/dev/bus/usb/", 0), 0u) << e.SymbolicLink;
  }
  const bool unitPresent = std::any_of(list->begin(), list->end(), [](const DeviceListEntry& e) {
    return e.VendorId == MPU_USB_VENDOR_ID && e.ProductId == MPU_USB_PRODUCT_ID;
  });
  // Skipping keeps the test meaningful on a developer machine with the unit plugged in, where "not
  // present" cannot be checked.
  if (unitPresent) GTEST_SKIP() << "an MPU is attached to this machine";
  EXPECT_FALSE(unitPresent);
}

// The entry has the unit's ids and Connected set, but no Owner and no Token, so it was never
// listed by this driver.
TEST(LibusbDriverSystem, RefusesAnEntryItDidNotList) {
  LibusbDriver driver;
  DeviceListEntry foreign;
  foreign.VendorId = MPU_USB_VENDOR_ID;
  foreign.ProductId = MPU_USB_PRODUCT_ID;
  foreign.Connected = true;
  // Open is refused, and LastOpenProblem holds a reason.
  EXPECT_EQ(driver.Open(foreign), nullptr);
  EXPECT_FALSE(driver.LastOpenProblem().empty());
}

// ----- files that are not (complete) libusb ---------------------------------------

TEST(LibusbDriverLoad, MissingFileIsNotLoaded) {
  // dlopen fails on an unknown file; the problem text must name the file so the user sees which
  // library was looked for.
  LibusbDriver driver("libusb-does-not-exist.so.0");
  EXPECT_FALSE(driver.Loaded());
  EXPECT_NE(driver.LoadProblem().find("libusb-does-not-exist.so.0"), std::string::npos);
  EXPECT_FALSE(driver.GetVersion().has_value());
  EXPECT_FALSE(driver.ListDevices().has_value());
  // With nothing loaded, every call degrades instead of crashing: no version, no list, and Open
  // returns null with a reason.
  EXPECT_EQ(driver.Open(DeviceListEntry{}), nullptr);
  EXPECT_FALSE(driver.LastOpenProblem().empty());
  EXPECT_EQ(driver.ExpectedMajorVersion(), 1);
}

TEST(LibusbDriverLoad, LibraryWithoutLibusbFunctionsIsNotLoaded) {
  // libm loads successfully but exports none of the libusb symbols, so loading fails at symbol
  // lookup and the problem names libusb_init.
  LibusbDriver driver("libm.so.6");
  EXPECT_FALSE(driver.Loaded());
  EXPECT_NE(driver.LoadProblem().find("libusb_init"), std::string::npos) << driver.LoadProblem();
  EXPECT_FALSE(driver.GetVersion().has_value());
  EXPECT_FALSE(driver.ListDevices().has_value());
}

TEST(LibusbDriverLoad, LibraryLackingOneFunctionIsNotLoaded) {
  // The incomplete fake lacks libusb_cancel_transfer. Checking that libusb_init is absent from the
  // problem shows that the text names the missing symbols, not every symbol the driver looks up.
  LibusbDriver driver(MPU_FAKE_LIBUSB_INCOMPLETE);
  EXPECT_FALSE(driver.Loaded());
  const std::string problem = driver.LoadProblem();
  EXPECT_NE(problem.find("libusb_cancel_transfer"), std::string::npos) << problem;
  EXPECT_EQ(problem.find("libusb_init"), std::string::npos) << problem;
  EXPECT_FALSE(driver.GetVersion().has_value());
}

// ----- the fake libusb ----------------------------------------------------------------

class FakeLibusbTest : public ::testing::Test {
 protected:
  // Order matters: load the fake, reach its control object, clear state left by earlier tests,
  // make a fresh per-test sysfs root, and only then build the driver over both.
  void SetUp() override {
    // Resident for the rest of the process, so that what the fake keeps
    // (and hands out) stays valid.
    handle_ = dlopen(MPU_FAKE_LIBUSB, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    // dlerror describes the last dlopen failure, so it is read right after the failed call.
    ASSERT_NE(handle_, nullptr) << dlerror();
    // The fake is loaded RTLD_LOCAL, so its control entry point is reached through dlsym on this
    // handle rather than by linking against it.
    auto control = reinterpret_cast<fakeusb::ControlFn>(dlsym(handle_, fakeusb::kControlSymbol));
    ASSERT_NE(control, nullptr);
    fake_ = control();
    // Because of RTLD_NODELETE, the fake and its devices and counters persist across tests in the
    // process, so each test starts from Reset.
    fake_->Reset();
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Parameterised test names contain '/', for example SpeedIsMappedToTheDeviceComponentsCodes/0,
    // which would otherwise create a nested directory.
    std::replace(name.begin(), name.end(), '/', '_');
    // The pid and test name make the directory unique per process and test, e.g.
    // mpu-usb-sysfs-4242-EmptyBusListsNothing, so parallel test processes do not share sysfs
    // files.
    sysfs_ = fs::temp_directory_path() / ("mpu-usb-sysfs-" + std::to_string(getpid()) + "-" + name);
    // Clears anything left by an earlier run that had the same pid and test name.
    fs::remove_all(sysfs_);
    fs::create_directories(sysfs_);
    // The second argument replaces the sysfs root the driver reads, so the files written by tests
    // stand in for the kernel's attributes.
    driver_ = std::make_unique<LibusbDriver>(MPU_FAKE_LIBUSB, sysfs_.string());
    ASSERT_TRUE(driver_->Loaded()) << driver_->LoadProblem();
  }

  // The driver is destroyed before the counters are read, so every handle, transfer and context it
  // owned has been given back by then.
  void TearDown() override {
    driver_.reset();
    // fake_ stays null when SetUp failed before reaching the control object; no statistics exist
    // to check then.
    if (fake_) {
      const fakeusb::Stats s = fake_->GetStats();
      // These counters turn lifetime errors into test failures: a transfer freed before its
      // callback ran, a handle closed with transfers pending or with its interface still claimed,
      // and any object left alive.
      EXPECT_EQ(s.FreedInFlight, 0) << "a transfer was freed before its callback ran";
      EXPECT_EQ(s.ClosedWithTransfers, 0) << "a handle was closed with transfers in flight";
      EXPECT_EQ(s.ClosedWhileClaimed, 0) << "a handle was closed without releasing its interface";
      EXPECT_EQ(s.TransfersAlive, 0);
      EXPECT_EQ(s.OpenHandles, 0);
      EXPECT_EQ(s.Contexts, 0);
    }
    // The error_code overload reports failure instead of throwing, so a failed cleanup cannot
    // abort teardown.
    std::error_code ec;
    fs::remove_all(sysfs_, ec);
    // With RTLD_NODELETE this only drops the reference count; the fake stays mapped.
    if (handle_) dlclose(handle_);
  }

  // The unit as the fake serves it: bus 2, port path 1.4, address 7, the
  // four bulk pipes in alternate setting 0, an interrupt pipe in setting 1.
  static fakeusb::DeviceSpec Unit() {
    fakeusb::DeviceSpec s;
    s.VendorId = MPU_USB_VENDOR_ID;
    s.ProductId = MPU_USB_PRODUCT_ID;
    // This value reappears as the d0102 suffix of the entry's DeviceId.
    s.BcdDevice = 0x0102;
    // Bus 2 and ports {1, 4} give InstanceId 2-1.4; bus 2 and address 7 give the node
    // /dev/bus/usb/002/007.
    s.Bus = 2;
    s.Address = 7;
    s.Ports = {1, 4};
    s.Manufacturer = "Aldrane";
    s.Product = "MPU";
    s.Serial = "SN0042";
    s.Speed = LIBUSB_SPEED_HIGH;
    // Each pipe is {id, transfer type, maximum packet size, interval}; type 2 is reported as Bulk
    // and type 3 as Interrupt, following the USB transfer-type codes.
    s.AltSettings = {
        {0,
         {{kPipeControlOut, 2, 512, 0},
          {kPipeControlIn, 2, 512, 0},
          {kPipeDataOut, 2, 512, 0},
          {kPipeDataIn, 2, 512, 0}}},
        {1, {{0x83, 3, 64, 4}}},
    };
    return s;
  }

  // EXPECT and ADD_FAILURE are used because ASSERT cannot return a value. On a miss, an empty
  // entry is returned, which Open then refuses.
  DeviceListEntry Find(int vendor, int product) {
    const auto list = driver_->ListDevices();
    EXPECT_TRUE(list.has_value());
    if (list)
      for (const DeviceListEntry& e : *list)
        if (e.VendorId == vendor && e.ProductId == product) return e;
    ADD_FAILURE() << "no entry " << vendor << ":" << product;
    return {};
  }

  // Returns null on failure after recording it; callers ASSERT_NE before using the device.
  std::unique_ptr<UsbDevice> OpenUnit() {
    const DeviceListEntry e = Find(MPU_USB_VENDOR_ID, MPU_USB_PRODUCT_ID);
    std::unique_ptr<UsbDevice> d = driver_->Open(e);
    EXPECT_NE(d, nullptr) << driver_->LastOpenProblem();
    return d;
  }

  // The temporary ofstream is flushed and closed at the end of the statement, so the file is
  // complete before the driver reads it.
  static void WriteFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }

  void* handle_ = nullptr;
  // Owned by the fake library and valid for the whole process, since the library is never
  // unloaded.
  fakeusb::Control* fake_ = nullptr;
  fs::path sysfs_;
  std::unique_ptr<LibusbDriver> driver_;
};

TEST_F(FakeLibusbTest, VersionIsTheLibrarys) {
  // The arguments are major, minor, micro and nano. The result changes as the fake changes, so the
  // driver reads the version from the library on every call.
  fake_->SetVersion(1, 0, 27, 11882);
  EXPECT_EQ(driver_->GetVersion()->Micro, 27);
  EXPECT_EQ(driver_->GetVersion()->Nano, 11882);
  fake_->SetVersion(2, 0, 0, 0);
  EXPECT_EQ(driver_->GetVersion()->Major, 2);  // the device component refuses it
  // The driver reports major 2 as it is; the expected value stays 1.
  EXPECT_EQ(driver_->ExpectedMajorVersion(), 1);
}

TEST_F(FakeLibusbTest, FailedInitMeansNoListUntilItWorks) {
  // Symbol loading succeeded, so Loaded stays true; only context creation fails, and listing
  // reports that.
  fake_->SetInitError(LIBUSB_ERROR_OTHER);
  EXPECT_TRUE(driver_->Loaded());
  EXPECT_FALSE(driver_->ListDevices().has_value());
  EXPECT_NE(driver_->LoadProblem().find("libusb_init"), std::string::npos);
  // Once init stops failing, the next ListDevices retries it, succeeds, and clears the earlier
  // problem text.
  fake_->SetInitError(0);
  EXPECT_TRUE(driver_->ListDevices().has_value());
  EXPECT_TRUE(driver_->LoadProblem().empty());
}

// After Reset the fake has no devices, so the list succeeds and is empty.
TEST_F(FakeLibusbTest, EmptyBusListsNothing) {
  const auto list = driver_->ListDevices();
  ASSERT_TRUE(list.has_value());
  EXPECT_TRUE(list->empty());
}

TEST_F(FakeLibusbTest, EntriesCarryWhatLinuxOffers) {
  fake_->AddDevice(Unit());
  fakeusb::DeviceSpec hub;
  hub.VendorId = 0x1d6b;
  hub.ProductId = 0x0002;
  hub.Bus = 3;
  hub.Address = 1;
  fake_->AddDevice(hub);
  // sysfs of the unit: interface 0 bound to a kernel driver, a manufacturer
  // text (which wins over the string descriptor).
  WriteFile(sysfs_ / "2-1.4" / "bConfigurationValue", "1\n");
  WriteFile(sysfs_ / "2-1.4" / "manufacturer", "Aldrane Ltd\n");
  fs::create_directories(sysfs_ / "2-1.4" / "2-1.4:1.0");
  // Only the last path component, mpu_kernel_driver, is expected in Service; the dangling target
  // does not matter.
  fs::create_symlink("../../../../bus/usb/drivers/mpu_kernel_driver",
                     sysfs_ / "2-1.4" / "2-1.4:1.0" / "driver");

  const auto list = driver_->ListDevices();
  ASSERT_TRUE(list.has_value());
  // Entries come back in the order the devices were added: the unit first, then the hub.
  ASSERT_EQ(list->size(), 2u);
  const DeviceListEntry& u = (*list)[0];
  EXPECT_EQ(u.VendorId, MPU_USB_VENDOR_ID);
  EXPECT_EQ(u.ProductId, MPU_USB_PRODUCT_ID);
  EXPECT_EQ(u.InstanceId, "2-1.4");
  EXPECT_EQ(u.DevicePath, (sysfs_ / "2-1.4").string());
  EXPECT_EQ(u.SymbolicLink, "/dev/bus/usb/002/007");
  char id[32];
  // Prints as usb:v, four uppercase hex digits, p, four more, and d0102, which is 19 characters
  // and fits in 32.
  std::snprintf(id, sizeof id, "usb:v%04Xp%04Xd0102", MPU_USB_VENDOR_ID, MPU_USB_PRODUCT_ID);
  EXPECT_EQ(u.DeviceId, id);
  EXPECT_EQ(u.Service, "mpu_kernel_driver");
  EXPECT_EQ(u.Manufacturer, "Aldrane Ltd");  // sysfs
  EXPECT_EQ(u.Description, "MPU");           // string descriptor
  EXPECT_EQ(u.SerialNumber, "SN0042");
  EXPECT_TRUE(u.Connected);
  EXPECT_EQ(u.BusNumber, 2);
  EXPECT_EQ(u.DeviceAddress, 7);
  // These fields stay zero or empty on this backend.
  EXPECT_EQ(u.DriverId, 0);
  EXPECT_TRUE(u.DeviceInterfaceGuid.empty());
  EXPECT_TRUE(u.ClassGuid.empty());
  EXPECT_EQ(u.Owner, static_cast<const UsbDriver*>(driver_.get()));
  EXPECT_TRUE(u.Token);

  const DeviceListEntry& h = (*list)[1];
  // The hub spec sets no ports, so its name is usb plus the bus number.
  EXPECT_EQ(h.InstanceId, "usb3");  // a root hub has no port path
  EXPECT_EQ(h.SymbolicLink, "/dev/bus/usb/003/001");
  EXPECT_TRUE(h.Service.empty());
  EXPECT_TRUE(h.Manufacturer.empty());
  EXPECT_EQ(fake_->GetStats().OpenHandles, 0);  // opened for the strings only
}

// Strings need an open handle. When open fails, the entry is still listed with its bus data, and
// no sysfs manufacturer file exists to fill it.
TEST_F(FakeLibusbTest, DeviceThatCannotBeOpenedListsWithoutStrings) {
  fakeusb::DeviceSpec s = Unit();
  s.OpenError = LIBUSB_ERROR_ACCESS;
  fake_->AddDevice(s);
  const DeviceListEntry e = Find(MPU_USB_VENDOR_ID, MPU_USB_PRODUCT_ID);
  EXPECT_TRUE(e.Manufacturer.empty());
  EXPECT_TRUE(e.Description.empty());
  EXPECT_TRUE(e.SerialNumber.empty());
  EXPECT_EQ(e.BusNumber, 2);
}

TEST_F(FakeLibusbTest, OpenClaimsTheInterfaceAndCloseReleasesIt) {
  fake_->AddDevice(Unit());
  std::unique_ptr<UsbDevice> d = OpenUnit();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(driver_->LastOpenProblem().empty());
  // One claim and one handle while open; destroying the device must give both back.
  EXPECT_EQ(fake_->GetStats().Claimed, 1);
  EXPECT_EQ(fake_->GetStats().OpenHandles, 1);
  d.reset();
  EXPECT_EQ(fake_->GetStats().Claimed, 0);
  EXPECT_EQ(fake_->GetStats().OpenHandles, 0);
}

TEST_F(FakeLibusbTest, AccessErrorTellsTheUserToInstallTheUdevRule) {
  fakeusb::DeviceSpec s = Unit();
  s.OpenError = LIBUSB_ERROR_ACCESS;
  fake_->AddDevice(s);
  EXPECT_EQ(driver_->Open(Find(MPU_USB_VENDOR_ID, MPU_USB_PRODUCT_ID)), nullptr);
  const std::string p = driver_->LastOpenProblem();
  // LIBUSB_ERROR_ACCESS is turned into guidance naming the node, the rule file and udevadm, and
  // into EACCES as the error number.
  EXPECT_NE(p.find("/dev/bus/usb/002/007"), std::string::npos) << p;
  EXPECT_NE(p.find("udev rule"), std::string::npos) << p;
  EXPECT_NE(p.find(UdevRuleFileName()), std::string::npos) << p;
  EXPECT_NE(p.find("udevadm"), std::string::npos) << p;
  EXPECT_EQ(driver_->LastOpenError(), static_cast<std::uint32_t>(EACCES));
}

// A claim that fails as busy maps to EBUSY, and the handle opened before the claim is closed
// again, as the zero counts show.
TEST_F(FakeLibusbTest, BusyInterfaceTellsTheUserToCloseTheOtherProgram) {
  fakeusb::DeviceSpec s = Unit();
  s.ClaimError = LIBUSB_ERROR_BUSY;
  fake_->AddDevice(s);
  EXPECT_EQ(driver_->Open(Find(MPU_USB_VENDOR_ID, MPU_USB_PRODUCT_ID)), nullptr);
  const std::string p = driver_->LastOpenProblem();
  EXPECT_NE(p.find("another program"), std::string::npos) << p;
  EXPECT_NE(p.find("close the other program"), std::string::npos) << p;
  EXPECT_EQ(driver_->LastOpenError(), static_cast<std::uint32_t>(EBUSY));
  EXPECT_EQ(fake_->GetStats().OpenHandles, 0);
  EXPECT_EQ(fake_->GetStats().Claimed, 0);
}

// With auto-detach supported, libusb detaches the kernel driver at claim and reattaches it at
// release, which the counter shows after close.
TEST_F(FakeLibusbTest, KernelDriverIsDetachedAtClaimAndBackAtClose) {
  fakeusb::DeviceSpec s = Unit();
  s.KernelDriverBound = true;
  fake_->AddDevice(s);
  std::unique_ptr<UsbDevice> d = OpenUnit();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(fake_->GetStats().Claimed, 1);
  d.reset();
  EXPECT_EQ(fake_->GetStats().KernelDriverReattached, 1);
}

// Without auto-detach, the driver detaches by hand: one detach while open, then at close the
// detach count is back to 0 and one reattach is recorded.
TEST_F(FakeLibusbTest, KernelDriverIsDetachedByHandWhereLibusbCannot) {
  fakeusb::DeviceSpec s = Unit();
  s.KernelDriverBound = true;
  s.AutoDetachSupported = false;
  fake_->AddDevice(s);
  std::unique_ptr<UsbDevice> d = OpenUnit();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(fake_->GetStats().KernelDriverDetached, 1);
  d.reset();
  EXPECT_EQ(fake_->GetStats().KernelDriverDetached, 0);
  EXPECT_EQ(fake_->GetStats().KernelDriverReattached, 1);
}

// An unconfigured device gets exactly one set-configuration call at open, after which the pipes of
// setting 0 can be queried.
TEST_F(FakeLibusbTest, UnconfiguredDeviceGetsItsFirstConfiguration) {
  fakeusb::DeviceSpec s = Unit();
  s.Configured = false;
  fake_->AddDevice(s);
  std::unique_ptr<UsbDevice> d = OpenUnit();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(fake_->GetStats().SetConfigurationCalls, 1);
  EXPECT_TRUE(d->QueryPipe(0, 0).has_value());
}

// The entry was listed before the unplug, so it is stale: Open fails with ENODEV and says the
// device is no longer attached.
TEST_F(FakeLibusbTest, EntryOfAVanishedDeviceDoesNotOpen) {
  const int id = fake_->AddDevice(Unit());
  const DeviceListEntry e = Find(MPU_USB_VENDOR_ID, MPU_USB_PRODUCT_ID);
  fake_->Unplug(id);
  EXPECT_EQ(driver_->Open(e), nullptr);
  EXPECT_NE(driver_->LastOpenProblem().find("no longer attached"), std::string::npos)
      << driver_->LastOpenProblem();
  EXPECT_EQ(driver_->LastOpenError(), static_cast<std::uint32_t>(ENODEV));
}

// A second driver over the same fake still refuses the entry because it does not own it; the
// owning driver refuses it once its Token is gone.
TEST_F(FakeLibusbTest, EntryOfAnotherDriverDoesNotOpen) {
  fake_->AddDevice(Unit());
  DeviceListEntry e = Find(MPU_USB_VENDOR_ID, MPU_USB_PRODUCT_ID);
  LibusbDriver other(MPU_FAKE_LIBUSB, sysfs_.string());
  EXPECT_EQ(other.Open(e), nullptr);
  EXPECT_FALSE(other.LastOpenProblem().empty());
  e.Token.reset();
  EXPECT_EQ(driver_->Open(e), nullptr);
}

// Libusb is the libusb_speed value the fake reports; Expected is the code the driver must give,
// with nullopt for an unknown speed.
struct SpeedCase {
  int Libusb;
  std::optional<std::uint8_t> Expected;
};

class FakeLibusbSpeedTest : public FakeLibusbTest,
                            public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(FakeLibusbSpeedTest, SpeedIsMappedToTheDeviceComponentsCodes) {
  fakeusb::DeviceSpec s = Unit();
  s.Speed = GetParam().Libusb;
  fake_->AddDevice(s);
  // The list tells the speed without opening the device; the open device the same.
  EXPECT_EQ(Find(MPU_USB_VENDOR_ID, MPU_USB_PRODUCT_ID).Speed, GetParam().Expected);
  std::unique_ptr<UsbDevice> d = OpenUnit();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->QueryDeviceSpeed(), GetParam().Expected);
}

// Super and super-plus both map to the same code, 4; an unknown speed maps to no value.
INSTANTIATE_TEST_SUITE_P(AllSpeeds, FakeLibusbSpeedTest,
                         ::testing::Values(SpeedCase{LIBUSB_SPEED_LOW, kSpeedLow},
                                           SpeedCase{LIBUSB_SPEED_FULL, kSpeedFull},
                                           SpeedCase{LIBUSB_SPEED_HIGH, kSpeedHigh},
                                           SpeedCase{LIBUSB_SPEED_SUPER, std::uint8_t{4}},
                                           SpeedCase{LIBUSB_SPEED_SUPER_PLUS, std::uint8_t{4}},
                                           SpeedCase{LIBUSB_SPEED_UNKNOWN, std::nullopt}));

// The walk selects setting n until selection is refused; for each setting, it queries pipe indices
// until QueryPipe returns nullopt. With two settings, selecting 2 fails and ends the loop.
TEST_F(FakeLibusbTest, AlternateSettingsAndPipesAreTheInterfaces) {
  fake_->AddDevice(Unit());
  std::unique_ptr<UsbDevice> d = OpenUnit();
  ASSERT_NE(d, nullptr);
  // The device component's walk: settings 0, 1, ... while accepted.
  std::vector<std::vector<PipeInfo>> seen;
  for (std::uint8_t n = 0; d->SetCurrentAlternateSetting(n); ++n) {
    seen.emplace_back();
    // The condition declares an optional, so the inner loop stops at the first index with no pipe.
    for (std::uint8_t i = 0; auto p = d->QueryPipe(n, i); ++i) seen.back().push_back(*p);
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(fake_->GetStats().CurrentAltSetting, 1);  // the last one stays selected
  ASSERT_EQ(seen[0].size(), 4u);
  EXPECT_EQ(seen[0][0].PipeId, kPipeControlOut);
  EXPECT_EQ(seen[0][1].PipeId, kPipeControlIn);
  EXPECT_EQ(seen[0][2].PipeId, kPipeDataOut);
  EXPECT_EQ(seen[0][3].PipeId, kPipeDataIn);
  for (const PipeInfo& p : seen[0]) {
    EXPECT_EQ(p.Type, PipeType::Bulk);
    EXPECT_EQ(p.MaximumPacketSize, 512);
    EXPECT_EQ(p.Interval, 0);
  }
  ASSERT_EQ(seen[1].size(), 1u);
  EXPECT_EQ(seen[1][0].PipeId, 0x83);
  EXPECT_EQ(seen[1][0].Type, PipeType::Interrupt);
  EXPECT_EQ(seen[1][0].MaximumPacketSize, 64);
  EXPECT_EQ(seen[1][0].Interval, 4);
  // A setting that does not exist yields no pipe.
  EXPECT_FALSE(d->QueryPipe(7, 0).has_value());
}

// Timeouts are per pipe: known pipes accept one, an unknown id is refused, and the fake sees the
// value passed on unchanged.
TEST_F(FakeLibusbTest, TransferTimeoutIsSetPerPipe) {
  const int id = fake_->AddDevice(Unit());
  std::unique_ptr<UsbDevice> d = OpenUnit();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->SetPipeTransferTimeout(kPipeControlOut, 20000));
  EXPECT_TRUE(d->SetPipeTransferTimeout(kPipeDataOut, 20000));
  EXPECT_FALSE(d->SetPipeTransferTimeout(0x05, 20000));  // no such pipe
  const std::vector<std::uint8_t> frame(128, 0xC1);
  EXPECT_TRUE(d->WritePipe(kPipeControlOut, frame).Ok);
  EXPECT_EQ(fake_->LastTimeout(id, kPipeControlOut), 20000u);
}

// FlushPipe on a pipe with nothing queued still succeeds.
TEST_F(FakeLibusbTest, WritesAndReadsMoveWholePackets) {
  const int id = fake_->AddDevice(Unit());
  std::unique_ptr<UsbDevice> d = OpenUnit();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->FlushPipe(kPipeControlIn));

  std::vector<std::uint8_t> frame(512, 0);
  frame[0] = 193;
  frame[1] = 1;
  // 128 bytes of the 512-byte frame are written; the fake records each transfer as one entry.
  const TransferResult w = d->WritePipe(kPipeControlOut, std::span(frame.data(), 128));
  EXPECT_TRUE(w.Ok);
  EXPECT_EQ(w.Transferred, 128u);
  ASSERT_EQ(fake_->Written(id, kPipeControlOut).size(), 1u);
  EXPECT_EQ(fake_->Written(id, kPipeControlOut)[0],
            std::vector<std::uint8_t>(frame.begin(), frame.begin() + 128));
  EXPECT_EQ(fake_->LastTransferType(id, kPipeControlOut), LIBUSB_TRANSFER_TYPE_BULK);

  std::vector<std::uint8_t> answer(128);
  for (std::size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<std::uint8_t>(i);
  fake_->QueueIn(id, kPipeControlIn, answer);
  std::array<std::uint8_t, 512> rx{};
  TransferResult r = d->ReadPipe(kPipeControlIn, std::span(rx.data(), 128));
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Transferred, 128u);
  EXPECT_TRUE(std::equal(answer.begin(), answer.end(), rx.begin()));

  // A short packet ends the read early with success: 64 of 128 bytes.
  fake_->QueueIn(id, kPipeControlIn, std::vector<std::uint8_t>(64, 7));  // short packet
  r = d->ReadPipe(kPipeControlIn, std::span(rx.data(), 128));
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Transferred, 64u);

  // A 200-byte packet into a 128-byte buffer is babble: the read fails with EOVERFLOW.
  fake_->QueueIn(id, kPipeControlIn, std::vector<std::uint8_t>(200, 7));  // more than asked for
  r = d->ReadPipe(kPipeControlIn, std::span(rx.data(), 128));
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.ErrorCode, static_cast<std::uint32_t>(EOVERFLOW));
}

TEST_F(FakeLibusbTest, WrongDirectionIsRefused) {
  fake_->AddDevice(Unit());
  std::unique_ptr<UsbDevice> d = OpenUnit();
  ASSERT_NE(d, nullptr);
  std::array<std::uint8_t, 8> b{};
  // Writing to an IN pipe or reading from an OUT pipe is refused with EINVAL.
  EXPECT_EQ(d->WritePipe(kPipeControlIn, b).ErrorCode, static_cast<std::uint32_t>(EINVAL));
  EXPECT_EQ(d->ReadPipe(kPipeControlOut, b).ErrorCode, static_cast<std::uint32_t>(EINVAL));
}

TEST_F(FakeLibusbTest, InterruptPipeGetsAnInterruptTransfer) {
  const int id = fake_->AddDevice(Unit());
  std::unique_ptr<UsbDevice> d = OpenUnit();
  ASSERT_NE(d, nullptr);
  // The interrupt pipe exists only in setting 1, so that setting is selected before reading it.
  ASSERT_TRUE(d->SetCurrentAlternateSetting(1));
  fake_->QueueIn(id, 0x83, {1, 2, 3});
  std::array<std::uint8_t, 64> b{};
  EXPECT_TRUE(d->ReadPipe(0x83, b).Ok);
  EXPECT_EQ(fake_->LastTransferType(id, 0x83), LIBUSB_TRANSFER_TYPE_INTERRUPT);
}

TEST_F(FakeLibusbTest, AbortFromAnotherThreadReleasesABlockedReadAtOnce) {
  const int id = fake_->AddDevice(Unit());
  std::unique_ptr<UsbDevice> d = OpenUnit();
  ASSERT_NE(d, nullptr);
  std::array<std::uint8_t, 512> rx{};
  auto read = std::async(std::launch::async,
                         [&] { return d->ReadPipe(kPipeControlIn, std::span(rx.data(), 128)); });
  // Waiting until the transfer is in flight makes sure the abort below hits a submitted transfer,
  // not one that has yet to start.
  ASSERT_TRUE(fake_->WaitInFlight(id, kPipeControlIn, 1, kBound));
  // Aborting another pipe leaves the read alone.
  EXPECT_TRUE(d->AbortPipe(kPipeDataIn));
  // The read's transfer is still pending after the abort of another pipe.
  EXPECT_EQ(fake_->InFlight(id, kPipeControlIn), 1);
  EXPECT_TRUE(d->AbortPipe(kPipeControlIn));
  ASSERT_EQ(read.wait_for(kBound), std::future_status::ready);
  const TransferResult r = read.get();
  EXPECT_FALSE(r.Ok);
  // The cancelled read reports ECANCELED and returns well within the bound.
  EXPECT_EQ(r.ErrorCode, static_cast<std::uint32_t>(ECANCELED));
}

TEST_F(FakeLibusbTest, ReadStartedAfterAnAbortBlocksNormally) {
  const int id = fake_->AddDevice(Unit());
  std::unique_ptr<UsbDevice> d = OpenUnit();
  ASSERT_NE(d, nullptr);
  // An abort with nothing in flight succeeds and leaves no cancelled state behind for later reads.
  EXPECT_TRUE(d->AbortPipe(kPipeControlIn));  // nothing in flight
  std::array<std::uint8_t, 512> rx{};
  auto read = std::async(std::launch::async,
                         [&] { return d->ReadPipe(kPipeControlIn, std::span(rx.data(), 128)); });
  ASSERT_TRUE(fake_->WaitInFlight(id, kPipeControlIn, 1, kBound));
  // After 50 ms the read is still waiting, which shows the earlier abort did not end it.
  EXPECT_EQ(read.wait_for(50ms), std::future_status::timeout);  // still waiting for a packet
  fake_->QueueIn(id, kPipeControlIn, std::vector<std::uint8_t>(128, 9));
  ASSERT_EQ(read.wait_for(kBound), std::future_status::ready);
  const TransferResult r = read.get();
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Transferred, 128u);
  EXPECT_EQ(rx[0], 9);
}

TEST_F(FakeLibusbTest, AbortReleasesABlockedWrite) {
  const int id = fake_->AddDevice(Unit());
  std::unique_ptr<UsbDevice> d = OpenUnit();
  ASSERT_NE(d, nullptr);
  // The fake holds writes on this pipe without completing them, so the write blocks until aborted.
  fake_->SetWritesBlock(id, kPipeControlOut, true);
  const std::vector<std::uint8_t> frame(128, 1);
  auto write = std::async(std::launch::async, [&] { return d->WritePipe(kPipeControlOut, frame); });
  ASSERT_TRUE(fake_->WaitInFlight(id, kPipeControlOut, 1, kBound));
  EXPECT_TRUE(d->AbortPipe(kPipeControlOut));
  ASSERT_EQ(write.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(write.get().ErrorCode, static_cast<std::uint32_t>(ECANCELED));
}

TEST_F(FakeLibusbTest, WriteTimesOutAfterThePipesTimeout) {
  const int id = fake_->AddDevice(Unit());
  std::unique_ptr<UsbDevice> d = OpenUnit();
  ASSERT_NE(d, nullptr);
  fake_->SetWritesBlock(id, kPipeControlOut, true);
  // With a 30 ms timeout, the blocked write ends as ETIMEDOUT long before kBound.
  ASSERT_TRUE(d->SetPipeTransferTimeout(kPipeControlOut, 30));
  const std::vector<std::uint8_t> frame(128, 1);
  const TransferResult r = d->WritePipe(kPipeControlOut, frame);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.ErrorCode, static_cast<std::uint32_t>(ETIMEDOUT));
}

TEST_F(FakeLibusbTest, VanishedDeviceFailsReadsWithENODEV) {
  const int id = fake_->AddDevice(Unit());
  std::unique_ptr<UsbDevice> d = OpenUnit();
  ASSERT_NE(d, nullptr);
  std::array<std::uint8_t, 512> rx{};
  auto read = std::async(std::launch::async,
                         [&] { return d->ReadPipe(kPipeControlIn, std::span(rx.data(), 128)); });
  ASSERT_TRUE(fake_->WaitInFlight(id, kPipeControlIn, 1, kBound));
  // Unplugging while the read waits fails it with ENODEV; later reads and writes fail the same way
  // at once instead of blocking.
  fake_->Unplug(id);
  ASSERT_EQ(read.wait_for(kBound), std::future_status::ready);
  TransferResult r = read.get();
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.ErrorCode, static_cast<std::uint32_t>(ENODEV));
  r = d->ReadPipe(kPipeControlIn, std::span(rx.data(), 128));
  EXPECT_EQ(r.ErrorCode, static_cast<std::uint32_t>(ENODEV));
  EXPECT_EQ(d->WritePipe(kPipeControlOut, std::span(rx.data(), 128)).ErrorCode,
            static_cast<std::uint32_t>(ENODEV));
}

TEST_F(FakeLibusbTest, EachThreadWaitsForItsOwnTransfer) {
  const int id = fake_->AddDevice(Unit());
  std::unique_ptr<UsbDevice> d = OpenUnit();
  ASSERT_NE(d, nullptr);
  // Three transfers wait on three pipes from three threads; each completion must wake only the
  // thread that owns it.
  fake_->SetWritesBlock(id, kPipeControlOut, true);
  std::array<std::uint8_t, 512> control{}, data{};
  const std::vector<std::uint8_t> frame(128, 1);
  auto controlRead = std::async(std::launch::async, [&] {
    return d->ReadPipe(kPipeControlIn, std::span(control.data(), 128));
  });
  auto dataRead = std::async(std::launch::async,
                             [&] { return d->ReadPipe(kPipeDataIn, std::span(data.data(), 320)); });
  auto write = std::async(std::launch::async, [&] { return d->WritePipe(kPipeControlOut, frame); });
  ASSERT_TRUE(fake_->WaitInFlight(id, kPipeControlIn, 1, kBound));
  ASSERT_TRUE(fake_->WaitInFlight(id, kPipeDataIn, 1, kBound));
  ASSERT_TRUE(fake_->WaitInFlight(id, kPipeControlOut, 1, kBound));

  fake_->QueueIn(id, kPipeDataIn, std::vector<std::uint8_t>(320, 0x55));
  ASSERT_EQ(dataRead.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(dataRead.get().Transferred, 320u);
  // wait_for(0ms) checks without blocking: the control read and the write are still pending after
  // the data read finished.
  EXPECT_EQ(controlRead.wait_for(0ms), std::future_status::timeout);
  EXPECT_EQ(write.wait_for(0ms), std::future_status::timeout);

  fake_->QueueIn(id, kPipeControlIn, std::vector<std::uint8_t>(128, 0xC1));
  ASSERT_EQ(controlRead.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(controlRead.get().Transferred, 128u);
  EXPECT_EQ(control[0], 0xC1);

  // Ends the held write so that no transfer is left pending when the device is destroyed.
  d->AbortPipe(kPipeControlOut);
  ASSERT_EQ(write.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(write.get().ErrorCode, static_cast<std::uint32_t>(ECANCELED));
  // Read after the data future completed, so the buffer is no longer being filled.
  EXPECT_EQ(data[0], 0x55);
}

TEST_F(FakeLibusbTest, ClosingReleasesABlockedReadBeforeTheHandleCloses) {
  const int id = fake_->AddDevice(Unit());
  std::unique_ptr<UsbDevice> d = OpenUnit();
  ASSERT_NE(d, nullptr);
  // The thread uses a raw pointer so that it never touches the unique_ptr that the main thread
  // resets.
  UsbDevice* raw = d.get();
  std::array<std::uint8_t, 512> rx{};
  auto read = std::async(std::launch::async,
                         [&] { return raw->ReadPipe(kPipeDataIn, std::span(rx.data(), 320)); });
  ASSERT_TRUE(fake_->WaitInFlight(id, kPipeDataIn, 1, kBound));
  d.reset();  // cancels, waits for the callback, releases, closes
  ASSERT_EQ(read.wait_for(kBound), std::future_status::ready);
  // The read ends as cancelled, and TearDown's counters confirm that no transfer was freed or
  // closed while pending.
  EXPECT_EQ(read.get().ErrorCode, static_cast<std::uint32_t>(ECANCELED));
  EXPECT_EQ(fake_->GetStats().OpenHandles, 0);
}

TEST_F(FakeLibusbTest, OpenDeviceOutlivesTheDriver) {
  const int id = fake_->AddDevice(Unit());
  std::unique_ptr<UsbDevice> d = OpenUnit();
  ASSERT_NE(d, nullptr);
  driver_.reset();
  EXPECT_EQ(fake_->GetStats().Contexts, 1);  // the device keeps the context
  const std::vector<std::uint8_t> frame(128, 1);
  // The device keeps working after its driver is gone.
  EXPECT_TRUE(d->WritePipe(kPipeControlOut, frame).Ok);
  EXPECT_EQ(fake_->Written(id, kPipeControlOut).size(), 1u);
  d.reset();
  // The context is released only when the last device using it closes.
  EXPECT_EQ(fake_->GetStats().Contexts, 0);
}

TEST_F(FakeLibusbTest, FlushIsANoOpForKnownPipes) {
  const int id = fake_->AddDevice(Unit());
  std::unique_ptr<UsbDevice> d = OpenUnit();
  ASSERT_NE(d, nullptr);
  fake_->QueueIn(id, kPipeControlIn, std::vector<std::uint8_t>(128, 3));
  // Each of the four known pipes accepts a flush.
  for (std::uint8_t p : {kPipeControlOut, kPipeControlIn, kPipeDataOut, kPipeDataIn})
    EXPECT_TRUE(d->FlushPipe(p));
  // A pipe the device does not have refuses the flush.
  EXPECT_FALSE(d->FlushPipe(0x04));
  // The packet the unit sent is still there (nothing is cached on the host).
  std::array<std::uint8_t, 512> rx{};
  EXPECT_TRUE(d->ReadPipe(kPipeControlIn, std::span(rx.data(), 128)).Ok);
}

}  // namespace
}  // namespace mpu::usb
