// check: the production check of one unit against a test plan.
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSysInfo>
#include <QUuid>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "cli/board_tags.h"
#include "cli/cmd_records.h"
#include "cli/commands.h"
#include "cli/health_view.h"
#include "cli/test_plan.h"
#include "cli/test_record.h"
#include "cli/unit_link.h"
#include "cli/unit_names.h"
#include "protocol/formats.h"
#include "protocol/health_items.h"
#include "protocol/id_tables.h"
#include "protocol/mixer_records.h"
#include "protocol/opcodes.h"

namespace mpu::cli {
namespace {

using Outcome = CheckStep::Outcome;

// The console firmware's id, against which an expectation's ":N" is read as a console number
// rather than a device id, and firmware entries are given a one-based console number.
constexpr std::uint8_t kConsoleFirmware = static_cast<std::uint8_t>(FirmwareId::Console);

// "ID[:N]=A.B.C"; N is console N (1..4) for the console firmware, else the
// device id.
std::optional<PlanFirmware> ParseExpectation(const std::string& text, QString& error) {
  // Set before any parsing so that every nullopt return below carries this general message; only a
  // bad console number replaces it with its own.
  error = "--expect-firmware takes ID[:N]=A.B.C, not '" + QString::fromStdString(text) + "'";
  const auto eq = text.find('=');
  if (eq == std::string::npos) return std::nullopt;
  // When there is no colon, `colon` is npos and `substr(0, npos)` takes the whole id part, so
  // "ID=A.B.C" and "ID:N=A.B.C" share this path.
  const std::string ids = text.substr(0, eq);
  const auto colon = ids.find(':');
  PlanFirmware e;
  const auto id = ParseNumber(ids.substr(0, colon), 1, 255);
  if (!id) return std::nullopt;
  e.Id = static_cast<std::uint8_t>(*id);
  // For the console firmware, N is one-based and the device id is N - 1. For example "ID:2=1.0.0"
  // gives Console 2 and Device 1. Without ":N" the default is console 1 and device 0.
  if (e.Id == kConsoleFirmware) {
    // Consoles count from 1 here as everywhere (--console, tag console1, info).
    e.Console = 1;
    if (colon != std::string::npos) {
      const auto console = ParseNumber(ids.substr(colon + 1), 1, 4);
      if (!console) {
        error = "--expect-firmware 65:N takes a console number N of 1..4";
        return std::nullopt;
      }
      e.Console = static_cast<int>(*console);
    }
    e.Device = static_cast<std::uint8_t>(e.Console - 1);
  } else if (colon != std::string::npos) {
    const auto dev = ParseNumber(ids.substr(colon + 1), 0, 255);
    if (!dev) return std::nullopt;
    e.Device = static_cast<std::uint8_t>(*dev);
  }
  // The version is everything after the first '='. Any later '=' becomes part of it and is left to
  // ParseVersion to accept or refuse.
  if (!ParseVersion(text.substr(eq + 1), e.Major, e.Minor, e.Build)) return std::nullopt;
  return e;
}

// A report path that cannot be written is found before the unit is tested.
bool Writable(const QString& path, QString& error) {
  // A folder would make the QSaveFile probe below fail with a less useful message, so it is
  // reported by name here.
  if (QFileInfo(path).isDir()) {
    error = "is a folder";
    return false;
  }
  QSaveFile probe(path);  // a temporary file beside it, removed again
  if (!probe.open(QIODevice::WriteOnly)) {
    error = probe.errorString();
    return false;
  }
  // Cancelling before commit throws the temporary file away, so any file already at the path is
  // left as it was.
  probe.cancelWriting();
  return true;
}

// These names are compared as text against the plan's UsbSpeed in CheckUsbSpeed, so the plan must
// use the same spellings.
const char* SpeedName(TMPUDeviceSpeed s) {
  switch (s) {
    case dsLow: return "low";
    case dsFull: return "full";
    case dsHigh: return "high";
    case dsSuper: return "super";
    default: return "unknown";
  }
}

QString FirmwareStepName(const PlanFirmware& e) {
  const FirmwareKind* kind = FindFirmwareKind(e.Id);
  // trimmed() drops the trailing space that an unknown firmware id would leave after the number.
  QString name = QStringLiteral("firmware %1 %2").arg(e.Id).arg(kind ? Utf8(kind->Name) : QString()).trimmed();
  // A console number wins over the device id. Device 0 is not named, so a plain "firmware ID NAME"
  // means device 0.
  if (e.Console > 0) name += QStringLiteral(" (console %1)").arg(e.Console);
  else if (e.Device != 0) name += QStringLiteral(" (device %1)").arg(e.Device);
  return name;
}

// Collects the steps of one check into a CheckRecord, prints each as it is added, and in Finish
// turns the record into the exit code and the files. Record and ErrorCode are public because the
// step functions read and set them directly.
class TCheck {
 public:
  TCheck(TCommandContext& ctx, const TestPlan& plan) : Ctx(ctx), Plan(plan) {
    Record.ToolVersion = ctx.Env.Version;
    // Each run gets a fresh id, so two records of the same unit can be told apart.
    Record.RunId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The station defaults to the machine's host name when --station is absent.
    Record.StationId = QString::fromStdString(ctx.Value("station").value_or(QSysInfo::machineHostName().toStdString()));
    Record.Operator = QString::fromStdString(ctx.Value("operator").value_or(""));
    Record.ScannedSerial = QString::fromStdString(ctx.Value("dut-serial").value_or(""));
    Record.PlanName = plan.Name;
    Record.PlanVersion = plan.Version;
    Record.PlanFile = plan.File;
    Record.PlanSha256 = plan.Sha256;
    // Firmware files named by the plan are listed as attachments by name, size and hash only;
    // their contents are not embedded.
    for (const PlanFirmware& f : plan.Firmware)
      if (!f.File.isEmpty())
        Record.Attachments.push_back({"firmware " + QFileInfo(f.File).fileName(), "application/octet-stream",
                                      QJsonObject{{"file", f.File}, {"bytes", f.FileSize}, {"for", FirmwareStepName(f)}},
                                      {}, f.FileSha256});
    Record.Started = NowWithOffset();
    // Started here, so the first step's time also covers the handshake and everything before it.
    StepClock.start();
  }

