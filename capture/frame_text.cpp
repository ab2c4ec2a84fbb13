/*
 * Formats a captured packet's time stamps, endpoint, direction and failure status as text. All
 * time texts split microseconds with Split, so negative times still yield a fraction from 0 to
 * 999999.
 */
#include "capture/frame_text.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace mpu::capture {
namespace {

// Floors rather than truncates: -1 µs becomes -1 s and 999999 µs.
void Split(std::int64_t us, std::time_t& seconds, long& micro) {
  std::int64_t s = us / 1000000, m = us % 1000000;
  if (m < 0) {
    m += 1000000;
    --s;
  }
  seconds = static_cast<std::time_t>(s);
  micro = static_cast<long>(m);
}

}  // namespace

std::string TimeOfDayText(std::int64_t wallClockUs) {
  std::time_t s;
  long micro;
  Split(wallClockUs, s, micro);
  std::tm tm{};
  ::localtime_r(&s, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%06ld", tm.tm_hour, tm.tm_min, tm.tm_sec, micro);
  return buf;
}

std::string IsoTimeText(std::int64_t wallClockUs) {
  std::time_t s;
  long micro;
  Split(wallClockUs, s, micro);
  std::tm tm{};
  ::gmtime_r(&s, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micro);
  return buf;
}

std::string RelativeTimeText(std::int64_t us, std::int64_t originUs) {
  const std::int64_t d = us - originUs;
  // The sign is taken from d and the magnitude is split, so -500000 µs prints "-0.500000".
  const std::int64_t a = d < 0 ? -d : d;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%c%lld.%06lld", d < 0 ? '-' : '+', static_cast<long long>(a / 1000000),
                static_cast<long long>(a % 1000000));
  return buf;
}

const char* DirectionText(std::uint8_t endpoint) { return (endpoint & 0x80) ? "IN" : "OUT"; }

std::string EndpointText(std::uint8_t endpoint) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", endpoint);
  return buf;
}

std::string StatusText(const StoredFrame& frame) {
  if (frame.Status == 0) return {};
  // Status holds -errno, so negating it gives the errno for strerror; an IN endpoint reports a
  // failed read.
  const char* what = (frame.Endpoint & 0x80) ? "read failed: " : "write failed: ";
  return what + std::string(std::strerror(-frame.Status));
}

}  // namespace mpu::capture
