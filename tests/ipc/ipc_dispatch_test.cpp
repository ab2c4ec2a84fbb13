// The server's dispatch with host handlers of its own: a record preset
// confirmed by the simulated unit, and handlers that fail.
#include <gtest/gtest.h>

#include <stdexcept>

#include "fixtures/event_loop.h"
#include "tests/ipc/ipc_server_fixture.h"

namespace mpu::ipc {
namespace {

using namespace std::chrono_literals;
using test::IPCServerFixture;

// Builds on the base fixture and adds test-local host handlers, so it must clear them itself.
class IPCDispatch : public IPCServerFixture {
 protected:
  void TearDown() override {
    // The base TearDown does not clear these handlers, and the server must not keep them after the
    // test ends.
    server->OnRecordPreset = nullptr;
    server->OnAliasInSourceControl = nullptr;
    server->OnEnterSoftMenu = server->OnExitSoftMenu = nullptr;
    server->OnChannelMenu = nullptr;
    server->OnLoadMixerPreset = nullptr;
    server->OnExecuteRemoteProcedure = nullptr;
    IPCServerFixture::TearDown();
  }

  // Packets the unit received so far, once the device wrote what it had.
  std::uint64_t UnitPackets() {
    // The device's control queue must be empty and the unit synced before the count is read,
    // otherwise packets still queued would be missed and a later comparison could pass by
    // accident.
    EXPECT_TRUE(mpu::test::WaitFor([&] { return mpu->TxControlMsgsQueued() == 0; }));
    unit->Sync();
    return unit->Status().PacketsReceived;
  }
};

TEST_F(IPCDispatch, ARecordPresetIsAnsweredWhenTheUnitEchoesItsMarker) {
  OpenUnit();
  auto c = Connect();
  LogOn(c, pctOnAirPro, 1);
  // The list is cleared so the routing check below sees only frames caused by this request.
  hostFrames.clear();
  ASSERT_TRUE(c.Send(RecordPresetRequest(20, 5, true)));  // CFB (133) on USB5
  const auto answer = Next(c);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Opcode(), IPC_MSG_RECORD_PRESET_STATUS);
  EXPECT_EQ(answer->ErrorCode(), 0);
  const auto r = answer->View<TAldraneServerRecordPresetMsg>();
  EXPECT_EQ(r.SourceID, 20u);
  EXPECT_EQ(r.PresetId, 5);
  EXPECT_EQ(r.SendSourceId, 133u);
  // The answer can reach the client before the unit's routing report reaches the host, so the test
  // waits for the unit to settle before it scans hostFrames.
  SettleUnit();
  // The unit routed the output; its marker went to the client only.
  bool routed = false;
  for (const auto& f : hostFrames) {
    // The marker this request made the unit echo must reach only the client, never the host's
    // handlers; SettleUnit's own marker uses the next ID, so it does not trip this check.
    EXPECT_FALSE(f.Opcode() == MPU_OP_MARKER && f.Marker().MarkerId == kFirstServerMarkerId);
    if (f.Opcode() == MPU_OP_OUTSRC_SEND_SOURCE) {
      const auto s = f.OutSourceSendSource();
      // If several send-source reports arrive, the last one decides routed.
      routed = s.SourceID == 20 && s.SendSourceLeft == 133 && s.SendSourceRight == 133;
    }
  }
  EXPECT_TRUE(routed);
  EXPECT_TRUE(NothingPending(c));
}

TEST_F(IPCDispatch, AFailingHandlerIsLoggedAndAnsweredAndTheServerServesOn) {
  OpenUnit();
  // The generic parameter pack lets one throwing lambda fit every handler's signature.
  auto fail = [](auto&&...) { throw std::runtime_error("the host broke"); };
  server->OnRecordPreset = fail;
  server->OnAliasInSourceControl = fail;
  server->OnChannelMenu = fail;
  server->OnLoadMixerPreset = fail;
  server->OnDTXModeChange = fail;
  server->OnMenuKeysAquired = fail;
  // This handler throws something that is not a std::exception; its case expects the log line
  // "unknown exception".
  server->OnExecuteRemoteProcedure = [](auto&&...) { throw 42; };
  // Answers, then fails: the client gets that one answer only.
  server->OnEnterSoftMenu = [](TAldraneIPCServer& s, TAldraneServerClient& client, std::int32_t group,
                               std::int32_t menu, std::int32_t) {
    s.SendMessage(&client, SoftMenuMessage(TAldraneServerSoftMenuMsg{group, menu}));
    throw std::runtime_error("after the answer");
  };
  // Fails before it answers.
  server->OnExitSoftMenu = fail;

  auto c = Connect();
  LogOn(c, pctOnAirEnt, 1);
  // This is the baseline packet count after log-on; none of the failing requests below may add to
  // it.
  const std::uint64_t packets = UnitPackets();
  struct Case {
    const char* name;
    TAldraneIPCServerMsg request;
    std::uint32_t answer;  // 0: none
    std::int32_t error;
    const char* log;
  };
  const std::uint32_t channelMenu[] = {3, 1, 4, 0};
  const std::uint32_t enterMenu[] = {1, 1, 4};
  const std::uint32_t dtxOn[] = {0, 1};
  const std::uint32_t procedure[] = {1, 0};
  // The exit-menu and channel-menu failures are answered with the enter-menu opcode; enter menu
  // reports no error because its handler had already answered before it threw.
  const Case cases[] = {
      {"record preset", RecordPresetRequest(18, 5, true), IPC_MSG_RECORD_PRESET_STATUS, IPC_ERR_HOST_FAILURE,
       "the host broke"},
      {"alias", AliasControlRequest(u"Guest", 1, true), IPC_MSG_ALIAS_CONTROL_STATUS, IPC_ERR_HOST_FAILURE,
       "the host broke"},
      {"channel menu", RequestFromFields(IPC_MSG_CHANNEL_MENU, channelMenu), IPC_MSG_ENTER_SOFT_MENU,
       IPC_ERR_HOST_FAILURE, "the host broke"},
      {"exit menu", RequestFromFields(IPC_MSG_EXIT_SOFT_MENU, enterMenu), IPC_MSG_ENTER_SOFT_MENU,
       IPC_ERR_HOST_FAILURE, "the host broke"},
      {"enter menu", RequestFromFields(IPC_MSG_ENTER_SOFT_MENU, enterMenu), IPC_MSG_ENTER_SOFT_MENU, 0,
       "after the answer"},
      {"mixer presets", RequestFromFields(IPC_MSG_LOAD_MIXER_PRESET, {}), 0, 0, "the host broke"},
      {"remote procedure", RequestFromFields(IPC_MSG_REMOTE_PROCEDURE, procedure), 0, 0, "unknown exception"},
      {"DTX", RequestFromFields(IPC_MSG_DTX_MODE, dtxOn), 0, 0, "the host broke"},
      // A failing notification changes nothing of the answer.
      {"menu keys", NotifySetupRequest(IPC_MSG_MENU_KEYS_SETUP, IPC_NOTIFY_PIPE_MESSAGE), IPC_MSG_MENU_KEYS_SETUP, 0,
       "the host broke"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Logs are cleared for each case so that exactly one line, the one for this failure, is
    // checked.
    logs.clear();
    ASSERT_TRUE(c.Send(k.request));
    if (k.answer != 0) {
      const auto answer = Next(c);
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->Opcode(), k.answer);
      EXPECT_EQ(answer->ErrorCode(), k.error);
    }
    // For the enter-menu case this shows the server added no failure answer after the handler's
    // own one.
    EXPECT_TRUE(NothingPending(c)) << "answered once";
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(logs[0].contains(k.log)) << logs[0].toStdString();
  }
  EXPECT_EQ(UnitPackets(), packets) << "nothing went to the unit";
  // The DTX mode and menu-key ownership are still recorded on the client even though their
  // handlers threw.
  EXPECT_TRUE(server->GetClient(0)->DTXMode);
  EXPECT_EQ(server->MenuKeysClient(), server->GetClient(0));
  EXPECT_EQ(server->GetClient(0)->RecordPresetInfo.FStatus, 0);

  // The server serves on.
  auto other = Connect();
  // A second client of another type can still log on and gets the connected status, so no failure
  // above stopped the server.
  EXPECT_EQ(LogOn(other, pctSchedulingEnt, 2), static_cast<std::uint32_t>(pcsMPUConnected));
}

}  // namespace
}  // namespace mpu::ipc
