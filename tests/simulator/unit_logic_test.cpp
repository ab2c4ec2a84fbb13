// The unit's logic driven directly, with a clock the test moves: timers
// (metering, programming, leases), firmware corner cases and robustness
// against any bytes.
#include <gtest/gtest.h>

#include <random>

#include "protocol/data_packets.h"
#include "protocol/frames.h"
#include "simulator/unit_logic.h"

namespace mpu::sim {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The helper drives UnitLogic with a clock that only Advance moves, so timers fire exactly when a
// test says.
class Unit {
 public:
  explicit Unit(SimulatorConfig config = {}) : logic(config) {}

  // Connect opens the host and expects FIRMWARE_INFO as the only answer. A failed ASSERT here
  // returns from Connect only, not from the test.
  void Connect() {
    logic.HostOpened();
    Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_INFO));
    const std::vector<OutPacket> out = logic.TakeOutput();
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].Bytes[0], MPU_OP_FIRMWARE_INFO);
  }

  // A command always goes out at the unit's current control packet size.
  void Send(const TMPUCommandMsg& msg) {
    const std::size_t n = logic.Status().ControlPacketSize;
    logic.Receive(0x01, std::span(msg.Bytes().data(), n), now);
  }

  // Data packets go on pipe 0x02 with whatever length the test built.
  void SendData(const Bytes& packet) { logic.Receive(0x02, packet, now); }

  // The control answers produced so far.
  std::vector<TMPUResponseMsg> Answers() {
    std::vector<TMPUResponseMsg> out;
    for (const OutPacket& p : logic.TakeOutput())
      if (p.Pipe == 0x81) out.push_back(*TMPUResponseMsg::FromPacket(p.Bytes));
    return out;
  }

  // Moving the clock and then calling Tick is the only way timers fire in these tests.
  void Advance(std::chrono::milliseconds d) {
    now += d;
    logic.Tick(now);
  }

  Clock::time_point now = Clock::time_point{} + 1h;
  UnitLogic logic;
};

// Metering is switched off so no data packets mix with the answers a test counts.
SimulatorConfig Quiet() {
  SimulatorConfig c;
  c.MeteringInterval = 0ms;
  return c;
}

// The next metering packet is due one interval after the handshake. After a stall the unit sends a
// single packet and sets the next deadline one interval from the current time, rather than
// catching up.
TEST(UnitLogic, MeteringKeepsItsPaceAndSkipsWhatItMissed) {
  SimulatorConfig c;
  c.MeteringInterval = 40ms;
  Unit u(c);
  u.Connect();
  ASSERT_EQ(u.logic.NextDeadline(), u.now + 40ms);
  u.Advance(39ms);
  EXPECT_TRUE(u.logic.TakeOutput().empty());
  u.Advance(1ms);
  std::vector<OutPacket> out = u.logic.TakeOutput();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Pipe, 0x82);
  // 320 bytes is the default data packet size: 5 pages of 64.
  EXPECT_EQ(out[0].Bytes.size(), 320u);
  EXPECT_EQ(out[0].Bytes[0], MPU_PKT_METERING);
  // A long stall gives one packet, not a burst.
  u.Advance(1000ms);
  EXPECT_EQ(u.logic.TakeOutput().size(), 1u);
  EXPECT_EQ(u.logic.NextDeadline(), u.now + 40ms);
  // Switched off, then on again.
  u.logic.SetMeteringEnabled(false, u.now);
  EXPECT_FALSE(u.logic.NextDeadline().has_value());
  // Turning metering back on makes a packet due at once, so Advance(0ms) sends one.
  u.logic.SetMeteringEnabled(true, u.now);
  u.Advance(0ms);
  EXPECT_EQ(u.logic.TakeOutput().size(), 1u);
  // Nothing while no host has the unit open.
  u.logic.HostClosed();
  u.Advance(100ms);
  EXPECT_TRUE(u.logic.TakeOutput().empty());
}

