// TAldraneMPU: the single object through which the program talks to the
// unit. It finds and opens the unit through a USB driver, runs the three
// pipe threads, performs the firmware-information handshake, keeps the
// connection and the session, reconnects when the unit vanishes, queues
// command frames and raises everything it receives as events on the thread
// that created it (the UI thread, which must run a Qt event loop).
//
// The component is the face of three owners, which hold the state: the
// unit connection (open, close, pipe threads, the handshake step), the
// firmware engine (the three transfers) and the console list. It keeps the
// connection state machine, the session, the shared reconnect and
// keep-alive timer, and routes what the unit answers.
//
// The component is not thread-safe: call every method on that thread.
#pragma once

#include <QStringList>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/console_list.h"
#include "device/firmware_engine.h"
#include "device/frame_tap.h"
#include "device/mpu_types.h"
#include "device/unit_connection.h"
#include "device/unit_selection.h"
#include "protocol/commands.h"
#include "protocol/frames.h"
#include "protocol/scaling.h"
#include "usb/usb_driver.h"

class QTimer;

namespace mpu {

// Default vendor id of the unit: a build setting.
#ifndef MPU_USB_VENDOR_ID
#define MPU_USB_VENDOR_ID 0x1209
#endif

class TAldraneMPU {
 public:
  // Event types: the component first, then the event's parameters.
  using TNotifyEvent = std::function<void(TAldraneMPU&)>;
  using TConnectEvent = std::function<void(TAldraneMPU&, bool& CanContinue)>;
  using TConnectionStatusEvent = std::function<void(TAldraneMPU&, TMPUConnectionStatus Status)>;
  using TSessionStatusEvent = std::function<void(TAldraneMPU&, TMPUSessionStatus Status)>;
  using TBlockEvent = std::function<void(TAldraneMPU&, std::uint32_t BlockId)>;
  using TErrorEvent = std::function<void(TAldraneMPU&, int ErrorId)>;
  using TABMessageEvent = std::function<void(TAldraneMPU&, const TMPUABDirectMessage& Msg)>;
  using TBoardTagEvent = std::function<void(TAldraneMPU&, const TMPUBoardTagMessage& Tag)>;
  using TResponseEvent = std::function<void(TAldraneMPU&, const TMPUResponseMsg& Msg)>;
  using TMeteringEvent =
      std::function<void(TAldraneMPU&, std::span<const std::int8_t, 256> Data, int Size)>;
  using THealthEvent = std::function<void(TAldraneMPU&, const TMPUHealthInfo& Data)>;
  using TBoolEvent = std::function<void(TAldraneMPU&, bool Active)>;
  using TConfigEvent = std::function<void(TAldraneMPU&, std::uint16_t Version)>;
  using TConsoleEvent = std::function<void(TAldraneMPU&, TMPUConsole& Console)>;
  using TFirmwareEvent =
      std::function<void(TAldraneMPU&, std::uint8_t FirmwareId, std::uint8_t DeviceId)>;

  static constexpr int kDefaultVendorId = MPU_USB_VENDOR_ID;
  static constexpr int kDefaultProductId = 0x2002;

  explicit TAldraneMPU(std::shared_ptr<usb::UsbDriver> driver);
  ~TAldraneMPU();
  TAldraneMPU(const TAldraneMPU&) = delete;
  TAldraneMPU& operator=(const TAldraneMPU&) = delete;

  // ----- configurable properties -----
  bool Active() const { return FActive; }
  void SetActive(bool value);
  int DeviceVendorId() const { return FDeviceVendorId; }
  void SetDeviceVendorId(int value);
  int DeviceProductId() const { return FDeviceProductId; }
  void SetDeviceProductId(int value);
  std::uint32_t ControlMsgTxQueueLength() const { return FControlMsgTxQueueLength; }
  void SetControlMsgTxQueueLength(std::uint32_t value);
  std::uint32_t TxTimeout() const { return FTxTimeout; }
  void SetTxTimeout(std::uint32_t value);
  bool AutoReconnect() const { return FAutoReconnect; }
  void SetAutoReconnect(bool value);
  std::uint32_t AutoReconnectInterval() const { return FReconnectInterval; }
  void SetAutoReconnectInterval(std::uint32_t value);
  bool KeepSessionAlive() const { return FKeepSessionAlive; }
  void SetKeepSessionAlive(bool value);
  std::uint32_t KeepSessionAliveInterval() const { return FKeepSessionInterval; }
  void SetKeepSessionAliveInterval(std::uint32_t value);
  // Which of several attached units to open (serial number, bus path);
  // empty: the first one listed. Applies to later opens and reconnects.
  const TUnitSelector& UnitSelector() const { return FUnitSelector; }
  void SetUnitSelector(TUnitSelector value) { FUnitSelector = std::move(value); }

