/*
 * Runs the local pipe server that clients of the unit log on to. Start wires the pipe callbacks,
 * opens the shared metering block next to the pipe and takes over the device's events; Stop tells
 * each client, gives the events back and closes everything. Each pipe message is read and
 * dispatched as one request, with FRequestPipe and a frame count tracking the pipe being served.
 * Logged-on clients live in FServerClientList, and the metering, health, key-group and
 * shared-input subscriptions point into it, which is why RemoveClient clears them all before a
 * client is destroyed. Pipes that have not logged on are timed out by one single-shot timer set to
 * the earliest deadline.
 */
#include "ipc/aldrane_ipc_server.h"

#include <QtGlobal>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "ipc/ipc_place.h"
#include "protocol/commands.h"
#include "protocol/frames.h"

namespace mpu::ipc {

namespace {

constexpr std::uint16_t kNotifySetupLen = TAldraneServerNotifySetupMsg::kSize;

// Modes accepted for a shared input by source range: LINE1..13 1..3,
// USB1..8 1..4, PC1..8 1 only, EXT MON, AES and AoIP any mode of the source
// mode enumeration (never a value the unit does not know).
bool InputModeAccepted(std::uint32_t source, std::uint32_t mode) {
  if (source >= 21 && source <= 33) return mode >= 1 && mode <= 3;
  if (source >= 35 && source <= 42) return mode >= 1 && mode <= 4;
  if (source >= 55 && source <= 62) return mode == 1;
  // InsourceAcquire has already limited the source to 21..62 before this check.
  return mode <= MPU_ISRC_MODE_VESTREL;
}

}  // namespace

// Describes one key group as data: setup opcode, first and last key id, the window message to
// post, and then member pointers to the server's holder slot, the client's handle and
// notification-type fields, and the event raised on acquire or release. KeysSetup,
// ReleaseKeyGroup, RelayKeyEvent and RemoveClient handle any group through these pointers.
const TAldraneIPCServer::TKeyGroup TAldraneIPCServer::kMenuKeys = {
    IPC_MSG_MENU_KEYS_SETUP,
    MPU_MCSTALLY_RED,
    MPU_MCSTALLY_BLUE,
    WM_IPC_MENU_KEY,
    &TAldraneIPCServer::FMenuKeysClient,
    &TAldraneServerClient::MenuKeysHandle,
    &TAldraneServerClient::MenuKeysNotificationType,
    &TAldraneIPCServer::OnMenuKeysAquired};

// Same layout for the preview keys. KeyGroupOf returns the first group whose range matches, so
// overlapping ranges would send keys to the menu group.
const TAldraneIPCServer::TKeyGroup TAldraneIPCServer::kPreviewKeys = {
    IPC_MSG_PREVIEW_KEYS_SETUP,
    MPU_MCSTALLY_INTRO,
    MPU_MCSTALLY_PLAY,
    WM_IPC_PREVIEW_KEY,
    &TAldraneIPCServer::FPreviewKeysClient,
    &TAldraneServerClient::PreviewKeysHandle,
    &TAldraneServerClient::PreviewKeysNotificationType,
    &TAldraneIPCServer::OnPreviewKeysAquired};

// Linear scan over both groups. nullptr for a key no group covers, which RelayKeyEvent leaves to
// the host.
const TAldraneIPCServer::TKeyGroup* TAldraneIPCServer::KeyGroupOf(std::uint8_t KeyId) {
  for (const TKeyGroup* group : {&kMenuKeys, &kPreviewKeys})
    if (KeyId >= group->FirstKey && KeyId <= group->LastKey) return group;
  return nullptr;
}

TAldraneIPCServer::TAldraneIPCServer(TAldraneMPU* aMixer)
    : FMixer(aMixer), FIPCServer(TSRAsyncPipeServer::CreateUnowned()) {
  // Both timers are single-shot. LogOnTimeouts re-arms the log-on timer for the next deadline
  // rather than letting it fire periodically.
  FRecordPresetTimer.setSingleShot(true);
  QObject::connect(&FRecordPresetTimer, &QTimer::timeout, [this] { RecordPresetTimeouts(); });
  FLogOnTimer.setSingleShot(true);
  QObject::connect(&FLogOnTimer, &QTimer::timeout, [this] { LogOnTimeouts(); });
}

TAldraneIPCServer::~TAldraneIPCServer() {
  // A running server is stopped first, so the device handlers, whose lambdas capture this, are
  // given back. Clients get up to 2000 ms for their shutdown frame.
  if (FRunning) Stop(2000);
}

bool TAldraneIPCServer::SetNames(const TIPCServerNames& names) {
  // Names and the group can change only while stopped, because Start reads them once.
  if (FRunning) return false;
  FNames = names;
  return true;
}

bool TAldraneIPCServer::SetAllowedGroup(std::optional<gid_t> Group) {
  if (FRunning) return false;
  // A group the current user is not in is refused with a log line, and the setting is left
  // unchanged.
  if (Group && !CanGiveToGroup(*Group)) {
    Log(QStringLiteral("IPC server: this user is not a member of group %1, so it cannot let that group in")
            .arg(*Group));
    return false;
  }
  FAllowedGroup = Group;
  return true;
}

bool TAldraneIPCServer::SetAllowedGroup(const QString& GroupName) {
  // The name is resolved first. The id overload then applies its own checks, including the refusal
  // while running.
  const std::optional<gid_t> group = LookUpGroup(GroupName.toStdString());
  if (!group) {
    Log(QStringLiteral("IPC server: there is no group \"%1\"").arg(GroupName));
    return false;
  }
  return SetAllowedGroup(group);
}

// ---------------------------------------------------------------------------
// Start and stop

bool TAldraneIPCServer::Start() {
  // Cleared on each attempt. The early false return below leaves it 0, while later failures set a
  // code.
  FLastServerError = 0;
  if (FMixer == nullptr || !FIPCServer || FRunning || FIPCServer->Active()) return false;

  // The pipe first: whoever holds the pipe name owns the shared memory name
  // too, so a second server never touches the first one's meters.
  FIPCServer->SetMaxClients(kIPCServerMaxConnections);
  // All limits and callbacks are set before activation, so the first connection already sees them.
  FIPCServer->SetUnclaimedLimits(kIPCUnclaimedPerProcess, kIPCUnclaimedMessageLimit);
  FIPCServer->SetAllowedGroup(FAllowedGroup);
  FIPCServer->SetOnPipeConnect([this](TSRAsyncPipeServer&, HPIPE pipe) { PipeConnected(pipe); });
  FIPCServer->SetOnPipeDisconnect([this](TSRAsyncPipeServer&, HPIPE pipe) { PipeDisconnected(pipe); });
  FIPCServer->SetOnPipeMessage([this](TSRAsyncPipeServer& sender, HPIPE pipe, TByteStream& stream) {
    HandlePipeMessage(sender, pipe, stream);
  });
  FIPCServer->SetOnPipeError([this](TSRAsyncPipeServer&, HPIPE pipe, TPipeContext context, int error) {
    PipeError(pipe, context, error);
  });
  try {
    FIPCServer->SetPipeName(FNames.PipeName);
    FIPCServer->SetActive(true);
  } catch (const std::exception& e) {
    // A failure to name or activate the pipe becomes kIPCServerErrPipe. The device events are not
    // taken yet, so nothing needs undoing.
    FLastServerError = kIPCServerErrPipe;
    Log(QStringLiteral("IPC server not started: pipe \"%1\": %2").arg(FNames.PipeName, QString::fromUtf8(e.what())));
    return false;
  }

  const std::string meters = MeteringPath(FNames.MeteringMapName, FolderOf(FIPCServer->PipePath()));
  // Never in the place of the pipe's own file.
  const int mapped = meters == FIPCServer->PipePath() ? (errno = EEXIST, -1) : FMeteringMap.Open(meters, FAllowedGroup);
  if (mapped != 0) {
    // errno is read at once, before SetActive or Log can change it.
    const int error = errno;
    FLastServerError = mapped;
    // The pipe is closed again, so a failed start leaves no listener behind.
    FIPCServer->SetActive(false);
    Log(QStringLiteral("IPC server not started: shared memory \"%1\": %2")
            .arg(QString::fromStdString(meters), QString::fromUtf8(std::strerror(error))));
    return false;
  }

  // The events are taken only after both the pipe and the map are up, so a failed start never
  // changes the device handlers.
  TakeOverDeviceEvents();
  // The server runs: clients that log on now learn the unit's state, not
  // "server closed".
  FServerConnectionStatus = pcsConnected;
  // For example, a link that is open and logged on starts at pcsMPUSession. An open link without a
  // session starts at pcsMPUConnected, and otherwise the status stays pcsConnected.
  if (FMixer->ConnectionStatus() == csOpened)
    FServerConnectionStatus = FMixer->SessionStatus() == ssLoggedOn ? pcsMPUSession : pcsMPUConnected;
  FRunning = true;
  return true;
}

void TAldraneIPCServer::Stop(int aWaitTime) {
  if (!FRunning) return;
  FServerConnectionStatus = pcsDisconnecting;

  if (FIPCServer->ClientCount() > 0) {
    TAldraneIPCServerMsg shutdown = MakeServerMessage(IPC_MSG_SERVER_SHUTDOWN);
    std::vector<HPIPE> pipes;
    for (const auto& client : FServerClientList) {
      FIPCServer->FlushWriteQueue(client->PipeHandle());
      // Only pipes whose shutdown frame was accepted are waited for.
      if (WriteFrame(client->PipeHandle(), shutdown)) pipes.push_back(client->PipeHandle());
    }
    // Only as long as the frames take to leave, never the whole allowance
    // when they are out.
    if (!pipes.empty())
      FIPCServer->WaitForWritten(pipes, std::chrono::milliseconds(std::max(aWaitTime, 0)));
  }

  // Cleanup runs before the pipe server goes inactive. The disconnections that follow still clear
  // the registry through PipeDisconnected.
  GiveBackDeviceEvents();
  FRecordPresetTimer.stop();
  FLogOnTimer.stop();
  FUnclaimedPipes.clear();
  FMeteringMap.Close();
  FServerConnectionStatus = pcsClosed;
  FRunning = false;
  FIPCServer->SetActive(false);  // each disconnection removes its clients
}

// ---------------------------------------------------------------------------
// Registry

TAldraneServerClient* TAldraneIPCServer::GetClient(std::size_t Index) const {
  // An index past the end gives nullptr.
  return Index < FServerClientList.size() ? FServerClientList[Index].get() : nullptr;
}

TAldraneServerClient* TAldraneIPCServer::FindClient(HPIPE Pipe) const {
  // A pipe of 0 stands for no pipe and never matches a client.
  if (Pipe == 0) return nullptr;
  for (const auto& client : FServerClientList)
    if (client->PipeHandle() == Pipe) return client.get();
  return nullptr;
}

HPIPE TAldraneIPCServer::VestrelInputHolder(std::uint32_t SourceId) const {
  // A source id past the table gives 0, the same as an unheld source.
  return SourceId < FVestrelClientInputs.size() ? FVestrelClientInputs[SourceId] : 0;
}

bool TAldraneIPCServer::SendMessage(TAldraneServerClient* aClient, const TAldraneIPCServerMsg& aMsg) {
  // Refuses a null client and an inactive pipe server. WriteFrame itself checks neither.
  if (aClient == nullptr || !FIPCServer->Active()) return false;
  return WriteFrame(aClient->PipeHandle(), aMsg);
}

bool TAldraneIPCServer::WriteFrame(HPIPE Pipe, const TAldraneIPCServerMsg& Msg) {
  // Frames to the pipe of the request being handled are counted; HandlePipeMessage resets the
  // count for each request.
  if (Pipe == FRequestPipe) ++FRequestFramesWritten;
  // A failed write (the pipe is gone) is ignored: the pipe server removes
  // the client when its thread ends.
  return FIPCServer->Write(Pipe, Msg.WireBytes());
}

void TAldraneIPCServer::SendMixerCommand(const TMPUCommandMsg& Frame) {
  // The frame is kept in FMixerCmdMsg, which holds the last command sent.
  FMixerCmdMsg = Frame;
  FMixer->SendControlMessage(FMixerCmdMsg);
}

bool TAldraneIPCServer::MixerOpen() const { return FMixer != nullptr && FMixer->ConnectionStatus() == csOpened; }

void TAldraneIPCServer::SendSourceMode(std::uint8_t SourceId, std::uint8_t Mode) {
  SendMixerCommand(cmd::InSourceSourceMode(SourceId, Mode));
}

void TAldraneIPCServer::Log(const QString& Text) {
  // Without a log handler, the text goes to Qt's warning output.
  if (OnLogMessage)
    OnLogMessage(*this, Text);
  else
    qWarning("%s", qPrintable(Text));
}

void TAldraneIPCServer::Raise(const TAldraneServerClientNotifyEvent& Event, TAldraneServerClient& Client,
                              std::int32_t P1) {
  // A notification that fails changes nothing of what the server does.
  Invoke("notification", Event, Client, P1, 0);
}

// A stream that does not read as a server message is dropped without an answer.
void TAldraneIPCServer::HandlePipeMessage(TSRAsyncPipeServer&, HPIPE Pipe, TByteStream& Stream) {
  const auto msg = ReadServerMessage(Stream);
  if (!msg) return;
  // Requests come one at a time, but a handler may run an event loop: keep
  // the outer request's bookkeeping.
  const HPIPE outerPipe = FRequestPipe;
  const std::size_t outerWritten = FRequestFramesWritten;
  FRequestPipe = Pipe;
  FRequestFramesWritten = 0;
  // Any exception from a handler becomes IPC_ERR_HOST_FAILURE for that request, so one bad request
  // does not leave this method by an exception.
  try {
    DispatchRequest(Pipe, *msg);
  } catch (const std::exception& e) {
    RequestFailed(Pipe, *msg, QString::fromUtf8(e.what()), IPC_ERR_HOST_FAILURE);
  } catch (...) {
    RequestFailed(Pipe, *msg, QStringLiteral("unknown exception"), IPC_ERR_HOST_FAILURE);
  }
  FRequestPipe = outerPipe;
  FRequestFramesWritten = outerWritten;
}

void TAldraneIPCServer::DispatchRequest(HPIPE Pipe, const TAldraneIPCServerMsg& Msg) {
  switch (Msg.Opcode()) {
    case IPC_MSG_LOGON: LogOn(Pipe, Msg); return;
    case IPC_MSG_LOGOFF: LogOff(Pipe); return;
    case IPC_MSG_METERING_SETUP: MeteringSetup(Pipe, Msg); return;
    case IPC_MSG_MENU_KEYS_SETUP: KeysSetup(kMenuKeys, Pipe, Msg); return;
    case IPC_MSG_PREVIEW_KEYS_SETUP: KeysSetup(kPreviewKeys, Pipe, Msg); return;
    case IPC_MSG_HEALTH_SETUP: HealthSetup(Pipe, Msg); return;
    case IPC_MSG_INSOURCE_ACQUIRE: InsourceAcquire(Pipe, Msg); return;
    // These three only ask the unit for data when the link is open and write no answer here. Stats
    // and monitor params reach clients later as broadcast reports.
    case IPC_MSG_MIXER_STATS:
      if (MixerOpen()) FMixer->RequestMixerStats();
      return;
    case IPC_MSG_CR_MONITOR_PARAMS:
      if (MixerOpen()) FMixer->RequestMonitorParams();
      return;
    case IPC_MSG_REQUEST_ONAIR_STATUS:
      if (MixerOpen()) FMixer->RequestSoftFunctionInStatus(MPU_SOFTFUNC_CTA_ONAIR);
      return;
    case IPC_MSG_REQUEST_STRIP_ID: RequestStripId(Msg); return;
    case IPC_MSG_SET_PREVIEW: SetPreview(Pipe, Msg); return;
    case IPC_MSG_SET_TALLY: SetTally(Pipe, Msg); return;
    case IPC_MSG_LIVE_LOG: LiveLog(Pipe, Msg); return;
    case IPC_MSG_DTX_MODE: DTXMode(Pipe, Msg); return;
    case IPC_MSG_RECORD_PRESET: RecordPreset(Pipe, Msg); return;
    case IPC_MSG_ALIAS_CONTROL: AliasControl(Pipe, Msg); return;
    case IPC_MSG_DELAY_FUNCTION: DelayFunction(Pipe, Msg); return;
    case IPC_MSG_INSOURCE_ON:
    case IPC_MSG_INSOURCE_PFL:
    case IPC_MSG_INSOURCE_FADER:
    case IPC_MSG_INSOURCE_GAIN_TRIM:
    case IPC_MSG_INSOURCE_PAN: InSourceControl(Pipe, Msg); return;
    case IPC_MSG_LOAD_MIXER_PRESET:
    case IPC_MSG_EDIT_SOURCE_PROPERTIES:
    case IPC_MSG_ASSIGN_SOURCE:
    case IPC_MSG_EDIT_MONITOR: HostRequest(Pipe, Msg); return;
    case IPC_MSG_SET_MONITOR_SEND_SOURCE: SetMonitorSendSource(Pipe, Msg); return;
    case IPC_MSG_CHANNEL_MENU: ChannelMenu(Pipe, Msg); return;
    case IPC_MSG_ENTER_SOFT_MENU:
    case IPC_MSG_EXIT_SOFT_MENU: SoftMenu(Pipe, Msg); return;
    case IPC_MSG_REMOTE_PROCEDURE: RemoteProcedure(Pipe, Msg); return;
    default: return;  // not a request of this server
  }
}

// Allows one client per pair of client type and broadcast id across all pipes. One pipe may log on
// several clients, and PipeDisconnected removes them together. The answer is written in every
// case, with an error code on refusal.
void TAldraneIPCServer::LogOn(HPIPE Pipe, const TAldraneIPCServerMsg& Msg) {
  const auto request = Msg.View<TAldraneServerLogOnOffMsg>();
  TAldraneIPCServerMsg answer =
      MakeServerMessage(IPC_MSG_LOGON, LogOnOffAnswer(request.ClientType, request.BroadcastId));

  TAldraneServerClient* client = nullptr;
  if (request.BroadcastId != 1 && request.BroadcastId != 2) {
    answer.SetErrorCode(IPC_ERR_BROADCAST_ID);
  } else if (request.ClientType >= kClientTypeCount) {
    answer.SetErrorCode(IPC_ERR_CLIENT_TYPE);
  } else if (std::any_of(FServerClientList.begin(), FServerClientList.end(), [&](const auto& c) {
               return c->ClientType() == request.ClientType && c->BroadcastId() == request.BroadcastId;
             })) {
    answer.SetErrorCode(IPC_ERR_ALREADY_LOGGED_ON);
  } else {
    try {
      FServerClientList.push_back(std::make_unique<TAldraneServerClient>(
          static_cast<TAldraneServerClientType>(request.ClientType), request.BroadcastId,
          request.MultiStudioMode != 0, request.AppHandle, Pipe));
      client = FServerClientList.back().get();
    } catch (const std::bad_alloc&) {
      answer.SetErrorCode(IPC_ERR_CLIENT_CREATE);
    }
    if (client != nullptr && OnClientListChanged) OnClientListChanged(*this);
  }

  WriteFrame(Pipe, answer);
  if (client == nullptr) return;
  FIPCServer->Claim(Pipe);
  // Leaving the unclaimed map ends this pipe's log-on deadline.
  FUnclaimedPipes.erase(Pipe);
  // Re-enables the single timeout log line, as its text promises.
  FLogOnTimeoutLogged = false;
  // The new client learns the current status at once instead of waiting for the next change.
  WriteFrame(Pipe, MakeServerMessage(IPC_MSG_CONNECTION_STATUS,
                                     TAldraneServerConnectionMsg{FServerConnectionStatus}));
  Raise(OnClientLogOn, *client, 0);
}

void TAldraneIPCServer::LogOff(HPIPE Pipe) {
  TAldraneServerClient* client = FindClient(Pipe);
  if (client == nullptr) return;
  // Built before RemoveClient destroys the client it reads from.
  const TAldraneServerLogOnOffMsg record = LogOnOffAnswer(client->ClientType(), client->BroadcastId());
  RemoveClient(client);
  // Only a pipe with no client left goes back to unclaimed and gets a fresh log-on deadline.
  if (FindClient(Pipe) == nullptr) {
    FIPCServer->Claim(Pipe, false);
    StartLogOnTimeout(Pipe);
  }
  // The answer goes to the pipe, so it is written even though the client is already gone.
  WriteFrame(Pipe, MakeServerMessage(IPC_MSG_LOGOFF, record));
}

void TAldraneIPCServer::MeteringSetup(HPIPE Pipe, const TAldraneIPCServerMsg& Msg) {
  const auto setup = Msg.View<TAldraneServerNotifySetupMsg>();
  TAldraneIPCServerMsg answer = MakeServerMessage(IPC_MSG_METERING_SETUP, setup);
  TAldraneServerClient* client = FindClient(Pipe);
  if (client == nullptr) {
    answer.SetErrorCode(IPC_ERR_NOT_LOGGED_ON);
  } else if (setup.NotificationType == IPC_NOTIFY_NONE) {
    std::erase(FMeteringClientList, client);
    client->MeteringNotificationType = IPC_NOTIFY_NONE;
    client->MeteringHandle = 0;
    return;
  } else if (setup.NotificationType == IPC_NOTIFY_WINDOW_MESSAGE) {
    client->MeteringHandle = setup.Handle;
    client->MeteringNotificationType = setup.NotificationType;
    // A repeated setup only updates the handle; the client is listed once.
    if (std::find(FMeteringClientList.begin(), FMeteringClientList.end(), client) == FMeteringClientList.end())
      FMeteringClientList.push_back(client);
  } else {
    answer.SetErrorCode(IPC_ERR_NOTIFICATION_TYPE);
  }
  WriteFrame(Pipe, answer);
}

void TAldraneIPCServer::KeysSetup(const TKeyGroup& Group, HPIPE Pipe, const TAldraneIPCServerMsg& Msg) {
  const auto setup = Msg.View<TAldraneServerNotifySetupMsg>();
  TAldraneIPCServerMsg answer = MakeServerMessage(Group.SetupOpcode, setup);
  TAldraneServerClient* client = FindClient(Pipe);
  TAldraneServerClient*& holder = this->*Group.Holder;
  if (client == nullptr) {
    answer.SetErrorCode(IPC_ERR_NOT_LOGGED_ON);
  } else if (setup.NotificationType == IPC_NOTIFY_WINDOW_MESSAGE ||
             setup.NotificationType == IPC_NOTIFY_PIPE_MESSAGE) {
    client->*Group.Handle = setup.Handle;
    client->*Group.NotificationType = setup.NotificationType;
    holder = client;  // a previous holder is replaced without being told
    // P1 is 1 on acquire here and 0 on release in ReleaseKeyGroup.
    Raise(this->*Group.Event, *client, 1);
  } else if (setup.NotificationType == IPC_NOTIFY_NONE) {
    if (holder == client) {
      client->*Group.Handle = 0;
      client->*Group.NotificationType = IPC_NOTIFY_NONE;
      ReleaseKeyGroup(Group, *client);
      // A release by the holder sends no answer frame.
      return;
    }
    // Not the holder: nothing changes, the answer says so with error 0.
  } else {
    answer.SetErrorCode(IPC_ERR_NOTIFICATION_TYPE);
  }
  WriteFrame(Pipe, answer);
}

void TAldraneIPCServer::ReleaseKeyGroup(const TKeyGroup& Group, TAldraneServerClient& Client) {
  this->*Group.Holder = nullptr;
  // While the link is open, every key of the group is set to MPU_TALLY_OFF, from FirstKey through
  // LastKey inclusive. The loop counter is unsigned so that a LastKey of 255 cannot wrap it.
  if (MixerOpen())
    for (unsigned id = Group.FirstKey; id <= Group.LastKey; ++id)
      FMixer->SetMCSTally(static_cast<std::uint8_t>(id), MPU_TALLY_OFF);
  Raise(this->*Group.Event, Client, 0);
}

void TAldraneIPCServer::HealthSetup(HPIPE Pipe, const TAldraneIPCServerMsg& Msg) {
  const auto setup = Msg.View<TAldraneServerNotifySetupMsg>();
  TAldraneServerClient* client = FindClient(Pipe);
  // A caller that is not logged on, or an unknown type, is ignored without an answer.
  if (client == nullptr) return;
  if (setup.NotificationType == IPC_NOTIFY_NONE) {
    std::erase(FHealthStatusClientList, client);
    client->HealthNotifications = false;
  } else if (setup.NotificationType == IPC_NOTIFY_PIPE_MESSAGE) {
    client->HealthNotifications = true;
    if (std::find(FHealthStatusClientList.begin(), FHealthStatusClientList.end(), client) ==
        FHealthStatusClientList.end())
      FHealthStatusClientList.push_back(client);
    // A new subscriber gets the current health at once, not only at the next broadcast.
    SendHealthMessage({client});
  }
}

void TAldraneIPCServer::SendHealthMessage(const std::vector<TAldraneServerClient*>& Recipients) {
  TAldraneServerMixerHealthMsg health;
  // A unit that reports more firmwares than kMaxFirmwares fills only the first kMaxFirmwares
  // entries.
  const std::uint32_t count =
      std::min<std::uint32_t>(FMixer->FirmwareCount(), TAldraneServerMixerHealthMsg::kMaxFirmwares);
  health.FirmwareCount = count;
  for (std::uint32_t i = 0; i < count; ++i) health.Firmwares[i] = FMixer->FirmwareInfo(i);
  health.USBAudioInstalled = FMixer->HealthInfo().XMOS_ModId;
  health.MIC58Installded = FMixer->HealthInfo().AB_Present != 0 ? 1 : 0;
  // The host hook runs before the frame is built from the record.
  if (OnClientsHealthNotification) OnClientsHealthNotification(*this, health);
  const TAldraneIPCServerMsg msg = MakeServerMessage(IPC_MSG_MIXER_HEALTH, health);
  for (TAldraneServerClient* client : Recipients)
    if (client->HealthNotifications) SendMessage(client, msg);
}

void TAldraneIPCServer::InsourceAcquire(HPIPE Pipe, const TAldraneIPCServerMsg& Msg) {
  const auto request = Msg.View<TAldraneServerInsourceAquireMsg>();
  // A source outside 21..62 is ignored without an answer.
  if (request.SourceId < 21 || request.SourceId > 62) return;
  TAldraneServerClient* client = FindClient(Pipe);
  if (client == nullptr) return;
  TAldraneServerInsourceAquireMsg record;
  record.SourceId = request.SourceId;
  record.Mode = request.Mode;
  TAldraneIPCServerMsg answer = MakeServerMessage(IPC_MSG_INSOURCE_ACQUIRE, record);
  // The mode is checked before any state changes, so a refused request leaves the holdings as they
  // were.
  if (!InputModeAccepted(request.SourceId, request.Mode)) {
    answer.SetErrorCode(IPC_ERR_INPUT_MODE);
    WriteFrame(Pipe, answer);
    return;
  }
  const auto source = static_cast<std::uint8_t>(request.SourceId);
  const auto mode = static_cast<TMPU_INSOURCE_MODE>(request.Mode);

  // A source this client already holds: MPU_ISRC_MODE_SYSTEM releases it without an answer, the
  // same mode is ignored without an answer, and any other mode is switched and answered.
  if (TAldraneServerVestrelInput* held = client->FindVestrelInput(source)) {
    if (mode == MPU_ISRC_MODE_SYSTEM) {
      ReleaseVestrelInput(*client, held);
      return;
    }
    if (mode == held->FMode) return;
    held->FMode = mode;
    if (MixerOpen()) SendSourceMode(source, mode);
    WriteFrame(Pipe, answer);
    return;
  }
  // A source held by another pipe is refused with IPC_ERR_INPUT_IN_USE.
  if (FVestrelClientInputs[source] != 0) {
    answer.SetErrorCode(IPC_ERR_INPUT_IN_USE);
    WriteFrame(Pipe, answer);
    return;
  }
  client->AddVestrelInput(source, mode);
  FVestrelClientInputs[source] = Pipe;
  // When the link is closed, ResendVestrelInputs sends the mode once it opens.
  if (MixerOpen()) SendSourceMode(source, mode);
  WriteFrame(Pipe, answer);
}

void TAldraneIPCServer::ReleaseVestrelInput(TAldraneServerClient& Client, TAldraneServerVestrelInput* Input) {
  const std::uint8_t source = Input->FSourceId;
  // The unit is set back to normal only when the link is open and the mode was something else.
  if (MixerOpen() && Input->FMode != MPU_ISRC_MODE_NORMAL) SendSourceMode(source, MPU_ISRC_MODE_NORMAL);
  if (source < FVestrelClientInputs.size()) FVestrelClientInputs[source] = 0;
  // Input's fields are read before this call removes the record.
  Client.RemoveVestrelInput(Input);
}

// Ends every role the client has. It raises the host events in a fixed order: log-off, live log,
// DTX, then key releases. It then drops the client from both subscriber lists and frees its inputs
// before destroying it, so no list keeps a pointer to a freed client.
void TAldraneIPCServer::RemoveClient(TAldraneServerClient* Client) {
  Raise(OnClientLogOff, *Client, 0);
  if (Client->LiveLogAquired) {
    Client->LiveLogAquired = false;
    Raise(OnLiveLogStatus, *Client, 0);
  }
  if (Client->DTXMode) {
    Client->DTXMode = false;
    Raise(OnDTXModeChange, *Client, 0);
  }
  for (const TKeyGroup* group : {&kMenuKeys, &kPreviewKeys})
    if (this->*group->Holder == Client) ReleaseKeyGroup(*group, *Client);
  std::erase(FMeteringClientList, Client);
  std::erase(FHealthStatusClientList, Client);
  // Releases from the last input down, so each removal leaves the indexes still to come unchanged.
  while (Client->VestrelInputCount() > 0)
    ReleaseVestrelInput(*Client, Client->GetVestrelInput(Client->VestrelInputCount() - 1));
  // Destroys the client object; Client must not be used after this.
  std::erase_if(FServerClientList, [Client](const auto& c) { return c.get() == Client; });
  if (OnClientListChanged) OnClientListChanged(*this);
}

void TAldraneIPCServer::PipeConnected(HPIPE Pipe) { StartLogOnTimeout(Pipe); }

// A pipe that closes before logging on leaves the timeout map here.
void TAldraneIPCServer::PipeDisconnected(HPIPE Pipe) {
  FUnclaimedPipes.erase(Pipe);
  // Every client the pipe logged on goes, not only the first.
  while (TAldraneServerClient* client = FindClient(Pipe)) RemoveClient(client);
}

void TAldraneIPCServer::StartLogOnTimeout(HPIPE Pipe) {
  // A reconnect or log-off restarts the deadline from now.
  FUnclaimedPipes[Pipe] = std::chrono::steady_clock::now();
  ArmLogOnTimer();
}

void TAldraneIPCServer::LogOnTimeouts() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<HPIPE> overdue;
  // Overdue pipes are collected first and erased afterwards, because erasing from the map while
  // looping over it would invalidate the loop.
  for (const auto& [pipe, since] : FUnclaimedPipes)
    if (now - since >= FLogOnTimeout) overdue.push_back(pipe);
  for (const HPIPE pipe : overdue) {
    FUnclaimedPipes.erase(pipe);
    FIPCServer->Disconnect(pipe);
  }
  // At most one line is logged until a client logs on again.
  if (!overdue.empty() && !FLogOnTimeoutLogged) {
    FLogOnTimeoutLogged = true;
    Log(QStringLiteral("IPC server closed a connection that did not log on within %1 ms "
                       "(more are logged once a client has logged on)")
            .arg(FLogOnTimeout.count()));
  }
  ArmLogOnTimer();
}

