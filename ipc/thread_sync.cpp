/*
 * Runs functions on the dispatcher's base thread on behalf of other threads, and counts worker
 * threads so the base thread can wait for them to end. A worker's Send puts a call that lives on
 * its own stack onto a shared queue under FLock, wakes any base-thread waiter, posts one queued Qt
 * event if the queue was empty, and then blocks until Done is set. The base thread drains the
 * queue from that event (RunPending) or inside RunSentUntil, whichever pops a call first. Each
 * call is popped once, under the lock, and run outside it.
 */
#include "ipc/thread_sync.h"

#include <exception>

#include <QMetaObject>
#include <QtGlobal>

namespace mpu::ipc {
namespace {

// Exceptions are logged and swallowed here, so they never escape into the event loop and RunCall
// always reaches the line that sets Done.
void RunLogged(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    qWarning("pipe notification handler failed: %s", e.what());
  } catch (...) {
    qWarning("pipe notification handler failed");
  }
}

}  // namespace

TSyncDispatcher::TSyncDispatcher()
    : FBaseThread(std::this_thread::get_id()), FWindow(std::make_unique<QObject>()) {}

TSyncDispatcher::~TSyncDispatcher() = default;

void TSyncDispatcher::Send(std::function<void()> fn) {
  // A queued call would deadlock on the base thread, because the only thread able to drain the
  // queue would be the one blocked, so fn runs inline.
  if (IsBaseThread()) {
    RunLogged(fn);
    return;
  }
  TCall call;
  call.Fn = std::move(fn);
  bool post = false;
  {
    std::lock_guard lock(FLock);
    post = FQueue.empty();
    FQueue.push_back(&call);
  }
  FWakeEv.notify_all();
  // One queued event drains every call that arrived while the queue was
  // non-empty.
  if (post)
    QMetaObject::invokeMethod(
        FWindow.get(), [this] { RunPending(); }, Qt::QueuedConnection);
  // The call lives in this stack frame, so this wait must not return before RunCall has finished
  // with it.
  std::unique_lock lock(call.Lock);
  call.Ran.wait(lock, [&] { return call.Done; });
}

void TSyncDispatcher::Post(std::function<void()> fn) {
  QMetaObject::invokeMethod(
      FWindow.get(), [f = std::move(fn)] { RunLogged(f); }, Qt::QueuedConnection);
}

void TSyncDispatcher::RunCall(TCall& call) {
  ++FSentDepth;
  RunLogged(call.Fn);
  --FSentDepth;
  // The caller frees the call once Done is seen; it cannot see it before
  // the lock is released, and nothing touches the call after that.
  std::lock_guard lock(call.Lock);
  call.Done = true;
  call.Ran.notify_one();
}

void TSyncDispatcher::RunPending() {
  for (;;) {
    TCall* call = nullptr;
    {
      std::lock_guard lock(FLock);
      if (FQueue.empty()) return;
      call = FQueue.front();
      FQueue.pop_front();
    }
    RunCall(*call);
  }
}

void TSyncDispatcher::RunSentUntil(const std::function<bool()>& done) { RunSentUntilOrDeadline(done, nullptr); }

bool TSyncDispatcher::RunSentUntil(const std::function<bool()>& done,
                                   std::chrono::steady_clock::time_point deadline) {
  return RunSentUntilOrDeadline(done, &deadline);
}

bool TSyncDispatcher::RunSentUntilOrDeadline(const std::function<bool()>& done,
                                             const std::chrono::steady_clock::time_point* deadline) {
  std::unique_lock lock(FLock);
  for (;;) {
    if (done()) return true;
    if (!FQueue.empty()) {
      TCall* call = FQueue.front();
      FQueue.pop_front();
      lock.unlock();
      RunCall(*call);
      lock.lock();
      continue;
    }
    // Without a deadline it sleeps until Send queues a call or Wake signals; after a timeout
    // done() is checked one last time.
    if (deadline == nullptr)
      FWakeEv.wait(lock);
    else if (FWakeEv.wait_until(lock, *deadline) == std::cv_status::timeout)
      return done();
  }
}

void TSyncDispatcher::Wake() {
  std::lock_guard lock(FLock);
  FWakeEv.notify_all();
}

void TThreadCounter::Increment() {
  std::lock_guard lock(FLock);
  ++FCount;
}

void TThreadCounter::Decrement() {
  {
    std::lock_guard lock(FLock);
    if (FCount > 0) --FCount;
  }
  // onChange runs after FLock is released, so it may call Count without deadlocking on this
  // non-recursive mutex.
  if (FOnChange) FOnChange();
}

int TThreadCounter::Count() const {
  std::lock_guard lock(FLock);
  return FCount;
}

void TThreadCounter::WaitForEmpty(TSyncDispatcher& sync) const {
  sync.RunSentUntil([this] { return Count() == 0; });
}

}  // namespace mpu::ipc
