/*
 * Builds the request frames a client sends to the IPC server, waits for a frame of one opcode, and
 * turns each server frame into one readable line. Most request builders fill a typed record and
 * wrap it with MakeServerMessage under its opcode, while RequestFromFields packs raw little-endian
 * 32-bit fields. ReceiveOpcode sits on Receive and shares one deadline across the frames it skips.
 * DescribeServerFrame looks the frame's opcode up in a table of describers; each reads the payload
 * through View as its record type, and unknown opcodes fall back to a hex dump.
 */
#include "ipc/aldrane_ipc_client.h"

#include <QStringList>

#include <algorithm>

#include "protocol/wire.h"

namespace mpu::ipc {

// Only the fields a logon needs are set; the rest keep the record's defaults. LogOnOffText reads
// the same record type back from the server's answer, where ServerVersion and PacketSize are
// filled.
TAldraneIPCServerMsg LogOnRequest(std::uint32_t ClientType, std::uint32_t BroadcastId, std::uint32_t AppHandle,
                                  bool MultiStudio) {
  TAldraneServerLogOnOffMsg record;
  record.ClientType = ClientType;
  record.AppHandle = AppHandle;
  record.BroadcastId = BroadcastId;
  record.MultiStudioMode = MultiStudio ? 1 : 0;
  return MakeServerMessage(IPC_MSG_LOGON, record);
}

// A logoff carries no record, only the opcode.
TAldraneIPCServerMsg LogOffRequest() { return MakeServerMessage(IPC_MSG_LOGOFF); }

// The opcode selects what is set up; all of them share one two-field record, NotificationType
// first and Handle second.
TAldraneIPCServerMsg NotifySetupRequest(std::uint32_t Opcode, std::uint32_t NotificationType, std::uint32_t Handle) {
  return MakeServerMessage(Opcode, TAldraneServerNotifySetupMsg{NotificationType, Handle});
}

TAldraneIPCServerMsg InsourceAcquireRequest(std::uint32_t SourceId, std::uint32_t Mode) {
  TAldraneServerInsourceAquireMsg record;
  record.SourceId = SourceId;
  record.Mode = Mode;
  return MakeServerMessage(IPC_MSG_INSOURCE_ACQUIRE, record);
}

// Start becomes Active 1 and stop becomes 0; the server's RecordPreset handler reads Active != 0
// as a start.
TAldraneIPCServerMsg RecordPresetRequest(std::uint32_t OutputSourceId, std::int32_t PresetId, bool Start) {
  TAldraneServerRecordPresetMsg record;
  record.SourceID = OutputSourceId;
  record.PresetId = PresetId;
  record.Active = Start ? 1 : 0;
  return MakeServerMessage(IPC_MSG_RECORD_PRESET, record);
}

// The name's UTF-16 code units and its length come from the QStringView, so no terminator is
// needed. Activate travels as Param1, 1 or 0, which the server reads as Param1 != 0.
TAldraneIPCServerMsg AliasControlRequest(QStringView AliasName, std::uint32_t AliasType, bool Activate) {
  TAldraneServerAliasControlMsg record;
  SetWideText(record.AliasName, std::u16string_view(reinterpret_cast<const char16_t*>(AliasName.utf16()),
                                                    static_cast<std::size_t>(AliasName.size())));
  record.AliasType = AliasType;
  record.Param1 = Activate ? 1 : 0;
  return MakeServerMessage(IPC_MSG_ALIAS_CONTROL, record);
}

TAldraneIPCServerMsg RequestFromFields(std::uint32_t Opcode, std::span<const std::uint32_t> Fields) {
  TAldraneIPCServerMsg msg = MakeServerMessage(Opcode);
  // Fields beyond the payload's capacity of kPayloadSize / 4 are dropped, never written past the
  // payload.
  const std::size_t n = std::min(Fields.size(), TAldraneIPCServerMsg::kPayloadSize / 4);
  // Field i goes little-endian at byte 4 * i: field 0 at bytes 0..3, field 1 at 4..7.
  for (std::size_t i = 0; i < n; ++i) wire::PutLE(&msg.Payload()[4 * i], Fields[i]);
  // PayloadLen covers exactly the fields written, so three fields give 12.
  msg.SetPayloadLen(static_cast<std::uint16_t>(4 * n));
  return msg;
}

// Every pass recomputes the time left from a single deadline, so the whole wait stays near Timeout
// however many frames with other opcodes arrive.
std::optional<TAldraneIPCServerMsg> TAldraneIPCClient::ReceiveOpcode(std::uint32_t Opcode, Ms Timeout) {
  const auto deadline = std::chrono::steady_clock::now() + Timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now());
    // Once the deadline has passed, left is negative and is clamped to zero, so Receive gets a
    // zero time-out instead of a negative one.
    auto frame = Receive(std::max(left, Ms{0}));
    // A nullopt from Receive (time-out or ended pipe) ends the wait at once. Frames with other
    // opcodes are discarded, not queued.
    if (!frame || frame->Opcode() == Opcode) return frame;
  }
}

