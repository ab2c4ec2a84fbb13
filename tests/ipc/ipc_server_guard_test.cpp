// The IPC server against what local clients and users may do to it: values
// out of range, connections that never log on, too many connections,
// foreign users on the pipe and on the shared memory.
#include "ipc/aldrane_ipc_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "fixtures/event_loop.h"
#include "ipc/ipc_place.h"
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
    EXPECT_EQ(::stat(server->MeteringMap().Path().c_str(), &st), 0);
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
  const std::string path = server->MeteringMap().Path();
  struct stat st = MeterStat();
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  // Its owner (this process) cuts it: the next block is written all the
  // same, and the file is whole again.
  const int fd = ::open(path.c_str(), O_RDWR);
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

  // A stale file left by a crashed server is replaced, not written
  // through: whoever still holds it cannot touch the new one.
  server->Stop(0);
  const int stale = ::open(path.c_str(), O_CREAT | O_RDWR, 0666);
  ASSERT_GE(stale, 0);
  ASSERT_TRUE(server->Start());
  ASSERT_EQ(::ftruncate(stale, 0), 0);
  ::close(stale);
  EXPECT_EQ(MeterStat().st_size, 256);
  EXPECT_EQ(MeterStat().st_mode & 0777, 0600u);
}

// The child's side: what user `nobody` may do with the meters. Bit 0: it
// can open them for reading; bit 1: for writing; bit 2: it could cut them.
int MeterAccess(const char* path) {
  int result = 0;
  const int reading = ::open(path, O_RDONLY);
  if (reading >= 0) {
    result |= 1;
    if (::ftruncate(reading, 0) == 0) result |= 4;
    ::close(reading);
  }
  const int writing = ::open(path, O_RDWR);
  if (writing >= 0) {
    result |= 2;
    if (::ftruncate(writing, 0) == 0) result |= 4;
    ::close(writing);
  }
  return result;
}

TEST_F(IPCServerGuard, OtherUsersCannotReachTheMetersAndTheAllowedGroupOnlyReadsThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user (uid 65534)";
  auto access = [&](std::vector<gid_t> groups) {
    const std::string path = server->MeteringMap().Path();
    return test::RunAsUser(kNobody, kNoGroup, std::move(groups), [&] { return MeterAccess(path.c_str()); });
  };
  EXPECT_EQ(access({}), 0);
  EXPECT_EQ(access({kMeterGroup}), 0);
  PublishBlock(-30, 50);  // the server writes on, as ever
  TSharedMeteringReader reader;
  ASSERT_TRUE(reader.Open(server->MeteringMap().Path()));
  EXPECT_EQ(reader.Read()[49], -30);

  RestartWithGroup(kMeterGroup);
  const struct stat st = MeterStat();
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_gid, kMeterGroup);
  EXPECT_EQ(access({}), 0);
  EXPECT_EQ(access({kMeterGroup}), 1);
}

// The child's side: connects to the pipe and logs on as an on-air client;
// 2 when answered, 0 when the pipe ended, 1 for anything else, 3 when it
// cannot connect.
int TryToLogOn(const TPipeAddress& address) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return 1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.Address), address.Length) != 0) return 3;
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
  auto logOnAs = [&](std::vector<gid_t> groups) {
    const TPipeAddress address = PathAddress(server->PipeServer().PipePath());
    return test::RunAsUser(kNobody, kNoGroup, std::move(groups), [&] { return TryToLogOn(address); });
  };
  // Not even the pipe's file is reachable for another user.
  EXPECT_EQ(logOnAs({kMeterGroup}), 3);

  // Where a folder lets him through, the server refuses him, and says who.
  test::TTestFolder open(0711);
  server->Stop(0);
  ASSERT_TRUE(server->SetNames({QString::fromStdString(open.File("pipe")), "/meters"}));
  ASSERT_TRUE(server->Start());
  ASSERT_EQ(::chmod(server->PipeServer().PipePath().c_str(), 0666), 0);
  EXPECT_EQ(logOnAs({kMeterGroup}), 0);
  ASSERT_EQ(LogsContaining("refused a connection of user 65534"), 1u);
  EXPECT_EQ(server->ClientCount(), 0u);

  // With the group allowed, in the shared place: members log on, nobody
  // else reaches the pipe.
  server->Stop(0);
  ASSERT_TRUE(server->SetNames(names));
  RestartWithGroup(kMeterGroup);
  EXPECT_EQ(logOnAs({kMeterGroup}), 2);
  EXPECT_EQ(logOnAs({}), 3);
}

