// Opening the unit, the handshake, the connection state machine, the
// reconnect timer and the transmit queue.
#include <QStringList>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "device/pipe_threads.h"
#include "device_fixture.h"
#include "protocol/labels.h"

namespace mpu::test {
namespace {

using namespace std::chrono_literals;

// Fixture with a fake driver, the unit under test, and recorded events and log lines.
class Connection : public DeviceFixture {};

// Each case breaks one step of Connect. Lost marks the refusals that count as a lost connection;
// in this table those are only the ones where no matching unit is listed.
TEST_F(Connection, RefusalsOfConnect) {
  struct Case {
    const char* What;
    std::function<void(TAldraneMPU&, FakeDriver&)> Setup;
    std::uint32_t Error;
    bool Lost;  // ConnectionLost and a reconnect armed
  };
  const std::vector<Case> cases = {
      {"not active", [](TAldraneMPU& m, FakeDriver&) { m.SetActive(false); }, MPU_ERR_NOT_ACTIVE, false},
      {"library missing", [](TAldraneMPU&, FakeDriver& d) { d.loaded = false; }, MPU_ERR_LIBRARY_MISSING, false},
      {"version unreadable", [](TAldraneMPU&, FakeDriver& d) { d.version.reset(); }, MPU_ERR_LIBRARY_VERSION, false},
      {"another major version", [](TAldraneMPU&, FakeDriver& d) { d.version = usb::LibraryVersion{3, 0, 0, 0}; },
       MPU_ERR_LIBRARY_VERSION, false},
      {"no device list", [](TAldraneMPU&, FakeDriver& d) { d.entries.reset(); }, MPU_ERR_DEVICE_LIST, false},
      {"empty list", [](TAldraneMPU&, FakeDriver& d) { d.entries->clear(); }, MPU_ERR_NOT_PRESENT, true},
      {"other product", [](TAldraneMPU&, FakeDriver& d) { (*d.entries)[0].ProductId = 0x2003; },
       MPU_ERR_NOT_PRESENT, true},
      {"listed but not connected", [](TAldraneMPU&, FakeDriver& d) { (*d.entries)[0].Connected = false; },
       MPU_ERR_OPEN_FAILED, false},
      {"open fails", [](TAldraneMPU&, FakeDriver& d) { d.openFails = true; }, MPU_ERR_OPEN_FAILED, false},
      {"time-out policy fails", [](TAldraneMPU&, FakeDriver& d) { d.unit->failTimeoutPolicy = true; },
       MPU_ERR_OPEN_FAILED, false},
  };
  // A fresh driver and unit for each case, so one case's breakage never leaks into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    driver = std::make_shared<FakeDriver>();
    mpu = std::make_unique<TAldraneMPU>(driver);
    mpu->SetActive(true);
    // Setup runs after SetActive(true), so the "not active" case can undo it.
    c.Setup(*mpu, *driver);
    EXPECT_FALSE(mpu->Connect());
    EXPECT_EQ(mpu->LastError(), c.Error) << std::hex << mpu->LastError();
    EXPECT_EQ(mpu->ConnectionStatus(), csClosed);
    EXPECT_EQ(mpu->ConnectionLost(), c.Lost);
    // Whatever was opened is closed again.
    EXPECT_EQ(driver->unit->opens, driver->unit->closes);
  }
}

// The driver's reason for a failed open reaches both the last log line and LastOpenProblem.
TEST_F(Connection, FailedOpenSaysWhy) {
  driver->openFails = true;
  EXPECT_FALSE(mpu->Connect());
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.back(), "no access to the device");
  EXPECT_EQ(mpu->LastOpenProblem().toStdString(), "no access to the device");
}

// Even when the listed unit is not connected, the info lines are filled: the second-to-last line
// reports DISCONNECTED, just before the closing banner.
TEST_F(Connection, NotConnectedDeviceIsDescribed) {
  (*driver->entries)[0].Connected = false;
  EXPECT_FALSE(mpu->Connect());
  const QStringList& info = mpu->DeviceInfoStrings();
  ASSERT_GE(info.size(), 3);
  EXPECT_EQ(info[info.size() - 2].toStdString(), "Connection Status: DISCONNECTED");
  EXPECT_EQ(info.back().toStdString(), "--------------------- [DEVICE INFO] ---------------------------------");
}

