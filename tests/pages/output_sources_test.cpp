// The "Output Sources" page on the recording fake unit: what each control
// sends, what each report shows, and the rules around them (outputs that
// wait for their parameters, the send-source pair, the limiter's bus, the
// monitor faders, control-room buttons that never change their own look,
// the preset editor the unit asks for).
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <cmath>
#include <functional>

#include "controls/sr_fader.h"
#include "controls/sr_led.h"
#include "controls/sr_speed_button.h"
#include "controls/sr_value_display.h"
#include "pages/kit/disabled_reason.h"
#include "pages/output_sources/output_family_page.h"
#include "pages/output_sources/output_grcu_page.h"
#include "pages/output_sources/output_mix_bus_page.h"
#include "pages/output_sources/output_monitors_page.h"
#include "pages/output_sources/output_sources_page.h"
#include "pages/page_fixture.h"
#include "pages/kit/spin_edit.h"
#include "pages/kit/two_state_slider.h"
#include "pages/output_sources/output_video_tally_page.h"
#include "protocol/id_tables.h"
#include "pages/family_controls.h"
#include "pages/page_controls.h"

namespace mpu::pages {
namespace {

// A frame this page sends, as a line.
std::string Line(const test::Packet& packet) {
  // Turns a sent frame into one short line so tests can compare whole send sequences as string
  // lists. Opcodes that share a record layout share a case and differ only in their prefix.
  // Anything unlisted falls back to Describe.
  const TMPUCommandMsg m = CommandOf(packet);
  // std::to_string has no char overload, so byte fields print as numbers, not characters.
  const auto n = [](auto v) { return std::to_string(v); };
  switch (m.Opcode()) {
    case MPU_OP_OUTSRC_GAIN:
    case MPU_OP_OUTSRC_CALIBRATION: {
      const auto r = m.SourceSysGain();
      // Example: a gain of -5 on output 13 reads "gain 13 -5/-5"; calibration values print in
      // their raw tenths.
      return std::string(m.Opcode() == MPU_OP_OUTSRC_GAIN ? "gain " : "cal ") + n(r.SourceID) + " " +
             n(r.GainLeft) + "/" + n(r.GainRight);
    }
    case MPU_OP_OUTSRC_SEND_SOURCE: {
      const auto r = m.OutSourceSendSource();
      return "send " + n(r.SourceID) + " " + n(r.SendSourceLeft) + "/" + n(r.SendSourceRight);
    }
    case MPU_OP_OUTSRC_FORMAT_OPTIONS: {
      const auto r = m.OutSourceControl();
      return "format " + n(r.SourceID) + "=" + n(r.Value);
    }
    // A standard-parameters request carries only the output id, so it prints as "params <id>".
    case MPU_OP_OUTSRC_STANDARD_PARAMS: return "params " + n(m.OutSourceControl().SourceID);
    case MPU_OP_MONITOR_VOLUME:
    case MPU_OP_MONITOR_VOLUME_ADJUST: {
      const auto r = m.MonitorVolume();
      // "vol" is the fader level and "adj" the volume adjustment editor; both print monitor=gain.
      return std::string(m.Opcode() == MPU_OP_MONITOR_VOLUME ? "vol " : "adj ") + n(r.MonitorID) + "=" + n(r.Gain);
    }
    case MPU_OP_MONITOR_SEND_SOURCE:
    case MPU_OP_MONITOR_GRCU_GROUP: {
      // Monitor send sources and GRCU groups share one record: "msrc 2=125" or "group 6=1".
      const auto r = m.MonitorControl();
      return std::string(m.Opcode() == MPU_OP_MONITOR_SEND_SOURCE ? "msrc " : "group ") + n(r.MonitorID) + "=" +
             n(r.Value);
    }
    case MPU_OP_CR_MONITOR_SELECT: {
      const auto r = m.CRMonitorPreset();
      // Prints preset/value; the tests send value 0 for every select button.
      return "select " + n(r.PresetID) + "/" + n(r.Value);
    }
    case MPU_OP_CR_MONITOR_APF:
    case MPU_OP_CR_MONITOR_SPLIT:
    case MPU_OP_CR_MONITOR_PREVIEW: {
      // APF, split and preview share one record; the value is the state asked for, as in "apf
      // 1/1".
      const auto r = m.MonitorControl();
      const char* what = m.Opcode() == MPU_OP_CR_MONITOR_APF ? "apf " : m.Opcode() == MPU_OP_CR_MONITOR_SPLIT ? "split " : "preview ";
      return what + n(r.MonitorID) + "/" + n(r.Value);
    }
    case MPU_OP_CR_PRESET_SOURCE: {
      const auto r = m.CRMonitorPreset();
      return "preset " + n(r.PresetID) + "=" + n(r.Value);
    }
    case MPU_OP_MIXBUS_LIMITER: {
      const auto r = m.LimiterParams();
      // The whole limiter record goes out on every edit, so each line shows all four fields.
      return "limiter " + n(r.SourceID) + " thr=" + n(r.Threshold) + " decay=" + n(r.Decay) + " on=" + n(r.Active);
    }
    case MPU_OP_MIXBUS_CONFIG: {
      const auto r = m.MixBusConfig();
      // Example: "mode 4=1 master=256 src=0/0" is bus 4 set to mode 1 with the fixed master and
      // sources.
      return "mode " + n(r.MixBusId) + "=" + n(r.Mode) + " master=" + n(r.MasterBusId) + " src=" +
             n(r.SendSourceLeft) + "/" + n(r.SendSourceRight);
    }
    case MPU_OP_MIXBUS_PARAMS: return "busparams " + n(m.MixBusConfig().MixBusId);
    case MPU_OP_MONITOR_PARAMS: return "monitors";
    default: return Describe(packet);
  }
}

// The one-byte record of the unit's preset edit request.
struct PresetEdit {
  static constexpr std::size_t kSize = 1;
  std::uint8_t Preset = 0;
  // The visitor gets each field's offset, name and reference, here only the preset byte.
  template <class V, class S>
  static constexpr void fields(V&& v, S& r) {
    v(0, "Preset", r.Preset);
  }
};

// Builds a standard-parameters report for output O. kTypes is indexed by family (Line, USB, AES,
// AoIP) and gives types 1, 4, 3, 5, the same mapping OutputFamilyOfSourceType expects.
TMPUOutsourceStandardParamsMessage Standard(OutputFamily family, std::uint8_t O, std::uint16_t left = kSrcPGM1,
                                            std::uint16_t right = kSrcPGM2) {
  static constexpr std::uint8_t kTypes[] = {1, 4, 3, 5};
  TMPUOutsourceStandardParamsMessage r;
  r.SourceID = O;
  r.SourceType = kTypes[static_cast<int>(family)];
  // Status 2 is the value whose caption the report test checks.
  r.SourceStatus = 2;
  r.outputGainLeft = -7;
  r.OutputGainRight = -7;
  // Calibration is in tenths of a dB: -13 shows as -1.3 and 25 as 2.5.
  r.OutputCalLeft = -13;
  r.OutputCalRight = 25;
  r.SendSourceLeft = left;
  r.SendSourceRight = right;
  // This format shows as Pro off and Align 20 on.
  r.FormatOptions = kFormatAes20Bit;
  return r;
}

class OutputSources : public PageOnFakeUnit {
 protected:
  void SetUp() override {
    PageOnFakeUnit::SetUp();
    // Collects the form's log lines, so a test can read why a control sent nothing.
    QObject::connect(form.get(), &TMainForm::LogLine, [this](const QString& line) { logLines << line; });
    page = Show<TOutputSourcesPage>(TMainForm::pgOutputSources);
    ASSERT_NE(page, nullptr);
  }

