// --trace and decode: a scripted exchange with the simulated unit recorded
// to pcapng, read back by the tool and by tshark with the tool's dissector
// (the same opcodes and field values, sent and answered); filters; damaged
// files; usage errors.
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <gmock/gmock.h>

#include <filesystem>
#include <sstream>

#include "cli_fixture.h"

namespace mpu::test {
namespace {

using ::testing::HasSubstr;

std::vector<QJsonObject> JsonLines(const std::string& out) {
  std::vector<QJsonObject> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
  return lines;
}

std::vector<std::string> TextLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

class CliTraceTest : public CliFixture {};

TEST_F(CliTraceTest, RecordsTheCommandAndDecodesItWithFilters) {
  const QString file = QPath("health.pcapng");
  const CliResult traced = Run({"--trace", file, "send", "0xC2"});
  ASSERT_EQ(traced.Code, 0) << traced.Err;
  EXPECT_THAT(traced.Err, HasSubstr("packets written to " + file.toStdString()));

  const CliResult all = Run({"--json", "decode", file});
  ASSERT_EQ(all.Code, 0) << all.Err;
  const std::vector<QJsonObject> frames = JsonLines(all.Out);
  ASSERT_GE(frames.size(), 6u);
  // The handshake first: the request written before the pipe threads run.
  EXPECT_EQ(frames[0]["name"].toString(), "MPU_OP_FIRMWARE_INFO");
  EXPECT_EQ(frames[0]["dir"].toString(), "out");
  EXPECT_EQ(frames[1]["name"].toString(), "MPU_OP_FIRMWARE_INFO");
  EXPECT_EQ(frames[1]["endpoint"].toInt(), 0x81);
  EXPECT_EQ(frames[1]["fields"]["Signature"].toString(), "@4LDR4N3");

  const CliResult health = Run({"decode", file, "--filter", "op=MPU_OP_HEALTH_INFO"});
  ASSERT_EQ(health.Code, 0) << health.Err;
  const std::vector<std::string> lines = TextLines(health.Out);
  ASSERT_EQ(lines.size(), 2u) << health.Out;
  EXPECT_THAT(lines[0], HasSubstr("OUT 0x01 MPU_OP_HEALTH_INFO rev 1, 0 bytes"));
  EXPECT_THAT(lines[1], HasSubstr("IN  0x81 MPU_OP_HEALTH_INFO rev 1, 57 bytes: Host_VDD120="));
  const CliResult answer = Run({"decode", file, "-f", "op=0xC2", "--filter", "dir=in"});
  EXPECT_EQ(TextLines(answer.Out).size(), 1u) << answer.Out;
  const CliResult none = Run({"decode", file, "--filter", "text=no such words"});
  EXPECT_EQ(none.Out, "no packet matches\n");

  // Cut inside its last block: the packets before, the damage, exit code 1.
  const auto bytes = ReadFile(file.toStdString());
  WriteFile(Path("cut.pcapng"), std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 20));
  const CliResult cut = Run({"decode", QPath("cut.pcapng")});
  EXPECT_EQ(cut.Code, 1);
  EXPECT_THAT(cut.Err, HasSubstr("ends inside the block"));
  EXPECT_EQ(TextLines(cut.Out).size(), frames.size() - 1);
}

TEST_F(CliTraceTest, UsageAndFileErrors) {
  struct Case {
    QStringList Args;
    int Code;
    const char* Err;
  };
  const Case cases[] = {
      {{"decode", QPath("x.pcapng"), "--filter", "colour=red"}, 2, "unknown filter 'colour'"},
      {{"decode"}, 2, "missing arguments"},
      {{"--trace"}, 2, "option '--trace' needs a value"},
      {{"--trace", QPath("t.pcapng"), "decode", QPath("t.pcapng")}, 2, "decode opens no unit"},
      {{"decode", QPath("missing.pcapng")}, 1, "No such file"},
      {{"--trace", QPath("no/such/dir/t.pcapng"), "info"}, 1, "--trace:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    const CliResult r = Run(c.Args);
    EXPECT_EQ(r.Code, c.Code);
    EXPECT_THAT(r.Err, HasSubstr(c.Err));
  }
  // The file the trace would have overwritten is not created.
  EXPECT_FALSE(std::filesystem::exists(Path("t.pcapng")));
}

// The program records a scripted exchange; tshark with the generated
// dissector shows every packet with the names and field values the tool's
// own decoder gives, among them the fader that was sent and answered.
TEST(CliTshark, ShowsTheFramesAsTheToolDecodesThem) {
  const auto dir = std::filesystem::temp_directory_path() / ("mpu-tshark-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const QString file = QString::fromStdString((dir / "fader.pcapng").string());
  auto run = [](const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(60000)) << program.toStdString();
    return std::pair(p.exitCode(), p.readAllStandardOutput().toStdString() + p.readAllStandardError().toStdString());
  };
  // Fader of MIC 1 to -10 dB at position 200.
  const auto [code, out] = run(MPU_CLI_PROGRAM, {"--simulator", "--trace", file, "send", "0x09", "1", "0", "0xF6",
                                                 "0xFF", "200", "--expect", "0x09"});
  ASSERT_EQ(code, 0) << out;

  QProcess decode;
  decode.start(MPU_CLI_PROGRAM, {"--json", "decode", file});
  ASSERT_TRUE(decode.waitForFinished(30000));
  const std::vector<QJsonObject> tool = JsonLines(decode.readAllStandardOutput().toStdString());
  ASSERT_FALSE(tool.empty());

  QProcess tshark;
  tshark.start("tshark", {"-r", file, "-X", "lua_script:" MPU_DISSECTOR, "-T", "fields", "-E", "separator=/t",
                          "-e", "frame.number", "-e", "usb.endpoint_address", "-e", "aldrane_mpu.name", "-e",
                          "aldrane_mpu.fields"});
  ASSERT_TRUE(tshark.waitForStarted(10000)) << "tshark is not installed (scripts/setup installs it)";
  ASSERT_TRUE(tshark.waitForFinished(60000));
  const std::string err = tshark.readAllStandardError().toStdString();
  EXPECT_THAT(err, ::testing::Not(HasSubstr("Lua: Error"))) << err;
  const std::vector<std::string> rows = TextLines(tshark.readAllStandardOutput().toStdString());
  ASSERT_EQ(rows.size(), tool.size()) << err;

  int faders = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i]);
    QStringList cells = QString::fromStdString(rows[i]).split('\t');
    while (cells.size() < 4) cells << QString();
    const QJsonObject& t = tool[i];
    EXPECT_EQ(cells[0].toULongLong(), i + 1);
    EXPECT_EQ(cells[1].toUInt(nullptr, 0), static_cast<unsigned>(t["endpoint"].toInt()));
    EXPECT_EQ(cells[2], t["name"].toString());
    // Control frames carry the record's fields on one line, as the tool
    // prints them (metering blocks: the dissector lists meters instead).
    if (t["endpoint"].toInt() == 0x01 || t["endpoint"].toInt() == 0x81) {
      EXPECT_EQ(cells[3], t["summary"].toString());
    }
    if (cells[2] == "MPU_OP_INSRC_FADER") {
      // Sent as asked; answered with the position the unit puts the fader at.
      EXPECT_TRUE(cells[3].startsWith("SourceID=1 Value=-10 Pos=")) << cells[3].toStdString();
      if (cells[1].toUInt(nullptr, 0) == 0x01) {
        EXPECT_EQ(cells[3], "SourceID=1 Value=-10 Pos=200");
      }
      ++faders;
    }
  }
  EXPECT_EQ(faders, 2);  // sent and answered
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace mpu::test
