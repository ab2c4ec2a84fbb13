#include "ipc/sr_async_ipc.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <iterator>
#include <limits>
#include <new>
#include <system_error>

#include <QSocketNotifier>
#include <QTimer>
#include <QtGlobal>

#include "ipc/ipc_place.h"

namespace mpu::ipc {
namespace {

// Keys of the epoll set besides the clients' pipe ids (which count from 1).
constexpr std::uint64_t kListenKey = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kWakeKey = kListenKey - 1;

// Ready sockets taken from the epoll set at once.
constexpr int kEpollBatch = 64;
// Parts of a long message read from one client, connections accepted, in
// one turn before the others are looked at again.
constexpr int kReadBatch = 16;
constexpr int kAcceptBatch = 32;
// A receive block above this size is freed after its message.
constexpr std::size_t kKeepReceiveCapacity = 4 * TFastMemStream::kSmallGrowth;
// Pause of the listener after a failed accept that would fail again at once
// (out of descriptors or memory).
constexpr int kAcceptRetryMs = 100;
// Queues that held this much together give their memory back to the
// system once they are down to a quarter of it.
constexpr std::size_t kTrimAbove = 8u << 20;
// Temporary files of finished long messages kept for the next ones, and
// the longest kept.
constexpr std::size_t kSpareFiles = 2;
constexpr std::uint64_t kSpareFileMax = 32u << 20;
// Queued bytes of ended clients freed in one turn of the event loop.
constexpr std::size_t kDropSlice = 4u << 20;

// Errors meaning the client has gone.
bool IsBrokenPipe(int error) {
  return error == EPIPE || error == ECONNRESET || error == ENOTCONN;
}

// accept() errors after which the listener cannot continue.
bool IsFatalAcceptError(int error) {
  return error == EBADF || error == EINVAL || error == ENOTSOCK || error == EOPNOTSUPP ||
         error == EFAULT;
}

}  // namespace

TPipeMultiMsg::TPipeMultiMsg(std::unique_ptr<TTempFileStream> file, bool inMemory) {
  if (file)
    file->Rewind();
  else if (!inMemory)
    file = TTempFileStream::Create();
  if (file) {
    FStream = std::move(file);
    FInFile = true;
  } else {
    FStream = std::make_unique<TFastMemStream>();
  }
}

std::unique_ptr<TTempFileStream> TPipeMultiMsg::TakeFile() {
  if (!FInFile) return nullptr;
  FInFile = false;
  return std::unique_ptr<TTempFileStream>(static_cast<TTempFileStream*>(FStream.release()));
}

// One connected client. Ending, Dirty and Scheduled are touched from any
// thread; everything else only on the creating thread.
struct TSRAsyncPipeServer::TClient : std::enable_shared_from_this<TClient> {
  TClient(HPIPE pipe, TUniqueFd socket) : Pipe(pipe), Socket(std::move(socket)) {}

  const HPIPE Pipe;
  TUniqueFd Socket;
  TSRAsyncPipeWriteQueue WriteQueue{TSRAsyncPipeWriteQueue::Signal::Plain};
  std::atomic<bool> Ending{false};     // told to end, or failed
  std::atomic<bool> Dirty{false};      // writes queued since the last flush
  std::atomic<bool> Scheduled{false};  // in the pending list

  int Error = 0;              // why it failed (errno), 0 when told to end
  int Busy = 0;               // its messages being handled (nested handlers)
  bool Flushing = false;      // FlushClient runs for it
  bool Removed = false;       // finished: no socket, not listed
  bool ReadPaused = false;    // out of the epoll set while a handler runs
  bool WantWrite = false;     // waits for room in the socket
  bool InEpoll = false;
  std::unique_ptr<TPipeWrite> InFlight;  // dequeued, not yet (wholly) sent
  std::unique_ptr<TPipeMultiMsg> MultiMsg;
  std::uint64_t MultiBytes = 0;  // counted in FLongMessageBytes
  pid_t PeerPid = 0;             // as it connected
  bool Claimed = true;           // see SetUnclaimedLimits
};

// ---------------------------------------------------------------------------

TSRAsyncPipeServer::TSRAsyncPipeServer() : FSync(std::make_unique<platform::NotifyWindow>(nullptr)) {
  FEpoll.Reset(::epoll_create1(EPOLL_CLOEXEC));
  if (!FEpoll) throw std::system_error(errno, std::system_category(), "epoll_create1");
  FWakeFd.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!FWakeFd) throw std::system_error(errno, std::system_category(), "eventfd");
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.u64 = kWakeKey;
  if (::epoll_ctl(FEpoll.Get(), EPOLL_CTL_ADD, FWakeFd.Get(), &wake) != 0)
    throw std::system_error(errno, std::system_category(), "epoll_ctl");
}

// The socket notifier and the listener's retry timer belong to the
// creating thread's event loop, which exists by the time the server is
// activated (not necessarily when it is created).
void TSRAsyncPipeServer::CreateNotifier() {
  if (FNotifier) return;
  FNotifier = std::make_unique<QSocketNotifier>(FEpoll.Get(), QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, FSync.get(), [this] { PumpEvents(); });
  FListenRetry = std::make_unique<QTimer>();
  FListenRetry->setSingleShot(true);
  QObject::connect(FListenRetry.get(), &QTimer::timeout, FSync.get(), [this] {
    if (!FActive || FListening || !FListenSocket) return;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = kListenKey;
    if (::epoll_ctl(FEpoll.Get(), EPOLL_CTL_ADD, FListenSocket.Get(), &e) == 0) FListening = true;
  });
}

