// What the window benchmarks share: the calling thread's CPU clock and a
// counter of paint events.
#pragma once

#include <QEvent>
#include <QObject>

#include <ctime>

namespace mpu::bench {

// CPU time of the calling thread (the user-interface thread), in seconds.
inline double ThreadCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Counts the paint events of the widgets it is installed on as an event filter.
class TPaintCounter : public QObject {
 public:
  long Paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++Paints;
    return false;
  }
};

}  // namespace mpu::bench
