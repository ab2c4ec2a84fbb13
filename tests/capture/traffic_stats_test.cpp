// Traffic statistics from a scripted exchange with known times: answer
// latencies and their percentiles, time-outs, error answers, metering
// interval jitter, pipe load.
#include <gtest/gtest.h>

#include "capture/traffic_stats.h"
#include "protocol/data_packets.h"
#include "protocol/frames.h"

namespace mpu::capture {
namespace {

using ByteVec = std::vector<std::uint8_t>;

class Exchange {
 public:
  void Send(std::int64_t t, std::uint8_t op, std::size_t length = 128) { Add(t, 0x01, op, length); }
  void Answer(std::int64_t t, std::uint8_t op, std::uint8_t firstPayloadByte = 0) {
    ByteVec b(128);
    b[0] = op;
    b[1] = 1;
    b[4] = firstPayloadByte;
    Push(t, 0x81, b);
  }
  void Block(std::int64_t t) {
    ByteVec b(4 + 208, 0);
    b[0] = MPU_PKT_METERING;
    b[2] = 208;
    Push(t, 0x82, b);
  }
  TTrafficStats Stats;

 private:
  void Add(std::int64_t t, std::uint8_t ep, std::uint8_t op, std::size_t length) {
    ByteVec b(length);
    b[0] = op;
    b[1] = 1;
    Push(t, ep, b);
  }
  void Push(std::int64_t t, std::uint8_t ep, const ByteVec& b) {
    StoredFrame f;
    f.TimeUs = t;
    f.Endpoint = ep;
    f.Length = static_cast<std::uint32_t>(b.size());
    Stats.Add(f, b);
  }
};

const PacketStats* Row(const TrafficReport& r, std::uint8_t ep, std::uint8_t code) {
  for (const PacketStats& s : r.Rows)
    if (s.Endpoint == ep && s.Code == code) return &s;
  return nullptr;
}

TEST(TrafficStats, LatenciesTimeOutsAndErrors) {
  Exchange x;
  // 100 health requests answered after 1..100 ms; the 101st never.
  std::int64_t t = 1'000'000;
  for (int i = 1; i <= 100; ++i) {
    x.Send(t, MPU_OP_HEALTH_INFO);
    x.Answer(t + i * 1000, MPU_OP_HEALTH_INFO);
    t += 200'000;
  }
  x.Send(t, MPU_OP_HEALTH_INFO);
  // A fader command echoed by the unit after 2 ms, and one not echoed: no time-out.
  x.Send(t + 10, MPU_OP_INSRC_FADER);
  x.Answer(t + 2010, MPU_OP_INSRC_FADER);
  x.Send(t + 20'000, MPU_OP_INSRC_FADER);
  // A firmware step that reports an error.
  x.Send(t + 30'000, MPU_OP_FIRMWARE_UPLOAD);
  x.Answer(t + 31'000, MPU_OP_FIRMWARE_UPLOAD, 5);

  TrafficReport r = x.Stats.Report();
  const PacketStats* health = Row(r, 0x01, MPU_OP_HEALTH_INFO);
  ASSERT_NE(health, nullptr);
  EXPECT_EQ(health->Name, "MPU_OP_HEALTH_INFO");
  EXPECT_EQ(health->Count, 101u);
  EXPECT_EQ(health->Bytes, 101u * 128);
  EXPECT_EQ(health->Latency.Count, 100u);
  EXPECT_EQ(health->Latency.P50Us, 50'000);
  EXPECT_EQ(health->Latency.P99Us, 99'000);
  EXPECT_EQ(health->Latency.MaxUs, 100'000);
  EXPECT_DOUBLE_EQ(health->Latency.MeanUs, 50'500);
  EXPECT_EQ(health->TimedOut, 0u);  // still waiting as of the last packet
  // Three seconds later it is late.
  r = x.Stats.Report(t + 3'100'000);
  EXPECT_EQ(Row(r, 0x01, MPU_OP_HEALTH_INFO)->TimedOut, 1u);
  EXPECT_EQ(r.TimedOut, 1u);

  const PacketStats* fader = Row(r, 0x01, MPU_OP_INSRC_FADER);
  EXPECT_EQ(fader->Latency.Count, 1u);
  EXPECT_EQ(fader->Latency.MaxUs, 2000);
  EXPECT_EQ(fader->TimedOut, 0u);
  EXPECT_EQ(Row(r, 0x81, MPU_OP_FIRMWARE_UPLOAD)->Errors, 1u);
  EXPECT_EQ(r.Errors, 1u);

  // A later packet expires the request for good.
  x.Send(t + 4'000'000, MPU_OP_MARKER);
  EXPECT_EQ(Row(x.Stats.Report(), 0x01, MPU_OP_HEALTH_INFO)->TimedOut, 1u);
}

TEST(TrafficStats, MeteringJitterAndPipeLoad) {
  Exchange x;
  // Blocks every 40 ms, alternately 5 ms early and late: jitter 5 ms.
  for (int i = 0; i < 101; ++i) x.Block(i * 40'000 + (i % 2 ? 5'000 : 0));
  const TrafficReport r = x.Stats.Report();
  EXPECT_EQ(r.Metering.Blocks, 101u);
  EXPECT_DOUBLE_EQ(r.Metering.MeanIntervalUs, 40'000);
  EXPECT_NEAR(r.Metering.JitterUs, 5000, 60);
  EXPECT_EQ(r.Metering.MinIntervalUs, 35'000);
  EXPECT_EQ(r.Metering.MaxIntervalUs, 45'000);
  const PipeStats& in = r.Pipes[3];
  EXPECT_EQ(in.Endpoint, 0x82);
  EXPECT_EQ(in.Packets, 101u);
  EXPECT_NEAR(in.BytesPerSecond, 101.0 * 212 / 4.0, 1.0);
  EXPECT_NEAR(in.Load, in.BytesPerSecond / 53'248'000.0, 1e-12);
  x.Stats.Reset();
  EXPECT_EQ(x.Stats.Report().Packets, 0u);
}

}  // namespace
}  // namespace mpu::capture
