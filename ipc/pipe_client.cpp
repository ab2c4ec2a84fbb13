/*
 * Client end of a pipe. Connect tries the candidate socket paths in order and checks who listens
 * before anything is sent. Every send and receive uses non-blocking calls and polls until an
 * absolute deadline, so all parts of a long message share one time-out. A failure is stored
 * through Fail in FLastError while the call returns false or nullopt. ReceiveUntil yields single
 * socket messages, Receive reassembles long messages out of them, and ReceiveFrame keeps only
 * those that parse as frames.
 */
#include "ipc/pipe_client.h"

#include "ipc/ipc_place.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>
#include <system_error>

namespace mpu::ipc {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineAfter(std::chrono::milliseconds timeout) {
  return Clock::now() + timeout;
}

// A server that closes with messages of ours unread resets the connection:
// for the client that is the end of the pipe too.
int Normalized(int error) {
  return error == ECONNRESET ? EPIPE : error;
}

}  // namespace

// A name starting with '/' is the socket path itself; any other name is tried in each client
// place, runtime place first.
TPipeClient TPipeClient::Connect(QStringView pipeName) {
  std::vector<std::string> paths;
  if (pipeName.startsWith(u'/'))
    paths.push_back(pipeName.toUtf8().toStdString());
  else
    for (const std::string& place : ClientPlaces()) paths.push_back(PipePath(pipeName, place));
  int lastError = ENOENT;
  std::string lastPath = paths.front();
  for (const std::string& path : paths) {
    TUniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!socket) throw std::system_error(errno, std::system_category(), "socket");
    ConfigurePipeSocket(socket.Get());
    const TPipeAddress address = PathAddress(path);
    // A path that does not fit in sun_path is remembered as ENAMETOOLONG and the next place is
    // tried.
    if (address.Length == 0) {
      lastError = ENAMETOOLONG;
      lastPath = path;
      continue;
    }
    int rc;
    // connect is repeated when a signal interrupts it.
    do {
      rc = ::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address.Address), address.Length);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      // Nobody here (no file, or one a server left behind): the next place.
      if (lastError == ENOENT || errno != ENOENT) {
        // Any error other than ENOENT replaces the remembered one, while ENOENT only replaces an
        // earlier ENOENT. So a refused stale socket in the runtime place is reported rather than a
        // missing file in the shared place.
        lastError = errno;
        lastPath = path;
      }
      continue;
    }
    // Who listens is checked before anything is sent.
    const std::optional<TPipePeer> peer = PeerOf(socket.Get());
    // This default reason is used when PeerOf fails. A refused listener throws instead of moving
    // to the next place.
    std::string why = "its credentials cannot be read";
    if (!peer || !ServerPeerAccepted(*peer, FolderOf(path), why)) throw EPipeServerRefused(path, why);
    return TPipeClient(std::move(socket), path, *peer);
  }
  throw std::system_error(lastError, std::system_category(), "connect " + lastPath);
}

bool TPipeClient::WaitFor(short events, Clock::time_point deadline) {
  for (;;) {
    // The time left is recomputed on each pass, so an EINTR retry never extends the deadline. Once
    // the deadline has passed, poll runs with 0 ms and a socket that is not ready gives ETIMEDOUT.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{FSocket.Get(), events, 0};
    const int rc = ::poll(
        &p, 1, static_cast<int>(std::clamp<long long>(left, 0, std::numeric_limits<int>::max())));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return Fail(errno);
    if (rc == 0) return Fail(ETIMEDOUT);
    // Any ready revents, POLLERR and POLLHUP included, return true; the following send or recv
    // reports the actual error.
    return true;
  }
}