  // Adds a step and prints its line; a step the plan skips is recorded as
  // skipped with what was measured.
  CheckStep& Add(CheckStep step) {
    // restart() returns the milliseconds since the previous step and starts again, so each step's
    // Seconds is the time since the step before it.
    step.Seconds = StepClock.restart() / 1000.0;
    // An error is never turned into a skip, so a failure to measure stays visible even in a group
    // or step the plan skips.
    if (step.Result != Outcome::Error && Plan.Skips(step.Group, step.Name)) {
      step.Result = Outcome::Skipped;
      step.Limits = "skipped by the plan" + (step.Limits.isEmpty() ? QString() : " (" + step.Limits + ")");
    }
    Record.Steps.push_back(std::move(step));
    if (!Ctx.Json && !Ctx.Quiet) Ctx.Line(StepLine(Record.Steps.back(), Ctx.Colour()));
    // The reference points into the vector and is only good until the next Add, which may
    // reallocate it.
    return Record.Steps.back();
  }

  void Text(const QString& group, const QString& name, const QString& value, const QString& limits, bool pass) {
    CheckStep s;
    s.Group = group;
    s.Name = name;
    s.Value = value;
    s.Limits = limits;
    s.Result = pass ? Outcome::Pass : Outcome::Fail;
    Add(std::move(s));
  }

  // A step that could not be measured; `code` is the exit code it stands for.
  void Error(const QString& group, const QString& name, const QString& message, const QString& limits, int code) {
    CheckStep s;
    s.Group = group;
    s.Name = name;
    s.Value = message;
    s.Limits = limits;
    s.Result = Outcome::Error;
    s.ErrorKind = ExitCodeName(code);
    // Any interrupted step marks the whole record aborted. Going() then stops every later step.
    if (code == kExitInterrupted) Record.Aborted = true;
    // Only the first error's code is kept; Finish uses it when the outcome is Error.
    if (ErrorCode == kExitOk) ErrorCode = code;
    Add(std::move(s));
  }

  // A number against inclusive limits (either may be absent); the plan's
  // limits for the measurement's name replace the given ones.
  void Number(const QString& group, const QString& name, double value, const QString& unit, int decimals,
              std::optional<double> low, std::optional<double> high) {
    // A limit the plan gives for this measurement name replaces the caller's defaults. A unit
    // mismatch is recorded as an error with the usage exit code instead of being judged.
    if (const auto it = Plan.Limits.find(name); it != Plan.Limits.end()) {
      if (it->second.Unit != unit) {
        Error(group, name, QString::number(value, 'f', decimals) + " " + unit,
              "the plan's limits are in " + it->second.Unit + ", the measurement is in " + unit, kExitUsage);
        return;
      }
      low = it->second.Low;
      high = it->second.High;
    }
    CheckStep s;
    s.Group = group;
    s.Name = name;
    s.Number = value;
    s.Unit = unit;
    s.Low = low;
    s.High = high;
    s.Value = QString::number(value, 'f', decimals) + " " + unit;
    QStringList limits;
    if (low) limits << ">= " + QString::number(*low, 'f', decimals) + " " + unit;
    if (high) limits << "<= " + QString::number(*high, 'f', decimals) + " " + unit;
    s.Limits = limits.join(", ");
    // Compared at the precision shown, so that 3.135 V passes ">= 3.135 V"
    // whatever the binary fraction of either.
    const double scale = std::pow(10.0, decimals + 3);
    const auto q = [&](double v) { return std::llround(v * scale); };
    s.Result = (!low || q(value) >= q(*low)) && (!high || q(value) <= q(*high)) ? Outcome::Pass : Outcome::Fail;
    Add(std::move(s));
  }

  // The tolerance is a fraction of the nominal voltage. For example, 12 V with a tolerance of 0.05
  // gives limits of 11.400 to 12.600 V. Millivolts are shown in volts to 3 decimals.
  void Voltage(const QString& name, int millivolts, double nominal) {
    Number("power", name, millivolts / 1000.0, "V", 3, nominal * (1 - Plan.VoltageTolerance),
           nominal * (1 + Plan.VoltageTolerance));
  }

