/*
 * Keeps captured packets as fixed-size entries in a deque, with their bytes packed into 1 MiB
 * chunks with the trailing zeros removed. Append places each packet's kept bytes wholly inside one
 * chunk and records where they went. Bytes and Head copy them back out and restore the zeros.
 * Packet numbers stay stable because begin_ counts every entry ever dropped, so number n lives at
 * deque index n - begin_. Eviction and Clear drop the oldest entries, then free whole chunks that
 * lie entirely before the oldest live packet's bytes.
 */
#include "capture/frame_store.h"

#include <algorithm>
#include <cstring>

namespace mpu::capture {

TFrameStore::TFrameStore() = default;
TFrameStore::~TFrameStore() = default;
TFrameStore::TFrameStore(TFrameStore&&) noexcept = default;
TFrameStore& TFrameStore::operator=(TFrameStore&&) noexcept = default;

void TFrameStore::Append(StoredFrame frame, std::span<const std::uint8_t> bytes) {
  // Longer packets keep their first 65536 bytes and carry kTruncated.
  if (bytes.size() > kMaxPacketBytes) {
    bytes = bytes.first(kMaxPacketBytes);
    frame.Flags |= StoredFrame::kTruncated;
  }
  // Trailing zeros are not stored; Length keeps the full size, so 8 bytes ending in three zeros
  // give Length 8 and Kept 5.
  std::size_t kept = bytes.size();
  while (kept > 0 && bytes[kept - 1] == 0) --kept;
  frame.Length = static_cast<std::uint32_t>(bytes.size());
  frame.Kept = static_cast<std::uint32_t>(kept);
  if (kept > 0) {
    const std::uint64_t inChunk = writeOffset_ % kChunkBytes;
    // A packet never spans two chunks: with 4 bytes left in a chunk and Kept 10, the offset jumps
    // to the next chunk boundary and leaves a gap. Kept is at most 65536, so it always fits a
    // fresh chunk.
    if (kChunkBytes - inChunk < kept) writeOffset_ += kChunkBytes - inChunk;  // next chunk
    const std::uint64_t chunk = writeOffset_ / kChunkBytes;
    while (firstChunk_ + chunks_.size() <= chunk) chunks_.push_back(std::make_unique<std::uint8_t[]>(kChunkBytes));
    std::memcpy(chunks_[static_cast<std::size_t>(chunk - firstChunk_)].get() + writeOffset_ % kChunkBytes,
                bytes.data(), kept);
  }
  // An all-zero packet gets the current offset but no bytes.
  frame.Offset = writeOffset_;
  writeOffset_ += kept;
  frames_.push_back(frame);
  // With limit 3200 the slack is 100, so nothing goes until 3301 entries; then 101 go at once,
  // leaving 3200.
  if (limit_ != 0 && frames_.size() > limit_ + Slack()) Evict(frames_.size() - limit_);
}

std::span<const std::uint8_t> TFrameStore::Bytes(std::uint64_t n, std::vector<std::uint8_t>& scratch) const {
  // Precondition: Holds(n); assign leaves zeros where the untrimmed tail was.
  const StoredFrame& f = At(n);
  scratch.assign(f.Length, 0);
  if (f.Kept > 0) {
    const std::uint64_t chunk = f.Offset / kChunkBytes;
    std::memcpy(scratch.data(), chunks_[static_cast<std::size_t>(chunk - firstChunk_)].get() + f.Offset % kChunkBytes,
                f.Kept);
  }
  return scratch;
}

std::span<const std::uint8_t> TFrameStore::Head(std::uint64_t n, std::size_t count,
                                                std::vector<std::uint8_t>& scratch) const {
  const StoredFrame& f = At(n);
  const std::size_t length = std::min<std::size_t>(count, f.Length);
  scratch.assign(length, 0);
  // Only the stored part of the requested head is copied; the rest stays zero.
  const std::size_t kept = std::min<std::size_t>(length, f.Kept);
  if (kept > 0) {
    const std::uint64_t chunk = f.Offset / kChunkBytes;
    std::memcpy(scratch.data(), chunks_[static_cast<std::size_t>(chunk - firstChunk_)].get() + f.Offset % kChunkBytes,
                kept);
  }
  return scratch;
}

void TFrameStore::SetLimit(std::size_t frames) {
  limit_ = frames;
  // Trims at once to the limit, without slack.
  if (limit_ != 0 && frames_.size() > limit_) Evict(frames_.size() - limit_);
}

void TFrameStore::Evict(std::size_t count) {
  count = std::min(count, frames_.size());
  frames_.erase(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(count));
  begin_ += count;
  evicted_ += count;
  // Chunks that end before the oldest packet's bytes are no longer needed.
  const std::uint64_t live = frames_.empty() ? writeOffset_ : frames_.front().Offset;
  while (!chunks_.empty() && (firstChunk_ + 1) * kChunkBytes <= live) {
    chunks_.pop_front();
    ++firstChunk_;
  }
}

void TFrameStore::Clear() {
  begin_ += frames_.size();
  frames_.clear();
  chunks_.clear();
  // Start the next packet in a fresh chunk.
  writeOffset_ = (writeOffset_ + kChunkBytes - 1) / kChunkBytes * kChunkBytes;
  firstChunk_ = writeOffset_ / kChunkBytes;
  evicted_ = 0;
}

std::size_t TFrameStore::MemoryBytes() const {
  // Counts whole chunks, including their unused tails and gaps.
  return frames_.size() * sizeof(StoredFrame) + chunks_.size() * kChunkBytes;
}

}  // namespace mpu::capture
