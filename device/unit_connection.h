// TMPUConnection: one connection to the unit at a time. It finds the unit
// through the USB driver, opens it (through the capture tap), learns what
// the device tells about itself, sends the firmware-information request of
// the handshake and takes its answer, and runs the three pipe threads: the
// control reader, the data reader and the transmitter. What the readers
// deliver reaches the owner through the notification window, on the
// owner's thread.
//
// The connection keeps no protocol state and raises no user events; its
// owner decides what a frame means and when to close. Not thread-safe:
// call every method on the owner's thread.
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "device/frame_tap.h"
#include "device/mpu_types.h"
#include "device/unit_selection.h"
#include "protocol/frames.h"
#include "usb/usb_driver.h"

namespace mpu {

namespace platform {
class NotifyWindow;
}
class ThreadTracker;
class TMPUReceiveThread;
class TMPUReceiveDataThread;
class TMPUTransmitThread;
struct PipeLink;

class TMPUConnection {
 public:
  // What the connection tells its owner. Each runs on the owner's thread,
  // from the notification window, and may re-enter the connection (close
  // it, open another).
  struct Events {
    // A control frame arrived (the handshake answer first). The frame is
    // the connection's until the next one; the owner may change it.
    std::function<void(TMPUResponseMsg& frame)> ControlFrame;
    // A metering block arrived: MeteringData holds it, `count` meters long.
    std::function<void(std::size_t count)> Metering;
    // A firmware data packet arrived (the reader's 512 bytes); `processed`
    // lets the data reader go on before the owner returns.
    std::function<void(std::span<const std::uint8_t> packet, const std::function<void()>& processed)> DataPacket;
    // The control pipe failed: the unit is gone or unreachable.
    std::function<void()> PipeError;
    std::function<void(const QString& text)> Log;
    // What a handler threw where nothing else caught it.
    std::function<void(const char* what)> HandlerException;
  };

  TMPUConnection(std::shared_ptr<usb::UsbDriver> driver, Events events);
  ~TMPUConnection();
  TMPUConnection(const TMPUConnection&) = delete;
  TMPUConnection& operator=(const TMPUConnection&) = delete;

  // ----- opening -----
  // Finds the unit (vendor and product id, the selector's choice), opens it
  // and sends the handshake request; 0 when the control reader waits for
  // the answer, else the LastError code of the failure. A failure with
  // DeviceOpen() true left the device open: the owner closes it.
  std::uint32_t Open(int vendorId, int productId, const TUnitSelector& selector, std::uint32_t txTimeout);
  bool DeviceOpen() const { return FDevice != nullptr; }

  // ----- the handshake step -----
  // Whether `frame` is the handshake answer: a firmware list with a valid
  // signature (into `info`).
  static bool IsHandshakeAnswer(const TMPUResponseMsg& frame, TMPUFirmwareInfoMsg& info);
  // Takes the packet sizes the answer announces; false (and a log line)
  // when the readers and frame slots cannot hold them.
  bool ApplyPacketSizes(const TMPUFirmwareInfoMsg& info);
  // Logs once per connection owner when the pipe threads could not raise
  // their priority (known once the handshake answer arrived).
  void ReportPipeThreadPriority();
  // The handshake is complete: the transmitter (`queueLength` frames) and
  // the data reader start.
  void StartTraffic(std::uint32_t queueLength);

  // ----- sending -----
  bool HasTransmitter() const { return FTransmitter != nullptr; }
  // Copies the frame into the transmit queue; false when there is no
  // transmitter or the queue is full.
  bool Transmit(const TMPUCommandMsg& frame);
  // Writes one data packet (DataPacketSize bytes, a shorter one padded
  // with zeros) to the data OUT pipe at once.
  usb::TransferResult WriteDataPacket(std::span<const std::uint8_t> packet);
  void PauseTransmitter(bool value);
  void PurgeTransmitter();
  std::uint32_t QueuedFrames() const;

