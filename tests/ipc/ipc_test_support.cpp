/*
 * Supplies the ipc tests with a Qt application on the test thread, unique pipe names, bounded
 * waits that keep the event loop turning, child processes that run as another user, temporary
 * folders, byte patterns and a server that records its notifications. Blocking waits on children
 * (waitpid, poll) go through WhileProcessingEvents: a helper thread blocks while the test thread
 * keeps processing events, so server notifications run meanwhile. TRecordingServer's handlers
 * append to one event vector and count calls made off the creating thread. Its queries filter that
 * vector, and WaitCount and WaitClient drive ProcessEventsUntil until enough events have arrived.
 */
#include "tests/ipc/ipc_test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <utility>

#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

namespace mpu::ipc::test {

void EnsureApplication() {
  // The creating thread of every server in these tests is the test thread;
  // it gets a Qt application for its event loop on first use.
  static int argc = 1;
  static char name[] = "ipc_tests";
  static char* argv[] = {name, nullptr};
  // Static, so the application is made once and lives to program exit; argc and argv are static
  // too because QCoreApplication keeps referring to them.
  static const auto app = std::make_unique<QCoreApplication>(argc, argv);
}

QString UniquePipeName() {
  static std::atomic<int> counter{0};
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const QString test = info != nullptr ? QString::fromUtf8(info->name()) : QStringLiteral("none");
  // Example: the third name made in process 4242 during test Foo is "mpu-ipc-test-4242-2-Foo". The
  // pid keeps processes apart, and the counter keeps names apart within one process.
  return QStringLiteral("mpu-ipc-test-%1-%2-%3").arg(::getpid()).arg(counter++).arg(test);
}

bool ProcessEventsUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  EnsureApplication();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  QTimer tick;  // ends each wait for events in time to look at the deadline
  tick.start(20);
  // pred is checked before the deadline, so a condition that already holds returns true even with
  // a zero time-out.
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

void WakeEventLoop() {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
}

std::optional<int> RunAsUser(uid_t uid, gid_t gid, std::vector<gid_t> groups, const std::function<int()>& body) {
  if (::geteuid() != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    // Groups are set first, then gid, then uid, because once the uid is dropped the process can no
    // longer change its groups. Exit code 100 marks a failed switch.
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(gid, gid, gid) != 0 ||
        ::setresuid(uid, uid, uid) != 0)
      ::_exit(100);
    ::_exit(body());
  }
  // waitpid blocks, so it runs on the helper thread. The result is -1 when the child did not exit
  // normally, for example when it was killed by a signal.
  return WhileProcessingEvents([&] {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  });
}