  // Closes the record: it sets the finish time, maps the record's outcome to the exit code, writes
  // the --record and --junit files, hands the record to --store, then prints the JSON object or
  // the verdict line. The return value is the command's exit code.
  int Finish() {
    Record.Finished = NowWithOffset();
    const CheckRecord::Outcome outcome = Record.Result();
    int code = kExitOk;
    switch (outcome) {
      case CheckRecord::Outcome::Pass: code = kExitOk; break;
      case CheckRecord::Outcome::Fail: code = kExitCheckFailed; break;
      // An error outcome exits with the first error step's code, for example no unit or timeout.
      // It falls back to the general failure code if no step gave one.
      case CheckRecord::Outcome::Error: code = ErrorCode != kExitOk ? ErrorCode : kExitFailed; break;
      case CheckRecord::Outcome::Aborted: code = kExitInterrupted; break;
    }
    // The outcome stays the check's: a record that could not be written is
    // reported, and fails a run that passed (its proof is lost), but never
    // turns a failed or missing unit into another exit code.
    QJsonArray writeErrors;
    // QSaveFile only replaces the target on commit, so a failed or short write leaves any earlier
    // file at the path untouched. The error is printed and collected instead.
    const auto write = [&](const std::optional<std::string>& path, const QByteArray& bytes) {
      if (!path) return;
      QSaveFile file(QString::fromStdString(*path));
      if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) return;
      const QString message = QStringLiteral("File write error: %1\n\"%2\"").arg(file.errorString(), QString::fromStdString(*path));
      Ctx.Err() << "aldrane-mpu-cli: " << message.toStdString() << '\n';
      writeErrors.append(message);
    };
    write(Ctx.Value("record"), QJsonDocument(RecordJson(Record)).toJson(QJsonDocument::Indented));
    write(Ctx.Value("junit"), RecordJUnit(Record));
    // The store result is only reported, never used to change the exit code.
    const QJsonValue stored = StoreRunRecord(Ctx, RecordJson(Record));  // --store: kept or spooled, never the verdict
    // A write error only changes a passing run. Failed, error and aborted runs keep their own
    // codes.
    if (!writeErrors.isEmpty() && code == kExitOk) code = kExitFailed;

    if (Ctx.Json) {
      QJsonObject o = RecordJson(Record);
      o.insert("command", "check");
      o.insert("exit_code", code);
      if (!writeErrors.isEmpty()) o.insert("write_errors", writeErrors);
      if (!stored.isNull()) o.insert("store", stored);
      Ctx.PrintJson(o);
    } else {
      QStringList failed;
      // Both failed and error steps are named in the summary; skipped steps are not.
      for (const CheckStep& s : Record.Steps)
        if (s.Result == Outcome::Fail || s.Result == Outcome::Error) failed << s.Name;
      // PASSED and FAILED as before; ERROR and ABORTED as the record says.
      QString verdict = outcome == CheckRecord::Outcome::Pass   ? QStringLiteral("PASSED")
                        : outcome == CheckRecord::Outcome::Fail ? QStringLiteral("FAILED")
                                                                : QString::fromLatin1(OutcomeName(outcome));
      // ANSI bold green for a pass and bold red otherwise, only when colour is enabled for the
      // output.
      if (Ctx.Colour()) verdict = QStringLiteral("\x1b[1;%1m%2\x1b[0m").arg(outcome == CheckRecord::Outcome::Pass ? "32" : "31", verdict);
      Ctx.Line(outcome == CheckRecord::Outcome::Pass
                   ? QStringLiteral("check %1: %2 steps").arg(verdict).arg(Record.Steps.size())
                   : QStringLiteral("check %1: %2 of %3 steps: %4")
                         .arg(verdict)
                         .arg(failed.size())
                         .arg(Record.Steps.size())
                         .arg(failed.join(", ")));
    }
    return code;
  }

  CheckRecord Record;
  int ErrorCode = kExitOk;

 private:
  TCommandContext& Ctx;
  const TestPlan& Plan;
  QElapsedTimer StepClock;
};

// ---------------------------------------------------------------------------
// The run: the plan checked before the unit is touched, the handshake, then
// the steps of kCheckSteps in order, each deciding from the plan whether it
// runs.

// What the steps of a running check share: the check and its plan, the
// link to the unit, and what the unit sent while they ran.
struct TCheckRun {
  // Mpu is taken from the link once here, so the link must outlive this object.
  TCheckRun(TCommandContext& ctx, const TestPlan& plan, TCheck& check, TUnitLink& link)
      : Ctx(ctx), Plan(plan), Check(check), Link(link), Mpu(link.MPU()) {}

  TCommandContext& Ctx;
  const TestPlan& Plan;
  TCheck& Check;
  TUnitLink& Link;
  TAldraneMPU& Mpu;

  // Filled by the link's frame handler set in Handshake, and attached raw to the record in
  // CheckHealth.
  QByteArray HealthFrame;  // the last health report as it came
  // Counts every metering block with a non-empty payload, including those that arrive before
  // CheckMeters runs.
  int Blocks = 0;          // metering blocks since the handshake
  // Started on the first block, so the rate in CheckMeters measures intervals between blocks.
  QElapsedTimer MeterClock;  // from the first of them
  bool Collect = false;      // the audio-path steps' blocks are kept
  // One 256-level copy per block, kept only while Collect is set for an audio-path step.
  std::vector<std::array<std::int8_t, 256>> Levels;
  // Keyed by (board id, device id). CheckIdentity needs the host board, {0, 0}, to be present.
  std::map<std::pair<int, int>, TMPUBoardTagMessage> Tags;  // read, by board and device id
  std::optional<TMPUMixerSettingsMessage> Settings;
  int HealthReports = 0;

  // The run goes on: no Ctrl-C, the unit still connected.
  bool Going() const { return !Check.Record.Aborted && Mpu.ConnectionStatus() == csOpened; }

