// The single-instance guard across processes: a second start is refused
// and asks the first to come forward; a crashed first instance is ignored;
// another user can neither touch the guard nor make the tool come forward,
// and a start that gives up says why.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <vector>
#include <string>

#include "app/check_previous.h"
#include "app/os_check.h"
#include "platform/window_message.h"

namespace mpu::app {
namespace {

// A name of its own per test run, so that nothing else shares the objects;
// the objects are removed again when the test ends.
struct UniqueName {
  std::string name;
  explicit UniqueName(const char* what) : name(std::string("MpuGuardTest_") + what + "_" + std::to_string(::getpid())) {}
  ~UniqueName() {
    ::unlink(InstanceMutexPath(name).c_str());
    ::unlink(InstanceMapPath(name).c_str());
  }
  operator const std::string&() const { return name; }
};

// Starts this test program again as another instance under `name`
// (see the test main); returns its exit code: 1 may run, 0 refused.
int OtherStart(const std::string& name, bool crash = false) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("MPU_GUARD_CHILD_NAME", name.c_str(), 1);
    if (crash) ::setenv("MPU_GUARD_CHILD_CRASH", "1", 1);
    ::execl("/proc/self/exe", "app_tests", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InstanceGuard, SecondStartIsRefusedAndRestoresTheFirst) {
  const UniqueName name("second");
  const auto pid = static_cast<std::uint32_t>(::getpid());
  ASSERT_TRUE(RegisterInstance(pid, name, false, 1));

  // Before the main window exists, a second start touches no window.
  EXPECT_EQ(OtherStart(name), 0);

  std::atomic<int> restores{0};
  std::uint32_t focus = 99;
  platform::WindowMessageReceiver receiver(pid, [&](std::uint32_t msg, std::uint32_t wParam, std::uint32_t) {
    if (msg == WM_INSTANCE_RESTORE) {
      ++restores;
      focus = wParam;
    }
  });
  ASSERT_TRUE(receiver.Listening());
  SetInstanceMainWindow(pid);
  EXPECT_EQ(OtherStart(name), 0);
  QElapsedTimer t;
  t.start();
  while (restores == 0 && t.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(restores, 1);
  EXPECT_EQ(focus, 1u);  // the last (only) instance takes the focus
  UnregisterInstance();

  // After the first instance is gone a new start runs.
  EXPECT_EQ(OtherStart(name), 1);
}

TEST(InstanceGuard, ACrashedInstanceNeverBlocksAStart) {
  const UniqueName name("crash");
  // Another start registers and dies without unregistering.
  EXPECT_EQ(OtherStart(name, /*crash=*/true), 1);
  EXPECT_TRUE(RegisterInstance(static_cast<std::uint32_t>(::getpid()), name, false, 1));
  UnregisterInstance();
}

// Another process that holds the guard's lock, until Release (or at once
// dying while it holds it).
class LockHolder {
 public:
  LockHolder(const std::string& name, bool dies) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MPU_GUARD_HOLDER_NAME", QString::fromStdString(name));
    if (dies) env.insert("MPU_GUARD_CHILD_CRASH", "1");
    process_.setProcessEnvironment(env);
    process_.start("/proc/self/exe", {});
  }
  ~LockHolder() { Release(); }
  bool WaitLocked() {
    while (!process_.canReadLine() && process_.waitForReadyRead(5000)) {
    }
    return process_.readLine() == "locked\n";
  }
  void Release() {
    process_.closeWriteChannel();
    process_.waitForFinished(5000);
  }

 private:
  QProcess process_;
};

// A start never overrules a holder of the lock that is alive, however long
// it takes (it gives up, as when an instance runs); the lock of a holder
// that died is gone with it.
TEST(InstanceGuard, ALiveHolderKeepsTheLockADeadOneLosesIt) {
  const UniqueName name("holder");
  const auto pid = static_cast<std::uint32_t>(::getpid());
  {
    LockHolder slow(name, /*dies=*/false);
    ASSERT_TRUE(slow.WaitLocked());
    EXPECT_FALSE(RegisterInstance(pid, name, false, 1));
    slow.Release();
    EXPECT_TRUE(RegisterInstance(pid, name, false, 1));
    UnregisterInstance();
  }
  LockHolder dead(name, /*dies=*/true);
  ASSERT_TRUE(dead.WaitLocked());
  dead.Release();
  EXPECT_TRUE(RegisterInstance(pid, name, false, 1));
  UnregisterInstance();
}

// Runs `body` in a child that has become user 65534 (no groups); its exit
// code, or -1.
int AsOtherUser(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InstanceGuard, OnlyThisUserCanTouchTheGuard) {
  const UniqueName name("owner");
  const auto pid = static_cast<std::uint32_t>(::getpid());
  ASSERT_TRUE(RegisterInstance(pid, name, false, 1));
  for (const std::string& path : {InstanceMutexPath(name), InstanceMapPath(name)}) {
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    EXPECT_EQ(st.st_uid, ::geteuid()) << path;
  }
  if (::geteuid() == 0) {
    // Neither lock nor map can be opened by another user.
    const std::string lock = InstanceMutexPath(name), map = InstanceMapPath(name);
    EXPECT_EQ(AsOtherUser([&] {
                const int a = ::open(lock.c_str(), O_RDONLY), b = ::open(map.c_str(), O_RDWR);
                return (a >= 0 ? 1 : 0) | (b >= 0 ? 2 : 0);
              }),
              0);
  }
  UnregisterInstance();
}

// The map cut to nothing while the instance runs (only its own user can,
// now): it neither faults the instance nor blocks the next start.
TEST(InstanceGuard, ACutMapNeverCrashesTheInstance) {
  const UniqueName name("cut");
  EXPECT_EXIT(
      {
        const auto pid = static_cast<std::uint32_t>(::getpid());
        if (!RegisterInstance(pid, name, false, 1)) std::_Exit(1);
        if (::truncate(InstanceMapPath(name).c_str(), 0) != 0) std::_Exit(2);
        SetInstanceMainWindow(pid);
        UnregisterInstance();
        if (!RegisterInstance(pid, name, false, 1)) std::_Exit(3);
        UnregisterInstance();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// An entry whose process now runs another program is not an instance.
TEST(InstanceGuard, AnEntryOfAnotherProgramDoesNotBlockAStart) {
  const UniqueName name("reused");
  const auto pid = static_cast<std::uint32_t>(::getpid());
  ASSERT_TRUE(RegisterInstance(pid, name, false, 1));
  UnregisterInstance();
  // A live process of another program (cat, waiting for its input) as the
  // registered instance.
  QProcess other;
  other.start("cat", {});
  ASSERT_TRUE(other.waitForStarted(5000));
  const auto otherPid = static_cast<std::uint32_t>(other.processId());
  const int fd = ::open(InstanceMapPath(name).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  std::uint8_t entry[12] = {};
  for (int i = 0; i < 4; ++i) entry[i] = static_cast<std::uint8_t>(otherPid >> (8 * i));
  entry[8] = 7;  // a main window
  const std::uint8_t count[4] = {1, 0, 0, 0};
  ASSERT_EQ(::pwrite(fd, count, 4, 4), 4);
  ASSERT_EQ(::pwrite(fd, entry, 12, 8), 12);
  ::close(fd);
  const TInstanceCheck check = CheckInstance(pid, name, false, 1);
  EXPECT_EQ(check.Outcome, TInstanceStart::MayRun) << check.Why;
  UnregisterInstance();
  other.closeWriteChannel();
  other.waitForFinished(5000);
}

TEST(InstanceGuard, AStartThatGivesUpSaysWhy) {
  const UniqueName name("why");
  const auto pid = static_cast<std::uint32_t>(::getpid());
  {
    // Another start holds the lock: no verdict, a reason.
    LockHolder slow(name, /*dies=*/false);
    ASSERT_TRUE(slow.WaitLocked());
    const TInstanceCheck check = CheckInstance(pid, name, false, 1);
    EXPECT_EQ(check.Outcome, TInstanceStart::Failed);
    EXPECT_NE(check.Why.find("held the lock"), std::string::npos) << check.Why;
  }
  // Another instance runs: it is named.
  QProcess other;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("MPU_GUARD_INSTANCE_NAME", QString::fromStdString(name));
  other.setProcessEnvironment(env);
  other.start("/proc/self/exe", {});
  while (!other.canReadLine() && other.waitForReadyRead(5000)) {
  }
  ASSERT_EQ(other.readLine(), "registered\n");
  const TInstanceCheck check = CheckInstance(pid, name, false, 1);
  EXPECT_EQ(check.Outcome, TInstanceStart::OtherInstance);
  EXPECT_NE(check.Why.find("Another instance runs (process " + std::to_string(other.processId()) + ")"),
            std::string::npos)
      << check.Why;
  other.closeWriteChannel();
  other.waitForFinished(5000);
}

// The running instance comes forward once for a flood of restore messages,
// and never for another user's.
TEST(InstanceGuard, AFloodOfRestoreMessagesRaisesTheWindowOnce) {
  std::vector<bool> restores;
  const std::uint32_t handle = 0x7F000000u + static_cast<std::uint32_t>(::getpid() % 0x100000);
  InstanceRestoreListener listener(handle, [&](bool focus) { restores.push_back(focus); }, std::chrono::hours(1));
  ASSERT_TRUE(listener.Listening());
  int sent = 0;
  QElapsedTimer t;
  t.start();
  while (sent < 200 && t.elapsed() < 10000) {
    if (platform::PostWindowMessage(handle, WM_INSTANCE_RESTORE, 1, 0))
      ++sent;
    else
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);  // the receiver's queue is full
  }
  ASSERT_EQ(sent, 200);
  while (listener.Calls().Runs() + listener.Calls().Dropped() < 200 && t.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(restores, std::vector<bool>{true});
  EXPECT_EQ(listener.Calls().Dropped(), 199u);

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to post as another user (uid 65534)";
  InstanceRestoreListener fresh(handle + 1, [&](bool focus) { restores.push_back(focus); }, std::chrono::hours(1));
  EXPECT_EQ(AsOtherUser([&] { return platform::PostWindowMessage(handle + 1, WM_INSTANCE_RESTORE, 1, 0) ? 0 : 1; }), 0);
  while (fresh.Receiver().Rejected() == 0 && t.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(fresh.Receiver().Rejected(), 1u);
  EXPECT_EQ(restores.size(), 1u);
}

TEST(OsCheck, KernelReleases) {
  EXPECT_TRUE(KernelSupported("6.1.0-13-amd64"));
  EXPECT_TRUE(KernelSupported("4.19.0"));
  EXPECT_FALSE(KernelSupported("4.18.20"));
  EXPECT_FALSE(KernelSupported("3.10.0-1160.el7"));
  EXPECT_TRUE(KernelSupported("garbage"));
  EXPECT_EQ(OsErrorText().toStdString(), "This programme requires Linux 4.19 or later!");
}

}  // namespace
}  // namespace mpu::app
