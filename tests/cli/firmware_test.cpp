// firmware upload and download through the CLI against the simulated unit:
// the bytes, the files, the unit's errors, Ctrl-C.
#include <gmock/gmock.h>

#include <QRegularExpression>

#include "cli/commands.h"
#include "cli_fixture.h"
#include "protocol/data_packets.h"
#include "wrapped_driver.h"
#include "device/firmware_files.h"
#include "protocol/frames.h"
#include "protocol/opcodes.h"

namespace mpu::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Adds an image generator to CliFixture. The tests write its images to files for download, then
// compare them with what the unit stages or programs.
class CliFirmware : public CliFixture {
 protected:
  // Each byte depends only on the seed and its index, so the same size and seed always give the
  // same image. For seed 3, byte 0 is 3, byte 1 is 10, and byte 256 is (3 + 1792 + 1) mod 256 = 4.
  // A size of 0 gives an empty vector.
  static std::vector<std::uint8_t> Image(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    // Because the last byte is not 0xFF, stripping trailing 0xFF never shortens the image. The
    // StrippedFirmwareLength check after programming depends on this.
    if (!image.empty()) image.back() = 0x5A;  // never ends in erased flash
    return image;
  }
};

// Uploads firmware 17 twice, once with --strip-ff and once without, then uploads firmware 33 into
// a folder. Each file is compared with the simulated unit's own image.
TEST_F(CliFirmware, UploadEqualsTheUnitsImageByteForByte) {
  // This is the reference for every comparison below. It must be non-empty, or the prefix and
  // padding checks would pass vacuously.
  const std::vector<std::uint8_t> flash = unit->FirmwareImage(17);
  ASSERT_FALSE(flash.empty());

  // Stripped: exactly the image. Unstripped: the whole blocks, padded with 0xFF.
  CliResult r = Run({"firmware", "upload", "17", "-o", QPath("stripped.bin"), "--strip-ff"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(ReadFile(Path("stripped.bin")), flash);
  // Without --strip-ff the file holds whole 256-byte blocks. A 1000-byte image, for example, would
  // give 1024 bytes ending in 24 bytes of 0xFF.
  r = Run({"firmware", "upload", "17", "-o", QPath("whole.bin")});
  ASSERT_EQ(r.Code, 0) << r.Err;
  const std::vector<std::uint8_t> whole = ReadFile(Path("whole.bin"));
  ASSERT_GE(whole.size(), flash.size());
  EXPECT_EQ(whole.size() % 256, 0u);
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), whole.begin()));
  // The cast turns the image size into the signed type needed for iterator arithmetic. The range
  // starts right after the image and covers only the padding.
  EXPECT_TRUE(std::all_of(whole.begin() + static_cast<long>(flash.size()), whole.end(), [](auto b) { return b == 0xFF; }));

  // -o naming a folder takes the default name.
  r = Run({"--json", "firmware", "upload", "33", "-o", QString::fromStdString(dir.string()), "--strip-ff"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  const QString file = r.Json()["file"].toString();
  EXPECT_TRUE(file.endsWith("/ABMAIN_FIRMWARE_V3_5_build_220.bin")) << file.toStdString();
  EXPECT_EQ(ReadFile(file.toStdString()), unit->FirmwareImage(33));
  // The version string uses a two-digit minor and a four-digit build. The --version 3.6.1 passed
  // below shows the same way as 3.06.0001.
  EXPECT_EQ(r.Json()["version"].toString(), "3.05.0220");
}

// Download alone leaves the unit's flash as it was and only stages the image. Adding --program
// writes it to flash and shows two-stage progress.
TEST_F(CliFirmware, DownloadIsStagedAndWithProgramItIsProgrammed) {
  const std::vector<std::uint8_t> image = Image(1500, 3);  // 6 blocks, the last 220 bytes + 36 of 0xFF
  WriteFile(Path("new.bin"), image);
  const std::vector<std::uint8_t> before = unit->FirmwareImage(33);

  // The summary line converts --version 3.6.1 to 3.06.0001 and counts 1500 bytes as 6 blocks.
  CliResult r = Run({"firmware", "download", "33", QPath("new.bin"), "--version", "3.6.1"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_THAT(r.Out, HasSubstr("downloaded 1500 bytes (6 blocks) of firmware 33, version 3.06.0001"));
  unit->Sync();
  const std::vector<std::uint8_t> staged = unit->StagedImage(33);
  // The staged copy is whole blocks, 6 × 256 = 1536 bytes. Only its first 1500 bytes must match
  // the file.
  ASSERT_EQ(staged.size(), 6u * 256);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), staged.begin()));
  EXPECT_EQ(unit->FirmwareImage(33), before);  // not programmed

  // The progress checks below look for the bars in r.Err, so the run must believe standard error
  // is a terminal.
  errTerminal = true;  // progress bars on standard error, results on standard output
  r = Run({"--json", "firmware", "download", "33", QPath("new.bin"), "--version", "3.6.1", "--program"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_TRUE(r.Json()["programmed"].toBool());
  EXPECT_EQ(r.Json()["reported_version"].toString(), "3.06.0001");
  EXPECT_THAT(r.Err, HasSubstr("Transfering firmware from PC to MPU ["));
  EXPECT_THAT(r.Err, HasSubstr("100%  6/6 blocks"));
  EXPECT_THAT(r.Err, HasSubstr("Stage 2/2: Programming Flash ROM ["));
  unit->Sync();
  const std::vector<std::uint8_t> programmed = unit->FirmwareImage(33);
  ASSERT_GE(programmed.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), programmed.begin()));
  // Because Image never ends in 0xFF, stripping the programmed flash gives back exactly the 1500
  // bytes of the file.
  EXPECT_EQ(StrippedFirmwareLength(programmed), image.size());
  // The unit now reports the new version.
  EXPECT_THAT(Run({"info"}).Out, HasSubstr("3.06.0001"));
}