  // A wait that did not end is an error step; the run goes on as far as it
  // can, but not after Ctrl-C.
  bool Waited(WaitResult r, const QString& group, const QString& name, const QString& what, int ms) {
    if (r == WaitResult::Done) return true;
    QString message;
    // The link turns the result into a message and the matching exit code, for example timeout,
    // interrupted or connection lost.
    const int code = Link.WaitFailure(r, what, message);
    Check.Error(group, name, message, what + " within " + QString::number(ms) + " ms", code);
    return false;
  }
};

// The plan (the given file or the default) with the firmware expected on
// the command line, and the options checked; the exit code of a refusal,
// which is reported.
std::optional<int> LoadCheckPlan(TCommandContext& ctx, std::optional<TestPlan>& plan) {
  // Returns nullopt when the check may start. Otherwise it returns the exit code of a usage error
  // or failure that has already been reported.
  QString planError;
  if (const auto path = ctx.Value("plan")) plan = LoadTestPlan(QString::fromStdString(*path), planError);
  else plan = ParseTestPlan(DefaultPlanJson(), {}, planError);
  if (!plan) return ctx.Usage(planError);
  for (const std::string& e : ctx.Values("expect-firmware")) {
    QString error;
    const auto parsed = ParseExpectation(e, error);
    if (!parsed) return ctx.Usage(error);
    // Firmware expected on the command line is added to the plan's own list, not put in its place.
    plan->Firmware.push_back(*parsed);
  }
  // Giving any expected firmware turns on the firmware group even if the plan does not run it.
  if (!plan->Firmware.empty() && !plan->Runs("firmware")) plan->RunGroups << "firmware";
  for (const char* option : {"operator", "dut-serial", "station"})
    if (ctx.Value(option).value_or("").size() > 200) return ctx.Usage(QStringLiteral("--%1 takes at most 200 characters").arg(option));
  // A bad --store option ends the command with the code CheckStoreOption returns.
  if (const auto bad = CheckStoreOption(ctx)) return *bad;
  for (const char* option : {"record", "junit"}) {
    const auto path = ctx.Value(option);
    QString error;
    // Each output path is probed now, so a unit is never tested only to lose its record at the
    // end.
    if (path && !Writable(QString::fromStdString(*path), error))
      return ctx.Fail(kExitFailed, QStringLiteral("Cannot write the %1 file \"%2\": %3; nothing was tested")
                                       .arg(option, QString::fromStdString(*path), error));
  }
  return std::nullopt;
}

// The unit answers the handshake; false ends the check.
bool Handshake(TCheckRun& run) {
  // Installed before Open so that health frames arriving during and after the connection are
  // captured. Only the latest one is kept.
  run.Link.OnFrame = [&run](const TMPUResponseMsg& frame) {
    if (frame.Opcode() == MPU_OP_HEALTH_INFO)
      run.HealthFrame = QByteArray(reinterpret_cast<const char*>(frame.Bytes().data()), static_cast<qsizetype>(frame.Bytes().size()));
  };
  const QString handshakeLimits = "firmware-information answer with a valid signature";
  if (!run.Link.Open()) {
    const QString first = run.Link.Error().section('\n', 0, 0);
    // A refused host firmware means the unit answered, so it is a failed step. Any other open
    // failure is an error step with the link's exit code.
    if (run.Link.HostFirmwareRefused()) {
      run.Check.Text("handshake", "handshake", first, handshakeLimits, false);  // the unit answered: wrong firmware
    } else {
      run.Check.Error("handshake", "handshake", first, handshakeLimits, run.Link.ErrorCode());
    }
    // The full error goes to stderr unless the user interrupted, where the message would only
    // repeat the Ctrl-C.
    if (run.Link.ErrorCode() != kExitInterrupted) run.Ctx.Err() << "aldrane-mpu-cli: " << run.Link.Error().toStdString() << '\n';
    return false;
  }
  // Installed only after a successful open, so Blocks counts from the handshake on.
  run.Mpu.OnMeteringData = [&run](TAldraneMPU&, std::span<const std::int8_t, 256> data, int size) {
    // Empty blocks are ignored and neither counted nor collected.
    if (size <= 0) return;
    if (run.Blocks++ == 0) run.MeterClock.start();
    if (run.Collect) {
      run.Levels.emplace_back();
      std::copy(data.begin(), data.end(), run.Levels.back().begin());
    }
  };
  run.Check.Text("handshake", "handshake",
                 QStringLiteral("control %1 B, data %2 B").arg(run.Mpu.ControlPacketSize()).arg(run.Mpu.DataPacketSize()),
                 handshakeLimits, true);
  return true;
}

// Identity: the board tags (the plan's too) read into the record with the
// unit's firmware list, whether or not the identity steps run.
void ReadIdentity(TCheckRun& run) {
  // Reads the host board, two further fixed board ids and every board the plan names, without
  // duplicates. Reading stops at the first board that does not answer.
  TCheck& check = run.Check;
  QJsonArray tags;
  QString serial, board;
  std::vector<BoardRef> boards = {{0, 0}, {16, 0}, {32, 0}};
  for (const PlanBoardTag& t : run.Plan.BoardTags)
    if (std::none_of(boards.begin(), boards.end(), [&](BoardRef b) { return b.BoardId == t.BoardId && b.DeviceId == t.DeviceId; }))
      boards.push_back({t.BoardId, t.DeviceId});
  for (const BoardRef ref : boards) {
    int code = kExitOk;
    QString message;
    const auto tag = ReadBoardTag(run.Link, ref, code, message);
    if (!tag) {
      // A missing tag is only recorded as an error when the identity group runs or the read was
      // interrupted; otherwise the record just lacks it.
      if (run.Plan.Runs("identity") || code == kExitInterrupted)
        check.Error("identity", QStringLiteral("board tag %1:%2").arg(ref.BoardId).arg(ref.DeviceId), message,
                    "the unit answers within " + QString::number(TUnitLink::kAnswerTimeoutMs) + " ms", code);
      // After one failure the remaining boards are not asked, so one silent unit costs a single
      // timeout, not one per board.
      break;
    }
    run.Tags[{ref.BoardId, ref.DeviceId}] = *tag;
    tags.append(TagJson(*tag));
    // Only the host board, id 0, supplies the record's serial number and board name.
    if (ref.BoardId == 0) {
      serial = TagField(tag->SerialNo);
      board = Utf8(BoardName(0)) + (TagField(tag->Revision).isEmpty() ? QString() : " rev " + TagField(tag->Revision));
    }
  }
  QJsonArray firmware;
  for (std::uint32_t i = 0; i < run.Mpu.FirmwareCount(); ++i) {
    const TMPUFirmwareInfo f = run.Mpu.FirmwareInfo(i);
    const FirmwareKind* kind = FindFirmwareKind(f.FirmwareId);
    QJsonObject o{{"id", f.FirmwareId},
                  {"device", f.DeviceId},
                  {"name", kind ? Utf8(kind->Name) : QStringLiteral("Unknown firmware")},
                  {"version", QString::fromStdString(FormatFirmwareVersion(f))}};
    // Console firmware also gets its one-based console number, matching --expect-firmware.
    if (f.FirmwareId == kConsoleFirmware) o.insert("console", f.DeviceId + 1);
    firmware.append(o);
  }
  check.Record.Serial = serial;
  check.Record.Board = board;
  check.Record.Unit = QJsonObject{{"serial", serial},
                                  {"board", board},
                                  {"usb_serial", run.Mpu.DeviceSN()},
                                  {"usb_bus_path", run.Mpu.DeviceInfoStrings().filter("Instance ID: ").value(0).mid(13)},
                                  {"board_tags", tags},
                                  {"firmware", firmware}};
}

// A board tag field by the plan's name of it.
QString TagFieldNamed(const TMPUBoardTagMessage& tag, const QString& field) {
  // Any field name other than the four matched here reads the quality-check field.
  return TagField(field == "serial"         ? std::span<const std::uint8_t>(tag.SerialNo)
                  : field == "revision"     ? std::span<const std::uint8_t>(tag.Revision)
                  : field == "batch"        ? std::span<const std::uint8_t>(tag.Batch)
                  : field == "manufacturer" ? std::span<const std::uint8_t>(tag.Manufacturer)
                                            : std::span<const std::uint8_t>(tag.QualityCheck));
}

// The serial number (and the scanned one), and the plan's tag fields.
void CheckIdentity(TCheckRun& run) {
  // Without the host board tag there is no serial to judge, so the whole identity group is left
  // out, not failed.
  if (!run.Going() || !run.Plan.Runs("identity") || !run.Tags.count({0, 0})) return;
  TCheck& check = run.Check;
  const QString& serial = check.Record.Serial;
  check.Text("identity", "serial number", serial.isEmpty() ? QStringLiteral("(none)") : serial,
             "host board tag carries a serial number", !serial.isEmpty());
  if (!check.Record.ScannedSerial.isEmpty())
    check.Text("identity", "scanned serial number", serial.isEmpty() ? QStringLiteral("(none)") : serial,
               "= " + check.Record.ScannedSerial + " (--dut-serial)", serial == check.Record.ScannedSerial);
  for (const PlanBoardTag& t : run.Plan.BoardTags) {
    const auto it = run.Tags.find({t.BoardId, t.DeviceId});
    // A board the plan names but that could not be read gives no step here; ReadIdentity already
    // recorded its error when identity runs.
    if (it == run.Tags.end()) continue;
    const QString value = TagFieldNamed(it->second, t.Field);
    bool pass = true;
    QStringList limits;
    // Equals and Pattern must both hold when both are given. A tag with neither always passes and
    // has empty limits.
    if (t.Equals) {
      pass = pass && value == *t.Equals;
      limits << "= " + *t.Equals;
    }
    if (t.Pattern) {
      pass = pass && t.Pattern->match(value).hasMatch();
      limits << "matches /" + t.Pattern->pattern() + "/";
    }
    check.Text("identity", t.Board + " tag " + t.Field, value.isEmpty() ? QStringLiteral("(empty)") : value,
               limits.join(", "), pass);
  }
}

// Expected firmware versions.
void CheckFirmware(TCheckRun& run) {
  if (!run.Going() || !run.Plan.Runs("firmware")) return;
  for (const PlanFirmware& e : run.Plan.Firmware) {
    TMPUFirmwareInfo info;
    // A firmware the unit does not report fails as "not reported" instead of counting as an error.
    const bool reported = run.Mpu.GetFirmwareInfo(e.Id, e.Device, info);
    const bool same = reported && info.VersionMajor == e.Major && info.VersionMinor == e.Minor && info.VersionBuild == e.Build;
    run.Check.Text("firmware", FirmwareStepName(e),
                   reported ? QString::fromStdString(FormatFirmwareVersion(info)) : QStringLiteral("not reported"),
                   QString::fromStdString(FormatFirmwareVersion(e.Major, e.Minor, e.Build)), same);
  }
}

void CheckUsbSpeed(TCheckRun& run) {
  // With no USB speed in the plan this step is left out entirely.
  if (!run.Going() || !run.Plan.Runs("usb") || run.Plan.UsbSpeed.isEmpty()) return;
  const QString speed = SpeedName(run.Mpu.DeviceSpeed());
  run.Check.Text("usb", "USB speed", speed, run.Plan.UsbSpeed, speed == run.Plan.UsbSpeed);
}

// The console list was asked for at the connection; the marker's echo says
// it is in.
void CheckConsoles(TCheckRun& run) {
  if (!run.Going() || !run.Plan.Runs("consoles") || !run.Plan.Consoles) return;
  // Sync waits for the link's marker to come back, which shows the console list asked for at
  // connection has arrived.
  if (!run.Waited(run.Link.Sync(), "consoles", "console list", "the console list", TUnitLink::kAnswerTimeoutMs)) return;
  const std::vector<PlanConsole>& expected = *run.Plan.Consoles;
  const int count = run.Mpu.ConsoleCount();
  run.Check.Text("consoles", "console count", QString::number(count), "= " + QString::number(expected.size()),
                 count == static_cast<int>(expected.size()));
  // Only consoles present on both sides are compared. Missing or extra consoles show only in the
  // count step.
  for (std::size_t i = 0; i < expected.size() && static_cast<int>(i) < count; ++i) {
    const TMPUConsole* c = run.Mpu.Consoles(static_cast<int>(i));
    const PlanConsole& want = expected[i];
    const QString type = ConsoleTypeName(c->ConsoleType()), intf = InterfaceName(c->InterfaceType());
    const int strips = static_cast<int>(c->StripCount());
    QStringList limits;
    if (!want.Type.isEmpty()) limits << want.Type;
    if (!want.Interface.isEmpty()) limits << want.Interface;
    if (want.Strips) limits << QStringLiteral("%1 strips").arg(*want.Strips);
    // An empty type, an empty interface or no strip count in the plan leaves that property
    // unconstrained.
    const bool pass = (want.Type.isEmpty() || want.Type == type) && (want.Interface.isEmpty() || want.Interface == intf) &&
                      (!want.Strips || *want.Strips == strips);
    run.Check.Text("consoles", QStringLiteral("console %1").arg(i + 1), QStringLiteral("%1 %2 %3 strips").arg(type, intf).arg(strips),
                   limits.isEmpty() ? QStringLiteral("present") : limits.join(" "), pass);
  }
}

// Power supplies: every rail switched on and good, both outputs good; the
// host's and USB audio board's voltages; the GPIO and console supplies.
void CheckPower(TCheck& check, const TMPUHealthInfo& h) {
  // Only present supplies are checked. A rail passes only with the exact state text "on, good".
  for (std::size_t n = 0; n < h.PSU_Info.size(); ++n) {
    const TMPUPowerSupplyInfo& s = h.PSU_Info[n];
    if (!s.Present()) continue;
    const QString psu = Utf8(kSupplyNames[n]);
    for (std::size_t r = 0; r < kSupplyRails.size(); ++r) {
      const QString state = RailState(s, r);
      check.Text("power", psu + " " + Utf8(kSupplyRails[r].Caption), state, "on, good", state == "on, good");
    }
    for (const SupplyOutputItem& o : kSupplyOutputs) {
      const bool good = (s.RailHealth & o.GoodBit) != 0;
      check.Text("power", psu + " " + Utf8(o.Caption) + " output", good ? "good" : "FAILED", "good", good);
    }
  }
  check.Voltage("Host +12V In", h.Host_VDD120, 12.0);
  check.Voltage("Host +5V Supply", h.Host_VDD50, 5.0);
  check.Voltage("Host +3V3 Supply", h.Host_VDD33, 3.3);
  // The USB audio board's voltages are only checked when its module id is non-zero.
  if (h.XMOS_ModId != 0) {
    check.Voltage("USB audio +1V8 Supply", h.XMOS_VDD18, 1.8);
    check.Voltage("USB audio +1V Supply", h.XMOS_VDD10, 1.0);
  }
  // The GPIO supply passes only on status 1. Each console supply passes on any status but 2.
  check.Text("power", "GPIO Supply", Utf8(SupplyStateText(h.Host_GPIO_Ok)), "On", h.Host_GPIO_Ok == 1);
  check.Text("power", "Console 1 Supply", Utf8(SupplyStateText(h.FCS1_Pwr_Status)), "not Fault", h.FCS1_Pwr_Status != 2);
  check.Text("power", "Console 2 Supply", Utf8(SupplyStateText(h.FCS2_Pwr_Status)), "not Fault", h.FCS2_Pwr_Status != 2);
}

// Temperatures and humidity below the unit's warning thresholds (or the
// plan's limits), and the unit's own verdicts no worse than ELEVATED.
void CheckEnvironment(TCheck& check, const TMPUHealthInfo& h, const TMPUMixerSettingsMessage& settings) {
  // The unit's thresholds are in tenths, so a TempWarning of 450 gives a 45.0 °C upper limit. A
  // plan limit for the same name replaces it in Number.
  const double tempLimit = settings.TempWarning / 10.0;
  const double humLimit = settings.HumWarning / 10.0;
  check.Number("environment", "Host temperature", h.Host_Temp / 10.0, "°C", 1, std::nullopt, tempLimit);
  for (std::size_t n = 0; n < h.PSU_Info.size(); ++n) {
    const TMPUPowerSupplyInfo& s = h.PSU_Info[n];
    if (!s.Present() || !s.HasEnvironment()) continue;
    check.Number("environment", Utf8(kSupplyNames[n]) + " temperature", s.Temperature / 10.0, "°C", 1, std::nullopt,
                 tempLimit);
    check.Number("environment", Utf8(kSupplyNames[n]) + " humidity", s.Humidity / 10.0, "%", 1, std::nullopt, humLimit);
  }
  // Status 0 or 1 passes; any higher value fails.
  check.Text("environment", "Temperature status", Utf8(EnvStatusText(h.TemperatureStatus)), "GOOD or ELEVATED",
             h.TemperatureStatus <= 1);
  check.Text("environment", "Humidity status", Utf8(EnvStatusText(h.HumidityStatus)), "GOOD or ELEVATED",
             h.HumidityStatus <= 1);
}

void CheckSelfTest(TCheck& check, const TMPUHealthInfo& h) {
  // Bit n of Host_TestFailures is the result of self test n. Bits beyond the caption table are not
  // looked at.
  for (std::size_t bit = 0; bit < kSelfTestCaptions.size(); ++bit) {
    const bool failed = (h.Host_TestFailures >> bit & 1u) != 0;
    // This test is recorded as skipped even when its bit reports a failure, but the value still
    // shows what the unit said.
    if (static_cast<int>(bit) == kSelfTestNotFitted) {
      CheckStep s;
      s.Group = "selftest";
      s.Name = "Self test " + Utf8(kSelfTestCaptions[bit]);
      s.Value = failed ? "failed" : "passed";
      s.Limits = "not fitted on current boards";
      s.Result = Outcome::Skipped;
      check.Add(std::move(s));
      continue;
    }
    check.Text("selftest", "Self test " + Utf8(kSelfTestCaptions[bit]), failed ? "FAILED" : "passed", "passed", !failed);
  }
}

// The audio board: present, running, its supplies good.
void CheckAudioBoard(TCheck& check, const TMPUHealthInfo& h) {
  check.Text("audioboard", "Audio board present", h.AB_Present ? "present" : "not present", "present", h.AB_Present != 0);
  // Each later check depends on the one before, so a missing or stopped board gives one failed
  // step instead of many.
  if (h.AB_Present == 0) return;
  check.Text("audioboard", "Audio board status", Utf8(AudioBoardRunStatusText(h.AB_RunStatus)), "running",
             h.AB_RunStatus == kAudioBoardRunning);
  if (h.AB_RunStatus != kAudioBoardRunning) return;
  for (const AudioBoardSupplyItem& item : kAudioBoardSupplies) {
    // Only supplies whose good state is "set" are judged here.
    if (!item.GoodWhenSet) continue;  // links are fitted to order, not a health matter
    const bool good = AudioBoardSupplyGood(item, h.AB_PSUStatus);
    check.Text("audioboard", "Audio board " + Utf8(item.Caption), good ? "good" : "FAILED", "good", good);
  }
}

// The unit's temperature and humidity thresholds, then its health report,
// kept with the record, and the groups of the plan that judge it.
void CheckHealth(TCheckRun& run) {
  const TestPlan& plan = run.Plan;
  // Both handlers are set even when no health group runs. They only record what arrives.
  run.Mpu.OnReceiveMixerMessage = [&run](TAldraneMPU&, const TMPUResponseMsg& m) {
    if (m.Opcode() == MPU_OP_MIXER_SETTINGS) run.Settings = m.MixerProperties();
  };
  run.Mpu.OnHealthInfo = [&run](TAldraneMPU&, const TMPUHealthInfo&) { ++run.HealthReports; };
  // The mixer settings and health report are only requested when at least one group that judges
  // them runs.
  const bool health = plan.Runs("power") || plan.Runs("environment") || plan.Runs("selftest") || plan.Runs("audioboard");
  if (!run.Going() || !health) return;
  run.Mpu.RequestMixerProperties();
  run.Mpu.RequestHealthStatus();
  const WaitResult r =
      run.Link.Wait([&run] { return run.Settings.has_value() && run.HealthReports > 0; }, TUnitLink::kAnswerTimeoutMs);
  if (!run.Waited(r, "health", "health report", "the mixer settings and the health report", TUnitLink::kAnswerTimeoutMs))
    return;
  const TMPUHealthInfo h = run.Mpu.HealthInfo();
  // The raw frame is kept in base64 with its SHA-256, so the record can be checked against what
  // the unit sent.
  run.Check.Record.Attachments.push_back(
      {"health report", "application/octet-stream", QString::fromLatin1(run.HealthFrame.toBase64()), "base64",
       QString::fromLatin1(QCryptographicHash::hash(run.HealthFrame, QCryptographicHash::Sha256).toHex())});
  run.Check.Record.Attachments.push_back({"health report.json", "application/json", HealthJson(h), {}, {}});
  if (plan.Runs("power")) CheckPower(run.Check, h);
  // Settings is known to be set here because the wait above only succeeds once it is.
  if (plan.Runs("environment")) CheckEnvironment(run.Check, h, *run.Settings);
  if (plan.Runs("selftest")) CheckSelfTest(run.Check, h);
  if (plan.Runs("audioboard")) CheckAudioBoard(run.Check, h);
}

// Meters arriving.
void CheckMeters(TCheckRun& run) {
  if (!run.Going() || !run.Plan.Runs("metering")) return;
  const int wanted = run.Plan.MeterBlocks;
  // A timeout is not an error here. It falls through and is judged as too few blocks, while
  // interrupted or lost ends the step as an error.
  const WaitResult r = run.Link.Wait([&run, wanted] { return run.Blocks >= wanted; }, run.Plan.MeterWindowMs);
  if (r == WaitResult::Interrupted || r == WaitResult::Lost) {
    run.Waited(r, "metering", "Meters arriving", "metering blocks", run.Plan.MeterWindowMs);
    return;
  }
  const int blocks = run.Blocks;
  const double seconds = run.MeterClock.isValid() ? run.MeterClock.elapsed() / 1000.0 : 0.0;
  // The clock starts at the first block, so n blocks span n - 1 intervals. For example, 11 blocks
  // in 1.0 s give 10.0 per second; one block gives 0.
  const double rate = blocks >= 2 && seconds > 0 ? (blocks - 1) / seconds : 0.0;
  CheckStep s;
  s.Group = "metering";
  s.Name = "Meters arriving";
  s.Number = blocks;
  s.Unit = "blocks";
  s.Value = QStringLiteral("%1 blocks (%2 per second)").arg(blocks).arg(rate, 0, 'f', 1);
  s.Low = wanted;
  s.Limits = QStringLiteral(">= %1 blocks within %2 s").arg(wanted).arg(run.Plan.MeterWindowMs / 1000.0);
  s.Result = blocks >= wanted ? Outcome::Pass : Outcome::Fail;
  run.Check.Add(std::move(s));
}

// Audio paths: with a signal on an input, a meter's level stays inside the
// window over the given number of blocks.
void CheckAudioPaths(TCheckRun& run) {
  if (!run.Going() || !run.Plan.Runs("audiopath")) return;
  // Each audio path gets a fresh set of blocks, collected only while its wait runs.
  for (const PlanAudioPath& step : run.Plan.AudioPath) {
    run.Levels.clear();
    run.Collect = true;
    // Allows 200 ms per block, but never less than the answer timeout. For example, 50 blocks
    // allow 10000 ms.
    const int ms = std::max(TUnitLink::kAnswerTimeoutMs, step.Blocks * 200);
    const WaitResult r = run.Link.Wait([&] { return static_cast<int>(run.Levels.size()) >= step.Blocks; }, ms);
    run.Collect = false;
    // A failed wait records an error and leaves the remaining audio paths unmeasured.
    if (!run.Waited(r, "audiopath", step.Name, QStringLiteral("%1 metering blocks").arg(step.Blocks), ms)) break;
    double low = 1e9, high = -1e9, sum = 0;
    for (const auto& block : run.Levels) {
      // Meter values are in half-decibel steps, so a raw -24 reads as -12.0 dB. step.Meter must
      // lie within 0..255 to index the block.
      const double db = block[static_cast<std::size_t>(step.Meter)] / 2.0;
      low = std::min(low, db);
      high = std::max(high, db);
      sum += db;
    }
    const double mean = sum / static_cast<double>(run.Levels.size());
    CheckStep s;
    s.Group = "audiopath";
    s.Name = step.Name;
    s.Number = mean;
    s.Unit = "dB";
    s.Low = step.LowDb;
    s.High = step.HighDb;
    s.Value = QStringLiteral("%1 dB (min %2, max %3 over %4 blocks)")
                  .arg(mean, 0, 'f', 1)
                  .arg(low, 0, 'f', 1)
                  .arg(high, 0, 'f', 1)
                  .arg(run.Levels.size());
    s.Limits = QStringLiteral("%1: every block within %2..%3 dB").arg(step.MeterName).arg(step.LowDb).arg(step.HighDb);
    // The pass rule uses the lowest and highest block, so every block must stay inside the window;
    // the mean is only reported.
    s.Result = low >= step.LowDb && high <= step.HighDb ? Outcome::Pass : Outcome::Fail;
    run.Check.Add(std::move(s));
  }
}

// A run that ended early says why: Ctrl-C, or the unit gone.
void CheckEnd(TCheckRun& run) {
  TCheck& check = run.Check;
  // An interrupt not yet recorded by any step becomes its own error step and marks the record
  // aborted.
  if (run.Link.Interrupted() && !check.Record.Aborted)
    check.Error("check", "interrupted", "Ctrl-C", "the check runs to its end", kExitInterrupted);
  else if (!check.Record.Aborted && run.Mpu.ConnectionStatus() != csOpened && check.ErrorCode == kExitOk)
    check.Error("check", "connection", "Connection to MPU lost", "the unit stays connected", kExitFailed);
}

// The steps after the handshake, in the order they run.
using CheckStepFn = void (*)(TCheckRun&);
// ReadIdentity must come before CheckIdentity, which reads its Tags. CheckEnd must be last to
// explain a run that stopped early. Every step returns at once once Going() is false.
constexpr CheckStepFn kCheckSteps[] = {
    ReadIdentity,  CheckIdentity, CheckFirmware,   CheckUsbSpeed,   CheckConsoles,
    CheckHealth,   CheckMeters,   CheckAudioPaths, CheckEnd,
};

}  // namespace

int RunCheck(TCommandContext& ctx) {
  // Everything that can be refused is refused before the unit is touched.
  std::optional<TestPlan> plan;
  // The plan and options are checked before anything is built or opened, so a refused command
  // never touches the unit and writes no record.
  if (const auto refused = LoadCheckPlan(ctx, plan)) return *refused;
  TCheck check(ctx, *plan);
  std::unique_ptr<TUnitLink> link = ctx.MakeLink();
  TCheckRun run(ctx, *plan, check, *link);
  // The steps only run after a good handshake, but Finish runs either way, so a unit that fails to
  // open still gets a written record and verdict.
  if (Handshake(run))
    for (const CheckStepFn step : kCheckSteps) step(run);
  return check.Finish();
}

}  // namespace mpu::cli
