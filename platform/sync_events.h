// The events threads wait on: an auto-reset event, which releases one
// waiter and resets itself, and a manual-reset event, which stays signalled
// from Set until Reset and can also be waited for in poll().
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace mpu::platform {

// Set() releases one waiter (or the next Wait() if nobody waits); a
// successful Wait() resets it.
class AutoResetEvent {
 public:
  explicit AutoResetEvent(bool initiallySet = false) : set_(initiallySet) {}

  void Set() {
    {
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    cv_.notify_one();
  }

  void Reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
  }

  // Waits until set, then resets.
  void Wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return set_; });
    set_ = false;
  }

  // Waits at most `timeout`; true (and reset) when it was set.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return set_; })) return false;
    set_ = false;
    return true;
  }

  bool IsSet() const {
    std::lock_guard lock(mutex_);
    return set_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool set_;
};

// Stays signalled from Set until Reset. A pollable event also owns an
// eventfd that is readable exactly while the event is signalled, so a
// thread can wait for it together with sockets in poll().
class ManualResetEvent {
 public:
  enum class Kind { Plain, Pollable };

  // Throws std::system_error when the eventfd cannot be created.
  explicit ManualResetEvent(bool initiallySet = false, Kind kind = Kind::Plain);
  ~ManualResetEvent();
  ManualResetEvent(const ManualResetEvent&) = delete;
  ManualResetEvent& operator=(const ManualResetEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // Waits until signalled or the time-out has passed; true when signalled.
  bool Wait(std::chrono::milliseconds timeout) const;
  // The eventfd of a pollable event (POLLIN while signalled), else -1.
  int Fd() const { return fd_; }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool set_ = false;
  int fd_ = -1;
};

}  // namespace mpu::platform
