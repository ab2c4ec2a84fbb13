#include "core/tool_core.h"

#include <QtGlobal>

namespace mpu::core {

namespace {

// The transmit queue's room for command frames, and how often a session is
// renewed (seconds).
constexpr std::uint32_t kControlQueueLength = 1024;
constexpr std::uint32_t kKeepSessionAliveSeconds = 10;

}  // namespace

TToolCore::TToolCore(std::shared_ptr<usb::UsbDriver> driver, ipc::TIPCServerNames names)
    : FMPU(std::make_unique<TAldraneMPU>(std::move(driver))), FNames(std::move(names)) {
  FMPU->SetControlMsgTxQueueLength(kControlQueueLength);
  FMPU->SetKeepSessionAliveInterval(kKeepSessionAliveSeconds);
  FServer = std::make_unique<ipc::TAldraneIPCServer>(FMPU.get());
  FServer->SetNames(FNames);
  FServer->OnLogMessage = [this](ipc::TAldraneIPCServer&, const QString& text) { Log(text); };
}

TToolCore::~TToolCore() { Shutdown(); }

void TToolCore::Log(const QString& text) const {
  if (OnLogMessage) OnLogMessage(text);
}

bool TToolCore::SetIPCAllowedGroup(const QString& group) { return FServer && FServer->SetAllowedGroup(group); }

void TToolCore::Start(TDeviceFrontEnd& frontEnd) {
  // The order is the chaining: front end first, server in front of it.
  frontEnd.InstallDeviceHandlers(*FMPU);
  FMPU->SetActive(true);
  if (FServer->Start()) {
    Log(QStringLiteral("IPC server listening on \"%1\"").arg(FNames.PipeName));
  } else {
    // The server logged why; a tool started from a terminal says it there too.
    qWarning("IPC server not started (error %d): local clients cannot connect", FServer->LastServerError());
  }
}

void TToolCore::Stop(int serverWaitMs) {
  if (FServer) FServer->Stop(serverWaitMs);
  if (FMPU) FMPU->SetActive(false);
}

void TToolCore::Shutdown() {
  FServer.reset();
  if (FMPU) {
    // The front end's handlers may be gone already: no event reaches them
    // while the component winds down.
    FMPU->OnConnectionStatusChange = nullptr;
    FMPU->OnSessionStatusChange = nullptr;
    FMPU->OnReconnectPendingChange = nullptr;
    FMPU.reset();
  }
}

}  // namespace mpu::core
