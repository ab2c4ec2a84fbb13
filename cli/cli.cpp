// The command line: global options, the command table, help texts, option
// parsing, and what the commands share.
#include <QDateTime>
#include <QJsonDocument>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iomanip>

#include "cli/cmd_records.h"
#include "cli/commands.h"
#include "cli/simulator_options.h"
#include "cli/trace_recorder.h"
#include "cli/unit_link.h"
#include "device/device_texts.h"
#include "simulator/profile_file.h"
#include "protocol/formats.h"

namespace mpu::cli {
namespace {

// Describes one option for both the parser (FindOption, ReadArguments) and the help text
// (OptionLabel).
struct OptionSpec {
  const char* Name;   // long name without "--"
  char Short;         // 0 when none
  // A value option takes its value after '=' or as the next argument.
  bool TakesValue;
  const char* Help;
  // The value's name in the help ("FILE"); for an option without a value,
  // what may follow it ("[=NAME|FILE]").
  const char* ValueName = nullptr;
};

// One command: its help texts, its own options, the bounds on its positional words and the
// function that runs it.
struct CommandSpec {
  const char* Name;
  const char* Synopsis;
  const char* Summary;
  std::vector<OptionSpec> Options;
  // MinArgs and MaxArgs count every positional word after the command, sub-command words such as
  // upload or read included. Configure checks them.
  std::size_t MinArgs;
  std::size_t MaxArgs;
  int (*Run)(TCommandContext&);
};

// A bound on positional words that works as no practical limit.
constexpr std::size_t kMany = 1000;

const std::vector<CommandSpec>& Commands() {
  // Built once on first use. FindCommand, both help printers and CommandTable read this one table.
  // Example bounds: send takes the opcode plus up to 508 byte words; tag takes the action and the
  // board plus up to six FIELD=VALUE words.
  static const std::vector<CommandSpec> commands = {
      {"list", "list", "The units found: vendor/product id, bus path, serial number, speed.", {}, 0, 0, RunList},
      {"info", "info",
       "Handshake results, firmware versions, device information, configuration version, consoles.", {}, 0, 0,
       RunInfo},
      {"health", "health [--watch] [--interval MS] [--duration S] [--output FILE] [--format F]",
       "Rails, temperatures, humidity and self-test results of the unit's health report.",
       {{"watch", 'w', false, "repeat until Ctrl-C or the duration; a min/max/mean summary at the end"},
        {"interval", 0, true, "milliseconds between reports (1000)"},
        {"duration", 'd', true, "with --watch: stop after S seconds"},
        {"output", 'o', true, "with --watch: also write every report's values to FILE"},
        {"format", 0, true, "of --output: csv, tsv or json-lines (csv)"}},
       0, 0, RunHealth},
      {"meters", "meters [--count N] [--duration S] [--meter NAME...] [--output FILE] [--format F]",
       "Metering blocks: live bars on a terminal, else one timestamped line per block; a min/max/mean\n"
       "  summary at the end. Ctrl-C ends it (exit code 0 without --count or --duration, else 130).",
       {{"count", 'n', true, "stop after N blocks (0: until Ctrl-C)"},
        {"duration", 'd', true, "stop after S seconds"},
        {"meter", 'm', true, "only this meter (repeatable; names as in the header, e.g. \"PGM1 L\")"},
        {"output", 'o', true, "also write every block to FILE"},
        {"format", 0, true, "of --output: csv, tsv or json-lines (csv)"}},
       0, 0, RunMeters},
      {"send", "send OPCODE [BYTES...] [--expect OPCODE] [--timeout MS] [--revision N]",
       "Sends a raw command frame (payload = the bytes) and shows the answers decoded by opcode.",
       {{"expect", 'e', true, "wait for an answer with this opcode (time-out: exit code 6)"},
        {"timeout", 't', true, "milliseconds to wait for the answers (2000)"},
        {"revision", 'r', true, "frame revision (default: the opcode's)"}},
       1, 1 + 508, RunSend},
      {"ab-read", "ab-read ADDR COUNT [--multi-ham]", "Reads COUNT (1..32) audio-board registers from ADDR.",
       {{"multi-ham", 0, false, "address several HAMs at once"}}, 2, 2, RunABRead},
      {"ab-write", "ab-write ADDR VALUES... [--multi-ham]", "Writes up to 32 audio-board registers from ADDR.",
       {{"multi-ham", 0, false, "address several HAMs at once"}}, 2, 33, RunABWrite},
      {"firmware",
       "firmware upload ID [-o FILE] [--strip-ff]\n"
       "  firmware download ID FILE --version A.B.C [--program [--verify]] [--console N] [--store URL]",
       "Copies a firmware image from the unit to a file, or a file to the unit (and programs it).",
       {{"output", 'o', true, "file or folder of the uploaded image (default: the default name, .bin)"},
        {"strip-ff", 0, false, "remove trailing 0xFF bytes from the uploaded image"},
        {"version", 0, true, "version of the downloaded image, A.B.C"},
        {"program", 'p', false, "program the downloaded image into flash; the version the unit reports must match"},
        {"verify", 0, false, "with --program: read the image back and compare its SHA-256 with the file's"},
        {"console", 'c', true, "console number 1..4 (firmware 65)"},
        {"store", 0, true, "download: keep a record of it in a records store (see records)"}},
       2, 3, RunFirmware},
      {"tag", "tag read BOARD\n  tag write BOARD FIELD=VALUE...",
       "Reads or writes a board tag. BOARD: host, usb-audio, audio-board, mic58, console1..console4, or\n"
       "  an id with an optional device (\"48:1\"; for board 64 the console: \"64:1\" is console1).\n"
       "  FIELD: serial, revision, batch, manufacturer, quality,\n"
       "  time (YYYY-MM-DDTHH:MM:SS or \"now\"). Fields not given keep the unit's values.",
       {}, 2, 2 + 6, RunTag},
      {"decode", "decode FILE [--filter TERM ...]",
       "Prints the unit's packets of a capture file (pcapng or pcap: --trace's, or usbmon's) decoded.\n"
       "  TERM: dir=in|out, ep=0x81[,0x82], op=0x20 or op=0x20-0x2F or op=MPU_OP_HEALTH_INFO,\n"
       "  text=WORD, metering=no. A damaged file: the packets before the damage, exit code 1.",
       {{"filter", 'f', true, "show only the packets that match (repeatable; all must match)"}}, 1, 1, RunDecode},
      {"stats", "stats FILE",
       "Figures of a capture file's traffic: per opcode and direction the count, rate, bytes, answer\n"
       "  times (p50, p99, max), error answers and time-outs; metering block rate and jitter; each\n"
       "  pipe's load against USB 2.0 high-speed. A damaged file: the packets before the damage, exit code 1.",
       {}, 1, 1, RunStats},
      {"plot", "plot FILE --field NAME ... -o OUT.svg|OUT.png [--from S] [--to S] [--width N] [--height N]",
       "Draws values over time from a capture file (NAME: MPU_OP_HEALTH_INFO.Host_Temp,\n"
       "  MPU_OP_INSRC_FADER[SourceID=1].Value, \"METERING.PGM1 L\", out:... for the host's frames) or from\n"
       "  the columns of a CSV file (a time column, then one column per value) as SVG or PNG.",
       {{"field", 'F', true, "a value to draw (repeatable)"},
        {"output", 'o', true, "the picture: a file ending in .svg or .png"},
        {"from", 0, true, "seconds after the first value where the graph starts"},
        {"to", 0, true, "seconds after the first value where the graph ends"},
        {"width", 0, true, "pixels, 200..4000 (1200)"},
        {"height", 0, true, "pixels, 120..4000 (600)"},
        {"title", 0, true, "the graph's title (default: the file's name and the first value's time)"}},
       1, 1, RunPlot},
      {"sim", "sim [FAULT...] [--at MS] [--watch MS]",
       "Opens the simulated unit, applies the faults and shows how the host reacts (needs --simulator).\n"
       "  FAULT: unplug[:for=MS], replug, silence[:for=MS], fail:op=OP[,sub=STEP,error=CODE], drop, repeat,\n"
       "  reorder, corrupt[:at=BYTE], delay:ms=MS (these four take op=OP|block and count=N), burst[:count=N],\n"
       "  expire-session, clear.",
       {{"at", 0, true, "milliseconds after the connection opened when the faults apply (0)"},
        {"watch", 'w', true, "milliseconds to watch the host (3000)"}},
       0, 32, RunSim},
      {"snapshot",
       "snapshot save FILE [--timeout MS]\n"
       "  snapshot diff FILE [FILE2] [--family F ...]\n"
       "  snapshot apply FILE [--dry-run] [--yes] [--undo-file FILE] [--store URL]",
       "Every setting the unit reports, saved to a JSON file; a file compared with the unit, or two\n"
       "  files (exit code 0 when equal, 7 when not, 6 when the unit did not answer every family); a\n"
       "  file applied to the unit: only what differs is sent, the unit's state is saved first (the undo)\n"
       "  and read again after. A file of another unit type, an older or incomplete one needs --yes.",
       {{"family", 'f', true, "diff: only this family (repeatable): inputs outputs buses monitors presets talkback gpio mixer consoles strips"},
        {"dry-run", 'n', false, "apply: show what would be sent and skipped; send nothing"},
        {"yes", 'y', false, "apply: go ahead although the file asks for a look first (the warnings say why)"},
        {"undo-file", 0, true, "apply: where the unit's state before goes (default snapshot-undo-DATE-TIME.json)"},
        {"timeout", 't', true, "milliseconds the unit may take to answer (3000)"},
        {"store", 0, true, "apply: keep a record of it in a records store (see records)"}},
       2, 3, RunSnapshot},
      {"check",
       "check [--plan FILE] [--expect-firmware ID[:N]=A.B.C ...] [--junit FILE] [--record FILE]\n"
       "      [--operator NAME] [--dut-serial S] [--station ID] [--store URL]",
       "Production check of one unit against a test plan; exit code 0 only when every step passes.\n"
       "  ID:N is console N (1..4) for the console firmware 65, else the device id.",
       {{"plan", 'P', true, "the test plan (JSON); default: the built-in plan"},
        {"expect-firmware", 'f', true, "a firmware version the unit must report (repeatable)"},
        {"junit", 0, true, "write the result as JUnit XML"},
        {"record", 0, true, "write the test record as JSON"},
        {"operator", 0, true, "who runs the check (into the record)"},
        {"dut-serial", 0, true, "the unit's scanned serial number: must equal the unit's own"},
        {"station", 0, true, "the station's id in the record (default: the host name)"},
        {"store", 0, true, "also keep the record in a records store (see records)"}},
       0, 0, RunCheck},
      {"records",
       "records yield [--by station|plan|day] [--since T]\n"
       "  records pareto [--since T]\n"
       "  records unit SERIAL\n"
       "  records export [--since T] [-o FILE]\n"
       "  records report [--since T] -o FILE.html\n"
       "  records flush\n"
       "  records add FILE...\n"
       "  records migrate [--writer ROLE] [--reader ROLE]",
       "The records store of check, firmware download and snapshot apply (--store URL; default: the\n"
       "  station's own, sqlite:$XDG_STATE_HOME/aldrane-mpu-cli/records.sqlite): first-pass and final\n"
       "  yield of the checks, the failing steps by count, every run of a unit, the records as JSON\n"
       "  lines, an HTML report; flush sends the records that wait in the spool, add stores record\n"
       "  files, migrate brings a store's schema forward and gives PostgreSQL roles their access.\n"
       "  T: 2026-12-13T08:00:00+01:00, 2026-12-13 (local midnight) or an age: 90m, 12h, 7d, 4w.",
       {{"store", 0, true, "sqlite:PATH or postgresql://[USER@]HOST[:PORT]/DB (passwords: ~/.pgpass)"},
        {"by", 0, true, "yield: per station, plan or day"},
        {"since", 0, true, "only the runs started at T or later"},
        {"output", 'o', true, "export, report: the file to write"},
        {"writer", 0, true, "migrate: the PostgreSQL role that adds records (insert only)"},
        {"reader", 0, true, "migrate: the PostgreSQL role that queries them (select only)"}},
       1, kMany, RunRecords},
  };
  return commands;
}

// Linear search by exact name. nullptr for an unknown word, which ReadArguments turns into a usage
// error unless the word is help.
const CommandSpec* FindCommand(const std::string& name) {
  for (const CommandSpec& c : Commands())
    if (name == c.Name) return &c;
  return nullptr;
}

// The options every command takes (anywhere on the line).
const std::vector<OptionSpec>& GlobalOptions() {
  // The long names here are the strings GlobalOption compares. A renamed option needs the same
  // change there.
  static const std::vector<OptionSpec> options = {
      {"simulator", 0, false, "add the simulated MPU (after any real unit); NAME|FILE: its profile", "[=NAME|FILE]"},
      {"list-profiles", 0, false, "the simulated units' profiles, one per line"},
      {"fault", 0, true, "a fault of the simulated unit from the start of the run (repeatable; see sim)", "FAULT"},
      {"scenario", 0, true, "timed faults for the whole run: lines \"MS FAULT\", # comments", "FILE"},
      {"json", 0, false, "machine-readable output: one JSON document per line on standard output"},
      {"serial", 0, true, "the unit with this USB serial number (as list shows it)", "S"},
      {"device", 0, true, "the unit at this bus path (as list shows it, e.g. 2-1.4)", "BUS-PORT"},
      {"handshake-timeout", 0, true, "milliseconds the unit may take to answer the handshake (5000)", "MS"},
      {"verbose", 'v', false, "log the device link's messages to standard error"},
      {"log", 0, true, "append the log to FILE", "FILE"},
      {"quiet", 'q', false, "only results and errors: no progress, no step lines"},
      {"trace", 0, true, "record every packet on the unit's pipes while the command runs (pcapng)", "FILE"},
      {"help", 'h', false, "this text; COMMAND --help shows the command's options"},
      {"version", 0, false, "the program's version"},
  };
  return options;
}

// `name`: the long name of "--name[=value]", empty for a short option `arg`.
const OptionSpec* FindOption(const std::vector<OptionSpec>& options, const std::string& name, const std::string& arg) {
  // A short option matches only when the argument is exactly two characters, so "-vq" matches
  // nothing. A long option matches by name alone, because the caller has already split off the
  // "=value" part.
  for (const OptionSpec& o : options)
    if (name.empty() ? (arg.size() == 2 && o.Short && arg[1] == o.Short) : name == o.Name) return &o;
  return nullptr;
}

constexpr const char* kExitCodesText =
    "Exit codes:\n"
    "  0    success (meters, health --watch: also when Ctrl-C ends a run without --count or --duration)\n"
    "  1    the command failed (the unit refused or reported an error, a file error, no USB library)\n"
    "  2    usage error, a test plan or snapshot file that cannot be used (nothing is sent)\n"
    "  3    no unit found (or none with the given --serial or --device)\n"
    "  4    access to the unit denied (install the udev rule, see the message)\n"
    "  5    the unit is busy: another program holds it\n"
    "  6    time-out: the unit did not answer\n"
    "  7    a check failed: a step of check, the version or image after firmware download --program,\n"
    "       or settings that differ (snapshot diff, snapshot apply)\n"
    "  130  interrupted (Ctrl-C, SIGTERM); a running transfer is aborted first\n";

// Builds the help label. A value option gets " " plus its ValueName (or " VALUE" when it has
// none), a flag gets its ValueName attached directly, and a short letter goes in front: "-o,
// --output VALUE", "--simulator[=NAME|FILE]".
std::string OptionLabel(const OptionSpec& o) {
  std::string name = std::string("--") + o.Name;
  if (o.TakesValue) name += std::string(" ") + (o.ValueName ? o.ValueName : "VALUE");
  else if (o.ValueName) name += o.ValueName;
  if (o.Short) name = std::string("-") + o.Short + ", " + name;
  return name;
}

void PrintHelp(std::ostream& out) {
  out << "Usage: aldrane-mpu-cli [GLOBAL OPTIONS] COMMAND [ARGS...]\n\n"
         "Production tests and engineering work on the MPU over USB, without a window.\n\n"
         "Global options:\n";
  // setw(26) only pads, so a longer label pushes its help text right instead of wrapping.
  for (const OptionSpec& o : GlobalOptions()) out << "  " << std::left << std::setw(26) << OptionLabel(o) << o.Help << "\n";
  out << "  " << sim::ProfileHelpText().toStdString() << "\n";
  out << "\nCommands:\n";
  for (const CommandSpec& c : Commands())
    out << "  " << c.Synopsis << "\n      " << QString::fromUtf8(c.Summary).replace("\n  ", "\n      ").toStdString() << "\n";
  out << "\nNumbers may be decimal or hexadecimal (0x1F or $1F). NO_COLOR in the environment turns colour off.\n\n"
      << kExitCodesText;
}

void PrintCommandHelp(std::ostream& out, const CommandSpec& c) {
  // The command's own help prints its summary unchanged, as the table holds it.
  out << "Usage: aldrane-mpu-cli [GLOBAL OPTIONS] " << c.Synopsis << "\n\n" << c.Summary << "\n";
  if (!c.Options.empty()) {
    out << "\nOptions:\n";
    for (const OptionSpec& o : c.Options) out << "  " << std::left << std::setw(26) << OptionLabel(o) << o.Help << "\n";
  }
  out << "\n" << kExitCodesText;
}

// A dash followed by a digit or '$' ("-5", "-$1F") is a negative number. ReadArguments then takes
// the word as positional, not as an option.
bool LooksLikeNumber(const std::string& s) {
  return s.size() >= 2 && s[0] == '-' && (std::isdigit(static_cast<unsigned char>(s[1])) || s[1] == '$');
}

}  // namespace

// ---------------------------------------------------------------------------

std::optional<std::string> TCommandContext::Value(const std::string& option) const {
  // The last value of a repeated option wins. A flag given on the line is stored as "", so it
  // shows here as an engaged optional holding an empty string.
  const auto it = Options.find(option);
  if (it == Options.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

std::vector<std::string> TCommandContext::Values(const std::string& option) const {
  const auto it = Options.find(option);
  // Every value in the order given, for repeatable options. Empty when the option never appeared.
  return it == Options.end() ? std::vector<std::string>{} : it->second;
}

void TCommandContext::Line(const QString& text) const {
  // Flushed after each line so the output reaches a pipe as soon as it is written.
  Out() << text.toStdString() << '\n';
  Out().flush();
}

void TCommandContext::PrintJson(const QJsonObject& object) const {
  Out() << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() << '\n';
  Out().flush();
}

// The message always goes to standard error. With --json an error object also goes to standard
// output, the stream a machine reader parses. The code is returned so that callers can write
// return ctx.Fail(...).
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
  // When a command is known, its name goes into both the message and the --help hint.
  const std::string command = Command.empty() ? std::string() : " " + Command;
  Err() << "aldrane-mpu-cli" << command << ": " << message.toStdString() << "\nTry 'aldrane-mpu-cli" << command
        << " --help'.\n";
  Err().flush();
  if (Json) {
    // Same JSON shape as Fail, with the kind for kExitUsage.
    QJsonObject error{{"exit_code", kExitUsage}, {"kind", ExitCodeName(kExitUsage)}, {"message", message}};
    PrintJson(QJsonObject{{"command", QString::fromStdString(Command)}, {"error", error}});
  }
  return kExitUsage;
}

std::unique_ptr<TUnitLink> TCommandContext::MakeLink() const {
  // A time-out set by --handshake-timeout (HandshakeTimeoutMs > 0) overrides the environment's
  // default.
  auto link = std::make_unique<TUnitLink>(Env.MakeDriver(Simulator), Env.Interrupted,
                                          HandshakeTimeoutMs > 0 ? HandshakeTimeoutMs : Env.HandshakeTimeoutMs);
  link->MPU().SetUnitSelector(Selector);
  // The selector and the recorder are set on the new link before OpenUnit calls Open.
  if (Trace) Trace->Attach(link->MPU());
  // The callback captures this, so the context must outlive the link's log callbacks.
  if (Log) link->MPU().OnLogMessage = [this](TAldraneMPU&, const QString& text) { LogLine(text); };
  return link;
}

std::unique_ptr<TUnitLink> TCommandContext::OpenUnit(int& code) const {
  std::unique_ptr<TUnitLink> link = MakeLink();
  // On failure, the link's own error code and text go through Fail, and the link is dropped so
  // that nullptr comes back.
  if (link->Open()) {
    code = kExitOk;
    LogLine("opened " + link->MPU().DeviceSN());
    return link;
  }
  code = Fail(link->ErrorCode(), link->Error());
  return nullptr;
}

void TCommandContext::LogLine(const QString& text) const {
  // Without --log or --verbose, Log is null and nothing is written.
  if (!Log) return;
  *Log << QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toStdString() << " | " << text.toStdString() << '\n';
  Log->flush();
}

std::pair<int, int> TCommandContext::TerminalSize() const {
  // 80 columns by 24 rows is the fallback when no size source is set. Each dimension is replaced
  // only by a positive reported value, independently of the other.
  std::pair<int, int> size{80, 24};
  if (Env.TerminalSize) {
    const auto [columns, rows] = Env.TerminalSize();
    if (columns > 0) size.first = columns;
    if (rows > 0) size.second = rows;
  }
  return size;
}

QString DeviceErrorTextOf(std::uint32_t code) {
  // A code the table has no text for prints as eight lowercase hex digits: 0x1F gives "error
  // 0x0000001f".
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
    // Any code outside the known set gets the kind "error" in JSON output.
    default: return "error";
  }
}

// ---------------------------------------------------------------------------

std::optional<long long> ParseNumber(const std::string& text, long long min, long long max) {
  // 32-bit hexadecimal values wrap to negative numbers; read those as the
  // unsigned value they spell.
  const std::optional<std::int32_t> v = ParseInteger(text);
  if (!v) return std::nullopt;
  long long value = *v;
  // Hex is recognised by a '$', 'x' or 'X' anywhere in the text.
  const bool hex = text.find_first_of("$xX") != std::string::npos;
  // Example: "0xFFFFFFFF" comes back as -1 and becomes 4294967295. "-0x1" keeps its sign because
  // it holds a '-'.
  if (hex && value < 0 && text.find('-') == std::string::npos) value += 0x100000000LL;
  // The range is checked after the unsigned correction, with both ends inclusive.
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
    // Each part must be plain decimal: major and minor 0..255, build 0..65535. "1.256.0" fails on
    // the minor.
    if (!ok || parts[i].isEmpty() || v > limits[i]) return false;
    values[i] = v;
  }
  // The outputs are written only after all three parts pass, so a failure leaves them unchanged.
  major = values[0];
  minor = values[1];
  build = values[2];
  return true;
}

