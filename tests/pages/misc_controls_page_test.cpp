// The Misc Controls page: tally keys held on screen, the console's key and
// encoder reports on the fake unit, and the same from the simulated unit.
#include <QCheckBox>

#include "controls/sr_speed_button.h"
#include "fixtures/unit_profiles.h"
#include "pages/misc_controls/misc_controls_page.h"
#include "pages/page_fixture.h"

namespace mpu::pages {
namespace {

// Key id, button and caption, as the console numbers its keys.
const struct {
  // Id is both the console's key number and the index KeyButton takes.
  int Id;
  const char* Name;
  const char* Caption;
} kKeys[] = {
    {0, "btnMCSMenuRed", "RED"},       {1, "btnMCSMenuGreen", "GREEN"},
    {2, "btnMCSMenuYellow", "YELLOW"}, {3, "btnMCSMenuBlue", "BLUE"},
    {4, "btnMCSIntro", "INTRO"},       {5, "btnMCSOutro", "OUTRO"},
    {6, "btnMCSLink", "LINK"},         {7, "btnMCSRewind", "<<"},
    {8, "btnMCSForward", ">>"},        {9, "btnMCSCue", "CUE"},
    {10, "btnMCSPlay", "PLAY"},        {11, "btnMCSShift", "SHIFT"},
    {12, "btnMCSEsc", "ESC"},          {13, "btnMCSEnter", "ENTER"},
    {14, "btnMCSEncoderRed", "0"},     {15, "btnMCSEncoderGreen", "0"},
    {16, "btnMCSEncoderYellow", "0"},  {17, "btnMCSEncoderBlue", "0"},
};

// Each test shows the Misc Controls page on the fake unit; Sent returns the lines sent to the unit
// since the previous call, which is why a press and a release each read their own line.
class MiscControls : public PageOnFakeUnit {
 protected:
  void SetUp() override {
    PageOnFakeUnit::SetUp();
    page = Show<TMiscControlsPage>(TMainForm::pgMiscControls);
    ASSERT_NE(page, nullptr);
  }
  // Feeds a key report into the mixer as if from the console; only state 1 counts as pressed.
  void KeyReport(std::uint8_t key, std::uint8_t state) {
    Mixer(MPU_OP_MCS_KEY, TMPUTallyControlMessage{key, state});
  }
  // Direction 1 steps forward; any other value steps back.
  void Step(std::uint8_t encoder, std::uint8_t direction) {
    Mixer(MPU_OP_MCS_ENCODER, TMPUTallyControlMessage{encoder, direction});
  }
  // An encoder's count is shown as the caption of its push key: encoder 2 reads key
  // MCS_KEY_ENCODER_PUSH_FIRST + 2, which is 16 (yellow) in kKeys.
  QString Count(int encoder) const {
    return page->KeyButton(MCS_KEY_ENCODER_PUSH_FIRST + encoder)->Caption();
  }