// While opening, and again once opened, Connect returns true without a second open of the unit.
TEST_F(Connection, ConnectWhileOpeningOrOpenDoesNothing) {
  ASSERT_TRUE(mpu->Connect());
  EXPECT_EQ(mpu->ConnectionStatus(), csOpening);
  EXPECT_TRUE(mpu->Connect());
  EXPECT_EQ(driver->unit->opens, 1);
  // The handshake request is waited for before its answer is queued.
  EXPECT_TRUE(Unit().WaitWritten(0x01, 1, 3s));
  Answer(MPU_OP_FIRMWARE_INFO, FirmwareInfoAnswer());
  ASSERT_TRUE(WaitFor([&] { return mpu->ConnectionStatus() == csOpened; }));
  EXPECT_TRUE(mpu->Connect());
  EXPECT_EQ(driver->unit->opens, 1);
}

// Every line comes from the fake driver's list entry and unit: four bulk pipes, each with a
// 512-byte maximum packet size.
TEST_F(Connection, DeviceInformationLines) {
  Open();
  const QStringList expected = {
      "--------------------- [DEVICE INFO] ---------------------------------",
      "Vendor ID: 0x1209",
      "Product ID: 0x2002",
      "Instance ID: 1-2",
      "Driver ID: 0",
      "Device Interface GUID: {iface}",
      "Instance ID: USB\\VID_1209&PID_2002",
      "ClassGUID: {class}",
      "Manufacturer: Maker",
      "Device Desc: MPU",
      "Device SN: SN42",
      "Service: usbfs",
      "Symbolic Link: /dev/bus/usb/001/005",
      "Device Path: /sys/bus/usb/devices/1-2",
      "Bus Number: 1",
      "Device Address: 5",
      "Connection Status: Connected",
      "Connection Speed: High(480Mbit/sec)",
      " ",
      "Alternate Setting: 0",
      "  --> PipeId=0x01 (Out EP), PipeType=0x02 (Bulk,), Interval=0, MaximumPacketSize=512",
      "  --> PipeId=0x81 (In EP), PipeType=0x02 (Bulk,), Interval=0, MaximumPacketSize=512",
      "  --> PipeId=0x02 (Out EP), PipeType=0x02 (Bulk,), Interval=0, MaximumPacketSize=512",
      "  --> PipeId=0x82 (In EP), PipeType=0x02 (Bulk,), Interval=0, MaximumPacketSize=512",
      "--------------------- [DEVICE INFO] ---------------------------------",
  };
  EXPECT_EQ(mpu->DeviceInfoStrings(), expected);
  EXPECT_EQ(mpu->DeviceSpeed(), dsHigh);
  EXPECT_EQ(mpu->DeviceSN().toStdString(), "SN42");
  // The fake unit's recorded time-outs are read under its mutex.
  std::lock_guard lock(Unit().mutex);
  // Both OUT pipes get a 20000 ms transfer time-out.
  EXPECT_EQ(Unit().timeouts[0x01], 20000u);
  EXPECT_EQ(Unit().timeouts[0x02], 20000u);
}

