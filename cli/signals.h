// Ctrl-C and SIGTERM for the program. The handlers are installed before
// anything else runs and stay installed: the first signal asks the running
// command to stop cleanly (records are still written, a transfer is aborted
// on the unit), and signals arriving close behind it are the same request
// (a supervisor such as timeout(1) signals the child and then its process
// group). Only a signal well after the first ends the program at once.
#pragma once

#include <atomic>
#include <memory>

namespace mpu::cli {

// A second signal at least this long after the first ends the program.
constexpr int kSecondSignalGapMs = 1000;

// Installs the SIGINT and SIGTERM handlers; returns the flag they set.
// Signals the program was started with blocked are unblocked afterwards, so
// one that arrived before the handlers existed is taken now.
std::shared_ptr<std::atomic<bool>> InstallSignalHandlers();

}  // namespace mpu::cli
