// The CLI's hold on the unit: a device component on the caller's event
// loop, opened with a bounded wait, whose failures become exit codes and
// texts, and bounded waits for the unit's answers that a Ctrl-C ends.
#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

#include "cli/cli.h"
#include "device/aldrane_mpu.h"

namespace mpu::cli {

// How a bounded wait ended.
enum class WaitResult { Done, Timeout, Interrupted, Lost };

class TUnitLink {
 public:
  static constexpr int kHandshakeTimeoutMs = 5000;
  static constexpr int kAnswerTimeoutMs = 3000;

  TUnitLink(std::shared_ptr<usb::UsbDriver> driver, std::shared_ptr<std::atomic<bool>> interrupted,
            int handshakeTimeoutMs = kHandshakeTimeoutMs);
  ~TUnitLink();  // disconnects and waits (bounded) for the pipe threads
  TUnitLink(const TUnitLink&) = delete;
  TUnitLink& operator=(const TUnitLink&) = delete;

  TAldraneMPU& MPU() { return *FMPU; }
  // Every received control frame of the open connection (the link keeps
  // the component's OnReceiveResponse for its markers).
  std::function<void(const TMPUResponseMsg&)> OnFrame;

  // Finds, opens and hands shakes with the unit. On failure `Error` and
  // `ErrorCode` say why (kExitNoUnit, kExitAccessDenied, kExitBusy,
  // kExitTimeout, kExitFailed, kExitInterrupted).
  bool Open();
  // Opens the unit again after the connection was lost, trying until it
  // answers, `ms` passed or Ctrl-C came (a unit may take a while to come
  // back: a reboot, a cable plugged in again).
  bool Reopen(int ms);
  const QString& Error() const { return FError; }
  int ErrorCode() const { return FErrorCode; }
  // The connection was refused because of the host firmware version.
  bool HostFirmwareRefused() const { return FHostRefused; }

  // Runs the event loop until `done` holds, `ms` passed, Ctrl-C came or the
  // connection was lost (once it was open).
  WaitResult Wait(const std::function<bool()>& done, int ms);
  // Waits until the unit has handled everything sent so far: a marker
  // frame and its echo.
  WaitResult Sync(int ms = kAnswerTimeoutMs);
  bool Interrupted() const { return FInterrupted && FInterrupted->load(); }
  // A marker echo of Sync (not an answer worth showing).
  bool IsSyncEcho(const TMPUResponseMsg& frame) const;

  // The text and exit code of a wait that did not end with Done; `what`
  // names what was awaited ("the health report").
  int WaitFailure(WaitResult r, const QString& what, QString& message) const;

 private:
  std::shared_ptr<usb::UsbDriver> FDriver;
  std::shared_ptr<std::atomic<bool>> FInterrupted;
  std::unique_ptr<TAldraneMPU> FMPU;
  QString FError;
  int FErrorCode = kExitOk;
  bool FHostRefused = false;
  QString FRefusedVersion;
  int FHandshakeTimeoutMs = kHandshakeTimeoutMs;
  bool FOpened = false;
  // Marker ids of Sync: below those of the IPC server, so their echoes
  // raise no mixer event.
  static constexpr std::uint32_t kFirstSyncMarker = 100;
  std::uint32_t FMarkerId = kFirstSyncMarker;
  std::uint32_t FLastEcho = 0;
};

}  // namespace mpu::cli
