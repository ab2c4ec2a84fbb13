// The IPC server through real sockets and real shared memory, in front of a
// device component that talks to the simulated unit.
#include "ipc/aldrane_ipc_server.h"
#include "ipc/ipc_place.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "fixtures/event_loop.h"
#include "fixtures/ipc_names.h"
#include "platform/window_message.h"
#include "tests/ipc/ipc_server_fixture.h"

namespace mpu::ipc {
namespace {

using namespace std::chrono_literals;
using test::IPCServerFixture;

// The source-mode commands the host wrote, as the unit reported them back.
std::vector<std::pair<int, int>> SourceModeReports(const std::vector<TMPUResponseMsg>& frames) {
  // Keeps only the frames whose opcode is the source-mode report and returns their source and
  // value pairs in arrival order, so a test can compare exactly which mode commands the unit
  // answered and in what sequence.
  std::vector<std::pair<int, int>> out;
  for (const auto& f : frames)
    if (f.Opcode() == MPU_OP_INSRC_SOURCE_MODE) {
      // The frame's payload is viewed as a source-control message; SourceID and Value become one
      // pair.
      const auto r = f.View<TMPUSourceControlMessage>();
      out.emplace_back(r.SourceID, r.Value);
    }
  return out;
}

// Window messages posted to one handle.
struct TWindow {
  // The receiver's callback captures this and appends to messages through it, so a TWindow must
  // stay where it was built; tests keep it as a local for their whole run.
  explicit TWindow(std::uint32_t handle)
      : receiver(handle, [this](std::uint32_t m, std::uint32_t w, std::uint32_t l) {
          messages.push_back({m, w, l});
        }) {}
  // Listens on the given handle; Listening() and Handle() are checked before the handle is handed
  // to the server.
  platform::WindowMessageReceiver receiver;
  // One entry per posted message, as {message, w, l}, in the order the callback saw them.
  std::vector<std::array<std::uint32_t, 3>> messages;
};

// Builds a handle from the process id so parallel test processes do not share receivers. With pid
// 1234, the first calls give 7123401, 7123402 and so on. While fewer than 100 handles are drawn in
// one process, they cannot meet those of another pid.
std::uint32_t UniqueWindowHandle() {
  static std::uint32_t n = 0;
  return static_cast<std::uint32_t>(::getpid()) * 100u + 7000000u + ++n;
}

// The fixture supplies the running server, the simulated unit, the device, the recorded host
// frames and the helpers Connect, LogOn, Ask, Next, NextRaw and NothingPending.
class IPCServer : public IPCServerFixture {};

// Each row logs on over a fresh connection that stays open, so later rows meet the clients
// accepted by earlier rows. The raw answer must be exactly 56 bytes, and an accepted log-on must
// be followed by a 36-byte connection status. Refused rows must be followed by nothing at all.
TEST_F(IPCServer, LogOnChecksInOrderAndAnswers56BytesThenThe36ByteStatus) {
  auto first = Connect();
  // A server that runs is "connected" from the start, not closed.
  EXPECT_EQ(LogOn(first, pctOnAirPro, 1), pcsConnected);

  // The client type and broadcast id sent, and the error code the answer must carry.
  struct Case {
    std::uint32_t type, broadcast;
    std::int32_t error;
  };
  // Broadcast ids 3 and 0 fail before the type is looked at, even for type 7. pctOnAirPro on
  // broadcast 1 is refused because `first` already holds that pair. The same type on broadcast 2
  // is accepted, and so is pctUnknown on 1.
  const Case cases[] = {
      {7, 3, IPC_ERR_BROADCAST_ID},   // the broadcast id is looked at first
      {1, 0, IPC_ERR_BROADCAST_ID},
      {5, 1, IPC_ERR_CLIENT_TYPE},
      {pctOnAirPro, 1, IPC_ERR_ALREADY_LOGGED_ON},
      {pctOnAirPro, 2, 0},
      {pctUnknown, 1, 0},
  };
  // The connections are kept in this vector; dropping one would log its client off and change
  // ClientCount below.
  std::vector<TAldraneIPCClient> clients;  // stay connected
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " broadcast " << c.broadcast);
    auto& client = clients.emplace_back(Connect());
    // The request carries app handle 4711 and multi-studio true. The answer still reports 0 for
    // both, while the server stores the requested values on the client.
    ASSERT_TRUE(client.Send(LogOnRequest(c.type, c.broadcast, 4711, true)));
    const auto raw = NextRaw(client);
    ASSERT_TRUE(raw);
    // The size is checked on the raw bytes before parsing, so a frame of the wrong length fails
    // here and not as a misread field.
    ASSERT_EQ(raw->size(), 56u);
    const auto answer = ReadServerMessage(*raw);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Opcode(), IPC_MSG_LOGON);
    EXPECT_EQ(answer->ErrorCode(), c.error);
    const auto r = answer->View<TAldraneServerLogOnOffMsg>();
    EXPECT_EQ(r.ClientType, c.type);
    EXPECT_EQ(r.BroadcastId, c.broadcast);
    EXPECT_EQ(r.AppHandle, 0u);
    EXPECT_EQ(r.MultiStudioMode, 0u);
    EXPECT_EQ(r.ServerVersion, 0x0100u);
    EXPECT_EQ(r.PacketSize, 4096u);
    // Only accepted log-ons get the second, status frame.
    if (c.error == 0) {
      const auto status = NextRaw(client);
      ASSERT_TRUE(status);
      EXPECT_EQ(status->size(), 36u);
      EXPECT_EQ(ReadServerMessage(*status)->View<TAldraneServerConnectionMsg>().Status, pcsConnected);
    }
    // Proves that nothing beyond the expected frames was written for this row.
    EXPECT_TRUE(NothingPending(client));
  }
  // Three clients remain: `first` plus the two rows answered with error 0. The client at index 2
  // must hold the app handle and flag from its request.
  ASSERT_EQ(server->ClientCount(), 3u);
  const TAldraneServerClient* last = server->GetClient(2);
  EXPECT_EQ(last->AppHandle(), 4711u);
  EXPECT_TRUE(last->MultiStudioMode());
}

TEST_F(IPCServer, LogOffAnswersWithTheDepartedClientOnlyWhenThereIsOne) {
  auto c = Connect();
  ASSERT_TRUE(c.Send(LogOffRequest()));
  // A log-off on a pipe with no logged-on client is silently dropped.
  EXPECT_TRUE(NothingPending(c));  // no client: no answer

  LogOn(c, pctSchedulingEnt, 2);
  const auto answer = Ask(c, LogOffRequest());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Opcode(), IPC_MSG_LOGOFF);
  // The log-off answer uses the same 56-byte layout as the log-on answer and names the client that
  // left.
  EXPECT_EQ(answer->WireSize(), 56u);
  EXPECT_EQ(answer->View<TAldraneServerLogOnOffMsg>().ClientType, pctSchedulingEnt);
  EXPECT_EQ(answer->View<TAldraneServerLogOnOffMsg>().BroadcastId, 2u);
  EXPECT_EQ(answer->View<TAldraneServerLogOnOffMsg>().ServerVersion, 0x0100u);
  EXPECT_EQ(server->ClientCount(), 0u);
  ASSERT_TRUE(c.Send(LogOffRequest()));
  EXPECT_TRUE(NothingPending(c));
  // This succeeds only because the log-off freed the type and broadcast pair.
  LogOn(c, pctSchedulingEnt, 2);  // the slot is free again
}

