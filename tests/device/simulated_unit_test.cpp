// The device component against the simulated unit through the simulated
// USB driver: the paths the program takes every day, on every named unit
// profile, and the host's answer to the faults a unit may show.
#include <algorithm>
#include <numeric>

#include "device_fixture.h"
#include "protocol/data_packets.h"

namespace mpu::test {
namespace {

using namespace std::chrono_literals;

// The fixture runs on each named profile (see device_fixture.h).
class SimulatedUnit : public SimulatedUnitFixture {};

// The smallest image of the unit (host sub firmware): fault tests upload it.
constexpr std::uint8_t kSmall = 2;

TEST_P(SimulatedUnit, ConnectsAndFillsWhatTheHostAsksForFirst) {
  Open();
  ASSERT_TRUE(WaitFor([&] { return Saw("consoles") && mpu->ConfigVersion() != 0; }));
  EXPECT_EQ(log[0], "connection 1");
  EXPECT_EQ(log[1], "connection 2");
  EXPECT_EQ(mpu->ControlPacketSize(), std::size_t{config_.PacketPageSize} * config_.ControlPages);
  EXPECT_EQ(mpu->DataPacketSize(), std::size_t{config_.PacketPageSize} * config_.DataPages);
  EXPECT_GE(mpu->FirmwareCount(), 5u);
  EXPECT_GE(mpu->ConsoleCount(), 1);
  EXPECT_EQ(mpu->DeviceSN().toStdString(), config_.SerialNumber);
  EXPECT_EQ(mpu->DeviceSpeed(), dsHigh);
  unit->Sync();
  const sim::SimulatorStatus status = unit->Status();
  EXPECT_TRUE(status.HandshakeDone);
  EXPECT_TRUE(status.HostReady);
  EXPECT_EQ(status.ConfigVersion, mpu->ConfigVersion());
}

TEST_P(SimulatedUnit, ACommandIsReportedBackAndMetersFlow) {
  Open();
  std::vector<TMPUSourceControlMessage> reports;
  mpu->OnReceiveSourceMessage = [&](TAldraneMPU&, const TMPUResponseMsg& m) {
    if (m.Opcode() == MPU_OP_INSRC_ON) reports.push_back(m.InSourceControl());
  };
  int meterBlocks = 0, meterSize = 0;
  mpu->OnMeteringData = [&](TAldraneMPU&, std::span<const std::int8_t, 256>, int size) {
    ++meterBlocks;
    meterSize = size;
  };
  ASSERT_TRUE(mpu->SendControlMessage(TMPUCommandMsg::Make(MPU_OP_INSRC_ON, TMPUSourceControlMessage{3, 1})));
  ASSERT_TRUE(WaitFor([&] { return !reports.empty() && meterBlocks >= 2; }));
  EXPECT_EQ(reports[0].SourceID, 3);
  EXPECT_EQ(reports[0].Value, 1);
  EXPECT_GT(meterSize, 0);
  EXPECT_LE(meterSize, 256);
}

TEST_P(SimulatedUnit, SessionGrantedAndRefused) {
  Open();
  ASSERT_TRUE(mpu->BeginSession(0));
  ASSERT_TRUE(WaitFor([&] { return mpu->SessionStatus() == ssLoggedOn; }));
  EXPECT_TRUE(mpu->EndSession());
  unit->SetRefuseSessions(true);
  ASSERT_TRUE(mpu->BeginSession(0));
  ASSERT_TRUE(WaitFor([&] { return Saw("session 0") && mpu->SessionStatus() == ssLoggedOff; }));
}

TEST_P(SimulatedUnit, DownloadWithARepeatedBlockThenProgramming) {
  Open();
  std::vector<std::uint8_t> image(3000);
  std::iota(image.begin(), image.end(), std::uint8_t{7});
  unit->RequestBlockRepeat();
  ASSERT_TRUE(mpu->RequestFirmwareDownload(0, 33, MPU_FW_SOURCE_STAGING, csNone, 3, 6, 1, image));
  ASSERT_TRUE(WaitFor([&] { return Saw("download end") || Saw("error 136"); }, 5000));
  ASSERT_TRUE(Saw("download begin"));
  EXPECT_EQ(lastBlock, (3000 + BlockSize() - 1) / BlockSize());
  // The unit holds whole blocks: the image, then 0xFF fill.
  auto imageThenFill = [&](const std::vector<std::uint8_t>& held) { return held == Filled(image); };
  unit->Sync();
  EXPECT_TRUE(imageThenFill(unit->StagedImage(33)));

  mpu->RequestFirmwareProgramming(33, 0, MPU_FW_SOURCE_STAGING);
  ASSERT_TRUE(WaitFor([&] { return Saw("program end") || Saw("program error 149"); }, 8000));
  EXPECT_TRUE(Saw("program begin"));
  EXPECT_TRUE(Saw("program erase"));
  EXPECT_GT(lastProgrammed, 0u);
  unit->Sync();
  EXPECT_TRUE(imageThenFill(unit->FirmwareImage(33)));
}

TEST_P(SimulatedUnit, ProgrammingIsRefusedWhileASessionRuns) {
  Open();
  ASSERT_TRUE(mpu->BeginSession(0));
  ASSERT_TRUE(WaitFor([&] { return mpu->SessionStatus() == ssLoggedOn; }));
  ASSERT_TRUE(mpu->RequestFirmwareDownload(0, 33, MPU_FW_SOURCE_STAGING, csNone, 1, 0, 0,
                                           std::vector<std::uint8_t>(500, 0x5A)));
  ASSERT_TRUE(WaitFor([&] { return Saw("error 149") || Saw("download end"); }));
  EXPECT_TRUE(Saw("error 149"));
}

TEST_P(SimulatedUnit, AnImageWithMoreBlocksThanTheTargetTakes) {
  sim::SimulatorConfig config = TestUnit(GetParam());
  config.MaxDownloadBlocks = 4;
  Make(config);
  Open();
  ASSERT_TRUE(mpu->RequestFirmwareDownload(0, 33, MPU_FW_SOURCE_STAGING, csNone, 1, 0, 0,
                                           std::vector<std::uint8_t>(4 * BlockSize() + 1, 1)));
  ASSERT_TRUE(WaitFor([&] { return Saw("error 136"); }));
  // The unit confirms the abort; a new transfer is possible afterwards.
  ASSERT_TRUE(WaitFor([&] { return !mpu->FirmwareDownloadControl().Initialized; }));
  EXPECT_TRUE(mpu->RequestFirmwareUpload(33, MPU_FW_SOURCE_FLASH, csNone));
}

TEST_P(SimulatedUnit, UploadOfTheProgrammedImage) {
  Open();
  ASSERT_TRUE(mpu->RequestFirmwareUpload(17, MPU_FW_SOURCE_FLASH, csNone));
  ASSERT_TRUE(WaitFor([&] { return Saw("upload end"); }, 10000));
  unit->Sync();
  const std::vector<std::uint8_t> flash = unit->FirmwareImage(17);
  ASSERT_FALSE(flash.empty());
  const auto data = mpu->FirmwareUploadData();
  ASSERT_GE(data.size(), flash.size());
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), data.begin()));
  EXPECT_TRUE(Saw("upload begin"));
}

