// The "Metering" page: the 24 bus bars with their scale and palettes, the
// block byte -> bar map, the rule that only the visible page follows the
// block, Test, Reset held with the mouse or the space bar, the layout, and
// the meters of a connected simulated unit.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "controls/sr_level_bar.h"
#include "fixtures/event_loop.h"
#include "fixtures/ipc_names.h"
#include "fixtures/tool_window.h"
#include "fixtures/unit_profiles.h"
#include "pages/window/main_form.h"
#include "pages/metering/metering_page.h"
#include "simulator/simulated_mpu.h"
#include "usb/simulated_driver.h"
#include "pages/control.h"

namespace mpu::pages {
namespace {

using Block = std::array<std::int8_t, 256>;

// The level and peak a bar reports with nothing lit; tests expect it after silence, on another
// page and while Reset is held.
constexpr double kDark = TSRLevelBar::kIdleLevel;

// Bytes 0..23 in block order.
const char* const kNames[TMeteringPage::kBarCount] = {
    "meteringPGM1Left", "meteringPGM1Right", "meteringPGM2Left", "meteringPGM2Right",
    "meteringRecLeft",  "meteringRECRight",  "meteringAUXLeft",  "meteringAUXRight",
    "meteringCFA",      "meteringCFB",       "meteringCF1Left",  "meteringCF1Right",
    "meteringCF2Left",  "meteringCF2Right",  "meteringCF3Left",  "meteringCF3Right",
    "meteringCF4Left",  "meteringCF4Right",  "meteringCF5Left",  "meteringCF5Right",
    "meteringCF6Left",  "meteringCF6Right",  "meteringPFLeft",   "meteringPFRight",
};

// Base block for every test: each byte is 0x80, so only the bytes a test sets move a bar.
Block Silent() {
  Block b;
  b.fill(static_cast<std::int8_t>(0x80));  // -64 dB, below every bar
  return b;
}

// Every bar its own level: byte i carries (i - 20) dB.
Block Staircase() {
  // Starts from Silent, so every byte past the 24 bars keeps 0x80.
  Block b = Silent();
  // Bytes count half decibels: byte 0 gets -40 for -20 dB, byte 20 gets 0 for 0 dB, and byte 23
  // gets 6 for +3 dB.
  for (int i = 0; i < TMeteringPage::kBarCount; ++i)
    b[static_cast<std::size_t>(i)] = static_cast<std::int8_t>(2 * (i - 20));
  return b;
}

// Every test builds a fresh simulated unit and tool window and selects the Metering page; page
// points into the form and is never deleted here.
class MeteringPage : public ::testing::Test {
 protected:
  // Uses the default simulator setup; the profile fixture overrides SetUp to call Make with a
  // named unit instead.
  void SetUp() override { Make(sim::SimulatorConfig{}); }
  // Builds the driver on the shared unit, shows the form and only then looks up the page; an
  // ASSERT failure here leaves SetUp with a fatal failure, so gtest skips the test body.
  void Make(const sim::SimulatorConfig& config) {
    unit = std::make_shared<sim::SimulatedMpu>(config);
    form = test::TToolWindow(std::make_shared<usb::SimulatedDriver>(unit), test::UniqueIPCServerNames());
    // The error callback is replaced with a no-op, so an error report puts nothing on screen
    // during a test.
    form->ShowErrorBox = [](const QString&, const QString&) {};
    form->show();
    ShowPage(TMainForm::pgMetering);
    page = form->PageOf<TMeteringPage>();
    ASSERT_NE(page, nullptr);
  }
  // Deactivates the device component before the form is destroyed; the guard covers a form that
  // was never built.
  void TearDown() override {
    if (form) form->MPU().SetActive(false);
    form.reset();
  }

  // Only the tab index changes here; whether blocks reach the bars depends on which tab is
  // current.
  void ShowPage(int index) { form->PageControl()->setCurrentIndex(index); }
  // Returns null outside 0..23, as the first test checks with -1 and 24.
  TSRLevelBar* Bar(int byte) const { return page->Bar(byte); }
  // A block as the device component raises it.
  void Deliver(const Block& b) { form->MPU().OnMeteringData(form->MPU(), std::span<const std::int8_t, 256>(b), 24); }