TEST_F(IPCServerGuard, AGroupThisUserIsNotInIsRefusedBeforeTheStart) {
  // Root may give its files to any group: the refusal is seen as another
  // user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user (uid 65534)";
  EXPECT_EQ(test::RunAsUser(kNobody, kNoGroup, {}, [] { return CanGiveToGroup(kMeterGroup) ? 1 : 0; }), 0);
  EXPECT_EQ(test::RunAsUser(kNobody, kNoGroup, {kMeterGroup}, [] { return CanGiveToGroup(kMeterGroup) ? 1 : 0; }), 1);
  EXPECT_EQ(test::RunAsUser(kNobody, kNoGroup, {}, [] { return CanGiveToGroup(kNoGroup) ? 1 : 0; }), 1);
  EXPECT_TRUE(CanGiveToGroup(kMeterGroup));  // root
}

// The child's side of a squatter: listens on the pipe path in a folder it
// makes, on the abstract name the pipe once was, and creates the shared
// memory object the meters once were. Its listening socket, or an error
// (below 3) when any of it failed.
int Squat(const char* folder, const TPipeAddress& path, const sockaddr_un& abstract, socklen_t abstractLength,
          const char* shm) {
  if (::mkdir(folder, 0755) != 0) return 1;
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&path.Address), path.Length) != 0 ||
      ::listen(fd, 16) != 0 || ::chmod(path.Address.sun_path, 0666) != 0)
    return 2;
  const int other = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (::bind(other, reinterpret_cast<const sockaddr*>(&abstract), abstractLength) != 0 || ::listen(other, 16) != 0)
    return 2;
  if (::shm_open(shm, O_CREAT | O_EXCL | O_RDWR, 0666) < 0) return 2;
  return fd;
}

// What the squatter got: 1 when a client sent it anything, else 0.
int SquatterGotSomething(int fd) {
  const int client = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK);
  if (client < 0) return 0;
  std::uint8_t b[64];
  return ::recv(client, b, sizeof b, MSG_DONTWAIT) > 0 ? 1 : 0;
}

TEST_F(IPCServerGuard, AnotherUserCanNeitherTakeTheNamesNorStandInForTheServer) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user (uid 65534)";
  test::TTestFolder shared(01777);  // as /tmp is
  const std::string folder = shared.File("squat");
  const TPipeAddress path = PathAddress(folder + "/pipe");
  const QByteArray name = names.PipeName.toUtf8();
  sockaddr_un abstract{};
  abstract.sun_family = AF_UNIX;
  std::memcpy(abstract.sun_path + 1, name.constData(), static_cast<std::size_t>(name.size()));
  const auto abstractLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  const std::string shm = names.MeteringMapName;
  server->Stop(0);
  int listening = -1;
  test::TForeignProcess squatter(
      kNobody, kNoGroup, {},
      [&] {
        listening = Squat(folder.c_str(), path, abstract, abstractLength, shm.c_str());
        return listening < 3 ? listening + 10 : 0;
      },
      [&] { return SquatterGotSomething(listening); });
  ASSERT_EQ(squatter.WaitReady(), 0);

  // The names the squatter holds are not the server's: it starts, and its
  // clients find it.
  ASSERT_TRUE(server->Start()) << server->LastServerError();
  auto c = Connect();
  LogOn(c, pctOnAirEnt, 1);

  // A client sent to the squatter's pipe refuses it before sending a byte.
  try {
    TAldraneIPCClient::Connect(QString::fromStdString(folder + "/pipe"));
    ADD_FAILURE() << "the squatter was taken for the server";
  } catch (const EPipeServerRefused& e) {
    EXPECT_NE(std::string(e.what()).find("user 65534"), std::string::npos) << e.what();
  }
  EXPECT_EQ(squatter.Stop(), 0);  // it got nothing
  ::shm_unlink(shm.c_str());
}