// The unit does not answer an abort: the host ends the transfer itself,
// the aborted upload never ends as a success, and the next one runs whole.
TEST_P(SimulatedUnit, AnAbortedUploadEndsAndTheNextOneRuns) {
  Open();
  int progress = 0;
  mpu->OnFirmwareUploadProgress = [&](TAldraneMPU& m, std::uint32_t) {
    if (++progress == 2) m.AbortFirmwareUpload();
  };
  ASSERT_TRUE(mpu->RequestFirmwareUpload(17, MPU_FW_SOURCE_FLASH, csNone));
  ASSERT_TRUE(WaitFor([&] { return progress >= 2 && !mpu->FirmwareUploadControl().Initialized; }));
  Pump(100);
  EXPECT_FALSE(Saw("upload end"));
  EXPECT_EQ(progress, 2);

  mpu->OnFirmwareUploadProgress = nullptr;
  ASSERT_TRUE(mpu->RequestFirmwareUpload(17, MPU_FW_SOURCE_FLASH, csNone));
  ASSERT_TRUE(WaitFor([&] { return Saw("upload end"); }, 10000));
  unit->Sync();
  const std::vector<std::uint8_t> flash = unit->FirmwareImage(17);
  const auto data = mpu->FirmwareUploadData();
  ASSERT_GE(data.size(), flash.size());
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), data.begin()));
}

TEST_P(SimulatedUnit, AnExpiredSessionLogsTheHostOff) {
  sim::SimulatorConfig config = TestUnit(GetParam());
  config.SessionLease = std::chrono::milliseconds(100);
  Make(config);
  Open();
  mpu->SetKeepSessionAlive(false);
  ASSERT_TRUE(mpu->BeginSession(0));
  ASSERT_TRUE(WaitFor([&] { return mpu->SessionStatus() == ssLoggedOn; }));
  log.clear();
  ASSERT_TRUE(WaitFor([&] { return mpu->SessionStatus() == ssLoggedOff; }));
  EXPECT_EQ(log, (std::vector<std::string>{"session 0"}));
  EXPECT_EQ(mpu->ConnectionStatus(), csOpened);
}

