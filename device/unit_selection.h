// Which unit to open when several are attached: by the serial number of its
// USB descriptor or by its place on the bus (the port path, "2-1.4", as the
// device list's InstanceId gives it). One identity for the window's device
// list, the command-line tool and the device component's open path.
#pragma once

#include <string>
#include <vector>

#include "usb/usb_driver.h"

namespace mpu {

struct TUnitSelector {
  std::string SerialNumber;  // empty: any
  std::string BusPath;       // empty: any

  bool Empty() const { return SerialNumber.empty() && BusPath.empty(); }
  bool Matches(const usb::DeviceListEntry& entry) const;
  // "serial number MPU-0042", "bus path 2-1.4", or both joined by "and".
  std::string Describe() const;
};

// How a unit is named to the user: "2-1.4 (serial MPU-0042)".
std::string UnitIdentity(const usb::DeviceListEntry& entry);

// The text of a selection that matched none of the listed units (`units`:
// the entries with the unit's vendor and product id).
std::string NoMatchingUnitText(const TUnitSelector& selector, const std::vector<usb::DeviceListEntry>& units);

}  // namespace mpu
