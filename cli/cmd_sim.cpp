// sim: faults of the simulated unit, and what the host makes of them.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTimer>

#include <functional>
#include <map>

#include "cli/commands.h"
#include "cli/unit_link.h"
#include "protocol/opcodes.h"
#include "usb/composite_driver.h"

namespace mpu::cli {
namespace {

// Maps a connection status to the word used in the event lines and the summary; a value outside
// the three cases gives "?".
const char* ConnectionName(TMPUConnectionStatus s) {
  switch (s) {
    case csClosed:
      return "closed";
    case csOpening:
      return "opening";
    case csOpened:
      return "open";
  }
  return "?";
}

// Maps a session status to its word for the event lines; a value outside the three cases gives
// "?".
const char* SessionName(TMPUSessionStatus s) {
  switch (s) {
    case ssLoggedOff:
      return "logged off";
    case ssInitializing:
      return "initializing";
    case ssLoggedOn:
      return "logged on";
  }
  return "?";
}

// Runs the event loop for `ms` milliseconds or until Ctrl-C.
void Watch(const TCommandContext& ctx, qint64 ms) {
  // The 10 ms timer wakes processEvents, which would otherwise wait until the next event, so the
  // elapsed time and the Ctrl-C flag are checked at least every 10 ms. With `ms` of 0 the loop
  // does not run at all.
  QTimer tick;
  tick.start(10);
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms && !ctx.Env.Interrupted->load())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

using EventLine = std::function<void(const QString&)>;

// What the host sees of the unit, as event lines; frames counted by opcode,
// metering blocks counted.
void Observe(TUnitLink& link, const EventLine& event, std::map<int, int>& frames, int& meters) {
  // The handlers keep `event`, `frames` and `meters` by reference, so all three must outlive them;
  // RunSim's Unhook clears every handler set here before those locals go.
  TAldraneMPU& mpu = link.MPU();
  mpu.OnConnectionStatusChange = [&event](TAldraneMPU& m, TMPUConnectionStatus s) {
    event(QStringLiteral("connection %1%2")
              .arg(ConnectionName(s), s == csClosed && m.ConnectionLost() ? " (lost)" : ""));
  };
  mpu.OnSessionStatusChange = [&event](TAldraneMPU&, TMPUSessionStatus s) {
    event(QStringLiteral("session %1").arg(SessionName(s)));
  };
  mpu.OnReconnectPendingChange = [&event](TAldraneMPU&, bool pending) {
    event(pending ? QStringLiteral("reconnect armed") : QStringLiteral("no reconnect armed"));
  };
  mpu.OnBeforeOpen = [&event](TAldraneMPU&) { event("open attempt"); };
  mpu.OnLogMessage = [&event](TAldraneMPU&, const QString& text) { event("log: " + text); };
  mpu.OnFirmwareTransferError = [&event](TAldraneMPU&, int e) {
    // The error is shown as at least two hex digits, zero-padded: 10 gives "0x0a" and 300 gives
    // "0x12c".
    event(QStringLiteral("firmware transfer error 0x%1").arg(e, 2, 16, QChar(u'0')));
  };
  mpu.OnFirmwareProgramError = [&event](TAldraneMPU&, int e) {
    event(QStringLiteral("firmware program error 0x%1").arg(e, 2, 16, QChar(u'0')));
  };
  // Only the number of blocks is counted; the block's bytes and the int are not looked at.
  mpu.OnMeteringData = [&meters](TAldraneMPU&, std::span<const std::int8_t, 256>, int) { ++meters; };
  // Frames are counted per opcode; std::map keeps the opcodes in ascending order, which is the
  // order of the summary.
  link.OnFrame = [&frames](const TMPUResponseMsg& frame) { ++frames[frame.Opcode()]; };
}

// The frames received, the metering blocks, the answers the unit dropped
// and the connection at the end.
void PrintSummary(const TCommandContext& ctx, TAldraneMPU& mpu, const sim::SimulatorStatus& status,
                  const QJsonArray& events, const std::map<int, int>& frames, int meters) {
  QJsonObject received;
  QStringList summary;
  for (const auto& [opcode, count] : frames) {
    // The opcode name is built from its data and its size together, so it does not depend on the
    // text being null-terminated.
    const QString name = QString::fromUtf8(
        ReportOpcodeName(static_cast<std::uint8_t>(opcode)).data(),
        static_cast<qsizetype>(ReportOpcodeName(static_cast<std::uint8_t>(opcode)).size()));
    received.insert(name, count);
    summary << QStringLiteral("%1 %2").arg(count).arg(name);
  }
  // With --json the events gathered during the run go out here together with the counts; without
  // it the events were already printed as they came.
  if (ctx.Json) {
    ctx.PrintJson(QJsonObject{{"command", "sim"},
                              {"events", events},
                              {"frames", received},
                              {"metering_blocks", meters},
                              {"answers_dropped", static_cast<qint64>(status.AnswersDropped)},
                              {"connection", ConnectionName(mpu.ConnectionStatus())}});
  } else {
    // Two opcodes counted 3 and 12 print as "3 <name>, 12 <name>"; with no frames at all the line
    // reads "none".
    ctx.Line(QStringLiteral("frames received: %1")
                 .arg(summary.isEmpty() ? QStringLiteral("none") : summary.join(", ")));
    ctx.Line(QStringLiteral("metering blocks: %1; answers the unit dropped: %2; connection %3")
                 .arg(meters)
                 .arg(status.AnswersDropped)
                 .arg(ConnectionName(mpu.ConnectionStatus())));
  }
}

}  // namespace

int RunSim(TCommandContext& ctx) {
  // Refused before the faults are parsed and before any unit is opened.
  if (!ctx.Simulator) return ctx.Usage("sim acts on the simulated unit: add --simulator");
  std::vector<sim::Fault> faults;
  // Every positional argument is one fault. The first one that does not parse ends the command
  // with a usage error naming the text and the parser's reason, so nothing is injected.
  for (const std::string& text : ctx.Positional) {
    std::string why;
    const std::optional<sim::Fault> f = sim::ParseFault(text, why);
    if (!f) return ctx.Usage(QString::fromStdString(text + ": " + why));
    faults.push_back(*f);
  }
  // --at defaults to 0, which injects at once, and --watch defaults to 3000 ms. A value that does
  // not parse or is out of range becomes -1 and is refused below, so "--at 700000" is a usage
  // error.
  const long long at = ctx.Value("at") ? ParseNumber(*ctx.Value("at"), 0, 600000).value_or(-1) : 0;
  const long long watch =
      ctx.Value("watch") ? ParseNumber(*ctx.Value("watch"), 0, 3600000).value_or(-1) : 3000;
  if (at < 0) return ctx.Usage("--at takes 0..600000 milliseconds");
  if (watch < 0) return ctx.Usage("--watch takes 0..3600000 milliseconds");

  int code = kExitOk;
  std::unique_ptr<TUnitLink> link = ctx.OpenUnit(code);
  if (!link) return code;
  // Both checks below are needed: a simulated unit must exist, and the open unit must be the one
  // served by the simulator, or the faults would land on a unit the host is not watching.
  const std::shared_ptr<sim::SimulatedMpu> unit = usb::FindSimulatedUnit(ctx.Env.MakeDriver(true));
  TAldraneMPU& mpu = link->MPU();
  // A real unit is listed, and opened, before the simulated one.
  if (!unit || mpu.DeviceService() != "simulator")
    return ctx.Fail(
        kExitFailed,
        "The unit opened is not the simulated one: sim acts on the simulated unit only");

  // What the host sees, with the time since the faults applied.
  QElapsedTimer clock;
  // Events raised during the --at wait carry times from here. The clock restarts just before the
  // faults, so later times count from the moment they were applied.
  clock.start();
  QJsonArray events;
  // With --json each event is stored with its time for the summary; otherwise it is printed at
  // once, with the time right-aligned in six columns.
  const EventLine event = [&](const QString& text) {
    if (ctx.Json)
      events.append(QJsonObject{{"ms", clock.elapsed()}, {"event", text}});
    else
      ctx.Line(QStringLiteral("%1 ms  %2").arg(clock.elapsed(), 6).arg(text));
  };
  std::map<int, int> frames;
  int meters = 0;
  // The handlers see this function's locals: they go before the locals do
  // (the link's close raises events too).
  struct Unhook {
    TUnitLink& link;
    // Unhook is declared after the link, so it is destroyed before it. The link's close then finds
    // no handlers that point into locals already gone.
    ~Unhook() {
      TAldraneMPU& m = link.MPU();
      m.OnConnectionStatusChange = nullptr;
      m.OnSessionStatusChange = nullptr;
      m.OnReconnectPendingChange = nullptr;
      m.OnBeforeOpen = nullptr;
      m.OnLogMessage = nullptr;
      m.OnFirmwareTransferError = nullptr;
      m.OnFirmwareProgramError = nullptr;
      m.OnMeteringData = nullptr;
      link.OnFrame = nullptr;
    }
  } unhook{*link};
  // A lost unit is looked for again every second, as the window does.
  mpu.SetAutoReconnectInterval(1);
  // The interval is set before auto-reconnect is switched on. A fault that drops the connection
  // then shows up as reconnect events within the watch window.
  mpu.SetAutoReconnect(true);
  Observe(*link, event, frames, meters);

  // With --at 0 no wait happens and the faults are applied at once.
  if (at > 0) Watch(ctx, at);
  clock.restart();
  for (const sim::Fault& f : faults) {
    // Faults are applied in command-line order, each followed by its own event line.
    unit->Inject(f);
    event("fault " + QString::fromStdString(sim::FaultText(f)));
  }
  // Ctrl-C ends the watch early, but the summary is still printed.
  Watch(ctx, watch);

  unit->Sync();
  PrintSummary(ctx, mpu, unit->Status(), events, frames, meters);
  // Once the faults are applied the exit code is always success, whatever the host saw and even
  // after Ctrl-C.
  return kExitOk;
}

}  // namespace mpu::cli
