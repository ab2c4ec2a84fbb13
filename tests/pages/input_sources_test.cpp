// The "Input Sources" page against a recording fake unit: the frame each
// control sends, the rules of "All", ON with the fader, PF and the label,
// the checks that stop a send, the reports each sub-page shows (and those
// it must not), the requests of a refresh, the meters, and the two faults
// the page guards: a new selection's controls stay disabled until its
// standard parameters arrived, and MIC/TBU option sends keep the bits the
// page has no box for.
#include <QApplication>
#include <QFocusEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <cmath>
#include <functional>

#include "controls/sr_fader.h"
#include "controls/sr_led.h"
#include "controls/sr_level_bar.h"
#include "pages/kit/meter_scale.h"
#include "controls/sr_speed_button.h"
#include "controls/sr_value_display.h"
#include "pages/input_sources_fixture.h"
#include "protocol/labels.h"
#include "pages/family_controls.h"
#include "pages/page_controls.h"

namespace mpu::pages {
namespace {

// ---------------------------------------------------------------------------
// Tables

TEST(InputSourceTables, SelectorItemsGiveTheirSourceIds) {
  // One row per selector item: the family, the item index and the source id it should give, where
  // 0 means the item names no source.
  struct Row {
    InputFamily Family;
    int Item;
    std::uint16_t Source;
  };
  const Row rows[] = {
      {InputFamily::Mic, 0, 1},   {InputFamily::Mic, 4, 5},    {InputFamily::Mic, 11, 12}, {InputFamily::Mic, 12, 0},
      {InputFamily::Mic, -1, 0},  {InputFamily::TBU, 0, 19},   {InputFamily::TBU, 1, 20},  {InputFamily::TBU, 2, 0},
      {InputFamily::Line, 0, 21}, {InputFamily::Line, 12, 33}, {InputFamily::Line, 13, 0}, {InputFamily::USB, 0, 35},
      {InputFamily::USB, 7, 42},  {InputFamily::USB, 8, 0},    {InputFamily::AES, 0, 43},  {InputFamily::AES, 3, 46},
      {InputFamily::AES, 4, 0},   {InputFamily::AoIP, 0, 47},  {InputFamily::AoIP, 7, 54}, {InputFamily::AoIP, 8, 0},
  };
  // The message names the family word and the item, so a failing row can be found in the table.
  for (const Row& r : rows)
    EXPECT_EQ(SourceOfItem(r.Family, r.Item), r.Source) << FamilyInfo(r.Family).Word << " item " << r.Item;
  // The item text is compared character for character, trailing space included.
  EXPECT_STREQ(FamilyInfo(InputFamily::Mic).Items[4], "Mic 5 ");
  // Thirteen Line items match ids 21 to 33 in the table above.
  EXPECT_EQ(FamilyInfo(InputFamily::Line).Items.size(), 13u);
  // Reports are accepted for MIC 1..16, though only 12 can be selected.
  EXPECT_TRUE(FamilyAccepts(InputFamily::Mic, 16));
  // Source 17 lies past the accepted Mic range. Source 34 lies past Line's last id, 33, so a
  // report for it is not taken as a Line report.
  EXPECT_FALSE(FamilyAccepts(InputFamily::Mic, 17));
  EXPECT_FALSE(FamilyAccepts(InputFamily::Line, 34));
}

// Checks the mapping from source type to family, the two meter bytes of each item, the mode list
// conversions in both directions, and the caption and colour for each status.
TEST(InputSourceTables, SourceTypesMeterBytesAndModeLists) {
  // Each pair is a source type and the expected family as an int, or -1 where no family matches.
  // Types 4 and 5 give families 4 and 3, so type numbers do not follow the family order one to
  // one.
  const std::pair<std::uint8_t, int> types[] = {{0, -1}, {1, 0}, {2, 1}, {3, 2}, {4, 4}, {5, 3}, {6, -1}, {8, 5}};
  for (const auto& [type, family] : types) {
    const TInputFamilyInfo* info = FamilyOfSourceType(type);
    // A null info is turned into -1, so a single comparison covers both a match and no match.
    EXPECT_EQ(info ? static_cast<int>(info->Family) : -1, family) << "type " << int(type);
  }

  // First and Second are the two bytes of the metering block that drive an item's bars. An item
  // with no source gives -1 for both.
  struct Meter {
    InputFamily Family;
    int Item;
    int First, Second;
  };
  // MIC and TBU post meters follow the metering block's map (171 + n,
  // 206/207), not bytes 132..145.
  const Meter meters[] = {
      {InputFamily::Mic, 2, 42, 174},  {InputFamily::Mic, 11, 51, 183}, {InputFamily::TBU, 0, 62, 206},
      {InputFamily::TBU, 1, 63, 207},  {InputFamily::Line, 0, 64, 65},  {InputFamily::Line, 12, 88, 89},
      {InputFamily::USB, 0, 92, 93},   {InputFamily::AES, 3, 114, 115}, {InputFamily::AoIP, 7, 130, 131},
      {InputFamily::Mic, 12, -1, -1},
  };
  // The pairs step by two for stereo families: Line item 12 gives 64 + 2×12 = 88 and 89, and AoIP
  // item 7 gives 130 and 131. Mic items give 40 + item for the first byte, so item 2 gives 42.
  for (const Meter& m : meters) {
    const TMeterBytes b = MeterBytesOfItem(m.Family, m.Item);
    EXPECT_EQ(b.First, m.First) << FamilyInfo(m.Family).Word << " item " << m.Item;
    EXPECT_EQ(b.Second, m.Second) << FamilyInfo(m.Family).Word << " item " << m.Item;
  }

  // Source modes: item + 1 out, an index outside the list sends Normal.
  EXPECT_EQ(SourceModeValue(0, 3), 1);
  // The last item of a three-entry list goes out as 2 + 1 = 3.
  EXPECT_EQ(SourceModeValue(2, 3), 3);
  // Item 3 is past the end of a three-entry list, so the fallback is sent, and that fallback is
  // also 3.
  EXPECT_EQ(SourceModeValue(3, 3), 3);
  EXPECT_EQ(SourceModeValue(3, 4), 4);
  EXPECT_EQ(SourceModeValue(-1, 4), 3);
  // SourceModeItem works the other way round, value - 1: value 1 gives item 0. Value 4 would be
  // item 3, which a three-entry list lacks, so it gives -1. Values 0 and 5 fall outside a
  // four-entry list.
  EXPECT_EQ(SourceModeItem(1, 3), 0);
  EXPECT_EQ(SourceModeItem(4, 3), -1);
  EXPECT_EQ(SourceModeItem(4, 4), 3);
  EXPECT_EQ(SourceModeItem(0, 4), -1);
  EXPECT_EQ(SourceModeItem(5, 4), -1);
  // Channel modes: the item is the value; anything else sends 0 and shows
  // no selection.
  EXPECT_EQ(ChannelModeValue(4), 4);
  // Channel-mode items run 0 to 4: item 5 and no selection (-1) both send 0, and value 5 shows as
  // -1.
  EXPECT_EQ(ChannelModeValue(5), 0);
  EXPECT_EQ(ChannelModeValue(-1), 0);
  EXPECT_EQ(ChannelModeItem(4), 4);
  EXPECT_EQ(ChannelModeItem(5), -1);

  // Status 9 is outside the known statuses and shows the yellow "UNKNOWN" look.
  EXPECT_STREQ(StatusLook(0).Caption, "RESERVED");
  EXPECT_EQ(StatusLook(0).Color, QColor(0, 255, 255));
  EXPECT_STREQ(StatusLook(1).Caption, "NOT INSTALLED");
  EXPECT_EQ(StatusLook(1).Color, QColor(255, 0, 0));
  EXPECT_STREQ(StatusLook(2).Caption, "AVAILALBLE");
  EXPECT_EQ(StatusLook(2).Color, QColor(0, 255, 0));
  EXPECT_STREQ(StatusLook(9).Caption, "UNKNOWN");
  EXPECT_EQ(StatusLook(9).Color, QColor(255, 255, 0));
}

// ---------------------------------------------------------------------------
// Controls at creation

TEST_F(InputSources, EditorsFadersAndBoxesStartAsTheWindowSetsThem) {
  // Each range entry names one editor. It is looked up first as an integer spin box and then as a
  // tenths box. If the page has neither, the entry fails.
  for (const TEditorRange& r : kInputEditorRanges) {
    SCOPED_TRACE(std::string(r.Name));
    // The name is built from its data pointer and explicit size rather than read up to a
    // terminator.
    const QString name = QString::fromLatin1(r.Name.data(), static_cast<int>(r.Name.size()));
    if (auto* spin = page->findChild<QSpinBox*>(name)) {
      EXPECT_EQ(spin->minimum(), r.Min);
      EXPECT_EQ(spin->maximum(), r.Max);
      EXPECT_EQ(spin->value(), r.Start);
      EXPECT_EQ(spin->singleStep(), r.Step);
      // PageStep exists only on TSpinEdit. The ASSERT ends the test here instead of letting the
      // next line dereference a null cast.
      ASSERT_NE(qobject_cast<TSpinEdit*>(spin), nullptr);
      EXPECT_EQ(qobject_cast<TSpinEdit*>(spin)->PageStep(), r.PageStep);
    } else if (auto* real = page->findChild<QDoubleSpinBox*>(name)) {
      EXPECT_DOUBLE_EQ(real->minimum(), r.Min);
      EXPECT_DOUBLE_EQ(real->maximum(), r.Max);
      EXPECT_DOUBLE_EQ(real->value(), r.Start);
      // Every real-valued editor shows one decimal, which is the tenths the calibration records
      // carry.
      EXPECT_EQ(real->decimals(), 1);
    } else {
      ADD_FAILURE() << "no editor";
    }
  }
  // Before any report arrives, each sub-page's fader and value display sit at the bottom of the
  // -60..0 range.
  for (const TInputFamilyInfo& info : kInputFamilies) {
    TInputFamilyPage& sub = Sub(info.Family);
    SCOPED_TRACE(std::string(info.Word));
    EXPECT_EQ(fdrLevel(sub)->Min(), -60);
    EXPECT_EQ(fdrLevel(sub)->Max(), 0);
    EXPECT_EQ(fdrLevel(sub)->Position(), -60);
    EXPECT_EQ(dispGain(sub)->Value(), -60);
    // The bottom closes the channel; values carry no padding zeros.
    EXPECT_EQ(dispGain(sub)->Text(), "-inf dB");
    EXPECT_EQ(fdrLevel(sub)->MinLabel(), QStringLiteral("-\u221E"));
    EXPECT_NE(meterScale(sub), nullptr);
    EXPECT_EQ(ledStatus(sub)->Caption(), "RESERVED");
    EXPECT_EQ(cmbSelect(sub)->currentIndex(), 0);
    EXPECT_EQ(cmbSelect(sub)->count(), static_cast<int>(info.Items.size()));
    EXPECT_TRUE(chkSendMode(sub)->isChecked());
    // Fader start is checked by default only on the mono sub-pages, and Can Prime only on the
    // stereo ones.
    EXPECT_EQ(chkFaderStart(sub)->isChecked(), !info.Stereo);
    EXPECT_TRUE(chkCancelPFL(sub)->isChecked());
    EXPECT_EQ(chkCanPrime(sub)->isChecked(), info.Stereo);
    // Mic's PF button does not toggle on its own click; it waits for the unit's report, as the Mic
    // PF test below shows.
    EXPECT_EQ(btnPFL(sub)->AutoCheck(), info.Family != InputFamily::Mic);
    EXPECT_EQ(editLabel(sub)->maxLength(), 8);
  }
}

// Each sub-page's meters carry their own dB scale: on screen between the two
// bars, with the top of the range above its bottom and both inside it.
TEST_F(InputSources, EveryMeterPairHasItsScaleBesideIt) {
  // Each family's tab is shown and the event loop settled before geometry is read, because a
  // hidden widget's layout may not be final.
  for (const TInputFamilyInfo& info : kInputFamilies) {
    SCOPED_TRACE(std::string(info.Word));
    TInputFamilyPage& sub = Sub(info.Family);
    Control<QTabWidget>(page, "pcInputSources")->setCurrentIndex(static_cast<int>(info.Family));
    Settle();
    ASSERT_NE(meterScale(sub), nullptr);
    ASSERT_TRUE(meterScale(sub)->isVisible());
    // MarkY turns a meter level into a y in the scale's own coordinates. Both ends must therefore
    // lie within 0..height, with the maximum drawn above the minimum.
    const int top = meterScale(sub)->MarkY(meterFirst(sub)->Max());
    const int bottom = meterScale(sub)->MarkY(meterFirst(sub)->Min());
    EXPECT_GE(top, 0);
    EXPECT_GT(bottom, top);
    EXPECT_LT(bottom, meterScale(sub)->height());
    // All three x positions are mapped into the common parent group so they can be compared. Using
    // min and max makes the check hold whichever bar is on the left.
    const QWidget* group = meterScale(sub)->parentWidget();
    const int scaleX = meterScale(sub)->mapTo(group, QPoint(0, 0)).x();
    const int firstX = meterFirst(sub)->mapTo(group, QPoint(0, 0)).x();
    const int secondX = meterSecond(sub)->mapTo(group, QPoint(0, 0)).x();
    EXPECT_GT(scaleX, std::min(firstX, secondX));
    EXPECT_LT(scaleX, std::max(firstX, secondX));
  }
}

// The record from Open puts Mic's gain at 40. The steps are 1 for the arrow keys and 5 for the
// page keys.
TEST_F(InputSources, EditorsStepWithArrowsAndPageKeys) {
  TInputFamilyPage& mic = Open(InputFamily::Mic);  // gain 40, range 20..70, page step 5
  ASSERT_TRUE(editGain(mic)->isEnabled());
  // Typed text is not taken without Enter or leaving the box, as the next test shows, so the value
  // stays 40.
  QTest::keyClicks(editGain(mic), "7");
  EXPECT_EQ(editGain(mic)->value(), 40);
  // One page step goes from 40 to 45, then one arrow step from 45 to 46.
  QTest::keyClick(editGain(mic), Qt::Key_PageUp);
  EXPECT_EQ(editGain(mic)->value(), 45);
  QTest::keyClick(editGain(mic), Qt::Key_Up);
  EXPECT_EQ(editGain(mic)->value(), 46);
  for (int i = 0; i < 6; ++i) QTest::keyClick(editGain(mic), Qt::Key_PageUp);
  EXPECT_EQ(editGain(mic)->value(), 70);  // 51, 56, 61, 66, 70, and the last key changes nothing
  // Frames are counted from the changes: PageUp, Up and five effective PageUps make seven "2 3"
  // frames, one per value change, all for Mic 3. The typed 7 and the last PageUp, which changes
  // nothing, send none.
  EXPECT_EQ(Summary(NewFrames()), (std::vector<std::string>{"2 3", "2 3", "2 3", "2 3", "2 3", "2 3", "2 3"}));
  // The Line calibration editor works in tenths, so a single PageDown moves it one tenth down.
  TInputStereoPage& line = Stereo(InputFamily::Line);
  Open(InputFamily::Line);
  QTest::keyClick(editCalLeft(line), Qt::Key_PageDown);
  EXPECT_DOUBLE_EQ(editCalLeft(line)->value(), -0.1);
}

// Typed values are committed by Enter or by focus leaving the box. A value outside the editor's
// range is refused and left as it was, not clamped.
TEST_F(InputSources, NumberBoxesTakeTypedValuesAndRefuseOnesOutOfRange) {
  TInputFamilyPage& mic = Open(InputFamily::Mic);  // gain 40, range 20..70
  NewFrames();
  // Ctrl+A selects all of the shown text, so the typed characters replace it instead of being
  // added to it.
  auto type = [&](QAbstractSpinBox* box, const char* text) {
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, text);
  };
  // Ctrl+A, "25", Enter: taken and sent once.
  type(editGain(mic), "25");
  QTest::keyClick(editGain(mic), Qt::Key_Return);
  EXPECT_EQ(editGain(mic)->value(), 25);
  // One accepted value gives exactly one frame.
  EXPECT_EQ(NewFrames().size(), 1u);
  auto* gain = qobject_cast<TSpinEdit*>(editGain(mic));
  ASSERT_NE(gain, nullptr);
  // An accepted value leaves no refusal text behind.
  EXPECT_TRUE(gain->Refusal().isEmpty());

