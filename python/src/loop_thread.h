// The thread on which the module's device components live, with its own Qt
// event loop. Python threads never touch Qt: they hand work to this thread
// and wait for its answer.
//
// Qt delivers events and timer events of a thread only when a
// QCoreApplication exists (or the thread is one of Qt's private daemon
// threads), so the loop thread makes one when the process has none. It
// makes it before anything else in the process used Qt, so the loop thread
// is Qt's main thread; the C locale the application sets is put back at
// once, so the Python process keeps its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QCoreApplication;
class QEventLoop;
class QObject;

namespace mpu::py {

class LoopThread {
 public:
  // The running loop thread, started on first use; null once Shutdown ran.
  static LoopThread* Get();
  // Stops the loop after running the close hooks on it; waits up to `ms`
  // for the thread to end. Later Get() calls return null.
  static void Shutdown(int ms);

  // Hands `fn` to the loop thread; false (and `fn` dropped) once stopped.
  bool Post(std::function<void()> fn);

  // Runs `fn` on the loop thread; its result (or exception) through the future.
  template <class F>
  auto Call(F fn) -> std::future<decltype(fn())> {
    using R = decltype(fn());
    auto promise = std::make_shared<std::promise<R>>();
    std::future<R> future = promise->get_future();
    const bool posted = Post([promise, fn = std::move(fn)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          promise->set_value();
        } else {
          promise->set_value(fn());
        }
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    if (!posted) promise->set_exception(std::make_exception_ptr(std::runtime_error("the module has shut down")));
    return future;
  }

  bool OnLoopThread() const { return std::this_thread::get_id() == FThreadId; }

  // Runs on the loop thread at Shutdown, before the loop stops (each open
  // unit closes there). Returns an id for RemoveCloseHook.
  int AddCloseHook(std::function<void()> hook);
  void RemoveCloseHook(int id);

  // How the loop thread came up: milliseconds from the thread's start to a
  // running loop, and whether it made the QCoreApplication.
  double StartMilliseconds() const { return FStartMs; }
  bool OwnsApplication() const { return FOwnsApplication; }

  ~LoopThread();

 private:
  LoopThread() = default;
  void Start();
  void Run();
  void Stop(int ms);

  std::thread FThread;
  std::thread::id FThreadId;
  std::mutex FMutex;
  std::condition_variable FCondition;
  bool FStarted = false;
  bool FStopping = false;
  bool FFinished = false;
  QObject* FContext = nullptr;
  QEventLoop* FLoop = nullptr;
  std::vector<std::pair<int, std::function<void()>>> FHooks;
  int FNextHook = 1;
  double FStartMs = 0;
  bool FOwnsApplication = false;
};

}  // namespace mpu::py
