// Event handlers that re-enter the component: they disconnect, switch it
// off, throw, or run a nested event loop (a message box) during which the
// cable is pulled. The component must look at its state again after every
// such event and never work on a connection that is gone.
#include <stdexcept>

#include "device_fixture.h"

namespace mpu::test {
namespace {

using namespace std::chrono_literals;

class Reentrancy : public DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    mpu->SetAutoReconnectInterval(1);
    mpu->OnHandlerException = [this](TAldraneMPU&, const char* what) { thrown.emplace_back(what); };
  }

  void AnswerHandshake() {
    ASSERT_TRUE(Unit().WaitWritten(0x01, 1, 3s));
    Answer(MPU_OP_FIRMWARE_INFO, FirmwareInfoAnswer());
  }

  // What a message box does: run the event loop until the component has
  // seen the pulled cable.
  void UnplugInNestedLoop() {
    driver->entries->clear();  // the vanished unit is not listed any more
    Unit().Unplug();
    EXPECT_TRUE(WaitFor([&] { return mpu->ConnectionStatus() == csClosed; }));
  }

  // Plugged back in: the armed reconnect opens the unit again.
  void ExpectReconnectAfterReplug() {
    EXPECT_TRUE(mpu->ConnectionLost());
    driver->Replug();
    (*driver->entries) = FakeDriver().entries.value();
    EXPECT_TRUE(WaitFor([&] { return mpu->ConnectionStatus() == csOpening; }, 3000)) << "no reconnect";
  }

  void LogOn() {
    ASSERT_TRUE(mpu->BeginSession(77));
    Answer(MPU_OP_SESSION, TMPUSessionMessage{1, 77});
    ASSERT_TRUE(WaitFor([&] { return mpu->SessionStatus() == ssLoggedOn; }));
  }

  std::vector<std::string> thrown;
};