  // The unit's default location is no item of the list: named, never a blank.
  QComboBox* location = cmbLocation(Mono(InputFamily::Mic));
  // The Mic record from Open sets no location that is in the list, so the combo shows no item and
  // names the value in its placeholder.
  EXPECT_EQ(location->currentIndex(), -1);
  EXPECT_EQ(location->placeholderText(), "Control Room 1");

  // Out of range: refused with its reason, not clamped, nothing sent.
  for (const char* text : {"99", "-5", "19"}) {
    SCOPED_TRACE(text);
    type(editGain(mic), text);
    QTest::keyClick(editGain(mic), Qt::Key_Return);
    EXPECT_EQ(editGain(mic)->value(), 25);
    EXPECT_EQ(gain->Refusal(), QStringLiteral("%1 refused: the range is 20 to 70").arg(text));
    EXPECT_TRUE(editGain(mic)->toolTip().contains(gain->Refusal()));
    EXPECT_TRUE(editGain(mic)->property("refused").toBool());
    EXPECT_TRUE(NewFrames().empty());
  }
  // Leaving the box takes what was typed, and the refusal goes.
  type(editGain(mic), "30");
  // The focus-out event is sent straight to the box, which is enough to run its commit on leaving.
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(editGain(mic), &out);
  EXPECT_EQ(editGain(mic)->value(), 30);
  EXPECT_TRUE(gain->Refusal().isEmpty());
  EXPECT_FALSE(editGain(mic)->property("refused").toBool());
  EXPECT_EQ(NewFrames().size(), 1u);

