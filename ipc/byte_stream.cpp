/*
 * Implements the two byte streams. The base class supplies clamped seeking and a read-everything
 * loop over the virtual Read. The memory stream grows one zero-filled block by a fixed policy. The
 * temporary-file stream uses positional pread/pwrite, plus a growing shared mapping for appending
 * in place that is filled and then reported through Appended. Both keep FPosition at or below
 * their size, which their Read methods rely on.
 */
#include "ipc/byte_stream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>

namespace mpu::ipc {

void TByteStream::Seek(std::uint64_t position) {
  FPosition = std::min(position, Size());
}

std::vector<std::uint8_t> TByteStream::ReadAll() {
  Seek(0);
  const std::uint64_t size = Size();
  // Sizes beyond size_t cannot be held in one vector, so they are reported as an allocation
  // failure.
  if (size > std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
  std::vector<std::uint8_t> all(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < all.size()) {
    const std::size_t n = Read(std::span(all).subspan(done));
    // A zero-byte read ends the loop early; the result is then cut to the bytes actually read.
    if (n == 0) break;
    done += n;
  }
  all.resize(done);
  return all;
}

// ---------------------------------------------------------------------------

std::size_t TFastMemStream::GrownCapacity(std::size_t request) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  // Example: a request of 1,000 grows to 66,535 bytes; a request of 100,000 grows by a quarter to
  // 125,000.
  if (request <= kSmallGrowth) return request + kSmallGrowth;
  if (request > kMax - request / 4) throw std::bad_alloc();
  return request + request / 4;
}

void TFastMemStream::SetCapacity(std::size_t capacity) {
  if (capacity == 0) {
    FBlock.reset();
    FCapacity = 0;
    FSize = 0;
    FPosition = 0;
    return;
  }
  if (capacity <= FCapacity) return;
  const std::size_t grown = GrownCapacity(capacity);
  // Only the FSize live bytes are copied; the rest of the new block stays zero.
  auto block = std::make_unique<std::uint8_t[]>(grown);  // zero-filled
  if (FSize != 0) std::memcpy(block.get(), FBlock.get(), FSize);
  FBlock = std::move(block);
  FCapacity = grown;
}

void TFastMemStream::SetSize(std::size_t size) {
  if (size == 0) {
    SetCapacity(0);
    return;
  }
  SetCapacity(size);
  // Explicit zeroing is needed because a block kept by Truncate can still hold bytes of an earlier
  // message beyond FSize.
  if (size > FSize) std::memset(FBlock.get() + FSize, 0, size - FSize);
  FSize = size;
  FPosition = std::min<std::uint64_t>(FPosition, FSize);
}

void TFastMemStream::Truncate() {
  FSize = 0;
  FPosition = 0;
}

void TFastMemStream::SetFilledSize(std::size_t size) {
  FSize = std::min(size, FCapacity);
  FPosition = 0;
}

void TFastMemStream::Clear() {
  SetCapacity(0);
}

std::size_t TFastMemStream::Read(std::span<std::uint8_t> out) {
  const std::size_t pos = static_cast<std::size_t>(FPosition);
  // FPosition never exceeds FSize here, so the subtraction cannot wrap.
  const std::size_t n = std::min(out.size(), FSize - pos);
  if (n != 0) std::memcpy(out.data(), FBlock.get() + pos, n);
  FPosition += n;
  return n;
}

void TFastMemStream::Write(std::span<const std::uint8_t> in) {
  if (in.empty()) return;
  const std::size_t pos = static_cast<std::size_t>(FPosition);
  if (in.size() > std::numeric_limits<std::size_t>::max() - pos) throw std::bad_alloc();
  const std::size_t end = pos + in.size();
  // pos is at most FSize, so a write never leaves a gap: an end beyond FSize extends the stream by
  // exactly the bytes written.
  if (end > FSize) {
    SetCapacity(end);
    FSize = end;
  }
  std::memcpy(FBlock.get() + pos, in.data(), in.size());
  FPosition = end;
}

// ---------------------------------------------------------------------------

std::string TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp");
}