  // ----- read-only properties -----
  TMPUDeviceSpeed DeviceSpeed() const { return FConnection.DeviceSpeed(); }
  const QStringList& DeviceInfoStrings() const { return FConnection.DeviceInfoStrings(); }
  const TMPUHealthInfo& HealthInfo() const { return FHealthInfo; }
  std::uint32_t LastError() const { return FLastError; }
  TMPUConnectionStatus ConnectionStatus() const { return FConnectionStatus; }
  bool ConnectionLost() const { return FConnectionLost; }
  // A reconnect attempt is armed: the component retries the open by
  // itself. False after a loss with AutoReconnect off, or after an attempt
  // that failed for another reason than "not present": nothing retries.
  bool ReconnectPending() const { return FTimerDuty == TimerDuty::Reconnect; }
  // Changes with every open and every close: whoever asked the user about
  // the connection can tell afterwards whether it is still the same one.
  std::uint64_t ConnectionNumber() const { return FConnectionNumber; }
  // How the unit of the current (or the last) open is named: the identity
  // of its device list entry ("2-1.4 (serial MPU-0042)"); empty before.
  const QString& OpenedUnit() const { return FConnection.OpenedUnit(); }
  TMPUSessionStatus SessionStatus() const { return FSessionStatus; }
  std::int64_t SessionKey() const { return FSessionKey; }
  std::uint32_t FirmwareCount() const;
  TMPUFirmwareInfo FirmwareInfo(std::uint32_t index) const;
  const TMPUFirmwareInfoMsg& FirmwareInfoMsg() const { return FFirmwareInfo; }
  std::uint32_t TxControlMsgsQueued() const { return FConnection.QueuedFrames(); }
  std::uint16_t ConfigVersion() const { return FConfigVersion; }
  bool MassUpdateActive() const { return FMassUpdateActive; }
  const QString& DeviceManufacturer() const { return FConnection.DeviceManufacturer(); }
  const QString& DeviceDescription() const { return FConnection.DeviceDescription(); }
  const QString& DeviceSN() const { return FConnection.DeviceSN(); }
  const QString& DeviceService() const { return FConnection.DeviceService(); }
  std::uint32_t ControlPacketSize() const { return FConnection.ControlPacketSize(); }
  std::uint32_t DataPacketSize() const { return FConnection.DataPacketSize(); }
  std::uint32_t AuxPacketSize() const { return FConnection.AuxPacketSize(); }
  // The last metering block (0x80 in every byte after a reset).
  std::span<const std::int8_t, 256> MeteringData() const { return FConnection.MeteringData(); }
  int DriverVersionMajor() const { return FDriverMajor; }
  int DriverVersionMinor() const { return FDriverMinor; }
  int DriverVersionMicro() const { return FDriverMicro; }
  int DriverVersionNano() const { return FDriverNano; }
  QString DriverVersionAsString() const;
  // The driver's explanation of the last failed open (access rights, ...).
  const QString& LastOpenProblem() const { return FConnection.LastOpenProblem(); }

