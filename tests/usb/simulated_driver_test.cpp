// The simulated MPU seen through the USB driver interface only, as the
// device component sees it: device list, open, the handshake bytes, the
// answers to every request, command reports, sessions, firmware transfers,
// metering, aborts, unplugging and reboots.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "pipe_reader.h"
#include "protocol/data_packets.h"
#include "protocol/frames.h"
#include "protocol/id_tables.h"
#include "usb/simulated_driver.h"

namespace mpu::usb {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Builds the simulator settings every test starts from unless it changes them. Metering at 0 ms
// keeps the data pipe quiet. The 50 ms reboot delay keeps the reboot tests short. Zero erase and
// block times let the programming reports arrive one after another without waiting.
sim::SimulatorConfig TestConfig() {
  sim::SimulatorConfig c;
  c.MeteringInterval = 0ms;  // quiet data pipe unless a test wants meters
  c.RebootDelay = 50ms;
  c.ProgramEraseTime = 0ms;
  c.ProgramBlockTime = 0ms;
  return c;
}

// Copies a response frame's bytes into a plain vector. Tests compare whole frames byte for byte,
// so a field that differs anywhere, padding included, makes the check fail.
Bytes FrameBytes(const TMPUResponseMsg& msg) {
  return Bytes(msg.Bytes().begin(), msg.Bytes().end());
}

// The exact frame the unit should send for a record under an opcode. The revision defaults to 1;
// the mixer-settings and programming reports pass 3 and 2.
template <wire::Record R>
Bytes Expected(std::uint8_t opcode, const R& record, std::uint8_t revision = 1) {
  return FrameBytes(TMPUResponseMsg::Make(opcode, record, revision));
}

// Fills a fixed-size wire text field: zero-initialised, then the characters of `s` without the
// terminator. Any bytes after the text stay zero, which is how the unit's answers pad labels.
// Callers pass text no longer than N.
template <std::size_t N>
wire::Chars<N> Text(const char* s) {
  wire::Chars<N> out{};
  std::memcpy(out.data(), s, std::strlen(s));
  return out;
}

// Fixture that reaches the simulated unit only through the USB driver interface. It holds the
// unit, the driver, the open device and one PipeReader per IN pipe. controlSize_ and dataSize_
// follow the handshake, so every Send and NextFrame uses the packet size the unit currently
// accepts.
class SimulatedMpuTest : public ::testing::Test {
 protected:
  // Creates a fresh unit and driver. controlSize_ goes back to 128 because a unit that has not had
  // its handshake only takes 128-byte control packets.
  void Start(sim::SimulatorConfig config = TestConfig()) {
    unit_ = std::make_shared<sim::SimulatedMpu>(config);
    driver_ = std::make_unique<SimulatedDriver>(unit_);
    controlSize_ = 128;
  }

  // Expects exactly one listed unit and opens it. A reader starts at once on the control IN pipe
  // and on the data IN pipe, so answers and meters are queued from the moment the device is open.
  void OpenDevice() {
    const auto list = driver_->ListDevices();
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 1u);
    device_ = driver_->Open(list->front());
    ASSERT_NE(device_, nullptr) << driver_->LastOpenProblem();
    control_ = std::make_unique<PipeReader>(*device_, kPipeControlIn);
    data_ = std::make_unique<PipeReader>(*device_, kPipeDataIn);
  }

  // Order matters. Each PipeReader's destructor aborts its pipe and joins its thread, and that
  // thread reads through device_. So both readers must be gone before the device is released.
  // Resetting null pointers does nothing, so this can also be called before anything is open.
  void CloseDevice() {
    data_.reset();
    control_.reset();
    device_.reset();
  }

  // Closing in TearDown stops the reader threads before the fixture's unit and driver are
  // destroyed, even when a test ends early on a failed assertion.
  void TearDown() override { CloseDevice(); }

  // Writes the first control-packet-size bytes of a command frame.
  void Send(const TMPUCommandMsg& msg, std::size_t size = 0) {
    // A size of 0 means "the current control packet size". Example: with controlSize_ 256, the
    // packet is 256 bytes, the frame fills the front, and the rest stays zero. With an explicit
    // 64, only the first 64 frame bytes go out.
    const std::size_t n = size ? size : controlSize_;
    Bytes packet(n, 0);
    std::copy_n(msg.Bytes().begin(), std::min<std::size_t>(n, TMPUCommandMsg::kSize),
                packet.begin());
    // The write must report every byte transferred. A short write would mean the unit saw a packet
    // of a different size, and the unit ignores packets of the wrong size.
    const TransferResult r = device_->WritePipe(kPipeControlOut, packet);
    ASSERT_TRUE(r.Ok) << r.ErrorCode;
    ASSERT_EQ(r.Transferred, n);
  }

  // The next control packet as a frame (the first 128 bytes of the packet).
  Bytes NextFrame() {
    // Waits up to kWait for a control packet. On a timeout it records a failure and returns an
    // empty vector, so the caller's comparison fails too instead of crashing.
    const std::optional<Bytes> p = control_->Next();
    if (!p) {
      ADD_FAILURE() << "no control packet";
      return {};
    }
    // Every control packet after the handshake must be exactly the announced size. The frame is
    // taken from its first 128 bytes; the rest is padding.
    EXPECT_EQ(p->size(), controlSize_);
    Bytes frame(TMPUResponseMsg::kSize, 0);
    std::copy_n(p->begin(), std::min(p->size(), frame.size()), frame.begin());
    return frame;
  }

  // Parses the next frame. FromPacket yields nullopt when the frame cannot be parsed, and tests
  // that dereference the result assume an answer of the expected kind arrived.
  std::optional<TMPUResponseMsg> NextResponse() {
    const Bytes frame = NextFrame();
    return TMPUResponseMsg::FromPacket(frame);
  }

  // The handshake is always sent as a 128-byte packet, whatever controlSize_ holds, and its answer
  // must be 128 bytes with a valid signature. The announced sizes then replace the fixture's. With
  // the default unit, 64-byte pages, 2 control pages and 5 data pages give 128 and 320.
  void Handshake() {
    Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_INFO), 128);
    const std::optional<Bytes> p = control_->Next();
    ASSERT_TRUE(p.has_value());
    ASSERT_EQ(p->size(), 128u);
    ASSERT_EQ((*p)[0], MPU_OP_FIRMWARE_INFO);
    const TMPUFirmwareInfoMsg info = TMPUResponseMsg::FromPacket(*p)->FirmwareInfo();
    ASSERT_TRUE(info.SignatureValid());
    controlSize_ = info.ControlPacketBytes();
    dataSize_ = info.DataPacketBytes();
  }

  // Fresh unit, open device and completed handshake: the state most tests start from.
  void StartAndConnect(sim::SimulatorConfig config = TestConfig()) {
    Start(config);
    OpenDevice();
    Handshake();
  }

  // A marker's echo proves that every frame sent before it was handled.
  void ExpectNothingBeforeMarker(std::uint32_t id) {
    // Answers leave the unit in the order their requests arrived. If any frame were waiting,
    // NextFrame would return it instead of the echo, and the comparison would fail.
    Send(TMPUCommandMsg::Make(MPU_OP_MARKER, TMPUMarkerMessage{id, 1, 2}));
    EXPECT_EQ(NextFrame(), Expected(MPU_OP_MARKER, TMPUMarkerMessage{id, 1, 2}));
  }

  // Data-OUT packets carry firmware blocks. Only the transfer's success is checked, not the count,
  // because block packets are built at the data packet size.
  void SendData(const Bytes& packet) {
    const TransferResult r = device_->WritePipe(kPipeDataOut, packet);
    ASSERT_TRUE(r.Ok) << r.ErrorCode;
  }

  // Shared with the driver, which keeps its own pointer. Tests use this handle to inject events,
  // change modes and read the unit's status directly.
  std::shared_ptr<sim::SimulatedMpu> unit_;
  std::unique_ptr<SimulatedDriver> driver_;
  std::unique_ptr<UsbDevice> device_;
  // The two readers are null while a test reads a pipe itself. Such tests reset the reader so the
  // reader's thread does not take the packets first.
  std::unique_ptr<PipeReader> control_;
  std::unique_ptr<PipeReader> data_;
  // The byte counts the unit currently accepts on the control pipe and uses on the data pipe. They
  // start at the pre-handshake 128 and the default 320, and Handshake overwrites them.
  std::size_t controlSize_ = 128;
  std::size_t dataSize_ = 320;
};

// ---------------------------------------------------------------------------
// The device list and the open device.

TEST_F(SimulatedMpuTest, ListsOneConnectedHighSpeedUnitWithFourBulkPipes) {
  // The driver reports itself loaded with major version 1, matching the version it expects. Both
  // are checked before any device is listed.
  Start();
  EXPECT_TRUE(driver_->Loaded());
  ASSERT_TRUE(driver_->GetVersion().has_value());
  EXPECT_EQ(driver_->GetVersion()->Major, 1);
  EXPECT_EQ(driver_->ExpectedMajorVersion(), 1);

  const auto list = driver_->ListDevices();
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  const DeviceListEntry& e = list->front();
  EXPECT_EQ(e.VendorId, MPU_USB_VENDOR_ID);
  EXPECT_EQ(e.ProductId, 0x2002);
  EXPECT_TRUE(e.Connected);
  EXPECT_EQ(e.Description, "Simulated MPU");
  EXPECT_EQ(e.Service, "simulator");
  EXPECT_FALSE(e.SerialNumber.empty());
  EXPECT_FALSE(e.DevicePath.empty());
  EXPECT_EQ(e.Speed, kSpeedHigh);
  // The entry's Owner is the driver that listed it. Open relies on this: an entry whose Owner is
  // not this driver is refused, as the next test shows.
  EXPECT_EQ(e.Owner, static_cast<const UsbDriver*>(driver_.get()));

  OpenDevice();
  EXPECT_EQ(device_->QueryDeviceSpeed(), kSpeedHigh);
  // Only alternate setting 0 exists. Selecting setting 1 fails.
  EXPECT_TRUE(device_->SetCurrentAlternateSetting(0));
  EXPECT_FALSE(device_->SetCurrentAlternateSetting(1));
  // Two OUT/IN pairs: in USB endpoint addresses the high bit marks the IN direction. So 0x01/0x81
  // and 0x02/0x82 are the two pipes in both directions, each a 512-byte bulk pipe.
  const std::uint8_t pipes[] = {0x01, 0x81, 0x02, 0x82};
  for (std::uint8_t i = 0; i < 4; ++i) {
    const std::optional<PipeInfo> p = device_->QueryPipe(0, i);
    ASSERT_TRUE(p.has_value()) << int(i);
    EXPECT_EQ(p->PipeId, pipes[i]);
    EXPECT_EQ(p->Type, PipeType::Bulk);
    EXPECT_EQ(p->MaximumPacketSize, 512);
  }
  // Indexes past the fourth pipe and interfaces other than 0 have no pipe. FlushPipe likewise
  // fails for an endpoint that does not exist.
  EXPECT_FALSE(device_->QueryPipe(0, 4).has_value());
  EXPECT_FALSE(device_->QueryPipe(1, 0).has_value());
  EXPECT_TRUE(device_->SetPipeTransferTimeout(0x01, 20000));
  EXPECT_TRUE(device_->SetPipeTransferTimeout(0x02, 20000));
  EXPECT_TRUE(device_->FlushPipe(0x81));
  EXPECT_FALSE(device_->FlushPipe(0x83));
}

TEST_F(SimulatedMpuTest, ListsTheConfiguredIdsAndOpensOnlyOnce) {
  // Builds the driver with explicit vendor and product ids instead of through Start, so the listed
  // entry carries the configured vendor id.
  unit_ = std::make_shared<sim::SimulatedMpu>(TestConfig());
  driver_ = std::make_unique<SimulatedDriver>(unit_, 0x1234, 0x2002);
  const auto list = driver_->ListDevices();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().VendorId, 0x1234);
  // Only one open handle may exist. The second Open yields nullptr, an "already open" problem text
  // and EBUSY. Once the first handle is destroyed, Open succeeds again and the error goes back to
  // 0.
  auto first = driver_->Open(list->front());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(driver_->Open(list->front()), nullptr);
  EXPECT_THAT(driver_->LastOpenProblem(), ::testing::HasSubstr("already open"));
  EXPECT_EQ(driver_->LastOpenError(), static_cast<std::uint32_t>(EBUSY));
  first.reset();
  EXPECT_NE(driver_->Open(list->front()), nullptr);  // closed: free again
  EXPECT_EQ(driver_->LastOpenError(), 0u);

  // An entry identical except for its Owner cannot be opened. Open only accepts entries this
  // driver listed.
  DeviceListEntry foreign = list->front();
  foreign.Owner = nullptr;
  EXPECT_EQ(driver_->Open(foreign), nullptr);
}

// ---------------------------------------------------------------------------
// Handshake.

