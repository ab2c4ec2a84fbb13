// The firmware engines driven by scripted answers: blocks on the wire,
// repeats, limits and the guards of malformed answers.
#include <algorithm>
#include <numeric>

#include "device_fixture.h"
#include "protocol/data_packets.h"

namespace mpu::test {
namespace {

using namespace std::chrono_literals;

// Fixture that installs a recording handler for every firmware event and then opens the
// connection, so each test starts with an open unit and an empty event log in fw.
class Firmware : public DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    // Every handler appends one text line to fw, e.g. a progress call with 3 gives "download 3";
    // tests compare fw against these exact strings, so changing a format here breaks every
    // expectation.
    auto log = [this](const std::string& e) { fw.push_back(e); };
    mpu->OnFirmwareDownloadBegin = [log](TAldraneMPU&) { log("download begin"); };
    mpu->OnFirmwareDownloadProgress = [log](TAldraneMPU&, std::uint32_t b) { log("download " + std::to_string(b)); };
    mpu->OnFirmwareDownloadEnd = [log](TAldraneMPU&) { log("download end"); };
    mpu->OnFirmwareUploadBegin = [log](TAldraneMPU&) { log("upload begin"); };
    mpu->OnFirmwareUploadProgress = [log](TAldraneMPU&, std::uint32_t b) { log("upload " + std::to_string(b)); };
    mpu->OnFirmwareUploadEnd = [log](TAldraneMPU&) { log("upload end"); };
    mpu->OnFirmwareTransferError = [log](TAldraneMPU&, int e) { log("error " + std::to_string(e)); };
    mpu->OnFirmwareProgramBegin = [log](TAldraneMPU&) { log("program begin"); };
    mpu->OnFirmwareProgramErase = [log](TAldraneMPU&) { log("program erase"); };
    mpu->OnFirmwareProgramProgress = [log](TAldraneMPU&, std::uint32_t b) { log("program " + std::to_string(b)); };
    mpu->OnFirmwareProgramEnd = [log](TAldraneMPU&) { log("program end"); };
    mpu->OnFirmwareProgramError = [log](TAldraneMPU&, int e) { log("program error " + std::to_string(e)); };
    // Opened only after the handlers are set, so any firmware event raised during the open still
    // lands in the log.
    Open();
  }

  // Builds an answer with FirmwareId 33 and SourceId 128, the ids the download requests in this
  // file use; upload answers override SourceId to 0 to match RequestFirmwareUpload(33, 0, ...).
  // Other fields keep their defaults.
  TMPUFirmwareXferInfo Info(std::uint8_t sub, std::uint8_t error = 0) {
    TMPUFirmwareXferInfo i;
    i.ErrorId = error;
    i.FirmwareId = 33;
    i.SourceId = 128;
    i.SubRequest = sub;
    return i;
  }

  void AnswerDownload(TMPUFirmwareXferInfo i) { Answer(MPU_OP_FIRMWARE_DOWNLOAD, i); }

  // The unit sends block `id` of a three-block upload from flash, each byte `fill`.
  void PushUploadBlock(std::uint32_t id, std::uint8_t fill) {
    TMPUFirmwareXferInfo info = Info(MPU_FW_SUB_NEXT_BLOCK);
    info.SourceId = 0;
    info.BlockSize = 256;
    info.BlockCount = 3;
    info.BlockId = id;
    // 320 bytes: a 64-byte header followed by the 256 data bytes, the layout the repeat test reads
    // back at offset 64.
    Packet packet(320, 0);
    ASSERT_TRUE(EncodeFirmwareDataPacket(packet, info, Packet(256, fill)));
    // Endpoint 0x82 carries the unit's data packets to the host; the host's own data packets are
    // read back from 0x02.
    Unit().Push(0x82, packet);
  }

  // Waits for `n` events in total and returns them.
  std::vector<std::string> Events(std::size_t n) {
    // Waits for at least n events, then pumps 20 more so that any surplus event arrives before the
    // comparison and makes it fail.
    EXPECT_TRUE(WaitFor([&] { return fw.size() >= n; })) << "got " << fw.size();
    Pump(20);
    return fw;
  }

  // Every data packet the host has written so far; the fake unit keeps them across cases, so
  // counts only grow within a test.
  std::vector<Packet> DataPackets() { return Unit().Written(0x02); }