  // ----- consoles -----
  int ConsoleCount() const { return FConsoles.Count(); }
  TMPUConsole* Consoles(int index) const { return GetConsole(index); }
  int ConsoleMaxCount() const { return FConsoles.MaxCount(); }
  int StripCount() const { return FConsoles.StripCount(); }
  int StripMaxCount() const { return FConsoles.StripMaxCount(); }
  TMPUConsole* AddConsole(TMPU_CONSOLE_TYPE aConsoleType, TMPU_CONSOLE_INTERFACE aIntfType, std::uint32_t aPortNo,
                          TMPU_LOCATION_TYPE aLocation, std::uint32_t aStripCount, std::uint32_t aBrightness) {
    return FConsoles.Add(aConsoleType, aIntfType, aPortNo, aLocation, aStripCount, aBrightness);
  }
  bool RemoveConsole(TMPUConsole* aConsole) { return FConsoles.Remove(aConsole); }
  void ClearConsoleList() { FConsoles.Clear(); }
  TMPUConsole* GetConsole(int index) const { return FConsoles.Get(index); }
  bool CommitConsoleList();
  bool RequestConsoleList() { return QueueCommand(cmd::RequestConsoleList()); }
  bool SetConsoleBrightness(std::uint32_t aConsoleId, std::uint32_t aValue) {
    return QueueCommand(cmd::ConsoleBrightness(ClampTo<std::uint8_t>(aConsoleId), ClampTo<std::uint8_t>(aValue)));
  }

  // ----- firmware transfer state -----
  const TMPUFirmwareXferControl& FirmwareUploadControl() const { return FFirmware.Upload(); }
  const TMPUFirmwareXferControl& FirmwareDownloadControl() const { return FFirmware.Download(); }
  const TMPUFirmwareXferControl& FirmwareProgramControl() const { return FFirmware.Program(); }
  std::uint8_t FirmwareUploadId() const { return FirmwareUploadControl().FirmwareId; }
  std::uint8_t FirmwareUploadDeviceId() const { return FirmwareUploadControl().DeviceId; }
  std::uint8_t FirmwareUploadVerMajor() const { return FirmwareUploadControl().FirmwareMajor; }
  std::uint8_t FirmwareUploadVerMinor() const { return FirmwareUploadControl().FirmwareMinor; }
  std::uint16_t FirmwareUploadVerBuild() const { return FirmwareUploadControl().FirmwareBuild; }
  std::uint32_t FirmwareUploadBlockId() const { return FirmwareUploadControl().BlockId; }
  std::uint32_t FirmwareUploadBlockCount() const { return FirmwareUploadControl().BlockCount; }
  std::uint32_t FirmwareUploadSize() const { return FirmwareUploadControl().ImageSize; }
  std::span<const std::uint8_t> FirmwareUploadData() const { return FirmwareUploadControl().Buffer; }
  std::uint8_t FirmwareDownloadId() const { return FirmwareDownloadControl().FirmwareId; }
  std::uint8_t FirmwareDownloadDeviceId() const { return FirmwareDownloadControl().DeviceId; }
  std::uint32_t FirmwareDownloadBlockId() const { return FirmwareDownloadControl().BlockId; }
  std::uint32_t FirmwareDownloadBlockCount() const { return FirmwareDownloadControl().BlockCount; }
  std::uint8_t FirmwareProgramId() const { return FirmwareProgramControl().FirmwareId; }
  std::uint8_t FirmwareProgramDeviceId() const { return FirmwareProgramControl().DeviceId; }
  std::uint8_t FirmwareProgramVerMajor() const { return FirmwareProgramControl().FirmwareMajor; }
  std::uint8_t FirmwareProgramVerMinor() const { return FirmwareProgramControl().FirmwareMinor; }
  std::uint16_t FirmwareProgramVerBuild() const { return FirmwareProgramControl().FirmwareBuild; }
  std::uint32_t FirmwareProgramBlockCount() const { return FirmwareProgramControl().BlockCount; }
  std::uint32_t FirmwareProgramBlockId() const { return FirmwareProgramControl().BlockId; }
  // Programming was asked for and the unit has not answered its start yet.
  // The request cannot be taken back: an abort of the download it follows
  // is refused with MPU_ERR_PROGRAMMING_RUNNING meanwhile.
  bool FirmwareProgramRequested() const { return FFirmware.ProgramRequested(); }

  // ----- connection -----
  bool Connect();
  bool Disconnect();

  // ----- sending -----
  // Copies the 512-byte frame into the transmit queue.
  bool SendControlMessage(const TMPUCommandMsg& msg);
  // Writes DataPacketSize bytes of `packet` to the data OUT pipe at once.
  bool SendDataPacket(std::span<const std::uint8_t> packet);
  void PauseTxQueue(bool value) { FConnection.PauseTransmitter(value); }
  void PurgeTxQueue() { FConnection.PurgeTransmitter(); }