// A process holding connections that never log on, reopening each one the
// server closes, until `stop` can be read. Only system calls after fork.
[[noreturn]] void Hog(const TPipeAddress& address, int stop) {
  constexpr std::size_t kMine = kIPCUnclaimedPerProcess;
  pollfd fds[kMine + 1];
  auto open = [&] {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address.Address), address.Length);
    return pollfd{fd, POLLIN, 0};
  };
  for (std::size_t k = 0; k < kMine; ++k) fds[k] = open();
  fds[kMine] = pollfd{stop, POLLIN, 0};
  for (;;) {
    if (::poll(fds, kMine + 1, 10000) <= 0 || fds[kMine].revents != 0) ::_exit(0);
    for (std::size_t k = 0; k < kMine; ++k)
      if (fds[k].revents != 0) {
        ::close(fds[k].fd);
        fds[k] = open();
      }
  }
}

TEST_F(IPCServerGuard, ALegitimateLogOnGetsThroughWhileASlotHogRuns) {
  constexpr std::size_t kSlots = 24;
  constexpr int kHogs = 6;  // holding more connections than there are slots
  server->PipeServer().SetMaxClients(kSlots);
  const TPipeAddress address = PathAddress(server->PipeServer().PipePath());
  int stop[2];
  ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
  std::vector<pid_t> hogs;
  for (int i = 0; i < kHogs; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(stop[1]);
      Hog(address, stop[0]);
    }
    hogs.push_back(pid);
  }
  ::close(stop[0]);
  ASSERT_TRUE(mpu::test::WaitFor([&] { return server->PipeServer().ClientCount() == kSlots; }, 10000));

  // Every log-on gets through, each time in a slot a hog held.
  std::vector<TAldraneIPCClient> clients;
  for (std::uint32_t type = 0; type < 5; ++type)
    for (std::uint32_t broadcast = 1; broadcast <= 2; ++broadcast) {
      clients.push_back(Connect());
      LogOn(clients.back(), type, broadcast);
    }
  EXPECT_EQ(server->ClientCount(), 10u);
  EXPECT_EQ(server->PipeServer().ClientCount(), kSlots);
  // Once per burst: a log-on ends one.
  EXPECT_GE(LogsContaining("gave way"), 1u);
  EXPECT_LE(LogsContaining("gave way"), clients.size() + 1);

  ::close(stop[1]);
  for (const pid_t pid : hogs) {
    int status = 0;
    EXPECT_EQ(test::WhileProcessingEvents([&] { return ::waitpid(pid, &status, 0); }), pid);
  }
  for (auto& c : clients) EXPECT_TRUE(NothingPending(c));
}

TEST_F(IPCServerGuard, ConnectionsThatHaveNotLoggedOnAreFewPerProcessAndSendOnlyShortMessages) {
  // A process holds as many as it may: one more is refused; once one of
  // them has logged on, another is taken.
  std::vector<TAldraneIPCClient> open;
  for (std::size_t i = 0; i < kIPCUnclaimedPerProcess; ++i) open.push_back(Connect());
  auto refused = Connect();
  EXPECT_TRUE(SeesEndOfPipe(refused));
  EXPECT_EQ(LogsContaining("at most 8 without a logged-on client per process"), 1u);
  LogOn(open.back(), pctOnAirEnt, 1);
  auto taken = Connect();
  LogOn(taken, pctOnAirPro, 1);

  // A long message of a connection without a client holds little: it is
  // ended at the part that passes 64 KiB.
  ASSERT_TRUE(open[0].Pipe().Send(MakePipeMarker(kMarkerStart)));
  ASSERT_TRUE(open[0].Pipe().Send(test::Pattern(60000)));
  ASSERT_TRUE(mpu::test::WaitFor([&] { return server->PipeServer().LongMessageBytes() == 60000; }, 5000));
  ASSERT_TRUE(open[0].Pipe().Send(test::Pattern(10000)));
  EXPECT_TRUE(SeesEndOfPipe(open[0]));
  EXPECT_EQ(server->PipeServer().LongMessageBytes(), 0u);
  EXPECT_EQ(LogsContaining("64 KiB before it logged on"), 1u);
  EXPECT_TRUE(NothingPending(taken));
}

}  // namespace
}  // namespace mpu::ipc
