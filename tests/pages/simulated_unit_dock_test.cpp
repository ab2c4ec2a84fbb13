// The "Simulated unit" dock: present only when the window is given a
// simulated unit, it shows the unit's profile and state and injects every
// fault kind the simulator lists, by the controls of its parameters, by its
// quick buttons and from a scenario file chosen through the window's hooks.
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

#include "controls/sr_led.h"
#include "fixtures/event_loop.h"
#include "fixtures/ipc_names.h"
#include "fixtures/tool_window.h"
#include "fixtures/unit_profiles.h"
#include "pages/window/main_form.h"
#include "pages/window/simulated_unit_dock.h"
#include "simulator/simulated_mpu.h"
#include "usb/simulated_driver.h"
#include "pages/control.h"

namespace mpu::pages {
namespace {

using test::WaitFor;

// Fixture: a window on a simulated unit with the "packets-512" profile, whose error-box and
// file-open hooks are replaced so tests can record what the window reports and choose what it
// opens, with no dialog shown.
class SimulatedUnitDock : public ::testing::Test {
 protected:
  void SetUp() override {
    const sim::UnitProfile& profile = test::Profile("packets-512");
    sim::SimulatorConfig config = test::TestUnit(profile.Name, false);
    unit = std::make_shared<sim::SimulatedMpu>(config);
    form = test::TToolWindow(std::make_shared<usb::SimulatedDriver>(unit), test::UniqueIPCServerNames());
    form->ShowErrorBox = [this](const QString&, const QString& text) { errorBoxes << text; };
    form->GetOpenFileName = [this](const QString&, const QString&, const QString&) { return openAnswer; };
    // Each logged line is kept without its first 11 characters, so the tests below compare only
    // the message text that follows.
    QObject::connect(form.get(), &TMainForm::LogLine, [this](const QString& line) { logLines << line.mid(11); });
    // Checked before ShowSimulatedUnit, so the dock is known to come from that call and not from
    // building the window.
    EXPECT_EQ(form->SimulatedUnitDock(), nullptr) << "no dock without a simulated unit";
    form->ShowSimulatedUnit(unit, profile);
    dock = form->SimulatedUnitDock();
    ASSERT_NE(dock, nullptr);
    form->show();
  }
  void TearDown() override {
    // The `if` skips deactivation when no window was built.
    if (form) form->MPU().SetActive(false);
    form.reset();
  }

  // Chooses the kind and fills its parameters from a text form.
  void Describe(const QString& text) {
    // The kind is the text before the first colon: "fail:op=upload,sub=next,error=0x84" gives kind
    // "fail" and parameters "op=upload,sub=next,error=0x84".
    const QString kind = text.section(':', 0, 0);
    const int index = dock->cmbFaultKind->findText(kind);
    // An unknown kind is a fatal failure here, so callers wrap Describe in ASSERT_NO_FATAL_FAILURE
    // to stop as well.
    ASSERT_GE(index, 0) << kind.toStdString();
    dock->cmbFaultKind->setCurrentIndex(index);
    // Every edit is emptied first, so a value from an earlier description never carries over into
    // this one.
    for (auto& [name, edit] : dock->editFaultParameter) edit->clear();
    const QString parameters = text.section(':', 1);
    // A kind with no colon, such as "replug", has an empty second section and fills nothing.
    if (parameters.isEmpty()) return;
    for (const QString& item : parameters.split(',')) {
      const auto edit = dock->editFaultParameter.find(item.section('=', 0, 0).toStdString());
      ASSERT_NE(edit, dock->editFaultParameter.end()) << item.toStdString();
      // A hidden edit means the kind does not take that parameter, so an example naming it would
      // be wrong.
      ASSERT_TRUE(edit->second->isVisibleTo(dock)) << item.toStdString();
      edit->second->setText(item.section('=', 1));
    }
  }

  // Kept so tests can read the unit's status directly while the window drives it through the
  // driver.
  std::shared_ptr<sim::SimulatedMpu> unit;
  test::TToolWindow form;
  TSimulatedUnitDock* dock = nullptr;
  QStringList errorBoxes, logLines;
  // Returned by the GetOpenFileName hook; an empty string stands for a cancelled choice.
  QString openAnswer;
};

TEST_F(SimulatedUnitDock, ShowsTheProfileAndTheUnitsState) {
  EXPECT_EQ(dock->windowTitle(), "Simulated unit");
  EXPECT_EQ(dock->lblProfileName->text(), "packets-512");
  const QString details = dock->lblProfileDetails->text();
  EXPECT_TRUE(details.contains("Serial number: MPU-SIM-0512")) << details.toStdString();
  EXPECT_TRUE(details.contains("data 512 B (firmware blocks of 448 B)")) << details.toStdString();
  // Before any connection the host side is reported as not open.
  EXPECT_TRUE(dock->lblUnitStatus->text().contains("Host: not open"));

  QTest::mouseClick(Control<QPushButton>(form, "btnConnect"), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return form->MPU().ConnectionStatus() == csOpened; }));
  // The dock's label is refreshed after the connection opens, so it is polled separately from the
  // connection status.
  EXPECT_TRUE(WaitFor([&] { return dock->lblUnitStatus->text().contains("Host: connected"); }));
}

