/*
 * Maps the unit's console type, interface and location values to fixed upper-case names, with "?"
 * for any value outside the listed cases. Also turns protocol byte strings into QString as UTF-8.
 */
#include "cli/unit_names.h"

namespace mpu::cli {

// Uses the view's explicit size, so the bytes need no terminating null.
QString Utf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

const char* ConsoleTypeName(TMPU_CONSOLE_TYPE t) {
  switch (t) {
    case MPU_CONSOLE_TYPE_NONE: return "NONE";
    case MPU_CONSOLE_TYPE_VESTREL: return "VESTREL";
    case MPU_CONSOLE_TYPE_FENDRAL: return "FENDRAL";
  }
  return "?";
}

const char* InterfaceName(TMPU_CONSOLE_INTERFACE i) {
  switch (i) {
    case MPU_CONSOLE_INTF_SERIAL: return "SERIAL";
    case MPU_CONSOLE_INTF_LAN: return "LAN";
    case MPU_CONSOLE_INTF_USB: return "USB";
  }
  return "?";
}

const char* LocationName(TMPU_LOCATION_TYPE l) {
  switch (l) {
    case MPU_LOCATION_CR1: return "CR1";
    case MPU_LOCATION_ST1: return "ST1";
    case MPU_LOCATION_CR2: return "CR2";
    case MPU_LOCATION_ST2: return "ST2";
  }
  return "?";
}

}  // namespace mpu::cli
