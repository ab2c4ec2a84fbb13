/*
 * Names, trims, saves and loads firmware images. SaveFirmwareImage writes into a uniquely named
 * file that CreateTempFile makes beside the target, flushes and closes it, then renames it over
 * the target, so the target is either the old file or the whole new one. LoadFirmwareImage checks
 * a limit against the opened file's size, then reads to end of file in 64 KiB chunks, checking the
 * limit again as bytes arrive.
 */
#include "device/firmware_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>

namespace mpu {

namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Loops because write(2) may take fewer bytes than asked; EINTR is retried, any other error
// returns false with errno set.
bool WriteAll(int fd, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Creates a new file next to `path` with a unique name, as open(2) creates
// files: mode 0666 less the umask (and a folder's default ACL), unlike
// mkstemp's 0600.
int CreateTempFile(const std::string& path, std::string& temp) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = path + ".";
    // Eight characters drawn from kChars; with O_EXCL a name that already exists fails with EEXIST
    // and a new one is tried, up to 100 times, while any other error returns -1 at once.
    for (int i = 0; i < 8; ++i) temp += kChars[random() % (sizeof kChars - 1)];
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

std::string DefaultFirmwareFileName(std::uint8_t firmwareId, unsigned major, unsigned minor, unsigned build) {
  const char* prefix = nullptr;
  if (firmwareId == 0x11) prefix = "XMOS";
  else if (firmwareId == 0x21) prefix = "ABMAIN";
  else return {};
  char name[96];
  // %3.3u pads the build to three digits: id 0x11 with 2, 3, 7 gives
  // "XMOS_FIRMWARE_V2_3_build_007", while build 1234 stays "1234".
  std::snprintf(name, sizeof name, "%s_FIRMWARE_V%u_%u_build_%3.3u", prefix, major, minor, build);
  return name;
}

bool FirmwareUploadIsSaved(std::uint8_t firmwareId) {
  return firmwareId == 0x11 || firmwareId == 0x21 || firmwareId == 0x31;
}

std::size_t StrippedFirmwareLength(std::span<const std::uint8_t> image) {
  std::size_t length = image.size();
  while (length > 0 && image[length - 1] == 0xFF) --length;
  return length;
}

bool SaveFirmwareImage(const std::string& path, std::span<const std::uint8_t> data, std::string& error) {
  // Keep the old file's permissions when there is one; a new file gets
  // what the user's umask allows.
  std::optional<mode_t> mode;
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) {
    if (S_ISDIR(old.st_mode)) {
      error = std::strerror(EISDIR);
      return false;
    }
    // 07777 keeps the setuid, setgid and sticky bits along with the permission bits.
    mode = old.st_mode & 07777;
  }
  std::string temp;
  Fd file;
  file.fd = CreateTempFile(path, temp);
  if (file.fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  // strerror runs before unlink, which may change errno, so `error` names the step that failed.
  auto fail = [&] {
    error = std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  };
  if (mode && ::fchmod(file.fd, *mode) != 0) return fail();
  if (!WriteAll(file.fd, data)) return fail();
  if (::fsync(file.fd) != 0) return fail();
  const int fd = file.fd;
  // Cleared before close so Fd's destructor cannot close the descriptor twice; close is checked
  // because it can report a write error.
  file.fd = -1;
  if (::close(fd) != 0) return fail();
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail();
  // Make the rename itself durable.
  Fd dir;
  dir.fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir.fd >= 0) ::fsync(dir.fd);
  error.clear();
  return true;
}

FirmwareImageLoad LoadFirmwareImage(const std::string& path, std::uint64_t maxSize) {
  FirmwareImageLoad load;
  Fd file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) {
    load.Result = FirmwareImageLoad::Status::OpenFailed;
    load.SystemError = errno;
    return load;
  }
  struct stat st {};
  // fstat on the open descriptor, not stat on the path, so the checks apply to the file actually
  // read.
  if (::fstat(file.fd, &st) != 0) {
    load.Result = FirmwareImageLoad::Status::OpenFailed;
    load.SystemError = errno;
    return load;
  }
  if (S_ISDIR(st.st_mode)) {
    load.Result = FirmwareImageLoad::Status::OpenFailed;
    load.SystemError = EISDIR;
    return load;
  }
  load.FileSize = static_cast<std::uint64_t>(st.st_size);
  if (load.FileSize > maxSize) {
    load.Result = FirmwareImageLoad::Status::TooLarge;
    return load;
  }
  // Read to the end rather than trusting the size: the file may be a pipe
  // or change while it is read.
  std::vector<std::uint8_t> data;
  data.reserve(static_cast<std::size_t>(load.FileSize));
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      load.Result = FirmwareImageLoad::Status::ReadFailed;
      load.SystemError = errno;
      return load;
    }
    if (n == 0) break;
    data.insert(data.end(), chunk, chunk + n);
    // Checked after each chunk: with maxSize 100000, the second 65536-byte chunk brings 131072
    // bytes, which become FileSize and end the load as TooLarge.
    if (data.size() > maxSize) {
      load.FileSize = data.size();
      load.Result = FirmwareImageLoad::Status::TooLarge;
      return load;
    }
  }
  load.FileSize = data.size();
  load.Result = data.empty() ? FirmwareImageLoad::Status::Empty : FirmwareImageLoad::Status::Ok;
  load.Data = std::move(data);
  return load;
}

}  // namespace mpu