TEST_F(IPCServer, MeteringSetupStoresType1StopsSilentlyAndRefusesOthers) {
  auto anonymous = Connect();
  // A connection that never logged on still gets an answer, carrying the not-logged-on error.
  auto answer = Ask(anonymous, NotifySetupRequest(IPC_MSG_METERING_SETUP, 1, 55));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->ErrorCode(), IPC_ERR_NOT_LOGGED_ON);

  auto c = Connect();
  LogOn(c, pctOnAirEnt, 1);
  // Notification type 1 (window message) is accepted; the handle is both echoed in the 40-byte
  // answer and stored on the client.
  answer = Ask(c, NotifySetupRequest(IPC_MSG_METERING_SETUP, IPC_NOTIFY_WINDOW_MESSAGE, 55));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Opcode(), IPC_MSG_METERING_SETUP);
  EXPECT_EQ(answer->ErrorCode(), 0);
  EXPECT_EQ(answer->WireSize(), 40u);
  EXPECT_EQ(answer->View<TAldraneServerNotifySetupMsg>().Handle, 55u);  // the request echoed
  EXPECT_EQ(server->GetClient(0)->MeteringHandle, 55u);

  // The pipe-message type is answered with an error for metering.
  answer = Ask(c, NotifySetupRequest(IPC_MSG_METERING_SETUP, IPC_NOTIFY_PIPE_MESSAGE, 55));
  EXPECT_EQ(answer->ErrorCode(), IPC_ERR_NOTIFICATION_TYPE);

  // Type none with handle 0 ends the subscription; it is not answered, but it clears both the
  // stored handle and the type.
  ASSERT_TRUE(c.Send(NotifySetupRequest(IPC_MSG_METERING_SETUP, IPC_NOTIFY_NONE, 0)));
  EXPECT_TRUE(NothingPending(c));  // a stop is not answered
  EXPECT_EQ(server->GetClient(0)->MeteringHandle, 0u);
  EXPECT_EQ(server->GetClient(0)->MeteringNotificationType, IPC_NOTIFY_NONE);
}

TEST_F(IPCServer, TheLastMenuKeyTakerHoldsAndOnlyTheHolderReleases) {
  std::vector<std::pair<TAldraneServerClient*, int>> events;
  // Records which client each menu-key event names and its first parameter. A take fires with 1
  // and a release with 0. A client losing the keys to another fires nothing.
  server->OnMenuKeysAquired = [&](TAldraneIPCServer&, TAldraneServerClient& c, std::int32_t p1, std::int32_t) {
    events.emplace_back(&c, p1);
  };
  OpenUnit();
  auto a = Connect();
  LogOn(a, pctOnAirEnt, 1);
  auto b = Connect();
  LogOn(b, pctOnAirPro, 1);
  TAldraneServerClient* clientA = server->GetClient(0);
  TAldraneServerClient* clientB = server->GetClient(1);

  // A takes the menu keys with type 1, then B takes them with type 2; the later taker wins without
  // A releasing.
  EXPECT_EQ(Ask(a, NotifySetupRequest(IPC_MSG_MENU_KEYS_SETUP, 1, 10))->ErrorCode(), 0);
  const auto taken = Ask(b, NotifySetupRequest(IPC_MSG_MENU_KEYS_SETUP, 2, 0));
  EXPECT_EQ(taken->Opcode(), IPC_MSG_MENU_KEYS_SETUP);
  EXPECT_EQ(taken->ErrorCode(), 0);
  EXPECT_EQ(server->MenuKeysClient(), clientB);

  // The former holder giving up: answered with error 0, nothing changes.
  const auto notHolder = Ask(a, NotifySetupRequest(IPC_MSG_MENU_KEYS_SETUP, 0, 0));
  EXPECT_EQ(notHolder->ErrorCode(), 0);
  EXPECT_EQ(server->MenuKeysClient(), clientB);
  // Type 3 is refused for menu keys even from the holder.
  EXPECT_EQ(Ask(b, NotifySetupRequest(IPC_MSG_MENU_KEYS_SETUP, 3, 0))->ErrorCode(), IPC_ERR_NOTIFICATION_TYPE);

  // Light a menu lamp, then let the holder go: no answer, lamps off.
  ASSERT_TRUE(mpu->SetMCSTally(MPU_MCSTALLY_GREEN, MPU_TALLY_ON));
  // Lets the unit apply the lamp command so its status can be read back.
  SettleUnit();
  EXPECT_EQ(unit->Status().TallyModes[MPU_MCSTALLY_GREEN], MPU_TALLY_ON);
  // The holder's release is not answered. It clears the holder and the client's type, and it
  // switches the green menu lamp off on the unit.
  ASSERT_TRUE(b.Send(NotifySetupRequest(IPC_MSG_MENU_KEYS_SETUP, 0, 0)));
  EXPECT_TRUE(NothingPending(b));
  EXPECT_EQ(server->MenuKeysClient(), nullptr);
  EXPECT_EQ(clientB->MenuKeysNotificationType, IPC_NOTIFY_NONE);
  SettleUnit();
  EXPECT_EQ(unit->Status().TallyModes[MPU_MCSTALLY_GREEN], MPU_TALLY_OFF);

  // A take, B take, B release; A's silent loss adds no entry.
  const std::vector<std::pair<TAldraneServerClient*, int>> expected = {{clientA, 1}, {clientB, 1}, {clientB, 0}};
  EXPECT_EQ(events, expected);
  // Preview keys are a separate slot; A can take them regardless of the menu-key history.
  EXPECT_EQ(Ask(a, NotifySetupRequest(IPC_MSG_PREVIEW_KEYS_SETUP, 2, 0))->Opcode(), IPC_MSG_PREVIEW_KEYS_SETUP);
  EXPECT_EQ(server->PreviewKeysClient(), clientA);
}

