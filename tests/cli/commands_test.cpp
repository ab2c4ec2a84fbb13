// Each command against the simulated unit: output, exit codes, --json, the
// failures of opening the unit, usage errors.
#include <QJsonArray>

#include <gmock/gmock.h>

#include <QRegularExpression>

#include "cli_fixture.h"
#include "wrapped_driver.h"
#include "device/aldrane_mpu.h"
#include "fixtures/event_loop.h"
#include "fixtures/fake_usb.h"
#include "protocol/data_packets.h"
#include "protocol/opcodes.h"

namespace mpu::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Adds nothing to CliFixture: each test gets its own simulated unit and folder.
class CliCommands : public CliFixture {};

// One table row: the arguments, the expected exit code and substrings that stdout must contain.
struct OutputCase {
  const char* What;
  QStringList Args;
  int Code;
  std::vector<std::string> Out;  // substrings of standard output
};

TEST_F(CliCommands, OutputAndExitCodeOfEachCommand) {
  const std::vector<OutputCase> cases = {
      {"list", {"list"}, 0, {"1209:2002", "bus path sim-1-1", "serial MPU-SIM-0001", "high speed (480 Mbit/s)"}},
      {"info", {"info"}, 0,
       {"signature     valid", "control 128 B, data 320 B", "Host main firmware", "1.42.", "Configuration version",
        "Consoles  2 of 4", "FENDRAL"}},
      {"health", {"health"}, 0,
       {"PSU Int   +24V In on, good", "PSU Ext 2 absent", " volt", "°C", "driver link active", "NV-RAM Storage",
        "Temperature          GOOD"}},
      {"meters", {"meters", "--count", "3"}, 0,
       {"# time\tblock\tbytes\tPGM1 L\tPGM1 R", "\t1\t256\t", "\t3\t256\t", "Summary of 3 blocks", "  PGM1 L ", " mean "}},
      {"send with its answer", {"send", "0x20", "1", "0", "--expect", "0x20"}, 0,
       {"sent 0x20 MPU_OP_INSRC_STANDARD_PARAMS rev 1, 2 bytes: 01 00",
        "0x20 MPU_OP_INSRC_STANDARD_PARAMS rev 1, 114 bytes: SourceID=1", "ShortLabel=\"MIC1\""}},
      {"send until the marker", {"send", "$C2"}, 0, {"0xc2 MPU_OP_HEALTH_INFO rev 1, 57 bytes: Host_VDD120="}},
      {"send without answer", {"send", "0xD0", "2", "0", "1"}, 0, {"sent 0xd0 MPU_OP_POWER_CONTROL", "no answer"}},
      {"ab-read", {"ab-read", "0x10", "2"}, 0, {"0x0010  0x", "0x0011  0x"}},
      {"ab-write", {"ab-write", "0x20", "1", "0xFFFF"}, 0, {"wrote 2 registers from 0x0020"}},
      {"tag read", {"tag", "read", "host"}, 0, {"Host Controller Board (board 0, device 0)", "Serial Number      MPU-"}},
      {"help", {"--help"}, 0, {"Usage: aldrane-mpu-cli", "firmware download ID FILE", "Exit codes:", "  4    access"}},
      {"command help", {"firmware", "--help"}, 0, {"--strip-ff", "--program", "Exit codes:"}},
      {"version", {"--version"}, 0, {"aldrane-mpu-cli 9.8.7"}},
  };
  // The cases run in order on one simulated unit, so a command that changes the unit, such as the
  // power-control send or ab-write, affects the cases after it.
  for (const OutputCase& c : cases) {
    const CliResult r = Run(c.Args);
    EXPECT_EQ(r.Code, c.Code) << c.What << "\n" << r.Err;
    // Every listed substring must appear in stdout.
    for (const std::string& s : c.Out) EXPECT_THAT(r.Out, HasSubstr(s)) << c.What;
  }
}

