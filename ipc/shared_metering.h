// The shared metering memory of the IPC server and the window messages that
// tell its subscribers a new block is there.
//
// A file of 256 signed bytes (one per meter, half-dB steps) beside the
// server's pipe, in the tool's place (ipc_place.h), which only the tool's
// user can create in: nobody else can make it first. Only the server
// writes it: mode 0600, or 0640 owned by the group the server lets in. 0x80 (-128) in every byte
// means that no meter data is available. Readers in other processes map it
// and read it without locking; the posted message says when a block is
// complete.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace mpu::ipc {

inline constexpr std::size_t kMeteringMapSize = 256;
inline constexpr std::int8_t kMeteringNoData = -128;

// Window messages posted to clients (WM_USER + 250 .. 252).
inline constexpr std::uint32_t WM_IPC_METERING = 0x400 + 250;
inline constexpr std::uint32_t WM_IPC_MENU_KEY = 0x400 + 251;
inline constexpr std::uint32_t WM_IPC_PREVIEW_KEY = 0x400 + 252;

class TSharedMeteringMap {
 public:
  TSharedMeteringMap() = default;
  ~TSharedMeteringMap() { Close(); }
  TSharedMeteringMap(const TSharedMeteringMap&) = delete;
  TSharedMeteringMap& operator=(const TSharedMeteringMap&) = delete;

  // Creates the file `path` afresh (a file left behind by a server of this
  // user is removed first, so that readers still mapping it keep their
  // view and nobody keeps a descriptor that can write the new one), sizes
  // it and fills it with 0x80. Mode 0600, or 0640 owned by `group`. 0 on
  // success; -1 when the file cannot be created, sized or given to the
  // group, errno telling why. Closes what it had first.
  int Open(const std::string& path, std::optional<gid_t> group = std::nullopt);
  // Removes the file when it was opened here (readers that still map it
  // keep their view).
  void Close();

  bool Mapped() const { return FFd >= 0; }
  const std::string& Path() const { return FName; }

  // Every byte 0x80.
  void Reset();
  // Copies the block to the start (at most 256 bytes); the rest keeps its
  // last value. Returns the bytes copied. Written through the descriptor,
  // never a mapping: an object someone shrank is grown back to 256 bytes,
  // and the server cannot fault on it.
  std::size_t Write(std::span<const std::int8_t> block);
  // The 256 bytes as the object holds them now; empty when not open.
  std::span<const std::int8_t> Data() const;

 private:
  bool WriteAll();

  std::string FName;
  int FFd = -1;
  std::array<std::int8_t, kMeteringMapSize> FBytes{};  // what the server last wrote
  mutable std::array<std::int8_t, kMeteringMapSize> FRead{};
};

// One metering block to the subscribers: the copy into the map (when
// mapped), then WM_IPC_METERING (wParam = block size, lParam 0) posted to
// every handle that is not 0, in order.
void PublishMeteringBlock(TSharedMeteringMap& map, std::span<const std::int8_t> block,
                          std::span<const std::uint32_t> handles);

// A reader's view of the map: opened read-only by name.
class TSharedMeteringReader {
 public:
  TSharedMeteringReader() = default;
  ~TSharedMeteringReader() { Close(); }
  TSharedMeteringReader(const TSharedMeteringReader&) = delete;
  TSharedMeteringReader& operator=(const TSharedMeteringReader&) = delete;

  // The file at `path`. False (errno set) when there is no such file, it is
  // too small, or (EPERM) it belongs to neither this user, root, nor
  // `server` (the server's user, as its pipe told).
  bool Open(const std::string& path, std::optional<uid_t> server = std::nullopt);
  void Close();
  bool Opened() const { return FView != nullptr; }
  // A copy of the 256 bytes as they are now; all -128 when not open.
  std::array<std::int8_t, kMeteringMapSize> Read() const;

 private:
  const std::int8_t* FView = nullptr;
};

}  // namespace mpu::ipc
