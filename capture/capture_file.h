// Captures of the unit's pipes as files: a frame store saved as pcapng, and
// a capture file (the tool's own or one taken with usbmon) loaded into a
// frame store with only the unit's packets.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "capture/frame_store.h"
#include "capture/pcapng.h"

namespace mpu::capture {

// The usbmon event of a stored packet, and back.
UsbPacket ToUsbPacket(const StoredFrame& frame, std::span<const std::uint8_t> bytes);
// Whether a usbmon event is one of the unit's packets worth keeping: a
// bulk transfer on one of its four pipes that carries bytes (an OUT
// submission, an IN completion) or reports a failed OUT transfer.
bool IsUnitPacket(const UsbPacket& packet);
StoredFrame ToStoredFrame(const UsbPacket& packet);

struct LoadResult {
  bool Ok = true;
  std::string Error;             // the file's damage; the packets before it were loaded
  std::uint64_t Loaded = 0;      // packets added to the store
  std::uint64_t Ignored = 0;     // usbmon events that are not the unit's packets
  std::uint64_t OtherDevices = 0;  // the unit's pipes, but on another device
  std::uint16_t Bus = 0;         // the device kept
  std::uint8_t Device = 0;
};

// Loads a capture into `store` (appending). When the file holds bulk
// traffic of several devices on the unit's pipe numbers, the unit's is
// kept: the device that sent a firmware-information answer with the unit's
// signature, else the one with the most such packets.
LoadResult LoadCapture(const std::string& path, TFrameStore& store);
LoadResult LoadCaptureBytes(std::span<const std::uint8_t> bytes, TFrameStore& store);

// Saves the packets [begin, end) of `store` (those for which `keep` holds,
// when given) as pcapng.
bool SaveCapture(const std::string& path, const TFrameStore& store, std::uint64_t begin, std::uint64_t end,
                 std::string& error, const std::function<bool(std::uint64_t)>& keep = {});

}  // namespace mpu::capture
