// The records tests: CLI commands run on a Qt event loop, as the program
// does; the PostgreSQL server some tests start is stopped before the end.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "tests/records/records_fixture.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new mpu::test::TPostgresEnvironment);
  return RUN_ALL_TESTS();
}