// ---------------------------------------------------------------------------

std::vector<CliOptionInfo> GlobalOptionTable() {
  std::vector<CliOptionInfo> table;
  // Exports the name, short letter and value flag of each option, from the same table the parser
  // reads.
  for (const OptionSpec& o : GlobalOptions()) table.push_back({o.Name, o.Short, o.TakesValue});
  return table;
}

std::vector<CliCommandInfo> CommandTable() {
  std::vector<CliCommandInfo> table;
  for (const CommandSpec& c : Commands()) {
    // Each entry carries only that command's own options. The global ones come from
    // GlobalOptionTable.
    CliCommandInfo info{c.Name, {}};
    for (const OptionSpec& o : c.Options) info.Options.push_back({o.Name, o.Short, o.TakesValue});
    table.push_back(std::move(info));
  }
  return table;
}

// Runs a command with --trace: the file is created first, and closed with
// every packet once the command is done.
int RunTraced(TCommandContext& ctx, const CommandSpec& command) {
  // The recorder is created and opened before the command runs, so a trace file that cannot be
  // opened ends the run before the command starts.
  ctx.Trace = std::make_shared<TTraceRecorder>(ctx.TracePath);
  if (!ctx.Trace->Open()) return ctx.Fail(kExitFailed, "--trace: " + QString::fromStdString(ctx.Trace->Error()));
  int code = command.Run(ctx);
  // Finish runs even after a failed command. Its failure replaces only a success code, so a
  // failing command keeps its own code.
  if (!ctx.Trace->Finish()) {
    const int failed = ctx.Fail(kExitFailed, "--trace: " + QString::fromStdString(ctx.Trace->Error()));
    if (code == kExitOk) code = failed;
  } else {
    // The summary goes to standard error, which leaves standard output to the command.
    ctx.Err() << "aldrane-mpu-cli: trace: " << ctx.Trace->Written() << " packets written to " << ctx.TracePath;
    if (ctx.Trace->Dropped() > 0) ctx.Err() << " (" << ctx.Trace->Dropped() << " lost: the recorder fell behind)";
    ctx.Err() << '\n';
    ctx.Err().flush();
  }
  return code;
}