// An OnConnect handler that closed the connection (itself, or by letting the
// cable go in a nested event loop) and left CanContinue true: the pipe
// threads must not start on the closed device.
TEST_F(Reentrancy, ConnectHandlerThatClosedTheConnection) {
  struct Case {
    const char* What;
    std::function<void()> Handler;
    bool Lost;  // a reconnect is armed afterwards
  };
  const Case cases[] = {
      {"Disconnect", [this] { mpu->Disconnect(); }, false},
      {"cable pulled in a nested loop", [this] { UnplugInNestedLoop(); }, true},
      {"switched off", [this] { mpu->SetActive(false); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    events.clear();
    SetUp();  // a fresh component and unit for each case
    int connects = 0;
    mpu->OnConnect = [&](TAldraneMPU&, bool& canContinue) {
      ++connects;
      c.Handler();
      canContinue = true;
    };
    ASSERT_TRUE(mpu->Connect());
    AnswerHandshake();
    ASSERT_TRUE(WaitFor([&] { return connects == 1; }));
    Pump(50);
    EXPECT_EQ(mpu->ConnectionStatus(), csClosed);
    EXPECT_EQ(mpu->ConnectionLost(), c.Lost);
    EXPECT_EQ(events, (std::vector<std::string>{"connection 1", "connection 0"}));
    EXPECT_EQ(Unit().WrittenCount(0x01), 1u);  // no host-ready frame
    EXPECT_TRUE(mpu->WaitForPipeThreads(2000));
    if (c.Lost) ExpectReconnectAfterReplug();
    TearDown();
  }
}

// The main window refuses an old firmware with an error box (a nested
// event loop); the cable is pulled while the box is up. The lost connection
// must stay lost, with its reconnect armed.
TEST_F(Reentrancy, RefusalAfterTheCableWasPulledKeepsTheReconnect) {
  mpu->OnConnect = [&](TAldraneMPU&, bool& canContinue) {
    UnplugInNestedLoop();
    canContinue = false;
  };
  ASSERT_TRUE(mpu->Connect());
  AnswerHandshake();
  ASSERT_TRUE(WaitFor([&] { return mpu->ConnectionStatus() == csClosed; }));
  Pump(50);
  EXPECT_EQ(events, (std::vector<std::string>{"connection 1", "connection 0"}));
  mpu->OnConnect = nullptr;
  ExpectReconnectAfterReplug();
}

// A session handler that throws while the cable is pulled must not keep
// the dead device open.
TEST_F(Reentrancy, ThrowingSessionHandlerDuringAnUnplug) {
  Open();
  LogOn();
  mpu->OnSessionStatusChange = [](TAldraneMPU&, TMPUSessionStatus s) {
    if (s == ssLoggedOff) throw std::runtime_error("session handler");
  };
  UnplugInNestedLoop();
  EXPECT_EQ(mpu->SessionStatus(), ssLoggedOff);
  EXPECT_TRUE(mpu->WaitForPipeThreads(2000));
  EXPECT_TRUE(WaitFor([&] { return Unit().opens == Unit().closes; }));
  EXPECT_EQ(thrown, (std::vector<std::string>{"session handler"}));
  ExpectReconnectAfterReplug();
}

// A session handler that disconnects during an unplug: the user's close
// stands, nothing reconnects.
TEST_F(Reentrancy, SessionHandlerThatDisconnectsDuringAnUnplug) {
  Open();
  LogOn();
  mpu->OnSessionStatusChange = [](TAldraneMPU& m, TMPUSessionStatus s) {
    if (s == ssLoggedOff) m.Disconnect();
  };
  UnplugInNestedLoop();
  EXPECT_FALSE(mpu->ConnectionLost());
  driver->Replug();
  (*driver->entries) = FakeDriver().entries.value();
  const int before = beforeOpen;
  Pump(1300);
  EXPECT_EQ(beforeOpen, before);
  EXPECT_EQ(mpu->ConnectionStatus(), csClosed);
}

TEST_F(Reentrancy, SwitchingOffWhileLoggedOnEndsTheSession) {
  Open();
  LogOn();
  events.clear();
  mpu->SetActive(false);
  EXPECT_EQ(events, (std::vector<std::string>{"session 0", "connection 0"}));
  const Packet last = LastWritten();
  ASSERT_GE(last.size(), 13u);
  EXPECT_EQ((Packet(last.begin(), last.begin() + 13)), (Packet{0xC5, 1, 9, 0, 0, 77, 0, 0, 0, 0, 0, 0, 0}));
}

// A Connect while a reconnect is armed: the timer must not run the open
// sequence again on the open link.
TEST_F(Reentrancy, ManualConnectDisarmsTheReconnect) {
  const auto entries = *driver->entries;
  driver->entries->clear();
  EXPECT_FALSE(mpu->Connect());
  EXPECT_TRUE(mpu->ConnectionLost());  // reconnect armed, every second
  *driver->entries = entries;
  Open();
  const int before = beforeOpen;
  Pump(1300);
  EXPECT_EQ(beforeOpen, before);
  EXPECT_EQ(Unit().opens, 1);
  EXPECT_EQ(mpu->ConnectionStatus(), csOpened);
}

// A handler of the close that connects again finds the close under way; the
// component ends closed and whole.
TEST_F(Reentrancy, ConnectFromTheClosedEvent) {
  Open();
  bool refused = false;
  mpu->OnConnectionStatusChange = [&](TAldraneMPU& m, TMPUConnectionStatus s) {
    if (s == csClosed) refused = !m.Connect();
  };
  ASSERT_TRUE(mpu->Disconnect());
  EXPECT_TRUE(refused);
  EXPECT_EQ(mpu->ConnectionStatus(), csClosed);
  EXPECT_TRUE(mpu->WaitForPipeThreads(2000));
  EXPECT_EQ(Unit().opens, Unit().closes);
  mpu->OnConnectionStatusChange = nullptr;
  Open();  // and it opens again afterwards
}

// Firmware handlers that abort the transfer they are told about: nothing
// more is asked for it.
TEST_F(Reentrancy, FirmwareHandlersThatAbort) {
  Open();
  mpu->OnFirmwareUploadBegin = [](TAldraneMPU& m) { m.AbortFirmwareUpload(); };
  ASSERT_TRUE(mpu->RequestFirmwareUpload(33, 0, csNone));
  TMPUFirmwareXferInfo start;
  start.FirmwareId = 33;
  start.SubRequest = MPU_FW_SUB_START;
  start.BlockSize = 256;
  start.BlockCount = 3;
  Answer(MPU_OP_FIRMWARE_UPLOAD, start);
  ASSERT_TRUE(WaitFor([&] { return !mpu->FirmwareUploadControl().Initialized; }));
  Pump(50);
  std::vector<int> subs;
  for (const Packet& p : Unit().Written(0x01))
    if (p[0] == MPU_OP_FIRMWARE_UPLOAD) subs.push_back(p[6]);
  EXPECT_EQ(subs, (std::vector<int>{MPU_FW_SUB_START, MPU_FW_SUB_ABORT}));
}

}  // namespace
}  // namespace mpu::test
