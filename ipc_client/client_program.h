// aldrane-ipc-client: logs on to the tool's IPC server and prints, one line
// per event, what the server sends: connection states, key events, health
// messages, answers, and the shared meters on each metering message.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ipc/aldrane_ipc_client.h"
#include "ipc/aldrane_ipc_server_types.h"
#include "ipc/shared_metering.h"

class QSocketNotifier;
class QTextStream;

namespace mpu::platform {
class WindowMessageReceiver;
}

namespace mpu::ipc_client {

// Exit codes.
enum ExitCode : int {
  kExitOk = 0,         // ran as long as asked (or was interrupted), logged off
  kExitNoServer = 1,   // no server on the pipe, or it did not answer the log-on
  kExitUsage = 2,      // bad command line
  kExitRefused = 3,    // the server refused the log-on
  kExitServerGone = 4,  // the server shut down or closed the pipe
  kExitNotTrusted = 5   // the process on the pipe is not the tool of this user (nothing was sent)
};

enum class MeteringMode { Off, Values, Bars };

struct Options {
  QString PipeName;
  std::string MeteringMapName;
  std::uint32_t ClientType = 1;
  std::uint32_t BroadcastId = 1;
  std::uint32_t WindowHandle = 0;  // 0: the process id
  MeteringMode Metering = MeteringMode::Off;
  std::uint32_t MenuKeys = 0;     // notification type, 0: not taken
  std::uint32_t PreviewKeys = 0;
  bool Health = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Acquire;  // source, mode
  std::vector<ipc::TAldraneIPCServerMsg> Requests;                // --send
  int DurationMs = -1;            // -1: until interrupted or the server stops
  bool LogOff = true;
};

// Reads the command line; prints help, the version or the error itself.
// nullopt with `exitCode` set when the program should end at once.
std::optional<Options> ParseOptions(const QStringList& arguments, int& exitCode);

class ClientProgram : public QObject {
  Q_OBJECT

 public:
  ClientProgram(Options options, QTextStream& out, QTextStream& err);
  ~ClientProgram() override;

  // Connects and logs on; kExitOk when it then runs in the event loop until
  // Finished, else the exit code at once.
  int Start();
  // Logs off (when asked) and ends with kExitOk.
  void Stop();

 signals:
  void Finished(int exitCode);

 private:
  void ReadFrames();
  void HandleFrame(const ipc::TAldraneIPCServerMsg& frame);
  void WindowMessage(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam);
  void PrintMetering(std::uint32_t size);
  void Finish(int code);
  void Line(const QString& text);

  Options FOptions;
  QTextStream& FOut;
  QTextStream& FErr;
  std::optional<ipc::TAldraneIPCClient> FClient;
  std::unique_ptr<platform::WindowMessageReceiver> FWindow;
  QSocketNotifier* FPipeNotifier = nullptr;
  ipc::TSharedMeteringReader FMeters;
  bool FFinished = false;
  bool FStopping = false;
};

}  // namespace mpu::ipc_client
