// The "GPIO" page: its controls, the requests of each sub-page and port, the
// group sends (headings, assign lists, no selection), the reports that fill
// only the port shown, the Repeating rule, the soft functions with the
// client hold of DTX and live log, the layout, and a circuit configured on
// the simulated unit.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <sstream>
#include <string>
#include <vector>

#include "controls/sr_led.h"
#include "controls/sr_speed_button.h"
#include "fixtures/tool_window.h"
#include "fixtures/unit_profiles.h"
#include "pages/form_fixture.h"
#include "pages/gpio/gpio_page.h"
#include "protocol/commands.h"
#include "protocol/id_tables.h"
#include "simulator/simulated_mpu.h"
#include "usb/simulated_driver.h"
#include "pages/page_controls.h"

namespace mpu::pages {
namespace {

using namespace gpio;
using Frames = std::vector<std::string>;
using G = TGpioPage;

// A frame the page sent, as one readable line.
std::string Describe(const test::Packet& p) {
  // CommandOf copies at most one frame's bytes from the packet, and the opcode then picks which
  // payload view is printed. Each case prints only the fields the tests compare, in a fixed order,
  // so a whole frame can be checked as a single string.
  const TMPUCommandMsg m = CommandOf(p);
  std::ostringstream s;
  switch (m.Opcode()) {
    case MPU_OP_GPI_CONFIG: {
      const auto r = m.GPInputCircuitConfig();
      // The unary plus promotes the one-byte flags to int so the stream prints digits: a Momentary
      // of 1 comes out as "mom 1", not as a control character.
      s << "GPI " << r.CircuitId << " src " << r.InSourceId << " fn " << r.FunctionId << " mom "
        << +r.Momentary << " nc " << +r.NormallyClosed;
      break;
    }
    case MPU_OP_GPO_CONFIG: {
      const auto r = m.GPOutputCircuitConfig();
      s << "GPO " << r.CircuitId << " src " << r.InSourceId << " fn " << r.FunctionId << " ms "
        << r.Interval << " mom " << +r.Momentary << " rep " << +r.Repeating << " nc "
        << +r.NormallyClosed;
      break;
    }
    // The get requests are read through the same config layouts as the config frames, and only the
    // circuit id is printed, so "get GPI 28" names the circuit asked for.
    case MPU_OP_GET_GPI_CONFIG:
      s << "get GPI " << m.GPInputCircuitConfig().CircuitId;
      break;
    case MPU_OP_GET_GPO_CONFIG:
      s << "get GPO " << m.GPOutputCircuitConfig().CircuitId;
      break;
    // A soft function command prints as id=state, e.g. "soft 3=1" for switching function 3 on; the
    // two status requests below print only the function id.
    case MPU_OP_SOFTFUNC_CONTROL:
      s << "soft " << m.SoftFunctionControl().FunctionId << "=" << +m.SoftFunctionControl().Active;
      break;
    case MPU_OP_GET_SOFTFUNC_IN_STATUS:
      s << "get in " << m.SoftFunctionControl().FunctionId;
      break;
    case MPU_OP_GET_SOFTFUNC_OUT_STATUS:
      s << "get out " << m.SoftFunctionControl().FunctionId;
      break;
    // Any other opcode still yields a line, so an unexpected frame makes the comparison fail
    // visibly instead of being dropped.
    default:
      s << "opcode " << +m.Opcode();
      break;
  }
  return s.str();
}

// Builds on the connected window of FormOnFakeUnit, keeps a pointer to the GPIO page and collects
// every log line the window emits, so tests can look for the reasons a frame was withheld.
class GpioPage : public FormOnFakeUnit {
 protected:
  void SetUp() override {
    FormOnFakeUnit::SetUp();
    page = form->PageOf<TGpioPage>();
    ASSERT_NE(page, nullptr);
    // The connection has no context object; it lasts until the form is reset in TearDown, which
    // runs before `log` is destroyed.
    QObject::connect(form.get(), &TMainForm::LogLine, [this](const QString& line) { log << line; });
  }

  // Shows the GPIO page on a sub-page and port, and forgets what that asked for.
  void Open(GpioSubPage sub, int port = 0) {
    // The main page is chosen first, then the sub-page, then the port. The soft trigger sub-page
    // has no port selector. Settle at the end records the frame count, so the requests these
    // selections caused never show up in Sent().
    form->PageControl()->setCurrentIndex(TMainForm::pgGPIO);
    Control<QTabWidget>(page, "pcGPIOCircuits")->setCurrentIndex(sub);
    if (sub != gspSoftTriggers) PortSelector(*page, sub)->setCurrentIndex(port);
    Settle();
  }

  // NewFrames moves the recorded count forward, so two calls in a row return disjoint frames and
  // the second is empty if nothing was sent in between.
  Frames Sent() {
    Frames out;
    for (const auto& p : NewFrames()) out.push_back(Describe(p));
    return out;
  }

  // CircuitControls gives a null Box for a slot a sub-page lacks (ControlsStartAtTheirFirstItems
  // skips those); every caller here expects the slot to exist, so a null Box fails the test.
  TCircuitGroupControls Group(GpioSubPage sub, G::GroupSlot slot) {
    TCircuitGroupControls g = CircuitControls(*page, sub, slot);
    EXPECT_NE(g.Box, nullptr);
    return g;
  }