// The erase takes 100 ms, then each block takes 10 ms. Progress for block 0 comes when the erase
// ends, at 100 ms, then blocks 1 and 2 at 110 and 120 ms, and FINISH at 130 ms.
TEST(UnitLogic, ProgrammingIsPacedByEraseAndBlockTimes) {
  SimulatorConfig c = Quiet();
  c.ProgramEraseTime = 100ms;
  c.ProgramBlockTime = 10ms;
  Unit u(c);
  u.Connect();
  const std::uint8_t fw = 33;
  u.Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_DOWNLOAD, TMPUFirmwareXferRequest{fw, 128, 1, 0}));
  ASSERT_EQ(u.Answers().at(0).FirmwareXfer().ErrorId, 0);
  for (std::uint32_t b = 0; b < 3; ++b) {
    TMPUFirmwareXferInfo info;
    info.FirmwareId = fw;
    info.SourceId = 128;
    info.SubRequest = 2;
    // A 256-byte block plus the 64-byte header fills a 320-byte data packet.
    info.BlockSize = 256;
    info.BlockId = b;
    Bytes packet(320);
    ASSERT_TRUE(EncodeFirmwareDataPacket(packet, info, Bytes(256, static_cast<std::uint8_t>(b))));
    u.SendData(packet);
  }
  u.Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_DOWNLOAD, TMPUFirmwareXferRequest{fw, 128, 4, 0}));
  // The unit answers each of the three blocks and then the finish request (sub 4), which gives
  // four answers.
  ASSERT_EQ(u.Answers().size(), 4u);

  u.Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_PROGRAM, TMPUFirmwareProgRequest{fw, 128, 1, {}, 0}));
  std::vector<TMPUResponseMsg> a = u.Answers();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].FirmwareProg().SubRequest, MPU_FW_SUB_START);
  EXPECT_EQ(a[0].FirmwareProg().BlockCount, 3u);
  EXPECT_EQ(a[1].FirmwareProg().SubRequest, MPU_FW_SUB_ERASE);
  EXPECT_TRUE(u.logic.Status().Programming);
  u.Advance(99ms);
  EXPECT_TRUE(u.Answers().empty());  // still erasing
  u.Advance(1ms);
  a = u.Answers();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].FirmwareProg().SubRequest, MPU_FW_SUB_PROGRESS);
  EXPECT_EQ(a[0].FirmwareProg().BlockId, 0u);
  u.Advance(25ms);
  a = u.Answers();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[1].FirmwareProg().BlockId, 2u);
  u.Advance(10ms);
  a = u.Answers();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].FirmwareProg().SubRequest, MPU_FW_SUB_FINISH);
  EXPECT_EQ(a[0].FirmwareProg().ErrorId, 0);
  EXPECT_FALSE(u.logic.Status().Programming);
  // 3 blocks of 256 bytes are 768 bytes.
  EXPECT_EQ(u.logic.FirmwareImageOf(fw).size(), 768u);
}

// The staging buffer takes the largest image the host sends, 4 MiB, whole,
// with the default packet sizes and with blocks that do not divide 4 MiB.
TEST(UnitLogic, StagesAndProgramsAFullSizeImage) {
  for (const std::uint8_t dataPages : {5, 7}) {
    SCOPED_TRACE(int{dataPages});
    SimulatorConfig c = Quiet();
    c.DataPages = dataPages;
    c.ProgramEraseTime = 0ms;
    c.ProgramBlockTime = 0ms;
    Unit u(c);
    u.Connect();
    const std::size_t packetSize = std::size_t{dataPages} * 64;
    const std::uint16_t blockSize = u.logic.BlockSize();
    ASSERT_EQ(blockSize, packetSize - 64);
    // This is a ceiling division, so a final partial block still counts as a block.
    const std::uint32_t blocks = ((4u << 20) + blockSize - 1) / blockSize;
    const std::uint8_t fw = 17;
    u.Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_DOWNLOAD, TMPUFirmwareXferRequest{fw, 128, 1, 0}));
    const TMPUFirmwareXferInfo start = u.Answers().at(0).FirmwareXfer();
    ASSERT_EQ(start.ErrorId, 0);
    EXPECT_EQ(start.BlockCount, blocks);  // the host accepts the image only if it fits

    Bytes image(4u << 20);
    // The pattern changes within and across blocks, so a block stored at the wrong place would
    // fail the comparison.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
    Bytes packet(packetSize);
    for (std::uint32_t b = 0; b < blocks; ++b) {
      TMPUFirmwareXferInfo info;
      info.FirmwareId = fw;
      info.SourceId = 128;
      info.SubRequest = 2;
      info.BlockSize = blockSize;
      info.BlockId = b;
      Bytes data(blockSize, 0xFF);
      const std::size_t at = std::size_t{b} * blockSize;
      // std::min trims the copy for the last block. The rest of that block stays 0xFF.
      std::copy_n(image.begin() + static_cast<long>(at), std::min<std::size_t>(blockSize, image.size() - at),
                  data.begin());
      ASSERT_TRUE(EncodeFirmwareDataPacket(packet, info, data));
      u.SendData(packet);
    }
    u.Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_DOWNLOAD, TMPUFirmwareXferRequest{fw, 128, 4, 0}));
    const std::vector<TMPUResponseMsg> answers = u.Answers();
    // The unit answers each block and then the finish.
    ASSERT_EQ(answers.size(), blocks + 1);
    EXPECT_EQ(answers.back().FirmwareXfer().ErrorId, 0);

    u.Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_PROGRAM, TMPUFirmwareProgRequest{fw, 128, 1, {}, 0}));
    // Erase and block times are zero, so one tick runs the whole program step to FINISH.
    u.Advance(1ms);
    const std::vector<TMPUResponseMsg> prog = u.Answers();
    ASSERT_EQ(prog.back().FirmwareProg().SubRequest, MPU_FW_SUB_FINISH);
    EXPECT_EQ(prog.back().FirmwareProg().ErrorId, 0);
    const Bytes flash = u.logic.FirmwareImageOf(fw);
    // Flash holds whole blocks: for 384-byte blocks that is 10923 × 384 bytes, more than the
    // image, so only the image's length is compared.
    ASSERT_EQ(flash.size(), std::size_t{blocks} * blockSize);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  }
}

