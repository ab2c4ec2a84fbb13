// Short names the CLI prints for the unit's enumerations, and UTF-8 text
// from the protocol's byte strings.
#pragma once

#include <QString>
#include <string_view>

#include "protocol/mixer_types.h"

namespace mpu::cli {

QString Utf8(std::string_view s);

const char* ConsoleTypeName(TMPU_CONSOLE_TYPE t);      // "NONE", "VESTREL", "FENDRAL", "?"
const char* InterfaceName(TMPU_CONSOLE_INTERFACE i);   // "SERIAL", "LAN", "USB", "?"
const char* LocationName(TMPU_LOCATION_TYPE l);        // "CR1", "ST1", "CR2", "ST2", "?"

}  // namespace mpu::cli
