// Firmware image files: the default names of uploaded images, the optional
// removal of trailing erased-flash bytes (0xFF), saving without ever losing
// the file that was there, and loading an image to download. Used by the
// window's Firmware page and by the command-line tool.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mpu {

// "XMOS_FIRMWARE_V%d_%d_build_%3.3d" for firmware 17 (0x11),
// "ABMAIN_FIRMWARE_V%d_%d_build_%3.3d" for 33 (0x21), without extension;
// empty for every other firmware id.
std::string DefaultFirmwareFileName(std::uint8_t firmwareId, unsigned major, unsigned minor, unsigned build);

// Whether an upload of this firmware id is saved at all, and whether its
// trailing 0xFF bytes are removed when the page offers no choice: 17 and
// 33 are saved (the strip choice is the user's), 49 is saved stripped, any
// other id is not saved.
bool FirmwareUploadIsSaved(std::uint8_t firmwareId);

// The length of `image` without its trailing 0xFF bytes (0 for an image of
// only 0xFF bytes).
std::size_t StrippedFirmwareLength(std::span<const std::uint8_t> image);

// Writes `data` to `path` so that the old file is never lost: the bytes go
// to a new file beside it, which is flushed to disk and then renamed over
// the old one. On failure nothing at `path` changes, the temporary file is
// removed and `error` holds the reason ("Permission denied", ...).
bool SaveFirmwareImage(const std::string& path, std::span<const std::uint8_t> data, std::string& error);

// The result of reading an image file to download.
struct FirmwareImageLoad {
  enum class Status {
    Ok,
    OpenFailed,  // the file could not be opened; `SystemError` holds errno
    Empty,       // the file holds no bytes
    TooLarge,    // the file is larger than the limit given; nothing was read
    ReadFailed,  // reading stopped with an error; `SystemError` holds errno
  };
  Status Result = Status::OpenFailed;
  int SystemError = 0;
  std::uint64_t FileSize = 0;
  std::vector<std::uint8_t> Data;
};

// Reads the whole file at `path`; files above `maxSize` bytes are refused
// before anything is read.
FirmwareImageLoad LoadFirmwareImage(const std::string& path, std::uint64_t maxSize);

}  // namespace mpu
