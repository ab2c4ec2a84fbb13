// Report display through the whole window: reports pushed by the fake unit
// reach the real pages that show them, only on the right page and
// selection, inside the update guard, and nothing goes back to the unit
// while they are shown; console keys light tallies, count encoders, inject
// keys and toggle strip edit mode; only the visible page's meters follow
// the metering block.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "controls/sr_fader.h"
#include "controls/sr_led.h"
#include "controls/sr_level_bar.h"
#include "controls/sr_speed_button.h"
#include "controls/sr_value_display.h"
#include "pages/channel_strips/channel_strips_page.h"
#include "pages/input_sources/routing_triggers_dialog.h"
#include "pages/gpio/gpio_page.h"
#include "pages/input_sources_fixture.h"
#include "pages/input_sources/input_system_page.h"
#include "pages/metering/metering_page.h"
#include "pages/output_sources/output_family_page.h"
#include "pages/output_sources/output_grcu_page.h"
#include "pages/output_sources/output_mix_bus_page.h"
#include "pages/output_sources/output_monitors_page.h"
#include "pages/output_sources/output_sources_page.h"
#include "pages/talkback/talkback_page.h"
#include "pages/kit/two_state_slider.h"
#include "protocol/data_packets.h"
#include "protocol/id_tables.h"
#include "pages/family_controls.h"
#include "pages/page_controls.h"

namespace mpu::pages {
namespace {

// Used as tab indexes of the pcInputSources tab widget, so a family's enum value doubles as its
// tab position.
constexpr int kMicSubPage = static_cast<int>(InputFamily::Mic);
constexpr int kLineSubPage = static_cast<int>(InputFamily::Line);

// The first `n` bytes of a written frame.
Packet Head(const Packet& frame, std::size_t n) {
  // Clamps `n` to the frame's size, so a short frame comes back whole and then fails the
  // comparison with the longer expected head instead of reading past its end. For example, a
  // 4-byte frame with n = 6 gives those 4 bytes.
  return Packet(frame.begin(), frame.begin() + static_cast<long>(std::min(n, frame.size())));
}

// Runs reports through the whole window on the fake unit. It counts the changes the report
// handlers make to watched controls, and how many of them happened while the host was not
// updating.
class Display : public FormOnFakeUnit {
 protected:
  void SetUp() override {
    FormOnFakeUnit::SetUp();
    // The ASSERTs below are fatal in SetUp, so a missing page skips the test body. `triggers` is
    // read only after `inputs` is known to be non-null.
    inputs = form->PageOf<TInputSourcesPage>();
    outputs = form->PageOf<TOutputSourcesPage>();
    ASSERT_NE(inputs, nullptr);
    ASSERT_NE(outputs, nullptr);
    triggers = inputs->RoutingTriggersDialog();
  }

  void TearDown() override {
    // The watch ends with the test, before the window closes.
    watch.reset();
    FormOnFakeUnit::TearDown();
  }

  // Puts main page `index` on screen; its refresh requests are not counted.
  // Shows the report: `shown` holds afterwards, or (null) the controls `state`
  // reads are as they were; nothing goes back to the unit either way.
  void ExpectShown(const TMPUResponseMsg& report, const std::function<std::string()>& state,
                   const std::function<bool()>& shown) {
    // The snapshot also serves as the failure message. With `shown` null, any difference between
    // the snapshot and the state after the report fails the case.
    const std::string before = state();
    ShowReports({report});
    if (shown) {
      EXPECT_TRUE(shown()) << state();
    } else {
      EXPECT_EQ(state(), before);
    }
    // NewFrames covers whatever the report's handling wrote to the unit, so the check also holds
    // for cases whose controls did not change.
    EXPECT_TRUE(NewFrames().empty()) << "a shown report was echoed";
  }

  // Settle runs after the switch so the page change's own effects are over before the next report
  // is pushed.
  void Page(int index) {
    form->PageControl()->setCurrentIndex(index);
    Settle();
  }

  // Counts, from the change signals of the watched controls, the changes
  // made while the update guard was down.
  void Watch(QSpinBox* c) { Observe(c, &QSpinBox::valueChanged); }
  // The remaining overloads follow the same pattern: each picks the change signal of its widget
  // type, and QAbstractButton::toggled covers the check boxes.
  void Watch(QDoubleSpinBox* c) { Observe(c, &QDoubleSpinBox::valueChanged); }
  void Watch(QAbstractButton* c) { Observe(c, &QAbstractButton::toggled); }
  void Watch(QComboBox* c) { Observe(c, &QComboBox::currentIndexChanged); }
  void Watch(QLineEdit* c) { Observe(c, &QLineEdit::textChanged); }
  template <class Control, class Signal>
  void Observe(Control* c, Signal signal) {
    // `watch` is the context object, so these connections die with it. The lambda takes none of
    // the signal's arguments, which Qt allows.
    QObject::connect(c, signal, watch.get(), [this] {
      // A positive `changes` at the end shows the watched controls really moved. Without it,
      // `unguarded == 0` would also pass if nothing had been watched.
      ++changes;
      if (!form->Host().Updating()) ++unguarded;
    });
  }

