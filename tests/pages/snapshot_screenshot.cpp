// The README's picture of a comparison in the Unit Snapshots dialog: the
// main window on the simulated unit saves a snapshot, one setting of every
// family changes on the unit, the file is compared with the unit, and the
// dialog is written to the PNG file given (scripts/screenshot --snapshot).
#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QPixmap>
#include <QTemporaryDir>

#include <cstdio>

#include "fixtures/event_loop.h"
#include "fixtures/ipc_names.h"
#include "fixtures/tool_window.h"
#include "pages/snapshot/snapshot_dialog.h"
#include "protocol/commands.h"
#include "protocol/id_tables.h"
#include "simulator/simulated_mpu.h"
#include "usb/simulated_driver.h"

using namespace mpu;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // A wrong argument count exits with 2, unlike the 1 returned for any failure after start-up, so
  // a calling script can tell a usage error from a failed run.
  if (argc != 2) {
    std::fprintf(stderr, "usage: snapshot_screenshot OUT.png\n");
    return 2;
  }
  // The temporary directory and the JSON file in it are removed when `dir` goes out of scope at
  // the end of main, so the snapshot never outlives the run.
  QTemporaryDir dir;
  const QString file = dir.filePath("before-the-test.json");
  sim::SimulatorConfig config;
  config.MeteringInterval = std::chrono::milliseconds(0);
  auto unit = std::make_shared<sim::SimulatedMpu>(config);
  test::TToolWindow form(std::make_shared<usb::SimulatedDriver>(unit), test::UniqueIPCServerNames());
  // Errors go to stderr instead of a modal box, so a failure cannot block the run waiting for a
  // click.
  form->ShowErrorBox = [](const QString&, const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
  // The save dialog and the open dialog below both return the same path, so the comparison reads
  // back exactly the file the save wrote.
  form->GetSaveFileName = [&](const QString&, const QString&, const QString&) { return file; };
  form->GetOpenFileName = [&](const QString&, const QString&, const QString&) { return file; };
  form->show();
  // Connect only starts the connection; WaitFor polls until the status is opened and gives up
  // after 10000.
  if (!form->MPU().Connect() || !test::WaitFor([&] { return form->MPU().ConnectionStatus() == csOpened; }, 10000)) {
    std::fprintf(stderr, "the simulated unit did not open\n");
    return 1;
  }
  auto* dialog = form->findChild<pages::TSnapshotDialog*>("SnapshotDialog");
  // Triggers a menu action found by its object name, then waits up to 30000 for the dialog to stop
  // being busy; returns false on timeout, which ends the run with 1.
  auto run = [&](const char* action) {
    form->menuBar()->findChild<QAction*>(action)->trigger();
    return test::WaitFor([&] { return !dialog->Busy(); }, 30000);
  };
  if (!run("actSaveSnapshot")) return 1;

  TAldraneMPU& mpu = form->MPU();
  // Each message changes one setting of a different family on the unit after the save, so the
  // comparison shows one difference per family.
  mpu.SendControlMessage(cmd::InSourceSystemGain(kSrcMic1 + 2, 52, 52));
  mpu.SendControlMessage(cmd::OutSourceCalibration(kOutUSB1 + 1, -1.5, -1.5));
  mpu.SendControlMessage(cmd::MixBusLimiter(static_cast<std::uint16_t>(BusId::REC), 20, true, 3));
  mpu.SendControlMessage(cmd::MonitorVolumeAdjust(MPU_MONITOR_CUELS, -6));
  mpu.SendControlMessage(cmd::CRPresetSource(static_cast<std::uint16_t>(CRPreset::AUX), kSrcPGM2));
  mpu.SendControlMessage(cmd::GPOConfig(31, 0, 250, true, false, false, 140));
  mpu.SendControlMessage(cmd::ConsoleBrightness(0, 2));
  mpu.SendControlMessage(cmd::StripAssignSource(12, kSrcLine1 + 9));
  if (!run("actCompareWithUnit")) return 1;

  // A fixed size keeps the picture the same from run to run; the 200 pump lets layout and painting
  // finish before the grab.
  dialog->resize(1000, 480);
  dialog->show();
  test::Pump(200);
  if (!dialog->grab().save(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("screenshot: %s\n", argv[1]);
  form->MPU().SetActive(false);
  return 0;
}
