// The pipe server against clients that take more than their share: many
// connections, foreign users, never-reading clients and unfinished long
// messages. Every limit ends only the client that passes it, and is
// reported once per burst.
#include "ipc/sr_async_ipc.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ipc/ipc_place.h"
#include "ipc/pipe_client.h"
#include "tests/ipc/ipc_test_support.h"

namespace mpu::ipc {
namespace {

using test::Pattern;
using test::ProcessEventsUntil;
using test::TRecordedEvent;
using test::TRecordingServer;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr auto kConnect = TRecordedEvent::Connect;
constexpr auto kDisconnect = TRecordedEvent::Disconnect;
constexpr auto kMessage = TRecordedEvent::Message;
constexpr auto kError = TRecordedEvent::Error;

// Threads of this process.
std::size_t ThreadCount() {
  std::size_t n = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(dir))
      if (e->d_name[0] != '.') ++n;
    ::closedir(dir);
  }
  return n;
}

// True when the client sees its pipe end (the server closed it).
bool SeesEndOfPipe(TPipeClient& c) {
  return test::WhileProcessingEvents([&] {
    for (;;) {
      if (!c.ReceiveRaw(5s)) return c.LastError() == EPIPE;
    }
  });
}

std::vector<int> ErrorsOf(const TRecordingServer& s, TPipeContext context) {
  std::vector<int> out;
  for (const auto& e : s.Of(kError))
    if (e.context == context) out.push_back(e.error);
  return out;
}

TEST(PipeServerLimits, ClientsAreServedWithoutAThreadEach) {
  TRecordingServer s;
  s.server().SetMaxClients(1000);
  s.Start();
  const std::size_t before = ThreadCount();
  std::vector<TPipeClient> clients;
  for (int i = 0; i < 300; ++i) clients.push_back(s.Connect());
  ASSERT_TRUE(s.WaitCount(kConnect, clients.size()));
  EXPECT_EQ(ThreadCount(), before);
  // And every one of them is served.
  s.onMessage = [&](HPIPE pipe, TByteStream& stream) { s.server().Write(pipe, stream.ReadAll()); };
  for (std::size_t i = 0; i < clients.size(); ++i)
    ASSERT_TRUE(clients[i].Send(Pattern(8, static_cast<std::uint8_t>(i))));
  for (std::size_t i = 0; i < clients.size(); ++i)
    EXPECT_EQ(test::WhileProcessingEvents([&] { return clients[i].ReceiveRaw(); }),
              Pattern(8, static_cast<std::uint8_t>(i)));
}

TEST(PipeServerLimits, ConnectionsPastTheLimitAreClosedAndReportedOncePerBurst) {
  TRecordingServer s;
  s.server().SetMaxClients(3);
  s.Start();
  std::vector<TPipeClient> kept;
  for (int i = 0; i < 3; ++i) kept.push_back(s.Connect());
  ASSERT_TRUE(s.WaitCount(kConnect, 3));

  for (int i = 0; i < 5; ++i) {
    auto refused = s.Connect();
    EXPECT_TRUE(SeesEndOfPipe(refused)) << i;
  }
  EXPECT_EQ(s.Count(kConnect), 3u);
  EXPECT_EQ(s.server().RefusedConnections(), 5u);
  EXPECT_EQ(ErrorsOf(s, pcListener), std::vector<int>{EUSERS});

  // One leaves: the next is taken, which ends the burst.
  kept.pop_back();
  ASSERT_TRUE(s.WaitCount(kDisconnect, 1));
  auto next = s.Connect();
  ASSERT_TRUE(s.WaitCount(kConnect, 4));
  auto refused = s.Connect();
  EXPECT_TRUE(SeesEndOfPipe(refused));
  EXPECT_EQ(ErrorsOf(s, pcListener), (std::vector<int>{EUSERS, EUSERS}));
  EXPECT_EQ(s.server().ClientCount(), 3u);
}

