// Runs CLI command lines in-process against a simulated unit the test
// controls, and captures their exit code and output.
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "device/firmware_engine.h"
#include "simulator/simulated_mpu.h"
#include "usb/simulated_driver.h"

namespace mpu::test {

// Result of one run inside this process: its exit code and all that it wrote to stdout and stderr.
struct CliResult {
  // Stays -1 until RunCli has returned.
  int Code = -1;
  std::string Out;
  std::string Err;

  // The stdout of a --json run as one document (the last line).
  const QJsonObject Json() const {
    // Keeps the last non-empty line, so lines printed earlier, such as per-block documents, are
    // skipped and a trailing newline leaves no empty document.
    std::string last;
    std::istringstream lines(Out);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) last = line;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(last));
    // A line that does not parse as a JSON object is recorded as a failure; the empty object
    // returned lets the caller go on.
    EXPECT_TRUE(doc.isObject()) << Out;
    return doc.object();
  }
};

// Makes erasing and programming take no time and a reboot only 50 ms, so firmware runs finish
// fast; the download allows as many 256-byte blocks as the largest firmware image fills.
inline sim::SimulatorConfig FastUnit() {
  sim::SimulatorConfig config;
  config.ProgramEraseTime = std::chrono::milliseconds(0);
  config.ProgramBlockTime = std::chrono::milliseconds(0);
  config.RebootDelay = std::chrono::milliseconds(50);
  config.MaxDownloadBlocks = kMaxFirmwareImageSize / 256;
  return config;
}

class CliFixture : public ::testing::Test {
 public:
  // Each test gets a new simulated unit and a folder named from the process id and the test name,
  // so test processes running side by side do not share files; the folder is emptied first in case
  // an earlier run left it behind.
  void SetUp() override {
    unit = std::make_shared<sim::SimulatedMpu>(FastUnit());
    driver = std::make_shared<usb::SimulatedDriver>(unit);
    dir = std::filesystem::temp_directory_path() /
          ("mpu-cli-test-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Runs one command line; `driverOverride` replaces the simulated unit.
  CliResult Run(const QStringList& args, std::shared_ptr<usb::UsbDriver> driverOverride = nullptr) {
    std::ostringstream out, err;
    cli::CliEnvironment env;
    // The bool argument is ignored: every run gets the override if one was given, else the
    // fixture's driver, so one simulated unit keeps its state across all runs of a test.
    env.MakeDriver = [&](bool) { return driverOverride ? driverOverride : std::shared_ptr<usb::UsbDriver>(driver); };
    env.MakeSimulatedDriver = simulatedDriver;
    env.Out = &out;
    env.Err = &err;
    // The flag is shared, so a driver hook can set it while a run is going on.
    env.Interrupted = interrupted;
    env.OutIsTerminal = outTerminal;
    env.ErrIsTerminal = errTerminal;
    env.OnProgress = onProgress;
    env.TerminalSize = [this] { return terminalSize; };
    env.NoColor = noColor;
    // A fixed 800 ms keeps runs against a silent unit short.
    env.HandshakeTimeoutMs = 800;
    // Each run starts without a pending Ctrl-C unless the test set one.
    interrupted->store(interruptAtStart);
    // A fixed version, so help, --version and log output can be matched.
    env.Version = "9.8.7";
    CliResult r;
    r.Code = cli::RunCli(args, env);
    r.Out = out.str();
    r.Err = err.str();
    return r;
  }

  // Builds a path inside the test's folder.
  std::string Path(const std::string& name) const { return (dir / name).string(); }
  QString QPath(const std::string& name) const { return QString::fromStdString(Path(name)); }

  // Reads the whole file as bytes; a missing file gives an empty vector.
  static std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void WriteText(const std::string& path, const std::string& text) {
    WriteFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  // Overwrites the file; the temporary stream is closed at the end of the statement.
  static void WriteFile(const std::string& path, const std::vector<std::uint8_t>& data) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                 static_cast<std::streamsize>(data.size()));
  }

  std::shared_ptr<sim::SimulatedMpu> unit;
  std::shared_ptr<usb::SimulatedDriver> driver;
  // A shared pointer, so hooks can capture it and set it during a run, as the Ctrl-C test does.
  std::shared_ptr<std::atomic<bool>> interrupted = std::make_shared<std::atomic<bool>>(false);
  std::function<void(std::uint32_t, std::uint32_t)> onProgress;
  // The unit of a --simulator=NAME|FILE other than the default (unset: the
  // test's unit serves every profile).
  std::function<std::shared_ptr<usb::UsbDriver>(const sim::SimulatorConfig&)> simulatedDriver;
  bool outTerminal = false;
  bool errTerminal = false;
  bool noColor = false;
  bool interruptAtStart = false;
  // Columns, then rows, returned by env.TerminalSize.
  std::pair<int, int> terminalSize{80, 24};
  std::filesystem::path dir;
};

}  // namespace mpu::test