  // Tenths: the same rules.
  TInputStereoPage& line = Stereo(InputFamily::Line);
  Open(InputFamily::Line);
  NewFrames();
  // The tenths editor is a TFloatSpinEdit, which carries the same Refusal API as the integer one.
  auto* cal = qobject_cast<TFloatSpinEdit*>(editCalLeft(line));
  ASSERT_NE(cal, nullptr);
  const double before = cal->value();
  // 9999 is outside the calibration range: the value stays where it was and a refusal is recorded.
  type(cal, "9999");
  QTest::keyClick(cal, Qt::Key_Return);
  EXPECT_DOUBLE_EQ(cal->value(), before);
  EXPECT_FALSE(cal->Refusal().isEmpty());
  type(cal, "1.5");
  QTest::keyClick(cal, Qt::Key_Return);
  EXPECT_DOUBLE_EQ(cal->value(), 1.5);
  EXPECT_TRUE(cal->Refusal().isEmpty());
  // Only the 1.5 produced a frame; the refused 9999 sent none.
  EXPECT_EQ(NewFrames().size(), 1u);
}

TEST_F(InputSources, ControlsCarryTheirNames) {
  const char* const names[] = {
      "pcInputSources",          "tabInputSourcesMIC",         "tabInputSourcesAoIP",       "cmbMicInsourceSelect",
      "editMicInSourceLabel",    "editTBUInsourceLabel",       "ledMicInSourceStatus",      "editMicInsourceGain",
      "fdrMicInsourceLevel",     "dispMicInsourceGain",        "btnMicInsourceOn",          "btnMicInsourcePFL",
      "lblMicInsourceStripId",   "chkMicInsourceRoutingPGM1",  "chkMicInsourceRoutingRec",  "chkTBUInsourceRoutingREC",
      "chkLineInsourceRoutingCF6", "chkMicInsourceRoutingAll", "editMicInsourcePan",        "chkMicInsourceSendMode",
      "editMicInsourceSendGain", "editMicInsourceGainTrim",    "chkMicInsourceFaderStart",  "chkMicInsourceCancelPFL",
      "chkMicInsourceCanPrime",  "chkTBUInsourceExtTallies",   "chkMicInsourceLevelIndicator",
      "meteringMICInsourcePre",  "meteringMICInsourcePost",    "meteringLINEInsourceLeft",  "meteringAoIPInsourceRight",
      "cmbLineInsourceMode",     "cmbUSBInsourceMode",         "cmbLineInsourceChannelMode", "chkAESInsourcePhaseLeft",
      "chkAoIPInsourcePhaseRight", "editLineInsourceCalLeft",  "editLineInsourceCalRight",  "chkLineInsourceRestartStop",
      "chkUSBInsourceExtTallies", "chkAESInsourceDTXProtect",
  };
  // Each listed name must resolve to a widget somewhere in the page's child tree.
  for (const char* name : names) EXPECT_NE(page->findChild<QWidget*>(name), nullptr) << name;
  // Mic has no Ext. Tallies box and USB has no calibration editor, although other families have
  // both.
  EXPECT_EQ(page->findChild<QWidget*>("chkMicInsourceExtTallies"), nullptr);
  EXPECT_EQ(page->findChild<QWidget*>("editUSBInsourceCalLeft"), nullptr);
  // The mode lists differ in length, 4 for USB and 3 for AES, and that length is the count the
  // source-mode conversions check against.
  EXPECT_EQ(cmbMode(Stereo(InputFamily::USB))->count(), 4);
  EXPECT_EQ(cmbMode(Stereo(InputFamily::AES))->count(), 3);
  // AoIP has an Ext. Tallies box, but it is kept hidden.
  EXPECT_TRUE(chkExtTallies(Sub(InputFamily::AoIP))->isHidden());
}

// ---------------------------------------------------------------------------
// Sends

TEST_F(InputSources, EachControlSendsItsFrame) {
  struct Case {
    const char* What;
    InputFamily Family;
    std::function<void(TInputFamilyPage&)> Act;
    std::vector<Packet> Frames;  // S is TestSource(Family)
  };
  // The reference dynamic_cast throws if the sub-page is not stereo, so a case aimed at a mono
  // family fails loudly.
  auto stereo = [](TInputFamilyPage& p) -> TInputStereoPage& { return dynamic_cast<TInputStereoPage&>(p); };
  // Expected label frame for AES source 45, with "Desk" packed into the eight-character short
  // label.
  TMPUSourceLabelMessage label{45, {}, 0, {}};
  PrepareLabel(u"Desk", 8, label.ShortLabel);
  // Values not set by the action come from the Standard record. Aux send keeps AuxMode 1 and
  // AuxGain -20, and ON is followed by the fader at -23. Mono gain leaves the right channel 0,
  // while Line puts the gain on both. Calibration 0.7 dB goes out as 7 tenths, and -4.0 as -40.
  // Mic PF goes out as bus 12 routing on.
  const std::vector<Case> cases = {
      {"MIC gain is mono", InputFamily::Mic, [](auto& p) { editGain(p)->setValue(45); },
       {Frame(MPU_OP_INSRC_SYSTEM_GAIN, TMPUSourceSystemGainMessage{3, 45, 0})}},
      {"LINE gain on both channels", InputFamily::Line, [](auto& p) { editGain(p)->setValue(-6); },
       {Frame(MPU_OP_INSRC_SYSTEM_GAIN, TMPUSourceSystemGainMessage{23, -6, -6})}},
      {"USB balance", InputFamily::USB, [](auto& p) { editPan(p)->setValue(5); },
       {Frame(MPU_OP_INSRC_PAN, TMPUInSourceGainMessage{37, 5, 0})}},
      {"AES gain trim", InputFamily::AES, [](auto& p) { editGainTrim(p)->setValue(-3); },
       {Frame(MPU_OP_INSRC_GAIN_TRIM, TMPUInSourceGainMessage{45, -3, 0})}},
      {"TBU aux send gain keeps post fader", InputFamily::TBU, [](auto& p) { editSendGain(p)->setValue(-10); },
       {Frame(MPU_OP_INSRC_AUX_SEND, TMPUInSourceAuxSendMessage{20, -10, 1})}},
      {"AoIP post fader off keeps the gain", InputFamily::AoIP, [](auto& p) { chkSendMode(p)->click(); },
       {Frame(MPU_OP_INSRC_AUX_SEND, TMPUInSourceAuxSendMessage{49, -20, 0})}},
      {"MIC level indicator", InputFamily::Mic, [](auto& p) { chkLevelIndicator(p)->click(); },
       {Frame(MPU_OP_INSRC_INDICATOR, TMPUSourceControlMessage{3, 1})}},
      {"LINE bus CF3", InputFamily::Line, [](auto& p) { chkRouting(p, 8)->click(); },
       {Frame(MPU_OP_INSRC_BUS_ROUTING, TMPUInSourceBusRoutingMessage{23, 8, 1})}},
      {"MIC bus PGM1 off", InputFamily::Mic, [](auto& p) { chkRouting(p, 0)->click(); },
       {Frame(MPU_OP_INSRC_BUS_ROUTING, TMPUInSourceBusRoutingMessage{3, 0, 0})}},
      {"USB fader start", InputFamily::USB, [](auto& p) { chkFaderStart(p)->click(); },
       {Frame(MPU_OP_INSRC_CONTROL_OPTIONS, TMPUSourceControlMessage{37, kCtrlFaderStart})}},
      {"AES DTX protect", InputFamily::AES, [](auto& p) { chkDTXProtect(p)->click(); },
       {Frame(MPU_OP_INSRC_CONTROL_OPTIONS, TMPUSourceControlMessage{45, kCtrlDTXProtect})}},
      {"LINE source mode Stealth Preview/PFL", InputFamily::Line, [&](auto& p) { Pick(cmbMode(stereo(p)), 1); },
       {Frame(MPU_OP_INSRC_SOURCE_MODE, TMPUSourceControlMessage{23, MPU_ISRC_MODE_STEALTH_PFL})}},
      {"USB source mode Fendral OnAir", InputFamily::USB, [&](auto& p) { Pick(cmbMode(stereo(p)), 3); },
       {Frame(MPU_OP_INSRC_SOURCE_MODE, TMPUSourceControlMessage{37, MPU_ISRC_MODE_VESTREL})}},
      {"AES channel mode reversed", InputFamily::AES, [&](auto& p) { Pick(cmbChannelMode(stereo(p)), 1); },
       {Frame(MPU_OP_INSRC_CHANNEL_MODE, TMPUInSourceModeMessage{45, 1, 0, 0})}},
      {"LINE right phase", InputFamily::Line, [&](auto& p) { chkPhaseRight(stereo(p))->click(); },
       {Frame(MPU_OP_INSRC_CHANNEL_MODE, TMPUInSourceModeMessage{23, 0, 0, 1})}},
      {"LINE left calibration 0.7 dB", InputFamily::Line, [&](auto& p) { editCalLeft(stereo(p))->setValue(0.7); },
       {Frame(MPU_OP_INSRC_CALIBRATION, TMPUSourceSystemGainMessage{23, 7, 0})}},
      {"LINE right calibration -4.0 dB", InputFamily::Line, [&](auto& p) { editCalRight(stereo(p))->setValue(-4.0); },
       {Frame(MPU_OP_INSRC_CALIBRATION, TMPUSourceSystemGainMessage{23, 0, -40})}},
      {"AES label", InputFamily::AES, [](auto& p) { editLabel(p)->setText("Desk"); },
       {Frame(MPU_OP_INSRC_LABEL, label)}},
      {"fader to a new whole dB", InputFamily::TBU,
       [](auto& p) { emit fdrLevel(p)->OnChange(fdrLevel(p), -30.0f); },
       {Frame(MPU_OP_INSRC_FADER, TMPUInSourceGainMessage{20, -30, 0})}},
      {"ON sends ON, then the fader", InputFamily::USB, [](auto& p) { btnOn(p)->Click(); },
       {Frame(MPU_OP_INSRC_ON, TMPUSourceControlMessage{37, 1}),
        Frame(MPU_OP_INSRC_FADER, TMPUInSourceGainMessage{37, -23, 0})}},
      {"MIC PF", InputFamily::Mic, [](auto& p) { btnPFL(p)->Click(); },
       {Frame(MPU_OP_INSRC_BUS_ROUTING, TMPUInSourceBusRoutingMessage{3, 12, 1})}},
      {"All", InputFamily::AoIP, [](auto& p) { chkRoutingAll(p)->click(); },
       {Frame(MPU_OP_INSRC_ROUTING_MASK, TMPUInSourceBusRoutingMessage{49, 0, kRoutingAllMask})}},
  };
  // Open refills the sub-page from the Standard record for each case, so no case inherits values
  // changed by the one before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TInputFamilyPage& sub = Open(c.Family);
    c.Act(sub);
    const std::vector<Packet> frames = NewFrames();
    // Sizes are asserted first so that the indexed comparison below stays in range; the summary
    // shows what was actually sent.
    ASSERT_EQ(frames.size(), c.Frames.size()) << ::testing::PrintToString(Summary(frames));
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], c.Frames[i]) << "frame " << i;
  }
}

