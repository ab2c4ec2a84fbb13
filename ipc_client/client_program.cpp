/*
 * Parses the command line into Options and runs one IPC client session that prints what the server
 * sends. Start connects, sends the log-on and waits up to five seconds for its answer. It then
 * opens a window-message receiver if one is needed, watches the pipe with a socket notifier, and
 * sends the notification setups, acquires and raw requests. After that the event loop drives
 * ReadFrames for pipe frames and WindowMessage for posted messages. Stop, a server shutdown or a
 * closed pipe ends the session through Finish, which emits Finished only once.
 */
#include "ipc_client/client_program.h"

#include <QCommandLineParser>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "ipc/ipc_place.h"
#include "platform/window_message.h"
#include "protocol/data_packets.h"
#include "protocol/mixer_types.h"

namespace mpu::ipc_client {

using namespace std::chrono_literals;

namespace {

// Base 0 accepts decimal, 0x hex or leading-zero octal; values above 32 bits, for example
// 4294967296, are refused rather than truncated.
bool ParseNumber(const QString& text, std::uint32_t& value) {
  bool ok = false;
  const qulonglong v = text.toULongLong(&ok, 0);
  if (!ok || v > 0xFFFFFFFFull) return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

// "window" (1) or "pipe" (2).
bool ParseNotification(const QString& text, std::uint32_t& type) {
  if (text == "window") type = ipc::IPC_NOTIFY_WINDOW_MESSAGE;
  else if (text == "pipe") type = ipc::IPC_NOTIFY_PIPE_MESSAGE;
  else return false;
  return true;
}

}  // namespace

std::optional<Options> ParseOptions(const QStringList& arguments, int& exitCode) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Logs on to the MPU test tool's IPC server and prints what it sends, one line per event.\n"
      "\n"
      "Exit codes: 0 ran as long as asked (--duration, Ctrl+C) and logged off; 1 no server on\n"
      "the pipe or no answer to the log-on; 2 bad command line; 3 the server refused the log-on;\n"
      "4 the server shut down or closed the pipe; 5 the process on the pipe runs as another user\n"
      "(nothing was sent to it).");
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption pipe("pipe",
                                "Pipe name of the server (default $ALDR_MPU_IPCSRV$), looked for in this user's "
                                "folders; or the absolute path of the pipe (a server that lets your group in).",
                                "name", ipc::kIPCServerPipeName);
  const QCommandLineOption shm("shm",
                               "Name of the shared metering memory beside the pipe (default "
                               "/$ALDR_SRV_METERDATA$).",
                               "name", ipc::kIPCMeteringMapName);
  const QCommandLineOption type("type", "Client type: 0 unknown, 1 on-air enterprise, 2 on-air professional, "
                                        "3 scheduling enterprise, 4 scheduling professional (default 1).", "n", "1");
  const QCommandLineOption broadcast("broadcast", "Broadcast id (studio): 1 or 2 (default 1).", "id", "1");
  const QCommandLineOption window("window", "Window handle that receives posted messages (default: the process id).",
                                  "handle");
  const QCommandLineOption metering("metering",
                                    "Subscribe to metering and print the shared meters on each metering "
                                    "message: as numbers (values) or as bars redrawn on a terminal (bars).",
                                    "values|bars");
  const QCommandLineOption menuKeys("menu-keys", "Take the menu keys (RED..BLUE); events by window message or pipe.",
                                    "window|pipe");
  const QCommandLineOption previewKeys("preview-keys",
                                       "Take the preview keys (INTRO..PLAY); events by window message or pipe.",
                                       "window|pipe");
  const QCommandLineOption health("health", "Subscribe to health messages.");
  const QCommandLineOption acquire("acquire", "Acquire a shared input: source id and mode (repeatable).",
                                   "source:mode");
  const QCommandLineOption send("send",
                                "Send a request frame: the opcode, then its payload as 32-bit fields, "
                                "comma separated, e.g. 204,37,-10 (repeatable).",
                                "opcode[,field...]");
  const QCommandLineOption record("record",
                                  "Start (1) or stop (0) a record preset on an output (16..31), e.g. 18,144,1 "
                                  "(repeatable).",
                                  "output,preset,start");
  const QCommandLineOption alias("alias",
                                 "Send an alias control: type (1), activate (1) or not (0), the name, e.g. "
                                 "1,1,Studio guest (repeatable).",
                                 "type,activate,name");
  const QCommandLineOption duration("duration", "Log off and end after this many seconds (default: run until Ctrl+C or the server stops).", "seconds");
  const QCommandLineOption stay("no-logoff", "End without logging off (the server cleans up at the disconnection).");
  for (const auto* o : {&pipe, &shm, &type, &broadcast, &window, &metering, &menuKeys, &previewKeys, &health,
                        &acquire, &send, &record, &alias, &duration, &stay})
    parser.addOption(*o);

