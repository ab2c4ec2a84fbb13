// The single-instance guard: a named lock (the mutex) and a 260-byte
// shared map of the running instances. A second start asks the first
// instance's main window to come forward and then gives up.
//
// Both are files of the tool's place (ipc/ipc_place.h: the user's runtime
// folder, else /tmp/aldrane-mpu-tool-<uid>), which only the tool's user can
// create in, so nobody else can hold the lock, write the map or cut it.
// The lock is an flock(2) on the lock file: the kernel releases it when its
// holder's process ends, so a holder that died never blocks, and a live
// holder is never overruled (a start that cannot get the lock within a
// second gives up, saying why). The map is read and written through the
// descriptor under the lock, never mapped, so a file that was cut cannot
// fault the program. Entries of processes that died, or whose process id
// now belongs to another program, are dropped, so an instance that crashed
// never blocks the next start.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace mpu::platform {
class CoalescedCall;
class WindowMessageReceiver;
}  // namespace mpu::platform

namespace mpu::app {

// Layout of the shared map (little-endian).
inline constexpr std::size_t kInstanceMapSize = 260;
inline constexpr int kMaxInstances = 20;
inline constexpr std::size_t kInstanceRecordSize = 12;
inline constexpr std::size_t kInstanceEntries = 21;

// Window message asking a main window to come forward: wParam 1 = also
// take the focus, 0 = only raise it.
inline constexpr std::uint32_t WM_INSTANCE_RESTORE = 0x400 + 100;

// Object names for an instance name, and the files they are.
std::string InstanceMapName(const std::string& instanceName);   // "$RMapObj_" + name
std::string InstanceMutexName(const std::string& instanceName); // "$RSyncObj_" + map name
std::string InstanceMapPath(const std::string& instanceName);
std::string InstanceMutexPath(const std::string& instanceName);

// What a start found.
enum class TInstanceStart {
  MayRun,         // registered: this instance runs
  OtherInstance,  // another instance runs (and was asked to come forward)
  Failed,         // the guard could not be used: Why says why
};
struct TInstanceCheck {
  TInstanceStart Outcome = TInstanceStart::Failed;
  std::string Why;  // one line for the user; empty for MayRun
};

// Registers this instance unless the rules forbid it. `appHandle`
// identifies this process in the map (the process id). Call once.
TInstanceCheck CheckInstance(std::uint32_t appHandle, const std::string& instanceName, bool allowMultiple,
                             int maxInstances);
// True when this instance may run (CheckInstance's MayRun).
bool RegisterInstance(std::uint32_t appHandle, const std::string& instanceName, bool allowMultiple,
                      int maxInstances);
// Records this instance's main window handle (0 until set).
void SetInstanceMainWindow(std::uint32_t mainWindowHandle);
// Removes this instance from the map; also done at process exit.
void UnregisterInstance();

// The lock around the map, as the calls above take it (waiting at most
// `timeoutMs`); held until destroyed or the process ends.
class InstanceMapLock {
 public:
  InstanceMapLock(const std::string& instanceName, int timeoutMs);
  ~InstanceMapLock();
  InstanceMapLock(const InstanceMapLock&) = delete;
  InstanceMapLock& operator=(const InstanceMapLock&) = delete;
  bool Locked() const { return fd_ >= 0; }
  // Why the lock was not had (empty when it was).
  const std::string& Why() const { return why_; }

 private:
  int fd_ = -1;
  std::string why_;
};

// The first instance's side: takes WM_INSTANCE_RESTORE posted to its
// window handle by later starts of the same user (messages of other users
// are dropped) and calls `restore(focus)` once per burst: a flood of them
// raises the window once.
class InstanceRestoreListener {
 public:
  static constexpr std::chrono::milliseconds kBurst{250};

  InstanceRestoreListener(std::uint32_t handle, std::function<void(bool focus)> restore,
                          std::chrono::milliseconds burst = kBurst);
  ~InstanceRestoreListener();
  bool Listening() const;
  const platform::WindowMessageReceiver& Receiver() const { return *receiver_; }
  const platform::CoalescedCall& Calls() const { return *calls_; }

 private:
  std::function<void(bool)> restore_;
  bool focus_ = false;
  std::unique_ptr<platform::CoalescedCall> calls_;
  std::unique_ptr<platform::WindowMessageReceiver> receiver_;
};

}  // namespace mpu::app