  // These helpers call the receive handler directly on the test thread. The page handles the
  // report before the next line runs, with no trip through the fake unit and no marker wait as in
  // ShowReports.
  void ShowReport(const TMPUGPInputConfigMessage& r) {
    form->MPU().OnReceiveMixerMessage(form->MPU(), TMPUResponseMsg::Make(MPU_OP_GPI_CONFIG, r));
  }
  void ShowReport(const TMPUGPOutputConfigMessage& r) {
    form->MPU().OnReceiveMixerMessage(form->MPU(), TMPUResponseMsg::Make(MPU_OP_GPO_CONFIG, r));
  }
  // The opcode decides whether this is an input or an output status; the bool is stored as a 0 or
  // 1 byte.
  void ShowSoft(std::uint8_t opcode, std::uint16_t function, bool active) {
    form->MPU().OnReceiveMixerMessage(form->MPU(), TMPUResponseMsg::Make(
        opcode, TMPUSoftFunctionControlMessage{function, static_cast<std::uint8_t>(active)}));
  }

  TGpioPage* page = nullptr;
  QStringList log;
};

TEST_F(GpioPage, EveryControlCarriesItsName) {
  EXPECT_EQ(page->objectName(), "AdvOfficePage3");
  EXPECT_EQ(form->PageControl()->tabText(TMainForm::pgGPIO), "GPIO");
  EXPECT_EQ(Control<QTabWidget>(page, "pcGPIOCircuits")->objectName(), "pcGPIOCircuits");
  // Open passes a GpioSubPage straight to setCurrentIndex, so this tab order is also the order of
  // the sub-page values.
  const char* tabs[] = {"AES / LINE", "TBU", "PROGRAMMABLE", "AUXILIARY", "SOFT TRIGGERS"};
  ASSERT_EQ(Control<QTabWidget>(page, "pcGPIOCircuits")->count(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Control<QTabWidget>(page, "pcGPIOCircuits")->tabText(i), tabs[i]);

  // Per sub-page: the name part, whether it has " Input B ", whether its
  // groups have "Assign".
  struct Sub {
    const char* Part;
    bool InputB;
    bool Assign;
  };
  // Only the TBU lacks a second input, and only the TBU and PROG groups have an Assign list.
  const Sub subs[] = {
      {"InSource", true, false}, {"Tbu", false, true}, {"Prog", true, true}, {"Aux", true, false}};
  for (const Sub& s : subs) {
    const QString p = s.Part;
    EXPECT_NE(page->findChild<QComboBox*>("cmb" + p + "GPIO"), nullptr) << s.Part;
    for (const char* side : {"GPI", "GPO"})
      for (const char* n : {"1", "2"}) {
        const QString suffix = QString(side) + n;
        // Worked case: for "Tbu" with side GPI and n "2" the suffix is "GPI2" and InputB is false,
        // so none of those controls may exist; for "InSource" the same suffix must exist.
        const bool exists = s.InputB || suffix != "GPI2";
        SCOPED_TRACE((p + suffix).toStdString());
        EXPECT_EQ(page->findChild<QComboBox*>("cmb" + p + "Function" + suffix) != nullptr, exists);
        EXPECT_EQ(page->findChild<QCheckBox*>("chk" + p + "NormallyClosed" + suffix) != nullptr,
                  exists);
        EXPECT_EQ(page->findChild<QCheckBox*>("chk" + p + "Momentary" + suffix) != nullptr, exists);
        EXPECT_EQ(page->findChild<QComboBox*>("cmb" + p + "Assignment" + suffix) != nullptr,
                  exists && s.Assign);
        // Pulse length and Repeating exist for every output group, the TBU's included, and for no
        // input group.
        const bool output = QString(side) == "GPO";
        EXPECT_EQ(page->findChild<QSpinBox*>("edit" + p + "PulseLength" + suffix) != nullptr,
                  output);
        EXPECT_EQ(page->findChild<QCheckBox*>("chk" + p + "Repeating" + suffix) != nullptr, output);
      }
  }
  // The eight trigger buttons carry zero-based tags; btnSoftTriggerOut(*page, 2) is trigger 3 and
  // sends "soft 3", as SoftTriggersGoDownOnlyOnTheReport shows.
  for (int t = 1; t <= 8; ++t) {
    auto* out = page->findChild<TSRSpeedButton*>(QString("btnSoftTriggerOut%1").arg(t));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->Tag(), t - 1);
    EXPECT_EQ(out->Caption(), "ACTIVE");
    auto* in = page->findChild<TSRLED*>(QString("ledAuxGPITriggerIn%1").arg(t));
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->LedColor(), QColor(255, 255, 0));
  }
  // Caption is the stored text; ShownCaption, checked in the soft trigger tests, is what the
  // button displays for its current state, e.g. "DTX OFF" while it is up.
  EXPECT_EQ(Control<TSRSpeedButton>(page, "btnDTXMode")->Caption(), "DTX ON");
  EXPECT_EQ(Control<TSRSpeedButton>(page, "btnDTXMode")->toolTip(), "Toggle CTA LOG GPO");
  EXPECT_EQ(Control<TSRSpeedButton>(page, "btnCTAGPOutputLog")->Caption(), " ON-AIR  LIVE LOG");
  EXPECT_EQ(Control<TSRLED>(page, "ledCTAGPInputOnAir")->Caption(), "ON AIR");
  EXPECT_EQ(Control<TSRLED>(page, "ledCTAGPInputOnAir")->LedColor(), QColor(0, 255, 0));
  EXPECT_EQ(page->findChild<QCheckBox*>("chkInSourceMomentaryGPI1")->toolTip(),
            "Toggles bewteen a latching (level) or momentary (pulse) triggered input");
}

TEST_F(GpioPage, ControlsStartAtTheirFirstItems) {
  // Only the circuit sub-pages are walked, not the soft triggers, and each slot a sub-page lacks
  // comes back with a null Box and is skipped.
  for (int sub = 0; sub < kCircuitSubPageCount; ++sub) {
    EXPECT_EQ(PortSelector(*page, static_cast<GpioSubPage>(sub))->currentIndex(), 0);
    for (int slot = 0; slot < G::kGroupSlotCount; ++slot) {
      const TCircuitGroupControls group =
          CircuitControls(*page, static_cast<GpioSubPage>(sub), static_cast<G::GroupSlot>(slot));
      if (!group.Box) continue;
      const TCircuitGroupControls* g = &group;
      EXPECT_EQ(g->Function->currentText(), "<none>");
      if (g->Assign) {
        // The default Assign entry depends on the sub-page: "TBU" on the TBU page and "AUX" on
        // PROG, the only other page with an Assign list.
        EXPECT_EQ(g->Assign->currentText(), sub == gspTbu ? "TBU" : "AUX");
      }
      if (g->PulseLength) {
        // Pulse lengths run from 100 to 2000 in steps of 100, and each group starts at the
        // minimum.
        EXPECT_EQ(g->PulseLength->value(), 100);
        EXPECT_EQ(g->PulseLength->minimum(), 100);
        EXPECT_EQ(g->PulseLength->maximum(), 2000);
        EXPECT_EQ(g->PulseLength->singleStep(), 100);
      }
    }
  }
}

TEST_F(GpioPage, EachSubPageAndPortAsksForItsCircuitsInOrder) {
  struct Case {
    GpioSubPage Sub;
    int Port;
    Frames Expected;
  };
  const Case cases[] = {
      {gspInSource, 6, {"get GPI 4", "get GPO 4", "get GPI 5", "get GPO 5"}},      // LINE3
      {gspInSource, 1, {"get GPI 22", "get GPO 22", "get GPI 23", "get GPO 23"}},  // AES2
      {gspTbu, 1, {"get GPI 42", "get GPO 42", "get GPO 43"}},
      {gspProg, 0, {"get GPI 28", "get GPO 28", "get GPI 29", "get GPO 29"}},
      {gspProg, 7, {"get GPI 18", "get GPO 18", "get GPI 19", "get GPO 19"}},  // USB4
      {gspAux, 1, {"get GPI 38", "get GPO 38", "get GPI 39", "get GPO 39"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Sub << "/" << c.Port);
    // The port is first set to a different one (1 when the target is 0, else 0), so selecting
    // c.Port is a real change and its requests are the only new frames.
    Open(c.Sub, c.Port == 0 ? 1 : 0);
    PortSelector(*page, c.Sub)->setCurrentIndex(c.Port);
    // For each circuit of the port the input is asked for before the output, the even circuit
    // first; TBU B (port 1) has no second input, so GPI 43 is never requested.
    EXPECT_EQ(Sent(), c.Expected);
  }
  // The soft trigger sub-page asks for input status 1 to 8 and 11, then output status 1 to 10, in
  // that order.
  Control<QTabWidget>(page, "pcGPIOCircuits")->setCurrentIndex(gspSoftTriggers);
  EXPECT_EQ(Sent(), (Frames{"get in 1", "get in 2", "get in 3", "get in 4", "get in 5", "get in 6",
                            "get in 7", "get in 8", "get in 11", "get out 1", "get out 2",
                            "get out 3", "get out 4", "get out 5", "get out 6", "get out 7",
                            "get out 8", "get out 9", "get out 10"}));
  // Coming back to the page asks again for what the sub-page shows.
  form->PageControl()->setCurrentIndex(TMainForm::pgSystem);
  // Settle drops whatever leaving the page sent, so only the frames caused by the following steps
  // are compared.
  Settle();
  Control<QTabWidget>(page, "pcGPIOCircuits")->setCurrentIndex(gspAux);
  EXPECT_TRUE(Sent().empty());  // the page is not the active one
  // The AUX selector still holds port 1 from the last case, so coming back requests circuits 38
  // and 39.
  form->PageControl()->setCurrentIndex(TMainForm::pgGPIO);
  EXPECT_EQ(Sent(), (Frames{"get GPI 38", "get GPO 38", "get GPI 39", "get GPO 39"}));
}

TEST_F(GpioPage, AChangeSendsTheWholeGroup) {
  struct Case {
    const char* What;
    GpioSubPage Sub;
    int Port;
    G::GroupSlot Slot;
    std::function<void(const TCircuitGroupControls&)> Change;
    std::string Expected;
  };
  const Case cases[] = {
      {"LINE3 input B momentary", gspInSource, 6, G::gsInputB,
       [](const auto& g) { g.Momentary->click(); }, "GPI 5 src 23 fn 0 mom 1 nc 0"},
      {"AES1 input A inverted", gspInSource, 0, G::gsInputA,
       [](const auto& g) { g.NormallyClosed->click(); }, "GPI 20 src 43 fn 0 mom 0 nc 1"},
      {"LINE1 output A prefade tally", gspInSource, 4, G::gsOutputA,
       [](const auto& g) { g.Function->setCurrentIndex(4); },
       "GPO 0 src 21 fn 4 ms 100 mom 0 rep 0 nc 0"},
      {"LINE1 output B pulse length", gspInSource, 4, G::gsOutputB,
       [](const auto& g) { g.PulseLength->setValue(700); },
       "GPO 1 src 21 fn 0 ms 700 mom 0 rep 0 nc 0"},
      {"PROG input heading sends 0", gspProg, 0, G::gsInputA,
       [](const auto& g) { g.Function->setCurrentIndex(12); }, "GPI 28 src 0 fn 0 mom 0 nc 0"},
      {"PROG input soft trigger 8", gspProg, 0, G::gsInputB,
       [](const auto& g) { g.Function->setCurrentIndex(20); }, "GPI 29 src 0 fn 135 mom 0 nc 0"},
      {"PROG output Soft Trigger 2", gspProg, 1, G::gsOutputA,
       [](const auto& g) { g.Function->setCurrentText("Soft Trigger 2"); },
       "GPO 30 src 0 fn 129 ms 100 mom 0 rep 0 nc 0"},
      {"USB2 output assign AoIP 3", gspProg, 5, G::gsOutputB,
       [](const auto& g) { g.Assign->setCurrentText("AoIP 3"); },
       "GPO 15 src 49 fn 0 ms 100 mom 0 rep 0 nc 0"},
      {"AUX output MIC8 V-Cam Tally", gspAux, 0, G::gsOutputA,
       [](const auto& g) { g.Function->setCurrentText("MIC8 V-Cam Tally"); },
       "GPO 36 src 0 fn 154 ms 100 mom 0 rep 0 nc 0"},
      {"AUX2 output B normally closed", gspAux, 1, G::gsOutputB,
       [](const auto& g) { g.NormallyClosed->click(); },
       "GPO 39 src 0 fn 0 ms 100 mom 0 rep 0 nc 1"},
      {"TBU A input on the TBU", gspTbu, 0, G::gsInputA,
       [](const auto& g) { g.Function->setCurrentText("Rev. TB Control "); },
       "GPI 40 src 19 fn 9 mom 0 nc 0"},
      {"TBU B output B assigned to AUX", gspTbu, 1, G::gsOutputB,
       [](const auto& g) { g.Assign->setCurrentText("AUX"); },
       "GPO 43 src 0 fn 0 ms 100 mom 0 rep 0 nc 0"},
      {"TBU B output A repeating", gspTbu, 1, G::gsOutputA,
       [](const auto& g) { g.Repeating->click(); }, "GPO 42 src 20 fn 0 ms 100 mom 0 rep 1 nc 0"},
  };
  // Open resets the new-frame count for each case, so Sent() holds exactly the one frame the
  // change caused: every control sends its whole group, not just the field it changed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Open(c.Sub, c.Port);
    c.Change(Group(c.Sub, c.Slot));
    EXPECT_EQ(Sent(), Frames{c.Expected});
  }
}

TEST_F(GpioPage, AGroupCarriesAllItsControls) {
  // PROG3 output B is circuit 33. Each of the six changes sends a frame, and the last one carries
  // all six values together.
  Open(gspProg, 2);  // PROG3
  const TCircuitGroupControls& g = Group(gspProg, G::gsOutputB);
  g.Function->setCurrentText("DTX Tally");
  g.Assign->setCurrentText("Line 11 (MiniJack 1 - Front)");
  g.Momentary->click();
  g.PulseLength->setValue(1500);
  g.Repeating->click();
  g.NormallyClosed->click();
  const Frames frames = Sent();
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_EQ(frames.back(), "GPO 33 src 31 fn 143 ms 1500 mom 1 rep 1 nc 1");
}

TEST_F(GpioPage, PulseLengthPagesInSteps) {
  // AUX port 0 output A is circuit 36. PageUp and PageDown move five steps of 100: 100 → 600, Up →
  // 700, PageDown → 200, and the second PageDown stops at the minimum 100. Each change sends one
  // frame.
  Open(gspAux);
  QSpinBox* edit = Group(gspAux, G::gsOutputA).PulseLength;
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_PageUp);
  EXPECT_EQ(edit->value(), 600);
  QTest::keyClick(edit, Qt::Key_Up);
  EXPECT_EQ(edit->value(), 700);
  QTest::keyClick(edit, Qt::Key_PageDown);
  QTest::keyClick(edit, Qt::Key_PageDown);
  EXPECT_EQ(edit->value(), 100);
  EXPECT_EQ(Sent(), (Frames{"GPO 36 src 0 fn 0 ms 600 mom 0 rep 0 nc 0",
                            "GPO 36 src 0 fn 0 ms 700 mom 0 rep 0 nc 0",
                            "GPO 36 src 0 fn 0 ms 200 mom 0 rep 0 nc 0",
                            "GPO 36 src 0 fn 0 ms 100 mom 0 rep 0 nc 0"}));
}

