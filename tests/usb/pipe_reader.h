// Reads one IN pipe of a USB device on its own thread into a queue, as
// the device component's readers do; tests take the packets with a bound.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "usb/usb_driver.h"

namespace mpu::usb {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr auto kWait = 5s;  // bound of every wait for something that must come

// Reads one IN pipe on its own thread into a queue, as the device
// component's readers do.
class PipeReader {
 public:
  PipeReader(UsbDevice& device, std::uint8_t pipe) : device_(device), pipe_(pipe) {
    thread_ = std::thread([this] { Run(); });
  }
  ~PipeReader() { Stop(); }

  void Stop() {
    stop_ = true;
    std::unique_lock lock(mutex_);
    while (!done_) {  // an abort may come before the read starts: repeat it
      device_.AbortPipe(pipe_);
      changed_.wait_for(lock, 2ms);
    }
    lock.unlock();
    if (thread_.joinable()) thread_.join();
  }

  // The next packet, or nullopt when none came within the bound.
  std::optional<Bytes> Next(std::chrono::milliseconds bound = kWait) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, bound, [this] { return !packets_.empty(); })) return std::nullopt;
    Bytes p = std::move(packets_.front());
    packets_.pop_front();
    return p;
  }

  // The next packet whose first byte is `type`; others are skipped.
  std::optional<Bytes> NextOfType(std::uint8_t type, std::chrono::milliseconds bound = kWait) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      std::optional<Bytes> p = Next(left);
      if (!p || (!p->empty() && (*p)[0] == type)) return p;
    }
  }

  // The error that ended the reader, once it ended.
  std::optional<std::uint32_t> WaitError(std::chrono::milliseconds bound = kWait) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, bound, [this] { return done_; });
    return error_;
  }

 private:
  void Run() {
    Bytes buffer(512);
    for (;;) {
      const TransferResult r = device_.ReadPipe(pipe_, buffer);
      if (stop_) break;
      if (!r.Ok) {
        std::lock_guard lock(mutex_);
        error_ = r.ErrorCode;
        break;
      }
      std::lock_guard lock(mutex_);
      packets_.emplace_back(buffer.begin(), buffer.begin() + static_cast<long>(r.Transferred));
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }

  UsbDevice& device_;
  const std::uint8_t pipe_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Bytes> packets_;
  std::optional<std::uint32_t> error_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace mpu::usb