  TInputSourcesPage* inputs = nullptr;
  TOutputSourcesPage* outputs = nullptr;
  TRoutingTriggersDialog* triggers = nullptr;
  // Created with the fixture and reset in TearDown ahead of the base class.
  std::unique_ptr<QObject> watch = std::make_unique<QObject>();
  int changes = 0;
  int unguarded = 0;
};

// ---------------------------------------------------------------------------
// Source reports

TEST_F(Display, SourceReportsOnlyOnTheirPageAndSelection) {
  TInputFamilyPage& mic = *inputs->FamilyPage(InputFamily::Mic);
  auto& line = dynamic_cast<TInputStereoPage&>(*inputs->FamilyPage(InputFamily::Line));
  TInputSystemPage& system = *inputs->SystemPage();
  // Index 2 of the selector is MIC 3, which the ASSERT checks through SelectedSource, so the later
  // "MIC 3" cases target the selected source.
  cmbSelect(mic)->setCurrentIndex(2);   // MIC 3
  cmbSelect(line)->setCurrentIndex(0);  // LINE 1
  ASSERT_EQ(mic.SelectedSource(), 3);
  ASSERT_EQ(line.SelectedSource(), kSrcLine1);
  QCheckBox* micPhase = chkPhase(dynamic_cast<TInputMonoPage&>(mic));

  // Both family pages are watched through their common base; the family-specific controls follow.
  for (TInputFamilyPage* p : {&mic, static_cast<TInputFamilyPage*>(&line)}) {
    Watch(editLabel(*p));
    Watch(editGain(*p));
    Watch(editPan(*p));
    Watch(editGainTrim(*p));
  }
  Watch(micPhase);
  Watch(cmbChannelMode(line));
  Watch(chkPhaseLeft(line));
  Watch(chkPhaseRight(line));
  for (const auto& master : triggers->cmbTrigger)
    for (QComboBox* box : master) Watch(box);

  // Everything the Input Sources page and the triggers dialog show.
  const auto shown = [&] {
    // One string over every shown control of both family pages, the mono phase, the line page's
    // channel mode and phases, REV TB's filled state, the dialog's title and each master's off and
    // on trigger and routing. Any unexpected change therefore shows up as a string difference.
    std::string s;
    for (TInputFamilyPage* p : {&mic, static_cast<TInputFamilyPage*>(&line)})
      s += editLabel(*p)->text().toStdString() + " " + std::to_string(fdrLevel(*p)->Position()) + " " +
           std::to_string(dispGain(*p)->Value()) + " " + std::to_string(editGain(*p)->value()) + " " +
           std::to_string(editPan(*p)->value()) + " " + std::to_string(editGainTrim(*p)->value()) + " " +
           std::to_string(btnOn(*p)->Checked()) + std::to_string(btnPFL(*p)->Checked()) + " | ";
    s += std::to_string(micPhase->isChecked()) + std::to_string(cmbChannelMode(line)->currentIndex()) +
         std::to_string(chkPhaseLeft(line)->isChecked()) + std::to_string(chkPhaseRight(line)->isChecked());
    s += std::to_string(system.Filled(kSrcRevTB)) + " " + triggers->windowTitle().toStdString();
    // Two entries per master, off then on, each written as trigger/routing.
    for (int m = 0; m < TRoutingTriggersDialog::kMasterCount; ++m)
      for (bool on : {false, true})
        s += " " + std::to_string(triggers->Trigger(m, on)) + "/" + std::to_string(triggers->Routing(m, on));
    return s;
  };

  // The third field is left at zero; the "MIC 3 fader" case expects both the fader position and
  // the gain display to take the value, e.g. -12.
  const auto fader = [](std::uint16_t S, std::int16_t v) {
    return TMPUResponseMsg::Make(MPU_OP_INSRC_FADER, TMPUInSourceGainMessage{S, v, 0});
  };
  // Only the off action and off routing are set; the cases read them back through Trigger(m,
  // false) and Routing(m, false).
  const auto trigger = [](std::uint16_t S, std::uint8_t master, std::uint8_t offAction, std::uint16_t offRouting) {
    TMPUInSourceRoutingTriggerMessage r;
    r.InSourceID = S;
    r.MasterId = master;
    r.TriggerActionOff = offAction;
    r.RoutingOff = offRouting;
    return TMPUResponseMsg::Make(MPU_OP_INSRC_ROUTING_TRIGGER, r);
  };
  TMPUInsourceStandardParamsMessage mic3 = Standard(InputFamily::Mic, 3);
  // Five characters, so the "MIC 3 standard parameters" case expects the label edit to read "Vox
  // 3".
  mic3.ShortLabel = {'V', 'o', 'x', ' ', '3'};
  TMPUInsourceStandardParamsMessage revTB;
  revTB.SourceID = kSrcRevTB;
  revTB.SourceType = static_cast<std::uint8_t>(InSourceType::System);
  revTB.SourceStatus = 2;

  struct Case {
    const char* What;
    int MainPage;
    int SubPage;
    TMPUResponseMsg Report;
    std::function<bool()> Shown;  // null: nothing on the page changes
  };
  // The cases run in order on one window, so state carries over. The "MIC 3 fader with LINE in
  // front" case compares against a snapshot already holding -12 and -14. The trigger cases show
  // that the dialog follows reports of any source once Input Sources is on screen, but not while
  // Output Sources is.
  const Case cases[] = {
      {"MIC 3 fader with Output Sources on screen", pgOutputSources, kMicSubPage, fader(3, -10), nullptr},
      {"fader of MIC 5, not selected", pgInputSources, kMicSubPage, fader(5, -11), nullptr},
      {"MIC 3 fader", pgInputSources, kMicSubPage, fader(3, -12),
       [&] { return fdrLevel(mic)->Position() == -12 && dispGain(mic)->Value() == -12; }},
      {"LINE 1 fader with MIC in front", pgInputSources, kMicSubPage, fader(kSrcLine1, -13), nullptr},
      {"LINE 1 fader", pgInputSources, kLineSubPage, fader(kSrcLine1, -14),
       [&] { return fdrLevel(line)->Position() == -14; }},
      {"MIC 3 fader with LINE in front", pgInputSources, kLineSubPage, fader(3, -15), nullptr},
      {"MIC 5 routing trigger with Output Sources on screen", pgOutputSources, kMicSubPage,
       trigger(5, 1, 2, 0x0100), nullptr},
      {"routing trigger of MIC 5, selected nowhere", pgInputSources, kMicSubPage, trigger(5, 1, 2, 0x0100),
       [&] { return triggers->Trigger(1, false) == 2 && triggers->Routing(1, false) == 0x0100; }},
      {"routing trigger of LINE 7 with MIC in front", pgInputSources, kMicSubPage, trigger(27, 2, 1, 0x0040),
       [&] { return triggers->Trigger(2, false) == 1 && triggers->Routing(2, false) == 0x0040; }},
      {"MIC 3 standard parameters", pgInputSources, kMicSubPage,
       TMPUResponseMsg::Make(MPU_OP_INSRC_STANDARD_PARAMS, mic3),
       [&] { return mic.Filled() && editLabel(mic)->text() == "Vox 3" && fdrLevel(mic)->Position() == -23; }},
      {"REV TB standard parameters on SYSTEM", pgInputSources, kInputSystemSubPage,
       TMPUResponseMsg::Make(MPU_OP_INSRC_STANDARD_PARAMS, revTB), [&] { return system.Filled(kSrcRevTB); }},
      {"MIC 3 channel mode, left phase reversed", pgInputSources, kMicSubPage,
       TMPUResponseMsg::Make(MPU_OP_INSRC_CHANNEL_MODE, TMPUInSourceModeMessage{3, 0, 1, 0}),
       [&] { return micPhase->isChecked(); }},
      {"LINE 1 channel mode, right phase reversed", pgInputSources, kLineSubPage,
       TMPUResponseMsg::Make(MPU_OP_INSRC_CHANNEL_MODE, TMPUInSourceModeMessage{kSrcLine1, 2, 0, 1}),
       [&] {
         // The line page shows the mode and both phases, from {kSrcLine1, 2, 0, 1}: index 2, left
         // clear, right checked. The mono MIC page has one phase box, which the MIC 3 case expects
         // checked from its {3, 0, 1, 0} report.
         return cmbChannelMode(line)->currentIndex() == 2 && !chkPhaseLeft(line)->isChecked() &&
                chkPhaseRight(line)->isChecked();
       }},
      {"MIC 3 ON", pgInputSources, kMicSubPage,
       TMPUResponseMsg::Make(MPU_OP_INSRC_ON, TMPUSourceControlMessage{3, 1}),
       [&] { return btnOn(mic)->Checked() && !btnPFL(mic)->Checked(); }},
      {"MIC 3 label report (opcode 1) is not shown", pgInputSources, kMicSubPage,
       TMPUResponseMsg::Make(MPU_OP_INSRC_LABEL, TMPUSourceControlMessage{3, 3}), nullptr},
  };
  // Main page first, then the input sub-page, then Settle, so the report arrives with the case's
  // page and family tab both in front.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Page(c.MainPage);
    // Control throws TControlNotFound after recording a failure, so a renamed tab widget ends the
    // test here.
    Control<QTabWidget>(inputs, "pcInputSources")->setCurrentIndex(c.SubPage);
    Settle();
    ExpectShown(c.Report, shown, c.Shown);
  }
  // Together these show that the shown reports changed controls and that every change came while
  // the host was updating.
  EXPECT_GT(changes, 0);
  EXPECT_EQ(unguarded, 0) << "controls changed outside the update guard";
}

TEST_F(Display, OutputReportsNeedTheOutputPageAndTheSelectedOutput) {
  TOutputFamilyPage& usb = *outputs->FamilyPage(OutputFamily::USB);
  TOutputFamilyPage& line = *outputs->FamilyPage(OutputFamily::Line);
  cmbSelect(usb)->setCurrentIndex(0);  // USB 1
  // Index 0 of the USB selector is output 16; the gain cases use 16 for USB 1 and 17 for USB 2.
  ASSERT_EQ(usb.SelectedOutput(), 16);
  // Set once, before the loop, which only changes the main page.
  Control<QTabWidget>(outputs, "pcOutputSources")->setCurrentIndex(static_cast<int>(OutputFamily::USB));
  Watch(editGain(usb));
  // LINE's gain is in the snapshot, so a USB report landing on the wrong family page would fail
  // the null cases.
  const auto shown = [&] {
    return std::to_string(editGain(usb)->value()) + " " + std::to_string(cmbSendSourceLeft(usb)->currentIndex()) +
           " " + std::to_string(cmbSendSourceRight(usb)->currentIndex()) + " " +
           std::to_string(editGain(line)->value());
  };
  const auto gain = [](std::uint16_t O, std::int16_t g) {
    return TMPUResponseMsg::Make(MPU_OP_OUTSRC_GAIN, TMPUSourceSystemGainMessage{O, g, 0});
  };
  // USB 1's standard parameters under opcode 53, which no page shows.
  TMPUOutsourceStandardParamsMessage usb1;
  usb1.SourceID = 16;
  usb1.SourceType = static_cast<std::uint8_t>(OutSourceType::USB);
  usb1.outputGainLeft = -9;
  usb1.SendSourceLeft = kSrcLine1;
  struct Case {
    const char* What;
    int MainPage;
    TMPUResponseMsg Report;
    std::function<bool()> Shown;  // null: nothing changes
  };
  // The cases run in order: the -6 case changes the gain, and the last case must leave it at -6.
  const Case cases[] = {
      {"USB 1 gain with System on screen", pgSystem, gain(16, -4), nullptr},
      {"USB 2 gain, not selected", pgOutputSources, gain(17, -5), nullptr},
      {"USB 1 gain", pgOutputSources, gain(16, -6), [&] { return editGain(usb)->value() == -6; }},
      {"opcode 53 for USB 1", pgOutputSources, TMPUResponseMsg::Make(53, usb1), nullptr},
  };
  // ExpectShown checks, for every case, that nothing was written back to the unit.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Page(c.MainPage);
    ExpectShown(c.Report, shown, c.Shown);
  }
  EXPECT_GT(changes, 0);
  EXPECT_EQ(unguarded, 0);
}

