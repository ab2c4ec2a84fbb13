/*
 * Tests for the write queue a pipe's writer drains. Writes longer than one 65,534-byte chunk are
 * split into chunks between start and end markers. DataSize counts each queued socket message plus
 * a fixed node overhead, and the limit is checked against that count. A data event, whose
 * descriptor can be polled, is set while messages are queued, and an empty event is set while none
 * are. Drained also waits for the taken write to be reported finished, and order is kept between
 * one producer and one consumer thread.
 */
#include "ipc/pipe_write_queue.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

#include "ipc/pipe_wire.h"
#include "tests/ipc/ipc_test_support.h"

namespace mpu::ipc {
namespace {

// A zero time-out means this only checks whether the descriptor is readable now.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

std::vector<std::unique_ptr<TPipeWrite>> DrainAll(TSRAsyncPipeWriteQueue& q) {
  std::vector<std::unique_ptr<TPipeWrite>> out;
  while (auto w = q.Dequeue()) out.push_back(std::move(w));
  return out;
}

const auto kStart = MakePipeMarker(kMarkerStart);
const auto kEnd = MakePipeMarker(kMarkerEnd);

TEST(PipeWriteQueue, SplitsWritesLongerThanOneChunkBetweenMarkers) {
  struct Case {
    std::size_t prefix, count;
    std::vector<std::size_t> messages;  // sizes of the queued socket messages
    bool framed;
  };
  // Each case gives prefix and byte counts, then the sizes of the socket messages. 10 + 65,524 =
  // 65,534 still fits in one; 65,530 + 10 = 65,540 gives a chunk of 65,534 and one of 6.
  const Case cases[] = {
      {0, 0, {0}, false},
      {0, 1, {1}, false},
      {0, 65534, {65534}, false},
      {0, 65535, {16, 65534, 1, 16}, true},
      {0, 2 * 65534 + 5, {16, 65534, 65534, 5, 16}, true},
      {10, 65524, {65534}, false},
      {65530, 10, {16, 65534, 6, 16}, true},  // a chunk spans prefix and bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.prefix << " + " << c.count);
    TSRAsyncPipeWriteQueue q;
    const auto prefix = test::Pattern(c.prefix, 1);
    const auto bytes = test::Pattern(c.count, 2);
    q.Enqueue(prefix, bytes);

    std::size_t expectedSize = 0;
    // Every queued socket message costs its size plus kNodeOverhead; 65,535 bytes cost 16 + 65,534
    // + 1 + 16 bytes and four nodes.
    for (std::size_t n : c.messages) expectedSize += n + TSRAsyncPipeWriteQueue::kNodeOverhead;
    EXPECT_EQ(q.DataSize(), expectedSize);
    EXPECT_TRUE(q.DataEvent().IsSet());
    EXPECT_FALSE(q.EmptyEvent().IsSet());

    const auto writes = DrainAll(q);
    ASSERT_EQ(writes.size(), c.messages.size());
    std::vector<std::uint8_t> joined;
    for (std::size_t i = 0; i < writes.size(); ++i) {
      EXPECT_EQ(writes[i]->Count(), c.messages[i]);
      // Markers are compared apart from the payload, which must join back into prefix plus bytes.
      const bool marker = c.framed && (i == 0 || i + 1 == writes.size());
      if (!marker) joined.insert(joined.end(), writes[i]->Buffer.begin(), writes[i]->Buffer.end());
    }
    if (c.framed) {
      EXPECT_TRUE(std::equal(kStart.begin(), kStart.end(), writes.front()->Buffer.begin()));
      EXPECT_TRUE(std::equal(kEnd.begin(), kEnd.end(), writes.back()->Buffer.begin()));
    }
    std::vector<std::uint8_t> expected = prefix;
    expected.insert(expected.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(joined, expected);

    EXPECT_EQ(q.DataSize(), 0u);
    EXPECT_FALSE(q.DataEvent().IsSet());
    EXPECT_TRUE(q.EmptyEvent().IsSet());
  }
}

TEST(PipeWriteQueue, ALongWriteObjectIsSplitTheSameWay) {
  TSRAsyncPipeWriteQueue q;
  // A null write adds nothing.
  q.Enqueue(nullptr);
  EXPECT_TRUE(q.Empty());
  q.Enqueue(std::make_unique<TPipeWrite>(test::Pattern(65535)));
  // 65,535 bytes become a start marker, a 65,534-byte chunk, a 1-byte chunk and an end marker.
  EXPECT_EQ(q.NodeCount(), 4u);
}

TEST(PipeWriteQueue, EventsFollowTheContentAndClearDropsEverything) {
  TSRAsyncPipeWriteQueue q;
  EXPECT_TRUE(q.EmptyEvent().IsSet());
  EXPECT_FALSE(Readable(q.DataEvent().Fd()));

  q.EnqueueStartPacket();
  q.Enqueue({}, test::Pattern(100));
  q.EnqueueEndPacket();
  EXPECT_TRUE(Readable(q.DataEvent().Fd()));
  // Markers queued by hand cost the same as any message: 16 bytes and one node each.
  EXPECT_EQ(q.DataSize(), 3 * TSRAsyncPipeWriteQueue::kNodeOverhead + 16 + 100 + 16);

  q.Clear();
  EXPECT_TRUE(q.Empty());
  EXPECT_EQ(q.DataSize(), 0u);
  EXPECT_FALSE(Readable(q.DataEvent().Fd()));
  EXPECT_TRUE(q.EmptyEvent().IsSet());
  EXPECT_EQ(q.Dequeue(), nullptr);
}

TEST(PipeWriteQueue, AWritePastTheLimitIsRefusedWholeAndMarksTheQueue) {
  EXPECT_EQ(TSRAsyncPipeWriteQueue::kDefaultLimit, 64u << 20);
  constexpr std::size_t kNode = TSRAsyncPipeWriteQueue::kNodeOverhead;
  // A long write costs its bytes, a node per chunk and two 16-byte markers.
  constexpr std::size_t kLongCost = 65535 + 2 * kNode + 2 * (16 + kNode);
  struct Case {
    const char* name;
    std::size_t limit;
    std::vector<std::size_t> writes;  // sizes, in order
    std::size_t accepted;             // how many of them are queued
  };
  // In the long-write case even the later 0-byte write is refused, since it still costs a node and
  // the long write used the whole limit.
  const Case cases[] = {
      {"exactly at the limit", 2 * (100 + kNode), {100, 100, 1}, 2},
      {"one byte short", 2 * (100 + kNode) - 1, {100, 100}, 1},
      {"a single write larger than the limit", 99, {100}, 0},
      {"a long write fits only whole", kLongCost, {65535, 0}, 1},
      {"a long write one byte short", kLongCost - 1, {65535}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSRAsyncPipeWriteQueue q;
    q.SetLimit(c.limit);
    std::size_t accepted = 0;
    for (std::size_t size : c.writes) {
      const std::size_t before = q.DataSize();
      if (q.Enqueue({}, test::Pattern(size)))
        ++accepted;
      else
        EXPECT_EQ(q.DataSize(), before);  // nothing of a refused write is queued
    }
    EXPECT_EQ(accepted, c.accepted);
    // Any refusal marks the queue as overflowed.
    EXPECT_EQ(q.Overflowed(), accepted < c.writes.size());
    EXPECT_LE(q.DataSize(), c.limit);
  }
}

TEST(PipeWriteQueue, DrainedOnlyOnceTheWriteInFlightIsFinished) {
  TSRAsyncPipeWriteQueue q;
  EXPECT_TRUE(q.Drained());
  q.Enqueue({}, test::Pattern(10));
  EXPECT_FALSE(q.Drained());
  auto w = q.Dequeue();
  EXPECT_TRUE(q.Empty());
  EXPECT_FALSE(q.Drained());  // taken, not yet written
  // Only once the taken write is reported finished does the queue count as drained.
  q.WriteFinished();
  EXPECT_TRUE(q.Drained());
}

TEST(PipeWriteQueue, OneProducerAndOneConsumerThreadKeepTheOrder) {
  TSRAsyncPipeWriteQueue q;
  constexpr int kCount = 20000;
  std::thread producer([&] {
    for (int i = 0; i < kCount; ++i) {
      // The index goes in the low three bytes; 20,000 fits well inside 24 bits.
      const std::uint8_t b[4] = {std::uint8_t(i), std::uint8_t(i >> 8), std::uint8_t(i >> 16), 0};
      q.Enqueue({}, b);
    }
  });
  int next = 0;
  bool inOrder = true;
  while (next < kCount) {
    // Waits up to a second for the data event; if nothing comes, the loop ends rather than
    // hanging, and the count check below fails.
    pollfd p{q.DataEvent().Fd(), POLLIN, 1000};
    if (::poll(&p, 1, 1000) != 1) break;
    // Each wakeup drains everything queued so far, so one signal may cover many writes.
    while (auto w = q.Dequeue()) {
      const int v = w->Buffer[0] | w->Buffer[1] << 8 | w->Buffer[2] << 16;
      inOrder = inOrder && v == next;
      ++next;
    }
  }
  producer.join();
  EXPECT_EQ(next, kCount);
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(q.DataSize(), 0u);
}

}  // namespace
}  // namespace mpu::ipc