TEST_F(SimulatedMpuTest, AnswersTheHandshakeWithSignaturePacketSizesAndFirmwareList) {
  // Checks the handshake answer byte for byte against a fixed layout. It is a head of 18 bytes,
  // then six firmware entries, each six bytes written at an 8-byte stride. Entry i starts at 18 +
  // 8·i, so entry 5 starts at 58, and all bytes not written stay zero.
  Start();
  OpenDevice();
  Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_INFO), 128);
  const std::optional<Bytes> p = control_->Next();
  ASSERT_TRUE(p.has_value());
  Bytes expected(128, 0);
  const Bytes head = {0xC1, 0x01, 94,  0x00, '@', '4', 'L', 'D', 'R',
                      '4',  'N',  '3', 64,   2,   5,   2,   0,   6};
  std::copy(head.begin(), head.end(), expected.begin());
  const Bytes list[6] = {{1, 1, 42, 31, 0, 0},  {2, 1, 7, 12, 0, 0},   {17, 2, 11, 104, 0, 0},
                         {33, 3, 5, 220, 0, 0}, {65, 1, 18, 42, 0, 0}, {65, 1, 18, 42, 0, 1}};
  for (std::size_t i = 0; i < 6; ++i)
    std::copy(list[i].begin(), list[i].end(), expected.begin() + 18 + 8 * static_cast<long>(i));
  EXPECT_EQ(*p, expected);
}

TEST_F(SimulatedMpuTest, WorksWithTheAnnouncedSizesAndIgnoresOthers) {
  sim::SimulatorConfig config = TestConfig();
  // With 64-byte pages, 4 control pages give 256-byte packets once the handshake has announced
  // them.
  config.ControlPages = 4;  // 256-byte control packets after the handshake
  Start(config);
  OpenDevice();
  // Before the handshake only 128-byte packets count.
  Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_INFO), 64);
  // The 64-byte request before it got no answer, so the first packet read is the answer to this
  // 128-byte request. Its byte 13 carries the page count that the fixture then uses.
  Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_INFO), 128);
  const std::optional<Bytes> answer = control_->Next();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->size(), 128u);
  EXPECT_EQ((*answer)[13], 4);  // ControlPacketSize in pages
  controlSize_ = 256;

  // After the handshake only packets of exactly the announced size count. The 128-byte and
  // 512-byte markers vanish, and the first echo read is that of marker 3.
  Send(TMPUCommandMsg::Make(MPU_OP_MARKER, TMPUMarkerMessage{1, 0, 0}), 128);  // old size: ignored
  Send(TMPUCommandMsg::Make(MPU_OP_MARKER, TMPUMarkerMessage{2, 0, 0}), 512);  // ignored
  Send(TMPUCommandMsg::Make(MPU_OP_MARKER, TMPUMarkerMessage{3, 0, 0}));
  // The echo comes padded to the announced 256 bytes: the 128-byte frame, then zeros.
  const std::optional<Bytes> echo = control_->Next();
  ASSERT_TRUE(echo.has_value());
  ASSERT_EQ(echo->size(), 256u);
  EXPECT_EQ(Bytes(echo->begin(), echo->begin() + 128),
            Expected(MPU_OP_MARKER, TMPUMarkerMessage{3, 0, 0}));
  EXPECT_TRUE(std::all_of(echo->begin() + 128, echo->end(), [](std::uint8_t b) { return b == 0; }));
}

// The marker is sent before any handshake and is dropped. If the unit answered it, its echo would
// be the first packet and the opcode check would fail.
TEST_F(SimulatedMpuTest, AnswersNothingButTheHandshakeBeforeIt) {
  Start();
  OpenDevice();
  Send(TMPUCommandMsg::Make(MPU_OP_MARKER, TMPUMarkerMessage{7, 0, 0}), 128);
  Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_INFO), 128);
  const std::optional<Bytes> p = control_->Next();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ((*p)[0], MPU_OP_FIRMWARE_INFO);
}

// Three modes switched between requests. Silent sends no answer at all, BadSignature answers with
// a frame whose signature does not check, and Normal answers properly. Each mode applies to the
// request sent after it is set.
TEST_F(SimulatedMpuTest, CanAnswerTheHandshakeWithABadSignatureOrNotAtAll) {
  Start();
  OpenDevice();
  unit_->SetHandshakeMode(sim::HandshakeMode::Silent);
  Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_INFO), 128);
  unit_->SetHandshakeMode(sim::HandshakeMode::BadSignature);
  Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_INFO), 128);
  const std::optional<Bytes> bad = control_->Next();
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ((*bad)[0], MPU_OP_FIRMWARE_INFO);
  EXPECT_FALSE(TMPUResponseMsg::FromPacket(*bad)->FirmwareInfo().SignatureValid());
  unit_->SetHandshakeMode(sim::HandshakeMode::Normal);
  Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_INFO), 128);
  const std::optional<Bytes> good = control_->Next();  // the silent request had no answer
  ASSERT_TRUE(good.has_value());
  EXPECT_TRUE(TMPUResponseMsg::FromPacket(*good)->FirmwareInfo().SignatureValid());
}

// ---------------------------------------------------------------------------
// Every request and the record it returns.

struct RequestCase {
  // Label shown by SCOPED_TRACE when a case fails.
  const char* What;
  // The full request frame, sent at the current control packet size.
  TMPUCommandMsg Request;
  // The frames expected back, in order. Every case here has exactly one.
  std::vector<Bytes> Answers;
};

// Sends each request of the table and compares its answer exactly. The records below give the
// default unit's state: they are built field by field, and every field not set stays
// zero-initialised, as in the unit's answers.
TEST_F(SimulatedMpuTest, AnswersEveryRequestWithItsRecord) {
  StartAndConnect();

  TMPUInsourceStandardParamsMessage mic1;
  mic1.SourceID = 1;
  mic1.SourceClass = 1;
  mic1.SourceType = 1;
  mic1.SourceFormat = 1;
  mic1.SourceProcessing = 1;
  mic1.SourceStatus = 2;
  mic1.SourceMode = 3;
  mic1.ShortLabel = Text<9>("MIC1");
  mic1.LongLabel.LongLabelA = Text<34>("Microphone 1");
  mic1.InputGainLeft = 40;
  mic1.PhantomPower = 1;
  mic1.ControlOptions = kCtrlCancelPFL;
  mic1.StripNo = 0;
  // One routing trigger per index m from 0 to 2. Each carries the source id first, then m, with
  // all other fields zero.
  for (std::uint8_t m = 0; m < 3; ++m) mic1.BusTriggers[m] = {1, m, 0, 0, 0, 0, 0, 0, 0, 0};
  mic1.BusRouting = 0x0005;
  mic1.AuxGain = -50;
  mic1.FaderPos = 218;
  mic1.FaderGain = 0;
  mic1.ControlStatus = 1;

  TMPUInsourceProcessingParamsMessage mic2;
  mic2.SourceID = 2;
  mic2.SourceClass = mic2.SourceType = mic2.SourceFormat = mic2.SourceProc = 1;
  mic2.SourceStatus = 2;
  mic2.SourceMode = 3;
  mic2.FilterBands = {{{2, 0, 1, 0, 80, 10},
                       {2, 1, 0, 0, 120, 10},
                       {2, 2, 0, 0, 1200, 10},
                       {2, 3, 0, 0, 8000, 10}}};
  mic2.Limiter = {2, 20, 3, 0};
  mic2.Compressor = {2, 10, 4, 6, 2, 2, 0};

  // A record with only the id, strip 255 and the triggers set. The answer for an id without an
  // input must be zero everywhere else.
  TMPUInsourceStandardParamsMessage pc1;  // no input behind id 55
  pc1.SourceID = 55;
  pc1.StripNo = 255;
  for (std::uint8_t m = 0; m < 3; ++m) pc1.BusTriggers[m] = {55, m, 0, 0, 0, 0, 0, 0, 0, 0};

  // The output's fields in declaration order, ending with the AES format constant.
  TMPUOutsourceStandardParamsMessage aes1{
      24, 2, 3, 2, 2, 0, 0, 0, 0, 0, 128, 128, kFormatAesProfessional};

  TMPUMixBusParamsMessage pgm1;
  pgm1.MixBusId = 0;
  pgm1.MasterBusId = kNoMixBus;
  pgm1.Limiter = {0, 6, 2, 1};

  TMPUMonitorParamsMessage monitors;
  monitors.APFActive = 1;
  monitors.GRCUGroups = 0x0003;
  monitors.SendSources = {128, 129, 130, 131, 134, 160, 128, 129};

  TMPUConsoleListMessage consoles;
  consoles.ConsoleCount = 2;
  consoles.MaxConsoles = 4;
  consoles.StripCount = 24;
  consoles.MaxStrips = 32;
  consoles.Consoles[0] = {0, 16, 0, 0, 1, 2, 0, 5, {}};
  consoles.Consoles[1] = {1, 8, 1, 1, 5004, 1, 0, 4, {}};

  TMPUBoardTagMessage audioBoard;
  audioBoard.BoardId = 32;
  audioBoard.SerialNo = Text<37>("MPU-AB-0211-9020");
  audioBoard.Revision = Text<17>("D");
  audioBoard.Batch = Text<21>("2023-12");
  audioBoard.Manufacturer = Text<17>("Aldrane");
  audioBoard.QualityCheck = Text<21>("QC M.K.");
  audioBoard.TimeStamp = {2023, 3, 28, 9, 15, 0, 0};
  // Only the board id is set; all text and time fields of the answer must be zero.
  TMPUBoardTagMessage mic58;  // a board without a tag
  mic58.BoardId = 48;

  // The same firmware list the raw handshake test checks by its bytes, expressed as a record. Page
  // size 64 with 2, 5 and 2 pages per packet kind.
  TMPUFirmwareInfoMsg firmware;
  firmware.Signature = TMPUFirmwareInfoMsg::kSignature;
  firmware.PacketPageSize = 64;
  firmware.ControlPacketSize = 2;
  firmware.DataPacketSize = 5;
  firmware.AuxPacketSize = 2;
  firmware.FirmwareCount = 6;
  firmware.Firmwares[0] = {1, 1, 42, 31, 0, {}};
  firmware.Firmwares[1] = {2, 1, 7, 12, 0, {}};
  firmware.Firmwares[2] = {17, 2, 11, 104, 0, {}};
  firmware.Firmwares[3] = {33, 3, 5, 220, 0, {}};
  firmware.Firmwares[4] = {65, 1, 18, 42, 0, {}};
  firmware.Firmwares[5] = {65, 1, 18, 42, 1, {}};

  // A read of two registers from address 0 and the values the default unit holds there. The answer
  // repeats the request's address and count with the values filled in.
  TMPUABDirectMessage abRead;
  abRead.Address = 0;
  abRead.Count = 2;
  TMPUABDirectMessage abValues = abRead;
  abValues.Values[0] = 0xAB01;
  abValues.Values[1] = 0x0305;
  // Reading the clock-speed address returns the audio board's clock setting, 480 by default.
  TMPUABDirectMessage clockRead;
  clockRead.Address = kABClockSpeedAddress;
  clockRead.Count = 1;
  TMPUABDirectMessage clockValue = clockRead;
  clockValue.Values[0] = 480;

  using M = TMPUCommandMsg;
  // Cases run in the order given against one unit. None of these requests changes state, so a
  // case's answer does not depend on the cases before it.
  const std::vector<RequestCase> cases = {
      {"input standard parameters",
       M::Make(MPU_OP_INSRC_STANDARD_PARAMS, TMPUSourceControlMessage{1, 0}),
       {Expected(MPU_OP_INSRC_STANDARD_PARAMS, mic1)}},
      {"standard parameters of an id without input",
       M::Make(MPU_OP_INSRC_STANDARD_PARAMS, TMPUSourceControlMessage{55, 0}),
       {Expected(MPU_OP_INSRC_STANDARD_PARAMS, pc1)}},
      {"input processing parameters",
       M::Make(MPU_OP_INSRC_PROCESSING_PARAMS, TMPUSourceControlMessage{2, 0}),
       {Expected(MPU_OP_INSRC_PROCESSING_PARAMS, mic2)}},
      {"strip of a source",
       M::Make(MPU_OP_INSRC_STRIP_ID, TMPUSourceControlMessage{3, 0}),
       {Expected(MPU_OP_INSRC_STRIP_ID, TMPUInSourceStripChangeMessage{3, 2})}},
      {"strip of a source on no strip",
       M::Make(MPU_OP_INSRC_STRIP_ID, TMPUSourceControlMessage{30, 0}),
       {Expected(MPU_OP_INSRC_STRIP_ID, TMPUInSourceStripChangeMessage{30, 255})}},
      {"output standard parameters",
       M::Make(MPU_OP_OUTSRC_STANDARD_PARAMS, TMPUSourceControlMessage{24, 0}),
       {Expected(MPU_OP_OUTSRC_STANDARD_PARAMS, aes1)}},
      {"mix bus parameters",
       M::Make(MPU_OP_MIXBUS_PARAMS, TMPUMixBusConfigMessage{0, 0, 0, 0, 0}),
       {Expected(MPU_OP_MIXBUS_PARAMS, pgm1)}},
      {"strip on the studio desk",
       M::Make(MPU_OP_STRIP_PARAMS, TMPUStripControlMessage{16, 0}),
       {Expected(MPU_OP_STRIP_PARAMS, TMPUStripParamsMessage{16, 1, 1, MPU_LOCATION_ST1, 5, 0})}},
      {"strip that is not present",
       M::Make(MPU_OP_STRIP_PARAMS, TMPUStripControlMessage{200, 0}),
       {Expected(MPU_OP_STRIP_PARAMS, TMPUStripParamsMessage{200, 0, 255, 0, 0, 0})}},
      {"talkback configuration",
       M::Make(MPU_OP_GET_TALKBACK_CONFIG),
       {Expected(MPU_OP_TALKBACK_CONFIG, TMPUTalkbackConfigMessage{18, -10, -20, 6, 0x2FF, 0, 0})}},
      {"OTB status of a bus",
       M::Make(MPU_OP_GET_OTB_STATUS, TMPUOTBControlMessage{2, 1, 0}),
       {Expected(MPU_OP_OTB_CONTROL, TMPUOTBControlMessage{2, 1, 0})}},
      {"mixer statistics: the presenter is live in the control room",
       M::Make(MPU_OP_MIXER_STATS),
       {Expected(MPU_OP_MIXER_STATS, TMPUMixerStatsMessage{0, 0, 0, 1, 0, 0})}},
      {"monitor parameters",
       M::Make(MPU_OP_MONITOR_PARAMS),
       {Expected(MPU_OP_MONITOR_PARAMS, monitors)}},
      {"monitor talkback volume",
       M::Make(MPU_OP_GET_MONITOR_TB_CONFIG, TMPUMonitorTBConfigMessage{2, 0, 0, 0}),
       {Expected(MPU_OP_MONITOR_TB_CONFIG, TMPUMonitorTBConfigMessage{2, -10, -40, 1})}},
      {"mixer settings, revision 3",
       M::Make(MPU_OP_GET_MIXER_SETTINGS),
       {Expected(MPU_OP_MIXER_SETTINGS,
                 TMPUMixerSettingsMessage{-40, 36, 10, 5, -3, 1, 450, 550, 650, 800, 1, 0}, 3)}},
      {"GPI of LINE4",
       M::Make(MPU_OP_GET_GPI_CONFIG, TMPUGPInputConfigMessage{.CircuitId = 6}),
       {Expected(MPU_OP_GPI_CONFIG, TMPUGPInputConfigMessage{6, 24, 5, 0, 1, 0, 0})}},
      {"GPO of PROG1, lit by the live microphone",
       M::Make(MPU_OP_GET_GPO_CONFIG, TMPUGPOutputConfigMessage{.CircuitId = 28}),
       {Expected(MPU_OP_GPO_CONFIG, TMPUGPOutputConfigMessage{28, 0, 136, 100, 0, 0, 0, 1})}},
      {"soft function input status",
       M::Make(MPU_OP_GET_SOFTFUNC_IN_STATUS, TMPUSoftFunctionControlMessage{11, 0}),
       {Expected(MPU_OP_SOFTFUNC_IN_STATUS, TMPUSoftFunctionControlMessage{11, 0})}},
      {"soft function output status",
       M::Make(MPU_OP_GET_SOFTFUNC_OUT_STATUS, TMPUSoftFunctionControlMessage{9, 0}),
       {Expected(MPU_OP_SOFTFUNC_OUT_STATUS, TMPUSoftFunctionControlMessage{9, 0})}},
      {"firmware list", M::Make(MPU_OP_FIRMWARE_INFO), {Expected(MPU_OP_FIRMWARE_INFO, firmware)}},
      {"configuration version",
       M::Make(MPU_OP_CONFIG_STORE, TMPUConfigStoreMessage{0, 0}),
       {Expected(MPU_OP_CONFIG_STORE, TMPUConfigStoreMessage{0, 0x0203})}},
      {"console list", M::Make(MPU_OP_CONSOLE_LIST), {Expected(MPU_OP_CONSOLE_LIST, consoles)}},
      {"board tag",
       M::Make(MPU_OP_BOARD_TAG_READ, TMPUBoardTagMessage{.BoardId = 32}),
       {Expected(MPU_OP_BOARD_TAG_READ, audioBoard)}},
      {"board tag of a board without one",
       M::Make(MPU_OP_BOARD_TAG_READ, TMPUBoardTagMessage{.BoardId = 48}),
       {Expected(MPU_OP_BOARD_TAG_READ, mic58)}},
      {"audio-board registers",
       M::Make(MPU_OP_AB_DIRECT_READ, abRead),
       {Expected(MPU_OP_AB_DIRECT_READ, abValues)}},
      {"audio-board clock speed",
       M::Make(MPU_OP_AB_DIRECT_READ, clockRead),
       {Expected(MPU_OP_AB_DIRECT_READ, clockValue)}},
  };

  // Every request of the catalogue is in the table.
  std::set<std::uint8_t> covered;
  // Collects the opcodes the table tests. The check below fails for any catalogue request that the
  // host sends and that has an answer opcode but no case here.
  for (const RequestCase& c : cases) covered.insert(c.Request.Opcode());
  for (const OpcodeInfo& info : OpcodeCatalogue()) {
    if (!SentByHost(info.Dir) || !AnswerOpcodeFor(info.Number)) continue;
    // Health readings drift between requests, so no exact frame can be written for them.
    // ReportsPlausibleHealthThatDriftsALittle checks them by ranges instead.
    if (info.Number == MPU_OP_HEALTH_INFO) continue;  // drifting readings: below
    EXPECT_TRUE(covered.count(info.Number)) << info.Name << " has no case";
  }

  // Each case's answers are read straight after its request. An extra or missing answer shifts
  // every later comparison, so the first failing case is the one to look at.
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.What);
    Send(c.Request);
    for (const Bytes& answer : c.Answers) EXPECT_EQ(NextFrame(), answer);
  }
  // After the whole table, only the marker's echo may remain. Any answer beyond what the table
  // lists would arrive first.
  ExpectNothingBeforeMarker(99);  // and nothing more than the table says
}