TEST_F(GpioPage, ReportsFillOnlyThePortShown) {
  Open(gspProg, 0);  // PROG1
  const TCircuitGroupControls& outB = Group(gspProg, G::gsOutputB);
  // Circuit 29 is the odd circuit of PROG1, so it fills output B: source 45 shows as "AES3",
  // function 143 as "DTX Tally", and both flags set to 1 check their boxes.
  ShowReport(TMPUGPOutputConfigMessage{.CircuitId = 29,
                                       .InSourceId = 45,
                                       .FunctionId = 143,
                                       .Interval = 800,
                                       .Momentary = 1,
                                       .Repeating = 1,
                                       .NormallyClosed = 1});
  EXPECT_EQ(outB.Function->currentText(), "DTX Tally");
  EXPECT_EQ(outB.Assign->currentText(), "AES3");
  EXPECT_EQ(outB.PulseLength->value(), 800);
  EXPECT_TRUE(outB.Momentary->isChecked());
  EXPECT_TRUE(outB.Repeating->isChecked());
  EXPECT_TRUE(outB.NormallyClosed->isChecked());
  // Output A of the same port is left untouched by a report for output B.
  EXPECT_EQ(Group(gspProg, G::gsOutputA).Function->currentText(), "<none>");

  // PROG2 shows circuits 30 and 31, so the report for 29 below must leave the groups as they are,
  // still showing "DTX Tally".
  PortSelector(*page, gspProg)->setCurrentIndex(1);  // PROG2
  Settle();
  ShowReport(TMPUGPOutputConfigMessage{.CircuitId = 29, .InSourceId = 0, .FunctionId = 136});
  EXPECT_EQ(outB.Function->currentText(), "DTX Tally");

  // Even circuits fill A, odd ones B; flags count only when exactly 1.
  ShowReport(TMPUGPInputConfigMessage{
      .CircuitId = 30, .InSourceId = 22, .FunctionId = 130, .Momentary = 2, .NormallyClosed = 1});
  // Circuit 30 is even, so input A takes it. Momentary 2 leaves the box unchecked, since only 1
  // counts.
  const TCircuitGroupControls& inA = Group(gspProg, G::gsInputA);
  EXPECT_EQ(inA.Function->currentText(), "Soft Trigger 3");
  EXPECT_EQ(inA.Assign->currentText(), "Line 2");
  EXPECT_FALSE(inA.Momentary->isChecked());
  EXPECT_TRUE(inA.NormallyClosed->isChecked());

  // The TBU has no second input: GPI 41 changes nothing.
  Control<QTabWidget>(page, "pcGPIOCircuits")->setCurrentIndex(gspTbu);
  Settle();
  // The TBU selector is still at port 0, whose circuits are 40 and 41; its only input group takes
  // GPI 40.
  const TCircuitGroupControls& tbuIn = Group(gspTbu, G::gsInputA);
  ShowReport(
      TMPUGPInputConfigMessage{.CircuitId = 41, .InSourceId = 0, .FunctionId = 5, .Momentary = 1});
  EXPECT_EQ(tbuIn.Function->currentText(), "<none>");
  EXPECT_FALSE(tbuIn.Momentary->isChecked());
  ShowReport(
      TMPUGPInputConfigMessage{.CircuitId = 40, .InSourceId = 0, .FunctionId = 5, .Momentary = 1});
  EXPECT_EQ(tbuIn.Function->currentText(), "Start Control");
  // Source 0 shows as "AUX" in the TBU Assign list, and kSrcTBUB on port A's output B shows as
  // "TBU".
  EXPECT_EQ(tbuIn.Assign->currentText(), "AUX");
  ShowReport(TMPUGPOutputConfigMessage{.CircuitId = 41, .InSourceId = kSrcTBUB, .FunctionId = 146});
  EXPECT_EQ(Group(gspTbu, G::gsOutputB).Assign->currentText(), "TBU");
  EXPECT_EQ(Group(gspTbu, G::gsOutputB).Function->currentText(), "AUX Talkback Tally");

  // Circuits no port has.
  ShowReport(TMPUGPOutputConfigMessage{.CircuitId = 44, .InSourceId = 0, .FunctionId = 1});
  ShowReport(TMPUGPInputConfigMessage{.CircuitId = 255, .InSourceId = 0, .FunctionId = 1});
  // Nothing of this went back to the unit.
  EXPECT_TRUE(Sent().empty());
}