// Every kind the simulator lists can be described by the dock's controls
// and goes to the unit as that fault; a description that is no fault is
// refused where it was made.
// Closed, the dock comes back from the View menu (or Ctrl+U).
TEST_F(SimulatedUnitDock, TheViewMenuHidesAndShowsIt) {
  auto* view = form->menuBar()->findChild<QMenu*>("mnuView");
  ASSERT_NE(view, nullptr);
  QAction* toggle = nullptr;
  // The loop keeps the last action with that object name.
  for (QAction* a : view->actions())
    if (a->objectName() == "actShowSimulatedUnit") toggle = a;
  ASSERT_NE(toggle, nullptr) << "the View menu names the dock";
  EXPECT_EQ(toggle->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_U));
  ASSERT_TRUE(dock->isVisible());
  EXPECT_TRUE(dock->features().testFlag(QDockWidget::DockWidgetClosable));
  dock->close();
  EXPECT_FALSE(dock->isVisible());
  // Closing the dock unchecks the toggle, so the action follows the dock's visibility and can show
  // it again.
  EXPECT_FALSE(toggle->isChecked());
  toggle->trigger();
  EXPECT_TRUE(dock->isVisible());
}

TEST_F(SimulatedUnitDock, InjectsEveryFaultKindTheSimulatorLists) {
  const std::map<std::string, QString> examples = {
      {"unplug", "unplug:for=1500"},
      {"replug", "replug"},
      {"silence", "silence:for=2000"},
      {"fail", "fail:op=upload,sub=next,error=0x84"},
      {"drop", "drop:op=session,count=2"},
      {"repeat", "repeat:op=block"},
      {"reorder", "reorder:count=3"},
      {"corrupt", "corrupt:op=health_info,count=1,at=6"},
      {"delay", "delay:op=block,count=2,ms=300"},
      {"burst", "burst:count=50"},
      {"expire-session", "expire-session"},
      {"clear", "clear"},
  };
  std::vector<sim::Fault> injected;
  // The hook records each fault instead of sending it to the unit.
  dock->InjectFault = [&](const sim::Fault& f) { injected.push_back(f); };
  // The combo holds exactly the kinds the simulator lists, so a kind added there without an
  // example fails at the count check below.
  ASSERT_EQ(dock->cmbFaultKind->count(), static_cast<int>(sim::FaultKinds().size()));
  for (const sim::FaultKindInfo& kind : sim::FaultKinds()) {
    const std::string name(kind.Name);
    SCOPED_TRACE(name);
    ASSERT_EQ(examples.count(name), 1u) << "a fault kind without an example";
    ASSERT_NO_FATAL_FAILURE(Describe(examples.at(name)));
    // The dock mirrors its controls into editFaultText in the same text form as the examples.
    EXPECT_EQ(dock->editFaultText->text(), examples.at(name));
    injected.clear();
    QTest::mouseClick(dock->btnInjectFault, Qt::LeftButton);
    ASSERT_EQ(injected.size(), 1u);
    // The fault built from the controls must equal the one test::FaultOf parses from the same
    // text.
    EXPECT_EQ(injected[0], test::FaultOf(examples.at(name).toStdString()));
    EXPECT_TRUE(logLines.back().startsWith("Simulated unit: " + QString::fromUtf8(kind.Name.data(), kind.Name.size())))
        << logLines.back().toStdString();
  }

  // A parameter the kind does not take is hidden; a bad value is refused.
  Describe("fail:op=upload");
  // "for" is a parameter of other kinds such as unplug, so it is hidden while fail is chosen.
  EXPECT_FALSE(dock->editFaultParameter.at("for")->isVisibleTo(dock));
  injected.clear();
  // A refused description makes InjectClick return false without calling the hook; the reason goes
  // to lblFaultProblem, not to an error box.
  EXPECT_FALSE(dock->InjectClick());
  EXPECT_TRUE(injected.empty());
  EXPECT_EQ(dock->lblFaultProblem->text(), "fail on a firmware opcode needs sub=STEP and error=CODE");
  Describe("burst:count=0");
  EXPECT_FALSE(dock->InjectClick());
  EXPECT_TRUE(dock->lblFaultProblem->text().startsWith("bad value '0' for count"));
  EXPECT_TRUE(injected.empty());
  EXPECT_TRUE(errorBoxes.isEmpty());
}

