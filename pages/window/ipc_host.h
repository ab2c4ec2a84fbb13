// TIPCHost: the main window's side of its IPC server. It handles the
// server's events (DTX mode and live log, key groups, the clients' requests
// for editors, monitors, record presets, alias controls, menus, remote
// procedures and delay functions, the health message) on the window's pages,
// and sends the window's own messages to the on-air clients (types 1 and 2):
// the on-air status, strip edit mode, the delay unit and the record preset
// control.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

#include "ipc/aldrane_ipc_server.h"
#include "pages/output_sources/output_commands.h"
#include "platform/window_message.h"

namespace mpu::pages {

class TChannelStripsPage;
class TGpioPage;
class TInputSourcesPage;
class TMainForm;
class TMiscControlsPage;
class TOutputSourcesPage;
class TSystemPage;

// The pages whose operations the IPC host asks for, wired where the window
// builds them.
struct TIPCHostPages {
  TSystemPage& System;
  TInputSourcesPage& Inputs;
  TOutputSourcesPage& Outputs;
  TGpioPage& Gpio;
  TMiscControlsPage& Misc;
  TChannelStripsPage& Strips;
};

class TIPCHost : public QObject {
  Q_OBJECT

 public:
  // Installs its handlers on the window's server.
  TIPCHost(TMainForm& main, ipc::TAldraneIPCServer& server, const TIPCHostPages& pages);

  // ----- messages to the on-air clients (only while the server listens) -----
  void SendToOnAirClients(const ipc::TAldraneIPCServerMsg& Msg);
  // The unit's CTA on-air input (soft function 11) changed.
  void OnAirStatusChanged(bool Active);
  // The connection to the unit changed: on-air clients with a record preset
  // running see whether its control can be used.
  void ConnectionChanged();
  // A strip enters or leaves edit mode: every on-air client is told; when
  // entering, the first one takes the strip over and true is returned (the
  // unit is then not put into edit mode).
  bool TellStripEditMode(std::uint16_t Strip, bool Enter);
  // The delay unit's IN, OUT or DUMP button was clicked.
  void DelayButtonClicked(ipc::TAldraneServerDelayFunction Function);
  // Its "Show Controls" or "Enable Controls" box was clicked.
  void DelayControlsClicked(bool Show, bool Enable);

  // Shows the window and makes it the active one, once per burst of
  // requests.
  void BringWindowForward();
  // Asks the window manager to activate a client's window; false when the
  // handle names no window of this display (or there is no X11 display).
  // Replaceable for tests.
  std::function<bool(std::uint32_t AppHandle)> ActivateClientWindow;

 private:
  using Client = ipc::TAldraneServerClient;

  void DTXModeChange(Client& client);
  void LiveLogStatus(Client& client);
  void MenuKeysAquired(std::int32_t P1);
  void PreviewKeysAquired(std::int32_t P1);
  void LoadMixerPreset(Client& client);
  void EditSourceProperties();
  void AssignSource();
  void EditMonitor();
  void SetMonitorSendSource(std::uint8_t Monitor, std::uint8_t SendSource);
  void RecordPreset(Client& client, bool& CanContinue);
  void AliasInSourceControl(const QString& AliasName, bool Active, bool& CanContinue);
  void ChannelMenu(Client& client, std::int32_t GroupId, std::int32_t MenuId, std::uint32_t ChannelId);
  void EnterSoftMenu(Client& client, std::int32_t GroupId, std::int32_t MenuId);
  void ExitSoftMenu(Client& client, std::int32_t GroupId, std::int32_t MenuId);
  void ExecuteRemoteProcedure(Client& client, std::int32_t ProcedureId, std::int32_t Param1);
  void DelayFunctionControl(Client& client, ipc::TAldraneServerDelayFunction Function, std::int32_t Value);
  void HealthNotification(ipc::TAldraneServerMixerHealthMsg& Msg);

  // The soft function the unit keeps for a state on-air clients hold (DTX
  // 9, live log 10): on while any on-air client holds it.
  void SendHeldSoftFunction(std::uint16_t Function, bool Client::*Held);
  // The number of logged-on clients that hold a state.
  int Holders(bool Client::*Held) const;
  // Selects a page of the main pager (and a sub-page of Output Sources).
  void SelectPage(int Page);
  void SelectOutputSubPage(int SubPage);
  // Shows an input source on Input Sources; false for sources the page
  // has no entry for.
  bool SelectInputSource(std::uint16_t Source);
  // What a client asked the operator to see: every request goes to the
  // trace log and into the window's one notice, which never waits for the
  // user and never stacks: while it is open, further requests are counted
  // in it. When the user closes it, the window of the last client that
  // gave one is raised.
  void ShowClientNotice(const QString& Text, std::uint32_t AppHandle = 0, const QString& ClientName = {});
  void ClientNoticeClosed();
  void RaiseClientWindow(std::uint32_t AppHandle, const QString& ClientName);
  void Answer(Client& client, const ipc::TAldraneServerSoftMenuMsg& Menu, std::int32_t ErrorCode = 0);

  TMainForm& Main;
  ipc::TAldraneIPCServer& Server;
  TIPCHostPages Pages;
  TOutputCommands Commands;

  // The client notice: open or not, what it showed first, how many came
  // since and the last of them, and the client window to raise after it.
  bool FNoticeOpen = false;
  QString FFirstNotice;
  QString FLastNotice;
  std::uint64_t FFurtherNotices = 0;
  std::uint32_t FRaiseHandle = 0;
  QString FRaiseClient;
  // A flood of client requests raises the window once.
  void RaiseWindow();
  platform::CoalescedCall FRaiseWindow{[this] { RaiseWindow(); }, std::chrono::milliseconds(250)};
};

}  // namespace mpu::pages
