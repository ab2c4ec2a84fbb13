#include <QApplication>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "fixtures/private_config.h"

#include "app/check_previous.h"

// Started again by the instance guard tests as "another program start":
// registers under the given name and exits with 1 (may run) or 0
// (refused); with MPU_GUARD_CHILD_CRASH it ends without unregistering.
static int GuardChild(const char* name) {
  const bool mayRun = mpu::app::RegisterInstance(static_cast<std::uint32_t>(::getpid()), name, false, 1);
  if (std::getenv("MPU_GUARD_CHILD_CRASH") != nullptr) ::_exit(mayRun ? 1 : 0);
  return mayRun ? 1 : 0;
}

// Started by the guard tests as a holder of the guard's lock: takes it,
// says "locked" on standard output and keeps it until standard input ends;
// with MPU_GUARD_CHILD_CRASH it dies holding it right away.
static int LockHolderChild(const char* name) {
  mpu::app::InstanceMapLock lock(name, 5000);
  if (!lock.Locked()) return 2;
  std::fputs("locked\n", stdout);
  std::fflush(stdout);
  if (std::getenv("MPU_GUARD_CHILD_CRASH") != nullptr) ::_exit(0);
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  return 0;
}

// Started by the guard tests as a running instance: registers, says
// "registered" on standard output and stays until standard input ends.
static int InstanceChild(const char* name) {
  if (!mpu::app::RegisterInstance(static_cast<std::uint32_t>(::getpid()), name, false, 1)) return 2;
  std::fputs("registered\n", stdout);
  std::fflush(stdout);
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  return 0;
}

int main(int argc, char** argv) {
  if (const char* name = std::getenv("MPU_GUARD_INSTANCE_NAME")) return InstanceChild(name);
  if (const char* name = std::getenv("MPU_GUARD_HOLDER_NAME")) return LockHolderChild(name);
  if (const char* name = std::getenv("MPU_GUARD_CHILD_NAME")) return GuardChild(name);
  // Widgets are tested without a display (also when CTest lists the tests).
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  mpu::test::UsePrivateConfigHome();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
