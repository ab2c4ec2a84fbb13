// The program's command line, run as a subprocess: the options it takes
// are named in --help, and a value it cannot use ends it with exit code 2
// and a message, before any window or instance guard.
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

struct ToolRun {
  int ExitCode = -1;
  QString Out, Err;
};

ToolRun Tool(const QStringList& arguments) {
  QProcess p;
  p.setProgram(MPU_TOOL_PROGRAM);
  p.setArguments(arguments);
  p.start();
  ToolRun r;
  if (!p.waitForFinished(30000)) {
    p.kill();
    p.waitForFinished();
    ADD_FAILURE() << "the program did not end";
    return r;
  }
  r.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.Out = QString::fromLocal8Bit(p.readAllStandardOutput());
  r.Err = QString::fromLocal8Bit(p.readAllStandardError());
  return r;
}

TEST(ProgramOptions, HelpNamesTheUnitChoiceAndTheIPCGroup) {
  const ToolRun r = Tool({"--help"});
  EXPECT_EQ(r.ExitCode, 0);
  for (const char* option : {"--simulator", "--serial <S>", "--device <BUS-PORT>", "--ipc-allow-group <GROUP>"})
    EXPECT_TRUE(r.Out.contains(option)) << option << "\n" << r.Out.toStdString();
}

TEST(ProgramOptions, ValuesThatCannotBeUsedEndTheProgram) {
  const struct {
    QStringList Arguments;
    const char* Message;
  } cases[] = {
      {{"--ipc-allow-group", "no-such-group-of-the-mpu-tool"},
       "aldrane-mpu-tool: --ipc-allow-group: there is no group \"no-such-group-of-the-mpu-tool\"\n"},
      {{"--serial", ""}, "aldrane-mpu-tool: --serial: the serial number is empty\n"},
      {{"--device", " "}, "aldrane-mpu-tool: --device: the bus path is empty\n"},
      {{"--simulator=no-such-profile"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arguments.join(' ').toStdString());
    const ToolRun r = Tool(c.Arguments);
    EXPECT_EQ(r.ExitCode, 2) << r.Err.toStdString();
    if (c.Message) EXPECT_EQ(r.Err, c.Message);
    else EXPECT_TRUE(r.Err.startsWith("aldrane-mpu-tool: --simulator: ")) << r.Err.toStdString();
  }
}

// A group the tool's user is not in cannot be let in: the start is
// refused with a message, not a server that silently does not start.
TEST(ProgramOptions, AGroupTheUserIsNotInIsRefused) {
  if (::geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
    GTEST_SKIP() << "needs root and setpriv to run the program as another user (uid 65534)";
  QProcess p;
  p.setProgram("setpriv");
  p.setArguments({"--reuid=65534", "--regid=65534", "--clear-groups", MPU_TOOL_PROGRAM, "--ipc-allow-group", "root"});
  p.start();
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitCode(), 2);
  EXPECT_EQ(QString::fromLocal8Bit(p.readAllStandardError()),
            "aldrane-mpu-tool: --ipc-allow-group: this user is not a member of group \"root\", so the IPC server "
            "cannot let it in\n");
}

}  // namespace
