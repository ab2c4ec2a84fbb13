// TAldraneIPCServer: the IPC server for local client applications (on-air
// and scheduling programs).
//
// It listens on a pipe (TSRAsyncPipeServer), keeps one TAldraneServerClient
// per logged-on client, answers the registry requests (log-on, log-off,
// metering, key group and health subscriptions, shared inputs), publishes
// the meters in shared memory with a window message per block, and sits in
// front of six events of the device component: it does its own work for the
// clients first (connection status, metering, relays of the unit's reports,
// health messages) and then calls the handler that was installed before it.
//
// Everything runs on the thread that created it (the UI thread, which runs
// a Qt event loop), the thread of the device component too.
#pragma once

#include <QString>
#include <QTimer>

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "device/aldrane_mpu.h"
#include "ipc/aldrane_ipc_server_types.h"
#include "ipc/aldrane_server_client.h"
#include "ipc/shared_metering.h"
#include "ipc/sr_async_ipc.h"

namespace mpu::ipc {

// The names the main window's server uses (kIPCServerPipeName and
// kIPCMeteringMapName); tests give their own. The pipe is a socket file in
// the tool's place (an absolute name: that path), the shared meters a file
// beside it (see MeteringPath).
struct TIPCServerNames {
  QString PipeName = QString::fromLatin1(kIPCServerPipeName);
  std::string MeteringMapName = kIPCMeteringMapName;
};

// LastServerError after a failed Start.
inline constexpr int kIPCServerErrMapping = -1;  // the shared memory object
inline constexpr int kIPCServerErrView = -2;     // mapping it (no longer raised: it is not mapped)
inline constexpr int kIPCServerErrPipe = -3;     // the pipe name is taken or cannot be bound

// Shared inputs are source ids 21..62; the holder table covers 0..64.
inline constexpr std::size_t kVestrelInputSlots = 65;

// Connections the server takes at once; more are refused (and logged once
// per burst) when every one has a logged-on client, else the oldest one
// without gives way.
inline constexpr std::size_t kIPCServerMaxConnections = 256;
// Connections without a logged-on client that one process may hold, and
// the longest message such a connection may send (a log-on is 56 bytes).
inline constexpr std::size_t kIPCUnclaimedPerProcess = 8;
inline constexpr std::uint64_t kIPCUnclaimedMessageLimit = 64 * 1024;
// A connection that has no logged-on client for this long (since it was
// made, or since its last client logged off) is closed.
inline constexpr std::chrono::milliseconds kIPCLogOnTimeout{10000};

// How long a record preset start waits for the unit's confirmation (the
// echo of its marker) before it is answered with an error.
inline constexpr std::chrono::milliseconds kRecordPresetAnswerTimeout{2000};

class TAldraneIPCServer {
 public:
  using TNotifyEvent = std::function<void(TAldraneIPCServer& Sender)>;
  using TAldraneServerClientNotifyEvent = std::function<void(
      TAldraneIPCServer& Sender, TAldraneServerClient& Client, std::int32_t P1, std::int32_t P2)>;
  using TAldraneServerClientsHealthNotifyEvent =
      std::function<void(TAldraneIPCServer& Sender, TAldraneServerMixerHealthMsg& TxMsg)>;
  using TLogEvent = std::function<void(TAldraneIPCServer& Sender, const QString& Text)>;
  // The host decides whether a record preset request goes on (and may
  // change the client's RecordPresetInfo: FSendSourceId, a negative FStatus
  // as the answer's error code).
  using TAldraneServerRecordPresetEvent =
      std::function<void(TAldraneIPCServer& Sender, TAldraneServerClient& Client, bool& CanContinue)>;
  using TAldraneServerSoftMenuRequestEvent =
      std::function<void(TAldraneIPCServer& Sender, TAldraneServerClient& Client, std::int32_t GroupId,
                         std::int32_t MenuId, std::int32_t ButtonCount)>;
  using TAldraneServerRemoteProcedureEvent = std::function<void(
      TAldraneIPCServer& Sender, TAldraneServerClient& Client, std::int32_t ProcedureId, std::int32_t Param1,
      std::int32_t Param2, std::int32_t Param3, std::int32_t Param4, const QString& StrParam1)>;
  using TAldraneServerSetMonitorSourceEvent = std::function<void(
      TAldraneIPCServer& Sender, TAldraneServerClient& Client, std::uint8_t Monitor, std::uint8_t SendSource)>;
  using TAldraneServerAliasInSourceControlEvent =
      std::function<void(TAldraneIPCServer& Sender, TAldraneServerClient& Client, const QString& AliasName,
                         bool Active, bool& CanContinue)>;
  using TAldraneServerChannelMenuRequestEvent =
      std::function<void(TAldraneIPCServer& Sender, TAldraneServerClient& Client, std::int32_t GroupId,
                         std::int32_t MenuId, std::int32_t ButtonCount, std::uint32_t ChannelId)>;
  using TAldraneServerDelayFunctionEvent =
      std::function<void(TAldraneIPCServer& Sender, TAldraneServerClient& Client,
                         TAldraneServerDelayFunction aFunctionId, std::int32_t Value)>;