TEST_F(SimulatedMpuTest, AnswersAllStripsAtOnce) {
  StartAndConnect();
  // kAllStrips asks for all 32 strips in one request, and the answers come in strip order.
  Send(TMPUCommandMsg::Make(MPU_OP_STRIP_PARAMS, TMPUStripControlMessage{kAllStrips, 0}));
  for (std::uint8_t i = 0; i < 32; ++i) {
    const std::optional<TMPUResponseMsg> r = NextResponse();
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->Opcode(), MPU_OP_STRIP_PARAMS);
    const TMPUStripParamsMessage strip = r->StripParams();
    EXPECT_EQ(strip.StripId, i);
    // The two consoles have 16 and 8 strips. Strips 0–15 belong to console 0, 16–23 to console 1,
    // and 24–31 to none (255) and are inactive. Example: strip 20 reports console 1.
    EXPECT_EQ(strip.ConsoleId, i < 16 ? 0 : i < 24 ? 1 : 255);
    EXPECT_EQ(strip.Active, i < 24 ? 1 : 0);
  }
  ExpectNothingBeforeMarker(1);
}

// Strip 255 with source 0 clears every strip, as the unit does: each strip
// reports its empty source, each source that had a strip reports it has
// none; strip 255 with a source is no command.
TEST_F(SimulatedMpuTest, Strip255ClearsEveryStrip) {
  // Strip 255 with source 5 must change nothing and send nothing. The marker proves that no report
  // came.
  StartAndConnect();
  Send(TMPUCommandMsg::Make(MPU_OP_STRIP_ASSIGN_SOURCE, TMPUStripControlMessage{kAllStrips, 5}));
  ExpectNothingBeforeMarker(1);

  Send(TMPUCommandMsg::Make(MPU_OP_STRIP_ASSIGN_SOURCE, TMPUStripControlMessage{kAllStrips, 0}));
  int stripReports = 0;
  int sourceReports = 0;
  // Strip reports must come in strip order 0 to 31, with source reports mixed in. The loop stops
  // at the 32nd strip report. The marker check below then fails if any source report came after
  // it.
  for (;;) {
    const std::optional<TMPUResponseMsg> r = NextResponse();
    ASSERT_TRUE(r.has_value());
    if (r->Opcode() == MPU_OP_STRIP_ASSIGN_SOURCE) {
      EXPECT_EQ(r->StripControl().StripId, stripReports);
      EXPECT_EQ(r->StripControl().Value, 0);
      ++stripReports;
    } else {
      ASSERT_EQ(r->Opcode(), MPU_OP_INSRC_STRIP_ID);
      EXPECT_EQ(r->InSourceStripChange().StripID, 255);
      ++sourceReports;
    }
    if (stripReports == 32) break;
  }
  EXPECT_GT(sourceReports, 0) << "the default desk has sources on its strips";
  ExpectNothingBeforeMarker(2);

  // Every strip now reports source 0, confirming that the clear changed state, not only the
  // reports.
  Send(TMPUCommandMsg::Make(MPU_OP_STRIP_PARAMS, TMPUStripControlMessage{kAllStrips, 0}));
  for (int i = 0; i < 32; ++i) {
    const std::optional<TMPUResponseMsg> r = NextResponse();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->StripParams().SourceId, 0) << "strip " << i;
  }
}

TEST_F(SimulatedMpuTest, ReportsPlausibleHealthThatDriftsALittle) {
  StartAndConnect();
  std::vector<TMPUHealthInfo> reports;
  // Five requests, each answered by a health frame whose payload length is exactly the record's
  // size.
  for (int i = 0; i < 5; ++i) {
    Send(TMPUCommandMsg::Make(MPU_OP_HEALTH_INFO));
    const std::optional<TMPUResponseMsg> r = NextResponse();
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->Opcode(), MPU_OP_HEALTH_INFO);
    EXPECT_EQ(r->PayloadLen(), TMPUHealthInfo::kSize);
    reports.push_back(r->HealthMsg());
  }
  bool moved = false;
  for (const TMPUHealthInfo& h : reports) {
    EXPECT_NEAR(h.Host_VDD120, 12050, 100);
    EXPECT_NEAR(h.Host_VDD50, 5010, 50);
    EXPECT_NEAR(h.Host_VDD33, 3305, 30);
    EXPECT_NEAR(h.Host_Temp, 385, 40);
    EXPECT_EQ(h.Host_TestFailures, 0u);
    EXPECT_EQ(h.AB_RunStatus, 3);
    EXPECT_EQ(h.PSU_Info[0].Kind, 2);
    EXPECT_EQ(h.PSU_Info[0].RailSwitches, 0x0F);
    EXPECT_EQ(h.PSU_Info[0].RailHealth, kPsuGood3V3 | kPsuGood12V | kPsuGood24VIn | kPsuGood48V |
                                            kPsuGoodNeg12V | kPsuGood24V);
    EXPECT_EQ(h.PSU_Info[2].Kind, 0);
    EXPECT_EQ(h.TemperatureStatus, 0);
    // Drift shows as any report whose first two readings differ from the first report's. Five
    // reports that all equal the first fail the test.
    moved = moved || h.Host_VDD120 != reports[0].Host_VDD120 || h.Host_Temp != reports[0].Host_Temp;
  }
  EXPECT_TRUE(moved);
}

TEST_F(SimulatedMpuTest, RailsFollowPowerControlAndTemperatureStatusTheThresholds) {
  StartAndConnect();
  // Power control sends no report: the next frame read must already be the mixer-settings answer.
  Send(TMPUCommandMsg::Make(MPU_OP_POWER_CONTROL,
                            TMPUPowerControlMessage{1, 1, 0}));  // PSU 2, +12 V off
  TMPUMixerSettingsMessage settings{-40, 36,  10,  5,   -3, 1,
                                    100, 200, 900, 800, 1,  0};  // elevated from 10 °C
  Send(TMPUCommandMsg::Make(MPU_OP_MIXER_SETTINGS, settings));
  EXPECT_EQ(NextResponse()->Opcode(), MPU_OP_MIXER_SETTINGS);
  Send(TMPUCommandMsg::Make(MPU_OP_HEALTH_INFO));
  const TMPUHealthInfo h = NextResponse()->HealthMsg();
  // Switching one rail off clears one bit of PSU 2's switches, 0x0F → 0x0D. Its health loses the
  // +12 V good flag while 3.3 V stays good, and the unit's status shows the same switches.
  EXPECT_EQ(h.PSU_Info[1].RailSwitches, 0x0D);
  EXPECT_EQ(h.PSU_Info[1].RailHealth & kPsuGood12V, 0);
  EXPECT_NE(h.PSU_Info[1].RailHealth & kPsuGood3V3, 0);
  // The settings' thresholds put the simulated temperature in the Warning band.
  EXPECT_EQ(h.TemperatureStatus, static_cast<std::uint8_t>(EnvStatus::Warning));
  EXPECT_EQ(unit_->Status().RailSwitches[1], 0x0D);

  // A failed rail stays switched on but is not good; the 24 V input takes
  // +24 V and +48 V with it. Recovered, it is good again.
  unit_->FailPowerRail(0, 3, true);
  // Supply index 7 does not exist. The call must leave every supply as it was, so the following
  // report depends only on the failure of rail 3 of supply 0.
  unit_->FailPowerRail(7, 0, true);  // no such supply: nothing happens
  Send(TMPUCommandMsg::Make(MPU_OP_HEALTH_INFO));
  const TMPUHealthInfo failed = NextResponse()->HealthMsg();
  EXPECT_EQ(failed.PSU_Info[0].RailSwitches, 0x0F);
  EXPECT_EQ(failed.PSU_Info[0].RailHealth, kPsuGood3V3 | kPsuGood12V | kPsuGoodNeg12V);
  // Clearing the failure restores all six good flags.
  unit_->FailPowerRail(0, 3, false);
  Send(TMPUCommandMsg::Make(MPU_OP_HEALTH_INFO));
  EXPECT_EQ(NextResponse()->HealthMsg().PSU_Info[0].RailHealth, kPsuGood3V3 | kPsuGood12V | kPsuGoodNeg12V |
                                                                     kPsuGood24VIn | kPsuGood48V | kPsuGood24V);
}