  // Dark means level and peak at kDark and no lit LED (index -1); when labels the phase in each
  // failure.
  void ExpectAllDark(const char* when) {
    for (int i = 0; i < TMeteringPage::kBarCount; ++i) {
      EXPECT_EQ(Bar(i)->Level(), kDark) << kNames[i] << " " << when;
      EXPECT_EQ(Bar(i)->Peak(), kDark) << kNames[i] << " " << when;
      EXPECT_EQ(Bar(i)->LevelLedIdx(), -1) << kNames[i] << " " << when;
    }
  }
  // A single Staircase block from dark sets both level and peak of bar i to i - 20 dB.
  void ExpectStaircase(const char* when) {
    for (int i = 0; i < TMeteringPage::kBarCount; ++i) {
      EXPECT_DOUBLE_EQ(Bar(i)->Level(), i - 20.0) << kNames[i] << " " << when;
      EXPECT_DOUBLE_EQ(Bar(i)->Peak(), i - 20.0) << kNames[i] << " " << when;
    }
  }
  // sendEvent delivers the event synchronously to the given widget; autoRepeat lets a test mimic
  // the repeats of a held key.
  void SendKey(QWidget* to, QEvent::Type type, bool autoRepeat) {
    QKeyEvent key(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), autoRepeat);
    QApplication::sendEvent(to, &key);
  }

  // Kept by the fixture and shared with the driver, so tests can reach the unit itself.
  std::shared_ptr<sim::SimulatedMpu> unit;
  test::TToolWindow form;
  TMeteringPage* page = nullptr;
};

// The scale splits into 20 dB at 0.5 dB steps, 30 dB at 1 dB and 20 dB at 1 dB, which is 40 + 30 +
// 20 = 90 LEDs, the LedCount checked below.
TEST_F(MeteringPage, TheBarsCarryTheTableNamesScaleAndPalettes) {
  EXPECT_EQ(page->objectName(), "tabMetering");
  EXPECT_EQ(form->Page(TMainForm::pgMetering), page);
  EXPECT_EQ(page->findChildren<TSRLevelBar*>().size(), 24);
  for (int i = 0; i < TMeteringPage::kBarCount; ++i) {
    SCOPED_TRACE(kNames[i]);
    auto* bar = page->findChild<TSRLevelBar*>(kNames[i]);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar, Bar(i));
    EXPECT_STREQ(TMeteringPage::BarName(i), kNames[i]);
    EXPECT_EQ(bar->Min(), -50.0);
    EXPECT_EQ(bar->Max(), 20.0);
    EXPECT_EQ(bar->HighRange(), 20.0);
    EXPECT_EQ(bar->MidRange(), 30.0);
    EXPECT_EQ(bar->LoRange(), 20.0);
    EXPECT_EQ(bar->HighStep(), 0.5);
    EXPECT_EQ(bar->MidStep(), 1.0);
    EXPECT_EQ(bar->LowStep(), 1.0);
    EXPECT_EQ(bar->LedCount(), 90);
    EXPECT_EQ(bar->LedHeight(), 3);
    EXPECT_EQ(bar->LedWidth(), 10);
    EXPECT_TRUE(bar->Peakhold());
    EXPECT_EQ(bar->HoldTime(), 1000);
    EXPECT_EQ(bar->Orientation(), Qt::Vertical);
    EXPECT_EQ(bar->LowColors(), (TSRLevelPalette{QColor(0, 255, 0), QColor(0, 0x20, 0), 50}));
    EXPECT_EQ(bar->MidColors(), (TSRLevelPalette{QColor(255, 255, 0), QColor(0x20, 0x20, 0), 8}));
    EXPECT_EQ(bar->HighColors(), (TSRLevelPalette{QColor(255, 0, 0), QColor(0x20, 0, 0), 6}));
    // Lime up to 0 dB, yellow up to +8, red above.
    EXPECT_EQ(bar->PaletteOf(LevelLedIndex(bar->Leds(), 0.0)).High, QColor(0, 255, 0));
    EXPECT_EQ(bar->PaletteOf(LevelLedIndex(bar->Leds(), 8.0)).High, QColor(255, 255, 0));
    EXPECT_EQ(bar->PaletteOf(LevelLedIndex(bar->Leds(), 8.5)).High, QColor(255, 0, 0));
    EXPECT_TRUE(bar->isEnabled());
    EXPECT_EQ(bar->Level(), kDark);
  }
  // Indexes outside the 24 bars give null, not a bar.
  EXPECT_EQ(Bar(-1), nullptr);
  EXPECT_EQ(Bar(24), nullptr);
}

