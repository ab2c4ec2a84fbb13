// Message-oriented pipe server for local clients.
//
// TSRAsyncPipeServer listens on one pipe name and serves every client from
// the thread that created it, without a thread per client: one epoll set
// holds the listening socket and every client socket, and one socket
// notifier of that thread's Qt event loop wakes the server when any of
// them is ready. The server reads whole messages, reassembles long ones
// (chunks between a start and an end marker, see pipe_wire.h), writes each
// client's queue, and raises every notification (connected, message, sent,
// gone, error) on that thread. A message stream is valid for the whole
// call, and a client's next message waits until its handler has returned,
// even when the handler runs an event loop of its own; other clients are
// served meanwhile.
//
// The server guards itself against its clients: its socket file is in a
// folder only its user can create in (ipc_place.h); only processes of its
// own user, root and members of one chosen group may connect; there are
// limits on the connections, on one message, on all unfinished long
// messages together (shared out among the clients that send them), on each
// client's write queue and on all queues together. Connections may start
// unclaimed (the owner claims them once they have shown who they are):
// those are limited per process, send only short messages, and the oldest
// gives way to a new connection when every slot is taken.
//
// The creating thread must run a Qt event loop. Create, configure, activate,
// deactivate and destroy the server on that thread; Write, Broadcast,
// SendStream, Disconnect and FlushWriteQueue may be called from any thread.
// Do not destroy the server from inside one of its handlers.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include <QString>

#include "ipc/byte_stream.h"
#include "ipc/peer_access.h"
#include "ipc/pipe_wire.h"
#include "ipc/pipe_write_queue.h"
#include "platform/notify_window.h"
#include "ipc/unique_fd.h"

class QSocketNotifier;
class QTimer;

namespace mpu::ipc {

// A client's identity in every operation: unique for the server's lifetime,
// never reused, never 0.
using HPIPE = std::uintptr_t;

enum TPipeContext : int {
  pcListener = 0,
  pcWorker = 1,
};

inline constexpr const char* kPipeErrActiveChange =
    "Cannot change property while server is active!";
inline constexpr const char* kPipeErrInvalidName = "Invalid pipe name specified!";
inline constexpr const char* kPipeErrThreadMismatch =
    "The notify window and the component window do not exist in the same thread!";

// Misuse of the pipe server. Failures of the operating system are raised as
// std::system_error.
class EPipeException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TSRAsyncPipeServer;

using TOnPipeConnect = std::function<void(TSRAsyncPipeServer& Sender, HPIPE Pipe)>;
using TOnPipeDisconnect = std::function<void(TSRAsyncPipeServer& Sender, HPIPE Pipe)>;
// Stream is positioned at 0 and valid only during the call.
using TOnPipeMessage =
    std::function<void(TSRAsyncPipeServer& Sender, HPIPE Pipe, TByteStream& Stream)>;
using TOnPipeSent = std::function<void(TSRAsyncPipeServer& Sender, HPIPE Pipe, std::uint32_t Size)>;
// ErrorCode is an errno value. Besides the system's own failures:
//   pcWorker    ENOBUFS  the client's write queue passed its limit
//               EDQUOT   all write queues together passed their limit
//               EMSGSIZE the client sent a message over the limit
//               ENOSPC   all unfinished long messages together passed
//                        their limit
//   pcListener  EUSERS   a connection refused: MaxClients are connected
//               EACCES   a connection refused: the peer may not use the
//                        pipe (LastRefusedPeer tells who)
// A refusal of a connection, or a failure to accept one, is reported once
// per burst: the same error is not reported again until a connection has
// been accepted. EDQUOT and ENOSPC are reported once until their total is
// back under half its limit (the clients are ended all the same).
using TOnPipeError = std::function<void(TSRAsyncPipeServer& Sender, HPIPE Pipe,
                                        TPipeContext PipeContext, int ErrorCode)>;

// A long incoming message being reassembled: in a temporary file when one
// can be created, else in memory.
class TPipeMultiMsg {
 public:
  // In `file` when one is given (emptied), else in a new temporary file;
  // in memory when asked (a short one: no file is worth making).
  explicit TPipeMultiMsg(std::unique_ptr<TTempFileStream> file = nullptr, bool inMemory = false);
  TByteStream& Stream() { return *FStream; }
  bool InFile() const { return FInFile; }
  // The temporary file (nullptr for a message in memory).
  TTempFileStream* File() { return FInFile ? static_cast<TTempFileStream*>(FStream.get()) : nullptr; }
  // The temporary file, given up (nullptr for a message in memory).
  std::unique_ptr<TTempFileStream> TakeFile();

