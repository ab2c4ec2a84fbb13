// The per-client write queue of the pipe server: the owner enqueues copies
// of its bytes (from any thread), the server dequeues and writes them one
// socket message each.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/sync_events.h"

namespace mpu::ipc {

// One queued write: an owned copy of the bytes of one socket message.
struct TPipeWrite {
  std::vector<std::uint8_t> Buffer;

  TPipeWrite() = default;
  explicit TPipeWrite(std::span<const std::uint8_t> bytes) : Buffer(bytes.begin(), bytes.end()) {}
  // Prefix followed by bytes.
  TPipeWrite(std::span<const std::uint8_t> prefix, std::span<const std::uint8_t> bytes);

  std::size_t Count() const { return Buffer.size(); }
};

// What the queues of all clients of one server hold together, against a
// limit shared by them. Counted as the queues count DataSize.
class TWriteQueueBudget {
 public:
  static constexpr std::size_t kDefaultLimit = 128u << 20;

  std::size_t Limit() const { return FLimit; }
  void SetLimit(std::size_t limit) { FLimit = limit; }
  std::size_t Used() const { return FUsed; }
  // The most Used() reached since the last ResetPeak.
  std::size_t Peak() const { return FPeak; }
  void ResetPeak() { FPeak = FUsed.load(); }

  bool Fits(std::size_t cost) const {
    const std::size_t used = FUsed, limit = FLimit;
    return cost <= limit && used <= limit - cost;
  }
  void Add(std::size_t cost);
  void Sub(std::size_t cost);

 private:
  std::atomic<std::size_t> FLimit{kDefaultLimit};
  std::atomic<std::size_t> FUsed{0};
  std::atomic<std::size_t> FPeak{0};
};

class TSRAsyncPipeWriteQueue {
 public:
  // A pollable queue's data event owns an eventfd (for a consumer that
  // waits in poll()); a plain one does not.
  enum class Signal { Pollable, Plain };

  // Accounting cost of a node beside its bytes.
  static constexpr std::size_t kNodeOverhead = 28;
  static constexpr std::size_t kEmptyNodeOverhead = 12;
  // Default limit of DataSize: a client that never reads cannot make the
  // server hold more than this for it.
  static constexpr std::size_t kDefaultLimit = 64u << 20;

  // Throws std::system_error when the data event cannot be created.
  explicit TSRAsyncPipeWriteQueue(Signal signal = Signal::Pollable);
  ~TSRAsyncPipeWriteQueue();
  TSRAsyncPipeWriteQueue(const TSRAsyncPipeWriteQueue&) = delete;
  TSRAsyncPipeWriteQueue& operator=(const TSRAsyncPipeWriteQueue&) = delete;

  // Queues a write; nullptr does nothing. A write of kPipeChunkSize bytes
  // or less stays one message; a longer one is queued as a start marker,
  // chunks of at most kPipeChunkSize bytes and an end marker (the end
  // marker even when copying a chunk fails, which then rethrows).
  // False, and nothing queued, when the write would take DataSize past
  // Limit(), or the budget past its limit; the queue then counts as
  // overflowed. The budget never refuses a write of at most one chunk to a
  // queue with nothing queued and nothing in flight: a client that reads
  // what it is sent is served whatever others hold.
  bool Enqueue(std::unique_ptr<TPipeWrite> write);
  // Queues prefix + bytes as Enqueue does, without first copying the whole
  // write when it must be split.
  bool Enqueue(std::span<const std::uint8_t> prefix, std::span<const std::uint8_t> bytes);
  // The 16-byte markers are never refused.
  void EnqueueStartPacket();
  void EnqueueEndPacket();
  // The oldest write, or nullptr when the queue is empty. The write counts
  // as in flight until WriteFinished.
  std::unique_ptr<TPipeWrite> Dequeue();
  // The write taken by the last Dequeue has been sent, or given up.
  void WriteFinished();
  // Drops every queued write (not the one in flight).
  void Clear();
  // Takes every queued write out (not the one in flight), as Clear does,
  // for the caller to free.
  std::deque<std::unique_ptr<TPipeWrite>> TakeAll();

  // Limit on DataSize (kDefaultLimit unless changed).
  std::size_t Limit() const;
  void SetLimit(std::size_t limit);
  // A write was refused for the limit.
  bool Overflowed() const;
  // Why: ENOBUFS for the queue's own limit, EDQUOT for the budget; 0 when
  // no write was refused.
  int OverflowError() const;
  // Counts DataSize into `budget` from now on (set before the first write;
  // nullptr: none). The budget must outlive the queue.
  void SetBudget(TWriteQueueBudget* budget);

  // Held across several calls, so that their writes stay together. The
  // mutex may be taken again by the thread that holds it.
  std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock(FMutex); }

  // Signalled while the queue holds writes; pollable.
  const platform::ManualResetEvent& DataEvent() const { return FDataEv; }
  // Signalled while the queue is empty.
  const platform::ManualResetEvent& EmptyEvent() const { return FEmptyEv; }
  // Sum over queued writes of Count + 28.
  std::size_t DataSize() const;
  bool Empty() const;
  std::size_t NodeCount() const;
  // Nothing queued and nothing in flight: everything given so far has been
  // written (or given up).
  bool Drained() const;

 private:
  void PushLocked(std::unique_ptr<TPipeWrite> write);
  void AddLocked(std::size_t cost);
  void SubLocked(std::size_t cost);
  void SplitLocked(std::span<const std::uint8_t> prefix, std::span<const std::uint8_t> bytes);
  void UpdateEventsLocked();
  // False (and the queue overflowed) when `total` bytes in one write would
  // pass the limit.
  bool FitsLocked(std::size_t total);

  mutable std::recursive_mutex FMutex;
  platform::ManualResetEvent FDataEv;
  platform::ManualResetEvent FEmptyEv{true};
  std::size_t FDataSize = 0;
  std::size_t FLimit = kDefaultLimit;
  int FOverflowError = 0;
  TWriteQueueBudget* FBudget = nullptr;
  bool FInFlight = false;
  std::deque<std::unique_ptr<TPipeWrite>> FNodes;
};

}  // namespace mpu::ipc
