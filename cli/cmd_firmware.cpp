// firmware upload and firmware download.
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <cstring>
#include <functional>
#include <optional>
#include <span>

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

// Empties the engine's handlers that Follow set.
void Unfollow(TAldraneMPU& mpu, TAldraneMPU::TNotifyEvent& begin, TAldraneMPU::TBlockEvent& progress,
              TAldraneMPU::TNotifyEvent& end) {
  begin = nullptr;
  progress = nullptr;
  end = nullptr;
  mpu.OnFirmwareTransferError = nullptr;
}

// Runs its action when the scope ends: a step's handlers see the step's
// locals, so they go before the locals do.
class TAtExit {
 public:
  explicit TAtExit(std::function<void()> action) : FAction(std::move(action)) {}
  ~TAtExit() { FAction(); }
  TAtExit(const TAtExit&) = delete;
  TAtExit& operator=(const TAtExit&) = delete;

 private:
  std::function<void()> FAction;
};

// Waits until the run ends, fails, stalls, or Ctrl-C comes.
WaitResult WaitRun(TUnitLink& link, const Run& run) {
  for (;;) {
    const std::uint64_t before = run.Steps;
    const WaitResult r = link.Wait([&] { return run.Ended || run.Error != 0 || run.Steps != before; }, kInactivityMs);
    if (r != WaitResult::Done) return r;
    if (run.Ended || run.Error != 0) return WaitResult::Done;
  }
}

enum class Direction { Upload, Download };

// Ends a transfer on the unit too, waiting a bounded time for it to end.
void AbortTransfer(TUnitLink& link, Direction direction) {
  TAldraneMPU& mpu = link.MPU();
  if (direction == Direction::Upload) {
    if (mpu.AbortFirmwareUpload()) link.Wait([&] { return !mpu.FirmwareUploadControl().Initialized; }, kAbortMs);
  } else {
    if (mpu.AbortFirmwareDownload()) link.Wait([&] { return !mpu.FirmwareDownloadControl().Initialized; }, kAbortMs);
  }
}

// Waits for a transfer that was asked for. An interrupted one is aborted on
// the unit and reported with `interruptedText`; nullopt when it ended well,
// else the exit code of the failure, which is reported. `awaited` names it
// in a time-out's text.
std::optional<int> AwaitTransfer(TCommandContext& ctx, TUnitLink& link, const Run& run, TProgressBar& bar,
                                 Direction direction, const QString& awaited, const QString& interruptedText) {
  TAldraneMPU& mpu = link.MPU();
  const WaitResult r = WaitRun(link, run);
  bar.Finish();
  if (r == WaitResult::Interrupted) {
    AbortTransfer(link, direction);
    return ctx.Fail(kExitInterrupted, interruptedText);
  }
  QString message;
  if (r != WaitResult::Done) return ctx.Fail(link.WaitFailure(r, awaited, message), message);
  if (run.Error != 0)
    return ctx.Fail(kExitFailed,
                    FirmwareError(run.Error, direction == Direction::Upload ? mpu.FirmwareProgramBlockId() : 0));
  return std::nullopt;
}