  // Stopped, status pcsClosed, health broadcasts enabled.
  explicit TAldraneIPCServer(TAldraneMPU* aMixer);
  // Stop(2000) when running.
  ~TAldraneIPCServer();
  TAldraneIPCServer(const TAldraneIPCServer&) = delete;
  TAldraneIPCServer& operator=(const TAldraneIPCServer&) = delete;

  // Binds the pipe, creates the shared memory (every byte 0x80), takes over
  // the device events and starts listening. False when already running, or
  // when the pipe or the shared memory cannot be had (LastServerError
  // tells which); nothing is left changed then.
  bool Start();
  // Tells every logged-on client that the server stops (32-byte shutdown
  // frame, after dropping what was queued for it) and waits until those
  // frames are written, at most aWaitTime milliseconds; gives the device
  // events back, removes the shared memory and ends every connection (each
  // client is removed as at its disconnection).
  void Stop(int aWaitTime);
  bool Running() const { return FRunning; }

  int LastServerError() const { return FLastServerError; }
  TAldraneServerConnectionStatus MixerConnectionStatus() const { return FServerConnectionStatus; }
  bool EnableHealthStatusBroadcasts() const { return FEnableHealthStatusBroadcasts; }
  void SetEnableHealthStatusBroadcasts(bool value) { FEnableHealthStatusBroadcasts = value; }

  // The pipe and shared memory names (changed only while stopped).
  const TIPCServerNames& Names() const { return FNames; }
  bool SetNames(const TIPCServerNames& names);

  // Who may use the server besides its own user and root: the members of
  // this group, which also gets read access to the shared memory (mode
  // 0640 instead of 0600), and the place becomes the shared one (0710,
  // owned by the group). Changed only while stopped; false then, for a
  // group name that does not exist, or for a group this process is not in
  // (it could not give its files to it: the program's --ipc-allow-group),
  // each with a log line.
  std::optional<gid_t> AllowedGroup() const { return FAllowedGroup; }
  bool SetAllowedGroup(std::optional<gid_t> Group);
  bool SetAllowedGroup(const QString& GroupName);

  // How long a connection may stay without a logged-on client
  // (kIPCLogOnTimeout unless changed).
  std::chrono::milliseconds LogOnTimeout() const { return FLogOnTimeout; }
  void SetLogOnTimeout(std::chrono::milliseconds Timeout) { FLogOnTimeout = Timeout; }

  TSRAsyncPipeServer& PipeServer() { return *FIPCServer; }
  const TSharedMeteringMap& MeteringMap() const { return FMeteringMap; }
  TAldraneMPU* Mixer() const { return FMixer; }

  // ----- registry -----
  std::size_t ClientCount() const { return FServerClientList.size(); }
  // The Index-th logged-on client in log-on order; nullptr when out of range.
  TAldraneServerClient* GetClient(std::size_t Index) const;
  TAldraneServerClient* Clients(std::size_t Index) const { return GetClient(Index); }
  // The first logged-on client of the pipe (nullptr for pipe 0 or none).
  TAldraneServerClient* FindClient(HPIPE Pipe) const;
  TAldraneServerClient* MenuKeysClient() const { return FMenuKeysClient; }
  TAldraneServerClient* PreviewKeysClient() const { return FPreviewKeysClient; }
  // The pipe holding a shared input, 0 when free or out of range.
  HPIPE VestrelInputHolder(std::uint32_t SourceId) const;

