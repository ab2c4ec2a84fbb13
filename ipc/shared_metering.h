// The shared metering memory of the IPC server and the window messages that
// tell its subscribers a new block is there.
//
// A POSIX shared memory object of 256 signed bytes (one per meter, half-dB
// steps), readable and writable by every local user (mode 0666 whatever the
// umask). 0x80 (-128) in every byte means that no meter data is available.
// Readers in other processes map it by name and read it without locking;
// the posted message says when a block is complete.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

  // Creates the object `name` ("/NAME"), or takes over one left behind,
  // sizes it, maps it and fills it with 0x80. 0 on success; -1 when the
  // object cannot be created or sized, -2 when it cannot be mapped (errno
  // tells why). Closes what it had first.
  int Open(const std::string& name);
  // Unmaps and, when it was opened here, removes the name (readers that
  // still map it keep their view).
  void Close();

  bool Mapped() const { return FView != nullptr; }
  const std::string& Name() const { return FName; }

  // Every byte 0x80.
  void Reset();
  // Copies the block to the start (at most 256 bytes); the rest keeps its
  // last value. Returns the bytes copied.
  std::size_t Write(std::span<const std::int8_t> block);
  // The mapped bytes; empty when not mapped.
  std::span<const std::int8_t> Data() const;

 private:
  std::string FName;
  int FFd = -1;
  std::int8_t* FView = nullptr;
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

  // False (errno set) when there is no such object or it is too small.
  bool Open(const std::string& name);
  void Close();
  bool Opened() const { return FView != nullptr; }
  // A copy of the 256 bytes as they are now; all -128 when not open.
  std::array<std::int8_t, kMeteringMapSize> Read() const;

 private:
  const std::int8_t* FView = nullptr;
};

}  // namespace mpu::ipc