 private:
  std::unique_ptr<TByteStream> FStream;
  bool FInFile = false;
};

class TSRAsyncPipeServer {
 public:
  // Inactive, named "PipeServer", bound to the calling thread.
  TSRAsyncPipeServer();
  static std::unique_ptr<TSRAsyncPipeServer> CreateUnowned() {
    return std::make_unique<TSRAsyncPipeServer>();
  }
  ~TSRAsyncPipeServer();
  TSRAsyncPipeServer(const TSRAsyncPipeServer&) = delete;
  TSRAsyncPipeServer& operator=(const TSRAsyncPipeServer&) = delete;

  bool Active() const { return FActive; }
  // True starts listening (std::system_error when the name cannot be
  // bound: EADDRINUSE when another server listens on it, EACCES when its
  // folder is not this user's, EEXIST when something else has its path).
  // A bare pipe name is a socket file of ServerPlace (the shared place when
  // a group is allowed), an absolute one that path, whose folder must be
  // this user's and nobody else's to write. A socket file left by a server
  // that is gone is replaced. False stops the
  // listener and ends every client at once, raising their disconnect
  // notifications; from inside a notification handler it only queues the
  // deactivation and returns.
  void SetActive(bool value);

  const QString& PipeName() const { return FPipeName; }
  // The socket file listened on while active (empty otherwise).
  const std::string& PipePath() const { return FBoundPath; }
  // EPipeException while active, or for an empty name, a name longer than
  // 256 characters or one containing a backslash.
  void SetPipeName(const QString& value);

  // Limit on one received message, single or long (default 256 MiB). A
  // client that exceeds it gets OnPipeError(EMSGSIZE) and is disconnected.
  std::uint64_t MaxMessageSize() const { return FMaxMessageSize; }
  void SetMaxMessageSize(std::uint64_t value) { FMaxMessageSize = value; }

  const TOnPipeConnect& OnPipeConnect() const { return FOPC; }
  void SetOnPipeConnect(TOnPipeConnect handler) { FOPC = std::move(handler); }
  const TOnPipeDisconnect& OnPipeDisconnect() const { return FOPD; }
  void SetOnPipeDisconnect(TOnPipeDisconnect handler) { FOPD = std::move(handler); }
  const TOnPipeMessage& OnPipeMessage() const { return FOPM; }
  void SetOnPipeMessage(TOnPipeMessage handler) { FOPM = std::move(handler); }
  const TOnPipeSent& OnPipeSent() const { return FOPS; }
  // Without a handler nothing is done per written message for it.
  void SetOnPipeSent(TOnPipeSent handler);
  const TOnPipeError& OnPipeError() const { return FOPE; }
  void SetOnPipeError(TOnPipeError handler) { FOPE = std::move(handler); }

  // Most clients connected at once (default kDefaultMaxClients). Further
  // connections are closed at once and reported as EUSERS.
  static constexpr std::size_t kDefaultMaxClients = 256;
  std::size_t MaxClients() const { return FMaxClients; }
  void SetMaxClients(std::size_t value) { FMaxClients = value; }

  // Besides the server's own user and root, members of this group may
  // connect (nullopt: nobody else). Peers refused are reported as EACCES.
  std::optional<gid_t> AllowedGroup() const;
  void SetAllowedGroup(std::optional<gid_t> group);
  // The last peer that was refused for who it is.
  std::optional<TPipePeer> LastRefusedPeer() const { return FLastRefusedPeer; }
  // Connections closed at once, for the limit or the peer, since creation.
  std::uint64_t RefusedConnections() const { return FRefusedConnections; }

  // Unclaimed connections: with a per-process limit set (not 0) every new
  // connection is unclaimed until Claim. Of those a process may hold at
  // most `PerProcess` (further ones are refused, EUSERS); each may send
  // messages of at most `MaxMessage` bytes (EMSGSIZE); and when every slot
  // is taken one of them gives way to the new connection: the oldest of the
  // process holding the most (it is ended, OnPipeError(EUSERS, pcWorker)
  // once until a connection is claimed). A connection is refused for the
  // slots only when all of them are claimed.
  void SetUnclaimedLimits(std::size_t PerProcess, std::uint64_t MaxMessage);
  // On the creating thread: the client has shown who it is (true) or is
  // anonymous again (false); false for an unknown pipe.
  bool Claim(HPIPE Pipe, bool Claimed = true);
  std::size_t UnclaimedCount() const;
  // The Index-th connected client in connection order, 0 when out of range.
  HPIPE GetClient(std::size_t Index) const;
  HPIPE Clients(std::size_t Index) const { return GetClient(Index); }
  std::size_t ClientCount() const;
  // The object on the creating thread that receives the notifications.
  QObject* WindowHandle() const { return FSync.get(); }

