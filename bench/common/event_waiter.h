// Runs the event loop until Done() or a time-out: the benchmarks wait for the
// device component's events this way, blocking between events.
#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>

namespace mpu::bench {

class TWaiter {
 public:
  // True when Done() came (also before the call) within `ms`. The limit is
  // this call's own: a former wait's time-out never ends a later one.
  bool Wait(int ms) {
    if (FDone) return true;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &FLoop, &QEventLoop::quit);
    limit.start(ms);
    FLoop.exec();
    return FDone;
  }
  // Wait, then ready for the next one.
  bool Run(int ms) {
    const bool done = Wait(ms);
    Reset();
    return done;
  }
  void Done() {
    FDone = true;
    FLoop.quit();
  }
  void Reset() { FDone = false; }

 private:
  QEventLoop FLoop;
  bool FDone = false;
};

}  // namespace mpu::bench
