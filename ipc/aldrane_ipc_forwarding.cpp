// The server in front of the device component: its handlers of six device
// events, the connection status clients see, metering publication, health
// broadcasts and the relays of the unit's reports to the clients.
#include <algorithm>

#include "ipc/aldrane_ipc_server.h"
#include "platform/window_message.h"
#include "protocol/id_tables.h"

namespace mpu::ipc {

namespace {

// A monitor source record: the source id and its label (ids below 162;
// empty otherwise).
TAldraneServerMonitorSource MonitorSource(std::uint16_t id) {
  TAldraneServerMonitorSource source;
  source.Id = id;
  if (id < kSourceLabelCount) {
    const std::string_view label = MPU_SOURCE_LABELS[id];
    // Each byte of the label becomes one UTF-16 unit as it stands; no multi-byte decoding is done.
    SetWideText(source.Name, std::u16string(label.begin(), label.end()));
  }
  return source;
}

// Packs a monitor id and the source that feeds it. RelayMixerReport passes a report's Value as
// that source, so the clients get the source's label along with its id.
TAldraneIPCServerMsg MonitorMessage(std::uint32_t opcode, std::uint32_t id, std::uint16_t sendSource) {
  return MakeServerMessage(opcode, TAldraneServerMonitorMsg{id, MonitorSource(sendSource)});
}

// One record serves the on-status, strip, preview and key-event relays: a control id and a signed
// value. Preview sends id 0.
TAldraneIPCServerMsg ControlMessage(std::uint32_t opcode, std::uint32_t controlId, std::int32_t value) {
  return MakeServerMessage(opcode, TAldraneServerControlMsg{controlId, value});
}

// Shared inputs whose virtual controls go to their holder only.
bool HasVirtualControls(std::uint16_t source) {
  // RelaySourceReport leaves a virtual-control report for any other source to the next handler,
  // even when some pipe holds that source.
  return (source >= 35 && source <= 42) || (source >= 55 && source <= 62);
}

}  // namespace

// Saves the six handlers the device held and installs this server's own in their place. Each
// server handler calls the saved one, so the host's chain keeps working. The lambdas capture this,
// so GiveBackDeviceEvents must run before the server goes away; Stop does that.
void TAldraneIPCServer::TakeOverDeviceEvents() {
  FNextConnectionStatusChangeHandler = FMixer->OnConnectionStatusChange;
  FNextSessionStatusChangeHandler = FMixer->OnSessionStatusChange;
  FNextMeteringDataHandler = FMixer->OnMeteringData;
  FNextSourceMessageHandler = FMixer->OnReceiveSourceMessage;
  FNextMixerMessageHandler = FMixer->OnReceiveMixerMessage;
  FNextMixerHealthHandler = FMixer->OnHealthInfo;
  FMixer->OnConnectionStatusChange = [this](TAldraneMPU& s, TMPUConnectionStatus v) {
    MixerConnectionStatusChange(s, v);
  };
  FMixer->OnSessionStatusChange = [this](TAldraneMPU& s, TMPUSessionStatus v) { MixerSessionStatusChange(s, v); };
  FMixer->OnMeteringData = [this](TAldraneMPU& s, std::span<const std::int8_t, 256> d, int n) {
    MixerMeteringData(s, d, n);
  };
  FMixer->OnReceiveSourceMessage = [this](TAldraneMPU& s, const TMPUResponseMsg& m) { MixerSourceMessage(s, m); };
  FMixer->OnReceiveMixerMessage = [this](TAldraneMPU& s, const TMPUResponseMsg& m) { MixerMixerMessage(s, m); };
  FMixer->OnHealthInfo = [this](TAldraneMPU& s, const TMPUHealthInfo& h) { MixerHealthInfo(s, h); };
}

// Puts the saved handlers back. Assigning nullptr afterwards empties the saved slots whatever
// state the move left them in, so a stray later call forwards to nothing.
void TAldraneIPCServer::GiveBackDeviceEvents() {
  FMixer->OnConnectionStatusChange = std::move(FNextConnectionStatusChangeHandler);
  FMixer->OnSessionStatusChange = std::move(FNextSessionStatusChangeHandler);
  FMixer->OnMeteringData = std::move(FNextMeteringDataHandler);
  FMixer->OnReceiveSourceMessage = std::move(FNextSourceMessageHandler);
  FMixer->OnReceiveMixerMessage = std::move(FNextMixerMessageHandler);
  FMixer->OnHealthInfo = std::move(FNextMixerHealthHandler);
  FNextConnectionStatusChangeHandler = nullptr;
  FNextSessionStatusChangeHandler = nullptr;
  FNextMeteringDataHandler = nullptr;
  FNextSourceMessageHandler = nullptr;
  FNextMixerMessageHandler = nullptr;
  FNextMixerHealthHandler = nullptr;
}

// Writes to every logged-on client in registry order. A failed write to one client is not reported
// and does not stop the others.
void TAldraneIPCServer::SendToAll(const TAldraneIPCServerMsg& Msg) {
  for (const auto& client : FServerClientList) SendMessage(client.get(), Msg);
}

void TAldraneIPCServer::SetServerConnectionStatus(TAldraneServerConnectionStatus Status) {
  // LogOn sends this stored value to each new client, so it is updated before the broadcast.
  FServerConnectionStatus = Status;
  SendToAll(MakeServerMessage(IPC_MSG_CONNECTION_STATUS, TAldraneServerConnectionMsg{Status}));
}

// Replays every held input with its mode. InsourceAcquire only sends a mode while the link is
// open, so a mode acquired while the link was closed reaches the unit only through this.
void TAldraneIPCServer::ResendVestrelInputs() {
  for (const auto& client : FServerClientList)
    for (std::size_t i = 0; i < client->VestrelInputCount(); ++i) {
      const TAldraneServerVestrelInput* input = client->GetVestrelInput(i);
      SendSourceMode(input->FSourceId, input->FMode);
    }
}

void TAldraneIPCServer::MixerConnectionStatusChange(TAldraneMPU& Sender, TMPUConnectionStatus Status) {
  switch (Status) {
    case csClosed:
      FMeteringMap.Reset();  // no meters while the link is closed
      // A close drops clients back to pcsConnected: the server is up but the unit is gone. The
      // check keeps a repeated close from broadcasting again.
      if (FServerConnectionStatus != pcsConnected) SetServerConnectionStatus(pcsConnected);
      break;
    case csOpening:
      break;
    case csOpened:
      // The check makes the resend happen once per opening, not on every repeated csOpened.
      if (FServerConnectionStatus != pcsMPUConnected) {
        SetServerConnectionStatus(pcsMPUConnected);
        // The unit learns again which inputs the clients hold.
        ResendVestrelInputs();
      }
      break;
  }
  // The host's handler runs after the clients have been updated.
  if (FNextConnectionStatusChangeHandler) FNextConnectionStatusChangeHandler(Sender, Status);
}

void TAldraneIPCServer::MixerSessionStatusChange(TAldraneMPU& Sender, TMPUSessionStatus Status) {
  if (Status == ssLoggedOn) {
    // The comparison relies on the order of the status enumeration. For example, pcsMPUConnected
    // rises to pcsMPUSession, and pcsMPUSession itself does not broadcast again.
    if (FServerConnectionStatus < pcsMPUSession) SetServerConnectionStatus(pcsMPUSession);
  } else if (FServerConnectionStatus == pcsMPUSession) {
    SetServerConnectionStatus(pcsMPUConnected);
  }
  if (FNextSessionStatusChangeHandler) FNextSessionStatusChangeHandler(Sender, Status);
}

void TAldraneIPCServer::MixerMeteringData(TAldraneMPU& Sender, std::span<const std::int8_t, 256> Data, int Size) {
  // Nothing is published while the shared block is not mapped. The wake-up list is rebuilt for
  // each frame from the current window-message subscribers, so a client removed since the last
  // frame is not woken.
  if (FMeteringMap.Mapped()) {
    FMeteringHandles.clear();
    for (const TAldraneServerClient* client : FMeteringClientList)
      if (client->MeteringNotificationType == IPC_NOTIFY_WINDOW_MESSAGE)
        FMeteringHandles.push_back(client->MeteringHandle);
    // A negative Size publishes an empty block, and a Size above kMeteringMapSize is cut to it.
    // The host still gets the original Size.
    const auto size = static_cast<std::size_t>(std::clamp(Size, 0, static_cast<int>(kMeteringMapSize)));
    PublishMeteringBlock(FMeteringMap, Data.first(size), FMeteringHandles);
  }
  if (FNextMeteringDataHandler) FNextMeteringDataHandler(Sender, Data, Size);
}

void TAldraneIPCServer::MixerHealthInfo(TAldraneMPU& Sender, const TMPUHealthInfo& Data) {
  // The host's health page first: the host fills the message from it.
  if (FNextMixerHealthHandler) FNextMixerHealthHandler(Sender, Data);
  // Nothing is built unless broadcasts are on and someone subscribed. SendHealthMessage also skips
  // clients whose HealthNotifications flag is off.
  if (FEnableHealthStatusBroadcasts && !FHealthStatusClientList.empty())
    SendHealthMessage(FHealthStatusClientList);
}

void TAldraneIPCServer::MixerSourceMessage(TAldraneMPU& Sender, const TMPUResponseMsg& Msg) {
  // With no clients logged on, nothing is relayed and every report goes to the host. The host sees
  // a report only when no client consumed it.
  const bool consumed = !FServerClientList.empty() && RelaySourceReport(Msg);
  if (!consumed && FNextSourceMessageHandler) FNextSourceMessageHandler(Sender, Msg);
}

void TAldraneIPCServer::MixerMixerMessage(TAldraneMPU& Sender, const TMPUResponseMsg& Msg) {
  // Same rule as for source reports: only a consumed report is kept from the host.
  const bool consumed = !FServerClientList.empty() && RelayMixerReport(Msg);
  if (!consumed && FNextMixerMessageHandler) FNextMixerMessageHandler(Sender, Msg);
}

// Returns true only for a virtual-control report delivered to its holder. On-status and strip
// reports are broadcast and still passed on to the host.
bool TAldraneIPCServer::RelaySourceReport(const TMPUResponseMsg& Msg) {
  switch (Msg.Opcode()) {
    case MPU_OP_INSRC_ON: {
      const auto r = Msg.View<TMPUSourceControlMessage>();
      SendToAll(ControlMessage(IPC_MSG_INSOURCE_ON_STATUS, r.SourceID, r.Value));
      return false;
    }
    case MPU_OP_INSRC_VIRTUAL_CONTROL: {
      const auto r = Msg.InSourceVirtualControl();
      const HPIPE holder = VestrelInputHolder(r.SourceID);
      // A holder of 0 means no pipe holds the source.
      if (!HasVirtualControls(r.SourceID) || holder == 0) return false;
      // The holder's pipe is its identity; the report goes to it alone.
      WriteFrame(holder, MakeServerMessage(IPC_MSG_VIRTUAL_CONTROL,
                                           TAldraneServerVControlMsg{r.SourceID, r.ControlId, r.Value}));
      return true;
    }
    case MPU_OP_INSRC_STRIP_ID: {
      const auto r = Msg.InSourceStripChange();
      SendToAll(ControlMessage(IPC_MSG_INSOURCE_STRIP, r.SourceID, r.StripID));
      return false;
    }
    default:
      return false;
  }
}

// Returns true only for a key event taken by a holder and for the server's own record-preset
// marker. Every other report that is broadcast here still reaches the host handler.
bool TAldraneIPCServer::RelayMixerReport(const TMPUResponseMsg& Msg) {
  switch (Msg.Opcode()) {
    case MPU_OP_MONITOR_SEND_SOURCE: {
      const auto r = Msg.MonitorControl();
      std::uint32_t id = 0;
      // Maps the unit's monitor ids to client monitor ids. Any other monitor is neither broadcast
      // nor consumed.
      switch (r.MonitorID) {
        case MPU_MONITOR_STLS: id = pmoStudioSpeaker; break;
        case MPU_MONITOR_HPA: id = pmoHeadphonesA; break;
        case MPU_MONITOR_HPB: id = pmoHeadphonesB; break;
        default: return false;
      }
      SendToAll(MonitorMessage(IPC_MSG_MONITOR_SOURCE, id, r.Value));
      return false;
    }
    case MPU_OP_CR_MONITOR_SELECT: {
      const auto r = Msg.CRMonitorPreset();
      SendToAll(MonitorMessage(IPC_MSG_CR_MONITOR_SELECT, r.PresetID, r.Value));
      return false;
    }
    case MPU_OP_CR_MONITOR_PREVIEW: {
      const auto r = Msg.MonitorControl();
      SendToAll(ControlMessage(IPC_MSG_PREVIEW_STATUS, 0, r.Value));
      return false;
    }
    case MPU_OP_CR_PRESET_SOURCE: {
      const auto r = Msg.CRMonitorPreset();
      SendToAll(MonitorMessage(IPC_MSG_MONITOR_SOURCE, r.PresetID, r.Value));
      return false;
    }
    case MPU_OP_MCS_KEY: {
      const auto r = Msg.TallyControl();
      return RelayKeyEvent(r.TallyId, r.Value);
    }
    case MPU_OP_MIXER_STATS: {
      const auto r = Msg.MixerStats();
      SendToAll(MakeServerMessage(
          IPC_MSG_MIXER_STATS, TAldraneServerMixerStatsMsg{r.InSourcePFcount, r.CRMicPFCount, r.CRMicLiveCount,
                                                           r.STMicPFCount, r.STMicLiveCount}));
      return false;
    }
    case MPU_OP_MONITOR_PARAMS: {
      const auto r = Msg.MonitorParams();
      TAldraneServerMonitorParamsMsg params;
      params.PrefadeActive = r.PrefadeActive;
      params.PreviewActive = r.PreviewActive;
      params.APFActive = r.APFActive;
      params.SplitActive = r.SplitActive;
      params.PresetId = r.CRPresetId;
      // Each send source is turned into an id-and-label record through MonitorSource.
      for (std::size_t i = 0; i < params.SendSources.size(); ++i) params.SendSources[i] = MonitorSource(r.SendSources[i]);
      SendToAll(MakeServerMessage(IPC_MSG_CR_MONITOR_PARAMS, params));
      return false;
    }
    case MPU_OP_MARKER: {
      const auto marker = Msg.Marker();
      // Markers with any other id belong to the host.
      if (marker.MarkerId != kFirstServerMarkerId) return false;
      RelayRecordPresetMarker(marker);
      return true;
    }
    default:
      return false;
  }
}

// Finds the key group by key range and reads its holder through the member pointer stored in the
// group. It then delivers the key the way the holder chose. It returns true whenever a holder
// exists, even with an unknown notification type, so the host does not get the key then either.
bool TAldraneIPCServer::RelayKeyEvent(std::uint8_t KeyId, std::uint8_t State) {
  const TKeyGroup* group = KeyGroupOf(KeyId);
  if (group == nullptr) return false;
  TAldraneServerClient* holder = this->*group->Holder;
  if (holder == nullptr) return false;
  // The holder takes the key; the host window does not see it.
  switch (holder->*group->NotificationType) {
    case IPC_NOTIFY_WINDOW_MESSAGE:
      platform::PostWindowMessage(holder->*group->Handle, group->WindowMessage, KeyId, State);
      break;
    case IPC_NOTIFY_PIPE_MESSAGE:
      SendMessage(holder, ControlMessage(IPC_MSG_KEY_EVENT, KeyId, State));
      break;
    default:
      break;
  }
  return true;
}

bool TAldraneIPCServer::RelayRecordPresetMarker(const TMPUMarkerMessage& Marker) {
  // The echo of the marker sent for a record preset request: Param1 is the
  // requester's pipe, Param2 its preset id. Only a request that waits for
  // it is answered (not one answered already, timed out or never made),
  // and a newer request wins.
  if (Marker.Param1 == 0) return false;
  TAldraneServerClient* client = FindClient(Marker.Param1);
  if (client == nullptr) return false;
  TAldraneServerRecordPresetRequest& info = client->RecordPresetInfo;
  // An echo whose preset id differs from the pending one is left to the host handler.
  if (!info.FAnswerPending || info.FPresetId != static_cast<std::int32_t>(Marker.Param2)) return false;
  info.FAnswerPending = false;
  ArmRecordPresetTimer();
  TAldraneServerRecordPresetMsg record;
  record.SourceID = info.FOutputSourceId;
  record.PresetId = info.FPresetId;
  record.Active = static_cast<std::uint32_t>(info.FStatus);
  record.SendSourceId = info.FSendSourceId;
  // The result is the write's success, so a failed write lets MixerMixerMessage pass the marker on
  // to the host handler as well.
  return SendMessage(client, MakeServerMessage(IPC_MSG_RECORD_PRESET_STATUS, record));
}

}  // namespace mpu::ipc