  // Drains the frames sent since the last call as lines. Tests call it after each action, so one
  // call sees only that action's frames.
  Lines Out() {
    Lines lines;
    for (const auto& p : NewFrames()) lines.push_back(Line(p));
    return lines;
  }

  TOutputFamilyPage& Family(OutputFamily f) { return *page->FamilyPage(f); }

  // Puts a family's sub-page in front with output `item` selected and its
  // standard parameters shown; the requests are not counted.
  TOutputFamilyPage& Open(OutputFamily f, int item, std::uint16_t left = kSrcPGM1, std::uint16_t right = kSrcPGM2) {
    // Tab index and family value are the same number, so the cast picks the family's tab.
    Control<QTabWidget>(page, "pcOutputSources")->setCurrentIndex(static_cast<int>(f));
    TOutputFamilyPage& sub = Family(f);
    cmbSelect(sub)->setCurrentIndex(item);
    // The report carries the output that is now selected, so it is accepted and fills the
    // sub-page. A report for any other output would leave the controls disabled.
    ShowReports({TMPUResponseMsg::Make(MPU_OP_OUTSRC_STANDARD_PARAMS, Standard(f, sub.SelectedOutput(), left, right))});
    EXPECT_TRUE(sub.Filled());
    Settle();
    return sub;
  }

  // Puts a tab in front and lets the page finish its requests before the test acts.
  void SubPage(int index) {
    Control<QTabWidget>(page, "pcOutputSources")->setCurrentIndex(index);
    Settle();
  }

  TOutputMixBusPage& Buses() { return *page->MixBusPage(); }
  TOutputMonitorsPage& Monitors() { return *page->MonitorsPage(); }
  TOutputGRCUPage& GRCU() { return *page->GRCUPage(); }

