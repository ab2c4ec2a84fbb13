// Texts of a captured packet shared by the frame monitor and the command
// line: time stamps, direction, pipe, and the status of a failed transfer.
#pragma once

#include <cstdint>
#include <string>

#include "capture/frame_store.h"

namespace mpu::capture {

// "12:00:01.234567" in local time.
std::string TimeOfDayText(std::int64_t wallClockUs);
// "2026-03-02T11:00:01.234567Z".
std::string IsoTimeText(std::int64_t wallClockUs);
// "+1.234567" seconds after `originUs`.
std::string RelativeTimeText(std::int64_t us, std::int64_t originUs);
// "OUT" (host to unit) or "IN".
const char* DirectionText(std::uint8_t endpoint);
// "0x81".
std::string EndpointText(std::uint8_t endpoint);
// A failed transfer: "write failed: Connection timed out"; empty for a good one.
std::string StatusText(const StoredFrame& frame);

}  // namespace mpu::capture