TEST_F(GpioPage, AFunctionTheListCannotShowLeavesNoSelectionAndNothingIsSent) {
  Open(gspInSource, 4);  // LINE1
  const TCircuitGroupControls& g = Group(gspInSource, G::gsOutputA);
  // The list is given a selection first, so the report below visibly clears it; Sent() discards
  // the frame that change caused.
  g.Function->setCurrentIndex(1);
  Sent();
  ShowReport(TMPUGPOutputConfigMessage{
      .CircuitId = 0, .InSourceId = 21, .FunctionId = 140, .Interval = 300, .Momentary = 1});
  // A function id missing from the list leaves no selection, and the placeholder shows the raw id.
  // The rest of the report is still applied, e.g. the pulse length of 300.
  EXPECT_EQ(g.Function->currentIndex(), -1);
  EXPECT_TRUE(g.Function->currentText().isEmpty());
  EXPECT_EQ(g.Function->placeholderText(), "<not in list: 140>");
  EXPECT_EQ(g.PulseLength->value(), 300);

  // Every control of the group now sends nothing: no undefined function
  // overwrites the unit's.
  g.Repeating->click();
  g.PulseLength->setValue(500);
  g.NormallyClosed->click();
  g.Momentary->click();
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(log.filter("GPO circuit 0 not sent: no function selected").size() >= 1)
      << log.join("\n").toStdString();
  // The other groups go on sending.
  Group(gspInSource, G::gsOutputB).Momentary->click();
  EXPECT_EQ(Sent(), Frames{"GPO 1 src 21 fn 0 ms 100 mom 1 rep 0 nc 0"});

  // Choosing a function sends the group again, with everything it shows.
  g.Function->setCurrentText("Prefade Tally");
  EXPECT_EQ(Sent(), Frames{"GPO 0 src 21 fn 4 ms 500 mom 0 rep 1 nc 1"});

  // The same for an input and for an "Assign" list.
  Open(gspProg, 0);
  const TCircuitGroupControls& in = Group(gspProg, G::gsInputA);
  ShowReport(TMPUGPInputConfigMessage{.CircuitId = 28, .InSourceId = 60, .FunctionId = 1});
  EXPECT_EQ(in.Assign->currentIndex(), -1);
  EXPECT_EQ(in.Assign->placeholderText(), "<not in list: 60>");
  in.Momentary->click();
  EXPECT_TRUE(Sent().empty());
  ShowReport(TMPUGPInputConfigMessage{.CircuitId = 28, .InSourceId = 21, .FunctionId = 4000});
  EXPECT_EQ(in.Function->currentIndex(), -1);
  in.Momentary->click();
  EXPECT_TRUE(Sent().empty());
  Open(gspTbu, 0);
  ShowReport(TMPUGPInputConfigMessage{.CircuitId = 40, .InSourceId = 33, .FunctionId = 1});
  EXPECT_EQ(Group(gspTbu, G::gsInputA).Assign->currentIndex(), -1);
  Group(gspTbu, G::gsInputA).Momentary->click();
  EXPECT_TRUE(Sent().empty());
}

