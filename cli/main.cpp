// aldrane-mpu-cli: wires the real USB driver (and with --simulator the
// simulated MPU), the terminal and Ctrl-C to the commands.
#include <QCoreApplication>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <memory>

#include "cli/cli.h"
#include "device/firmware_engine.h"
#include "simulator/simulated_mpu.h"
#include "usb/composite_driver.h"

namespace {

std::shared_ptr<std::atomic<bool>> gInterrupted;

// The first Ctrl-C (or SIGTERM) asks the running command to stop cleanly;
// the handler then steps aside, so a second one ends the program at once.
void OnSignal(int) {
  if (gInterrupted) gInterrupted->store(true);
}

void InstallSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

std::shared_ptr<mpu::usb::UsbDriver> MakeDriver(bool simulator) {
  // The simulated unit stages images up to the download limit (4 MiB), as
  // the unit does.
  mpu::sim::SimulatorConfig config;
  config.MaxDownloadBlocks = mpu::kMaxFirmwareImageSize / 256;
  return mpu::usb::MakeProgramDriver(simulator, config);
}

}  // namespace

int main(int argc, char* argv[]) {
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
  env.Version = MPU_TOOL_VERSION;
  gInterrupted = env.Interrupted;
  InstallSignalHandlers();

  QStringList arguments = QCoreApplication::arguments();
  arguments.removeFirst();
  const int code = mpu::cli::RunCli(arguments, env);
  std::cout.flush();
  return code;
}