  // Queues a copy of the bytes (prefix first) for the client; false, and
  // nothing queued, when the pipe is not a connected client or its queue
  // would pass WriteQueueLimit() (the client is then ended).
  bool Write(HPIPE Pipe, std::span<const std::uint8_t> Buffer);
  bool Write(HPIPE Pipe, std::span<const std::uint8_t> Prefix,
             std::span<const std::uint8_t> Buffer);
  // Write to every client, from the last to the first, stopping at the
  // first failure; true when every client was written.
  bool Broadcast(std::span<const std::uint8_t> Buffer);
  bool Broadcast(std::span<const std::uint8_t> Prefix, std::span<const std::uint8_t> Buffer);
  // Queues the whole stream from position 0 as a long message: start
  // marker, chunks, end marker (the end marker also when reading fails).
  // False for a null stream or an unknown pipe.
  bool SendStream(HPIPE Pipe, TByteStream* Stream);
  // Ends the client's connection (Pipe 0: every client's); false for an
  // unknown pipe.
  bool Disconnect(HPIPE Pipe);
  // Drops everything queued for the client; false for an unknown pipe.
  bool FlushWriteQueue(HPIPE Pipe);
  // On the creating thread: writes what is queued for the given clients
  // and waits until all of it has been written, or they are gone, raising
  // their sent notifications meanwhile (no other events). True when that
  // happened within the time-out.
  bool WaitForWritten(std::span<const HPIPE> Pipes, std::chrono::milliseconds Timeout);

  // Limit on what one client's queue holds (TSRAsyncPipeWriteQueue's
  // accounting, default 64 MiB). A write past it is refused: the client's
  // queue is dropped, the client ended, and OnPipeError(ENOBUFS, pcWorker)
  // raised before its disconnection. Other clients are not affected.
  std::size_t WriteQueueLimit() const { return FWriteQueueLimit; }
  void SetWriteQueueLimit(std::size_t Limit);
  // The client's queued bytes as its queue accounts them; 0 when unknown.
  std::size_t WriteQueueDataSize(HPIPE Pipe) const;
  // Limit on what all clients' queues hold together (default 128 MiB). A
  // write past it is refused as one past the client's own limit is, and
  // reported as EDQUOT, except a write of at most one chunk to a client
  // with nothing queued: clients that read what they are sent are served
  // whatever the others hold. Memory is given back to the system once the
  // queues have emptied after holding much.
  std::size_t TotalWriteQueueLimit() const { return FWriteBudget.Limit(); }
  void SetTotalWriteQueueLimit(std::size_t Limit) { FWriteBudget.SetLimit(Limit); }
  std::size_t TotalWriteQueueSize() const { return FWriteBudget.Used(); }
  // Bytes that ended clients had queued and that are not freed yet: they
  // are given back a few MiB per turn of the event loop (they no longer
  // count in the queues' limits).
  std::size_t DroppingBytes() const { return FDroppingBytes; }

  // Limit on the bytes of all unfinished long messages together (default
  // 512 MiB), shared out among the clients that send them: while there is
  // room every part is taken; when a part would pass the limit, clients
  // holding more than their share (the limit over the number of senders)
  // give way, biggest first, as long as the part's own client stays within
  // its share; otherwise that client is ended. A client that gives way or
  // is ended gets ENOSPC and its long message is dropped.
  static constexpr std::uint64_t kDefaultLongMessageLimit = 512ull << 20;
  std::uint64_t LongMessageLimit() const { return FLongMessageLimit; }
  void SetLongMessageLimit(std::uint64_t value) { FLongMessageLimit = value; }
  std::uint64_t LongMessageBytes() const { return FLongMessageBytes; }

 private:
  struct TClient;
  using TClientPtr = std::shared_ptr<TClient>;

  void CheckThread() const;
  void CreateNotifier();
  void DoActivate();
  void DoDeactivate();
  // Ends every client; notifications unless the server is being destroyed.
  void EndAllClients();
  void StopListening();
  TClientPtr FindClient(HPIPE pipe) const;

