// The history of one value over time, bounded: the newest points as they
// came (a ring), and behind them rings of min/max buckets, each level
// summing up a fixed number of items of the level below. A graph asks for
// a time span cut into columns and gets each column's min, max, mean and
// first and last value from the finest level that covers the span without
// handing over many more items than there are columns, so drawing ten
// minutes of a 100 Hz value costs about as much as drawing ten seconds.
// No Qt.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace mpu::capture {

struct SeriesPoint {
  std::int64_t TimeUs = 0;
  double Value = 0;
};

// A span of points: a single point, a bucket, or what a column gathered.
struct SeriesSpan {
  std::int64_t FirstUs = 0;
  std::int64_t LastUs = 0;
  double Min = std::numeric_limits<double>::infinity();
  double Max = -std::numeric_limits<double>::infinity();
  double Sum = 0;
  double First = 0;  // the value of the first point
  double Last = 0;   // and of the last
  std::uint64_t Count = 0;

  bool Empty() const { return Count == 0; }
  double Mean() const { return Count ? Sum / static_cast<double>(Count) : 0; }
  void Merge(const SeriesSpan& s);
};

// A fixed-capacity ring that keeps the newest items, in time order.
template <class T>
class TRing {
 public:
  explicit TRing(std::size_t capacity) : capacity_(capacity) {}
  void Push(const T& item) {
    if (items_.size() < capacity_) {
      items_.push_back(item);
    } else {
      items_[head_] = item;
      head_ = (head_ + 1) % capacity_;
      ++evicted_;
    }
  }
  std::size_t Size() const { return items_.size(); }
  std::size_t Capacity() const { return capacity_; }
  bool Evicted() const { return evicted_ > 0; }
  // i = 0 is the oldest.
  const T& operator[](std::size_t i) const { return items_[(head_ + i) % items_.size()]; }
  const T& Back() const { return (*this)[items_.size() - 1]; }
  void Clear() {
    items_.clear();
    head_ = 0;
    evicted_ = 0;
  }
  std::size_t MemoryBytes() const { return items_.capacity() * sizeof(T); }

 private:
  std::size_t capacity_;
  std::vector<T> items_;
  std::size_t head_ = 0;
  std::uint64_t evicted_ = 0;
};

class TSeries {
 public:
  static constexpr int kLevels = 3;       // bucket levels behind the points
  static constexpr std::size_t kFanIn = 16;  // items of the level below per bucket

  // Points kept as they came, and buckets kept per level. The defaults
  // hold about 11 minutes of a 100 Hz value as points, 43 minutes in
  // buckets of 16, 11 hours in buckets of 256 and a week in buckets of 4096.
  explicit TSeries(std::size_t points = 65536, std::size_t buckets = 16384);

  // Adds a point; a time before the last one is taken as the last one
  // (the history stays in order). NaN and infinities are not added.
  void Add(std::int64_t timeUs, double value);
  void Clear();

  bool Empty() const { return count_ == 0; }
  std::uint64_t Count() const { return count_; }  // points ever added since Clear
  std::size_t PointsHeld() const { return points_.Size(); }
  // Points that the history still describes (as points or in buckets).
  std::uint64_t PointsDescribed() const;
  std::int64_t FirstUs() const;  // of the oldest point still described
  std::int64_t LastUs() const { return last_.TimeUs; }
  SeriesPoint Last() const { return last_; }

  // The last point at or before t (a bucket's last value where the points
  // are gone); nullopt before the history.
  std::optional<SeriesPoint> At(std::int64_t t) const;
  // [t0, t1) cut into out.size() columns of equal time.
  void Columns(std::int64_t t0, std::int64_t t1, std::span<SeriesSpan> out) const;
  // Everything in [t0, t1) as one span (min, max, mean in view).
  SeriesSpan Summary(std::int64_t t0, std::int64_t t1) const;
  // Every point held as it came in [t0, t1) (for export), oldest first;
  // where only buckets are left, one point per bucket at its mean.
  std::vector<SeriesPoint> Points(std::int64_t t0, std::int64_t t1) const;

  std::size_t MemoryBytes() const;

 private:
  using Bucket = SeriesSpan;
  // Visits the items of [t0, t1) from `level` down to the points: each
  // finer level takes over where the coarser one ends.
  template <class F>
  void Visit(int level, std::int64_t t0, std::int64_t t1, F&& f) const;
  int LevelFor(std::int64_t t0, std::int64_t t1, std::size_t columns) const;
  // Index of the first item of a level whose first time is >= t.
  std::size_t LowerBound(int level, std::int64_t t) const;
  std::size_t LevelSize(int level) const;
  std::int64_t LevelFirst(int level, std::size_t i) const;
  bool LevelEvicted(int level) const;

  TRing<SeriesPoint> points_;
  std::array<TRing<Bucket>, kLevels> buckets_;
  std::array<Bucket, kLevels> pending_{};
  std::array<std::size_t, kLevels> pendingItems_{};
  SeriesPoint last_{};
  std::uint64_t count_ = 0;
};

}  // namespace mpu::capture
