// The window icon: every rendered size is in the program, and it is the
// picture (transparent corners, an opaque body), not an empty image.
#include <QImage>

#include <gtest/gtest.h>

#include "app/app_icon.h"

namespace mpu::app {
namespace {

TEST(ApplicationIcon, HoldsEveryRenderedSize) {
  const QIcon icon = ApplicationIcon();
  ASSERT_FALSE(icon.isNull());
  const QList<QSize> sizes = icon.availableSizes();
  for (int size : kIconSizes) {
    SCOPED_TRACE(size);
    EXPECT_TRUE(sizes.contains(QSize(size, size)));
    const QImage image = icon.pixmap(QSize(size, size)).toImage();
    ASSERT_EQ(image.size(), QSize(size, size));
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255);
  }
}

}  // namespace
}  // namespace mpu::app
