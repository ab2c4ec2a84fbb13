// aldrane-ipc-client: a small client of the tool's IPC server for people
// who write on-air and scheduling programs against it.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <fcntl.h>

#include <csignal>
#include <unistd.h>

#include "ipc_client/client_program.h"

namespace {

// Read and write ends of the signal pipe; both stay -1 when pipe2 fails, and OnSignal is then
// never installed.
int gSignalPipe[2] = {-1, -1};

// Only writes one byte, which is all a signal handler may safely do here; the notifier on the read
// end then calls program.Stop() from the Qt event loop. The result of write is deliberately
// ignored.
void OnSignal(int) {
  const char c = 1;
  [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &c, 1);
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("aldrane-ipc-client");
  QCoreApplication::setApplicationVersion(MPU_TOOL_VERSION);
  int exitCode = 0;
  // No options means the program must end now (for example help, version or bad arguments), with
  // the code left in exitCode.
  const auto options = mpu::ipc_client::ParseOptions(QCoreApplication::arguments(), exitCode);
  if (!options) return exitCode;

  QTextStream out(stdout);
  QTextStream err(stderr);
  mpu::ipc_client::ClientProgram program(*options, out, err);
  // A failed start returns its code before the event loop ever runs.
  const int started = program.Start();
  if (started != mpu::ipc_client::kExitOk) return started;
  QObject::connect(&program, &mpu::ipc_client::ClientProgram::Finished, &app,
                   [](int code) { QCoreApplication::exit(code); });

  // Ctrl+C and SIGTERM log off and end.
  if (::pipe2(gSignalPipe, O_CLOEXEC) == 0) {
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &program, [&program] { program.Stop(); });
  }
  return QCoreApplication::exec();
}