TEST_P(SimulatedUnit, UnplugWhileLoggedOnThenReconnect) {
  Open();
  mpu->SetAutoReconnectInterval(1);
  ASSERT_TRUE(mpu->BeginSession(0));
  ASSERT_TRUE(WaitFor([&] { return mpu->SessionStatus() == ssLoggedOn; }));
  log.clear();
  unit->Unplug();
  ASSERT_TRUE(WaitFor([&] { return mpu->ConnectionStatus() == csClosed; }));
  EXPECT_EQ(log, (std::vector<std::string>{"session 0", "connection 0"}));
  EXPECT_TRUE(mpu->ConnectionLost());
  const int before = opens;
  ASSERT_TRUE(WaitFor([&] { return opens > before; }, 3000));  // a retry while unplugged
  unit->Replug();
  ASSERT_TRUE(WaitFor([&] { return mpu->ConnectionStatus() == csOpened; }, 4000));
  EXPECT_FALSE(mpu->ConnectionLost());
}

TEST_P(SimulatedUnit, DefaultConfigurationRebootsTheUnit) {
  Open();
  mpu->SetAutoReconnectInterval(1);
  ASSERT_TRUE(mpu->RewriteConfig(true));
  ASSERT_TRUE(WaitFor([&] { return mpu->ConnectionStatus() == csClosed && mpu->ConnectionLost(); }));
  ASSERT_TRUE(WaitFor([&] { return mpu->ConnectionStatus() == csOpened; }, 4000));
}

TEST_P(SimulatedUnit, ABadHandshakeLeavesTheConnectionOpening) {
  unit->SetHandshakeMode(sim::HandshakeMode::BadSignature);
  ASSERT_TRUE(mpu->Connect());
  Pump(300);
  EXPECT_EQ(mpu->ConnectionStatus(), csOpening);
  EXPECT_TRUE(mpu->Disconnect());
  EXPECT_EQ(mpu->ConnectionStatus(), csClosed);
}

// Any image size goes down in whole blocks of the unit's size, the last
// one filled with 0xFF, and is programmed as it was staged: block sizes
// that do not divide 1 KiB included.
TEST_P(SimulatedUnit, ImagesOfAnySizeAreStagedExactly) {
  Open();
  const std::size_t bs = BlockSize();
  for (const std::size_t size :
       {std::size_t{1}, std::size_t{1000}, bs - 1, bs, bs + 1, std::size_t{1500}, 2 * bs + 3}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> image(size);
    std::iota(image.begin(), image.end(), static_cast<std::uint8_t>(size));
    ASSERT_TRUE(Download(image)) << (log.empty() ? "" : log.back());
    EXPECT_EQ(lastBlock, (size + bs - 1) / bs);
    unit->Sync();
    EXPECT_EQ(unit->StagedImage(33), Filled(image));
  }
  ASSERT_TRUE(Program());
  unit->Sync();
  std::vector<std::uint8_t> last(2 * bs + 3);
  std::iota(last.begin(), last.end(), static_cast<std::uint8_t>(last.size()));
  EXPECT_EQ(unit->FirmwareImage(33), Filled(last));
}

// The largest image goes down, is programmed and comes back up whole,
// whatever the block size (its last block is filled beyond 4 MiB).
TEST_P(SimulatedUnit, AFourMiBImageGoesDownAndComesBackUp) {
  if (GetParam() != "default" && BlockSizeOf(Profile(GetParam()).Config) == BlockSizeOf(Profile("default").Config))
    GTEST_SKIP() << "the default unit's block size: its run covers this one";
  Make(FastTestUnit(GetParam()));
  Open();
  std::vector<std::uint8_t> image(kMaxFirmwareImageSize);
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<std::uint8_t>(i * 31 + (i >> 12));
  ASSERT_TRUE(Download(image)) << (log.empty() ? "" : log.back());
  ASSERT_TRUE(Program());
  ASSERT_TRUE(Upload(33)) << (log.empty() ? "" : log.back());
  const auto data = mpu->FirmwareUploadData();
  EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.end()), Filled(image));
}

// An error answer to "send the next block" ends the upload (the unit's
// code is reported) and a new upload runs whole.
TEST_P(SimulatedUnit, AnErrorAnswerToABlockRequestEndsTheUpload) {
  Open();
  Inject("fail:op=upload,sub=next,error=0x84");
  EXPECT_FALSE(Upload(kSmall));
  EXPECT_TRUE(Saw("error 132"));
  EXPECT_FALSE(mpu->FirmwareUploadControl().Initialized);
  Settle();
  ASSERT_TRUE(Upload(kSmall));
  unit->Sync();
  const auto flash = unit->FirmwareImage(kSmall);
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), mpu->FirmwareUploadData().begin()));
}

