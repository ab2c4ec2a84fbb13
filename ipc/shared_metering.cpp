#include "ipc/shared_metering.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/window_message.h"

namespace mpu::ipc {

int TSharedMeteringMap::Open(const std::string& name) {
  Close();
  const int fd = ::shm_open(name.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  // Every local process may open it, whatever the umask made of the mode;
  // an object left by a crashed server is taken over.
  ::fchmod(fd, 0666);
  if (::ftruncate(fd, kMeteringMapSize) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  void* view = ::mmap(nullptr, kMeteringMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) {
    const int error = errno;
    ::close(fd);
    ::shm_unlink(name.c_str());
    errno = error;
    return -2;
  }
  FName = name;
  FFd = fd;
  FView = static_cast<std::int8_t*>(view);
  Reset();
  return 0;
}

void TSharedMeteringMap::Close() {
  if (FView != nullptr) ::munmap(FView, kMeteringMapSize);
  FView = nullptr;
  if (FFd >= 0) {
    ::close(FFd);
    ::shm_unlink(FName.c_str());
  }
  FFd = -1;
  FName.clear();
}

void TSharedMeteringMap::Reset() {
  if (FView != nullptr) std::memset(FView, 0x80, kMeteringMapSize);
}

std::size_t TSharedMeteringMap::Write(std::span<const std::int8_t> block) {
  if (FView == nullptr) return 0;
  const std::size_t n = std::min(block.size(), kMeteringMapSize);
  std::memcpy(FView, block.data(), n);
  return n;
}

std::span<const std::int8_t> TSharedMeteringMap::Data() const {
  if (FView == nullptr) return {};
  return {FView, kMeteringMapSize};
}

void PublishMeteringBlock(TSharedMeteringMap& map, std::span<const std::int8_t> block,
                          std::span<const std::uint32_t> handles) {
  if (!map.Mapped()) return;
  const std::size_t size = map.Write(block);
  for (const std::uint32_t handle : handles)
    if (handle != 0)
      platform::PostWindowMessage(handle, WM_IPC_METERING, static_cast<std::uint32_t>(size), 0);
}

bool TSharedMeteringReader::Open(const std::string& name) {
  Close();
  const int fd = ::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kMeteringMapSize)) {
    ::close(fd);
    errno = EINVAL;
    return false;
  }
  void* view = ::mmap(nullptr, kMeteringMapSize, PROT_READ, MAP_SHARED, fd, 0);
  const int error = errno;
  ::close(fd);  // the mapping stays valid
  if (view == MAP_FAILED) {
    errno = error;
    return false;
  }
  FView = static_cast<const std::int8_t*>(view);
  return true;
}

void TSharedMeteringReader::Close() {
  if (FView != nullptr) ::munmap(const_cast<std::int8_t*>(FView), kMeteringMapSize);
  FView = nullptr;
}

std::array<std::int8_t, kMeteringMapSize> TSharedMeteringReader::Read() const {
  std::array<std::int8_t, kMeteringMapSize> out;
  if (FView == nullptr)
    out.fill(kMeteringNoData);
  else
    std::memcpy(out.data(), FView, kMeteringMapSize);
  return out;
}

}  // namespace mpu::ipc