// A download that lacks block 0 ends with error 0x90 at the finish request (sub 4), and nothing is
// kept for programming.
TEST(UnitLogic, AnIncompleteDownloadIsNotStaged) {
  Unit u(Quiet());
  u.Connect();
  u.Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_DOWNLOAD, TMPUFirmwareXferRequest{17, 128, 1, 0}));
  u.Answers();
  TMPUFirmwareXferInfo info;
  info.FirmwareId = 17;
  info.SourceId = 128;
  info.SubRequest = 2;
  info.BlockSize = 256;
  info.BlockId = 1;  // block 0 never comes
  Bytes packet(320);
  ASSERT_TRUE(EncodeFirmwareDataPacket(packet, info, Bytes(256, 1)));
  u.SendData(packet);
  u.Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_DOWNLOAD, TMPUFirmwareXferRequest{17, 128, 4, 0}));
  const std::vector<TMPUResponseMsg> a = u.Answers();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[1].FirmwareXfer().ErrorId, 0x90);
  EXPECT_TRUE(u.logic.StagedImageOf(17).empty());
}

// After the start, sub 2 sends the next block and sub 3 sends the last block again, marked
// REPEAT_BLOCK. The next sub 2 moves on to block 1. These steps produce data packets only, no
// control answers.
TEST(UnitLogic, UploadRepeatsTheLastBlockWhenAsked) {
  Unit u(Quiet());
  u.Connect();
  u.Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_UPLOAD, TMPUFirmwareXferRequest{2, 0, 1, 0}));
  ASSERT_EQ(u.Answers().at(0).FirmwareXfer().ErrorId, 0);
  u.Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_UPLOAD, TMPUFirmwareXferRequest{2, 0, 2, 0}));
  u.Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_UPLOAD, TMPUFirmwareXferRequest{2, 0, 3, 0}));
  u.Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_UPLOAD, TMPUFirmwareXferRequest{2, 0, 2, 0}));
  const std::vector<OutPacket> out = u.logic.TakeOutput();
  ASSERT_EQ(out.size(), 3u);
  const auto b0 = DecodeFirmwareDataPacket(out[0].Bytes);
  const auto again = DecodeFirmwareDataPacket(out[1].Bytes);
  const auto b1 = DecodeFirmwareDataPacket(out[2].Bytes);
  ASSERT_TRUE(b0 && again && b1);
  EXPECT_EQ(b0->Info.BlockId, 0u);
  EXPECT_EQ(again->Info.BlockId, 0u);
  EXPECT_EQ(again->Info.SubRequest, MPU_FW_SUB_REPEAT_BLOCK);
  EXPECT_TRUE(std::equal(b0->Data.begin(), b0->Data.end(), again->Data.begin(), again->Data.end()));
  EXPECT_EQ(b1->Info.BlockId, 1u);
}