TEST_F(GpioPage, NothingIsSentUnderTheGuardOrWhileClosed) {
  Open(gspAux);
  const TCircuitGroupControls& g = Group(gspAux, G::gsInputA);
  {
    // Under the guard neither the group change nor the soft trigger sends anything. The click
    // still checks Momentary, so the click after the scope unchecks it and sends "mom 0".
    TUpdateGuard guard(form->Host());
    g.Momentary->click();
    btnSoftTriggerOut(*page, 0)->Click();
  }
  EXPECT_TRUE(Sent().empty());
  g.Momentary->click();
  EXPECT_EQ(Sent(), Frames{"GPI 36 src 0 fn 0 mom 0 nc 0"});

  // Once the connection is closed the controls are disabled, yet the calls below still reach their
  // handlers; comparing the written count proves nothing went out. Pump gives any queued send time
  // to happen.
  form->DisconnectMPU();
  ASSERT_TRUE(test::WaitFor([&] { return form->MPU().ConnectionStatus() == csClosed; }));
  const std::size_t before = Unit().WrittenCount(0x01);
  EXPECT_FALSE(g.Box->isEnabled());
  EXPECT_FALSE(PortSelector(*page, gspAux)->isEnabled());
  EXPECT_FALSE(Control<TSRSpeedButton>(page, "btnDTXMode")->isEnabled());
  g.Momentary->setChecked(true);
  btnSoftTriggerOut(*page, 0)->Click();
  Control<TSRSpeedButton>(page, "btnDTXMode")->Click();
  PortSelector(*page, gspAux)->setCurrentIndex(1);
  test::Pump(50);
  EXPECT_EQ(Unit().WrittenCount(0x01), before);
}

