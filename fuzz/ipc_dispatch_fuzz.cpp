// The IPC server's request dispatch fed any sequence of log-ons, requests,
// unit reports and reconnections from three clients, in front of a device
// component whose unit (a scripted USB device) records every command it is
// sent. Whatever the clients send:
// - the registry stays consistent: no two clients of one type and
//   broadcast id, key-group holders and shared-input holders are logged-on
//   clients of live pipes, and the holder table matches the clients' inputs;
// - everything the server writes to a client is one whole frame;
// - every command that reaches the unit carries values in the unit's
//   ranges (sources, modes, tallies, outputs, fader, gain trim and pan).
//
// Input: a first byte (bit 0: the unit's link is open; bit 1: the host's
// handlers throw), then steps, each a step byte and its bytes:
//   step % 3        the client (connection slot)
//   step / 3 % 4 == 0  a request: an opcode byte (an index into the
//                      requests, else the next 16-bit word is the opcode), a
//                      field count byte (% 9), that many 32-bit fields; with
//                      step & 0x80 the next 16-bit word is the PayloadLen
//   step / 3 % 4 == 1  a unit report: an opcode byte (an index into the
//                      reports the server follows), 8 payload bytes; a
//                      marker echo names the client's pipe
//   step / 3 % 4 == 2  the client's connection is closed and made again
//   step / 3 % 4 == 3  the event loop runs (answers are written, timers run)
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>

#include "device/aldrane_mpu.h"
#include "fixtures/fake_usb.h"
#include "fixtures/mpu_answers.h"
#include "fuzz/fuzz_input.h"
#include "ipc/aldrane_ipc_client.h"
#include "ipc/aldrane_ipc_server.h"
#include "protocol/id_tables.h"
#include "protocol/wire.h"

namespace {

using namespace mpu;
using namespace mpu::ipc;
using Bytes = std::vector<std::uint8_t>;

void Check(bool ok) {
  if (!ok) std::abort();
}

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "ipc_dispatch_fuzz";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

// Runs the event loop until `done` or the bound.
bool RunUntil(const std::function<bool()>& done, int ms = 2000) {
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  check.start(0);
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  if (!done()) loop.exec();
  return done();
}

constexpr std::uint32_t kRequests[] = {
    IPC_MSG_LOGON, IPC_MSG_LOGOFF, IPC_MSG_METERING_SETUP, IPC_MSG_MENU_KEYS_SETUP, IPC_MSG_PREVIEW_KEYS_SETUP,
    IPC_MSG_HEALTH_SETUP, IPC_MSG_MIXER_STATS, IPC_MSG_CR_MONITOR_PARAMS, IPC_MSG_REQUEST_ONAIR_STATUS,
    IPC_MSG_REQUEST_STRIP_ID, IPC_MSG_SET_PREVIEW, IPC_MSG_SET_TALLY, IPC_MSG_LIVE_LOG, IPC_MSG_DTX_MODE,
    IPC_MSG_RECORD_PRESET, IPC_MSG_ALIAS_CONTROL, IPC_MSG_DELAY_FUNCTION, IPC_MSG_INSOURCE_ACQUIRE,
    IPC_MSG_INSOURCE_ON, IPC_MSG_INSOURCE_PFL, IPC_MSG_INSOURCE_FADER, IPC_MSG_INSOURCE_GAIN_TRIM,
    IPC_MSG_INSOURCE_PAN, IPC_MSG_LOAD_MIXER_PRESET, IPC_MSG_EDIT_SOURCE_PROPERTIES, IPC_MSG_ASSIGN_SOURCE,
    IPC_MSG_EDIT_MONITOR, IPC_MSG_SET_MONITOR_SEND_SOURCE, IPC_MSG_CHANNEL_MENU, IPC_MSG_ENTER_SOFT_MENU,
    IPC_MSG_EXIT_SOFT_MENU, IPC_MSG_REMOTE_PROCEDURE};

constexpr std::uint8_t kReports[] = {MPU_OP_INSRC_ON,         MPU_OP_INSRC_VIRTUAL_CONTROL, MPU_OP_INSRC_STRIP_ID,
                                     MPU_OP_MONITOR_SEND_SOURCE, MPU_OP_CR_MONITOR_SELECT,  MPU_OP_CR_MONITOR_PREVIEW,
                                     MPU_OP_CR_PRESET_SOURCE, MPU_OP_MCS_KEY,               MPU_OP_MIXER_STATS,
                                     MPU_OP_MONITOR_PARAMS,   MPU_OP_MARKER};

constexpr int kSlots = 3;

struct HostThrew : std::runtime_error {
  HostThrew() : std::runtime_error("host") {}
};

// A device component and an IPC server in front of it, with the host's
// handlers; one with the unit's link open, one with it closed.
class Rig {
 public:
  explicit Rig(bool open) : driver_(std::make_shared<test::FakeDriver>()), mpu_(driver_) {
    mpu_.OnHandlerException = [](TAldraneMPU&, const char*) {};
    mpu_.SetActive(true);
    if (open) {
      Check(mpu_.Connect());
      driver_->unit->Push(0x81, test::ToPacket(TMPUResponseMsg::Make(MPU_OP_FIRMWARE_INFO, test::FirmwareInfoAnswer())));
      Check(RunUntil([&] { return mpu_.ConnectionStatus() == csOpened; }));
    }
    server_ = std::make_unique<TAldraneIPCServer>(&mpu_);
    static int serial = 0;
    const std::string base = "mpu-ipc-dispatch-fuzz-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    TIPCServerNames names;
    names.PipeName = QString::fromStdString(base);
    names.MeteringMapName = "/" + base;
    server_->SetNames(names);
    server_->OnLogMessage = [](TAldraneIPCServer&, const QString&) {};
    InstallHost();
    Check(server_->Start());
  }

