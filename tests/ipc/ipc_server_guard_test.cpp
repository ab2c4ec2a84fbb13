// The IPC server against what local clients and users may do to it: values
// out of range, connections that never log on, too many connections,
// foreign users on the pipe and on the shared memory.
#include "ipc/aldrane_ipc_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "fixtures/event_loop.h"
#include "tests/ipc/ipc_server_fixture.h"

namespace mpu::ipc {
namespace {

using namespace std::chrono_literals;
using test::IPCServerFixture;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;
constexpr gid_t kMeterGroup = 60123;  // a group nobody is in unless given

class IPCServerGuard : public IPCServerFixture {
 protected:
  // The client sees its pipe end.
  bool SeesEndOfPipe(TAldraneIPCClient& c) {
    return test::WhileProcessingEvents([&] {
      for (;;)
        if (!c.Pipe().ReceiveRaw(5s)) return c.LastError() == EPIPE;
    });
  }
  std::size_t LogsContaining(const char* text) const {
    return static_cast<std::size_t>(
        std::count_if(logs.begin(), logs.end(), [&](const QString& l) { return l.contains(text); }));
  }
  // Restarts the server with the group allowed.
  void RestartWithGroup(gid_t group) {
    server->Stop(0);
    ASSERT_TRUE(server->SetAllowedGroup(group));
    ASSERT_TRUE(server->Start()) << server->LastServerError();
  }
  // Publishes a metering block of `size` bytes of `level` as the unit would.
  void PublishBlock(std::int8_t level, int size) {
    std::array<std::int8_t, 256> block{};
    block.fill(level);
    mpu->OnMeteringData(*mpu, block, size);
  }
  struct stat MeterStat() {
    struct stat st {};
    const int fd = ::shm_open(names.MeteringMapName.c_str(), O_RDONLY, 0);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::fstat(fd, &st), 0);
    ::close(fd);
    return st;
  }
};

TEST_F(IPCServerGuard, FaderGainTrimAndPanAreClampedToTheUnitsRangeNeverWrapped) {
  OpenUnit();
  auto c = Connect();
  LogOn(c, pctOnAirPro, 1);
  struct Case {
    std::uint32_t request;
    std::uint8_t unitOpcode;
    std::int32_t value;
    std::int16_t reached;  // as the unit reports it back
  };
  const Case cases[] = {
      {IPC_MSG_INSOURCE_FADER, MPU_OP_INSRC_FADER, -32769, -60},  // once +32767: the top of the fader
      {IPC_MSG_INSOURCE_FADER, MPU_OP_INSRC_FADER, 65536 + 5, 10},
      {IPC_MSG_INSOURCE_FADER, MPU_OP_INSRC_FADER, -61, -60},
      {IPC_MSG_INSOURCE_FADER, MPU_OP_INSRC_FADER, -12, -12},
      {IPC_MSG_INSOURCE_GAIN_TRIM, MPU_OP_INSRC_GAIN_TRIM, 65524, 12},  // once -12
      {IPC_MSG_INSOURCE_GAIN_TRIM, MPU_OP_INSRC_GAIN_TRIM, -13, -12},
      {IPC_MSG_INSOURCE_GAIN_TRIM, MPU_OP_INSRC_GAIN_TRIM, 5, 5},
      {IPC_MSG_INSOURCE_PAN, MPU_OP_INSRC_PAN, -65516, -20},  // once +20: full right
      {IPC_MSG_INSOURCE_PAN, MPU_OP_INSRC_PAN, 21, 20},
      {IPC_MSG_INSOURCE_PAN, MPU_OP_INSRC_PAN, -7, -7},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "opcode " << k.request << " value " << k.value);
    hostFrames.clear();
    const std::uint32_t fields[] = {21, static_cast<std::uint32_t>(k.value)};  // LINE1
    ASSERT_TRUE(c.Send(RequestFromFields(k.request, fields)));
    ASSERT_TRUE(NothingPending(c));  // the request was handled
    SettleUnit();
    std::vector<std::int16_t> reached;
    for (const auto& f : hostFrames)
      if (f.Opcode() == k.unitOpcode) reached.push_back(f.View<TMPUInSourceGainMessage>().Value);
    EXPECT_EQ(reached, std::vector<std::int16_t>{k.reached});
  }
}

TEST_F(IPCServerGuard, ConnectionsWithoutALoggedOnClientAreClosedAfterTheTimeOut) {
  // Logged on under the long default: it stays.
  auto steady = Connect();
  LogOn(steady, pctOnAirPro, 1);
  auto later = Connect();
  LogOn(later, pctOnAirEnt, 1);

  server->SetLogOnTimeout(50ms);
  auto silent = Connect();
  EXPECT_TRUE(SeesEndOfPipe(silent));
  EXPECT_EQ(LogsContaining("did not log on"), 1u);

  // A pipe whose client logged off is closed too; not logged again in the
  // same burst.
  ASSERT_TRUE(later.Send(LogOffRequest()));
  const auto answer = Next(later);
  ASSERT_TRUE(answer && answer->Opcode() == IPC_MSG_LOGOFF);
  EXPECT_TRUE(SeesEndOfPipe(later));
  auto another = Connect();
  EXPECT_TRUE(SeesEndOfPipe(another));
  EXPECT_EQ(LogsContaining("did not log on"), 1u);

  EXPECT_TRUE(NothingPending(steady));
  EXPECT_EQ(server->ClientCount(), 1u);
}

