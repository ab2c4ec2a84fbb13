// The tests of the real USB path run with libumockdev-preload loaded from
// the start (the program restarts itself with it), on a Qt event loop for
// the device component.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "fixtures/umockdev_mpu.h"

int main(int argc, char** argv) {
  mpu::test::RestartWithUmockdevPreload(argv);
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
