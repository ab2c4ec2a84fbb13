/*
 * Encodes the 16-byte control markers as four little-endian words and recognises them. It also
 * builds AF_UNIX addresses from paths, sizes the send buffer, and tells the end of the stream from
 * empty messages. PutWord and GetWord fix the byte order independently of the host.
 */
#include "ipc/pipe_wire.h"

#include "ipc/ipc_place.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <cstddef>
#include <cstring>

#include <QByteArray>

namespace mpu::ipc {
namespace {

void PutWord(std::uint8_t* p, std::uint32_t v) {
  // Least significant byte first.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t GetWord(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

}  // namespace

std::array<std::uint8_t, kPipeMarkerSize> MakePipeMarker(std::uint32_t command) {
  std::array<std::uint8_t, kPipeMarkerSize> m{};
  // The first word is the marker's own size, so a marker starts with the bytes 0x10 0 0 0.
  PutWord(&m[0], static_cast<std::uint32_t>(kPipeMarkerSize));
  PutWord(&m[4], kMarkerMagic);
  PutWord(&m[8], command);
  PutWord(&m[12], kMarkerMagic);
  return m;
}

std::optional<std::uint32_t> PipeMarkerCommand(std::span<const std::uint8_t> message) {
  if (message.size() != kPipeMarkerSize) return std::nullopt;
  // Only the length and the two magic words are checked; any command word is returned, and the
  // caller decides what it means.
  if (GetWord(&message[0]) != kPipeMarkerSize || GetWord(&message[4]) != kMarkerMagic ||
      GetWord(&message[12]) != kMarkerMagic)
    return std::nullopt;
  return GetWord(&message[8]);
}

bool IsValidPipeName(QStringView name) {
  return !name.isEmpty() && name.size() <= kMaxPipeNameLength && !name.contains(u'\\');
}

TPipeAddress PathAddress(const std::string& path) {
  TPipeAddress a;
  a.Address.sun_family = AF_UNIX;
  // The path must be shorter than sun_path so that the zero-filled address keeps a terminating
  // NUL. Length counts the family field, the path and that NUL: on Linux a 20-byte path gives 2 +
  // 20 + 1 = 23.
  if (path.empty() || path.size() >= sizeof(a.Address.sun_path)) return a;
  std::memcpy(a.Address.sun_path, path.data(), path.size());
  a.Length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return a;
}

std::string PipePath(QStringView name, const std::string& dir) {
  return NamePath(name.toUtf8().toStdString(), dir);
}

TPipeAddress PipeAddress(QStringView name) { return PathAddress(PipePath(name, ServerPlace(false))); }

void ConfigurePipeSocket(int fd) {
  int current = 0;
  socklen_t len = sizeof current;
  // The kernel reports the doubled size, so a buffer already set to 256 KiB reads back as 512 KiB
  // and is left alone.
  if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &current, &len) == 0 &&
      current >= 2 * kPipeSocketBuffer)
    return;
  const int want = kPipeSocketBuffer;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &want,
               sizeof want);  // best effort: the default already fits a chunk
}

bool PeerHasClosed(int fd) {
  // POLLRDHUP reports that the peer shut down its side; the zero time-out makes this a check, not
  // a wait.
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if ((p.revents & (POLLRDHUP | POLLHUP)) == 0) return false;
  int queued = 0;
  // When the queued amount cannot be read the peer is taken as closed; otherwise it is closed only
  // when no bytes wait.
  if (::ioctl(fd, SIOCINQ, &queued) != 0) return true;
  return queued == 0;
}

}  // namespace mpu::ipc
