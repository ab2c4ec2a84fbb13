/*
 * Holds a TAldraneMPU run on the caller's event loop. Open starts the connection, then Wait spins
 * the loop until the handshake leaves csOpening, and each way it can fail is mapped to a text and
 * an exit code. The component's OnConnect hook refuses hosts whose firmware is not accepted.
 * OnReceiveResponse records marker echoes, which Sync waits for. Reopen repeats Open every 200 ms,
 * and Wait is the one loop all bounded waits share.
 */
#include "cli/unit_link.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cerrno>

#include "device/device_texts.h"
#include "protocol/formats.h"
#include "protocol/mixer_types.h"

namespace mpu::cli {

TUnitLink::TUnitLink(std::shared_ptr<usb::UsbDriver> driver, std::shared_ptr<std::atomic<bool>> interrupted,
                     int handshakeTimeoutMs)
    : FDriver(std::move(driver)),
      FInterrupted(std::move(interrupted)),
      FMPU(std::make_unique<TAldraneMPU>(FDriver)),
      FHandshakeTimeoutMs(handshakeTimeoutMs) {
  // One attempt: a tool run by a script must not keep retrying behind its back.
  FMPU->SetAutoReconnect(false);
  // Runs during the handshake. Clearing CanContinue ends the handshake, and Open then reports the
  // firmware requirement, adding the version read here only when that read succeeded.
  FMPU->OnConnect = [this](TAldraneMPU& mpu, bool& CanContinue) {
    if (HostFirmwareAccepted(mpu)) return;
    FHostRefused = true;
    TMPUFirmwareInfo host;
    if (mpu.GetFirmwareInfo(static_cast<std::uint8_t>(FirmwareId::HostMain), 0, host))
      FRefusedVersion = QString::fromStdString(FormatFirmwareVersion(host));
    CanContinue = false;
  };
  FMPU->OnReceiveResponse = [this](TAldraneMPU&, const TMPUResponseMsg& frame) {
    // Only marker frames long enough to hold a marker record their id, for Sync. Every frame still
    // reaches OnFrame.
    if (frame.Opcode() == MPU_OP_MARKER && frame.PayloadLen() >= TMPUMarkerMessage::kSize)
      FLastEcho = frame.Marker().MarkerId;
    if (OnFrame) OnFrame(frame);
  };
  FMPU->SetActive(true);
}

TUnitLink::~TUnitLink() {
  // Disconnects only when the connection is not already closed. Then the pipe threads get at most
  // 3000 ms to end.
  if (FMPU->ConnectionStatus() != csClosed) FMPU->Disconnect();
  FMPU->SetActive(false);
  FMPU->WaitForPipeThreads(3000);
}

bool TUnitLink::Open() {
  FError.clear();
  FErrorCode = kExitOk;
  if (!FMPU->Connect()) {
    const std::uint32_t code = FMPU->LastError();
    // The text depends on the driver's expected major version, or 1 without a driver. An unknown
    // code becomes eight lower-case hex digits, so code 0x1F gives "Error 0000001f".
    FError = DeviceErrorText(code, FDriver ? FDriver->ExpectedMajorVersion() : 1);
    if (FError.isEmpty()) FError = QStringLiteral("Error 0x%1").arg(code, 8, 16, QChar(u'0'));
    if (!FMPU->LastOpenProblem().isEmpty()) FError += "\n" + FMPU->LastOpenProblem();
    FErrorCode = kExitFailed;
    if (code == MPU_ERR_NOT_PRESENT) {
      FErrorCode = kExitNoUnit;
    } else if (code == MPU_ERR_OPEN_FAILED && FDriver) {
      const std::uint32_t why = FDriver->LastOpenError();
      if (why == EACCES || why == EPERM) FErrorCode = kExitAccessDenied;
      else if (why == EBUSY) FErrorCode = kExitBusy;
    }
    return false;
  }
  // Connect only starts the handshake. A Done with any status other than csOpened, such as the
  // OnConnect refusal, falls through to the error cases below.
  const WaitResult r = Wait([this] { return FMPU->ConnectionStatus() != csOpening; }, FHandshakeTimeoutMs);
  if (r == WaitResult::Done && FMPU->ConnectionStatus() == csOpened) {
    FOpened = true;
    return true;
  }
  // The refusal is checked first because it also ends the wait, and its result would otherwise
  // look like a lost connection.
  if (FHostRefused) {
    FError = HostFirmwareRequirementText() +
             (FRefusedVersion.isEmpty() ? QString() : " (the unit has " + FRefusedVersion + ")");
    FErrorCode = kExitFailed;
  } else if (r == WaitResult::Interrupted) {
    FError = "Interrupted";
    FErrorCode = kExitInterrupted;
  } else if (r == WaitResult::Timeout) {
    FError = "The MPU did not answer the firmware-information handshake";
    FErrorCode = kExitTimeout;
  } else {
    FError = "The connection to the MPU was lost during the handshake";
    FErrorCode = kExitFailed;
  }
  FMPU->Disconnect();
  return false;
}

bool TUnitLink::Reopen(int ms) {
  QElapsedTimer clock;
  clock.start();
  // Cleared so that the Wait inside Open does not report the connection lost earlier as Lost.
  FOpened = false;
  for (;;) {
    if (Open()) return true;
    // Stops on an interrupted handshake, a Ctrl-C or the time limit. With ms 0 there is exactly
    // one attempt.
    if (FErrorCode == kExitInterrupted || Interrupted() || clock.elapsed() >= ms) return false;
    // Not back yet: look again a little later.
    QEventLoop pause;
    // A local event loop keeps events flowing during the 200 ms pause.
    QTimer::singleShot(200, &pause, &QEventLoop::quit);
    pause.exec();
  }
}

WaitResult TUnitLink::Wait(const std::function<bool()>& done, int ms) {
  // A short tick wakes the loop to look at the clock and the interrupt flag;
  // the unit's answers wake it at once.
  QTimer tick;
  tick.start(10);
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    if (done()) return WaitResult::Done;
    if (Interrupted()) return WaitResult::Interrupted;
    // Lost is reported only once Open has succeeded, because FOpened is set only there.
    if (FOpened && FMPU->ConnectionStatus() != csOpened) return WaitResult::Lost;
    if (clock.elapsed() >= ms) return WaitResult::Timeout;
    // Blocks until some event arrives; the 10 ms tick makes sure one does.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
}

WaitResult TUnitLink::Sync(int ms) {
  // Ids start at 101. The id is taken before the check, so once the counter reaches
  // kFirstServerMarkerId it goes back to kFirstSyncMarker and the next Sync uses 101 again.
  const std::uint32_t id = ++FMarkerId;
  if (FMarkerId >= kFirstServerMarkerId) FMarkerId = kFirstSyncMarker;
  // A failed send reads as Timeout while the connection is still open, and as Lost otherwise.
  if (!FMPU->SendMarker(id, 0, 0)) return FMPU->ConnectionStatus() == csOpened ? WaitResult::Timeout : WaitResult::Lost;
  return Wait([this, id] { return FLastEcho == id; }, ms);
}

bool TUnitLink::IsSyncEcho(const TMPUResponseMsg& frame) const {
  if (frame.Opcode() != MPU_OP_MARKER || frame.PayloadLen() < TMPUMarkerMessage::kSize) return false;
  const std::uint32_t id = frame.Marker().MarkerId;
  // Accepts ids from 101 up to the latest one Sync issued.
  return id > kFirstSyncMarker && id <= FMarkerId;
}

int TUnitLink::WaitFailure(WaitResult r, const QString& what, QString& message) const {
  switch (r) {
    case WaitResult::Done: message.clear(); return kExitOk;
    case WaitResult::Interrupted: message = "Interrupted"; return kExitInterrupted;
    case WaitResult::Lost: message = "Connection to MPU lost while waiting for " + what; return kExitFailed;
    // Timeout leaves the switch and takes the "in time" text below.
    case WaitResult::Timeout: break;
  }
  message = "The MPU did not send " + what + " in time";
  return kExitTimeout;
}

}  // namespace mpu::cli
