/*
 * Builds one icon that holds a bitmap resource for each size in kIconSizes.
 */
#include "app/app_icon.h"

namespace mpu::app {

QIcon ApplicationIcon() {
  QIcon icon;
  for (int size : kIconSizes) icon.addFile(QStringLiteral(":/icons/aldrane-mpu-tool-%1.png").arg(size), QSize(size, size));
  return icon;
}

}  // namespace mpu::app
