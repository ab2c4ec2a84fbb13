// Named units for the simulated MPU: the healthy default, and the units
// that differ from it in the ways real ones do (packet sizes, an older
// frame revision, a slow answer). A profile is a SimulatorConfig with a
// name; profile files (profile_file.h) start from one of these.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "simulator/simulated_mpu.h"

namespace mpu::sim {

struct UnitProfile {
  std::string Name;
  std::string Summary;
  SimulatorConfig Config;
};

// The named profiles, the default first.
std::span<const UnitProfile> NamedProfiles();
// The named profile, or null.
const UnitProfile* FindNamedProfile(std::string_view name);

// What a unit may be told to be: empty when `config` is a unit the
// simulator can be, else why not (the first problem found).
std::string CheckConfig(const SimulatorConfig& config);

// Limits CheckConfig applies.
inline constexpr std::size_t kMinDataPacketSize = 64;
inline constexpr std::size_t kMaxPacketSize = 512;
inline constexpr std::size_t kMinControlPacketSize = 128;
inline constexpr std::size_t kMaxSerialNumberChars = 64;
inline constexpr std::chrono::milliseconds kMaxAnswerLatency{5000};
inline constexpr std::chrono::milliseconds kMaxEraseTime{60000};
inline constexpr std::chrono::milliseconds kMaxBlockTime{1000};
inline constexpr std::chrono::milliseconds kMaxLease{3600000};

}  // namespace mpu::sim