// Each pair of bars shares one parent panel that holds exactly four labels: its caption, the left
// and right texts, and "dBu"; CFA/B uses A and B in place of L and R.
TEST_F(MeteringPage, EveryPanelCarriesItsBusAndChannelCaptions) {
  struct Panel {
    const char* Caption;
    int Left, Right;
    const char* LeftText;
    const char* RightText;
  };
  const Panel panels[] = {
      {"PGM1", 0, 1, "L", "R"},  {"PGM2", 2, 3, "L", "R"},  {"REC", 4, 5, "L", "R"},
      {"AUX", 6, 7, "L", "R"},   {"CFA/B", 8, 9, "A", "B"}, {"CF1", 10, 11, "L", "R"},
      {"CF2", 12, 13, "L", "R"}, {"CF3", 14, 15, "L", "R"}, {"CF4", 16, 17, "L", "R"},
      {"CF5", 18, 19, "L", "R"}, {"CF6", 20, 21, "L", "R"}, {"PREFADE", 22, 23, "L", "R"},
  };
  for (const Panel& p : panels) {
    SCOPED_TRACE(p.Caption);
    QWidget* panel = Bar(p.Left)->parentWidget();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(Bar(p.Right)->parentWidget(), panel);
    std::map<std::string, int> texts;
    // Counts every label text, so a duplicate label reads 2 and an extra one raises texts.size()
    // above 4.
    for (const QLabel* label : panel->findChildren<QLabel*>()) ++texts[label->text().toStdString()];
    EXPECT_EQ(texts[p.Caption], 1);
    EXPECT_EQ(texts[p.LeftText], 1);
    EXPECT_EQ(texts[p.RightText], 1);
    EXPECT_EQ(texts["dBu"], 1);
    EXPECT_EQ(texts.size(), 4u);
  }
}

TEST_F(MeteringPage, ABlockDrivesEachBarFromItsByte) {
  Deliver(Staircase());
  ExpectStaircase("after the block");
}

// 0xF8 as a signed byte is -8 half decibels, -4 dB; the decay value also starts at -4 because the
// fall begins from the new level.
TEST_F(MeteringPage, Byte22F8ShowsMinus4DbOnTheLeftPrefadeBar) {
  Block b = Silent();
  b[22] = static_cast<std::int8_t>(0xF8);
  Deliver(b);
  EXPECT_DOUBLE_EQ(Bar(22)->Level(), -4.0);
  EXPECT_DOUBLE_EQ(Bar(22)->Peak(), -4.0);
  EXPECT_DOUBLE_EQ(Bar(22)->DecayValue(), -4.0);
  // Every other byte stays 0x80, so every other bar must stay dark.
  for (int i = 0; i < TMeteringPage::kBarCount; ++i)
    if (i != 22) {
      EXPECT_EQ(Bar(i)->Level(), kDark) << kNames[i];
    }
}

TEST_F(MeteringPage, HalfDecibelStepsAndValuesOutsideTheScale) {
  Block b = Silent();
  b[0] = 0x14;                            // +10.0 dB
  b[1] = 0x13;                            // +9.5 dB: an LED of the 0.5 dB section
  b[2] = 0x7F;                            // +63.5 dB: clipped to the top LED
  b[3] = static_cast<std::int8_t>(0x9C);  // -50 dB: the bottom of the scale, nothing lit
  b[4] = static_cast<std::int8_t>(0x9E);  // -49 dB: the lowest LED
  b[5] = static_cast<std::int8_t>(0x80);  // -64 dB
  Deliver(b);
  EXPECT_DOUBLE_EQ(Bar(0)->Level(), 10.0);
  EXPECT_DOUBLE_EQ(Bar(1)->Level(), 9.5);
  EXPECT_DOUBLE_EQ(Bar(2)->Level(), 20.0);
  // Clipping puts +63.5 dB on LED 89, the last of the 90.
  EXPECT_EQ(Bar(2)->LevelLedIdx(), 89);
  // A value exactly at Min lights nothing and reads kDark, the same as -64 dB on bar 5.
  EXPECT_EQ(Bar(3)->Level(), kDark);
  EXPECT_DOUBLE_EQ(Bar(4)->Level(), -49.0);
  EXPECT_EQ(Bar(4)->LevelLedIdx(), 0);
  EXPECT_EQ(Bar(5)->Level(), kDark);
}

