// The program: checks, single-instance guard, theme, windows, message loop.
#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>

#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "app/app_icon.h"
#include "app/check_previous.h"
#include "app/logger_form.h"
#include "app/os_check.h"
#include "app/settings.h"
#include "app/theme.h"
#include "core/tool_core.h"
#include "ipc/peer_access.h"
#include "device/unit_selection.h"
#include "pages/window/main_form.h"
#include "simulator/profile_file.h"
#include "usb/composite_driver.h"

namespace {

constexpr const char* kInstanceName = "AldraneMixerCommsTest";
constexpr const char* kApplicationTitle = "Aldrane MPU USB Comms Tester";

// What the command line asks for.
struct ProgramOptions {
  // The simulated unit's profile, when --simulator was given.
  std::optional<mpu::sim::UnitProfile> Simulator;
  // --serial and --device: which unit Connect opens.
  mpu::TUnitSelector Unit;
  // --ipc-allow-group: a group whose users may use the IPC server too.
  QString IPCAllowedGroup;
  // --reset-settings: forget what was remembered.
  bool ResetSettings = false;
};

}  // namespace

// Reads the command line: --simulator[=NAME|FILE], --serial, --device,
// --ipc-allow-group, --reset-settings, --help and --version (the last two
// print and exit, also without a display). Nothing else is accepted; a value
// that cannot be used ends the program with exit code 2.
ProgramOptions ParseCommandLine(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("aldrane-mpu-tool");
  QCoreApplication::setApplicationVersion(MPU_TOOL_VERSION);
  QCommandLineParser parser;
  parser.setApplicationDescription("Test tool for the MPU of the broadcast mixing console, over USB.");
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption simulatorOption(
      "simulator",
      "Add the simulated MPU to the USB device list; --simulator=NAME|FILE picks the unit: " +
          mpu::sim::ProfileHelpText() + ".");
  parser.addOption(simulatorOption);
  const QCommandLineOption serialOption(
      "serial", "Connect to the unit with this USB serial number (as aldrane-mpu-cli list shows it).", "S");
  const QCommandLineOption deviceOption(
      "device", "Connect to the unit at this bus path (as aldrane-mpu-cli list shows it, e.g. 2-1.4).", "BUS-PORT");
  const QCommandLineOption groupOption(
      "ipc-allow-group",
      "Let the members of this group use the IPC server and read its meters too (by default only the user who "
      "runs the tool, and root).",
      "GROUP");
  parser.addOption(serialOption);
  parser.addOption(deviceOption);
  parser.addOption(groupOption);
  const QCommandLineOption resetOption(
      "reset-settings", "Forget the remembered window layout, choices and folders, and start with the defaults.");
  parser.addOption(resetOption);
  // --simulator=NAME is a flag with a value: the parser sees the flag.
  QStringList arguments = QCoreApplication::arguments();
  QString profile = "default";
  for (QString& a : arguments)
    if (a.startsWith("--simulator=")) profile = std::exchange(a, "--simulator").mid(12);
  parser.process(arguments);
  auto refuse = [](const char* option, const QString& why) {
    std::fprintf(stderr, "aldrane-mpu-tool: --%s: %s\n", option, qPrintable(why));
    std::exit(2);
  };
  ProgramOptions options;
  options.ResetSettings = parser.isSet(resetOption);
  options.Unit.SerialNumber = parser.value(serialOption).trimmed().toStdString();
  options.Unit.BusPath = parser.value(deviceOption).trimmed().toStdString();
  if (parser.isSet(serialOption) && options.Unit.SerialNumber.empty()) refuse("serial", "the serial number is empty");
  if (parser.isSet(deviceOption) && options.Unit.BusPath.empty()) refuse("device", "the bus path is empty");
  options.IPCAllowedGroup = parser.value(groupOption).trimmed();
  if (parser.isSet(groupOption)) {
    const group* allowed =
        options.IPCAllowedGroup.isEmpty() ? nullptr : ::getgrnam(options.IPCAllowedGroup.toLocal8Bit().constData());
    if (allowed == nullptr)
      refuse("ipc-allow-group", QStringLiteral("there is no group \"%1\"").arg(options.IPCAllowedGroup));
    // The server gives its pipe and meters to the group: only a member can.
    if (!mpu::ipc::CanGiveToGroup(allowed->gr_gid))
      refuse("ipc-allow-group", QStringLiteral("this user is not a member of group \"%1\", so the IPC server "
                                               "cannot let it in")
                                    .arg(options.IPCAllowedGroup));
  }
  if (!parser.isSet(simulatorOption)) return options;
  QString error;
  options.Simulator = mpu::sim::ResolveProfile(profile, error);
  if (!options.Simulator) refuse("simulator", error);
  return options;
}