// Every field of the monitor parameters lands in its own control, on the
// MONITORS and GRCU HEADPHONES sub-pages, whatever page is on screen.
TEST_F(Display, MonitorParamsInFull) {
  TOutputMonitorsPage& m = *outputs->MonitorsPage();
  TOutputGRCUPage& grcu = *outputs->GRCUPage();
  // All of these are watched, so the unguarded count below covers both sub-pages.
  for (QCheckBox* b : chkCRMonitorPresetSource(m)) Watch(b);
  for (QComboBox* b : {Control<QComboBox>(m, "cmbCRMonitorUserPresetSource"), Control<QComboBox>(m, "cmbSTLSSendSource"), Control<QComboBox>(grcu, "cmbSTHPASendSource"),
                       Control<QComboBox>(grcu, "cmbSTHPBSendSource")})
    Watch(b);
  for (QSpinBox* e : editVolumeAdjustment(m)) Watch(e);
  for (QSpinBox* e : editGRCUVolumeAdjustment(grcu)) Watch(e);
  for (TTwoStateSlider* s : STHPSelector(grcu)) Watch(s);

  TMPUMonitorParamsMessage params;
  // Drives btnCRMonitorSelect, where only the third of five buttons is expected lit, "00100".
  params.CRPresetId = 2;
  params.APFActive = 1;
  params.SplitActive = 2;  // only 1 means on
  // With APF 1, Split 2 and Preview 1, the three buttons read "101".
  params.PreviewActive = 1;
  // Bit 0 alone is set, so the first of the eight HP selectors reads B and the rest read A,
  // "BAAAAAAA".
  params.GRCUGroups = 0x0001;  // GRCU 1 (HP 1) in group B
  // The first four entries carry the preset check boxes, on, on, off and on, which read "1101".
  // The last four feed the four send-source combo boxes in the order noted.
  params.SendSources = {CRBusPresetSource(0, true),
                        CRBusPresetSource(1, true),
                        CRBusPresetSource(2, false),
                        CRBusPresetSource(3, true),
                        kSrcLine1,                             // user preset
                        kSrcTBUB,                              // ST LS
                        static_cast<std::uint16_t>(kSrcAoIP1 + 7),  // HP A
                        kSrcUSB1};                             // HP B
  // Slot i holds i - 6, so each control's expected value shows which slot it reads. For example, a
  // level whose Monitor index is 3 must show -3.
  for (std::size_t i = 0; i < params.VolumeAdj.size(); ++i)
    params.VolumeAdj[i] = static_cast<std::int16_t>(static_cast<int>(i) - 6);
  // No main page is switched in this test, so it shows that monitor parameters land while System
  // is on screen.
  ASSERT_EQ(form->ActivePageIndex(), pgSystem);
  ShowReports({TMPUResponseMsg::Make(MPU_OP_MONITOR_PARAMS, params)});

  // Works on any container of pointers to controls with Checked(), both the button vector and the
  // three-element array below.
  const auto lit = [](const auto& buttons) {
    std::string s;
    for (const auto* b : buttons) s += b->Checked() ? '1' : '0';
    return s;
  };
  EXPECT_EQ(lit(btnCRMonitorSelect(m)), "00100");
  EXPECT_EQ(lit(std::array{Control<TSRSpeedButton>(m, "btnCRMonitorAPF"), Control<TSRSpeedButton>(m, "btnCRMonitorSplit"), Control<TSRSpeedButton>(m, "btnCRMonitorPREVIEW")}), "101");
  std::string presets;
  for (QCheckBox* b : chkCRMonitorPresetSource(m)) presets += b->isChecked() ? '1' : '0';
  EXPECT_EQ(presets, "1101");
  EXPECT_EQ(Control<QComboBox>(m, "cmbCRMonitorUserPresetSource")->currentText(), "Line 1");
  EXPECT_EQ(Control<QComboBox>(m, "cmbSTLSSendSource")->currentText(), "TBU 2 in");
  EXPECT_EQ(Control<QComboBox>(grcu, "cmbSTHPASendSource")->currentText(), "AoIP 8 in");
  EXPECT_EQ(Control<QComboBox>(grcu, "cmbSTHPBSendSource")->currentText(), "USB 1 in");
  for (std::size_t i = 0; i < kMonitorLevels.size(); ++i)
    EXPECT_EQ(editVolumeAdjustment(m, i)->value(), kMonitorLevels[i].Monitor - 6) << kMonitorLevels[i].Word;
  std::string groups;
  for (std::size_t hp = 0; hp < STHPSelector(grcu).size(); ++hp) {
    // HP `hp` reads slot kFirstGRCUMonitor + hp, so its value is that index minus 6.
    EXPECT_EQ(editGRCUVolumeAdjustment(grcu, hp)->value(), static_cast<int>(kFirstGRCUMonitor + hp) - 6)
        << "HP " << hp + 1;
    groups += STHPSelector(grcu, hp)->StateCaption().toStdString();
  }
  EXPECT_EQ(groups, "BAAAAAAA");
  EXPECT_GT(changes, 0);
  EXPECT_EQ(unguarded, 0);
  EXPECT_TRUE(NewFrames().empty()) << "a shown report was echoed";
}

