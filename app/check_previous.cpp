/*
 * Keeps a per-user, per-name record of running instances in a 260-byte file, guarded by an flock
 * on a second file; both files live in the tool's place. CheckInstance takes the lock, reads the
 * whole map with pread, drops dead entries and decides. It writes the map back only when this
 * start may run, then releases the lock, and the map's descriptor stays open in a process-wide
 * Guard. SetInstanceMainWindow and UnregisterInstance repeat the same lock, read, edit and write
 * cycle on that descriptor, so CheckInstance must have registered first. InstanceRestoreListener
 * is the receiving side of the restore messages that a refused start posts.
 */
#include "app/check_previous.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>

#include "ipc/ipc_place.h"
#include "platform/window_message.h"

namespace mpu::app {
namespace {

// Takes p[0] as the lowest byte, so the bytes 01 00 00 00 read as 1 whatever the host's byte
// order.
std::uint32_t GetLE32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
void PutLE32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The map seen field by field.
struct InstanceMap {
  // Points at a kInstanceMapSize buffer: two 4-byte header fields (max count, then count), then 21
  // records of 12 bytes, 8 + 21 × 12 = 260. It owns nothing.
  std::uint8_t* base;

  std::int32_t MaxCount() const { return static_cast<std::int32_t>(GetLE32(base)); }
  std::int32_t Count() const { return static_cast<std::int32_t>(GetLE32(base + 4)); }
  void SetMaxCount(std::int32_t v) { PutLE32(base, static_cast<std::uint32_t>(v)); }
  void SetCount(std::int32_t v) { PutLE32(base + 4, static_cast<std::uint32_t>(v)); }
  // Record i starts at byte 8 + 12·i; record 20, the last, spans bytes 248 to 259.
  std::uint8_t* Entry(std::size_t i) { return base + 8 + i * kInstanceRecordSize; }
  std::uint32_t AppHandle(std::size_t i) { return GetLE32(Entry(i)); }
  std::uint32_t MainWindow(std::size_t i) { return GetLE32(Entry(i) + 8); }
  // A record holds the process id at offset 0, a zero word at 4 and the main window handle at 8.
  void SetEntry(std::size_t i, std::uint32_t app, std::uint32_t mainWindow) {
    PutLE32(Entry(i), app);
    PutLE32(Entry(i) + 4, 0);
    PutLE32(Entry(i) + 8, mainWindow);
  }
  // A Count read from the file is not trusted.
  std::size_t SafeCount() const {
    const std::int32_t c = Count();
    // A stored count of -3 gives 0 and one of 50 gives 21, so loops over records stay inside the
    // buffer.
    return c < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(c), kInstanceEntries);
  }
  // Shifts the later records down by one, zeroes the freed last slot and stores the smaller count.
  // With count 3, Remove(0) moves records 1 and 2 to slots 0 and 1, clears slot 2 and stores 2. An
  // index at or past the clamped count changes nothing.
  void Remove(std::size_t i) {
    const std::size_t count = SafeCount();
    if (i >= count) return;
    for (std::size_t k = i; k + 1 < count; ++k) std::memcpy(Entry(k), Entry(k + 1), kInstanceRecordSize);
    std::memset(Entry(count - 1), 0, kInstanceRecordSize);
    SetCount(static_cast<std::int32_t>(count - 1));
  }
};

std::string ExecutableOf(const std::string& proc) {
  std::array<char, PATH_MAX> path{};
  // readlink adds no terminator, so exactly n bytes are taken as the path; a failure or an empty
  // link gives an empty string.
  const ssize_t n = ::readlink((proc + "/exe").c_str(), path.data(), path.size() - 1);
  std::string exe = n > 0 ? std::string(path.data(), static_cast<std::size_t>(n)) : std::string();
  // A program replaced on disk while it runs is still that program.
  constexpr std::string_view kDeleted = " (deleted)";
  if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
  return exe;
}

// The process lives and runs this program (a process id that was reused by
// another program is not an instance).
bool InstanceAlive(std::uint32_t pid) {
  // Id 0 would make kill address the caller's process group, and ids above INT_MAX do not fit
  // pid_t.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  // Signal 0 only probes whether the process exists. EPERM means it exists under another user, so
  // the check goes on to compare programs.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  const std::string own = ExecutableOf("/proc/self");
  const std::string other = ExecutableOf("/proc/" + std::to_string(pid));
  // An unreadable link on either side counts as alive; only two readable paths that differ rule
  // the entry out.
  return own.empty() || other.empty() || own == other;
}

// The guard's folder, made ready; nullopt with `why`.
std::optional<std::string> GuardPlace(std::string& why) {
  const std::string place = ipc::ServerPlace(false);
  if (!ipc::PreparePlace(place, std::nullopt, why)) return std::nullopt;
  return place;
}

// Opens a file of the guard (created 0600, never through a link) and checks
// it is this user's.
int OpenGuardFile(const std::string& path, std::string& why) {
  // O_NOFOLLOW makes the open fail when the last path part is a symbolic link; O_CREAT lets the
  // first start create the file.
  const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    why = "\"" + path + "\": " + std::strerror(errno);
    return -1;
  }
  struct stat st {};
  // A non-regular file, or one owned by another user, is refused and its descriptor closed.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    why = "\"" + path + "\" is not a file of this user";
    ::close(fd);
    return -1;
  }
  return fd;
}

