// What the CLI's commands share: the parsed command line, the output
// streams in text or JSON form, error reporting with exit codes, the
// progress bar. Each command is one function.
#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>

#include <ostream>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "device/unit_selection.h"

namespace mpu::cli {

class TTraceRecorder;
class TUnitLink;

struct TCommandContext {
  explicit TCommandContext(CliEnvironment& env) : Env(env) {}

  CliEnvironment& Env;
  std::string Command;
  bool Json = false;
  bool Simulator = false;
  std::vector<std::string> Positional;
  std::map<std::string, std::vector<std::string>> Options;  // long name -> values ("" for flags)
  // --trace FILE: the recorder every unit the command opens is traced by.
  std::string TracePath;
  std::shared_ptr<TTraceRecorder> Trace;

  // Global options.
  TUnitSelector Selector;       // --serial, --device
  int HandshakeTimeoutMs = 0;   // --handshake-timeout; 0: the environment's
  bool Quiet = false;           // --quiet: results only, no progress or step lines
  std::ostream* Log = nullptr;  // -v (standard error) or --log FILE
  std::shared_ptr<std::ostream> LogFile;

  std::ostream& Out() const { return *Env.Out; }
  std::ostream& Err() const { return *Env.Err; }
  bool Has(const std::string& option) const { return Options.count(option) != 0; }
  // The last value given for an option.
  std::optional<std::string> Value(const std::string& option) const;
  std::vector<std::string> Values(const std::string& option) const;
  // PASS and FAIL in colour: text output to a terminal, NO_COLOR not set.
  bool Colour() const { return Env.OutIsTerminal && !Env.NoColor && !Json; }
  // The terminal's columns and rows (80 x 24 when it does not say).
  std::pair<int, int> TerminalSize() const;

  // Writes a line of text (UTF-8) to standard output.
  void Line(const QString& text) const;
  // Writes a JSON document on one line to standard output.
  void PrintJson(const QJsonObject& object) const;
  // Reports a failure: the message on standard error and, with --json, an
  // "error" object on standard output. Returns `code`.
  int Fail(int code, const QString& message) const;
  // A usage error of this command (exit code 2).
  int Usage(const QString& message) const;
  // A line of the log (-v, --log), with the time.
  void LogLine(const QString& text) const;

  // A link to the selected unit, not yet opened.
  std::unique_ptr<TUnitLink> MakeLink() const;
  // Opens the unit; on failure reports it and returns its exit code in `code`.
  std::unique_ptr<TUnitLink> OpenUnit(int& code) const;
};

// The user text of a device component's LastError (or "error 0x...").
QString DeviceErrorTextOf(std::uint32_t code);

// The name of an exit code for JSON ("no-unit", "timeout", ...).
const char* ExitCodeName(int code);

// A progress bar on standard error: redrawn in place on a terminal (fitted
// to its width, with the rate and the time left), a plain line every tenth
// of the way otherwise, nothing with --quiet or --json. Also feeds
// CliEnvironment::OnProgress. `unit` names the steps counted; steps of no
// bytes (bytesPerStep 0) show their rate per second.
class TProgressBar {
 public:
  TProgressBar(const TCommandContext& ctx, QString label, std::uint32_t bytesPerStep = 256,
               std::string unit = "blocks");
  ~TProgressBar();
  void SetLabel(QString label);
  void Update(std::uint32_t done, std::uint32_t total);
  // Ends the bar's line (a terminal's cursor goes to the next line).
  void Finish();
  // The text of the bar for `columns` columns (without the carriage return).
  static std::string Render(const QString& label, std::uint32_t done, std::uint32_t total, double blocksPerSecond,
                            std::uint32_t bytesPerBlock, int columns, const std::string& unit = "blocks");

 private:
  void Draw();

  const TCommandContext& Ctx;
  QString FLabel;
  std::uint32_t FBytesPerStep;
  std::string FUnit;
  QElapsedTimer FLastDraw;
  QElapsedTimer FStarted;
  std::uint32_t FStartDone = 0;
  bool FDrawn = false;
  bool FPending = false;
  int FPlainTenths = -1;
  std::uint32_t FDone = 0;
  std::uint32_t FTotal = 0;
};

// Integer arguments: decimal, or hexadecimal after "0x" or "$".
std::optional<long long> ParseNumber(const std::string& text, long long min, long long max);
// "A.B.C" with A, B in 0..255 and C in 0..65535.
bool ParseVersion(const std::string& text, unsigned& major, unsigned& minor, unsigned& build);

int RunList(TCommandContext& ctx);
int RunInfo(TCommandContext& ctx);
int RunHealth(TCommandContext& ctx);
int RunMeters(TCommandContext& ctx);
int RunSend(TCommandContext& ctx);
int RunABRead(TCommandContext& ctx);
int RunABWrite(TCommandContext& ctx);
int RunFirmware(TCommandContext& ctx);
int RunTag(TCommandContext& ctx);
int RunCheck(TCommandContext& ctx);
int RunDecode(TCommandContext& ctx);
int RunStats(TCommandContext& ctx);
int RunPlot(TCommandContext& ctx);
int RunSim(TCommandContext& ctx);
int RunSnapshot(TCommandContext& ctx);

}  // namespace mpu::cli
