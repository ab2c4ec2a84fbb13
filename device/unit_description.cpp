/*
 * Turns a device list entry, plus an optional probe for a connected unit, into framed text lines.
 * DescribeUnit writes the entry's identity fields and its connection status. Only when the unit is
 * connected and a probe is given does it add the speed line (through DeviceSpeedOf and SpeedLine),
 * then a blank line, then a header for each alternate setting followed by one PipeLine per pipe.
 */
#include "device/unit_description.h"

#include <string>

namespace mpu {
namespace {

constexpr const char* kFrame = "--------------------- [DEVICE INFO] ---------------------------------";

QString Text(const std::string& s) { return QString::fromUtf8(s.c_str()); }

// Gives null for dsUnknown or any other value, so the caller leaves out the speed line instead of
// printing an empty one.
const char* SpeedLine(TMPUDeviceSpeed speed) {
  switch (speed) {
    case dsLow: return "Connection Speed: Low (1.5Mbit/sec)";
    case dsFull: return "Connection Speed: Full(12Mbit/sec)";
    case dsHigh: return "Connection Speed: High(480Mbit/sec)";
    default: return nullptr;
  }
}

QString PipeLine(const usb::PipeInfo& pipe) {
  static const char* const kPipeTypeNames[] = {"Control", "Isochronous", "Bulk,", "Interrupt"};
  // The numeric type indexes the name table; a type of 4 or above prints its hex code with an
  // empty name, so the table is never read out of bounds.
  const auto type = static_cast<unsigned>(pipe.Type);
  return QString::asprintf("  --> PipeId=0x%2.2x (%s), PipeType=0x%2.2x (%s), Interval=%u, MaximumPacketSize=%u",
                           pipe.PipeId, usb::IsInPipe(pipe.PipeId) ? "In EP" : "Out EP", type,
                           type < 4 ? kPipeTypeNames[type] : "", unsigned{pipe.Interval},
                           unsigned{pipe.MaximumPacketSize});
}

}  // namespace

TMPUDeviceSpeed DeviceSpeedOf(std::optional<std::uint8_t> speed) {
  // An absent speed is matched as code 0; any code other than the three listed gives dsUnknown.
  switch (speed.value_or(0)) {
    case usb::kSpeedLow: return dsLow;
    case usb::kSpeedFull: return dsFull;
    case usb::kSpeedHigh: return dsHigh;
    default: return dsUnknown;
  }
}

QStringList DescribeUnit(const usb::DeviceListEntry& entry, const TUnitProbe* probe) {
  QStringList lines;
  lines << kFrame;
  lines << QString::asprintf("Vendor ID: 0x%x", entry.VendorId);
  lines << QString::asprintf("Product ID: 0x%x", entry.ProductId);
  lines << "Instance ID: " + Text(entry.InstanceId);
  lines << QString::asprintf("Driver ID: %d", entry.DriverId);
  lines << "Device Interface GUID: " + Text(entry.DeviceInterfaceGuid);
  lines << "Instance ID: " + Text(entry.DeviceId);
  lines << "ClassGUID: " + Text(entry.ClassGuid);
  lines << "Manufacturer: " + Text(entry.Manufacturer);
  lines << "Device Desc: " + Text(entry.Description);
  lines << "Device SN: " + Text(entry.SerialNumber);
  lines << "Service: " + Text(entry.Service);
  lines << "Symbolic Link: " + Text(entry.SymbolicLink);
  lines << "Device Path: " + Text(entry.DevicePath);
  lines << QString::asprintf("Bus Number: %d", entry.BusNumber);
  lines << QString::asprintf("Device Address: %d", entry.DeviceAddress);
  // A disconnected entry never shows probe data, even when a probe is passed.
  if (!entry.Connected) {
    lines << "Connection Status: DISCONNECTED";
  } else {
    lines << "Connection Status: Connected";
    if (probe != nullptr) {
      if (const char* speed = SpeedLine(DeviceSpeedOf(probe->Speed))) lines << speed;
      lines << " ";
      // Settings are labelled by their index in probe order, from 0, each followed by its pipes.
      for (std::size_t alt = 0; alt < probe->AlternateSettings.size(); ++alt) {
        lines << QString::asprintf("Alternate Setting: %zu", alt);
        for (const usb::PipeInfo& pipe : probe->AlternateSettings[alt]) lines << PipeLine(pipe);
      }
    }
  }
  lines << kFrame;
  return lines;
}

}  // namespace mpu