TEST_F(InputSources, TheGuardAClosedConnectionAndNoSourceSendNothing) {
  // One action per kind of control. Each nudges its value away from the current one, so a real
  // change is attempted.
  const std::vector<std::pair<const char*, std::function<void(TInputFamilyPage&)>>> actions = {
      {"gain", [](TInputFamilyPage& p) { editGain(p)->setValue(editGain(p)->value() + 1); }},
      {"label", [](TInputFamilyPage& p) { editLabel(p)->setText(editLabel(p)->text() + "x"); }},
      {"bus", [](TInputFamilyPage& p) { chkRouting(p, 3)->click(); }},
      {"all", [](TInputFamilyPage& p) { chkRoutingAll(p)->click(); }},
      {"on", [](TInputFamilyPage& p) { btnOn(p)->Click(); }},
      {"pf", [](TInputFamilyPage& p) { btnPFL(p)->Click(); }},
      {"fader", [](TInputFamilyPage& p) { emit fdrLevel(p)->OnChange(fdrLevel(p), -41.0f); }},
      {"options", [](TInputFamilyPage& p) { chkCanPrime(p)->click(); }},
      {"aux", [](TInputFamilyPage& p) { chkSendMode(p)->click(); }},
      {"indicator", [](TInputFamilyPage& p) { chkLevelIndicator(p)->click(); }},
  };
  TInputFamilyPage& line = Open(InputFamily::Line);

  // Under the update guard: nothing, and "All" leaves the bus boxes alone.
  {
    // The guard lives only inside this block. It is gone again before the frames are checked.
    TUpdateGuard guard(form->Host());
    for (const auto& [what, act] : actions) act(line);
  }
  EXPECT_TRUE(NewFrames().empty());
  // Bus 5 is not set by the Standard record's routing 0x0001 nor by the "bus" action, which clicks
  // bus 3. A checked box 5 could therefore only come from "All".
  EXPECT_FALSE(chkRouting(line, 5)->isChecked());

  // No source selected: the controls stay disabled, and nothing is sent
  // even when they are driven.
  cmbSelect(line)->setCurrentIndex(-1);
  // Selecting no item (-1) disables the controls, but the actions still drive them directly, so
  // the send path must refuse as well.
  EXPECT_FALSE(editGain(line)->isEnabled());
  for (const auto& [what, act] : actions) act(line);
  EXPECT_TRUE(NewFrames().empty());

  // Connection closed.
  cmbSelect(line)->setCurrentIndex(2);
  form->DisconnectMPU();
  ASSERT_TRUE(test::WaitFor([&] { return form->MPU().ConnectionStatus() == csClosed; }));
  // The write count is taken after the close. Any write caused by the actions below would raise
  // it.
  const std::size_t written = Unit().WrittenCount(0x01);
  EXPECT_FALSE(cmbSelect(line)->isEnabled());
  for (const auto& [what, act] : actions) act(line);
  // Events are pumped so that any queued send would have time to reach the fake unit before the
  // count is compared.
  test::Pump(20);
  EXPECT_EQ(Unit().WrittenCount(0x01), written);
}

TEST_F(InputSources, AllSetsTheBusBoxesAndSendsOneMask) {
  TInputFamilyPage& line = Open(InputFamily::Line);
  chkRoutingAll(line)->click();
  for (QCheckBox* box : chkRouting(line)) EXPECT_TRUE(box->isChecked()) << box->objectName().toStdString();
  // One click checks every bus box but sends a single routing-mask frame. The mask 0x0FFF has
  // twelve bits set, one per bus.
  EXPECT_EQ(NewFrames(), std::vector<Packet>{Frame(MPU_OP_INSRC_ROUTING_MASK,
                                                   TMPUInSourceBusRoutingMessage{23, 0, 0x0FFF})});
  chkRoutingAll(line)->click();
  for (QCheckBox* box : chkRouting(line)) EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
  // The second click clears every box and sends a mask of 0.
  EXPECT_EQ(NewFrames(),
            std::vector<Packet>{Frame(MPU_OP_INSRC_ROUTING_MASK, TMPUInSourceBusRoutingMessage{23, 0, 0})});
  // A refresh unchecks "All" and sends nothing but the request.
  chkRoutingAll(line)->click();
  NewFrames();
  form->RefreshActivePage();
  EXPECT_FALSE(chkRoutingAll(line)->isChecked());
  // A Line refresh makes only the one "32 23" request, as the refresh test lists; the checked
  // "All" is not sent again.
  EXPECT_EQ(Summary(NewFrames()), std::vector<std::string>{"32 23"});
}

