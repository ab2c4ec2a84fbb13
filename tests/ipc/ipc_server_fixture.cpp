/*
 * Builds, for each test, a simulated unit, a simulated driver, a TAldraneMPU device over that
 * driver, and an IPC server in front of the device on fresh names. The device's host handlers
 * record connection, session and health events in host, reports in hostReports and hostFrames, and
 * metering calls in hostMetering, while server log lines go to logs. Client helpers block on a
 * pipe while the event loop keeps running, and SettleUnit waits for the unit by sending a marker
 * and waiting for its echo. TearDown clears handlers, then destroys the server, device, driver and
 * unit in that order.
 */
#include "tests/ipc/ipc_server_fixture.h"

#include "fixtures/event_loop.h"
#include "fixtures/ipc_names.h"

namespace mpu::ipc::test {

void IPCServerFixture::SetUp() {
  EnsureApplication();
  sim::SimulatorConfig config;
  // Metering is configured at 40 ms but switched off, so hostMetering and the shared meters change
  // only when a test turns metering on or publishes a block itself.
  config.MeteringInterval = std::chrono::milliseconds(40);
  unit = std::make_shared<sim::SimulatedMpu>(config);
  unit->SetMeteringEnabled(false);  // on where a test wants blocks
  driver = std::make_shared<usb::SimulatedDriver>(unit);
  mpu = std::make_unique<TAldraneMPU>(driver);
  // These handlers are installed before the server is built; they capture this, which stays valid
  // because TearDown destroys the device before the fixture goes away.
  mpu->OnConnectionStatusChange = [this](TAldraneMPU&, TMPUConnectionStatus s) {
    host.push_back("connection " + std::to_string(s));
  };
  mpu->OnSessionStatusChange = [this](TAldraneMPU&, TMPUSessionStatus s) {
    host.push_back("session " + std::to_string(s));
  };
  // One lambda serves both source and mixer reports, so hostFrames holds both kinds in the order
  // they arrived, and SettleUnit can search it for marker echoes.
  auto report = [this](TAldraneMPU&, const TMPUResponseMsg& m) {
    hostReports.push_back(m.Opcode());
    hostFrames.push_back(m);
  };
  mpu->OnReceiveSourceMessage = report;
  mpu->OnReceiveMixerMessage = report;
  mpu->OnMeteringData = [this](TAldraneMPU&, std::span<const std::int8_t, 256>, int) { ++hostMetering; };
  mpu->OnHealthInfo = [this](TAldraneMPU&, const TMPUHealthInfo&) { host.push_back("health"); };
  mpu->SetActive(true);
  server = std::make_unique<TAldraneIPCServer>(mpu.get());
  names = mpu::test::UniqueIPCServerNames();
  // Connect reaches the server through names.PipeName, so the names stored here must be the ones
  // the server was given.
  ASSERT_TRUE(server->SetNames(names));
  server->OnLogMessage = [this](TAldraneIPCServer&, const QString& text) { logs.push_back(text); };
  ASSERT_TRUE(server->Start()) << server->LastServerError();
}

void IPCServerFixture::TearDown() {
  // Handlers of a test may point at its locals, which are gone by now.
  if (server) {
    // Only these handlers are cleared here; a derived fixture that sets others must clear them in
    // its own TearDown before calling this one.
    server->OnClientListChanged = nullptr;
    server->OnClientLogOn = server->OnClientLogOff = nullptr;
    server->OnMenuKeysAquired = server->OnPreviewKeysAquired = nullptr;
    server->OnLiveLogStatus = server->OnDTXModeChange = nullptr;
    server->OnClientsHealthNotification = nullptr;
  }
  // The server is destroyed first because it holds a raw pointer to the device; the device is
  // deactivated before it is destroyed, and the driver and unit go last.
  server.reset();
  if (mpu) mpu->SetActive(false);
  mpu.reset();
  driver.reset();
  unit.reset();
}

TAldraneIPCClient IPCServerFixture::Connect() { return TAldraneIPCClient::Connect(names.PipeName); }

std::optional<TAldraneIPCServerMsg> IPCServerFixture::Next(TAldraneIPCClient& c, std::chrono::milliseconds timeout) {
  // The blocking Receive runs inside WhileProcessingEvents so the event loop keeps running while
  // the test waits.
  return WhileProcessingEvents([&] { return c.Receive(timeout); });
}

std::optional<std::vector<std::uint8_t>> IPCServerFixture::NextRaw(TAldraneIPCClient& c) {
  return WhileProcessingEvents([&] { return c.Pipe().ReceiveRaw(std::chrono::seconds(5)); });
}

std::optional<TAldraneIPCServerMsg> IPCServerFixture::Ask(TAldraneIPCClient& c, const TAldraneIPCServerMsg& request) {
  // If the send fails, no receive is attempted and the result is nullopt.
  if (!c.Send(request)) return std::nullopt;
  return Next(c);
}

std::uint32_t IPCServerFixture::LogOn(TAldraneIPCClient& c, std::uint32_t type, std::uint32_t broadcast) {
  const auto answer = Ask(c, LogOnRequest(type, broadcast));
  EXPECT_TRUE(answer && answer->Opcode() == IPC_MSG_LOGON && answer->ErrorCode() == 0);
  const auto status = Next(c);
  EXPECT_TRUE(status && status->Opcode() == IPC_MSG_CONNECTION_STATUS);
  // 0xFFFFFFFF is returned when no status frame arrives, so that case can be told apart from any
  // real status.
  return status ? status->View<TAldraneServerConnectionMsg>().Status : 0xFFFFFFFF;
}

bool IPCServerFixture::NothingPending(TAldraneIPCClient& c) {
  // Metering setup with an unknown type is always answered (-6 or -7).
  const auto answer = Ask(c, NotifySetupRequest(IPC_MSG_METERING_SETUP, 99, 0));
  // Frames arrive in order, so any frame still unread before the probe would come back first and
  // fail the opcode check; both error codes are accepted so the probe works before and after
  // log-on.
  return answer && answer->Opcode() == IPC_MSG_METERING_SETUP &&
         (answer->ErrorCode() == IPC_ERR_NOT_LOGGED_ON || answer->ErrorCode() == IPC_ERR_NOTIFICATION_TYPE);
}

void IPCServerFixture::OpenUnit() {
  ASSERT_TRUE(mpu->Connect()) << std::hex << mpu->LastError();
  // The connection status is polled for up to 5000 ms, and the unit is then settled so the reports
  // it sent on opening are already in hostFrames.
  ASSERT_TRUE(mpu::test::WaitFor([&] { return mpu->ConnectionStatus() == csOpened; }, 5000));
  SettleUnit();
}

void IPCServerFixture::SettleUnit() {
  // The unit answers in order: once the echo of a marker sent now is back,
  // everything sent before it has been handled and reported.
  static std::uint32_t sequence = 0;
  // The counter is static, so it keeps increasing across tests and an echo left over from an
  // earlier call can never match; the marker ID is kFirstServerMarkerId + 1, which keeps it apart
  // from the ID the server's own marker uses.
  const std::uint32_t mine = ++sequence;
  ASSERT_TRUE(mpu->SendMarker(kFirstServerMarkerId + 1, mine, 0));
  ASSERT_TRUE(mpu::test::WaitFor(
      [&] {
        // Only the echo's Param1 is compared, so clearing hostFrames before this call is harmless:
        // the echo of this marker arrives after the clear.
        for (const auto& f : hostFrames)
          if (f.Opcode() == MPU_OP_MARKER && f.Marker().Param1 == mine) return true;
        return false;
      },
      5000));
}

}  // namespace mpu::ipc::test