namespace {

// What the command line says besides the command's own options.
struct CommandLine {
  // Null until the first positional word that names a known command.
  const CommandSpec* Command = nullptr;
  bool Help = false;
  bool Verbose = false;
  // Kept as text until Configure checks and applies them, after the whole line is read.
  std::optional<std::string> LogFile, HandshakeTimeout;
  TSimulatorOptions Simulator;
};

// A global option into `ctx` and `line`; the exit code when it ends the
// run at once (--version, --list-profiles).
std::optional<int> GlobalOption(const std::string& option, const std::optional<std::string>& value,
                                TCommandContext& ctx, CommandLine& line) {
  // The chained assignment marks both the context and the simulator options. ReadArguments passes
  // an engaged, non-empty value for every option that takes one, which the branches below
  // dereference.
  if (option == "simulator") ctx.Simulator = line.Simulator.Simulator = true;
  else if (option == "json") ctx.Json = true;
  else if (option == "help") line.Help = true;
  else if (option == "quiet") ctx.Quiet = true;
  else if (option == "verbose") line.Verbose = true;
  else if (option == "log") line.LogFile = *value;
  else if (option == "serial") ctx.Selector.SerialNumber = *value;
  else if (option == "device") ctx.Selector.BusPath = *value;
  else if (option == "handshake-timeout") line.HandshakeTimeout = *value;
  else if (option == "trace") ctx.TracePath = *value;
  else if (option == "fault") line.Simulator.Faults.push_back(*value);
  else if (option == "scenario") line.Simulator.ScenarioFile = *value;
  else if (option == "list-profiles") {
    // --list-profiles and --version print and end the run with success at once. Later arguments
    // are not read, and no command runs.
    for (const QString& text : sim::ProfileLines()) ctx.Out() << text.toStdString() << '\n';
    return kExitOk;
  } else if (option == "version") {
    ctx.Out() << "aldrane-mpu-cli " << ctx.Env.Version.toStdString() << '\n';
    return kExitOk;
  }
  return std::nullopt;
}

// Reads the arguments: the command, its arguments and options into `ctx`,
// the rest into `line`. The exit code when the run ends here (a usage
// error, which is reported, or an option that ends it).
std::optional<int> ReadArguments(const QStringList& arguments, TCommandContext& ctx, CommandLine& line) {
  bool endOfOptions = false;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const std::string arg = arguments[i].toStdString();
    // A word is positional after "--", when it does not start with '-', when it is a lone "-", or
    // when it looks like a negative number. The first such word is the command.
    if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-" || LooksLikeNumber(arg)) {
      if (!line.Command) {
        line.Command = FindCommand(arg);
        // "help" as the command word only sets Help and leaves Command null, so the next word
        // becomes the command whose help is shown: "help check".
        if (arg == "help") {
          line.Help = true;
          continue;
        }
        if (!line.Command) return ctx.Usage(QStringLiteral("unknown command '%1'").arg(arguments[i]));
        ctx.Command = arg;
      } else {
        // Later words are the command's positional arguments, which Configure counts.
        ctx.Positional.push_back(arg);
      }
      continue;
    }
    if (arg == "--") {
      // After "--", every word is positional, so a word starting with '-' can be passed as an
      // argument.
      endOfOptions = true;
      continue;
    }
    // --simulator=NAME|FILE: the simulated unit's profile (a value only with '=').
    if (arg.rfind("--simulator=", 0) == 0) {
      ctx.Simulator = line.Simulator.Simulator = true;
      // substr(12) skips the twelve characters of "--simulator=", so "--simulator=lab" gives the
      // profile "lab".
      line.Simulator.Profile = arg.substr(12);
      continue;
    }
    // --name, --name=value, --name value, -x value: the command's options
    // first (firmware download has its own --version), then the global ones.
    std::string name;
    std::optional<std::string> value;
    // For a short option the name stays empty and FindOption matches on the whole argument. A
    // short option never carries an attached value.
    if (arg.rfind("--", 0) == 0) {
      name = arg.substr(2);
      const auto eq = name.find('=');
      if (eq != std::string::npos) {
        // The split is at the first '=', so "--filter=text=a=b" gives the name filter and the
        // value "text=a=b".
        value = name.substr(eq + 1);
        name.resize(eq);
      }
    }
    const OptionSpec* spec = line.Command ? FindOption(line.Command->Options, name, arg) : nullptr;
    // global records which table matched. The command's options are stored in ctx.Options, and the
    // global ones are applied at once.
    const bool global = spec == nullptr;
    if (global) spec = FindOption(GlobalOptions(), name, arg);
    if (!spec) return ctx.Usage(QStringLiteral("unknown option '%1'").arg(arguments[i]));
    if (spec->TakesValue && !value) {
      // A value option at the end of the line is a usage error. Otherwise the next word is taken
      // as its value even when it starts with '-': "--interval -5".
      if (i + 1 >= arguments.size()) return ctx.Usage(QStringLiteral("option '%1' needs a value").arg(arguments[i]));
      value = arguments[++i].toStdString();
    } else if (!spec->TakesValue && value) {
      // A flag written with "=value" is refused. --simulator=, handled above, is the one
      // exception.
      return ctx.Usage(QStringLiteral("option '--%1' takes no value").arg(spec->Name));
    }
    if (!global) {
      // A flag is stored as "" so that Value and Values can tell it was given. Repeated options
      // add to the list.
      ctx.Options[spec->Name].push_back(value.value_or(std::string()));
      continue;
    }
    // Only global options refuse an empty value. An empty value for a command's option is left to
    // the command.
    if (spec->TakesValue && value->empty())
      return ctx.Usage(QStringLiteral("option '--%1' needs a value that is not empty").arg(spec->Name));
    if (const auto end = GlobalOption(spec->Name, value, ctx, line)) return end;
  }
  return std::nullopt;
}

