// The device component routing any sequence of response frames and data
// packets, read by its pipe threads from a scripted device, while firmware
// transfers, sessions and reconnects are asked for in between and event
// handlers re-enter it (abort, disconnect, throw). The component must
// neither crash nor read or write outside its buffers, whatever arrives.
//
// Input: a first byte choosing the handshake's packet sizes (below 200: the
// usual 128/320/128 bytes; else four more bytes: page size and page
// counts) and the re-entering handlers (second byte, one bit each), then
// steps, each a step byte and its bytes:
//   step % 4 == 0   a control packet (the control packet size, or twice the
//                   next byte when step & 4)
//   step % 4 == 1   a data packet (likewise the data packet size)
//   step % 4 == 2   a request (next byte): upload, download, abort, session,
//                   programming, console list, reconnect
//   step % 4 == 3   let the component take in what has arrived
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdlib>
#include <stdexcept>

#include "device/aldrane_mpu.h"
#include "fixtures/fake_usb.h"
#include "fixtures/mpu_answers.h"
#include "fuzz/fuzz_input.h"
#include "protocol/data_packets.h"

namespace {

using mpu::TAldraneMPU;
using mpu::test::FakeDriver;
using mpu::test::Packet;
using mpu::test::ToPacket;

void Check(bool ok) {
  if (!ok) std::abort();
}

// What the throwing handler throws. The component passes it on to the
// caller of the method that raised the event (after finishing its own
// work), so the harness's calls catch it; anything else is a finding.
struct HandlerThrew : std::runtime_error {
  HandlerThrew() : std::runtime_error("handler") {}
};

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "device_routing_fuzz";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

// Runs the event loop until `done` or the bound; blocks between events.
bool RunUntil(const std::function<bool()>& done, int ms) {
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  check.start(1);
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  if (!done()) loop.exec();
  return done();
}

class Run {
 public:
  explicit Run(mpu::fuzz::FuzzInput& in) : in_(in), driver_(std::make_shared<FakeDriver>()), mpu_(driver_) {
    if (in_.Byte() >= 200) {
      info_.PacketPageSize = in_.Byte();
      info_.ControlPacketSize = in_.Byte();
      info_.DataPacketSize = in_.Byte();
      info_.AuxPacketSize = in_.Byte();
    }
    InstallHandlers(in_.Byte());
    mpu_.SetActive(true);
  }

  void InstallHandlers(std::uint8_t reentry) {
    mpu_.OnFirmwareUploadProgress = [reentry](TAldraneMPU& m, std::uint32_t block) {
      if ((reentry & 1) && block == 2) m.AbortFirmwareUpload();
    };
    mpu_.OnFirmwareDownloadProgress = [reentry](TAldraneMPU& m, std::uint32_t block) {
      if ((reentry & 2) && block == 2) m.AbortFirmwareDownload();
    };
    mpu_.OnFirmwareUploadBegin = [reentry](TAldraneMPU& m) {
      if (reentry & 4) m.AbortFirmwareUpload();
    };
    mpu_.OnSessionStatusChange = [reentry](TAldraneMPU&, mpu::TMPUSessionStatus s) {
      if ((reentry & 8) && s == mpu::ssLoggedOff) throw HandlerThrew();
    };
    mpu_.OnReceiveSourceMessage = [reentry](TAldraneMPU& m, const mpu::TMPUResponseMsg& msg) {
      if ((reentry & 16) && msg.Opcode() == 1) m.Disconnect();
    };
    mpu_.OnFirmwareUploadEnd = [](TAldraneMPU& m) {
      Check(m.FirmwareUploadData().size() >= m.FirmwareUploadSize());
    };
    mpu_.OnReceiveMixerMessage = [this](TAldraneMPU&, const mpu::TMPUResponseMsg& msg) {
      if (msg.Opcode() == mpu::MPU_OP_MARKER && msg.Marker().MarkerId == kSentinel) sentinelSeen_ = true;
    };
    mpu_.OnMeteringData = [this](TAldraneMPU&, std::span<const std::int8_t, 256> data, int size) {
      Check(size >= 0 && size <= 256);
      if (size == 3 && data[0] == 0x11 && data[1] == 0x22 && data[2] == 0x33) meterSentinelSeen_ = true;
    };
    mpu_.OnHandlerException = [](TAldraneMPU&, const char*) {};
  }