  // ----- closing, in this order (the owner runs its own steps between) -----
  void StopDataReader();
  // Lets the transmitter write what is queued, for at most `allowance`.
  void DrainTransmitter(std::chrono::milliseconds allowance);
  void StopTransmitter();
  void StopControlReader();
  void CloseWindow();
  // Gives the threads their allowance to end, aborts the pipes and lets
  // the device go (threads still running keep it until they end).
  void ReleaseDevice();
  // Everything learnt about the unit and the connection is forgotten; the
  // problem text of the last open and the unit it opened stay.
  void Reset();

  // Waits (bounded) until every pipe thread ever started has ended; true
  // when none runs.
  bool WaitForPipeThreads(std::chrono::milliseconds timeout);

  // ----- what the open and the handshake learnt -----
  const std::shared_ptr<TFrameTap>& FrameTap() const { return FFrameTap; }
  TMPUDeviceSpeed DeviceSpeed() const { return FDeviceSpeed; }
  const QStringList& DeviceInfoStrings() const { return FInfoStrings; }
  const QString& DeviceManufacturer() const { return FDeviceManufacturer; }
  const QString& DeviceDescription() const { return FDeviceDescription; }
  const QString& DeviceSN() const { return FDeviceSN; }
  const QString& DeviceService() const { return FDeviceService; }
  const QString& OpenedUnit() const { return FOpenedUnit; }
  const QString& LastOpenProblem() const { return FLastOpenProblem; }
  std::uint32_t ControlPacketSize() const { return FControlPacketSize; }
  std::uint32_t DataPacketSize() const { return FDataPacketSize; }
  std::uint32_t AuxPacketSize() const { return FAuxPacketSize; }
  // The last metering block (0x80 in every byte after a reset).
  std::span<const std::int8_t, 256> MeteringData() const { return FMeteringData; }

 private:
  std::uint32_t CheckDriver() const;
  // The first listed unit with the ids that the selector accepts; when
  // units are there but none is the selected one, the problem text lists them.
  std::optional<usb::DeviceListEntry> SelectUnit(const std::vector<usb::DeviceListEntry>& list, int vendorId,
                                                 int productId, const TUnitSelector& selector);
  void TakeIdentity(const usb::DeviceListEntry& entry);
  bool OpenDevice(const usb::DeviceListEntry& entry);
  bool StartHandshake(std::uint32_t txTimeout);
  void WindowMessage(unsigned message, std::uintptr_t param);

  std::shared_ptr<usb::UsbDriver> FDriver;
  Events FEvents;
  std::shared_ptr<TFrameTap> FFrameTap = std::make_shared<TFrameTap>();
  std::shared_ptr<ThreadTracker> FThreads;
  std::shared_ptr<usb::UsbDevice> FDevice;
  // Shared with the reader threads: the buffers they fill and the queue of
  // the notification window.
  std::shared_ptr<PipeLink> FLink;
  std::unique_ptr<platform::NotifyWindow, void (*)(platform::NotifyWindow*)> FWindow;
  std::shared_ptr<TMPUReceiveThread> FControlReader;
  std::shared_ptr<TMPUReceiveDataThread> FDataReader;
  std::shared_ptr<TMPUTransmitThread> FTransmitter;

  QString FDeviceManufacturer, FDeviceDescription, FDeviceSN, FDeviceService;
  QString FLastOpenProblem;
  QString FOpenedUnit;
  QStringList FInfoStrings;
  TMPUDeviceSpeed FDeviceSpeed = dsUnknown;
  std::uint32_t FControlPacketSize = 128;
  std::uint32_t FDataPacketSize = 320;
  std::uint32_t FAuxPacketSize = 128;

  TMPUResponseMsg FControlFrame;
  std::array<std::uint8_t, 512> FDataPacket{};
  std::array<std::int8_t, 256> FMeteringData{};

  bool FPriorityReported = false;  // the pipe threads' priority was explained once
  bool FHandlingPipeError = false;  // the owner is handling a failed control pipe
};

}  // namespace mpu
