// Window messages between processes: a receiver takes messages only from
// the users it accepts, and a flood of requests runs its action once.
#include "platform/window_message.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "tests/ipc/ipc_test_support.h"

namespace mpu::platform {
namespace {

using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

std::uint32_t UniqueHandle() {
  static std::atomic<std::uint32_t> next{0};
  return 0x70000000u + static_cast<std::uint32_t>(::getpid() % 0x10000) * 0x100 + next++;
}

TEST(WindowMessages, OnlyTheAcceptedUsersAreHeard) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to post as another user (uid 65534)";
  ipc::test::EnsureApplication();
  std::vector<std::uint32_t> heard;
  WindowMessageReceiver receiver(UniqueHandle(), [&](std::uint32_t m, std::uint32_t, std::uint32_t) { heard.push_back(m); });
  ASSERT_TRUE(receiver.Listening());
  const std::uint32_t handle = receiver.Handle();
  auto postAs = [&](uid_t uid, std::uint32_t message, int count) {
    return ipc::test::RunAsUser(uid, uid == 0 ? 0 : kNoGroup, {}, [&] {
      int sent = 0;
      for (int i = 0; i < count; ++i) sent += PostWindowMessage(handle, message, 0, 0) ? 1 : 0;
      return sent;
    });
  };

  // Another user's messages are dropped, this user's are taken.
  ASSERT_EQ(postAs(kNobody, 1, 5), 5);
  ASSERT_TRUE(ipc::test::ProcessEventsUntil([&] { return receiver.Rejected() == 5; }));
  ASSERT_TRUE(PostWindowMessage(handle, 2, 0, 0));
  ASSERT_TRUE(ipc::test::ProcessEventsUntil([&] { return !heard.empty(); }));
  EXPECT_EQ(heard, std::vector<std::uint32_t>{2});

  // A receiver told to accept that user (a server's) hears it.
  receiver.SetAcceptedSenders({::geteuid(), kNobody});
  ASSERT_EQ(postAs(kNobody, 3, 1), 1);
  ASSERT_TRUE(ipc::test::ProcessEventsUntil([&] { return heard.size() == 2; }));
  EXPECT_EQ(heard.back(), 3u);
  EXPECT_EQ(receiver.Rejected(), 5u);
}

TEST(WindowMessages, AFloodOfRequestsRunsTheActionOncePerBurst) {
  int runs = 0;
  CoalescedCall once([&] { ++runs; }, 1h);
  for (int i = 0; i < 1000; ++i) once.Request();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(once.Runs(), 1u);
  EXPECT_EQ(once.Dropped(), 999u);

  // After a reset (what it did was undone) the next request runs.
  once.Reset();
  once.Request();
  once.Request();
  EXPECT_EQ(runs, 2);

  // Without an interval every request runs: nothing is coalesced away.
  int every = 0;
  CoalescedCall all([&] { ++every; }, 0ms);
  for (int i = 0; i < 3; ++i) all.Request();
  EXPECT_EQ(every, 3);
}

}  // namespace
}  // namespace mpu::platform
