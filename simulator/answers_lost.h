// The count of answers that simulated units of this process could not
// deliver to a host that had the device open. A header-only counter, so
// that every test program can look at it without linking the simulator:
// the tests' shared guard fails each test during which it grew.
#pragma once

#include <atomic>
#include <cstdint>

namespace mpu::sim {

inline std::atomic<std::uint64_t> AnswersLostInProcess{0};

}  // namespace mpu::sim
