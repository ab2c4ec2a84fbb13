// The texts of the main window's status bar fields.
#pragma once

#include <QString>

#include <cstdint>

namespace mpu::pages {

// A session key's age: "0:07", "12:30", "1:02:03".
QString KeyAgeText(std::int64_t seconds);
// Packets per second: "25/s", "0.4/s" below 10, "0/s", "-" when not
// measured (negative).
QString RateText(double perSecond);
// A firmware version as the Firmware page shows it: "1.42.0031".
QString VersionText(int major, int minor, int build);

}  // namespace mpu::pages
