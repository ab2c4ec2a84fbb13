// The Talkback page on the fake unit: the talk keys' frames and the release
// that always follows a press, the configuration that waits for the unit's
// report before it can be sent, the smart-volume records, and the lamps.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QSpinBox>

#include "controls/sr_speed_button.h"
#include "pages/page_fixture.h"
#include "pages/talkback/talkback_page.h"
#include "protocol/id_tables.h"

namespace mpu::pages {
namespace {

// Fixture that opens the Talkback page on the fake unit before each test. SetUp stops the test
// when the page is missing, so test bodies use `page` without checking it.
class Talkback : public PageOnFakeUnit {
 protected:
  // The base fixture's SetUp runs first. Show then switches the form to the Talkback page and
  // returns it, and a null result ends the test here.
  void SetUp() override {
    PageOnFakeUnit::SetUp();
    page = Show<TTalkbackPage>(TMainForm::pgTalkback);
    ASSERT_NE(page, nullptr);
  }
  // Looks up a talk key by object name. A missing key is recorded as a failure with its name, but
  // the null is still returned, so callers that press the key assert on it first.
  TSRSpeedButton* Key(const char* name) const {
    auto* key = page->findChild<TSRSpeedButton*>(name);
    EXPECT_NE(key, nullptr) << name;
    return key;
  }
  // Hands a talkback configuration report to the page as if the unit had sent it under
  // MPU_OP_TALKBACK_CONFIG.
  void ShowConfig(const TMPUTalkbackConfigMessage& r) { Mixer(MPU_OP_TALKBACK_CONFIG, r); }

  // Set by SetUp and never null once a test body runs.
  TTalkbackPage* page = nullptr;
};

// Every key, found by its name, keys its own target.
TEST_F(Talkback, EachKeySendsItsTargetOnLeftPressAndRelease) {
  // Name, caption and expected "type/id" target for each of the 13 keys. For example, CF 1 targets
  // 2/6, so its press must send "otb 2/6=1" and its release "otb 2/6=0".
  const struct {
    const char* Name;
    const char* Caption;
    std::string Target;  // "type/id"
  } keys[] = {
      {"btnCFATalkback", "CF A", "2/4"},  {"btnCFBTalkback", "CF B", "2/5"},
      {"btnCF1Talkback", "CF 1", "2/6"},  {"btnCF2Talkback", "CF 2", "2/7"},
      {"btnCF3Talkback", "CF 3", "2/8"},  {"btnCF4Talkback", "CF 4", "2/9"},
      {"btnCF5Talkback", "CF 5", "2/10"}, {"btnCF6Talkback", "CF 6", "2/11"},
      {"btnAUXTalkback", "AUX", "2/3"},   {"btnHPATalkback", "HP-A", "3/20"},
      {"btnHPBTalkback", "HP-B", "3/21"}, {"btnSTLSTalkback", "ST LS", "3/2"},
      {"btnOTBTalkback", "OTB", "1/3"},
  };
  // Each key is pressed and released on its own, and Sent() is checked after each action. Each
  // check therefore expects exactly the one frame that action produced.
  for (const auto& k : keys) {
    SCOPED_TRACE(k.Name);
    TSRSpeedButton* key = Key(k.Name);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->Caption(), k.Caption);
    QTest::mousePress(key, Qt::LeftButton);
    // Only AUX shows its own press; the others wait for the unit.
    EXPECT_EQ(key->Checked(), std::string(k.Name) == "btnAUXTalkback");
    EXPECT_EQ(Sent(), Lines{"otb " + k.Target + "=1"});
    // The release unchecks every key, AUX included, and sends the same target with 0.
    QTest::mouseRelease(key, Qt::LeftButton);
    EXPECT_FALSE(key->Checked());
    EXPECT_EQ(Sent(), Lines{"otb " + k.Target + "=0"});
  }
}

// Right and middle buttons are tried on CF 3, whose lamp waits for the unit, and on AUX, which
// shows its own press. Neither sends a frame, and AUX stays unchecked.
TEST_F(Talkback, OtherMouseButtonsDoNothing) {
  for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
    QTest::mousePress(Key("btnCF3Talkback"), button);
    QTest::mouseRelease(Key("btnCF3Talkback"), button);
    QTest::mouseClick(Key("btnAUXTalkback"), button);
  }
  EXPECT_EQ(Sent(), Lines{});
  EXPECT_FALSE(Key("btnAUXTalkback")->Checked());
}

