// The capture tap: every packet the device component writes to or reads
// from the unit's pipes, with a monotonic time stamp, into a bounded ring
// that one reader (the frame monitor, a trace recorder) drains.
//
// The pipe threads record into it. Recording never blocks and never
// allocates: a ring slot is claimed with one compare-and-swap, and a packet
// that finds the ring full is counted as dropped. Switched off, recording
// is one atomic load.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace mpu {

struct TTapFrame {
  static constexpr std::size_t kMaxBytes = 512;  // the largest pipe packet

  std::uint64_t TimeUs = 0;  // CLOCK_MONOTONIC, microseconds
  std::int32_t Status = 0;   // 0, or -errno of a write that failed
  std::uint16_t Length = 0;  // bytes in Bytes
  std::uint16_t Bus = 0;     // USB bus and device address of the unit
  std::uint8_t Device = 0;
  std::uint8_t Endpoint = 0;  // pipe id, bit 7 set for IN
  // 'S': a packet submitted on an OUT pipe (with its bytes); 'C': a packet
  // completed on an IN pipe (with its bytes), or a failed OUT write (no bytes).
  char Event = 'S';
  std::array<std::uint8_t, kMaxBytes> Bytes{};

  std::span<const std::uint8_t> Data() const { return std::span(Bytes.data(), Length); }
};

class TFrameTap {
 public:
  static constexpr std::size_t kDefaultCapacity = 8192;

  // The ring holds `capacity` packets (rounded up to a power of two); its
  // memory is taken when recording is first switched on.
  explicit TFrameTap(std::size_t capacity = kDefaultCapacity);
  ~TFrameTap();
  TFrameTap(const TFrameTap&) = delete;
  TFrameTap& operator=(const TFrameTap&) = delete;

  // Before recording was first switched on: the ring's size (rounded up
  // to a power of two). Ignored once the ring exists.
  void SetCapacity(std::size_t capacity);

  // Reader's thread. Switching on starts a new wall-clock reference.
  void SetEnabled(bool on);
  bool Enabled() const { return enabled_.load(std::memory_order_acquire); }
  std::size_t Capacity() const { return mask_ + 1; }

  // Any thread. Packets longer than 512 bytes keep their first 512 bytes.
  void Record(std::uint8_t endpoint, char event, std::span<const std::uint8_t> bytes, std::int32_t status,
              std::uint16_t bus, std::uint8_t device) noexcept;

  // The reader (one thread at a time): hands up to `max` packets to f in
  // the order they were recorded; returns how many.
  template <class F>
  std::size_t Drain(F&& f, std::size_t max = SIZE_MAX) {
    Cell* cells = cells_.get();
    if (!cells) return 0;
    std::size_t n = 0;
    while (n < max) {
      Cell& cell = cells[dequeue_ & mask_];
      if (cell.Seq.load(std::memory_order_acquire) != dequeue_ + 1) break;  // empty (or being written)
      f(static_cast<const TTapFrame&>(cell.Frame));
      cell.Seq.store(dequeue_ + mask_ + 1, std::memory_order_release);
      ++dequeue_;
      ++n;
    }
    return n;
  }

  // Packets recorded, and packets dropped because the ring was full.
  std::uint64_t Recorded() const { return recorded_.load(std::memory_order_relaxed); }
  std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }
  // Packets offered while recording was on, recorded or dropped, by
  // direction (IN: endpoint bit 7 set); the status bar's rates.
  std::uint64_t SeenIn() const { return seenIn_.load(std::memory_order_relaxed); }
  std::uint64_t SeenOut() const { return seenOut_.load(std::memory_order_relaxed); }

  // CLOCK_MONOTONIC now, in microseconds.
  static std::uint64_t NowUs();
  // A monotonic time stamp as wall-clock microseconds since 1970, by the
  // reference taken when recording was switched on.
  std::int64_t WallClockUs(std::uint64_t monotonicUs) const {
    return static_cast<std::int64_t>(monotonicUs) + wallOffsetUs_.load(std::memory_order_relaxed);
  }

 private:
  struct Cell {
    std::atomic<std::size_t> Seq{0};
    TTapFrame Frame;
  };

  std::size_t mask_;
  std::unique_ptr<Cell[]> cells_;
  std::atomic<bool> enabled_{false};
  alignas(64) std::atomic<std::size_t> enqueue_{0};
  alignas(64) std::size_t dequeue_ = 0;
  std::atomic<std::uint64_t> recorded_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint64_t> seenIn_{0};
  std::atomic<std::uint64_t> seenOut_{0};
  std::atomic<std::int64_t> wallOffsetUs_{0};
};

}  // namespace mpu