TEST_F(GpioPage, RepeatingFollowsMomentaryWhileThePageIsActive) {
  // Before the page is shown the rule does not run.
  const TCircuitGroupControls& line = Group(gspInSource, G::gsOutputA);
  EXPECT_FALSE(line.Momentary->isChecked());
  EXPECT_TRUE(line.Repeating->isEnabled());

  Open(gspInSource);
  // On these three sub-pages an output's Repeating box is enabled only while its Momentary box is
  // checked.
  for (GpioSubPage sub : {gspInSource, gspProg, gspAux})
    for (G::GroupSlot slot : {G::gsOutputA, G::gsOutputB}) {
      const TCircuitGroupControls& g = Group(sub, slot);
      SCOPED_TRACE(g.Repeating->objectName().toStdString());
      EXPECT_FALSE(g.Repeating->isEnabled());
      g.Momentary->click();
      EXPECT_TRUE(g.Repeating->isEnabled());
      g.Momentary->click();
      EXPECT_FALSE(g.Repeating->isEnabled());
    }
  // The TBU boxes are not governed.
  for (G::GroupSlot slot : {G::gsOutputA, G::gsOutputB})
    EXPECT_TRUE(Group(gspTbu, slot).Repeating->isEnabled());

  // A report's Momentary counts as well.
  ShowReport(TMPUGPOutputConfigMessage{
      .CircuitId = 20, .InSourceId = 43, .FunctionId = 1, .Interval = 100, .Momentary = 1});
  EXPECT_TRUE(Group(gspInSource, G::gsOutputA).Repeating->isEnabled());

  // A disabled group disables its box; enabled again, Momentary decides.
  const TCircuitGroupControls& aux = Group(gspAux, G::gsOutputB);
  aux.Momentary->setChecked(true);
  aux.Box->setEnabled(false);
  EXPECT_FALSE(aux.Repeating->isEnabled());
  aux.Box->setEnabled(true);
  EXPECT_TRUE(aux.Repeating->isEnabled());

  // Away from the page the rule rests; coming back applies it.
  form->PageControl()->setCurrentIndex(TMainForm::pgSystem);
  aux.Momentary->setChecked(false);
  EXPECT_TRUE(aux.Repeating->isEnabled());
  form->PageControl()->setCurrentIndex(TMainForm::pgGPIO);
  EXPECT_FALSE(aux.Repeating->isEnabled());
}

