// The main window with its IPC server: started after the window's own
// handlers, serving clients while the window works on, stopped on close,
// and a window that runs on when another program holds the names.
#include <QCoreApplication>
#include <algorithm>

#include <gtest/gtest.h>

#include <optional>

#include "fixtures/event_loop.h"
#include "fixtures/ipc_names.h"
#include "fixtures/tool_window.h"
#include "controls/sr_led.h"
#include "ipc/aldrane_ipc_client.h"
#include "pages/system/health_panel.h"
#include "pages/window/main_form.h"
#include "pages/system/system_page.h"
#include "simulator/simulated_mpu.h"
#include "usb/simulated_driver.h"
#include "pages/control.h"

namespace mpu::pages {
namespace {

using namespace std::chrono_literals;
using ipc::TAldraneIPCClient;
using ipc::TAldraneIPCServerMsg;

class IPCHost : public ::testing::Test {
 protected:
  void SetUp() override {
    names = test::UniqueIPCServerNames();
    unit = std::make_shared<sim::SimulatedMpu>();
    unit->SetMeteringEnabled(false);
    form = test::TToolWindow(std::make_shared<usb::SimulatedDriver>(unit), names);
    QObject::connect(form.get(), &TMainForm::LogLine, [this](const QString& line) { logLines << line; });
    form->show();
  }
  void TearDown() override {
    if (form) form->MPU().SetActive(false);
    form.reset();
  }

  // The client's next frame; the window's event loop runs meanwhile, as the
  // server answers there.
  std::optional<TAldraneIPCServerMsg> Next(TAldraneIPCClient& c) {
    return test::WhileEventsRun([&] { return c.Receive(5s); });
  }

  void Open() {
    ASSERT_TRUE(form->MPU().Connect());
    ASSERT_TRUE(test::WaitFor([&] { return form->MPU().ConnectionStatus() == csOpened; }, 5000));
  }

  ipc::TIPCServerNames names;
  std::shared_ptr<sim::SimulatedMpu> unit;
  test::TToolWindow form;
  QStringList logLines;
};

TEST_F(IPCHost, TheWindowsServerServesClientsWhileTheWindowKeepsItsEvents) {
  ASSERT_TRUE(form->MPUServer().Running());
  auto c = TAldraneIPCClient::Connect(names.PipeName);
  ASSERT_TRUE(c.Send(ipc::LogOnRequest(ipc::pctOnAirEnt, 1)));
  EXPECT_EQ(Next(c)->ErrorCode(), 0);
  EXPECT_EQ(Next(c)->View<ipc::TAldraneServerConnectionMsg>().Status, ipc::pcsConnected);

  Open();
  const auto status = Next(c);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->Opcode(), ipc::IPC_MSG_CONNECTION_STATUS);
  EXPECT_EQ(status->View<ipc::TAldraneServerConnectionMsg>().Status, ipc::pcsMPUConnected);
  // The window's own handler ran as well.
  EXPECT_EQ(Control<TSRLED>(form, "ledConnectionStatus")->Caption(), "OPEN");

  // The health message carries the health panel's summaries.
  ASSERT_TRUE(test::WaitFor([&] { return form->MPU().HealthInfo().Host_VDD33 != 0; }, 5000));
  // The unit's readings drift between reports: compare with the summaries
  // as they stood when the message was built.
  std::optional<THealthSummary> summaryThen;
  auto fill = form->MPUServer().OnClientsHealthNotification;
  form->MPUServer().OnClientsHealthNotification = [&](ipc::TAldraneIPCServer& server,
                                                      ipc::TAldraneServerMixerHealthMsg& msg) {
    fill(server, msg);
    if (!summaryThen) summaryThen = form->PageOf<TSystemPage>()->HealthPanel()->Summaries();
  };
  ASSERT_TRUE(c.Send(ipc::NotifySetupRequest(ipc::IPC_MSG_HEALTH_SETUP, ipc::IPC_NOTIFY_PIPE_MESSAGE)));
  const auto health = Next(c);
  form->MPUServer().OnClientsHealthNotification = fill;
  ASSERT_TRUE(health);
  ASSERT_EQ(health->Opcode(), ipc::IPC_MSG_MIXER_HEALTH);
  ASSERT_TRUE(summaryThen);
  const THealthSummary summary = *summaryThen;
  const auto h = health->View<ipc::TAldraneServerMixerHealthMsg>();
  EXPECT_EQ(static_cast<std::uint32_t>(h.EnvironmentStatus), summary.EnvironmentStatus);
  EXPECT_EQ(QString::fromStdU16String(ipc::WideText(h.EnvironmentHint)), summary.EnvironmentHint);
  EXPECT_EQ(static_cast<std::uint32_t>(h.PowerStatus), summary.PowerStatus);
  EXPECT_EQ(QString::fromStdU16String(ipc::WideText(h.PowerHint)), summary.PowerHint);
  EXPECT_EQ(h.FirmwareCount, form->MPU().FirmwareCount());