  // SubRequest bytes of the transfer frames the host wrote for `opcode`.
  std::vector<int> XferRequests(std::uint8_t opcode) {
    std::vector<int> subs;
    for (const Packet& p : Unit().Written(0x01))
      if (p[0] == opcode) subs.push_back(p[6]);
    return subs;
  }

  // Bytes 1, 2, ... 255, 0, 1 ... wrapping at 256, so byte k holds (k + 1) mod 256 and each
  // block's content can be predicted.
  std::vector<std::uint8_t> Image(std::size_t n) {
    std::vector<std::uint8_t> img(n);
    std::iota(img.begin(), img.end(), std::uint8_t{1});
    return img;
  }

  // Event lines in arrival order; tests that run several cases clear it themselves between them.
  std::vector<std::string> fw;
};

TEST_F(Firmware, DownloadSendsBlocksPaddedWithFF) {
  // 1500 bytes in 256-byte blocks take 6 blocks (5 × 256 = 1280 is too few), which fits the 10
  // blocks the start answer offers; the last block holds 220 image bytes and 36 bytes of 0xFF.
  const auto image = Image(1500);
  ASSERT_TRUE(mpu->RequestFirmwareDownload(0, 33, 128, csNone, 2, 7, 300, image));
  TMPUFirmwareXferInfo start = Info(MPU_FW_SUB_START);
  start.BlockSize = 256;
  start.BlockCount = 10;
  start.ChecksumSize = 4;
  AnswerDownload(start);
  // Each NEXT answer acknowledges one block and is sent only once that block's packet has been
  // written, so the host never sees an answer ahead of its packet.
  for (int block = 1; block < 6; ++block) {
    ASSERT_TRUE(WaitFor([&] { return DataPackets().size() == static_cast<std::size_t>(block); }));
    AnswerDownload(Info(MPU_FW_SUB_NEXT_BLOCK));
  }
  ASSERT_TRUE(WaitFor([&] { return DataPackets().size() == 6; }));
  // The answer to the sixth and last block makes the host send FINISH instead of another block,
  // which the second download request confirms.
  AnswerDownload(Info(MPU_FW_SUB_NEXT_BLOCK));
  ASSERT_TRUE(WaitFor([&] { return XferRequests(MPU_OP_FIRMWARE_DOWNLOAD).size() == 2; }));
  AnswerDownload(Info(MPU_FW_SUB_FINISH));
  // One begin, one progress per block counting 1 to 6, and one end.
  EXPECT_EQ(Events(8), (std::vector<std::string>{"download begin", "download 1", "download 2", "download 3",
                                                 "download 4", "download 5", "download 6", "download end"}));
  EXPECT_EQ(XferRequests(MPU_OP_FIRMWARE_DOWNLOAD), (std::vector<int>{MPU_FW_SUB_START, MPU_FW_SUB_FINISH}));

  const auto packets = DataPackets();
  ASSERT_EQ(packets.size(), 6u);
  for (std::size_t b = 0; b < packets.size(); ++b) {
    SCOPED_TRACE(b);
    const Packet& p = packets[b];
    ASSERT_EQ(p.size(), 320u);
    const auto view = DecodeFirmwareDataPacket(p);
    ASSERT_TRUE(view);
    EXPECT_EQ(p[1], 1);
    EXPECT_EQ(view->Info.SubRequest, MPU_FW_SUB_NEXT_BLOCK);
    EXPECT_EQ(view->Info.BlockId, b);
    // BlockCount is the image's 6 blocks, not the 10 the start answer allowed.
    EXPECT_EQ(view->Info.BlockCount, 6u);
    EXPECT_EQ(view->Info.BlockSize, 256);
    EXPECT_EQ(view->Info.ChecksumSize, 4);
    EXPECT_EQ(view->Info.VersionInfo.VersionMajor, 2);
    EXPECT_EQ(view->Info.VersionInfo.VersionMinor, 7);
    EXPECT_EQ(view->Info.VersionInfo.VersionBuild, 300);
    for (std::size_t i = 0; i < 256; ++i) {
      const std::size_t at = b * 256 + i;
      // Past the 1500 image bytes the block is padded with 0xFF: in block 5, bytes 1280..1499 are
      // image data and 1500..1535 are 0xFF.
      ASSERT_EQ(view->Data[i], at < image.size() ? image[at] : 0xFF) << "byte " << at;
    }
  }
}