TEST_F(IPCServer, KeyEventsGoToTheHolderOnlyByWindowMessageOrFrame) {
  OpenUnit();
  auto menu = Connect();
  LogOn(menu, pctOnAirEnt, 1);
  auto preview = Connect();
  LogOn(preview, pctSchedulingPro, 1);
  // A real receiver on a fresh handle, so the server's posted messages can be observed.
  TWindow window(UniqueWindowHandle());
  ASSERT_TRUE(window.receiver.Listening());
  // The menu holder subscribes by window message, with the window's handle, while the preview
  // holder subscribes by frames (type 2, no handle).
  ASSERT_EQ(Ask(menu, NotifySetupRequest(IPC_MSG_MENU_KEYS_SETUP, 1, window.receiver.Handle()))->ErrorCode(), 0);
  ASSERT_EQ(Ask(preview, NotifySetupRequest(IPC_MSG_PREVIEW_KEYS_SETUP, 2, 0))->ErrorCode(), 0);

  // Yellow is a menu key and goes only to the window, once, as {WM_IPC_MENU_KEY, key, 1}. Cue is a
  // preview key and goes as two frames, press and release. Key 12 goes only to the host.
  unit->PressMcsKey(MPU_MCSTALLY_YELLOW, true);
  unit->PressMcsKey(MPU_MCSTALLY_CUE, true);
  unit->PressMcsKey(MPU_MCSTALLY_CUE, false);
  unit->PressMcsKey(12, true);  // ESC belongs to neither group
  SettleUnit();
  // Window messages arrive asynchronously, so the test waits for the first one before comparing.
  ASSERT_TRUE(mpu::test::WaitFor([&] { return !window.messages.empty(); }));
  EXPECT_EQ(window.messages, (std::vector<std::array<std::uint32_t, 3>>{{WM_IPC_MENU_KEY, MPU_MCSTALLY_YELLOW, 1}}));

  // The probe's answer is written after any key frames, so reading exactly two key frames and then
  // the probe's answer proves there were no more.
  ASSERT_TRUE(preview.Send(NotifySetupRequest(IPC_MSG_METERING_SETUP, 99)));  // a probe after the keys
  for (int state : {1, 0}) {
    const auto raw = NextRaw(preview);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->size(), 40u);
    const auto key = ReadServerMessage(*raw);
    EXPECT_EQ(key->Opcode(), IPC_MSG_KEY_EVENT);
    EXPECT_EQ(key->View<TAldraneServerControlMsg>().ControlId, MPU_MCSTALLY_CUE);
    EXPECT_EQ(key->View<TAldraneServerControlMsg>().Value, state);
  }
  EXPECT_EQ(Next(preview)->Opcode(), IPC_MSG_METERING_SETUP);
  // Keys of a group with a holder are delivered only by the holder's chosen way.
  EXPECT_TRUE(NothingPending(menu));  // the menu holder gets no frames for keys

  // The host saw only the key nobody holds.
  std::vector<int> keys;
  // hostFrames holds every report the device passed on to the host's handlers.
  for (const auto& f : hostFrames)
    if (f.Opcode() == MPU_OP_MCS_KEY) keys.push_back(f.TallyControl().TallyId);
  EXPECT_EQ(keys, std::vector<int>{12});

  // Without a holder the keys go to the host again.
  ASSERT_TRUE(menu.Send(NotifySetupRequest(IPC_MSG_MENU_KEYS_SETUP, 0)));
  EXPECT_TRUE(NothingPending(menu));
  unit->PressMcsKey(MPU_MCSTALLY_RED, true);
  SettleUnit();
  // Red (id 0) must reach the host exactly once now that the menu group is free.
  EXPECT_EQ(std::count_if(hostFrames.begin(), hostFrames.end(),
                          [](const auto& f) { return f.Opcode() == MPU_OP_MCS_KEY && f.TallyControl().TallyId == 0; }),
            1);
}

TEST_F(IPCServer, SharedInputModesFollowTheTableAndNeverPassTheEnumeration) {
  OpenUnit();
  auto c = Connect();
  LogOn(c, pctOnAirEnt, 1);
  auto other = Connect();
  LogOn(other, pctOnAirEnt, 2);
  // The value 1 is used as a marker that the request gets no answer at all.
  struct Case {
    std::uint32_t source, mode;
    std::int32_t error;  // 1: no answer at all
  };
  // Each row is sent in order by the same client, so accepted rows leave that client holding the
  // input for the later checks.
  const Case cases[] = {
      {20, 1, 1},                 // not a shared input: ignored
      {63, 1, 1},
      {21, 4, IPC_ERR_INPUT_MODE},  // LINE1 takes 1..3
      {21, 0, IPC_ERR_INPUT_MODE},
      {21, 3, 0},
      {37, 5, IPC_ERR_INPUT_MODE},  // USB3 takes 1..4
      {37, 4, 0},
      {55, 2, IPC_ERR_INPUT_MODE},  // PC1 takes 1 only
      {55, 1, 0},
      {43, 99, IPC_ERR_INPUT_MODE},  // AES1: any mode the unit knows, no other
      {43, 5, IPC_ERR_INPUT_MODE},
      {43, 0, 0},
      {34, 2, 0},
  };
  // The unit's count of ignored packets is read first, so only packets caused by this loop are
  // counted.
  const std::uint64_t ignoredBefore = unit->Status().PacketsIgnored;
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "source " << k.source << " mode " << k.mode);
    ASSERT_TRUE(c.Send(InsourceAcquireRequest(k.source, k.mode)));
    if (k.error == 1) {
      EXPECT_TRUE(NothingPending(c));
      continue;
    }
    const auto answer = Next(c);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Opcode(), IPC_MSG_INSOURCE_ACQUIRE);
    // Answers are 48 bytes and echo the requested source and mode, refusals included.
    EXPECT_EQ(answer->WireSize(), 48u);
    EXPECT_EQ(answer->ErrorCode(), k.error);
    EXPECT_EQ(answer->View<TAldraneServerInsourceAquireMsg>().SourceId, k.source);
    EXPECT_EQ(answer->View<TAldraneServerInsourceAquireMsg>().Mode, k.mode);
  }
  SettleUnit();
  // Only the accepted modes reached the unit (which has no PC inputs: it
  // ignores the one for PC1 and reports the others back).
  EXPECT_EQ(SourceModeReports(hostFrames), (std::vector<std::pair<int, int>>{{21, 3}, {37, 4}, {43, 0}, {34, 2}}));
  // Exactly one packet, the PC1 mode command, was ignored by the unit.
  EXPECT_EQ(unit->Status().PacketsIgnored - ignoredBefore, 1u);
  hostFrames.clear();

  // Held by another client; the same mode again; another mode; a release.
  EXPECT_EQ(Ask(other, InsourceAcquireRequest(37, 1))->ErrorCode(), IPC_ERR_INPUT_IN_USE);
  // Repeating the held mode is not answered, and no report for it appears below.
  ASSERT_TRUE(c.Send(InsourceAcquireRequest(37, 4)));
  EXPECT_TRUE(NothingPending(c));
  // The holder may switch to another mode; this is answered and sent to the unit.
  EXPECT_EQ(Ask(c, InsourceAcquireRequest(37, 2))->ErrorCode(), 0);
  // Mode 0 on AES1, which the holder already has, gives the input back without an answer and
  // clears the holder.
  ASSERT_TRUE(c.Send(InsourceAcquireRequest(43, 0)));  // AES1 held in mode 0: given back
  EXPECT_TRUE(NothingPending(c));
  EXPECT_EQ(server->VestrelInputHolder(43), 0u);
  EXPECT_EQ(Ask(other, InsourceAcquireRequest(43, 3))->ErrorCode(), 0);
  SettleUnit();
  // The list shows the mode switch for USB3, then AES1 in mode 3, reported twice.
  EXPECT_EQ(SourceModeReports(hostFrames), (std::vector<std::pair<int, int>>{{37, 2}, {43, 3}, {43, 3}}));
}

