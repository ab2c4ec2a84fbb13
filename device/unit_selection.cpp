/*
 * Decides whether a device list entry fits a serial-number and bus-path selector, and words
 * selectors, units and failed selections for the user.
 */
#include "device/unit_selection.h"

namespace mpu {

bool TUnitSelector::Matches(const usb::DeviceListEntry& entry) const {
  // An empty field matches anything, so an empty selector matches every entry; with both set, both
  // must be equal.
  return (SerialNumber.empty() || entry.SerialNumber == SerialNumber) && (BusPath.empty() || entry.InstanceId == BusPath);
}

std::string TUnitSelector::Describe() const {
  std::string text;
  if (!SerialNumber.empty()) text = "serial number " + SerialNumber;
  // With both fields set the result reads "serial number X and bus path Y".
  if (!BusPath.empty()) text += (text.empty() ? "" : " and ") + std::string("bus path ") + BusPath;
  return text;
}

std::string UnitIdentity(const usb::DeviceListEntry& entry) {
  return entry.InstanceId + " (serial " + (entry.SerialNumber.empty() ? std::string("-") : entry.SerialNumber) + ")";
}

std::string NoMatchingUnitText(const TUnitSelector& selector, const std::vector<usb::DeviceListEntry>& units) {
  std::string text = "No MPU with " + selector.Describe() + " is attached; ";
  if (units.empty()) return text + "no MPU is attached.";
  // Picks singular or plural wording, then lists units comma-separated in the given order.
  text += units.size() == 1 ? "the unit present is " : "the units present are ";
  for (std::size_t i = 0; i < units.size(); ++i) text += (i == 0 ? "" : ", ") + UnitIdentity(units[i]);
  return text + ".";
}

}  // namespace mpu