TForeignProcess::TForeignProcess(uid_t uid, gid_t gid, std::vector<gid_t> groups, std::function<int()> setup,
                                 std::function<int()> finish) {
  if (::geteuid() != 0) return;
  // ready carries setup's one-byte result to the parent. Nothing is ever written on stop: when the
  // parent closes its write end, the child's read returns 0, which releases it.
  int ready[2], stop[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  if (::pipe2(stop, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  FPid = ::fork();
  if (FPid == 0) {
    ::close(ready[0]);
    ::close(stop[1]);
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(gid, gid, gid) != 0 ||
        ::setresuid(uid, uid, uid) != 0)
      ::_exit(100);
    // Only the low byte reaches the parent, so a setup result of 300 reads as 44.
    const auto result = static_cast<std::uint8_t>(setup());
    [[maybe_unused]] const auto w = ::write(ready[1], &result, 1);
    char c;
    while (::read(stop[0], &c, 1) > 0) {
    }
    ::_exit(finish());
  }
  ::close(ready[1]);
  ::close(stop[0]);
  FReady = ready[0];
  FStop = stop[1];
  // On fork failure the parent closes all four ends, leaving Started() false.
  if (FPid < 0) {
    ::close(FReady);
    ::close(FStop);
    FReady = FStop = -1;
  }
}

TForeignProcess::~TForeignProcess() {
  if (FPid > 0) Stop();
}

std::optional<int> TForeignProcess::WaitReady() {
  if (FPid <= 0) return std::nullopt;
  return WhileProcessingEvents([&]() -> std::optional<int> {
    pollfd p{FReady, POLLIN, 0};
    std::uint8_t result = 0;
    // The wait is at most 10000 ms. A child that exits before writing makes read return 0, which
    // gives nullopt.
    if (::poll(&p, 1, 10000) != 1 || ::read(FReady, &result, 1) != 1) return std::nullopt;
    return result;
  });
}

int TForeignProcess::Stop() {
  if (FPid <= 0) return -1;
  ::close(FStop);
  ::close(FReady);
  // FPid becomes -1 before the wait, so a second Stop or the destructor does nothing.
  const pid_t pid = std::exchange(FPid, -1);
  return WhileProcessingEvents([&] {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  });
}

TTestFolder::TTestFolder(mode_t mode) {
  char path[] = "/tmp/mpu-ipc-test-XXXXXX";
  // mkdtemp fills in the XXXXXX in place. On failure FPath stays empty, and the destructor then
  // skips removal.
  if (::mkdtemp(path) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return;
  }
  FPath = path;
  ::chmod(path, mode);
}

TTestFolder::~TTestFolder() {
  if (FPath.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(FPath, ignored);
}

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> v(size);
  // Example: with seed 3, byte 250 is (250 + 3) % 251 = 2.
  for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<std::uint8_t>((i + seed) % 251);
  return v;
}

TRecordingServer::TRecordingServer() : FCreator(std::this_thread::get_id()) {
  EnsureApplication();
  FServer = TSRAsyncPipeServer::CreateUnowned();
  FServer->SetPipeName(UniquePipeName());
  auto here = [this] {
    // Counts handler calls that arrive on a thread other than the creator's; AllOnCreatingThread
    // requires this count to be zero.
    if (std::this_thread::get_id() != FCreator) ++FOffThread;
  };
  FServer->SetOnPipeConnect([this, here](TSRAsyncPipeServer&, HPIPE pipe) {
    here();
    FEvents.emplace_back(TRecordedEvent::Connect, pipe);
  });
  FServer->SetOnPipeDisconnect([this, here](TSRAsyncPipeServer&, HPIPE pipe) {
    here();
    FEvents.emplace_back(TRecordedEvent::Disconnect, pipe);
  });
  FServer->SetOnPipeMessage([this, here](TSRAsyncPipeServer&, HPIPE pipe, TByteStream& stream) {
    here();
    EXPECT_EQ(stream.Position(), 0u);
    TRecordedEvent e(TRecordedEvent::Message, pipe);
    // ReadAll advances the stream, so Seek(0) lets onMessage read the same message again.
    e.bytes = stream.ReadAll();
    FEvents.push_back(std::move(e));
    if (onMessage) {
      stream.Seek(0);
      onMessage(pipe, stream);
    }
  });
  FServer->SetOnPipeSent([this, here](TSRAsyncPipeServer&, HPIPE pipe, std::uint32_t size) {
    here();
    TRecordedEvent e(TRecordedEvent::Sent, pipe);
    e.size = size;
    FEvents.push_back(std::move(e));
  });
  FServer->SetOnPipeError(
      [this, here](TSRAsyncPipeServer&, HPIPE pipe, TPipeContext context, int error) {
        here();
        TRecordedEvent e(TRecordedEvent::Error, pipe);
        e.context = context;
        e.error = error;
        FEvents.push_back(std::move(e));
      });
}

TRecordingServer::~TRecordingServer() {
  // FEvents is declared after FServer and so would be destroyed first; resetting the server here
  // keeps FEvents alive while the final notifications are recorded.
  FServer.reset();
}  // its last notifications still record

std::vector<TRecordedEvent> TRecordingServer::Of(TRecordedEvent::Kind kind) const {
  std::vector<TRecordedEvent> out;
  for (const auto& e : FEvents)
    if (e.kind == kind) out.push_back(e);
  return out;
}

std::vector<std::vector<std::uint8_t>> TRecordingServer::Messages() const {
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& e : FEvents)
    if (e.kind == TRecordedEvent::Message) out.push_back(e.bytes);
  return out;
}

bool TRecordingServer::WaitCount(TRecordedEvent::Kind kind, std::size_t n) {
  return ProcessEventsUntil([&] { return Count(kind) >= n; });
}

HPIPE TRecordingServer::WaitClient(std::size_t n) {
  // n is zero-based, hence waiting for n + 1 connects. Returns 0 when the time-out passes.
  if (!WaitCount(TRecordedEvent::Connect, n + 1)) return 0;
  return Of(TRecordedEvent::Connect)[n].pipe;
}

}  // namespace mpu::ipc::test
