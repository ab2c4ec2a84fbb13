/*
 * Opens native-format user-scope settings under one name for organisation and application,
 * clearing and syncing them first on reset.
 */
#include "app/settings.h"

namespace mpu::app {

std::unique_ptr<QSettings> OpenSettings(bool reset) {
  constexpr const char* kName = "aldrane-mpu-tool";
  auto settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, kName, kName);
  if (reset) {
    settings->clear();
    settings->sync();
  }
  return settings;
}

}  // namespace mpu::app
