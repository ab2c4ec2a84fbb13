/*
 * Outgoing queue of one connection. Producers enqueue under FMutex; a writer takes one node at a
 * time with Dequeue and calls WriteFinished after sending it, and Drained stays false in between.
 * Writes longer than one chunk are split when queued into a start marker, chunks and an end
 * marker. Each node costs its bytes plus a per-node overhead, counted in FDataSize and, when set,
 * in a TWriteQueueBudget that several queues can share. Two events mirror whether nodes are
 * waiting. A write that does not fit is refused with ENOBUFS for the queue's own limit, or EDQUOT
 * for the shared budget.
 */
#include "ipc/pipe_write_queue.h"

#include <algorithm>
#include <cerrno>

#include "ipc/pipe_wire.h"

namespace mpu::ipc {

TPipeWrite::TPipeWrite(std::span<const std::uint8_t> prefix, std::span<const std::uint8_t> bytes) {
  // Prefix and bytes become one contiguous buffer, allocated once.
  Buffer.reserve(prefix.size() + bytes.size());
  Buffer.insert(Buffer.end(), prefix.begin(), prefix.end());
  Buffer.insert(Buffer.end(), bytes.begin(), bytes.end());
}

void TWriteQueueBudget::Add(std::size_t cost) {
  const std::size_t now = FUsed += cost;
  std::size_t peak = FPeak;
  // The peak only rises: a failed compare_exchange_weak reloads peak, so the loop ends once peak
  // is at least `now`, even when other threads race.
  while (now > peak && !FPeak.compare_exchange_weak(peak, now)) {
  }
}

void TWriteQueueBudget::Sub(std::size_t cost) {
  FUsed -= cost;
}

TSRAsyncPipeWriteQueue::TSRAsyncPipeWriteQueue(Signal signal)
    : FDataEv(false, signal == Signal::Pollable ? platform::ManualResetEvent::Kind::Pollable
                                                : platform::ManualResetEvent::Kind::Plain) {}

TSRAsyncPipeWriteQueue::~TSRAsyncPipeWriteQueue() {
  Clear();
}

void TSRAsyncPipeWriteQueue::AddLocked(std::size_t cost) {
  FDataSize += cost;
  if (FBudget != nullptr) FBudget->Add(cost);
}

void TSRAsyncPipeWriteQueue::SubLocked(std::size_t cost) {
  // Clamping keeps FDataSize from wrapping below zero, and the budget is reduced by the same
  // clamped amount.
  cost = std::min(cost, FDataSize);
  FDataSize -= cost;
  if (FBudget != nullptr) FBudget->Sub(cost);
}

void TSRAsyncPipeWriteQueue::PushLocked(std::unique_ptr<TPipeWrite> write) {
  // A null node still costs kEmptyNodeOverhead.
  const std::size_t cost = write ? write->Count() + kNodeOverhead : kEmptyNodeOverhead;
  FNodes.push_back(std::move(write));
  AddLocked(cost);
}

void TSRAsyncPipeWriteQueue::UpdateEventsLocked() {
  // A write taken by Dequeue but not yet finished already counts as empty here; Drained also waits
  // for it.
  if (FNodes.empty()) {
    FDataEv.Reset();
    FEmptyEv.Set();
  } else {
    FDataEv.Set();
    FEmptyEv.Reset();
  }
}

void TSRAsyncPipeWriteQueue::SplitLocked(std::span<const std::uint8_t> prefix,
                                         std::span<const std::uint8_t> bytes) {
  // Prefix and bytes are cut as one sequence. With a 10-byte prefix and 70,000 bytes, the first
  // chunk holds the 10 prefix bytes and bytes 0 to 65,523. The second chunk starts at offset
  // 65,534 with filled 0, so it copies 4,476 bytes from 65,524.
  PushLocked(std::make_unique<TPipeWrite>(MakePipeMarker(kMarkerStart)));
  try {
    // The chunks run over prefix and bytes as one sequence.
    const std::size_t total = prefix.size() + bytes.size();
    std::size_t offset = 0;
    while (offset < total) {
      const std::size_t n = std::min(kPipeChunkSize, total - offset);
      auto chunk = std::make_unique<TPipeWrite>();
      chunk->Buffer.resize(n);
      std::size_t filled = 0;
      if (offset < prefix.size()) {
        const std::size_t p = std::min(n, prefix.size() - offset);
        std::copy_n(prefix.begin() + static_cast<std::ptrdiff_t>(offset), p, chunk->Buffer.begin());
        filled = p;
      }
      if (filled < n) {
        const std::size_t from = offset + filled - prefix.size();
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), n - filled,
                    chunk->Buffer.begin() + static_cast<std::ptrdiff_t>(filled));
      }
      PushLocked(std::move(chunk));
      offset += n;
    }
  } catch (...) {
    // If an allocation throws, the start marker already queued still gets its end marker and the
    // events match the nodes pushed so far, before the exception propagates.
    PushLocked(std::make_unique<TPipeWrite>(MakePipeMarker(kMarkerEnd)));
    UpdateEventsLocked();
    throw;
  }
  PushLocked(std::make_unique<TPipeWrite>(MakePipeMarker(kMarkerEnd)));
}