TEST_F(IPCServer, ADisconnectReleasesEverythingOfEveryClientThePipeLoggedOn) {
  OpenUnit();
  std::vector<std::string> order;
  // These three handlers write one shared log, so the test checks the relative order of log-off,
  // key release and list change.
  server->OnClientLogOff = [&](TAldraneIPCServer&, TAldraneServerClient& c, std::int32_t, std::int32_t) {
    order.push_back("logoff " + std::to_string(c.ClientType()));
  };
  server->OnMenuKeysAquired = [&](TAldraneIPCServer&, TAldraneServerClient&, std::int32_t p1, std::int32_t) {
    order.push_back("menu keys " + std::to_string(p1));
  };
  server->OnClientListChanged = [&](TAldraneIPCServer&) { order.push_back("list"); };
  TWindow window(UniqueWindowHandle());
  {
    // c lives only in this block; leaving it closes the pipe, and the server sees that as a
    // disconnect of both clients logged on through it.
    auto c = Connect();
    LogOn(c, pctOnAirEnt, 1);
    LogOn(c, pctSchedulingEnt, 1);  // one pipe, two clients
    ASSERT_EQ(Ask(c, NotifySetupRequest(IPC_MSG_MENU_KEYS_SETUP, 2))->ErrorCode(), 0);
    ASSERT_EQ(Ask(c, NotifySetupRequest(IPC_MSG_METERING_SETUP, 1, window.receiver.Handle()))->ErrorCode(), 0);
    // USB3 is a shared input taken in a non-default mode; LINE1 is asked for mode 3, which the
    // unit already uses.
    ASSERT_EQ(Ask(c, InsourceAcquireRequest(37, 4))->ErrorCode(), 0);  // USB3 shared
    ASSERT_EQ(Ask(c, InsourceAcquireRequest(21, 3))->ErrorCode(), 0);  // LINE1 normal already
    ASSERT_EQ(server->ClientCount(), 2u);
    SettleUnit();
    // The setup's events and frames are cleared, so only the effects of the disconnect are
    // recorded below.
    order.clear();
    hostFrames.clear();
  }
  // Client removal follows the socket close asynchronously, so the test polls with an allowance of
  // 5000.
  ASSERT_TRUE(mpu::test::WaitFor([&] { return server->ClientCount() == 0; }, 5000));
  EXPECT_EQ(server->MenuKeysClient(), nullptr);
  EXPECT_EQ(server->VestrelInputHolder(37), 0u);
  // Clients are torn down one at a time. The first released the menu keys it held between its
  // log-off and its list change, and the second had nothing extra to release.
  const std::vector<std::string> expected = {"logoff 1", "menu keys 0", "list", "logoff 3", "list"};
  EXPECT_EQ(order, expected);
  SettleUnit();
  // USB3 goes back to normal; LINE1 was normal already.
  EXPECT_EQ(SourceModeReports(hostFrames), (std::vector<std::pair<int, int>>{{37, 3}}));

  // Both slots and USB3 are free for others.
  auto next = Connect();
  // Logging on with the two departed pairs in reverse order shows both slots were freed.
  LogOn(next, pctSchedulingEnt, 1);
  LogOn(next, pctOnAirEnt, 1);
  EXPECT_EQ(Ask(next, InsourceAcquireRequest(37, 1))->ErrorCode(), 0);
}

TEST_F(IPCServer, SharedMemoryHoldsNoDataOutsideTheLinkAndTheBlocksWhileOpen) {
  struct stat st {};
  const std::string path = server->MeteringMap().Path();
  // The metering map is a real file, so it can be checked with stat.
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the user's own, written by the server only
  EXPECT_EQ(st.st_size, 256);
  // Beside the pipe, under its name.
  EXPECT_EQ(path, FolderOf(server->PipeServer().PipePath()) + names.MeteringMapName + ".shm");

  // An independent reader opens the same file, as a client process would.
  TSharedMeteringReader reader;
  ASSERT_TRUE(reader.Open(path));
  // True when every byte of the map reads -128.
  auto allNoData = [&] {
    const auto bytes = reader.Read();
    return std::all_of(bytes.begin(), bytes.end(), [](std::int8_t b) { return b == -128; });
  };
  // Before any link to the unit exists, the map shows no data.
  EXPECT_TRUE(allNoData());

  auto c = Connect();
  LogOn(c, pctOnAirEnt, 1);
  TWindow window(UniqueWindowHandle());
  ASSERT_EQ(Ask(c, NotifySetupRequest(IPC_MSG_METERING_SETUP, 1, window.receiver.Handle()))->ErrorCode(), 0);
  // Opening the link alone writes nothing; only metering blocks do.
  OpenUnit();
  EXPECT_TRUE(allNoData());
  unit->SetMeteringEnabled(true);
  // Waits until both the window and the host's metering counter have seen at least two blocks.
  ASSERT_TRUE(mpu::test::WaitFor([&] { return window.messages.size() >= 2 && hostMetering >= 2; }, 5000));
  unit->SetMeteringEnabled(false);
  SettleUnit();
  // Waits for the window to catch up with the host count; the result is checked by the final count
  // comparison below.
  mpu::test::WaitFor([&] { return window.messages.size() == static_cast<std::size_t>(hostMetering); });
  const auto data = mpu->MeteringData();
  const auto shared = reader.Read();
  // std::equal compares the whole shared map with the first bytes of the device's metering data.
  EXPECT_TRUE(std::equal(shared.begin(), shared.end(), data.begin()));
  EXPECT_FALSE(allNoData());
  EXPECT_EQ(window.messages.back()[0], WM_IPC_METERING);
  EXPECT_GT(window.messages.back()[1], 0u);  // the block size
  EXPECT_LE(window.messages.back()[1], 256u);
  EXPECT_EQ(static_cast<int>(window.messages.size()), hostMetering);  // the host still gets every block

  // Closing the link resets the map to no data.
  ASSERT_TRUE(mpu->Disconnect());
  ASSERT_TRUE(mpu::test::WaitFor([&] { return mpu->ConnectionStatus() == csClosed; }));
  EXPECT_TRUE(allNoData());
}

