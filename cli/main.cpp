// aldrane-mpu-cli: wires the real USB driver (and with --simulator the
// simulated MPU), the terminal and Ctrl-C to the commands.
#include <QCoreApplication>

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>

#include "cli/cli.h"
#include "cli/signals.h"
#include "device/firmware_engine.h"
#include "simulator/simulated_mpu.h"
#include "usb/composite_driver.h"

namespace {

std::shared_ptr<mpu::usb::UsbDriver> MakeDriver(bool simulator) {
  // The simulated unit stages images up to the download limit (4 MiB), as
  // the unit does.
  mpu::sim::SimulatorConfig config;
  config.MaxDownloadBlocks = mpu::kMaxFirmwareImageSize / 256;
  return mpu::usb::MakeProgramDriver(simulator, config);
}

std::pair<int, int> TerminalSize() {
  winsize ws{};
  for (int fd : {STDOUT_FILENO, STDERR_FILENO})
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return {ws.ws_col, ws.ws_row};
  return {0, 0};
}

}  // namespace

int main(int argc, char* argv[]) {
  // First of all: a signal that comes while the program starts must not
  // kill it (a supervisor may stop it at any moment).
  const std::shared_ptr<std::atomic<bool>> interrupted = mpu::cli::InstallSignalHandlers();

  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("aldrane-mpu-cli");
  QCoreApplication::setApplicationVersion(MPU_TOOL_VERSION);

  mpu::cli::CliEnvironment env;
  env.MakeDriver = MakeDriver;
  env.MakeSimulatedDriver = [](const mpu::sim::SimulatorConfig& profile) {
    return mpu::usb::MakeProgramDriver(true, profile);
  };
  env.Out = &std::cout;
  env.Err = &std::cerr;
  env.OutIsTerminal = ::isatty(STDOUT_FILENO) == 1;
  env.ErrIsTerminal = ::isatty(STDERR_FILENO) == 1;
  env.TerminalSize = TerminalSize;
  const char* noColor = std::getenv("NO_COLOR");
  env.NoColor = noColor != nullptr && *noColor != '\0';
  env.Version = MPU_TOOL_VERSION;
  env.Interrupted = interrupted;

  QStringList arguments = QCoreApplication::arguments();
  arguments.removeFirst();
  const int code = mpu::cli::RunCli(arguments, env);
  std::cout.flush();
  return code;
}