std::unique_ptr<TTempFileStream> TTempFileStream::Create() {
  return CreateIn(TempDirectory());
}

std::unique_ptr<TTempFileStream> TTempFileStream::CreateIn(const std::string& directory) {
  // O_TMPFILE opens the directory itself and yields an unnamed file with mode 0600; on failure the
  // errno from open is left for the caller.
  TUniqueFd fd(
      ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (!fd) return nullptr;
  return std::make_unique<TTempFileStream>(std::move(fd));
}

std::size_t TTempFileStream::Read(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size() && FPosition < FSize) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, FSize - FPosition));
    // pread reads at FPosition without moving the descriptor's own offset; interrupted calls are
    // retried and short reads continue the loop.
    const ssize_t n = ::pread(FFd.Get(), out.data() + done, want, static_cast<off_t>(FPosition));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::system_category(), "pread");
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    FPosition += static_cast<std::uint64_t>(n);
  }
  return done;
}

void TTempFileStream::Write(std::span<const std::uint8_t> in) {
  std::size_t done = 0;
  while (done < in.size()) {
    const ssize_t n =
        ::pwrite(FFd.Get(), in.data() + done, in.size() - done, static_cast<off_t>(FPosition));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::system_category(), "pwrite");
    done += static_cast<std::size_t>(n);
    FPosition += static_cast<std::uint64_t>(n);
    FSize = std::max(FSize, FPosition);
    FFileSize = std::max(FFileSize, FSize);
  }
}

TTempFileStream::~TTempFileStream() { Unmap(); }

void TTempFileStream::Unmap() {
  if (FMap != nullptr) ::munmap(FMap, FMapSize);
  FMap = nullptr;
  FMapSize = 0;
}

std::span<std::uint8_t> TTempFileStream::AppendRoom(std::size_t n) {
  constexpr std::size_t kFirstMap = 1u << 20;
  if (n > std::numeric_limits<std::size_t>::max() / 2 - FSize) return {};
  const std::size_t need = static_cast<std::size_t>(FSize) + n;
  if (need > FMapSize) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Example with 4,096-byte pages: the first call for 10 bytes maps 1 MiB; later the mapping at
    // least doubles, rounded up to whole pages.
    std::size_t size = std::max({need, 2 * FMapSize, kFirstMap});
    size = (size + page - 1) / page * page;
    // Blocks reserved, not just a length: a write through the mapping into
    // a hole would fault (SIGBUS) when the disk is full.
    if (::fallocate(FFd.Get(), 0, 0, static_cast<off_t>(size)) != 0) return {};
    void* map = FMap == nullptr ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, FFd.Get(), 0)
                                : ::mremap(FMap, FMapSize, size, MREMAP_MAYMOVE);
    if (map == MAP_FAILED) return {};
    FMap = static_cast<std::uint8_t*>(map);
    FMapSize = size;
    FFileSize = std::max<std::uint64_t>(FFileSize, size);
  }
  return {FMap + FSize, n};
}

void TTempFileStream::Appended(std::size_t n) {
  FSize += n;
  FPosition = FSize;
}

void TTempFileStream::Clear() {
  // The mapping is dropped before the file is cut to length 0, so no mapping remains over bytes
  // that no longer exist.
  Unmap();
  if (::ftruncate(FFd.Get(), 0) != 0)
    throw std::system_error(errno, std::system_category(), "ftruncate");
  FSize = 0;
  FFileSize = 0;
  FPosition = 0;
}

// The mapping and the file length stay, so a later AppendRoom within FMapSize needs no new
// fallocate or mapping.
void TTempFileStream::Rewind() {
  FSize = 0;
  FPosition = 0;
}

}  // namespace mpu::ipc
