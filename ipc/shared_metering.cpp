/*
 * Sets up the metering file on the server side and reads it on the client side. The server creates
 * the file exclusively, keeps its own copy of the 256 bytes and writes it in full through the
 * descriptor, then posts WM_IPC_METERING to the subscriber windows. Readers check the file's type,
 * size and owner, map it read-only and copy from the mapping. Write, Reset and Data do nothing, or
 * return empty, until Open has set the descriptor.
 */
#include "ipc/shared_metering.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/window_message.h"

namespace mpu::ipc {

int TSharedMeteringMap::Open(const std::string& name, std::optional<gid_t> group) {
  // `name` is the file's path.
  Close();
  // Whoever holds the pipe owns this name: a file left by a server that
  // crashed is removed, never written through again.
  if (::unlink(name.c_str()) != 0 && errno != ENOENT) return -1;
  const mode_t mode = group ? 0640 : 0600;
  // With O_EXCL, creation fails if anything appeared at the name after the unlink. O_NOFOLLOW
  // keeps a symlink from being followed.
  const int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  // Saves errno from the failing call so that close and unlink cannot change what the caller sees.
  auto fail = [&] {
    const int error = errno;
    ::close(fd);
    ::unlink(name.c_str());
    errno = error;
    return -1;
  };
  if (group && ::fchown(fd, static_cast<uid_t>(-1), *group) != 0) return fail();
  // The mode asked for, whatever the umask made of it.
  if (::fchmod(fd, mode) != 0) return fail();
  // The new file holds 256 zero bytes until Reset fills them with -128.
  if (::ftruncate(fd, kMeteringMapSize) != 0) return fail();
  FName = name;
  FFd = fd;
  // Called only after FFd is set, because Reset returns early while FFd < 0.
  Reset();
  return 0;
}

void TSharedMeteringMap::Close() {
  if (FFd >= 0) {
    ::close(FFd);
    ::unlink(FName.c_str());
  }
  FFd = -1;
  FName.clear();
}

bool TSharedMeteringMap::WriteAll() {
  std::size_t done = 0;
  while (done < kMeteringMapSize) {
    // Retries short writes from where they stopped. EINTR retries the same call; 0 or any other
    // error gives false, which callers ignore.
    const ssize_t n = ::pwrite(FFd, FBytes.data() + done, kMeteringMapSize - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void TSharedMeteringMap::Reset() {
  if (FFd < 0) return;
  FBytes.fill(kMeteringNoData);
  WriteAll();
}

std::size_t TSharedMeteringMap::Write(std::span<const std::int8_t> block) {
  if (FFd < 0) return 0;
  // A 10-byte block replaces bytes 0 to 9 and returns 10. A 300-byte block is cut to 256.
  const std::size_t n = std::min(block.size(), kMeteringMapSize);
  std::memcpy(FBytes.data(), block.data(), n);
  // All 256 bytes: one call, and the object is whole again if it was cut.
  WriteAll();
  return n;
}

std::span<const std::int8_t> TSharedMeteringMap::Data() const {
  if (FFd < 0) return {};
  // Zeroes the buffer first, so a short read from a shrunk file leaves zeros in the tail rather
  // than bytes from an earlier read.
  FRead.fill(0);
  std::size_t done = 0;
  while (done < kMeteringMapSize) {
    const ssize_t n = ::pread(FFd, FRead.data() + done, kMeteringMapSize - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return FRead;
}

void PublishMeteringBlock(TSharedMeteringMap& map, std::span<const std::int8_t> block,
                          std::span<const std::uint32_t> handles) {
  if (!map.Mapped()) return;
  const std::size_t size = map.Write(block);
  // Handle 0 is nobody.
  if (std::find(handles.begin(), handles.end(), 0u) == handles.end()) {
    platform::PostWindowMessages(handles, WM_IPC_METERING, static_cast<std::uint32_t>(size), 0);
    return;
  }
  std::vector<std::uint32_t> windows;
  std::copy_if(handles.begin(), handles.end(), std::back_inserter(windows), [](std::uint32_t h) { return h != 0; });
  platform::PostWindowMessages(windows, WM_IPC_METERING, static_cast<std::uint32_t>(size), 0);
}

bool TSharedMeteringReader::Open(const std::string& path, std::optional<uid_t> server) {
  Close();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // The size is checked before mmap, so all 256 mapped bytes are backed by the file.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(kMeteringMapSize)) {
    ::close(fd);
    errno = EINVAL;
    return false;
  }
  // Meters of someone else than the server are not shown.
  if (st.st_uid != ::geteuid() && st.st_uid != 0 && (!server || st.st_uid != *server)) {
    ::close(fd);
    errno = EPERM;
    return false;
  }
  void* view = ::mmap(nullptr, kMeteringMapSize, PROT_READ, MAP_SHARED, fd, 0);
  // Saved before close, which may change errno.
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