TEST_F(GpioPage, SoftTriggersGoDownOnlyOnTheReport) {
  Open(gspSoftTriggers);
  // Index 2 is soft function 3.
  TSRSpeedButton* trigger3 = btnSoftTriggerOut(*page, 2);
  // The caption tells the state, not only the lamp.
  EXPECT_EQ(trigger3->ShownCaption(), "inactive");
  EXPECT_EQ(Control<TSRSpeedButton>(page, "btnDTXMode")->ShownCaption(), "DTX OFF");
  EXPECT_EQ(ledAuxGPITriggerIn(*page, 4)->ShownCaption(), "inactive");
  // A click only sends the request; the button goes down when the output status report arrives and
  // stays down when clicked again until a report says otherwise.
  trigger3->Click();
  EXPECT_EQ(Sent(), Frames{"soft 3=1"});
  EXPECT_FALSE(trigger3->Checked());
  ShowSoft(MPU_OP_SOFTFUNC_OUT_STATUS, 3, true);
  EXPECT_TRUE(trigger3->Checked());
  EXPECT_EQ(trigger3->ShownCaption(), "ACTIVE");
  trigger3->Click();
  EXPECT_EQ(Sent(), Frames{"soft 3=0"});
  EXPECT_TRUE(trigger3->Checked());

  // Output functions 9 and 10 drive the DTX and live log buttons.
  ShowSoft(MPU_OP_SOFTFUNC_OUT_STATUS, 9, true);
  EXPECT_TRUE(Control<TSRSpeedButton>(page, "btnDTXMode")->Checked());
  ShowSoft(MPU_OP_SOFTFUNC_OUT_STATUS, 10, true);
  EXPECT_TRUE(Control<TSRSpeedButton>(page, "btnCTAGPOutputLog")->Checked());
  // Both buttons are down, so their clicks ask for off. Trigger index 7 is function 8 and asks for
  // on, and the frames follow the click order.
  Control<TSRSpeedButton>(page, "btnDTXMode")->Click();
  Control<TSRSpeedButton>(page, "btnCTAGPOutputLog")->Click();
  btnSoftTriggerOut(*page, 7)->Click();
  EXPECT_EQ(Sent(), (Frames{"soft 9=0", "soft 10=0", "soft 8=1"}));
  // These reports name functions outside the ten outputs the page asks for; no frame is sent in
  // response, as checked below.
  ShowSoft(MPU_OP_SOFTFUNC_OUT_STATUS, 11, true);
  ShowSoft(MPU_OP_SOFTFUNC_OUT_STATUS, 0, true);

  // Inputs: the trigger LEDs and ON AIR, which also reaches the IPC hook.
  bool onAir = false;
  QObject receiver;  // ends the connection before `onAir` goes
  QObject::connect(page, &TGpioPage::OnAirStatusChanged, &receiver, [&](bool active) { onAir = active; });
  // Input 5 lights LED index 4 and input 11 lights ON AIR and raises the signal. Input 9 lights
  // none of the eight trigger LEDs, which the loop checks.
  ShowSoft(MPU_OP_SOFTFUNC_IN_STATUS, 5, true);
  ShowSoft(MPU_OP_SOFTFUNC_IN_STATUS, 11, true);
  ShowSoft(MPU_OP_SOFTFUNC_IN_STATUS, 9, true);
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(ledAuxGPITriggerIn(*page, static_cast<std::size_t>(t))->Checked(), t == 4) << t;
    EXPECT_EQ(ledAuxGPITriggerIn(*page, static_cast<std::size_t>(t))->ShownCaption(), t == 4 ? "ACTIVE" : "inactive");
  }
  EXPECT_EQ(Control<TSRSpeedButton>(page, "btnDTXMode")->ShownCaption(), "DTX ON");
  EXPECT_TRUE(Control<TSRLED>(page, "ledCTAGPInputOnAir")->Checked());
  EXPECT_TRUE(onAir);
  EXPECT_TRUE(Sent().empty());

  // The connection opening again switches the inputs off.
  form->UpdateControlStates();
  EXPECT_FALSE(ledAuxGPITriggerIn(*page, 4)->Checked());
  EXPECT_FALSE(Control<TSRLED>(page, "ledCTAGPInputOnAir")->Checked());
}

TEST_F(GpioPage, AClientsHoldOfDtxOrLiveLogLocksTheButton) {
  Open(gspSoftTriggers);
  // A non-zero tag means a client holds the function: the button shows down, and clicks on it send
  // nothing.
  page->SetDTXModeTag(2);
  page->SetLiveLogTag(1);
  EXPECT_TRUE(Control<TSRSpeedButton>(page, "btnDTXMode")->Checked());
  EXPECT_TRUE(Control<TSRSpeedButton>(page, "btnCTAGPOutputLog")->Checked());
  Control<TSRSpeedButton>(page, "btnDTXMode")->Click();
  Control<TSRSpeedButton>(page, "btnCTAGPOutputLog")->Click();
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(Control<TSRSpeedButton>(page, "btnDTXMode")->Checked());

  // Tag 0 releases DTX: the button comes up and a click asks for on again. The live log is still
  // held by tag 1.
  page->SetDTXModeTag(0);
  EXPECT_FALSE(Control<TSRSpeedButton>(page, "btnDTXMode")->Checked());
  Control<TSRSpeedButton>(page, "btnDTXMode")->Click();
  EXPECT_EQ(Sent(), Frames{"soft 9=1"});
  Control<TSRSpeedButton>(page, "btnCTAGPOutputLog")->Click();  // still held
  EXPECT_TRUE(Sent().empty());
}

TEST_F(GpioPage, DtxAsksFirstWhileOnAirActionsAreProtected) {
  Open(gspSoftTriggers);
  // With protection on, DTX asks first. The default answer is No, so nothing is sent.
  form->SetProtectOnAirActions(true);
  Control<TSRSpeedButton>(page, "btnDTXMode")->Click();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0], "Switch DTX mode on?");
  EXPECT_TRUE(Sent().empty());
  answerYes = true;
  Control<TSRSpeedButton>(page, "btnDTXMode")->Click();
  // No status report follows, so the button stays up, and the later click with protection off
  // again asks for on ("soft 9=1").
  EXPECT_EQ(Sent(), Frames{"soft 9=1"});
  // The live log and the triggers are not on-air actions: no question.
  Control<TSRSpeedButton>(page, "btnCTAGPOutputLog")->Click();
  btnSoftTriggerOut(*page, 0)->Click();
  EXPECT_EQ(questions.size(), 2u);
  EXPECT_EQ(Sent(), (Frames{"soft 10=1", "soft 1=1"}));
  form->SetProtectOnAirActions(false);
  answerYes = false;
  Control<TSRSpeedButton>(page, "btnDTXMode")->Click();
  EXPECT_EQ(questions.size(), 2u);
  EXPECT_EQ(Sent(), Frames{"soft 9=1"});
}

