// The program's settings: the window's remembered layout and choices, in
// $XDG_CONFIG_HOME/aldrane-mpu-tool/aldrane-mpu-tool.conf (~/.config when
// XDG_CONFIG_HOME is not set). Nothing about a unit is kept there.
#pragma once

#include <QSettings>

#include <memory>

namespace mpu::app {

// The settings file; with `reset` (--reset-settings) everything in it is
// forgotten first.
std::unique_ptr<QSettings> OpenSettings(bool reset);

}  // namespace mpu::app