// ---------------------------------------------------------------------------
// Console keys

TEST_F(Display, MCSKeysLightTheirTalliesAndEncodersCount) {
  auto* misc = form->PageOf<TMiscControlsPage>();
  // Keys and encoders share one message type and differ only by opcode.
  const auto key = [](std::uint8_t k, std::uint8_t v) {
    return TMPUResponseMsg::Make(MPU_OP_MCS_KEY, TMPUTallyControlMessage{k, v});
  };
  const auto step = [](std::uint8_t e, std::uint8_t v) {
    return TMPUResponseMsg::Make(MPU_OP_MCS_ENCODER, TMPUTallyControlMessage{e, v});
  };
  using Injected = std::vector<std::pair<int, bool>>;
  struct Case {
    const char* What;
    TMPUResponseMsg Report;
    // The "Counts" column carries over between cases: encoder 1 goes 1, 2, 1, stays 1 for the
    // report naming encoder 7, and reads 0 once its push key is reported.
    int Key;  // the key whose button is looked at; -1 for none
    bool Lit;
    std::optional<Packet> Tally;  // the head of the one frame sent; none: nothing sent
    Injected Keys;                // the keys injected
    std::array<int, kMCSEncoderCount> Counts;
  };
  const Case cases[] = {
      {"tally key pressed", key(4, 1), 4, true, Packet{0x50, 1, 2, 0, 4, MPU_TALLY_ON}, {}, {0, 0, 0, 0}},
      {"any state but 1 releases", key(4, 2), 4, false, Packet{0x50, 1, 2, 0, 4, MPU_TALLY_OFF}, {}, {0, 0, 0, 0}},
      {"ESC down", key(MCS_KEY_ESC, 1), MCS_KEY_ESC, true, std::nullopt, {{0x1B, true}}, {0, 0, 0, 0}},
      {"ESC up", key(MCS_KEY_ESC, 0), MCS_KEY_ESC, false, std::nullopt, {{0x1B, false}}, {0, 0, 0, 0}},
      {"SHIFT down", key(MCS_KEY_SHIFT, 1), MCS_KEY_SHIFT, true, std::nullopt, {{0x10, true}}, {0, 0, 0, 0}},
      {"ENTER down", key(MCS_KEY_ENTER, 1), MCS_KEY_ENTER, true, std::nullopt, {{0x0D, true}}, {0, 0, 0, 0}},
      {"encoder 1 up", step(1, 1), -1, false, std::nullopt, {}, {0, 1, 0, 0}},
      {"encoder 1 up again", step(1, 1), -1, false, std::nullopt, {}, {0, 2, 0, 0}},
      {"encoder 1 down", step(1, 0), -1, false, std::nullopt, {}, {0, 1, 0, 0}},
      {"encoder 7 does not exist", step(7, 1), -1, false, std::nullopt, {}, {0, 1, 0, 0}},
      {"encoder 1 pushed", key(15, 1), 15, true, std::nullopt, {}, {0, 0, 0, 0}},
      {"encoder 1 let go", key(15, 0), 15, false, std::nullopt, {}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Cleared per case so `Keys` holds only what this one report injected.
    injectedKeys.clear();
    ShowReports({c.Report});
    // The encoder-step cases have no key to check.
    if (c.Key >= 0) {
      EXPECT_EQ(misc->KeyButton(c.Key)->Checked(), c.Lit);
    }
    const auto frames = NewFrames();
    if (c.Tally) {
      // Fatal for the case, so frames[0] is never read from an empty list.
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_EQ(Head(frames[0], 6), *c.Tally);
    } else {
      EXPECT_TRUE(frames.empty()) << "no tally for this key";
    }
    EXPECT_EQ(injectedKeys, c.Keys);
    // Each encoder's count is also the caption of its push key's button, so both must follow the
    // table.
    for (int e = 0; e < kMCSEncoderCount; ++e) {
      EXPECT_EQ(misc->EncoderCount(e), c.Counts[static_cast<std::size_t>(e)]) << "encoder " << e;
      EXPECT_EQ(misc->KeyButton(MCS_KEY_ENCODER_PUSH_FIRST + e)->Caption(),
                QString::number(c.Counts[static_cast<std::size_t>(e)]))
          << "encoder " << e;
    }
  }
}

TEST_F(Display, StripEditKeyTogglesOnlyWhenItDiffersFromTheLamp) {
  // Both reports name source 5; only the strip reported usable keeps it. Strip 40 was never
  // reported and also reads 0.
  auto* strips = form->PageOf<TChannelStripsPage>();
  // Strip 3 usable, strip 4 present but not usable, both on source 5.
  ShowReports({TMPUResponseMsg::Make(MPU_OP_STRIP_PARAMS, TMPUStripParamsMessage{3, 1, 1, 0, 5, 0}),
               TMPUResponseMsg::Make(MPU_OP_STRIP_PARAMS, TMPUStripParamsMessage{4, 0, 1, 0, 5, 0})});
  ASSERT_TRUE(strips->StripButtonEnabled(3));
  ASSERT_FALSE(strips->StripButtonEnabled(4));
  EXPECT_EQ(strips->GetStripSource(3), 5);
  EXPECT_EQ(strips->GetStripSource(4), 0) << "an unusable strip carries nothing";
  EXPECT_EQ(strips->GetStripSource(40), 0);

  struct Case {
    const char* What;
    std::uint16_t Strip;
    std::optional<bool> Lamp;  // the unit's edit mode report before the key
    bool Down;
    std::optional<Packet> Sent;  // the head of the one frame sent; none: nothing sent
    std::uint16_t EditModeChannelId;
  };
  // A frame goes out only when the key's state differs from the lamp; pressing on strip 4 or 40
  // sends nothing. The last two cases run in order: entering sets EditModeChannelId to 3, then
  // leaving restores kNoStrip.
  const Case cases[] = {
      {"key down, lamp already lit", 3, true, true, std::nullopt, kNoStrip},
      {"key up, lamp dark", 3, false, false, std::nullopt, kNoStrip},
      {"key down on a strip that is not usable", 4, std::nullopt, true, std::nullopt, kNoStrip},
      {"key down on a strip that does not exist", 40, std::nullopt, true, std::nullopt, kNoStrip},
      {"key down, lamp dark: enter", 3, false, true, Packet{0x51, 1, 4, 0, 3, 0, 1, 0}, 3},
      {"key up, lamp lit: leave", 3, true, false, Packet{0x51, 1, 4, 0, 3, 0, 0, 0}, kNoStrip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Strips 4 and 40 get no lamp report, so the next check expects their buttons unchecked.
    if (c.Lamp)
      ShowReports({TMPUResponseMsg::Make(MPU_OP_STRIP_EDIT_MODE, TMPUStripControlMessage{c.Strip, *c.Lamp})});
    ASSERT_EQ(strips->StripButtonChecked(c.Strip), c.Lamp.value_or(false));
    // The key report is sent whether or not a lamp report came first, and its effect is read only
    // from the frames and the edit-mode id.
    ShowReports({TMPUResponseMsg::Make(MPU_OP_STRIP_EDIT_KEY, TMPUStripControlMessage{c.Strip, c.Down})});
    const auto frames = NewFrames();
    if (c.Sent) {
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_EQ(Head(frames[0], 8), *c.Sent);
    } else {
      EXPECT_TRUE(frames.empty());
    }
    EXPECT_EQ(strips->EditModeChannelId(), c.EditModeChannelId);
  }
}

// ---------------------------------------------------------------------------
// Mixer reports

TEST_F(Display, MixerReportsHaveNoPageConditionAndIgnoredOnesStayIgnored) {
  auto* strips = form->PageOf<TChannelStripsPage>();
  auto* gpio = form->PageOf<TGpioPage>();
  auto* talkback = form->PageOf<TTalkbackPage>();
  TOutputMonitorsPage& monitors = *outputs->MonitorsPage();
  // Collects each OnAirStatusChanged value. The connection's context is the local `receiver`, so
  // it ends with the test.
  std::vector<bool> onAir;
  QObject receiver;
  QObject::connect(gpio, &TGpioPage::OnAirStatusChanged, &receiver, [&](bool active) { onAir.push_back(active); });

  TMPUMixBusParamsMessage cfa;
  cfa.MixBusId = 4;  // CF A
  cfa.Mode = 1;      // clean feed
  cfa.OTBActive = 1;
  TMPUTalkbackConfigMessage config;
  config.SendSourceID = 3;  // microphone 3
  // Baselines taken before any report, so the last case can show that the CR HP controls kept
  // them.
  const int crhpAdjust = editVolumeAdjustment(monitors, 0)->value();
  const float crhpLevel = fdrLevel(monitors, 0)->Position();

  struct Case {
    const char* What;
    TMPUResponseMsg Report;
    std::function<bool()> Shown;
  };
  // The cases run in order and `onAir` is shared. The trigger-input case still expects exactly
  // {true}, which shows it emitted no on-air status of its own.
  const Case cases[] = {
      {"strip parameters on Channel Strips",
       TMPUResponseMsg::Make(MPU_OP_STRIP_PARAMS, TMPUStripParamsMessage{7, 1, 2, 1, kSrcLine1, 0}),
       [&] {
         const auto& row = StripRow(*strips, 7);
         return row.btnStripNumber->isEnabled() && row.lblStripConsole->text() == "2" &&
                row.cmbStripAssignSource->currentText() == "LINE 1";
       }},
      {"a bus's parameters on MIX BUSES and its talkback key", TMPUResponseMsg::Make(MPU_OP_MIXBUS_PARAMS, cfa),
       [&] {
         return cmbMixBusMode(*outputs->MixBusPage(), 0)->currentIndex() == 1 &&
                talkback->findChild<TSRSpeedButton*>("btnCFATalkback")->Checked();
       }},
      {"the talkback configuration", TMPUResponseMsg::Make(MPU_OP_TALKBACK_CONFIG, config),
       [&] { return Control<QComboBox>(talkback, "cmbOTBOutsourceSendSource")->currentIndex() == 3; }},
      {"soft function input 11: the CTA on-air input",
       TMPUResponseMsg::Make(MPU_OP_SOFTFUNC_IN_STATUS, TMPUSoftFunctionControlMessage{MPU_SOFTFUNC_CTA_ONAIR, 1}),
       [&] { return Control<TSRLED>(gpio, "ledCTAGPInputOnAir")->Checked() && onAir == std::vector<bool>{true}; }},
      {"soft trigger input 1 is no on-air status",
       TMPUResponseMsg::Make(MPU_OP_SOFTFUNC_IN_STATUS, TMPUSoftFunctionControlMessage{MPU_SOFTFUNC_TRIG1, 1}),
       [&] { return ledAuxGPITriggerIn(*gpio, 0)->Checked() && onAir == std::vector<bool>{true}; }},
      {"a monitor volume report is not shown",
       TMPUResponseMsg::Make(MPU_OP_MONITOR_VOLUME, TMPUMonitorGainMessage{MPU_MONITOR_CRHP, -10}),
       [&] {
         return editVolumeAdjustment(monitors, 0)->value() == crhpAdjust &&
                fdrLevel(monitors, 0)->Position() == crhpLevel;
       }},
  };
  // Every case runs with System on screen, away from the pages these reports update.
  ASSERT_EQ(form->ActivePageIndex(), pgSystem);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ShowReports({c.Report});
    // Every case here has a check; none relies on an unchanged snapshot.
    EXPECT_TRUE(c.Shown());
    EXPECT_TRUE(NewFrames().empty()) << "a shown report was echoed";
  }
}

// ---------------------------------------------------------------------------
// Meters

TEST_F(Display, OnlyTheVisiblePagesMetersFollowTheBlock) {
  TInputFamilyPage& mic = *inputs->FamilyPage(InputFamily::Mic);
  // Selecting MIC 3 puts its meter on byte 42 of the block, the second byte `push` sets.
  cmbSelect(mic)->setCurrentIndex(2);  // MIC 3: first meter at byte 42
  TSRLevelBar* micMeter = meterFirst(mic);
  TSRLevelBar* pgmMeter = form->PageOf<TMeteringPage>()->Bar(0);  // PGM1 left, byte 0

  // Pushes a metering packet with `value` at bytes 0 and 42 and returns the
  // two bars' levels as the window left them when it had handled it.
  const auto push = [&](std::int8_t value) {
    // Wraps the window's metering callback rather than replacing it: the original runs first and
    // updates the bars, then the wrapper samples both levels.
    std::optional<std::pair<double, double>> levels;
    const auto previous = form->MPU().OnMeteringData;
    form->MPU().OnMeteringData = [&](TAldraneMPU& mpu, std::span<const std::int8_t, 256> block, int size) {
      previous(mpu, block, size);
      levels.emplace(micMeter->Level(), pgmMeter->Level());
    };
    // A 320-byte packet carrying a 208-byte block in which every byte but 0 and 42 holds
    // kMeterNoData.
    Packet packet(320, 0);
    std::vector<std::uint8_t> block(208, kMeterNoData);
    block[0] = block[42] = static_cast<std::uint8_t>(value);
    EncodeMeteringPacket(packet, block);
    Unit().Push(0x82, packet);
    // If the data never arrives, `levels` stays empty and both bars are reported as idle, so a
    // moving case fails.
    EXPECT_TRUE(test::WaitFor([&] { return levels.has_value(); }));
    // Restoring matters because the wrapper captures the local `levels` by reference. Left
    // installed, a later packet would write to a dead variable, and the next push would wrap the
    // wrapper.
    form->MPU().OnMeteringData = previous;
    return levels.value_or(std::pair{TSRLevelBar::kIdleLevel, TSRLevelBar::kIdleLevel});
  };

  // Each block is 5 dB above the one before: a bar the block did not reach
  // stays at least that far below it.
  struct Case {
    int MainPage;
    // Values -30, -20, -10 and 0 are -15, -10, -5 and 0 dB.
    std::int8_t Value;  // half-dB steps
    bool Mic3Moves;
    bool Pgm1Moves;
  };
  const Case cases[] = {
      {pgSystem, -30, false, false},
      {pgInputSources, -20, true, false},
      {pgMetering, -10, false, true},
      {pgOutputSources, 0, false, false},
  };
  for (const Case& c : cases) {
    // The trace shows the main page's index, since the cases have no names.
    SCOPED_TRACE(c.MainPage);
    Page(c.MainPage);
    const auto [micLevel, pgmLevel] = push(c.Value);
    // A bar counts as moved when it lies within 1 dB of the block's value. For -20 that means
    // between -11 and -9 dB. A bar left from an earlier block sits at least 5 dB lower and falls
    // outside.
    const auto at = [&](double level) { return std::abs(level - c.Value / 2.0) <= 1.0; };
    EXPECT_EQ(at(micLevel), c.Mic3Moves) << micLevel;
    EXPECT_EQ(at(pgmLevel), c.Pgm1Moves) << pgmLevel;
  }
}

}  // namespace
}  // namespace mpu::pages
