// firmware upload and firmware download.
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <cstring>

#include "cli/cmd_records.h"
#include "cli/commands.h"
#include "cli/unit_link.h"
#include "device/firmware_engine.h"
#include "device/firmware_files.h"
#include "protocol/formats.h"

namespace mpu::cli {
namespace {

// A transfer or programming run that shows no progress for this long has
// stalled (a real unit's flash erase takes a few seconds).
constexpr int kInactivityMs = 30000;
// How long an aborted transfer may take to end on the unit.
constexpr int kAbortMs = 3000;
// How long the unit may take to come back after the connection was lost
// while it programmed (it may reboot).
constexpr int kComeBackMs = 15000;

QString Version(unsigned major, unsigned minor, unsigned build) {
  return QString::fromStdString(FormatFirmwareVersion(major, minor, build));
}

// The firmware error box's text on the command line (one line per part).
QString FirmwareError(int errorId, std::uint32_t blockId) {
  return QString::fromStdString(FirmwareErrorMessage(static_cast<std::uint8_t>(errorId), blockId))
      .replace("\r\n", "\n");
}

// The state of one engine run as its events report it.
struct Run {
  bool Ended = false;
  int Error = 0;
  std::uint64_t Steps = 0;  // every event counts: progress resets the stall timer
};

// Feeds a transfer engine's events into `run` and the progress bar.
void Follow(TAldraneMPU& mpu, Run& run, TProgressBar& bar, TAldraneMPU::TNotifyEvent& begin,
            TAldraneMPU::TBlockEvent& progress, TAldraneMPU::TNotifyEvent& end,
            std::uint32_t (TAldraneMPU::*total)() const) {
  begin = [&run](TAldraneMPU&) { ++run.Steps; };
  progress = [&run, &bar, total](TAldraneMPU& m, std::uint32_t block) {
    ++run.Steps;
    bar.Update(block, (m.*total)());
  };
  end = [&run](TAldraneMPU&) { run.Ended = true; };
  mpu.OnFirmwareTransferError = [&run](TAldraneMPU&, int errorId) { run.Error = errorId; };
}

// Waits until the run ends, fails, stalls, or Ctrl-C comes.
WaitResult WaitRun(TUnitLink& link, const Run& run) {
  for (;;) {
    const std::uint64_t before = run.Steps;
    const WaitResult r = link.Wait([&] { return run.Ended || run.Error != 0 || run.Steps != before; }, kInactivityMs);
    if (r != WaitResult::Done) return r;
    if (run.Ended || run.Error != 0) return WaitResult::Done;
  }
}

int Upload(TCommandContext& ctx, std::uint8_t id) {
  if (ctx.Has("version") || ctx.Has("program") || ctx.Has("console") || ctx.Has("verify"))
    return ctx.Usage("--version, --program, --verify and --console belong to firmware download");
  const std::optional<std::string> output = ctx.Value("output");
  if (ctx.Positional.size() != 2) return ctx.Usage("firmware upload takes ID only (the file is -o FILE)");
  const bool strip = ctx.Has("strip-ff");
  if (!output && DefaultFirmwareFileName(id, 0, 0, 0).empty())
    return ctx.Usage(QStringLiteral("firmware %1 has no default file name: give -o FILE").arg(id));

  int code = kExitOk;
  std::unique_ptr<TUnitLink> link = ctx.OpenUnit(code);
  if (!link) return code;
  TAldraneMPU& mpu = link->MPU();
  Run run;
  TProgressBar bar(ctx, "Transfering firmware from MPU to PC");
  Follow(mpu, run, bar, mpu.OnFirmwareUploadBegin, mpu.OnFirmwareUploadProgress, mpu.OnFirmwareUploadEnd,
         &TAldraneMPU::FirmwareUploadBlockCount);

  if (!mpu.RequestFirmwareUpload(id, MPU_FW_SOURCE_FLASH, csNone))
    return ctx.Fail(kExitFailed, DeviceErrorTextOf(mpu.LastError()));
  const WaitResult r = WaitRun(*link, run);
  bar.Finish();
  if (r == WaitResult::Interrupted) {
    // Ends the transfer on the unit too; nothing is written.
    if (mpu.AbortFirmwareUpload())
      link->Wait([&] { return !mpu.FirmwareUploadControl().Initialized; }, kAbortMs);
    return ctx.Fail(kExitInterrupted, "Interrupted: the upload was aborted, no file was written");
  }
  QString message;
  if (r != WaitResult::Done) return ctx.Fail(link->WaitFailure(r, "the firmware upload", message), message);
  if (run.Error != 0) return ctx.Fail(kExitFailed, FirmwareError(run.Error, mpu.FirmwareProgramBlockId()));

  const unsigned major = mpu.FirmwareUploadVerMajor(), minor = mpu.FirmwareUploadVerMinor(),
                 build = mpu.FirmwareUploadVerBuild();
  std::span<const std::uint8_t> image = mpu.FirmwareUploadData();
  image = image.first(std::min<std::size_t>(image.size(), mpu.FirmwareUploadSize()));
  const std::size_t length = strip ? StrippedFirmwareLength(image) : image.size();
  if (length == 0) return ctx.Fail(kExitFailed, "Firmware image has zero length!");

  // -o names the file, or a folder for the default name.
  const QString defaultName = QString::fromStdString(DefaultFirmwareFileName(id, major, minor, build)) + ".bin";
  QString path = output ? QString::fromStdString(*output) : defaultName;
  if (output && QFileInfo(path).isDir()) path = QDir(path).filePath(defaultName);
  std::string error;
  if (!SaveFirmwareImage(path.toStdString(), image.first(length), error))
    return ctx.Fail(kExitFailed, QStringLiteral("File write error: %1\n\"%2\"").arg(QString::fromStdString(error), path));

  if (ctx.Json) {
    ctx.PrintJson(QJsonObject{{"command", "firmware"},
                              {"action", "upload"},
                              {"id", id},
                              {"version", Version(major, minor, build)},
                              {"image_size", static_cast<qint64>(image.size())},
                              {"bytes", static_cast<qint64>(length)},
                              {"stripped", strip},
                              {"file", path}});
  } else {
    ctx.Line(QStringLiteral("saved %1 bytes of firmware %2 (version %3) to %4")
                 .arg(length)
                 .arg(id)
                 .arg(Version(major, minor, build), path));
  }
  return kExitOk;
}

QString LoadError(const FirmwareImageLoad& load, const QString& path) {
  switch (load.Result) {
    case FirmwareImageLoad::Status::OpenFailed:
      return QStringLiteral("File open error: %1 (%2)\n\"%3\"").arg(load.SystemError).arg(std::strerror(load.SystemError), path);
    case FirmwareImageLoad::Status::Empty: return "Image file is empty";
    case FirmwareImageLoad::Status::TooLarge: return DeviceErrorTextOf(MPU_ERR_IMAGE_TOO_LARGE);
    case FirmwareImageLoad::Status::ReadFailed:
      return QStringLiteral("File read error: %1 (%2)\n\"%3\"").arg(load.SystemError).arg(std::strerror(load.SystemError), path);
    case FirmwareImageLoad::Status::Ok: break;
  }
  return {};
}

QString Sha256(std::span<const std::uint8_t> bytes) {
  return QString::fromLatin1(
      QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())),
                               QCryptographicHash::Sha256)
          .toHex());
}

