// aldrane-mpu-cli: the command-line tool for production testing and remote
// work on the unit. The commands run in-process on the caller's Qt event
// loop (a QCoreApplication must exist), against the USB driver the
// environment gives, and write to the environment's streams; main() wires
// the real driver, the simulated unit and the signal handlers.
#pragma once

#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "simulator/simulated_mpu.h"
#include "usb/usb_driver.h"

namespace mpu::cli {

// The documented exit codes.
enum ExitCode : int {
  kExitOk = 0,
  kExitFailed = 1,        // the command failed (unit error, file error, driver missing, ...)
  kExitUsage = 2,         // bad command line
  kExitNoUnit = 3,        // no unit found
  kExitAccessDenied = 4,  // no permission to open the unit (udev rule)
  kExitBusy = 5,          // another program holds the unit
  kExitTimeout = 6,       // the unit did not answer in time
  kExitCheckFailed = 7,   // `check` ran and a step failed
  kExitInterrupted = 130  // Ctrl-C (SIGINT) or SIGTERM during the command
};

struct CliEnvironment {
  // The USB driver to use; `simulator` is true when --simulator was given.
  std::function<std::shared_ptr<usb::UsbDriver>(bool simulator)> MakeDriver;
  // The driver with a simulated unit of another profile than the default
  // (--simulator=NAME|FILE). Unset: MakeDriver(true) serves every profile.
  std::function<std::shared_ptr<usb::UsbDriver>(const sim::SimulatorConfig&)> MakeSimulatedDriver;
  std::ostream* Out = nullptr;
  std::ostream* Err = nullptr;
  // Live displays (progress bars, meter bars, screen refresh) only go to
  // terminals.
  bool OutIsTerminal = false;
  bool ErrIsTerminal = false;
  // The terminal's size in columns and rows, asked at each redraw (so a
  // resized window is followed); null or non-positive: 80 x 24.
  std::function<std::pair<int, int>()> TerminalSize;
  // NO_COLOR is set: no colour even on a terminal.
  bool NoColor = false;
  // Set (from a signal handler, another thread or a test) to abort the
  // running command cleanly.
  std::shared_ptr<std::atomic<bool>> Interrupted = std::make_shared<std::atomic<bool>>(false);
  // Called with the blocks done and the total of a firmware transfer or
  // programming run (tests use it to interrupt at a given point).
  std::function<void(std::uint32_t done, std::uint32_t total)> OnProgress;
  // How long the unit may take to answer the firmware-information
  // handshake.
  int HandshakeTimeoutMs = 5000;
  // The program's version, shown by --version and in check records.
  QString Version = QStringLiteral("0");
};

// Runs one command line (without the program name). Returns the exit code.
int RunCli(const QStringList& arguments, CliEnvironment& env);

// The command line's options and commands, for the manual page and the
// shell completions to be checked against.
struct CliOptionInfo {
  std::string Name;  // long name without "--"
  char Short = 0;
  bool TakesValue = false;
};
struct CliCommandInfo {
  std::string Name;
  std::vector<CliOptionInfo> Options;
};
std::vector<CliOptionInfo> GlobalOptionTable();
std::vector<CliCommandInfo> CommandTable();

}  // namespace mpu::cli