bool TSRAsyncPipeWriteQueue::FitsLocked(std::size_t total) {
  // What the write costs once queued: one node, or markers and chunks.
  std::size_t cost = total + kNodeOverhead;
  if (total > kPipeChunkSize) {
    // Cost of a split write. For example, 150,000 bytes need 3 chunks, so the cost is 150,000 + 3
    // node overheads + 2 × (16 + node overhead).
    const std::size_t chunks = (total + kPipeChunkSize - 1) / kPipeChunkSize;
    cost = total + chunks * kNodeOverhead + 2 * (kPipeMarkerSize + kNodeOverhead);
  }
  // Testing cost > FLimit first keeps FLimit - cost from wrapping.
  if (cost > FLimit || FDataSize > FLimit - cost) {
    FOverflowError = ENOBUFS;
    return false;
  }
  // A queue with nothing pending or in flight always gets one single-chunk message past the shared
  // budget, though not past its own limit.
  const bool idle = FNodes.empty() && !FInFlight && total <= kPipeChunkSize;
  if (FBudget != nullptr && !idle && !FBudget->Fits(cost)) {
    FOverflowError = EDQUOT;
    return false;
  }
  return true;
}

bool TSRAsyncPipeWriteQueue::Enqueue(std::unique_ptr<TPipeWrite> write) {
  // A null write is accepted and nothing is queued.
  if (!write) return true;
  std::lock_guard lock(FMutex);
  if (!FitsLocked(write->Count())) return false;
  if (write->Count() <= kPipeChunkSize) {
    PushLocked(std::move(write));
  } else {
    // `whole` owns the buffer while SplitLocked copies it into chunks; it is freed on return.
    const std::unique_ptr<TPipeWrite> whole = std::move(write);
    SplitLocked({}, whole->Buffer);
  }
  UpdateEventsLocked();
  return true;
}

bool TSRAsyncPipeWriteQueue::Enqueue(std::span<const std::uint8_t> prefix,
                                     std::span<const std::uint8_t> bytes) {
  if (prefix.size() + bytes.size() <= kPipeChunkSize) {
    // The small write is built before the lock is taken, keeping its allocation out of the
    // critical section.
    auto write = std::make_unique<TPipeWrite>(prefix, bytes);
    std::lock_guard lock(FMutex);
    if (!FitsLocked(write->Count())) return false;
    PushLocked(std::move(write));
    UpdateEventsLocked();
    return true;
  }
  std::lock_guard lock(FMutex);
  if (!FitsLocked(prefix.size() + bytes.size())) return false;
  SplitLocked(prefix, bytes);
  UpdateEventsLocked();
  return true;
}

void TSRAsyncPipeWriteQueue::EnqueueStartPacket() {
  // Markers queued this way skip FitsLocked, so they are never refused.
  auto marker = std::make_unique<TPipeWrite>(MakePipeMarker(kMarkerStart));
  std::lock_guard lock(FMutex);
  PushLocked(std::move(marker));
  UpdateEventsLocked();
}

void TSRAsyncPipeWriteQueue::EnqueueEndPacket() {
  auto marker = std::make_unique<TPipeWrite>(MakePipeMarker(kMarkerEnd));
  std::lock_guard lock(FMutex);
  PushLocked(std::move(marker));
  UpdateEventsLocked();
}

std::unique_ptr<TPipeWrite> TSRAsyncPipeWriteQueue::Dequeue() {
  std::lock_guard lock(FMutex);
  if (FNodes.empty()) return nullptr;
  std::unique_ptr<TPipeWrite> write = std::move(FNodes.front());
  FNodes.pop_front();
  SubLocked(write ? write->Count() + kNodeOverhead : kEmptyNodeOverhead);
  // The node's cost is released when it is dequeued. FInFlight stays set until WriteFinished, so
  // Drained is false meanwhile.
  FInFlight = true;
  UpdateEventsLocked();
  return write;
}

void TSRAsyncPipeWriteQueue::WriteFinished() {
  std::lock_guard lock(FMutex);
  FInFlight = false;
}

bool TSRAsyncPipeWriteQueue::Drained() const {
  std::lock_guard lock(FMutex);
  return FNodes.empty() && !FInFlight;
}

std::size_t TSRAsyncPipeWriteQueue::Limit() const {
  std::lock_guard lock(FMutex);
  return FLimit;
}

void TSRAsyncPipeWriteQueue::SetLimit(std::size_t limit) {
  std::lock_guard lock(FMutex);
  FLimit = limit;
}

bool TSRAsyncPipeWriteQueue::Overflowed() const {
  return OverflowError() != 0;
}

int TSRAsyncPipeWriteQueue::OverflowError() const {
  std::lock_guard lock(FMutex);
  return FOverflowError;
}

void TSRAsyncPipeWriteQueue::SetBudget(TWriteQueueBudget* budget) {
  std::lock_guard lock(FMutex);
  // The queued size moves from the old budget to the new one, so each budget's total stays right.
  if (FBudget != nullptr) FBudget->Sub(FDataSize);
  FBudget = budget;
  if (FBudget != nullptr) FBudget->Add(FDataSize);
}

// The taken nodes are destroyed here, after TakeAll's lock has been released.
void TSRAsyncPipeWriteQueue::Clear() { TakeAll(); }

std::deque<std::unique_ptr<TPipeWrite>> TSRAsyncPipeWriteQueue::TakeAll() {
  std::deque<std::unique_ptr<TPipeWrite>> taken;
  std::lock_guard lock(FMutex);
  FDataEv.Reset();
  // FInFlight is left as it is, so Drained still waits for a write the writer holds.
  taken.swap(FNodes);
  SubLocked(FDataSize);
  FEmptyEv.Set();
  return taken;
}

std::size_t TSRAsyncPipeWriteQueue::DataSize() const {
  std::lock_guard lock(FMutex);
  return FDataSize;
}

bool TSRAsyncPipeWriteQueue::Empty() const {
  std::lock_guard lock(FMutex);
  return FNodes.empty();
}

std::size_t TSRAsyncPipeWriteQueue::NodeCount() const {
  std::lock_guard lock(FMutex);
  return FNodes.size();
}

}  // namespace mpu::ipc