// Console firmware 65 is sent with --console. The simulated unit lists 2 consoles, so console 3
// fails with kExitFailed and console 2 succeeds.
TEST_F(CliFirmware, ConsoleDownloadGoesToAListedConsoleOnly) {
  WriteFile(Path("console.bin"), Image(700, 9));
  CliResult r = Run({"firmware", "download", "65", QPath("console.bin"), "--console", "3", "--program"});
  EXPECT_EQ(r.Code, cli::kExitFailed);
  EXPECT_THAT(r.Err, HasSubstr("Console 3 is not in the unit's console list (2 consoles)"));
  r = Run({"firmware", "download", "65", QPath("console.bin"), "--console", "2", "--program"});
  EXPECT_EQ(r.Code, 0) << r.Err;
}

// Each bad file must fail with kExitFailed. Afterwards the unit must show no host connection and
// no received packets, which proves every check ran before any contact.
TEST_F(CliFirmware, FileProblemsAreReportedBeforeTheUnitIsTouched) {
  WriteFile(Path("empty.bin"), {});
  // The file is one byte over kMaxFirmwareImageSize, the smallest size the size check must refuse.
  WriteFile(Path("huge.bin"), std::vector<std::uint8_t>(kMaxFirmwareImageSize + 1, 1));
  struct Case {
    QString File;
    const char* Message;
  };
  // The last case passes the test folder itself where a file is expected.
  const std::vector<Case> cases = {
      {QPath("missing.bin"), "File open error: 2 (No such file or directory)"},
      {QPath("empty.bin"), "Image file is empty"},
      {QPath("huge.bin"), "Firmware size exceeds upper limit!"},
      {QString::fromStdString(dir.string()), "File open error: 21"},
  };
  for (const Case& c : cases) {
    const CliResult r = Run({"firmware", "download", "33", c.File, "--version", "1.2.3"});
    EXPECT_EQ(r.Code, cli::kExitFailed) << c.Message;
    EXPECT_THAT(r.Err, HasSubstr(c.Message));
  }
  unit->Sync();
  // Both fields cover all four runs together, because the unit is only inspected after the loop.
  EXPECT_FALSE(unit->Status().HostOpen);
  EXPECT_EQ(unit->Status().PacketsReceived, 0u);
}