// While a TUpdateGuard holds the host, OTB is the only key whose press goes out, yet all three
// releases still do. The expected order is OTB's press and release, then the releases of CF A
// (2/4) and HP-B (3/21).
TEST_F(Talkback, UnderTheGuardOnlyOTBPressesButEveryReleaseGoesOut) {
  {
    // The guard lives only inside this block, and Sent() is read after it has ended.
    TUpdateGuard guard(form->Host());
    for (const char* name : {"btnOTBTalkback", "btnCFATalkback", "btnHPBTalkback"}) {
      QTest::mousePress(Key(name), Qt::LeftButton);
      QTest::mouseRelease(Key(name), Qt::LeftButton);
    }
  }
  EXPECT_EQ(Sent(), (Lines{"otb 1/3=1", "otb 1/3=0", "otb 2/4=0", "otb 3/21=0"}));
}

// A held key that never sees its mouse button come up still lets go, once.
TEST_F(Talkback, AHeldKeyThatLosesTheMouseSendsItsReleaseOnce) {
  // Four ways a held key can miss its mouse-up. Each Lose callback must make the page send the
  // release by itself.
  const struct {
    const char* What;
    std::function<void(TTalkbackPage*, TSRSpeedButton*)> Lose;
  } cases[] = {
      {"key disabled under the update guard",
       [this](TTalkbackPage*, TSRSpeedButton* key) {
         {
           // The guard ends before Lose returns, so the check that follows sees what the key's
           // disabling under the guard produced.
           TUpdateGuard guard(form->Host());
           key->setEnabled(false);
         }
       }},
      {"its group disabled",
       [](TTalkbackPage* p, TSRSpeedButton*) {
         // Only the group box is disabled here; the key itself stays enabled.
         p->findChild<QGroupBox*>("grpMixBusOTB")->setEnabled(false);
       }},
      {"page left",
       [this](TTalkbackPage*, TSRSpeedButton*) {
         form->PageControl()->setCurrentIndex(TMainForm::pgMetering);
       }},
      {"window deactivated",
       [this](TTalkbackPage*, TSRSpeedButton*) {
         // A WindowDeactivate event is sent straight to the form, with no real focus change.
         QEvent deactivate(QEvent::WindowDeactivate);
         QApplication::sendEvent(form.get(), &deactivate);
       }},
  };
  // Each case switches back to the Talkback page and settles first, because the "page left" case
  // leaves another page showing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    form->PageControl()->setCurrentIndex(TMainForm::pgTalkback);
    Settle();
    TSRSpeedButton* key = Key("btnCF1Talkback");
    QTest::mousePress(key, Qt::LeftButton);
    EXPECT_EQ(Sent(), Lines{"otb 2/6=1"});
    // Losing the key must send exactly one release frame.
    c.Lose(page, key);
    EXPECT_EQ(Sent(), Lines{"otb 2/6=0"});
    // The late mouse-up must send nothing, wherever the pointer now is.
    QTest::mouseRelease(key, Qt::LeftButton);  // wherever it lands now
    // The key and its group are enabled again because the next case presses the same key.
    key->setEnabled(true);
    page->findChild<QGroupBox*>("grpMixBusOTB")->setEnabled(true);
    EXPECT_EQ(Sent(), Lines{}) << "a second release";
  }
}

