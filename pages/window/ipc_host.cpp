// TIPCHost: the window's side of the IPC server. It handles the server's
// events on the pages and sends the window's own messages to on-air clients.
#include "pages/window/ipc_host.h"

#include <QTabWidget>

#include <utility>

#include "pages/channel_strips/channel_strips_page.h"
#include "pages/channel_strips/strip_sources.h"
#include "pages/gpio/gpio_page.h"
#include "pages/input_sources/input_sources_page.h"
#include "pages/misc_controls/misc_controls_page.h"
#include "pages/output_sources/output_source_tables.h"
#include "pages/output_sources/output_sources_page.h"
#include "pages/system/system_page.h"
#include "pages/window/ipc_soft_menus.h"
#include "pages/window/main_form.h"
#include "protocol/commands.h"
#include "protocol/id_tables.h"

namespace mpu::pages {

// X11 half (window_activation_x11.cpp, kept apart from Qt's names).
bool ActivateX11Window(std::uint32_t window);

namespace {

using namespace ipc;

// Record presets the host accepts beyond the server's 0..15: 101..146
// record input source 1..46 (MIC1 to AES4).
constexpr std::int32_t kFirstInputPreset = 101;
constexpr std::int32_t kLastInputPreset = 146;
// Subtracted from a preset in that range to get the input's send source id, so preset 101 gives 1
// and 146 gives 46; RecordPreset writes the result into the client's FSendSourceId.
constexpr std::int32_t kInputPresetBase = 100;

// The input the alias control of this window drives: LINE1.
constexpr std::uint16_t kAliasSource = kSrcLine1;

// The name comes from the client's type, not the client itself, so two clients of one type read
// the same in log lines and notices. The size is passed explicitly because a string_view need not
// end in a null.
QString ClientName(const TAldraneServerClient& client) {
  const std::string_view name = ClientTypeName(client.ClientType());
  return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace

// ---------------------------------------------------------------------------

TIPCHost::TIPCHost(TMainForm& main, TAldraneIPCServer& server, const TIPCHostPages& pages)
    : QObject(&main), Main(main), Server(server), Pages(pages), Commands(main.Host()) {
  setObjectName("IPCHost");
  // RaiseClientWindow checks this for emptiness, so assigning an empty function makes every raise
  // fall through to the log line.
  ActivateClientWindow = [](std::uint32_t handle) { return ActivateX11Window(handle); };
  // The handlers capture this, so they stay valid only while this host lives; it is a child of the
  // main window through its QObject parent.
  Server.OnDTXModeChange = [this](TAldraneIPCServer&, Client& c, std::int32_t, std::int32_t) { DTXModeChange(c); };
  Server.OnLiveLogStatus = [this](TAldraneIPCServer&, Client& c, std::int32_t, std::int32_t) { LiveLogStatus(c); };
  // Only the first parameter of the key-group events is used; see MenuKeysAquired for what its
  // value means.
  Server.OnMenuKeysAquired = [this](TAldraneIPCServer&, Client&, std::int32_t p1, std::int32_t) {
    MenuKeysAquired(p1);
  };
  Server.OnPreviewKeysAquired = [this](TAldraneIPCServer&, Client&, std::int32_t p1, std::int32_t) {
    PreviewKeysAquired(p1);
  };
  Server.OnLoadMixerPreset = [this](TAldraneIPCServer&, Client& c, std::int32_t, std::int32_t) { LoadMixerPreset(c); };
  Server.OnEditSourceProperties = [this](TAldraneIPCServer&, Client&, std::int32_t, std::int32_t) {
    EditSourceProperties();
  };
  Server.OnAssignSource = [this](TAldraneIPCServer&, Client&, std::int32_t, std::int32_t) { AssignSource(); };
  Server.OnEditMonitor = [this](TAldraneIPCServer&, Client&, std::int32_t, std::int32_t) { EditMonitor(); };
  Server.OnSetMonitorSendSource = [this](TAldraneIPCServer&, Client&, std::uint8_t monitor, std::uint8_t source) {
    SetMonitorSendSource(monitor, source);
  };
  // The record preset and alias handlers answer the server through the bool reference they are
  // given.
  Server.OnRecordPreset = [this](TAldraneIPCServer&, Client& c, bool& canContinue) { RecordPreset(c, canContinue); };
  Server.OnAliasInSourceControl = [this](TAldraneIPCServer&, Client&, const QString& name, bool active,
                                         bool& canContinue) { AliasInSourceControl(name, active, canContinue); };
  Server.OnChannelMenu = [this](TAldraneIPCServer&, Client& c, std::int32_t group, std::int32_t menu, std::int32_t,
                                std::uint32_t channel) { ChannelMenu(c, group, menu, channel); };
  Server.OnEnterSoftMenu = [this](TAldraneIPCServer&, Client& c, std::int32_t group, std::int32_t menu,
                                  std::int32_t) { EnterSoftMenu(c, group, menu); };
  Server.OnExitSoftMenu = [this](TAldraneIPCServer&, Client& c, std::int32_t group, std::int32_t menu,
                                 std::int32_t) { ExitSoftMenu(c, group, menu); };
  // Of the remote procedure's parameters, only the id and the first one are used.
  Server.OnExecuteRemoteProcedure = [this](TAldraneIPCServer&, Client& c, std::int32_t id, std::int32_t p1,
                                           std::int32_t, std::int32_t, std::int32_t,
                                           const QString&) { ExecuteRemoteProcedure(c, id, p1); };
  Server.OnDelayFunctionControl = [this](TAldraneIPCServer&, Client& c, TAldraneServerDelayFunction function,
                                         std::int32_t value) { DelayFunctionControl(c, function, value); };
  // The health message is filled in place; nothing is sent from here.
  Server.OnClientsHealthNotification = [this](TAldraneIPCServer&, TAldraneServerMixerHealthMsg& msg) {
    HealthNotification(msg);
  };
}

// ---------------------------------------------------------------------------
// Messages to on-air clients

void TIPCHost::SendToOnAirClients(const TAldraneIPCServerMsg& Msg) {
  // Nothing is sent while the pipe server is not active. Otherwise each client that reports itself
  // as on-air gets the same message, in the server's client order.
  if (!Server.PipeServer().Active()) return;
  for (std::size_t i = 0; i < Server.ClientCount(); ++i)
    if (Client* client = Server.GetClient(i); client->IsOnAirClient()) Server.SendMessage(client, Msg);
}

void TIPCHost::OnAirStatusChanged(bool Active) {
  SendToOnAirClients(MakeServerMessage(IPC_MSG_ONAIR_STATUS, TAldraneServerControlMsg{0, Active ? 1 : 0}));
}

void TIPCHost::ConnectionChanged() {
  // On-air clients with a record preset running see its control enabled
  // only while the unit is connected.
  if (!Server.PipeServer().Active()) return;
  // Control 1 (the record preset control) is marked shown, and enabled only while the unit is
  // open; RecordPreset sends the same control to a starting or stopping client, so both paths
  // agree.
  const TAldraneIPCServerMsg msg = MakeServerMessage(
      IPC_MSG_GUI_CONTROL, TAldraneServerGUIControlMsg{1, 1, Main.MPU().ConnectionStatus() == csOpened ? 1 : 0});
  for (std::size_t i = 0; i < Server.ClientCount(); ++i) {
    Client* client = Server.GetClient(i);
    // An FStatus above zero is what RecordPreset treats as a preset that has started.
    if (client->IsOnAirClient() && client->RecordPresetInfo.FStatus > 0) Server.SendMessage(client, msg);
  }
}

bool TIPCHost::TellStripEditMode(std::uint16_t Strip, bool Enter) {
  // With no server, false tells the caller that no client took the strip over.
  if (!Server.PipeServer().Active()) return false;
  const TAldraneIPCServerMsg msg =
      MakeServerMessage(IPC_MSG_STRIP_EDIT, TAldraneServerControlMsg{Strip, Enter ? 1 : 0});
  for (std::size_t i = 0; i < Server.ClientCount(); ++i) {
    Client* client = Server.GetClient(i);
    // When leaving, every on-air client is told. When entering, the loop stops after the first
    // on-air client, so later on-air clients are not told of the edit.
    if (!client->IsOnAirClient()) continue;
    Server.SendMessage(client, msg);
    // The first on-air client edits the strip itself.
    if (Enter) return true;
  }
  // Reached when entering with no on-air client, and always when leaving.
  return false;
}

void TIPCHost::DelayButtonClicked(TAldraneServerDelayFunction Function) {
  // Sends three messages, one per function, with 1 for the clicked one and 0 for the others; e.g.
  // clicking OUT sends IN 0, OUT 1, DUMP 0.
  for (const TAldraneServerDelayFunction f : {pdfDelayIn, pdfDelayOut, pdfDelayDump})
    SendToOnAirClients(
        MakeServerMessage(IPC_MSG_DELAY_FUNCTION_STATUS, TAldraneServerControlMsg{f, f == Function ? 1 : 0}));
}

void TIPCHost::DelayControlsClicked(bool Show, bool Enable) {
  // Control 2 of the GUI control message, with the two bools sent as 0 or 1 for shown and enabled.
  SendToOnAirClients(MakeServerMessage(IPC_MSG_GUI_CONTROL, TAldraneServerGUIControlMsg{2, Show, Enable}));
}

// ---------------------------------------------------------------------------
// Windows

void TIPCHost::BringWindowForward() {
  // Once per burst, and again whenever the window was put away meanwhile.
  if (Main.isMinimized() || !Main.isVisible()) FRaiseWindow.Reset();
  FRaiseWindow.Request();
}

void TIPCHost::RaiseWindow() {
  // Only the minimized flag is cleared, so a maximized or full-screen state survives; show comes
  // first, so the window is visible before raise and activateWindow act on it.
  Main.setWindowState(Main.windowState() & ~Qt::WindowMinimized);
  Main.show();
  Main.raise();
  Main.activateWindow();
}

void TIPCHost::RaiseClientWindow(std::uint32_t AppHandle, const QString& ClientName) {
  // When the callback is empty or reports failure, the request only goes to the trace log and is
  // not retried.
  if (ActivateClientWindow && ActivateClientWindow(AppHandle)) return;
  Main.LogMessage(QStringLiteral("The window %1 of client %2 cannot be raised: it is not a window of this display")
                      .arg(AppHandle)
                      .arg(ClientName));
}

void TIPCHost::ShowClientNotice(const QString& Text, std::uint32_t AppHandle, const QString& ClientName) {
  Main.LogMessage(QStringLiteral("IPC client request: %1").arg(Text));
  // Example: request A opens the notice showing A; requests B and C, made while it is open, make
  // FFurtherNotices 2 and FLastNotice C, so the text reads A followed by 2 further client
  // requests, the last being "C".
  if (FNoticeOpen) {
    ++FFurtherNotices;
    FLastNotice = Text;
  } else {
    FNoticeOpen = true;
    FFirstNotice = Text;
    FFurtherNotices = 0;
  }
  // A request without a window handle keeps an earlier handle, so the window raised at the end
  // belongs to the last request that gave one.
  if (AppHandle != 0) {
    FRaiseHandle = AppHandle;
    FRaiseClient = ClientName;
  }
  QString text = FFirstNotice;
  if (FFurtherNotices > 0)
    text += QStringLiteral("\n\n%1 further client request%2 since, the last: \"%3\"\nEvery request is in the trace log.")
                .arg(FFurtherNotices)
                .arg(FFurtherNotices == 1 ? "" : "s")
                .arg(FLastNotice);
  // Called again for each request with the full text built so far; ClientNoticeClosed runs once
  // the user closes it.
  Main.ShowNotice("Information", text, [this] { ClientNoticeClosed(); });
}

void TIPCHost::ClientNoticeClosed() {
  FNoticeOpen = false;
  // exchange clears the handle before raising, so a later close cannot raise the same window again
  // unless a new request stores a handle.
  const std::uint32_t handle = std::exchange(FRaiseHandle, 0);
  if (handle != 0) RaiseClientWindow(handle, FRaiseClient);
}

// ---------------------------------------------------------------------------
// DTX, live log, key groups, delay functions

int TIPCHost::Holders(bool Client::*Held) const {
  int n = 0;
  // Counts every client, on-air or not, whose member pointed to by Held is true.
  for (std::size_t i = 0; i < Server.ClientCount(); ++i) n += Server.GetClient(i)->*Held ? 1 : 0;
  return n;
}

void TIPCHost::SendHeldSoftFunction(std::uint16_t Function, bool Client::*Held) {
  // The soft function is on while at least one on-air client holds the state, and off once none
  // does; holders that are not on-air do not count here.
  bool onAir = false;
  for (std::size_t i = 0; i < Server.ClientCount(); ++i)
    if (const Client* c = Server.GetClient(i); c->IsOnAirClient() && c->*Held) onAir = true;
  // Sent on every call, even when the result did not change.
  Main.Host().SendCommand(cmd::SoftFunction(Function, onAir));
}

void TIPCHost::DTXModeChange(Client& client) {
  // On while any client holds it: one client's OFF never cancels another's ON.
  Pages.Gpio.SetDTXModeTag(Holders(&Client::DTXMode));
  if (client.IsOnAirClient()) SendHeldSoftFunction(MPU_SOFTFUNC_DTX_ACTIVE, &Client::DTXMode);
}

void TIPCHost::LiveLogStatus(Client& client) {
  Pages.Gpio.SetLiveLogTag(Holders(&Client::LiveLogAquired));
  if (client.IsOnAirClient()) SendHeldSoftFunction(MPU_SOFTFUNC_CTA_LIVELOG, &Client::LiveLogAquired);
}

void TIPCHost::MenuKeysAquired(std::int32_t P1) {
  // Only a P1 of zero enables the keys on the Misc page; any other value disables them.
  Pages.Misc.SetKeysEnabled(MPU_MCSTALLY_RED, MPU_MCSTALLY_BLUE, P1 == 0);
}

void TIPCHost::PreviewKeysAquired(std::int32_t P1) {
  // Same rule as MenuKeysAquired, applied to the INTRO to PLAY keys.
  Pages.Misc.SetKeysEnabled(MPU_MCSTALLY_INTRO, MPU_MCSTALLY_PLAY, P1 == 0);
}

void TIPCHost::DelayFunctionControl(Client& client, TAldraneServerDelayFunction Function, std::int32_t Value) {
  // Requests from clients that are not on-air are dropped; a Value of 1 shows the function as
  // active, and any other value shows it as inactive.
  if (!client.IsOnAirClient()) return;
  Pages.Misc.ShowDelayFunction(Function, Value == 1);
}

// ---------------------------------------------------------------------------
// Editors and monitors

void TIPCHost::SelectPage(int Page) { Main.PageControl()->setCurrentIndex(Page); }

void TIPCHost::SelectOutputSubPage(int SubPage) {
  // Select the sub-page first: the page's refresh then asks for what it shows.
  if (!Pages.Outputs.SelectSubPage(SubPage))
    Main.LogMessage(QStringLiteral("Output Sources has no sub-page %1").arg(SubPage));
  // The page is selected even when the sub-page does not exist; that case is only logged.
  SelectPage(TMainForm::pgOutputSources);
}

void TIPCHost::LoadMixerPreset(Client& client) {
  BringWindowForward();
  // No mixer preset dialog is opened here: the request becomes a notice, and the client's window
  // handle lets that window be raised after the user closes it.
  ShowClientNotice(QStringLiteral("Client %1 requests to open mixer presets.").arg(ClientName(client)),
                   client.AppHandle(), ClientName(client));
}

void TIPCHost::EditSourceProperties() {
  BringWindowForward();
  SelectPage(TMainForm::pgInputSources);
}

void TIPCHost::AssignSource() {
  BringWindowForward();
  SelectPage(TMainForm::pgChannelStrips);
}

void TIPCHost::EditMonitor() {
  BringWindowForward();
  SelectOutputSubPage(spOutMonitors);
}

void TIPCHost::SetMonitorSendSource(std::uint8_t Monitor, std::uint8_t SendSource) {
  // A nonzero send source sets that monitor's source on the unit and leaves the window alone;
  // monitors other than the four listed are ignored. A zero source opens the matching Output
  // Sources sub-page instead.
  if (SendSource != 0) {
    switch (Monitor) {
      case pmoCRPresetMISC: Commands.SetCRPresetSource(pmoCRPresetMISC, SendSource); break;
      case pmoStudioSpeaker: Commands.SetMonitorSendSource(MPU_MONITOR_STLS, SendSource); break;
      case pmoHeadphonesA: Commands.SetMonitorSendSource(MPU_MONITOR_HPA, SendSource); break;
      case pmoHeadphonesB: Commands.SetMonitorSendSource(MPU_MONITOR_HPB, SendSource); break;
      default: break;
    }
    return;
  }
  // With a zero source, monitors up to the studio speaker open the Monitors sub-page and later
  // ones open GRCU; a monitor out of range does nothing, not even raise the window.
  if (Monitor >= pmoMonitorCount) return;
  BringWindowForward();
  SelectOutputSubPage(Monitor <= pmoStudioSpeaker ? spOutMonitors : spOutGRCU);
}

// ---------------------------------------------------------------------------
// Record presets and alias controls

void TIPCHost::RecordPreset(Client& client, bool& CanContinue) {
  // info is the client's own record, so the FSendSourceId and FStatus set below stay on that
  // client, and ConnectionChanged reads FStatus from it later.
  TAldraneServerRecordPresetRequest& info = client.RecordPresetInfo;
  const bool start = info.FStatus > 0;
  // Only pctOnAirEnt clients get the GUI control: it is shown while a preset starts, and enabled
  // only if the unit is open at that moment.
  if (client.ClientType() == pctOnAirEnt) {
    const bool open = Main.MPU().ConnectionStatus() == csOpened;
    Server.SendMessage(&client, MakeServerMessage(IPC_MSG_GUI_CONTROL,
                                                  TAldraneServerGUIControlMsg{1, start ? 1 : 0, start && open ? 1 : 0}));
  }
  if (!start) {
    // The output goes back to the record bus.
    CanContinue = true;
    // Stopping always succeeds, whatever the preset id.
    info.FSendSourceId = static_cast<std::uint8_t>(kSrcREC);
    return;
  }
  // Ids 0..15 continue with the send source left as the client set it.
  if (info.FPresetId >= 0 && info.FPresetId <= 15) {
    CanContinue = true;
  } else if (info.FPresetId >= kFirstInputPreset && info.FPresetId <= kLastInputPreset) {
    CanContinue = true;
    // e.g. preset 144 gives send source 44.
    info.FSendSourceId = static_cast<std::uint8_t>(info.FPresetId - kInputPresetBase);
  } else {
    // Any other id, such as 16 or 100, is refused, and FStatus is overwritten with the error code.
    CanContinue = false;
    info.FStatus = IPC_ERR_PRESET_ID;
  }
}

void TIPCHost::AliasInSourceControl(const QString& AliasName, bool Active, bool& CanContinue) {
  // An empty name is refused. A non-empty one never sets CanContinue, so it keeps whatever value
  // the server passed in.
  if (AliasName.isEmpty()) {
    CanContinue = false;
    return;
  }
  TPageHost& host = Main.Host();
  if (Active) {
    // Activating sets LINE1's fader to 0 and then switches the source on, in that order;
    // deactivating only switches it off and leaves the fader as it is.
    host.SendCommand(cmd::InSourceFader(kAliasSource, 0));
    host.SendCommand(cmd::InSourceOn(kAliasSource, true));
  } else {
    host.SendCommand(cmd::InSourceOn(kAliasSource, false));
  }
}

// ---------------------------------------------------------------------------
// Menus

void TIPCHost::Answer(Client& client, const TAldraneServerSoftMenuMsg& Menu, std::int32_t ErrorCode) {
  // A normal answer uses the default error code of zero.
  TAldraneIPCServerMsg msg = SoftMenuMessage(Menu);
  msg.SetErrorCode(ErrorCode);
  Server.SendMessage(&client, msg);
}

void TIPCHost::EnterSoftMenu(Client& client, std::int32_t GroupId, std::int32_t MenuId) {
  // Only the soft function and quick record groups are answered; other groups get no reply at all.
  if (GroupId != kSoftFunctionMenuGroup && GroupId != kQuickRecordMenuGroup) return;
  const bool open = Main.MPU().ConnectionStatus() == csOpened;
  // Menu 0 or -1 is answered with an empty menu under the same id, except that quick record
  // answers with id 0. Menus 1 and 2 get their buttons, and quick record buttons are enabled only
  // while the unit is open. Any other id gets no answer.
  if (MenuId == 0 || MenuId == -1)
    Answer(client, TAldraneServerSoftMenuMsg{GroupId, GroupId == kQuickRecordMenuGroup ? 0 : MenuId});
  else if (MenuId == 1 || MenuId == 2)
    Answer(client, GroupId == kSoftFunctionMenuGroup ? BuildSoftFunctionMenu(MenuId) : BuildQuickRecordMenu(MenuId, open));
}

void TIPCHost::ExitSoftMenu(Client& client, std::int32_t GroupId, std::int32_t MenuId) {
  if (GroupId != kSoftFunctionMenuGroup && GroupId != kQuickRecordMenuGroup) return;
  // Leaving menu 1 or below answers with the empty menu 0. Leaving menu n of 2 or above answers
  // with menu n-1, e.g. 2 gives 1 and 3 gives 2; from 4 upward the answer has no buttons.
  if (MenuId < 2) {
    Answer(client, TAldraneServerSoftMenuMsg{GroupId, 0});
    return;
  }
  const bool open = Main.MPU().ConnectionStatus() == csOpened;
  Answer(client, GroupId == kSoftFunctionMenuGroup ? BuildSoftFunctionMenu(MenuId - 1)
                                                   : BuildQuickRecordMenu(MenuId - 1, open));
}

void TIPCHost::ChannelMenu(Client& client, std::int32_t GroupId, std::int32_t MenuId, std::uint32_t ChannelId) {
  // A MenuId of 0 or -1 leaves edit mode and 1 enters it; any other id, or a group other than the
  // channel group, is ignored.
  const bool leave = MenuId == 0 || MenuId == -1;
  if (GroupId != kChannelMenuGroup || (!leave && MenuId != 1)) return;
  if (ChannelId >= static_cast<std::uint32_t>(kStripCount)) {
    // Never an edit mode frame for a strip that does not exist; the menu
    // that leaves edit mode says why, the one that enters is not answered.
    Main.LogMessage(QStringLiteral("Client %1: channel menu for channel %2, which is not a strip, ignored")
                        .arg(ClientName(client))
                        .arg(ChannelId));
    if (leave) Answer(client, TAldraneServerSoftMenuMsg{GroupId, MenuId}, IPC_ERR_VALUE_RANGE);
    return;
  }
  const auto channel = static_cast<std::uint16_t>(ChannelId);
  TChannelStripsPage& strips = Pages.Strips;
  // Edit mode is set before the answer. Entering answers with the channel menu, whose buttons
  // depend on the source the strip has at that moment.
  strips.SetUnitStripEditMode(channel, !leave);
  Answer(client, leave ? TAldraneServerSoftMenuMsg{GroupId, MenuId}
                       : BuildChannelMenu(channel, strips.GetStripSource(channel)));
}

// ---------------------------------------------------------------------------
// Remote procedures

bool TIPCHost::SelectInputSource(std::uint16_t Source) {
  // Entry and sub-page, then page: the page asks once for what it shows.
  if (!Pages.Inputs.SelectSource(Source)) return false;
  SelectPage(TMainForm::pgInputSources);
  return true;
}

void TIPCHost::ExecuteRemoteProcedure(Client& client, std::int32_t ProcedureId, std::int32_t Param1) {
  // Every procedure raises the window, unknown ones included. Param1 counts as a strip only in
  // 0..kStripCount-1.
  BringWindowForward();
  const bool strip = Param1 >= 0 && Param1 < kStripCount;
  switch (ProcedureId) {
    // The procedure ids match the action ids of the channel menu's buttons: 3 is SOURCE, which
    // focuses the strip's source on Channel Strips.
    case 3:
      SelectPage(TMainForm::pgChannelStrips);
      if (strip) Pages.Strips.FocusStripSource(Param1);
      break;
    // For 1, 2 and 4 the page stays unchanged when the strip is out of range, has source 0, or has
    // a source that Input Sources has no entry for.
    case 1:
    case 2:
    case 4:
      if (strip)
        if (const std::uint16_t source = Pages.Strips.GetStripSource(static_cast<std::uint16_t>(Param1));
            source != 0)
          SelectInputSource(source);
      break;
    // Any other id becomes a client notice that carries no window handle.
    default:
      ShowClientNotice(
          QStringLiteral("Client %1 requests to execute function #%2").arg(ClientName(client)).arg(ProcedureId));
      break;
  }
}

// ---------------------------------------------------------------------------

void TIPCHost::HealthNotification(TAldraneServerMixerHealthMsg& Msg) {
  // The statuses are cast to int32, and the hints are copied as UTF-16 text into the message's
  // fields.
  const THealthSummary summary = Pages.System.HealthSummary();
  Msg.EnvironmentStatus = static_cast<std::int32_t>(summary.EnvironmentStatus);
  SetWideText(Msg.EnvironmentHint, summary.EnvironmentHint.toStdU16String());
  Msg.PowerStatus = static_cast<std::int32_t>(summary.PowerStatus);
  SetWideText(Msg.PowerHint, summary.PowerHint.toStdU16String());
}

}  // namespace mpu::pages
