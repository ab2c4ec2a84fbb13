/*
 * Maps a firmware error byte to its fixed English text through a constant table of the known
 * codes, which the one lookup function searches in order. The None code has no entry, so it and
 * every byte outside the table yield an empty view.
 */
#include "protocol/firmware_errors.h"

#include <array>
#include <utility>

namespace mpu {
namespace {

// The codes are not contiguous (nothing lies between DramSelfTest and SourceNotValid), so a table
// of pairs searched linearly stands in for an index by code.
constexpr std::array<std::pair<FirmwareErrorCode, std::string_view>, 15> kTexts = {{
    {FirmwareErrorCode::NotInitialized, "Transfer process not initialized"},
    {FirmwareErrorCode::UnsupportedFirmware, "Unsupported firmware type"},
    {FirmwareErrorCode::UnsupportedLocation, "Unsupported/unavailable firmware location"},
    {FirmwareErrorCode::SourceBusy, "Firmware source currently busy"},
    {FirmwareErrorCode::UnsupportedChecksum, "Unsupported checksum type"},
    {FirmwareErrorCode::PointerAtStart, "Transfer pointer at beginning of firmware image"},
    {FirmwareErrorCode::PointerAtEnd, "Transfer pointer at end of firmware image"},
    {FirmwareErrorCode::ImageTooLarge, "Firmware image size exceeds upper limit"},
    {FirmwareErrorCode::DramSelfTest, "DRAM self test failure"},
    {FirmwareErrorCode::SourceNotValid, "Firmware source not valid"},
    {FirmwareErrorCode::TargetNotValid, "Firmware target not valid"},
    {FirmwareErrorCode::TargetNotReady, "Firmware target not ready"},
    {FirmwareErrorCode::FlashEraseFailed, "Flash ROM erase failure"},
    {FirmwareErrorCode::ProgramBlockFailed, "Firmware program error in block #: "},
    {FirmwareErrorCode::SessionActive, "Cannot update firmware while session is active"},
}};

}  // namespace

std::string_view FirmwareErrorCodeText(std::uint8_t code) {
  // Each byte is compared with the enum's byte value: 0x92 finds "Firmware target not ready",
  // while 0x8A finds nothing and falls through to the empty view.
  for (const auto& [c, text] : kTexts)
    if (ToByte(c) == code) return text;
  return {};
}

}  // namespace mpu
