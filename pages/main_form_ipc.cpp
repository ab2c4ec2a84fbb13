// The main window's side of the IPC server: creating and starting it, the
// health summaries it sends, and the window's own message on connection
// changes.
#include "pages/health_panel.h"
#include "pages/main_form.h"
#include "pages/system_page.h"

namespace mpu::pages {

void TMainForm::CreateIPCServer(const ipc::TIPCServerNames& names) {
  FMPUServer = std::make_unique<ipc::TAldraneIPCServer>(FMPU.get());
  FMPUServer->SetNames(names);
  FMPUServer->OnLogMessage = [this](ipc::TAldraneIPCServer&, const QString& text) { LogMessage(text); };
  FMPUServer->OnClientsHealthNotification = [this](ipc::TAldraneIPCServer&,
                                                   ipc::TAldraneServerMixerHealthMsg& msg) {
    const THealthSummary summary = FSystemPage->HealthPanel()->Summaries();
    msg.EnvironmentStatus = static_cast<std::int32_t>(summary.EnvironmentStatus);
    ipc::SetWideText(msg.EnvironmentHint, summary.EnvironmentHint.toStdU16String());
    msg.PowerStatus = static_cast<std::int32_t>(summary.PowerStatus);
    ipc::SetWideText(msg.PowerHint, summary.PowerHint.toStdU16String());
  };
  // A name another program holds: the window runs on without the server
  // (the reason is in the trace log).
  if (FMPUServer->Start()) LogMessage(QStringLiteral("IPC server listening on \"%1\"").arg(names.PipeName));
}

void TMainForm::NotifyIPCClientsOfConnection() {
  // On-air clients with a record preset running see its control enabled
  // only while the unit is connected.
  if (!FMPUServer->PipeServer().Active()) return;
  ipc::TAldraneServerGUIControlMsg control;
  control.GUIElementId = 1;
  control.Visible = 1;
  control.Enabled = FMPU->ConnectionStatus() == csOpened ? 1 : 0;
  const ipc::TAldraneIPCServerMsg msg = ipc::MakeServerMessage(ipc::IPC_MSG_GUI_CONTROL, control);
  for (std::size_t i = 0; i < FMPUServer->ClientCount(); ++i) {
    ipc::TAldraneServerClient* client = FMPUServer->GetClient(i);
    if (client->IsOnAirClient() && client->RecordPresetInfo.FStatus > 0) FMPUServer->SendMessage(client, msg);
  }
}

}  // namespace mpu::pages