// The global options checked and put in place: the argument count, the
// handshake time-out, the log, the simulated unit. The exit code of a
// refusal, which is reported.
std::optional<int> Configure(TCommandContext& ctx, const CommandLine& line, TSimulatorRun& simulatorRun) {
  // The counts are checked only after the whole line is read, so options may stand before, between
  // or after the positional words.
  if (ctx.Positional.size() < line.Command->MinArgs) return ctx.Usage("missing arguments");
  if (ctx.Positional.size() > line.Command->MaxArgs) return ctx.Usage("too many arguments");
  if (line.HandshakeTimeout) {
    // 100..600000 ms inclusive. Anything else, including text that is not a number, is a usage
    // error.
    const auto ms = ParseNumber(*line.HandshakeTimeout, 100, 600000);
    if (!ms) return ctx.Usage("--handshake-timeout takes 100..600000 milliseconds");
    ctx.HandshakeTimeoutMs = static_cast<int>(*ms);
  }
  if (line.LogFile) {
    // Opened for appending, so successive runs add to one log. ctx.LogFile owns the stream, which
    // keeps it alive while ctx.Log points at it.
    auto file = std::make_shared<std::ofstream>(*line.LogFile, std::ios::app);
    if (!*file) return ctx.Fail(kExitFailed, QStringLiteral("Cannot open the log file \"%1\": %2")
                                                 .arg(QString::fromStdString(*line.LogFile), QString::fromLocal8Bit(std::strerror(errno))));
    ctx.LogFile = file;
    ctx.Log = file.get();
  } else if (line.Verbose) {
    // --verbose without --log logs to the environment's standard error. When both are given, --log
    // takes precedence.
    ctx.Log = ctx.Env.Err;
  }
  // Every driver of this run is the one simulated unit of the chosen profile.
  const TSimulatorOptions& simulator = line.Simulator;
  // Faults and scenarios without --simulator are refused before any unit is opened.
  if ((simulator.ScenarioFile || !simulator.Faults.empty()) && !simulator.Simulator)
    return ctx.Usage("--fault and --scenario act on the simulated unit: add --simulator");
  if (simulator.Simulator) {
    QString error;
    // A failed Prepare is reported as a usage error with Prepare's own message.
    if (!simulatorRun.Prepare(simulator, error)) return ctx.Usage(error);
    simulatorRun.Install(ctx.Env);
  }
  return std::nullopt;
}

}  // namespace