// A handshake is followed by three more requests. Every frame is padded to the 128-byte control
// size, and each starts with the opcode, revision 1 and a little-endian payload length; the third
// carries a 4-byte zero payload.
TEST_F(Connection, HandshakeThenHostReadyConfigAndConsoleRequests) {
  Open();
  EXPECT_EQ(events, (std::vector<std::string>{"connection 1", "connection 2"}));
  const auto written = Unit().Written(0x01);
  ASSERT_EQ(written.size(), 4u);
  for (const Packet& p : written) EXPECT_EQ(p.size(), 128u);
  EXPECT_EQ((Packet(written[0].begin(), written[0].begin() + 4)), (Packet{0xC1, 1, 0, 0}));
  EXPECT_EQ((Packet(written[1].begin(), written[1].begin() + 4)), (Packet{0xC7, 1, 0, 0}));
  EXPECT_EQ((Packet(written[2].begin(), written[2].begin() + 8)), (Packet{0xCB, 1, 4, 0, 0, 0, 0, 0}));
  EXPECT_EQ((Packet(written[3].begin(), written[3].begin() + 4)), (Packet{0xCD, 1, 0, 0}));
  EXPECT_EQ(mpu->ControlPacketSize(), 128u);
  EXPECT_EQ(mpu->DataPacketSize(), 320u);
  EXPECT_EQ(mpu->AuxPacketSize(), 128u);
  EXPECT_EQ(mpu->FirmwareCount(), 2u);
  EXPECT_EQ(mpu->FirmwareInfo(0).VersionMinor, 40);
  // An index past the two firmware records gives an all-zero record.
  EXPECT_EQ(mpu->FirmwareInfo(2).FirmwareId, 0);  // beyond the list: all zero
}

// A health answer, and a firmware answer with one wrong signature byte, both leave the connection
// opening; only a correct firmware answer completes it.
TEST_F(Connection, WrongFirstAnswersAreIgnored) {
  ASSERT_TRUE(mpu->Connect());
  Answer(MPU_OP_HEALTH_INFO, TMPUHealthInfo{});
  TMPUFirmwareInfoMsg bad = FirmwareInfoAnswer();
  bad.Signature[7] = '4';
  Answer(MPU_OP_FIRMWARE_INFO, bad);
  // This gives the pipe threads time to handle the bad answers before the state is checked.
  Pump(100);
  EXPECT_EQ(mpu->ConnectionStatus(), csOpening);
  Answer(MPU_OP_FIRMWARE_INFO, FirmwareInfoAnswer());
  EXPECT_TRUE(WaitFor([&] { return mpu->ConnectionStatus() == csOpened; }));
}

// Data packets larger than 512 bytes close the connection. The log names the size, and nothing
// beyond the handshake request is written.
TEST_F(Connection, PacketSizesAbove512AreRefused) {
  ASSERT_TRUE(mpu->Connect());
  Answer(MPU_OP_FIRMWARE_INFO, FirmwareInfoAnswer(64, 2, 9, 2));  // 576-byte data packets
  ASSERT_TRUE(WaitFor([&] { return mpu->ConnectionStatus() == csClosed; }));
  EXPECT_EQ(events, (std::vector<std::string>{"connection 1", "connection 0"}));
  ASSERT_FALSE(logs.empty());
  EXPECT_NE(logs.back().find("576"), std::string::npos);
  EXPECT_EQ(Unit().WrittenCount(0x01), 1u);  // no host-ready frame
}

// OnConnect clearing canContinue closes the unit right after the handshake, so only one frame is
// written and every open is matched by a close.
TEST_F(Connection, RefusedOnConnectClosesWithoutHostReady) {
  int connects = 0;
  mpu->OnConnect = [&](TAldraneMPU&, bool& canContinue) {
    ++connects;
    canContinue = false;
  };
  ASSERT_TRUE(mpu->Connect());
  Answer(MPU_OP_FIRMWARE_INFO, FirmwareInfoAnswer());
  ASSERT_TRUE(WaitFor([&] { return mpu->ConnectionStatus() == csClosed && connects == 1; }));
  EXPECT_EQ(events, (std::vector<std::string>{"connection 1", "connection 0"}));
  EXPECT_EQ(Unit().WrittenCount(0x01), 1u);
  EXPECT_EQ(Unit().opens, Unit().closes);
}

// Exceptions thrown from the handlers do not keep the connection from opening.
TEST_F(Connection, ThrowingHandlersOfConnectAndStatusAreSwallowed) {
  mpu->OnConnect = [](TAldraneMPU&, bool&) { throw std::runtime_error("boom"); };
  mpu->OnConnectionStatusChange = [](TAldraneMPU&, TMPUConnectionStatus) { throw std::runtime_error("boom"); };
  ASSERT_TRUE(mpu->Connect());
  Answer(MPU_OP_FIRMWARE_INFO, FirmwareInfoAnswer());
  EXPECT_TRUE(WaitFor([&] { return mpu->ConnectionStatus() == csOpened; }));
}