int Download(TCommandContext& ctx, std::uint8_t id, QJsonObject& result) {
  if (ctx.Has("output") || ctx.Has("strip-ff")) return ctx.Usage("-o and --strip-ff belong to firmware upload");
  if (ctx.Has("verify") && !ctx.Has("program")) return ctx.Usage("--verify belongs to --program: it reads the programmed image back");
  if (ctx.Has("verify") && id == static_cast<std::uint8_t>(FirmwareId::Console))
    return ctx.Usage("--verify cannot read a console's image back: the unit uploads its own images only");
  if (ctx.Positional.size() != 3) return ctx.Usage("firmware download takes ID and FILE");
  const bool console = id == static_cast<std::uint8_t>(FirmwareId::Console);
  unsigned major = 0, minor = 0, build = 0;
  if (const auto v = ctx.Value("version")) {
    if (!ParseVersion(*v, major, minor, build)) return ctx.Usage("--version takes A.B.C (0..255, 0..255, 0..65535)");
  } else if (!console) {
    return ctx.Usage("--version A.B.C is needed: the unit records the version of the image");
  }
  long long consoleNumber = 0;
  if (console) {
    const auto c = ctx.Value("console");
    if (!c || !(consoleNumber = ParseNumber(*c, 1, 4).value_or(0))) return ctx.Usage("firmware 65 needs --console 1..4");
  } else if (ctx.Has("console")) {
    return ctx.Usage("--console belongs to the console firmware (65)");
  }
  const QString path = QString::fromStdString(ctx.Positional[2]);
  const FirmwareImageLoad load = LoadFirmwareImage(ctx.Positional[2], kMaxFirmwareImageSize);
  if (load.Result != FirmwareImageLoad::Status::Ok) return ctx.Fail(kExitFailed, LoadError(load, path));

  int code = kExitOk;
  std::unique_ptr<TUnitLink> link = ctx.OpenUnit(code);
  if (!link) return code;
  TAldraneMPU& mpu = link->MPU();
  if (console) {
    QString message;
    if (const WaitResult r = link->Sync(); r != WaitResult::Done)
      return ctx.Fail(link->WaitFailure(r, "the console list", message), message);
    if (consoleNumber > mpu.ConsoleCount())
      return ctx.Fail(kExitFailed, QStringLiteral("Console %1 is not in the unit's console list (%2 consoles)")
                                       .arg(consoleNumber)
                                       .arg(mpu.ConsoleCount()));
  }
  const std::uint8_t device = console ? static_cast<std::uint8_t>(consoleNumber - 1) : 0;

  Run run;
  TProgressBar bar(ctx, "Transfering firmware from PC to MPU");
  Follow(mpu, run, bar, mpu.OnFirmwareDownloadBegin, mpu.OnFirmwareDownloadProgress, mpu.OnFirmwareDownloadEnd,
         &TAldraneMPU::FirmwareDownloadBlockCount);

  if (!mpu.RequestFirmwareDownload(device, id, MPU_FW_SOURCE_STAGING, csNone, static_cast<std::uint16_t>(major),
                                   static_cast<std::uint16_t>(minor), static_cast<std::uint16_t>(build), load.Data))
    return ctx.Fail(kExitFailed, DeviceErrorTextOf(mpu.LastError()));
  WaitResult r = WaitRun(*link, run);
  bar.Finish();
  if (r == WaitResult::Interrupted) {
    if (mpu.AbortFirmwareDownload())
      link->Wait([&] { return !mpu.FirmwareDownloadControl().Initialized; }, kAbortMs);
    return ctx.Fail(kExitInterrupted, "Interrupted: the download was aborted, nothing was programmed");
  }
  QString message;
  if (r != WaitResult::Done) return ctx.Fail(link->WaitFailure(r, "the firmware download", message), message);
  if (run.Error != 0) return ctx.Fail(kExitFailed, FirmwareError(run.Error, 0));
  const std::uint32_t blocks = mpu.FirmwareDownloadBlockCount();

  result = QJsonObject{{"command", "firmware"},
                     {"action", "download"},
                     {"id", id},
                     {"device", device},
                     {"version", Version(major, minor, build)},
                     {"bytes", static_cast<qint64>(load.Data.size())},
                     {"blocks", static_cast<qint64>(blocks)},
                     {"programmed", false},
                     {"usb_serial", mpu.DeviceSN()}};
  if (!ctx.Json)
    ctx.Line(QStringLiteral("downloaded %1 bytes (%2 blocks) of firmware %3, version %4")
                 .arg(load.Data.size())
                 .arg(blocks)
                 .arg(id)
                 .arg(Version(major, minor, build)));
  if (!ctx.Has("program")) {
    if (ctx.Json) ctx.PrintJson(result);
    else ctx.Line("staged in the unit; not programmed (use --program)");
    return kExitOk;
  }
  // A Ctrl-C that came with the download's end still counts: programming
  // has not been asked for yet, so nothing is programmed.
  if (link->Interrupted())
    return ctx.Fail(kExitInterrupted,
                    "Interrupted: the image is staged in the unit, nothing was programmed");

  // Programming the staged image cannot be aborted: a half-written flash
  // is worse than waiting. A second Ctrl-C ends the program anyway.
  Run prog;
  bar.SetLabel("Stage 1/2: Erasing Flash ROM");
  bool told = false;
  mpu.OnFirmwareProgramBegin = [&](TAldraneMPU&) { ++prog.Steps; };
  mpu.OnFirmwareProgramErase = [&](TAldraneMPU& m) {
    ++prog.Steps;
    bar.Update(0, m.FirmwareProgramBlockCount());  // shows the erase stage
  };
  mpu.OnFirmwareProgramProgress = [&](TAldraneMPU& m, std::uint32_t block) {
    ++prog.Steps;
    if (block == 0) bar.SetLabel("Stage 2/2: Programming Flash ROM");
    bar.Update(block + 1, m.FirmwareProgramBlockCount());  // block: the one just programmed
  };
  mpu.OnFirmwareProgramEnd = [&](TAldraneMPU&) { prog.Ended = true; };
  mpu.OnFirmwareProgramError = [&](TAldraneMPU&, int errorId) { prog.Error = errorId; };
  bool interrupted = false;
  mpu.OnFirmwareProgramInterrupted = [&](TAldraneMPU&, std::uint8_t, std::uint8_t) {
    interrupted = true;
  };
  mpu.RequestFirmwareProgramming(id, device, MPU_FW_SOURCE_STAGING);
  if (mpu.LastError() != 0) return ctx.Fail(kExitFailed, DeviceErrorTextOf(mpu.LastError()));
  for (;;) {
    r = WaitRun(*link, prog);
    if (r != WaitResult::Interrupted) break;
    if (!told)
      ctx.Err() << "\nProgramming cannot be aborted; waiting for the unit to finish (Ctrl-C again, a second later, ends "
                   "the program).\n";
    told = true;
    ctx.Env.Interrupted->store(false);
  }
  // Requests that came while programming were answered above (a signal may
  // land as the last block ends): they do not stop the checks after it.
  if (told) ctx.Env.Interrupted->store(false);
  bar.Finish();
  if (r == WaitResult::Lost) {
    // The outcome was never reported: say so, and what the unit runs once
    // it is back.
    ctx.Err() << "Programming was interrupted: the connection to the MPU was lost. Waiting for the "
                 "unit...\n";
    QString outcome =
        "Programming was interrupted by the lost connection; the MPU did not come back";
    if (link->Reopen(kComeBackMs) && interrupted) {
      TMPUFirmwareInfo info;
      outcome = "Programming was interrupted by the lost connection; " +
                (mpu.GetFirmwareInfo(id, device, info)
                     ? QStringLiteral("the unit now reports version %1")
                           .arg(QString::fromStdString(FormatFirmwareVersion(info)))
                     : QStringLiteral("the unit does not list firmware %1 now").arg(id));
    }
    return ctx.Fail(kExitFailed, outcome);
  }
  if (r != WaitResult::Done) return ctx.Fail(link->WaitFailure(r, "the end of programming", message), message);
  if (prog.Error != 0) return ctx.Fail(kExitFailed, FirmwareError(prog.Error, mpu.FirmwareProgramBlockId()));

  // The unit reports its versions again: the one of this image must be the
  // version it was downloaded with, else the programming did not take.
  bool versions = false;
  mpu.OnReceiveFirmwaresInfo = [&](TAldraneMPU&) { versions = true; };
  mpu.RequestFirmwareVersions();
  QString reported;
  r = link->Wait([&] { return versions; }, TUnitLink::kAnswerTimeoutMs);
  if (r == WaitResult::Interrupted) return ctx.Fail(kExitInterrupted, "Interrupted after programming, before the unit reported its versions");
  if (r == WaitResult::Done) {
    TMPUFirmwareInfo info;
    if (mpu.GetFirmwareInfo(id, device, info)) reported = QString::fromStdString(FormatFirmwareVersion(info));
  }
  const QString expected = Version(major, minor, build);
  result.insert("programmed", true);
  result.insert("reported_version", reported);
  result.insert("version_matches", reported == expected);
  QStringList problems;
  if (reported.isEmpty()) problems << QStringLiteral("The unit did not report a version of firmware %1 after programming").arg(id);
  else if (reported != expected)
    problems << QStringLiteral("The unit reports version %1 of firmware %2, not %3").arg(reported).arg(id).arg(expected);

  // --verify: the programmed image read back, compared by its SHA-256 with
  // the file's (the flash holds the image padded to whole blocks).
  if (ctx.Has("verify") && problems.isEmpty()) {
    Run back;
    TProgressBar readBar(ctx, "Verifying: reading the image back");
    Follow(mpu, back, readBar, mpu.OnFirmwareUploadBegin, mpu.OnFirmwareUploadProgress, mpu.OnFirmwareUploadEnd,
           &TAldraneMPU::FirmwareUploadBlockCount);
    if (!mpu.RequestFirmwareUpload(id, MPU_FW_SOURCE_FLASH, csNone))
      return ctx.Fail(kExitFailed, DeviceErrorTextOf(mpu.LastError()));
    r = WaitRun(*link, back);
    readBar.Finish();
    if (r == WaitResult::Interrupted) {
      if (mpu.AbortFirmwareUpload()) link->Wait([&] { return !mpu.FirmwareUploadControl().Initialized; }, kAbortMs);
      return ctx.Fail(kExitInterrupted, "Interrupted: the read-back was aborted; the image is programmed but not verified");
    }
    if (r != WaitResult::Done) return ctx.Fail(link->WaitFailure(r, "the read-back of the image", message), message);
    if (back.Error != 0) return ctx.Fail(kExitFailed, FirmwareError(back.Error, mpu.FirmwareProgramBlockId()));
    std::span<const std::uint8_t> image = mpu.FirmwareUploadData();
    image = image.first(std::min<std::size_t>(image.size(), mpu.FirmwareUploadSize()));
    const QString fileSha = Sha256(load.Data);
    const QString readSha = image.size() >= load.Data.size() ? Sha256(image.first(load.Data.size())) : Sha256(image);
    result.insert("file_sha256", fileSha);
    result.insert("read_back_sha256", readSha);
    result.insert("verified", readSha == fileSha);
    if (readSha != fileSha)
      problems << QStringLiteral("The image read back differs from the file (SHA-256 %1, the file's %2)").arg(readSha, fileSha);
  }

  if (ctx.Json) {
    ctx.PrintJson(result);
  } else {
    ctx.Line((problems.isEmpty() ? QStringLiteral("Firmware successfully programmed") : QStringLiteral("Firmware programmed")) +
             (reported.isEmpty() ? QString() : QStringLiteral("; the unit reports version %1").arg(reported)));
    if (ctx.Has("verify") && problems.isEmpty()) ctx.Line("The image read back equals the file (SHA-256 " + result["file_sha256"].toString() + ")");
  }
  // A version or image that is not what was sent is a failed check.
  if (!problems.isEmpty()) {
    for (const QString& p : problems) ctx.Err() << "aldrane-mpu-cli: " << p.toStdString() << '\n';
    ctx.Err().flush();
    return kExitCheckFailed;
  }
  return kExitOk;
}

}  // namespace

int RunFirmware(TCommandContext& ctx) {
  const std::string& action = ctx.Positional[0];
  const auto id = ParseNumber(ctx.Positional[1], 1, 65);
  if (action != "upload" && action != "download") return ctx.Usage("firmware upload or firmware download");
  if (!id) return ctx.Usage("ID must be a firmware id 1..65 (17 USB audio, 33 audio board, 65 console)");
  if (action == "upload")
    return ctx.Has("store") ? ctx.Usage("--store belongs to firmware download") : Upload(ctx, static_cast<std::uint8_t>(*id));
  if (const auto bad = CheckStoreOption(ctx)) return *bad;
  TCommandRecord record(ctx, "firmware-download");  // --store
  QJsonObject result;
  const int code = Download(ctx, static_cast<std::uint8_t>(*id), result);
  return record.Finish(code, {{"usb_serial", result.value("usb_serial")}}, "firmware",
                       FirmwareRecordDetails(ctx, result));
}

}  // namespace mpu::cli