// The last field of the program request picks the console. Console 2 is refused, while console 1
// is programmed, and its module in FIRMWARE_INFO takes the version from the downloaded block.
TEST(UnitLogic, ConsoleFirmwareGoesToAListedConsole) {
  Unit u(Quiet());
  u.Connect();
  u.Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_DOWNLOAD, TMPUFirmwareXferRequest{65, 128, 1, 0}));
  u.Answers();
  TMPUFirmwareXferInfo info;
  info.FirmwareId = 65;
  info.SourceId = 128;
  info.SubRequest = 2;
  // The version in the block header (firmware 65, device 1, minor 19, build 50) is what the
  // console module reports after programming.
  info.VersionInfo = {65, 1, 19, 50, 0, {}};
  info.BlockSize = 256;
  Bytes packet(320);
  ASSERT_TRUE(EncodeFirmwareDataPacket(packet, info, Bytes(256, 9)));
  u.SendData(packet);
  u.Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_DOWNLOAD, TMPUFirmwareXferRequest{65, 128, 4, 0}));
  u.Answers();
  u.Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_PROGRAM, TMPUFirmwareProgRequest{65, 128, 1, {}, 2}));
  EXPECT_EQ(u.Answers().at(0).FirmwareProg().ErrorId, 0x91);  // only two consoles
  u.Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_PROGRAM, TMPUFirmwareProgRequest{65, 128, 1, {}, 1}));
  u.Advance(1s);
  EXPECT_EQ(u.Answers().back().FirmwareProg().SubRequest, MPU_FW_SUB_FINISH);
  u.Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_INFO));
  const TMPUFirmwareInfoMsg list = u.Answers().at(0).FirmwareInfo();
  ASSERT_EQ(list.FirmwareCount, 6);
  EXPECT_EQ(list.Firmwares[4].VersionMinor, 18);  // console 0 as it was
  EXPECT_EQ(list.Firmwares[5].DeviceId, 1);
  EXPECT_EQ(list.Firmwares[5].VersionMinor, 19);
  EXPECT_EQ(list.Firmwares[5].VersionBuild, 50);
}

// Closing the host ends the session, mass update, write unlock and handshake. It also resets the
// control packet size to 128.
TEST(UnitLogic, ClosingTheHostDropsADownloadAndTheSession) {
  Unit u(Quiet());
  u.Connect();
  u.Send(TMPUCommandMsg::Make(MPU_OP_SESSION, TMPUSessionMessage{1, 5}));
  u.Send(TMPUCommandMsg::Make(MPU_OP_MASS_UPDATE, TMPUMassUpdateMessage{1, 1}));
  u.Send(TMPUCommandMsg::Make(MPU_OP_WRITE_UNLOCK, TMPUWriteUnlockMessage{MPU_WRITE_UNLOCK_KEY}));
  EXPECT_TRUE(u.logic.Status().SessionActive);
  EXPECT_TRUE(u.logic.Status().WriteUnlocked);
  u.logic.HostClosed();
  const SimulatorStatus s = u.logic.Status();
  EXPECT_FALSE(s.SessionActive);
  EXPECT_FALSE(s.MassUpdateActive);
  EXPECT_FALSE(s.WriteUnlocked);
  EXPECT_FALSE(s.HandshakeDone);
  EXPECT_EQ(s.ControlPacketSize, 128u);
}

// Renewing at 900 ms moves the expiry to 1900 ms. At 1800 ms the session is still active, and at
// 2000 ms it has ended.
TEST(UnitLogic, SessionsExpireWhenNotRenewed) {
  SimulatorConfig c = Quiet();
  c.SessionLease = 1000ms;
  Unit u(c);
  u.Connect();
  u.Send(TMPUCommandMsg::Make(MPU_OP_SESSION, TMPUSessionMessage{1, 5}));
  u.Advance(900ms);
  u.Send(TMPUCommandMsg::Make(MPU_OP_SESSION, TMPUSessionMessage{1, 5}));  // renewed
  u.Advance(900ms);
  EXPECT_TRUE(u.logic.Status().SessionActive);
  u.Advance(200ms);
  EXPECT_FALSE(u.logic.Status().SessionActive);
  u.Answers();
  u.Send(TMPUCommandMsg::Make(MPU_OP_SESSION,
                              TMPUSessionMessage{1, 6}));  // another host may log on now
  EXPECT_EQ(u.Answers().at(0).SessionControl().Active, 1);
}

// The baseline is taken after Connect, so the packet sent before a host opened is not part of the
// count of three.
TEST(UnitLogic, CountsWhatItIgnores) {
  Unit u(Quiet());
  u.logic.Receive(0x01, Bytes(128), u.now);  // no host yet
  u.Connect();
  const std::uint64_t before = u.logic.Status().PacketsIgnored;
  // The three ignored packets are a control packet one byte short, a data packet of an unknown
  // type, and a packet on an unknown pipe. None of them gets an answer.
  u.logic.Receive(0x01, Bytes(127), u.now);
  u.logic.Receive(0x02, Bytes(320, 0x33), u.now);  // neither metering nor firmware
  u.logic.Receive(0x05, Bytes(128), u.now);
  EXPECT_EQ(u.logic.Status().PacketsIgnored, before + 3);
  EXPECT_TRUE(u.logic.TakeOutput().empty());
}