  // Every early nullopt reports a bad command line unless help or version sets kExitOk; the code
  // turns to kExitOk again only once all options have parsed.
  exitCode = kExitUsage;
  if (!parser.parse(arguments)) {
    QTextStream(stderr) << parser.errorText() << "\n";
    return std::nullopt;
  }
  if (parser.isSet("help")) {
    QTextStream(stdout) << parser.helpText();
    exitCode = kExitOk;
    return std::nullopt;
  }
  if (parser.isSet("version")) {
    QTextStream(stdout) << QCoreApplication::applicationName() << " " << QCoreApplication::applicationVersion() << "\n";
    exitCode = kExitOk;
    return std::nullopt;
  }
  auto fail = [](const QString& text) {
    QTextStream(stderr) << text << "\n";
    return std::nullopt;
  };
  if (!parser.positionalArguments().isEmpty()) return fail("Unexpected argument: " + parser.positionalArguments().first());

  Options o;
  o.PipeName = parser.value(pipe);
  o.MeteringMapName = parser.value(shm).toStdString();
  if (!ParseNumber(parser.value(type), o.ClientType)) return fail("--type: not a number");
  if (!ParseNumber(parser.value(broadcast), o.BroadcastId)) return fail("--broadcast: not a number");
  // The process id is the default window handle; --window replaces it, and a zero or unparsable
  // value is rejected.
  o.WindowHandle = static_cast<std::uint32_t>(::getpid());
  if (parser.isSet(window) && (!ParseNumber(parser.value(window), o.WindowHandle) || o.WindowHandle == 0))
    return fail("--window: a non-zero number is needed");
  if (parser.isSet(metering)) {
    const QString m = parser.value(metering);
    if (m == "values") o.Metering = MeteringMode::Values;
    else if (m == "bars") o.Metering = MeteringMode::Bars;
    else return fail("--metering: values or bars");
  }
  if (parser.isSet(menuKeys) && !ParseNotification(parser.value(menuKeys), o.MenuKeys))
    return fail("--menu-keys: window or pipe");
  if (parser.isSet(previewKeys) && !ParseNotification(parser.value(previewKeys), o.PreviewKeys))
    return fail("--preview-keys: window or pipe");
  o.Health = parser.isSet(health);
  for (const QString& a : parser.values(acquire)) {
    const QStringList parts = a.split(':');
    std::uint32_t source = 0, mode = 0;
    if (parts.size() != 2 || !ParseNumber(parts[0], source) || !ParseNumber(parts[1], mode))
      return fail("--acquire: source:mode, e.g. 37:4");
    o.Acquire.emplace_back(source, mode);
  }
  for (const QString& s : parser.values(send)) {
    const QStringList parts = s.split(',');
    std::vector<std::uint32_t> numbers;
    for (const QString& p : parts) {
      std::uint32_t v = 0;
      // Negative values are taken as their 32-bit two's complement.
      bool ok = ParseNumber(p.trimmed(), v);
      if (!ok) {
        const qlonglong n = p.trimmed().toLongLong(&ok, 0);
        // For example -10 is stored as 4294967286, while -2147483649 and non-negative text that
        // ParseNumber refused both fail this check.
        ok = ok && n >= INT32_MIN && n < 0;
        v = static_cast<std::uint32_t>(static_cast<std::int32_t>(n));
      }
      if (!ok) return fail("--send: numbers separated by commas: " + s);
      numbers.push_back(v);
    }
    // numbers is never empty here, since split yields at least one part and any unparsable part
    // has already failed, so size() - 1 cannot wrap. Each field takes four payload bytes.
    if (numbers.size() - 1 > ipc::TAldraneIPCServerMsg::kPayloadSize / 4) return fail("--send: too many fields");
    o.Requests.push_back(ipc::RequestFromFields(numbers[0], std::span(numbers).subspan(1)));
  }
  for (const QString& r : parser.values(record)) {
    const QStringList parts = r.split(',');
    std::uint32_t output = 0, start = 0;
    bool ok = parts.size() == 3 && ParseNumber(parts[0], output) && ParseNumber(parts[2], start);
    // The preset is parsed as a signed value and range-checked on its own because it may be
    // negative, unlike the output and the start flag.
    const qlonglong preset = ok ? parts[1].toLongLong(&ok, 0) : 0;
    if (!ok || preset < INT32_MIN || preset > INT32_MAX) return fail("--record: output,preset,start, e.g. 18,144,1");
    o.Requests.push_back(ipc::RecordPresetRequest(output, static_cast<std::int32_t>(preset), start != 0));
  }
  for (const QString& a : parser.values(alias)) {
    // The name is everything after the second comma.
    const QStringList parts = a.split(',');
    std::uint32_t aliasType = 0, activate = 0;
    if (parts.size() < 3 || !ParseNumber(parts[0], aliasType) || !ParseNumber(parts[1], activate))
      return fail("--alias: type,activate,name, e.g. 1,1,Studio guest");
    // For example 1,1,Guest, Studio B gives the name "Guest, Studio B", commas included.
    o.Requests.push_back(ipc::AliasControlRequest(a.section(',', 2), aliasType, activate != 0));
  }
  if (parser.isSet(duration)) {
    bool ok = false;
    const double seconds = parser.value(duration).toDouble(&ok);
    if (!ok || seconds < 0 || seconds > 86400 * 365) return fail("--duration: seconds");
    // Fractions are kept down to the millisecond: 1.5 gives 1500.
    o.DurationMs = static_cast<int>(seconds * 1000);
  }
  o.LogOff = !parser.isSet(stay);
  exitCode = kExitOk;
  return o;
}

