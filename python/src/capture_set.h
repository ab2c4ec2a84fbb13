// Captures of a unit's packets to pcapng files, several at once (a test's
// capture and one a script starts inside it): the device component's tap
// is switched on while any runs and drained every 10 ms into each file.
// Loop thread only.
#pragma once

#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/pcapng.h"
#include "device/frame_tap.h"

namespace mpu::py {

struct CaptureResult {
  std::string Path;
  std::uint64_t Written = 0;
  std::uint64_t Dropped = 0;  // packets the tap could not keep
  std::string Error;          // empty when every packet was written
};

class CaptureSet {
 public:
  static constexpr std::size_t kTapCapacity = 32768;
  static constexpr int kDrainIntervalMs = 10;

  explicit CaptureSet(std::shared_ptr<TFrameTap> tap);
  ~CaptureSet();

  // Creates the file and starts recording into it; 0 with `error` on failure.
  int Start(const std::string& path, std::string& error);
  // Writes what is pending, closes the file and says how it went.
  CaptureResult Stop(int id);
  void StopAll();
  void Drain();
  bool Running() const { return !FWriters.empty(); }

 private:
  struct Writer {
    int Id = 0;
    std::string Path;
    capture::TPcapngWriter File;
    std::uint64_t DroppedAtStart = 0;
    std::string Error;
  };

  std::shared_ptr<TFrameTap> FTap;
  std::vector<std::unique_ptr<Writer>> FWriters;
  QTimer FTimer;
  int FNextId = 1;
};

}  // namespace mpu::py