TEST_F(InputSources, OnSendsTheLevelAndTheFaderOnlyWholeDecibels) {
  TInputFamilyPage& mic = Open(InputFamily::Mic);  // fader at -23, ON up
  btnOn(mic)->Click();
  // Pressing ON gives two frames for Mic 3: the ON frame, then the current fader level, in that
  // order.
  EXPECT_EQ(Summary(NewFrames()), (std::vector<std::string>{"15 3", "9 3"}));
  btnOn(mic)->Click();  // released: OFF only
  const auto off = NewFrames();
  EXPECT_EQ(off, std::vector<Packet>{Frame(MPU_OP_INSRC_ON, TMPUSourceControlMessage{3, 0})});

  // The display holds -23: a move within the same whole dB sends nothing.
  emit fdrLevel(mic)->OnChange(fdrLevel(mic), -23.5f);
  // The fader's value is cut to whole dB toward zero, so -23.5 gives -23, which is already shown,
  // and nothing is sent.
  EXPECT_TRUE(NewFrames().empty());
  emit fdrLevel(mic)->OnChange(fdrLevel(mic), -24.0f);
  EXPECT_EQ(NewFrames(), std::vector<Packet>{Frame(MPU_OP_INSRC_FADER, TMPUInSourceGainMessage{3, -24, 0})});
  // The display follows the whole-dB value that was sent.
  EXPECT_EQ(dispGain(mic)->Value(), -24);
  emit fdrLevel(mic)->OnChange(fdrLevel(mic), -24.75f);
  // -24.75 is cut to -24, which was just sent, so nothing is sent again.
  EXPECT_TRUE(NewFrames().empty());
}

TEST_F(InputSources, MicPfAsksAndWaitsTheOthersToggle) {
  TInputFamilyPage& mic = Open(InputFamily::Mic);
  btnPFL(mic)->Click();
  EXPECT_FALSE(btnPFL(mic)->Checked());  // until the unit reports the prefade
  EXPECT_EQ(NewFrames(),
            std::vector<Packet>{Frame(MPU_OP_INSRC_BUS_ROUTING, TMPUInSourceBusRoutingMessage{3, 12, 1})});
  // The unit's ON value is read as bits: 2 sets PF only, so PF lights and ON stays off. The
  // reports test uses 3 for both.
  ShowReports({TMPUResponseMsg::Make(MPU_OP_INSRC_ON, TMPUSourceControlMessage{3, 2})});
  EXPECT_TRUE(btnPFL(mic)->Checked());
  EXPECT_FALSE(btnOn(mic)->Checked());
  // With PF shown on, a second click asks for bus 12 off.
  btnPFL(mic)->Click();
  EXPECT_EQ(NewFrames(),
            std::vector<Packet>{Frame(MPU_OP_INSRC_BUS_ROUTING, TMPUInSourceBusRoutingMessage{3, 12, 0})});

  // TBU's PF toggles at once on the click, unlike Mic's.
  TInputFamilyPage& tbu = Open(InputFamily::TBU);
  btnPFL(tbu)->Click();
  EXPECT_TRUE(btnPFL(tbu)->Checked());
  EXPECT_EQ(NewFrames(),
            std::vector<Packet>{Frame(MPU_OP_INSRC_BUS_ROUTING, TMPUInSourceBusRoutingMessage{20, 12, 1})});
}

TEST_F(InputSources, TheLabelSendsEveryKeystrokeAtMostEightPrintableCharacters) {
  // The record is opened with an empty label so every keystroke builds the text from nothing.
  TInputFamilyPage& usb = Open(InputFamily::USB, [](auto& r) { r.ShortLabel = {}; });
  ASSERT_TRUE(editLabel(usb)->text().isEmpty());
  editLabel(usb)->setFocus();
  QTest::keyClicks(editLabel(usb), "Studio 2 B");  // the ninth and tenth keys are refused
  const auto frames = NewFrames();
  // "Studio 2" is eight characters including the space. Each accepted key sends the whole label so
  // far, which makes eight frames.
  ASSERT_EQ(frames.size(), 8u);
  // The record is decoded from byte 4 of the frame, where Summary also reads the source id, and
  // its short label is returned as text.
  auto text = [](const Packet& p) {
    const TMPUSourceLabelMessage m =
        *wire::Decode<TMPUSourceLabelMessage>(std::span<const std::uint8_t>(p).subspan(4));
    return wire::CharsToLatin1(m.ShortLabel);
  };
  EXPECT_EQ(text(frames[0]), "S");
  EXPECT_EQ(text(frames[7]), "Studio 2");
  EXPECT_EQ(frames[7][0], MPU_OP_INSRC_LABEL);
  // setText changes the text once, so one frame is sent. Each of the two non-ASCII characters goes
  // out as '_': "Grüße" becomes "Gr__e".
  editLabel(usb)->setText(QString::fromUtf8("Gr\u00fc\u00dfe"));
  const auto umlaut = NewFrames();
  ASSERT_EQ(umlaut.size(), 1u);
  EXPECT_EQ(text(umlaut[0]), "Gr__e");
}

// ---------------------------------------------------------------------------
// The faults the page guards

TEST_F(InputSources, ANewSelectionStaysDisabledUntilItsStandardParametersArrive) {
  // Mic 3 is opened with values that differ from the Standard record, so it can be seen whether
  // they are replaced later.
  TInputFamilyPage& mic = Open(InputFamily::Mic, [](auto& r) {
    r.AuxGain = -7;
    r.ControlOptions = kCtrlFaderStart;
  });
  EXPECT_TRUE(editSendGain(mic)->isEnabled());
  EXPECT_TRUE(chkFaderStart(mic)->isChecked());

  // Item 4 is source 5. The Mic refresh pair of requests goes out for it at once.
  cmbSelect(mic)->setCurrentIndex(4);  // "Mic 5 "
  EXPECT_EQ(Summary(NewFrames()), (std::vector<std::string>{"32 5", "33 5"}));
  // Mic 3's values are still on screen, but nothing can send them to Mic 5.
  EXPECT_EQ(editSendGain(mic)->value(), -7);
  // Every control that can send is disabled while the old source's values are still shown.
  for (QWidget* w : std::initializer_list<QWidget*>{editLabel(mic), editGain(mic), fdrLevel(mic), btnOn(mic), btnPFL(mic),
                                                    chkRouting(mic, 0), chkRoutingAll(mic), editSendGain(mic),
                                                    chkSendMode(mic), chkFaderStart(mic), chkLevelIndicator(mic)})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  // The selector stays usable so the user can still move to another source.
  EXPECT_TRUE(cmbSelect(mic)->isEnabled());

  // A late report of the old source and single reports of the new one do
  // not release the controls; the new source's standard parameters do.
  ShowReports({TMPUResponseMsg::Make(MPU_OP_INSRC_STANDARD_PARAMS, Standard(InputFamily::Mic, 3)),
        TMPUResponseMsg::Make(MPU_OP_INSRC_AUX_SEND, TMPUInSourceAuxSendMessage{5, -40, 0})});
  EXPECT_FALSE(editSendGain(mic)->isEnabled());
  EXPECT_EQ(editSendGain(mic)->value(), -40);
  // Only Source 5's standard record enables the controls. Its values replace Mic 3's: AuxGain -20,
  // and fader start unchecked because the record does not set it.
  ShowReports({TMPUResponseMsg::Make(MPU_OP_INSRC_STANDARD_PARAMS, Standard(InputFamily::Mic, 5))});
  EXPECT_TRUE(editSendGain(mic)->isEnabled());
  EXPECT_EQ(editSendGain(mic)->value(), -20);
  EXPECT_FALSE(chkFaderStart(mic)->isChecked());
  // Filling from reports sends nothing back to the unit.
  EXPECT_TRUE(NewFrames().empty());

  // The same after a sub-page change.
  Control<QTabWidget>(page, "pcInputSources")->setCurrentIndex(static_cast<int>(InputFamily::Line));
  // The Line tab's selected item is still its first, source 21. It is requested and stays disabled
  // until its record arrives.
  EXPECT_FALSE(editGain(Sub(InputFamily::Line))->isEnabled());
  EXPECT_EQ(Summary(NewFrames()), std::vector<std::string>{"32 21"});
}