TEST_F(IPCServer, EveryLiveMeteringSubscriberIsToldEvenAfterOneThatIsGone) {
  TWindow first(UniqueWindowHandle()), last(UniqueWindowHandle());
  // This handle and handle 0 sit between the live ones, so delivery must continue past them.
  const std::uint32_t gone = UniqueWindowHandle();  // nobody listens there
  const std::uint32_t handles[] = {first.receiver.Handle(), gone, 0, gone, last.receiver.Handle()};
  // All 256 bytes are -6, but only the first 10 are published.
  std::array<std::int8_t, 256> block{};
  block.fill(-6);
  TSharedMeteringMap map;
  // A separate map beside the server's own, so the server's map is left alone; 0 means it opened.
  ASSERT_EQ(map.Open(server->MeteringMap().Path() + "-own"), 0);
  // Writes the block into the map and posts a message to each handle in the list.
  PublishMeteringBlock(map, std::span(block).first(10), handles);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !first.messages.empty() && !last.messages.empty(); }));
  // Each live receiver is told the byte count (10) as w, with l 0.
  const std::array<std::uint32_t, 3> told = {WM_IPC_METERING, 10, 0};
  EXPECT_EQ(first.messages, std::vector{told});
  EXPECT_EQ(last.messages, std::vector{told});
  // Byte 9, the last of the ten published, holds the block's value.
  EXPECT_EQ(map.Data()[9], -6);
}

TEST_F(IPCServer, HealthSubscriptionSendsOne1168ByteMessageAtOnceAndAfterEachReport) {
  OpenUnit();
  std::vector<std::string> order;
  // No host health handler for the first part, so only the server's fill callback runs.
  mpu->OnHealthInfo = nullptr;
  // Called to complete each health message before it is sent; the fields set here must appear in
  // the message received.
  server->OnClientsHealthNotification = [&](TAldraneIPCServer&, TAldraneServerMixerHealthMsg& msg) {
    order.push_back("fill");
    msg.EnvironmentStatus = 1;
    SetWideText(msg.EnvironmentHint, u"warm");
    msg.PowerStatus = 2;
  };
  auto c = Connect();
  LogOn(c, pctOnAirEnt, 1);
  ASSERT_TRUE(c.Send(NotifySetupRequest(IPC_MSG_HEALTH_SETUP, 1)));  // not a type for health
  EXPECT_TRUE(NothingPending(c));
  // Type 2 subscribes and is answered at once with a full 1168-byte health message instead of a
  // setup answer.
  ASSERT_TRUE(c.Send(NotifySetupRequest(IPC_MSG_HEALTH_SETUP, 2)));
  const auto raw = NextRaw(c);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->size(), 1168u);
  const auto health = ReadServerMessage(*raw)->View<TAldraneServerMixerHealthMsg>();
  // The firmware entries are copied from the device, one per firmware it reports.
  ASSERT_EQ(health.FirmwareCount, mpu->FirmwareCount());
  ASSERT_GT(health.FirmwareCount, 0u);
  for (std::uint32_t i = 0; i < health.FirmwareCount; ++i) {
    EXPECT_EQ(health.Firmwares[i].FirmwareId, mpu->FirmwareInfo(i).FirmwareId);
    EXPECT_EQ(health.Firmwares[i].VersionBuild, mpu->FirmwareInfo(i).VersionBuild);
  }
  // USBAudioInstalled carries XMOS_ModId as is; MIC58Installded is 1 when AB_Present is nonzero
  // and 0 otherwise.
  EXPECT_EQ(health.USBAudioInstalled, mpu->HealthInfo().XMOS_ModId);
  EXPECT_EQ(health.MIC58Installded, mpu->HealthInfo().AB_Present != 0 ? 1 : 0);
  EXPECT_EQ(health.EnvironmentStatus, 1);
  EXPECT_EQ(WideText(health.EnvironmentHint), u"warm");
  EXPECT_EQ(health.PowerStatus, 2);
  EXPECT_TRUE(NothingPending(c));  // one message, never an answer

  // A report of the unit: the host's page first, then the message.
  server->Stop(0);  // take the chain down and up again with a recording host
  // Installed while the server is stopped, so the restarted server chains to it.
  mpu->OnHealthInfo = [&](TAldraneMPU&, const TMPUHealthInfo&) { order.push_back("host"); };
  ASSERT_TRUE(server->Start());
  auto d = Connect();
  LogOn(d, pctOnAirEnt, 1);
  ASSERT_TRUE(d.Send(NotifySetupRequest(IPC_MSG_HEALTH_SETUP, 2)));
  ASSERT_EQ(Next(d)->Opcode(), IPC_MSG_MIXER_HEALTH);
  // Clears the entry from the subscription, so only the report's calls are recorded.
  order.clear();
  ASSERT_TRUE(mpu->RequestHealthStatus());
  const auto broadcast = Next(d);
  ASSERT_TRUE(broadcast);
  EXPECT_EQ(broadcast->Opcode(), IPC_MSG_MIXER_HEALTH);
  // The host's handler runs before the server fills and broadcasts the message.
  EXPECT_EQ(order, (std::vector<std::string>{"host", "fill"}));

  // Type 0 unsubscribes without an answer; the next report then sends nothing to this client.
  ASSERT_TRUE(d.Send(NotifySetupRequest(IPC_MSG_HEALTH_SETUP, 0)));
  EXPECT_TRUE(NothingPending(d));
  ASSERT_TRUE(mpu->RequestHealthStatus());
  SettleUnit();
  EXPECT_TRUE(NothingPending(d));
}

TEST_F(IPCServer, ConnectionStatusFollowsTheLinkAndSessionAndIsBroadcastOnChange) {
  auto c = Connect();
  EXPECT_EQ(LogOn(c, pctOnAirEnt, 1), pcsConnected);
  std::vector<std::uint32_t> seen;
  // Sends a probe and reads until its answer, collecting every connection status broadcast that
  // came before it. An ASSERT inside the lambda only returns from the lambda.
  auto collect = [&] {
    ASSERT_TRUE(c.Send(NotifySetupRequest(IPC_MSG_METERING_SETUP, 99)));
    for (;;) {
      const auto f = Next(c);
      ASSERT_TRUE(f);
      if (f->Opcode() == IPC_MSG_METERING_SETUP) return;
      ASSERT_EQ(f->Opcode(), IPC_MSG_CONNECTION_STATUS);
      seen.push_back(f->View<TAldraneServerConnectionMsg>().Status);
    }
  };
  OpenUnit();
  ASSERT_TRUE(mpu->BeginSession(0));
  ASSERT_TRUE(mpu::test::WaitFor([&] { return mpu->SessionStatus() == ssLoggedOn; }));
  ASSERT_TRUE(mpu->EndSession());
  ASSERT_TRUE(mpu::test::WaitFor([&] { return mpu->SessionStatus() == ssLoggedOff; }));
  collect();
  // Open, session log-on and log-off give three broadcasts, each sent on a change.
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{pcsMPUConnected, pcsMPUSession, pcsMPUConnected}));
  EXPECT_EQ(server->MixerConnectionStatus(), pcsMPUConnected);

  // Raised as the device raises them: a close twice is told once, a session
  // log-on while closed goes straight to the session state.
  seen.clear();
  // host holds the host handlers' calls as text, "connection N" or "session N".
  host.clear();
  // Calling the device's handlers directly runs the server's hook and then the host's handler.
  mpu->OnConnectionStatusChange(*mpu, csClosed);
  mpu->OnConnectionStatusChange(*mpu, csClosed);
  mpu->OnConnectionStatusChange(*mpu, csOpening);
  mpu->OnSessionStatusChange(*mpu, ssLoggedOn);
  mpu->OnSessionStatusChange(*mpu, ssInitializing);
  collect();
  // The first close becomes pcsConnected and the second close sends nothing. Opening sends nothing
  // either. A session log-on gives pcsMPUSession, and initializing gives pcsMPUConnected.
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{pcsConnected, pcsMPUSession, pcsMPUConnected}));
  // Every event still reached the host, after the server's work.
  EXPECT_EQ(host, (std::vector<std::string>{"connection 0", "connection 0", "connection 1", "session 2", "session 1"}));
  mpu->OnConnectionStatusChange(*mpu, csOpened);  // already so: nothing sent
  seen.clear();
  collect();
  EXPECT_TRUE(seen.empty());
}