// A 64-byte answer differs from the 128-byte control size and is dropped; the next, correctly
// sized answer still arrives.
TEST_F(Connection, ControlPacketOfAnotherSizeIsDropped) {
  Open();
  std::vector<int> sources;
  mpu->OnReceiveSourceMessage = [&](TAldraneMPU&, const TMPUResponseMsg& m) { sources.push_back(m.Opcode()); };
  Answer(TMPUResponseMsg::Make(MPU_OP_INSRC_ON, TMPUSourceControlMessage{1, 1}), 64);
  Answer(TMPUResponseMsg::Make(MPU_OP_INSRC_FADER, TMPUInSourceGainMessage{1, -10, 0}));
  ASSERT_TRUE(WaitFor([&] { return !sources.empty(); }));
  // This gives the dropped answer time to show up late if it had been delivered after all.
  Pump(50);
  EXPECT_EQ(sources, (std::vector<int>{MPU_OP_INSRC_FADER}));
}

// A 256-byte answer overflows the 128-byte read and is dropped in the same way, without closing
// the connection.
TEST_F(Connection, ALongPacketIsDroppedLikeAShortOne) {
  Open();
  std::vector<int> sources;
  mpu->OnReceiveSourceMessage = [&](TAldraneMPU&, const TMPUResponseMsg& m) { sources.push_back(m.Opcode()); };
  Answer(TMPUResponseMsg::Make(MPU_OP_INSRC_ON, TMPUSourceControlMessage{1, 1}), 256);  // overflows the read
  Answer(TMPUResponseMsg::Make(MPU_OP_INSRC_FADER, TMPUInSourceGainMessage{1, -10, 0}));
  ASSERT_TRUE(WaitFor([&] { return !sources.empty(); }));
  EXPECT_EQ(sources, (std::vector<int>{MPU_OP_INSRC_FADER}));
  EXPECT_EQ(mpu->ConnectionStatus(), csOpened);
}

// The frame buffer is larger than the control size, yet only its first 128 bytes are written, so
// the byte set at offset 300 never reaches the wire.
TEST_F(Connection, OnlyTheControlPacketSizeOfAFrameIsWritten) {
  Open();
  TMPUCommandMsg msg;
  msg.Prepare(MPU_OP_MARKER, TMPUMarkerMessage{7, 8, 9});
  msg.Bytes()[300] = 0x5A;
  ASSERT_TRUE(mpu->SendControlMessage(msg));
  // Five frames on 0x01: the four written while opening, plus this one.
  ASSERT_TRUE(Unit().WaitWritten(0x01, 5, 3s));
  const Packet p = LastWritten();
  EXPECT_EQ(p.size(), 128u);
  EXPECT_EQ(Packet(p.begin(), p.end()), Packet(msg.Bytes().begin(), msg.Bytes().begin() + 128));
}

// Both sends fail; the error tells which state refused them: not open while active, not active
// after SetActive(false).
TEST_F(Connection, SendControlMessageNeedsAnOpenConnection) {
  TMPUCommandMsg msg = TMPUCommandMsg::Make(MPU_OP_HEALTH_INFO);
  EXPECT_FALSE(mpu->SendControlMessage(msg));
  EXPECT_EQ(mpu->LastError(), MPU_ERR_NOT_OPEN);
  mpu->SetActive(false);
  EXPECT_FALSE(mpu->SendControlMessage(msg));
  EXPECT_EQ(mpu->LastError(), MPU_ERR_NOT_ACTIVE);
}