  // ----- frames -----
  // Writes the first PayloadLen + 32 bytes of the frame to the client's
  // pipe when the client is not null and the pipe server is active.
  bool SendMessage(TAldraneServerClient* aClient, const TAldraneIPCServerMsg& aMsg);

  // The pipe server's OnPipeMessage: the frame checks, then the dispatch.
  // Nothing a request handler throws gets past it: the failure is logged
  // and a request that has an answer is answered IPC_ERR_HOST_FAILURE.
  void HandlePipeMessage(TSRAsyncPipeServer& Sender, HPIPE Pipe, TByteStream& Stream);

  // ----- events (all on the creating thread) -----
  TNotifyEvent OnClientListChanged;
  TAldraneServerClientNotifyEvent OnClientLogOn;
  TAldraneServerClientNotifyEvent OnClientLogOff;
  // P1: 1 acquired, 0 released.
  TAldraneServerClientNotifyEvent OnMenuKeysAquired;
  TAldraneServerClientNotifyEvent OnPreviewKeysAquired;
  // P1: the request's value (0 at removal).
  TAldraneServerClientNotifyEvent OnLiveLogStatus;
  // P1: 1 on, 0 off.
  TAldraneServerClientNotifyEvent OnDTXModeChange;
  // Requests the host handles (P1 = P2 = 0).
  TAldraneServerClientNotifyEvent OnLoadMixerPreset;
  TAldraneServerClientNotifyEvent OnEditSourceProperties;
  TAldraneServerClientNotifyEvent OnAssignSource;
  TAldraneServerClientNotifyEvent OnEditMonitor;
  TAldraneServerRecordPresetEvent OnRecordPreset;
  // The host answers soft-menu and channel-menu requests itself (opcode
  // IPC_MSG_ENTER_SOFT_MENU, through SendMessage).
  TAldraneServerSoftMenuRequestEvent OnEnterSoftMenu;
  TAldraneServerSoftMenuRequestEvent OnExitSoftMenu;
  TAldraneServerChannelMenuRequestEvent OnChannelMenu;
  TAldraneServerRemoteProcedureEvent OnExecuteRemoteProcedure;
  // Monitor 0..7 (TAldraneServerMonitorId), a send source of the send
  // source list or 0.
  TAldraneServerSetMonitorSourceEvent OnSetMonitorSendSource;
  TAldraneServerAliasInSourceControlEvent OnAliasInSourceControl;
  TAldraneServerDelayFunctionEvent OnDelayFunctionControl;
  // The host completes the environment and power fields of every health
  // message.
  TAldraneServerClientsHealthNotifyEvent OnClientsHealthNotification;
  // Lines for the trace log (clients that fail, names that are taken);
  // without a handler they go to qWarning.
  TLogEvent OnLogMessage;

 private:
  // One checked request frame from a pipe, by opcode. Opcodes this server
  // does not handle are ignored.
  void DispatchRequest(HPIPE Pipe, const TAldraneIPCServerMsg& Msg);
  // A request whose handling threw: logged, and answered with `ErrorCode`
  // when the request has an answer and none was written yet.
  void RequestFailed(HPIPE Pipe, const TAldraneIPCServerMsg& Msg, const QString& What, std::int32_t ErrorCode);
  void AnswerFailure(HPIPE Pipe, const TAldraneIPCServerMsg& Msg, std::int32_t ErrorCode);
  // Calls a host event; false, with a log line, when the handler threw.
  template <class Event, class... Args>
  bool Invoke(const char* Name, const Event& Handler, Args&&... args);

  // The two key groups: the menu keys (tallies 0..3) and the preview keys
  // (tallies 4..10).
  struct TKeyGroup {
    std::uint32_t SetupOpcode;
    std::uint8_t FirstKey, LastKey;
    std::uint32_t WindowMessage;
    TAldraneServerClient* TAldraneIPCServer::*Holder;
    std::uint32_t TAldraneServerClient::*Handle;
    std::uint32_t TAldraneServerClient::*NotificationType;
    TAldraneServerClientNotifyEvent TAldraneIPCServer::*Event;
  };
  static const TKeyGroup kMenuKeys;
  static const TKeyGroup kPreviewKeys;
  static const TKeyGroup* KeyGroupOf(std::uint8_t KeyId);