// ---------------------------------------------------------------------------
// Commands and their reports.

struct CommandCase {
  // Label shown by SCOPED_TRACE when a case fails.
  const char* What;
  // Command frame sent at the current control packet size.
  TMPUCommandMsg Command;
  // Reports expected in order. Empty means the command is answered by nothing at all, which the
  // marker after it proves.
  std::vector<Bytes> Reports;
};

// Returns a copy of the frame with another revision. The revision-1 mixer-settings case needs this
// to test that a revision-1 frame's tail fields are not taken.
TMPUCommandMsg WithRevision(TMPUCommandMsg msg, std::uint8_t revision) {
  msg.SetRevision(revision);
  return msg;
}

TEST_F(SimulatedMpuTest, AppliesCommandsAndReportsTheNewState) {
  // Cases run in order on one unit and several depend on earlier ones. Starting a channel cancels
  // the prefade of the case before it. The soft-trigger GPO read follows the trigger case. The
  // second edit-mode case ends the first one's edit. A moved or removed case changes what later
  // cases expect.
  StartAndConnect();
  using M = TMPUCommandMsg;
  const TMPUMixerSettingsMessage settings{-30, 30, 12, 6, -6, 3, 400, 500, 600, 700, 7, 1};
  // A revision-1 frame carries SignalOnThreshold but not the tail. The unit must take the
  // threshold and keep VideoTallyOptions 7 and ClockSource 1 from the earlier revision-3 settings,
  // so the report is rev1Kept at revision 3.
  TMPUMixerSettingsMessage rev1 = settings;  // a revision-1 frame whose tail would clear both
  rev1.SignalOnThreshold = -20;
  rev1.VideoTallyOptions = 0;
  rev1.ClockSource = 0;
  TMPUMixerSettingsMessage rev1Kept = rev1;  // the tail is not taken from it
  rev1Kept.VideoTallyOptions = 7;
  rev1Kept.ClockSource = 1;
  // After the clock-source command the full settings are reported with only ClockSource changed to
  // 0.
  TMPUMixerSettingsMessage clockInternal = rev1Kept;
  clockInternal.ClockSource = 0;

  const std::vector<CommandCase> cases = {
      {"fader",
       M::Make(MPU_OP_INSRC_FADER, TMPUInSourceGainMessage{3, -12, 0}),
       {Expected(MPU_OP_INSRC_FADER, TMPUInSourceGainMessage{3, -12, 174})}},
      {"fader below its end",
       M::Make(MPU_OP_INSRC_FADER, TMPUInSourceGainMessage{4, -100, 0}),
       {Expected(MPU_OP_INSRC_FADER, TMPUInSourceGainMessage{4, -60, 0})}},
      {"channel on",
       M::Make(MPU_OP_INSRC_ON, TMPUSourceControlMessage{2, 1}),
       {Expected(MPU_OP_INSRC_ON, TMPUSourceControlMessage{2, 1})}},
      {"one bus: reported as the routing mask",
       M::Make(MPU_OP_INSRC_BUS_ROUTING, TMPUInSourceBusRoutingMessage{21, 3, 1}),
       {Expected(MPU_OP_INSRC_ROUTING_MASK, TMPUInSourceBusRoutingMessage{21, 0, 0x000D})}},
      {"prefade: reported in the channel state",
       M::Make(MPU_OP_INSRC_BUS_ROUTING, TMPUInSourceBusRoutingMessage{5, 12, 1}),
       {Expected(MPU_OP_INSRC_ON, TMPUSourceControlMessage{5, 2})}},
      {"starting a channel cancels its prefade",
       M::Make(MPU_OP_INSRC_ON, TMPUSourceControlMessage{5, 1}),
       {Expected(MPU_OP_INSRC_ON, TMPUSourceControlMessage{5, 1})}},
      {"routing mask",
       M::Make(MPU_OP_INSRC_ROUTING_MASK, TMPUInSourceBusRoutingMessage{22, 0, 0xFFFF}),
       {Expected(MPU_OP_INSRC_ROUTING_MASK, TMPUInSourceBusRoutingMessage{22, 0, 0x0FFF})}},
      {"input gain",
       M::Make(MPU_OP_INSRC_SYSTEM_GAIN, TMPUSourceSystemGainMessage{22, 10, 10}),
       {Expected(MPU_OP_INSRC_SYSTEM_GAIN, TMPUSourceSystemGainMessage{22, 10, 10})}},
      {"calibration",
       M::Make(MPU_OP_INSRC_CALIBRATION, TMPUSourceSystemGainMessage{21, -25, 70}),
       {Expected(MPU_OP_INSRC_CALIBRATION, TMPUSourceSystemGainMessage{21, -25, 40})}},
      {"equaliser band without bandpass",
       M::Make(MPU_OP_INSRC_FILTER, TMPUInSourceFilterParamsMessage{1, 2, 3, 4, 2500, 15}),
       {Expected(MPU_OP_INSRC_FILTER, TMPUInSourceFilterParamsMessage{1, 2, 1, 4, 2500, 15})}},
      {"routing trigger",
       M::Make(MPU_OP_INSRC_ROUTING_TRIGGER,
               TMPUInSourceRoutingTriggerMessage{6, 2, 1, 0x0003, 0, 0, 2, 0x0005, 0, 0}),
       {Expected(MPU_OP_INSRC_ROUTING_TRIGGER,
                 TMPUInSourceRoutingTriggerMessage{6, 2, 1, 0x0003, 0, 0, 2, 0x0005, 0, 0})}},
      {"compressor",
       M::Make(MPU_OP_INSRC_COMPRESSOR, TMPUCompressorParamsMessage{7, -6, 3, 9, 20, 4, 1}),
       {Expected(MPU_OP_INSRC_COMPRESSOR, TMPUCompressorParamsMessage{7, -6, 3, 9, 15, 4, 1})}},
      {"phantom supply on a line input stays off",
       M::Make(MPU_OP_INSRC_PHANTOM, TMPUSourceControlMessage{23, 1}),
       {Expected(MPU_OP_INSRC_PHANTOM, TMPUSourceControlMessage{23, 0})}},
      {"output send source",
       M::Make(MPU_OP_OUTSRC_SEND_SOURCE, TMPUSendSourceMessage{4, 129, 130}),
       {Expected(MPU_OP_OUTSRC_SEND_SOURCE, TMPUSendSourceMessage{4, 129, 130})}},
      {"headphone send source",
       M::Make(MPU_OP_MONITOR_SEND_SOURCE, TMPUMonitorControlMessage{20, 131}),
       {Expected(MPU_OP_MONITOR_SEND_SOURCE, TMPUMonitorControlMessage{20, 131})}},
      {"control-room preset: reported with its source",
       M::Make(MPU_OP_CR_MONITOR_SELECT, TMPUCRMonitorPresetMessage{2, 0}),
       {Expected(MPU_OP_CR_MONITOR_SELECT, TMPUCRMonitorPresetMessage{2, 130})}},
      {"split",
       M::Make(MPU_OP_CR_MONITOR_SPLIT, TMPUMonitorControlMessage{0, 1}),
       {Expected(MPU_OP_CR_MONITOR_SPLIT, TMPUMonitorControlMessage{0, 1})}},
      {"OTB of an output",
       M::Make(MPU_OP_OTB_CONTROL, TMPUOTBControlMessage{1, 7, 1}),
       {Expected(MPU_OP_OTB_CONTROL, TMPUOTBControlMessage{1, 7, 1})}},
      {"main limiter",
       M::Make(MPU_OP_MIXBUS_LIMITER, TMPULimiterParamsMessage{1, 55, 9, 1}),
       {Expected(MPU_OP_MIXBUS_LIMITER, TMPULimiterParamsMessage{1, 40, 7, 1})}},
      {"mixer settings, revision 3",
       M::Make(MPU_OP_MIXER_SETTINGS, settings),
       {Expected(MPU_OP_MIXER_SETTINGS, settings, 3)}},
      {"mixer settings of revision 1 keep the tail",
       WithRevision(M::Make(MPU_OP_MIXER_SETTINGS, rev1), 1),
       {Expected(MPU_OP_MIXER_SETTINGS, rev1Kept, 3)}},
      {"clock source: reported in the settings",
       M::Make(MPU_OP_MIXER_CLOCK_SOURCE, TMPUClockSourceMessage{0}),
       {Expected(MPU_OP_MIXER_SETTINGS, clockInternal, 3)}},
      {"GPO: its state is the unit's",
       M::Make(MPU_OP_GPO_CONFIG, TMPUGPOutputConfigMessage{30, 0, 128, 50, 1, 0, 0, 1}),
       {Expected(MPU_OP_GPO_CONFIG, TMPUGPOutputConfigMessage{30, 0, 128, 50, 1, 0, 0, 0})}},
      {"soft trigger: both sides report",
       M::Make(MPU_OP_SOFTFUNC_CONTROL, TMPUSoftFunctionControlMessage{1, 1}),
       {Expected(MPU_OP_SOFTFUNC_IN_STATUS, TMPUSoftFunctionControlMessage{1, 1}),
        Expected(MPU_OP_SOFTFUNC_OUT_STATUS, TMPUSoftFunctionControlMessage{1, 1})}},
      {"the GPO of soft trigger 1 is now lit",
       M::Make(MPU_OP_GET_GPO_CONFIG, TMPUGPOutputConfigMessage{.CircuitId = 30}),
       {Expected(MPU_OP_GPO_CONFIG, TMPUGPOutputConfigMessage{30, 0, 128, 50, 1, 0, 0, 1})}},
      {"a source moves to another strip",
       M::Make(MPU_OP_STRIP_ASSIGN_SOURCE, TMPUStripControlMessage{20, 1}),
       {Expected(MPU_OP_STRIP_ASSIGN_SOURCE, TMPUStripControlMessage{0, 0}),
        Expected(MPU_OP_STRIP_ASSIGN_SOURCE, TMPUStripControlMessage{20, 1}),
        Expected(MPU_OP_INSRC_STRIP_ID, TMPUInSourceStripChangeMessage{9, 255}),
        Expected(MPU_OP_INSRC_STRIP_ID, TMPUInSourceStripChangeMessage{1, 20})}},
      {"one strip edits at a time (1)",
       M::Make(MPU_OP_STRIP_EDIT_MODE, TMPUStripControlMessage{3, 1}),
       {Expected(MPU_OP_STRIP_EDIT_MODE, TMPUStripControlMessage{3, 1})}},
      {"one strip edits at a time (2)",
       M::Make(MPU_OP_STRIP_EDIT_MODE, TMPUStripControlMessage{4, 1}),
       {Expected(MPU_OP_STRIP_EDIT_MODE, TMPUStripControlMessage{3, 0}),
        Expected(MPU_OP_STRIP_EDIT_MODE, TMPUStripControlMessage{4, 1})}},
      {"console brightness",
       M::Make(MPU_OP_CONSOLE_BRIGHTNESS, TMPUConsoleBrightnessMessage{1, 9}),
       {Expected(MPU_OP_CONSOLE_BRIGHTNESS, TMPUConsoleBrightnessMessage{1, 7})}},
      {"brightness of a console that is not there",
       M::Make(MPU_OP_CONSOLE_BRIGHTNESS, TMPUConsoleBrightnessMessage{3, 1}),
       {}},
      {"tally lamp: nothing back",
       M::Make(MPU_OP_MCS_TALLY, TMPUTallyControlMessage{4, MPU_TALLY_BLINK}),
       {}},
      {"label: nothing back",
       M::Make(MPU_OP_INSRC_LABEL, TMPUSourceLabelMessage{2, Text<9>("GUEST"), 0, {}}),
       {}},
      {"unknown opcode: ignored", M::Make(0x99), {}},
      {"source id outside the table: ignored",
       M::Make(MPU_OP_INSRC_FADER, TMPUInSourceGainMessage{300, 0, 0}),
       {}},
  };
  // Each command is followed by marker 42. A command that sends more reports than its case lists
  // fails on that case, not on a later one.
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.What);
    Send(c.Command);
    for (const Bytes& report : c.Reports) EXPECT_EQ(NextFrame(), report);
    ExpectNothingBeforeMarker(42);
  }

  // The state behind the reports.
  Send(TMPUCommandMsg::Make(MPU_OP_INSRC_STANDARD_PARAMS, TMPUSourceControlMessage{2, 0}));
  const TMPUInsourceStandardParamsMessage mic2 = NextResponse()->InSourceStandardParams();
  EXPECT_EQ(wire::CharsToLatin1(mic2.ShortLabel), "GUEST");
  EXPECT_EQ(mic2.ControlStatus, 1);
  EXPECT_EQ(unit_->Status().TallyModes[4], MPU_TALLY_BLINK);
}