// A unit lost while logged on reports the session end before the connection close. No session-end
// frame is written or even attempted on the dead pipe.
TEST_F(Connection, UnplugWhileLoggedOn) {
  Open();
  ASSERT_TRUE(mpu->BeginSession(1234));
  Answer(MPU_OP_SESSION, TMPUSessionMessage{1, 1234});
  ASSERT_TRUE(WaitFor([&] { return mpu->SessionStatus() == ssLoggedOn; }));
  events.clear();
  // With the list empty, each reconnect attempt fails as not present, which keeps the timer armed.
  driver->entries->clear();  // the vanished unit is not listed any more
  mpu->SetAutoReconnectInterval(1);
  Unit().Unplug();
  ASSERT_TRUE(WaitFor([&] { return mpu->ConnectionStatus() == csClosed; }));
  EXPECT_EQ(events, (std::vector<std::string>{"session 0", "connection 0"}));
  EXPECT_TRUE(mpu->ConnectionLost());
  auto sessionEnd = [](const Packet& p) { return p[0] == MPU_OP_SESSION && p[4] == 0; };
  for (const Packet& p : Unit().Failed(0x01)) EXPECT_FALSE(sessionEnd(p)) << "a session-end frame was sent";
  for (const Packet& p : Unit().Written(0x01)) EXPECT_FALSE(sessionEnd(p)) << "a session-end frame was sent";
  EXPECT_TRUE(WaitFor([&] { return Unit().opens == Unit().closes; }));

  // The reconnect timer retries the open, each attempt announced.
  const int before = beforeOpen;
  // With a 1 s interval, at least two attempts fit within 4000 ms.
  ASSERT_TRUE(WaitFor([&] { return beforeOpen >= before + 2; }, 4000));
  EXPECT_TRUE(mpu->ConnectionLost());

  // Plugged back: the next tick opens the unit again.
  driver->Replug();
  (*driver->entries) = FakeDriver().entries.value();
  ASSERT_TRUE(WaitFor([&] { return mpu->ConnectionStatus() == csOpening; }, 3000));
  EXPECT_TRUE(Unit().WaitWritten(0x01, 1, 3s));
}

// In both variants a 1 s interval passes with no attempt. Disconnect returns false because nothing
// was open, but it still clears ConnectionLost.
TEST_F(Connection, ReconnectIsDisarmedByDisconnectAndByClearingAutoReconnect) {
  driver->entries->clear();
  mpu->SetAutoReconnectInterval(1);
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant == 0 ? "Disconnect" : "AutoReconnect off");
    mpu->SetAutoReconnect(true);
    EXPECT_FALSE(mpu->Connect());
    EXPECT_EQ(mpu->LastError(), MPU_ERR_NOT_PRESENT);
    EXPECT_TRUE(mpu->ConnectionLost());
    if (variant == 0) {
      EXPECT_FALSE(mpu->Disconnect());  // nothing was open
      EXPECT_FALSE(mpu->ConnectionLost());
    } else {
      mpu->SetAutoReconnect(false);
    }
    const int before = beforeOpen;
    Pump(1500);
    EXPECT_EQ(beforeOpen, before);
  }
}

// Auto-Reconnect and its interval changed while the connection opens are
// taken: whoever shows them never disagrees with what happens after a
// later loss.
TEST_F(Connection, ReconnectSettingsChangedWhileOpeningTakeEffect) {
  // Settings changed while opening are reported at once. After a later loss nothing retries:
  // ReconnectPending is false and no open is attempted within 1.2 s.
  ASSERT_TRUE(mpu->Connect());
  ASSERT_EQ(mpu->ConnectionStatus(), csOpening);
  mpu->SetAutoReconnect(false);
  mpu->SetAutoReconnectInterval(3);
  EXPECT_FALSE(mpu->AutoReconnect());
  EXPECT_EQ(mpu->AutoReconnectInterval(), 3u);
  ASSERT_TRUE(Unit().WaitWritten(0x01, 1, 3s));
  Answer(MPU_OP_FIRMWARE_INFO, FirmwareInfoAnswer());
  ASSERT_TRUE(WaitFor([&] { return mpu->ConnectionStatus() == csOpened; }));
  driver->entries->clear();
  Unit().Unplug();
  ASSERT_TRUE(WaitFor([&] { return mpu->ConnectionStatus() == csClosed; }));
  EXPECT_TRUE(mpu->ConnectionLost());
  EXPECT_FALSE(mpu->ReconnectPending());
  const int before = beforeOpen;
  Pump(1200);
  EXPECT_EQ(beforeOpen, before);  // nothing retries
}

