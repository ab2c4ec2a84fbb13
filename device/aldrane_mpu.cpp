/*
 * Drives one USB unit through a connection object and a firmware-transfer helper, and turns what
 * the unit sends into the component's events. The constructor wires both helpers with callbacks
 * into this object: control frames reach HandleControlFrame, which takes the handshake answer
 * while the connection is opening and routes by opcode afterwards, and the firmware helper sends,
 * logs and raises its events through this class. SetActive(true) creates one timer that serves
 * either the reconnect or the session keep-alive, chosen by FTimerDuty. CloseDevice runs every
 * teardown step even when one throws, and FConnectionNumber lets code that ran a handler tell
 * whether its connection is still the current one.
 */
#include "device/aldrane_mpu.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <exception>

#include "protocol/clock.h"
#include "protocol/formats.h"
#include "protocol/labels.h"

namespace mpu {

namespace {

// How long the close lets the transmitter drain, so the session-end frame queued just before it
// can still be written.
constexpr auto kSessionEndAllowance = std::chrono::milliseconds(200);

}  // namespace

TAldraneMPU::TAldraneMPU(std::shared_ptr<usb::UsbDriver> driver)
    : FConnection(std::move(driver),
                  {.ControlFrame = [this](TMPUResponseMsg& frame) { HandleControlFrame(frame); },
                   .Metering =
                       [this](std::size_t count) {
                         // Exceptions from the metering handler are swallowed here and never reach
                         // the connection.
                         try {
                           if (OnMeteringData) OnMeteringData(*this, MeteringData(), static_cast<int>(count));
                         } catch (...) {
                         }
                       },
                   .DataPacket = [this](std::span<const std::uint8_t> packet,
                                        const std::function<void()>& processed) {
                     FFirmware.HandleUploadBlock(packet, processed);
                   },
                   .PipeError = [this] { OnRxError(); },
                   .Log = [this](const QString& text) { Log(text); },
                   .HandlerException = [this](const char* what) { ReportHandlerException(what); }}),
      FFirmware({.ConnectionProblem = [this] { return ConnectionProblem(); },
                 .QueueCommand = [this](const TMPUCommandMsg& frame) { return QueueCommand(frame); },
                 .SendDataPacket = [this](std::span<const std::uint8_t> packet) { return SendDataPacket(packet); },
                 .DataPacketSize = [this] { return DataPacketSize(); },
                 .SetLastError = [this](std::uint32_t error) { FLastError = error; },
                 .Log = [this](const QString& text) { Log(text); },
                 .Raise = [this](TMPUFirmwareEvent event, std::uint32_t value) { RaiseFirmwareEvent(event, value); }}) {
  // Starts from the same cleared state that each activation and each close restores.
  ResetState();
}

TAldraneMPU::~TAldraneMPU() {
  try {
    // Switching off closes the device; exceptions from handlers are dropped, since a destructor
    // must not throw, and then the pipe threads are waited for with a limit of 2000.
    SetActive(false);
  } catch (...) {
    // A handler threw while closing; the component is going away anyway.
  }
  WaitForPipeThreads(2000);
}

void TAldraneMPU::Log(const QString& text) {
  if (OnLogMessage) OnLogMessage(*this, text);
}

void TAldraneMPU::ReportHandlerException(const char* what) {
  if (OnHandlerException) OnHandlerException(*this, what);
  else qWarning("unhandled exception in an event handler of the MPU component: %s", what);
}

// ---------------------------------------------------------------------------
// Properties

void TAldraneMPU::SetActive(bool value) {
  // A repeated value returns early, so activating twice neither resets the state nor makes a
  // second timer.
  if (value == FActive) return;
  if (value) {
    ResetState();
    // The timer exists only while active; StartReconnectTimer and StartKeepAliveTimer do nothing
    // without it. The timer is the connection's context, so freeing it also drops the connection
    // to TimerTick.
    FTimer = std::make_unique<QTimer>();
    QObject::connect(FTimer.get(), &QTimer::timeout, FTimer.get(), [this] { TimerTick(); });
    FTimerDuty = TimerDuty::None;
    FActive = true;
  } else {
    // FActive goes false before the close, so handlers raised by CloseDevice see the component
    // off, and a Connect or OpenDevice from them fails with MPU_ERR_NOT_ACTIVE.
    FActive = false;
    // The cleanup sits in a destructor so it runs also when CloseDevice rethrows a step's
    // exception: state cleared, timer freed, interrupted programming forgotten and the
    // pending-reconnect change reported.
    struct Finish {
      TAldraneMPU* self;
      ~Finish() {
        self->ResetState();
        self->FTimer.reset();
        self->FTimerDuty = TimerDuty::None;
        self->FFirmware.ForgetInterruptedProgramming();
        self->ReportReconnectPending();
      }
    } finish{this};
    CloseDevice();
  }
}

void TAldraneMPU::SetDeviceVendorId(int value) {
  // Taken only while switched off and closed, and only for positive values; otherwise the call is
  // ignored.
  if (!FActive && FConnectionStatus == csClosed && value > 0) FDeviceVendorId = value;
}

void TAldraneMPU::SetDeviceProductId(int value) {
  if (!FActive && FConnectionStatus == csClosed && value > 0) FDeviceProductId = value;
}

void TAldraneMPU::SetControlMsgTxQueueLength(std::uint32_t value) {
  // Read by StartTraffic when the next handshake completes, so a change while a connection is open
  // or opening is ignored.
  if (FConnectionStatus == csClosed && value > 0) FControlMsgTxQueueLength = value;
}

void TAldraneMPU::SetTxTimeout(std::uint32_t value) {
  if (FConnectionStatus == csClosed) FTxTimeout = value;
}

// Both settings are taken in every state, also while the connection is
// opening: they decide what happens after a later loss, and whoever shows
// them must never disagree with the component.
void TAldraneMPU::SetAutoReconnect(bool value) {
  FAutoReconnect = value;
  // Turning it off while a reconnect is armed stops the timer; turning it on arms nothing until
  // the next loss.
  if (!value && FTimerDuty == TimerDuty::Reconnect) StartReconnectTimer(false);
  ReportReconnectPending();
}

void TAldraneMPU::SetAutoReconnectInterval(std::uint32_t value) {
  // Outside 1..60 seconds the call is ignored; an armed reconnect restarts with the new interval,
  // counting from now.
  if (value < 1 || value > 60) return;
  FReconnectInterval = value;
  if (FTimerDuty == TimerDuty::Reconnect) StartReconnectTimer(true);
}

void TAldraneMPU::SetKeepSessionAlive(bool value) {
  if (value == FKeepSessionAlive) return;
  FKeepSessionAlive = value;
  // Only a logged-on session uses the timer; switching off through StartKeepAliveTimer(false)
  // leaves an armed reconnect alone.
  if (FSessionStatus == ssLoggedOn) StartKeepAliveTimer(value);
}

void TAldraneMPU::SetKeepSessionAliveInterval(std::uint32_t value) {
  if (value < 1 || value > 30) return;
  FKeepSessionInterval = value;
  // Restarts only a keep-alive that is already running; values outside 1..30 seconds are ignored.
  if (FSessionStatus == ssLoggedOn && FKeepSessionAlive && FTimerDuty == TimerDuty::KeepAlive)
    StartKeepAliveTimer(true);
}

std::uint32_t TAldraneMPU::FirmwareCount() const {
  return static_cast<std::uint32_t>(FFirmwareInfo.ValidFirmwareCount());
}

TMPUFirmwareInfo TAldraneMPU::FirmwareInfo(std::uint32_t index) const {
  // An index past the valid firmwares yields a default-constructed record.
  if (index >= FirmwareCount()) return {};
  return FFirmwareInfo.Firmwares[index];
}

bool TAldraneMPU::GetFirmwareInfo(std::uint8_t aFirmwareId, std::uint8_t aDeviceId, TMPUFirmwareInfo& out) const {
  for (std::uint32_t i = 0; i < FirmwareCount(); ++i) {
    const TMPUFirmwareInfo& fw = FFirmwareInfo.Firmwares[i];
    if (fw.FirmwareId == aFirmwareId && fw.DeviceId == aDeviceId) {
      out = fw;
      return true;
    }
  }
  // When no firmware matches both ids, out is cleared and false returned.
  out = {};
  return false;
}

QString TAldraneMPU::DriverVersionAsString() const {
  return QString::asprintf("%d.%d.%d.%d", FDriverMajor, FDriverMinor, FDriverMicro, FDriverNano);
}

std::uint32_t TAldraneMPU::ConnectionProblem() const {
  // The firmware helper reads this to tell whether it can send: not active comes first, then
  // anything but opened, which includes opening.
  if (!FActive) return MPU_ERR_NOT_ACTIVE;
  if (FConnectionStatus != csOpened) return MPU_ERR_NOT_OPEN;
  return 0;
}

// ---------------------------------------------------------------------------
// Reset, open and close

void TAldraneMPU::ResetState() {
  // Clears everything tied to one connection; the settings, FActive, FClosing, FConnectionNumber,
  // the reported reconnect state and the timer are left as they are.
  FConnection.Reset();
  FFirmware.Reset();
  FConsoles.Reset();
  FLastError = 0;
  FDriverMajor = FDriverMinor = FDriverMicro = FDriverNano = 0;
  FFirmwareInfo = {};
  FConfigVersion = 0;
  FConnectionLost = false;
  FConnectionStatus = csClosed;
  FSessionStatus = ssLoggedOff;
  FSessionKey = 0;
  FMassUpdateActive = false;
}

bool TAldraneMPU::Connect() {
  FLastError = 0;
  if (!FActive) {
    FLastError = MPU_ERR_NOT_ACTIVE;
    return false;
  }
  // Already opening or opened counts as success.
  if (FConnectionStatus != csClosed) return true;
  if (FClosing) {
    // Asked from a handler of the close under way: the device is still
    // being released.
    FLastError = MPU_ERR_NOT_OPEN;
    return false;
  }
  // A reconnect armed earlier must not open the device a second time.
  StartReconnectTimer(false);
  FConnectionLost = false;
  // OpenDevice may arm a reconnect when the unit is absent; the change of the pending state is
  // reported right after.
  const bool opened = OpenDevice();
  ReportReconnectPending();
  return opened;
}

bool TAldraneMPU::Disconnect() {
  if (!FActive) {
    FLastError = MPU_ERR_NOT_ACTIVE;
    return false;
  }
  FLastError = 0;
  StartReconnectTimer(false);
  FConnectionLost = false;
  ReportReconnectPending();
  if (FConnectionStatus == csClosed) return false;
  CloseDevice();
  return true;
}

bool TAldraneMPU::OpenDevice() {
  if (OnBeforeOpen) OnBeforeOpen(*this);
  // The handler may have switched the component off or opened it itself.
  if (!FActive) {
    FLastError = MPU_ERR_NOT_ACTIVE;
    return false;
  }
  if (FConnectionStatus != csClosed) return true;
  if (OpenSequence()) {
    // Each open gets a new number and CloseDevice bumps it too, so code that ran a handler
    // compares it to see whether a close or reopen happened meanwhile.
    ++FConnectionNumber;
    SetConnectionStatus(csOpening);
    return true;
  }
  // Only an absent unit arms a retry, and only with AutoReconnect; other failures leave the
  // component closed with FLastError set.
  if (FLastError == MPU_ERR_NOT_PRESENT && FAutoReconnect) {
    FConnectionLost = true;
    StartReconnectTimer(true);
  }
  return false;
}

bool TAldraneMPU::OpenSequence() {
  // The previous connection's firmware list is dropped; the handshake answer brings the new one.
  FFirmwareInfo = {};
  FLastError = FConnection.Open(FDeviceVendorId, FDeviceProductId, FUnitSelector, FTxTimeout);
  if (FLastError == 0) return true;
  if (FConnection.DeviceOpen()) {
    // A failure after the device was open closes everything the open made;
    // the close resets the error, which must still say why the open failed.
    CloseDevice();
    FLastError = MPU_ERR_OPEN_FAILED;
  }
  return false;
}

void TAldraneMPU::CloseDevice() {
  // A handler raised by this close (session logged off, connection closed)
  // that asks for a close again finds it under way.
  if (FClosing) return;
  // While FClosing is set, Connect fails, OnRxError returns at once and a nested CloseDevice
  // returns.
  FClosing = true;
  // Bumped at the start, so a handshake or receive-error path waiting on a handler sees its
  // connection as over.
  ++FConnectionNumber;
  std::exception_ptr failure;
  // Each step runs even when an earlier one threw; the first exception is kept and rethrown only
  // after ResetState and FClosing are restored.
  auto step = [&failure](auto&& f) {
    try {
      f();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };

  step([&] { FConnection.StopDataReader(); });
  step([&] { FConnection.PurgeTransmitter(); });
  step([&] {
    // A lost connection has nothing to write to and a logged-off session nothing to end; the key
    // is cleared before the status event.
    if (FConnectionLost || FSessionStatus == ssLoggedOff) return;
    // Also when switching off (Active is already false): the unit learns
    // that the session ends and the handlers that it logged off.
    if (FConnectionStatus == csOpened) FConnection.Transmit(cmd::Session(false, FSessionKey));
    FSessionKey = 0;
    SetSessionStatus(ssLoggedOff);
  });
  // Let the transmitter write the session-end frame.
  step([&] { FConnection.DrainTransmitter(kSessionEndAllowance); });
  step([&] { FConnection.StopTransmitter(); });
  step([&] { StartReconnectTimer(false); });
  step([&] { FConnection.StopControlReader(); });
  step([&] { FConnection.CloseWindow(); });
  step([&] {
    if (FConnectionStatus != csClosed) SetConnectionStatus(csClosed);
  });
  step([&] { FConnection.ReleaseDevice(); });
  // ResetState also sets FLastError to 0 and the status to csClosed without an event.
  ResetState();
  FClosing = false;
  if (failure) std::rethrow_exception(failure);
}

void TAldraneMPU::SetConnectionStatus(TMPUConnectionStatus s) {
  FConnectionStatus = s;
  // Handler exceptions are dropped, so a status change never cuts short the open or close that
  // raised it.
  try {
    if (OnConnectionStatusChange) OnConnectionStatusChange(*this, s);
  } catch (...) {
  }
}

void TAldraneMPU::HandleControlFrame(TMPUResponseMsg& frame) {
  // While opening, frames go only to the handshake check; nothing is routed until the connection
  // is opened.
  if (FConnectionStatus == csOpening) HandleHandshakeAnswer(frame);
  else RouteResponse(frame);
}

void TAldraneMPU::HandleHandshakeAnswer(const TMPUResponseMsg& frame) {
  TMPUFirmwareInfoMsg info;
  // Frames that are not the handshake answer leave the status at opening.
  if (!TMPUConnection::IsHandshakeAnswer(frame, info)) return;
  FConnectionLost = false;
  // Packet sizes the connection cannot use end the connection at once.
  if (!FConnection.ApplyPacketSizes(info)) {
    CloseDevice();
    return;
  }
  FFirmwareInfo = info;

  // OnConnect may set canContinue to false to refuse the unit, which closes the device.
  bool canContinue = true;
  const std::uint64_t connection = FConnectionNumber;
  try {
    if (OnConnect) OnConnect(*this, canContinue);
  } catch (...) {
  }
  // The handler may have disconnected, or run an event loop in which the
  // cable was pulled (the device is closed and a reconnect may be armed) or
  // a new connection began: this handshake is over then, whatever the
  // handler answered.
  if (connection != FConnectionNumber || FConnectionStatus != csOpening || !FConnection.DeviceOpen()) return;
  if (!canContinue) {
    CloseDevice();
    return;
  }
  FConnection.ReportPipeThreadPriority();

  // The status is set without an event before traffic starts and HostReady is queued; handlers
  // hear of csOpened only afterwards.
  FConnectionStatus = csOpened;
  FConnection.StartTraffic(FControlMsgTxQueueLength);
  QueueCommand(cmd::HostReady());
  SetConnectionStatus(csOpened);
  // A csOpened handler may have closed or reopened; the follow-up requests then belong to no
  // connection and are skipped.
  if (connection != FConnectionNumber) return;
  RequestConfigInfo();
  RequestConsoleList();
  ReportInterruptedProgramming();
}

void TAldraneMPU::ReportInterruptedProgramming() {
  const std::optional<TMPUProgrammedFirmware> p = FFirmware.TakeInterruptedProgramming();
  // Nothing to report unless the helper holds a programming cut off by a lost connection.
  if (!p) return;
  TMPUFirmwareInfo now;
  const QString version =
      GetFirmwareInfo(p->FirmwareId, p->DeviceId, now)
          ? "the unit now reports version " + QString::fromStdString(FormatFirmwareVersion(now))
          : QStringLiteral("the unit does not list that firmware now");
  Log(QStringLiteral("Firmware programming (firmware %1, device %2) was interrupted by the lost "
                     "connection; %3")
          .arg(p->FirmwareId)
          .arg(p->DeviceId)
          .arg(version));
  if (OnFirmwareProgramInterrupted) OnFirmwareProgramInterrupted(*this, p->FirmwareId, p->DeviceId);
}

void TAldraneMPU::OnRxError() {
  // A close under way (from a handler's nested event loop) ends this
  // connection anyway.
  if (FClosing) return;
  const std::uint64_t connection = FConnectionNumber;
  FConnectionLost = true;
  // A programming the unit was running (or asked to run) ends without its
  // outcome: the next connection says so.
  FFirmware.NoteConnectionLost();
  // A throwing handler must not keep the dead device open: the close and
  // the reconnect happen first, then the exception goes on.
  std::exception_ptr failure;
  // The session logoff is raised first and its exception held until the close and the reconnect
  // are done.
  if (FSessionStatus != ssLoggedOff) {
    FSessionKey = 0;
    try {
      SetSessionStatus(ssLoggedOff);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // Unless the handler closed the connection itself (Disconnect, switched
  // off), it is closed now and a reconnect armed.
  if (connection == FConnectionNumber && FActive) {
    // CloseDevice clears FConnectionLost through ResetState; the next statement sets it back so
    // the component still reads as lost.
    CloseDevice();
    FConnectionLost = true;
    if (FAutoReconnect) StartReconnectTimer(true);
  }
  ReportReconnectPending();
  if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------
// The shared timer

void TAldraneMPU::StartReconnectTimer(bool on) {
  // Before activation or after switching off there is no timer and the call does nothing.
  if (!FTimer) return;
  // Stopping always clears the duty, so on=false cancels whatever the timer was doing, keep-alive
  // included.
  FTimer->stop();
  FTimerDuty = TimerDuty::None;
  if (on) {
    FTimerDuty = TimerDuty::Reconnect;
    // The interval is in seconds; e.g. 5 starts the timer at 5000 ms, and the largest accepted
    // value, 60, gives 60000.
    FTimer->start(static_cast<int>(FReconnectInterval * 1000));
  }
}

void TAldraneMPU::StartKeepAliveTimer(bool on) {
  if (!FTimer) return;
  // The timer serves one duty at a time; a reconnect it is arming is left alone.
  if (!on && FTimerDuty != TimerDuty::KeepAlive) return;
  FTimer->stop();
  FTimerDuty = TimerDuty::None;
  if (on) {
    FTimerDuty = TimerDuty::KeepAlive;
    // Seconds to milliseconds as for the reconnect; 30 at most gives 30000.
    FTimer->start(static_cast<int>(FKeepSessionInterval * 1000));
  }
}

void TAldraneMPU::TimerTick() {
  try {
    switch (FTimerDuty) {
      case TimerDuty::Reconnect: ReconnectTimerTick(); break;
      case TimerDuty::KeepAlive: RenewSession(); break;
      // A tick with no duty stops a timer left running.
      case TimerDuty::None: FTimer->stop(); break;
    }
  } catch (const std::exception& e) {
    ReportHandlerException(e.what());
  } catch (...) {
    ReportHandlerException("unknown exception");
  }
}

void TAldraneMPU::ReconnectTimerTick() {
  // Each reconnect is a single shot: stopped before the attempt, and OpenDevice arms it again only
  // when the unit is still absent with AutoReconnect on.
  FTimer->stop();
  FTimerDuty = TimerDuty::None;
  // Only a closed component reconnects (a Connect may have opened it).
  if (FConnectionStatus == csClosed && FActive) OpenDevice();
  // An attempt that failed for another reason than "not present" arms no
  // further one.
  ReportReconnectPending();
}

void TAldraneMPU::ReportReconnectPending() {
  const bool pending = ReconnectPending();
  // The event is raised only on a change, with the last reported value kept in
  // FReportedReconnectPending.
  if (pending == FReportedReconnectPending) return;
  FReportedReconnectPending = pending;
  try {
    if (OnReconnectPendingChange) OnReconnectPendingChange(*this, pending);
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// Sending and requests

bool TAldraneMPU::SendControlMessage(const TMPUCommandMsg& msg) {
  if (!FActive) {
    FLastError = MPU_ERR_NOT_ACTIVE;
    return false;
  }
  // Needs an opened connection with a running transmitter; otherwise FLastError is set and nothing
  // is queued.
  if (FConnectionStatus != csOpened || !FConnection.HasTransmitter()) {
    FLastError = MPU_ERR_NOT_OPEN;
    return false;
  }
  return FConnection.Transmit(msg);
}

bool TAldraneMPU::SendDataPacket(std::span<const std::uint8_t> packet) {
  if (!FActive) {
    FLastError = MPU_ERR_NOT_ACTIVE;
    return false;
  }
  if (FConnectionStatus != csOpened || !FConnection.DeviceOpen()) {
    FLastError = MPU_ERR_NOT_OPEN;
    return false;
  }
  // Data packets are written directly, not through the control queue; a failed transfer's code
  // becomes FLastError.
  const usb::TransferResult r = FConnection.WriteDataPacket(packet);
  if (!r.Ok) {
    FLastError = r.ErrorCode;
    return false;
  }
  return true;
}

bool TAldraneMPU::SetBoardTag(std::uint32_t aBoardId, std::uint32_t aDeviceId, std::u16string_view aSerialNumber,
                              std::u16string_view aRevision, std::u16string_view aBatch,
                              std::u16string_view aManufacturer, std::u16string_view aQualityControl,
                              const TMPUTimestampTag& aTested) {
  // Board ids above kMaxBoardId are refused before anything is sent; the tag is queued only after
  // the unlock frame was queued.
  if (aBoardId > kMaxBoardId) return false;
  if (!QueueCommand(cmd::WriteUnlock(MPU_WRITE_UNLOCK_KEY))) return false;
  TMPUBoardTagMessage tag;
  tag.BoardId = static_cast<std::uint8_t>(aBoardId);
  // Each text goes into its fixed field with that field's character count.
  WriteLatin1Field(aSerialNumber, TMPUBoardTagMessage::kSerialNoChars, tag.SerialNo);
  WriteLatin1Field(aRevision, TMPUBoardTagMessage::kRevisionChars, tag.Revision);
  WriteLatin1Field(aBatch, TMPUBoardTagMessage::kBatchChars, tag.Batch);
  WriteLatin1Field(aManufacturer, TMPUBoardTagMessage::kManufacturerChars, tag.Manufacturer);
  WriteLatin1Field(aQualityControl, TMPUBoardTagMessage::kQualityCheckChars, tag.QualityCheck);
  tag.TimeStamp = aTested;
  tag.TimeStamp.Reserved = 0;
  tag.DeviceId = static_cast<std::uint8_t>(aDeviceId);
  return QueueCommand(cmd::BoardTagWrite(tag));
}

bool TAldraneMPU::RequestAudioBoardDirectRead(std::uint16_t aStartAddress, std::uint32_t aCount) {
  if (!FActive) {
    FLastError = MPU_ERR_NOT_ACTIVE;
    return false;
  }
  if (FConnectionStatus != csOpened) {
    FLastError = MPU_ERR_NOT_OPEN;
    return false;
  }
  // At most 128 bytes per request, which also fits Count's one-byte field.
  if (aCount > 128) {
    FLastError = MPU_ERR_PARAMETER;
    return false;
  }
  TMPUABDirectMessage msg;
  msg.Address = aStartAddress;
  msg.Count = static_cast<std::uint8_t>(aCount);
  QueueCommand(cmd::ABDirectRead(msg));
  return false;
}

bool TAldraneMPU::CommitConsoleList() {
  // Nothing is written while the list is empty or the device is not opened.
  if (FConsoles.Empty() || !FActive || FConnectionStatus != csOpened) return false;
  return QueueCommand(cmd::ConsoleListWrite(FConsoles.WriteRecord()));
}

// ---------------------------------------------------------------------------
// Session, mass update and configuration store

bool TAldraneMPU::BeginSession(std::int64_t aKey) {
  // A session already logged on refuses, but one still initializing may start again with a new
  // key.
  if (!FActive || FConnectionStatus != csOpened || FSessionStatus == ssLoggedOn) return false;
  FSessionStatus = ssInitializing;
  // A zero key asks SessionKeyNow for one; the unit's answer must carry the same key for
  // HandleSessionAnswer to log on.
  FSessionKey = aKey != 0 ? aKey : SessionKeyNow();
  if (!QueueSessionFrame(true, FSessionKey)) {
    FSessionKey = 0;
    return false;
  }
  SetSessionStatus(ssInitializing);
  return true;
}

bool TAldraneMPU::RenewSession() {
  if (!FActive || FSessionStatus != ssLoggedOn) return false;
  // Sends the current key again; the keep-alive timer calls this once per interval.
  QueueSessionFrame(true, FSessionKey);
  return false;
}

bool TAldraneMPU::EndSession() {
  if (!FActive || FConnectionStatus != csOpened || FSessionStatus == ssLoggedOff) return false;
  // The local state goes to logged off even when the frame could not be queued; the return value
  // tells whether it was.
  const bool queued = QueueSessionFrame(false, FSessionKey);
  FSessionKey = 0;
  SetSessionStatus(ssLoggedOff);
  return queued;
}

bool TAldraneMPU::MassUpdate(bool bActive, bool bSilent) {
  if (!FActive || FConnectionStatus != csOpened) return false;
  return QueueCommand(cmd::MassUpdate(bActive, bSilent));
}

bool TAldraneMPU::RewriteConfig(bool bRestoreDefault) {
  if (!FActive || FConnectionStatus != csOpened) return false;
  return QueueCommand(cmd::ConfigStore(bRestoreDefault ? kConfigDefault : kConfigRewrite));
}

void TAldraneMPU::SetSessionStatus(TMPUSessionStatus s) {
  FSessionStatus = s;
  // Logging on starts keep-alive when enabled; any other status stops it but leaves an armed
  // reconnect alone.
  if (s == ssLoggedOn) {
    if (FKeepSessionAlive) StartKeepAliveTimer(true);
  } else {
    StartKeepAliveTimer(false);
  }
  // Unlike the connection-status event, exceptions from this handler go on to the caller.
  if (OnSessionStatusChange) OnSessionStatusChange(*this, s);
}

// ---------------------------------------------------------------------------
// Routing of received control frames by opcode range: source and mixer
// messages become events, system messages are decoded here.

void TAldraneMPU::RouteResponse(TMPUResponseMsg& frame) {
  // Every routed frame goes to OnReceiveResponse first, whatever its opcode class.
  if (OnReceiveResponse) OnReceiveResponse(*this, frame);
  const std::uint8_t opcode = frame.Opcode();
  const std::uint16_t len = frame.PayloadLen();
  switch (ClassifyOpcode(opcode)) {
    case OpcodeClass::Dropped:
      return;
    case OpcodeClass::Source:
      if (OnReceiveSourceMessage) OnReceiveSourceMessage(*this, frame);
      return;
    case OpcodeClass::Mixer:
      if (OnReceiveMixerMessage) OnReceiveMixerMessage(*this, frame);
      return;
    case OpcodeClass::Reserved:
      // The frame is held by reference, so the caller sees the zeroed opcode afterwards.
      frame.SetOpcode(0);
      return;
    case OpcodeClass::System:
      break;
  }

  // System answers shorter than their opcode's minimum payload are dropped before any decoding.
  if (len < MinAnswerPayloadLen(opcode)) return;
  switch (opcode) {
    case MPU_OP_FIRMWARE_INFO:
      // A firmware list arriving outside an opened connection is ignored.
      if (FConnectionStatus != csOpened) return;
      FFirmwareInfo = frame.FirmwareInfo();
      if (OnReceiveFirmwaresInfo) OnReceiveFirmwaresInfo(*this);
      return;
    case MPU_OP_HEALTH_INFO:
      FHealthInfo = frame.HealthMsg();
      if (OnHealthInfo) OnHealthInfo(*this, FHealthInfo);
      return;
    case MPU_OP_SESSION:
      HandleSessionAnswer(frame);
      return;
    case MPU_OP_MARKER:
      // Markers below kFirstServerMarkerId are dropped; the others go out as mixer messages.
      if (frame.Marker().MarkerId >= kFirstServerMarkerId && OnReceiveMixerMessage) OnReceiveMixerMessage(*this, frame);
      return;
    case MPU_OP_CONFIG_STORE:
      FConfigVersion = frame.MixerConfig().Version;
      if (OnConfigInfo) OnConfigInfo(*this, FConfigVersion);
      return;
    case MPU_OP_MASS_UPDATE:
      FMassUpdateActive = frame.MassUpdateControl().Active != 0;
      if (OnMassUpdateChange) OnMassUpdateChange(*this, FMassUpdateActive);
      return;
    case MPU_OP_CONSOLE_LIST:
      // An answer listing no consoles keeps the current list.
      if (frame.ConsoleList().ConsoleCount == 0) return;
      RebuildConsoleList(frame);
      return;
    case MPU_OP_CONSOLE_BRIGHTNESS: {
      // Brightness is ignored while no list is held or for an unknown console id.
      if (FConsoles.Empty()) return;
      const TMPUConsoleBrightnessMessage b = frame.ConsoleBrightness();
      TMPUConsole* console = FConsoles.Get(b.ConsoleId);
      if (console == nullptr) return;
      console->ReportedBrightness(b.Brightness);
      if (OnConsoleBrightnessChange) OnConsoleBrightnessChange(*this, *console);
      return;
    }
    case MPU_OP_FIRMWARE_UPLOAD:
      FFirmware.HandleUploadAnswer(frame.FirmwareXfer());
      return;
    case MPU_OP_FIRMWARE_DOWNLOAD:
      FFirmware.HandleDownloadAnswer(frame.FirmwareXfer());
      return;
    case MPU_OP_FIRMWARE_PROGRAM:
      FFirmware.HandleProgramAnswer(frame.FirmwareProg());
      return;
    case MPU_OP_BOARD_TAG_READ:
      if (OnReceiveBoardTagInfo) OnReceiveBoardTagInfo(*this, frame.BoardInfoTag());
      return;
    case MPU_OP_AB_DIRECT_READ: {
      const TMPUABDirectMessage msg = frame.ABDirectMsg();
      if (msg.Count > 0 && OnReceiveReadAudioBoardMessage) OnReceiveReadAudioBoardMessage(*this, msg);
      return;
    }
    default:
      return;
  }
}

void TAldraneMPU::HandleSessionAnswer(const TMPUResponseMsg& frame) {
  const TMPUSessionMessage answer = frame.SessionControl();
  // An active answer with the pending key moves initializing to logged on; e.g. with key 42
  // pending, an answer with 42 logs on, while an inactive answer or one with key 7 ends the
  // session and clears the key.
  if (answer.Active != 0 && answer.Key == FSessionKey) {
    if (FSessionStatus == ssInitializing) SetSessionStatus(ssLoggedOn);
    return;
  }
  if (FSessionStatus != ssLoggedOff) {
    FSessionKey = 0;
    SetSessionStatus(ssLoggedOff);
  }
}

void TAldraneMPU::RebuildConsoleList(const TMPUResponseMsg& frame) {
  const TMPUConsoleListMessage list = frame.ConsoleList();
  auto raise = [this] {
    if (OnConsoleListChange) OnConsoleListChange(*this);
  };
  // OnConsoleListChange is raised whether Assign succeeds or throws; an exception goes on after
  // the event.
  try {
    FConsoles.Assign(list);
  } catch (...) {
    raise();  // also after a failed rebuild
    throw;
  }
  raise();
}

void TAldraneMPU::RaiseFirmwareEvent(TMPUFirmwareEvent event, std::uint32_t value) {
  // Three handler shapes: plain notification, with the value, and with the value cast to int as an
  // error code.
  const auto notify = [this](const TNotifyEvent& handler) {
    if (handler) handler(*this);
  };
  const auto block = [this, value](const TBlockEvent& handler) {
    if (handler) handler(*this, value);
  };
  const auto error = [this, value](const TErrorEvent& handler) {
    if (handler) handler(*this, static_cast<int>(value));
  };
  switch (event) {
    case TMPUFirmwareEvent::UploadBegin: return notify(OnFirmwareUploadBegin);
    case TMPUFirmwareEvent::UploadProgress: return block(OnFirmwareUploadProgress);
    case TMPUFirmwareEvent::UploadEnd: return notify(OnFirmwareUploadEnd);
    case TMPUFirmwareEvent::DownloadBegin: return notify(OnFirmwareDownloadBegin);
    case TMPUFirmwareEvent::DownloadProgress: return block(OnFirmwareDownloadProgress);
    case TMPUFirmwareEvent::DownloadEnd: return notify(OnFirmwareDownloadEnd);
    case TMPUFirmwareEvent::ProgramBegin: return notify(OnFirmwareProgramBegin);
    case TMPUFirmwareEvent::ProgramErase: return notify(OnFirmwareProgramErase);
    case TMPUFirmwareEvent::ProgramProgress: return block(OnFirmwareProgramProgress);
    case TMPUFirmwareEvent::ProgramEnd: return notify(OnFirmwareProgramEnd);
    case TMPUFirmwareEvent::TransferError: return error(OnFirmwareTransferError);
    case TMPUFirmwareEvent::ProgramError: return error(OnFirmwareProgramError);
  }
}

}  // namespace mpu