TEST_F(IPCServerGuard, ConnectionsPastTheCapAreRefusedAndLoggedOnce) {
  EXPECT_EQ(server->PipeServer().MaxClients(), kIPCServerMaxConnections);
  server->PipeServer().SetMaxClients(2);
  auto first = Connect();
  LogOn(first, pctOnAirPro, 1);
  auto second = Connect();
  LogOn(second, pctOnAirPro, 2);
  for (int i = 0; i < 4; ++i) {
    auto refused = Connect();
    EXPECT_TRUE(SeesEndOfPipe(refused));
  }
  EXPECT_EQ(LogsContaining("refused a connection"), 1u);
  EXPECT_TRUE(NothingPending(first));
  EXPECT_TRUE(NothingPending(second));
}

TEST_F(IPCServerGuard, TheMetersAreWrittenOnlyByTheServerAndSurviveBeingCut) {
  struct stat st = MeterStat();
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  // Its owner (this process) cuts it: the next block is written all the
  // same, and the object is whole again.
  const int fd = ::shm_open(names.MeteringMapName.c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 0), 0);
  PublishBlock(-20, 100);
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 256);
  std::array<std::int8_t, 256> bytes{};
  ASSERT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), 256);
  ::close(fd);
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + 100, [](std::int8_t b) { return b == -20; }));
  EXPECT_TRUE(std::all_of(bytes.begin() + 100, bytes.end(), [](std::int8_t b) { return b == -128; }));

  // A stale object left by a crashed server is replaced, not written
  // through: whoever still holds it cannot touch the new one.
  server->Stop(0);
  const int stale = ::shm_open(names.MeteringMapName.c_str(), O_CREAT | O_RDWR, 0666);
  ASSERT_GE(stale, 0);
  ASSERT_TRUE(server->Start());
  ASSERT_EQ(::ftruncate(stale, 0), 0);
  ::close(stale);
  EXPECT_EQ(MeterStat().st_size, 256);
  EXPECT_EQ(MeterStat().st_mode & 0777, 0644u);
}

// The child's side: what user `nobody` may do with the shared memory.
// Bit 0: it can open it for reading; bit 1: for writing; bit 2: it could
// cut it.
int MeterAccess(const char* name) {
  int result = 0;
  const int reading = ::shm_open(name, O_RDONLY, 0);
  if (reading >= 0) {
    result |= 1;
    if (::ftruncate(reading, 0) == 0) result |= 4;
    ::close(reading);
  }
  const int writing = ::shm_open(name, O_RDWR, 0);
  if (writing >= 0) {
    result |= 2;
    if (::ftruncate(writing, 0) == 0) result |= 4;
    ::close(writing);
  }
  return result;
}

TEST_F(IPCServerGuard, OtherUsersOnlyReadTheMetersAndOnlyTheAllowedGroupWhenOneIsSet) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user (uid 65534)";
  const std::string name = names.MeteringMapName;
  auto access = [&](std::vector<gid_t> groups) {
    return test::RunAsUser(kNobody, kNoGroup, std::move(groups), [&] { return MeterAccess(name.c_str()); });
  };
  EXPECT_EQ(access({}), 1);
  PublishBlock(-30, 50);  // the server writes on, as ever
  TSharedMeteringReader reader;
  ASSERT_TRUE(reader.Open(name));
  EXPECT_EQ(reader.Read()[49], -30);

  RestartWithGroup(kMeterGroup);
  const struct stat st = MeterStat();
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_gid, kMeterGroup);
  EXPECT_EQ(access({}), 0);
  EXPECT_EQ(access({kMeterGroup}), 1);
}

// The child's side: logs on as an on-air client; 2 when answered, 0 when
// the pipe ended, 1 for anything else.
int TryToLogOn(const TPipeAddress& address) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address.Address), address.Length) != 0) return 1;
  const TAldraneIPCServerMsg request = LogOnRequest(pctOnAirEnt, 2);
  ::send(fd, request.WireBytes().data(), request.WireSize(), MSG_NOSIGNAL);
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 10000) != 1) return 1;
  std::uint8_t answer[64];
  const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
  return n == 56 ? 2 : n <= 0 ? 0 : 1;  // a refused pipe ends, or is reset under the unread request
}

TEST_F(IPCServerGuard, APeerOfAnotherUserIsRefusedAndLoggedUnlessItsGroupIsAllowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user (uid 65534)";
  const TPipeAddress address = PipeAddress(names.PipeName);
  auto logOnAs = [&](std::vector<gid_t> groups) {
    return test::RunAsUser(kNobody, kNoGroup, std::move(groups), [&] { return TryToLogOn(address); });
  };
  EXPECT_EQ(logOnAs({kMeterGroup}), 0);
  ASSERT_EQ(LogsContaining("refused a connection of user 65534"), 1u);
  EXPECT_EQ(server->ClientCount(), 0u);

  RestartWithGroup(kMeterGroup);
  EXPECT_EQ(logOnAs({kMeterGroup}), 2);
  EXPECT_EQ(logOnAs({}), 0);
  EXPECT_EQ(LogsContaining("refused a connection of user 65534"), 2u);
}

}  // namespace
}  // namespace mpu::ipc