// The image the last upload read, as long as the unit said it is.
std::span<const std::uint8_t> UploadedImage(TAldraneMPU& mpu) {
  std::span<const std::uint8_t> image = mpu.FirmwareUploadData();
  return image.first(std::min<std::size_t>(image.size(), mpu.FirmwareUploadSize()));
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
  // Interrupted, nothing is written.
  if (const auto failed = AwaitTransfer(ctx, *link, run, bar, Direction::Upload, "the firmware upload",
                                        "Interrupted: the upload was aborted, no file was written"))
    return *failed;

  const unsigned major = mpu.FirmwareUploadVerMajor(), minor = mpu.FirmwareUploadVerMinor(),
                 build = mpu.FirmwareUploadVerBuild();
  const std::span<const std::uint8_t> image = UploadedImage(mpu);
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

// ---------------------------------------------------------------------------
// firmware download: the command line checked, then one short step after
// another on the open unit; each returns the exit code that ends the run,
// or nothing to go on.

struct DownloadPlan {
  std::uint8_t Id = 0;
  bool Console = false;
  long long ConsoleNumber = 0;  // 1..4 for the console firmware
  std::uint8_t Device = 0;     // set once the console is found in the unit's list
  unsigned Major = 0, Minor = 0, Build = 0;
  QString Path;
  FirmwareImageLoad Load;
};

// Everything that can be refused before the unit is touched; the exit code
// of a refusal, which is reported.
std::optional<int> PlanDownload(TCommandContext& ctx, std::uint8_t id, DownloadPlan& plan) {
  if (ctx.Has("output") || ctx.Has("strip-ff")) return ctx.Usage("-o and --strip-ff belong to firmware upload");
  if (ctx.Has("verify") && !ctx.Has("program")) return ctx.Usage("--verify belongs to --program: it reads the programmed image back");
  if (ctx.Has("verify") && id == static_cast<std::uint8_t>(FirmwareId::Console))
    return ctx.Usage("--verify cannot read a console's image back: the unit uploads its own images only");
  if (ctx.Positional.size() != 3) return ctx.Usage("firmware download takes ID and FILE");
  plan.Id = id;
  plan.Console = id == static_cast<std::uint8_t>(FirmwareId::Console);
  if (const auto v = ctx.Value("version")) {
    if (!ParseVersion(*v, plan.Major, plan.Minor, plan.Build)) return ctx.Usage("--version takes A.B.C (0..255, 0..255, 0..65535)");
  } else if (!plan.Console) {
    return ctx.Usage("--version A.B.C is needed: the unit records the version of the image");
  }
  if (plan.Console) {
    const auto c = ctx.Value("console");
    if (!c || !(plan.ConsoleNumber = ParseNumber(*c, 1, 4).value_or(0))) return ctx.Usage("firmware 65 needs --console 1..4");
  } else if (ctx.Has("console")) {
    return ctx.Usage("--console belongs to the console firmware (65)");
  }
  plan.Path = QString::fromStdString(ctx.Positional[2]);
  plan.Load = LoadFirmwareImage(ctx.Positional[2], kMaxFirmwareImageSize);
  if (plan.Load.Result != FirmwareImageLoad::Status::Ok) return ctx.Fail(kExitFailed, LoadError(plan.Load, plan.Path));
  return std::nullopt;
}

// One download on the open unit, and what its steps found.
struct TDownload {
  TCommandContext& Ctx;
  TUnitLink& Link;
  TAldraneMPU& Mpu;
  DownloadPlan& Plan;
  QJsonObject Result;
  QString Reported;  // the version the unit reports after programming
  QStringList Problems;
  // The unit reported programming interrupted (after the connection was
  // lost, once it is back).
  bool ProgrammingInterrupted = false;

  QString Expected() const { return Version(Plan.Major, Plan.Minor, Plan.Build); }
};

// The console firmware goes to a console of the unit's list.
std::optional<int> FindConsole(TDownload& d) {
  if (d.Plan.Console) {
    QString message;
    if (const WaitResult r = d.Link.Sync(); r != WaitResult::Done)
      return d.Ctx.Fail(d.Link.WaitFailure(r, "the console list", message), message);
    if (d.Plan.ConsoleNumber > d.Mpu.ConsoleCount())
      return d.Ctx.Fail(kExitFailed, QStringLiteral("Console %1 is not in the unit's console list (%2 consoles)")
                                         .arg(d.Plan.ConsoleNumber)
                                         .arg(d.Mpu.ConsoleCount()));
  }
  d.Plan.Device = d.Plan.Console ? static_cast<std::uint8_t>(d.Plan.ConsoleNumber - 1) : 0;
  return std::nullopt;
}

// The image into the unit's staging buffer.
std::optional<int> Transfer(TDownload& d) {
  Run run;
  TProgressBar bar(d.Ctx, "Transfering firmware from PC to MPU");
  const TAtExit unhook([&d] {
    Unfollow(d.Mpu, d.Mpu.OnFirmwareDownloadBegin, d.Mpu.OnFirmwareDownloadProgress, d.Mpu.OnFirmwareDownloadEnd);
  });
  Follow(d.Mpu, run, bar, d.Mpu.OnFirmwareDownloadBegin, d.Mpu.OnFirmwareDownloadProgress, d.Mpu.OnFirmwareDownloadEnd,
         &TAldraneMPU::FirmwareDownloadBlockCount);
  if (!d.Mpu.RequestFirmwareDownload(d.Plan.Device, d.Plan.Id, MPU_FW_SOURCE_STAGING, csNone,
                                     static_cast<std::uint16_t>(d.Plan.Major), static_cast<std::uint16_t>(d.Plan.Minor),
                                     static_cast<std::uint16_t>(d.Plan.Build), d.Plan.Load.Data))
    return d.Ctx.Fail(kExitFailed, DeviceErrorTextOf(d.Mpu.LastError()));
  return AwaitTransfer(d.Ctx, d.Link, run, bar, Direction::Download, "the firmware download",
                       "Interrupted: the download was aborted, nothing was programmed");
}

// What was staged; without --program the run ends here.
std::optional<int> ReportStaged(TDownload& d) {
  const std::uint32_t blocks = d.Mpu.FirmwareDownloadBlockCount();
  d.Result = QJsonObject{{"command", "firmware"},
                         {"action", "download"},
                         {"id", d.Plan.Id},
                         {"device", d.Plan.Device},
                         {"version", d.Expected()},
                         {"bytes", static_cast<qint64>(d.Plan.Load.Data.size())},
                         {"blocks", static_cast<qint64>(blocks)},
                         {"programmed", false},
                         {"usb_serial", d.Mpu.DeviceSN()}};
  if (!d.Ctx.Json)
    d.Ctx.Line(QStringLiteral("downloaded %1 bytes (%2 blocks) of firmware %3, version %4")
                   .arg(d.Plan.Load.Data.size())
                   .arg(blocks)
                   .arg(d.Plan.Id)
                   .arg(d.Expected()));
  if (!d.Ctx.Has("program")) {
    if (d.Ctx.Json) d.Ctx.PrintJson(d.Result);
    else d.Ctx.Line("staged in the unit; not programmed (use --program)");
    return kExitOk;
  }
  // A Ctrl-C that came with the download's end still counts: programming
  // has not been asked for yet, so nothing is programmed.
  if (d.Link.Interrupted())
    return d.Ctx.Fail(kExitInterrupted, "Interrupted: the image is staged in the unit, nothing was programmed");
  return std::nullopt;
}

// Feeds the programming events into `prog` and the progress bar;
// `interrupted` is set when the unit reports programming interrupted.
void FollowProgramming(TAldraneMPU& mpu, Run& prog, TProgressBar& bar, bool& interrupted) {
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
  mpu.OnFirmwareProgramInterrupted = [&](TAldraneMPU&, std::uint8_t, std::uint8_t) { interrupted = true; };
}

// The connection was lost while the unit programmed: the outcome was never
// reported; say so, and what the unit runs once it is back.
int ProgrammingLost(TDownload& d) {
  d.Ctx.Err() << "Programming was interrupted: the connection to the MPU was lost. Waiting for the "
                 "unit...\n";
  QString outcome = "Programming was interrupted by the lost connection; the MPU did not come back";
  if (d.Link.Reopen(kComeBackMs) && d.ProgrammingInterrupted) {
    TMPUFirmwareInfo info;
    outcome = "Programming was interrupted by the lost connection; " +
              (d.Mpu.GetFirmwareInfo(d.Plan.Id, d.Plan.Device, info)
                   ? QStringLiteral("the unit now reports version %1").arg(QString::fromStdString(FormatFirmwareVersion(info)))
                   : QStringLiteral("the unit does not list firmware %1 now").arg(d.Plan.Id));
  }
  return d.Ctx.Fail(kExitFailed, outcome);
}

// Programming the staged image cannot be aborted: a half-written flash is
// worse than waiting. A second Ctrl-C ends the program anyway.
std::optional<int> Program(TDownload& d) {
  Run prog;
  TProgressBar bar(d.Ctx, "Stage 1/2: Erasing Flash ROM");
  const TAtExit unhook([&mpu = d.Mpu] {
    mpu.OnFirmwareProgramBegin = nullptr;
    mpu.OnFirmwareProgramErase = nullptr;
    mpu.OnFirmwareProgramProgress = nullptr;
    mpu.OnFirmwareProgramEnd = nullptr;
    mpu.OnFirmwareProgramError = nullptr;
    mpu.OnFirmwareProgramInterrupted = nullptr;
  });
  FollowProgramming(d.Mpu, prog, bar, d.ProgrammingInterrupted);
  d.Mpu.RequestFirmwareProgramming(d.Plan.Id, d.Plan.Device, MPU_FW_SOURCE_STAGING);
  if (d.Mpu.LastError() != 0) return d.Ctx.Fail(kExitFailed, DeviceErrorTextOf(d.Mpu.LastError()));
  bool told = false;
  WaitResult r;
  for (;;) {
    r = WaitRun(d.Link, prog);
    if (r != WaitResult::Interrupted) break;
    if (!told)
      d.Ctx.Err() << "\nProgramming cannot be aborted; waiting for the unit to finish (Ctrl-C again, a second later, "
                     "ends the program).\n";
    told = true;
    d.Ctx.Env.Interrupted->store(false);
  }
  // Requests that came while programming were answered above (a signal may
  // land as the last block ends): they do not stop the checks after it.
  if (told) d.Ctx.Env.Interrupted->store(false);
  bar.Finish();
  if (r == WaitResult::Lost) return ProgrammingLost(d);
  QString message;
  if (r != WaitResult::Done) return d.Ctx.Fail(d.Link.WaitFailure(r, "the end of programming", message), message);
  if (prog.Error != 0) return d.Ctx.Fail(kExitFailed, FirmwareError(prog.Error, d.Mpu.FirmwareProgramBlockId()));
  return std::nullopt;
}

// The unit reports its versions again: the one of this image must be the
// version it was downloaded with, else the programming did not take.
std::optional<int> CheckVersion(TDownload& d) {
  bool versions = false;
  const TAtExit unhook([&mpu = d.Mpu] { mpu.OnReceiveFirmwaresInfo = nullptr; });
  d.Mpu.OnReceiveFirmwaresInfo = [&](TAldraneMPU&) { versions = true; };
  d.Mpu.RequestFirmwareVersions();
  const WaitResult r = d.Link.Wait([&] { return versions; }, TUnitLink::kAnswerTimeoutMs);
  if (r == WaitResult::Interrupted)
    return d.Ctx.Fail(kExitInterrupted, "Interrupted after programming, before the unit reported its versions");
  if (r == WaitResult::Done) {
    TMPUFirmwareInfo info;
    if (d.Mpu.GetFirmwareInfo(d.Plan.Id, d.Plan.Device, info)) d.Reported = QString::fromStdString(FormatFirmwareVersion(info));
  }
  d.Result.insert("programmed", true);
  d.Result.insert("reported_version", d.Reported);
  d.Result.insert("version_matches", d.Reported == d.Expected());
  if (d.Reported.isEmpty())
    d.Problems << QStringLiteral("The unit did not report a version of firmware %1 after programming").arg(d.Plan.Id);
  else if (d.Reported != d.Expected())
    d.Problems << QStringLiteral("The unit reports version %1 of firmware %2, not %3").arg(d.Reported).arg(d.Plan.Id).arg(d.Expected());
  return std::nullopt;
}

// --verify: the programmed image read back, compared by its SHA-256 with
// the file's (the flash holds the image padded to whole blocks).
std::optional<int> Verify(TDownload& d) {
  if (!d.Ctx.Has("verify") || !d.Problems.isEmpty()) return std::nullopt;
  Run back;
  TProgressBar bar(d.Ctx, "Verifying: reading the image back");
  const TAtExit unhook([&d] {
    Unfollow(d.Mpu, d.Mpu.OnFirmwareUploadBegin, d.Mpu.OnFirmwareUploadProgress, d.Mpu.OnFirmwareUploadEnd);
  });
  Follow(d.Mpu, back, bar, d.Mpu.OnFirmwareUploadBegin, d.Mpu.OnFirmwareUploadProgress, d.Mpu.OnFirmwareUploadEnd,
         &TAldraneMPU::FirmwareUploadBlockCount);
  if (!d.Mpu.RequestFirmwareUpload(d.Plan.Id, MPU_FW_SOURCE_FLASH, csNone))
    return d.Ctx.Fail(kExitFailed, DeviceErrorTextOf(d.Mpu.LastError()));
  if (const auto failed =
          AwaitTransfer(d.Ctx, d.Link, back, bar, Direction::Upload, "the read-back of the image",
                        "Interrupted: the read-back was aborted; the image is programmed but not verified"))
    return failed;
  const std::span<const std::uint8_t> image = UploadedImage(d.Mpu);
  const std::vector<std::uint8_t>& file = d.Plan.Load.Data;
  const QString fileSha = Sha256(file);
  const QString readSha = image.size() >= file.size() ? Sha256(image.first(file.size())) : Sha256(image);
  d.Result.insert("file_sha256", fileSha);
  d.Result.insert("read_back_sha256", readSha);
  d.Result.insert("verified", readSha == fileSha);
  if (readSha != fileSha)
    d.Problems << QStringLiteral("The image read back differs from the file (SHA-256 %1, the file's %2)").arg(readSha, fileSha);
  return std::nullopt;
}

// The outcome: a version or image that is not what was sent is a failed
// check.
int Conclude(TDownload& d) {
  if (d.Ctx.Json) {
    d.Ctx.PrintJson(d.Result);
  } else {
    d.Ctx.Line((d.Problems.isEmpty() ? QStringLiteral("Firmware successfully programmed") : QStringLiteral("Firmware programmed")) +
               (d.Reported.isEmpty() ? QString() : QStringLiteral("; the unit reports version %1").arg(d.Reported)));
    if (d.Ctx.Has("verify") && d.Problems.isEmpty())
      d.Ctx.Line("The image read back equals the file (SHA-256 " + d.Result["file_sha256"].toString() + ")");
  }
  if (!d.Problems.isEmpty()) {
    for (const QString& p : d.Problems) d.Ctx.Err() << "aldrane-mpu-cli: " << p.toStdString() << '\n';
    d.Ctx.Err().flush();
    return kExitCheckFailed;
  }
  return kExitOk;
}

int Download(TCommandContext& ctx, std::uint8_t id, QJsonObject& result) {
  DownloadPlan plan;
  if (const auto refused = PlanDownload(ctx, id, plan)) return *refused;
  int code = kExitOk;
  std::unique_ptr<TUnitLink> link = ctx.OpenUnit(code);
  if (!link) return code;
  TDownload d{ctx, *link, link->MPU(), plan, {}, {}, {}};
  const TAtExit keep([&] { result = d.Result; });  // for --store, whatever step ended the run
  using Step = std::optional<int> (*)(TDownload&);
  for (const Step step : {FindConsole, Transfer, ReportStaged, Program, CheckVersion, Verify})
    if (const auto end = step(d)) return *end;
  return Conclude(d);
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
