// The program's icon, rendered at build time from
// app/resources/aldrane-mpu-tool.svg.
#pragma once

#include <QIcon>

namespace mpu::app {

// The sizes the icon is rendered at, in pixels.
inline constexpr int kIconSizes[] = {16, 32, 48, 64, 128, 256};

// The icon of every window of the program.
QIcon ApplicationIcon();

}  // namespace mpu::app
