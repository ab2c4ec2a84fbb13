// aldrane-ipc-client as a user runs it: the program against a server in
// this process, in front of the simulated unit.
#include <QProcess>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixtures/event_loop.h"
#include "ipc_client/client_program.h"
#include "tests/ipc/ipc_server_fixture.h"

namespace mpu::ipc_client {
namespace {

using ipc::test::IPCServerFixture;

// Runs the client program as a child QProcess against the fixture's in-process server; everything
// the child prints to stdout is appended to `output`, which each test clears itself.
class ClientProgramRun : public IPCServerFixture {
 protected:
  // A child still running after a failed assertion is killed before the server fixture tears down,
  // so no process outlives the test.
  void TearDown() override {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(5000);
    }
    IPCServerFixture::TearDown();
  }

  void Run(QStringList arguments, bool withNames = true) {
    // The fixture's pipe and metering-map names are appended unless `withNames` is false, for
    // cases that must not reach this server or that name their own pipe.
    if (withNames)
      arguments << "--pipe" << names.PipeName << "--shm" << QString::fromStdString(names.MeteringMapName);
    process.setProgram(CLIENT_PROGRAM);
    process.setArguments(arguments);
    process.start();
    // As an ASSERT inside a void helper, a failure here returns only from Run; the calling test
    // goes on.
    ASSERT_TRUE(process.waitForStarted(5000));
  }
  // Waits (running the server's event loop) for a line of output.
  bool WaitLine(const QString& part, int ms = 10000) {
    return mpu::test::WaitFor(
        [&] {
          // readAllStandardOutput drains what has arrived, so the text is kept in `output` and
          // matched as a whole; a line split across two reads is still found.
          output += QString::fromUtf8(process.readAllStandardOutput());
          return output.contains(part);
        },
        ms);
  }
  int WaitExit() {
    // A child still running after 15 s gives -1 instead of an exit code.
    if (!mpu::test::WaitFor([&] { return process.state() == QProcess::NotRunning; }, 15000)) return -1;
    // Output written just before exit is read here, so checks after WaitExit see the program's
    // last lines.
    output += QString::fromUtf8(process.readAllStandardOutput());
    return process.exitCode();
  }

  QProcess process;
  QString output;
};

TEST_F(ClientProgramRun, ExitCodesSayWhatHappened) {
  struct Case {
    const char* name;
    QStringList arguments;
    bool withNames;
    int exitCode;
  };
  const Case cases[] = {
      {"help", {"--help"}, false, kExitOk},
      {"an unknown option", {"--colour"}, true, kExitUsage},
      {"a bad broadcast id", {"--broadcast", "one"}, true, kExitUsage},
      {"a bad input", {"--acquire", "37"}, true, kExitUsage},
      {"no server", {"--pipe", "mpu-no-such-pipe-for-a-test"}, false, kExitNoServer},
      {"a refused log-on", {"--type", "7"}, true, kExitRefused},
      {"a given time", {"--duration", "0"}, true, kExitOk},
  };
  // Each case starts a new child, and `output` is cleared first, so only the last case's text is
  // left after the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    output.clear();
    Run(c.arguments, c.withNames);
    EXPECT_EQ(WaitExit(), c.exitCode) << output.toStdString();
  }
  // The last case, "--duration 0", ran its full session, so its output ends with the log-off line.
  EXPECT_TRUE(output.contains("logoff type 1")) << output.toStdString();  // the last run logged off
  EXPECT_EQ(server->ClientCount(), 0u);
}

TEST_F(ClientProgramRun, PrintsStatusMetersKeysHealthAndTheShutdown) {
  Run({"--type", "2", "--metering", "values", "--preview-keys", "pipe", "--menu-keys", "window", "--health",
       "--acquire", "37:4", "--send", "999,1,-2"});
  ASSERT_TRUE(WaitLine("status 3 pcsConnected")) << output.toStdString();
  ASSERT_TRUE(WaitLine("health firmwares")) << output.toStdString();
  ASSERT_TRUE(WaitLine("input 37 mode 4")) << output.toStdString();
  // The key options are seen at the server as registered preview and menu key clients, not only in
  // the program's output.
  ASSERT_TRUE(mpu::test::WaitFor([&] { return server->PreviewKeysClient() && server->MenuKeysClient(); }));

  // Opening the simulated unit moves the reported status from 3 (pcsConnected) to 4
  // (pcsMPUConnected).
  OpenUnit();
  ASSERT_TRUE(WaitLine("status 4 pcsMPUConnected")) << output.toStdString();
  unit->SetMeteringEnabled(true);
  // A block's line ("metering 256: ..."), not the setup answer.
  ASSERT_TRUE(WaitLine("metering 256:")) << output.toStdString();
  unit->PressMcsKey(MPU_MCSTALLY_PLAY, true);
  unit->PressMcsKey(MPU_MCSTALLY_BLUE, true);
  ASSERT_TRUE(WaitLine("key 10 PLAY pressed")) << output.toStdString();
  ASSERT_TRUE(WaitLine("key 3 BLUE pressed (window message)")) << output.toStdString();

  // Stopping the server must end the program on its own, with kExitServerGone and a "server
  // shutdown" line.
  server->Stop(2000);
  EXPECT_EQ(WaitExit(), kExitServerGone);
  EXPECT_TRUE(output.contains("server shutdown"));
  // A metering line holds the block's values as the shared memory had them.
  const QString metering = output.section("metering 256:", -1).section('\n', 0, 0);
  EXPECT_GT(metering.split(' ', Qt::SkipEmptyParts).size(), 10) << output.toStdString();
}