TEST_F(GpioPage, EverySubPageFitsThePageArea) {
  form->PageControl()->setCurrentIndex(TMainForm::pgGPIO);
  // Every sub-page, soft triggers included, must fit its minimum size into 1240 x 600.
  for (int sub = 0; sub < kGpioSubPageCount; ++sub) {
    Control<QTabWidget>(page, "pcGPIOCircuits")->setCurrentIndex(sub);
    const QSize need = page->minimumSizeHint();
    SCOPED_TRACE(Control<QTabWidget>(page, "pcGPIOCircuits")->tabText(sub).toStdString());
    EXPECT_LE(need.width(), 1240);
    EXPECT_LE(need.height(), 600);
  }
  // With a page area of 1240 x 600 every group shows whole and its lists
  // show their texts.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  // Adds the window's frame around the page to the target area, so that the page itself ends up
  // 1240 x 600. The resize is applied later, hence the wait below.
  form->resize(form->size() - page->size() + QSize(1240, 600));
  Control<QTabWidget>(page, "pcGPIOCircuits")->setCurrentIndex(gspProg);
  ASSERT_TRUE(test::WaitFor([&] { return page->size() == QSize(1240, 600); }))
      << page->width() << "x" << page->height();
  // In global coordinates each PROG group must lie inside the page, and both of its lists must be
  // at least as wide as their size hint so their texts are not cut.
  const QRect area(page->mapToGlobal(QPoint(0, 0)), page->size());
  for (int slot = 0; slot < G::kGroupSlotCount; ++slot) {
    const TCircuitGroupControls& g = Group(gspProg, static_cast<G::GroupSlot>(slot));
    EXPECT_TRUE(area.contains(QRect(g.Box->mapToGlobal(QPoint(0, 0)), g.Box->size())));
    EXPECT_GE(g.Function->width(), g.Function->sizeHint().width());
    EXPECT_GE(g.Assign->width(), g.Assign->sizeHint().width());
  }
}

// Against every named unit: a circuit configured on the page is kept by
// the unit, reported back and shown again when the port is asked for anew.
class GpioPageOnSimulatedUnit : public ::testing::TestWithParam<std::string> {};

TEST_P(GpioPageOnSimulatedUnit, AConfiguredCircuitIsReportedBackAndShown) {
  auto unit = std::make_shared<sim::SimulatedMpu>(test::TestUnit(GetParam(), false));
  test::TToolWindow form(std::make_shared<usb::SimulatedDriver>(unit), test::UniqueIPCServerNames());
  // Error boxes are silenced here rather than recorded, since this fixture does not collect them.
  form->ShowErrorBox = [](const QString&, const QString&) {};
  form->show();
  ASSERT_TRUE(form->MPU().Connect());
  ASSERT_TRUE(test::WaitFor([&] { return form->MPU().ConnectionStatus() == csOpened; }));
  TGpioPage* page = form->PageOf<TGpioPage>();
  form->PageControl()->setCurrentIndex(TMainForm::pgGPIO);
  Control<QTabWidget>(page, "pcGPIOCircuits")->setCurrentIndex(gspProg);  // PROG1: circuits 28, 29
  const TCircuitGroupControls g = CircuitControls(*page, gspProg, G::gsOutputB);
  // The unit's own configuration of PROG1 output B (its last answer).
  ASSERT_TRUE(test::WaitFor([&] { return g.Function->currentText() == "DTX Tally"; }));

  // Each of these changes sends the whole group, which the simulated unit stores for circuit 29.
  g.Function->setCurrentText("Any Mic Live Tally");
  g.Assign->setCurrentText("USB5");
  g.Momentary->click();
  g.PulseLength->setValue(700);
  g.Repeating->click();

  // Another port's circuits replace what the groups show ...
  PortSelector(*page, gspProg)->setCurrentIndex(1);
  ASSERT_TRUE(test::WaitFor([&] {
    return g.Function->currentText() == "<none>" && !g.Momentary->isChecked() &&
           g.PulseLength->value() == 100;
  }));
  // ... and PROG1 comes back as the unit keeps it.
  PortSelector(*page, gspProg)->setCurrentIndex(0);
  EXPECT_TRUE(test::WaitFor([&] {
    return g.Function->currentText() == "Any Mic Live Tally" && g.Assign->currentText() == "USB5" &&
           g.Momentary->isChecked() && g.PulseLength->value() == 700 && g.Repeating->isChecked();
  }));
  EXPECT_FALSE(g.NormallyClosed->isChecked());

  // A soft trigger goes down when the unit reports it, and the unit's
  // input side follows; ON AIR reaches the hook.
  bool onAir = false;
  QObject receiver;  // ends the connection before `onAir` goes
  QObject::connect(page, &TGpioPage::OnAirStatusChanged, &receiver, [&](bool active) { onAir = active; });
  Control<QTabWidget>(page, "pcGPIOCircuits")->setCurrentIndex(gspSoftTriggers);
  // Trigger index 2 is function 3. Its button goes down only on the unit's report, and the unit's
  // matching input lights LED index 2.
  btnSoftTriggerOut(*page, 2)->Click();
  EXPECT_TRUE(test::WaitFor([&] {
    return btnSoftTriggerOut(*page, 2)->Checked() && ledAuxGPITriggerIn(*page, 2)->Checked();
  }));
  // The on-air function is switched through the host, not through a page button, and the unit's
  // input report reaches the LED and the signal.
  form->Host().SendCommand(cmd::SoftFunction(MPU_SOFTFUNC_CTA_ONAIR, true));
  EXPECT_TRUE(test::WaitFor([&] { return onAir && Control<TSRLED>(page, "ledCTAGPInputOnAir")->Checked(); }));

  // The MPU is deactivated before the window goes out of scope, as FormOnFakeUnit does in its
  // TearDown.
  form->MPU().SetActive(false);
}

MPU_FOR_EVERY_PROFILE(GpioPageOnSimulatedUnit);

}  // namespace
}  // namespace mpu::pages