int main(int argc, char* argv[]) {
  const ProgramOptions options = ParseCommandLine(argc, argv);
  const std::optional<mpu::sim::UnitProfile>& simulator = options.Simulator;
  QApplication app(argc, argv);
  QApplication::setApplicationName(kApplicationTitle);
  QApplication::setApplicationVersion(MPU_TOOL_VERSION);

  // 1. The operating system.
  if (!mpu::app::KernelSupported(mpu::app::RunningKernelRelease())) {
    QMessageBox::critical(nullptr, ">> OS Error <<", mpu::app::OsErrorText());
    return 1;
  }

  // 2. One instance: a second start brings the first one forward and ends;
  // a start that cannot use the guard says why and ends.
  const auto pid = static_cast<std::uint32_t>(::getpid());
  if (const mpu::app::TInstanceCheck instance = mpu::app::CheckInstance(pid, kInstanceName, false, 1);
      instance.Outcome != mpu::app::TInstanceStart::MayRun) {
    std::fprintf(stderr, "aldrane-mpu-tool: %s\n", instance.Why.c_str());
    if (instance.Outcome == mpu::app::TInstanceStart::OtherInstance) return 0;
    QMessageBox::critical(nullptr, kApplicationTitle, QString::fromStdString(instance.Why));
    return 1;
  }

  // 3. Look and title; what was remembered (or forgotten).
  mpu::app::TTheme theme(app);
  QApplication::setWindowIcon(mpu::app::ApplicationIcon());
  QApplication::setQuitOnLastWindowClosed(false);
  const std::unique_ptr<QSettings> settings = mpu::app::OpenSettings(options.ResetSettings);

  // 4. The core (device component and IPC server), then the windows, main
  // window first. The trace log is connected before the core starts, so
  // that its first lines (the IPC server's) are kept.
  const std::shared_ptr<mpu::usb::UsbDriver> driver = mpu::usb::MakeProgramDriver(
      simulator.has_value(), simulator ? simulator->Config : mpu::sim::SimulatorConfig{});
  mpu::core::TToolCore core(driver, mpu::ipc::TIPCServerNames{});
  // The unit and the IPC server's users the command line chose.
  core.MPU().SetUnitSelector(options.Unit);
  if (!options.IPCAllowedGroup.isEmpty() && !core.SetIPCAllowedGroup(options.IPCAllowedGroup))
    std::fprintf(stderr, "aldrane-mpu-tool: --ipc-allow-group %s was not applied\n",
                 qPrintable(options.IPCAllowedGroup));
  mpu::pages::TMainForm mainForm(core);
  if (simulator)
    if (std::shared_ptr<mpu::sim::SimulatedMpu> unit = mpu::usb::FindSimulatedUnit(driver))
      mainForm.ShowSimulatedUnit(std::move(unit), *simulator);
  // The trace log lives in its dock (it goes before the window that holds it).
  mpu::app::TLoggerForm logger;
  logger.Folders = &mainForm.Folders();
  mainForm.SetTraceLog(&logger);
  QObject::connect(&mainForm, &mpu::pages::TMainForm::LogLine, &logger, &mpu::app::TLoggerForm::LogMesg);
  QObject::connect(&mainForm, &mpu::pages::TMainForm::PaletteChoiceChanged, &theme,
                   [&theme](mpu::pages::TMainForm::TPaletteChoice choice) {
                     using enum mpu::pages::TMainForm::TPaletteChoice;
                     if (choice == Desktop) theme.FollowDesktop();
                     else theme.SetScheme(choice == Dark ? mpu::app::ColorScheme::Dark : mpu::app::ColorScheme::Light);
                   });
  mainForm.UseSettings(settings.get());
  core.OnLogMessage = [&mainForm](const QString& text) { mainForm.LogMessage(text); };
  core.Start(mainForm);
  mainForm.show();

  // 5. A later start finds the main window through its handle.
  const mpu::app::InstanceRestoreListener restore(pid, [&mainForm](bool focus) {
    if (mainForm.isMinimized()) mainForm.showNormal();
    mainForm.raise();
    if (focus) mainForm.activateWindow();
  });
  mpu::app::SetInstanceMainWindow(pid);

  // 6. The message loop.
  const int rc = QApplication::exec();
  mpu::app::UnregisterInstance();
  return rc;
}