// ReconnectPending (and its event) tells whether anything retries: after a
// loss with Auto-Reconnect, until an attempt fails for another reason than
// "not present"; never after a loss without Auto-Reconnect.
TEST_F(Connection, ReconnectPendingSaysWhetherAnythingRetries) {
  // The handler checks that ReconnectPending already holds the announced value. told records each
  // change: true after the loss, false once an open fails.
  std::vector<bool> told;
  mpu->OnReconnectPendingChange = [&](TAldraneMPU& m, bool pending) {
    EXPECT_EQ(m.ReconnectPending(), pending);
    told.push_back(pending);
  };
  mpu->SetAutoReconnectInterval(1);
  Open();
  EXPECT_FALSE(mpu->ReconnectPending());
  driver->entries->clear();
  Unit().Unplug();
  ASSERT_TRUE(WaitFor([&] { return mpu->ConnectionStatus() == csClosed; }));
  EXPECT_TRUE(mpu->ReconnectPending());
  const int before = beforeOpen;
  ASSERT_TRUE(WaitFor([&] { return beforeOpen > before; }, 3000));
  EXPECT_TRUE(mpu->ReconnectPending());  // not present: the next attempt is armed

  // Listed again, but the open fails (access, busy): nothing retries.
  driver->Replug();
  (*driver->entries) = FakeDriver().entries.value();
  // A failed open is not "not present", so the reconnect stops.
  driver->openFails = true;
  ASSERT_TRUE(WaitFor([&] { return !mpu->ReconnectPending(); }, 3000));
  EXPECT_EQ(mpu->LastError(), MPU_ERR_OPEN_FAILED);
  EXPECT_EQ(mpu->ConnectionStatus(), csClosed);
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

// The product ID is ignored while active and 0 is refused. Reconnect intervals of 0 and 61 both
// read back as 10 while 60 is kept; a keep-alive of 31 reads back as 10 while 30 is kept.
TEST_F(Connection, PropertySetterRules) {
  mpu->SetDeviceProductId(0x3000);  // ignored while active
  EXPECT_EQ(mpu->DeviceProductId(), 0x2002);
  mpu->SetActive(false);
  mpu->SetDeviceProductId(0);
  EXPECT_EQ(mpu->DeviceProductId(), 0x2002);
  mpu->SetDeviceProductId(0x3000);
  EXPECT_EQ(mpu->DeviceProductId(), 0x3000);
  for (std::uint32_t v : {0u, 61u}) {
    mpu->SetAutoReconnectInterval(v);
    EXPECT_EQ(mpu->AutoReconnectInterval(), 10u);
  }
  mpu->SetAutoReconnectInterval(60);
  EXPECT_EQ(mpu->AutoReconnectInterval(), 60u);
  mpu->SetKeepSessionAliveInterval(31);
  EXPECT_EQ(mpu->KeepSessionAliveInterval(), 10u);
  mpu->SetKeepSessionAliveInterval(30);
  EXPECT_EQ(mpu->KeepSessionAliveInterval(), 30u);
}

// A deliberate Disconnect is not a loss. The pipe threads end within 2 s, and the metering data is
// reset to 0x80 (-128 as a signed byte).
TEST_F(Connection, DisconnectClosesEverything) {
  Open();
  ASSERT_TRUE(mpu->Disconnect());
  EXPECT_EQ(mpu->ConnectionStatus(), csClosed);
  EXPECT_FALSE(mpu->ConnectionLost());
  EXPECT_EQ(events.back(), "connection 0");
  EXPECT_TRUE(mpu->WaitForPipeThreads(2000));
  EXPECT_EQ(Unit().opens, Unit().closes);
  EXPECT_EQ(mpu->MeteringData()[0], static_cast<std::int8_t>(0x80));
}

// The last frame is the session end: opcode 0xC5, revision 1, a 9-byte payload, a zero state byte,
// then session ID 99 in little-endian order.
TEST_F(Connection, LoggedOnDisconnectSendsTheSessionEndFirst) {
  Open();
  ASSERT_TRUE(mpu->BeginSession(99));
  Answer(MPU_OP_SESSION, TMPUSessionMessage{1, 99});
  ASSERT_TRUE(WaitFor([&] { return mpu->SessionStatus() == ssLoggedOn; }));
  ASSERT_TRUE(mpu->Disconnect());
  const Packet last = LastWritten();
  ASSERT_GE(last.size(), 13u);
  EXPECT_EQ((Packet(last.begin(), last.begin() + 13)), (Packet{0xC5, 1, 9, 0, 0, 99, 0, 0, 0, 0, 0, 0, 0}));
}

// The pipe threads run one step above normal where the system allows it;
// where it does not, the log says so once, not on every connection. The
// refusal is made real in a child process that gives up the rights to
// raise a priority (RLIMIT_NICE 0, and no root).
TEST_F(Connection, PipeThreadPriorityOrOneLineWhyNot) {
  const std::string line =
      "USB pipe threads run at normal priority: the system does not allow raising it (needs CAP_SYS_NICE or a "
      "higher RLIMIT_NICE)";
  auto linesAfterTwoConnections = [&] {
    logs.clear();
    Open();
    ASSERT_TRUE(mpu->Disconnect());
    Open();
  };
  bool allowed = false;
  // The probe runs in a short-lived thread, so the test thread's own priority stays as it was.
  std::thread([&] { allowed = RaiseCurrentThreadPriority(); }).join();
  linesAfterTwoConnections();
  // Two connections log the refusal once when raising is refused, and never when it is allowed.
  EXPECT_EQ(std::count(logs.begin(), logs.end(), line), allowed ? 0 : 1);

  // A soft and hard RLIMIT_NICE of 0 forbids raising the priority. Root is switched to uid 65534
  // because root could raise it anyway; exit code 3 means that switch failed.
  auto withoutTheRights = [&] {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_NICE, &none);
    if (::geteuid() == 0 && ::setuid(65534) != 0) std::_Exit(3);
    // The connection inherited from the test is closed before counting, so both connections are
    // opened in the child.
    mpu->Disconnect();
    linesAfterTwoConnections();
    std::_Exit(std::count(logs.begin(), logs.end(), line) == 1 ? 0 : 1);
  };
  // The pipe threads are running, so the threadsafe style re-runs the test binary for the child
  // instead of forking a process that has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(withoutTheRights(), ::testing::ExitedWithCode(0), "");
}

