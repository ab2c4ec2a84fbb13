// Statistics of the unit's traffic: per opcode (and data packet type) and
// direction the count, rate and bytes; for requests the time to the answer
// (p50, p99, max), the answers that report an error and the requests left
// unanswered; the metering blocks' rate and interval jitter; each pipe's
// load against the capacity of a USB 2.0 high-speed bulk pipe. Fed packet
// by packet, live or from a file; memory stays bounded however long it
// runs. No Qt.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture/frame_store.h"

namespace mpu::capture {

// Bulk payload bytes a USB 2.0 high-speed pipe can carry at most: 13
// packets of 512 bytes in each 125 us microframe.
inline constexpr double kUsbHighSpeedBulkBytesPerSecond = 13.0 * 512.0 * 8000.0;

struct LatencySummary {
  std::uint64_t Count = 0;  // answered requests
  std::int64_t P50Us = 0;
  std::int64_t P99Us = 0;
  std::int64_t MaxUs = 0;
  double MeanUs = 0;
};

struct PacketStats {
  std::uint8_t Endpoint = 0;  // 0x01 commands, 0x81 answers and reports, 0x02/0x82 data
  std::uint8_t Code = 0;      // opcode, or the data packet's type byte
  std::string Name;           // MPU_OP_HEALTH_INFO, METERING, FIRMWARE_DATA, DATA 0x12
  std::uint64_t Count = 0;
  std::uint64_t Bytes = 0;
  double PerSecond = 0;
  // Requests (host to unit) that the unit answers:
  bool Answered = false;        // an answer is expected (or came)
  LatencySummary Latency;
  std::uint64_t TimedOut = 0;   // requests with no answer in time
  std::uint64_t Waiting = 0;    // requests still within their time at the end
  // Answers (unit to host):
  std::uint64_t Errors = 0;     // answers that report an error
};

struct PipeStats {
  std::uint8_t Endpoint = 0;
  std::uint64_t Packets = 0;
  std::uint64_t Bytes = 0;
  std::uint64_t Failed = 0;  // transfers that failed
  double BytesPerSecond = 0;
  double Load = 0;  // of kUsbHighSpeedBulkBytesPerSecond, 0..1
};

struct MeteringStats {
  std::uint64_t Blocks = 0;
  double PerSecond = 0;
  double MeanIntervalUs = 0;
  double JitterUs = 0;  // standard deviation of the intervals
  std::int64_t MinIntervalUs = 0;
  std::int64_t MaxIntervalUs = 0;
};

struct TrafficReport {
  std::int64_t FirstUs = 0;
  std::int64_t LastUs = 0;
  double Seconds = 0;
  std::uint64_t Packets = 0;
  std::vector<PacketStats> Rows;  // by endpoint, then code
  std::array<PipeStats, 4> Pipes{};  // 0x01, 0x81, 0x02, 0x82
  MeteringStats Metering;
  std::uint64_t Errors = 0;
  std::uint64_t TimedOut = 0;
  std::uint64_t Waiting = 0;
};

class TTrafficStats {
 public:
  // A request unanswered this long is a time-out (the command line's
  // answer time-out).
  static constexpr std::int64_t kDefaultAnswerTimeoutUs = 3'000'000;
  // Latencies kept per request opcode for the percentiles; beyond that a
  // fixed-size sample stands for them.
  static constexpr std::size_t kLatencySamples = 65536;

  explicit TTrafficStats(std::int64_t answerTimeoutUs = kDefaultAnswerTimeoutUs);

  void Add(const StoredFrame& frame, std::span<const std::uint8_t> bytes);
  void Reset();
  // The figures as of `nowUs` (requests older than the time-out count as
  // timed out; rates over the time from the first packet to now). nowUs 0:
  // as of the last packet, and requests still waiting are not counted.
  TrafficReport Report(std::int64_t nowUs = 0) const;

 private:
  struct Row {
    PacketStats Stats;
    std::vector<std::int64_t> Latencies;  // a sample when more than kLatencySamples
    std::uint64_t LatencyCount = 0;
    double LatencySum = 0;
    std::int64_t LatencyMax = 0;
  };
  struct Pending {
    std::int64_t TimeUs;
    std::uint8_t Request;
    bool MustAnswer;  // a request that asks for the answer (not a command the unit may echo)
  };
  Row& RowOf(std::uint8_t endpoint, std::uint8_t code, std::span<const std::uint8_t> bytes);
  void Expire(std::int64_t nowUs);
  void AddLatency(Row& row, std::int64_t us);

  std::int64_t timeoutUs_;
  std::map<std::uint16_t, Row> rows_;  // endpoint << 8 | code
  std::array<std::deque<Pending>, 256> pending_;  // by answer opcode
  std::int64_t nextExpiry_ = 0;
  std::int64_t first_ = 0, last_ = 0;
  std::uint64_t packets_ = 0;
  std::array<PipeStats, 4> pipes_{};
  std::int64_t lastBlock_ = -1;
  std::uint64_t blocks_ = 0, intervals_ = 0;
  double intervalSum_ = 0, intervalSquares_ = 0;
  std::int64_t intervalMin_ = 0, intervalMax_ = 0;
  std::uint64_t random_ = 0x9E3779B97F4A7C15ull;
};

}  // namespace mpu::capture