  // The event loop's side: everything below runs on the creating thread.
  void PumpEvents();
  void HandleEvent(std::uint64_t key, std::uint32_t events);
  void Accept();
  void RefuseConnection(int error);
  void ReportListenerError(int error);
  void PauseListener();
  void ListenerFailed();
  void AddClient(TUniqueFd socket, pid_t peerPid, bool claimed);
  void ReadClient(TClient& c);
  bool ReadOneMessage(TClient& c, TFastMemStream& buffer);
  bool ProcessMessage(TClient& c, TFastMemStream& buffer);
  void Deliver(TClient& c, TByteStream& stream);
  void DropLongMessage(TClient& c);
  // A part of `size` bytes may join the client's long message; else the
  // client failed (EMSGSIZE, ENOSPC) and its long message is dropped.
  bool LongMessageTakes(TClient& c, std::uint64_t size);
  void FlushClient(TClient& c);
  bool SendInFlight(TClient& c);
  void ReleaseWrite(TClient& c);
  void Fail(TClient& c, int error);
  void FinishClient(const TClientPtr& c);
  void ProcessPending();
  void SetInterest(TClient& c);
  void PauseReading(TClient& c);
  void ResumeReading(TClient& c);
  void GiveMemoryBack();
  // Queued writes of ended clients, freed a slice per turn of the event
  // loop so that dropping many full queues does not stall it.
  void DropLater(std::deque<std::unique_ptr<TPipeWrite>> writes);
  void DropSome();
  void ClaimSocketPath(const std::string& path);
  bool GiveWay();
  std::size_t UnclaimedOf(pid_t pid) const;
  std::uint64_t MessageLimitOf(const TClient& c) const;
  // Runs one notification handler: exceptions are logged and dropped.
  template <class F>
  void Notify(const F& fn);
  // Reported once until its burst ends (see TOnPipeError).
  bool FirstOfBurst(int error);

  // Any thread: the client has work for the creating thread (queued
  // writes, or it was told to end).
  void Schedule(const TClientPtr& c);
  void Wake();

  void DoPipeConnect(HPIPE pipe);
  void DoPipeDisconnect(HPIPE pipe);
  void DoPipeMessage(HPIPE pipe, TByteStream& stream);
  void DoPipeSent(HPIPE pipe, std::uint32_t size);
  void DoPipeError(HPIPE pipe, TPipeContext context, int error);

  // The creating thread: its notification window, the context of every
  // notifier and posted call of the server.
  std::unique_ptr<platform::NotifyWindow> FSync;
  QString FPipeName = QStringLiteral("PipeServer");
  bool FActive = false;
  bool FInShutDown = false;
  bool FDestroying = false;
  TUniqueFd FEpoll;
  TUniqueFd FWakeFd;  // eventfd in the epoll set: work from Schedule
  std::atomic<bool> FWakePending{false};
  std::unique_ptr<QSocketNotifier> FNotifier;  // on FEpoll
  std::unique_ptr<QTimer> FListenRetry;        // after running out of descriptors
  TUniqueFd FListenSocket;
  bool FListening = false;  // FListenSocket is in the epoll set
  std::string FBoundPath;   // the socket file, and its inode, while active
  dev_t FBoundDev = 0;
  ino_t FBoundIno = 0;

  TWriteQueueBudget FWriteBudget;  // before the clients: their queues count in it
  mutable std::mutex FClientsLock;
  std::vector<TClientPtr> FClients;  // connection order
  std::unordered_map<HPIPE, TClientPtr> FClientMap;
  std::mutex FPendingLock;
  std::vector<TClientPtr> FPending;

  int FNotifyDepth = 0;  // notification handlers running
  bool FDeactivatePending = false;  // asked for inside a handler
  int FPumpDepth = 0;    // PumpEvents running
  int FReadDepth = 0;    // ReadClient running (nested through handlers)
  std::vector<std::unique_ptr<TFastMemStream>> FReceiveBuffers;  // one per read depth
  // Temporary files of finished long messages, kept for the next ones.
  std::vector<std::unique_ptr<TTempFileStream>> FSpareFiles;
  std::set<int> FQuietErrors;  // reported in the current burst (-EUSERS: giving way)

  HPIPE FNextPipe = 1;
  std::atomic<std::size_t> FMaxClients{kDefaultMaxClients};
  mutable std::mutex FPeerLock;
  std::optional<gid_t> FAllowedGroup;
  std::optional<TPipePeer> FLastRefusedPeer;
  std::atomic<std::uint64_t> FRefusedConnections{0};
  std::atomic<std::uint64_t> FMaxMessageSize{kDefaultMaxMessageSize};
  std::atomic<std::uint64_t> FLongMessageLimit{kDefaultLongMessageLimit};
  std::atomic<std::uint64_t> FLongMessageBytes{0};
  std::atomic<std::size_t> FUnclaimedPerProcess{0};  // 0: connections start claimed
  std::atomic<std::uint64_t> FUnclaimedMaxMessage{kDefaultMaxMessageSize};
  std::mutex FDropLock;
  std::deque<std::unique_ptr<TPipeWrite>> FDropping;
  std::atomic<std::size_t> FDroppingBytes{0};
  std::future<void> FTrim;  // the heap given back (waited for at destruction)
  std::atomic<bool> FHasSentHandler{false};
  std::atomic<std::size_t> FWriteQueueLimit{TSRAsyncPipeWriteQueue::kDefaultLimit};

  TOnPipeSent FOPS;
  TOnPipeConnect FOPC;
  TOnPipeDisconnect FOPD;
  TOnPipeMessage FOPM;
  TOnPipeError FOPE;
};

}  // namespace mpu::ipc
