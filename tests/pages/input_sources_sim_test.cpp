// The "Input Sources" page against the simulated unit: a fader move goes
// to the unit, and the unit's report of the new level is what the fader
// and its value display show; the MIC processing, location and the routing
// triggers dialog make the same round trip.
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "controls/sr_fader.h"
#include "controls/sr_value_display.h"
#include "fixtures/event_loop.h"
#include "fixtures/ipc_names.h"
#include "fixtures/tool_window.h"
#include "pages/input_sources/routing_triggers_dialog.h"
#include "pages/input_sources/input_commands.h"
#include "fixtures/unit_profiles.h"
#include "pages/input_sources/input_family_page.h"
#include "pages/input_sources/input_mono_page.h"
#include "pages/input_sources/input_sources_page.h"
#include "pages/window/main_form.h"
#include "simulator/simulated_mpu.h"
#include "usb/simulated_driver.h"
#include "pages/family_controls.h"
#include "pages/page_controls.h"

namespace mpu::pages {
namespace {

using test::WaitFor;

// The main window on the simulated unit, on the Input Sources page with the
// given sub-page, connected.
test::TToolWindow ConnectedForm(InputFamily family, const std::string& profile) {
  const sim::SimulatorConfig config = test::TestUnit(profile, false);
  auto unit = std::make_shared<sim::SimulatedMpu>(config);
  test::TToolWindow form(std::make_shared<usb::SimulatedDriver>(unit), test::UniqueIPCServerNames());
  form->ShowErrorBox = [](const QString&, const QString& text) { ADD_FAILURE() << text.toStdString(); };
  form->resize(1280, 760);
  form->show();
  form->PageControl()->setCurrentIndex(TMainForm::pgInputSources);
  Control<QTabWidget>(form->PageOf<TInputSourcesPage>(), "pcInputSources")->setCurrentIndex(static_cast<int>(family));
  QTest::mouseClick(Control<QPushButton>(form, "btnConnect"), Qt::LeftButton);
  EXPECT_TRUE(WaitFor([&] { return form->MPU().ConnectionStatus() == csOpened; }));
  return form;
}

// On every named unit.
class InputSourcesOnSimulatedUnit : public ::testing::TestWithParam<std::string> {};

TEST_P(InputSourcesOnSimulatedUnit, ALineFaderMoveIsShownAsTheUnitReportsIt) {
  auto form = ConnectedForm(InputFamily::Line, GetParam());
  TInputSourcesPage& page = *form->PageOf<TInputSourcesPage>();
  TInputFamilyPage& line = *page.FamilyPage(InputFamily::Line);
  ASSERT_EQ(form->MPU().ConnectionStatus(), csOpened);

  cmbSelect(line)->setCurrentIndex(2);  // "Line 3", source 23
  ASSERT_TRUE(WaitFor([&] { return line.Filled(); }));
  ASSERT_TRUE(fdrLevel(line)->isEnabled());

  // Watch the unit's fader reports on their way to the page.
  std::vector<int> reported;
  auto shown = form->MPU().OnReceiveSourceMessage;
  form->MPU().OnReceiveSourceMessage = [&](TAldraneMPU& mpu, const TMPUResponseMsg& msg) {
    if (msg.Opcode() == MPU_OP_INSRC_FADER && msg.InSourceGain().SourceID == 23)
      reported.push_back(msg.InSourceGain().Value);
    shown(mpu, msg);
  };

  // Drag the thumb 60 rows up from where the unit's level put it.
  const float before = fdrLevel(line)->Position();
  const QPoint from = fdrLevel(line)->ThumbCenter();
  const QPoint to = from - QPoint(0, 60);
  QTest::mousePress(fdrLevel(line), Qt::LeftButton, {}, from);
  QTest::mouseMove(fdrLevel(line), from);
  QTest::mouseMove(fdrLevel(line), to);
  QTest::mouseRelease(fdrLevel(line), Qt::LeftButton, {}, to);
  const float moved = fdrLevel(line)->Position();
  ASSERT_GT(moved, before);

  ASSERT_TRUE(WaitFor([&] { return !reported.empty(); }));
  EXPECT_EQ(reported.back(), static_cast<int>(moved));
  EXPECT_EQ(fdrLevel(line)->Position(), reported.back());
  EXPECT_EQ(dispGain(line)->Value(), reported.back());

  // A change made elsewhere comes back the same way: the fader follows.
  TInputCommands(form->Host()).SetInSourceFader(23, -41);
  ASSERT_TRUE(WaitFor([&] { return fdrLevel(line)->Position() == -41.0f; }));
  EXPECT_EQ(dispGain(line)->Value(), -41.0f);

  form->MPU().SetActive(false);
}

TEST_P(InputSourcesOnSimulatedUnit, MicProcessingAndLocationComeBackAsSent) {
  auto form = ConnectedForm(InputFamily::Mic, GetParam());
  auto& mic = *dynamic_cast<TInputMonoPage*>(form->PageOf<TInputSourcesPage>()->FamilyPage(InputFamily::Mic));
  cmbSelect(mic)->setCurrentIndex(2);  // Mic 3
  ASSERT_TRUE(WaitFor([&] { return mic.Filled() && mic.ProcessingFilled(); }));

  // The ratio editor holds n of n:1: the unit's 8 shows 9, and 5 goes out
  // as 4, which shows 5 when the unit's parameters are asked for again.
  TInputCommands(form->Host()).SetInSourceCompressor(3, 0, false, 0, 9, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return editCompressorRatio(mic)->value() == 9; }));
  editCompressorRatio(mic)->setValue(5);
  cmbSelect(mic)->setCurrentIndex(3);
  cmbSelect(mic)->setCurrentIndex(2);
  ASSERT_TRUE(WaitFor([&] { return mic.ProcessingFilled(); }));
  EXPECT_EQ(editCompressorRatio(mic)->value(), 5);

