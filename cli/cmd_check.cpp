// check: the production check of one unit.
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include "cli/board_tags.h"
#include "cli/check_report.h"
#include "cli/commands.h"
#include "cli/health_view.h"
#include "cli/unit_link.h"
#include "protocol/formats.h"
#include "protocol/health_items.h"
#include "protocol/id_tables.h"
#include "protocol/mixer_records.h"

namespace mpu::cli {
namespace {

using Outcome = CheckStep::Outcome;

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

struct ExpectedFirmware {
  std::uint8_t Id = 0;
  std::uint8_t Device = 0;
  unsigned Major = 0, Minor = 0, Build = 0;
};

// "ID[:DEV]=A.B.C"
std::optional<ExpectedFirmware> ParseExpectation(const std::string& text) {
  const auto eq = text.find('=');
  if (eq == std::string::npos) return std::nullopt;
  const std::string ids = text.substr(0, eq);
  const auto colon = ids.find(':');
  ExpectedFirmware e;
  const auto id = ParseNumber(ids.substr(0, colon), 1, 255);
  if (!id) return std::nullopt;
  e.Id = static_cast<std::uint8_t>(*id);
  if (colon != std::string::npos) {
    const auto dev = ParseNumber(ids.substr(colon + 1), 0, 255);
    if (!dev) return std::nullopt;
    e.Device = static_cast<std::uint8_t>(*dev);
  }
  if (!ParseVersion(text.substr(eq + 1), e.Major, e.Minor, e.Build)) return std::nullopt;
  return e;
}

// Supply voltages are judged at +/- 5 % of their nominal value.
constexpr double kVoltageTolerance = 0.05;

class TCheck {
 public:
  TCheck(TCommandContext& ctx) : Ctx(ctx) {
    Record.ToolVersion = ctx.Env.Version;
    Record.Started = QDateTime::currentDateTime();
    StepClock.start();
  }

  // Adds a step and prints its line.
  CheckStep& Add(CheckStep step) {
    step.Seconds = StepClock.restart() / 1000.0;
    Record.Steps.push_back(std::move(step));
    if (!Ctx.Json) Ctx.Line(StepLine(Record.Steps.back()));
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

  // A number against inclusive limits (either may be absent).
  void Number(const QString& group, const QString& name, double value, const QString& unit, int decimals,
              std::optional<double> low, std::optional<double> high) {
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
    s.Result = (!low || value >= *low) && (!high || value <= *high) ? Outcome::Pass : Outcome::Fail;
    Add(std::move(s));
  }

  void Voltage(const QString& name, int millivolts, double nominal) {
    Number("power", name, millivolts / 1000.0, "V", 3, nominal * (1 - kVoltageTolerance),
           nominal * (1 + kVoltageTolerance));
  }

  int Finish(int failCode) {
    Record.Finished = QDateTime::currentDateTime();
    const bool passed = Record.Passed();
    int code = passed ? kExitOk : failCode;
    if (!WriteReports()) code = kExitFailed;
    if (Ctx.Json) {
      QJsonObject o = RecordJson(Record);
      o.insert("command", "check");
      Ctx.PrintJson(o);
    } else {
      QStringList failed;
      for (const CheckStep& s : Record.Steps)
        if (s.Result == Outcome::Fail) failed << s.Name;
      Ctx.Line(passed ? QStringLiteral("check PASSED: %1 steps").arg(Record.Steps.size())
                      : QStringLiteral("check FAILED: %1 of %2 steps: %3")
                            .arg(failed.size())
                            .arg(Record.Steps.size())
                            .arg(failed.join(", ")));
    }
    return code;
  }

  CheckRecord Record;

 private:
  bool Write(const std::string& path, const QByteArray& bytes) {
    // Written whole or not at all, as the firmware images are.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
      Ctx.Fail(kExitFailed, QStringLiteral("File write error: %1\n\"%2\"").arg(file.errorString(), QString::fromStdString(path)));
      return false;
    }
    return true;
  }