// After Disconnect the held key is disabled, and its later mouse-up sends no release frame at all.
TEST_F(Talkback, AKeyHeldWhileTheConnectionClosesSendsNothingMore) {
  QTest::mousePress(Key("btnHPATalkback"), Qt::LeftButton);
  EXPECT_EQ(Sent(), Lines{"otb 3/20=1"});
  Disconnect();
  EXPECT_FALSE(Key("btnHPATalkback")->isEnabled());
  QTest::mouseRelease(Key("btnHPATalkback"), Qt::LeftButton);
  EXPECT_EQ(Sent(), Lines{});
}

TEST_F(Talkback, ConfigurationWaitsForTheUnitsReportThenSendsTheWholeRecord) {
  // Before the report nothing can be sent: a change would carry the start
  // values of every other field.
  EXPECT_FALSE(Control<QGroupBox>(page, "grpTalkbackConfig")->isEnabled());
  // Changes made before any report reach the controls but send nothing.
  Control<QSpinBox>(page, "editRTBGain")->setValue(6);
  Control<QCheckBox>(page, "chkRTBInAllowed")->setChecked(false);
  EXPECT_EQ(Sent(), Lines{});

  // Traced to the controls below: source 5 shows "Mic 5", SWTBOn 1 ticks Always On, OTBGain -6 and
  // MixBusGain -20 fill the gain and ducking editors, and RTBThreshold and RTBGain fill their own
  // editors.
  TMPUTalkbackConfigMessage r;
  r.SendSourceID = 5;
  r.MixBusGain = -20;
  r.RTBThreshold = -12;
  r.RTBGain = 3;
  r.RTBMask =
      kRTBMaskRevTBInput | kRTBMaskHeadphonesA | 0x04;  // one clean feed is enough for "CF Inputs"
  r.SWTBOn = 1;
  r.OTBGain = -6;
  // Showing the report enables the group and must not send a frame back.
  ShowConfig(r);
  EXPECT_TRUE(Control<QGroupBox>(page, "grpTalkbackConfig")->isEnabled());
  EXPECT_EQ(Control<QComboBox>(page, "cmbOTBOutsourceSendSource")->currentText(), "Mic 5");
  EXPECT_TRUE(Control<QCheckBox>(page, "chkOTBOutsourceAlwaysOn")->isChecked());
  EXPECT_EQ(Control<QSpinBox>(page, "editOTBOutsourceGain")->value(), -6);
  EXPECT_EQ(Control<QSpinBox>(page, "editOTBMixDucking")->value(), -20);
  EXPECT_EQ(Control<QSpinBox>(page, "editRTBThreshold")->value(), -12);
  EXPECT_EQ(Control<QSpinBox>(page, "editRTBGain")->value(), 3);
  EXPECT_TRUE(Control<QCheckBox>(page, "chkRTBInAllowed")->isChecked());
  EXPECT_TRUE(Control<QCheckBox>(page, "chkRTBHPAAllowed")->isChecked());
  EXPECT_TRUE(Control<QCheckBox>(page, "chkRTBCleanfeedsAllowed")->isChecked());
  EXPECT_FALSE(Control<QCheckBox>(page, "chkRTBHPBAllowed")->isChecked());
  EXPECT_EQ(Sent(), Lines{}) << "a shown report was echoed";

  // Index 0 is sent as src=18. Every other field of the record comes from the report just shown.
  Control<QComboBox>(page, "cmbOTBOutsourceSendSource")->setCurrentIndex(0);  // "Control Surface Mic"
  // "CF Inputs" stands for all eight clean feeds.
  EXPECT_EQ(Sent(), Lines{"tb src=18 on=1 gain=-6 duck=-20 thr=-12 boost=3 mask=03FF"});
  // Each checkbox change sends the whole record again. Traced from the expected lines: unticking
  // the input takes 0100 off 03FF, giving 02FF; unticking HP-A takes 0200 off, giving 00FF;
  // ticking HP-B adds 0400, giving 04FF.
  Control<QCheckBox>(page, "chkRTBInAllowed")->setChecked(false);
  Control<QCheckBox>(page, "chkRTBHPAAllowed")->setChecked(false);
  Control<QCheckBox>(page, "chkRTBHPBAllowed")->setChecked(true);
  EXPECT_EQ(Sent(), (Lines{"tb src=18 on=1 gain=-6 duck=-20 thr=-12 boost=3 mask=02FF",
                           "tb src=18 on=1 gain=-6 duck=-20 thr=-12 boost=3 mask=00FF",
                           "tb src=18 on=1 gain=-6 duck=-20 thr=-12 boost=3 mask=04FF"}));

  // A source the list does not hold shows no selection, which sends the
  // console's mic.
  r.SendSourceID = 9;
  // This second report sets the mask back to 03FF, since its input and HP-A bits are shown again.
  ShowConfig(r);
  EXPECT_EQ(Control<QComboBox>(page, "cmbOTBOutsourceSendSource")->currentIndex(), -1);
  // The new boost of 12 goes out with source 18, because the list holds no entry for source 9.
  Control<QSpinBox>(page, "editRTBGain")->setValue(12);
  EXPECT_EQ(Sent(), Lines{"tb src=18 on=1 gain=-6 duck=-20 thr=-12 boost=12 mask=03FF"});

  // A new connection has to fill it again.
  Disconnect();
  // After Disconnect the group is disabled again until the next report arrives.
  EXPECT_FALSE(Control<QGroupBox>(page, "grpTalkbackConfig")->isEnabled());
}