  // Requests (aldrane_ipc_server.cpp).
  void LogOn(HPIPE Pipe, const TAldraneIPCServerMsg& Msg);
  void LogOff(HPIPE Pipe);
  void MeteringSetup(HPIPE Pipe, const TAldraneIPCServerMsg& Msg);
  void KeysSetup(const TKeyGroup& Group, HPIPE Pipe, const TAldraneIPCServerMsg& Msg);
  void HealthSetup(HPIPE Pipe, const TAldraneIPCServerMsg& Msg);
  void InsourceAcquire(HPIPE Pipe, const TAldraneIPCServerMsg& Msg);
  void ReleaseKeyGroup(const TKeyGroup& Group, TAldraneServerClient& Client);
  void ReleaseVestrelInput(TAldraneServerClient& Client, TAldraneServerVestrelInput* Input);
  // Removal at log-off and disconnection, releasing everything it holds.
  void RemoveClient(TAldraneServerClient* Client);
  void PipeConnected(HPIPE Pipe);
  void PipeDisconnected(HPIPE Pipe);
  // The pipe has no logged-on client from now on: it is closed unless one
  // logs on within the log-on time-out.
  void StartLogOnTimeout(HPIPE Pipe);
  void LogOnTimeouts();
  void ArmLogOnTimer();
  void PipeError(HPIPE Pipe, TPipeContext Context, int ErrorCode);
  void SendHealthMessage(const std::vector<TAldraneServerClient*>& Recipients);
  bool WriteFrame(HPIPE Pipe, const TAldraneIPCServerMsg& Msg);
  bool MixerOpen() const;
  void SendSourceMode(std::uint8_t SourceId, std::uint8_t Mode);
  void Log(const QString& Text);
  void Raise(const TAldraneServerClientNotifyEvent& Event, TAldraneServerClient& Client,
             std::int32_t P1);

  // Requests turned into unit commands or handed to the host
  // (aldrane_ipc_dispatch.cpp).
  void RequestStripId(const TAldraneIPCServerMsg& Msg);
  void SetPreview(HPIPE Pipe, const TAldraneIPCServerMsg& Msg);
  void SetTally(HPIPE Pipe, const TAldraneIPCServerMsg& Msg);
  void LiveLog(HPIPE Pipe, const TAldraneIPCServerMsg& Msg);
  void DTXMode(HPIPE Pipe, const TAldraneIPCServerMsg& Msg);
  void RecordPreset(HPIPE Pipe, const TAldraneIPCServerMsg& Msg);
  void AliasControl(HPIPE Pipe, const TAldraneIPCServerMsg& Msg);
  void DelayFunction(HPIPE Pipe, const TAldraneIPCServerMsg& Msg);
  void InSourceControl(HPIPE Pipe, const TAldraneIPCServerMsg& Msg);
  void HostRequest(HPIPE Pipe, const TAldraneIPCServerMsg& Msg);
  void SetMonitorSendSource(HPIPE Pipe, const TAldraneIPCServerMsg& Msg);
  void ChannelMenu(HPIPE Pipe, const TAldraneIPCServerMsg& Msg);
  void SoftMenu(HPIPE Pipe, const TAldraneIPCServerMsg& Msg);
  void RemoteProcedure(HPIPE Pipe, const TAldraneIPCServerMsg& Msg);
  // A request value outside its range: logged, nothing sent.
  void Refuse(HPIPE Pipe, const TAldraneIPCServerMsg& Msg, const QString& Why);
  // Answers every pending record preset whose time ran out, and sets the
  // timer for the next one.
  void RecordPresetTimeouts();
  void ArmRecordPresetTimer();
  // Answers the client's waiting record preset start with an error (the
  // link closed: IPC_ERR_MPU_NOT_OPEN, else IPC_ERR_MPU_NO_ANSWER).
  void AnswerUnconfirmed(TAldraneServerClient& Client, const QString& Why);
  // One command of the server's own, in FMixerCmdMsg: Revision 1,
  // PayloadLen the record's size.
  // The frame into FMixerCmdMsg, then queued to the unit.
  void SendMixerCommand(const TMPUCommandMsg& Frame);