TEST_F(InputSources, MonoOptionSendsKeepTheBitsWithoutABox) {
  // Reported is the options word given in the standard record, Box is the checkbox clicked, and
  // Sent is the whole word expected out.
  struct Case {
    InputFamily Family;
    std::uint16_t Reported;
    std::function<QCheckBox*(TInputFamilyPage&)> Box;
    std::uint16_t Sent;
  };
  const Case cases[] = {
      // MIC shows bits 0..2: ReStart/Stop, Ext. Tallies and DTX Protect stay.
      {InputFamily::Mic, kCtrlRestartStop | kCtrlExtTallies | kCtrlDTXProtect | kCtrlCancelPFL,
       [](auto& p) { return chkFaderStart(p); },
       kCtrlRestartStop | kCtrlExtTallies | kCtrlDTXProtect | kCtrlCancelPFL | kCtrlFaderStart},
      {InputFamily::Mic, kCtrlDTXProtect | kCtrlPrime, [](auto& p) { return chkCanPrime(p); }, kCtrlDTXProtect},
      // TBU also shows Ext. Tallies (bit 4).
      {InputFamily::TBU, kCtrlRestartStop | kCtrlExtTallies | kCtrlDTXProtect,
       [](auto& p) { return chkExtTallies(p); }, kCtrlRestartStop | kCtrlDTXProtect},
      // The stereo families show all six bits.
      {InputFamily::Line, kCtrlRestartStop | kCtrlDTXProtect, [](auto& p) { return chkRestartStop(p); },
       kCtrlDTXProtect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(FamilyInfo(c.Family).Word) + " " + std::to_string(c.Reported));
    // The reported word goes in through the standard record, so the page has to remember the bits
    // it has no box for.
    TInputFamilyPage& sub = Open(c.Family, [&](auto& r) { r.ControlOptions = c.Reported; });
    c.Box(sub)->click();
    EXPECT_EQ(NewFrames(), std::vector<Packet>{Frame(MPU_OP_INSRC_CONTROL_OPTIONS,
                                                     TMPUSourceControlMessage{TestSource(c.Family), c.Sent})});
  }
  // The bits of a later single report count too.
  TInputFamilyPage& mic = Open(InputFamily::Mic);
  ShowReports({TMPUResponseMsg::Make(MPU_OP_INSRC_CONTROL_OPTIONS, TMPUSourceControlMessage{3, kCtrlRestartStop})});
  chkCancelPFL(mic)->click();
  EXPECT_EQ(NewFrames(), std::vector<Packet>{Frame(MPU_OP_INSRC_CONTROL_OPTIONS,
                                                   TMPUSourceControlMessage{3, kCtrlRestartStop | kCtrlCancelPFL})});
}

// ---------------------------------------------------------------------------
// Reports

TEST_F(InputSources, RefreshAsksForTheSelectedSourceInOrder) {
  // Mic and TBU ask for two things per source, "32" and then "33". The stereo families ask only
  // "32".
  const std::pair<InputFamily, std::vector<std::string>> rows[] = {
      {InputFamily::Mic, {"32 3", "33 3"}}, {InputFamily::TBU, {"32 20", "33 20"}}, {InputFamily::Line, {"32 23"}},
      {InputFamily::USB, {"32 37"}},        {InputFamily::AES, {"32 45"}},          {InputFamily::AoIP, {"32 49"}},
  };
  for (const auto& [family, requests] : rows) {
    SCOPED_TRACE(std::string(FamilyInfo(family).Word));
    // Frames from the tab change are dropped so only the selection's requests are compared.
    Control<QTabWidget>(page, "pcInputSources")->setCurrentIndex(static_cast<int>(family));
    NewFrames();
    cmbSelect(Sub(family))->setCurrentIndex(TestItem(family));
    EXPECT_EQ(Summary(NewFrames()), requests);
    // Leaving the main page and coming back must repeat the same requests in the same order.
    form->PageControl()->setCurrentIndex(TMainForm::pgSystem);
    NewFrames();
    form->PageControl()->setCurrentIndex(TMainForm::pgInputSources);
    EXPECT_EQ(Summary(NewFrames()), requests);
  }
  // A selector change on another main page asks for nothing.
  form->PageControl()->setCurrentIndex(TMainForm::pgSystem);
  NewFrames();
  // Both the selector change and the tab change happen while the System page is shown, and neither
  // may send a request.
  cmbSelect(Sub(InputFamily::AoIP))->setCurrentIndex(0);
  Control<QTabWidget>(page, "pcInputSources")->setCurrentIndex(0);
  test::Pump(10);
  EXPECT_EQ(Summary(NewFrames()), (std::vector<std::string>{}));
}