// Every transmit-queue test starts with an open connection and a queue length of 4.
class TransmitQueue : public DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    mpu->SetControlMsgTxQueueLength(4);
    Open();
  }
  // The marker's first field carries the ID; WrittenMarkers reads it back from bytes 4 to 7,
  // little-endian, and skips frames with other opcodes.
  bool Send(std::uint32_t marker) {
    return mpu->SendControlMessage(TMPUCommandMsg::Make(MPU_OP_MARKER, TMPUMarkerMessage{marker, 0, 0}));
  }
  std::vector<std::uint32_t> WrittenMarkers() {
    std::vector<std::uint32_t> ids;
    for (const Packet& p : Unit().Written(0x01))
      if (p[0] == MPU_OP_MARKER) ids.push_back(wire::GetLE<std::uint32_t>(p.data() + 4));
    return ids;
  }
};

// The frame being written still takes one of the four places, so the fifth send is refused. Marker
// 5 is never written; 6 fits once one write has finished.
TEST_F(TransmitQueue, FullAtQueueLengthAndFreeAgainAfterOneWrite) {
  Unit().SetBlockWrites(true);
  ASSERT_TRUE(Send(1));
  ASSERT_TRUE(Unit().WaitWriteInProgress(3s));  // frame 1 is on its way and still counts
  EXPECT_TRUE(Send(2));
  EXPECT_TRUE(Send(3));
  EXPECT_TRUE(Send(4));
  EXPECT_EQ(mpu->TxControlMsgsQueued(), 4u);
  EXPECT_FALSE(Send(5));
  Unit().SetBlockWrites(false);
  ASSERT_TRUE(WaitFor([&] { return mpu->TxControlMsgsQueued() < 4; }));
  EXPECT_TRUE(Send(6));
  ASSERT_TRUE(WaitFor([&] { return mpu->TxControlMsgsQueued() == 0; }));
  EXPECT_EQ(WrittenMarkers(), (std::vector<std::uint32_t>{1, 2, 3, 4, 6}));
}