TEST_F(SimulatedMpuTest, SilentMassUpdateHoldsBackReports) {
  StartAndConnect();
  // Mass update {1, 1} is echoed and then holds back the reports of commands. The unit counts each
  // report it holds back.
  Send(TMPUCommandMsg::Make(MPU_OP_MASS_UPDATE, TMPUMassUpdateMessage{1, 1}));
  EXPECT_EQ(NextFrame(), Expected(MPU_OP_MASS_UPDATE, TMPUMassUpdateMessage{1, 1}));
  Send(TMPUCommandMsg::Make(MPU_OP_INSRC_FADER, TMPUInSourceGainMessage{3, -20, 0}));
  Send(TMPUCommandMsg::Make(MPU_OP_INSRC_ON, TMPUSourceControlMessage{3, 1}));
  // Answers to requests still come.
  Send(TMPUCommandMsg::Make(MPU_OP_INSRC_STRIP_ID, TMPUSourceControlMessage{3, 0}));
  // A request is still answered during a silent mass update. Only command reports are held back.
  EXPECT_EQ(NextFrame(), Expected(MPU_OP_INSRC_STRIP_ID, TMPUInSourceStripChangeMessage{3, 2}));
  ExpectNothingBeforeMarker(5);
  // The two commands above (fader and channel on) were each counted once. The marker confirms the
  // unit handled them before the count is read.
  EXPECT_EQ(unit_->Status().ReportsSuppressed, 2u);

  // Ending the mass update is echoed, and reports resume with the next command.
  Send(TMPUCommandMsg::Make(MPU_OP_MASS_UPDATE, TMPUMassUpdateMessage{0, 0}));
  EXPECT_EQ(NextFrame(), Expected(MPU_OP_MASS_UPDATE, TMPUMassUpdateMessage{0, 0}));
  Send(TMPUCommandMsg::Make(MPU_OP_INSRC_FADER, TMPUInSourceGainMessage{3, -10, 0}));
  EXPECT_EQ(NextFrame()[0], MPU_OP_INSRC_FADER);

  // A mass update that is not silent reports as usual.
  Send(TMPUCommandMsg::Make(MPU_OP_MASS_UPDATE, TMPUMassUpdateMessage{1, 0}));
  EXPECT_EQ(NextFrame(), Expected(MPU_OP_MASS_UPDATE, TMPUMassUpdateMessage{1, 0}));
  Send(TMPUCommandMsg::Make(MPU_OP_INSRC_FADER, TMPUInSourceGainMessage{3, -5, 0}));
  EXPECT_EQ(NextFrame()[0], MPU_OP_INSRC_FADER);
}