// The pan stored with CONFIG_STORE survives the reboot, while the later unstored change does not.
// Writing the console list, even unchanged, is what asks for a reboot here; the power-control
// command does not.
TEST(UnitLogic, RebootLoadsTheStoredConfiguration) {
  Unit u(Quiet());
  u.Connect();
  u.Send(TMPUCommandMsg::Make(MPU_OP_INSRC_PAN, TMPUInSourceGainMessage{kSrcMic1, 7, 0}));
  u.Send(TMPUCommandMsg::Make(MPU_OP_CONFIG_STORE, TMPUConfigStoreMessage{kConfigRewrite, 0}));
  u.Send(TMPUCommandMsg::Make(MPU_OP_INSRC_PAN, TMPUInSourceGainMessage{kSrcMic1, -3, 0}));
  u.Send(TMPUCommandMsg::Make(MPU_OP_POWER_CONTROL, TMPUPowerControlMessage{0, 3, 0}));
  EXPECT_FALSE(u.logic.TakeRebootRequest());
  u.Send(TMPUCommandMsg::Make(MPU_OP_CONSOLE_LIST_WRITE, u.logic.Mix().Consoles));
  EXPECT_TRUE(u.logic.TakeRebootRequest());
  u.logic.Reboot();
  EXPECT_EQ(u.logic.Mix().Inputs[kSrcMic1].Pan, 7);
  // The rails are back in their power-on state, which shows the power command was not stored.
  EXPECT_EQ(u.logic.Status().RailSwitches[0], 0x0F);  // power-on state
  EXPECT_EQ(u.logic.Status().Reboots, 1u);
  EXPECT_FALSE(u.logic.Status().HostOpen);
}

// Any bytes, any sizes, any opcode, any PayloadLen: no crash, no read
// outside a packet (run under the sanitizers), and every packet the unit
// sends has the size it announced.
TEST(UnitLogic, SurvivesRandomPackets) {
  SimulatorConfig c;
  c.MeteringInterval = 40ms;
  c.ProgramBlockTime = 0ms;
  c.ProgramEraseTime = 0ms;
  Unit u(c);
  u.Connect();
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> pick(0, 99);
  for (int i = 0; i < 200000; ++i) {
    const SimulatorStatus s = u.logic.Status();
    const bool data = pick(rng) < 25;
    std::size_t size = data ? s.DataPacketSize : s.ControlPacketSize;
    // In about 10% of rounds the size is random, so packets of the wrong size reach the unit.
    if (pick(rng) < 10) size = static_cast<std::size_t>(byte(rng)) * 2;
    Bytes packet(size);
    for (auto& b : packet) b = static_cast<std::uint8_t>(byte(rng));
    // In about 60% of data packets the first byte is set to the firmware-data type, so the
    // firmware decoder is reached often.
    if (!packet.empty() && data && pick(rng) < 60) packet[0] = MPU_PKT_FIRMWARE_DATA;
    if (packet.size() >= 4 && !data && pick(rng) < 50) {
      // A known opcode with a random payload and PayloadLen.
      const auto& catalogue = OpcodeCatalogue();
      packet[0] = catalogue[static_cast<std::size_t>(byte(rng)) % catalogue.size()].Number;
    }
    u.logic.Receive(data ? 0x02 : 0x01, packet, u.now);
    if (pick(rng) < 5) u.Advance(std::chrono::milliseconds(byte(rng)));
    // Status is read after Receive and Advance, because a handshake in this round can change the
    // packet sizes the output must match.
    const SimulatorStatus now = u.logic.Status();
    for (const OutPacket& p : u.logic.TakeOutput())
      ASSERT_EQ(p.Bytes.size(), p.Pipe == 0x81 ? now.ControlPacketSize : now.DataPacketSize);
    // The unit reboots when it asks to, and at random about 1% of the time, then reconnects, so
    // the handshake path is exercised again.
    if (u.logic.TakeRebootRequest() || pick(rng) == 0) {
      u.logic.Reboot();
      u.Connect();
    }
  }
}

}  // namespace
}  // namespace mpu::sim
