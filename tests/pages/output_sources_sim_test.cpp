// The "Output Sources" page against the simulated unit: a send source
// chosen on the page goes to the unit, and the unit's report of the new
// pair is what both lists show.
#include <QComboBox>
#include <QTabWidget>

#include "pages/output_sources/output_commands.h"
#include "pages/output_sources/output_family_page.h"
#include "pages/output_sources/output_sources_page.h"
#include "fixtures/unit_profiles.h"
#include "pages/page_fixture.h"
#include "protocol/id_tables.h"
#include "pages/family_controls.h"

namespace mpu::pages {
namespace {

using test::WaitFor;

// On every named unit.
class OutputSourcesOnSimulatedUnit : public PageOnSimulatedUnit, public ::testing::WithParamInterface<std::string> {};

TEST_P(OutputSourcesOnSimulatedUnit, AChosenSendSourceComesBackFromTheUnitOnBothLists) {
  Open(TMainForm::pgOutputSources, test::TestUnit(GetParam(), false));
  TOutputSourcesPage& page = *form->PageOf<TOutputSourcesPage>();
  Control<QTabWidget>(page, "pcOutputSources")->setCurrentIndex(spOutUSB);
  TOutputFamilyPage& usb = *page.FamilyPage(OutputFamily::USB);
  cmbSelect(usb)->setCurrentIndex(1);  // "USB 2", output 17
  ASSERT_TRUE(WaitFor([&] { return usb.Filled(); }));
  const int rightBefore = cmbSendSourceRight(usb)->currentIndex();
  ASSERT_NE(rightBefore, 19) << "the unit's own right source is something else";

  // Watch the unit's send-source reports on their way to the page.
  std::vector<std::pair<int, int>> reported;
  auto shown = form->MPU().OnReceiveSourceMessage;
  form->MPU().OnReceiveSourceMessage = [&](TAldraneMPU& mpu, const TMPUResponseMsg& msg) {
    if (msg.Opcode() == MPU_OP_OUTSRC_SEND_SOURCE && msg.OutSourceSendSource().SourceID == 17)
      reported.emplace_back(msg.OutSourceSendSource().SendSourceLeft, msg.OutSourceSendSource().SendSourceRight);
    shown(mpu, msg);
  };

  cmbSendSourceLeft(usb)->setCurrentIndex(19);  // "Line 3 in", source 23, for both channels
  ASSERT_TRUE(WaitFor([&] { return !reported.empty(); }));
  EXPECT_EQ(reported.back(), std::make_pair(23, 23));
  // The page changed only the left list; the right one shows the unit's report.
  EXPECT_EQ(cmbSendSourceLeft(usb)->currentText(), "Line 3 in");
  EXPECT_EQ(cmbSendSourceRight(usb)->currentText(), "Line 3 in");

  cmbSendSourceRight(usb)->setCurrentIndex(72);  // "Mute (no source)"
  ASSERT_TRUE(WaitFor([&] { return reported.size() == 2; }));
  EXPECT_EQ(reported.back(), std::make_pair(23, 124));
  EXPECT_EQ(cmbSendSourceRight(usb)->currentText(), "Mute (no source)");

  // A change made elsewhere comes back the same way.
  TOutputCommands(form->Host()).SetOutSourceSendSource(17, kSrcPGM1, kSrcAUX);
  ASSERT_TRUE(WaitFor([&] { return reported.size() == 3; }));
  EXPECT_EQ(cmbSendSourceLeft(usb)->currentText(), "PGM1 bus");
  EXPECT_EQ(cmbSendSourceRight(usb)->currentText(), "AUX bus ");
}

MPU_FOR_EVERY_PROFILE(OutputSourcesOnSimulatedUnit);

}  // namespace
}  // namespace mpu::pages