bool ReadMap(int fd, std::array<std::uint8_t, kInstanceMapSize>& bytes) {
  bytes.fill(0);  // what a short file lacks reads as zero
  std::size_t done = 0;
  while (done < bytes.size()) {
    // pread works at explicit offsets, so every read starts at byte 0 wherever the descriptor's
    // position is; the same descriptor is read again in later calls. Interrupted reads are
    // retried, and end of file stops the loop with the rest of the buffer left zero.
    const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteMap(int fd, const std::array<std::uint8_t, kInstanceMapSize>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // A write that moves zero bytes counts as a failure, so the loop cannot spin.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Per-process state after a successful CheckInstance: the map descriptor kept open, the name, and
// the process id that keys this instance's record.
struct Guard {
  std::string instanceName;
  int mapFd = -1;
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

// Registered with atexit, so the record also goes at a normal exit; UnregisterInstance returns at
// once when nothing is registered.
void ExitHandler() { UnregisterInstance(); }

}  // namespace

std::string InstanceMapName(const std::string& instanceName) { return "$RMapObj_" + instanceName; }
std::string InstanceMutexName(const std::string& instanceName) {
  return "$RSyncObj_" + InstanceMapName(instanceName);
}
// Both files are named from instanceName inside ServerPlace(false), so different instance names
// use separate maps and separate locks.
std::string InstanceMapPath(const std::string& instanceName) {
  return ipc::NamePath(InstanceMapName(instanceName), ipc::ServerPlace(false));
}
std::string InstanceMutexPath(const std::string& instanceName) {
  return ipc::NamePath(InstanceMutexName(instanceName), ipc::ServerPlace(false));
}

// Polls a non-blocking flock every 1 ms instead of blocking, so the wait can end at timeoutMs. On
// success fd_ keeps the locked descriptor; otherwise why_ is set and the descriptor is closed.
InstanceMapLock::InstanceMapLock(const std::string& instanceName, int timeoutMs) {
  if (!GuardPlace(why_)) return;
  const int fd = OpenGuardFile(InstanceMutexPath(instanceName), why_);
  if (fd < 0) return;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return;
    }
    // EINTR is retried like EWOULDBLOCK; any other error ends the wait.
    if (errno != EWOULDBLOCK && errno != EINTR) {
      why_ = std::string("the lock cannot be taken: ") + std::strerror(errno);
      break;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole seconds and the nanosecond part are combined: from 5 s + 900 ms to 6 s + 100 ms gives
    // 1000 − 800 = 200 ms.
    const long long waited =
        (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (waited >= timeoutMs) {
      why_ = "another start of this user has held the lock for more than " + std::to_string(timeoutMs) + " ms";
      break;
    }
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  ::close(fd);
}

InstanceMapLock::~InstanceMapLock() {
  // A constructor that failed has already closed its descriptor, so only a held lock is released
  // and closed here.
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
}

TInstanceCheck CheckInstance(std::uint32_t appHandle, const std::string& instanceName, bool allowMultiple,
                             int maxInstances) {
  Guard& g = TheGuard();
  // A process that is already registered returns MayRun without touching the map, so a repeated
  // call adds no second record.
  if (g.registered) return {TInstanceStart::MayRun, {}};
  // 0 becomes 1 and 50 becomes kMaxInstances (20).
  maxInstances = std::clamp(maxInstances, 1, kMaxInstances);
  auto failed = [](const std::string& why) {
    return TInstanceCheck{TInstanceStart::Failed, "The single-instance guard cannot be used: " + why};
  };

  // A holder that keeps the lock this long is alive: this start gives up.
  std::optional<InstanceMapLock> lock(std::in_place, instanceName, kLockTimeoutMs);
  // Holding the lock in an optional lets lock.reset() release it before this function returns,
  // while the map descriptor stays open.
  if (!lock->Locked()) return failed(lock->Why());
  std::string why;
  const int fd = OpenGuardFile(InstanceMapPath(instanceName), why);
  if (fd < 0) return failed(why);
  std::array<std::uint8_t, kInstanceMapSize> bytes{};
  if (!ReadMap(fd, bytes)) {
    ::close(fd);
    return failed("the map cannot be read: " + std::string(std::strerror(errno)));
  }
  InstanceMap map{bytes.data()};
  // Drop instances that died without unregistering.
  for (std::size_t i = map.SafeCount(); i-- > 0;)
    if (!InstanceAlive(map.AppHandle(i))) map.Remove(i);
  // The loop above walks from the last index down, so the indices still to visit stay valid when
  // Remove shifts later records. The clamped count is then stored, replacing any out-of-range
  // value in the file.
  map.SetCount(static_cast<std::int32_t>(map.SafeCount()));
  const std::size_t count = map.SafeCount();
  TInstanceCheck result{TInstanceStart::MayRun, {}};
  // With no live record, the whole buffer is cleared, so leftovers past the count go too, and this
  // start's maxInstances becomes the limit that later starts read.
  if (count == 0) {
    // The first instance: a fresh map.
    bytes.fill(0);
    map.SetMaxCount(maxInstances);
    map.SetCount(1);
    map.SetEntry(0, appHandle, 0);
  } else if (allowMultiple) {
    // The limit stored by the first instance governs, not the caller's. With a stored 3, three
    // live records refuse this start; two append it at index 2.
    const std::int32_t max = std::clamp(map.MaxCount(), 1, kMaxInstances);
    if (static_cast<std::int32_t>(count) < max) {
      map.SetEntry(count, appHandle, 0);
      map.SetCount(static_cast<std::int32_t>(count + 1));
    } else {
      result = {TInstanceStart::OtherInstance, "The most instances allowed (" + std::to_string(max) + ") run already"};
    }
  } else {
    // Bring the running instance's main window forward; the last one
    // takes the focus.
    bool asked = false;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t window = map.MainWindow(i);
      // Only the last record's message carries wParam 1 (take the focus). asked becomes true if
      // any post returns true; records whose window is still 0 get no message.
      if (window != 0) asked |= platform::PostWindowMessage(window, WM_INSTANCE_RESTORE, i + 1 == count ? 1 : 0, 0);
    }
    result = {TInstanceStart::OtherInstance,
              "Another instance runs (process " + std::to_string(map.AppHandle(count - 1)) + ")" +
                  (asked ? "; its window was asked to come forward" : "; it has no window yet")};
  }
  // Only a MayRun result writes the map back. errno is saved before close can change it.
  if (result.Outcome == TInstanceStart::MayRun && !WriteMap(fd, bytes)) {
    const int error = errno;
    ::close(fd);
    return failed("the map cannot be written: " + std::string(std::strerror(error)));
  }
  // The lock is released here, before the descriptor is either closed or kept.
  lock.reset();

  if (result.Outcome != TInstanceStart::MayRun) {
    ::close(fd);
    return result;
  }
  // The descriptor stays open for SetInstanceMainWindow and UnregisterInstance, which rewrite the
  // map through it.
  g.mapFd = fd;
  g.instanceName = instanceName;
  g.appHandle = appHandle;
  g.registered = true;
  // atexit is called at most once per process; UnregisterInstance keeps this flag, so a later
  // registration does not add the handler again.
  if (!g.atExitInstalled) {
    std::atexit(ExitHandler);
    g.atExitInstalled = true;
  }
  return result;
}

bool RegisterInstance(std::uint32_t appHandle, const std::string& instanceName, bool allowMultiple,
                      int maxInstances) {
  // The same check, with the reason text dropped.
  return CheckInstance(appHandle, instanceName, allowMultiple, maxInstances).Outcome == TInstanceStart::MayRun;
}

// Sets the window handle in every record whose process id is this instance's. Without a
// registration, the lock or a readable map it does nothing.
void SetInstanceMainWindow(std::uint32_t mainWindowHandle) {
  Guard& g = TheGuard();
  if (!g.registered) return;
  const InstanceMapLock lock(g.instanceName, kLockTimeoutMs);
  if (!lock.Locked()) return;
  std::array<std::uint8_t, kInstanceMapSize> bytes{};
  if (!ReadMap(g.mapFd, bytes)) return;
  InstanceMap map{bytes.data()};
  for (std::size_t i = 0; i < map.SafeCount(); ++i)
    if (map.AppHandle(i) == g.appHandle) map.SetEntry(i, g.appHandle, mainWindowHandle);
  WriteMap(g.mapFd, bytes);
}

void UnregisterInstance() {
  Guard& g = TheGuard();
  if (!g.registered) return;
  {
    // Without the lock the entry stays; the next start drops it, since
    // this process will have ended.
    const InstanceMapLock lock(g.instanceName, kLockTimeoutMs);
    std::array<std::uint8_t, kInstanceMapSize> bytes{};
    // Only the first record with this process id is removed. The lock's scope ends before the
    // descriptor is closed.
    if (lock.Locked() && ReadMap(g.mapFd, bytes)) {
      InstanceMap map{bytes.data()};
      for (std::size_t i = 0; i < map.SafeCount(); ++i) {
        if (map.AppHandle(i) == g.appHandle) {
          map.Remove(i);
          WriteMap(g.mapFd, bytes);
          break;
        }
      }
    }
  }
  ::close(g.mapFd);
  // Everything but the atexit flag is reset, so registered becomes false and a second call,
  // including the one made at exit, returns at once.
  const bool atExit = g.atExitInstalled;
  g = Guard{};
  g.atExitInstalled = atExit;
}

// receiver_ is declared after restore_ and calls_, so it is built last and destroyed first; no
// message can reach them after they are gone.
InstanceRestoreListener::InstanceRestoreListener(std::uint32_t handle, std::function<void(bool)> restore,
                                                 std::chrono::milliseconds burst)
    : restore_(std::move(restore)),
      calls_(std::make_unique<platform::CoalescedCall>(
          [this] {
            // An empty restore function makes the coalesced call do nothing.
            if (restore_) restore_(focus_);
          },
          burst)),
      receiver_(std::make_unique<platform::WindowMessageReceiver>(
          handle, [this](std::uint32_t message, std::uint32_t wParam, std::uint32_t) {
            // Message numbers other than WM_INSTANCE_RESTORE are ignored.
            if (message != WM_INSTANCE_RESTORE) return;
            // focus_ holds the choice of the latest message, and the restore callback reads it
            // when the coalesced call runs.
            focus_ = wParam == 1;
            calls_->Request();
          })) {}

InstanceRestoreListener::~InstanceRestoreListener() = default;

// Delegates to the receiver.
bool InstanceRestoreListener::Listening() const { return receiver_->Listening(); }

}  // namespace mpu::app