  // ----- requests -----
  // Each queues one command frame (false when it could not be queued).
  bool RequestInSourceParams(std::uint16_t aSourceId) { return QueueCommand(cmd::RequestInSourceParams(aSourceId)); }
  bool RequestInSourceProcessingParams(std::uint16_t aSourceId) {
    return QueueCommand(cmd::RequestInSourceProcessingParams(aSourceId));
  }
  bool RequestInSourceStripId(std::uint16_t aSourceId) { return QueueCommand(cmd::RequestInSourceStripId(aSourceId)); }
  bool RequestOutSourceParams(std::uint16_t aSourceId) { return QueueCommand(cmd::RequestOutSourceParams(aSourceId)); }
  bool SetPreviewMonitor(bool bActive) { return QueueCommand(cmd::CRMonitorPreview(bActive)); }
  bool RequestMixBusParams(std::uint16_t aBusId) { return QueueCommand(cmd::RequestMixBusParams(aBusId)); }
  bool SetMCSTally(std::uint8_t aTallyId, std::uint8_t aTallyMode) {
    return QueueCommand(cmd::MCSTally(aTallyId, aTallyMode));
  }
  bool RequestStripParams(std::uint16_t aStripId) { return QueueCommand(cmd::RequestStripParams(aStripId)); }
  bool RequestTalkbackConfig() { return QueueCommand(cmd::RequestTalkbackConfig()); }
  bool RequestOutSourceOTBStatus(std::uint16_t aSourceId) {
    return QueueCommand(cmd::RequestOTBStatus(OTBTarget::OutputSource, aSourceId));
  }
  bool RequestMixBusOTBStatus(std::uint16_t aBusId) {
    return QueueCommand(cmd::RequestOTBStatus(OTBTarget::MixBus, aBusId));
  }
  bool RequestMonitorOTBStatus(std::uint16_t aMonitorId) {
    return QueueCommand(cmd::RequestOTBStatus(OTBTarget::Monitor, aMonitorId));
  }
  bool RequestMixerStats() { return QueueCommand(cmd::RequestMixerStats()); }
  bool RequestMonitorParams() { return QueueCommand(cmd::RequestMonitorParams()); }
  bool RequestMonitorTBVolumeConfig(std::uint16_t aMonitorId) {
    return QueueCommand(cmd::RequestMonitorTBConfig(aMonitorId));
  }
  bool RequestMixerProperties() { return QueueCommand(cmd::RequestMixerSettings()); }
  bool RequestGPInputCircuitParams(std::uint16_t aCircuitId) { return QueueCommand(cmd::RequestGPIConfig(aCircuitId)); }
  bool RequestGPOutputCircuitParams(std::uint16_t aCircuitId) {
    return QueueCommand(cmd::RequestGPOConfig(aCircuitId));
  }
  bool RequestSoftFunctionInStatus(std::uint16_t aFuncId) {
    return QueueCommand(cmd::RequestSoftFunctionInStatus(aFuncId));
  }
  bool RequestSoftFunctionOutStatus(std::uint16_t aFuncId) {
    return QueueCommand(cmd::RequestSoftFunctionOutStatus(aFuncId));
  }
  bool RequestFirmwareVersions() { return QueueCommand(cmd::RequestFirmwareInfo()); }
  bool RequestHealthStatus() { return QueueCommand(cmd::RequestHealthInfo()); }
  bool SendMarker(std::uint32_t aId, std::uint32_t aParam1, std::uint32_t aParam2) {
    return QueueCommand(cmd::Marker(aId, aParam1, aParam2));
  }
  bool RequestConfigInfo() { return QueueCommand(cmd::ConfigStore(kConfigReportVersion)); }
  bool RequestBoardTag(std::uint8_t aBoardId, std::uint8_t aDeviceId) {
    return QueueCommand(cmd::BoardTagRead(aBoardId, aDeviceId));
  }
  // Texts are UTF-16; each is cut to its field and stored as ISO 8859-1.
  bool SetBoardTag(std::uint32_t aBoardId, std::uint32_t aDeviceId, std::u16string_view aSerialNumber,
                   std::u16string_view aRevision, std::u16string_view aBatch, std::u16string_view aManufacturer,
                   std::u16string_view aQualityControl, const TMPUTimestampTag& aTested);
  // Reports failures through LastError only; the result is always false.
  bool RequestAudioBoardDirectRead(std::uint16_t aStartAddress, std::uint32_t aCount);