// Inputs taken while the link is closed are only stored and are sent once the link opens.
TEST_F(IPCServer, TheLinkOpeningResendsEveryHeldInputInClientOrder) {
  auto a = Connect();
  LogOn(a, pctOnAirEnt, 1);
  auto b = Connect();
  LogOn(b, pctOnAirPro, 1);
  // Taken while the link is closed: stored, nothing sent.
  EXPECT_EQ(Ask(b, InsourceAcquireRequest(38, 4))->ErrorCode(), 0);
  EXPECT_EQ(Ask(a, InsourceAcquireRequest(45, 1))->ErrorCode(), 0);
  EXPECT_EQ(Ask(a, InsourceAcquireRequest(22, 2))->ErrorCode(), 0);
  OpenUnit();
  // The inputs come back client by client, a's two in the order they were taken and then b's,
  // although b acquired first.
  EXPECT_EQ(SourceModeReports(hostFrames), (std::vector<std::pair<int, int>>{{45, 1}, {22, 2}, {38, 4}}));
}

TEST_F(IPCServer, WithoutClientsEveryReportReachesTheHostAndNothingIsWritten) {
  auto anonymous = Connect();
  // One report of each kind the server could relay, with no client logged on.
  const std::vector<TMPUResponseMsg> reports = {
      TMPUResponseMsg::Make(MPU_OP_MONITOR_SEND_SOURCE, TMPUMonitorControlMessage{21, 5}),
      TMPUResponseMsg::Make(MPU_OP_MCS_KEY, TMPUTallyControlMessage{2, 1}),
      TMPUResponseMsg::Make(MPU_OP_MARKER, TMPUMarkerMessage{512, 1, 0}),
      TMPUResponseMsg::Make(MPU_OP_INSRC_ON, TMPUSourceControlMessage{3, 1}),
  };
  for (const auto& r : reports) {
    // Source-class opcodes go through the source handler; all others go through the mixer handler.
    if (ClassifyOpcode(r.Opcode()) == OpcodeClass::Source)
      mpu->OnReceiveSourceMessage(*mpu, r);
    else
      mpu->OnReceiveMixerMessage(*mpu, r);
  }
  // Each report reached the host unchanged and in order, and the anonymous pipe received nothing.
  EXPECT_EQ(hostFrames, reports);
  EXPECT_TRUE(NothingPending(anonymous));
}

// One report of the unit and what the clients get for it.
struct RelayCase {
  const char* name;
  TMPUResponseMsg report;
  std::uint32_t opcode;        // 0: nothing relayed
  // The raw frame size each client must receive when something is relayed.
  std::size_t wireSize;
  bool toHost;                 // passed on to the host
  // Called on each client's frame; used only when opcode is nonzero.
  std::function<void(const TAldraneIPCServerMsg&)> check;
};