TEST_F(Firmware, DownloadTooLargeForTheTarget) {
  // 1500 bytes need 6 blocks of 256, but the start answer offers 5 (1280 bytes), so the host
  // reports error 136, sends ABORT and writes no data packet.
  ASSERT_TRUE(mpu->RequestFirmwareDownload(0, 33, 128, csNone, 1, 0, 0, Image(1500)));
  TMPUFirmwareXferInfo start = Info(MPU_FW_SUB_START);
  start.BlockSize = 256;
  start.BlockCount = 5;
  AnswerDownload(start);
  EXPECT_EQ(Events(1), (std::vector<std::string>{"error 136"}));
  EXPECT_EQ(XferRequests(MPU_OP_FIRMWARE_DOWNLOAD), (std::vector<int>{MPU_FW_SUB_START, MPU_FW_SUB_ABORT}));
  EXPECT_TRUE(DataPackets().empty());
}

TEST_F(Firmware, RepeatResendsTheLastBlock) {
  ASSERT_TRUE(mpu->RequestFirmwareDownload(0, 33, 128, csNone, 1, 0, 0, Image(2000)));
  TMPUFirmwareXferInfo start = Info(MPU_FW_SUB_START);
  start.BlockSize = 256;
  start.BlockCount = 100;
  AnswerDownload(start);
  // Three NEXT answers, each sent after its packet, bring the host to its fourth data packet.
  for (int sent = 1; sent < 4; ++sent) {
    ASSERT_TRUE(WaitFor([&] { return DataPackets().size() == static_cast<std::size_t>(sent); }));
    AnswerDownload(Info(MPU_FW_SUB_NEXT_BLOCK));
  }
  ASSERT_TRUE(WaitFor([&] { return DataPackets().size() == 4; }));  // blocks 0..3 sent
  AnswerDownload(Info(MPU_FW_SUB_REPEAT_BLOCK));
  ASSERT_TRUE(WaitFor([&] { return DataPackets().size() == 5; }));
  AnswerDownload(Info(MPU_FW_SUB_NEXT_BLOCK));
  ASSERT_TRUE(WaitFor([&] { return DataPackets().size() == 6; }));

  const auto packets = DataPackets();
  // The repeat packet is marked REPEAT and carries BlockId 4, yet its 256 data bytes equal those
  // of packets[3], the last block sent.
  const auto repeat = DecodeFirmwareDataPacket(packets[4]);
  ASSERT_TRUE(repeat);
  EXPECT_EQ(repeat->Info.SubRequest, MPU_FW_SUB_REPEAT_BLOCK);
  EXPECT_EQ(repeat->Info.BlockId, 4u);
  // Offset 64 skips the header of the raw 320-byte packet, leaving its 256 data bytes.
  EXPECT_EQ(Packet(repeat->Data.begin(), repeat->Data.end()),
            Packet(packets[3].begin() + 64, packets[3].begin() + 320));
  const auto next = DecodeFirmwareDataPacket(packets[5]);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->Info.SubRequest, MPU_FW_SUB_NEXT_BLOCK);
  EXPECT_EQ(next->Info.BlockId, 4u);
  // Block 4 starts at image index 1024, whose value is (1024 + 1) mod 256 = 1, cast the same way
  // here.
  EXPECT_EQ(next->Data[0], static_cast<std::uint8_t>(4 * 256 + 1));
}

TEST_F(Firmware, MalformedStartAnswersAreRefused) {
  // Size 0 carries no data, and 257 is one more than the 256 data bytes a 320-byte packet holds;
  // both are refused even though 1000 blocks would hold the image.
  for (std::uint16_t blockSize : {std::uint16_t{0}, std::uint16_t{257}}) {
    SCOPED_TRACE(blockSize);
    fw.clear();
    ASSERT_TRUE(mpu->RequestFirmwareDownload(0, 33, 128, csNone, 1, 0, 0, Image(600)));
    TMPUFirmwareXferInfo start = Info(MPU_FW_SUB_START);
    start.BlockSize = blockSize;
    start.BlockCount = 1000;
    AnswerDownload(start);
    EXPECT_EQ(Events(1), (std::vector<std::string>{"error 136"}));
    EXPECT_TRUE(DataPackets().empty());
    // A refused start leaves no transfer behind, so the next pass of the loop can request again.
    EXPECT_FALSE(mpu->FirmwareDownloadControl().Initialized);
  }
}