// Makes the unit fail one firmware step at a time. The CLI must print the unit's code and the
// matching error text, and exit with kExitFailed.
TEST_F(CliFirmware, UnitErrorsShowTheFirmwareErrorText) {
  WriteFile(Path("new.bin"), Image(600, 1));
  // The injected code 0x92 appears in the message as "92", its hex digits without a prefix.
  unit->FailFirmwareStep(MPU_OP_FIRMWARE_DOWNLOAD, MPU_FW_SUB_START, 0x92);
  CliResult r = Run({"firmware", "download", "33", QPath("new.bin"), "--version", "1.2.3"});
  EXPECT_EQ(r.Code, cli::kExitFailed);
  EXPECT_THAT(r.Err, HasSubstr("Firmware Transfer/Program Error: 92\nFirmware target not ready"));

  unit->FailFirmwareStep(MPU_OP_FIRMWARE_UPLOAD, MPU_FW_SUB_START, 0x82);
  r = Run({"firmware", "upload", "17", "-o", QPath("up.bin")});
  EXPECT_EQ(r.Code, cli::kExitFailed);
  EXPECT_THAT(r.Err, HasSubstr("Unsupported firmware type"));
  // A failed upload leaves no output file behind.
  EXPECT_FALSE(std::filesystem::exists(Path("up.bin")));

  // This fault hits the erase step of programming, so it shows up only with --program.
  unit->FailFirmwareStep(MPU_OP_FIRMWARE_PROGRAM, MPU_FW_SUB_ERASE, 0x93);
  r = Run({"firmware", "download", "33", QPath("new.bin"), "--version", "1.2.3", "--program"});
  EXPECT_EQ(r.Code, cli::kExitFailed);
  EXPECT_THAT(r.Err, HasSubstr("Flash ROM erase failure"));
}

// Ctrl-C is simulated by setting the interrupted flag from the progress callback once 3 blocks are
// done.
TEST_F(CliFirmware, CtrlCAbortsATransferAndLosesNothing) {
  // Download: aborted on the unit, nothing staged or programmed.
  WriteFile(Path("big.bin"), Image(200 * 256, 5));
  const std::vector<std::uint8_t> flash = unit->FirmwareImage(33);
  onProgress = [this](std::uint32_t done, std::uint32_t) {
    // A 200-block image ensures the flag is set long before the transfer could finish.
    if (done == 3) interrupted->store(true);
  };
  CliResult r = Run({"firmware", "download", "33", QPath("big.bin"), "--version", "1.2.3", "--program"});
  // The unit discards the aborted download, so neither the staged image nor the flash changes.
  EXPECT_EQ(r.Code, cli::kExitInterrupted);
  EXPECT_THAT(r.Err, HasSubstr("the download was aborted"));
  unit->Sync();
  EXPECT_TRUE(unit->StagedImage(33).empty());
  EXPECT_EQ(unit->FirmwareImage(33), flash);

  // Upload: an existing file of that name keeps its content.
  const std::vector<std::uint8_t> old = {1, 2, 3};
  WriteFile(Path("keep.bin"), old);
  // onProgress is still set, so this upload is also interrupted at block 3. The old three bytes in
  // keep.bin must survive.
  r = Run({"firmware", "upload", "17", "-o", QPath("keep.bin")});
  EXPECT_EQ(r.Code, cli::kExitInterrupted);
  EXPECT_EQ(ReadFile(Path("keep.bin")), old);

  // The unit is free for the next command.
  onProgress = nullptr;
  EXPECT_EQ(Run({"firmware", "upload", "17", "-o", QPath("keep.bin"), "--strip-ff"}).Code, 0);
  EXPECT_EQ(ReadFile(Path("keep.bin")), unit->FirmwareImage(17));
}