ClientProgram::ClientProgram(Options options, QTextStream& out, QTextStream& err)
    : FOptions(std::move(options)), FOut(out), FErr(err) {}

ClientProgram::~ClientProgram() = default;

void ClientProgram::Line(const QString& text) {
  FOut << text << "\n";
  FOut.flush();
}

int ClientProgram::Start() {
  try {
    // A refused peer maps to kExitNotTrusted; any other system error means no server was reached,
    // kExitNoServer.
    FClient.emplace(ipc::TAldraneIPCClient::Connect(FOptions.PipeName));
  } catch (const ipc::EPipeServerRefused& e) {
    FErr << "Not the tool's IPC server, nothing sent: " << e.what() << "\n";
    return kExitNotTrusted;
  } catch (const std::system_error& e) {
    FErr << "No IPC server on pipe \"" << FOptions.PipeName << "\": " << e.code().message().c_str() << "\n";
    return kExitNoServer;
  }
  if (!FClient->Send(ipc::LogOnRequest(FOptions.ClientType, FOptions.BroadcastId, FOptions.WindowHandle))) {
    FErr << "Cannot send the log-on: " << std::strerror(FClient->LastError()) << "\n";
    return kExitNoServer;
  }
  const auto answer = FClient->ReceiveOpcode(ipc::IPC_MSG_LOGON, 5s);
  if (!answer) {
    FErr << "No answer to the log-on: " << std::strerror(FClient->LastError()) << "\n";
    return kExitNoServer;
  }
  Line(ipc::DescribeServerFrame(*answer));
  // The answer is printed before its error code is checked, so a refusal still appears on the
  // output.
  if (answer->ErrorCode() != 0) return kExitRefused;

  // A receiver is needed only for window-message delivery. Metering always uses window messages
  // (see its setup below), and keys use them only when asked to.
  const bool wantsWindow = FOptions.Metering != MeteringMode::Off ||
                           FOptions.MenuKeys == ipc::IPC_NOTIFY_WINDOW_MESSAGE ||
                           FOptions.PreviewKeys == ipc::IPC_NOTIFY_WINDOW_MESSAGE;
  if (wantsWindow) {
    FWindow = std::make_unique<platform::WindowMessageReceiver>(
        FOptions.WindowHandle, [this](std::uint32_t m, std::uint32_t w, std::uint32_t l) { WindowMessage(m, w, l); });
    // A handle that cannot be claimed is reported as a usage error, because the user resolves it
    // with --window.
    if (!FWindow->Listening()) {
      FErr << "Window handle " << FOptions.WindowHandle << " is taken; choose another with --window\n";
      return kExitUsage;
    }
    // Posted messages are taken from the server's user (and this one's) only.
    FWindow->SetAcceptedSenders({::geteuid(), FClient->Pipe().Server().Uid});
  }
  // Parented to this object, so Qt deletes the notifier along with it. It calls ReadFrames each
  // time the pipe becomes readable.
  FPipeNotifier = new QSocketNotifier(FClient->Handle(), QSocketNotifier::Read, this);
  connect(FPipeNotifier, &QSocketNotifier::activated, this, [this] { ReadFrames(); });

  using ipc::NotifySetupRequest;
  if (FOptions.Metering != MeteringMode::Off)
    FClient->Send(NotifySetupRequest(ipc::IPC_MSG_METERING_SETUP, ipc::IPC_NOTIFY_WINDOW_MESSAGE, FOptions.WindowHandle));
  // The window handle is passed only for window delivery; pipe delivery sends 0.
  if (FOptions.MenuKeys != 0)
    FClient->Send(NotifySetupRequest(ipc::IPC_MSG_MENU_KEYS_SETUP, FOptions.MenuKeys,
                                     FOptions.MenuKeys == ipc::IPC_NOTIFY_WINDOW_MESSAGE ? FOptions.WindowHandle : 0));
  if (FOptions.PreviewKeys != 0)
    FClient->Send(NotifySetupRequest(ipc::IPC_MSG_PREVIEW_KEYS_SETUP, FOptions.PreviewKeys,
                                     FOptions.PreviewKeys == ipc::IPC_NOTIFY_WINDOW_MESSAGE ? FOptions.WindowHandle : 0));
  if (FOptions.Health) FClient->Send(NotifySetupRequest(ipc::IPC_MSG_HEALTH_SETUP, ipc::IPC_NOTIFY_PIPE_MESSAGE));
  for (const auto& [source, mode] : FOptions.Acquire) FClient->Send(ipc::InsourceAcquireRequest(source, mode));
  for (const auto& request : FOptions.Requests) FClient->Send(request);
  // -1 sets no timer; 0 stops on the first pass of the event loop.
  if (FOptions.DurationMs >= 0) QTimer::singleShot(FOptions.DurationMs, this, [this] { Stop(); });
  // Frames that came with the answer (the connection status).
  QTimer::singleShot(0, this, [this] { ReadFrames(); });
  return kExitOk;
}