TEST_F(InputSources, SingleReportsShowOnTheSelectedSourceOnly) {
  using Check = std::function<bool()>;
  // Make builds a report for a given source; Shown tells whether the selected sub-page displays
  // it.
  struct Case {
    const char* What;
    InputFamily Family;
    std::function<TMPUResponseMsg(std::uint16_t S)> Make;
    Check Shown;
  };
  // For the modes, AES value 2 shows item 1 (value - 1). AES value 4 does not fit its three items
  // and shows none. AoIP value 4 shows item 3.
  const std::vector<Case> cases = {
      {"system gain", InputFamily::Mic,
       [](auto S) { return TMPUResponseMsg::Make(MPU_OP_INSRC_SYSTEM_GAIN, TMPUSourceSystemGainMessage{S, 55, 0}); },
       [&] { return editGain(Sub(InputFamily::Mic))->value() == 55; }},
      {"fader and its display", InputFamily::TBU,
       [](auto S) { return TMPUResponseMsg::Make(MPU_OP_INSRC_FADER, TMPUInSourceGainMessage{S, -12, 3}); },
       [&] {
         auto& p = Sub(InputFamily::TBU);
         // The display shows whole dB with no padding, here "-12 dB".
         return fdrLevel(p)->Position() == -12 && dispGain(p)->Value() == -12 && dispGain(p)->Text() == "-12 dB";
       }},
      {"gain trim", InputFamily::Line,
       [](auto S) { return TMPUResponseMsg::Make(MPU_OP_INSRC_GAIN_TRIM, TMPUInSourceGainMessage{S, 7, 0}); },
       [&] { return editGainTrim(Sub(InputFamily::Line))->value() == 7; }},
      {"balance", InputFamily::USB,
       [](auto S) { return TMPUResponseMsg::Make(MPU_OP_INSRC_PAN, TMPUInSourceGainMessage{S, -9, 0}); },
       [&] { return editPan(Sub(InputFamily::USB))->value() == -9; }},
      {"aux send", InputFamily::AES,
       [](auto S) { return TMPUResponseMsg::Make(MPU_OP_INSRC_AUX_SEND, TMPUInSourceAuxSendMessage{S, -33, 0}); },
       [&] {
         auto& p = Sub(InputFamily::AES);
         // An aux mode of 0 clears the post-fader box; the standard-record test shows 2 setting
         // it.
         return editSendGain(p)->value() == -33 && !chkSendMode(p)->isChecked();
       }},
      {"routing mask", InputFamily::AoIP,
       [](auto S) {
         // 0x0804 has bits 2 and 11 set, so those two bus boxes are checked, box 0 is not, and
         // "All" stays unchecked.
         return TMPUResponseMsg::Make(MPU_OP_INSRC_ROUTING_MASK, TMPUInSourceBusRoutingMessage{S, 0, 0x0804});
       },
       [&] {
         auto& p = Sub(InputFamily::AoIP);
         return !chkRouting(p, 0)->isChecked() && chkRouting(p, 2)->isChecked() && chkRouting(p, 11)->isChecked() &&
                !chkRoutingAll(p)->isChecked();
       }},
      {"ON and PF", InputFamily::Mic,
       [](auto S) { return TMPUResponseMsg::Make(MPU_OP_INSRC_ON, TMPUSourceControlMessage{S, 3}); },
       [&] {
         auto& p = Sub(InputFamily::Mic);
         // ON value 3 sets both bits, so ON and PF are both shown.
         return btnOn(p)->Checked() && btnPFL(p)->Checked();
       }},
      {"TBU options", InputFamily::TBU,
       [](auto S) {
         return TMPUResponseMsg::Make(MPU_OP_INSRC_CONTROL_OPTIONS,
                                      TMPUSourceControlMessage{S, kCtrlPrime | kCtrlExtTallies});
       },
       [&] {
         auto& p = Sub(InputFamily::TBU);
         // The TBU word sets only Prime and Ext. Tallies, so fader start and Cancel PFL are
         // cleared.
         return !chkFaderStart(p)->isChecked() && chkCanPrime(p)->isChecked() && !chkCancelPFL(p)->isChecked() &&
                chkExtTallies(p)->isChecked();
       }},
      {"LINE options, all six", InputFamily::Line,
       [](auto S) {
         return TMPUResponseMsg::Make(MPU_OP_INSRC_CONTROL_OPTIONS,
                                      TMPUSourceControlMessage{S, kCtrlRestartStop | kCtrlDTXProtect});
       },
       [&] {
         auto& p = Sub(InputFamily::Line);
         // Line has a box for every bit, so Restart/Stop and DTX Protect are shown and the rest
         // cleared.
         return chkRestartStop(p)->isChecked() && chkDTXProtect(p)->isChecked() && !chkExtTallies(p)->isChecked() &&
                !chkCancelPFL(p)->isChecked();
       }},
      {"level indicator", InputFamily::USB,
       [](auto S) { return TMPUResponseMsg::Make(MPU_OP_INSRC_INDICATOR, TMPUSourceControlMessage{S, 2}); },
       [&] { return chkLevelIndicator(Sub(InputFamily::USB))->isChecked(); }},
      {"MIC location the list holds", InputFamily::Mic,
       [](auto S) { return TMPUResponseMsg::Make(MPU_OP_INSRC_LOCATION, TMPUSourceControlMessage{S, MPU_LOCATION_ST1}); },
       [&] { return cmbLocation(Mono(InputFamily::Mic))->currentIndex() == kLocationTalkStudio; }},
      {"MIC location unknown", InputFamily::Mic,
       [](auto S) { return TMPUResponseMsg::Make(MPU_OP_INSRC_LOCATION, TMPUSourceControlMessage{S, 7}); },
       [&] {
         QComboBox* c = cmbLocation(Mono(InputFamily::Mic));
         // A location outside the list leaves no item selected and names the raw value in the
         // placeholder.
         return c->currentIndex() == -1 && c->placeholderText() == "unknown (7)";
       }},
      {"AES source mode 2", InputFamily::AES,
       [](auto S) { return TMPUResponseMsg::Make(MPU_OP_INSRC_SOURCE_MODE, TMPUSourceControlMessage{S, 2}); },
       [&] { return cmbMode(Stereo(InputFamily::AES))->currentIndex() == 1; }},
      {"AES source mode 4 is not in its list", InputFamily::AES,
       [](auto S) { return TMPUResponseMsg::Make(MPU_OP_INSRC_SOURCE_MODE, TMPUSourceControlMessage{S, 4}); },
       [&] { return cmbMode(Stereo(InputFamily::AES))->currentIndex() == -1; }},
      {"AoIP source mode 4", InputFamily::AoIP,
       [](auto S) { return TMPUResponseMsg::Make(MPU_OP_INSRC_SOURCE_MODE, TMPUSourceControlMessage{S, 4}); },
       [&] { return cmbMode(Stereo(InputFamily::AoIP))->currentIndex() == 3; }},
      {"channel mode with the right phase only", InputFamily::Line,
       [](auto S) {
         return TMPUResponseMsg::Make(MPU_OP_INSRC_CHANNEL_MODE, TMPUInSourceModeMessage{S, 3, 0, 1});
       },
       [&] {
         auto& p = Stereo(InputFamily::Line);
         // Channel mode 3 selects item 3. The phase fields set only the right box.
         return cmbChannelMode(p)->currentIndex() == 3 && !chkPhaseLeft(p)->isChecked() && chkPhaseRight(p)->isChecked();
       }},
      {"channel mode 7 shows no selection", InputFamily::USB,
       [](auto S) {
         return TMPUResponseMsg::Make(MPU_OP_INSRC_CHANNEL_MODE, TMPUInSourceModeMessage{S, 7, 1, 0});
       },
       [&] {
         auto& p = Stereo(InputFamily::USB);
         // Mode 7 is outside the list and shows no selection, but the phase field still applies.
         return cmbChannelMode(p)->currentIndex() == -1 && chkPhaseLeft(p)->isChecked();
       }},
      {"LINE calibration in tenths", InputFamily::Line,
       [](auto S) {
         return TMPUResponseMsg::Make(MPU_OP_INSRC_CALIBRATION, TMPUSourceSystemGainMessage{S, -13, 25});
       },
       [&] {
         auto& p = Stereo(InputFamily::Line);
         // Calibration arrives in tenths: -13 gives -1.3 and 25 gives 2.5. The values are compared
         // with a tolerance because they are doubles.
         return std::abs(editCalLeft(p)->value() + 1.3) < 1e-9 && std::abs(editCalRight(p)->value() - 2.5) < 1e-9;
       }},
      {"strip 0 shows 1", InputFamily::AoIP,
       [](auto S) { return TMPUResponseMsg::Make(MPU_OP_INSRC_STRIP_ID, TMPUInSourceStripChangeMessage{S, 0}); },
       [&] { return lblStripId(Sub(InputFamily::AoIP))->text() == "1"; }},
      {"USB console fader", InputFamily::USB,
       [](auto S) {
         // The console-fader report moves the fader to its third field, -18.
         return TMPUResponseMsg::Make(MPU_OP_INSRC_VIRTUAL_CONTROL, TMPUInSourceVControlMessage{S, 0, -18});
       },
       [&] { return fdrLevel(Sub(InputFamily::USB))->Position() == -18; }},
      {"MIC calibration -13 shows -1.3", InputFamily::Mic,
       [](auto S) { return TMPUResponseMsg::Make(MPU_OP_INSRC_CALIBRATION, TMPUSourceSystemGainMessage{S, -13, 5}); },
       [&] { return std::abs(editCal(Mono(InputFamily::Mic))->value() + 1.3) < 1e-9; }},
      {"TBU phase from the left channel", InputFamily::TBU,
       [](auto S) { return TMPUResponseMsg::Make(MPU_OP_INSRC_CHANNEL_MODE, TMPUInSourceModeMessage{S, 0, 1, 0}); },
       [&] { return chkPhase(Mono(InputFamily::TBU))->isChecked(); }},
      {"MIC phantom", InputFamily::Mic,
       [](auto S) { return TMPUResponseMsg::Make(MPU_OP_INSRC_PHANTOM, TMPUSourceControlMessage{S, 1}); },
       [&] { return chkPhantom(Mono(InputFamily::Mic))->isChecked(); }},
      {"MIC HPF", InputFamily::Mic,
       [](auto S) {
         // The HPF report turns the HPF box on and sets its frequency to 120; the earlier mono
         // calibration case reads only the first value, -13 as -1.3.
         return TMPUResponseMsg::Make(MPU_OP_INSRC_FILTER, TMPUInSourceFilterParamsMessage{S, 0, 1, 0, 120, 10});
       },
       [&] {
         auto& p = Mono(InputFamily::Mic);
         return chkHPF(p)->isChecked() && editHPFFrequency(p)->value() == 120;
       }},
      {"TBU HF with Q 25, the EQ box left alone", InputFamily::TBU,
       [](auto S) {
         return TMPUResponseMsg::Make(MPU_OP_INSRC_FILTER, TMPUInSourceFilterParamsMessage{S, 3, 3, -3, 7000, 25});
       },
       [&] {
         auto& p = Mono(InputFamily::TBU);
         // Band 2 of the mono sub-page is the one this report fills.
         const auto& hf = Band(p, 2);
         // Q 25 in the record shows as 2.5. The band's own bandpass box follows the report, while
         // the overall EQ box is not changed.
         return hf.editFrequency->value() == 7000 && hf.editGain->value() == -3 &&
                std::abs(hf.editQ->value() - 2.5) < 1e-9 && hf.chkBandpass->isChecked() && !chkEQ(p)->isChecked();
       }},
      {"MIC limiter", InputFamily::Mic,
       [](auto S) { return TMPUResponseMsg::Make(MPU_OP_INSRC_LIMITER, TMPULimiterParamsMessage{S, 25, 5, 1}); },
       [&] {
         auto& p = Mono(InputFamily::Mic);
         // The limiter report sets its box, threshold 25 and decay 5.
         return chkLimiter(p)->isChecked() && editLimiterThreshold(p)->value() == 25 && editLimiterDecay(p)->value() == 5;
       }},
      {"TBU compressor, ratio + 1", InputFamily::TBU,
       [](auto S) {
         return TMPUResponseMsg::Make(MPU_OP_INSRC_COMPRESSOR, TMPUCompressorParamsMessage{S, 12, 1, 2, 9, 3, 1});
       },
       [&] {
         auto& p = Mono(InputFamily::TBU);
         // The ratio 9 shows as 10, the n of n:1. The dynamics box is not touched by this report.
         return chkCompressor(p)->isChecked() && editCompressorThreshold(p)->value() == 12 &&
                editCompressorRatio(p)->value() == 10 && !chkDynamics(p)->isChecked();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Open(c.Family);
    const std::uint16_t S = TestSource(c.Family);
    // Another source of the family, the same report on another main page,
    // and a source of another family change nothing.
    ShowReports({c.Make(static_cast<std::uint16_t>(S + 1))});
    EXPECT_FALSE(c.Shown()) << "another source";
    // On another main page the same report for the selected source must not show.
    form->PageControl()->setCurrentIndex(TMainForm::pgOutputSources);
    ShowReports({c.Make(S)});
    EXPECT_FALSE(c.Shown()) << "another page";
    form->PageControl()->setCurrentIndex(TMainForm::pgInputSources);
    // Coming back refreshes the page, so the standard record is given again and the sub-page waits
    // to be filled before the single report is checked.
    Report(TMPUResponseMsg::Make(MPU_OP_INSRC_STANDARD_PARAMS, Standard(c.Family, S)));
    EXPECT_TRUE(test::WaitFor([&] { return Sub(c.Family).Filled(); }));
    ShowReports({c.Make(S)});
    EXPECT_TRUE(c.Shown()) << "selected source";
    // The event loop is settled so that anything the case set off ends before the next case opens.
    Settle();
  }
  // Nothing went back to the unit but the requests of the refreshes.
  for (const Packet& p : Unit().Written(0x01))
    EXPECT_TRUE(p[0] == MPU_OP_INSRC_STANDARD_PARAMS || p[0] == MPU_OP_INSRC_PROCESSING_PARAMS ||
                p[0] == MPU_OP_OUTSRC_STANDARD_PARAMS || p[0] >= 64)
        << "opcode " << int(p[0]);
}

TEST_F(InputSources, ReportsForAnotherSubPagesFamilyAreNotShown) {
  Open(InputFamily::Line);
  TInputFamilyPage& usb = Sub(InputFamily::USB);
  const int before = editPan(usb)->value();
  // Source 35 is USB item 0, but the USB tab is not shown. Neither its pan nor its standard record
  // reaches the USB sub-page.
  ShowReports({TMPUResponseMsg::Make(MPU_OP_INSRC_PAN, TMPUInSourceGainMessage{35, 11, 0}),
        TMPUResponseMsg::Make(MPU_OP_INSRC_STANDARD_PARAMS, Standard(InputFamily::USB, 35))});
  EXPECT_EQ(editPan(usb)->value(), before);
  EXPECT_FALSE(usb.Filled());
  // A standard-parameters record whose type names another family.
  TMPUInsourceStandardParamsMessage wrongType = Standard(InputFamily::USB, 23);
  wrongType.AuxGain = -44;
  ShowReports({TMPUResponseMsg::Make(MPU_OP_INSRC_STANDARD_PARAMS, wrongType)});
  EXPECT_NE(editSendGain(Sub(InputFamily::Line))->value(), -44);
}

TEST_F(InputSources, StandardParametersFillTheWholeSubPage) {
  TInputStereoPage& line = Stereo(InputFamily::Line);
  Open(InputFamily::Line, [](TMPUInsourceStandardParamsMessage& r) {
    // Status 1 shows "NOT INSTALLED" in red.
    r.SourceStatus = 1;
    r.SourceMode = MPU_ISRC_MODE_STEALTH;
    // The label stops at the first 0, so "XY" after it is dropped and "Player" shows.
    r.ShortLabel = {'P', 'l', 'a', 'y', 'e', 'r', 0, 'X', 'Y'};
    r.InputGainLeft = -12;
    // Tenths again: -13 gives -1.3, and 40 on the right gives 4.0.
    r.InputCalLeft = -13;
    r.InputCalRight = 40;
    r.ChannelMode = 2;
    // PhaseReversal 2 sets the right phase box only.
    r.PhaseReversal = 2;
    r.IndicatorMode = 1;
    r.ControlOptions = kCtrlFaderStart | kCtrlExtTallies;
    // Strip 0 shows as "1"; strip 255 shows "-", as the Mic part below checks.
    r.StripNo = 0;
    // 0x0030 sets bits 4 and 5, which are the only bus boxes expected to be checked.
    r.BusRouting = 0x0030;
    r.GainTrim = -5;
    r.Panning = 14;
    r.AuxMode = 2;  // any value but 0 is post fader here
    r.AuxGain = -31;
    r.FaderGain = -9;
    // ControlStatus 1 is the ON bit alone, so ON is shown and PF is not.
    r.ControlStatus = 1;
  });
  EXPECT_EQ(ledStatus(line)->Caption(), "NOT INSTALLED");
  EXPECT_EQ(ledStatus(line)->LedColor(), QColor(255, 0, 0));
  EXPECT_EQ(cmbMode(line)->currentIndex(), 0);
  EXPECT_EQ(editLabel(line)->text(), "Player");
  EXPECT_EQ(editGain(line)->value(), -12);
  EXPECT_DOUBLE_EQ(editCalLeft(line)->value(), -1.3);
  EXPECT_DOUBLE_EQ(editCalRight(line)->value(), 4.0);
  EXPECT_EQ(cmbChannelMode(line)->currentIndex(), 2);
  EXPECT_FALSE(chkPhaseLeft(line)->isChecked());
  EXPECT_TRUE(chkPhaseRight(line)->isChecked());
  EXPECT_TRUE(chkLevelIndicator(line)->isChecked());
  EXPECT_EQ(lblStripId(line)->text(), "1");
  EXPECT_TRUE(chkFaderStart(line)->isChecked());
  EXPECT_TRUE(chkExtTallies(line)->isChecked());
  EXPECT_FALSE(chkCancelPFL(line)->isChecked());
  EXPECT_FALSE(chkCanPrime(line)->isChecked());
  for (int bus = 0; bus < kRoutingBusCount; ++bus)
    EXPECT_EQ(chkRouting(line, static_cast<std::size_t>(bus))->isChecked(), bus == 4 || bus == 5) << bus;
  EXPECT_EQ(editGainTrim(line)->value(), -5);
  EXPECT_EQ(editPan(line)->value(), 14);
  EXPECT_TRUE(chkSendMode(line)->isChecked());
  EXPECT_EQ(editSendGain(line)->value(), -31);
  EXPECT_EQ(fdrLevel(line)->Position(), -9);
  EXPECT_EQ(dispGain(line)->Value(), -9);
  EXPECT_TRUE(btnOn(line)->Checked());
  EXPECT_FALSE(btnPFL(line)->Checked());

  // MIC: the input gain is clamped to its editor's range; strip 255 is "-".
  TInputFamilyPage& mic = Open(InputFamily::Mic, [](TMPUInsourceStandardParamsMessage& r) {
    r.InputGainLeft = 90;
    r.StripNo = 255;
    r.SourceStatus = 7;
  });
  EXPECT_EQ(editGain(mic)->value(), 70);
  EXPECT_EQ(lblStripId(mic)->text(), "-");
  EXPECT_EQ(ledStatus(mic)->Caption(), "UNKNOWN");
  // Clamping the shown gain does not send a correction to the unit.
  EXPECT_TRUE(NewFrames().empty());
}

TEST_F(InputSources, MetersFollowTheSelectedSourceOfTheActiveSubPage) {
  // Builds a 256-byte metering block with every byte at the int8 minimum, -128, except the pairs
  // given.
  auto block = [](std::initializer_list<std::pair<int, int>> bytes) {
    std::array<std::int8_t, 256> b;
    b.fill(static_cast<std::int8_t>(0x80));
    for (const auto& [i, v] : bytes) b[static_cast<std::size_t>(i)] = static_cast<std::int8_t>(v);
    return b;
  };
  // The block is handed straight to the connection's metering handler, as if the unit had sent it.
  auto deliver = [&](const std::array<std::int8_t, 256>& b) {
    form->MPU().OnMeteringData(form->MPU(), std::span<const std::int8_t, 256>(b), 256);
  };
  TInputFamilyPage& mic = Open(InputFamily::Mic);  // Mic 3
  // Bytes 134 (131 + 3) and the neighbours' bytes do not drive Mic 3's bars.
  deliver(block({{41, 20}, {134, 20}, {173, 20}}));
  EXPECT_LT(meterFirst(mic)->Level(), -40);
  EXPECT_LT(meterSecond(mic)->Level(), -40);
  // The expected levels are half the byte values: -8 gives about -4 and 20 gives about 10.
  deliver(block({{42, -8}, {174, 20}}));
  EXPECT_NEAR(meterFirst(mic)->Level(), -4.0, 1.0);
  // The peak hold takes the same first-bar level.
  EXPECT_NEAR(meterFirst(mic)->Peak(), -4.0, 1.0);
  EXPECT_NEAR(meterSecond(mic)->Level(), 10.0, 1.0);

  // Another sub-page's bars stay dark; so do all bars on another main page.
  TInputFamilyPage& line = Sub(InputFamily::Line);
  deliver(block({{64, 0}, {65, 0}}));  // LINE 1, selected on the hidden LINE sub-page
  EXPECT_LT(meterFirst(line)->Level(), -40);
  Open(InputFamily::Line);
  form->PageControl()->setCurrentIndex(TMainForm::pgSystem);
  deliver(block({{68, 0}, {69, 0}}));
  EXPECT_LT(meterFirst(line)->Level(), -40);
  form->PageControl()->setCurrentIndex(TMainForm::pgInputSources);
  ASSERT_FALSE(line.Filled());  // the meters do not wait for the report
  // Back on the page, the bytes 0 and 4 show as about 0 and 2 even before the refreshed record
  // arrives.
  deliver(block({{68, 0}, {69, 4}}));
  EXPECT_NEAR(meterFirst(line)->Level(), 0.0, 1.0);
  EXPECT_NEAR(meterSecond(line)->Level(), 2.0, 1.0);
}

}  // namespace
}  // namespace mpu::pages