// Leases the host does not renew run out, and the unit says so: the mass
// update ends (Active 0), the session is dropped (Active 0 with the key of
// the session that ended).
TEST_F(SimulatedMpuTest, LeasesThatRunOutEndAndAreReported) {
  // Label shown by SCOPED_TRACE for the failing case.
  struct Case {
    const char* What;
    // Sets the one lease that the case tests to 100 ms on top of TestConfig.
    void (*Configure)(sim::SimulatorConfig&);
    // Frame that starts the leased state.
    TMPUCommandMsg Begin;
    // The frame that grants the lease and the frame that reports its end when it is not renewed.
    Bytes Granted, Ended;
  };
  const Case cases[] = {
      {"mass update", [](sim::SimulatorConfig& c) { c.MassUpdateLease = 100ms; },
       TMPUCommandMsg::Make(MPU_OP_MASS_UPDATE, TMPUMassUpdateMessage{1, 1}),
       Expected(MPU_OP_MASS_UPDATE, TMPUMassUpdateMessage{1, 1}), Expected(MPU_OP_MASS_UPDATE, TMPUMassUpdateMessage{0, 0})},
      {"session", [](sim::SimulatorConfig& c) { c.SessionLease = 100ms; },
       TMPUCommandMsg::Make(MPU_OP_SESSION, TMPUSessionMessage{1, 4242}),
       Expected(MPU_OP_SESSION, TMPUSessionMessage{1, 4242}), Expected(MPU_OP_SESSION, TMPUSessionMessage{0, 4242})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case needs a fresh unit with its own lease. The previous case's readers and device are
    // closed first, because StartAndConnect replaces the unit and driver they read through.
    CloseDevice();
    sim::SimulatorConfig config = TestConfig();
    c.Configure(config);
    StartAndConnect(config);
    Send(c.Begin);
    ASSERT_EQ(NextFrame(), c.Granted);
    // Nothing renews the lease, so the end report arrives within kWait. Sync is called before the
    // status is read, and both flags are then off.
    EXPECT_EQ(NextFrame(), c.Ended);  // not renewed
    unit_->Sync();
    EXPECT_FALSE(unit_->Status().MassUpdateActive);
    EXPECT_FALSE(unit_->Status().SessionActive);
  }
}

// ---------------------------------------------------------------------------
// Sessions, the configuration store, board tags.

TEST_F(SimulatedMpuTest, SessionRules) {
  StartAndConnect();
  // Sends a session frame and returns the answered record. It returns an empty record when no
  // answer parsed, so the caller's `is` check fails instead of dereferencing nothing.
  auto session = [this](std::uint8_t active, std::int64_t key) {
    Send(TMPUCommandMsg::Make(MPU_OP_SESSION, TMPUSessionMessage{active, key}));
    const std::optional<TMPUResponseMsg> r = NextResponse();
    EXPECT_TRUE(r.has_value());
    EXPECT_EQ(r->Opcode(), MPU_OP_SESSION);
    return r ? r->SessionControl() : TMPUSessionMessage{};
  };
  auto is = [](const TMPUSessionMessage& m, std::uint8_t active, std::int64_t key) {
    return m.Active == active && m.Key == key;
  };
  // Two keys 100000 apart. Any two distinct keys would serve.
  const std::int64_t k1 = 4'614'200'123'456LL, k2 = k1 + 100'000;
  EXPECT_TRUE(is(session(1, k1), 1, k1));  // granted
  EXPECT_TRUE(unit_->Status().SessionActive);
  EXPECT_TRUE(is(session(1, k1), 1, k1));  // renewed
  // While k1 holds the session, k2 is refused with Active 0 and k1's key, and k2 cannot end it.
  // Only k1 ends it, with Active 0 and key 0. After that k2 can take the session.
  EXPECT_TRUE(is(session(1, k2), 0, k1));  // foreign key: refused, with the key it holds
  EXPECT_TRUE(is(session(0, k2), 0, k1));  // a foreign key cannot end it
  EXPECT_TRUE(is(session(0, k1), 0, 0));   // ended
  EXPECT_TRUE(is(session(1, k2), 1, k2));  // free again
  EXPECT_TRUE(is(session(0, k2), 0, 0));

  // With refusal switched on, even a free session is refused with key 0. Switched off, the same
  // request is granted.
  unit_->SetRefuseSessions(true);
  EXPECT_TRUE(is(session(1, k1), 0, 0));
  unit_->SetRefuseSessions(false);
  EXPECT_TRUE(is(session(1, k1), 1, k1));

  // The session ends with the host's connection.
  CloseDevice();
  OpenDevice();
  controlSize_ = 128;
  Handshake();
  EXPECT_TRUE(is(session(1, k2), 1, k2));
}

TEST_F(SimulatedMpuTest, BoardTagWritesCountOnlyAfterTheUnlockCode) {
  StartAndConnect();
  TMPUBoardTagMessage tag;
  tag.BoardId = 64;
  tag.DeviceId = 1;
  tag.SerialNo = Text<37>("NEW-SERIAL");
  tag.TimeStamp = {2026, 12, 11, 9, 0, 0, 0};
  // The first write comes before any unlock and the second after a wrong code; both are ignored.
  // The read then still returns the board's stored serial, not "NEW-SERIAL".
  Send(TMPUCommandMsg::Make(MPU_OP_BOARD_TAG_WRITE, tag));  // locked
  Send(TMPUCommandMsg::Make(MPU_OP_WRITE_UNLOCK, TMPUWriteUnlockMessage{0x12345678}));
  Send(TMPUCommandMsg::Make(MPU_OP_BOARD_TAG_WRITE, tag));  // wrong code
  Send(TMPUCommandMsg::Make(MPU_OP_BOARD_TAG_READ,
                            TMPUBoardTagMessage{.BoardId = 64, .DeviceId = 1}));
  EXPECT_EQ(wire::CharsToLatin1(NextResponse()->BoardInfoTag().SerialNo), "FCS-08-2203-0117");

  // With the correct code, one write takes effect and the read returns the written tag exactly.
  Send(TMPUCommandMsg::Make(MPU_OP_WRITE_UNLOCK, TMPUWriteUnlockMessage{MPU_WRITE_UNLOCK_KEY}));
  Send(TMPUCommandMsg::Make(MPU_OP_BOARD_TAG_WRITE, tag));
  Send(TMPUCommandMsg::Make(MPU_OP_BOARD_TAG_READ,
                            TMPUBoardTagMessage{.BoardId = 64, .DeviceId = 1}));
  EXPECT_EQ(NextFrame(), Expected(MPU_OP_BOARD_TAG_READ, tag));

  // The unlock is used up by the write.
  TMPUBoardTagMessage second = tag;
  second.SerialNo = Text<37>("SECOND");
  // A second write without a new unlock is ignored, so the read still returns the first written
  // tag.
  Send(TMPUCommandMsg::Make(MPU_OP_BOARD_TAG_WRITE, second));
  Send(TMPUCommandMsg::Make(MPU_OP_BOARD_TAG_READ,
                            TMPUBoardTagMessage{.BoardId = 64, .DeviceId = 1}));
  EXPECT_EQ(NextFrame(), Expected(MPU_OP_BOARD_TAG_READ, tag));
}

TEST_F(SimulatedMpuTest, AudioBoardRegistersKeepWhatIsWritten) {
  StartAndConnect();
  TMPUABDirectMessage write;
  // Writes three registers starting at 0x0120 with the write and multi bits set. The read below
  // starts one register later, at 0x0121. Its two values are therefore the second and third
  // written, 0x2222 and 0x3333.
  write.Address = kABWrite | kABMultiHAM | 0x0120;
  write.Count = 3;
  write.Values[0] = 0x1111;
  write.Values[1] = 0x2222;
  write.Values[2] = 0x3333;
  Send(TMPUCommandMsg::Make(MPU_OP_AB_DIRECT_WRITE, write));
  TMPUABDirectMessage clock;  // the clock speed frame: address 0x0FFF without the write bit
  clock.Address = kABClockSpeedAddress;
  clock.Count = 1;
  clock.Values[0] = 441;
  // The clock-speed frame goes through the write opcode without the write bit. It changes the
  // audio board's clock speed, which the status shows as 441 after Sync.
  Send(TMPUCommandMsg::Make(MPU_OP_AB_DIRECT_WRITE, clock));
  TMPUABDirectMessage read;
  read.Address = 0x0121;
  read.Count = 2;
  Send(TMPUCommandMsg::Make(MPU_OP_AB_DIRECT_READ, read));
  TMPUABDirectMessage expected = read;
  expected.Values[0] = 0x2222;
  expected.Values[1] = 0x3333;
  EXPECT_EQ(NextFrame(), Expected(MPU_OP_AB_DIRECT_READ, expected));
  unit_->Sync();
  EXPECT_EQ(unit_->Status().AudioBoardClockSpeed, 441);
}

TEST_F(SimulatedMpuTest, DefaultConfigurationRebootsTheUnit) {
  StartAndConnect();
  // The fader change to -7 is made before the reset, so the check after the reboot can show it was
  // discarded.
  Send(TMPUCommandMsg::Make(MPU_OP_INSRC_FADER, TMPUInSourceGainMessage{3, -7, 0}));
  ASSERT_EQ(NextFrame()[0], MPU_OP_INSRC_FADER);
  // Restoring the default configuration reboots the unit. Both readers end with ENODEV and a
  // direct write fails the same way. The open device stays dead after the unit returns.
  Send(TMPUCommandMsg::Make(MPU_OP_CONFIG_STORE, TMPUConfigStoreMessage{kConfigDefault, 0}));
  // The pipes fail: the unit left the bus.
  EXPECT_EQ(control_->WaitError(), std::optional<std::uint32_t>(ENODEV));
  EXPECT_EQ(data_->WaitError(), std::optional<std::uint32_t>(ENODEV));
  EXPECT_EQ(device_->WritePipe(kPipeControlOut, Bytes(128)).ErrorCode,
            static_cast<std::uint32_t>(ENODEV));

  // It comes back after the reboot delay, with the default configuration.
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (!unit_->Attached() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ASSERT_TRUE(unit_->Attached());
  EXPECT_EQ(unit_->Status().Reboots, 1u);
  // A fresh device handle and handshake are needed after the reboot. Source 3 then reads -60, the
  // default, not the -7 set before.
  CloseDevice();
  OpenDevice();
  controlSize_ = 128;
  Handshake();
  Send(TMPUCommandMsg::Make(MPU_OP_INSRC_STANDARD_PARAMS, TMPUSourceControlMessage{3, 0}));
  EXPECT_EQ(NextResponse()->InSourceStandardParams().FaderGain, -60);
}

TEST_F(SimulatedMpuTest, RewrittenConfigurationSurvivesAConsoleListWrite) {
  StartAndConnect();
  Send(TMPUCommandMsg::Make(MPU_OP_INSRC_FADER, TMPUInSourceGainMessage{3, -7, 0}));
  ASSERT_EQ(NextFrame()[0], MPU_OP_INSRC_FADER);
  // kConfigRewrite stores the state as it is now, with source 3 at -7. The change to source 4 that
  // follows is only in the running state and is lost at the reboot.
  Send(TMPUCommandMsg::Make(MPU_OP_CONFIG_STORE, TMPUConfigStoreMessage{kConfigRewrite, 0}));
  Send(TMPUCommandMsg::Make(MPU_OP_INSRC_FADER, TMPUInSourceGainMessage{4, -9, 0}));  // not stored
  ASSERT_EQ(NextFrame()[0], MPU_OP_INSRC_FADER);
  TMPUConsoleListMessage list;
  list.ConsoleCount = 1;
  list.Consoles[0] = {0, 12, MPU_LOCATION_CR2, MPU_CONSOLE_INTF_USB, 2, MPU_CONSOLE_TYPE_FENDRAL, 0,
                      6, {}};
  // Writing a console list also reboots the unit. After it comes back, the list is the one written
  // and the faders are those last stored.
  Send(TMPUCommandMsg::Make(MPU_OP_CONSOLE_LIST_WRITE, list));
  EXPECT_EQ(control_->WaitError(), std::optional<std::uint32_t>(ENODEV));  // reboots

  const auto until = std::chrono::steady_clock::now() + kWait;
  while (!unit_->Attached() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  CloseDevice();
  OpenDevice();
  controlSize_ = 128;
  Handshake();
  Send(TMPUCommandMsg::Make(MPU_OP_CONSOLE_LIST));
  const TMPUConsoleListMessage got = NextResponse()->ConsoleList();
  EXPECT_EQ(got.ConsoleCount, 1);
  EXPECT_EQ(got.StripCount, 12);
  EXPECT_EQ(got.Consoles[0].Location, MPU_LOCATION_CR2);
  Send(TMPUCommandMsg::Make(MPU_OP_INSRC_STANDARD_PARAMS, TMPUSourceControlMessage{3, 0}));
  EXPECT_EQ(NextResponse()->InSourceStandardParams().FaderGain, -7);
  Send(TMPUCommandMsg::Make(MPU_OP_INSRC_STANDARD_PARAMS, TMPUSourceControlMessage{4, 0}));
  EXPECT_EQ(NextResponse()->InSourceStandardParams().FaderGain, -60);
}

// ---------------------------------------------------------------------------
// Firmware.

// Sends one firmware block as the host's download engine does.
Bytes BlockPacket(std::size_t packetSize, std::uint8_t firmwareId, std::uint8_t sub,
                  std::uint32_t blockId, std::uint32_t blockCount, const Bytes& image,
                  std::uint32_t dataBlock) {
  // Builds, without sending it, one data packet holding firmware block dataBlock of `image`.
  // Blocks are 256 bytes and the part past the image's end is 0xFF. Example: image 1500, block 5
  // starts at 1280 and copies 220 bytes, then 36 bytes 0xFF. A block wholly past the end is all
  // 0xFF.
  constexpr std::uint16_t kBlock = 256;
  Bytes data(kBlock, 0xFF);
  const std::size_t begin = std::size_t{dataBlock} * kBlock;
  if (begin < image.size())
    std::copy_n(image.begin() + static_cast<long>(begin),
                std::min<std::size_t>(kBlock, image.size() - begin), data.begin());
  TMPUFirmwareXferInfo info;
  info.FirmwareId = firmwareId;
  info.SourceId = MPU_FW_SOURCE_STAGING;
  info.SubRequest = sub;
  // Version fields the unit stores with the image. They show up later in the firmware list as
  // 3.6.1.
  info.VersionInfo = {0, 3, 6, 1, 0, {}};
  info.BlockSize = kBlock;
  info.BlockCount = blockCount;
  info.BlockId = blockId;
  Bytes packet(packetSize);
  // Encoding can fail, for instance if the packet size cannot hold the header and block. That is
  // recorded as a test failure and the packet is still returned.
  EXPECT_TRUE(EncodeFirmwareDataPacket(packet, info, data));
  return packet;
}

TEST_F(SimulatedMpuTest, DownloadsProgramsAndUploadsAnImage) {
  sim::SimulatorConfig config = TestConfig();
  // Meters flow during the whole transfer. Every data-pipe read below therefore goes through
  // NextOfType, which skips them.
  config.MeteringInterval = 40ms;  // meters run alongside
  StartAndConnect(config);
  Bytes image(1500);
  // Each byte is (7·i + 3) mod 256. A block stored at the wrong offset changes the image and fails
  // the comparison.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const std::uint8_t fw = static_cast<std::uint8_t>(FirmwareId::AudioBoard);

  // Download into the staging buffer.
  Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_DOWNLOAD,
                            TMPUFirmwareXferRequest{fw, 128, MPU_FW_SUB_START, csNone}));
  TMPUFirmwareXferInfo start = NextResponse()->FirmwareXfer();
  EXPECT_EQ(start.ErrorId, 0);
  EXPECT_EQ(start.SubRequest, MPU_FW_SUB_START);
  EXPECT_EQ(start.BlockSize, 256);
  // The start answer offers the whole staging buffer: 4 MiB / 256 = 16384 blocks. The host then
  // sends only six.
  EXPECT_EQ(start.BlockCount, (4u << 20) / 256);  // a 4 MiB image fits the staging buffer
  // Each block is acknowledged on the control pipe with its own id before the next is sent.
  for (std::uint32_t b = 0; b < 6; ++b) {
    SendData(BlockPacket(dataSize_, fw, MPU_FW_SUB_NEXT_BLOCK, b, 6, image, b));
    const TMPUFirmwareXferInfo a = NextResponse()->FirmwareXfer();
    EXPECT_EQ(a.ErrorId, 0);
    EXPECT_EQ(a.SubRequest, MPU_FW_SUB_NEXT_BLOCK);
    EXPECT_EQ(a.BlockId, b);
  }
  Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_DOWNLOAD,
                            TMPUFirmwareXferRequest{fw, 128, MPU_FW_SUB_FINISH, csNone}));
  const TMPUFirmwareXferInfo finish = NextResponse()->FirmwareXfer();
  EXPECT_EQ(finish.ErrorId, 0);
  EXPECT_EQ(finish.SubRequest, MPU_FW_SUB_FINISH);
  // The staged image is whole blocks: 1500 bytes padded with 0xFF to 6 × 256 = 1536.
  Bytes padded = image;
  padded.resize(1536, 0xFF);
  EXPECT_EQ(unit_->StagedImage(fw), padded);

  // Programming: start, erase, one progress per block, finish.
  Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_PROGRAM,
                            TMPUFirmwareProgRequest{fw, 128, MPU_FW_SUB_START, {}, 0}));
  // Nine frames at revision 2, in order: two frames before programming, one per block with the
  // last field counting 0 to 5, and a final frame with 6. Zero ProgramBlockTime lets them all
  // arrive without delay.
  std::vector<Bytes> expected = {
      Expected(MPU_OP_FIRMWARE_PROGRAM, TMPUFirmwareProgInfo{0, fw, 128, 1, 6, 0}, 2),
      Expected(MPU_OP_FIRMWARE_PROGRAM, TMPUFirmwareProgInfo{0, fw, 128, 6, 6, 0}, 2)};
  for (std::uint32_t b = 0; b < 6; ++b)
    expected.push_back(
        Expected(MPU_OP_FIRMWARE_PROGRAM, TMPUFirmwareProgInfo{0, fw, 128, 7, 6, b}, 2));
  expected.push_back(
      Expected(MPU_OP_FIRMWARE_PROGRAM, TMPUFirmwareProgInfo{0, fw, 128, 4, 6, 6}, 2));
  for (const Bytes& e : expected) EXPECT_EQ(NextFrame(), e);
  EXPECT_EQ(unit_->FirmwareImage(fw), padded);

  // The firmware list carries the new version.
  Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_INFO));
  // Entry 3 of the list is the audio-board firmware; it now carries the version from the
  // downloaded blocks.
  const TMPUFirmwareInfoMsg list = NextResponse()->FirmwareInfo();
  EXPECT_EQ(list.Firmwares[3].FirmwareId, fw);
  EXPECT_EQ(list.Firmwares[3].VersionMajor, 3);
  EXPECT_EQ(list.Firmwares[3].VersionMinor, 6);
  EXPECT_EQ(list.Firmwares[3].VersionBuild, 1);

  // Upload from flash: one data packet per request.
  Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_UPLOAD,
                            TMPUFirmwareXferRequest{fw, 0, MPU_FW_SUB_START, csNone}));
  const TMPUFirmwareXferInfo up = NextResponse()->FirmwareXfer();
  ASSERT_EQ(up.ErrorId, 0);
  EXPECT_EQ(up.BlockSize, 256);
  ASSERT_EQ(up.BlockCount, 6u);
  EXPECT_EQ(up.VersionInfo.VersionMinor, 6);
  Bytes uploaded;
  // Each NEXT_BLOCK request is answered by one firmware-data packet on the data pipe, sized at the
  // data packet size, with block ids 0, 1, … in order. Its data is appended to rebuild the image.
  for (std::uint32_t b = 0; b < up.BlockCount; ++b) {
    Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_UPLOAD,
                              TMPUFirmwareXferRequest{fw, 0, MPU_FW_SUB_NEXT_BLOCK, csNone}));
    const std::optional<Bytes> packet = data_->NextOfType(MPU_PKT_FIRMWARE_DATA);
    ASSERT_TRUE(packet.has_value());
    ASSERT_EQ(packet->size(), dataSize_);
    const auto view = DecodeFirmwareDataPacket(*packet);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->Info.FirmwareId, fw);
    EXPECT_EQ(view->Info.BlockId, b);
    uploaded.insert(uploaded.end(), view->Data.begin(), view->Data.end());
  }
  Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_UPLOAD,
                            TMPUFirmwareXferRequest{fw, 0, MPU_FW_SUB_FINISH, csNone}));
  const TMPUFirmwareXferInfo done = NextResponse()->FirmwareXfer();
  EXPECT_EQ(done.ErrorId, 0);
  EXPECT_EQ(done.SubRequest, MPU_FW_SUB_FINISH);
  EXPECT_EQ(uploaded, padded);
}

