/*
 * Turns the device component's LastError codes into user texts and checks the unit's host main
 * firmware against the versions the tools accept. The check walks the unit's firmware list through
 * FirmwareCount and FirmwareInfo.
 */
#include "device/device_texts.h"

#include "device/aldrane_mpu.h"
#include "protocol/mixer_types.h"

namespace mpu {

QString DeviceErrorText(std::uint32_t code, int expectedDriverMajor) {
  switch (code) {
    case MPU_ERR_LIBRARY_MISSING: return "Driver DLL not found!";
    case MPU_ERR_LIBRARY_VERSION:
      return QStringLiteral("Driver DLL version mismatch! Must be version: %1.x").arg(expectedDriverMajor);
    case MPU_ERR_DEVICE_LIST: return "Unable to build USB device list!";
    case MPU_ERR_IMAGE_TOO_LARGE: return "Firmware size exceeds upper limit!";
    case MPU_ERR_NOT_OPEN: return "MPU connection closed!";
    case MPU_ERR_NOT_ACTIVE: return "MPU component not active!";
    case MPU_ERR_FIRMWARE_ID: return "Bad firmware or location ID!";
    case MPU_ERR_TRANSFER_RUNNING: return "Firmware upload or download operation pending!";
    case MPU_ERR_NO_TRANSFER: return "No firmware upload or download operation pending!";
    case MPU_ERR_PROGRAMMING_RUNNING: return "Firware programme operation pending!";
    case MPU_ERR_PARAMETER: return "One or more out-of-range parameters supplied!";
    case MPU_ERR_NOT_PRESENT: return "MPU Device not present on USB bus!";
    case MPU_ERR_OPEN_FAILED: return "Failed to intialize driver or communication!";
    default: return {};
  }
}

bool HostFirmwareAccepted(const TAldraneMPU& mpu) {
  for (std::uint32_t i = 0; i < mpu.FirmwareCount(); ++i) {
    const TMPUFirmwareInfo host = mpu.FirmwareInfo(i);
    if (host.FirmwareId != static_cast<std::uint8_t>(FirmwareId::HostMain)) continue;
    // Only the first host main entry decides. For example, 1.39 is refused, 1.40 and 1.99 are
    // accepted, and 2.00 is refused because the major must be 1.
    return host.VersionMajor == 1 && host.VersionMinor >= 40;
  }
  // A list with no host main entry, including an empty list, passes.
  return true;
}

QString HostFirmwareRequirementText() {
  // %2.2d prints the minor with at least two digits, so 40 prints as "40" and 5 would print as
  // "05".
  return QString::asprintf("This tools requires a host firmware version between %d.%2.2d and %d.00", 1, 40, 2);
}

}  // namespace mpu