// Runs one command line from start to finish: read, help, configure, run. The exit code is
// returned, never used to exit.
int RunCli(const QStringList& arguments, CliEnvironment& env) {
  TCommandContext ctx{env};
  CommandLine line;
  // A usage error or an ending option (--version, --list-profiles) returns here, before help is
  // looked at.
  if (const auto end = ReadArguments(arguments, ctx, line)) return *end;
  if (line.Help) {
    // Help is handled before Configure, so a command's help needs neither a unit nor the right
    // argument count.
    if (line.Command) PrintCommandHelp(*env.Out, *line.Command);
    else PrintHelp(*env.Out);
    return kExitOk;
  }
  if (!line.Command) {
    // With no command, the full help goes to standard error, followed by the usage error.
    PrintHelp(*env.Err);
    return ctx.Usage("no command given");
  }
  TSimulatorRun simulatorRun;
  if (const auto refused = Configure(ctx, line, simulatorRun)) return *refused;
  // A signal that came before this point (even before the command line was
  // read) still ends the command: the flag is not reset here.
  ctx.LogLine("aldrane-mpu-cli " + env.Version + ": " + arguments.join(' '));
  int code = 0;
  // Without --trace the command runs directly.
  if (ctx.TracePath.empty()) {
    code = line.Command->Run(ctx);
  } else if (line.Command->Run == RunDecode || line.Command->Run == RunStats || line.Command->Run == RunPlot) {
    // The trace file would be created before the command runs: never over
    // the capture it is asked to read.
    return ctx.Usage(QStringLiteral("--trace records a unit's packets; %1 opens no unit").arg(QString::fromStdString(ctx.Command)));
  } else {
    code = RunTraced(ctx, *line.Command);
  }
  // Every run that reaches this point ends with a log line naming its exit code. The early returns
  // above write no such line.
  ctx.LogLine(QStringLiteral("exit code %1 (%2)").arg(code).arg(ExitCodeName(code)));
  return code;
}

}  // namespace mpu::cli
