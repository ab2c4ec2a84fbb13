// The items of the health report as the tools name and judge them: the
// rails of a power supply with their switch and health bits, the self
// tests by failure bit, the audio board's supply bits.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "protocol/mixer_types.h"

namespace mpu {

// "PSU Int" (supply 1), "PSU Ext 1" (2), "PSU Ext 2" (3) by index 0..2.
inline constexpr std::array<std::string_view, kPowerModuleCount> kSupplyNames = {"PSU Int", "PSU Ext 1",
                                                                                 "PSU Ext 2"};

// A switchable rail of a supply: its rail id (bit n of the switch byte)
// and the health bit that tells it is good.
struct SupplyRailItem {
  PowerRail Rail;
  std::uint16_t GoodBit;
  std::string_view Caption;
};
// In the order the health panel shows them.
inline constexpr std::array<SupplyRailItem, kPowerRailCount> kSupplyRails = {{
    {PowerRail::V24In, kPsuGood24VIn, "+24V In"},
    {PowerRail::V12, kPsuGood12V, "+12V"},
    {PowerRail::VNeg12, kPsuGoodNeg12V, "-12V"},
    {PowerRail::V3_3, kPsuGood3V3, "+3V3"},
}};

// Outputs of a supply without a switch, shown as LEDs.
struct SupplyOutputItem {
  std::uint16_t GoodBit;
  std::string_view Caption;
};
inline constexpr std::array<SupplyOutputItem, 2> kSupplyOutputs = {{
    {kPsuGood24V, "+24V"},
    {kPsuGood48V, "+48V"},
}};

// Self tests by bit of Host_TestFailures (a set bit is a failed test).
inline constexpr std::array<std::string_view, 16> kSelfTestCaptions = {
    "Front Panel Board", "GPIO Extender 1",   "GPIO Extender 2",   "GPIO Extender 3",
    "USB HUB",           "Host Board Sensor", "EUI48 (IPV4) MAC",  "EUI64 (IPV6) MAC",
    "NV-RAM Storage",    "NOR Flash",         "NAND Flash",        "SD-Card",
    "DRAM Address Test", "DRAM Walking 0 Test", "DRAM Walking 1 Test", "DRAM Pattern Test",
};
// NOR flash is not fitted on current boards: its result is not shown.
inline constexpr int kSelfTestNotFitted = 9;

// AB_RunStatus while the audio board runs; its supply bits mean something
// only then.
inline constexpr std::uint8_t kAudioBoardRunning = 3;

// Bits of AB_PSUStatus: a supply is good when its bit is set, a link
// (jumper) is fitted when its bit is clear.
struct AudioBoardSupplyItem {
  std::uint16_t Bit;
  bool GoodWhenSet;
  std::string_view Caption;
};
inline constexpr std::array<AudioBoardSupplyItem, 6> kAudioBoardSupplies = {{
    {kABPsu12VIn, true, "+12V Supply"},
    {kABPsuNeg12VIn, true, "-12V Supply"},
    {kABPsu6V5, true, "+6V5 Rail"},
    {kABPsu5V, true, "+5V Rail"},
    {kABLinkLK5, false, "LK5 Jumper"},
    {kABLinkLK6, false, "LK6 Jumper"},
}};

// Whether an item of AB_PSUStatus is in its good state (supply on, link fitted).
constexpr bool AudioBoardSupplyGood(const AudioBoardSupplyItem& item, std::uint16_t psuStatus) {
  return ((psuStatus & item.Bit) != 0) == item.GoodWhenSet;
}

}  // namespace mpu