// After --program the unit must report the version the image was sent
// with; --verify reads the image back and compares its SHA-256.
TEST_F(CliFirmware, ProgrammingIsCheckedByTheReportedVersionAndTheImageReadBack) {
  // Every case downloads the same 1500-byte image as version 3.6.1, which the unit should report
  // as 3.06.0001.
  const std::vector<std::uint8_t> image = Image(1500, 7);
  enum class Tamper { None, OtherVersion, NoVersion, OtherImage };
  struct Case {
    const char* What;
    Tamper How;
    QStringList Extra;
    int Code;
    const char* Message;
  };
  const std::vector<Case> cases = {
      {"as sent", Tamper::None, {"--verify"}, 0, ""},
      {"another version reported", Tamper::OtherVersion, {}, cli::kExitCheckFailed, "reports version 3.06.0002 of firmware 33, not 3.06.0001"},
      {"no version reported", Tamper::NoVersion, {}, cli::kExitCheckFailed, "did not report a version of firmware 33"},
      {"another image read back", Tamper::OtherImage, {"--verify"}, cli::kExitCheckFailed, "image read back differs from the file"},
  };
  // Calling SetUp again gives each case a fresh fixture. The wrapped driver built next then hooks
  // that case's own driver.
  for (const Case& c : cases) {
    SetUp();
    WriteFile(Path("new.bin"), image);
    auto wrapped = std::make_shared<WrappedDriver>(std::vector<std::shared_ptr<usb::UsbDriver>>{driver});
    // The flag is shared by all three hooks and is set once a program command is seen. Tampering
    // therefore only touches what is read after programming.
    auto programmed = std::make_shared<std::atomic<bool>>(false);
    wrapped->OnCommand = [programmed](std::span<const std::uint8_t> frame) {
      if (!frame.empty() && frame[0] == MPU_OP_FIRMWARE_PROGRAM) programmed->store(true);
    };
    const Tamper how = c.How;
    // For a firmware info answer after programming, NoVersion returns false. The test expects that
    // to be reported as "did not report a version".
    wrapped->OnAnswer = [programmed, how](std::span<std::uint8_t> packet) {
      if (!programmed->load() || packet.empty() || packet[0] != MPU_OP_FIRMWARE_INFO) return true;
      if (how == Tamper::NoVersion) return false;
      if (how != Tamper::OtherVersion) return true;
      // The answer is parsed, firmware 33's build is raised by one (3.06.0001 becomes 3.06.0002),
      // and the re-encoded frame is copied over the original packet.
      auto frame = *TMPUResponseMsg::FromPacket(packet);
      TMPUFirmwareInfoMsg info = frame.FirmwareInfo();
      for (auto& f : info.Firmwares)
        if (f.FirmwareId == 33) ++f.VersionBuild;
      frame = TMPUResponseMsg::Make(MPU_OP_FIRMWARE_INFO, info);
      std::copy_n(frame.Bytes().begin(), packet.size(), packet.begin());
      return true;
    };
    wrapped->OnData = [programmed, how](std::span<std::uint8_t> packet) {
      // Flipping the low bit of byte 70 in firmware data read after programming makes the
      // read-back SHA-256 differ from the file's.
      if (how == Tamper::OtherImage && programmed->load() && packet.size() > 70 && packet[0] == MPU_PKT_FIRMWARE_DATA) packet[70] ^= 0x01;
    };
    const CliResult r = Run(QStringList{"--json", "firmware", "download", "33", QPath("new.bin"), "--version", "3.6.1", "--program"} + c.Extra, wrapped);
    EXPECT_EQ(r.Code, c.Code) << c.What << "\n" << r.Err;
    EXPECT_THAT(r.Err, HasSubstr(c.Message)) << c.What;
    // Only the untampered case has a complete JSON record to check.
    if (c.How == Tamper::None) {
      EXPECT_TRUE(r.Json()["version_matches"].toBool());
      EXPECT_TRUE(r.Json()["verified"].toBool());
      EXPECT_EQ(r.Json()["read_back_sha256"], r.Json()["file_sha256"]);
    }
  }
  // --verify without --program is a usage error. So is --verify for console firmware, even with
  // --program.
  EXPECT_EQ(Run({"firmware", "download", "33", QPath("new.bin"), "--version", "3.6.1", "--verify"}).Code, cli::kExitUsage);
  EXPECT_EQ(Run({"firmware", "download", "65", QPath("new.bin"), "--console", "1", "--program", "--verify"}).Code, cli::kExitUsage);
}

