/*
 * Sends 12-byte window messages as Unix datagrams to an abstract-namespace address built from a
 * numeric handle. Each message holds three little-endian 32-bit words: message, wParam and lParam.
 * PostWindowMessage opens a socket for each call, while PostWindowMessages sends to many handles
 * in batches with sendmmsg. WindowMessageReceiver binds the handle's address and reads datagrams
 * from the Qt event loop. It passes only whole messages from accepted user ids to the handler.
 * CoalescedCall runs its action at most once per interval.
 */
#include "platform/window_message.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

namespace mpu::platform {
namespace {

// Fills an abstract-namespace address; returns its length.
socklen_t MakeAddress(std::uint32_t handle, sockaddr_un& addr) {
  // Zeroing the address leaves sun_path[0] as the NUL that selects the abstract namespace.
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string name = WindowSocketName(handle);
  // sun_path[0] stays NUL: the abstract namespace.
  const std::size_t n = std::min(name.size(), sizeof(addr.sun_path) - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);
  // The length counts the leading NUL and the name, with no terminator, because an abstract name
  // is exactly that many bytes. A name longer than sun_path minus one byte is truncated.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

void PutLE32(std::uint8_t* p, std::uint32_t v) {
  // Least significant byte first: 0x01020304 is written as 04 03 02 01.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t GetLE32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

// The handle appears in decimal between a fixed prefix and suffix, so each handle has its own
// address.
std::string WindowSocketName(std::uint32_t handle) { return "$ALDR_WND_" + std::to_string(handle) + "$"; }

bool PostWindowMessage(std::uint32_t handle, std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr;
  const socklen_t len = MakeAddress(handle, addr);
  std::array<std::uint8_t, kWindowMessageSize> msg{};
  PutLE32(&msg[0], message);
  PutLE32(&msg[4], wParam);
  PutLE32(&msg[8], lParam);
  // MSG_DONTWAIT makes a full receiver queue fail instead of block, and MSG_NOSIGNAL prevents
  // SIGPIPE. The result is true only when all 12 bytes were sent.
  const ssize_t sent =
      ::sendto(fd, msg.data(), msg.size(), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), len);
  ::close(fd);
  return sent == static_cast<ssize_t>(msg.size());
}

std::size_t PostWindowMessages(std::span<const std::uint32_t> handles, std::uint32_t message, std::uint32_t wParam,
                               std::uint32_t lParam) {
  // One datagram socket per thread, for the thread's lifetime.
  struct Sender {
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ~Sender() {
      if (fd >= 0) ::close(fd);
    }
  };
  // The socket is created on a thread's first call and closed when that thread ends. If it could
  // not be created, every later call on that thread returns 0.
  thread_local Sender sender;
  if (sender.fd < 0 || handles.empty()) return 0;
  std::array<std::uint8_t, kWindowMessageSize> msg{};
  PutLE32(&msg[0], message);
  PutLE32(&msg[4], wParam);
  PutLE32(&msg[8], lParam);
  // All headers share one payload, since every destination gets the same bytes.
  iovec payload{msg.data(), msg.size()};
  // The headers point into this vector, so it must not be resized after this point.
  std::vector<sockaddr_un> addresses(handles.size());
  std::vector<mmsghdr> headers(handles.size());
  for (std::size_t i = 0; i < handles.size(); ++i) {
    msghdr& h = headers[i].msg_hdr;
    h.msg_name = &addresses[i];
    h.msg_namelen = MakeAddress(handles[i], addresses[i]);
    h.msg_iov = &payload;
    h.msg_iovlen = 1;
  }
  // sendmmsg stops at the first message that fails: that one is skipped,
  // the rest go on.
  std::size_t sent = 0, at = 0;
  while (at < headers.size()) {
    const int n = ::sendmmsg(sender.fd, headers.data() + at, static_cast<unsigned>(headers.size() - at),
                             MSG_DONTWAIT | MSG_NOSIGNAL);
    // An interrupted call is retried from the same position.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ++at;
      continue;
    }
    sent += static_cast<std::size_t>(n);
    at += static_cast<std::size_t>(n);
  }
  return sent;
}

WindowMessageReceiver::WindowMessageReceiver(std::uint32_t handle, Handler handler, QObject* parent)
    : QObject(parent), handle_(handle), handler_(std::move(handler)), accepted_{::geteuid()} {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  // Every message comes with its sender's credentials.
  const int on = 1;
  // Without SO_PASSCRED no credentials arrive, and every message would be rejected.
  if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    ::close(fd);
    return;
  }
  sockaddr_un addr;
  const socklen_t len = MakeAddress(handle, addr);
  // If the bind fails, for example because another receiver holds the name, fd_ stays -1 and no
  // notifier is created, so nothing is ever read.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &WindowMessageReceiver::ReadPending);
}

WindowMessageReceiver::~WindowMessageReceiver() {
  if (fd_ >= 0) ::close(fd_);
}

void WindowMessageReceiver::ReadPending() {
  // The buffer is larger than 12 bytes, so an oversized datagram shows up as a length other than
  // 12 instead of being cut to a valid size.
  std::array<std::uint8_t, 64> buf{};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(ucred))> control{};
  // The rest of a flood in a later turn (the notifier fires again while
  // messages wait).
  for (int i = 0; i < kReadBatch; ++i) {
    iovec iov{buf.data(), buf.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    const ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) return;  // EAGAIN: nothing more
    const ucred* sender = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len == CMSG_LEN(sizeof(ucred)))
        sender = reinterpret_cast<const ucred*>(CMSG_DATA(c));
    // A datagram with no credentials, or from a user id that is not accepted, is counted in
    // rejected_ and skipped.
    if (sender == nullptr || std::find(accepted_.begin(), accepted_.end(), sender->uid) == accepted_.end()) {
      ++rejected_;
      continue;
    }
    // Anything but a whole 12-byte message is not a window message.
    if (n != static_cast<ssize_t>(kWindowMessageSize)) continue;
    // The words are decoded in the order they were written: message, wParam, lParam.
    if (handler_) handler_(GetLE32(&buf[0]), GetLE32(&buf[4]), GetLE32(&buf[8]));
  }
}

void CoalescedCall::Request() {
  const auto now = std::chrono::steady_clock::now();
  // The first request since a reset always runs. Later requests within interval_ of the last run
  // are counted in dropped_ and are not run later. With a 100 ms interval, requests at 0, 40 and
  // 120 ms run, are dropped and run, in that order.
  if (runs_since_reset_ > 0 && now - last_ < interval_) {
    ++dropped_;
    return;
  }
  last_ = now;
  ++runs_;
  ++runs_since_reset_;
  // The action runs synchronously on the caller's thread.
  if (action_) action_();
}

}  // namespace mpu::platform