TEST_F(IPCServer, ReportsAreRelayedToTheClientsThatFollowThem) {
  auto a = Connect();
  LogOn(a, pctOnAirEnt, 1);
  auto b = Connect();
  LogOn(b, pctSchedulingEnt, 1);
  // b holds USB2, which makes b the only target for USB2's virtual controls.
  ASSERT_EQ(Ask(b, InsourceAcquireRequest(36, 4))->ErrorCode(), 0);  // b holds USB2
  TAldraneServerClient* clientA = server->GetClient(0);
  // Client A is given a pending record preset. A marker matches it only with id 512, A's pipe
  // handle and preset id 144.
  clientA->RecordPresetInfo.FPresetId = 144;
  clientA->RecordPresetInfo.FOutputSourceId = 18;
  clientA->RecordPresetInfo.FSendSourceId = 44;
  clientA->RecordPresetInfo.FStatus = 1;
  clientA->RecordPresetInfo.FAnswerPending = true;  // waits for the unit's confirmation
  // The pipe handle is the value markers carry to name their client.
  const auto pipeA = static_cast<std::uint32_t>(clientA->PipeHandle());

  TMPUMonitorParamsMessage params;
  params.PrefadeActive = 1;
  params.SplitActive = 1;
  params.CRPresetId = 3;
  // Eight send-source ids. The server resolves names for them: 21 becomes LINE1, and 200 gets an
  // empty name.
  params.SendSources = {128, 129, 130, 131, 0, 21, 200, 44};

  // Builds a check for an 82-byte monitor message: monitor id, send source id, zero options and
  // resolved name.
  auto monitor = [](std::uint32_t id, std::uint16_t source, const char16_t* name) {
    return [=](const TAldraneIPCServerMsg& m) {
      const auto r = m.View<TAldraneServerMonitorMsg>();
      EXPECT_EQ(r.Id, id);
      EXPECT_EQ(r.SendSource.Id, source);
      EXPECT_EQ(r.SendSource.Options, 0);
      EXPECT_EQ(WideText(r.SendSource.Name), name);
    };
  };
  // Builds a check for a 40-byte control message: control id and value.
  auto control = [](std::uint32_t id, std::int32_t value) {
    return [=](const TAldraneIPCServerMsg& m) {
      EXPECT_EQ(m.View<TAldraneServerControlMsg>().ControlId, id);
      EXPECT_EQ(m.View<TAldraneServerControlMsg>().Value, value);
    };
  };
  // Rows with opcode 0 expect no frame at either client. Markers whose pipe or preset id do not
  // match A's pending preset are also kept from the host.
  const RelayCase cases[] = {
      {"monitor 0 send source", TMPUResponseMsg::Make(MPU_OP_MONITOR_SEND_SOURCE, TMPUMonitorControlMessage{0, 5}), 0, 0,
       true, nullptr},
      {"studio speakers", TMPUResponseMsg::Make(MPU_OP_MONITOR_SEND_SOURCE, TMPUMonitorControlMessage{2, 21}),
       IPC_MSG_MONITOR_SOURCE, 82, true, monitor(pmoStudioSpeaker, 21, u"LINE1")},
      {"headphones B", TMPUResponseMsg::Make(MPU_OP_MONITOR_SEND_SOURCE, TMPUMonitorControlMessage{21, 300}),
       IPC_MSG_MONITOR_SOURCE, 82, true, monitor(pmoHeadphonesB, 300, u"")},
      {"control-room select", TMPUResponseMsg::Make(MPU_OP_CR_MONITOR_SELECT, TMPUCRMonitorPresetMessage{2, 130}),
       IPC_MSG_CR_MONITOR_SELECT, 82, true, monitor(2, 130, u"REC")},
      {"preview", TMPUResponseMsg::Make(MPU_OP_CR_MONITOR_PREVIEW, TMPUMonitorControlMessage{0, 1}),
       IPC_MSG_PREVIEW_STATUS, 40, true, control(0, 1)},
      {"preset source", TMPUResponseMsg::Make(MPU_OP_CR_PRESET_SOURCE, TMPUCRMonitorPresetMessage{4, 44}),
       IPC_MSG_MONITOR_SOURCE, 82, true, monitor(4, 44, u"AES2")},
      {"mixer stats", TMPUResponseMsg::Make(MPU_OP_MIXER_STATS, TMPUMixerStatsMessage{9, 1, 2, 3, 4, 5}),
       IPC_MSG_MIXER_STATS, 52, true,
       [](const TAldraneIPCServerMsg& m) {
         const auto r = m.View<TAldraneServerMixerStatsMsg>();
         EXPECT_EQ(r.InSourcePFcount, 1u);
         EXPECT_EQ(r.STMicLiveCount, 5u);
       }},
      {"monitor params", TMPUResponseMsg::Make(MPU_OP_MONITOR_PARAMS, params), IPC_MSG_CR_MONITOR_PARAMS, 406, true,
       [](const TAldraneIPCServerMsg& m) {
         const auto r = m.View<TAldraneServerMonitorParamsMsg>();
         EXPECT_EQ(r.PrefadeActive, 1);
         EXPECT_EQ(r.SplitActive, 1);
         EXPECT_EQ(r.PresetId, 3);
         EXPECT_EQ(r.SendSources[2].Id, 130);
         EXPECT_EQ(WideText(r.SendSources[5].Name), u"LINE1");
         EXPECT_EQ(r.SendSources[6].Id, 200);
         EXPECT_EQ(WideText(r.SendSources[6].Name), u"");
       }},
      {"input on", TMPUResponseMsg::Make(MPU_OP_INSRC_ON, TMPUSourceControlMessage{7, 1}), IPC_MSG_INSOURCE_ON_STATUS,
       40, true, control(7, 1)},
      {"strip id", TMPUResponseMsg::Make(MPU_OP_INSRC_STRIP_ID, TMPUInSourceStripChangeMessage{7, 12}),
       IPC_MSG_INSOURCE_STRIP, 40, true, control(7, 12)},
      {"virtual control without holder",
       TMPUResponseMsg::Make(MPU_OP_INSRC_VIRTUAL_CONTROL, TMPUInSourceVControlMessage{35, 0, -10}), 0, 0, true,
       nullptr},
      {"virtual control of a line input",
       TMPUResponseMsg::Make(MPU_OP_INSRC_VIRTUAL_CONTROL, TMPUInSourceVControlMessage{21, 0, -10}), 0, 0, true,
       nullptr},
      {"marker of another id", TMPUResponseMsg::Make(MPU_OP_MARKER, TMPUMarkerMessage{513, pipeA, 144}), 0, 0, true,
       nullptr},
      {"marker of an older request", TMPUResponseMsg::Make(MPU_OP_MARKER, TMPUMarkerMessage{512, pipeA, 12}), 0, 0,
       false, nullptr},
      {"marker of an unknown pipe", TMPUResponseMsg::Make(MPU_OP_MARKER, TMPUMarkerMessage{512, 99999, 144}), 0, 0,
       false, nullptr},
  };
  for (const RelayCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per row so the host count below refers to this report alone.
    hostFrames.clear();
    if (ClassifyOpcode(c.report.Opcode()) == OpcodeClass::Source)
      mpu->OnReceiveSourceMessage(*mpu, c.report);
    else
      mpu->OnReceiveMixerMessage(*mpu, c.report);
    EXPECT_EQ(hostFrames.size(), c.toHost ? 1u : 0u);
    // Every relayed report goes to both clients, each followed by nothing more.
    for (TAldraneIPCClient* client : {&a, &b}) {
      if (c.opcode != 0) {
        const auto raw = NextRaw(*client);
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->size(), c.wireSize);
        const auto frame = ReadServerMessage(*raw);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->Opcode(), c.opcode);
        c.check(*frame);
      }
      EXPECT_TRUE(NothingPending(*client));
    }
  }

  // For one client only, and not for the host.
  hostFrames.clear();
  // USB2's virtual control goes only to its holder b, as a 44-byte frame, and not to the host.
  mpu->OnReceiveSourceMessage(*mpu, TMPUResponseMsg::Make(MPU_OP_INSRC_VIRTUAL_CONTROL,
                                                          TMPUInSourceVControlMessage{36, 2, -10}));
  const auto vc = Next(b);
  ASSERT_TRUE(vc);
  EXPECT_EQ(vc->Opcode(), IPC_MSG_VIRTUAL_CONTROL);
  EXPECT_EQ(vc->WireSize(), 44u);
  EXPECT_EQ(vc->View<TAldraneServerVControlMsg>().SourceID, 36u);
  EXPECT_EQ(vc->View<TAldraneServerVControlMsg>().ControlId, 2u);
  EXPECT_EQ(vc->View<TAldraneServerVControlMsg>().Value, -10);
  // This marker matches A's pending preset, so A gets a 266-byte record-preset status built from
  // RecordPresetInfo, and the host gets nothing.
  mpu->OnReceiveMixerMessage(*mpu, TMPUResponseMsg::Make(MPU_OP_MARKER, TMPUMarkerMessage{512, pipeA, 144}));
  const auto preset = Next(a);
  ASSERT_TRUE(preset);
  EXPECT_EQ(preset->Opcode(), IPC_MSG_RECORD_PRESET_STATUS);
  EXPECT_EQ(preset->WireSize(), 266u);
  const auto r = preset->View<TAldraneServerRecordPresetMsg>();
  EXPECT_EQ(r.SourceID, 18u);
  EXPECT_EQ(r.PresetId, 144);
  EXPECT_EQ(r.Active, 1u);
  EXPECT_EQ(r.SendSourceId, 44u);
  EXPECT_EQ(preset->ErrorCode(), 0);
  EXPECT_TRUE(hostFrames.empty());
  EXPECT_TRUE(NothingPending(a));
  EXPECT_TRUE(NothingPending(b));
}

