#include "cli/signals.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "cli/cli.h"

namespace mpu::cli {
namespace {

// Set up before the handlers exist and never freed: the handler may run at
// any moment until the process ends.
std::atomic<bool>* gFlag = nullptr;
// Monotonic time of the first signal in milliseconds; 0 before it.
std::atomic<long long> gFirstSignalMs{0};

long long NowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);  // async-signal-safe
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000 + 1;
}

void OnSignal(int) {
  const long long now = NowMs();
  long long first = 0;
  if (gFirstSignalMs.compare_exchange_strong(first, now)) {
    if (gFlag) gFlag->store(true);
    return;
  }
  // A later signal: the same request while it is close to the first one,
  // else the user insists and the program ends now.
  if (now - first >= kSecondSignalGapMs) ::_exit(kExitInterrupted);
  if (gFlag) gFlag->store(true);
}

}  // namespace

std::shared_ptr<std::atomic<bool>> InstallSignalHandlers() {
  static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<long long>::is_always_lock_free);
  // The flag is shared with the commands and outlives them (never deleted).
  static const std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
  gFlag = flag.get();
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // no SA_RESETHAND: the handler stays
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  return flag;
}

}  // namespace mpu::cli
