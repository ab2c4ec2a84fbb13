/*
 * Gives ManualResetEvent its state as a flag under a mutex, with a condition variable for Wait. A
 * pollable event mirrors the flag in an eventfd counter, which is 1 while set and 0 while reset,
 * so poll() sees POLLIN exactly while the event is set.
 */
#include "platform/sync_events.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace mpu::platform {

ManualResetEvent::ManualResetEvent(bool initiallySet, Kind kind) {
  if (kind == Kind::Pollable) {
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ < 0) throw std::system_error(errno, std::system_category(), "eventfd");
  }
  if (initiallySet) Set();
}

ManualResetEvent::~ManualResetEvent() {
  if (fd_ >= 0) ::close(fd_);
}

void ManualResetEvent::Set() {
  std::lock_guard lock(mutex_);
  // Returning early keeps the eventfd counter at 1 or less.
  if (set_) return;
  set_ = true;
  if (fd_ >= 0) {
    const std::uint64_t one = 1;
    // Cannot fail: the counter is 0 here and the fd is ours.
    [[maybe_unused]] const auto n = ::write(fd_, &one, sizeof one);
  }
  changed_.notify_all();
}

void ManualResetEvent::Reset() {
  std::lock_guard lock(mutex_);
  if (!set_) return;
  set_ = false;
  if (fd_ >= 0) {
    std::uint64_t value = 0;
    // One read resets the counter to 0, which clears POLLIN.
    [[maybe_unused]] const auto n = ::read(fd_, &value, sizeof value);
  }
}

bool ManualResetEvent::IsSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool ManualResetEvent::Wait(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Returns at once, with true, when the event is already set.
  return changed_.wait_for(lock, timeout, [this] { return set_; });
}

}  // namespace mpu::platform
