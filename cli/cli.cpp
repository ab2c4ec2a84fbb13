// The command line: global options, the command table, help texts, option
// parsing, and what the commands share.
#include <QJsonDocument>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iomanip>

#include "cli/commands.h"
#include "cli/simulator_options.h"
#include "cli/unit_link.h"
#include "device/device_texts.h"
#include "protocol/formats.h"
#include "simulator/profile_file.h"

namespace mpu::cli {
namespace {

struct OptionSpec {
  const char* Name;   // long name without "--"
  char Short;         // 0 when none
  bool TakesValue;
  const char* Help;
};

struct CommandSpec {
  const char* Name;
  const char* Synopsis;
  const char* Summary;
  std::vector<OptionSpec> Options;
  std::size_t MinArgs;
  std::size_t MaxArgs;
  int (*Run)(TCommandContext&);
};

constexpr std::size_t kMany = 1000;

const std::vector<CommandSpec>& Commands() {
  static const std::vector<CommandSpec> commands = {
      {"list",
       "list",
       "The units found: vendor/product id, bus path, serial number, speed.",
       {},
       0,
       0,
       RunList},
      {"info",
       "info",
       "Handshake results, firmware versions, device information, configuration version, consoles.",
       {},
       0,
       0,
       RunInfo},
      {"health",
       "health [--watch] [--interval MS]",
       "Rails, temperatures, humidity and self-test results of the unit's health report.",
       {{"watch", 'w', false, "repeat until Ctrl-C"},
        {"interval", 0, true, "milliseconds between reports (1000)"}},
       0,
       0,
       RunHealth},
      {"meters",
       "meters [--count N]",
       "Metering blocks: live bars on a terminal, else one line per block (Ctrl-C ends).",
       {{"count", 'n', true, "stop after N blocks (0: until Ctrl-C)"}},
       0,
       0,
       RunMeters},
      {"send",
       "send OPCODE [BYTES...] [--expect OPCODE] [--timeout MS] [--revision N]",
       "Sends a raw command frame (payload = the bytes) and shows the answers decoded by opcode.",
       {{"expect", 'e', true, "wait for an answer with this opcode (time-out: exit code 6)"},
        {"timeout", 't', true, "milliseconds to wait for the answers (2000)"},
        {"revision", 'r', true, "frame revision (default: the opcode's)"}},
       1,
       1 + 508,
       RunSend},
      {"ab-read",
       "ab-read ADDR COUNT [--multi-ham]",
       "Reads COUNT (1..32) audio-board registers from ADDR.",
       {{"multi-ham", 0, false, "address several HAMs at once"}},
       2,
       2,
       RunABRead},
      {"ab-write",
       "ab-write ADDR VALUES... [--multi-ham]",
       "Writes up to 32 audio-board registers from ADDR.",
       {{"multi-ham", 0, false, "address several HAMs at once"}},
       2,
       33,
       RunABWrite},
      {"firmware",
       "firmware upload ID [-o FILE] [--strip-ff]\n"
       "  firmware download ID FILE --version A.B.C [--program] [--console N]",
       "Copies a firmware image from the unit to a file, or a file to the unit (and programs it).",
       {{"output", 'o', true,
         "file or folder of the uploaded image (default: the default name, .bin)"},
        {"strip-ff", 0, false, "remove trailing 0xFF bytes from the uploaded image"},
        {"version", 0, true, "version of the downloaded image, A.B.C"},
        {"program", 'p', false, "program the downloaded image into flash"},
        {"console", 'c', true, "console number 1..4 (firmware 65)"}},
       2,
       3,
       RunFirmware},
      {"tag",
       "tag read BOARD\n  tag write BOARD FIELD=VALUE...",
       "Reads or writes a board tag. BOARD: host, usb-audio, audio-board, mic58, "
       "console1..console4, or\n"
       "  an id with an optional device (\"64:1\"). FIELD: serial, revision, batch, manufacturer, "
       "quality,\n"
       "  time (YYYY-MM-DDTHH:MM:SS or \"now\"). Fields not given keep the unit's values.",
       {},
       2,
       2 + 6,
       RunTag},
      {"sim",
       "sim [FAULT...] [--at MS] [--watch MS]",
       "Opens the simulated unit, applies the faults and shows how the host reacts (needs "
       "--simulator).\n"
       "  FAULT: unplug[:for=MS], replug, silence[:for=MS], fail:op=OP[,sub=STEP,error=CODE], "
       "drop, repeat,\n"
       "  reorder, corrupt[:at=BYTE], delay:ms=MS (these four take op=OP|block and count=N), "
       "burst[:count=N],\n"
       "  expire-session, clear.",
       {{"at", 0, true, "milliseconds after the connection opened when the faults apply (0)"},
        {"watch", 'w', true, "milliseconds to watch the host (3000)"}},
       0,
       32,
       RunSim},
      {"check",
       "check [--expect-firmware ID[:DEV]=A.B.C ...] [--junit FILE] [--record FILE]",
       "Production check of one unit; exit code 0 only when every step passes.",
       {{"expect-firmware", 'f', true, "a firmware version the unit must report (repeatable)"},
        {"junit", 0, true, "write the result as JUnit XML"},
        {"record", 0, true, "write the test record as JSON"}},
       0,
       0,
       RunCheck},
  };
  return commands;
}

const CommandSpec* FindCommand(const std::string& name) {
  for (const CommandSpec& c : Commands())
    if (name == c.Name) return &c;
  return nullptr;
}

constexpr const char* kExitCodesText =
    "Exit codes:\n"
    "  0    success\n"
    "  1    the command failed (the unit refused or reported an error, a file error, no USB library)\n"
    "  2    usage error\n"
    "  3    no unit found\n"
    "  4    access to the unit denied (install the udev rule, see the message)\n"
    "  5    the unit is busy: another program holds it\n"
    "  6    time-out: the unit did not answer\n"
    "  7    check: a step failed\n"
    "  130  interrupted (Ctrl-C); a running transfer is aborted first\n";

void PrintHelp(std::ostream& out) {
  out << "Usage: aldrane-mpu-cli [--simulator[=NAME|FILE]] [--json] COMMAND [ARGS...]\n\n"
         "Production tests and engineering work on the MPU over USB, without a window.\n\n"
         "Global options:\n"
         "  --simulator[=NAME|FILE]  add the simulated MPU to the USB device list (after any real "
         "unit);\n"
         "               "
      << sim::ProfileHelpText().toStdString()
      << "\n"
         "  --list-profiles  the simulated units' profiles, one per line\n"
         "  --fault FAULT    a fault of the simulated unit from the start of the run (repeatable; "
         "see sim)\n"
         "  --scenario FILE  timed faults for the whole run: lines \"MS FAULT\", # comments\n"
         "  --json       machine-readable output: one JSON document per line on standard output\n"
         "  -h, --help   this text; COMMAND --help shows the command's options\n"
         "  --version    the program's version\n\n"
         "Commands:\n";
  for (const CommandSpec& c : Commands()) out << "  " << c.Synopsis << "\n      " << c.Summary << "\n";
  out << "\nNumbers may be decimal or hexadecimal (0x1F or $1F).\n\n" << kExitCodesText;
}

void PrintCommandHelp(std::ostream& out, const CommandSpec& c) {
  out << "Usage: aldrane-mpu-cli [--simulator[=NAME|FILE]] [--json] " << c.Synopsis << "\n\n"
      << c.Summary << "\n";
  if (!c.Options.empty()) {
    out << "\nOptions:\n";
    for (const OptionSpec& o : c.Options) {
      std::string name = std::string("--") + o.Name + (o.TakesValue ? " VALUE" : "");
      if (o.Short) name = std::string("-") + o.Short + ", " + name;
      out << "  " << std::left << std::setw(24) << name << o.Help << "\n";
    }
  }
  out << "\n" << kExitCodesText;
}

bool LooksLikeNumber(const std::string& s) {
  return s.size() >= 2 && s[0] == '-' && (std::isdigit(static_cast<unsigned char>(s[1])) || s[1] == '$');
}

}  // namespace

// ---------------------------------------------------------------------------

std::optional<std::string> TCommandContext::Value(const std::string& option) const {
  const auto it = Options.find(option);
  if (it == Options.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

std::vector<std::string> TCommandContext::Values(const std::string& option) const {
  const auto it = Options.find(option);
  return it == Options.end() ? std::vector<std::string>{} : it->second;
}

void TCommandContext::Line(const QString& text) const {
  Out() << text.toStdString() << '\n';
  Out().flush();
}

void TCommandContext::PrintJson(const QJsonObject& object) const {
  Out() << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() << '\n';
  Out().flush();
}

int TCommandContext::Fail(int code, const QString& message) const {
  Err() << "aldrane-mpu-cli: " << message.toStdString() << '\n';
  Err().flush();
  if (Json) {
    QJsonObject error{{"exit_code", code}, {"kind", ExitCodeName(code)}, {"message", message}};
    PrintJson(QJsonObject{{"command", QString::fromStdString(Command)}, {"error", error}});
  }
  return code;
}

int TCommandContext::Usage(const QString& message) const {
  const std::string command = Command.empty() ? std::string() : " " + Command;
  Err() << "aldrane-mpu-cli" << command << ": " << message.toStdString() << "\nTry 'aldrane-mpu-cli" << command
        << " --help'.\n";
  Err().flush();
  if (Json) {
    QJsonObject error{{"exit_code", kExitUsage}, {"kind", ExitCodeName(kExitUsage)}, {"message", message}};
    PrintJson(QJsonObject{{"command", QString::fromStdString(Command)}, {"error", error}});
  }
  return kExitUsage;
}

std::unique_ptr<TUnitLink> TCommandContext::OpenUnit(int& code) const {
  auto link = std::make_unique<TUnitLink>(Env.MakeDriver(Simulator), Env.Interrupted, Env.HandshakeTimeoutMs);
  if (link->Open()) {
    code = kExitOk;
    return link;
  }
  code = Fail(link->ErrorCode(), link->Error());
  return nullptr;
}

QString DeviceErrorTextOf(std::uint32_t code) {
  const QString text = DeviceErrorText(code, 1);
  return text.isEmpty() ? QStringLiteral("error 0x%1").arg(code, 8, 16, QChar(u'0')) : text;
}

const char* ExitCodeName(int code) {
  switch (code) {
    case kExitOk: return "ok";
    case kExitFailed: return "failed";
    case kExitUsage: return "usage";
    case kExitNoUnit: return "no-unit";
    case kExitAccessDenied: return "access-denied";
    case kExitBusy: return "busy";
    case kExitTimeout: return "timeout";
    case kExitCheckFailed: return "check-failed";
    case kExitInterrupted: return "interrupted";
    default: return "error";
  }
}

// ---------------------------------------------------------------------------

TProgressBar::TProgressBar(const TCommandContext& ctx, QString label) : Ctx(ctx), FLabel(std::move(label)) {}

TProgressBar::~TProgressBar() { Finish(); }

void TProgressBar::SetLabel(QString label) {
  Finish();
  FLabel = std::move(label);
}

void TProgressBar::Update(std::uint32_t done, std::uint32_t total) {
  if (Ctx.Env.OnProgress) Ctx.Env.OnProgress(done, total);
  if (!Ctx.Env.ErrIsTerminal) return;
  FDone = done;
  FTotal = total;
  // At most ten redraws a second; Finish draws the last state.
  FPending = true;
  if (FDrawn && FLastDraw.elapsed() < 100 && done < total) return;
  Draw();
}

void TProgressBar::Draw() {
  const std::uint32_t done = FDone, total = FTotal;
  FPending = false;
  FLastDraw.start();
  FDrawn = true;
  constexpr int kWidth = 40;
  const double part = total > 0 ? std::min(1.0, static_cast<double>(done) / total) : 0.0;
  const int filled = static_cast<int>(part * kWidth);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kWidth - filled), '.');
  char tail[64];
  std::snprintf(tail, sizeof tail, "] %3.0f%%  %u/%u blocks", part * 100.0, done, total);
  Ctx.Err() << '\r' << FLabel.toStdString() << " [" << bar << tail << "\x1b[K";
  Ctx.Err().flush();
}

void TProgressBar::Finish() {
  if (FPending) Draw();
  if (!FDrawn) return;
  FDrawn = false;
  Ctx.Err() << '\n';
  Ctx.Err().flush();
}

std::optional<long long> ParseNumber(const std::string& text, long long min, long long max) {
  // 32-bit hexadecimal values wrap to negative numbers; read those as the
  // unsigned value they spell.
  const std::optional<std::int32_t> v = ParseInteger(text);
  if (!v) return std::nullopt;
  long long value = *v;
  const bool hex = text.find_first_of("$xX") != std::string::npos;
  if (hex && value < 0 && text.find('-') == std::string::npos) value += 0x100000000LL;
  if (value < min || value > max) return std::nullopt;
  return value;
}

bool ParseVersion(const std::string& text, unsigned& major, unsigned& minor, unsigned& build) {
  const QStringList parts = QString::fromStdString(text).split('.');
  if (parts.size() != 3) return false;
  const unsigned limits[3] = {255, 255, 65535};
  unsigned values[3] = {};
  for (int i = 0; i < 3; ++i) {
    bool ok = false;
    const uint v = parts[i].toUInt(&ok, 10);
    if (!ok || parts[i].isEmpty() || v > limits[i]) return false;
    values[i] = v;
  }
  major = values[0];
  minor = values[1];
  build = values[2];
  return true;
}

// ---------------------------------------------------------------------------

int RunCli(const QStringList& arguments, CliEnvironment& env) {
  TCommandContext ctx{env, {}, false, false, {}, {}};
  TSimulatorOptions simulator;
  const CommandSpec* command = nullptr;
  bool help = false;
  bool endOfOptions = false;

  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const std::string arg = arguments[i].toStdString();
    if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-" || LooksLikeNumber(arg)) {
      if (!command) {
        command = FindCommand(arg);
        if (arg == "help") {
          help = true;
          continue;
        }
        if (!command) return ctx.Usage(QStringLiteral("unknown command '%1'").arg(arguments[i]));
        ctx.Command = arg;
      } else {
        ctx.Positional.push_back(arg);
      }
      continue;
    }
    if (arg == "--") {
      endOfOptions = true;
      continue;
    }
    // Global options. The simulated unit: its profile, its faults.
    if (arg == "--simulator" || arg.rfind("--simulator=", 0) == 0) {
      ctx.Simulator = simulator.Simulator = true;
      if (arg.size() > 11) simulator.Profile = arg.substr(12);
      continue;
    }
    if (arg == "--list-profiles") {
      for (const QString& line : sim::ProfileLines()) *env.Out << line.toStdString() << '\n';
      return kExitOk;
    }
    if (arg == "--scenario" || arg == "--fault") {
      if (i + 1 >= arguments.size())
        return ctx.Usage(QStringLiteral("option '%1' needs a value").arg(arguments[i]));
      const std::string value = arguments[++i].toStdString();
      if (arg == "--scenario")
        simulator.ScenarioFile = value;
      else
        simulator.Faults.push_back(value);
      continue;
    }
    if (arg == "--json") {
      ctx.Json = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      help = true;
      continue;
    }
    if (arg == "--version" && !command) {
      *env.Out << "aldrane-mpu-cli " << env.Version.toStdString() << '\n';
      return kExitOk;
    }
    // The command's options: --name, --name=value, --name value, -x value.
    const OptionSpec* spec = nullptr;
    std::optional<std::string> value;
    if (command) {
      if (arg.rfind("--", 0) == 0) {
        std::string name = arg.substr(2);
        const auto eq = name.find('=');
        if (eq != std::string::npos) {
          value = name.substr(eq + 1);
          name.resize(eq);
        }
        for (const OptionSpec& o : command->Options)
          if (name == o.Name) spec = &o;
      } else if (arg.size() == 2) {
        for (const OptionSpec& o : command->Options)
          if (o.Short && arg[1] == o.Short) spec = &o;
      }
    }
    if (!spec) return ctx.Usage(QStringLiteral("unknown option '%1'").arg(arguments[i]));
    if (spec->TakesValue && !value) {
      if (i + 1 >= arguments.size()) return ctx.Usage(QStringLiteral("option '%1' needs a value").arg(arguments[i]));
      value = arguments[++i].toStdString();
    } else if (!spec->TakesValue && value) {
      return ctx.Usage(QStringLiteral("option '--%1' takes no value").arg(spec->Name));
    }
    ctx.Options[spec->Name].push_back(value.value_or(std::string()));
  }

  if (help) {
    if (command) PrintCommandHelp(*env.Out, *command);
    else PrintHelp(*env.Out);
    return kExitOk;
  }
  if (!command) {
    PrintHelp(*env.Err);
    return ctx.Usage("no command given");
  }
  if (ctx.Positional.size() < command->MinArgs) return ctx.Usage("missing arguments");
  if (ctx.Positional.size() > command->MaxArgs) return ctx.Usage("too many arguments");
  // Every driver of this run is the one simulated unit of the chosen profile.
  TSimulatorRun simulatorRun;
  if ((simulator.ScenarioFile || !simulator.Faults.empty()) && !simulator.Simulator)
    return ctx.Usage("--fault and --scenario act on the simulated unit: add --simulator");
  if (simulator.Simulator) {
    QString error;
    if (!simulatorRun.Prepare(simulator, error)) return ctx.Usage(error);
    simulatorRun.Install(env);
  }
  env.Interrupted->store(false);
  return command->Run(ctx);
}

}  // namespace mpu::cli