TSRAsyncPipeServer::~TSRAsyncPipeServer() {
  FDestroying = true;
  if (FActive) {
    StopListening();
    EndAllClients();
    FActive = false;
  }
  FDropping.clear();
  FNotifier.reset();
  FListenRetry.reset();
}

void TSRAsyncPipeServer::CheckThread() const {
  if (!FSync->IsOwnerThread()) throw EPipeException(kPipeErrThreadMismatch);
}

void TSRAsyncPipeServer::SetActive(bool value) {
  CheckThread();
  if (value == FActive) return;
  if (value)
    DoActivate();
  else
    DoDeactivate();
}

void TSRAsyncPipeServer::SetPipeName(const QString& value) {
  CheckThread();
  if (value == FPipeName) return;
  if (FActive) throw EPipeException(kPipeErrActiveChange);
  if (!IsValidPipeName(value)) throw EPipeException(kPipeErrInvalidName);
  FPipeName = value;
}

void TSRAsyncPipeServer::SetOnPipeSent(TOnPipeSent handler) {
  FOPS = std::move(handler);
  FHasSentHandler = static_cast<bool>(FOPS);
}

std::optional<gid_t> TSRAsyncPipeServer::AllowedGroup() const {
  std::lock_guard lock(FPeerLock);
  return FAllowedGroup;
}

void TSRAsyncPipeServer::SetAllowedGroup(std::optional<gid_t> group) {
  std::lock_guard lock(FPeerLock);
  FAllowedGroup = group;
}

void TSRAsyncPipeServer::DoActivate() {
  if (FActive) return;
  CreateNotifier();
  const std::optional<gid_t> group = AllowedGroup();
  const bool bare = !FPipeName.startsWith(u'/');
  const std::string path = ipc::PipePath(FPipeName, ServerPlace(group.has_value()));
  const TPipeAddress address = PathAddress(path);
  if (address.Length == 0) throw std::system_error(ENAMETOOLONG, std::system_category(), "bind " + path);
  std::string why;
  if (bare) {
    // The tool's own folder: made, checked and set up here.
    if (!PreparePlace(FolderOf(path), group, why)) throw std::system_error(EACCES, std::system_category(), why);
  } else if (const auto place = InspectPlace(FolderOf(path), why); !place || place->Owner != ::geteuid()) {
    // A folder given with the name is only checked.
    throw std::system_error(EACCES, std::system_category(),
                            place ? "\"" + FolderOf(path) + "\" is not this user's folder" : why);
  }
  TUniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) throw std::system_error(errno, std::system_category(), "socket");
  ClaimSocketPath(path);
  if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address.Address), address.Length) != 0)
    throw std::system_error(errno, std::system_category(), "bind " + path);
  struct stat st {};
  // Connecting needs write access to the file: the user, and the group.
  if ((group && ::chown(path.c_str(), static_cast<uid_t>(-1), *group) != 0) ||
      ::chmod(path.c_str(), group ? 0660 : 0600) != 0 || ::stat(path.c_str(), &st) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    throw std::system_error(error, std::system_category(), "chmod " + path);
  }
  if (::listen(socket.Get(), SOMAXCONN) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    throw std::system_error(error, std::system_category(), "listen");
  }
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.u64 = kListenKey;
  if (::epoll_ctl(FEpoll.Get(), EPOLL_CTL_ADD, socket.Get(), &e) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    throw std::system_error(error, std::system_category(), "epoll_ctl");
  }
  FListenSocket = std::move(socket);
  FBoundPath = path;
  FBoundDev = st.st_dev;
  FBoundIno = st.st_ino;
  FListening = true;
  FQuietErrors.clear();
  FActive = true;
}

// The socket file of a server that is gone is removed; one that a server
// listens on, or anything that is not a socket, stays and fails the
// activation.
void TSRAsyncPipeServer::ClaimSocketPath(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw std::system_error(errno, std::system_category(), "stat " + path);
  }
  if (!S_ISSOCK(st.st_mode)) throw std::system_error(EEXIST, std::system_category(), path + " is not a socket");
  TUniqueFd probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!probe) throw std::system_error(errno, std::system_category(), "socket");
  const TPipeAddress address = PathAddress(path);
  int rc;
  do {
    rc = ::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&address.Address), address.Length);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0 || errno != ECONNREFUSED)
    throw std::system_error(EADDRINUSE, std::system_category(), "bind " + path);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    throw std::system_error(errno, std::system_category(), "unlink " + path);
}

void TSRAsyncPipeServer::DoDeactivate() {
  if (!FActive || FInShutDown) return;
  if (FNotifyDepth > 0) {
    // A handler is running: the client it serves, and its stream, must
    // stay. Deactivate once the outermost handler is done.
    FDeactivatePending = true;
    return;
  }
  FInShutDown = true;
  StopListening();
  EndAllClients();
  FSpareFiles.clear();
  FActive = false;
  FInShutDown = false;
}

