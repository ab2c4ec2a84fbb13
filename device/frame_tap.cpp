/*
 * A lock-free ring that many threads write into and one thread drains. Each cell's Seq decides its
 * state: a writer claims position pos only when Seq equals pos, publishes by storing pos + 1, and
 * Drain frees the cell by storing pos + capacity.
 */
#include "device/frame_tap.h"

#include <algorithm>
#include <bit>
#include <ctime>

namespace mpu {

namespace {

std::int64_t ClockUs(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

namespace {
std::size_t Mask(std::size_t capacity) {
  // Clamped to 2..2^20, then rounded up to a power of two so positions map to cells by masking:
  // 5000 gives mask 8191.
  return std::bit_ceil(std::clamp<std::size_t>(capacity, 2, std::size_t{1} << 20)) - 1;
}
}  // namespace

TFrameTap::TFrameTap(std::size_t capacity) : mask_(Mask(capacity)) {}

void TFrameTap::SetCapacity(std::size_t capacity) {
  if (!cells_) mask_ = Mask(capacity);
}

TFrameTap::~TFrameTap() = default;

std::uint64_t TFrameTap::NowUs() { return static_cast<std::uint64_t>(ClockUs(CLOCK_MONOTONIC)); }

void TFrameTap::SetEnabled(bool on) {
  if (on && !cells_) {
    cells_ = std::make_unique<Cell[]>(mask_ + 1);
    // Seq = i: cell i is free for position i.
    for (std::size_t i = 0; i <= mask_; ++i) cells_[i].Seq.store(i, std::memory_order_relaxed);
  }
  if (on) wallOffsetUs_.store(ClockUs(CLOCK_REALTIME) - ClockUs(CLOCK_MONOTONIC), std::memory_order_relaxed);
  // Release after cells_ is set, so a writer whose acquire load sees the tap on also sees the
  // ring.
  enabled_.store(on, std::memory_order_release);
}

void TFrameTap::Record(std::uint8_t endpoint, char event, std::span<const std::uint8_t> bytes, std::int32_t status,
                       std::uint16_t bus, std::uint8_t device) noexcept {
  if (!enabled_.load(std::memory_order_acquire)) return;
  const std::uint64_t now = NowUs();
  ((endpoint & 0x80) != 0 ? seenIn_ : seenOut_).fetch_add(1, std::memory_order_relaxed);
  Cell* cells = cells_.get();
  std::size_t pos = enqueue_.load(std::memory_order_relaxed);
  Cell* cell = nullptr;
  for (;;) {
    cell = &cells[pos & mask_];
    const std::size_t seq = cell->Seq.load(std::memory_order_acquire);
    // With 4 cells, position 5 uses cell 1: Seq 5 means free; Seq 2, left by undrained position 1,
    // means full; Seq 6 means another writer took position 5.
    const auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos);
    if (diff == 0) {
      if (enqueue_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
    } else if (diff < 0) {
      // Full: the reader is behind by a whole ring.
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    } else {
      pos = enqueue_.load(std::memory_order_relaxed);
    }
  }
  TTapFrame& f = cell->Frame;
  f.TimeUs = now;
  f.Status = status;
  f.Bus = bus;
  f.Device = device;
  f.Endpoint = endpoint;
  f.Event = event;
  f.Length = static_cast<std::uint16_t>(std::min(bytes.size(), TTapFrame::kMaxBytes));
  std::copy_n(bytes.data(), f.Length, f.Bytes.data());
  cell->Seq.store(pos + 1, std::memory_order_release);
  recorded_.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace mpu
