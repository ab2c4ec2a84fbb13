// The device information text of a unit: what its device list entry says,
// and what the open learnt from the device (speed, the pipes of each
// alternate setting), as the lines the window's information page and the
// CLI's info command show.
#pragma once

#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

#include "device/mpu_types.h"
#include "usb/usb_driver.h"

namespace mpu {

// What an open device told about itself.
struct TUnitProbe {
  std::optional<std::uint8_t> Speed;  // QueryDeviceSpeed's code
  // The pipes of alternate setting 0, 1, ... in the device's order.
  std::vector<std::vector<usb::PipeInfo>> AlternateSettings;
};

// The line shown while no unit was found.
inline constexpr const char* kNoUnitDescription = ">>>>>> DEVICE NOT INSTALLED/FOUND <<<<<<<";

// The device information lines of `entry` between two frame lines. A
// connected entry gets its speed and pipes from `probe`; without one (the
// device could not be opened) they are left out.
QStringList DescribeUnit(const usb::DeviceListEntry& entry, const TUnitProbe* probe);

// The component's speed of a QueryDeviceSpeed code (low, full, high; any
// other is unknown).
TMPUDeviceSpeed DeviceSpeedOf(std::optional<std::uint8_t> speed);

}  // namespace mpu
