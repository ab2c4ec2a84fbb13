#include "app/check_previous.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "platform/window_message.h"

namespace mpu::app {
namespace {

std::uint32_t GetLE32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
void PutLE32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The map seen field by field.
struct InstanceMap {
  std::uint8_t* base;

  std::int32_t MaxCount() const { return static_cast<std::int32_t>(GetLE32(base)); }
  std::int32_t Count() const { return static_cast<std::int32_t>(GetLE32(base + 4)); }
  void SetMaxCount(std::int32_t v) { PutLE32(base, static_cast<std::uint32_t>(v)); }
  void SetCount(std::int32_t v) { PutLE32(base + 4, static_cast<std::uint32_t>(v)); }
  std::uint8_t* Entry(std::size_t i) { return base + 8 + i * kInstanceRecordSize; }
  std::uint32_t AppHandle(std::size_t i) { return GetLE32(Entry(i)); }
  std::uint32_t MainWindow(std::size_t i) { return GetLE32(Entry(i) + 8); }
  void SetEntry(std::size_t i, std::uint32_t app, std::uint32_t mainWindow) {
    PutLE32(Entry(i), app);
    PutLE32(Entry(i) + 4, 0);
    PutLE32(Entry(i) + 8, mainWindow);
  }
  // A Count read from shared memory another process wrote is not trusted.
  std::size_t SafeCount() const {
    const std::int32_t c = Count();
    return c < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(c), kInstanceEntries);
  }
  void Remove(std::size_t i) {
    const std::size_t count = SafeCount();
    if (i >= count) return;
    for (std::size_t k = i; k + 1 < count; ++k) std::memcpy(Entry(k), Entry(k + 1), kInstanceRecordSize);
    std::memset(Entry(count - 1), 0, kInstanceRecordSize);
    SetCount(static_cast<std::int32_t>(count - 1));
  }
};

bool ProcessAlive(std::uint32_t pid) {
  if (pid == 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

struct Guard {
  std::string instanceName;
  int shmFd = -1;
  std::uint8_t* view = nullptr;
  std::uint32_t appHandle = 0;
  bool registered = false;
  bool atExitInstalled = false;
};

Guard& TheGuard() {
  static Guard g;
  return g;
}

// A holder keeps the lock for microseconds; one that takes longer than
// this is alive (a dead one's lock is gone) and the caller gives up.
constexpr int kLockTimeoutMs = 1000;

void ExitHandler() { UnregisterInstance(); }

}  // namespace

InstanceMapLock::InstanceMapLock(const std::string& instanceName, int timeoutMs) {
  const std::string name = "/" + InstanceMutexName(instanceName);
  const mode_t oldMask = ::umask(0);  // every local user shares the lock
  const int fd = ::shm_open(name.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
  ::umask(oldMask);
  if (fd < 0) return;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long waited =
        (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (waited >= timeoutMs) break;
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  ::close(fd);
}

InstanceMapLock::~InstanceMapLock() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
}

std::string InstanceMapName(const std::string& instanceName) { return "$RMapObj_" + instanceName; }
std::string InstanceMutexName(const std::string& instanceName) {
  return "$RSyncObj_" + InstanceMapName(instanceName);
}

bool RegisterInstance(std::uint32_t appHandle, const std::string& instanceName, bool allowMultiple,
                      int maxInstances) {
  Guard& g = TheGuard();
  if (g.registered) return true;
  maxInstances = std::clamp(maxInstances, 1, kMaxInstances);
  const std::string mapName = "/" + InstanceMapName(instanceName);

  // A holder that keeps the lock this long is alive: this start gives up.
  std::optional<InstanceMapLock> lock(std::in_place, instanceName, kLockTimeoutMs);
  if (!lock->Locked()) return false;
  bool mayRun = false;
  g.shmFd = ::shm_open(mapName.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
  if (g.shmFd >= 0) {
    ::fchmod(g.shmFd, 0666);
    struct stat st{};
    if (::fstat(g.shmFd, &st) == 0 && st.st_size < static_cast<off_t>(kInstanceMapSize))
      [[maybe_unused]] int r = ::ftruncate(g.shmFd, kInstanceMapSize);
    void* p = ::mmap(nullptr, kInstanceMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, g.shmFd, 0);
    if (p != MAP_FAILED) g.view = static_cast<std::uint8_t*>(p);
  }
  if (g.view != nullptr) {
    InstanceMap map{g.view};
    // Drop instances that died without unregistering.
    for (std::size_t i = map.SafeCount(); i-- > 0;)
      if (!ProcessAlive(map.AppHandle(i))) map.Remove(i);
    map.SetCount(static_cast<std::int32_t>(map.SafeCount()));
    const std::size_t count = map.SafeCount();
    if (count == 0) {
      // The first instance: a fresh map.
      std::memset(g.view, 0, kInstanceMapSize);
      map.SetMaxCount(maxInstances);
      map.SetCount(1);
      map.SetEntry(0, appHandle, 0);
      mayRun = true;
    } else if (allowMultiple) {
      const std::int32_t max = std::clamp(map.MaxCount(), 1, kMaxInstances);
      if (static_cast<std::int32_t>(count) < max) {
        map.SetEntry(count, appHandle, 0);
        map.SetCount(static_cast<std::int32_t>(count + 1));
        mayRun = true;
      }
    } else {
      // Bring the running instance's main window forward; the last one
      // takes the focus.
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t window = map.MainWindow(i);
        if (window != 0) platform::PostWindowMessage(window, WM_INSTANCE_RESTORE, i + 1 == count ? 1 : 0, 0);
      }
    }
  }
  lock.reset();

  if (!mayRun) {
    if (g.view != nullptr) ::munmap(g.view, kInstanceMapSize);
    if (g.shmFd >= 0) ::close(g.shmFd);
    g = Guard{};
    return false;
  }
  g.instanceName = instanceName;
  g.appHandle = appHandle;
  g.registered = true;
  if (!g.atExitInstalled) {
    std::atexit(ExitHandler);
    g.atExitInstalled = true;
  }
  return true;
}

void SetInstanceMainWindow(std::uint32_t mainWindowHandle) {
  Guard& g = TheGuard();
  if (!g.registered || g.view == nullptr) return;
  const InstanceMapLock lock(g.instanceName, kLockTimeoutMs);
  if (!lock.Locked()) return;
  InstanceMap map{g.view};
  for (std::size_t i = 0; i < map.SafeCount(); ++i)
    if (map.AppHandle(i) == g.appHandle) map.SetEntry(i, g.appHandle, mainWindowHandle);
}

void UnregisterInstance() {
  Guard& g = TheGuard();
  if (!g.registered) return;
  {
    // Without the lock the entry stays; the next start drops it, since
    // this process will have ended.
    const InstanceMapLock lock(g.instanceName, kLockTimeoutMs);
    InstanceMap map{g.view};
    for (std::size_t i = 0; lock.Locked() && i < map.SafeCount(); ++i) {
      if (map.AppHandle(i) == g.appHandle) {
        map.Remove(i);
        break;
      }
    }
  }
  ::munmap(g.view, kInstanceMapSize);
  ::close(g.shmFd);
  const bool atExit = g.atExitInstalled;
  g = Guard{};
  g.atExitInstalled = atExit;
}

}  // namespace mpu::app
