// --trace FILE: every packet on the unit's pipes while a command runs,
// written to a pcapng file. The recorder switches on the device
// component's capture tap before the unit is opened (so the handshake is
// in the file) and drains it from the event loop; it may outlive the
// component, whose tap it keeps.
#pragma once

#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>

#include "capture/pcapng.h"
#include "device/frame_tap.h"

namespace mpu {
class TAldraneMPU;
}

namespace mpu::cli {

class TTraceRecorder {
 public:
  // Ring slots of the tap while tracing: room for a firmware transfer's
  // packets between two drains.
  static constexpr std::size_t kTapCapacity = 32768;
  static constexpr int kDrainIntervalMs = 10;

  explicit TTraceRecorder(std::string path) : FPath(std::move(path)) {}
  ~TTraceRecorder();

  // Creates the file; false with the reason in Error().
  bool Open();
  // Records the packets of `mpu` from now on.
  void Attach(TAldraneMPU& mpu);
  // Writes what the tap holds.
  void Drain();
  // Drains, stops the tap and closes the file; false when the file could
  // not be written.
  bool Finish();

  const std::string& Path() const { return FPath; }
  const std::string& Error() const { return FError; }
  std::uint64_t Written() const { return FWriter.Written(); }
  std::uint64_t Dropped() const;

 private:
  std::string FPath;
  std::string FError;
  capture::TPcapngWriter FWriter;
  std::shared_ptr<TFrameTap> FTap;
  std::uint64_t FDroppedBefore = 0;
  std::uint64_t FDropped = 0;
  QTimer FTimer;
};

}  // namespace mpu::cli