void TSRAsyncPipeServer::StopListening() {
  if (FListenRetry) FListenRetry->stop();
  if (FListening) ::epoll_ctl(FEpoll.Get(), EPOLL_CTL_DEL, FListenSocket.Get(), nullptr);
  FListening = false;
  FListenSocket.Reset();
  // Only the file this server made: a later server may have replaced it.
  struct stat st {};
  if (!FBoundPath.empty() && ::stat(FBoundPath.c_str(), &st) == 0 && st.st_dev == FBoundDev &&
      st.st_ino == FBoundIno)
    ::unlink(FBoundPath.c_str());
  FBoundPath.clear();
}

void TSRAsyncPipeServer::EndAllClients() {
  std::vector<TClientPtr> clients;
  {
    std::lock_guard lock(FClientsLock);
    clients = FClients;
  }
  for (const TClientPtr& c : clients) {
    c->Ending = true;
    FinishClient(c);
  }
  std::lock_guard lock(FPendingLock);
  FPending.clear();
}

TSRAsyncPipeServer::TClientPtr TSRAsyncPipeServer::FindClient(HPIPE pipe) const {
  std::lock_guard lock(FClientsLock);
  const auto it = FClientMap.find(pipe);
  return it != FClientMap.end() ? it->second : nullptr;
}

// ---------------------------------------------------------------------------
// The event loop's side

template <class F>
void TSRAsyncPipeServer::Notify(const F& fn) {
  ++FNotifyDepth;
  try {
    fn();
  } catch (const std::exception& e) {
    qWarning("pipe notification handler failed: %s", e.what());
  } catch (...) {
    qWarning("pipe notification handler failed");
  }
  if (--FNotifyDepth == 0 && FDeactivatePending) {
    FDeactivatePending = false;
    FSync->PostCall([this] { SetActive(false); });
  }
}

void TSRAsyncPipeServer::PumpEvents() {
  ++FPumpDepth;
  epoll_event events[kEpollBatch];
  const int n = ::epoll_wait(FEpoll.Get(), events, kEpollBatch, 0);
  for (int i = 0; i < n; ++i) HandleEvent(events[i].data.u64, events[i].events);
  ProcessPending();
  --FPumpDepth;
}

void TSRAsyncPipeServer::HandleEvent(std::uint64_t key, std::uint32_t events) {
  if (key == kListenKey) {
    if (FListening) Accept();
    return;
  }
  if (key == kWakeKey) {
    FWakePending = false;
    std::uint64_t count = 0;
    [[maybe_unused]] const auto n = ::read(FWakeFd.Get(), &count, sizeof count);
    return;  // the work is in the pending list
  }
  const TClientPtr c = FindClient(key);
  if (!c || c->Removed) return;
  if ((events & EPOLLOUT) != 0) FlushClient(*c);
  if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0 && !c->Removed) ReadClient(*c);
}

bool TSRAsyncPipeServer::FirstOfBurst(int error) {
  return FQuietErrors.insert(error).second;
}

void TSRAsyncPipeServer::ReportListenerError(int error) {
  if (FirstOfBurst(error)) Notify([&] { DoPipeError(0, pcListener, error); });
}

void TSRAsyncPipeServer::RefuseConnection(int error) {
  ++FRefusedConnections;
  ReportListenerError(error);
}

void TSRAsyncPipeServer::PauseListener() {
  if (FListening) ::epoll_ctl(FEpoll.Get(), EPOLL_CTL_DEL, FListenSocket.Get(), nullptr);
  FListening = false;
  FListenRetry->start(kAcceptRetryMs);
}

void TSRAsyncPipeServer::ListenerFailed() {
  if (FListening) ::epoll_ctl(FEpoll.Get(), EPOLL_CTL_DEL, FListenSocket.Get(), nullptr);
  FListening = false;
  // The listener failed for good while no client is connected.
  if (!FInShutDown && ClientCount() == 0) {
    FActive = false;
    FListenSocket.Reset();
  }
}