TEST_F(CliCommands, TerminalsGetLiveDisplays) {
  // With a terminal, meters draws live bars instead of printing tab-separated lines.
  outTerminal = true;
  const CliResult r = Run({"meters", "--count", "3"});
  ASSERT_EQ(r.Code, 0);
  EXPECT_THAT(r.Out, HasSubstr("\x1b[23A"));  // the bars are redrawn in place, 22 meters on 24 rows
  EXPECT_THAT(r.Out, HasSubstr("PGM1 L  "));
  // U+2588, the full block character, draws the bars.
  EXPECT_THAT(r.Out, HasSubstr("\u2588"));
  // The tab-separated header line belongs only to non-terminal output.
  EXPECT_THAT(r.Out, Not(HasSubstr("# block")));
  // A pipe gets no escape sequences.
  outTerminal = false;
  EXPECT_THAT(Run({"meters", "--count", "2"}).Out, Not(HasSubstr("\x1b")));
}

TEST_F(CliCommands, UsageErrorsAreJsonToo) {
  // Even a usage error prints a JSON document on stdout with the error kind, while the readable
  // message goes to stderr.
  const CliResult r = Run({"--json", "send", "0x20", "--bogus"});
  EXPECT_EQ(r.Code, cli::kExitUsage);
  EXPECT_EQ(r.Json()["error"]["kind"].toString(), "usage");
  EXPECT_THAT(r.Err, HasSubstr("unknown option '--bogus'"));
}

TEST_F(CliCommands, AnswerThatDoesNotComeIsATimeOut) {
  // The unit answers 0x20, but the command waits for 0x21 for at most 200 ms.
  const CliResult r = Run({"send", "0x20", "1", "0", "--expect", "0x21", "--timeout", "200"});
  EXPECT_EQ(r.Code, cli::kExitTimeout);
  EXPECT_THAT(r.Out, HasSubstr("0x20 MPU_OP_INSRC_STANDARD_PARAMS"));  // what came is shown
  EXPECT_THAT(r.Err, HasSubstr("did not send an answer with opcode 0x21"));
}

