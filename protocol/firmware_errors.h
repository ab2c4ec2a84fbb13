// The error codes of firmware transfers and programming: what the unit
// answers in the ErrorId of a transfer or programming record, and what the
// host reports for an answer it refuses (an image that does not fit, blocks
// out of sequence). Each code with its text.
#pragma once

#include <cstdint>
#include <string_view>

namespace mpu {

enum class FirmwareErrorCode : std::uint8_t {
  None = 0x00,
  NotInitialized = 0x81,       // no transfer of that firmware and source runs
  UnsupportedFirmware = 0x82,
  UnsupportedLocation = 0x83,
  SourceBusy = 0x84,
  UnsupportedChecksum = 0x85,
  PointerAtStart = 0x86,
  PointerAtEnd = 0x87,         // a block asked for beyond the image
  ImageTooLarge = 0x88,
  DramSelfTest = 0x89,
  SourceNotValid = 0x90,       // also: an image the unit did not get whole
  TargetNotValid = 0x91,
  TargetNotReady = 0x92,
  FlashEraseFailed = 0x93,
  ProgramBlockFailed = 0x94,   // its text is followed by the block number
  SessionActive = 0x95,
};

constexpr std::uint8_t ToByte(FirmwareErrorCode code) { return static_cast<std::uint8_t>(code); }

// The text of a known code ("Firmware target not ready"); empty for None
// and for any value outside the table.
std::string_view FirmwareErrorCodeText(std::uint8_t code);
inline std::string_view FirmwareErrorCodeText(FirmwareErrorCode code) { return FirmwareErrorCodeText(ToByte(code)); }

}  // namespace mpu
