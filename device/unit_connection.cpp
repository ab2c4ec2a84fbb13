/*
 * Runs one unit connection from open to release. Open checks the driver, picks a unit, opens it
 * through the capture tap, probes its speed and pipes, and writes the handshake request before
 * starting the control reader. The owner checks the answer with IsHandshakeAnswer, applies its
 * packet sizes and calls StartTraffic to start the transmitter and the data reader. Reader threads
 * fill the shared PipeLink and post to the notification window, and WindowMessage hands each
 * delivery to the Events callbacks on the owner's thread. Closing follows the header's order and
 * ends with ReleaseDevice.
 */
#include "device/unit_connection.h"

#include <algorithm>

#include "device/pipe_link.h"
#include "device/pipe_threads.h"
#include "device/tapped_device.h"
#include "device/unit_description.h"
#include "platform/notify_window.h"
#include "protocol/commands.h"
#include "protocol/data_packets.h"

namespace mpu {

namespace {

void DestroyWindow(platform::NotifyWindow* w) {
  if (w == nullptr) return;
  // Close comes first, and deletion is deferred through deleteLater so that a window whose handler
  // is still on the stack is destroyed only once control returns to the event loop.
  w->Close();
  // The window may be the one whose handler is running right now.
  w->deleteLater();
}

// This is how long ReleaseDevice waits for pipe threads to end before it aborts the pipes anyway.
constexpr auto kPipeCloseAllowance = std::chrono::milliseconds(250);
// Write time-out used when Open is given a txTimeout of 0.
constexpr std::uint32_t kPipeWriteTimeoutMs = 20000;
// The handshake request and answer travel in packets of this size, before
// the unit announced its own.
constexpr std::uint32_t kHandshakePacketSize = 128;

QString Text(const std::string& s) { return QString::fromUtf8(s.c_str()); }

// Whatever happens while a delivered packet is handled, the reader that
// delivered it learns that it may deliver the next one (a handler may have
// closed this connection and opened another meanwhile).
struct ReaderRelease {
  // The reader is held by a shared_ptr copy, so DataProcessed still reaches it after a handler
  // resets FControlReader or FDataReader.
  std::shared_ptr<TMPUReceiveThread> reader;
  ~ReaderRelease() { reader->DataProcessed(); }
};

}  // namespace

TMPUConnection::TMPUConnection(std::shared_ptr<usb::UsbDriver> driver, Events events)
    : FDriver(std::move(driver)),
      FEvents(std::move(events)),
      FThreads(std::make_shared<ThreadTracker>()),
      FWindow(nullptr, &DestroyWindow) {
  // Reset gives a freshly built connection the same pre-handshake packet sizes and cleared buffers
  // as a closed one.
  Reset();
}

TMPUConnection::~TMPUConnection() = default;

bool TMPUConnection::WaitForPipeThreads(std::chrono::milliseconds timeout) { return FThreads->WaitIdle(timeout); }

void TMPUConnection::Reset() {
  FDevice.reset();
  FWindow.reset();
  FControlReader.reset();
  FDataReader.reset();
  FTransmitter.reset();
  FLink.reset();
  FDeviceManufacturer.clear();
  FDeviceDescription.clear();
  FDeviceSN.clear();
  FDeviceService.clear();
  FInfoStrings.clear();
  FDeviceSpeed = dsUnknown;
  // These are the pre-handshake sizes, matching the member initializers; ApplyPacketSizes replaces
  // them with the unit's own.
  FControlPacketSize = 128;
  FDataPacketSize = 320;
  FAuxPacketSize = 128;
  FControlFrame.Clear();
  FDataPacket.fill(0);
  // Every meter is set to kMeterNoData, so no level from an earlier connection survives.
  FMeteringData.fill(static_cast<std::int8_t>(kMeterNoData));
}

// ---------------------------------------------------------------------------
// Opening

std::uint32_t TMPUConnection::Open(int vendorId, int productId, const TUnitSelector& selector,
                                   std::uint32_t txTimeout) {
  FLastOpenProblem.clear();
  // The info strings start as kNoUnitDescription, so a failure before DescribeUnit still leaves a
  // description.
  FInfoStrings = QStringList{kNoUnitDescription};
  if (const std::uint32_t error = CheckDriver()) return error;
  const std::optional<std::vector<usb::DeviceListEntry>> list = FDriver->ListDevices();
  if (!list) return MPU_ERR_DEVICE_LIST;
  const std::optional<usb::DeviceListEntry> entry = SelectUnit(*list, vendorId, productId, selector);
  if (!entry) return MPU_ERR_NOT_PRESENT;
  TakeIdentity(*entry);
  // A listed unit that is not connected is never opened. Both it and a unit the driver refuses get
  // a description from the list entry alone (no probe), and FDevice stays empty.
  if (!entry->Connected || !OpenDevice(*entry)) {
    FInfoStrings = DescribeUnit(*entry, nullptr);
    return MPU_ERR_OPEN_FAILED;
  }
  TUnitProbe probe;
  probe.Speed = FDevice->QueryDeviceSpeed();
  // Alternate settings are tried from 0 until SetCurrentAlternateSetting fails (at most 256).
  // Within each setting, pipes are read from index 0 until QueryPipe returns nothing. For example,
  // settings 0 and 1 with 4 and 2 pipes give two lists of 4 and 2 entries.
  for (int alt = 0; alt < 256 && FDevice->SetCurrentAlternateSetting(static_cast<std::uint8_t>(alt)); ++alt) {
    std::vector<usb::PipeInfo>& pipes = probe.AlternateSettings.emplace_back();
    for (int i = 0; i < 256; ++i) {
      const auto pipe = FDevice->QueryPipe(static_cast<std::uint8_t>(alt), static_cast<std::uint8_t>(i));
      if (!pipe) break;
      pipes.push_back(*pipe);
    }
  }
  FDeviceSpeed = DeviceSpeedOf(probe.Speed);
  FInfoStrings = DescribeUnit(*entry, &probe);
  // A failed handshake start also returns MPU_ERR_OPEN_FAILED, but with the device left open.
  return StartHandshake(txTimeout) ? 0 : MPU_ERR_OPEN_FAILED;
}

std::uint32_t TMPUConnection::CheckDriver() const {
  if (!FDriver || !FDriver->Loaded()) return MPU_ERR_LIBRARY_MISSING;
  const std::optional<usb::LibraryVersion> version = FDriver->GetVersion();
  // Only the major version has to match the driver's expected one; a missing version counts as a
  // mismatch.
  if (!version || version->Major != FDriver->ExpectedMajorVersion()) return MPU_ERR_LIBRARY_VERSION;
  return 0;
}

std::optional<usb::DeviceListEntry> TMPUConnection::SelectUnit(const std::vector<usb::DeviceListEntry>& list,
                                                               int vendorId, int productId,
                                                               const TUnitSelector& selector) {
  std::vector<usb::DeviceListEntry> units;
  for (const usb::DeviceListEntry& e : list)
    if (e.VendorId == vendorId && e.ProductId == productId) units.push_back(e);
  const auto match = std::find_if(units.begin(), units.end(),
                                  [&selector](const usb::DeviceListEntry& e) { return selector.Matches(e); });
  if (match != units.end()) return *match;
  // An empty selector sets no problem text. A non-empty one that matches nothing sets it, even
  // when no listed unit has the ids.
  if (!selector.Empty()) FLastOpenProblem = QString::fromStdString(NoMatchingUnitText(selector, units));
  return std::nullopt;
}

void TMPUConnection::TakeIdentity(const usb::DeviceListEntry& entry) {
  FOpenedUnit = QString::fromStdString(UnitIdentity(entry));
  FDeviceManufacturer = Text(entry.Manufacturer);
  FDeviceDescription = Text(entry.Description);
  FDeviceSN = Text(entry.SerialNumber);
  FDeviceService = Text(entry.Service);
}

// Opens the device through the capture tap; the driver's explanation of a
// refusal is kept and logged.
bool TMPUConnection::OpenDevice(const usb::DeviceListEntry& entry) {
  std::unique_ptr<usb::UsbDevice> device = FDriver->Open(entry);
  if (!device) {
    FLastOpenProblem = Text(FDriver->LastOpenProblem());
    // The driver's explanation is kept even without a Log handler; it is logged only when
    // non-empty.
    if (!FLastOpenProblem.isEmpty() && FEvents.Log) FEvents.Log(FLastOpenProblem);
    return false;
  }
  // Bus number and address are narrowed to 16 and 8 bits for the tap's records.
  FDevice = std::make_shared<TTappedUsbDevice>(std::move(device), FFrameTap,
                                               static_cast<std::uint16_t>(entry.BusNumber),
                                               static_cast<std::uint8_t>(entry.DeviceAddress));
  return true;
}

// Write time-outs, the notification window and the control reader, then
// the handshake request: the unit answers with its firmware list and
// packet sizes.
bool TMPUConnection::StartHandshake(std::uint32_t txTimeout) {
  // Writes on the OUT pipes time out after TxTimeout (20 s by default).
  const std::uint32_t writeTimeout = txTimeout != 0 ? txTimeout : kPipeWriteTimeoutMs;
  // Only the two OUT pipes get a write time-out here.
  if (!FDevice->SetPipeTransferTimeout(usb::kPipeControlOut, writeTimeout) ||
      !FDevice->SetPipeTransferTimeout(usb::kPipeDataOut, writeTimeout))
    return false;
  // A new PipeLink is made for each open. The reader callbacks capture it by value, so a running
  // thread keeps it alive after FLink is reset.
  FLink = std::make_shared<PipeLink>();
  FWindow.reset(new platform::NotifyWindow(
      [this](unsigned message, std::uintptr_t param) { WindowMessage(message, param); }));
  FWindow->SetExceptionHandler([this](const char* what) {
    if (FEvents.HandlerException) FEvents.HandlerException(what);
  });
  FLink->Queue = FWindow->Queue();

  // The control reader starts with 128-byte packets because the unit has not yet announced its
  // size; ApplyPacketSizes resizes it.
  FControlReader = TMPUReceiveThread::Create(FDevice, kHandshakePacketSize, usb::kPipeControlIn);
  FControlReader->SetOnData([link = FLink](TMPUReceiveThread& t) { link->ControlPacketReceived(t); });
  FControlReader->SetOnError([link = FLink](TMPUReceiveThread& t) { link->ControlPipeError(t); });

  const TMPUCommandMsg request = cmd::RequestFirmwareInfo();
  // The request is written directly because no transmitter exists yet. The reader is started only
  // after the write succeeds, so a failed write leaves it created but not started.
  if (!FDevice->WritePipe(usb::kPipeControlOut, std::span(request.Bytes().data(), kHandshakePacketSize)).Ok)
    return false;
  FControlReader->Start(FThreads);
  return true;
}

// ---------------------------------------------------------------------------
// The handshake step

bool TMPUConnection::IsHandshakeAnswer(const TMPUResponseMsg& frame, TMPUFirmwareInfoMsg& info) {
  if (frame.Opcode() != MPU_OP_FIRMWARE_INFO) return false;
  // `info` is filled even when the signature then proves invalid and the frame is rejected.
  info = frame.FirmwareInfo();
  return info.SignatureValid();
}

bool TMPUConnection::ApplyPacketSizes(const TMPUFirmwareInfoMsg& info) {
  const std::size_t control = info.ControlPacketBytes();
  const std::size_t data = info.DataPacketBytes();
  // Packets must fit the 512-byte reader buffers and frame slots, and a
  // control packet must at least carry a frame header.
  if (control < kFrameHeaderSize || control > kMaxPipePacketSize || data < kMeteringHeaderSize ||
      data > kMaxPipePacketSize || info.AuxPacketBytes() > kMaxPipePacketSize) {
    if (FEvents.Log)
      FEvents.Log(QString::asprintf(
          "MPU announced unusable packet sizes (control %zu, data %zu, aux %zu bytes; 4..512 allowed): "
          "connection closed",
          control, data, info.AuxPacketBytes()));
    return false;
  }
  FControlPacketSize = static_cast<std::uint32_t>(control);
  FDataPacketSize = static_cast<std::uint32_t>(data);
  FAuxPacketSize = static_cast<std::uint32_t>(info.AuxPacketBytes());
  // The control reader and the PipeLink get the new sizes; the data reader is created with them
  // later, in StartTraffic.
  FControlReader->SetPacketSize(FControlPacketSize);
  FLink->ControlPacketSize = FControlPacketSize;
  FLink->DataPacketSize = FDataPacketSize;
  return true;
}

void TMPUConnection::ReportPipeThreadPriority() {
  // The control reader raised its priority before its first read, so its
  // result is known once the handshake answer arrived through it.
  if (FPriorityReported || !FControlReader || FControlReader->PriorityRaised() != false) return;
  FPriorityReported = true;
  if (FEvents.Log)
    FEvents.Log("USB pipe threads run at normal priority: the system does not allow raising it (needs "
                "CAP_SYS_NICE or a higher RLIMIT_NICE)");
}

void TMPUConnection::StartTraffic(std::uint32_t queueLength) {
  // The transmitter is built only after the handshake, so it sends frames at the announced control
  // packet size.
  FTransmitter = TMPUTransmitThread::Create(FDevice, queueLength, FControlPacketSize, usb::kPipeControlOut);
  FTransmitter->Start(FThreads);
  FDataReader = TMPUReceiveDataThread::Create(FDevice, FDataPacketSize, usb::kPipeDataIn);
  FDataReader->SetOnData([link = FLink](TMPUReceiveThread& t) { link->DataPacketReceived(t); });
  FDataReader->Start(FThreads);
}

// ---------------------------------------------------------------------------
// What the readers deliver, on the owner's thread

void TMPUConnection::WindowMessage(unsigned message, std::uintptr_t param) {
  (void)param;
  switch (message) {
    case WM_MPU_CONTROL_MSG: {
      // Deliveries that arrive after the control reader was stopped or terminated are dropped
      // without signalling DataProcessed.
      if (!FControlReader || FControlReader->Terminated() || !FLink) return;
      const ReaderRelease release{FControlReader};
      // The frame is copied out of the link before the event, and the handler may change that
      // copy.
      FControlFrame = FLink->TakeControlFrame();
      if (FEvents.ControlFrame) FEvents.ControlFrame(FControlFrame);
      return;
    }
    case WM_MPU_METERING: {
      if (!FDataReader || !FLink) return;
      // Metering signals no DataProcessed to the data reader.
      const std::size_t count = FLink->CopyMetering(FMeteringData);
      if (FEvents.Metering) FEvents.Metering(count);
      return;
    }
    case WM_MPU_DATA_XFER: {
      if (!FDataReader || !FLink) return;
      const ReaderRelease release{FDataReader};
      // The release object signals the reader on return even when TakeDataXfer yields nothing. The
      // `processed` callback lets the owner signal earlier, holding its own copy of the reader.
      if (!FLink->TakeDataXfer(FDataPacket)) return;
      const std::shared_ptr<TMPUReceiveThread> reader = FDataReader;
      if (FEvents.DataPacket) FEvents.DataPacket(FDataPacket, [reader] { reader->DataProcessed(); });
      return;
    }
    case WM_MPU_RX_ERROR: {
      if (!FControlReader) return;
      struct Flag {
        bool& f;
        // FHandlingPipeError is true only while PipeError runs, and the destructor clears it even
        // if the handler throws. This lets a ReleaseDevice called from inside the handler tolerate
        // one running thread.
        explicit Flag(bool& flag) : f(flag) { f = true; }
        ~Flag() { f = false; }
      } handling(FHandlingPipeError);
      if (FEvents.PipeError) FEvents.PipeError();
      return;
    }
    default:
      return;
  }
}

// ---------------------------------------------------------------------------
// Sending

bool TMPUConnection::Transmit(const TMPUCommandMsg& frame) {
  // Returns false when no transmitter exists yet, that is, before StartTraffic.
  return FTransmitter && FTransmitter->SendMessage(frame.Bytes().data());
}

usb::TransferResult TMPUConnection::WriteDataPacket(std::span<const std::uint8_t> packet) {
  if (!FDevice) return {};
  // Always exactly one data packet; a shorter buffer is padded with zeros.
  std::array<std::uint8_t, kMaxPipePacketSize> out{};
  // With DataPacketSize 320, a 100-byte packet is sent as 100 bytes followed by 220 zeros, and a
  // 400-byte packet is cut to its first 320. The write bypasses the transmitter queue.
  std::copy_n(packet.begin(), std::min<std::size_t>(packet.size(), FDataPacketSize), out.begin());
  return FDevice->WritePipe(usb::kPipeDataOut, std::span(out.data(), FDataPacketSize));
}

void TMPUConnection::PauseTransmitter(bool value) {
  if (FTransmitter) FTransmitter->Pause(value);
}

void TMPUConnection::PurgeTransmitter() {
  if (FTransmitter) FTransmitter->PurgeQueue();
}

std::uint32_t TMPUConnection::QueuedFrames() const { return FTransmitter ? FTransmitter->MsgCount() : 0; }

// ---------------------------------------------------------------------------
// Closing

void TMPUConnection::StopDataReader() {
  if (!FDataReader) return;
  // Callbacks are cleared first, then a started thread is told to terminate, and the pointer is
  // dropped without waiting for it to end.
  FDataReader->ClearCallbacks();
  if (FDataReader->Started()) FDataReader->Terminate();
  FDataReader.reset();
}

void TMPUConnection::DrainTransmitter(std::chrono::milliseconds allowance) {
  // Waits only when the transmitter started and still holds frames, for no longer than
  // `allowance`.
  if (FTransmitter && FTransmitter->Started() && FTransmitter->MsgCount() > 0) FTransmitter->WaitEmpty(allowance);
}

void TMPUConnection::StopTransmitter() {
  if (!FTransmitter) return;
  if (FTransmitter->Started()) FTransmitter->Terminate();
  FTransmitter.reset();
}

void TMPUConnection::StopControlReader() {
  if (!FControlReader) return;
  FControlReader->ClearCallbacks();
  if (FControlReader->Started()) FControlReader->Terminate();
  FControlReader.reset();
}

void TMPUConnection::CloseWindow() { FWindow.reset(); }

void TMPUConnection::ReleaseDevice() {
  if (!FDevice) return;
  // Give the threads their allowance to end; a control reader that is
  // reporting the lost pipe to the owner right now ends after it returns.
  const auto deadline = std::chrono::steady_clock::now() + kPipeCloseAllowance;
  // Polls in 5 ms slices until at most mayRun threads run or 250 ms pass. From inside the
  // PipeError handler, one thread may still be running.
  const int mayRun = FHandlingPipeError ? 1 : 0;
  while (FThreads->Running() > mayRun && std::chrono::steady_clock::now() < deadline)
    FThreads->WaitIdle(std::chrono::milliseconds(5));
  for (std::uint8_t pipe : {usb::kPipeControlOut, usb::kPipeControlIn, usb::kPipeDataOut, usb::kPipeDataIn}) {
    // Each of the four pipes is aborted and then flushed, whether or not the threads ended in
    // time.
    FDevice->AbortPipe(pipe);
    FDevice->FlushPipe(pipe);
  }
  // Threads still running keep the device until they end.
  FDevice.reset();
}

}  // namespace mpu