void TSRAsyncPipeServer::Accept() {
  for (int i = 0; i < kAcceptBatch && FListening; ++i) {
    TUniqueFd socket(::accept4(FListenSocket.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!socket) {
      const int error = errno;
      // Nothing to accept, or a client that left before it was accepted.
      if (error == EAGAIN || error == EWOULDBLOCK) return;
      if (error == EINTR || error == ECONNABORTED) continue;
      ReportListenerError(error);
      if (IsFatalAcceptError(error))
        ListenerFailed();
      else
        PauseListener();
      return;
    }
    const std::optional<TPipePeer> peer = PeerOf(socket.Get());
    if (!peer || !PeerAllowed(socket.Get(), *peer, AllowedGroup())) {
      {
        std::lock_guard lock(FPeerLock);
        FLastRefusedPeer = peer.value_or(TPipePeer{});
      }
      RefuseConnection(EACCES);
      continue;
    }
    const bool unclaimed = FUnclaimedPerProcess > 0;
    if (unclaimed && UnclaimedOf(peer->Pid) >= FUnclaimedPerProcess) {
      RefuseConnection(EUSERS);
      continue;
    }
    if (ClientCount() >= FMaxClients) {
      if (!unclaimed || !GiveWay()) {
        RefuseConnection(EUSERS);
        continue;
      }
    }
    // A connection taken ends a burst of refusals and failures.
    std::erase_if(FQuietErrors, [](int e) { return e != EDQUOT && e != ENOSPC && e != -EUSERS; });
    ConfigurePipeSocket(socket.Get());
    AddClient(std::move(socket), peer->Pid, !unclaimed);
  }
}

std::size_t TSRAsyncPipeServer::UnclaimedOf(pid_t pid) const {
  std::lock_guard lock(FClientsLock);
  return static_cast<std::size_t>(std::count_if(FClients.begin(), FClients.end(), [&](const TClientPtr& c) {
    return !c->Claimed && !c->Ending && c->PeerPid == pid;
  }));
}

std::size_t TSRAsyncPipeServer::UnclaimedCount() const {
  std::lock_guard lock(FClientsLock);
  return static_cast<std::size_t>(
      std::count_if(FClients.begin(), FClients.end(), [](const TClientPtr& c) { return !c->Claimed; }));
}

// Every slot is taken: an unclaimed connection that is not being served
// right now ends, so that the new one gets its slot. It is the oldest one of
// the process that holds the most of them, so that a process opening many
// loses its own before a client that opened one.
bool TSRAsyncPipeServer::GiveWay() {
  TClientPtr chosen;
  {
    std::lock_guard lock(FClientsLock);
    std::unordered_map<pid_t, std::pair<std::size_t, TClientPtr>> byProcess;  // count, oldest
    for (const TClientPtr& c : FClients) {
      if (c->Claimed || c->Removed || c->Ending || c->Busy > 0 || c->Flushing) continue;
      auto& [count, oldest] = byProcess[c->PeerPid];
      if (count++ == 0) oldest = c;
    }
    std::size_t most = 0;
    for (const auto& [pid, entry] : byProcess)
      if (entry.first > most || (entry.first == most && entry.second->Pipe < chosen->Pipe)) {
        most = entry.first;
        chosen = entry.second;
      }
  }
  if (!chosen) return false;
  chosen->Ending = true;
  if (chosen->Error == 0) chosen->Error = EUSERS;
  FinishClient(chosen);
  return true;
}

void TSRAsyncPipeServer::SetUnclaimedLimits(std::size_t PerProcess, std::uint64_t MaxMessage) {
  FUnclaimedPerProcess = PerProcess;
  FUnclaimedMaxMessage = MaxMessage;
}

bool TSRAsyncPipeServer::Claim(HPIPE Pipe, bool Claimed) {
  const TClientPtr c = FindClient(Pipe);
  if (!c) return false;
  c->Claimed = Claimed;
  if (Claimed) FQuietErrors.erase(-EUSERS);
  return true;
}

std::uint64_t TSRAsyncPipeServer::MessageLimitOf(const TClient& c) const {
  const std::uint64_t max = FMaxMessageSize;
  return c.Claimed ? max : std::min<std::uint64_t>(max, FUnclaimedMaxMessage);
}

void TSRAsyncPipeServer::AddClient(TUniqueFd socket, pid_t peerPid, bool claimed) {
  TClientPtr c;
  try {
    c = std::make_shared<TClient>(FNextPipe++, std::move(socket));
  } catch (const std::bad_alloc&) {
    ReportListenerError(ENOMEM);
    return;
  }
  c->PeerPid = peerPid;
  c->Claimed = claimed;
  c->WriteQueue.SetLimit(FWriteQueueLimit);
  c->WriteQueue.SetBudget(&FWriteBudget);
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.u64 = c->Pipe;
  if (::epoll_ctl(FEpoll.Get(), EPOLL_CTL_ADD, c->Socket.Get(), &e) != 0) {
    ReportListenerError(errno);
    return;
  }
  c->InEpoll = true;
  {
    std::lock_guard lock(FClientsLock);
    FClients.push_back(c);
    FClientMap.emplace(c->Pipe, c);
  }
  Notify([&] { DoPipeConnect(c->Pipe); });
}

void TSRAsyncPipeServer::SetInterest(TClient& c) {
  if (!c.InEpoll) return;
  epoll_event e{};
  e.events = EPOLLIN | (c.WantWrite ? EPOLLOUT : 0u);
  e.data.u64 = c.Pipe;
  ::epoll_ctl(FEpoll.Get(), EPOLL_CTL_MOD, c.Socket.Get(), &e);
}

void TSRAsyncPipeServer::PauseReading(TClient& c) {
  // Out of the set altogether: a hang-up would be reported even with no
  // events asked for.
  if (c.InEpoll) ::epoll_ctl(FEpoll.Get(), EPOLL_CTL_DEL, c.Socket.Get(), nullptr);
  c.InEpoll = false;
  c.ReadPaused = true;
}

void TSRAsyncPipeServer::ResumeReading(TClient& c) {
  c.ReadPaused = false;
  if (c.InEpoll || c.Removed) return;
  epoll_event e{};
  e.events = EPOLLIN | (c.WantWrite ? EPOLLOUT : 0u);
  e.data.u64 = c.Pipe;
  if (::epoll_ctl(FEpoll.Get(), EPOLL_CTL_ADD, c.Socket.Get(), &e) == 0)
    c.InEpoll = true;
  else
    Fail(c, errno);
}

void TSRAsyncPipeServer::Fail(TClient& c, int error) {
  if (c.Error == 0) c.Error = error;
  c.Ending = true;
  Schedule(c.shared_from_this());
}

void TSRAsyncPipeServer::ReadClient(TClient& c) {
  if (c.Busy > 0 || c.Ending) {
    // Its handler runs (in an event loop of its own), or it is ending: its
    // next message waits.
    PauseReading(c);
    return;
  }
  if (FReceiveBuffers.size() <= static_cast<std::size_t>(FReadDepth))
    FReceiveBuffers.push_back(std::make_unique<TFastMemStream>());
  TFastMemStream& buffer = *FReceiveBuffers[static_cast<std::size_t>(FReadDepth)];
  ++FReadDepth;
  // One message per readiness, so that a client waiting for its answer
  // costs no read that finds nothing (the epoll set reports it again while
  // more is there); the parts of a long message are read in a row.
  for (int i = 0; i < kReadBatch && !c.Ending && !c.Removed && (i == 0 || c.MultiMsg); ++i) {
    bool more = false;
    try {
      more = ReadOneMessage(c, buffer);
    } catch (const std::bad_alloc&) {
      Fail(c, ENOMEM);
    } catch (const std::system_error& e) {
      Fail(c, e.code().value());
    } catch (...) {
      Fail(c, EIO);
    }
    if (buffer.Capacity() > kKeepReceiveCapacity)
      buffer.Clear();
    else
      buffer.Truncate();
    if (!more) break;
  }
  --FReadDepth;
}

// One socket message of the client, processed; false when there is none
// (or the client failed).
bool TSRAsyncPipeServer::ReadOneMessage(TClient& c, TFastMemStream& buffer) {
  const int fd = c.Socket.Get();
  std::uint8_t dummy = 0;
  ssize_t length = 0;
  do {
    // The whole length of the next message, whatever the buffer.
    length = ::recv(fd, &dummy, 1, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
  } while (length < 0 && errno == EINTR);
  if (length < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    Fail(c, errno);
    return false;
  }
  if (length == 0 && PeerHasClosed(fd)) {
    Fail(c, EPIPE);
    return false;
  }
  const auto size = static_cast<std::size_t>(length);
  if (size > MessageLimitOf(c)) {
    ::recv(fd, &dummy, 1, MSG_DONTWAIT | MSG_TRUNC);  // thrown away
    Fail(c, EMSGSIZE);
    return false;
  }
  if (size != 0 && size != kPipeMarkerSize && c.MultiMsg && c.MultiMsg->File() != nullptr) {
    // A part of a long message (a marker has 16 bytes): received straight
    // into its file when the file can be mapped.
    if (!LongMessageTakes(c, size)) {
      ::recv(fd, &dummy, 1, MSG_DONTWAIT | MSG_TRUNC);
      return false;
    }
    TTempFileStream& file = *c.MultiMsg->File();
    if (const auto room = file.AppendRoom(size); !room.empty()) {
      ssize_t got = 0;
      do {
        got = ::recv(fd, room.data(), room.size(), MSG_DONTWAIT);
      } while (got < 0 && errno == EINTR);
      if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
        Fail(c, errno);
        return false;
      }
      const auto n = std::min(size, static_cast<std::size_t>(got));
      file.Appended(n);
      c.MultiBytes += n;
      FLongMessageBytes += n;
      return true;
    }
  }
  buffer.Truncate();
  buffer.SetCapacity(size);
  std::uint8_t* into = size != 0 ? buffer.Data() : &dummy;
  ssize_t got = 0;
  do {
    got = ::recv(fd, into, std::max<std::size_t>(size, 1), MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    Fail(c, errno);
    return false;
  }
  buffer.SetFilledSize(std::min(size, static_cast<std::size_t>(got)));
  return ProcessMessage(c, buffer);
}

void TSRAsyncPipeServer::Deliver(TClient& c, TByteStream& stream) {
  stream.Seek(0);
  ++c.Busy;
  Notify([&] { DoPipeMessage(c.Pipe, stream); });
  --c.Busy;
  if (c.Busy > 0) return;
  if (c.ReadPaused && !c.Ending) ResumeReading(c);
  if (c.Ending) Schedule(c.shared_from_this());
}

void TSRAsyncPipeServer::DropLongMessage(TClient& c) {
  FLongMessageBytes -= std::min<std::uint64_t>(c.MultiBytes, FLongMessageBytes);
  c.MultiBytes = 0;
  if (c.MultiMsg && FSpareFiles.size() < kSpareFiles)
    if (auto file = c.MultiMsg->TakeFile(); file && file->FileSize() <= kSpareFileMax)
      FSpareFiles.push_back(std::move(file));
  c.MultiMsg.reset();
  if (FLongMessageBytes <= FLongMessageLimit / 2) FQuietErrors.erase(ENOSPC);
}

bool TSRAsyncPipeServer::LongMessageTakes(TClient& c, std::uint64_t size) {
  const std::uint64_t max = MessageLimitOf(c);
  if (size > max - std::min(max, c.MultiMsg->Stream().Size())) {
    DropLongMessage(c);
    Fail(c, EMSGSIZE);
    return false;
  }
  const std::uint64_t limit = FLongMessageLimit;
  if (size <= limit - std::min<std::uint64_t>(limit, FLongMessageBytes)) return true;
  // Full: the limit is shared out among the clients sending long messages.
  // One within its share makes room by ending those above theirs, biggest
  // first; one above its share is ended itself.
  std::vector<TClientPtr> senders;
  {
    std::lock_guard lock(FClientsLock);
    for (const TClientPtr& other : FClients)
      if (other->MultiMsg && !other->Removed) senders.push_back(other);
  }
  const std::uint64_t share = limit / std::max<std::size_t>(senders.size(), 1);
  std::sort(senders.begin(), senders.end(),
            [](const TClientPtr& a, const TClientPtr& b) { return a->MultiBytes > b->MultiBytes; });
  if (c.MultiBytes + size <= share) {
    for (const TClientPtr& other : senders) {
      if (size <= limit - std::min<std::uint64_t>(limit, FLongMessageBytes)) break;
      // A client whose finished message is being handled keeps it.
      if (other.get() == &c || other->MultiBytes <= share || other->Busy > 0) continue;
      DropLongMessage(*other);
      Fail(*other, ENOSPC);
    }
    if (size <= limit - std::min<std::uint64_t>(limit, FLongMessageBytes)) return true;
  }
  DropLongMessage(c);
  Fail(c, ENOSPC);
  return false;
}

// One received socket message in `buffer`: a control marker, a part of a
// long message, or a message of its own. False when the client failed.
bool TSRAsyncPipeServer::ProcessMessage(TClient& c, TFastMemStream& buffer) {
  const auto bytes = buffer.Bytes();
  if (const auto command = PipeMarkerCommand(bytes)) {
    if (*command == kMarkerStart) {
      DropLongMessage(c);
      // An unclaimed connection's long message is short (MessageLimitOf):
      // it is kept in memory, with no file made for it.
      if (!c.Claimed) {
        c.MultiMsg = std::make_unique<TPipeMultiMsg>(nullptr, true);
        return !c.Ending;
      }
      std::unique_ptr<TTempFileStream> spare;
      if (!FSpareFiles.empty()) {
        spare = std::move(FSpareFiles.back());
        FSpareFiles.pop_back();
      }
      c.MultiMsg = std::make_unique<TPipeMultiMsg>(std::move(spare));
    } else if (*command == kMarkerEnd) {
      if (c.MultiMsg) {
        Deliver(c, c.MultiMsg->Stream());
        DropLongMessage(c);
      }
    } else {
      DropLongMessage(c);  // an unknown command drops a half-received long message
    }
    return !c.Ending;
  }
  if (c.MultiMsg) {
    if (!LongMessageTakes(c, bytes.size())) return false;
    TByteStream& stream = c.MultiMsg->Stream();
    stream.Write(bytes);
    c.MultiBytes += bytes.size();
    FLongMessageBytes += bytes.size();
    return true;
  }
  Deliver(c, buffer);
  return !c.Ending;
}

void TSRAsyncPipeServer::ReleaseWrite(TClient& c) {
  if (!c.InFlight) return;
  c.InFlight.reset();
  c.WriteQueue.WriteFinished();
}

// Sends the write in flight; false when it waits for room (WantWrite) or
// the client failed.
bool TSRAsyncPipeServer::SendInFlight(TClient& c) {
  for (;;) {
    const ssize_t n = ::send(c.Socket.Get(), c.InFlight->Buffer.data(), c.InFlight->Count(),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return true;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!c.WantWrite) {
        c.WantWrite = true;
        SetInterest(c);
      }
      return false;
    }
    const int error = errno;
    ReleaseWrite(c);
    Fail(c, error);
    return false;
  }
}

void TSRAsyncPipeServer::FlushClient(TClient& c) {
  c.Dirty = false;
  // Re-entered from a sent handler: the outer loop carries on.
  if (c.Flushing || c.Removed || c.Ending) return;
  c.Flushing = true;
  for (;;) {
    if (c.Ending) break;
    if (!c.InFlight) {
      c.InFlight = c.WriteQueue.Dequeue();
      if (!c.InFlight) break;
    }
    if (!SendInFlight(c)) {
      c.Flushing = false;
      return;
    }
    const auto size = static_cast<std::uint32_t>(c.InFlight->Count());
    ReleaseWrite(c);
    if (FHasSentHandler) Notify([&] { DoPipeSent(c.Pipe, size); });
  }
  if (c.WantWrite) {
    c.WantWrite = false;
    SetInterest(c);
  }
  c.Flushing = false;
}

void TSRAsyncPipeServer::FinishClient(const TClientPtr& c) {
  if (c->Removed) return;
  c->Removed = true;
  // A message already begun goes out whole when the socket has room.
  if (c->InFlight && c->Error == 0)
    ::send(c->Socket.Get(), c->InFlight->Buffer.data(), c->InFlight->Count(),
           MSG_NOSIGNAL | MSG_DONTWAIT);
  ReleaseWrite(*c);
  if (c->InEpoll) ::epoll_ctl(FEpoll.Get(), EPOLL_CTL_DEL, c->Socket.Get(), nullptr);
  c->InEpoll = false;
  c->Socket.Reset();
  DropLongMessage(*c);
  {
    std::lock_guard lock(FClientsLock);
    std::erase(FClients, c);
    FClientMap.erase(c->Pipe);
  }
  const int overflow = c->WriteQueue.OverflowError();
  DropLater(c->WriteQueue.TakeAll());
  const int error = c->Error != 0 ? c->Error : overflow;
  if (!FDestroying) {
    // Reported once per burst: the totals until they are down to half, a
    // connection giving way until a client claims its own.
    const bool quiet = ((error == EDQUOT || error == ENOSPC) && !FirstOfBurst(error)) ||
                       (error == EUSERS && !FirstOfBurst(-EUSERS));
    if (error != 0 && !IsBrokenPipe(error) && !quiet)
      Notify([&] { DoPipeError(c->Pipe, pcWorker, error); });
    Notify([&] { DoPipeDisconnect(c->Pipe); });
  }
  GiveMemoryBack();
}

void TSRAsyncPipeServer::DropLater(std::deque<std::unique_ptr<TPipeWrite>> writes) {
  if (writes.empty()) return;
  std::size_t bytes = 0;
  for (const auto& w : writes) bytes += w ? w->Count() : 0;
  {
    std::lock_guard lock(FDropLock);
    FDroppingBytes += bytes;
    if (FDropping.empty())
      FDropping.swap(writes);
    else
      std::move(writes.begin(), writes.end(), std::back_inserter(FDropping));
  }
  Wake();
}

void TSRAsyncPipeServer::DropSome() {
  std::deque<std::unique_ptr<TPipeWrite>> slice;
  bool more = false;
  {
    std::lock_guard lock(FDropLock);
    std::size_t bytes = 0;
    while (!FDropping.empty() && bytes < kDropSlice) {
      bytes += FDropping.front() ? FDropping.front()->Count() : 0;
      slice.push_back(std::move(FDropping.front()));
      FDropping.pop_front();
    }
    more = !FDropping.empty();
    FDroppingBytes -= std::min<std::size_t>(bytes, FDroppingBytes);
  }
  slice.clear();  // outside the lock
  // The rest in a later turn: other work of the event loop comes first.
  if (more) Wake();
}

void TSRAsyncPipeServer::GiveMemoryBack() {
  const std::size_t used = FWriteBudget.Used();
  if (used <= FWriteBudget.Limit() / 2) FQuietErrors.erase(EDQUOT);
  {
    std::lock_guard lock(FDropLock);
    if (!FDropping.empty()) return;  // once the drops are done
  }
  const std::size_t peak = FWriteBudget.Peak();
  if (peak < kTrimAbove || used > peak / 4) return;
  // The freed writes were small blocks of the heap, which the allocator
  // keeps unless told otherwise. Giving back some hundred MiB takes the
  // allocator tens of milliseconds: on a thread of its own, not this one.
  if (FTrim.valid() && FTrim.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  FTrim = std::async(std::launch::async, [] { ::malloc_trim(0); });
  FWriteBudget.ResetPeak();
}

void TSRAsyncPipeServer::ProcessPending() {
  DropSome();
  for (int round = 0; round < 4; ++round) {
    std::vector<TClientPtr> work;
    {
      std::lock_guard lock(FPendingLock);
      work.swap(FPending);
    }
    if (work.empty()) break;
    std::vector<TClientPtr> later;
    for (const TClientPtr& c : work) {
      c->Scheduled = false;
      if (c->Removed) continue;
      if (c->Ending) {
        // Not while one of its messages is being handled: it is finished
        // once the handler has returned.
        if (c->Busy > 0 || c->Flushing)
          later.push_back(c);
        else
          FinishClient(c);
        continue;
      }
      if (c->Dirty) FlushClient(*c);
    }
    if (!later.empty()) {
      std::lock_guard lock(FPendingLock);
      for (const TClientPtr& c : later) {
        c->Scheduled = true;
        FPending.push_back(c);
      }
      break;
    }
  }
  GiveMemoryBack();
}

void TSRAsyncPipeServer::Schedule(const TClientPtr& c) {
  if (!c) return;
  if (!c->Scheduled.exchange(true)) {
    std::lock_guard lock(FPendingLock);
    FPending.push_back(c);
  }
  // Inside the event loop's turn the pending list is looked at before it
  // ends; from anywhere else the turn has to be asked for.
  if (!(FSync->IsOwnerThread() && FPumpDepth > 0)) Wake();
}

void TSRAsyncPipeServer::Wake() {
  if (FWakePending.exchange(true)) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(FWakeFd.Get(), &one, sizeof one);
}

// ---------------------------------------------------------------------------

void TSRAsyncPipeServer::DoPipeConnect(HPIPE pipe) {
  if (auto h = FOPC) h(*this, pipe);
}

void TSRAsyncPipeServer::DoPipeDisconnect(HPIPE pipe) {
  if (auto h = FOPD) h(*this, pipe);
}

void TSRAsyncPipeServer::DoPipeMessage(HPIPE pipe, TByteStream& stream) {
  if (auto h = FOPM) h(*this, pipe, stream);
}

void TSRAsyncPipeServer::DoPipeSent(HPIPE pipe, std::uint32_t size) {
  if (auto h = FOPS) h(*this, pipe, size);
}

void TSRAsyncPipeServer::DoPipeError(HPIPE pipe, TPipeContext context, int error) {
  if (auto h = FOPE) h(*this, pipe, context, error);
}

HPIPE TSRAsyncPipeServer::GetClient(std::size_t Index) const {
  std::lock_guard lock(FClientsLock);
  return Index < FClients.size() ? FClients[Index]->Pipe : 0;
}

std::size_t TSRAsyncPipeServer::ClientCount() const {
  std::lock_guard lock(FClientsLock);
  return FClients.size();
}

bool TSRAsyncPipeServer::Write(HPIPE Pipe, std::span<const std::uint8_t> Buffer) {
  return Write(Pipe, {}, Buffer);
}

bool TSRAsyncPipeServer::Write(HPIPE Pipe, std::span<const std::uint8_t> Prefix,
                               std::span<const std::uint8_t> Buffer) {
  const TClientPtr client = FindClient(Pipe);
  if (!client || client->Ending) return false;
  if (!client->WriteQueue.Enqueue(Prefix, Buffer)) {
    // The client does not read what it is sent: drop what it has queued
    // and end it; OnPipeError tells why.
    DropLater(client->WriteQueue.TakeAll());
    client->Ending = true;
    Schedule(client);
    return false;
  }
  if (!client->Dirty.exchange(true)) Schedule(client);
  return true;
}

bool TSRAsyncPipeServer::Broadcast(std::span<const std::uint8_t> Buffer) {
  return Broadcast({}, Buffer);
}

bool TSRAsyncPipeServer::Broadcast(std::span<const std::uint8_t> Prefix,
                                   std::span<const std::uint8_t> Buffer) {
  std::vector<TClientPtr> clients;
  {
    std::lock_guard lock(FClientsLock);
    clients = FClients;
  }
  for (auto it = clients.rbegin(); it != clients.rend(); ++it)
    if (!Write((*it)->Pipe, Prefix, Buffer)) return false;
  return true;
}

bool TSRAsyncPipeServer::SendStream(HPIPE Pipe, TByteStream* Stream) {
  if (Stream == nullptr) return false;
  const TClientPtr client = FindClient(Pipe);
  if (!client || client->Ending) return false;
  TSRAsyncPipeWriteQueue& queue = client->WriteQueue;
  {
    const auto lock = queue.Lock();  // the parts of the message stay together
    queue.EnqueueStartPacket();
    try {
      Stream->Seek(0);
      std::vector<std::uint8_t> chunk(kPipeChunkSize);
      for (;;) {
        const std::size_t n = Stream->Read(chunk);
        if (n == 0) break;
        if (!queue.Enqueue(std::make_unique<TPipeWrite>(std::span(chunk).first(n)))) {
          DropLater(queue.TakeAll());
          client->Ending = true;
          Schedule(client);
          return false;
        }
      }
    } catch (...) {
      queue.EnqueueEndPacket();
      if (!client->Dirty.exchange(true)) Schedule(client);
      throw;
    }
    queue.EnqueueEndPacket();
  }
  if (!client->Dirty.exchange(true)) Schedule(client);
  return true;
}

bool TSRAsyncPipeServer::WaitForWritten(std::span<const HPIPE> Pipes,
                                        std::chrono::milliseconds Timeout) {
  CheckThread();
  const auto deadline = std::chrono::steady_clock::now() + Timeout;
  std::vector<pollfd> waiting;
  for (;;) {
    waiting.clear();
    for (const HPIPE pipe : Pipes) {
      const TClientPtr c = FindClient(pipe);
      // A client that is gone, or told to end, writes nothing more.
      if (!c || c->Ending || c->Removed) continue;
      FlushClient(*c);
      if (!c->Ending && !c->Removed && !c->WriteQueue.Drained())
        waiting.push_back({c->Socket.Get(), POLLOUT, 0});
    }
    if (waiting.empty()) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                   std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int ms = static_cast<int>(std::min<std::int64_t>(left.count(), 1000));
    if (::poll(waiting.data(), waiting.size(), ms) < 0 && errno != EINTR) return false;
  }
}

void TSRAsyncPipeServer::SetWriteQueueLimit(std::size_t Limit) {
  FWriteQueueLimit = Limit;
  std::lock_guard lock(FClientsLock);
  for (const auto& c : FClients) c->WriteQueue.SetLimit(Limit);
}

bool TSRAsyncPipeServer::Disconnect(HPIPE Pipe) {
  std::vector<TClientPtr> ended;
  {
    std::lock_guard lock(FClientsLock);
    if (Pipe == 0) {
      ended = FClients;
    } else {
      const auto it = FClientMap.find(Pipe);
      if (it == FClientMap.end()) return false;
      ended.push_back(it->second);
    }
  }
  for (const TClientPtr& c : ended) {
    c->Ending = true;
    Schedule(c);
  }
  return true;
}

bool TSRAsyncPipeServer::FlushWriteQueue(HPIPE Pipe) {
  const TClientPtr client = FindClient(Pipe);
  if (!client) return false;
  client->WriteQueue.Clear();
  return true;
}

std::size_t TSRAsyncPipeServer::WriteQueueDataSize(HPIPE Pipe) const {
  const TClientPtr client = FindClient(Pipe);
  return client ? client->WriteQueue.DataSize() : 0;
}

}  // namespace mpu::ipc