  TAldraneIPCServer& Server() { return *server_; }
  TAldraneMPU& Mpu() { return mpu_; }
  test::FakeUnit& Unit() { return *driver_->unit; }
  bool hostThrows = false;

 private:
  void InstallHost() {
    TAldraneIPCServer& s = *server_;
    auto maybeThrow = [this] {
      if (hostThrows) throw HostThrew();
    };
    s.OnRecordPreset = [=](TAldraneIPCServer&, TAldraneServerClient& c, bool& canContinue) {
      maybeThrow();
      TAldraneServerRecordPresetRequest& info = c.RecordPresetInfo;
      if (info.FStatus == 0) {
        canContinue = true;
        info.FSendSourceId = kSrcPGM1 + 2;  // REC
      } else if (info.FPresetId >= 101 && info.FPresetId <= 146) {
        canContinue = true;
        info.FSendSourceId = static_cast<std::uint8_t>(info.FPresetId - 100);
      } else if (info.FPresetId < 0 || info.FPresetId > 15) {
        canContinue = false;
        info.FStatus = IPC_ERR_PRESET_ID;
      }
    };
    s.OnAliasInSourceControl = [=](TAldraneIPCServer&, TAldraneServerClient&, const QString& name, bool,
                                   bool& canContinue) {
      maybeThrow();
      canContinue = !name.isEmpty();
    };
    auto menu = [=](TAldraneIPCServer& server, TAldraneServerClient& c, std::int32_t group, std::int32_t id) {
      maybeThrow();
      server.SendMessage(&c, SoftMenuMessage(TAldraneServerSoftMenuMsg{group, id}));
    };
    s.OnEnterSoftMenu = [=](TAldraneIPCServer& server, TAldraneServerClient& c, std::int32_t group, std::int32_t id,
                            std::int32_t) { menu(server, c, group, id); };
    s.OnExitSoftMenu = s.OnEnterSoftMenu;
    s.OnChannelMenu = [=](TAldraneIPCServer& server, TAldraneServerClient& c, std::int32_t group, std::int32_t id,
                          std::int32_t, std::uint32_t) { menu(server, c, group, id); };
    auto notify = [=](TAldraneIPCServer&, TAldraneServerClient&, std::int32_t, std::int32_t) { maybeThrow(); };
    s.OnLoadMixerPreset = s.OnEditSourceProperties = s.OnAssignSource = s.OnEditMonitor = notify;
    s.OnMenuKeysAquired = s.OnPreviewKeysAquired = s.OnLiveLogStatus = s.OnDTXModeChange = notify;
    s.OnExecuteRemoteProcedure = [=](TAldraneIPCServer&, TAldraneServerClient&, std::int32_t, std::int32_t,
                                     std::int32_t, std::int32_t, std::int32_t, const QString&) { maybeThrow(); };
    s.OnSetMonitorSendSource = [=](TAldraneIPCServer&, TAldraneServerClient&, std::uint8_t, std::uint8_t) {
      maybeThrow();
    };
    s.OnDelayFunctionControl = [=](TAldraneIPCServer&, TAldraneServerClient&, TAldraneServerDelayFunction,
                                   std::int32_t) { maybeThrow(); };
  }

  std::shared_ptr<test::FakeDriver> driver_;
  TAldraneMPU mpu_;
  std::unique_ptr<TAldraneIPCServer> server_;
};

Rig& TheRig(bool open) {
  EnsureApplication();
  static Rig* rigs[2] = {nullptr, nullptr};  // live as long as the process
  Rig*& rig = rigs[open ? 1 : 0];
  if (rig == nullptr) rig = new Rig(open);
  return *rig;
}

// The three client connections and the server's pipe of each.
class Clients {
 public:
  explicit Clients(Rig& rig) : rig_(rig) {
    for (int i = 0; i < kSlots; ++i) Connect(i);
  }
  ~Clients() {
    for (auto& c : clients_) c.Close();
    Check(RunUntil([&] { return rig_.Server().PipeServer().ClientCount() == 0; }));
  }

