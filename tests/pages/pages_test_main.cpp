#include <QApplication>

#include <cstdlib>

#include <gtest/gtest.h>

#include "fixtures/private_config.h"

int main(int argc, char** argv) {
  // Widgets are tested without a display (also when CTest lists the tests).
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  mpu::test::UsePrivateConfigHome();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
