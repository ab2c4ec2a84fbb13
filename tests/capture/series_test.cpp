// The bounded history of a value: columns of a span from the finest level
// that covers it, min/max kept through decimation, values at a time, and
// the memory bound however long it runs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "capture/series.h"

namespace mpu::capture {
namespace {

// A sine of period 1000 points, one point every 10 ms (100 Hz).
double Wave(int i) { return std::sin(i * 2 * M_PI / 1000.0) * 100.0; }

TEST(Series, ColumnsKeepTheExtremesAtEveryLevel) {
  TSeries s(1024, 256);  // small rings: the span below runs into the buckets
  constexpr int kPoints = 200'000;
  for (int i = 0; i < kPoints; ++i) s.Add(i * 10'000LL, i == 150'000 ? 1e6 : Wave(i));
  EXPECT_EQ(s.Count(), static_cast<std::uint64_t>(kPoints));
  EXPECT_EQ(s.PointsHeld(), 1024u);

  // The last points as they came.
  std::vector<SeriesSpan> cols(100);
  const std::int64_t end = kPoints * 10'000LL;
  s.Columns(end - 1000 * 10'000LL, end, cols);
  for (std::size_t c = 0; c < cols.size(); ++c) {
    ASSERT_EQ(cols[c].Count, 10u) << c;
    EXPECT_DOUBLE_EQ(cols[c].First, Wave(kPoints - 1000 + static_cast<int>(c) * 10));
  }
  // A long span from the buckets: the spike survives decimation, and every
  // column (more than a period of the wave) reaches about its extremes.
  cols.resize(50);
  s.Columns(end - 60'000 * 10'000LL, end, cols);
  double top = -1e9;
  std::uint64_t counted = 0;
  for (const SeriesSpan& c : cols) {
    top = std::max(top, c.Max);
    counted += c.Count;
    ASSERT_FALSE(c.Empty());
    EXPECT_GT(c.Max, 95.0);
    EXPECT_LT(c.Min, -95.0);
  }
  EXPECT_EQ(top, 1e6);
  EXPECT_NEAR(static_cast<double>(counted), 60'000.0, 4096.0);
  const SeriesSpan all = s.Summary(0, end);
  EXPECT_EQ(all.Max, 1e6);
  EXPECT_NEAR(all.Min, -100.0, 1e-9);
}

TEST(Series, ValueAtATimeAndOutOfOrderTimes) {
  TSeries s(64, 64);
  EXPECT_FALSE(s.At(0));
  s.Add(1000, 1);
  s.Add(2000, 2);
  s.Add(1500, 3);  // earlier than the last: taken at 2000
  s.Add(3000, std::numeric_limits<double>::quiet_NaN());  // not a value
  EXPECT_EQ(s.Count(), 3u);
  EXPECT_FALSE(s.At(999));
  EXPECT_EQ(s.At(1000)->Value, 1);
  EXPECT_EQ(s.At(1999)->Value, 1);
  EXPECT_EQ(s.At(5000)->Value, 3);
  EXPECT_EQ(s.At(5000)->TimeUs, 2000);
  // Past the points, the buckets answer with their last value.
  TSeries t(16, 16);
  for (int i = 0; i < 1000; ++i) t.Add(i, i);
  EXPECT_EQ(t.At(999)->Value, 999);
  const auto old = t.At(500);
  ASSERT_TRUE(old);
  EXPECT_LE(old->TimeUs, 500);
  EXPECT_GT(old->TimeUs, 500 - 16 * 16);
}

TEST(Series, MemoryStaysBounded) {
  // Every level full after 64 buckets of 4096 points.
  TSeries s(1024, 64);
  for (int i = 0; i < 300'000; ++i) s.Add(i * 10'000LL, Wave(i));
  const std::size_t bytes = s.MemoryBytes();
  for (int i = 300'000; i < 600'000; ++i) s.Add(i * 10'000LL, Wave(i));
  EXPECT_EQ(s.MemoryBytes(), bytes);
  EXPECT_LT(bytes, 64u << 10);
  // The oldest bucket of the coarsest level reaches 64 * 4096 points back.
  EXPECT_GE(s.PointsDescribed(), 63u * 4096);
  EXPECT_LE(s.PointsDescribed(), 65u * 4096);
  EXPECT_EQ(s.Summary(s.FirstUs(), s.LastUs() + 1).Count, s.PointsDescribed());
}

}  // namespace
}  // namespace mpu::capture
