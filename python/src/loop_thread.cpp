/*
 * Runs one process-wide thread with its own Qt event loop, created on the first Get() and stopped
 * by Shutdown(). Start() blocks until Run() has published the loop's context object and event loop
 * under FMutex; only then does Post() queue work onto that thread. Stop() first runs the close
 * hooks on the loop thread, then marks the thread as stopping and queues a quit. It gives the
 * thread until one shared deadline to finish, then joins it or lets it go. FStarted, FStopping and
 * FFinished only ever change under FMutex, and FCondition announces each change.
 */
#include "python/src/loop_thread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>

#include <clocale>
#include <string>

namespace mpu::py {
namespace {

std::mutex gInstanceMutex;
std::unique_ptr<LoopThread> gInstance;
// Set once and never cleared, so a module that has shut down cannot start a second loop thread.
bool gShutDown = false;

}  // namespace

LoopThread* LoopThread::Get() {
  std::lock_guard lock(gInstanceMutex);
  if (gShutDown) return nullptr;
  if (!gInstance) {
    gInstance.reset(new LoopThread());
    gInstance->Start();
  }
  return gInstance.get();
}

void LoopThread::Shutdown(int ms) {
  std::unique_ptr<LoopThread> instance;
  {
    std::lock_guard lock(gInstanceMutex);
    gShutDown = true;
    // The instance is moved out under the lock but stopped outside it, so a concurrent Get()
    // returns null at once instead of blocking while Stop waits up to `ms`.
    instance = std::move(gInstance);
  }
  if (instance) instance->Stop(ms);
}

LoopThread::~LoopThread() { Stop(1000); }

void LoopThread::Start() {
  FThread = std::thread([this] { Run(); });
  std::unique_lock lock(FMutex);
  // Returning only after Run set FStarted means FContext is in place, so a Post straight after
  // Get() cannot fail because the loop is not up yet.
  FCondition.wait(lock, [this] { return FStarted; });
}

void LoopThread::Run() {
  FThreadId = std::this_thread::get_id();
  const auto t0 = std::chrono::steady_clock::now();
  std::unique_ptr<QCoreApplication> app;
  if (QCoreApplication::instance() == nullptr) {
    // QCoreApplication sets the C locale from the environment; the Python
    // process keeps the one it had.
    const char* current = std::setlocale(LC_ALL, nullptr);
    const std::string saved = current != nullptr ? current : "C";
    // These are static because QCoreApplication keeps references to argc and argv for as long as
    // it lives.
    static int argc = 1;
    static char name[] = "aldrane_mpu";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QCoreApplication>(argc, argv);
    std::setlocale(LC_ALL, saved.c_str());
  }
  {
    QObject context;
    QEventLoop loop;
    {
      std::lock_guard lock(FMutex);
      FContext = &context;
      FLoop = &loop;
      FOwnsApplication = app != nullptr;
      FStartMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      FStarted = true;
    }
    FCondition.notify_all();
    loop.exec();
    // What the components handed to deleteLater goes now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // FContext and FLoop are cleared under the lock before the QObject and QEventLoop go out of
    // scope, so a Post racing the shutdown returns false and never queues onto a destroyed object.
    std::lock_guard lock(FMutex);
    FContext = nullptr;
    FLoop = nullptr;
  }
  // The application goes last, after every object that belonged to the loop.
  app.reset();
  {
    std::lock_guard lock(FMutex);
    FFinished = true;
  }
  FCondition.notify_all();
}

bool LoopThread::Post(std::function<void()> fn) {
  std::lock_guard lock(FMutex);
  if (FStopping || FContext == nullptr) return false;
  return QMetaObject::invokeMethod(FContext, std::move(fn), Qt::QueuedConnection);
}

int LoopThread::AddCloseHook(std::function<void()> hook) {
  std::lock_guard lock(FMutex);
  const int id = FNextHook++;
  FHooks.emplace_back(id, std::move(hook));
  return id;
}

void LoopThread::RemoveCloseHook(int id) {
  std::lock_guard lock(FMutex);
  std::erase_if(FHooks, [id](const auto& h) { return h.first == id; });
}

void LoopThread::Stop(int ms) {
  if (!FThread.joinable()) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The close hooks, on the loop thread, while it still runs.
  std::future<void> closed = Call([this] {
    std::vector<std::pair<int, std::function<void()>>> hooks;
    {
      std::lock_guard lock(FMutex);
      hooks.swap(FHooks);
    }
    for (auto& [id, hook] : hooks) {
      try {
        hook();
      } catch (...) {
        // A unit that fails to close must not keep the others open.
      }
    }
  });
  // The hooks get only part of the same deadline the thread must end by, so a hook that hangs
  // cannot stretch the total wait past `ms`.
  closed.wait_until(deadline);
  {
    std::lock_guard lock(FMutex);
    FStopping = true;
    if (FContext != nullptr) {
      QEventLoop* loop = FLoop;
      // The quit is queued rather than called, because the loop belongs to the other thread; being
      // queued after the hook call, it runs only once the hooks have returned.
      QMetaObject::invokeMethod(FContext, [loop] { loop->quit(); }, Qt::QueuedConnection);
    }
  }
  std::unique_lock lock(FMutex);
  if (FCondition.wait_until(lock, deadline, [this] { return FFinished; })) {
    lock.unlock();
    FThread.join();
  } else {
    // A component that does not let go keeps its thread; the process ends anyway.
    lock.unlock();
    FThread.detach();
  }
}

}  // namespace mpu::py