  HPIPE Pipe(int slot) const { return pipes_[slot]; }

  void Reconnect(int slot) {
    const std::size_t before = rig_.Server().PipeServer().ClientCount();
    clients_[slot].Close();
    Check(RunUntil([&] { return rig_.Server().PipeServer().ClientCount() < before; }));
    Connect(slot);
  }

  // Every message waiting for the clients is one whole frame.
  void CheckAnswers() {
    for (auto& c : clients_) {
      std::array<std::uint8_t, TAldraneIPCServerMsg::kSize + 1> buffer{};
      for (;;) {
        const ssize_t n = ::recv(c.Handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0) break;
        const auto frame = ReadServerMessage(std::span(buffer).first(static_cast<std::size_t>(n)));
        Check(frame.has_value());
        Check(frame->WireSize() == static_cast<std::size_t>(n));
      }
    }
  }

 private:
  void Connect(int slot) {
    const std::size_t before = rig_.Server().PipeServer().ClientCount();
    clients_[slot] = TPipeClient::Connect(rig_.Server().Names().PipeName);
    Check(RunUntil([&] { return rig_.Server().PipeServer().ClientCount() > before; }));
    // Connections are listed in the order they were taken.
    pipes_[slot] = rig_.Server().PipeServer().GetClient(rig_.Server().PipeServer().ClientCount() - 1);
  }

  Rig& rig_;
  std::array<TPipeClient, kSlots> clients_;
  std::array<HPIPE, kSlots> pipes_{};
};

void CheckRegistry(TAldraneIPCServer& s) {
  std::set<std::pair<std::uint32_t, std::uint32_t>> identities;
  std::set<HPIPE> live;
  for (std::size_t i = 0; i < s.PipeServer().ClientCount(); ++i) live.insert(s.PipeServer().GetClient(i));
  bool menuHolderListed = s.MenuKeysClient() == nullptr, previewHolderListed = s.PreviewKeysClient() == nullptr;
  for (std::size_t i = 0; i < s.ClientCount(); ++i) {
    TAldraneServerClient* c = s.GetClient(i);
    Check(identities.insert({c->ClientType(), c->BroadcastId()}).second);
    Check(c->BroadcastId() == 1 || c->BroadcastId() == 2);
    Check(live.count(c->PipeHandle()) == 1);
    menuHolderListed = menuHolderListed || s.MenuKeysClient() == c;
    previewHolderListed = previewHolderListed || s.PreviewKeysClient() == c;
    for (std::size_t k = 0; k < c->VestrelInputCount(); ++k) {
      const TAldraneServerVestrelInput* input = c->GetVestrelInput(k);
      Check(input->FSourceId >= 21 && input->FSourceId <= 62);
      Check(s.VestrelInputHolder(input->FSourceId) == c->PipeHandle());
    }
  }
  Check(menuHolderListed && previewHolderListed);
  for (std::uint32_t source = 0; source < kVestrelInputSlots; ++source) {
    const HPIPE holder = s.VestrelInputHolder(source);
    if (holder == 0) continue;
    bool held = false;
    for (std::size_t i = 0; i < s.ClientCount(); ++i) {
      TAldraneServerClient* c = s.GetClient(i);
      held = held || (c->PipeHandle() == holder && c->FindVestrelInput(static_cast<std::uint8_t>(source)) != nullptr);
    }
    Check(held);
  }
}

bool IsInput(std::uint32_t id) { return id >= kSrcMic1 && id <= kSrcPC1 + kPcInCount - 1; }

// A command the unit received: its values are in the unit's ranges.
void CheckCommand(const Bytes& packet) {
  Check(packet.size() >= 16);
  const std::uint8_t opcode = packet[0];
  const std::uint8_t* p = &packet[4];
  const auto word = [&](int at) { return wire::GetLE<std::uint16_t>(p + at); };
  const auto value = [&](int at) { return wire::GetLE<std::int16_t>(p + at); };
  switch (opcode) {
    case MPU_OP_INSRC_FADER: Check(IsInput(word(0)) && value(2) >= -60 && value(2) <= 10); break;
    case MPU_OP_INSRC_GAIN_TRIM: Check(IsInput(word(0)) && value(2) >= -12 && value(2) <= 12); break;
    case MPU_OP_INSRC_PAN: Check(IsInput(word(0)) && value(2) >= -20 && value(2) <= 20); break;
    case MPU_OP_INSRC_ON: Check(IsInput(word(0)) && word(2) <= 1); break;
    case MPU_OP_INSRC_BUS_ROUTING: Check(IsInput(word(0)) && word(2) == 12 && word(4) <= 1); break;
    case MPU_OP_INSRC_STRIP_ID: Check(IsInput(word(0))); break;
    case MPU_OP_INSRC_SOURCE_MODE: Check(word(0) >= 21 && word(0) <= 62 && word(2) <= MPU_ISRC_MODE_VESTREL); break;
    case MPU_OP_MCS_TALLY: Check(p[0] <= MPU_MCSTALLY_PLAY && p[1] <= MPU_TALLY_BLINK); break;
    case MPU_OP_OUTSRC_SEND_SOURCE:
      Check(word(0) >= kOutUSB1 && word(0) <= kOutAES1 + 7 && word(2) == word(4) && word(2) != 0 && word(2) <= 255);
      break;
    default: break;
  }
}

TMPUResponseMsg Report(mpu::fuzz::FuzzInput& in, HPIPE pipe) {
  const std::uint8_t opcode = kReports[in.Byte() % std::size(kReports)];
  const Bytes payload = in.Packet(8);
  TMPUResponseMsg msg;
  msg.SetOpcode(opcode);
  msg.SetRevision(1);
  msg.SetPayloadLen(static_cast<std::uint16_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), msg.Bytes().begin() + 4);
  if (opcode == MPU_OP_MARKER) {
    // The echo of a record preset start: marker 512 naming the pipe.
    TMPUMarkerMessage marker = msg.Marker();
    marker.MarkerId = kFirstServerMarkerId;
    marker.Param1 = static_cast<std::uint32_t>(pipe);
    msg.SetView(marker);
  }
  return msg;
}