  // "Control Room" and "Talk Studio" each come back as themselves.
  for (int item : {kLocationControlRoom, kLocationTalkStudio}) {
    emit cmbLocation(mic)->activated(item);
    cmbLocation(mic)->setCurrentIndex(1 - item);
    ASSERT_TRUE(WaitFor([&] { return cmbLocation(mic)->currentIndex() == item; })) << item;
  }
  form->MPU().SetActive(false);
}

TEST_P(InputSourcesOnSimulatedUnit, TriggersEditedInTheDialogAreTheUnitsNextTime) {
  auto form = ConnectedForm(InputFamily::TBU, GetParam());
  TInputFamilyPage& tbu = *form->PageOf<TInputSourcesPage>()->FamilyPage(InputFamily::TBU);
  TRoutingTriggersDialog& dialog = *form->PageOf<TRoutingTriggersDialog>();
  cmbSelect(tbu)->setCurrentIndex(1);  // TBU B, source 20
  ASSERT_TRUE(WaitFor([&] { return tbu.Filled(); }));

  QTest::mouseClick(btnRoutingTriggers(tbu), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return dialog.ShowsTarget(); }));
  EXPECT_EQ(dialog.windowTitle(), "Bus Routing Triggers - [ TBU B ]");
  QComboBox* recOn = dialog.cmbTrigger[2][1];
  recOn->setCurrentIndex(1);
  emit recOn->activated(1);  // "Follow"
  dialog.chkBus[2][1][6]->click();  // CF1
  Control<QPushButton>(dialog, "btnOk")->click();

  // Whatever is on screen now, opening again shows what the unit holds.
  ASSERT_TRUE(WaitFor([&] { return form->MPU().TxControlMsgsQueued() == 0; }));
  dialog.SetTrigger(2, true, 0);
  dialog.SetRouting(2, true, 0);
  QTest::mouseClick(btnRoutingTriggers(tbu), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return dialog.ShowsTarget(); }));
  EXPECT_EQ(dialog.Trigger(2, true), 1);
  EXPECT_EQ(dialog.Routing(2, true), 0x0044);
  dialog.reject();
  form->MPU().SetActive(false);
}

MPU_FOR_EVERY_PROFILE(InputSourcesOnSimulatedUnit);

}  // namespace
}  // namespace mpu::pages