TEST_F(IPCServer, StopWritesOneShutdownFramePerClientAndGivesEverythingBack) {
  auto a = Connect();
  LogOn(a, pctOnAirEnt, 1);
  auto b = Connect();
  LogOn(b, pctOnAirPro, 2);
  // A connection without a log-on, to check that it gets no shutdown frame.
  auto anonymous = Connect();
  ASSERT_TRUE(NothingPending(anonymous));
  int logoffs = 0;
  server->OnClientLogOff = [&](TAldraneIPCServer&, TAldraneServerClient&, std::int32_t, std::int32_t) { ++logoffs; };

  const auto t0 = std::chrono::steady_clock::now();
  const std::string meters = server->MeteringMap().Path();
  // The allowance is 60000, but Stop returns once the frames are written; the elapsed time is
  // checked against 30s.
  server->Stop(60000);
  // Only as long as the frames take, never the whole allowance.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  EXPECT_FALSE(server->Running());
  EXPECT_EQ(server->MixerConnectionStatus(), pcsClosed);
  EXPECT_EQ(server->ClientCount(), 0u);
  // Only the two logged-on clients fire the log-off handler.
  EXPECT_EQ(logoffs, 2);

  for (TAldraneIPCClient* c : {&a, &b}) {
    // Each logged-on client receives exactly one 32-byte shutdown frame, then the pipe closes with
    // EPIPE.
    const auto raw = c->Pipe().ReceiveRaw(5s);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->size(), 32u);
    EXPECT_EQ(ReadServerMessage(*raw)->Opcode(), IPC_MSG_SERVER_SHUTDOWN);
    EXPECT_FALSE(c->Pipe().ReceiveRaw(5s));
    EXPECT_EQ(c->LastError(), EPIPE);
  }
  // The anonymous connection gets only the close.
  EXPECT_FALSE(anonymous.Pipe().ReceiveRaw(5s));
  EXPECT_EQ(anonymous.LastError(), EPIPE);

  // The device events are the host's again, and the names are free.
  host.clear();
  // With the server stopped, the device event reaches the host's handler directly.
  mpu->OnConnectionStatusChange(*mpu, csClosed);
  EXPECT_EQ(host, std::vector<std::string>{"connection 0"});
  // The metering file was removed, so access fails with ENOENT.
  EXPECT_EQ(::access(meters.c_str(), F_OK), -1);
  EXPECT_EQ(errno, ENOENT);
  // No one listens on the pipe name any more, so connecting throws.
  EXPECT_THROW(TPipeClient::Connect(names.PipeName), std::system_error);
  ASSERT_TRUE(server->Start());  // and it starts again
  auto again = Connect();
  EXPECT_EQ(LogOn(again, pctOnAirEnt, 1), pcsConnected);
}

TEST_F(IPCServer, StartRefusesWhenRunningOrWhenAnotherServerHoldsTheNames) {
  EXPECT_FALSE(server->Start());  // already running: nothing changes
  EXPECT_TRUE(server->Running());
  // Names cannot be changed while the server runs.
  EXPECT_FALSE(server->SetNames(mpu::test::UniqueIPCServerNames()));

  // A second server on the same names (another program holds them).
  unit->SetMeteringEnabled(true);
  OpenUnit();
  ASSERT_TRUE(mpu::test::WaitFor([&] { return hostMetering > 0; }, 5000));
  unit->SetMeteringEnabled(false);
  SettleUnit();
  const std::vector<std::int8_t> before(server->MeteringMap().Data().begin(), server->MeteringMap().Data().end());

  // A second device with its own simulated unit, so its events are separate from the fixture's
  // device.
  TAldraneMPU other(std::make_shared<usb::SimulatedDriver>(std::make_shared<sim::SimulatedMpu>()));
  other.SetActive(true);
  int otherHandlerCalls = 0;
  other.OnConnectionStatusChange = [&](TAldraneMPU&, TMPUConnectionStatus) { ++otherHandlerCalls; };
  TAldraneIPCServer second(&other);
  second.SetNames(names);
  std::vector<QString> secondLogs;
  second.OnLogMessage = [&](TAldraneIPCServer&, const QString& t) { secondLogs.push_back(t); };
  EXPECT_FALSE(second.Start());
  // The pipe name is taken, so Start fails with the pipe error and writes one log line naming the
  // pipe.
  EXPECT_EQ(second.LastServerError(), kIPCServerErrPipe);
  EXPECT_FALSE(second.Running());
  ASSERT_EQ(secondLogs.size(), 1u);
  EXPECT_TRUE(secondLogs[0].contains(names.PipeName));
  // The first server's meters were not touched, the other device's events not taken.
  const std::vector<std::int8_t> after(server->MeteringMap().Data().begin(), server->MeteringMap().Data().end());
  // The failed start left the first server's metering bytes as they were.
  EXPECT_EQ(before, after);
  other.OnConnectionStatusChange(other, csClosed);
  // The second device's handler is still its own and runs once.
  EXPECT_EQ(otherHandlerCalls, 1);
  auto c = Connect();
  LogOn(c, pctOnAirEnt, 1);  // the first one serves on
}

TEST_F(IPCServer, AClientThatNeverReadsIsDisconnectedWithALogLineAndOthersAreServed) {
  // With 256 * 1024 bytes allowed and 406 bytes per report, about 645 reports fit in the stuck
  // client's queue.
  server->PipeServer().SetWriteQueueLimit(256 * 1024);
  auto stuck = Connect();
  LogOn(stuck, pctOnAirEnt, 1);
  auto reader = Connect();
  LogOn(reader, pctOnAirPro, 1);
  ASSERT_EQ(server->ClientCount(), 2u);
  // Monitor parameter reports (406 bytes to each client) until the stuck
  // client has been dropped; the reader keeps reading.
  const auto report = TMPUResponseMsg::Make(MPU_OP_MONITOR_PARAMS, TMPUMonitorParamsMessage{});
  int sent = 0;
  bool readerOk = true;
  // Reports continue until the stuck client is dropped; 20000 reports bound the loop.
  while (server->ClientCount() == 2 && sent < 20000) {
    mpu->OnReceiveMixerMessage(*mpu, report);
    ++sent;
    const auto f = Next(reader);
    // Becomes false for good after any missing or wrong frame at the reader.
    readerOk = readerOk && f && f->Opcode() == IPC_MSG_CR_MONITOR_PARAMS;
  }
  EXPECT_TRUE(readerOk);
  ASSERT_EQ(server->ClientCount(), 1u);
  EXPECT_EQ(server->GetClient(0)->ClientType(), pctOnAirPro);
  ASSERT_FALSE(logs.empty());
  // The last log line must say why the client was dropped.
  EXPECT_TRUE(logs.back().contains("does not read")) << logs.back().toStdString();
  EXPECT_TRUE(logs.back().contains("disconnected"));
  EXPECT_TRUE(NothingPending(reader));
}

}  // namespace
}  // namespace mpu::ipc
