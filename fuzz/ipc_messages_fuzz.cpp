// The IPC server's side of a pipe fed any sequence of socket messages by a
// client: long-message markers (start, end, unknown commands), chunks and
// single messages, through a real AF_UNIX socket to a running server. What
// the server delivers must be exactly what the long-message rules make of
// the sequence, and every delivered message goes through the frame
// validation the request dispatch uses.
//
// Input, repeated: a kind byte, then its bytes.
//   kind % 4 == 0   the start marker
//   kind % 4 == 1   the end marker
//   kind % 4 == 2   a marker with the command of the next four bytes
//   kind % 4 == 3   a message of the next 16-bit length (at most 4,200 bytes);
//                   with kind & 4 it begins with a frame header (signature,
//                   revision 1, the length as PayloadLen - 32)
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "fuzz/fuzz_input.h"
#include "ipc/aldrane_ipc_server_types.h"
#include "ipc/pipe_client.h"
#include "ipc/pipe_wire.h"
#include "ipc/sr_async_ipc.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace mpu::ipc;

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Server {
  Server() {
    static int argc = 1;
    static char name[] = "ipc_messages_fuzz";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QCoreApplication>(argc, argv);
    pipeName = QStringLiteral("mpu-ipc-fuzz-%1").arg(::getpid());
    server.SetPipeName(pipeName);
    server.SetMaxMessageSize(1u << 20);
    server.SetOnPipeMessage([this](TSRAsyncPipeServer&, HPIPE, TByteStream& stream) {
      Bytes message = stream.ReadAll();
      stream.Seek(0);
      if (const auto frame = ReadServerMessage(stream)) {
        // A frame is only accepted when everything it announces arrived.
        Check(std::size_t{frame->PayloadLen()} + 32 <= message.size());
      }
      if (message == sentinel) {
        done = true;
        if (loop) loop->quit();
      } else {
        delivered.push_back(std::move(message));
      }
    });
    server.SetActive(true);
  }

  std::unique_ptr<QCoreApplication> app;
  QString pipeName;
  TSRAsyncPipeServer server;
  std::vector<Bytes> delivered;
  Bytes sentinel;
  bool done = false;
  QEventLoop* loop = nullptr;
};

Server& TheServer() {
  static Server* server = new Server;  // lives as long as the process
  return *server;
}

Bytes Marker(std::uint32_t command) {
  const auto m = MakePipeMarker(command);
  return Bytes(m.begin(), m.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::uint64_t run = 0;
  Server& s = TheServer();
  mpu::fuzz::FuzzInput in(data, size);

  // The messages, and what the long-message rules deliver from them.
  std::vector<Bytes> sent;
  std::vector<Bytes> expected;
  std::optional<Bytes> collecting;
  auto take = [&](Bytes message) {
    if (const auto command = PipeMarkerCommand(message)) {
      if (*command == kMarkerStart) {
        collecting.emplace();
      } else if (*command == kMarkerEnd) {
        if (collecting) expected.push_back(std::move(*collecting));
        collecting.reset();
      } else {
        collecting.reset();
      }
    } else if (collecting) {
      collecting->insert(collecting->end(), message.begin(), message.end());
    } else {
      expected.push_back(message);
    }
    sent.push_back(std::move(message));
  };
  while (!in.Empty() && sent.size() < 64) {
    const std::uint8_t kind = in.Byte();
    switch (kind % 4) {
      case 0: take(Marker(kMarkerStart)); break;
      case 1: take(Marker(kMarkerEnd)); break;
      case 2: {
        std::uint32_t command = 0;
        const auto b = in.Packet(4);
        std::memcpy(&command, b.data(), 4);
        take(Marker(command));
        break;
      }
      default: {
        Bytes message = in.Packet(in.Word() % 4201);
        if ((kind & 4) && message.size() >= 32) {
          static const char kSignature[] = "$ALDR_IPCMSG$";
          std::memcpy(message.data(), kSignature, sizeof kSignature - 1);
          std::fill(message.begin() + 13, message.begin() + 16, 0);
          message[16] = 1;
          const auto payload = static_cast<std::uint16_t>(message.size() - 32);
          message[18] = static_cast<std::uint8_t>(payload);
          message[19] = static_cast<std::uint8_t>(payload >> 8);
        }
        take(std::move(message));
      }
    }
  }
  // An end marker delivers an unfinished long message; then the sentinel.
  take(Marker(kMarkerEnd));
  s.sentinel = Bytes(24, 0);
  std::memcpy(s.sentinel.data(), "\xFF" "fuzz-sentinel", 14);
  const std::uint64_t id = ++run;
  std::memcpy(s.sentinel.data() + 16, &id, sizeof id);
  sent.push_back(s.sentinel);

  s.delivered.clear();
  s.done = false;
  TPipeClient client = TPipeClient::Connect(s.pipeName);
  // The client sends on its own thread while this one runs the server's
  // notifications.
  std::atomic<bool> sentAll{false};
  std::thread sender([&] {
    bool ok = true;
    for (const Bytes& m : sent) ok = ok && client.Send(m, std::chrono::seconds(10));
    sentAll = ok;
  });
  QEventLoop loop;
  s.loop = &loop;
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  if (!s.done) loop.exec();
  s.loop = nullptr;
  sender.join();
  client.Close();
  Check(sentAll && s.done);
  Check(s.delivered == expected);
  return 0;
}
