// A compact, append-only store of captured packets for the frame monitor
// and the capture tools. A million packets take some tens of megabytes: the
// bytes sit in large chunks without the zeros that end most control frames,
// and each packet's facts in a fixed 40-byte entry.
//
// Packets are numbered in the order they were added; with a limit set, the
// oldest go when the store holds more than the limit: a thirty-second of the
// limit at a time (the store holds up to that many more), so that a table
// over the store removes rows in large batches rather than one by one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

namespace mpu::capture {

struct StoredFrame {
  static constexpr std::uint8_t kTruncated = 1;  // the capture kept fewer bytes than went over the wire

  std::int64_t TimeUs = 0;   // wall clock, microseconds since 1970
  std::uint64_t Offset = 0;  // of the kept bytes in the store
  std::uint32_t Length = 0;  // bytes captured
  std::uint32_t Kept = 0;    // of them kept (the rest are zeros)
  std::int32_t Status = 0;   // 0, or -errno of a failed transfer
  std::uint16_t Bus = 0;
  std::uint8_t Device = 0;
  std::uint8_t Endpoint = 0;
  char Event = 'C';          // 'S' submitted (OUT), 'C' completed (IN, or a failed OUT)
  std::uint8_t Flags = 0;
};

class TFrameStore {
 public:
  // The most bytes kept of one packet.
  static constexpr std::size_t kMaxPacketBytes = 65536;

  TFrameStore();
  ~TFrameStore();
  TFrameStore(TFrameStore&&) noexcept;
  TFrameStore& operator=(TFrameStore&&) noexcept;

  // Adds a packet; `frame`'s Offset, Length and Kept are set by the store.
  void Append(StoredFrame frame, std::span<const std::uint8_t> bytes);

  // Numbers of the packets held: [Begin(), End()).
  std::uint64_t Begin() const { return begin_; }
  std::uint64_t End() const { return begin_ + frames_.size(); }
  std::size_t Size() const { return frames_.size(); }
  bool Empty() const { return frames_.empty(); }
  bool Holds(std::uint64_t n) const { return n >= Begin() && n < End(); }
  const StoredFrame& At(std::uint64_t n) const { return frames_[static_cast<std::size_t>(n - begin_)]; }

  // The packet's captured bytes (zeros restored) in `scratch`.
  std::span<const std::uint8_t> Bytes(std::uint64_t n, std::vector<std::uint8_t>& scratch) const;
  // Its first `count` bytes (fewer when it is shorter), without copying the rest.
  std::span<const std::uint8_t> Head(std::uint64_t n, std::size_t count, std::vector<std::uint8_t>& scratch) const;

  // Keeps `frames` packets (plus at most Slack() more; 0: no limit); the
  // oldest go first.
  void SetLimit(std::size_t frames);
  std::size_t Slack() const { return limit_ == 0 ? 0 : std::max<std::size_t>(1, limit_ / 32); }
  std::size_t Limit() const { return limit_; }
  // Packets dropped by the limit since the last Clear.
  std::uint64_t Evicted() const { return evicted_; }

  // Drops every packet; numbering goes on where it was.
  void Clear();
  // Approximate memory held, in bytes.
  std::size_t MemoryBytes() const;

 private:
  static constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
  void Evict(std::size_t count);

  std::deque<StoredFrame> frames_;
  std::uint64_t begin_ = 0;
  // Byte chunks; chunk i holds store offsets [(firstChunk_ + i) * kChunkBytes, ...).
  std::deque<std::unique_ptr<std::uint8_t[]>> chunks_;
  std::uint64_t firstChunk_ = 0;
  std::uint64_t writeOffset_ = 0;
  std::size_t limit_ = 0;
  std::uint64_t evicted_ = 0;
};

}  // namespace mpu::capture