// The child's side: connects to the pipe by its address, sends 4 bytes and
// tells what came back: 0 the pipe ended, 2 an answer, 1 nothing in time,
// 3 no connection.
int TryThePipe(const TPipeAddress& address) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address.Address), address.Length) != 0)
    return 3;
  const std::uint8_t hello[4] = {1, 2, 3, 4};
  ::send(fd, hello, sizeof hello, MSG_NOSIGNAL);
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 10000) != 1) return 1;
  std::uint8_t answer[16];
  const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
  return n > 0 ? 2 : 0;
}

constexpr uid_t kNobody = 65534;
constexpr gid_t kNobodyGroup = 65534, kAllowed = 60123;

// Even where the folder lets another user reach the pipe, the server serves
// only its own user, root and the allowed group, and reports who it
// refused.
TEST(PipeServerLimits, OnlyTheServersUserRootAndTheAllowedGroupAreServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user (uid 65534)";
  test::TTestFolder folder(0711);  // anyone may pass through to the pipe
  TRecordingServer s;
  s.server().SetPipeName(QString::fromStdString(folder.File("pipe")));
  s.onMessage = [&](HPIPE pipe, TByteStream& stream) { s.server().Write(pipe, stream.ReadAll()); };
  s.Start();
  ASSERT_EQ(::chmod(s.server().PipePath().c_str(), 0666), 0);
  const TPipeAddress address = PathAddress(s.server().PipePath());
  auto tryAs = [&](std::vector<gid_t> groups) {
    return test::RunAsUser(kNobody, kNobodyGroup, std::move(groups), [&] { return TryThePipe(address); });
  };

  // Root (this process) is served; another user is not, and is reported
  // once with who it was.
  auto own = s.Connect();
  ASSERT_TRUE(own.Send(Pattern(4)));
  EXPECT_EQ(test::WhileProcessingEvents([&] { return own.ReceiveRaw(); }), Pattern(4));
  EXPECT_EQ(tryAs({}), 0);
  EXPECT_EQ(tryAs({kAllowed}), 0);
  EXPECT_EQ(ErrorsOf(s, pcListener), std::vector<int>{EACCES});
  ASSERT_TRUE(s.server().LastRefusedPeer());
  EXPECT_EQ(s.server().LastRefusedPeer()->Uid, kNobody);
  EXPECT_GT(s.server().LastRefusedPeer()->Pid, 0);
  EXPECT_EQ(s.server().RefusedConnections(), 2u);

  // With a group allowed: its members, by their own or a supplementary
  // group, and nobody else.
  s.server().SetAllowedGroup(kAllowed);
  EXPECT_EQ(tryAs({kAllowed}), 2);
  EXPECT_EQ(test::RunAsUser(kNobody, kAllowed, {}, [&] { return TryThePipe(address); }), 2);
  EXPECT_EQ(tryAs({}), 0);
  EXPECT_EQ(s.server().RefusedConnections(), 3u);
}

