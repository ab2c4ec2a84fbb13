// The pipe server against clients that take more than their share: many
// connections, foreign users, never-reading clients and unfinished long
// messages. Every limit ends only the client that passes it, and is
// reported once per burst.
#include "ipc/sr_async_ipc.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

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

TEST(PipeServerLimits, OnlyTheServersUserRootAndTheAllowedGroupMayConnect) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user (uid 65534)";
  constexpr uid_t kNobody = 65534;
  constexpr gid_t kOwnGroup = 65534, kAllowed = 60123;
  TRecordingServer s;
  s.onMessage = [&](HPIPE pipe, TByteStream& stream) { s.server().Write(pipe, stream.ReadAll()); };
  s.Start();
  const TPipeAddress address = PipeAddress(s.server().PipeName());
  auto tryAs = [&](std::vector<gid_t> groups) {
    return test::RunAsUser(kNobody, kOwnGroup, std::move(groups), [&] { return TryThePipe(address); });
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

TEST(PipeServerLimits, AllUnfinishedLongMessagesTogetherHaveALimit) {
  TRecordingServer s;
  s.server().SetLongMessageLimit(300000);
  s.Start();
  auto first = s.Connect();
  const HPIPE firstPipe = s.WaitClient(0);
  auto second = s.Connect();
  const HPIPE secondPipe = s.WaitClient(1);
  auto third = s.Connect();
  const HPIPE thirdPipe = s.WaitClient(2);

  // Two unfinished long messages of 196,602 bytes each: the second passes
  // the limit and its client is ended; the first is delivered whole.
  auto sendParts = [](TPipeClient& c, int parts) {
    const auto start = MakePipeMarker(kMarkerStart);
    bool ok = c.Send(start);
    for (int i = 0; i < parts; ++i) ok = ok && c.Send(Pattern(65534, static_cast<std::uint8_t>(i)));
    return ok;
  };
  ASSERT_TRUE(sendParts(first, 3));
  ASSERT_TRUE(ProcessEventsUntil([&] { return s.server().LongMessageBytes() == 3 * 65534u; }));
  ASSERT_TRUE(sendParts(second, 3));
  ASSERT_TRUE(s.WaitCount(kDisconnect, 1));
  EXPECT_EQ(s.Of(kDisconnect)[0].pipe, secondPipe);
  ASSERT_EQ(s.Count(kError), 1u);
  EXPECT_EQ(s.Of(kError)[0].error, ENOSPC);
  EXPECT_TRUE(SeesEndOfPipe(second));
  EXPECT_EQ(s.server().LongMessageBytes(), 3 * 65534u);  // the refused one gave its part back

  ASSERT_TRUE(first.Send(MakePipeMarker(kMarkerEnd)));
  ASSERT_TRUE(s.WaitCount(kMessage, 1));
  EXPECT_EQ(s.Of(kMessage)[0].pipe, firstPipe);
  EXPECT_EQ(s.Of(kMessage)[0].bytes.size(), 3 * 65534u);
  EXPECT_EQ(s.server().LongMessageBytes(), 0u);

  // Room again: a long message of another client goes through.
  ASSERT_TRUE(third.SendLong(Pattern(200000, 3)));
  ASSERT_TRUE(s.WaitCount(kMessage, 2));
  EXPECT_EQ(s.Of(kMessage)[1].pipe, thirdPipe);
  EXPECT_EQ(s.Of(kMessage)[1].bytes, Pattern(200000, 3));
}

}  // namespace
}  // namespace mpu::ipc