  bool Open() {
    if (!mpu_.Connect()) return false;
    driver_->unit->Push(0x81, ToPacket(mpu::TMPUResponseMsg::Make(mpu::MPU_OP_FIRMWARE_INFO, info_)));
    return RunUntil([&] { return mpu_.ConnectionStatus() != mpu::csOpening; }, 2000) &&
           mpu_.ConnectionStatus() == mpu::csOpened;
  }

  void Steps() {
    while (!in_.Empty() && mpu_.Active()) {
      const std::uint8_t step = in_.Byte();
      switch (step % 4) {
        case 0: Push(0x81, step & 4 ? in_.Byte() * 2u : mpu_.ControlPacketSize()); break;
        case 1: Push(0x82, step & 4 ? in_.Byte() * 2u : mpu_.DataPacketSize()); break;
        case 2:
          try {
            Request(in_.Byte());
          } catch (const HandlerThrew&) {
          }
          break;
        default: Settle(); break;
      }
    }
    Settle();
  }

 private:
  static constexpr std::uint32_t kSentinel = 0xFFFFFF00u;

  void Push(std::uint8_t pipe, std::size_t size) { driver_->unit->Push(pipe, in_.Packet(size)); }

  void Request(std::uint8_t what) {
    const std::uint8_t a = in_.Byte(), b = in_.Byte();
    switch (what % 10) {
      case 0: mpu_.RequestFirmwareUpload(a % 70, b, mpu::csNone); break;
      case 1: {
        const auto image = in_.Packet(in_.Word() % 2048);
        mpu_.RequestFirmwareDownload(0, a % 70, b, mpu::csNone, 1, 2, 3, image);
        break;
      }
      case 2: mpu_.AbortFirmwareUpload(); break;
      case 3: mpu_.AbortFirmwareDownload(); break;
      case 4: mpu_.BeginSession(a | b << 8); break;
      case 5: mpu_.EndSession(); break;
      case 6: mpu_.RequestFirmwareProgramming(a % 70, 0, b); break;
      case 7: mpu_.RequestConsoleList(); break;
      case 8: mpu_.SetConsoleBrightness(a, b); break;
      default:
        mpu_.Disconnect();
        Open();
        break;
    }
  }

  // Everything pushed so far has been taken in once the sentinels behind it
  // arrived.
  void Settle() {
    if (mpu_.ConnectionStatus() != mpu::csOpened) return;
    sentinelSeen_ = meterSentinelSeen_ = false;
    driver_->unit->Push(0x81, ToPacket(mpu::TMPUResponseMsg::Make(mpu::MPU_OP_MARKER, mpu::TMPUMarkerMessage{kSentinel, 0, 0}),
                                       mpu_.ControlPacketSize()));
    Packet meters(mpu_.DataPacketSize(), 0);
    const std::uint8_t block[] = {0x11, 0x22, 0x33};
    mpu::EncodeMeteringPacket(meters, block);
    driver_->unit->Push(0x82, meters);
    RunUntil([&] {
      return mpu_.ConnectionStatus() != mpu::csOpened || (sentinelSeen_ && meterSentinelSeen_);
    }, 2000);
    Check(mpu_.TxControlMsgsQueued() <= mpu_.ControlMsgTxQueueLength());
  }

  mpu::fuzz::FuzzInput& in_;
  std::shared_ptr<FakeDriver> driver_;
  mpu::TMPUFirmwareInfoMsg info_ = mpu::test::FirmwareInfoAnswer();
  bool sentinelSeen_ = false;
  bool meterSentinelSeen_ = false;
  TAldraneMPU mpu_;  // last: its handlers use the members above until it is gone
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  EnsureApplication();
  mpu::fuzz::FuzzInput in(data, size);
  Run run(in);
  if (run.Open()) run.Steps();
  return 0;
}