bool TPipeClient::SendUntil(std::span<const std::uint8_t> message, Clock::time_point deadline) {
  if (!FSocket) return Fail(ENOTCONN);
  for (;;) {
    const ssize_t n =
        ::send(FSocket.Get(), message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return true;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(Normalized(errno));
    if (!WaitFor(POLLOUT, deadline)) return false;
  }
}

bool TPipeClient::Send(std::span<const std::uint8_t> message, Ms timeout) {
  return SendUntil(message, DeadlineAfter(timeout));
}

bool TPipeClient::SendMessage(std::span<const std::uint8_t> message, Ms timeout) {
  // Exactly 65,534 bytes still go as one socket message; 65,535 go as a long message.
  if (message.size() <= kPipeChunkSize) return Send(message, timeout);
  return SendLong(message, timeout);
}

bool TPipeClient::SendLong(std::span<const std::uint8_t> message, Ms timeout) {
  // One deadline covers all parts: 150,000 bytes become a start marker, 65,534, 65,534 and 18,932
  // bytes, and an end marker.
  const auto deadline = DeadlineAfter(timeout);
  if (!SendUntil(MakePipeMarker(kMarkerStart), deadline)) return false;
  for (std::size_t offset = 0; offset < message.size(); offset += kPipeChunkSize)
    if (!SendUntil(message.subspan(offset, std::min(kPipeChunkSize, message.size() - offset)),
                   deadline))
      return false;
  return SendUntil(MakePipeMarker(kMarkerEnd), deadline);
}

bool TPipeClient::SendFrame(const TAldraneIPCServerMsg& frame, Ms timeout) {
  return Send(frame.WireBytes(), timeout);
}

std::optional<std::vector<std::uint8_t>> TPipeClient::ReceiveUntil(Clock::time_point deadline) {
  if (!FSocket) {
    Fail(ENOTCONN);
    return std::nullopt;
  }
  for (;;) {
    std::uint8_t dummy = 0;
    // MSG_PEEK with MSG_TRUNC returns the full length of the next message without consuming it, so
    // the buffer can be sized exactly.
    const ssize_t length = ::recv(FSocket.Get(), &dummy, 1, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    if (length < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        Fail(Normalized(errno));
        return std::nullopt;
      }
      if (!WaitFor(POLLIN, deadline)) return std::nullopt;
      continue;
    }
    // A zero length is either an empty message or the end of the stream. An empty message that is
    // not the end is returned as an empty vector.
    if (length == 0 && PeerHasClosed(FSocket.Get())) {
      Fail(EPIPE);
      return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(length);
    if (size > FMaxMessageSize) {
      ::recv(FSocket.Get(), &dummy, 1, MSG_DONTWAIT | MSG_TRUNC);
      Fail(EMSGSIZE);
      return std::nullopt;
    }
    std::vector<std::uint8_t> message(size);
    // An empty message still has to be read once to be removed, so it goes into the dummy byte.
    const ssize_t got = ::recv(FSocket.Get(), size != 0 ? message.data() : &dummy,
                               std::max<std::size_t>(size, 1), MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EINTR) continue;
      Fail(Normalized(errno));
      return std::nullopt;
    }
    message.resize(std::min(size, static_cast<std::size_t>(got)));
    return message;
  }
}

std::optional<std::vector<std::uint8_t>> TPipeClient::ReceiveRaw(Ms timeout) {
  return ReceiveUntil(DeadlineAfter(timeout));
}

std::optional<std::vector<std::uint8_t>> TPipeClient::Receive(Ms timeout) {
  const auto deadline = DeadlineAfter(timeout);
  // Disengaged while no long message is being collected.
  std::optional<std::vector<std::uint8_t>> collecting;
  for (;;) {
    auto message = ReceiveUntil(deadline);
    if (!message) return std::nullopt;
    if (const auto command = PipeMarkerCommand(*message)) {
      if (*command == kMarkerStart) {
        collecting.emplace();
      } else if (*command == kMarkerEnd) {
        if (collecting) return collecting;
      } else {
        collecting.reset();
      }
      continue;
    }
    if (!collecting) return message;
    // This comparison cannot overflow: the room left is the limit minus at most the limit. For
    // example, with the default 256 MiB limit and 256 MiB collected, any non-empty chunk fails.
    if (message->size() >
        FMaxMessageSize - std::min<std::uint64_t>(FMaxMessageSize, collecting->size())) {
      Fail(EMSGSIZE);
      return std::nullopt;
    }
    collecting->insert(collecting->end(), message->begin(), message->end());
  }
}

std::optional<TAldraneIPCServerMsg> TPipeClient::ReceiveFrame(Ms timeout) {
  const auto deadline = DeadlineAfter(timeout);
  for (;;) {
    // Each Receive gets only the time still left, so skipped non-frame messages do not extend the
    // total. With 0 ms left, an already queued message is still returned.
    const auto remaining = std::chrono::duration_cast<Ms>(deadline - Clock::now());
    auto message = Receive(std::max(remaining, Ms{0}));
    if (!message) return std::nullopt;
    if (auto frame = ReadServerMessage(*message)) return frame;
  }
}

}  // namespace mpu::ipc
