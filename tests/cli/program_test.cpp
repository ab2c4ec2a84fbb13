// The program as a subprocess: exit codes, --help, the simulated unit of
// --simulator, a report file, and Ctrl-C.
#include <QFile>
#include <QJsonDocument>
#include <QProcess>

#include <gmock/gmock.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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
  EXPECT_THAT(help.Out, HasSubstr("check [--plan FILE] [--expect-firmware"));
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

// A signal that arrives before the handlers could exist (here: held back
// while the program starts, as a supervisor's early SIGINT is) still ends
// the check cleanly: it is aborted and its records are written.
TEST(CliProgram, ASignalAtStartAbortsTheCheckAndKeepsItsRecords) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("mpu-cli-early-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const QString record = QString::fromStdString((dir / "r.json").string());
  const QString junit = QString::fromStdString((dir / "r.xml").string());
  QProcess p;
  p.setChildProcessModifier([] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
  });
  p.start(MPU_CLI_PROGRAM, {"--simulator", "check", "--record", record, "--junit", junit});
  ASSERT_TRUE(p.waitForStarted());
  ::kill(static_cast<pid_t>(p.processId()), SIGINT);
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 130) << p.readAllStandardOutput().toStdString();
  QFile file(record);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(QJsonDocument::fromJson(file.readAll())["outcome"].toString(), "ABORTED");
  EXPECT_TRUE(QFile::exists(junit));
  std::filesystem::remove_all(dir);
}

// A second signal close behind the first (timeout(1) signals the child and
// then its process group) is the same request, not a kill: programming,
// which is never aborted once the unit programs, runs to its end.
TEST(CliProgram, ASecondSignalRightAfterTheFirstDoesNotKill) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("mpu-cli-twice-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string image = (dir / "ab.bin").string();
  {
    // 1200 blocks: programming takes a few seconds on the simulated unit.
    std::ofstream out(image, std::ios::binary);
    for (int i = 0; i < 1200 * 256; ++i) out.put(static_cast<char>(i * 13 + (i >> 9)));
  }
  QProcess p;
  p.start(MPU_CLI_PROGRAM, {"--simulator", "firmware", "download", "33", QString::fromStdString(image), "--version",
                            "3.6.1", "--program"});
  ASSERT_TRUE(p.waitForStarted());
  const pid_t pid = static_cast<pid_t>(p.processId());
  // The download is done when its line is out; then programming starts.
  QByteArray out, err;
  while (p.state() == QProcess::Running && !out.contains("downloaded") && p.waitForReadyRead(30000))
    out += p.readAllStandardOutput();
  ASSERT_TRUE(out.contains("downloaded")) << out.toStdString();
  // A signal between the download's end and the programming's start stops
  // before programming: wait until the unit programs.
  p.setReadChannel(QProcess::StandardError);
  while (p.state() == QProcess::Running && !err.contains("Programming Flash ROM") && p.waitForReadyRead(30000))
    err += p.readAllStandardError();
  ASSERT_TRUE(err.contains("Programming Flash ROM")) << err.toStdString();
  ::kill(pid, SIGINT);
  while (p.state() == QProcess::Running && !err.contains("cannot be aborted") && p.waitForReadyRead(30000))
    err += p.readAllStandardError();
  ASSERT_TRUE(err.contains("cannot be aborted")) << err.toStdString();
  ::kill(pid, SIGINT);
  ::kill(pid, SIGTERM);
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  out += p.readAllStandardOutput();
  err += p.readAllStandardError();
  EXPECT_EQ(p.exitCode(), 0) << out.toStdString() << err.toStdString();
  EXPECT_TRUE(out.contains("Firmware successfully programmed")) << out.toStdString();
  std::filesystem::remove_all(dir);
}

}  // namespace