  // A record preset running for an on-air client: the window tells it
  // whether its control can be used when the connection changes.
  form->MPUServer().GetClient(0)->RecordPresetInfo.FStatus = 1;
  form->DisconnectMPU();
  ASSERT_TRUE(test::WaitFor([&] { return form->MPU().ConnectionStatus() == csClosed; }));
  std::optional<TAldraneIPCServerMsg> gui;
  for (int i = 0; i < 4 && !gui; ++i)
    if (auto f = Next(c); f && f->Opcode() == ipc::IPC_MSG_GUI_CONTROL) gui = f;
  ASSERT_TRUE(gui);
  EXPECT_EQ(gui->WireSize(), 44u);
  EXPECT_EQ(gui->View<ipc::TAldraneServerGUIControlMsg>().GUIElementId, 1u);
  EXPECT_EQ(gui->View<ipc::TAldraneServerGUIControlMsg>().Visible, 1);
  EXPECT_EQ(gui->View<ipc::TAldraneServerGUIControlMsg>().Enabled, 0);
}

TEST_F(IPCHost, ClosingTheWindowTellsTheClientsAndEndsTheServer) {
  auto c = TAldraneIPCClient::Connect(names.PipeName);
  ASSERT_TRUE(c.Send(ipc::LogOnRequest(ipc::pctSchedulingPro, 2)));
  ASSERT_EQ(Next(c)->ErrorCode(), 0);
  ASSERT_EQ(Next(c)->Opcode(), ipc::IPC_MSG_CONNECTION_STATUS);
  form->CloseApplication();
  EXPECT_FALSE(form->MPUServer().Running());
  const auto last = c.Receive(5s);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Opcode(), ipc::IPC_MSG_SERVER_SHUTDOWN);
  EXPECT_FALSE(c.Receive(5s));
  EXPECT_EQ(c.LastError(), EPIPE);
}

TEST_F(IPCHost, AWindowWhoseNamesAreTakenRunsWithoutAServer) {
  // The second window finds the first one's pipe name taken.
  auto unit2 = std::make_shared<sim::SimulatedMpu>();
  test::TToolWindow second(std::make_shared<usb::SimulatedDriver>(unit2), names);
  EXPECT_FALSE(second->MPUServer().Running());
  EXPECT_EQ(second->MPUServer().LastServerError(), ipc::kIPCServerErrPipe);
  // Both start-ups are in the trace logs: the first one listening, the
  // second one saying why it serves nobody.
  const auto logged = [](const test::TToolWindow& w, const QString& text) {
    return std::any_of(w.Log().begin(), w.Log().end(), [&](const QString& l) { return l.contains(text); });
  };
  EXPECT_TRUE(logged(form, QStringLiteral("IPC server listening on \"%1\"").arg(names.PipeName))) << form.Log().join('\n').toStdString();
  EXPECT_TRUE(logged(second, QStringLiteral("IPC server not started: pipe \"%1\"").arg(names.PipeName)))
      << second.Log().join('\n').toStdString();
  // The first window serves on; the second one works without a server.
  EXPECT_TRUE(form->MPUServer().Running());
  ASSERT_TRUE(second->MPU().Connect());
  ASSERT_TRUE(test::WaitFor([&] { return second->MPU().ConnectionStatus() == csOpened; }, 5000));
  EXPECT_EQ(Control<TSRLED>(second, "ledConnectionStatus")->Caption(), "OPEN");
  second->MPU().SetActive(false);
  second->CloseApplication();  // nothing to stop
}

}  // namespace
}  // namespace mpu::pages