// Example: with a 5000 ms timeout and the oldest pipe 3200.4 ms old, left rounds up to 1800 ms.
// Rounding up keeps the timer from firing just short of the deadline and finding nothing overdue.
// A deadline already past gives 0.
void TAldraneIPCServer::ArmLogOnTimer() {
  if (FUnclaimedPipes.empty()) {
    FLogOnTimer.stop();
    return;
  }
  auto first = std::chrono::steady_clock::time_point::max();
  for (const auto& [pipe, since] : FUnclaimedPipes) first = std::min(first, since);
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(first + FLogOnTimeout - std::chrono::steady_clock::now());
  FLogOnTimer.start(std::max(left, std::chrono::milliseconds(0)));
}

void TAldraneIPCServer::PipeError(HPIPE Pipe, TPipeContext Context, int ErrorCode) {
  // Shifting by 20 rounds down to whole MiB, so a limit of 3 MiB plus a few bytes prints as 3.
  const auto mib = [](std::uint64_t bytes) { return QString::number(bytes >> 20); };
  QString text;
  switch (ErrorCode) {
    case ENOBUFS:
      text = QStringLiteral("IPC client on pipe %1 does not read its messages: more than %2 MiB queued, "
                            "disconnected")
                 .arg(Pipe)
                 .arg(mib(FIPCServer->WriteQueueLimit()));
      break;
    case EDQUOT:
      text = QStringLiteral("IPC client on pipe %1 disconnected: the messages queued for all clients passed "
                            "%2 MiB together (logged once until they are down to half)")
                 .arg(Pipe)
                 .arg(mib(FIPCServer->TotalWriteQueueLimit()));
      break;
    case ENOSPC:
      text = QStringLiteral("IPC client on pipe %1 disconnected: the unfinished long messages of all clients "
                            "passed %2 MiB together (logged once until they are down to half)")
                 .arg(Pipe)
                 .arg(mib(FIPCServer->LongMessageLimit()));
      break;
    case EMSGSIZE:
      text = QStringLiteral("IPC client on pipe %1 disconnected: it sent a message over %2 MiB, or over %3 KiB "
                            "before it logged on")
                 .arg(Pipe)
                 .arg(mib(FIPCServer->MaxMessageSize()))
                 .arg(kIPCUnclaimedMessageLimit >> 10);
      break;
    case EUSERS:
      // pcWorker marks an unclaimed connection that was dropped for a newer one. Any other context
      // is a refusal at the listener.
      text = Context == pcWorker
                 ? QStringLiteral("IPC server: a connection that had not logged on gave way to a newer one, all %1 "
                                  "were taken (logged again once a client has logged on)")
                       .arg(FIPCServer->MaxClients())
                 : QStringLiteral("IPC server refused a connection: it serves at most %1 at once, and at most %2 "
                                  "without a logged-on client per process (refusals are logged again once a "
                                  "connection was taken)")
                       .arg(FIPCServer->MaxClients())
                       .arg(kIPCUnclaimedPerProcess);
      break;
    case EACCES: {
      const TPipePeer peer = FIPCServer->LastRefusedPeer().value_or(TPipePeer{});
      const QString group = FAllowedGroup ? QStringLiteral(", group %1").arg(*FAllowedGroup) : QString();
      text = QStringLiteral("IPC server refused a connection of user %1 (process %2): only user %3, root%4 "
                            "may connect (refusals are logged again once a connection was taken)")
                 .arg(static_cast<qint64>(static_cast<std::int32_t>(peer.Uid)))
                 .arg(peer.Pid)
                 .arg(::geteuid())
                 .arg(group);
      break;
    }
    default:
      // Codes without their own text name the side that failed and the system's text for the code.
      text = QStringLiteral("IPC %1 error on pipe %2: %3")
                 .arg(Context == pcListener ? QStringLiteral("listener") : QStringLiteral("client"))
                 .arg(Pipe)
                 .arg(QString::fromUtf8(std::strerror(ErrorCode)));
  }
  Log(text);
}

}  // namespace mpu::ipc