TEST_F(CliCommands, AudioBoardRegistersWrittenAreReadBack) {
  // The arguments after the address are register values, so this writes 1 and 255 from 0x123 on;
  // reading two registers from there gets both back.
  ASSERT_EQ(Run({"ab-write", "0x123", "1", "255", "--multi-ham"}).Code, 0);
  const CliResult r = Run({"--json", "ab-read", "0x123", "2", "--multi-ham"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  const QJsonObject o = r.Json();
  EXPECT_EQ(o["address"].toInt(), 0x123);
  EXPECT_TRUE(o["multi_ham"].toBool());
  EXPECT_EQ(o["values"].toArray(), (QJsonArray{1, 255}));
}

// Every --json document must name its command and hold the listed top-level keys.
TEST_F(CliCommands, JsonCarriesTheFields) {
  struct JsonCase {
    QStringList Args;
    std::vector<const char*> Keys;
  };
  const std::vector<JsonCase> cases = {
      {{"list"}, {"units"}},
      {{"info"}, {"handshake", "firmware", "device", "config_version", "consoles"}},
      {{"health"}, {"power_supplies", "host", "audio_board", "self_tests", "temperature_status"}},
      {{"send", "0xC2"}, {"sent", "answers"}},
      {{"tag", "read", "audio-board"}, {"tag"}},
      {{"ab-read", "0", "1"}, {"values"}},
  };
  for (const JsonCase& c : cases) {
    const CliResult r = Run(QStringList{"--json"} + c.Args);
    ASSERT_EQ(r.Code, 0) << c.Args.join(' ').toStdString() << r.Err;
    const QJsonObject o = r.Json();
    // The command field must equal the first argument after --json.
    EXPECT_EQ(o["command"].toString(), c.Args.front());
    for (const char* key : c.Keys) EXPECT_TRUE(o.contains(key)) << c.Args.join(' ').toStdString() << " " << key;
  }
  // A few values, not only keys.
  const QJsonObject list = Run({"--json", "list"}).Json();
  EXPECT_EQ(list["units"][0]["serial"].toString(), "MPU-SIM-0001");
  EXPECT_EQ(list["units"][0]["speed"].toString(), "high");
  const QJsonObject info = Run({"--json", "info"}).Json();
  EXPECT_EQ(info["handshake"]["control_packet_size"].toInt(), 128);
  EXPECT_EQ(info["firmware"][0]["id"].toInt(), 1);
  EXPECT_EQ(info["consoles"].toArray().size(), 2);
  const QJsonObject health = Run({"--json", "health"}).Json();
  // The second rail of the first power supply is +12V and is on.
  EXPECT_EQ(health["power_supplies"][0]["rails"][1]["name"].toString(), "+12V");
  EXPECT_TRUE(health["power_supplies"][0]["rails"][1]["on"].toBool());
  const QJsonObject sent = Run({"--json", "send", "0xC2"}).Json();
  EXPECT_EQ(sent["answers"][0]["name"].toString(), "MPU_OP_HEALTH_INFO");
  EXPECT_EQ(sent["answers"][0]["record"].toString(), "TMPUHealthInfo");
  // Fields of a decoded answer are keyed by the record's field names and hold numbers.
  EXPECT_GT(sent["answers"][0]["fields"]["Host_VDD120"].toInt(), 11000);

  // --json meters: one document per block, then the summary.
  const CliResult meters = Run({"--json", "meters", "--count", "2"});
  ASSERT_EQ(meters.Code, 0);
  // Two block documents and one summary make exactly three newlines.
  EXPECT_EQ(std::count(meters.Out.begin(), meters.Out.end(), '\n'), 3);
  // Takes the text after the first newline and then its first line, which is the document for
  // block 2.
  const QJsonDocument second = QJsonDocument::fromJson(QByteArray::fromStdString(meters.Out.substr(meters.Out.find('\n') + 1)).split('\n')[0]);
  EXPECT_EQ(second["block"].toInt(), 2);
  EXPECT_TRUE(second["levels"].toObject().contains("PGM1 L"));
  // Json() reads the last line, which is the summary.
  EXPECT_EQ(meters.Json()["summary"]["samples"].toInt(), 2);
  EXPECT_TRUE(meters.Json()["summary"]["values"].toObject().contains("PGM1 L"));
}

// A driver that lists nothing: the unit is not there.
class NoUnitDriver : public usb::UsbDriver {
 public:
  // The library counts as loaded and reports major version 1, the expected one, so the only
  // problem left is the empty device list.
  bool Loaded() const override { return true; }
  std::optional<usb::LibraryVersion> GetVersion() override { return usb::LibraryVersion{1, 0, 0, 0}; }
  int ExpectedMajorVersion() const override { return 1; }
  std::optional<std::vector<usb::DeviceListEntry>> ListDevices() override { return std::vector<usb::DeviceListEntry>{}; }
  std::unique_ptr<usb::UsbDevice> Open(const usb::DeviceListEntry&) override { return nullptr; }
};

TEST_F(CliCommands, FailuresToReachTheUnitHaveTheirExitCodes) {
  // FakeDriver's open fails with the errno set here; EACCES and EBUSY must map to their own exit
  // codes.
  auto denied = std::make_shared<FakeDriver>();
  denied->openFails = true;
  denied->openError = EACCES;
  auto busyElsewhere = std::make_shared<FakeDriver>();
  busyElsewhere->openFails = true;
  busyElsewhere->openError = EBUSY;
  auto noLibrary = std::make_shared<FakeDriver>();
  // A driver whose library is not loaded.
  noLibrary->loaded = false;
  struct Case {
    const char* What;
    std::shared_ptr<usb::UsbDriver> Driver;
    int Code;
    const char* Kind;
    const char* Message;
  };
  const std::vector<Case> cases = {
      {"no unit", std::make_shared<NoUnitDriver>(), cli::kExitNoUnit, "no-unit", "MPU Device not present on USB bus!"},
      {"access denied", denied, cli::kExitAccessDenied, "access-denied", "no access to the device"},
      {"busy", busyElsewhere, cli::kExitBusy, "busy", "Failed to intialize driver or communication!"},
      {"no USB library", noLibrary, cli::kExitFailed, "failed", "Driver DLL not found!"},
  };
  for (const Case& c : cases) {
    // The exit code and message are the same whichever of these commands opens the unit.
    for (const QStringList& args : {QStringList{"info"}, QStringList{"health"}, QStringList{"check"}}) {
      const CliResult r = Run(args, c.Driver);
      EXPECT_EQ(r.Code, c.Code) << c.What << " " << args.front().toStdString();
      EXPECT_THAT(r.Err, HasSubstr(c.Message)) << c.What;
    }
    // In --json mode, the error object carries both its kind and the exit code.
    const CliResult json = Run({"--json", "info"}, c.Driver);
    EXPECT_EQ(json.Json()["error"]["kind"].toString().toStdString(), c.Kind);
    EXPECT_EQ(json.Json()["error"]["exit_code"].toInt(), c.Code);
  }
  // list also exits with no-unit when nothing is listed.
  const CliResult list = Run({"list"}, std::make_shared<NoUnitDriver>());
  EXPECT_EQ(list.Code, cli::kExitNoUnit);
  EXPECT_THAT(list.Err, HasSubstr("MPU Device not present on USB bus!"));
}

TEST_F(CliCommands, UnitHeldByAnotherProgramIsBusy) {
  // A second client on the fixture's driver opens the unit first, so the CLI finds it already in
  // use.
  TAldraneMPU other(driver);
  other.SetActive(true);
  ASSERT_TRUE(other.Connect());
  // Waits until the other client's connection reports open, so the CLI run cannot overtake it.
  ASSERT_TRUE(WaitFor([&] { return other.ConnectionStatus() == csOpened; }));
  const CliResult r = Run({"health"});
  EXPECT_EQ(r.Code, cli::kExitBusy);
  EXPECT_THAT(r.Err, HasSubstr("already open"));
}

TEST_F(CliCommands, SilentUnitIsATimeOut) {
  // In Silent mode the unit does not answer the handshake, so the fixture's 800 ms handshake
  // timeout runs out.
  unit->SetHandshakeMode(sim::HandshakeMode::Silent);
  const CliResult r = Run({"info"});
  EXPECT_EQ(r.Code, cli::kExitTimeout);
  EXPECT_THAT(r.Err, HasSubstr("did not answer the firmware-information handshake"));
}

TEST_F(CliCommands, UnsupportedHostFirmwareIsRefusedAsByTheWindow) {
  sim::SimulatorConfig config = FastUnit();
  // Host firmware 2.01 is just above the highest allowed version, 2.00.
  config.HostFirmwareMajor = 2;
  config.HostFirmwareMinor = 1;
  auto old = std::make_shared<usb::SimulatedDriver>(std::make_shared<sim::SimulatedMpu>(config));
  const CliResult r = Run({"info"}, old);
  EXPECT_EQ(r.Code, cli::kExitFailed);
  EXPECT_THAT(r.Err, HasSubstr("requires a host firmware version between 1.40 and 2.00 (the unit has 2.01."));
}

TEST_F(CliCommands, UsageErrorsTouchNoUnit) {
  // Each command line must be a usage error that is refused before anything reaches the unit.
  const std::vector<QStringList> cases = {
      {},
      {"bogus"},
      {"list", "extra"},
      {"info", "--nope"},
      {"send"},
      {"send", "0"},
      {"send", "0x20", "256"},
      {"send", "0x20", "--expect"},
      {"ab-read", "0x10", "33"},
      {"ab-read", "0x4000", "1"},
      {"ab-write", "0x10", "0x10000"},
      {"meters", "--count", "x"},
      {"health", "--interval", "5"},
      {"firmware", "copy", "17"},
      {"firmware", "upload", "66"},
      {"firmware", "upload", "1"},  // no default name: -o needed
      {"firmware", "download", "33", "image.bin"},  // no --version
      {"firmware", "download", "33", "image.bin", "--version", "1.2"},
      {"firmware", "download", "65", "image.bin"},  // no --console
      {"firmware", "download", "33", "image.bin", "--version", "1.2.3", "--console", "1"},
      {"tag", "read", "kitchen"},
      {"tag", "write", "host"},
      {"tag", "write", "host", "colour=red"},
      {"tag", "write", "host", "serial=0123456789012345678901234567890123456"},  // 37 characters
      {"tag", "write", "host", "time=yesterday"},
      {"check", "--expect-firmware", "17=1.2"},
  };
  // The packet count before any case is taken once, with a lambda that is called at once.
  const auto packetsBefore = [&] {
    unit->Sync();
    return unit->Status().PacketsReceived;
  }();
  for (const QStringList& args : cases) {
    const CliResult r = Run(args);
    EXPECT_EQ(r.Code, cli::kExitUsage) << args.join(' ').toStdString() << "\n" << r.Out << r.Err;
    EXPECT_FALSE(r.Err.empty()) << args.join(' ').toStdString();
  }
  unit->Sync();
  // An unchanged count shows that no usage error sent a packet.
  EXPECT_EQ(unit->Status().PacketsReceived, packetsBefore);
}

TEST_F(CliCommands, TagWriteKeepsTheFieldsNotGivenAndReadsBack) {
  // The fields before the write, to show that fields not given keep their values.
  const QJsonObject before = Run({"--json", "tag", "read", "console2"}).Json()["tag"].toObject();
  const CliResult r =
      Run({"--json", "tag", "write", "console2", "serial=SN-777", "quality=QC Müller", "time=2024-05-01T10:20:30"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  const QJsonObject after = Run({"--json", "tag", "read", "console2"}).Json()["tag"].toObject();
  EXPECT_EQ(after["serial"].toString(), "SN-777");
  EXPECT_EQ(after["quality"].toString(), QString::fromUtf8("QC Müller"));  // Latin-1 on the wire
  EXPECT_EQ(after["time"].toString(), "2024-05-01T10:20:30");
  EXPECT_EQ(after["revision"], before["revision"]);
  EXPECT_EQ(after["batch"], before["batch"]);
  EXPECT_EQ(after["manufacturer"], before["manufacturer"]);
  // The write's own JSON shows the tag just as a later read gets it back.
  EXPECT_EQ(r.Json()["tag"].toObject(), after);
  // Another board is untouched.
  EXPECT_NE(Run({"--json", "tag", "read", "console1"}).Json()["tag"]["serial"].toString(), "SN-777");
  // Text the unit cannot store is refused before anything is sent.
  EXPECT_EQ(Run({"tag", "write", "console2", "serial=日本"}).Code, cli::kExitUsage);
  // The serial written before is still there, so the refused write sent nothing.
  EXPECT_EQ(Run({"--json", "tag", "read", "console2"}).Json()["tag"]["serial"].toString(), "SN-777");
}

// Live meters fit the terminal: one frame never has more lines than the
// terminal has rows (else each redraw scrolls and leaves stale lines), and
// no line is wider than it.
TEST_F(CliCommands, LiveMetersFitTheTerminal) {
  outTerminal = true;
  for (const std::pair<int, int>& size : {std::pair{80, 24}, std::pair{50, 10}}) {
    terminalSize = size;
    const CliResult r = Run({"meters", "--count", "3"});
    ASSERT_EQ(r.Code, 0);
    // On a terminal of R rows, each frame is redrawn by moving the cursor up R-1 lines: 24 rows
    // give ESC[23A and 10 rows give ESC[9A, and no larger move may appear.
    const int lines = size.second - 1;
    EXPECT_THAT(r.Out, HasSubstr("\x1b[" + std::to_string(lines) + "A")) << size.second;
    EXPECT_THAT(r.Out, Not(HasSubstr("\x1b[" + std::to_string(lines + 1) + "A"))) << size.second;
    const QString out = QString::fromStdString(r.Out);
    // Only the live part before the summary is checked; escape sequences and carriage returns are
    // removed, then each line must stay below the column count, at most 79 for 80 columns and 49
    // for 50.
    for (QString line : out.left(out.indexOf("Summary")).split('\n')) {
      line.remove(QRegularExpression("\x1b\\[[0-9;]*[A-Za-z]")).remove('\r');
      EXPECT_LE(line.size(), size.first - 1) << line.toStdString();
    }
  }
}

TEST_F(CliCommands, MetersAndHealthWriteTimestampedSamplesAndASummary) {
  struct Case {
    QStringList Args;
    std::string File;
    std::vector<std::string> Has;  // in the file
  };
  const std::vector<Case> cases = {
      {{"meters", "--count", "4", "--meter", "PGM1 L", "--meter", "mic 1 pre", "--output", QPath("m.csv")}, "m.csv",
       {"time,PGM1 L,MIC 1 pre\n"}},
      {{"meters", "--count", "4", "-m", "PGM1 R", "--output", QPath("m.tsv"), "--format", "tsv"}, "m.tsv", {"time\tPGM1 R\n"}},
      {{"meters", "--count", "4", "-m", "AES 1 L", "-o", QPath("m.jsonl"), "--format", "json-lines"}, "m.jsonl",
       {"\"block\":1", "\"block\":4", "\"values\":{\"AES 1 L\":"}},
      {{"health", "--watch", "--interval", "100", "--duration", "0.25", "--output", QPath("h.csv")}, "h.csv",
       {"time,Host +12V In [V],Host +5V Supply [V]", "PSU Int humidity [%]"}},
  };
  // A row must start with a local time with milliseconds and a UTC offset or Z, followed by the
  // first separator, a comma or a tab.
  const QRegularExpression stamped(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)[,\t])");
  for (const Case& c : cases) {
    const CliResult r = Run(c.Args);
    ASSERT_EQ(r.Code, 0) << c.File << r.Err;
    EXPECT_THAT(r.Out, HasSubstr("Summary of ")) << c.File;
    EXPECT_THAT(r.Out, HasSubstr(" min ")) << c.File;
    const std::vector<std::uint8_t> bytes = ReadFile(Path(c.File));
    const std::string text(bytes.begin(), bytes.end());
    for (const std::string& h : c.Has) EXPECT_THAT(text, HasSubstr(h)) << c.File;
    const QStringList rows = QString::fromStdString(text).split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(rows.size(), 2) << c.File;
    // CSV and TSV files skip their header line; JSON-lines files have none, so every line must
    // carry a time string.
    for (const QString& row : rows.mid(c.File.ends_with(".jsonl") ? 0 : 1)) {
      if (c.File.ends_with(".jsonl")) EXPECT_TRUE(QJsonDocument::fromJson(row.toUtf8())["time"].isString()) << row.toStdString();
      else EXPECT_TRUE(stamped.match(row).hasMatch()) << row.toStdString();
    }
  }
  // Every line on standard output carries its time too.
  const CliResult lines = Run({"meters", "--count", "2"});
  // The second line of stdout, the first after the header, is tab-separated; the tabs become
  // commas so that the same pattern applies.
  EXPECT_TRUE(stamped.match(QString::fromStdString(lines.Out).split('\n')[1].replace('\t', ',')).hasMatch()) << lines.Out;
  // --duration ends the stream by itself.
  const CliResult timed = Run({"--json", "meters", "--duration", "0.2"});
  EXPECT_EQ(timed.Code, 0);
  EXPECT_TRUE(timed.Json()["summary"].isObject());

  struct Usage {
    QStringList Args;
    const char* Message;
  };
  // Each misuse of the sampling options must be a usage error with its own message.
  for (const Usage& u : std::vector<Usage>{{{"meters", "--meter", "PGM9"}, "unknown meter 'PGM9'"},
                                           {{"meters", "--format", "csv"}, "--format belongs to --output"},
                                           {{"meters", "-o", QPath("x"), "--format", "xml"}, "csv, tsv or json-lines"},
                                           {{"meters", "--duration", "0"}, "--duration takes seconds"},
                                           {{"health", "--duration", "5"}, "belong to --watch"}}) {
    const CliResult r = Run(u.Args);
    EXPECT_EQ(r.Code, cli::kExitUsage) << u.Message;
    EXPECT_THAT(r.Err, HasSubstr(u.Message));
  }
}

// Ctrl-C ends an open-ended stream normally; a run bounded by --count or
// --duration that is cut short is interrupted (130).
TEST_F(CliCommands, CtrlCEndsOpenEndedMetersNormallyAndBoundedOnesAsInterrupted) {
  struct Case {
    QStringList Args;
    int Code;
  };
  // Plain meters runs until it is stopped, so Ctrl-C ends it with 0; a run bounded by --count or
  // --duration that is cut short exits with the interrupted code.
  for (const Case& c : {Case{{"meters"}, 0}, Case{{"meters", "--count", "1000"}, cli::kExitInterrupted},
                        Case{{"meters", "--duration", "60"}, cli::kExitInterrupted}}) {
    // Ctrl-C once blocks flow: at the third metering packet.
    auto wrapped = std::make_shared<WrappedDriver>(std::vector<std::shared_ptr<usb::UsbDriver>>{driver});
    // The counter is shared with the hook and counted atomically.
    auto packets = std::make_shared<std::atomic<int>>(0);
    wrapped->OnData = [packets, flag = interrupted](std::span<std::uint8_t> packet) {
      // Only metering packets count; on the third, the hook sets the flag that the run was given
      // as env.Interrupted.
      if (!packet.empty() && packet[0] == MPU_PKT_METERING && ++*packets == 3) flag->store(true);
    };
    const CliResult r = Run(c.Args, wrapped);
    EXPECT_EQ(r.Code, c.Code) << c.Args.join(' ').toStdString();
    // A summary is printed however the stream ends.
    EXPECT_THAT(r.Out, HasSubstr("Summary of ")) << c.Args.join(' ').toStdString();
  }
}

// Two units: --serial and --device choose one for every command, in the
// device component's open path; a choice that matches none lists the units.
TEST_F(CliCommands, SerialOrBusPathChoosesTheUnit) {
  // A second simulated unit with its own simulator.
  auto second = std::make_shared<usb::SimulatedDriver>(std::make_shared<sim::SimulatedMpu>(FastUnit()));
  auto both = std::make_shared<WrappedDriver>(std::vector<std::shared_ptr<usb::UsbDriver>>{driver, second});
  const usb::UsbDriver* secondDriver = second.get();
  // Renames the second unit's list entry so the two units differ by serial and by bus path.
  both->OnList = [secondDriver](std::vector<usb::DeviceListEntry>& list) {
    for (usb::DeviceListEntry& e : list)
      if (usb::IsOwnedBy(e, secondDriver)) {
        e.SerialNumber = "MPU-SIM-0002";
        e.InstanceId = "sim-1-2";
      }
  };
  // Chosen by USB serial, unit B gets the host tag serial UNIT-B, which is then read back with the
  // unit chosen by bus path.
  ASSERT_EQ(Run({"--serial", "MPU-SIM-0002", "tag", "write", "host", "serial=UNIT-B"}, both).Code, 0);
  EXPECT_THAT(Run({"--device", "sim-1-2", "tag", "read", "host"}, both).Out, HasSubstr("Serial Number      UNIT-B"));
  // With no choice given, the first unit is used.
  EXPECT_THAT(Run({"tag", "read", "host"}, both).Out, HasSubstr("Serial Number      MPU-HC-"));  // the first unit
  // Both options may be given with =, and when they name the same unit that unit is chosen.
  EXPECT_THAT(Run({"--device=sim-1-1", "--serial=MPU-SIM-0001", "tag", "read", "host"}, both).Out, HasSubstr("MPU-HC-"));
  // The check record names unit B by its tag serial and its bus path.
  const QJsonObject record = Run({"--json", "--serial", "MPU-SIM-0002", "check"}, both).Json();
  EXPECT_EQ(record["unit"]["serial"].toString(), "UNIT-B");
  EXPECT_EQ(record["unit"]["usb_bus_path"].toString(), "sim-1-2");
  const QJsonObject listed = Run({"--json", "--serial", "MPU-SIM-0002", "list"}, both).Json();
  ASSERT_EQ(listed["units"].toArray().size(), 1);
  EXPECT_EQ(listed["units"][0]["bus_path"].toString(), "sim-1-2");

  EXPECT_EQ(Run({"--serial=", "info"}, both).Code, cli::kExitUsage);  // an empty choice is no choice
  // An unknown serial, an unknown path, a serial and a path of two different units, and list with
  // no match each exit with no-unit and name the units present.
  for (const QStringList& args : {QStringList{"--serial", "MPU-SIM-0003", "info"}, QStringList{"--device", "3-1", "health"},
                                  QStringList{"--serial", "MPU-SIM-0001", "--device", "sim-1-2", "check"},
                                  QStringList{"--serial", "MPU-SIM-0003", "list"}}) {
    const CliResult r = Run(args, both);
    EXPECT_EQ(r.Code, cli::kExitNoUnit) << args.join(' ').toStdString();
    EXPECT_THAT(r.Err, HasSubstr("the units present are sim-1-1 (serial MPU-SIM-0001), sim-1-2 (serial MPU-SIM-0002)"))
        << args.join(' ').toStdString();
  }
}

// -v and --log: the device link's messages with their time; --handshake-timeout.
TEST_F(CliCommands, LogAndHandshakeTimeout) {
  // --log writes lines of the form "time | message" with the version and arguments, the unit
  // opened and the exit code.
  CliResult r = Run({"--log", QPath("run.log"), "info"});
  ASSERT_EQ(r.Code, 0);
  const std::vector<std::uint8_t> bytes = ReadFile(Path("run.log"));
  const std::string log(bytes.begin(), bytes.end());
  EXPECT_THAT(log, HasSubstr(" | aldrane-mpu-cli 9.8.7: --log"));
  EXPECT_THAT(log, HasSubstr(" | opened MPU-SIM-0001"));
  EXPECT_THAT(log, HasSubstr(" | exit code 0 (ok)"));
  // -v sends the same lines to stderr; without it, stderr has none.
  EXPECT_THAT(Run({"-v", "info"}).Err, HasSubstr(" | exit code 0 (ok)"));
  EXPECT_THAT(Run({"info"}).Err, Not(HasSubstr(" | ")));

  unit->SetHandshakeMode(sim::HandshakeMode::Silent);
  // With a silent unit, a 150 ms handshake timeout ends in the timeout exit code.
  r = Run({"--handshake-timeout", "150", "info"});
  EXPECT_EQ(r.Code, cli::kExitTimeout);
  // 5 ms is refused as a usage error, and a log path inside a missing folder ends with the general
  // failure exit.
  EXPECT_EQ(Run({"--handshake-timeout", "5", "info"}).Code, cli::kExitUsage);
  EXPECT_EQ(Run({"--log", QPath("no-folder/run.log"), "info"}).Code, cli::kExitFailed);
}

}  // namespace
}  // namespace mpu::test
