// Texts the device component's users show: the user texts of the
// component's LastError codes, and the host firmware the tools accept.
#pragma once

#include <QString>

#include <cstdint>

namespace mpu {

class TAldraneMPU;

// The user text of a LastError code (0x20000001 .. 0x2000000D); empty for
// any other value. `expectedDriverMajor` is named by the version mismatch.
QString DeviceErrorText(std::uint32_t code, int expectedDriverMajor);

// The host main firmware (id 1) the tools work with: 1.40 up to, not
// including, 2.00. A unit that lists no host firmware is accepted.
bool HostFirmwareAccepted(const TAldraneMPU& mpu);
// "This tools requires a host firmware version between 1.40 and 2.00"
QString HostFirmwareRequirementText();

}  // namespace mpu