// The faults reach the real unit, and the window shows what they do.
TEST_F(SimulatedUnitDock, TheUnitShowsTheFaultsAndTheWindowReacts) {
  // InjectFault is not replaced in this test, so the dock's buttons act on the simulated unit
  // itself.
  QTest::mouseClick(Control<QPushButton>(form, "btnConnect"), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return form->MPU().ConnectionStatus() == csOpened; }));

  Describe("silence");
  QTest::mouseClick(dock->btnInjectFault, Qt::LeftButton);
  EXPECT_TRUE(WaitFor([&] { return unit->Status().Silent; }));
  EXPECT_TRUE(WaitFor([&] { return dock->lblUnitStatus->text().contains("Faults: silent"); }));
  QTest::mouseClick(dock->btnClearFaults, Qt::LeftButton);
  EXPECT_TRUE(WaitFor([&] { return !unit->Status().Silent; }));

  // Unplugging drops the host connection to csClosed and the window's LED shows its reconnecting
  // caption.
  QTest::mouseClick(dock->btnUnplug, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return form->MPU().ConnectionStatus() == csClosed; }));
  EXPECT_EQ(Control<TSRLED>(form, "ledConnectionStatus")->Caption(), TMainForm::kLedReconnecting);
  EXPECT_TRUE(WaitFor([&] { return dock->lblUnitStatus->text().contains("Cable: pulled"); }));
  QTest::mouseClick(dock->btnReplug, Qt::LeftButton);
  EXPECT_TRUE(WaitFor([&] { return unit->Status().Attached; }));
}

TEST_F(SimulatedUnitDock, RunsAScenarioFileChosenThroughTheHooks) {
  std::vector<sim::ScenarioStep> ran;
  // The hook captures the parsed steps instead of running them.
  dock->RunScenario = [&](std::vector<sim::ScenarioStep> steps) { ran = std::move(steps); };
  QTemporaryDir dir;
  // The QFile closes when the lambda returns, so the text is on disk before the dock reads it.
  auto write = [&](const QString& name, const QByteArray& text) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return f.fileName();
  };

  // An empty answer means the choice was cancelled: nothing runs and no error box appears.
  openAnswer.clear();  // the choice was cancelled
  QTest::mouseClick(dock->btnRunScenario, Qt::LeftButton);
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(errorBoxes.isEmpty());

  // "wobble" is no fault kind, so the whole file is refused although its first line is valid.
  openAnswer = write("bad.txt", "0 silence\n150 wobble\n");
  QTest::mouseClick(dock->btnRunScenario, Qt::LeftButton);
  EXPECT_TRUE(ran.empty());
  ASSERT_EQ(errorBoxes.size(), 1);
  EXPECT_TRUE(errorBoxes[0].startsWith("The scenario file \"bad.txt\" cannot be run: ")) << errorBoxes[0].toStdString();

  // One byte over kMaxScenarioFileBytes is refused, and the box states the limit as 256 KiB.
  openAnswer = write("big.txt", QByteArray(TSimulatedUnitDock::kMaxScenarioFileBytes + 1, '#'));
  QTest::mouseClick(dock->btnRunScenario, Qt::LeftButton);
  EXPECT_TRUE(ran.empty());
  ASSERT_EQ(errorBoxes.size(), 2);
  EXPECT_TRUE(errorBoxes[1].contains("larger than 256 KiB"));

  // The "#" line is skipped, leaving two steps: unplug for 500 ms at 0 ms, then clear at 1000 ms.
  openAnswer = write("run.txt", "# a pulled cable\n0 unplug:for=500\n1000 clear\n");
  QTest::mouseClick(dock->btnRunScenario, Qt::LeftButton);
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[0].What, test::FaultOf("unplug:for=500"));
  EXPECT_EQ(ran[1].At, std::chrono::milliseconds(1000));
  // The log names the file without its folder and counts its steps.
  EXPECT_EQ(logLines.back(), "Simulated unit: scenario \"run.txt\" started (2 steps)");
}

}  // namespace
}  // namespace mpu::pages