// The pipe's socket file is in the user's folder: without a group nobody
// else reaches it; with one, its members do and nobody else.
TEST(PipeServerLimits, ThePipesFolderLetsOnlyTheAllowedGroupThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user (uid 65534)";
  TRecordingServer s;
  s.onMessage = [&](HPIPE pipe, TByteStream& stream) { s.server().Write(pipe, stream.ReadAll()); };
  auto tryAs = [&](gid_t gid) {
    const TPipeAddress address = PathAddress(s.server().PipePath());
    return test::RunAsUser(kNobody, gid, {}, [&] { return TryThePipe(address); });
  };
  struct stat st {};
  s.Start();
  EXPECT_EQ(FolderOf(s.server().PipePath()), ServerPlace(false));
  ASSERT_EQ(::stat(s.server().PipePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(tryAs(kAllowed), 3);  // cannot even connect

  s.server().SetActive(false);
  s.server().SetAllowedGroup(kAllowed);
  s.Start();
  EXPECT_EQ(FolderOf(s.server().PipePath()), SharedPlace(0));
  ASSERT_EQ(::stat(FolderOf(s.server().PipePath()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0710u);
  EXPECT_EQ(st.st_gid, kAllowed);
  ASSERT_EQ(::stat(s.server().PipePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(tryAs(kAllowed), 2);
  EXPECT_EQ(tryAs(kNobodyGroup), 3);
  EXPECT_EQ(s.server().RefusedConnections(), 0u);  // the file system kept them out
}

TEST(PipeServerLimits, AllQueuesTogetherHaveALimitAndReadingClientsAreServedPastIt) {
  TRecordingServer s;
  s.server().SetTotalWriteQueueLimit(2 << 20);
  s.Start();
  std::vector<TPipeClient> stuck;  // never read
  std::vector<HPIPE> stuckPipes;
  for (int i = 0; i < 3; ++i) {
    stuck.push_back(s.Connect());
    stuckPipes.push_back(s.WaitClient(static_cast<std::size_t>(i)));
  }
  auto reader = s.Connect();
  const HPIPE readerPipe = s.WaitClient(3);

  // Each stuck client alone stays far under its own 64 MiB: only the
  // total refuses, and only the write that passes it.
  const Bytes frame = Pattern(4096);
  std::vector<std::size_t> accepted(3, 0);
  HPIPE refused = 0;
  for (int round = 0; round < 2000 && refused == 0; ++round) {
    for (std::size_t i = 0; i < 3 && refused == 0; ++i) {
      if (s.server().Write(stuckPipes[i], frame))
        ++accepted[i];
      else
        refused = stuckPipes[i];
    }
    if (round % 50 == 0) {
      // The reader reads: its writes are taken whatever the others hold.
      ASSERT_TRUE(s.server().Write(readerPipe, Pattern(100, static_cast<std::uint8_t>(round))));
      EXPECT_EQ(test::WhileProcessingEvents([&] { return reader.ReceiveRaw(); }),
                Pattern(100, static_cast<std::uint8_t>(round)));
    }
  }
  ASSERT_NE(refused, 0u);
  EXPECT_LE(s.server().TotalWriteQueueSize(), s.server().TotalWriteQueueLimit());
  ASSERT_TRUE(s.WaitCount(kDisconnect, 1));
  EXPECT_EQ(s.Of(kDisconnect)[0].pipe, refused);
  ASSERT_EQ(s.Count(kError), 1u);
  EXPECT_EQ(s.Of(kError)[0].error, EDQUOT);
  EXPECT_EQ(s.Of(kError)[0].pipe, refused);

  // Still full: the next refusal ends its client without another report.
  const HPIPE other = refused == stuckPipes[0] ? stuckPipes[1] : stuckPipes[0];
  bool refusedAgain = false;
  for (int i = 0; i < 2000 && !refusedAgain; ++i) refusedAgain = !s.server().Write(other, frame);
  ASSERT_TRUE(refusedAgain);
  ASSERT_TRUE(s.WaitCount(kDisconnect, 2));
  EXPECT_EQ(s.Count(kError), 1u);

  ASSERT_TRUE(s.server().Write(readerPipe, Pattern(7)));
  EXPECT_EQ(test::WhileProcessingEvents([&] { return reader.ReceiveRaw(); }), Pattern(7));
}

// Sends a start marker and `parts` chunks of a long message.
bool SendParts(TPipeClient& c, int parts, std::uint8_t seed = 0) {
  bool ok = c.Send(MakePipeMarker(kMarkerStart));
  for (int i = 0; i < parts; ++i) ok = ok && c.Send(Pattern(65534, static_cast<std::uint8_t>(seed + i)));
  return ok;
}

TEST(PipeServerLimits, AllUnfinishedLongMessagesTogetherHaveALimitSharedAmongTheirSenders) {
  constexpr std::uint64_t kPart = 65534;
  TRecordingServer s;
  s.server().SetLongMessageLimit(300000);  // four parts and a half
  s.Start();
  std::vector<TPipeClient> c;
  std::vector<HPIPE> pipes;
  for (std::size_t i = 0; i < 4; ++i) {
    c.push_back(s.Connect());
    pipes.push_back(s.WaitClient(i));
  }
  auto holds = [&](std::uint64_t bytes) {
    return ProcessEventsUntil([&] { return s.server().LongMessageBytes() == bytes; });
  };

  // A client alone may take the whole room, but not more: its part that
  // passes the limit ends it.
  ASSERT_TRUE(SendParts(c[0], 5));
  ASSERT_TRUE(s.WaitCount(kDisconnect, 1));
  EXPECT_EQ(s.Of(kDisconnect)[0].pipe, pipes[0]);
  EXPECT_EQ(s.Of(kError)[0].error, ENOSPC);
  EXPECT_TRUE(SeesEndOfPipe(c[0]));
  EXPECT_TRUE(holds(0));  // its parts were given back

  // One holds three parts, more than half the room. Another's long message
  // still goes through: the first holds more than its share and gives way.
  ASSERT_TRUE(SendParts(c[1], 3));
  ASSERT_TRUE(holds(3 * kPart));
  ASSERT_TRUE(c[2].SendLong(Pattern(3 * kPart, 3)));
  ASSERT_TRUE(s.WaitCount(kMessage, 1));
  EXPECT_EQ(s.Of(kMessage)[0].pipe, pipes[2]);
  EXPECT_EQ(s.Of(kMessage)[0].bytes, Pattern(3 * kPart, 3));
  ASSERT_TRUE(s.WaitCount(kDisconnect, 2));
  EXPECT_EQ(s.Of(kDisconnect)[1].pipe, pipes[1]);
  EXPECT_EQ(s.Of(kError)[1].error, ENOSPC);  // the total had been down to half: a new burst
  EXPECT_TRUE(holds(0));

  // Room again: a long message of the last client is delivered whole.
  ASSERT_TRUE(c[3].SendLong(Pattern(200000, 4)));
  ASSERT_TRUE(s.WaitCount(kMessage, 2));
  EXPECT_EQ(s.Of(kMessage)[1].pipe, pipes[3]);
  EXPECT_EQ(s.Of(kMessage)[1].bytes, Pattern(200000, 4));
}

TEST(PipeServerLimits, UnclaimedConnectionsAreFewPerProcessAndSendOnlyShortMessages) {
  TRecordingServer s;
  s.server().SetUnclaimedLimits(2, 1000);
  s.onMessage = [&](HPIPE pipe, TByteStream& stream) { s.server().Write(pipe, stream.ReadAll()); };
  s.Start();
  auto a = s.Connect();
  const HPIPE pa = s.WaitClient(0);
  auto b = s.Connect();
  const HPIPE pb = s.WaitClient(1);
  EXPECT_EQ(s.server().UnclaimedCount(), 2u);

  // A third of the same process is refused while two wait.
  auto third = s.Connect();
  EXPECT_TRUE(SeesEndOfPipe(third));
  EXPECT_EQ(ErrorsOf(s, pcListener), std::vector<int>{EUSERS});
  ASSERT_TRUE(s.server().Claim(pa));
  auto fourth = s.Connect();
  ASSERT_TRUE(s.WaitCount(kConnect, 3));

  // Short messages from anyone; longer ones only once claimed, single or
  // long.
  ASSERT_TRUE(b.Send(Pattern(1000)));
  EXPECT_EQ(test::WhileProcessingEvents([&] { return b.ReceiveRaw(); }), Pattern(1000));
  ASSERT_TRUE(a.Send(Pattern(5000)));
  EXPECT_EQ(test::WhileProcessingEvents([&] { return a.ReceiveRaw(); }), Pattern(5000));
  ASSERT_TRUE(a.SendLong(Pattern(100000)));
  ASSERT_TRUE(s.WaitCount(kMessage, 3));
  ASSERT_TRUE(b.SendLong(Pattern(1001)));
  EXPECT_TRUE(SeesEndOfPipe(b));
  ASSERT_TRUE(fourth.Send(Pattern(1001)));
  EXPECT_TRUE(SeesEndOfPipe(fourth));
  EXPECT_EQ(ErrorsOf(s, pcWorker), (std::vector<int>{EMSGSIZE, EMSGSIZE}));
  EXPECT_EQ(s.Of(kError)[1].pipe, pb);
  EXPECT_EQ(s.server().LongMessageBytes(), 0u);
}

TEST(PipeServerLimits, WhenEverySlotIsTakenTheOldestUnclaimedConnectionGivesWay) {
  TRecordingServer s;
  s.server().SetMaxClients(3);
  s.server().SetUnclaimedLimits(10, 1000);
  s.Start();
  std::vector<TPipeClient> c;
  std::vector<HPIPE> pipes;
  for (std::size_t i = 0; i < 3; ++i) {
    c.push_back(s.Connect());
    pipes.push_back(s.WaitClient(i));
  }
  ASSERT_TRUE(s.server().Claim(pipes[0]));
  // A new connection gets the slot of the oldest unclaimed one, never of a
  // claimed one; reported once until a connection is claimed.
  for (std::size_t i = 3; i < 5; ++i) {
    c.push_back(s.Connect());
    pipes.push_back(s.WaitClient(i));
  }
  EXPECT_TRUE(SeesEndOfPipe(c[1]));
  EXPECT_TRUE(SeesEndOfPipe(c[2]));
  EXPECT_EQ(ErrorsOf(s, pcWorker), std::vector<int>{EUSERS});
  EXPECT_EQ(s.server().ClientCount(), 3u);
  EXPECT_EQ(s.server().GetClient(0), pipes[0]);

  // All claimed: a further connection is refused.
  ASSERT_TRUE(s.server().Claim(pipes[3]));
  ASSERT_TRUE(s.server().Claim(pipes[4]));
  auto refused = s.Connect();
  EXPECT_TRUE(SeesEndOfPipe(refused));
  EXPECT_EQ(ErrorsOf(s, pcListener), std::vector<int>{EUSERS});
  // One anonymous again: it gives way, and is reported (a claim ended the burst).
  ASSERT_TRUE(s.server().Claim(pipes[3], false));
  c.push_back(s.Connect());
  EXPECT_TRUE(SeesEndOfPipe(c[3]));
  EXPECT_EQ(ErrorsOf(s, pcWorker), (std::vector<int>{EUSERS, EUSERS}));
  ASSERT_TRUE(c[0].Send(Pattern(3)));
  ASSERT_TRUE(c[4].Send(Pattern(4)));
  ASSERT_TRUE(s.WaitCount(kMessage, 2));
}

TEST(PipeServerLimits, QueuesOfEndedClientsAreFreedASliceAtATime) {
  TRecordingServer s;
  s.Start();
  std::vector<TPipeClient> stuck;  // never read
  for (std::size_t i = 0; i < 3; ++i) stuck.push_back(s.Connect());
  ASSERT_TRUE(s.WaitCount(kConnect, 3));
  const Bytes chunk = Pattern(65000);
  for (std::size_t i = 0; i < 3; ++i)
    for (int k = 0; k < 100; ++k) ASSERT_TRUE(s.server().Write(s.server().GetClient(i), chunk));
  const std::size_t queued = s.server().TotalWriteQueueSize();
  ASSERT_GT(queued, 3 * 5000000u);

  // Ended at once: the queues no longer count, their memory goes back over
  // several turns of the event loop.
  s.server().Disconnect(0);
  std::size_t seen = 0;  // dropping amounts between all and nothing
  ASSERT_TRUE(ProcessEventsUntil([&] {
    const std::size_t left = s.server().DroppingBytes();
    if (left > 0 && left < 3 * 100 * chunk.size()) ++seen;
    return s.Count(kDisconnect) == 3 && left == 0;
  }));
  EXPECT_GT(seen, 0u);
  EXPECT_EQ(s.server().TotalWriteQueueSize(), 0u);
}

}  // namespace
}  // namespace mpu::ipc