// Before any monitor report the STUDIO LS editor is disabled, and a change to it sends nothing.
TEST_F(Talkback, SmartVolumeSendsEachMonitorsRecordOnceItWasShown) {
  Control<QSpinBox>(page, "editSTLSMonitorMinTBVolume")->setValue(-30);
  EXPECT_FALSE(Control<QSpinBox>(page, "editSTLSMonitorMinTBVolume")->isEnabled());
  EXPECT_EQ(Sent(), Lines{});

  // The reports' fields are monitor, max, min and ducked, as the editor checks below show: CR LS
  // gets max -10 and is ducked, and CUE LS gets max -12 and min -40.
  Mixer(MPU_OP_MONITOR_TB_CONFIG, TMPUMonitorTBConfigMessage{MPU_MONITOR_CRLS, -10, -50, 1});
  Mixer(MPU_OP_MONITOR_TB_CONFIG, TMPUMonitorTBConfigMessage{MPU_MONITOR_CUELS, -12, -40, 0});
  // The CUE LS minimum is read before the STUDIO LS report, so the later check shows that report
  // left the CUE LS editor alone.
  const int cueMin = Control<QSpinBox>(page, "editCUELSMonitorMinTBVolume")->value();
  Mixer(MPU_OP_MONITOR_TB_CONFIG, TMPUMonitorTBConfigMessage{MPU_MONITOR_STLS, -5, -35, 1});
  // Monitor 2 sets the STUDIO LS editor only.
  EXPECT_EQ(Control<QSpinBox>(page, "editSTLSMonitorMinTBVolume")->value(), -35);
  EXPECT_EQ(Control<QSpinBox>(page, "editCUELSMonitorMinTBVolume")->value(), cueMin);
  EXPECT_EQ(Control<QSpinBox>(page, "editCRLSMonitorMaxTBVolume")->value(), -10);
  EXPECT_TRUE(Control<QCheckBox>(page, "chkCRLSMonitorTBDucked")->isChecked());
  EXPECT_EQ(Control<QSpinBox>(page, "editCUELSMonitorMaxTBVolume")->value(), -12);
  EXPECT_EQ(cueMin, -40);
  EXPECT_FALSE(Control<QCheckBox>(page, "chkCUELSMonitorTBDucked")->isChecked());
  // HP-A has no editors on this page. Its report changes nothing and sends nothing.
  Mixer(MPU_OP_MONITOR_TB_CONFIG,
        TMPUMonitorTBConfigMessage{MPU_MONITOR_HPA, -1, -1, 1});  // not shown
  EXPECT_EQ(Sent(), Lines{});

  // Four edits send four records, each tagged with its monitor: 2 for STUDIO LS, 1 for CR LS and 3
  // for CUE LS. The second CUE LS line keeps duck=1 from the edit before it.
  Control<QSpinBox>(page, "editSTLSMonitorMinTBVolume")->setValue(-20);
  Control<QSpinBox>(page, "editCRLSMonitorMaxTBVolume")->setValue(-8);
  Control<QCheckBox>(page, "chkCUELSMonitorTBDucked")->setChecked(true);
  Control<QSpinBox>(page, "editCUELSMonitorMinTBVolume")->setValue(-60);
  EXPECT_EQ(Sent(), (Lines{"mtb 2 max=0 min=-20 duck=0", "mtb 1 max=-8 min=-128 duck=1",
                           "mtb 3 max=-12 min=-40 duck=1", "mtb 3 max=-12 min=-60 duck=1"}));
}