  TOutputSourcesPage* page = nullptr;
  QStringList logLines;
};

// The spOut* constants are indices into this tab order; VIDEO CAMERA is last.
TEST_F(OutputSources, SubPagesInOrderWithTheirControlsNamesAndRanges) {
  const QStringList tabs = {"LINE",     "USB",      "AES",          "AUDIO-OVER-IP",
                            "MIX BUSES", "MONITORS", "GRCU HEADPHONES", "VIDEO CAMERA"};
  ASSERT_EQ(Control<QTabWidget>(page, "pcOutputSources")->count(), tabs.size());
  for (int i = 0; i < tabs.size(); ++i) EXPECT_EQ(Control<QTabWidget>(page, "pcOutputSources")->tabText(i), tabs[i]);
  EXPECT_EQ(Control<QTabWidget>(page, "pcOutputSources")->widget(spOutVideoCam), static_cast<QWidget*>(page->VideoTallyPage()));

  const struct {
    int SubPage;
    QStringList Names;
  } controls[] = {
      {spOutLine,
       {"cmbLineOutsourceSelect", "ledLineOutSourceStatus", "editLineOutsourceGain", "editLineOutsourceCalLeft",
        "editLineOutsourceCalRight", "cmbLineOutSourceSendSourceLeft", "cmbLineOutSourceSendSourceRight"}},
      {spOutUSB,
       {"cmbUSBOutsourceSelect", "ledUSBOutSourceStatus", "editUSBOutsourceGain", "cmbUSBOutsourceSendSourceLeft",
        "cmbUSBOutsourceSendSourceRight"}},
      {spOutAES,
       {"cmbAESOutsourceSelect", "ledAESOutSourceStatus", "editAESOutsourceGain", "cmbAESOutSourceSendSourceLeft",
        "cmbAESOutSourceSendSourceRight", "AESConsumerProCheckBox", "AESAlign20CheckBox"}},
      {spOutAoIP,
       {"cmbAoIPOutsourceSelect", "ledAoIPOutSourceStatus", "editAoIPOutsourceGain",
        "cmbAoIPOutsourceSendSourceLeft", "cmbAoIPOutsourceSendSourceRight"}},
      {spOutMixBuses,
       {"cmbMixBusModeCFA", "cmbMixBusModeCFB", "cmbMixBusModeCF1", "cmbMixBusModeCF6", "chkMainLimiter",
        "cmbMainLimiterMixBusSelect", "editMainLimiterThreshold", "editMainLimiterDecay"}},
      {spOutMonitors,
       {"fdrCRHPLevel", "fdrCRLSLevel", "fdrSTLSLevel", "fdrCUELSLevel", "dispCRHPLevel", "dispCUELSLevel",
        "editCRHPVolumeAdjustment", "editCRLSVolumeAdjustment", "editSTLSVolumeAdjustment",
        "editCUELSVolumeAdjustment", "cmbSTLSSendSource", "btnCRMonitorSelectPGM1", "btnCRMonitorSelectPGM2",
        "btnCRMonitorSelectREC", "btnCRMonitorSelectAUX", "btnCRMonitorSelectUSER", "btnCRMonitorAPF",
        "btnCRMonitorSplit", "btnCRMonitorPREVIEW", "chkCRMonitorPGM1PresetSource", "chkCRMonitorPGM2PresetSource",
        "chkCRMonitorRECPresetSource", "chkCRMonitorAUXPresetSource", "cmbCRMonitorUserPresetSource"}},
      {spOutGRCU,
       {"STHPSelector1", "STHPSelector8", "editGRCU1VolumeAdjustment", "editGRCU8VolumeAdjustment",
        "cmbSTHPASendSource", "cmbSTHPBSendSource"}},
  };
  // Each control is looked up under its own tab's widget, so a control on the wrong tab fails even
  // if its name exists elsewhere on the page.
  for (const auto& c : controls)
    for (const QString& name : c.Names)
      EXPECT_NE(Control<QTabWidget>(page, "pcOutputSources")->widget(c.SubPage)->findChild<QWidget*>(name), nullptr) << name.toStdString();
  // The AES format boxes sit one container deep inside the AES family page, not on the tab control
  // itself.
  EXPECT_EQ(page->findChild<QWidget*>("AESConsumerProCheckBox")->parentWidget()->parentWidget(), &Family(OutputFamily::AES));

  // Every editor of the range table is on the page with its range and start value.
  for (const TEditorRange& r : kOutputEditorRanges) {
    SCOPED_TRACE(std::string(r.Name));
    auto* edit = page->findChild<QAbstractSpinBox*>(TableText(r.Name));
    ASSERT_NE(edit, nullptr);
    // Integer editors are checked for their start value too. Decimal editors are checked for their
    // range and a 0.1 step, but not their start value.
    if (auto* i = qobject_cast<QSpinBox*>(edit)) {
      EXPECT_EQ(i->minimum(), r.Min);
      EXPECT_EQ(i->maximum(), r.Max);
      EXPECT_EQ(i->value(), r.Start);
    } else {
      auto* d = qobject_cast<QDoubleSpinBox*>(edit);
      ASSERT_NE(d, nullptr);
      EXPECT_DOUBLE_EQ(d->minimum(), r.Min);
      EXPECT_DOUBLE_EQ(d->maximum(), r.Max);
      EXPECT_DOUBLE_EQ(d->singleStep(), 0.1);
    }
  }
  // Faders run from -50 to 0 dB and start at the bottom, and the display starts at the same value.
  for (TSRFader* f : fdrLevel(Monitors())) {
    EXPECT_EQ(f->Min(), -50);
    EXPECT_EQ(f->Max(), 0);
    EXPECT_EQ(f->Position(), -50);
  }
  EXPECT_EQ(dispLevel(Monitors(), 0)->Text(), "-50 dB");
  // Selectors start at their first item; lists, modes and the limiter bus with none.
  for (const TOutputFamilyInfo& f : kOutputFamilies) {
    EXPECT_EQ(cmbSelect(Family(f.Family))->currentIndex(), 0);
    // Send-source lists show no entry (-1) until the unit reports the output's pair.
    EXPECT_EQ(cmbSendSourceLeft(Family(f.Family))->currentIndex(), -1);
    EXPECT_EQ(cmbSendSourceRight(Family(f.Family))->currentIndex(), -1);
  }
  for (QComboBox* combo : cmbMixBusMode(Buses())) EXPECT_EQ(combo->currentIndex(), -1);
  EXPECT_EQ(Control<QComboBox>(Buses(), "cmbMainLimiterMixBusSelect")->currentIndex(), -1);
  EXPECT_EQ(Control<QComboBox>(Monitors(), "cmbCRMonitorUserPresetSource")->currentIndex(), -1);
  EXPECT_EQ(Control<QComboBox>(GRCU(), "cmbSTHPASendSource")->currentIndex(), -1);
}

TEST_F(OutputSources, EachSubPageAsksForWhatItShows) {
  // The page came up on LINE with its first output.
  form->PageControl()->setCurrentIndex(TMainForm::pgSystem);
  Settle();
  form->PageControl()->setCurrentIndex(TMainForm::pgOutputSources);
  EXPECT_EQ(Out(), Lines{"params 4"});

  const struct {
    int SubPage;
    int Item;  // -1: leave the selector
    Lines Requests;
  } cases[] = {
      {spOutLine, 8, {"params 13"}},  // "REC"
      {spOutLine, 9, {"params 12"}},  // "AUX"
      {spOutLine, 12, {"params 0"}},  // "PGM1 (mono)"
      {spOutUSB, 1, {"params 17"}},
      {spOutAES, 7, {"params 31"}},
      {spOutAoIP, 2, {"params 34"}},
      {spOutMixBuses, -1, {"busparams 0", "busparams 1", "busparams 2", "busparams 3", "busparams 4", "busparams 5",
                           "busparams 6", "busparams 7", "busparams 8", "busparams 9", "busparams 10", "busparams 11"}},
      {spOutMonitors, -1, {"monitors"}},
      {spOutGRCU, -1, {"monitors"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Requests.front());
    SubPage(c.SubPage);
    if (c.Item >= 0) {
      cmbSelect(*page->FamilyPage(static_cast<OutputFamily>(c.SubPage)))->setCurrentIndex(c.Item);
      EXPECT_EQ(Out(), c.Requests);
    } else {
      // A tab with no selector only asks when it comes to the front, so it is left for LINE and
      // entered again.
      Control<QTabWidget>(page, "pcOutputSources")->setCurrentIndex(spOutLine);
      Settle();
      Control<QTabWidget>(page, "pcOutputSources")->setCurrentIndex(c.SubPage);
      EXPECT_EQ(Out(), c.Requests);
    }
  }
  // A selection on a sub-page that is not in front asks for nothing.
  cmbSelect(Family(OutputFamily::USB))->setCurrentIndex(5);
  EXPECT_EQ(Out(), Lines{});
}

TEST_F(OutputSources, OutputControlsWaitForTheSelectedOutputsParameters) {
  TOutputFamilyPage& usb = Family(OutputFamily::USB);
  SubPage(spOutUSB);
  EXPECT_TRUE(cmbSelect(usb)->isEnabled());
  EXPECT_FALSE(editGain(usb)->isEnabled());
  // Another output's parameters, or the right output under another family's type, fill nothing.
  TMPUOutsourceStandardParamsMessage wrongType = Standard(OutputFamily::USB, 16);
  wrongType.SourceType = 3;
  // A report for output 17 is another output's while 16 is selected.
  ShowReports({TMPUResponseMsg::Make(MPU_OP_OUTSRC_STANDARD_PARAMS, Standard(OutputFamily::USB, 17))});
  ShowReports({TMPUResponseMsg::Make(MPU_OP_OUTSRC_STANDARD_PARAMS, wrongType)});
  EXPECT_FALSE(usb.Filled());
  // Until the sub-page is filled, changes made from code send nothing either.
  editGain(usb)->setValue(3);  // disabled for the user; set from code it still sends nothing
  cmbSendSourceLeft(usb)->setCurrentIndex(2);
  EXPECT_EQ(Out(), Lines{});
  ShowReports({TMPUResponseMsg::Make(MPU_OP_OUTSRC_STANDARD_PARAMS, Standard(OutputFamily::USB, 16))});
  EXPECT_TRUE(usb.Filled());
  EXPECT_TRUE(editGain(usb)->isEnabled());
  EXPECT_TRUE(cmbSendSourceRight(usb)->isEnabled());
  // A new selection drops the filled state, so the editors wait again for that output's report.
  cmbSelect(usb)->setCurrentIndex(1);
  EXPECT_FALSE(editGain(usb)->isEnabled());
  // Disconnecting disables even the selector, which otherwise stays enabled while the editors
  // wait.
  Disconnect();
  EXPECT_FALSE(cmbSelect(usb)->isEnabled());
}

TEST_F(OutputSources, OutputControlsSendForTheSelectedOutput) {
  const struct {
    const char* What;
    OutputFamily Family;
    int Item;
    std::function<void(TOutputFamilyPage&)> Act;
    Lines Sent;
  } cases[] = {
      {"LINE gain", OutputFamily::Line, 8, [](auto& p) { editGain(p)->setValue(-5); }, {"gain 13 -5/-5"}},
      {"LINE calibration", OutputFamily::Line, 0,
       [](auto& p) {
         // Each calibration edit sends the pair with the other side's current value. -1.5 goes out
         // as -15 next to the reported right 25, then 0.7 as 7 next to left -15.
         editCalLeft(p)->setValue(-1.5);
         editCalRight(p)->setValue(0.7);
       },
       {"cal 4 -15/25", "cal 4 -15/7"}},
      {"USB left then right", OutputFamily::USB, 1,
       [](auto& p) {
         // A left choice sends the source for both channels: item 19 is 23, giving 23/23. A right
         // choice keeps the left: item 72 Mute is 124, giving 23/124.
         cmbSendSourceLeft(p)->setCurrentIndex(19);   // "Line 3 in"
         cmbSendSourceRight(p)->setCurrentIndex(72);  // "Mute (no source)"
       },
       {"send 17 23/23", "send 17 23/124"}},
      {"LINE follow entries", OutputFamily::Line, 0,
       [](auto& p) {
         // On LINE items 73 and 74 are the follow entries 160 and 161; the same rule gives
         // 160/160, then 160/161.
         cmbSendSourceLeft(p)->setCurrentIndex(73);
         cmbSendSourceRight(p)->setCurrentIndex(74);
       },
       {"send 4 160/160", "send 4 160/161"}},
      {"AES format", OutputFamily::AES, 2,
       [](auto& p) {
         // The format value combines both boxes: Pro with Align 20 is 3, Pro alone is 1. The
         // report test below reads 1 back the same way.
         chkFormatPro(p)->click();       // on, next to +20 dB from the report
         chkFormatAlign20(p)->click();  // off
       },
       {"format 26=3", "format 26=1"}},
      {"AoIP gain", OutputFamily::AoIP, 7, [](auto& p) { editGain(p)->setValue(15); }, {"gain 39 15/15"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TOutputFamilyPage& sub = Open(c.Family, c.Item);
    c.Act(sub);
    EXPECT_EQ(Out(), c.Sent);
  }
  // Under the update guard nothing is sent.
  TOutputFamilyPage& aes = Open(OutputFamily::AES, 0);
  {
    // While the guard lives, control changes send nothing; Out() after the scope checks that none
    // was queued.
    TUpdateGuard guard(form->Host());
    editGain(aes)->setValue(1);
    chkFormatPro(aes)->click();
    cmbSendSourceLeft(aes)->setCurrentIndex(3);
  }
  EXPECT_EQ(Out(), Lines{});
}

TEST_F(OutputSources, ARightChoiceWithNoLeftSourceSendsNothingAndSaysWhy) {
  // The unit feeds AES 1 from a source its list does not hold.
  TOutputFamilyPage& aes = Open(OutputFamily::AES, 0, kSrcMonFollow, kSrcMic1In);
  ASSERT_EQ(cmbSendSourceLeft(aes)->currentIndex(), -1);
  ASSERT_EQ(cmbSendSourceRight(aes)->currentIndex(), 31);
  cmbSendSourceRight(aes)->setCurrentIndex(72);
  // Without a left source the pair cannot be built, so the right choice is refused.
  EXPECT_EQ(Out(), Lines{}) << "the REC bus would have gone to the left channel";
  ASSERT_FALSE(logLines.isEmpty());
  EXPECT_TRUE(logLines.back().contains("AES 1")) << logLines.back().toStdString();
  EXPECT_TRUE(logLines.back().contains("no left send source is selected")) << logLines.back().toStdString();
  // The refused right choice is undone, so the list keeps showing what the unit reported.
  EXPECT_EQ(cmbSendSourceRight(aes)->currentIndex(), 31) << "the list shows what the unit has";
  // Once a left source is chosen the pair goes out.
  cmbSendSourceLeft(aes)->setCurrentIndex(0);
  cmbSendSourceRight(aes)->setCurrentIndex(72);
  // Left item 0 is PGM1 bus 128, sent for both channels; the right Mute then sends 128/124.
  EXPECT_EQ(Out(), (Lines{"send 24 128/128", "send 24 128/124"}));
}

TEST_F(OutputSources, OutputReportsShowOnTheSelectedOutputOfTheirFamily) {
  TOutputFamilyPage& line = Open(OutputFamily::Line, 8);  // REC, 13
  EXPECT_EQ(ledStatus(line)->Caption(), "AVAILALBLE");
  EXPECT_EQ(editGain(line)->value(), -7);
  EXPECT_DOUBLE_EQ(editCalLeft(line)->value(), -1.3);
  EXPECT_DOUBLE_EQ(editCalRight(line)->value(), 2.5);
  EXPECT_EQ(cmbSendSourceLeft(line)->currentText(), "PGM1 bus");
  EXPECT_EQ(cmbSendSourceRight(line)->currentText(), "PGM2 bus");
  TOutputFamilyPage& aes = Open(OutputFamily::AES, 1);
  EXPECT_FALSE(chkFormatPro(aes)->isChecked());
  EXPECT_TRUE(chkFormatAlign20(aes)->isChecked());
  // USB item 0 is output 16. LINE stays on 13 (REC) and AES on 25, so the reports below go to the
  // selected output even when its sub-page is behind another.
  TOutputFamilyPage& usb = Open(OutputFamily::USB, 0);  // in front from here on

  const auto send = [](std::uint16_t O, std::uint16_t l, std::uint16_t r) {
    return TMPUResponseMsg::Make(MPU_OP_OUTSRC_SEND_SOURCE, TMPUSendSourceMessage{O, l, r});
  };
  const auto word = [](std::uint8_t op, std::uint16_t O, std::uint16_t v) {
    return TMPUResponseMsg::Make(op, TMPUSourceControlMessage{O, v});
  };
  const auto gains = [](std::uint8_t op, std::uint16_t O, std::int16_t l, std::int16_t r) {
    return TMPUResponseMsg::Make(op, TMPUSourceSystemGainMessage{O, l, r});
  };
  // Reports for outputs that are not selected (12, 24), or with values a list does not hold,
  // change nothing. USB calibration is ignored because USB has no calibration editors.
  ShowReports({
      send(13, kSrcMic1In, kSrcMic1),                  // LINE REC, its sub-page not in front
      send(25, kSrcMonFollow, kSrcMonFollow),          // AES 2 cannot show the follow entries
      send(16, 0x0100 | kSrcLine1, kSrcSilence),       // only the low byte counts
      gains(MPU_OP_OUTSRC_GAIN, 12, 9, 9),             // LINE AUX: not selected
      gains(MPU_OP_OUTSRC_GAIN, 16, 11, 3),            // the left gain is shown
      gains(MPU_OP_OUTSRC_CALIBRATION, 13, 7, -40),
      gains(MPU_OP_OUTSRC_CALIBRATION, 16, 30, 30),    // USB has no calibration
      word(MPU_OP_OUTSRC_FORMAT_OPTIONS, 25, 1),
      word(MPU_OP_OUTSRC_FORMAT_OPTIONS, 24, 3),       // AES 1: not selected
  });
  EXPECT_EQ(cmbSendSourceLeft(line)->currentText(), "MIC 1 in");
  EXPECT_EQ(cmbSendSourceRight(line)->currentText(), "MIC 1 in (processed)");
  // The follow ids are not on the AES list, so both lists show no entry.
  EXPECT_EQ(cmbSendSourceLeft(aes)->currentIndex(), -1);
  EXPECT_EQ(cmbSendSourceRight(aes)->currentIndex(), -1);
  EXPECT_EQ(cmbSendSourceLeft(usb)->currentText(), "Line 1 in");
  EXPECT_EQ(cmbSendSourceRight(usb)->currentText(), "Mute (no source)");
  EXPECT_EQ(editGain(line)->value(), -7);
  // Only the left gain is shown: 11 of 11/3.
  EXPECT_EQ(editGain(usb)->value(), 11);
  // Calibration 7/-40 in tenths shows as 0.7 and -4.0.
  EXPECT_DOUBLE_EQ(editCalLeft(line)->value(), 0.7);
  EXPECT_DOUBLE_EQ(editCalRight(line)->value(), -4.0);
  // Format value 1 is Pro on and Align 20 off.
  EXPECT_TRUE(chkFormatPro(aes)->isChecked());
  EXPECT_FALSE(chkFormatAlign20(aes)->isChecked());
  EXPECT_EQ(Out(), Lines{}) << "a shown report was echoed";
}

TEST_F(OutputSources, BusModesSendTheirBusAndShowTheUnitsMode) {
  SubPage(spOutMixBuses);
  const struct {
    int Tag;
    int Item;
    std::string Sent;
  } cases[] = {{0, 1, "mode 4=1 master=256 src=0/0"},
               {1, 0, "mode 5=0 master=256 src=0/0"},
               {2, 1, "mode 6=1 master=256 src=0/0"},
               {4, 1, "mode 8=1 master=256 src=0/0"},  // "Clean feed" for CF3
               {7, 0, "mode 11=0 master=256 src=0/0"}};
  for (const auto& c : cases) {
    cmbMixBusMode(Buses(), static_cast<std::size_t>(c.Tag))->setCurrentIndex(c.Item);
    EXPECT_EQ(Out(), Lines{c.Sent});
  }
  TMPUMixBusParamsMessage params;
  // Bus 9 is tag 5, so its parameters report sets that combo.
  params.MixBusId = 9;  // CF4
  params.Mode = 1;
  Mixer(MPU_OP_MIXBUS_PARAMS, params);
  // Mode 5 has no item, so tag 0's combo goes to -1 rather than keeping the item 1 chosen above.
  Mixer(MPU_OP_MIXBUS_CONFIG, TMPUMixBusConfigMessage{4, 5, 256, 0, 0});  // no such mode
  Mixer(MPU_OP_MIXBUS_CONFIG, TMPUMixBusConfigMessage{11, 1, 256, 0, 0});
  // Bus 12 is past the last combo (tag 7 is bus 11), so this report is ignored.
  Mixer(MPU_OP_MIXBUS_CONFIG, TMPUMixBusConfigMessage{12, 1, 256, 0, 0});  // no mode combo
  EXPECT_EQ(cmbMixBusMode(Buses(), 5)->currentText(), "Clean feed");
  EXPECT_EQ(cmbMixBusMode(Buses(), 0)->currentIndex(), -1);
  EXPECT_EQ(cmbMixBusMode(Buses(), 7)->currentText(), "Clean feed");
  EXPECT_EQ(Out(), Lines{});
}

TEST_F(OutputSources, TheLimiterSendsNothingBeforeABusIsChosenAndThenEditsThatBus) {
  SubPage(spOutMixBuses);
  TOutputMixBusPage& buses = Buses();
  // Neither edit reaches the unit while no bus is chosen.
  Control<TSpinEdit>(buses, "editMainLimiterThreshold")->setValue(20);
  Control<QCheckBox>(buses, "chkMainLimiter")->click();
  EXPECT_EQ(Out(), Lines{});
  EXPECT_FALSE(Control<TSpinEdit>(buses, "editMainLimiterThreshold")->isEnabled());
  // Disabled with its reason, the box in the title too.
  EXPECT_FALSE(Control<QCheckBox>(buses, "chkMainLimiter")->isEnabled());
  EXPECT_EQ(DisabledReason(Control<QCheckBox>(buses, "chkMainLimiter")), "choose a mix bus first");

  // Choosing a bus asks for every bus's parameters, not only REC's.
  Control<QComboBox>(buses, "cmbMainLimiterMixBusSelect")->setCurrentIndex(2);  // REC
  Lines all;
  for (int bus = 0; bus < 12; ++bus) all.push_back("busparams " + std::to_string(bus));
  EXPECT_EQ(Out(), all);
  EXPECT_FALSE(Control<TSpinEdit>(buses, "editMainLimiterThreshold")->isEnabled()) << "waits for REC's limiter";
  EXPECT_TRUE(DisabledReason(Control<TSpinEdit>(buses, "editMainLimiterThreshold")).contains("waiting for the MPU"));

  TMPUMixBusParamsMessage pgm2;
  pgm2.MixBusId = 1;
  pgm2.Limiter = {1, 30, 6, 1};
  TMPUMixBusParamsMessage rec;
  rec.MixBusId = 2;
  rec.Limiter = {2, 12, 3, 1};
  // Parameters for bus 1 do not fill the limiter, because REC (bus 2) is the chosen one.
  Mixer(MPU_OP_MIXBUS_PARAMS, pgm2);
  EXPECT_FALSE(buses.LimiterShown());
  Mixer(MPU_OP_MIXBUS_PARAMS, rec);
  EXPECT_TRUE(buses.LimiterShown());
  EXPECT_EQ(Control<TSpinEdit>(buses, "editMainLimiterThreshold")->value(), 12);
  EXPECT_EQ(Control<TSpinEdit>(buses, "editMainLimiterDecay")->value(), 3);
  EXPECT_TRUE(Control<QCheckBox>(buses, "chkMainLimiter")->isChecked());
  EXPECT_TRUE(Control<TSpinEdit>(buses, "editMainLimiterThreshold")->isEnabled());
  EXPECT_EQ(Out(), Lines{});

  Control<TSpinEdit>(buses, "editMainLimiterThreshold")->setValue(13);
  // Each edit sends the full record. The click turns the reported on state off, and the next edit
  // carries on=0.
  Control<QCheckBox>(buses, "chkMainLimiter")->click();
  Control<TSpinEdit>(buses, "editMainLimiterDecay")->setValue(7);
  EXPECT_EQ(Out(), (Lines{"limiter 2 thr=13 decay=3 on=1", "limiter 2 thr=13 decay=3 on=0",
                          "limiter 2 thr=13 decay=7 on=0"}));
  // A limiter report for the chosen bus updates the editors; one for bus 3 is ignored, so its on=0
  // does not uncheck the box.
  Mixer(MPU_OP_MIXBUS_LIMITER, TMPULimiterParamsMessage{2, 40, 1, 1});
  Mixer(MPU_OP_MIXBUS_LIMITER, TMPULimiterParamsMessage{3, 5, 5, 0});
  EXPECT_EQ(Control<TSpinEdit>(buses, "editMainLimiterThreshold")->value(), 40);
  EXPECT_TRUE(Control<QCheckBox>(buses, "chkMainLimiter")->isChecked());
  EXPECT_EQ(Out(), Lines{});
}

TEST_F(OutputSources, ControlRoomButtonsAskTheUnitAndNeverChangeTheirOwnLook) {
  SubPage(spOutMonitors);
  TOutputMonitorsPage& m = Monitors();
  // One digit per button: the five select buttons, then APF, Split and Preview.
  const auto looks = [&] {
    std::string s;
    for (TSRSpeedButton* b : btnCRMonitorSelect(m)) s += b->Checked() ? '1' : '0';
    for (TSRSpeedButton* b : {Control<TSRSpeedButton>(m, "btnCRMonitorAPF"), Control<TSRSpeedButton>(m, "btnCRMonitorSplit"), Control<TSRSpeedButton>(m, "btnCRMonitorPREVIEW")})
      s += b->Checked() ? '1' : '0';
    return s;
  };
  const struct {
    TSRSpeedButton* Button;
    std::string Sent;
  } clicks[] = {{btnCRMonitorSelect(m, 0), "select 0/0"},  {btnCRMonitorSelect(m, 2), "select 2/0"},
                {btnCRMonitorSelect(m, 4), "select 4/0"},  {Control<TSRSpeedButton>(m, "btnCRMonitorAPF"), "apf 1/1"},
                {Control<TSRSpeedButton>(m, "btnCRMonitorSplit"), "split 0/1"},       {Control<TSRSpeedButton>(m, "btnCRMonitorPREVIEW"), "preview 0/1"}};
  for (const auto& c : clicks) {
    QTest::mouseClick(c.Button, Qt::LeftButton);
    EXPECT_EQ(Out(), Lines{c.Sent});
    EXPECT_EQ(looks(), "00000000") << c.Sent;
  }
  // The unit's reports move them; a click then asks for the opposite of what shows.
  Mixer(MPU_OP_CR_MONITOR_SELECT, TMPUCRMonitorPresetMessage{3, 131});
  Mixer(MPU_OP_CR_MONITOR_APF, TMPUMonitorControlMessage{1, 1});
  Mixer(MPU_OP_CR_MONITOR_PREVIEW, TMPUMonitorControlMessage{0, 1});
  EXPECT_EQ(looks(), "00010101");
  for (TSRSpeedButton* b : {btnCRMonitorSelect(m, 3), Control<TSRSpeedButton>(m, "btnCRMonitorAPF"), Control<TSRSpeedButton>(m, "btnCRMonitorSplit"), Control<TSRSpeedButton>(m, "btnCRMonitorPREVIEW")})
    QTest::mouseClick(b, Qt::LeftButton);
  // APF and Preview show on, so their clicks ask for 0; Split shows off and asks for 1; select
  // still sends 0.
  EXPECT_EQ(Out(), (Lines{"select 3/0", "apf 1/0", "split 0/1", "preview 0/0"}));
  EXPECT_EQ(looks(), "00010101");
  // Preset 9 matches no button, so every select button goes up while the other three keep their
  // state.
  Mixer(MPU_OP_CR_MONITOR_SELECT, TMPUCRMonitorPresetMessage{9, 0});  // no such selection: all up
  EXPECT_EQ(looks(), "00000101");

  TMPUMonitorParamsMessage params;
  params.CRPresetId = 1;
  params.SplitActive = 1;
  params.APFActive = 2;  // only 1 is on
  // The params record redraws the whole row. Preset 1 goes down, Split comes on, and APF 2 counts
  // as off. Preview turns off because the record does not set it on.
  Mixer(MPU_OP_MONITOR_PARAMS, params);
  EXPECT_EQ(looks(), "01000010");
  EXPECT_EQ(Out(), Lines{});
}

TEST_F(OutputSources, PresetSourcesFromProcBoxesAndTheUserList) {
  SubPage(spOutMonitors);
  TOutputMonitorsPage& m = Monitors();
  // Box i edits preset i. Checked sends the bus's processed id, unchecked the plain bus: REC is
  // 114, then 130, and PGM1 checked is 112.
  QCheckBox* rec = chkCRMonitorPresetSource(m, 2);
  rec->click();
  rec->click();
  chkCRMonitorPresetSource(m, 0)->click();
  // The user list is preset 4: AoIP 1 in 47, Test Tone 1 125, External Monitor 34.
  Control<QComboBox>(m, "cmbCRMonitorUserPresetSource")->setCurrentIndex(53);  // "AoIP 1 in"
  Control<QComboBox>(m, "cmbCRMonitorUserPresetSource")->setCurrentIndex(61);  // "Test Tone 1"
  Control<QComboBox>(m, "cmbCRMonitorUserPresetSource")->setCurrentIndex(30);  // "External Monitor"
  EXPECT_EQ(Out(), (Lines{"preset 2=114", "preset 2=130", "preset 0=112", "preset 4=47", "preset 4=125",
                          "preset 4=34"}));

  Mixer(MPU_OP_CR_PRESET_SOURCE, TMPUCRMonitorPresetMessage{2, 114});
  EXPECT_TRUE(rec->isChecked());
  Mixer(MPU_OP_CR_PRESET_SOURCE, TMPUCRMonitorPresetMessage{2, 130});
  EXPECT_FALSE(rec->isChecked());
  // A box is checked only when the value is its own bus's processed id, so REC's 114 on preset 3
  // leaves AUX off.
  Mixer(MPU_OP_CR_PRESET_SOURCE, TMPUCRMonitorPresetMessage{3, 114});  // REC's processed bus is not AUX's
  EXPECT_FALSE(chkCRMonitorPresetSource(m, 3)->isChecked());
  Mixer(MPU_OP_CR_PRESET_SOURCE, TMPUCRMonitorPresetMessage{4, 125});
  EXPECT_EQ(Control<QComboBox>(m, "cmbCRMonitorUserPresetSource")->currentText(), "Test Tone 1");
  Mixer(MPU_OP_CR_PRESET_SOURCE, TMPUCRMonitorPresetMessage{4, 48});
  EXPECT_EQ(Control<QComboBox>(m, "cmbCRMonitorUserPresetSource")->currentText(), "AoIP 2 in");
  // 99 is not on the user list, so it shows no entry.
  Mixer(MPU_OP_CR_PRESET_SOURCE, TMPUCRMonitorPresetMessage{4, 99});
  EXPECT_EQ(Control<QComboBox>(m, "cmbCRMonitorUserPresetSource")->currentIndex(), -1);

  TMPUMonitorParamsMessage params;
  params.SendSources = {113, 129, 114, 115, 21, 0, 0, 0};
  Mixer(MPU_OP_MONITOR_PARAMS, params);
  EXPECT_EQ(std::vector<bool>({chkCRMonitorPresetSource(m, 0)->isChecked(), chkCRMonitorPresetSource(m, 1)->isChecked(),
                               chkCRMonitorPresetSource(m, 2)->isChecked(), chkCRMonitorPresetSource(m, 3)->isChecked()}),
            (std::vector<bool>{false, false, true, true}));
  EXPECT_EQ(Control<QComboBox>(m, "cmbCRMonitorUserPresetSource")->currentText(), "Line 1");
  EXPECT_EQ(Out(), Lines{});
}

// The unit never reports a monitor volume: a fader sends where the user let
// go first, then every whole-dB change, and nothing from the unit moves it.
TEST_F(OutputSources, MonitorFadersSendWhereTheyAreLetGoFirstThenWholeDecibels) {
  SubPage(spOutMonitors);
  TOutputMonitorsPage& m = Monitors();
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE(c);
    const std::string monitor = std::to_string(kMonitorLevels[static_cast<std::size_t>(c)].Monitor);
    TSRFader* fader = fdrLevel(m, static_cast<std::size_t>(c));
    TSRValueDisplay* display = dispLevel(m, static_cast<std::size_t>(c));
    EXPECT_FALSE(m.LevelSet(c));
    // The display stays disabled until the unit has been given a level by this fader.
    EXPECT_FALSE(display->isEnabled()) << "the display shows no unit value yet";

    QTest::mouseRelease(fader, Qt::LeftButton);  // a click without a move sends nothing
    // Before the first release nothing is sent, so no level jumps from the start value. The
    // display still follows: -30.5 shows as -30.
    emit fader->OnChange(fader, -49.0f);
    emit fader->OnChange(fader, -30.5f);
    EXPECT_EQ(Out(), Lines{}) << "no jump from the start value while it moves";
    EXPECT_EQ(display->Value(), -30.0f);
    fader->SetPosition(-30.0f);
    // Release sends the fader's position and marks the level as set.
    QTest::mouseRelease(fader, Qt::LeftButton);
    EXPECT_EQ(Out(), Lines{"vol " + monitor + "=-30"});
    EXPECT_TRUE(m.LevelSet(c));
    EXPECT_TRUE(display->isEnabled());

    // After that each change to a new whole dB is sent: -30 repeats, -29.5 sends -29, -29.25 is
    // still -29, and -12 sends -12. The release adds nothing.
    emit fader->OnChange(fader, -30.0f);
    emit fader->OnChange(fader, -29.5f);  // -29: a new whole dB
    emit fader->OnChange(fader, -29.25f);
    emit fader->OnChange(fader, -12.0f);
    QTest::mouseRelease(fader, Qt::LeftButton);
    EXPECT_EQ(Out(), (Lines{"vol " + monitor + "=-29", "vol " + monitor + "=-12"}));
    EXPECT_EQ(display->Value(), -12.0f);
  }
  TMPUMonitorParamsMessage params;
  params.VolumeAdj.fill(5);
  Mixer(MPU_OP_MONITOR_PARAMS, params);
  // Neither the params record nor a volume report moves a fader or its display.
  Mixer(MPU_OP_MONITOR_VOLUME, TMPUMonitorGainMessage{1, -3});
  EXPECT_EQ(fdrLevel(m, 1)->Position(), -30.0f) << "no report moves a monitor fader";
  EXPECT_EQ(dispLevel(m, 1)->Value(), -12.0f);

  // A new connection may find the unit anywhere.
  Disconnect();
  // The set flags are cleared, so the next connection sends nothing until a fader is released
  // again.
  for (int c = 0; c < 4; ++c) EXPECT_FALSE(m.LevelSet(c));
}

TEST_F(OutputSources, VolumeAdjustmentsSendAndShowPerMonitor) {
  const struct {
    int SubPage;
    const char* Name;
    std::uint16_t Monitor;
  } edits[] = {{spOutMonitors, "editCRHPVolumeAdjustment", 0},  {spOutMonitors, "editCRLSVolumeAdjustment", 1},
               {spOutMonitors, "editSTLSVolumeAdjustment", 2},  {spOutMonitors, "editCUELSVolumeAdjustment", 3},
               {spOutGRCU, "editGRCU1VolumeAdjustment", 4},     {spOutGRCU, "editGRCU5VolumeAdjustment", 8},
               {spOutGRCU, "editGRCU8VolumeAdjustment", 11}};
  for (const auto& e : edits) {
    SCOPED_TRACE(e.Name);
    SubPage(e.SubPage);
    auto* edit = page->findChild<QSpinBox*>(e.Name);
    ASSERT_NE(edit, nullptr);
    edit->setValue(-3);
    EXPECT_EQ(Out(), Lines{"adj " + std::to_string(e.Monitor) + "=-3"});
    // A report for the same monitor sets the editor back to the unit's value.
    Mixer(MPU_OP_MONITOR_VOLUME_ADJUST, TMPUMonitorGainMessage{e.Monitor, 9});
    EXPECT_EQ(edit->value(), 9);
  }
  // Monitors without an editor change nothing.
  Mixer(MPU_OP_MONITOR_VOLUME_ADJUST, TMPUMonitorGainMessage{12, 1});
  Mixer(MPU_OP_MONITOR_VOLUME_ADJUST, TMPUMonitorGainMessage{20, 1});
  for (const auto& e : edits) EXPECT_EQ(page->findChild<QSpinBox*>(e.Name)->value(), 9);
  EXPECT_EQ(Out(), Lines{});
}

TEST_F(OutputSources, MonitorSendSourcesBothWays) {
  SubPage(spOutMonitors);
  // ST LS uses the ST LS list: item 53 is Test Tone 1 (125) and item 31 MIC 1 in, id 1.
  Control<QComboBox>(Monitors(), "cmbSTLSSendSource")->setCurrentIndex(53);  // "Test Tone 1"
  Control<QComboBox>(Monitors(), "cmbSTLSSendSource")->setCurrentIndex(31);  // "MIC 1 in"
  EXPECT_EQ(Out(), (Lines{"msrc 2=125", "msrc 2=1"}));
  SubPage(spOutGRCU);
  // STHP A and B use the group list (AoIP 2 in 48, CR Monitor Follow 160) on monitors 20 and 21.
  Control<QComboBox>(GRCU(), "cmbSTHPASendSource")->setCurrentIndex(54);  // "AoIP 2 in"
  Control<QComboBox>(GRCU(), "cmbSTHPBSendSource")->setCurrentIndex(62);  // "CR Monitor Follow"
  EXPECT_EQ(Out(), (Lines{"msrc 20=48", "msrc 21=160"}));

  Mixer(MPU_OP_MONITOR_SEND_SOURCE, TMPUMonitorControlMessage{2, 161});
  Mixer(MPU_OP_MONITOR_SEND_SOURCE, TMPUMonitorControlMessage{20, 125});
  // 146 is on no list here, so STHP B shows no entry.
  Mixer(MPU_OP_MONITOR_SEND_SOURCE, TMPUMonitorControlMessage{21, 146});  // not in the list
  EXPECT_EQ(Control<QComboBox>(Monitors(), "cmbSTLSSendSource")->currentText(), "CR Monitor + PFL Follow");
  EXPECT_EQ(Control<QComboBox>(GRCU(), "cmbSTHPASendSource")->currentText(), "Test Tone 1");
  EXPECT_EQ(Control<QComboBox>(GRCU(), "cmbSTHPBSendSource")->currentIndex(), -1);

  TMPUMonitorParamsMessage params;
  // Entries 5, 6 and 7 of the record feed ST LS, STHP A and STHP B.
  params.SendSources = {128, 129, 130, 131, 21, kSrcTBUB, kSrcAoIP1 + 7, kSrcUSB1};
  Mixer(MPU_OP_MONITOR_PARAMS, params);
  EXPECT_EQ(Control<QComboBox>(Monitors(), "cmbSTLSSendSource")->currentText(), "TBU 2 in");
  EXPECT_EQ(Control<QComboBox>(GRCU(), "cmbSTHPASendSource")->currentText(), "AoIP 8 in");
  EXPECT_EQ(Control<QComboBox>(GRCU(), "cmbSTHPBSendSource")->currentText(), "USB 1 in");
  EXPECT_EQ(Out(), Lines{});
}

TEST_F(OutputSources, HeadphoneGroupsBothWays) {
  SubPage(spOutGRCU);
  TTwoStateSlider* hp3 = STHPSelector(GRCU(), 2);
  EXPECT_EQ(hp3->StateCaption(), "A");
  // Slider i edits group i + 4; B sends 1 and A sends 0, and the slider's caption changes with the
  // click.
  QTest::mouseClick(hp3, Qt::LeftButton);
  EXPECT_EQ(hp3->StateCaption(), "B");
  QTest::mouseClick(hp3, Qt::LeftButton);
  QTest::mouseClick(STHPSelector(GRCU(), 7), Qt::LeftButton);
  EXPECT_EQ(Out(), (Lines{"group 6=1", "group 6=0", "group 11=1"}));

  const auto captions = [&] {
    std::string s;
    for (TTwoStateSlider* slider : STHPSelector(GRCU())) s += slider->StateCaption().toStdString();
    return s;
  };
  TMPUMonitorParamsMessage params;
  // Bit i sets slider i: 0x0005 has bits 0 and 2, giving B on sliders 1 and 3.
  params.GRCUGroups = 0x0005;
  Mixer(MPU_OP_MONITOR_PARAMS, params);
  EXPECT_EQ(captions(), "BABAAAAA");
  // Any nonzero value shows B: group 11 with 2 turns slider 8 to B, and group 4 with 0 turns
  // slider 1 back to A.
  Mixer(MPU_OP_MONITOR_GRCU_GROUP, TMPUMonitorControlMessage{11, 2});
  Mixer(MPU_OP_MONITOR_GRCU_GROUP, TMPUMonitorControlMessage{4, 0});
  Mixer(MPU_OP_MONITOR_GRCU_GROUP, TMPUMonitorControlMessage{12, 1});  // HP 9 has no slider
  EXPECT_EQ(captions(), "AABAAAAB");
  EXPECT_EQ(Out(), Lines{});
}

TEST_F(OutputSources, ThePresetEditorRequestOpensMonitorsWithThePresetFocused) {
  const struct {
    std::uint8_t Preset;
    const char* Focus;
  } cases[] = {{4, "cmbCRMonitorUserPresetSource"}, {2, "chkCRMonitorRECPresetSource"},
               {0, "chkCRMonitorPGM1PresetSource"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Focus);
    form->PageControl()->setCurrentIndex(TMainForm::pgTalkback);
    Control<QTabWidget>(page, "pcOutputSources")->setCurrentIndex(spOutAES);
    Settle();
    // The request switches the main page and tab to MONITORS and focuses preset 4's user list or
    // preset 2's or 0's box.
    Mixer(MPU_OP_CR_PRESET_EDIT, PresetEdit{c.Preset});
    EXPECT_EQ(form->PageControl()->currentIndex(), TMainForm::pgOutputSources);
    EXPECT_EQ(Control<QTabWidget>(page, "pcOutputSources")->currentIndex(), spOutMonitors);
    ASSERT_NE(form->focusWidget(), nullptr);
    EXPECT_EQ(form->focusWidget()->objectName(), c.Focus);
    EXPECT_EQ(Out(), Lines{"monitors"}) << "MONITORS is refreshed, nothing else";
  }
  // An unknown preset changes nothing.
  form->PageControl()->setCurrentIndex(TMainForm::pgTalkback);
  Settle();
  // Preset 5 has no control, so neither the main page nor the tab changes.
  Mixer(MPU_OP_CR_PRESET_EDIT, PresetEdit{5});
  EXPECT_EQ(form->PageControl()->currentIndex(), TMainForm::pgTalkback);
  EXPECT_EQ(Out(), Lines{});
}

TEST_F(OutputSources, EverySubPageFollowsTheConnection) {
  // VIDEO CAMERA, the last tab, is left out of this check.
  for (int i = 0; i < spOutVideoCam; ++i) EXPECT_TRUE(Control<QTabWidget>(page, "pcOutputSources")->widget(i)->isEnabled()) << i;
  Disconnect();
  for (int i = 0; i < spOutVideoCam; ++i) EXPECT_FALSE(Control<QTabWidget>(page, "pcOutputSources")->widget(i)->isEnabled()) << i;
  // Nothing goes out while closed, whatever is clicked.
  QTest::mouseClick(Control<TSRSpeedButton>(Monitors(), "btnCRMonitorAPF"), Qt::LeftButton);
  Control<TSRSpeedButton>(Monitors(), "btnCRMonitorAPF")->Click();
  chkCRMonitorPresetSource(Monitors(), 1)->click();
  EXPECT_EQ(Out(), Lines{});
}

}  // namespace
}  // namespace mpu::pages