// The unit does not answer an abort. The aborted transfer ends on the host
// at once: what the unit still sends for it (blocks, block answers, a finish
// answer that crossed the abort) is dropped and never ends it as a success,
// and the next transfer may start at once.
TEST_F(Firmware, AnAbortedTransferEndsAtOnceAndItsLateAnswersAreDropped) {
  // Each case starts a transfer, lets one block through, aborts, then replays what the unit might
  // still send for that transfer.
  struct Case {
    const char* What;
    std::uint8_t Opcode;
    std::function<void()> StartAndAbort;  // one block through, then the abort
    std::function<void()> LateAnswers;
    std::vector<std::string> Events;
  };
  // Blocks pushed after the abort use fill 0x5A; only their arrival matters, not their content.
  auto block = [this](std::uint32_t id) { PushUploadBlock(id, 0x5A); };
  const Case cases[] = {
      {"upload", MPU_OP_FIRMWARE_UPLOAD,
       [&] {
         ASSERT_TRUE(mpu->RequestFirmwareUpload(33, 0, csNone));
         TMPUFirmwareXferInfo start = Info(MPU_FW_SUB_START);
         start.SourceId = 0;
         start.BlockSize = 256;
         start.BlockCount = 3;
         Answer(MPU_OP_FIRMWARE_UPLOAD, start);
         // Two requests are START and the first NEXT; the third, sent after block 0, is the NEXT
         // for block 1 that the abort then cancels.
         ASSERT_TRUE(WaitFor([&] { return XferRequests(MPU_OP_FIRMWARE_UPLOAD).size() == 2; }));
         block(0);
         ASSERT_TRUE(WaitFor([&] { return XferRequests(MPU_OP_FIRMWARE_UPLOAD).size() == 3; }));
         ASSERT_TRUE(mpu->AbortFirmwareUpload());
       },
       [&] {
         block(1);
         TMPUFirmwareXferInfo finish = Info(MPU_FW_SUB_FINISH);
         finish.SourceId = 0;
         Answer(MPU_OP_FIRMWARE_UPLOAD, finish);
       },
       {"upload begin", "upload 1"}},
      {"download", MPU_OP_FIRMWARE_DOWNLOAD,
       [&] {
         ASSERT_TRUE(mpu->RequestFirmwareDownload(0, 33, 128, csNone, 1, 0, 0, Image(2000)));
         TMPUFirmwareXferInfo start = Info(MPU_FW_SUB_START);
         start.BlockSize = 256;
         start.BlockCount = 100;
         AnswerDownload(start);
         ASSERT_TRUE(WaitFor([&] { return DataPackets().size() == 1; }));
         ASSERT_TRUE(mpu->AbortFirmwareDownload());
       },
       [&] {
         AnswerDownload(Info(MPU_FW_SUB_NEXT_BLOCK));
         AnswerDownload(Info(MPU_FW_SUB_REPEAT_BLOCK));
         AnswerDownload(Info(MPU_FW_SUB_FINISH));
       },
       {"download begin", "download 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    fw.clear();
    c.StartAndAbort();
    // The abort gets no answer, so the test waits until ABORT is the last request for the opcode
    // before taking its counts.
    ASSERT_TRUE(WaitFor([&] {
      const std::vector<int> subs = XferRequests(c.Opcode);
      return !subs.empty() && subs.back() == MPU_FW_SUB_ABORT;
    }));
    const std::size_t requests = XferRequests(c.Opcode).size();
    const std::size_t packets = DataPackets().size();
    // Right after the abort, neither engine holds a transfer and no upload data is kept.
    EXPECT_FALSE(mpu->FirmwareUploadControl().Initialized || mpu->FirmwareDownloadControl().Initialized);
    EXPECT_TRUE(mpu->FirmwareUploadData().empty());
    // The late traffic is block 1 and a FINISH answer for the upload, and NEXT, REPEAT and FINISH
    // for the download; 150 ms of pumping gives the host time to act on them.
    c.LateAnswers();
    Pump(150);
    // Only the events from before the abort remain: no end event, no error and no second progress.
    EXPECT_EQ(fw, c.Events);
    EXPECT_EQ(XferRequests(c.Opcode).size(), requests);  // nothing more asked
    EXPECT_EQ(DataPackets().size(), packets);            // nothing more sent
    EXPECT_TRUE(mpu->FirmwareUploadData().empty());
    EXPECT_EQ(mpu->FirmwareUploadSize(), 0u);
  }
  // With both cases done, a new upload with firmware id 17 can start at once.
  EXPECT_TRUE(mpu->RequestFirmwareUpload(17, 0, csNone));
}

TEST_F(Firmware, RequestGuards) {
  struct Case {
    const char* What;
    std::function<bool()> Call;
    std::uint32_t Error;
  };
  // max is exactly kMaxFirmwareImageSize bytes and tooBig is one more; their content is all zeros
  // and is never checked.
  const std::vector<std::uint8_t> max(kMaxFirmwareImageSize), tooBig(kMaxFirmwareImageSize + 1);
  // The successful download comes last because it starts a transfer, and the abort cases before it
  // get MPU_ERR_NO_TRANSFER only while none is running.
  const Case cases[] = {
      {"firmware id 0", [&] { return mpu->RequestFirmwareUpload(0, 0, csNone); }, MPU_ERR_FIRMWARE_ID},
      {"firmware id 66", [&] { return mpu->RequestFirmwareUpload(66, 0, csNone); }, MPU_ERR_FIRMWARE_ID},
      {"source id 129", [&] { return mpu->RequestFirmwareUpload(17, 129, csNone); }, MPU_ERR_FIRMWARE_ID},
      {"image above 4 MiB", [&] { return mpu->RequestFirmwareDownload(0, 33, 128, csNone, 1, 0, 0, tooBig); },
       MPU_ERR_IMAGE_TOO_LARGE},
      {"abort without a download", [&] { return mpu->AbortFirmwareDownload(); }, MPU_ERR_NO_TRANSFER},
      {"abort without an upload", [&] { return mpu->AbortFirmwareUpload(); }, MPU_ERR_NO_TRANSFER},
      {"image of exactly 4 MiB", [&] { return mpu->RequestFirmwareDownload(0, 33, 128, csNone, 1, 0, 0, max); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // A call returns true exactly when no error is expected, and LastError reads 0 after the
    // successful one.
    EXPECT_EQ(c.Call(), c.Error == 0);
    EXPECT_EQ(mpu->LastError(), c.Error);
  }
  mpu->Disconnect();
  // Once the connection is closed, even valid ids are refused with MPU_ERR_NOT_OPEN.
  EXPECT_FALSE(mpu->RequestFirmwareUpload(17, 0, csNone));
  EXPECT_EQ(mpu->LastError(), MPU_ERR_NOT_OPEN);
}

TEST_F(Firmware, UploadCollectsTheBlocks) {
  ASSERT_TRUE(mpu->RequestFirmwareUpload(33, 0, csNone));
  TMPUFirmwareXferInfo start = Info(MPU_FW_SUB_START);
  start.SourceId = 0;
  // Of these version fields, only the minor version 1 and the build 77 are read back below.
  start.VersionInfo = {33, 3, 1, 77, 0, {}};
  start.BlockSize = 256;
  start.BlockCount = 3;
  Answer(MPU_OP_FIRMWARE_UPLOAD, start);
  ASSERT_TRUE(WaitFor([&] { return XferRequests(MPU_OP_FIRMWARE_UPLOAD).size() == 2; }));
  // Each pushed block draws the next request, NEXT after blocks 0 and 1 and FINISH after block 2,
  // bringing the request count to 3, 4 and 5.
  for (std::uint32_t block = 0; block < 3; ++block) {
    PushUploadBlock(block, static_cast<std::uint8_t>(0x10 + block));
    ASSERT_TRUE(WaitFor([&] { return XferRequests(MPU_OP_FIRMWARE_UPLOAD).size() == 3 + block; }));
  }
  EXPECT_EQ(XferRequests(MPU_OP_FIRMWARE_UPLOAD),
            (std::vector<int>{MPU_FW_SUB_START, MPU_FW_SUB_NEXT_BLOCK, MPU_FW_SUB_NEXT_BLOCK, MPU_FW_SUB_NEXT_BLOCK,
                              MPU_FW_SUB_FINISH}));
  TMPUFirmwareXferInfo finish = Info(MPU_FW_SUB_FINISH);
  finish.SourceId = 0;
  Answer(MPU_OP_FIRMWARE_UPLOAD, finish);
  EXPECT_EQ(Events(5), (std::vector<std::string>{"upload begin", "upload 1", "upload 2", "upload 3", "upload end"}));
  // 3 blocks × 256 bytes = 768; block b fills bytes b × 256 to b × 256 + 255, so byte 511 is the
  // last byte of block 1 and holds 0x11.
  ASSERT_EQ(mpu->FirmwareUploadSize(), 768u);
  const auto data = mpu->FirmwareUploadData();
  EXPECT_EQ(data[0], 0x10);
  EXPECT_EQ(data[511], 0x11);
  EXPECT_EQ(data[767], 0x12);
  EXPECT_EQ(mpu->FirmwareUploadVerMinor(), 1);
  EXPECT_EQ(mpu->FirmwareUploadVerBuild(), 77);
}

// The unit's errors and blocks out of sequence end an upload: the error is
// raised once, the unit is told to stop (unless it ended the transfer
// itself with its finish answer), and the next upload may start.
TEST_F(Firmware, UploadErrorsEndTheUpload) {
  // Each case runs a fresh upload of three 256-byte blocks, lets block 0 through, then brings on
  // one error.
  struct Case {
    const char* What;
    std::function<void()> Fault;  // after block 0 went through
    std::string Error;
    bool Abort;  // an abort request follows
  };
  auto answer = [this](std::uint8_t sub, std::uint8_t error) {
    TMPUFirmwareXferInfo info = Info(sub, error);
    info.SourceId = 0;
    Answer(MPU_OP_FIRMWARE_UPLOAD, info);
  };
  // The unit's write log spans all cases, so each case counts its requests from the total it finds
  // when it starts.
  std::size_t before = 0;  // requests before the case's upload
  const Case cases[] = {
      {"an error answer to the block request", [&] { answer(MPU_FW_SUB_NEXT_BLOCK, 0x84); },
       "error 132", true},
      {"block 0 again", [&] { PushUploadBlock(0, 0x22); }, "error 144", true},
      {"block 2 instead of 1", [&] { PushUploadBlock(2, 0x22); }, "error 144", true},
      {"a failed finish",
       [&] {
         // A failed finish needs the whole upload: blocks 1 and 2 bring the requests to before + 4
         // and before + 5, the last being FINISH, which the unit answers with error 0x87 (135).
         PushUploadBlock(1, 0x22);
         ASSERT_TRUE(
             WaitFor([&] { return XferRequests(MPU_OP_FIRMWARE_UPLOAD).size() == before + 4; }));
         PushUploadBlock(2, 0x23);
         ASSERT_TRUE(
             WaitFor([&] { return XferRequests(MPU_OP_FIRMWARE_UPLOAD).size() == before + 5; }));
         answer(MPU_FW_SUB_FINISH, 0x87);
       },
       "error 135", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    fw.clear();
    before = XferRequests(MPU_OP_FIRMWARE_UPLOAD).size();
    ASSERT_TRUE(mpu->RequestFirmwareUpload(33, 0, csNone)) << std::hex << mpu->LastError();
    TMPUFirmwareXferInfo start = Info(MPU_FW_SUB_START);
    start.SourceId = 0;
    start.BlockSize = 256;
    start.BlockCount = 3;
    Answer(MPU_OP_FIRMWARE_UPLOAD, start);
    ASSERT_TRUE(WaitFor([&] { return XferRequests(MPU_OP_FIRMWARE_UPLOAD).size() == before + 2; }));
    PushUploadBlock(0, 0x21);
    ASSERT_TRUE(WaitFor([&] { return XferRequests(MPU_OP_FIRMWARE_UPLOAD).size() == before + 3; }));
    c.Fault();
    // Error 0x84 in the unit's answer reaches the handler as 132; blocks out of sequence give 144.
    ASSERT_TRUE(WaitFor([&] { return std::find(fw.begin(), fw.end(), c.Error) != fw.end(); }));
    Pump(30);
    // The error must be the last event and appear exactly once, so nothing may follow it during
    // the 30 ms of pumping.
    EXPECT_EQ(fw.back(), c.Error);
    EXPECT_EQ(std::count(fw.begin(), fw.end(), c.Error), 1);
    EXPECT_FALSE(mpu->FirmwareUploadControl().Initialized);
    // ABORT is the last request only where the host ended the upload; after the unit's own failed
    // FINISH answer, no abort is sent.
    EXPECT_EQ(XferRequests(MPU_OP_FIRMWARE_UPLOAD).back() == MPU_FW_SUB_ABORT, c.Abort);
  }
}

// With 448-byte blocks a 4 MiB image takes 9363 blocks, the last one
// filled beyond 4 MiB: the upload of such an image is taken.
TEST_F(Firmware, UploadOfAFourMiBImageInBlocksThatDoNotDivideIt) {
  // Reopening agrees on packet sizes again; the answer below makes data packets 512 bytes, leaving
  // 448 data bytes after the 64-byte header.
  ASSERT_TRUE(mpu->Disconnect());
  ASSERT_TRUE(mpu->Connect());
  ASSERT_TRUE(Unit().WaitWritten(0x01, 1, 3s));
  Answer(MPU_OP_FIRMWARE_INFO, FirmwareInfoAnswer(64, 2, 8, 2));  // 512-byte data packets
  ASSERT_TRUE(WaitFor([&] { return mpu->ConnectionStatus() == csOpened; }));
  // 4 MiB is 4194304 bytes; 9362 blocks of 448 hold 4194176, so 9363 are needed (4194624 bytes,
  // 320 past 4 MiB), while 9364 are refused with error 136.
  for (const std::uint32_t blocks : {9363u, 9364u}) {
    SCOPED_TRACE(blocks);
    fw.clear();
    ASSERT_TRUE(mpu->RequestFirmwareUpload(33, 0, csNone));
    TMPUFirmwareXferInfo start = Info(MPU_FW_SUB_START);
    start.SourceId = 0;
    start.BlockSize = 448;
    start.BlockCount = blocks;
    Answer(MPU_OP_FIRMWARE_UPLOAD, start);
    EXPECT_EQ(Events(1), (std::vector<std::string>{blocks == 9363 ? "upload begin" : "error 136"}));
    if (mpu->FirmwareUploadControl().Initialized) {
      // The buffer is sized for whole blocks, 9363 × 448 bytes, not capped at 4 MiB.
      EXPECT_EQ(mpu->FirmwareUploadSize(), 9363u * 448);
      // Aborted so that the next pass of the loop may start a new upload.
      ASSERT_TRUE(mpu->AbortFirmwareUpload());
    }
  }
}

TEST_F(Firmware, UploadOfAnEmptyOrOversizedImage) {
  ASSERT_TRUE(mpu->RequestFirmwareUpload(33, 0, csNone));
  TMPUFirmwareXferInfo start = Info(MPU_FW_SUB_START);
  start.SourceId = 0;
  start.BlockSize = 256;
  start.BlockCount = 0;
  // A start with zero blocks is ignored: no event is raised and no transfer is set up.
  Answer(MPU_OP_FIRMWARE_UPLOAD, start);
  Pump(100);
  EXPECT_TRUE(fw.empty());
  EXPECT_FALSE(mpu->FirmwareUploadControl().Initialized);

  start.BlockCount = 0x00FFFFFF;  // 4 GiB: never allocated
  // Unlike the empty start, an oversized one, 0x00FFFFFF × 256 bytes, reports error 136 and is
  // answered with ABORT.
  Answer(MPU_OP_FIRMWARE_UPLOAD, start);
  EXPECT_EQ(Events(1), (std::vector<std::string>{"error 136"}));
  EXPECT_FALSE(mpu->FirmwareUploadControl().Initialized);
  EXPECT_EQ(XferRequests(MPU_OP_FIRMWARE_UPLOAD).back(), MPU_FW_SUB_ABORT);
}

TEST_F(Firmware, ProgrammingFollowsTheDownload) {
  // 100 bytes fit in one 256-byte block, so one NEXT answer and a FINISH answer end the download.
  ASSERT_TRUE(mpu->RequestFirmwareDownload(0, 33, 128, csNone, 1, 0, 0, Image(100)));
  TMPUFirmwareXferInfo start = Info(MPU_FW_SUB_START);
  start.BlockSize = 256;
  start.BlockCount = 10;
  AnswerDownload(start);
  ASSERT_TRUE(WaitFor([&] { return DataPackets().size() == 1; }));
  EXPECT_FALSE(mpu->RequestFirmwareProgramming(33, 0, 128));  // refused: a download runs
  EXPECT_EQ(mpu->LastError(), MPU_ERR_TRANSFER_RUNNING);
  AnswerDownload(Info(MPU_FW_SUB_NEXT_BLOCK));
  AnswerDownload(Info(MPU_FW_SUB_FINISH));
  // Programming is requested again only once the download engine holds no transfer.
  ASSERT_TRUE(WaitFor([&] { return !mpu->FirmwareDownloadControl().Initialized; }));

  EXPECT_FALSE(mpu->RequestFirmwareProgramming(33, 0, 128));  // always false; the frame is queued
  EXPECT_EQ(mpu->LastError(), 0u);
  ASSERT_TRUE(WaitFor([&] { return Unit().Written(0x01).back()[0] == MPU_OP_FIRMWARE_PROGRAM; }));
  const Packet req = LastWritten();
  // The first seven bytes of the queued program frame; bytes 4 and 5 hold the ids 33 and 128
  // passed above.
  EXPECT_EQ((Packet(req.begin(), req.begin() + 7)), (Packet{0xE8, 2, 12, 0, 33, 128, 1}));

  // Builds a programming answer for image 33 from source 128; count is the block total and block
  // the block just programmed.
  auto prog = [](std::uint8_t sub, std::uint32_t count, std::uint32_t block, std::uint8_t error = 0) {
    return TMPUFirmwareProgInfo{error, 33, 128, sub, count, block};
  };
  Answer(MPU_OP_FIRMWARE_PROGRAM, prog(MPU_FW_SUB_START, 2, 0));
  Answer(MPU_OP_FIRMWARE_PROGRAM, prog(MPU_FW_SUB_ERASE, 0, 0));
  Answer(MPU_OP_FIRMWARE_PROGRAM, TMPUFirmwareProgInfo{0, 17, 128, MPU_FW_SUB_PROGRESS, 0, 9});  // another image
  Answer(MPU_OP_FIRMWARE_PROGRAM, prog(MPU_FW_SUB_PROGRESS, 0, 1));
  Answer(MPU_OP_FIRMWARE_PROGRAM, prog(MPU_FW_SUB_PROGRESS, 0, 2));
  Answer(MPU_OP_FIRMWARE_PROGRAM, prog(MPU_FW_SUB_FINISH, 0, 0));
  // Eight events in all; the first three come from the download (begin, one block, end) and are
  // skipped.
  const auto seen = Events(8);
  EXPECT_EQ(std::vector<std::string>(seen.begin() + 3, seen.end()),
            (std::vector<std::string>{"program begin", "program erase", "program 1", "program 2", "program end"}));
  // The block count is taken from the START answer.
  EXPECT_EQ(mpu->FirmwareProgramBlockCount(), 2u);

  // An error while programming ends it.
  fw.clear();
  Answer(MPU_OP_FIRMWARE_PROGRAM, prog(MPU_FW_SUB_START, 2, 0));
  // Error 0x94 reaches the handler as 148 and ends programming, so the following progress answer
  // for block 2 raises nothing.
  Answer(MPU_OP_FIRMWARE_PROGRAM, prog(MPU_FW_SUB_PROGRESS, 0, 1, 0x94));
  Answer(MPU_OP_FIRMWARE_PROGRAM, prog(MPU_FW_SUB_PROGRESS, 0, 2));
  Pump(50);
  EXPECT_EQ(Events(2), (std::vector<std::string>{"program begin", "program error 148"}));
}

TEST_F(Firmware, HandlerExceptionsAreDiscardedWhereTheEngineGuardsThem) {
  // Both handlers throw on every call, yet the transfer must go on.
  mpu->OnFirmwareDownloadBegin = [](TAldraneMPU&) { throw std::runtime_error("begin"); };
  mpu->OnFirmwareDownloadProgress = [](TAldraneMPU&, std::uint32_t) { throw std::runtime_error("progress"); };
  std::vector<std::string> reported;
  mpu->OnHandlerException = [&](TAldraneMPU&, const char* what) { reported.emplace_back(what); };
  ASSERT_TRUE(mpu->RequestFirmwareDownload(0, 33, 128, csNone, 1, 0, 0, Image(300)));
  TMPUFirmwareXferInfo start = Info(MPU_FW_SUB_START);
  start.BlockSize = 256;
  start.BlockCount = 10;
  AnswerDownload(start);
  ASSERT_TRUE(WaitFor([&] { return DataPackets().size() == 1; }));
  AnswerDownload(Info(MPU_FW_SUB_NEXT_BLOCK));
  ASSERT_TRUE(WaitFor([&] { return DataPackets().size() == 2; }));
  // These throws are not passed to OnHandlerException: the second data packet went out and nothing
  // was reported.
  EXPECT_TRUE(reported.empty());
}

}  // namespace
}  // namespace mpu::test
