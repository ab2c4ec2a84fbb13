/*
 * Accumulates traffic figures as packets arrive, one call to Add each. Add updates the pipe and
 * per-code rows and keeps one FIFO of waiting requests per answer opcode: requests from the host
 * are queued, and answers from the unit pop the oldest live request and record its latency through
 * AddLatency. Expire and the queue-size limit turn stale requests into time-outs. Report turns the
 * accumulated state into rates, percentiles and jitter without changing it, so it can be called at
 * any time during a run.
 */
#include "capture/traffic_stats.h"

#include <algorithm>
#include <cmath>

#include "protocol/data_packets.h"
#include "protocol/frame_decoder.h"
#include "protocol/frames.h"
#include "protocol/opcodes.h"

namespace mpu::capture {
namespace {

// When a queue is full its oldest entry is dropped, and counted as timed out if it must be
// answered.
constexpr std::size_t kMaxPending = 1024;  // waiting requests kept per answer opcode

// The index into pipes_, in the same order as kEndpoints in Report; other endpoints get -1, and
// Add gives their packets no row.
int PipeIndex(std::uint8_t endpoint) {
  switch (endpoint) {
    case 0x01: return 0;
    case 0x81: return 1;
    case 0x02: return 2;
    case 0x82: return 3;
    default: return -1;
  }
}

// Nearest-rank percentile of sorted values.
std::int64_t Percentile(const std::vector<std::int64_t>& sorted, double p) {
  if (sorted.empty()) return 0;
  // Ten sorted values: p 0.5 gives rank 5, the fifth value; p 0.99 gives ceil(9.9) = 10, the
  // largest; the clamp keeps the rank at least 1 when p is 0.
  auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

// Answers that carry an error code: the firmware transfer and programming
// steps (ErrorId, the record's first byte).
bool IsErrorAnswer(std::uint8_t opcode, std::span<const std::uint8_t> bytes) {
  switch (opcode) {
    case MPU_OP_FIRMWARE_UPLOAD:
    case MPU_OP_FIRMWARE_DOWNLOAD:
    case MPU_OP_FIRMWARE_PROGRAM:
      return bytes.size() > kFrameHeaderSize && bytes[kFrameHeaderSize] != 0;
    default: return false;
  }
}

}  // namespace

TTrafficStats::TTrafficStats(std::int64_t answerTimeoutUs) : timeoutUs_(answerTimeoutUs) {}

// A fresh object keeps only the time-out; it also restores the fixed seed of random_, so feeding
// the same packets again gives the same sample.
void TTrafficStats::Reset() { *this = TTrafficStats(timeoutUs_); }

TTrafficStats::Row& TTrafficStats::RowOf(std::uint8_t endpoint, std::uint8_t code, std::span<const std::uint8_t> bytes) {
  // Endpoint 0x81 with code 0x12 gives key 0x8112, so the map's order is by endpoint, then code;
  // the name comes from the packet that first creates the row.
  auto [it, added] = rows_.try_emplace(static_cast<std::uint16_t>(endpoint << 8 | code));
  Row& row = it->second;
  if (added) {
    row.Stats.Endpoint = endpoint;
    row.Stats.Code = code;
    row.Stats.Name = std::string(PacketName(endpoint, bytes));
  }
  return row;
}

void TTrafficStats::AddLatency(Row& row, std::int64_t us) {
  ++row.LatencyCount;
  row.LatencySum += static_cast<double>(us);
  row.LatencyMax = std::max(row.LatencyMax, us);
  if (row.Latencies.size() < kLatencySamples) {
    row.Latencies.push_back(us);
    return;
  }
  // A uniform sample of all of them (reservoir), with a fixed seed so that
  // the same file gives the same figures.
  random_ = random_ * 6364136223846793005ull + 1442695040888963407ull;
  // Once the sample is full, the nth latency takes a random slot with chance kLatencySamples / n,
  // which keeps the sample uniform.
  const std::uint64_t slot = (random_ >> 11) % row.LatencyCount;
  if (slot < kLatencySamples) row.Latencies[slot] = us;
}

void TTrafficStats::Expire(std::int64_t nowUs) {
  for (std::size_t op = 0; op < pending_.size(); ++op) {
    auto& queue = pending_[op];
    // Echo-only entries (MustAnswer false) leave the queue without adding to any count.
    while (!queue.empty() && nowUs - queue.front().TimeUs > timeoutUs_) {
      if (queue.front().MustAnswer) {
        Row& row = RowOf(0x01, queue.front().Request, std::span<const std::uint8_t>(&queue.front().Request, 1));
        ++row.Stats.TimedOut;
      }
      queue.pop_front();
    }
  }
}

void TTrafficStats::Add(const StoredFrame& f, std::span<const std::uint8_t> bytes) {
  if (packets_ == 0) first_ = f.TimeUs;
  last_ = std::max(last_, f.TimeUs);
  ++packets_;
  const int pipe = PipeIndex(f.Endpoint);
  if (pipe >= 0) {
    PipeStats& p = pipes_[static_cast<std::size_t>(pipe)];
    p.Endpoint = f.Endpoint;
    ++p.Packets;
    p.Bytes += f.Length;
    // Pipe figures count every frame, failed ones included; the rows below count only successful,
    // non-empty frames on the four known pipes.
    if (f.Status != 0) ++p.Failed;
  }
  // All 256 queues are swept at most once per 100 ms of frame time, so requests whose answer
  // opcode never shows up still expire.
  if (f.TimeUs >= nextExpiry_) {
    Expire(f.TimeUs);
    nextExpiry_ = f.TimeUs + 100'000;
  }
  if (f.Status != 0 || bytes.empty() || pipe < 0) return;

  const std::uint8_t code = bytes[0];
  Row& row = RowOf(f.Endpoint, code, bytes);
  ++row.Stats.Count;
  row.Stats.Bytes += f.Length;

  if (f.Endpoint == 0x01 && bytes.size() >= kFrameHeaderSize) {
    // A request waits for its answer: the opcode that answers it, or for a
    // command the report of the same opcode that the unit sends back.
    const std::optional<std::uint8_t> answer = AnswerOpcodeFor(code);
    // A command with no answer opcode that is also a report opcode waits for the unit to echo it
    // under the same code; its entry is not MustAnswer, so a missing echo never counts as a
    // time-out.
    const bool echoed = !answer && FindCommandOpcode(code) && FindReportOpcode(code);
    if (answer || echoed) {
      auto& queue = pending_[answer.value_or(code)];
      if (queue.size() >= kMaxPending) {
        if (queue.front().MustAnswer) ++RowOf(0x01, queue.front().Request, bytes.first(1)).Stats.TimedOut;
        queue.pop_front();
      }
      queue.push_back({f.TimeUs, code, answer.has_value()});
      if (answer) row.Stats.Answered = true;
    }
  } else if (f.Endpoint == 0x81 && bytes.size() >= kFrameHeaderSize) {
    if (IsErrorAnswer(code, bytes)) ++row.Stats.Errors;
    auto& queue = pending_[code];
    // Requests already past the time-out are dropped first, so a late answer is not credited to a
    // request that timed out.
    while (!queue.empty() && f.TimeUs - queue.front().TimeUs > timeoutUs_) {
      if (queue.front().MustAnswer) ++RowOf(0x01, queue.front().Request, bytes.first(1)).Stats.TimedOut;
      queue.pop_front();
    }
    if (!queue.empty()) {
      const Pending request = queue.front();
      queue.pop_front();
      Row& asked = RowOf(0x01, request.Request, std::span<const std::uint8_t>(&request.Request, 1));
      asked.Stats.Answered = true;
      AddLatency(asked, f.TimeUs - request.TimeUs);
    }
  } else if (f.Endpoint == 0x82 && code == MPU_PKT_METERING) {
    ++blocks_;
    if (lastBlock_ >= 0) {
      const std::int64_t interval = f.TimeUs - lastBlock_;
      intervalMin_ = intervals_ ? std::min(intervalMin_, interval) : interval;
      intervalMax_ = intervals_ ? std::max(intervalMax_, interval) : interval;
      ++intervals_;
      intervalSum_ += static_cast<double>(interval);
      intervalSquares_ += static_cast<double>(interval) * static_cast<double>(interval);
    }
    lastBlock_ = f.TimeUs;
  }
}

TrafficReport TTrafficStats::Report(std::int64_t nowUs) const {
  TrafficReport r;
  r.FirstUs = first_;
  r.LastUs = std::max(last_, nowUs);
  r.Packets = packets_;
  // The span runs from the first packet to the later of the last packet and nowUs; for a span of
  // zero, perSecond gives 0 rather than dividing.
  r.Seconds = packets_ ? static_cast<double>(r.LastUs - r.FirstUs) / 1e6 : 0;
  const double seconds = r.Seconds > 0 ? r.Seconds : 0;
  auto perSecond = [&](double n) { return seconds > 0 ? n / seconds : 0; };

  // Requests still waiting: late as of now, or still within their time.
  std::map<std::uint8_t, std::uint64_t> late, waiting;
  for (const auto& queue : pending_)
    for (const Pending& p : queue)
      if (p.MustAnswer) ++(nowUs > 0 && nowUs - p.TimeUs > timeoutUs_ ? late : waiting)[p.Request];

  for (const auto& [key, row] : rows_) {
    PacketStats s = row.Stats;
    s.PerSecond = perSecond(static_cast<double>(s.Count));
    if (s.Endpoint == 0x01) {
      if (auto it = late.find(s.Code); it != late.end()) s.TimedOut += it->second;
      if (auto it = waiting.find(s.Code); it != waiting.end()) s.Waiting = it->second;
      if (row.LatencyCount > 0) {
        std::vector<std::int64_t> sorted = row.Latencies;
        std::sort(sorted.begin(), sorted.end());
        s.Latency.Count = row.LatencyCount;
        s.Latency.P50Us = Percentile(sorted, 0.50);
        s.Latency.P99Us = Percentile(sorted, 0.99);
        s.Latency.MaxUs = row.LatencyMax;
        s.Latency.MeanUs = row.LatencySum / static_cast<double>(row.LatencyCount);
      }
    }
    r.Errors += s.Errors;
    r.TimedOut += s.TimedOut;
    r.Waiting += s.Waiting;
    r.Rows.push_back(std::move(s));
  }
  static constexpr std::uint8_t kEndpoints[] = {0x01, 0x81, 0x02, 0x82};
  for (std::size_t i = 0; i < 4; ++i) {
    PipeStats p = pipes_[i];
    p.Endpoint = kEndpoints[i];
    p.BytesPerSecond = perSecond(static_cast<double>(p.Bytes));
    // Example: 5,324,800 bytes per second against 53,248,000 gives a load of 0.1.
    p.Load = p.BytesPerSecond / kUsbHighSpeedBulkBytesPerSecond;
    r.Pipes[i] = p;
  }
  MeteringStats& m = r.Metering;
  m.Blocks = blocks_;
  if (intervals_ > 0) {
    const double n = static_cast<double>(intervals_);
    m.MeanIntervalUs = intervalSum_ / n;
    // Variance as mean of squares minus squared mean, clamped at zero against rounding; intervals
    // of 10000 and 12000 us give a mean of 11000 and a jitter of 1000 us.
    m.JitterUs = std::sqrt(std::max(0.0, intervalSquares_ / n - m.MeanIntervalUs * m.MeanIntervalUs));
    m.MinIntervalUs = intervalMin_;
    m.MaxIntervalUs = intervalMax_;
    m.PerSecond = m.MeanIntervalUs > 0 ? 1e6 / m.MeanIntervalUs : 0;
  }
  return r;
}

}  // namespace mpu::capture