  TMiscControlsPage* page = nullptr;
};

// Odd ids are pressed with the right button and even ids with the left; ids below
// MPU_MCSTALLY_COUNT send tally =1 on press and =0 on release, while the others send nothing, and
// a screen press never checks the button.
TEST_F(MiscControls, TallyKeysLightTheConsoleLampWhileAnyMouseButtonHoldsThem) {
  for (const auto& k : kKeys) {
    SCOPED_TRACE(k.Name);
    auto* key = page->findChild<TSRSpeedButton*>(k.Name);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key, page->KeyButton(k.Id));
    EXPECT_EQ(key->Caption(), k.Caption);
    EXPECT_TRUE(key->isEnabled());
    const Qt::MouseButton button = k.Id % 2 ? Qt::RightButton : Qt::LeftButton;
    QTest::mousePress(key, button);
    const Lines pressed = Sent();
    EXPECT_FALSE(key->Checked()) << "a press on screen lights only the console";
    QTest::mouseRelease(key, button);
    if (k.Id < MPU_MCSTALLY_COUNT) {
      EXPECT_EQ(pressed, Lines{"tally " + std::to_string(k.Id) + "=1"});
      EXPECT_EQ(Sent(), Lines{"tally " + std::to_string(k.Id) + "=0"});
    } else {
      EXPECT_EQ(pressed, Lines{}) << "SHIFT, ESC, ENTER and the encoders only show";
      EXPECT_EQ(Sent(), Lines{});
    }
    EXPECT_FALSE(key->Checked());
  }
  // Not held back by the update guard.
  {
    // Clicks go out even while the update guard is held, and the middle button works as well.
    TUpdateGuard guard(form->Host());
    QTest::mouseClick(page->findChild<TSRSpeedButton*>("btnMCSCue"), Qt::MiddleButton);
  }
  EXPECT_EQ(Sent(), (Lines{"tally 9=1", "tally 9=0"}));
}

// Each report on CUE checks the key only for state 1 and sends a matching tally line; state 2
// clears it, and key 18 matches no button and sends nothing.
TEST_F(MiscControls, OnlyKeyState1IsPressed) {
  const struct {
    std::uint8_t State;
    bool Lit;
  } states[] = {{1, true}, {0, false}, {1, true}, {2, false}};
  TSRSpeedButton* cue = page->findChild<TSRSpeedButton*>("btnMCSCue");
  for (const auto& s : states) {
    SCOPED_TRACE(int(s.State));
    KeyReport(MPU_MCSTALLY_CUE, s.State);
    EXPECT_EQ(cue->Checked(), s.Lit);
    EXPECT_EQ(Sent(), Lines{std::string("tally 9=") + (s.Lit ? "1" : "0")});
  }
  KeyReport(MCS_KEY_ESC, 1);
  EXPECT_TRUE(page->findChild<TSRSpeedButton*>("btnMCSEsc")->Checked());
  KeyReport(MCS_KEY_ESC, 2);
  EXPECT_FALSE(page->findChild<TSRSpeedButton*>("btnMCSEsc")->Checked());
  KeyReport(18, 1);  // no such key
  for (const auto& k : kKeys) EXPECT_FALSE(page->KeyButton(k.Id)->Checked()) << k.Name;
  EXPECT_EQ(Sent(), Lines{});
}

// Three steps forward and one back give 2, and five steps with direction 0 give -5; the Tag of the
// push key holds the same count.
TEST_F(MiscControls, EncodersCountTheirStepsAndAPushOrAClosedConnectionResetsThem) {
  for (int i = 0; i < 3; ++i) Step(2, 1);
  Step(2, 2);  // anything but 1 steps back
  EXPECT_EQ(Count(2), "2");
  EXPECT_EQ(page->KeyButton(16)->Tag(), 2);
  for (int i = 0; i < 5; ++i) Step(0, 0);
  EXPECT_EQ(Count(0), "-5");
  Step(4, 1);  // no such encoder
  EXPECT_EQ(Count(1), "0");
  EXPECT_EQ(Count(3), "0");

  // Pushing an encoder lights its key and resets its count, and later steps count on from 0.
  KeyReport(16, 1);  // the yellow encoder pushed
  EXPECT_EQ(Count(2), "0");
  EXPECT_TRUE(page->KeyButton(16)->Checked());
  KeyReport(16, 0);
  EXPECT_FALSE(page->KeyButton(16)->Checked());
  Step(2, 1);
  EXPECT_EQ(Count(2), "1") << "the count goes on from 0";

  // A closed connection sets every count to 0 and disables every console key, while the delay
  // buttons stay enabled.
  Disconnect();
  for (int e = 0; e < kMCSEncoderCount; ++e) EXPECT_EQ(Count(e), "0") << e;
  for (const auto& k : kKeys) EXPECT_FALSE(page->KeyButton(k.Id)->isEnabled()) << k.Name;
  // The delay unit serves the clients and stays usable.
  for (const char* name : {"btnDelayControlIn", "btnDelayControlOut", "btnDelayControlDump"})
    EXPECT_TRUE(page->findChild<TSRSpeedButton*>(name)->isEnabled()) << name;
  EXPECT_FALSE(Control<QCheckBox>(page, "chkDelayControlsShow")->isChecked());
  EXPECT_TRUE(Control<QCheckBox>(page, "chkDelayControlsEnable")->isChecked());
}

// The same page against the simulated unit: keys and encoders worked on the
// console light and count here, and a held key lights its own lamp.
// On every named unit.
class MiscControlsOnSimulatedUnit : public PageOnSimulatedUnit, public ::testing::WithParamInterface<std::string> {};

TEST_P(MiscControlsOnSimulatedUnit, ConsoleKeysAndEncodersLightAndCount) {
  Open(TMainForm::pgMiscControls, test::TestUnit(GetParam(), false));
  auto* page = qobject_cast<TMiscControlsPage*>(form->Page(TMainForm::pgMiscControls));
  ASSERT_NE(page, nullptr);

  // Syncs the unit before reading its status, so the tally read shows what the page last sent.
  const auto tally = [&](int id) {
    unit->Sync();
    return unit->Status().TallyModes[static_cast<std::size_t>(id)];
  };
  unit->PressMcsKey(MPU_MCSTALLY_PLAY, true);
  EXPECT_TRUE(test::WaitFor([&] { return page->KeyButton(MPU_MCSTALLY_PLAY)->Checked(); }));
  EXPECT_TRUE(test::WaitFor([&] { return tally(MPU_MCSTALLY_PLAY) == MPU_TALLY_ON; }));
  unit->PressMcsKey(MPU_MCSTALLY_PLAY, false);
  EXPECT_TRUE(test::WaitFor([&] { return !page->KeyButton(MPU_MCSTALLY_PLAY)->Checked(); }));
  EXPECT_TRUE(test::WaitFor([&] { return tally(MPU_MCSTALLY_PLAY) == MPU_TALLY_OFF; }));

  unit->PressMcsKey(MCS_KEY_ENTER, true);
  EXPECT_TRUE(test::WaitFor([&] { return page->KeyButton(MCS_KEY_ENTER)->Checked(); }));
  // ENTER on the console is passed on as key 0x0D, pressed.
  EXPECT_EQ(injectedKeys, (std::vector<std::pair<int, bool>>{{0x0D, true}}));

  // Three steps forward and one back on encoder 1 read "2"; pushing that encoder then resets it to
  // "0".
  for (int i = 0; i < 3; ++i) unit->StepEncoder(1, true);
  unit->StepEncoder(1, false);
  const auto green = [&] { return page->KeyButton(MCS_KEY_ENCODER_PUSH_FIRST + 1)->Caption(); };
  EXPECT_TRUE(test::WaitFor([&] { return green() == "2"; })) << green().toStdString();
  unit->PressMcsKey(MCS_KEY_ENCODER_PUSH_FIRST + 1, true);
  EXPECT_TRUE(test::WaitFor([&] { return green() == "0"; })) << green().toStdString();

  // A tally key held on screen lights the console's lamp.
  QTest::mousePress(page->KeyButton(MPU_MCSTALLY_RED), Qt::LeftButton);
  EXPECT_TRUE(test::WaitFor([&] { return tally(MPU_MCSTALLY_RED) == MPU_TALLY_ON; }));
  QTest::mouseRelease(page->KeyButton(MPU_MCSTALLY_RED), Qt::LeftButton);
  EXPECT_TRUE(test::WaitFor([&] { return tally(MPU_MCSTALLY_RED) == MPU_TALLY_OFF; }));
}

// Runs the parameterised test once for each named unit profile.
MPU_FOR_EVERY_PROFILE(MiscControlsOnSimulatedUnit);

}  // namespace
}  // namespace mpu::pages
