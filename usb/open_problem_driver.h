// The part every backend shares: the record of its last failed open (the
// text that says what to do, and the errno value), read through
// LastOpenProblem and LastOpenError. An open on one thread may be explained
// on another, so the record is kept behind a mutex.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "usb/usb_driver.h"

namespace mpu::usb {

class OpenProblemDriver : public UsbDriver {
 public:
  std::string LastOpenProblem() const override {
    std::lock_guard lock(openProblemMutex_);
    return lastOpenProblem_;
  }
  std::uint32_t LastOpenError() const override {
    std::lock_guard lock(openProblemMutex_);
    return lastOpenError_;
  }

 protected:
  // Every Open ends with this: empty and 0 after a success.
  void SetOpenProblem(std::string text, std::uint32_t error = 0) {
    std::lock_guard lock(openProblemMutex_);
    lastOpenProblem_ = std::move(text);
    lastOpenError_ = error;
  }

 private:
  mutable std::mutex openProblemMutex_;
  std::string lastOpenProblem_;
  std::uint32_t lastOpenError_ = 0;
};

}  // namespace mpu::usb
