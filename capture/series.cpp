#include "capture/series.h"

#include <algorithm>
#include <cmath>

namespace mpu::capture {

void SeriesSpan::Merge(const SeriesSpan& s) {
  if (s.Count == 0) return;
  if (Count == 0) {
    *this = s;
    return;
  }
  if (s.FirstUs < FirstUs) {
    FirstUs = s.FirstUs;
    First = s.First;
  }
  if (s.LastUs >= LastUs) {
    LastUs = s.LastUs;
    Last = s.Last;
  }
  Min = std::min(Min, s.Min);
  Max = std::max(Max, s.Max);
  Sum += s.Sum;
  Count += s.Count;
}

namespace {

SeriesSpan FromPoint(const SeriesPoint& p) {
  SeriesSpan s;
  s.FirstUs = s.LastUs = p.TimeUs;
  s.Min = s.Max = s.Sum = s.First = s.Last = p.Value;
  s.Count = 1;
  return s;
}

}  // namespace

TSeries::TSeries(std::size_t points, std::size_t buckets)
    : points_(std::max<std::size_t>(points, kFanIn)),
      buckets_{TRing<Bucket>(std::max<std::size_t>(buckets, kFanIn)), TRing<Bucket>(std::max<std::size_t>(buckets, kFanIn)),
               TRing<Bucket>(std::max<std::size_t>(buckets, kFanIn))} {}

void TSeries::Add(std::int64_t timeUs, double value) {
  if (!std::isfinite(value)) return;
  if (count_ > 0 && timeUs < last_.TimeUs) timeUs = last_.TimeUs;
  const SeriesPoint p{timeUs, value};
  points_.Push(p);
  last_ = p;
  ++count_;
  // Fold the point into the pending bucket of each level; a full bucket
  // goes into its ring and into the pending bucket of the next level.
  SeriesSpan item = FromPoint(p);
  for (int level = 0; level < kLevels; ++level) {
    pending_[level].Merge(item);
    if (++pendingItems_[level] < kFanIn) break;
    buckets_[level].Push(pending_[level]);
    item = pending_[level];
    pending_[level] = Bucket{};
    pendingItems_[level] = 0;
  }
}

void TSeries::Clear() {
  points_.Clear();
  for (auto& b : buckets_) b.Clear();
  pending_ = {};
  pendingItems_ = {};
  last_ = {};
  count_ = 0;
}

std::size_t TSeries::LevelSize(int level) const { return level == 0 ? points_.Size() : buckets_[level - 1].Size(); }

std::int64_t TSeries::LevelFirst(int level, std::size_t i) const {
  return level == 0 ? points_[i].TimeUs : buckets_[level - 1][i].FirstUs;
}

bool TSeries::LevelEvicted(int level) const {
  return level == 0 ? points_.Evicted() : buckets_[level - 1].Evicted();
}

std::size_t TSeries::LowerBound(int level, std::int64_t t) const {
  std::size_t lo = 0, hi = LevelSize(level);
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (LevelFirst(level, mid) < t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

std::uint64_t TSeries::PointsDescribed() const {
  // The coarsest level that holds anything reaches back furthest.
  int coarsest = 0;
  for (int level = 1; level <= kLevels; ++level)
    if (LevelSize(level) > 0) coarsest = level;
  std::uint64_t described = 0;
  Visit(coarsest, FirstUs(), std::numeric_limits<std::int64_t>::max(), [&](const SeriesSpan& s) { described += s.Count; });
  return described;
}

std::int64_t TSeries::FirstUs() const {
  std::int64_t first = last_.TimeUs;
  for (int level = 0; level <= kLevels; ++level)
    if (LevelSize(level) > 0) first = std::min(first, LevelFirst(level, 0));
  return first;
}

int TSeries::LevelFor(std::int64_t t0, std::int64_t t1, std::size_t columns) const {
  // The finest level that covers t0 and gives at most a few items per
  // column; a coarser one only while it still gives every column one.
  const std::size_t budget = columns * 4;
  int chosen = 0;
  bool chosenCovers = false;
  for (int level = 0; level <= kLevels; ++level) {
    const std::size_t n = LevelSize(level);
    if (n == 0) break;  // nothing coarser exists yet
    const bool covers = !LevelEvicted(level) || LevelFirst(level, 0) <= t0;
    const std::size_t items = LowerBound(level, t1) - LowerBound(level, t0);
    if (chosenCovers && items < columns) break;  // coarser would leave columns empty
    chosen = level;
    chosenCovers = covers;
    if (covers && items <= budget) break;
  }
  return chosen;
}

template <class F>
void TSeries::Visit(int level, std::int64_t t0, std::int64_t t1, F&& f) const {
  std::int64_t from = t0;
  for (int l = level; l >= 0; --l) {
    const std::size_t n = LevelSize(l);
    bool any = false;
    std::int64_t end = from;
    for (std::size_t i = LowerBound(l, from); i < n; ++i) {
      if (l == 0) {
        const SeriesPoint& p = points_[i];
        if (p.TimeUs >= t1) break;
        f(FromPoint(p));
        end = p.TimeUs;
      } else {
        const Bucket& b = buckets_[l - 1][i];
        if (b.FirstUs >= t1) break;
        f(b);
        end = b.LastUs;
      }
      any = true;
    }
    // The finer level goes on after the last item shown (points of equal
    // time after it were in that item already only when it was a point).
    if (any) from = end + 1;
  }
}

void TSeries::Columns(std::int64_t t0, std::int64_t t1, std::span<SeriesSpan> out) const {
  for (SeriesSpan& c : out) c = SeriesSpan{};
  if (out.empty() || t1 <= t0 || count_ == 0) return;
  const auto columns = static_cast<long double>(out.size());
  const long double width = static_cast<long double>(t1 - t0);
  const int level = LevelFor(t0, t1, out.size());
  Visit(level, t0, t1, [&](const SeriesSpan& s) {
    const std::int64_t t = std::max(s.FirstUs, t0);
    auto c = static_cast<std::size_t>(static_cast<long double>(t - t0) * columns / width);
    out[std::min(c, out.size() - 1)].Merge(s);
  });
}

SeriesSpan TSeries::Summary(std::int64_t t0, std::int64_t t1) const {
  SeriesSpan all;
  if (t1 <= t0 || count_ == 0) return all;
  const int level = LevelFor(t0, t1, 1024);
  Visit(level, t0, t1, [&](const SeriesSpan& s) { all.Merge(s); });
  return all;
}

std::optional<SeriesPoint> TSeries::At(std::int64_t t) const {
  if (count_ == 0) return std::nullopt;
  for (int level = 0; level <= kLevels; ++level) {
    const std::size_t n = LevelSize(level);
    if (n == 0) continue;
    const std::size_t i = LowerBound(level, t + 1);  // first item after t
    if (i == 0) {
      if (LevelEvicted(level)) continue;  // older history is in a coarser level
      return std::nullopt;
    }
    if (level == 0) return points_[i - 1];
    // The bucket that starts at or before t: its last value when it ends
    // by t, else the bucket before it, else its first value.
    const Bucket& b = buckets_[level - 1][i - 1];
    if (b.LastUs <= t) return SeriesPoint{b.LastUs, b.Last};
    if (i >= 2) {
      const Bucket& before = buckets_[level - 1][i - 2];
      return SeriesPoint{before.LastUs, before.Last};
    }
    return SeriesPoint{b.FirstUs, b.First};
  }
  return std::nullopt;
}

std::vector<SeriesPoint> TSeries::Points(std::int64_t t0, std::int64_t t1) const {
  std::vector<SeriesPoint> out;
  int level = 0;
  while (level < kLevels && LevelEvicted(level) && LevelSize(level) > 0 && LevelFirst(level, 0) > t0) ++level;
  Visit(level, t0, t1, [&](const SeriesSpan& s) {
    out.push_back(s.Count == 1 ? SeriesPoint{s.FirstUs, s.First} : SeriesPoint{s.FirstUs, s.Mean()});
  });
  return out;
}

std::size_t TSeries::MemoryBytes() const {
  std::size_t bytes = sizeof(*this) + points_.MemoryBytes();
  for (const auto& b : buckets_) bytes += b.MemoryBytes();
  return bytes;
}

}  // namespace mpu::capture