// A lower block does not pull a bar down; only the decay step does, and one step here takes 0 dB
// to -1 dB while the peak holds.
TEST_F(MeteringPage, AHigherBlockRaisesAndALowerOneLeavesTheFallToTheTimer) {
  Block b = Silent();
  b[0] = 0;  // 0 dB
  Deliver(b);
  b[0] = -20;  // -10 dB
  Deliver(b);
  EXPECT_DOUBLE_EQ(Bar(0)->Level(), 0.0);
  EXPECT_DOUBLE_EQ(Bar(0)->Peak(), 0.0);
  // Calls the decay step directly instead of waiting on the timer, so the result does not depend
  // on timing.
  Bar(0)->DecayTick();
  EXPECT_DOUBLE_EQ(Bar(0)->Level(), -1.0);
  EXPECT_DOUBLE_EQ(Bar(0)->Peak(), 0.0);  // held for a second
}

// Blocks sent while System, Input sources or Channel strips is current leave every bar dark, and
// the first block after returning applies in full.
TEST_F(MeteringPage, BlocksOnAnotherPageChangeNothing) {
  for (const int other :
       {static_cast<int>(TMainForm::pgSystem), static_cast<int>(TMainForm::pgInputSources),
        static_cast<int>(TMainForm::pgChannelStrips)}) {
    ShowPage(other);
    // Confirms the tab really changed before relying on it.
    ASSERT_EQ(form->ActivePageIndex(), other);
    Deliver(Staircase());
    ExpectAllDark("on another page");
  }
  ShowPage(TMainForm::pgMetering);
  Deliver(Staircase());
  ExpectStaircase("back on the Metering page");
}

TEST_F(MeteringPage, TestLightsTheFixedLevels) {
  ASSERT_NE(Control<QPushButton>(page, "btnTestMeters"), nullptr);
  EXPECT_EQ(Control<QPushButton>(page, "btnTestMeters")->objectName(), "btnTestMeters");
  // remove('&') strips the access-key marker from the caption.
  EXPECT_EQ(Control<QPushButton>(page, "btnTestMeters")->text().remove('&'), "Test");  // with its access key
  QTest::mouseClick(Control<QPushButton>(page, "btnTestMeters"), Qt::LeftButton);
  const std::map<std::string, double> expected = {
      {"meteringPGM1Left", 20},  {"meteringPGM1Right", 20}, {"meteringPGM2Left", 16},
      {"meteringPGM2Right", 16}, {"meteringRecLeft", 12},   {"meteringRECRight", 12},
      {"meteringAUXLeft", 8},    {"meteringAUXRight", 8},   {"meteringPFLeft", 4},
      {"meteringPFRight", 4},    {"meteringCF1Left", 0},    {"meteringCF1Right", 0},
      {"meteringCF2Left", -4},   {"meteringCF2Right", -4},  {"meteringCF3Left", -8},
      {"meteringCF3Right", -8},  {"meteringCF4Left", -12},  {"meteringCF4Right", -12},
      {"meteringCF5Left", -16},  {"meteringCF5Right", -16}, {"meteringCF6Left", -20},
      {"meteringCF6Right", -20}, {"meteringCFA", -24},      {"meteringCFB", -24},
  };
  // The map has one entry per bar name; a repeated name would collapse to fewer than 24 and fail
  // here.
  ASSERT_EQ(expected.size(), 24u);
  for (const auto& [name, level] : expected) {
    auto* bar = page->findChild<TSRLevelBar*>(QString::fromStdString(name));
    ASSERT_NE(bar, nullptr) << name;
    EXPECT_DOUBLE_EQ(bar->Level(), level) << name;
    EXPECT_DOUBLE_EQ(bar->Peak(), level) << name;
  }
  // The next block writes over it (here it lifts the bars that were lower).
  Block b = Silent();
  // Only byte 8 changes: CFA rises from its Test level of -24 dB to 0, while CFB keeps -24 because
  // a lower block leaves the fall to the timer.
  b[8] = 0;  // CFA 0 dB
  Deliver(b);
  EXPECT_DOUBLE_EQ(Bar(8)->Level(), 0.0);
  EXPECT_DOUBLE_EQ(Bar(9)->Level(), -24.0);
}