void ClientProgram::Stop() {
  // Stop acts only once. It does nothing after the finish, during a stop already under way, or
  // without a client (for example when Start failed before connecting).
  if (FFinished || FStopping || !FClient) return;
  FStopping = true;
  // The log-off gets one second to be sent. If it cannot be sent, the program finishes without
  // draining.
  if (FOptions.LogOff && FClient->Send(ipc::LogOffRequest(), 1s)) {
    // Print what is still on the way, up to the log-off's answer.
    for (;;) {
      // Each wait allows two seconds, so a silent server ends the drain two seconds after its last
      // frame.
      const auto frame = FClient->Receive(2s);
      if (!frame) break;
      HandleFrame(*frame);
      if (FFinished || frame->Opcode() == ipc::IPC_MSG_LOGOFF) break;
    }
  }
  // If a shutdown frame already finished the program during the drain, this call is ignored and
  // Finished keeps kExitServerGone.
  Finish(kExitOk);
}

void ClientProgram::Finish(int code) {
  if (FFinished) return;
  FFinished = true;
  // Disabling the notifier stops the event loop from calling ReadFrames after the end.
  if (FPipeNotifier) FPipeNotifier->setEnabled(false);
  emit Finished(code);
}

void ClientProgram::ReadFrames() {
  // Reads every frame already waiting, since one notifier activation can cover several frames.
  while (!FFinished) {
    const auto frame = FClient->Receive(0ms);
    if (!frame) {
      // With a zero timeout, ETIMEDOUT only means no frame is waiting yet; any other failure is
      // taken as the server closing the pipe.
      if (FClient->LastError() != ETIMEDOUT) {
        Line("pipe closed by the server");
        Finish(kExitServerGone);
      }
      return;
    }
    HandleFrame(*frame);
  }
}

