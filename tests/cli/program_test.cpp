// The program as a subprocess: exit codes, --help, the simulated unit of
// --simulator, a report file, and Ctrl-C.
#include <QFile>
#include <QProcess>

#include <gmock/gmock.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

namespace {

using ::testing::HasSubstr;

struct Exit {
  int Code = -1;
  std::string Out, Err;
};

Exit RunProgram(const QStringList& args, int timeoutMs = 30000) {
  QProcess p;
  p.start(MPU_CLI_PROGRAM, args);
  EXPECT_TRUE(p.waitForFinished(timeoutMs)) << args.join(' ').toStdString();
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput().toStdString(),
          p.readAllStandardError().toStdString()};
}

TEST(CliProgram, HelpAndUsageExitCodes) {
  const Exit help = RunProgram({"--help"});
  EXPECT_EQ(help.Code, 0);
  EXPECT_THAT(help.Out, HasSubstr("Usage: aldrane-mpu-cli"));
  EXPECT_THAT(help.Out, HasSubstr("check [--expect-firmware"));
  EXPECT_THAT(help.Out, HasSubstr("130  interrupted"));
  EXPECT_EQ(RunProgram({"frobnicate"}).Code, 2);
  EXPECT_EQ(RunProgram({}).Code, 2);
}

TEST(CliProgram, SimulatorCheckPassesAndWritesTheReport) {
  const std::string report =
      (std::filesystem::temp_directory_path() / ("mpu-cli-report-" + std::to_string(::getpid()) + ".xml")).string();
  const Exit r = RunProgram({"--simulator", "check", "--junit", QString::fromStdString(report)});
  EXPECT_EQ(r.Code, 0) << r.Out << r.Err;
  QFile file(QString::fromStdString(report));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_THAT(file.readAll().toStdString(), HasSubstr("<testsuite name=\"MPU production check"));
  std::filesystem::remove(report);
}

// The program makes the unit of the profile it is given.
TEST(CliProgram, SimulatorProfiles) {
  Exit r = RunProgram({"--list-profiles"});
  EXPECT_EQ(r.Code, 0);
  EXPECT_THAT(r.Out, testing::StartsWith("default "));
  r = RunProgram({"--simulator=old-rev1", "info"});
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_THAT(r.Out, HasSubstr("1.40.0003"));
  EXPECT_THAT(r.Out, HasSubstr("MPU-SIM-0098"));
  r = RunProgram({"--simulator=nope", "list"});
  EXPECT_EQ(r.Code, 2);
  EXPECT_THAT(r.Err, HasSubstr("no profile named \"nope\""));
}

TEST(CliProgram, WithoutTheSimulatorNoUnitIsFound) {
  const Exit r = RunProgram({"list"});
  if (r.Code == 0) GTEST_SKIP() << "a unit is attached to this machine";
  EXPECT_EQ(r.Code, 3) << r.Err;
  EXPECT_THAT(r.Err, HasSubstr("MPU Device not present on USB bus!"));
}

TEST(CliProgram, CtrlCEndsTheMeterStream) {
  QProcess p;
  p.start(MPU_CLI_PROGRAM, {"--simulator", "meters"});
  ASSERT_TRUE(p.waitForStarted());
  // Wait until blocks flow, then interrupt as a terminal's Ctrl-C does.
  QByteArray out;
  while (p.state() == QProcess::Running && out.count('\n') < 3 && p.waitForReadyRead(5000))
    out += p.readAllStandardOutput();
  ASSERT_EQ(p.state(), QProcess::Running);
  ::kill(static_cast<pid_t>(p.processId()), SIGINT);
  ASSERT_TRUE(p.waitForFinished(5000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
}

}  // namespace