  bool WriteReports() {
    bool ok = true;
    if (const auto path = Ctx.Value("record"))
      ok = Write(*path, QJsonDocument(RecordJson(Record)).toJson(QJsonDocument::Indented)) && ok;
    if (const auto path = Ctx.Value("junit")) ok = Write(*path, RecordJUnit(Record)) && ok;
    return ok;
  }

  TCommandContext& Ctx;
  QElapsedTimer StepClock;
};

}  // namespace

int RunCheck(TCommandContext& ctx) {
  std::vector<ExpectedFirmware> expected;
  for (const std::string& e : ctx.Values("expect-firmware")) {
    const auto parsed = ParseExpectation(e);
    if (!parsed) return ctx.Usage(QStringLiteral("--expect-firmware takes ID[:DEV]=A.B.C, not '%1'").arg(QString::fromStdString(e)));
    expected.push_back(*parsed);
  }

  TCheck check(ctx);
  // 1. The unit answers the handshake.
  TUnitLink link(ctx.Env.MakeDriver(ctx.Simulator), ctx.Env.Interrupted, ctx.Env.HandshakeTimeoutMs);
  if (!link.Open()) {
    check.Text("handshake", "handshake", link.Error().section('\n', 0, 0),
               "firmware-information answer with a valid signature", false);
    if (link.ErrorCode() == kExitInterrupted) return check.Finish(kExitInterrupted);
    ctx.Err() << "aldrane-mpu-cli: " << link.Error().toStdString() << '\n';
    return check.Finish(link.HostFirmwareRefused() ? kExitCheckFailed : link.ErrorCode());
  }
  TAldraneMPU& mpu = link.MPU();
  int blocks = 0;
  QElapsedTimer meterClock;
  mpu.OnMeteringData = [&](TAldraneMPU&, std::span<const std::int8_t, 256>, int size) {
    if (size <= 0) return;
    if (blocks++ == 0) meterClock.start();
  };
  check.Text("handshake", "handshake",
             QStringLiteral("control %1 B, data %2 B").arg(mpu.ControlPacketSize()).arg(mpu.DataPacketSize()),
             "firmware-information answer with a valid signature", true);

  // Everything after a failed wait is judged as far as it came.
  int interrupted = kExitOk;
  auto waited = [&](WaitResult r, const QString& group, const QString& name, const QString& what) {
    if (r == WaitResult::Done) return true;
    QString message;
    if (link.WaitFailure(r, what, message) == kExitInterrupted) interrupted = kExitInterrupted;
    check.Text(group, name, message, what + " within " + QString::number(TUnitLink::kAnswerTimeoutMs) + " ms", false);
    return false;
  };

  // 2. Identity: the board tags and the firmware versions.
  QJsonArray tags;
  QString serial, board;
  for (const BoardRef ref : {BoardRef{0, 0}, BoardRef{16, 0}, BoardRef{32, 0}}) {
    int code = kExitOk;
    QString message;
    const auto tag = ReadBoardTag(link, ref, code, message);
    if (!tag) {
      if (code == kExitInterrupted) interrupted = code;
      break;
    }
    tags.append(TagJson(*tag));
    if (ref.BoardId == 0) {
      serial = TagField(tag->SerialNo);
      board = Q(BoardName(0)) + (TagField(tag->Revision).isEmpty() ? QString() : " rev " + TagField(tag->Revision));
    }
  }
  QJsonArray firmware;
  for (std::uint32_t i = 0; i < mpu.FirmwareCount(); ++i) {
    const TMPUFirmwareInfo f = mpu.FirmwareInfo(i);
    const FirmwareKind* kind = FindFirmwareKind(f.FirmwareId);
    firmware.append(QJsonObject{{"id", f.FirmwareId},
                                {"device", f.DeviceId},
                                {"name", kind ? Q(kind->Name) : QStringLiteral("Unknown firmware")},
                                {"version", QString::fromStdString(FormatFirmwareVersion(f))}});
  }
  check.Record.Serial = serial;
  check.Record.Board = board;
  check.Record.Unit = QJsonObject{{"serial", serial},
                                  {"board", board},
                                  {"usb_serial", mpu.DeviceSN()},
                                  {"board_tags", tags},
                                  {"firmware", firmware}};
  if (interrupted == kExitOk)
    check.Text("identity", "serial number", serial.isEmpty() ? QStringLiteral("(none)") : serial,
               "host board tag carries a serial number", !serial.isEmpty());

  // 3. Expected firmware versions.
  for (const ExpectedFirmware& e : expected) {
    const FirmwareKind* kind = FindFirmwareKind(e.Id);
    QString name = QStringLiteral("firmware %1 %2").arg(e.Id).arg(kind ? Q(kind->Name) : QString());
    if (e.Id == static_cast<std::uint8_t>(FirmwareId::Console) || e.Device != 0)
      name += QStringLiteral(" (device %1)").arg(e.Device);
    TMPUFirmwareInfo info;
    const bool reported = mpu.GetFirmwareInfo(e.Id, e.Device, info);
    const bool same = reported && info.VersionMajor == e.Major && info.VersionMinor == e.Minor &&
                      info.VersionBuild == e.Build;
    check.Text("firmware", name.trimmed(),
               reported ? QString::fromStdString(FormatFirmwareVersion(info)) : QStringLiteral("not reported"),
               QString::fromStdString(FormatFirmwareVersion(e.Major, e.Minor, e.Build)), same);
  }

  // 4. The unit's temperature and humidity thresholds, then its health.
  std::optional<TMPUMixerSettingsMessage> settings;
  mpu.OnReceiveMixerMessage = [&](TAldraneMPU&, const TMPUResponseMsg& m) {
    if (m.Opcode() == MPU_OP_MIXER_SETTINGS) settings = m.MixerProperties();
  };
  int reports = 0;
  mpu.OnHealthInfo = [&](TAldraneMPU&, const TMPUHealthInfo&) { ++reports; };
  if (interrupted == kExitOk) {
    mpu.RequestMixerProperties();
    mpu.RequestHealthStatus();
    if (waited(link.Wait([&] { return settings.has_value() && reports > 0; }, TUnitLink::kAnswerTimeoutMs),
               "health", "health report", "the mixer settings and the health report")) {
      const TMPUHealthInfo h = mpu.HealthInfo();
      // Power supplies: every rail switched on and good, both outputs good.
      for (std::size_t n = 0; n < h.PSU_Info.size(); ++n) {
        const TMPUPowerSupplyInfo& s = h.PSU_Info[n];
        if (!s.Present()) continue;
        const QString psu = Q(kSupplyNames[n]);
        for (std::size_t r = 0; r < kSupplyRails.size(); ++r) {
          const QString state = RailState(s, r);
          check.Text("power", psu + " " + Q(kSupplyRails[r].Caption), state, "on, good", state == "on, good");
        }
        for (const SupplyOutputItem& o : kSupplyOutputs) {
          const bool good = (s.RailHealth & o.GoodBit) != 0;
          check.Text("power", psu + " " + Q(o.Caption) + " output", good ? "good" : "FAILED", "good", good);
        }
      }
      check.Voltage("Host +12V In", h.Host_VDD120, 12.0);
      check.Voltage("Host +5V Supply", h.Host_VDD50, 5.0);
      check.Voltage("Host +3V3 Supply", h.Host_VDD33, 3.3);
      if (h.XMOS_ModId != 0) {
        check.Voltage("USB audio +1V8 Supply", h.XMOS_VDD18, 1.8);
        check.Voltage("USB audio +1V Supply", h.XMOS_VDD10, 1.0);
      }
      check.Text("power", "GPIO Supply", Q(SupplyStateText(h.Host_GPIO_Ok)), "On", h.Host_GPIO_Ok == 1);
      check.Text("power", "Console 1 Supply", Q(SupplyStateText(h.FCS1_Pwr_Status)), "not Fault", h.FCS1_Pwr_Status != 2);
      check.Text("power", "Console 2 Supply", Q(SupplyStateText(h.FCS2_Pwr_Status)), "not Fault", h.FCS2_Pwr_Status != 2);

      // Temperatures and humidity below the unit's warning thresholds, and
      // the unit's own verdicts no worse than ELEVATED.
      const double tempLimit = settings->TempWarning / 10.0;
      const double humLimit = settings->HumWarning / 10.0;
      check.Number("environment", "Host temperature", h.Host_Temp / 10.0, "°C", 1, std::nullopt, tempLimit);
      for (std::size_t n = 0; n < h.PSU_Info.size(); ++n) {
        const TMPUPowerSupplyInfo& s = h.PSU_Info[n];
        if (!s.Present() || !s.HasEnvironment()) continue;
        check.Number("environment", Q(kSupplyNames[n]) + " temperature", s.Temperature / 10.0, "°C", 1, std::nullopt,
                     tempLimit);
        check.Number("environment", Q(kSupplyNames[n]) + " humidity", s.Humidity / 10.0, "%", 1, std::nullopt,
                     humLimit);
      }
      check.Text("environment", "Temperature status", Q(EnvStatusText(h.TemperatureStatus)), "GOOD or ELEVATED",
                 h.TemperatureStatus <= 1);
      check.Text("environment", "Humidity status", Q(EnvStatusText(h.HumidityStatus)), "GOOD or ELEVATED",
                 h.HumidityStatus <= 1);

      // Self tests.
      for (std::size_t bit = 0; bit < kSelfTestCaptions.size(); ++bit) {
        const bool failed = (h.Host_TestFailures >> bit & 1u) != 0;
        if (static_cast<int>(bit) == kSelfTestNotFitted) {
          CheckStep s;
          s.Group = "selftest";
          s.Name = "Self test " + Q(kSelfTestCaptions[bit]);
          s.Value = failed ? "failed" : "passed";
          s.Limits = "not fitted on current boards";
          s.Result = Outcome::Skipped;
          check.Add(std::move(s));
          continue;
        }
        check.Text("selftest", "Self test " + Q(kSelfTestCaptions[bit]), failed ? "FAILED" : "passed", "passed", !failed);
      }

      // The audio board: present, running, its supplies good.
      check.Text("audioboard", "Audio board present", h.AB_Present ? "present" : "not present", "present",
                 h.AB_Present != 0);
      if (h.AB_Present != 0) {
        check.Text("audioboard", "Audio board status", Q(AudioBoardRunStatusText(h.AB_RunStatus)), "running",
                   h.AB_RunStatus == kAudioBoardRunning);
        if (h.AB_RunStatus == kAudioBoardRunning)
          for (const AudioBoardSupplyItem& item : kAudioBoardSupplies) {
            if (!item.GoodWhenSet) continue;  // links are fitted to order, not a health matter
            const bool good = AudioBoardSupplyGood(item, h.AB_PSUStatus);
            check.Text("audioboard", "Audio board " + Q(item.Caption), good ? "good" : "FAILED", "good", good);
          }
      }
    }
  }

  // 5. Meters arriving.
  if (interrupted == kExitOk) {
    constexpr int kBlocks = 5;
    const WaitResult r = link.Wait([&] { return blocks >= kBlocks; }, TUnitLink::kAnswerTimeoutMs);
    if (r == WaitResult::Interrupted) {
      interrupted = kExitInterrupted;
    } else {
      const double seconds = meterClock.isValid() ? meterClock.elapsed() / 1000.0 : 0.0;
      const double rate = blocks >= 2 && seconds > 0 ? (blocks - 1) / seconds : 0.0;
      CheckStep s;
      s.Group = "metering";
      s.Name = "Meters arriving";
      s.Number = blocks;
      s.Unit = "blocks";
      s.Value = QStringLiteral("%1 blocks (%2 per second)").arg(blocks).arg(rate, 0, 'f', 1);
      s.Low = kBlocks;
      s.Limits = QStringLiteral(">= %1 blocks within %2 s").arg(kBlocks).arg(TUnitLink::kAnswerTimeoutMs / 1000);
      s.Result = blocks >= kBlocks ? Outcome::Pass : Outcome::Fail;
      check.Add(std::move(s));
    }
  }
  if (interrupted != kExitOk) {
    check.Text("check", "interrupted", "Ctrl-C", "the check runs to its end", false);
    return check.Finish(kExitInterrupted);
  }
  return check.Finish(kExitCheckFailed);
}

}  // namespace mpu::cli
