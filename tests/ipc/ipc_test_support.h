// Shared pieces of the ipc tests: the Qt application the servers' creating
// thread needs, unique pipe names, bounded waits on the event loop, and a
// server whose notifications are recorded.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include <QCoreApplication>
#include <QString>

#include "ipc/pipe_client.h"
#include "ipc/sr_async_ipc.h"

namespace mpu::ipc::test {

// Creates the Qt application of the test thread unless it exists.
void EnsureApplication();

// A pipe name no other test (or test process) uses.
QString UniquePipeName();

// Runs the event loop until pred() holds or the time-out has passed.
bool ProcessEventsUntil(const std::function<bool()>& pred,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Makes a waiting ProcessEventsUntil look at its condition again (any thread).
void WakeEventLoop();

// Runs f on a helper thread while this thread runs its event loop, and
// returns f's result. A client that waits for the server this way lets the
// server's notifications run meanwhile: a pipe thread waits for each of
// them before it writes on.
template <class F>
auto WhileProcessingEvents(F f) -> decltype(f()) {
  std::optional<decltype(f())> result;
  std::atomic<bool> done{false};
  std::thread helper([&] {
    result.emplace(f());
    done = true;
    WakeEventLoop();
  });
  const bool finished = ProcessEventsUntil([&] { return done.load(); }, std::chrono::seconds(60));
  helper.join();
  EXPECT_TRUE(finished);
  return std::move(*result);
}

// Runs `body` in a child process that has become user `uid` with group
// `gid` and the supplementary `groups`, while this thread runs its event
// loop (so that servers created here serve the child); returns the child's
// exit code. Needs root: nullopt without it. The child should only make
// system calls.
std::optional<int> RunAsUser(uid_t uid, gid_t gid, std::vector<gid_t> groups, const std::function<int()>& body);

// A process of another user that stays while a test needs it: it becomes
// `uid`/`gid` with the supplementary `groups`, runs `setup` (its result,
// 0..255, is what WaitReady returns), waits until Stop, then runs
// `finish`, whose result is its exit code. Both should only make system
// calls. Needs root: Started() is false without it.
class TForeignProcess {
 public:
  TForeignProcess(uid_t uid, gid_t gid, std::vector<gid_t> groups, std::function<int()> setup,
                  std::function<int()> finish = [] { return 0; });
  ~TForeignProcess();
  bool Started() const { return FPid > 0; }
  // setup's result (the event loop runs meanwhile); nullopt when the child
  // did not get that far within 10 s.
  std::optional<int> WaitReady();
  // Lets the child finish; its exit code (-1 when it did not exit).
  int Stop();

 private:
  pid_t FPid = -1;
  int FReady = -1;
  int FStop = -1;
};

// A folder of its own under /tmp with the given mode, removed with what is
// in it when destroyed.
class TTestFolder {
 public:
  explicit TTestFolder(mode_t mode = 0700);
  ~TTestFolder();
  const std::string& Path() const { return FPath; }
  std::string File(const std::string& name) const { return FPath + "/" + name; }

 private:
  std::string FPath;
};

// Bytes 0, 1, 2, ... (mod 251) of the given size, offset by `seed`.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed = 0);

struct TRecordedEvent {
  enum Kind { Connect, Disconnect, Message, Sent, Error } kind;
  HPIPE pipe = 0;
  std::vector<std::uint8_t> bytes;  // Message
  std::uint32_t size = 0;           // Sent
  TPipeContext context = pcWorker;  // Error
  int error = 0;                    // Error

  TRecordedEvent(Kind k, HPIPE p) : kind(k), pipe(p) {}
};

// A server on a fresh pipe name whose every notification is recorded, with
// a check that each one ran on the creating (test) thread.
class TRecordingServer {
 public:
  TRecordingServer();
  ~TRecordingServer();

  TSRAsyncPipeServer& server() { return *FServer; }
  void Start() { FServer->SetActive(true); }
  TPipeClient Connect() { return TPipeClient::Connect(FServer->PipeName()); }

  const std::vector<TRecordedEvent>& events() const { return FEvents; }
  std::vector<TRecordedEvent> Of(TRecordedEvent::Kind kind) const;
  std::vector<std::vector<std::uint8_t>> Messages() const;
  std::size_t Count(TRecordedEvent::Kind kind) const { return Of(kind).size(); }
  bool WaitCount(TRecordedEvent::Kind kind, std::size_t n);
  // The pipe of the n-th connected client (waits for it).
  HPIPE WaitClient(std::size_t n = 0);
  bool AllOnCreatingThread() const { return FOffThread == 0; }
  // Destroys the server (its handlers stay recorded up to then).
  void DestroyServer() { FServer.reset(); }

  // Called after a message was recorded.
  std::function<void(HPIPE, TByteStream&)> onMessage;

 private:
  std::unique_ptr<TSRAsyncPipeServer> FServer;
  std::vector<TRecordedEvent> FEvents;
  std::thread::id FCreator;
  int FOffThread = 0;
};

}  // namespace mpu::ipc::test
