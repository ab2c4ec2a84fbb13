// The "Input Sources" page against the simulated unit: a fader move goes
// to the unit, and the unit's report of the new level is what the fader
// and its value display show.
#include <QComboBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "controls/sr_fader.h"
#include "controls/sr_value_display.h"
#include "fixtures/event_loop.h"
#include "fixtures/ipc_names.h"
#include "pages/input_family_page.h"
#include "pages/input_sources_page.h"
#include "pages/main_form.h"
#include "simulator/simulated_mpu.h"
#include "usb/simulated_driver.h"

namespace mpu::pages {
namespace {

using test::WaitFor;

TEST(InputSourcesOnSimulatedUnit, ALineFaderMoveIsShownAsTheUnitReportsIt) {
  sim::SimulatorConfig config;
  config.MeteringInterval = std::chrono::milliseconds(0);
  auto unit = std::make_shared<sim::SimulatedMpu>(config);
  auto form = std::make_unique<TMainForm>(std::make_shared<usb::SimulatedDriver>(unit), test::UniqueIPCServerNames());
  form->ShowErrorBox = [](const QString&, const QString& text) { ADD_FAILURE() << text.toStdString(); };
  form->resize(1280, 760);
  form->show();
  form->PageControl()->setCurrentIndex(TMainForm::pgInputSources);
  TInputSourcesPage& page = *form->InputSourcesPage();
  page.SubPages()->setCurrentIndex(static_cast<int>(InputFamily::Line));
  TInputFamilyPage& line = *page.FamilyPage(InputFamily::Line);
  QTest::mouseClick(form->btnConnect, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return form->MPU().ConnectionStatus() == csOpened; }));

  line.cmbSelect->setCurrentIndex(2);  // "Line 3", source 23
  ASSERT_TRUE(WaitFor([&] { return line.Filled(); }));
  ASSERT_TRUE(line.fdrLevel->isEnabled());

  // Watch the unit's fader reports on their way to the page.
  std::vector<int> reported;
  auto shown = form->MPU().OnReceiveSourceMessage;
  form->MPU().OnReceiveSourceMessage = [&](TAldraneMPU& mpu, const TMPUResponseMsg& msg) {
    if (msg.Opcode() == MPU_OP_INSRC_FADER && msg.InSourceGain().SourceID == 23)
      reported.push_back(msg.InSourceGain().Value);
    shown(mpu, msg);
  };

  // Drag the thumb 60 rows up from where the unit's level put it.
  const float before = line.fdrLevel->Position();
  const QPoint from = line.fdrLevel->ThumbCenter();
  const QPoint to = from - QPoint(0, 60);
  QTest::mousePress(line.fdrLevel, Qt::LeftButton, {}, from);
  QTest::mouseMove(line.fdrLevel, from);
  QTest::mouseMove(line.fdrLevel, to);
  QTest::mouseRelease(line.fdrLevel, Qt::LeftButton, {}, to);
  const float moved = line.fdrLevel->Position();
  ASSERT_GT(moved, before);

  ASSERT_TRUE(WaitFor([&] { return !reported.empty(); }));
  EXPECT_EQ(reported.back(), static_cast<int>(moved));
  EXPECT_EQ(line.fdrLevel->Position(), reported.back());
  EXPECT_EQ(line.dispGain->Value(), reported.back());

  // A change made elsewhere comes back the same way: the fader follows.
  form->SetInSourceFader(23, -41);
  ASSERT_TRUE(WaitFor([&] { return line.fdrLevel->Position() == -41.0f; }));
  EXPECT_EQ(line.dispGain->Value(), -41.0f);

  form->MPU().SetActive(false);
}

}  // namespace
}  // namespace mpu::pages