TAldraneIPCServerMsg Request(mpu::fuzz::FuzzInput& in, std::uint8_t step) {
  const std::uint8_t index = in.Byte();
  const std::uint32_t opcode = index < std::size(kRequests) ? kRequests[index] : in.Word();
  std::vector<std::uint32_t> fields(in.Byte() % 9);
  for (auto& f : fields) {
    const Bytes b = in.Packet(4);
    f = wire::GetLE<std::uint32_t>(b.data());
  }
  TAldraneIPCServerMsg msg = RequestFromFields(opcode, fields);
  if (step & 0x80) msg.SetPayloadLen(in.Word());
  return msg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mpu::fuzz::FuzzInput in(data, size);
  const std::uint8_t setup = in.Byte();
  Rig& rig = TheRig((setup & 1) != 0);
  rig.hostThrows = (setup & 2) != 0;
  TAldraneIPCServer& server = rig.Server();
  const std::size_t written = rig.Unit().WrittenCount(0x01);
  {
    Clients clients(rig);
    int steps = 0;
    while (!in.Empty() && steps++ < 256) {
      const std::uint8_t step = in.Byte();
      const int slot = step % kSlots;
      switch (step / kSlots % 4) {
        case 0: {
          const TAldraneIPCServerMsg msg = Request(in, step);
          TFastMemStream stream;
          stream.Write(std::span(msg.Bytes()).first(std::min<std::size_t>(msg.WireSize() + 8, msg.kSize)));
          stream.Seek(0);
          server.HandlePipeMessage(server.PipeServer(), clients.Pipe(slot), stream);
          break;
        }
        case 1: {
          const TMPUResponseMsg report = Report(in, clients.Pipe(slot));
          TAldraneMPU& mpu = rig.Mpu();
          if (report.Opcode() < 64) {
            if (mpu.OnReceiveSourceMessage) mpu.OnReceiveSourceMessage(mpu, report);
          } else if (mpu.OnReceiveMixerMessage) {
            mpu.OnReceiveMixerMessage(mpu, report);
          }
          break;
        }
        case 2: clients.Reconnect(slot); break;
        default: QCoreApplication::processEvents(); break;
      }
      CheckRegistry(server);
    }
    QCoreApplication::processEvents();
    clients.CheckAnswers();
  }
  // Every client has gone, and with it everything it held.
  Check(server.ClientCount() == 0);
  for (std::uint32_t source = 0; source < kVestrelInputSlots; ++source) Check(server.VestrelInputHolder(source) == 0);
  Check(server.MenuKeysClient() == nullptr && server.PreviewKeysClient() == nullptr);
  // What reached the unit.
  Check(RunUntil([&] { return rig.Mpu().TxControlMsgsQueued() == 0; }));
  const auto packets = rig.Unit().Written(0x01);
  for (std::size_t i = written; i < packets.size(); ++i) CheckCommand(packets[i]);
  return 0;
}