// A failed finish ends the upload as an abort does: the next one starts.
TEST_P(SimulatedUnit, AFailedUploadFinishEndsTheUpload) {
  Open();
  Inject("fail:op=upload,sub=finish,error=0x87");
  EXPECT_FALSE(Upload(kSmall));
  EXPECT_TRUE(Saw("error 135"));
  EXPECT_FALSE(mpu->FirmwareUploadControl().Initialized);
  Settle();
  EXPECT_TRUE(Upload(kSmall));
}

// A block that comes again later, or one with another id than the next
// (a skipped block), ends the upload: the image would be shifted.
TEST_P(SimulatedUnit, UploadBlocksOutOfSequenceEndTheUpload) {
  Open();
  for (const char* fault : {"repeat:op=block", "corrupt:op=block,at=20"}) {
    SCOPED_TRACE(fault);
    Settle();
    Inject(fault);
    EXPECT_FALSE(Upload(kSmall));
    EXPECT_TRUE(Saw("error 144"));
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& e) {
      return e.find("Firmware upload stopped: block") != std::string::npos;
    }));
    EXPECT_FALSE(mpu->FirmwareUploadControl().Initialized);
  }
  Settle();
  ASSERT_TRUE(Upload(kSmall));
  unit->Sync();
  const auto flash = unit->FirmwareImage(kSmall);
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), mpu->FirmwareUploadData().begin()));
}

// Once the download ended, programming is asked for and cannot be taken
// back: an abort then is refused as "programming runs", not lost as "no
// transfer", until the unit answered the request.
TEST_P(SimulatedUnit, AnAbortBetweenTheDownloadAndProgrammingIsRefused) {
  Open();
  std::optional<bool> aborted;
  std::uint32_t abortError = 0;
  mpu->OnFirmwareDownloadEnd = [&](TAldraneMPU& m) {
    m.RequestFirmwareProgramming(33, 0, MPU_FW_SOURCE_STAGING);
    EXPECT_TRUE(m.FirmwareProgramRequested());
    aborted = m.AbortFirmwareDownload();
    abortError = m.LastError();
  };
  ASSERT_TRUE(mpu->RequestFirmwareDownload(0, 33, MPU_FW_SOURCE_STAGING, csNone, 1, 2, 3,
                                           std::vector<std::uint8_t>(700, 0x3C)));
  ASSERT_TRUE(WaitFor([&] { return aborted.has_value(); }));
  EXPECT_FALSE(*aborted);
  EXPECT_EQ(abortError, MPU_ERR_PROGRAMMING_RUNNING);
  ASSERT_TRUE(WaitFor([&] { return Saw("program begin") || Saw("program error 149"); }, 5000));
  EXPECT_FALSE(mpu->FirmwareProgramRequested());
  EXPECT_TRUE(WaitFor([&] { return Saw("program end"); }, 8000));
}

// The cable pulled while the unit programs: after the reconnect the host
// says that programming was interrupted and what the unit now runs.
TEST_P(SimulatedUnit, ProgrammingCutByTheCableIsReportedAfterTheReconnect) {
  sim::SimulatorConfig config = TestUnit(GetParam());
  config.ProgramEraseTime = 300ms;
  Make(config);
  Open();
  mpu->SetAutoReconnectInterval(1);
  ASSERT_TRUE(Download(std::vector<std::uint8_t>(900, 0x11)));
  std::vector<std::pair<int, int>> interrupted;
  mpu->OnFirmwareProgramInterrupted = [&](TAldraneMPU& m, std::uint8_t id, std::uint8_t device) {
    EXPECT_EQ(m.ConnectionStatus(), csOpened);
    interrupted.emplace_back(id, device);
  };
  mpu->OnFirmwareProgramBegin = [&](TAldraneMPU&) { unit->Inject(FaultOf("unplug:for=100")); };
  mpu->RequestFirmwareProgramming(33, 0, MPU_FW_SOURCE_STAGING);
  ASSERT_TRUE(WaitFor([&] { return !interrupted.empty(); }, 5000));
  EXPECT_EQ(interrupted, (std::vector<std::pair<int, int>>{{33, 0}}));
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& e) {
    return e.find("was interrupted by the lost connection; the unit now reports version") !=
           std::string::npos;
  }));
  Pump(50);
  EXPECT_EQ(interrupted.size(), 1u);  // told once
}

MPU_FOR_EVERY_PROFILE(SimulatedUnit);

}  // namespace
}  // namespace mpu::test