TEST_F(ClientProgramRun, SendsRecordPresetsAndAliasControlsAndPrintsTheAnswers) {
  OpenUnit();
  // The alias name holds a comma ("Guest, studio 2") and still arrives whole, as the expected
  // alias line shows.
  Run({"--record", "20,5,1", "--alias", "2,1,Guest, studio 2", "--record", "15,5,1"});
  ASSERT_TRUE(WaitLine("record preset output 20 preset 5 active 1 send source 133\n")) << output.toStdString();
  ASSERT_TRUE(WaitLine("record preset output 15 preset 5 active 1 send source 0 error -12")) << output.toStdString();
  ASSERT_TRUE(WaitLine("alias \"Guest, studio 2\" type 2 active 1 error -15")) << output.toStdString();
  process.terminate();
  // A terminate() request ends the program with kExitOk, not as a failure.
  EXPECT_EQ(WaitExit(), kExitOk);

  output.clear();
  // A preset field that is not a number ("x") is a usage error before anything is sent.
  Run({"--record", "20,x,1"});
  EXPECT_EQ(WaitExit(), kExitUsage);
}

// The child's side of a squatter: listens on `path` in a folder it makes;
// its socket, or 1 when it cannot.
int Squat(const char* folder, const ipc::TPipeAddress& path) {
  // mkdir fails if the folder already exists, and that counts as failure like every other step;
  // chmod 0666 lets any user connect to the socket file.
  if (::mkdir(folder, 0755) != 0) return 1;
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&path.Address), path.Length) != 0 ||
      ::listen(fd, 4) != 0 || ::chmod(path.Address.sun_path, 0666) != 0)
    return 1;
  return fd;
}

// The program sent to a pipe of another user refuses it before sending a
// byte, and says so.
TEST_F(ClientProgramRun, APipeOfAnotherUserIsRefusedBeforeAnythingIsSent) {
  // Only root can start a child as uid 65534, so other users skip the test.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user (uid 65534)";
  // The shared folder is world-writable with the sticky bit, so the child running as 65534 can
  // create its own folder in it.
  ipc::test::TTestFolder shared(01777);  // as /tmp is
  const std::string folder = shared.File("squat");
  const ipc::TPipeAddress path = ipc::PathAddress(folder + "/pipe");
  int listening = -1;
  ipc::test::TForeignProcess squatter(
      65534, 65534, {},
      [&] {
        listening = Squat(folder.c_str(), path);
        // The listening descriptor is mapped to 0 so the parent's WaitReady reports success, and 1
        // when Squat failed.
        return listening == 1 ? 1 : 0;
      },
      [&] {
        // 1 when a client sent it anything.
        const int client = ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK);
        std::uint8_t b[64];
        return client >= 0 && ::recv(client, b, sizeof b, MSG_DONTWAIT) > 0 ? 1 : 0;
      });
  ASSERT_EQ(squatter.WaitReady(), 0);
  // Only the foreign pipe is named (withNames false), so the program cannot fall back to the
  // fixture's server.
  Run({"--pipe", QString::fromStdString(folder + "/pipe")}, false);
  EXPECT_EQ(WaitExit(), kExitNotTrusted);
  const QString error = QString::fromUtf8(process.readAllStandardError());
  EXPECT_TRUE(error.contains("runs as user 65534")) << error.toStdString();
  // 0 from Stop means the squatter received no byte before the program refused the pipe.
  EXPECT_EQ(squatter.Stop(), 0);
}

}  // namespace
}  // namespace mpu::ipc_client