  // ----- session, mass update, configuration -----
  bool BeginSession(std::int64_t aKey = 0);
  bool RenewSession();
  bool EndSession();
  bool MassUpdate(bool bActive, bool bSilent);
  bool RewriteConfig(bool bRestoreDefault);

  // ----- firmware -----
  bool RequestFirmwareUpload(std::uint32_t aFirmwareId, std::uint32_t aSourceId, TMPUDataChecksumType aCheckSumType) {
    return FFirmware.RequestUpload(aFirmwareId, aSourceId, aCheckSumType);
  }
  bool RequestFirmwareDownload(std::uint32_t aDeviceId, std::uint32_t aFirmwareId, std::uint32_t aSourceId,
                               TMPUDataChecksumType aCheckSumType, std::uint16_t aVersionMajor,
                               std::uint16_t aVersionMinor, std::uint16_t aVersionBuild,
                               std::span<const std::uint8_t> image) {
    return FFirmware.RequestDownload(aDeviceId, aFirmwareId, aSourceId, aCheckSumType, aVersionMajor, aVersionMinor,
                                     aVersionBuild, image);
  }
  // Reports failures through LastError only; the result is always false.
  bool RequestFirmwareProgramming(std::uint32_t aFirmwareId, std::uint32_t aDeviceId, std::uint32_t aSourceId) {
    return FFirmware.RequestProgramming(aFirmwareId, aDeviceId, aSourceId);
  }
  bool AbortFirmwareUpload() { return FFirmware.AbortUpload(); }
  bool AbortFirmwareDownload() { return FFirmware.AbortDownload(); }
  // The firmware list entry of `aFirmwareId` (and device), if the unit reported it.
  bool GetFirmwareInfo(std::uint8_t aFirmwareId, std::uint8_t aDeviceId, TMPUFirmwareInfo& out) const;

  // ----- events -----
  TNotifyEvent OnBeforeOpen;
  TConnectEvent OnConnect;
  TConnectionStatusEvent OnConnectionStatusChange;
  TSessionStatusEvent OnSessionStatusChange;
  TNotifyEvent OnFirmwareUploadBegin;
  TNotifyEvent OnFirmwareUploadEnd;
  TNotifyEvent OnFirmwareDownloadBegin;
  TNotifyEvent OnFirmwareDownloadEnd;
  TNotifyEvent OnFirmwareProgramBegin;
  TNotifyEvent OnFirmwareProgramErase;
  TNotifyEvent OnFirmwareProgramEnd;
  TBlockEvent OnFirmwareUploadProgress;
  TBlockEvent OnFirmwareDownloadProgress;
  TBlockEvent OnFirmwareProgramProgress;
  TErrorEvent OnFirmwareTransferError;
  TErrorEvent OnFirmwareProgramError;
  TABMessageEvent OnReceiveReadAudioBoardMessage;
  TBoardTagEvent OnReceiveBoardTagInfo;
  TResponseEvent OnReceiveSourceMessage;
  TResponseEvent OnReceiveMixerMessage;
  TMeteringEvent OnMeteringData;
  THealthEvent OnHealthInfo;
  TBoolEvent OnMassUpdateChange;
  TConfigEvent OnConfigInfo;
  TNotifyEvent OnConsoleListChange;
  TConsoleEvent OnConsoleBrightnessChange;
  TNotifyEvent OnReceiveFirmwaresInfo;
  // The connection was lost while the unit programmed (or was asked to
  // program) a firmware, so its outcome was never reported: raised once the
  // unit is connected again, after its firmware list arrived (FirmwareInfo
  // tells the version it now runs).
  TFirmwareEvent OnFirmwareProgramInterrupted;
  // ReconnectPending changed.
  TBoolEvent OnReconnectPendingChange;
  // Every control frame of an open connection, as it arrived, before it is
  // routed to the events above (for tools that show raw answers).
  TResponseEvent OnReceiveResponse;