// While Reset is held the bars are disabled and dark, and neither blocks nor Test reach them;
// release enables them again without bringing back the old levels, so only the next block lights
// them.
TEST_F(MeteringPage, ResetHeldWithTheMouseKeepsTheBarsDark) {
  QPushButton* reset = Control<QPushButton>(page, "btnMetersReset");
  ASSERT_NE(reset, nullptr);
  EXPECT_EQ(reset->objectName(), "btnMetersReset");
  EXPECT_EQ(reset->text().remove('&'), "Reset");  // with its access key
  Deliver(Staircase());

  QTest::mousePress(reset, Qt::LeftButton);
  for (int i = 0; i < TMeteringPage::kBarCount; ++i) EXPECT_FALSE(Bar(i)->isEnabled()) << kNames[i];
  ExpectAllDark("on the press");
  // Several blocks in a row, so no later block slips through while Reset is held.
  for (int n = 0; n < 5; ++n) Deliver(Staircase());
  ExpectAllDark("while held");
  QTest::mouseClick(Control<QPushButton>(page, "btnTestMeters"), Qt::LeftButton);
  ExpectAllDark("Test while held");

  QTest::mouseRelease(reset, Qt::LeftButton);
  for (int i = 0; i < TMeteringPage::kBarCount; ++i) EXPECT_TRUE(Bar(i)->isEnabled()) << kNames[i];
  ExpectAllDark("right after the release");
  Deliver(Staircase());
  ExpectStaircase("the next block");
}

TEST_F(MeteringPage, ResetHeldWithTheSpaceBarKeepsTheBarsDark) {
  QPushButton* reset = Control<QPushButton>(page, "btnMetersReset");
  // The key events go to the application focus widget, so the window is made active and the button
  // focused before any key is sent.
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  reset->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(reset->hasFocus());
  QWidget* focused = QApplication::focusWidget();
  ASSERT_EQ(focused, reset);
  Deliver(Staircase());

  SendKey(focused, QEvent::KeyPress, false);
  ExpectAllDark("on the key press");
  // A held key repeats: the repeats leave the bars dark.
  SendKey(focused, QEvent::KeyRelease, true);
  SendKey(focused, QEvent::KeyPress, true);
  Deliver(Staircase());
  ExpectAllDark("while the key is held");
  for (int i = 0; i < TMeteringPage::kBarCount; ++i) EXPECT_FALSE(Bar(i)->isEnabled()) << kNames[i];

  // Only a release without auto-repeat ends the hold and enables the bars again.
  SendKey(focused, QEvent::KeyRelease, false);
  for (int i = 0; i < TMeteringPage::kBarCount; ++i) EXPECT_TRUE(Bar(i)->isEnabled()) << kNames[i];
  Deliver(Staircase());
  ExpectStaircase("the next block");
}

// A press cut off by leaving the page must not keep the meters blanked: on return the button is
// not down and every bar is enabled.
TEST_F(MeteringPage, LeavingThePageWithResetHeldLetsGoOfIt) {
  QTest::mousePress(Control<QPushButton>(page, "btnMetersReset"), Qt::LeftButton);
  ASSERT_FALSE(Bar(0)->isEnabled());
  ShowPage(TMainForm::pgSystem);
  ShowPage(TMainForm::pgMetering);
  EXPECT_FALSE(Control<QPushButton>(page, "btnMetersReset")->isDown());
  for (int i = 0; i < TMeteringPage::kBarCount; ++i) EXPECT_TRUE(Bar(i)->isEnabled()) << kNames[i];
  Deliver(Staircase());
  ExpectStaircase("after coming back");
}

// After a Reset cycle the decay timer runs again once a block arrives; one step takes bar 23 from
// the Staircase +3 dB to +2 dB.
TEST_F(MeteringPage, ReleasedMetersFallAgain) {
  QTest::mousePress(Control<QPushButton>(page, "btnMetersReset"), Qt::LeftButton);
  QTest::mouseRelease(Control<QPushButton>(page, "btnMetersReset"), Qt::LeftButton);
  Deliver(Staircase());
  // The timer is found by its object name "decayTimer" among the bar's children.
  auto* timer = Bar(23)->findChild<QTimer*>("decayTimer");
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isActive());
  Bar(23)->DecayTick();
  EXPECT_DOUBLE_EQ(Bar(23)->Level(), 2.0);
}