TEST_F(SimulatedMpuTest, UploadsTheDefaultImagePaddedWithErasedFlash) {
  StartAndConnect();
  // The USB-audio default image lies between 10 000 and 200 000 bytes. This keeps the block loop
  // below bounded.
  const std::uint8_t fw = static_cast<std::uint8_t>(FirmwareId::UsbAudio);
  const Bytes flash = unit_->FirmwareImage(fw);
  ASSERT_GT(flash.size(), 10'000u);
  ASSERT_LT(flash.size(), 200'000u);
  Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_UPLOAD,
                            TMPUFirmwareXferRequest{fw, 0, MPU_FW_SUB_START, csCRC32}));
  const TMPUFirmwareXferInfo up = NextResponse()->FirmwareXfer();
  ASSERT_EQ(up.ErrorId, 0);
  EXPECT_EQ(up.ChecksumSize, 4);
  // Blocks cover the image rounded up to whole 256-byte blocks. Example: 10 001 bytes give (10 001
  // + 255) / 256 = 40 blocks.
  EXPECT_EQ(up.BlockCount, (flash.size() + 255) / 256);
  Bytes uploaded;
  for (std::uint32_t b = 0; b < up.BlockCount; ++b) {
    Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_UPLOAD,
                              TMPUFirmwareXferRequest{fw, 0, MPU_FW_SUB_NEXT_BLOCK, csCRC32}));
    const auto packet = data_->NextOfType(MPU_PKT_FIRMWARE_DATA);
    ASSERT_TRUE(packet.has_value());
    const auto view = DecodeFirmwareDataPacket(*packet);
    ASSERT_TRUE(view.has_value());
    uploaded.insert(uploaded.end(), view->Data.begin(), view->Data.end());
  }
  // One request beyond the last block is answered with an error. Finishing afterwards still
  // succeeds.
  Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_UPLOAD,
                            TMPUFirmwareXferRequest{fw, 0, MPU_FW_SUB_NEXT_BLOCK, csCRC32}));
  EXPECT_EQ(NextResponse()->FirmwareXfer().ErrorId, 0x87);  // past the end
  Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_UPLOAD,
                            TMPUFirmwareXferRequest{fw, 0, MPU_FW_SUB_FINISH, csCRC32}));
  EXPECT_EQ(NextResponse()->FirmwareXfer().ErrorId, 0);
  // Stripping the erased tail gives the image back.
  while (!uploaded.empty() && uploaded.back() == 0xFF) uploaded.pop_back();
  EXPECT_EQ(uploaded, flash);
}

TEST_F(SimulatedMpuTest, FirmwareErrorCodes) {
  sim::SimulatorConfig config = TestConfig();
  // Limits the download target to four blocks; the start answer reports exactly that count.
  config.MaxDownloadBlocks = 4;
  StartAndConnect(config);
  const std::uint8_t fw = static_cast<std::uint8_t>(FirmwareId::AudioBoard);
  // Sends a download request and returns the unit's transfer answer. Each call expects exactly one
  // answer.
  auto download = [this](TMPUFirmwareXferRequest r) {
    Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_DOWNLOAD, r));
    return NextResponse()->FirmwareXfer();
  };

  // Each bad start is refused with its own error code and starts no transfer. So the start after
  // the session check can still succeed.
  EXPECT_EQ(download({49, 128, MPU_FW_SUB_START, csNone}).ErrorId, 0x82);  // no MIC58 board
  EXPECT_EQ(download({fw, 0, MPU_FW_SUB_START, csNone}).ErrorId, 0x83);    // not into flash
  EXPECT_EQ(download({fw, 128, MPU_FW_SUB_START, 7}).ErrorId, 0x85);
  EXPECT_EQ(download({fw, 128, MPU_FW_SUB_FINISH, csNone}).ErrorId, 0x81);  // nothing running

  // A session held by the host blocks a download start. The session is ended again before the
  // transfer that follows.
  Send(TMPUCommandMsg::Make(MPU_OP_SESSION, TMPUSessionMessage{1, 77}));
  ASSERT_EQ(NextResponse()->SessionControl().Active, 1);
  EXPECT_EQ(download({fw, 128, MPU_FW_SUB_START, csNone}).ErrorId, 0x95);  // session active
  Send(TMPUCommandMsg::Make(MPU_OP_SESSION, TMPUSessionMessage{0, 77}));
  ASSERT_EQ(NextResponse()->SessionControl().Active, 0);

  // The target takes four blocks: a fifth is too much.
  const TMPUFirmwareXferInfo start = download({fw, 128, MPU_FW_SUB_START, csNone});
  ASSERT_EQ(start.ErrorId, 0);
  EXPECT_EQ(start.BlockCount, 4u);
  const Bytes image(2000, 0x42);
  // Block id 4 is the fifth block of a four-block target. It is refused with its id echoed, and
  // the transfer stays running, so a second start is refused as busy.
  SendData(BlockPacket(dataSize_, fw, MPU_FW_SUB_NEXT_BLOCK, 4, 8, image, 4));
  TMPUFirmwareXferInfo a = NextResponse()->FirmwareXfer();
  EXPECT_EQ(a.ErrorId, 0x88);
  EXPECT_EQ(a.BlockId, 4u);
  EXPECT_EQ(download({fw, 128, MPU_FW_SUB_START, csNone}).ErrorId, 0x84);  // busy
  // An abort is not answered (the marker's echo comes first); the transfer
  // is over, and the staging buffer holds nothing.
  Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_DOWNLOAD, TMPUFirmwareXferRequest{fw, 128, MPU_FW_SUB_ABORT, 0}));
  ExpectNothingBeforeMarker(5);
  EXPECT_TRUE(unit_->StagedImage(fw).empty());
  // The same for an upload; the next one starts at once.
  Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_UPLOAD, TMPUFirmwareXferRequest{fw, 0, MPU_FW_SUB_START, csNone}));
  ASSERT_EQ(NextResponse()->FirmwareXfer().ErrorId, 0);
  Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_UPLOAD, TMPUFirmwareXferRequest{fw, 0, MPU_FW_SUB_ABORT, 0}));
  ExpectNothingBeforeMarker(6);
  Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_UPLOAD, TMPUFirmwareXferRequest{fw, 0, MPU_FW_SUB_START, csNone}));
  ASSERT_EQ(NextResponse()->FirmwareXfer().ErrorId, 0);
  // The last upload is aborted too, so the programming request that follows finds no transfer in
  // the way.
  Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_UPLOAD, TMPUFirmwareXferRequest{fw, 0, MPU_FW_SUB_ABORT, 0}));

  // Programming without a staged image, and an injected failure.
  Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_PROGRAM, TMPUFirmwareProgRequest{fw, 128, 1, {}, 0}));
  EXPECT_EQ(NextResponse()->FirmwareProg().ErrorId, 0x90);
  // An injected failure applies to the next matching step only. Once used, the same start
  // succeeds.
  unit_->FailFirmwareStep(MPU_OP_FIRMWARE_DOWNLOAD, MPU_FW_SUB_START, 0x92);
  EXPECT_EQ(download({fw, 128, MPU_FW_SUB_START, csNone}).ErrorId, 0x92);
  EXPECT_EQ(download({fw, 128, MPU_FW_SUB_START, csNone}).ErrorId, 0);  // used up
}

TEST_F(SimulatedMpuTest, AsksForABlockAgainAndTakesTheRepeat) {
  StartAndConnect();
  const std::uint8_t fw = static_cast<std::uint8_t>(FirmwareId::UsbAudio);
  Bytes image(700);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i);
  Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_DOWNLOAD, TMPUFirmwareXferRequest{fw, 128, 1, csNone}));
  ASSERT_EQ(NextResponse()->FirmwareXfer().ErrorId, 0);
  // Block 0 is accepted as usual.
  SendData(BlockPacket(dataSize_, fw, 2, 0, 3, image, 0));
  EXPECT_EQ(NextResponse()->FirmwareXfer().SubRequest, MPU_FW_SUB_NEXT_BLOCK);
  // Makes the unit treat the next block as damaged and ask for it again. The block sent is filled
  // with 0xEE so that, if it were kept, the staged image would differ.
  unit_->RequestBlockRepeat();
  SendData(BlockPacket(dataSize_, fw, 2, 1, 3, Bytes(700, 0xEE), 1));  // arrives damaged
  TMPUFirmwareXferInfo a = NextResponse()->FirmwareXfer();
  EXPECT_EQ(a.SubRequest, MPU_FW_SUB_REPEAT_BLOCK);
  // The host repeats block 1 with the number of blocks sent so far (2) in BlockId.
  SendData(BlockPacket(dataSize_, fw, 3, 2, 3, image, 1));
  a = NextResponse()->FirmwareXfer();
  EXPECT_EQ(a.SubRequest, MPU_FW_SUB_NEXT_BLOCK);
  EXPECT_EQ(a.BlockId, 1u);
  SendData(BlockPacket(dataSize_, fw, 2, 2, 3, image, 2));
  EXPECT_EQ(NextResponse()->FirmwareXfer().BlockId, 2u);
  Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_DOWNLOAD, TMPUFirmwareXferRequest{fw, 128, 4, csNone}));
  EXPECT_EQ(NextResponse()->FirmwareXfer().ErrorId, 0);
  Bytes padded = image;
  padded.resize(768, 0xFF);
  EXPECT_EQ(unit_->StagedImage(fw), padded);

  // Programming fails in block 1 when told to.
  unit_->FailFirmwareStep(MPU_OP_FIRMWARE_PROGRAM, MPU_FW_SUB_PROGRESS, 0x94);
  Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_PROGRAM, TMPUFirmwareProgRequest{fw, 128, 1, {}, 0}));
  EXPECT_EQ(NextResponse()->FirmwareProg().SubRequest, MPU_FW_SUB_START);
  EXPECT_EQ(NextResponse()->FirmwareProg().SubRequest, MPU_FW_SUB_ERASE);
  const TMPUFirmwareProgInfo failed = NextResponse()->FirmwareProg();
  EXPECT_EQ(failed.ErrorId, 0x94);
  EXPECT_EQ(failed.SubRequest, MPU_FW_SUB_PROGRESS);
  EXPECT_EQ(failed.BlockId, 0u);
  // Flash still holds its default image, which differs from the staged one, because programming
  // stopped at its first block.
  EXPECT_NE(unit_->FirmwareImage(fw), padded);  // flash unchanged
}

// ---------------------------------------------------------------------------
// Metering.

TEST_F(SimulatedMpuTest, StreamsMeteringThatFollowsTheMix) {
  sim::SimulatorConfig config = TestConfig();
  config.MeteringInterval = 40ms;
  StartAndConnect(config);
  const auto first = std::chrono::steady_clock::now();
  std::optional<Bytes> packet;
  // Ten meter packets in a row. Each wait is bounded by kWait, and any firmware or other data
  // packets in between are skipped.
  for (int i = 0; i < 10; ++i) {
    packet = data_->NextOfType(MPU_PKT_METERING);
    ASSERT_TRUE(packet.has_value());
  }
  // Ten packets at 25 a second take at least a few hundred milliseconds.
  EXPECT_GE(std::chrono::steady_clock::now() - first, 250ms);
  ASSERT_EQ(packet->size(), 320u);
  const auto view = DecodeMeteringPacket(*packet);
  ASSERT_TRUE(view.has_value());
  // A 320-byte packet whose header announces 256 bytes of meter block. Levels are signed bytes,
  // and kMeterNoData marks a meter with nothing to show.
  ASSERT_EQ(view->AnnouncedLength, 256);
  auto level = [&view](int index) {
    return static_cast<std::int8_t>(view->Block[static_cast<std::size_t>(index)]);
  };
  // The presenter's microphone is on, routed to PGM1 and REC, faded up.
  EXPECT_GT(level(MicPreMeterIndex(1)), -60);
  EXPECT_GT(level(MicPostMeterIndex(1)), -60);
  EXPECT_GT(level(BusMeterIndex(BusId::PGM1, false)), -40);
  EXPECT_GT(level(BusMeterIndex(BusId::REC, true)), -40);
  // Microphone 2 has signal but is off.
  EXPECT_GT(level(MicPreMeterIndex(2)), -60);
  EXPECT_EQ(view->Block[static_cast<std::size_t>(MicPostMeterIndex(2))], kMeterNoData);
  EXPECT_EQ(view->Block[static_cast<std::size_t>(BusMeterIndex(BusId::PFL, false))], kMeterNoData);
  EXPECT_EQ(view->Block[static_cast<std::size_t>(LineMeterIndex(13, false))],
            kMeterNoData);  // nothing plugged in

  // Microphone 2 on prefade: the PFL bus shows it.
  Send(TMPUCommandMsg::Make(MPU_OP_INSRC_BUS_ROUTING, TMPUInSourceBusRoutingMessage{2, 12, 1}));
  ASSERT_EQ(NextFrame()[0], MPU_OP_INSRC_ON);
  const auto pflLeft = static_cast<std::size_t>(BusMeterIndex(BusId::PFL, false));
  bool pflShows = false;
  // Up to 50 meter packets, each bounded by kWait. The test passes as soon as one shows the PFL
  // bus above -60.
  for (int i = 0; i < 50 && !pflShows;
       ++i) {  // blocks made before the change may still be on their way
    const auto p = data_->NextOfType(MPU_PKT_METERING);
    ASSERT_TRUE(p.has_value());
    pflShows = static_cast<std::int8_t>(DecodeMeteringPacket(*p)->Block[pflLeft]) > -60;
  }
  EXPECT_TRUE(pflShows);

  // Switching metering off is visible in the status once Sync has returned.
  unit_->SetMeteringEnabled(false);
  unit_->Sync();
  EXPECT_FALSE(unit_->Status().MeteringEnabled);
}

