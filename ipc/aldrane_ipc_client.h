// The client side of the IPC server for programs written against it (and
// for the tests and aldrane-ipc-client): the request frames, a connection
// that sends them and receives the server's frames, and a readable line
// for every frame the server sends.
#pragma once

#include <QString>
#include <QStringView>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "ipc/aldrane_ipc_server_types.h"
#include "ipc/pipe_client.h"

namespace mpu::ipc {

// ----- request frames -----
TAldraneIPCServerMsg LogOnRequest(std::uint32_t ClientType, std::uint32_t BroadcastId, std::uint32_t AppHandle = 0,
                                  bool MultiStudio = false);
TAldraneIPCServerMsg LogOffRequest();
// Opcode 3 (metering), 4 (menu keys), 5 (preview keys) or 6 (health).
TAldraneIPCServerMsg NotifySetupRequest(std::uint32_t Opcode, std::uint32_t NotificationType,
                                        std::uint32_t Handle = 0);
TAldraneIPCServerMsg InsourceAcquireRequest(std::uint32_t SourceId, std::uint32_t Mode);
// A record preset: output 16..31, preset id, start (true) or stop.
TAldraneIPCServerMsg RecordPresetRequest(std::uint32_t OutputSourceId, std::int32_t PresetId, bool Start);
// An alias control: name, type (1 is the one the server knows), activate.
TAldraneIPCServerMsg AliasControlRequest(QStringView AliasName, std::uint32_t AliasType, bool Activate);
// Any request: the opcode and its payload as consecutive little-endian
// 32-bit fields (PayloadLen = 4 x the number of fields, at most the whole
// payload).
TAldraneIPCServerMsg RequestFromFields(std::uint32_t Opcode, std::span<const std::uint32_t> Fields);

// One line describing a frame the server sent ("status pcsMPUConnected",
// "key menu 2 YELLOW pressed", ...).
QString DescribeServerFrame(const TAldraneIPCServerMsg& Msg);
// The name of a connection status ("pcsClosed" ...), of a key id ("RED" ...).
QString ConnectionStatusName(std::uint32_t Status);
QString KeyName(std::uint32_t KeyId);

class TAldraneIPCClient {
 public:
  using Ms = std::chrono::milliseconds;

  // Throws std::system_error when nobody listens on the pipe.
  static TAldraneIPCClient Connect(QStringView PipeName) {
    return TAldraneIPCClient(TPipeClient::Connect(PipeName));
  }

  TPipeClient& Pipe() { return FPipe; }
  int Handle() const { return FPipe.Handle(); }

  bool Send(const TAldraneIPCServerMsg& Msg, Ms Timeout = TPipeClient::kDefaultTimeout) {
    return FPipe.SendFrame(Msg, Timeout);
  }
  // The next valid frame (other messages are skipped); nullopt at the
  // time-out or when the pipe ended (LastError tells).
  std::optional<TAldraneIPCServerMsg> Receive(Ms Timeout = TPipeClient::kDefaultTimeout) {
    return FPipe.ReceiveFrame(Timeout);
  }
  // The next frame with this opcode, skipping others.
  std::optional<TAldraneIPCServerMsg> ReceiveOpcode(std::uint32_t Opcode,
                                                    Ms Timeout = TPipeClient::kDefaultTimeout);
  int LastError() const { return FPipe.LastError(); }

 private:
  explicit TAldraneIPCClient(TPipeClient pipe) : FPipe(std::move(pipe)) {}
  TPipeClient FPipe;
};

}  // namespace mpu::ipc
