// The capture tap: every packet of the open connection in wire order, none
// while it is off, a full ring that counts drops instead of blocking, and
// several pipe threads recording at once while the reader drains.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "device/frame_tap.h"
#include "device/tapped_device.h"
#include "device_fixture.h"
#include "protocol/data_packets.h"

namespace mpu::test {
namespace {

std::vector<TTapFrame> DrainAll(TFrameTap& tap) {
  std::vector<TTapFrame> out;
  tap.Drain([&](const TTapFrame& f) { out.push_back(f); });
  return out;
}

class FrameTapTest : public DeviceFixture {};

TEST_F(FrameTapTest, RecordsEveryPipeInWireOrder) {
  const std::shared_ptr<TFrameTap> tap = mpu->FrameTap();
  tap->SetEnabled(true);
  Open();
  std::array<std::uint8_t, 320> meter{};
  std::array<std::uint8_t, 256> block{};
  block.fill(0xE0);
  ASSERT_GT(EncodeMeteringPacket(meter, block), 0u);
  Unit().Push(0x82, Packet(meter.begin(), meter.end()));
  ASSERT_TRUE(WaitFor([&] { return tap->Recorded() >= 6; }));
  ASSERT_TRUE(mpu->SendDataPacket(Packet{0xAA, 1}));

  const std::vector<TTapFrame> frames = DrainAll(*tap);
  std::vector<std::pair<int, int>> seen;  // endpoint, first byte
  for (const TTapFrame& f : frames) seen.emplace_back(f.Endpoint, f.Length ? f.Bytes[0] : -1);
  const std::vector<std::pair<int, int>> expected = {
      {0x01, MPU_OP_FIRMWARE_INFO}, {0x81, MPU_OP_FIRMWARE_INFO}, {0x01, MPU_OP_HOST_READY},
      {0x01, MPU_OP_CONFIG_STORE},  {0x01, MPU_OP_CONSOLE_LIST},  {0x82, MPU_PKT_METERING},
      {0x02, MPU_PKT_FIRMWARE_DATA}};
  EXPECT_EQ(seen, expected);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].Bus, 1);
    EXPECT_EQ(frames[i].Device, 5);
    EXPECT_EQ(frames[i].Event, (frames[i].Endpoint & 0x80) ? 'C' : 'S');
    if (i > 0) {
      EXPECT_GE(frames[i].TimeUs, frames[i - 1].TimeUs);
    }
  }
  EXPECT_EQ(frames[0].Length, 128u);  // the handshake request before the packet sizes are known
  EXPECT_EQ(frames[5].Length, 320u);
  EXPECT_EQ(frames[6].Length, mpu->DataPacketSize());
  EXPECT_EQ(tap->Dropped(), 0u);
  // Wall-clock time: within a minute of now.
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LT(std::abs(tap->WallClockUs(frames[0].TimeUs) - now), 60'000'000);

  // Switched off, nothing more is recorded.
  tap->SetEnabled(false);
  const std::uint64_t before = tap->Recorded();
  ASSERT_TRUE(mpu->RequestHealthStatus());
  ASSERT_TRUE(Unit().WaitWritten(0x01, 5, std::chrono::seconds(3)));
  EXPECT_EQ(tap->Recorded(), before);
  EXPECT_TRUE(DrainAll(*tap).empty());
}

TEST(FrameTap, AFailedWriteIsRecordedWithItsError) {
  auto unit = std::make_shared<FakeUnit>();
  auto tap = std::make_shared<TFrameTap>(16);
  tap->SetEnabled(true);
  TTappedUsbDevice device(std::make_unique<FakeDevice>(unit), tap, 3, 9);
  unit->Unplug();
  const Packet frame{MPU_OP_HEALTH_INFO, 1, 0, 0};
  EXPECT_FALSE(device.WritePipe(0x01, frame).Ok);
  std::array<std::uint8_t, 128> buffer{};
  EXPECT_FALSE(device.ReadPipe(0x81, buffer).Ok);  // a failed read delivers nothing
  const std::vector<TTapFrame> frames = DrainAll(*tap);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].Event, 'S');
  EXPECT_EQ(Packet(frames[0].Data().begin(), frames[0].Data().end()), frame);
  EXPECT_EQ(frames[1].Event, 'C');
  EXPECT_EQ(frames[1].Status, -ENODEV);
  EXPECT_EQ(frames[1].Length, 0u);
  EXPECT_EQ(frames[1].Bus, 3);
}

TEST(FrameTap, AFullRingCountsDropsAndKeepsTheOldest) {
  TFrameTap tap(4);
  tap.SetEnabled(true);
  for (std::uint8_t i = 0; i < 10; ++i) tap.Record(0x81, 'C', std::array<std::uint8_t, 1>{i}, 0, 1, 2);
  std::vector<int> got;
  tap.Drain([&](const TTapFrame& f) { got.push_back(f.Bytes[0]); });
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(tap.Dropped(), 6u);
  // Drained, it takes packets again; a packet longer than 512 bytes keeps 512.
  tap.Record(0x82, 'C', std::vector<std::uint8_t>(600, 7), 0, 1, 2);
  const std::vector<TTapFrame> more = DrainAll(tap);
  ASSERT_EQ(more.size(), 1u);
  EXPECT_EQ(more[0].Length, 512u);
  // The rates by direction count every packet the pipes saw, dropped ones too.
  tap.Record(0x01, 'S', std::array<std::uint8_t, 1>{1}, 0, 1, 2);
  EXPECT_EQ(tap.SeenIn(), 11u);
  EXPECT_EQ(tap.SeenOut(), 1u);
}

TEST(FrameTap, ManyWritersOneReader) {
  constexpr int kThreads = 4;
  constexpr std::uint32_t kEach = 20000;
  TFrameTap tap(256);
  tap.SetEnabled(true);
  std::atomic<int> running{kThreads};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      std::array<std::uint8_t, 64> packet{};
      for (std::uint32_t seq = 0; seq < kEach; ++seq) {
        // Every byte tells the writer and the number, so a torn slot shows.
        for (std::size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<std::uint8_t>(t * 64 + (seq + i) % 64);
        tap.Record(static_cast<std::uint8_t>(t), 'S', packet, static_cast<std::int32_t>(seq), 0, 0);
      }
      --running;
    });
  }
  std::vector<std::int64_t> last(kThreads, -1);
  std::uint64_t drained = 0;
  bool torn = false, reordered = false;
  auto take = [&](const TTapFrame& f) {
    const int t = f.Endpoint;
    const auto seq = static_cast<std::uint32_t>(f.Status);
    for (std::size_t i = 0; i < f.Length; ++i)
      if (f.Bytes[i] != static_cast<std::uint8_t>(t * 64 + (seq + i) % 64)) torn = true;
    if (static_cast<std::int64_t>(seq) <= last[static_cast<std::size_t>(t)]) reordered = true;
    last[static_cast<std::size_t>(t)] = seq;
    ++drained;
  };
  while (running > 0) tap.Drain(take);
  for (std::thread& w : writers) w.join();
  tap.Drain(take);
  EXPECT_FALSE(torn);
  EXPECT_FALSE(reordered);
  EXPECT_EQ(drained + tap.Dropped(), std::uint64_t{kThreads} * kEach);
  EXPECT_EQ(tap.Recorded(), drained);
}

}  // namespace
}  // namespace mpu::test