TEST_F(SimulatedMpuTest, MetersNobodyReadsAreDroppedButFirmwareBlocksAreNot) {
  sim::SimulatorConfig config = TestConfig();
  config.MeteringInterval = 1ms;
  StartAndConnect(config);
  // Destroying the data reader stops all reads of the data pipe, so meters pile up in the driver's
  // data queue.
  data_.reset();  // nobody reads the data pipe for a while
  const std::uint64_t before = unit_->Status().MeteringPacketsSent;
  // Waits, bounded by kWait, until three queue-lengths of meters have been sent. The queue can
  // hold only one of them, so sending must go on while nobody reads.
  const std::size_t many = 3 * SimulatedDriver::kDataQueuePackets;
  for (auto until = std::chrono::steady_clock::now() + kWait;
       unit_->Status().MeteringPacketsSent < before + many &&
       std::chrono::steady_clock::now() < until;)
    std::this_thread::yield();
  ASSERT_GE(unit_->Status().MeteringPacketsSent, before + many);

  const std::uint8_t fw = static_cast<std::uint8_t>(FirmwareId::HostSub);
  // Upload start and one block request, sent as raw sub-request numbers. The block packet lands in
  // the data queue behind the meters already there.
  Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_UPLOAD, TMPUFirmwareXferRequest{fw, 0, 1, csNone}));
  ASSERT_EQ(NextResponse()->FirmwareXfer().ErrorId, 0);
  Send(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_UPLOAD, TMPUFirmwareXferRequest{fw, 0, 2, csNone}));
  // The queue held at most its size in meters, and the block is behind them.
  Bytes buffer(512);
  std::size_t meters = 0;
  // Reads the data pipe directly until the firmware packet. Everything before it must be a meter,
  // and no more than the queue size plus 8 may come before it.
  for (;;) {
    const TransferResult r = device_->ReadPipe(kPipeDataIn, buffer);
    ASSERT_TRUE(r.Ok);
    if (buffer[0] == MPU_PKT_FIRMWARE_DATA) break;
    ASSERT_EQ(buffer[0], MPU_PKT_METERING);
    ASSERT_LE(++meters, SimulatedDriver::kDataQueuePackets + 8);  // a few more may come meanwhile
  }
  // The firmware packet is decoded from its first dataSize_ bytes only, because the 512-byte
  // buffer is larger than the packet read into it.
  EXPECT_EQ(DecodeFirmwareDataPacket(std::span(buffer.data(), dataSize_))->Info.BlockId, 0u);
}

// A host that does not read: the answers wait in the pipe and in the unit,
// none is dropped, and the host's writes wait once the unit holds answers
// back. When the host reads again, every answer arrives, in order.
TEST_F(SimulatedMpuTest, AnswersWaitForAHostThatDoesNotRead) {
  StartAndConnect();
  // Removing the control reader means answers pile up in the pipe, and then in the unit.
  control_.reset();  // nobody reads the control pipe for a while
  // More than the pipe and the unit's receive queue hold together.
  constexpr std::uint32_t kFrames = 8000;
  // The writer runs in another thread because its writes are expected to block once the unit holds
  // answers back.
  auto writer = std::async(std::launch::async, [this] {
    for (std::uint32_t i = 0; i < kFrames; ++i) Send(TMPUCommandMsg::Make(MPU_OP_MARKER, TMPUMarkerMessage{i, 0, 0}));
  });
  // Bounded look for the unit holding answers back.
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (unit_->Status().AnswersHeld == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_GT(unit_->Status().AnswersHeld, 0u);
  // The writer has not finished, so at least one of its writes is waiting.
  EXPECT_EQ(writer.wait_for(0ms), std::future_status::timeout);  // the host's writes wait

  Bytes buffer(128);
  // Reads all 8000 echoes directly, each compared with the marker of the same index. A drop or a
  // swap fails at the first answer out of place.
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    const TransferResult r = device_->ReadPipe(kPipeControlIn, buffer);
    ASSERT_TRUE(r.Ok) << "answer " << i;
    ASSERT_EQ(buffer, Expected(MPU_OP_MARKER, TMPUMarkerMessage{i, 0, 0})) << "answer " << i;
  }
  // Once the host reads, the writer finishes within kWait. The driver lost no control packet and
  // the unit holds no answer back.
  ASSERT_EQ(writer.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(driver_->LostControlPackets(), 0u);
  EXPECT_EQ(unit_->Status().AnswersHeld, 0u);
}

// ---------------------------------------------------------------------------
// The unit's own events.

TEST_F(SimulatedMpuTest, ReportsConsoleKeysEncodersFadersAndPresetEdits) {
  StartAndConnect();
  // Each injected event produces exactly one frame, and the frames come in the order the events
  // were injected.
  unit_->PressMcsKey(MPU_MCSTALLY_INTRO, true);
  unit_->PressMcsKey(MPU_MCSTALLY_INTRO, false);
  unit_->StepEncoder(1, true);
  unit_->StepEncoder(1, false);
  unit_->PressStripEditKey(5, true);
  unit_->MoveVirtualFader(kSrcUSB1 + 2, -17);
  unit_->RequestPresetEdit(4);
  EXPECT_EQ(NextFrame(), Expected(MPU_OP_MCS_KEY, TMPUTallyControlMessage{4, 1}));
  EXPECT_EQ(NextFrame(), Expected(MPU_OP_MCS_KEY, TMPUTallyControlMessage{4, 0}));
  EXPECT_EQ(NextFrame(), Expected(MPU_OP_MCS_ENCODER, TMPUTallyControlMessage{1, 1}));
  // An encoder step back reports encoder 1 with a direction byte other than the forward step's 1.
  const Bytes back = NextFrame();
  EXPECT_EQ(back[0], MPU_OP_MCS_ENCODER);
  EXPECT_EQ(back[4], 1);
  EXPECT_NE(back[5], 1);  // one step back
  EXPECT_EQ(NextFrame(), Expected(MPU_OP_STRIP_EDIT_KEY, TMPUStripControlMessage{5, 1}));
  // The virtual fader of kSrcUSB1 + 2 is reported under source 37 with gain -17.
  EXPECT_EQ(NextFrame(),
            Expected(MPU_OP_INSRC_VIRTUAL_CONTROL, TMPUInSourceVControlMessage{37, 0, -17}));
  // The preset-edit frame is built by hand: opcode at byte 0, bytes 1 and 2 set to 1, and preset 4
  // as the one payload byte at offset 4.
  Bytes edit(128, 0);
  edit[0] = MPU_OP_CR_PRESET_EDIT;
  edit[1] = 1;
  edit[2] = 1;  // PayloadLen 1
  edit[4] = 4;
  EXPECT_EQ(NextFrame(), edit);
}

// ---------------------------------------------------------------------------
// The pipes.

TEST_F(SimulatedMpuTest, AbortReleasesABlockedRead) {
  StartAndConnect();
  control_.reset();  // read the control pipe here
  // A blocking read in another thread, with nothing queued to read.
  auto read = std::async(std::launch::async, [this] {
    Bytes buffer(128);
    return device_->ReadPipe(kPipeControlIn, buffer);
  });
  EXPECT_EQ(read.wait_for(50ms), std::future_status::timeout);  // nothing to read: it blocks
  TransferResult r{};
  // An abort that arrives before the read has started does not release it. So the abort is
  // repeated every 5 ms until the read returns or kWait runs out, as PipeReader::Stop does.
  for (auto until = std::chrono::steady_clock::now() + kWait;
       std::chrono::steady_clock::now() < until;) {
    EXPECT_TRUE(device_->AbortPipe(kPipeControlIn));
    if (read.wait_for(5ms) == std::future_status::ready) break;
  }
  ASSERT_EQ(read.wait_for(0ms), std::future_status::ready);
  r = read.get();
  EXPECT_FALSE(r.Ok);
  // The released read fails with ECANCELED, not with a timeout or ENODEV.
  EXPECT_EQ(r.ErrorCode, static_cast<std::uint32_t>(ECANCELED));

  // The pipe works on after an abort.
  Send(TMPUCommandMsg::Make(MPU_OP_MARKER, TMPUMarkerMessage{8, 0, 0}));
  Bytes buffer(128);
  r = device_->ReadPipe(kPipeControlIn, buffer);
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(buffer, Expected(MPU_OP_MARKER, TMPUMarkerMessage{8, 0, 0}));
}

TEST_F(SimulatedMpuTest, ReadsFailWithOverflowWhenTheBufferIsTooSmall) {
  StartAndConnect();
  control_.reset();
  Send(TMPUCommandMsg::Make(MPU_OP_MARKER, TMPUMarkerMessage{1, 0, 0}));
  Send(TMPUCommandMsg::Make(MPU_OP_MARKER, TMPUMarkerMessage{2, 0, 0}));
  Bytes small(64);
  // A 64-byte buffer cannot take a 128-byte packet. The read fails with EOVERFLOW and that packet
  // is dropped.
  TransferResult r = device_->ReadPipe(kPipeControlIn, small);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.ErrorCode, static_cast<std::uint32_t>(EOVERFLOW));
  Bytes large(512);  // a shorter packet than the buffer comes back short
  r = device_->ReadPipe(kPipeControlIn, large);
  ASSERT_TRUE(r.Ok);
  // The next read gets marker 2, 128 bytes into a 512-byte buffer. Byte 4 is the start of the
  // frame's payload, where the marker's id lies.
  EXPECT_EQ(r.Transferred, 128u);
  EXPECT_EQ(large[4], 2);  // the first packet was lost with the overflow
}

TEST_F(SimulatedMpuTest, UnplugFailsEveryTransferAndTheDeviceStaysDead) {
  StartAndConnect();
  // The list from before the unplug keeps an entry for later attempts to reopen the unit.
  const auto before = driver_->ListDevices();
  // After the unplug both readers end with ENODEV, as do direct reads and writes. The unit is
  // detached and the list is empty.
  unit_->Unplug();
  EXPECT_EQ(control_->WaitError(), std::optional<std::uint32_t>(ENODEV));
  EXPECT_EQ(data_->WaitError(), std::optional<std::uint32_t>(ENODEV));
  Bytes buffer(128);
  EXPECT_EQ(device_->ReadPipe(kPipeControlIn, buffer).ErrorCode,
            static_cast<std::uint32_t>(ENODEV));
  EXPECT_EQ(device_->WritePipe(kPipeControlOut, Bytes(128)).ErrorCode,
            static_cast<std::uint32_t>(ENODEV));
  EXPECT_FALSE(unit_->Attached());
  EXPECT_TRUE(driver_->ListDevices()->empty());
  EXPECT_EQ(driver_->Open(before->front()), nullptr);

  // Replugging does not revive the old handle, and the old entry cannot be opened. The unit is
  // listed again under a new device address.
  unit_->Replug();
  EXPECT_EQ(device_->ReadPipe(kPipeControlIn, buffer).ErrorCode,
            static_cast<std::uint32_t>(ENODEV));
  EXPECT_EQ(driver_->Open(before->front()), nullptr);  // listed before the pull
  const auto after = driver_->ListDevices();
  ASSERT_EQ(after->size(), 1u);
  EXPECT_NE(after->front().DeviceAddress, before->front().DeviceAddress);
  // The new entry opens normally, and a new handshake at 128 bytes succeeds.
  CloseDevice();
  OpenDevice();
  controlSize_ = 128;
  Handshake();
}

TEST_F(SimulatedMpuTest, SurvivesAnyBytesTheHostWrites) {
  sim::SimulatorConfig config = TestConfig();
  config.MassUpdateLease = 0ms;  // no report may come late, after the check below
  StartAndConnect(config);
  // Fixed seed: the 3000 packets are the same on every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 3000; ++i) {
    const std::size_t sizes[] = {0, 1, 3, 4, 64, 127, 128, 129, 320, 512};
    // The size is picked from ten choices. Only 128 bytes matches the control packet size, so most
    // control packets are ignored by size.
    Bytes packet(sizes[static_cast<std::size_t>(byte(rng)) % std::size(sizes)]);
    for (auto& b : packet) b = static_cast<std::uint8_t>(byte(rng));
    // Every third 128-byte packet gets its first byte forced into the range 0xC0–0xFF.
    if (i % 3 == 0 && packet.size() == 128)
      packet[0] = static_cast<std::uint8_t>(0xC0 | (packet[0] & 0x3F));
    // Never a configuration default, a console list write (reboots) or a handshake.
    if (packet.size() == 128 &&
        (packet[0] == MPU_OP_CONFIG_STORE || packet[0] == MPU_OP_CONSOLE_LIST_WRITE))
      packet[0] = 0;
    // One write in four goes to the data pipe, the rest to the control pipe. Every write must be
    // accepted whatever its content.
    const std::uint8_t pipe = (i % 4 == 0) ? kPipeDataOut : kPipeControlOut;
    EXPECT_TRUE(device_->WritePipe(pipe, packet).Ok);
  }
  // Whatever the answers were, the unit still works.
  for (auto p = control_->Next(200ms); p; p = control_->Next(200ms)) {
  }
  // After Sync the unit is still attached, and a marker sent now is echoed before anything else.
  unit_->Sync();
  EXPECT_TRUE(unit_->Attached());
  ExpectNothingBeforeMarker(1234);
}

}  // namespace
}  // namespace mpu::usb