// The status value indexes the table directly: 3 gives "pcsConnected", and 9, past the table,
// prints as "9".
QString ConnectionStatusName(std::uint32_t Status) {
  static const char* const kNames[] = {"pcsClosed",    "pcsDisconnecting", "pcsConnecting",
                                       "pcsConnected", "pcsMPUConnected",  "pcsMPUSession"};
  return Status < std::size(kNames) ? QString::fromLatin1(kNames[Status]) : QString::number(Status);
}

// The key id indexes the table: 0 gives "RED", 10 gives "PLAY", and 11 prints as "11".
QString KeyName(std::uint32_t KeyId) {
  static const char* const kNames[] = {"RED",    "GREEN",   "YELLOW", "BLUE", "INTRO", "OUTRO",
                                       "LINK",   "REWIND",  "FORWARD", "CUE", "PLAY"};
  return KeyId < std::size(kNames) ? QString::fromLatin1(kNames[KeyId]) : QString::number(KeyId);
}

namespace {

// The length is taken from the view, so the text needs no terminator.
QString Text(std::u16string_view s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

// Prints the id followed by the name in quotes, as in 4 "name".
QString MonitorSourceText(const TAldraneServerMonitorSource& s) {
  return QStringLiteral("%1 \"%2\"").arg(s.Id).arg(Text(WideText(s.Name)));
}

// One button of a soft menu: "[position kind action "caption" ...]".
QString SoftMenuButtonText(const TAldraneServerSoftMenuButton& b, bool channelMenu) {
  // Kinds 0..3 are named; any other kind prints as "kind N".
  static const char* const kKinds[] = {"empty", "menu", "function", "record"};
  const QString kind = b.Kind < 4 ? QString::fromLatin1(kKinds[b.Kind]) : QStringLiteral("kind %1").arg(b.Kind);
  QString text = QStringLiteral("[%1 %2").arg(b.Position).arg(kind);
  // An empty button stops after position and kind, as in "[2 empty]".
  if (b.Kind == 0) return text + "]";
  text += QStringLiteral(" %1 \"%2\"").arg(b.ActionId).arg(Text(WideText(b.Caption)));
  // Only record buttons carry a short label and a colour. The colour prints as six lowercase hex
  // digits, zero-padded, so 255 shows as "0x0000ff".
  if (b.Kind == 3)
    text += QStringLiteral(" short \"%1\" colour 0x%2").arg(Text(WideText(b.ShortLabel))).arg(b.Color, 6, 16, QLatin1Char('0'));
  // SoftMenuText passes true when the menu's GroupId is 3; Param is then shown as the channel.
  if (channelMenu) text += QStringLiteral(" channel %1").arg(b.Param);
  // Enabled 0 appends "disabled", and any other value adds nothing.
  if (b.Enabled == 0) text += " disabled";
  return text + "]";
}

// The dump stops at kPayloadSize bytes even when PayloadLen claims more. Bytes are separated by
// spaces, as in "01 00 0a".
QString HexPayload(const TAldraneIPCServerMsg& msg) {
  const std::size_t n = std::min<std::size_t>(msg.PayloadLen(), TAldraneIPCServerMsg::kPayloadSize);
  return QByteArray(reinterpret_cast<const char*>(msg.Payload().data()), static_cast<qsizetype>(n))
      .toHex(' ');
}

// One describer per kind of frame; frames of one record share one, told
// apart by their label.
using TDescribe = QString (*)(const TAldraneIPCServerMsg& Msg, const char* Label, const QString& Error);

// Logon and logoff answers share this describer, told apart by Label. ServerVersion prints as four
// zero-padded hex digits, so 0x102 gives "0x0102".
QString LogOnOffText(const TAldraneIPCServerMsg& Msg, const char* Label, const QString& Error) {
  const auto r = Msg.View<TAldraneServerLogOnOffMsg>();
  return QStringLiteral("%1 type %2 (%3) broadcast %4 server 0x%5 packet %6%7")
      .arg(QString::fromLatin1(Label))
      .arg(r.ClientType)
      .arg(QString::fromLatin1(ClientTypeName(r.ClientType)))
      .arg(r.BroadcastId)
      .arg(r.ServerVersion, 4, 16, QLatin1Char('0'))
      .arg(r.PacketSize)
      .arg(Error);
}

// The three setup opcodes share this describer, told apart by Label.
QString NotifySetupText(const TAldraneIPCServerMsg& Msg, const char* Label, const QString& Error) {
  const auto r = Msg.View<TAldraneServerNotifySetupMsg>();
  return QStringLiteral("%1 setup type %2 handle %3%4").arg(QString::fromLatin1(Label)).arg(r.NotificationType).arg(r.Handle).arg(Error);
}

// Label and error are ignored, so a status frame never shows an error suffix.
QString StatusText(const TAldraneIPCServerMsg& Msg, const char*, const QString&) {
  const auto r = Msg.View<TAldraneServerConnectionMsg>();
  return QStringLiteral("status %1 %2").arg(r.Status).arg(ConnectionStatusName(r.Status));
}

QString MixerStatsText(const TAldraneIPCServerMsg& Msg, const char*, const QString&) {
  const auto r = Msg.View<TAldraneServerMixerStatsMsg>();
  return QStringLiteral("mixer stats pfl %1 cr-mic-pfl %2 cr-mic-live %3 st-mic-pfl %4 st-mic-live %5")
      .arg(r.InSourcePFcount)
      .arg(r.CRMicPFCount)
      .arg(r.CRMicLiveCount)
      .arg(r.STMicPFCount)
      .arg(r.STMicLiveCount);
}

// Every entry of SendSources is listed, joined by commas.
QString MonitorParamsText(const TAldraneIPCServerMsg& Msg, const char*, const QString&) {
  const auto r = Msg.View<TAldraneServerMonitorParamsMsg>();
  QStringList sources;
  for (const auto& s : r.SendSources) sources << MonitorSourceText(s);
  return QStringLiteral("monitor params prefade %1 preview %2 apf %3 split %4 preset %5 sources %6")
      .arg(r.PrefadeActive)
      .arg(r.PreviewActive)
      .arg(r.APFActive)
      .arg(r.SplitActive)
      .arg(r.PresetId)
      .arg(sources.join(", "));
}

// Both monitor opcodes share this describer, told apart by Label.
QString MonitorText(const TAldraneIPCServerMsg& Msg, const char* Label, const QString&) {
  const auto r = Msg.View<TAldraneServerMonitorMsg>();
  return QStringLiteral("%1 %2 source %3").arg(QString::fromLatin1(Label)).arg(r.Id).arg(MonitorSourceText(r.SendSource));
}

// Value 1 prints "pressed", 0 prints "released", and anything else prints as its number. ControlId
// 2 with Value 1 gives "key 2 YELLOW pressed".
QString KeyEventText(const TAldraneIPCServerMsg& Msg, const char*, const QString&) {
  const auto r = Msg.View<TAldraneServerControlMsg>();
  return QStringLiteral("key %1 %2 %3")
      .arg(r.ControlId)
      .arg(KeyName(r.ControlId))
      .arg(r.Value == 1 ? "pressed" : r.Value == 0 ? "released" : QString::number(r.Value));
}

// Six status opcodes share this describer, each with its own label.
QString ControlValueText(const TAldraneIPCServerMsg& Msg, const char* Label, const QString&) {
  const auto r = Msg.View<TAldraneServerControlMsg>();
  return QStringLiteral("%1 %2 value %3").arg(QString::fromLatin1(Label)).arg(r.ControlId).arg(r.Value);
}

QString InputText(const TAldraneIPCServerMsg& Msg, const char*, const QString& Error) {
  const auto r = Msg.View<TAldraneServerInsourceAquireMsg>();
  return QStringLiteral("input %1 mode %2%3").arg(r.SourceId).arg(r.Mode).arg(Error);
}

QString VirtualControlText(const TAldraneIPCServerMsg& Msg, const char*, const QString&) {
  const auto r = Msg.View<TAldraneServerVControlMsg>();
  return QStringLiteral("virtual control source %1 control %2 value %3").arg(r.SourceID).arg(r.ControlId).arg(r.Value);
}

QString HealthText(const TAldraneIPCServerMsg& Msg, const char*, const QString&) {
  const auto r = Msg.View<TAldraneServerMixerHealthMsg>();
  QStringList firmwares;
  // Only FirmwareCount entries are listed, capped at the array's size. Each prints as
  // id:major.minor.build, as in "1:2.3.4".
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(r.FirmwareCount, r.Firmwares.size()); ++i) {
    const TMPUFirmwareInfo& f = r.Firmwares[i];
    firmwares << QStringLiteral("%1:%2.%3.%4").arg(f.FirmwareId).arg(f.VersionMajor).arg(f.VersionMinor).arg(f.VersionBuild);
  }
  return QStringLiteral("health firmwares [%1] usb-audio %2 audio-board %3 environment %4 \"%5\" power %6 \"%7\"")
      .arg(firmwares.join(' '))
      .arg(r.USBAudioInstalled)
      .arg(r.MIC58Installded)
      .arg(r.EnvironmentStatus)
      .arg(Text(WideText(r.EnvironmentHint)))
      .arg(r.PowerStatus)
      .arg(Text(WideText(r.PowerHint)));
}

QString RecordPresetText(const TAldraneIPCServerMsg& Msg, const char*, const QString& Error) {
  const auto r = Msg.View<TAldraneServerRecordPresetMsg>();
  return QStringLiteral("record preset output %1 preset %2 active %3 send source %4%5")
      .arg(r.SourceID)
      .arg(r.PresetId)
      .arg(r.Active)
      .arg(r.SendSourceId)
      .arg(Error);
}

QString AliasText(const TAldraneIPCServerMsg& Msg, const char*, const QString& Error) {
  const auto r = Msg.View<TAldraneServerAliasControlMsg>();
  return QStringLiteral("alias \"%1\" type %2 active %3%4").arg(Text(WideText(r.AliasName))).arg(r.AliasType).arg(r.Param1).arg(Error);
}

QString GuiControlText(const TAldraneIPCServerMsg& Msg, const char*, const QString&) {
  const auto r = Msg.View<TAldraneServerGUIControlMsg>();
  return QStringLiteral("gui control element %1 visible %2 enabled %3").arg(r.GUIElementId).arg(r.Visible).arg(r.Enabled);
}

QString SoftMenuText(const TAldraneIPCServerMsg& Msg, const char*, const QString& Error) {
  const auto r = Msg.View<TAldraneServerSoftMenuMsg>();
  // Only the buttons that came with the frame.
  const auto sent = static_cast<std::int32_t>((std::max<std::size_t>(Msg.PayloadLen(), 16) - 16) /
                                              TAldraneServerSoftMenuButton::kSize);
  // Shows the smaller of the claimed and the sent count, kept within 0..8, so a negative
  // ButtonCount shows no buttons.
  const std::int32_t count = std::clamp(std::min(r.ButtonCount, sent), 0, 8);
  // The header still prints the ButtonCount the frame claims, even when fewer buttons follow.
  QString text = QStringLiteral("soft menu group %1 menu %2, %3 buttons").arg(r.GroupId).arg(r.MenuId).arg(r.ButtonCount);
  for (std::int32_t i = 0; i < count; ++i)
    text += ' ' + SoftMenuButtonText(r.Buttons[static_cast<std::size_t>(i)], r.GroupId == 3);
  return text + Error;
}

QString ShutdownText(const TAldraneIPCServerMsg&, const char*, const QString&) { return QStringLiteral("server shutdown"); }

// Pairs an opcode with its describer and the label handed to it.
struct TFrameDescriber {
  std::uint32_t Opcode;
  const char* Label;
  TDescribe Describe;
};

// Searched in order, and the first entry with a matching opcode wins. An empty label belongs to a
// describer that prints its own fixed wording.
constexpr TFrameDescriber kFrameDescribers[] = {
    {IPC_MSG_LOGON, "logon", LogOnOffText},
    {IPC_MSG_LOGOFF, "logoff", LogOnOffText},
    {IPC_MSG_METERING_SETUP, "metering", NotifySetupText},
    {IPC_MSG_MENU_KEYS_SETUP, "menu keys", NotifySetupText},
    {IPC_MSG_PREVIEW_KEYS_SETUP, "preview keys", NotifySetupText},
    {IPC_MSG_CONNECTION_STATUS, "", StatusText},
    {IPC_MSG_MIXER_STATS, "", MixerStatsText},
    {IPC_MSG_CR_MONITOR_PARAMS, "", MonitorParamsText},
    {IPC_MSG_CR_MONITOR_SELECT, "cr monitor select", MonitorText},
    {IPC_MSG_MONITOR_SOURCE, "monitor source", MonitorText},
    {IPC_MSG_KEY_EVENT, "", KeyEventText},
    {IPC_MSG_PREVIEW_STATUS, "preview status", ControlValueText},
    {IPC_MSG_ONAIR_STATUS, "on-air status", ControlValueText},
    {IPC_MSG_DELAY_FUNCTION_STATUS, "delay function", ControlValueText},
    {IPC_MSG_INSOURCE_ON_STATUS, "input on", ControlValueText},
    {IPC_MSG_INSOURCE_STRIP, "input strip", ControlValueText},
    {IPC_MSG_STRIP_EDIT, "strip edit", ControlValueText},
    {IPC_MSG_INSOURCE_ACQUIRE, "", InputText},
    {IPC_MSG_VIRTUAL_CONTROL, "", VirtualControlText},
    {IPC_MSG_MIXER_HEALTH, "", HealthText},
    {IPC_MSG_RECORD_PRESET_STATUS, "", RecordPresetText},
    {IPC_MSG_ALIAS_CONTROL_STATUS, "", AliasText},
    {IPC_MSG_GUI_CONTROL, "", GuiControlText},
    {IPC_MSG_ENTER_SOFT_MENU, "", SoftMenuText},
    {IPC_MSG_SERVER_SHUTDOWN, "", ShutdownText},
};

}  // namespace

QString DescribeServerFrame(const TAldraneIPCServerMsg& Msg) {
  // The suffix " error N" is built once and only when ErrorCode is nonzero; describers that take
  // no error drop it.
  const QString error = Msg.ErrorCode() != 0 ? QStringLiteral(" error %1").arg(Msg.ErrorCode()) : QString();
  for (const TFrameDescriber& d : kFrameDescribers)
    if (d.Opcode == Msg.Opcode()) return d.Describe(Msg, d.Label, error);
  // An unknown opcode prints as, for example, "frame 99 payload 3 bytes: 01 02 03".
  return QStringLiteral("frame %1 payload %2 bytes%3: %4").arg(Msg.Opcode()).arg(Msg.PayloadLen()).arg(error).arg(HexPayload(Msg));
}

}  // namespace mpu::ipc
