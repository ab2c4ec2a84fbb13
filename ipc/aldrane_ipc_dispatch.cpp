// The requests the server turns into unit commands or hands to the host:
// statistics, monitor parameters, the on-air status and strip ids, preview
// and tallies, live log and DTX, record presets with their confirmation
// time-out, alias controls, delay functions, the input controls, and the
// host's requests (editors, monitors, menus, remote procedures).
//
// Values a client chooses (source ids, tally modes, monitors, send
// sources) are checked before anything goes to the unit; a bad one is
// logged and the request goes no further. Fader, gain trim and pan values
// are clamped to the unit's ranges.
#include <algorithm>
#include <optional>

#include "ipc/aldrane_ipc_server.h"
#include "protocol/commands.h"
#include "protocol/id_tables.h"
#include "protocol/wire.h"

namespace mpu::ipc {

namespace {

// Both bounds are inclusive. RequestStripId and InSourceControl refuse ids outside them before
// anything reaches the unit.
constexpr std::uint32_t kFirstInputSource = kSrcMic1;                 // MIC1
constexpr std::uint32_t kLastInputSource = kSrcPC1 + kPcInCount - 1;  // PC8
// A record preset records on a USB or AES output.
constexpr std::uint32_t kFirstRecordOutput = kOutUSB1;
// RecordPreset checks this inclusive range against the whole 32-bit SourceID.
constexpr std::uint32_t kLastRecordOutput = kOutAES1 + 7;

// The unit's ranges of the input controls a client sets: fader gain in dB,
// gain trim in dB, pan position. A client's value is clamped to them, never
// cut to 16 bits (which would turn -32769 into +32767).
struct TValueRange {
  std::int32_t Min, Max;
};
constexpr TValueRange kFaderRange{-60, 10};
constexpr TValueRange kGainTrimRange{-12, 12};
constexpr TValueRange kPanRange{-20, 20};

// Clamping happens in 32 bits before the cast, and every bound fits 16 bits: a fader value of 100
// becomes 10, and -32769 becomes -60.
std::int16_t Clamped(std::int32_t value, TValueRange range) {
  return static_cast<std::int16_t>(std::clamp(value, range.Min, range.Max));
}

bool IsInputSource(std::uint32_t id) { return id >= kFirstInputSource && id <= kLastInputSource; }

// The 32-bit payload field i.
std::uint32_t Field(const TAldraneIPCServerMsg& msg, std::size_t i) {
  // Reads field i little-endian from bytes 4i..4i+3; the handlers here use fields 0..2.
  return wire::GetLE<std::uint32_t>(&msg.Payload()[4 * i]);
}
std::int32_t SignedField(const TAldraneIPCServerMsg& msg, std::size_t i) {
  // Reads the same bytes as signed, so 0xFFFFFFFF becomes -1. The handlers use it where a sign or
  // a > 0 test matters.
  return wire::GetLE<std::int32_t>(&msg.Payload()[4 * i]);
}

template <std::size_t N>
QString Text(const WideChars<N>& field) {
  return QString::fromStdU16String(WideText(field));
}

// Only client-to-server opcodes are searched; an opcode not found logs as its number.
QString RequestName(std::uint32_t opcode) {
  const TIPCOpcodeInfo* info = FindIPCOpcode(opcode, TIPCDirection::ClientToServer);
  return info ? QString::fromLatin1(info->Name.data(), static_cast<qsizetype>(info->Name.size()))
              : QString::number(opcode);
}

// The send source a record preset id 0..15 routes, 0 for any other.
std::uint8_t RecordPresetSendSource(std::int32_t presetId) {
  // Ids 0..11 count up from kSrcPGM1 and 12..15 count up from kSrcPGM1Proc, so 13 gives
  // kSrcPGM1Proc + 1. RecordPreset treats the result 0 as a bad preset id.
  if (presetId >= 0 && presetId <= 11) return static_cast<std::uint8_t>(kSrcPGM1 + presetId);
  if (presetId >= 12 && presetId <= 15) return static_cast<std::uint8_t>(kSrcPGM1Proc + presetId - 12);
  return 0;
}

// The answer record of an alias control: the request's name, type and
// activation.
TAldraneServerAliasControlMsg AliasControlAnswer(const TAldraneServerAliasControlMsg& request) {
  // Copies only name, type and Param1. Normal and failure answers both come from here, so both
  // echo the request the same way.
  TAldraneServerAliasControlMsg record;
  record.AliasName = request.AliasName;
  record.AliasType = request.AliasType;
  record.Param1 = request.Param1;
  return record;
}

// RecordPreset and AnswerUnconfirmed both build their answers here; SendSourceId is left unset.
TAldraneServerRecordPresetMsg RecordPresetAnswer(std::uint32_t sourceId, std::int32_t presetId,
                                                 std::uint32_t active) {
  TAldraneServerRecordPresetMsg record;
  record.SourceID = sourceId;
  record.PresetId = presetId;
  record.Active = active;
  return record;
}

// The answer a request gets when handling it failed, with the request's
// own fields as its normal answer carries them; nullopt for requests that
// are never answered.
std::optional<TAldraneIPCServerMsg> FailureAnswer(const TAldraneIPCServerMsg& msg) {
  switch (msg.Opcode()) {
    case IPC_MSG_LOGON:
    case IPC_MSG_LOGOFF: {
      const auto request = msg.View<TAldraneServerLogOnOffMsg>();
      // The failure answer rebuilds the logon answer from the request's client type and broadcast
      // id.
      return MakeServerMessage(msg.Opcode(), LogOnOffAnswer(request.ClientType, request.BroadcastId));
    }
    case IPC_MSG_METERING_SETUP:
    case IPC_MSG_MENU_KEYS_SETUP:
    case IPC_MSG_PREVIEW_KEYS_SETUP:
      // Setup requests get their own record back unchanged.
      return MakeServerMessage(msg.Opcode(), msg.View<TAldraneServerNotifySetupMsg>());
    case IPC_MSG_INSOURCE_ACQUIRE: {
      const auto request = msg.View<TAldraneServerInsourceAquireMsg>();
      // Source and mode are echoed, and the two remaining fields are zero.
      return MakeServerMessage(msg.Opcode(), TAldraneServerInsourceAquireMsg{request.SourceId, request.Mode, 0, 0});
    }
    case IPC_MSG_RECORD_PRESET: {
      const auto request = msg.View<TAldraneServerRecordPresetMsg>();
      // Answered under the status opcode, as the normal answer is.
      return MakeServerMessage(IPC_MSG_RECORD_PRESET_STATUS,
                               RecordPresetAnswer(request.SourceID, request.PresetId, request.Active));
    }
    case IPC_MSG_ALIAS_CONTROL:
      return MakeServerMessage(IPC_MSG_ALIAS_CONTROL_STATUS,
                               AliasControlAnswer(msg.View<TAldraneServerAliasControlMsg>()));
    case IPC_MSG_CHANNEL_MENU:
    case IPC_MSG_ENTER_SOFT_MENU:
    case IPC_MSG_EXIT_SOFT_MENU: {
      // The first two fields are GroupId and MenuId (LevelId) in both.
      return SoftMenuMessage(TAldraneServerSoftMenuMsg{SignedField(msg, 0), SignedField(msg, 1)});
    }
    default:
      // These opcodes get no failure answer, so AnswerFailure writes nothing for them.
      return std::nullopt;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Failures and refusals

void TAldraneIPCServer::RequestFailed(HPIPE Pipe, const TAldraneIPCServerMsg& Msg, const QString& What,
                                      std::int32_t ErrorCode) {
  // The failure is logged even when AnswerFailure then writes no answer.
  Log(QStringLiteral("IPC request %1 from pipe %2 failed: %3").arg(RequestName(Msg.Opcode())).arg(Pipe).arg(What));
  AnswerFailure(Pipe, Msg, ErrorCode);
}

void TAldraneIPCServer::AnswerFailure(HPIPE Pipe, const TAldraneIPCServerMsg& Msg, std::int32_t ErrorCode) {
  // Answered once: not when the handler had answered before it failed.
  if (Pipe != FRequestPipe || FRequestFramesWritten > 0) return;
  // The error code goes on an answer built from the request's own fields. Opcodes that
  // FailureAnswer leaves out get no frame at all.
  if (auto answer = FailureAnswer(Msg)) {
    answer->SetErrorCode(ErrorCode);
    WriteFrame(Pipe, *answer);
  }
}

// A refusal only writes a log line; the client gets no frame.
void TAldraneIPCServer::Refuse(HPIPE Pipe, const TAldraneIPCServerMsg& Msg, const QString& Why) {
  Log(QStringLiteral("IPC request %1 from pipe %2 ignored: %3").arg(RequestName(Msg.Opcode())).arg(Pipe).arg(Why));
}

// ---------------------------------------------------------------------------
// Requests for the unit

void TAldraneIPCServer::RequestStripId(const TAldraneIPCServerMsg& Msg) {
  // With the mixer closed the request is dropped without a log line.
  if (!MixerOpen()) return;
  const std::uint32_t source = Field(Msg, 0);
  // This handler takes no pipe, so the refusal names FRequestPipe.
  if (!IsInputSource(source)) return Refuse(FRequestPipe, Msg, QStringLiteral("%1 is not an input source").arg(source));
  FMixer->RequestInSourceStripId(static_cast<std::uint16_t>(source));
}

void TAldraneIPCServer::SetPreview(HPIPE Pipe, const TAldraneIPCServerMsg& Msg) {
  if (!MixerOpen() || FindClient(Pipe) == nullptr) return;
  // Field 1 > 0 turns preview on, and zero or a negative value turns it off.
  FMixer->SetPreviewMonitor(SignedField(Msg, 1) > 0);
}

void TAldraneIPCServer::SetTally(HPIPE Pipe, const TAldraneIPCServerMsg& Msg) {
  if (!MixerOpen()) return;
  const std::uint32_t id = Field(Msg, 0);
  // Ids above 0xFF never reach KeyGroupOf, so a large id is not cut down to its low byte.
  const TKeyGroup* group = id <= 0xFF ? KeyGroupOf(static_cast<std::uint8_t>(id)) : nullptr;
  if (group == nullptr) return Refuse(Pipe, Msg, QStringLiteral("%1 is not a tally of a key group").arg(id));
  // Only the group's holder lights its lamps.
  const TAldraneServerClient* holder = this->*group->Holder;
  // A tally from any other client is dropped without a log line.
  if (holder == nullptr || holder->PipeHandle() != Pipe) return;
  const std::uint32_t mode = Field(Msg, 1);
  // Modes 0 through MPU_TALLY_BLINK are accepted.
  if (mode > MPU_TALLY_BLINK) return Refuse(Pipe, Msg, QStringLiteral("%1 is not a tally mode").arg(mode));
  FMixer->SetMCSTally(static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(mode));
}

void TAldraneIPCServer::InSourceControl(HPIPE Pipe, const TAldraneIPCServerMsg& Msg) {
  if (!MixerOpen() || FindClient(Pipe) == nullptr) return;
  const std::uint32_t id = Field(Msg, 0);
  if (!IsInputSource(id)) return Refuse(Pipe, Msg, QStringLiteral("%1 is not an input source").arg(id));
  const auto source = static_cast<std::uint16_t>(id);
  const std::int32_t value = SignedField(Msg, 1);
  // On and PFL are switches (value > 0); fader, gain trim and pan are clamped to their ranges.
  switch (Msg.Opcode()) {
    case IPC_MSG_INSOURCE_ON:
      SendMixerCommand(cmd::InSourceOn(source, value > 0));
      break;
    case IPC_MSG_INSOURCE_PFL:
      SendMixerCommand(cmd::InSourcePFL(source, value > 0));
      break;
    case IPC_MSG_INSOURCE_FADER:
      SendMixerCommand(cmd::InSourceFader(source, Clamped(value, kFaderRange)));
      break;
    case IPC_MSG_INSOURCE_GAIN_TRIM:
      SendMixerCommand(cmd::InSourceGainTrim(source, Clamped(value, kGainTrimRange)));
      break;
    // Any other opcode that reaches this handler is sent as pan.
    default:
      SendMixerCommand(cmd::InSourcePan(source, Clamped(value, kPanRange)));
      break;
  }
}

// ---------------------------------------------------------------------------
// Live log, DTX, delay functions

void TAldraneIPCServer::LiveLog(HPIPE Pipe, const TAldraneIPCServerMsg& Msg) {
  TAldraneServerClient* client = FindClient(Pipe);
  if (client == nullptr) return;
  const std::int32_t value = SignedField(Msg, 1);
  // The flag is stored before the host is told, and the raw value goes to the host: -1 sets the
  // flag and stays -1.
  client->LiveLogAquired = value != 0;
  Invoke("live log", OnLiveLogStatus, *client, value, 0);
}

void TAldraneIPCServer::DTXMode(HPIPE Pipe, const TAldraneIPCServerMsg& Msg) {
  TAldraneServerClient* client = FindClient(Pipe);
  if (client == nullptr) return;
  client->DTXMode = SignedField(Msg, 1) != 0;
  // The stored flag goes to the host as 1 or 0.
  Invoke("DTX mode", OnDTXModeChange, *client, client->DTXMode ? 1 : 0, 0);
}

void TAldraneIPCServer::DelayFunction(HPIPE Pipe, const TAldraneIPCServerMsg& Msg) {
  const std::uint32_t function = Field(Msg, 0);
  // Checked before the client lookup, so a bad function is logged even from an unknown pipe.
  // Functions 0 through pdfDelayDump pass.
  if (function > pdfDelayDump) return Refuse(Pipe, Msg, QStringLiteral("%1 is not a delay function").arg(function));
  TAldraneServerClient* client = FindClient(Pipe);
  if (client == nullptr) return;
  Invoke("delay function", OnDelayFunctionControl, *client, static_cast<TAldraneServerDelayFunction>(function),
         SignedField(Msg, 1));
}

// ---------------------------------------------------------------------------
// Record presets

void TAldraneIPCServer::RecordPreset(HPIPE Pipe, const TAldraneIPCServerMsg& Msg) {
  const auto request = Msg.View<TAldraneServerRecordPresetMsg>();
  // The answer echoes the request up front, so every exit below writes the same frame with only
  // its error code differing.
  TAldraneIPCServerMsg answer = MakeServerMessage(
      IPC_MSG_RECORD_PRESET_STATUS, RecordPresetAnswer(request.SourceID, request.PresetId, request.Active));
  if (!MixerOpen()) {
    // A closed mixer is answered before the client lookup, so even an unknown pipe hears about it.
    answer.SetErrorCode(IPC_ERR_MPU_NOT_OPEN);
    WriteFrame(Pipe, answer);
    return;
  }
  TAldraneServerClient* client = FindClient(Pipe);
  // An unknown pipe gets no answer.
  if (client == nullptr) return;
  // The whole field: an id above 255 never passes as its low byte.
  if (request.SourceID < kFirstRecordOutput || request.SourceID > kLastRecordOutput) {
    answer.SetErrorCode(IPC_ERR_OUTPUT_SOURCE);
    WriteFrame(Pipe, answer);
    return;
  }

  TAldraneServerRecordPresetRequest& info = client->RecordPresetInfo;
  // A start still waiting for the unit is replaced by this request: its
  // client hears that it was not confirmed, so that it never waits for it.
  if (info.FAnswerPending) AnswerUnconfirmed(*client, QStringLiteral("a newer request replaced it"));
  // FStatus becomes 1 for a start and 0 for a stop.
  info.FStatus = request.Active != 0 ? 1 : 0;
  info.FPresetId = request.PresetId;
  // The cast is made only after the range check.
  info.FOutputSourceId = static_cast<std::uint8_t>(request.SourceID);
  info.FRecordConfig = request.Recordconfig;
  info.FParam1 = request.Param1;
  info.FParam2 = request.Param2;
  info.FParam3 = request.Param3;
  info.FStrParam1 = Text(request.StrParam1);
  const bool start = info.FStatus > 0;
  bool canContinue = false;
  if (start) {
    // A send source of 0 means the preset has no route. The host is still told, with canContinue
    // false, and the answer carries IPC_ERR_PRESET_ID.
    info.FSendSourceId = RecordPresetSendSource(info.FPresetId);
    canContinue = info.FSendSourceId != 0;
    if (!canContinue) answer.SetErrorCode(IPC_ERR_PRESET_ID);
  }
  // When Invoke reports failure the status is reset and the client hears IPC_ERR_HOST_FAILURE.
  if (!Invoke("record preset", OnRecordPreset, *client, canContinue)) {
    info.FStatus = 0;
    answer.SetErrorCode(IPC_ERR_HOST_FAILURE);
    WriteFrame(Pipe, answer);
    return;
  }
  if (start && canContinue) {
    // Routed now; answered when the unit echoes the marker (or at the
    // time-out, so that the client never waits for ever).
    SendMixerCommand(cmd::OutSourceSendSource(info.FOutputSourceId, info.FSendSourceId, info.FSendSourceId));
    // The marker's two values are the pipe handle and the preset id.
    FMixer->SendMarker(kFirstServerMarkerId, static_cast<std::uint32_t>(Pipe),
                       static_cast<std::uint32_t>(info.FPresetId));
    info.FAnswerPending = true;
    info.FAnswerDeadline = std::chrono::steady_clock::now() + kRecordPresetAnswerTimeout;
    // Re-arms the timer for the earliest pending deadline across all clients.
    ArmRecordPresetTimer();
    return;
  }
  // A negative FStatus found here, after the host handler ran, becomes the answer's error code.
  if (info.FStatus < 0) answer.SetErrorCode(info.FStatus);
  if (start || info.FStatus < 0) info.FStatus = 0;
  // For a stop, the route command goes out only when canContinue is true after the host handler.
  // It uses the send source kept from the last start.
  if (!start && canContinue)
    SendMixerCommand(cmd::OutSourceSendSource(info.FOutputSourceId, info.FSendSourceId, info.FSendSourceId));
  // Every path except a start waiting for the unit is answered here at once.
  WriteFrame(Pipe, answer);
}

// Runs when the timer fires: answers each pending request whose deadline has passed, then arms the
// timer for the next deadline.
void TAldraneIPCServer::RecordPresetTimeouts() {
  const auto now = std::chrono::steady_clock::now();
  for (const auto& client : FServerClientList) {
    const TAldraneServerRecordPresetRequest& info = client->RecordPresetInfo;
    if (info.FAnswerPending && info.FAnswerDeadline <= now)
      AnswerUnconfirmed(*client, QStringLiteral("within %1 ms").arg(kRecordPresetAnswerTimeout.count()));
  }
  ArmRecordPresetTimer();
}

void TAldraneIPCServer::AnswerUnconfirmed(TAldraneServerClient& Client, const QString& Why) {
  TAldraneServerRecordPresetRequest& info = Client.RecordPresetInfo;
  // Clearing the pending flag first keeps this request out of later time-out scans and out of
  // ArmRecordPresetTimer.
  info.FAnswerPending = false;
  info.FStatus = 0;
  TAldraneIPCServerMsg answer =
      MakeServerMessage(IPC_MSG_RECORD_PRESET_STATUS, RecordPresetAnswer(info.FOutputSourceId, info.FPresetId, 1));
  // The answer always reports Active 1. The error says the unit did not answer when the mixer is
  // open, and that it is not open otherwise.
  answer.SetErrorCode(MixerOpen() ? IPC_ERR_MPU_NO_ANSWER : IPC_ERR_MPU_NOT_OPEN);
  Log(QStringLiteral("IPC record preset %1 on output %2 for pipe %3: the unit did not confirm it, %4")
          .arg(info.FPresetId)
          .arg(info.FOutputSourceId)
          .arg(Client.PipeHandle())
          .arg(Why));
  // Sent through the client record rather than through a pipe handle.
  SendMessage(&Client, answer);
}

void TAldraneIPCServer::ArmRecordPresetTimer() {
  std::optional<std::chrono::steady_clock::time_point> next;
  for (const auto& client : FServerClientList) {
    const TAldraneServerRecordPresetRequest& info = client->RecordPresetInfo;
    // Finds the earliest deadline among the pending requests; with none, the timer stops.
    if (info.FAnswerPending && (!next || info.FAnswerDeadline < *next)) next = info.FAnswerDeadline;
  }
  if (!next) {
    FRecordPresetTimer.stop();
    return;
  }
  // Rounding up means the timer never fires before the deadline: 2.3 ms left arms 3 ms, and a
  // deadline already past arms 0 and fires at once.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now());
  FRecordPresetTimer.start(std::max<std::chrono::milliseconds>(left, std::chrono::milliseconds(0)));
}

// ---------------------------------------------------------------------------
// Alias controls

void TAldraneIPCServer::AliasControl(HPIPE Pipe, const TAldraneIPCServerMsg& Msg) {
  const auto request = Msg.View<TAldraneServerAliasControlMsg>();
  // An answer is always written, except for an unknown pipe while the mixer is open.
  TAldraneIPCServerMsg answer = MakeServerMessage(IPC_MSG_ALIAS_CONTROL_STATUS, AliasControlAnswer(request));
  if (!MixerOpen()) {
    answer.SetErrorCode(IPC_ERR_MPU_NOT_OPEN);
  } else {
    TAldraneServerClient* client = FindClient(Pipe);
    if (client == nullptr) return;
    // Only alias type 1 is accepted.
    if (request.AliasType != 1) {
      answer.SetErrorCode(IPC_ERR_ALIAS_TYPE);
    } else if (OnAliasInSourceControl) {
      // canContinue starts true, and the request counts as refused only when it is false after the
      // handler.
      bool canContinue = true;
      if (!Invoke("alias control", OnAliasInSourceControl, *client, Text(request.AliasName), request.Param1 != 0,
                  canContinue))
        answer.SetErrorCode(IPC_ERR_HOST_FAILURE);
      else if (!canContinue)
        answer.SetErrorCode(IPC_ERR_ALIAS_REFUSED);
    }
  }
  WriteFrame(Pipe, answer);
}

// ---------------------------------------------------------------------------
// The host's requests

void TAldraneIPCServer::HostRequest(HPIPE Pipe, const TAldraneIPCServerMsg& Msg) {
  const TAldraneServerClientNotifyEvent* event = nullptr;
  const char* name = "";
  switch (Msg.Opcode()) {
    case IPC_MSG_LOAD_MIXER_PRESET: event = &OnLoadMixerPreset, name = "load mixer preset"; break;
    case IPC_MSG_EDIT_SOURCE_PROPERTIES: event = &OnEditSourceProperties, name = "edit source properties"; break;
    case IPC_MSG_ASSIGN_SOURCE: event = &OnAssignSource, name = "assign source"; break;
    // Any other opcode routed here is handled as edit monitor.
    default: event = &OnEditMonitor, name = "edit monitor"; break;
  }
  // Without a handler nothing happens, not even the client lookup.
  if (!*event) return;
  // The host gets zeros, not the request's fields.
  if (TAldraneServerClient* client = FindClient(Pipe)) Invoke(name, *event, *client, 0, 0);
}

void TAldraneIPCServer::SetMonitorSendSource(HPIPE Pipe, const TAldraneIPCServerMsg& Msg) {
  if (!OnSetMonitorSendSource) return;
  TAldraneServerClient* client = FindClient(Pipe);
  if (client == nullptr) return;
  const std::uint32_t monitor = Field(Msg, 0);
  const std::uint32_t source = Field(Msg, 1);
  // Monitors 0..pmoMonitorCount-1 pass.
  if (monitor >= pmoMonitorCount) return Refuse(Pipe, Msg, QStringLiteral("%1 is not a monitor").arg(monitor));
  // A source above 0xFF gets index -1 instead of being cut down to its low byte.
  const int index = source <= 0xFF ? SendSourceIndex(static_cast<std::uint16_t>(source)) : -1;
  const bool listed = index >= 0 && index < static_cast<int>(kSendSourceCount);
  // Source 0 passes without being listed.
  if (source != 0 && !listed) return Refuse(Pipe, Msg, QStringLiteral("%1 is not a send source").arg(source));
  Invoke("set monitor send source", OnSetMonitorSendSource, *client, static_cast<std::uint8_t>(monitor),
         static_cast<std::uint8_t>(source));
}

void TAldraneIPCServer::ChannelMenu(HPIPE Pipe, const TAldraneIPCServerMsg& Msg) {
  if (!OnChannelMenu) return;
  TAldraneServerClient* client = FindClient(Pipe);
  if (client == nullptr) return;
  const auto request = Msg.View<TAldraneServerChannelMenuMsg>();
  // When Invoke reports failure, AnswerFailure sends a soft menu frame built from the request's
  // group and level.
  if (!Invoke("channel menu", OnChannelMenu, *client, request.GroupId, request.LevelId, request.ButtonCount,
              request.ChannelId))
    AnswerFailure(Pipe, Msg, IPC_ERR_HOST_FAILURE);
}

void TAldraneIPCServer::SoftMenu(HPIPE Pipe, const TAldraneIPCServerMsg& Msg) {
  const bool enter = Msg.Opcode() == IPC_MSG_ENTER_SOFT_MENU;
  // Enter and exit share this handler, each with its own host event.
  const TAldraneServerSoftMenuRequestEvent& event = enter ? OnEnterSoftMenu : OnExitSoftMenu;
  if (!event) return;
  TAldraneServerClient* client = FindClient(Pipe);
  if (client == nullptr) return;
  // Requests carry only the first three fields.
  const std::int32_t group = SignedField(Msg, 0), menu = SignedField(Msg, 1), buttons = SignedField(Msg, 2);
  // Only a failed invoke is answered, with a soft menu frame carrying the error.
  if (!Invoke(enter ? "enter soft menu" : "exit soft menu", event, *client, group, menu, buttons))
    AnswerFailure(Pipe, Msg, IPC_ERR_HOST_FAILURE);
}

void TAldraneIPCServer::RemoteProcedure(HPIPE Pipe, const TAldraneIPCServerMsg& Msg) {
  if (!OnExecuteRemoteProcedure) return;
  TAldraneServerClient* client = FindClient(Pipe);
  if (client == nullptr) return;
  const auto r = Msg.View<TAldraneServerRemoteProcedureMsg>();
  // Passes the four numeric parameters and the text; a failure sends no answer.
  Invoke("remote procedure", OnExecuteRemoteProcedure, *client, r.ProcedureId, r.Param1, r.Param2, r.Param3,
         r.Param4, Text(r.StrParam1));
}

}  // namespace mpu::ipc