void ClientProgram::HandleFrame(const ipc::TAldraneIPCServerMsg& frame) {
  Line(ipc::DescribeServerFrame(frame));
  // A shutdown frame is printed first and then ends the session with kExitServerGone.
  if (frame.Opcode() == ipc::IPC_MSG_SERVER_SHUTDOWN) Finish(kExitServerGone);
}

void ClientProgram::WindowMessage(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
  switch (message) {
    case ipc::WM_IPC_METERING:
      PrintMetering(wParam);
      break;
    case ipc::WM_IPC_MENU_KEY:
    case ipc::WM_IPC_PREVIEW_KEY:
      // lParam 1 prints as pressed and 0 as released; any other value prints as its number.
      Line(QStringLiteral("key %1 %2 %3 (window message)")
               .arg(wParam)
               .arg(ipc::KeyName(wParam))
               .arg(lParam == 1 ? "pressed" : lParam == 0 ? "released" : QString::number(lParam)));
      break;
    default:
      // Messages that are not of the known kinds are printed raw, so nothing the receiver passes
      // on is lost.
      Line(QStringLiteral("window message %1 %2 %3").arg(message).arg(wParam).arg(lParam));
      break;
  }
}

void ClientProgram::PrintMetering(std::uint32_t size) {
  // The meters are beside the pipe, and the server's.
  const std::string path = ipc::MeteringPath(FOptions.MeteringMapName, ipc::FolderOf(FClient->Pipe().Path()));
  // The shared memory is opened once, on the first metering message, with the server's uid passed
  // to Open. A failure is reported for that message and retried on the next one.
  if (!FMeters.Opened() && !FMeters.Open(path, FClient->Pipe().Server().Uid)) {
    Line(QStringLiteral("metering: shared memory \"%1\" not readable: %2")
             .arg(QString::fromStdString(path), QString::fromUtf8(std::strerror(errno))));
    return;
  }
  const auto meters = FMeters.Read();
  // At most size values are shown: for example, size 10 with 26 meters read prints 10.
  const std::size_t n = std::min<std::size_t>(size, meters.size());
  if (FOptions.Metering == MeteringMode::Values) {
    QString line = QStringLiteral("metering %1:").arg(size);
    for (std::size_t i = 0; i < n; ++i) line += ' ' + QString::number(meters[i]);
    Line(line);
    return;
  }
  // Bars of the buses, redrawn in place: half-dB steps from -64 dB (-128)
  // to 0 dB and above.
  static const char* const kBuses[] = {"PGM1", "PGM2", "REC", "AUX", "CFA", "CFB", "CF1",
                                       "CF2",  "CF3",  "CF4", "CF5", "CF6", "PFL"};
  // ESC[H moves the cursor home and ESC[2J clears the terminal, so each metering message redraws
  // the whole block in place.
  QString screen = QStringLiteral("\x1b[H\x1b[2Jmetering block of %1 bytes\n").arg(size);
  for (std::size_t b = 0; b < std::size(kBuses); ++b) {
    for (const bool right : {false, true}) {
      const int index = BusMeterIndex(static_cast<BusId>(b), right);
      // Buses with no meter index, or with an index beyond the values read, are skipped.
      if (index < 0 || static_cast<std::size_t>(index) >= n) continue;
      const int level = meters[static_cast<std::size_t>(index)];
      // The level maps linearly onto 50 cells: -128 gives 0, -64 gives 25 and 0 gives 50. Values
      // outside that range are clamped, and the dB column shows level / 2, so -20 reads -10.0.
      const int width = std::clamp((level + 128) * 50 / 128, 0, 50);
      screen += QStringLiteral("%1 %2 %3 %4 dB\n")
                    .arg(QString::fromLatin1(kBuses[b]), -4)
                    .arg(right ? 'R' : 'L')
                    .arg(QString(width, QChar(0x2588)) + QString(50 - width, QChar(0x00B7)))
                    .arg(level / 2.0, 6, 'f', 1);
    }
  }
  // The screen is built first and written in one go, so a redraw is not interleaved with other
  // output.
  FOut << screen;
  FOut.flush();
}

}  // namespace mpu::ipc_client