// The bars run left to right in panel order, not byte order: PREFADE (bytes 22 and 23) follows
// AUX, and CFA/B (8 and 9) comes last.
TEST_F(MeteringPage, TheBridgeShowsAllBarsSideBySideAtTheDefaultSize) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  // Left to right: PGM1, PGM2, REC, AUX, PREFADE, CF1..CF6, CFA/B.
  const int order[] = {0,  1,  2,  3,  4,  5,  6,  7,  22, 23, 10, 11,
                       12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 8,  9};
  int lastRight = -1;
  // Page and bar rectangles are both taken in global coordinates, so bars inside nested panels
  // compare in one space.
  const QRect pageRect(page->mapToGlobal(QPoint(0, 0)), page->size());
  for (const int byte : order) {
    SCOPED_TRACE(kNames[byte]);
    TSRLevelBar* bar = Bar(byte);
    ASSERT_TRUE(bar->isVisible());
    const QRect r(bar->mapToGlobal(QPoint(0, 0)), bar->size());
    EXPECT_TRUE(pageRect.contains(r));
    // Each bar's left edge must lie right of the previous bar's right edge, which checks both
    // order and no overlap.
    EXPECT_GT(r.left(), lastRight);  // no overlap, in order
    lastRight = r.right();
    EXPECT_GE(bar->width(), 14);       // LED width 10 and the case
    // 90 LEDs at 3 px each plus a 1 px gap need at least 360 px.
    EXPECT_GE(bar->height(), 90 * 4);  // every LED at least its 3 px and a gap
    for (int led = 0; led < bar->LedCount(); ++led) ASSERT_GE(bar->LedRect(led).height(), 3) << led;
    // Same height and same top as bar 0 keep every bar on one line.
    EXPECT_EQ(bar->height(), Bar(0)->height());
    EXPECT_EQ(r.top(), Bar(0)->mapToGlobal(QPoint(0, 0)).y());
  }
  // The buttons sit under the bridge.
  const int buttonsTop = Control<QPushButton>(page, "btnTestMeters")->mapToGlobal(QPoint(0, 0)).y();
  // Compares the buttons' top with bar 0's bottom edge in global coordinates.
  EXPECT_GT(buttonsTop, Bar(0)->mapToGlobal(QPoint(0, Bar(0)->height())).y());
  EXPECT_TRUE(Control<QPushButton>(page, "btnTestMeters")->isVisible());
  EXPECT_TRUE(Control<QPushButton>(page, "btnMetersReset")->isVisible());
}

// Against every named unit: its blocks reach the bars while the page is
// visible, and only then.
class MeteringOnProfile : public MeteringPage, public ::testing::WithParamInterface<std::string> {
 protected:
  // Builds the window on the named unit profile in place of the default setup.
  void SetUp() override { Make(test::TestUnit(GetParam())); }
};

TEST_P(MeteringOnProfile, AConnectedUnitsBlocksMoveTheBarsOfTheVisiblePage) {
  // Count the blocks in front of the main window's handler, as the IPC
  // server chains itself in.
  int blocks = 0;
  // Keeps a copy of the current handler and calls it from the wrapper, so the count sits in front
  // of the page without cutting the chain.
  auto shown = form->MPU().OnMeteringData;
  form->MPU().OnMeteringData = [&blocks, shown](TAldraneMPU& sender,
                                                std::span<const std::int8_t, 256> data, int size) {
    ++blocks;
    shown(sender, data, size);
  };
  QTest::mouseClick(Control<QPushButton>(form, "btnConnect"), Qt::LeftButton);
  // WaitFor polls until the status reads opened or gives up with false.
  ASSERT_TRUE(test::WaitFor([&] { return form->MPU().ConnectionStatus() == csOpened; }));
  // The unit's default mix routes live inputs to PGM1 and REC.
  ASSERT_TRUE(test::WaitFor([&] { return Bar(0)->Level() > -50 && Bar(4)->Level() > -50; }));
  EXPECT_GT(Bar(0)->Peak(), -50);

  // On another page a Reset press and release blanks the bars; waiting for three more blocks shows
  // that blocks still arrive while the bars stay dark.
  ShowPage(TMainForm::pgSystem);
  QTest::mousePress(Control<QPushButton>(page, "btnMetersReset"), Qt::LeftButton);  // blank them
  QTest::mouseRelease(Control<QPushButton>(page, "btnMetersReset"), Qt::LeftButton);
  const int before = blocks;
  ASSERT_TRUE(test::WaitFor([&] { return blocks >= before + 3; }));
  ExpectAllDark("blocks for another page");

  ShowPage(TMainForm::pgMetering);
  // Back on the Metering page the bars light again with no further action.
  EXPECT_TRUE(test::WaitFor([&] { return Bar(0)->Level() > -50; }));
}

// Instantiates the parameterised test over each named unit profile.
MPU_FOR_EVERY_PROFILE(MeteringOnProfile);

}  // namespace
}  // namespace mpu::pages