TEST_F(Talkback, LampsFollowTheUnitsTalkbackAndMixBusReports) {
  // Each target the unit may report, with the key that should light for it. The four null rows
  // light no key.
  const struct {
    std::uint16_t Type, Id;
    const char* Key;  // nullptr: no key shows this target
  } targets[] = {
      {2, 3, "btnAUXTalkback"},  {2, 4, "btnCFATalkback"},  {2, 8, "btnCF3Talkback"},
      {2, 11, "btnCF6Talkback"}, {3, 2, "btnSTLSTalkback"}, {3, 20, "btnHPATalkback"},
      {3, 21, "btnHPBTalkback"}, {1, 3, "btnOTBTalkback"},  {1, 4, nullptr},
      {2, 12, nullptr},          {3, 1, nullptr},           {4, 3, nullptr},
  };
  // Collects the names of the checked keys. The order is never tested, because every list it is
  // compared with holds at most one name.
  const auto lit = [&] {
    std::vector<std::string> names;
    for (auto* key : page->findChildren<TSRSpeedButton*>())
      if (key->Checked()) names.push_back(key->objectName().toStdString());
    return names;
  };
  for (const auto& t : targets) {
    SCOPED_TRACE(std::to_string(t.Type) + "/" + std::to_string(t.Id));
    // Each target is switched on and then off, and after the off report no key may stay lit.
    Mixer(MPU_OP_OTB_CONTROL, TMPUOTBControlMessage{t.Type, t.Id, 1});
    EXPECT_EQ(lit(), t.Key ? Lines{t.Key} : Lines{});
    Mixer(MPU_OP_OTB_CONTROL, TMPUOTBControlMessage{t.Type, t.Id, 0});
    EXPECT_EQ(lit(), Lines{});
  }

  // A mix bus's parameters light the CF keys (buses 4..11), not AUX.
  TMPUMixBusParamsMessage bus;
  // Buses 3, 8 and 12 are all reported active, but only bus 8 lights a key, CF 3, whose talk
  // target is 2/8.
  bus.OTBActive = 1;
  for (std::uint16_t id : {3, 8, 12}) {
    bus.MixBusId = id;
    Mixer(MPU_OP_MIXBUS_PARAMS, bus);
  }
  EXPECT_EQ(lit(), Lines{"btnCF3Talkback"});
  // Switching bus 8 off clears that lamp.
  bus.MixBusId = 8;
  bus.OTBActive = 0;
  Mixer(MPU_OP_MIXBUS_PARAMS, bus);
  EXPECT_EQ(lit(), Lines{});
  // None of the unit's reports in this test led to an outgoing frame.
  EXPECT_EQ(Sent(), Lines{});
}

}  // namespace
}  // namespace mpu::pages