// The progress line fits the terminal, whatever its width: a wrapped line
// cannot be redrawn in place.
TEST_F(CliFirmware, ProgressFitsTheTerminalAndShowsRateAndTimeLeft) {
  const QString label = "Transfering firmware from PC to MPU";
  struct Case {
    int Columns;
    bool Rate;   // rate and time left shown
    bool Whole;  // the label shown whole
  };
  // At 200 columns everything fits. At 80 the label is shortened but the rate stays. At 40 and 10
  // the rate and time left are dropped.
  for (const Case& c : {Case{200, true, true}, Case{80, true, false}, Case{40, false, false}, Case{10, false, false}}) {
    const std::string line = cli::TProgressBar::Render(label, 8000, 16384, 2000.0, 256, c.Columns);
    // One column is left free, so a line drawn at full width never wraps.
    EXPECT_LE(static_cast<int>(line.size()), c.Columns - 1) << c.Columns << ": " << line;
    EXPECT_EQ(line.find("left") != std::string::npos, c.Rate) << line;
    EXPECT_EQ(line.find(label.toStdString()) != std::string::npos, c.Whole) << line;
  }
  // 8000 of 16384 blocks is 48.8%, shown as 49%. 2000 blocks/s × 256 bytes is 512000 B/s, shown as
  // 500 KiB/s. 8384 blocks left at 2000/s is 4.19 s, shown as 0:04.
  EXPECT_THAT(cli::TProgressBar::Render(label, 8000, 16384, 2000.0, 256, 200), HasSubstr("49%  8000/16384 blocks  500 KiB/s  0:04 left"));

  // A terminal: redrawn in place, never wider than it. A log: plain lines.
  WriteFile(Path("new.bin"), Image(40 * 256, 2));
  errTerminal = true;
  // At 60 columns each redrawn piece, without its erase-to-end-of-line escape, may be at most 59
  // characters.
  terminalSize = {60, 20};
  CliResult r = Run({"firmware", "download", "33", QPath("new.bin"), "--version", "3.6.1"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  ASSERT_THAT(r.Err, HasSubstr("\r"));
  for (QString part : QString::fromStdString(r.Err).split(QRegularExpression("[\r\n]"), Qt::SkipEmptyParts))
    EXPECT_LE(part.remove("\x1b[K").size(), 59) << part.toStdString();
  // When standard error is not a terminal, progress is written as plain lines with no carriage
  // returns, and the final 100% line is still present.
  errTerminal = false;
  r = Run({"firmware", "download", "33", QPath("new.bin"), "--version", "3.6.1"});
  EXPECT_THAT(r.Err, Not(HasSubstr("\r")));
  EXPECT_THAT(r.Err, HasSubstr("100%  40/40 blocks"));
  EXPECT_TRUE(Run({"--quiet", "firmware", "download", "33", QPath("new.bin"), "--version", "3.6.1"}).Err.empty());
}

}  // namespace
}  // namespace mpu::test