  // Lines worth showing in the trace log that no other event carries (a
  // refused handshake, the reason an open failed).
  std::function<void(TAldraneMPU&, const QString& Text)> OnLogMessage;

  // Receives what an event handler threw where nothing else catches it
  // (received frames, timer ticks); without a handler it goes to qWarning.
  std::function<void(TAldraneMPU&, const char* what)> OnHandlerException;

  // The capture tap of every packet on the unit's pipes (off until its
  // reader switches it on). It lives as long as the component or its last
  // reader.
  const std::shared_ptr<TFrameTap>& FrameTap() const { return FConnection.FrameTap(); }

  // Waits (bounded) until every pipe thread of earlier connections has
  // ended; true when none runs.
  bool WaitForPipeThreads(int milliseconds) {
    return FConnection.WaitForPipeThreads(std::chrono::milliseconds(milliseconds));
  }

 private:
  // Lifecycle and connection.
  void ResetState();
  bool OpenDevice();
  bool OpenSequence();
  void CloseDevice();
  void SetConnectionStatus(TMPUConnectionStatus s);
  void HandleControlFrame(TMPUResponseMsg& frame);
  void HandleHandshakeAnswer(const TMPUResponseMsg& frame);
  void OnRxError();
  void ReportHandlerException(const char* what);
  void Log(const QString& text);
  // 0 when requests may go to the unit, else the LastError code that says why not.
  std::uint32_t ConnectionProblem() const;
  enum class TimerDuty { None, Reconnect, KeepAlive };
  void StartReconnectTimer(bool on);
  void ReconnectTimerTick();
  void ReportReconnectPending();
  void ReportInterruptedProgramming();
  void TimerTick();
  // Every request frame goes this way.
  bool QueueCommand(const TMPUCommandMsg& frame) { return SendControlMessage(frame); }

  // Routing of what the unit answers.
  void RouteResponse(TMPUResponseMsg& frame);
  void HandleSessionAnswer(const TMPUResponseMsg& frame);
  void RebuildConsoleList(const TMPUResponseMsg& frame);
  void RaiseFirmwareEvent(TMPUFirmwareEvent event, std::uint32_t value);

  // Session.
  void SetSessionStatus(TMPUSessionStatus s);
  void StartKeepAliveTimer(bool on);
  bool QueueSessionFrame(bool active, std::int64_t key) { return QueueCommand(cmd::Session(active, key)); }

  TMPUConnection FConnection;
  TMPUFirmwareEngine FFirmware;
  TMPUConsoleList FConsoles;
  bool FActive = false;
  std::uint32_t FLastError = 0;
  int FDeviceVendorId = kDefaultVendorId;
  TUnitSelector FUnitSelector;
  int FDeviceProductId = kDefaultProductId;
  int FDriverMajor = 0, FDriverMinor = 0, FDriverMicro = 0, FDriverNano = 0;
  TMPUFirmwareInfoMsg FFirmwareInfo{};
  TMPUHealthInfo FHealthInfo{};
  std::uint16_t FConfigVersion = 0;
  std::uint32_t FControlMsgTxQueueLength = 1024;
  std::uint32_t FTxTimeout = 20000;
  std::unique_ptr<QTimer> FTimer;
  TimerDuty FTimerDuty = TimerDuty::None;
  bool FConnectionLost = false;
  TMPUConnectionStatus FConnectionStatus = csClosed;
  TMPUSessionStatus FSessionStatus = ssLoggedOff;
  std::int64_t FSessionKey = 0;
  bool FAutoReconnect = true;
  std::uint32_t FReconnectInterval = 10;
  bool FKeepSessionAlive = true;
  std::uint32_t FKeepSessionInterval = 10;
  bool FMassUpdateActive = false;

  // Event handlers may re-enter the component (Disconnect, a nested event
  // loop in which the cable is pulled or a reconnect runs). Every close
  // and every successful open starts a new connection number, so that code
  // that raised an event can tell whether the connection it was working on
  // still exists. Not reset by ResetState.
  std::uint64_t FConnectionNumber = 0;
  bool FClosing = false;  // CloseDevice is running
  bool FReportedReconnectPending =
      false;  // ReconnectPending as OnReconnectPendingChange last told it
};

}  // namespace mpu