  // Device events (aldrane_ipc_forwarding.cpp).
  void TakeOverDeviceEvents();
  void GiveBackDeviceEvents();
  void MixerConnectionStatusChange(TAldraneMPU& Sender, TMPUConnectionStatus Status);
  void MixerSessionStatusChange(TAldraneMPU& Sender, TMPUSessionStatus Status);
  void MixerMeteringData(TAldraneMPU& Sender, std::span<const std::int8_t, 256> Data, int Size);
  void MixerSourceMessage(TAldraneMPU& Sender, const TMPUResponseMsg& Msg);
  void MixerMixerMessage(TAldraneMPU& Sender, const TMPUResponseMsg& Msg);
  void MixerHealthInfo(TAldraneMPU& Sender, const TMPUHealthInfo& Data);
  void SetServerConnectionStatus(TAldraneServerConnectionStatus Status);
  void SendToAll(const TAldraneIPCServerMsg& Msg);
  void ResendVestrelInputs();
  // True when the report was for one client only and is not passed on.
  bool RelaySourceReport(const TMPUResponseMsg& Msg);
  bool RelayMixerReport(const TMPUResponseMsg& Msg);
  bool RelayKeyEvent(std::uint8_t KeyId, std::uint8_t State);
  bool RelayRecordPresetMarker(const TMPUMarkerMessage& Marker);

  TAldraneMPU* FMixer;
  TIPCServerNames FNames;
  int FLastServerError = 0;
  bool FRunning = false;
  TAldraneServerConnectionStatus FServerConnectionStatus = pcsClosed;
  bool FEnableHealthStatusBroadcasts = true;
  TMPUCommandMsg FMixerCmdMsg;

  std::vector<std::unique_ptr<TAldraneServerClient>> FServerClientList;
  std::vector<TAldraneServerClient*> FMeteringClientList;
  std::vector<TAldraneServerClient*> FHealthStatusClientList;
  TAldraneServerClient* FMenuKeysClient = nullptr;
  TAldraneServerClient* FPreviewKeysClient = nullptr;
  std::array<HPIPE, kVestrelInputSlots> FVestrelClientInputs{};
  TSharedMeteringMap FMeteringMap;
  std::vector<std::uint32_t> FMeteringHandles;  // reused for every block
  // The request being dispatched, and how many frames went back to its pipe
  // meanwhile (so that a failure is answered only when nothing was).
  HPIPE FRequestPipe = 0;
  std::size_t FRequestFramesWritten = 0;
  QTimer FRecordPresetTimer;
  std::optional<gid_t> FAllowedGroup;
  std::chrono::milliseconds FLogOnTimeout = kIPCLogOnTimeout;
  // Pipes without a logged-on client, and since when.
  std::unordered_map<HPIPE, std::chrono::steady_clock::time_point> FUnclaimedPipes;
  QTimer FLogOnTimer;
  // A connection closed for the time-out was logged; no more until a
  // client logs on.
  bool FLogOnTimeoutLogged = false;

  TAldraneMPU::TConnectionStatusEvent FNextConnectionStatusChangeHandler;
  TAldraneMPU::TSessionStatusEvent FNextSessionStatusChangeHandler;
  TAldraneMPU::TMeteringEvent FNextMeteringDataHandler;
  TAldraneMPU::TResponseEvent FNextSourceMessageHandler;
  TAldraneMPU::TResponseEvent FNextMixerMessageHandler;
  TAldraneMPU::THealthEvent FNextMixerHealthHandler;

  // Last, so that it goes first: its handlers point into this object.
  std::unique_ptr<TSRAsyncPipeServer> FIPCServer;
};

template <class Event, class... Args>
bool TAldraneIPCServer::Invoke(const char* Name, const Event& Handler, Args&&... args) {
  if (!Handler) return true;
  QString what;
  try {
    Handler(*this, std::forward<Args>(args)...);
    return true;
  } catch (const std::exception& e) {
    what = QString::fromUtf8(e.what());
  } catch (...) {
    what = QStringLiteral("unknown exception");
  }
  Log(QStringLiteral("IPC server: the host's %1 handler failed: %2").arg(QString::fromLatin1(Name), what));
  return false;
}

}  // namespace mpu::ipc