// A purge empties the waiting frames 2 and 3. Frame 1, already being written, still goes out, and
// so does frame 4, queued after the purge.
TEST_F(TransmitQueue, PurgeDuringAWriteKeepsFramesQueuedAfterIt) {
  Unit().SetBlockWrites(true);
  ASSERT_TRUE(Send(1));
  ASSERT_TRUE(Unit().WaitWriteInProgress(3s));
  ASSERT_TRUE(Send(2));
  ASSERT_TRUE(Send(3));
  mpu->PurgeTxQueue();
  EXPECT_EQ(mpu->TxControlMsgsQueued(), 0u);
  ASSERT_TRUE(Send(4));
  Unit().SetBlockWrites(false);
  ASSERT_TRUE(WaitFor([&] { return WrittenMarkers().size() == 2 && mpu->TxControlMsgsQueued() == 0; }));
  EXPECT_EQ(WrittenMarkers(), (std::vector<std::uint32_t>{1, 4}));
}

// Pausing twice is undone by one resume: the pause is not counted.
TEST_F(TransmitQueue, PauseHoldsWritingUntilResumed) {
  mpu->PauseTxQueue(true);
  mpu->PauseTxQueue(true);
  ASSERT_TRUE(Send(1));
  Pump(100);
  EXPECT_TRUE(WrittenMarkers().empty());
  mpu->PauseTxQueue(false);
  ASSERT_TRUE(WaitFor([&] { return WrittenMarkers().size() == 1; }));
}

// With several units attached the selector picks one by serial number or
// bus path, also for reconnects; a selector that matches none lists them.
TEST_F(Connection, UnitSelectorChoosesAmongSeveralUnits) {
  // A second unit copies the first, with serial SN43 and bus path 1-3.
  usb::DeviceListEntry second = (*driver->entries)[0];
  second.SerialNumber = "SN43";
  second.InstanceId = "1-3";
  driver->entries->push_back(second);
  struct Case {
    TUnitSelector Selector;
    bool Opens;
    const char* Serial;
  };
  // When both serial and path are given, they must match the same unit; SN42 with 1-3 matches
  // none.
  const std::vector<Case> cases = {
      {{}, true, "SN42"},  // none: the first one listed
      {{"SN43", ""}, true, "SN43"},
      {{"", "1-3"}, true, "SN43"},
      {{"SN42", "1-2"}, true, "SN42"},
      {{"SN42", "1-3"}, false, ""},
      {{"SN99", ""}, false, ""},
  };
  for (const Case& c : cases) {
    mpu->SetUnitSelector(c.Selector);
    EXPECT_EQ(mpu->Connect(), c.Opens) << c.Selector.Describe();
    if (c.Opens) {
      EXPECT_EQ(mpu->DeviceSN().toStdString(), c.Serial);
      // Each opened unit is disconnected so the next case opens again.
      mpu->Disconnect();
    } else {
      EXPECT_EQ(mpu->LastError(), MPU_ERR_NOT_PRESENT);
      // The message lists every attached unit by bus path and serial number.
      EXPECT_EQ(mpu->LastOpenProblem().toStdString(),
                "No MPU with " + c.Selector.Describe() + " is attached; the units present are 1-2 (serial SN42), 1-3 (serial SN43).");
    }
  }
}

}  // namespace
}  // namespace mpu::test
