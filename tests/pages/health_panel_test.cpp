// The health panel of the System page against the simulated unit: the
// unit's report field by field with its texts and colours, the rail buttons
// that switch the unit's supplies, the disconnected display, and the
// environment and power summaries handed to IPC clients.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "controls/sr_colors.h"
#include "controls/sr_led.h"
#include "controls/sr_speed_button.h"
#include "fixtures/event_loop.h"
#include "fixtures/ipc_names.h"
#include "fixtures/tool_window.h"
#include "fixtures/unit_profiles.h"
#include "pages/system/health_panel.h"
#include "pages/window/main_form.h"
#include "pages/system/system_page.h"
#include "protocol/commands.h"
#include "protocol/opcodes.h"
#include "simulator/simulated_mpu.h"
#include "usb/simulated_driver.h"
#include "pages/control.h"

namespace mpu::pages {
namespace {

using test::WaitFor;

// Pure green and red: the colours that rail buttons and LEDs take for good and failed.
const QColor kGreen(0, 255, 0);
const QColor kRed(255, 0, 0);

// Converts to std::string so gtest can print the text in comparisons and messages.
std::string S(const QString& s) { return s.toStdString(); }

// Blanks doubled, as the delimited text quotes them.
QString Doubled(QString s) { return s.replace(" ", "  "); }

// Each test gets a fresh simulated unit behind a simulated USB driver, a tool window on that
// driver, and a connection opened by clicking Connect. Make returns only after the first report
// has filled the panel.
class HealthPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::SimulatorConfig config;
    config.MeteringInterval = std::chrono::milliseconds(0);
    Make(config);
  }
  void Make(const sim::SimulatorConfig& config) {
    unit = std::make_shared<sim::SimulatedMpu>(config);
    form = test::TToolWindow(std::make_shared<usb::SimulatedDriver>(unit), test::UniqueIPCServerNames());
    // An error box would block the test. Here it turns into a failure carrying the box's text.
    form->ShowErrorBox = [](const QString&, const QString& text) { ADD_FAILURE() << S(text); };
    form->show();
    // The panel belongs to the window, so this pointer is valid only until TearDown resets form.
    panel = form->PageOf<TSystemPage>()->HealthPanel();
    QTest::mouseClick(Control<QPushButton>(form, "btnConnect"), Qt::LeftButton);
    // If either wait fails, the ASSERT stops Make before the test body runs.
    ASSERT_TRUE(WaitFor([&] { return form->MPU().ConnectionStatus() == csOpened; }));
    // The connection asks for a report at once.
    ASSERT_TRUE(WaitFor([&] { return Control<QLabel>(panel, "lblStatusHost12VIn")->text() != "-"; }));
  }
  void TearDown() override {
    // The MPU is made inactive before the window that owns it is destroyed.
    form->MPU().SetActive(false);
    form.reset();
  }

  // A report that keeps the unit's rails untouched and shows everything.
  static TMPUHealthInfo Report() {
    // Voltages are in millivolts and temperatures in tenths of a degree. 12050 shows as "12.050
    // volt" and 385 as "38.5 °C".
    TMPUHealthInfo r;
    r.Host_VDD120 = 12050;
    r.Host_VDD50 = 5010;
    r.Host_VDD33 = 3305;
    r.Host_Temp = 385;
    r.XMOS_VDD10 = 1002;
    r.XMOS_VDD18 = 1801;
    r.XMOS_ModId = 1;
    r.XMOS_RunStatus = 3;
    r.Host_GPIO_Ok = 1;
    r.FCS1_Pwr_Status = 1;
    r.FCS2_Pwr_Status = 0;
    r.AB_Present = 1;
    r.AB_RunStatus = 3;
    // These bits tick all six audio board boxes while the board's run status is 3.
    r.AB_PSUStatus = 0x008D;
    // The second to sixth fields are kind, status bits, rail switches, temperature and humidity.
    // Kind 2 is the internal supply with sensors, reading 41.2 °C and 38.5 %. 0x0F has all four
    // rails switched on, and 0x00FC reports every rail good.
    r.PSU_Info[0] = {0, 2, 0x00FC, 0x0F, 412, 385, 0};
    // Kind 1 is an external supply without sensors, so its zero readings never appear.
    r.PSU_Info[1] = {0, 1, 0x00FC, 0x0F, 0, 0, 0};
    return r;
  }

  // Buttons come in the order +24V in, +12V, -12V, +3V3. Any supply index above 1 gives the third
  // supply's buttons.
  std::array<TSRSpeedButton*, 4> Rails(int supply) const {
    switch (supply) {
      case 0: return {Control<TSRSpeedButton>(panel, "btnStatusPSU1_24VIn"), Control<TSRSpeedButton>(panel, "btnStatusPSU1_12V"), Control<TSRSpeedButton>(panel, "btnStatusPSU1_12VNEG"),
                      Control<TSRSpeedButton>(panel, "btnStatusPSU1_3V3")};
      case 1: return {Control<TSRSpeedButton>(panel, "btnStatusPSU2_24VIn"), Control<TSRSpeedButton>(panel, "btnStatusPSU2_12V"), Control<TSRSpeedButton>(panel, "btnStatusPSU2_12VNEG"),
                      Control<TSRSpeedButton>(panel, "btnStatusPSU2_3V3")};
      default: return {Control<TSRSpeedButton>(panel, "btnStatusPSU3_24VIn"), Control<TSRSpeedButton>(panel, "btnStatusPSU3_12V"), Control<TSRSpeedButton>(panel, "btnStatusPSU3_12VNEG"),
                       Control<TSRSpeedButton>(panel, "btnStatusPSU3_3V3")};
    }
  }
  std::array<TSRLED*, 2> Leds(int supply) const {
    switch (supply) {
      case 0: return {Control<TSRLED>(panel, "ledStatusPSU1_24V"), Control<TSRLED>(panel, "ledStatusPSU1_48V")};
      case 1: return {Control<TSRLED>(panel, "ledStatusPSU2_24V"), Control<TSRLED>(panel, "ledStatusPSU2_48V")};
      default: return {Control<TSRLED>(panel, "ledStatusPSU3_24V"), Control<TSRLED>(panel, "ledStatusPSU3_48V")};
    }
  }
  // The supply must be 0, 1 or 2, since it indexes a three-element array.
  QCheckBox* Present(int supply) const {
    return std::array{Control<QCheckBox>(panel, "chkStatusPSU1Present"), Control<QCheckBox>(panel, "chkStatusPSU2Present"),
                      Control<QCheckBox>(panel, "chkStatusPSU3Present")}[static_cast<std::size_t>(supply)];
  }
  // Order is +12V, -12V, +6V5, +5V, LK5, LK6, matching the ticked arrays of the audio cases.
  std::array<QCheckBox*, 6> AudioBoxes() const {
    return {Control<QCheckBox>(panel, "chkStatusAudio_12VIn"), Control<QCheckBox>(panel, "chkStatusAudio_12VNegIn"), Control<QCheckBox>(panel, "chkStatusAudio_6V5"),
            Control<QCheckBox>(panel, "chkStatusAudio_5V"),    Control<QCheckBox>(panel, "chkStatusAudio_LK5"),      Control<QCheckBox>(panel, "chkStatusAudio_LK6")};
  }
  // Index n is the box for bit n of Host_TestFailures: the front panel at bit 0, NV-RAM at bit 8.
  QList<QCheckBox*> SelfTests() const {
    return {Control<QCheckBox>(panel, "chkStatusHostTestFrontPanel"),   Control<QCheckBox>(panel, "chkStatusHostTestGPIO1"),
            Control<QCheckBox>(panel, "chkStatusHostTestGPIO2"),        Control<QCheckBox>(panel, "chkStatusHostTestGPIO3"),
            Control<QCheckBox>(panel, "chkStatusHostTestUSBHub"),       Control<QCheckBox>(panel, "chkStatusHostTestSensor"),
            Control<QCheckBox>(panel, "chkStatusHostTestEUI48Address"), Control<QCheckBox>(panel, "chkStatusHostTestEUI64Address"),
            Control<QCheckBox>(panel, "chkStatusHostTestNVRam"),        Control<QCheckBox>(panel, "chkStatusHostTestNORFlash"),
            Control<QCheckBox>(panel, "chkStatusHostTestNANDFlash"),    Control<QCheckBox>(panel, "chkStatusHostTestSDCard"),
            Control<QCheckBox>(panel, "chkStatusHostTestDRAMAddress"),  Control<QCheckBox>(panel, "chkStatusHostTestDRAMWalk0"),
            Control<QCheckBox>(panel, "chkStatusHostTestDRAMWalk1"),    Control<QCheckBox>(panel, "chkStatusHostTestDRAMPattern")};
  }
  // The host board labels, all of which read "-" while no unit is connected.
  QList<QLabel*> HostLabels() const {
    return {Control<QLabel>(panel, "lblStatusHost12VIn"),     Control<QLabel>(panel, "lblStatusHost5VSupply"),   Control<QLabel>(panel, "lblStatusHost3V3Supply"),
            Control<QLabel>(panel, "lblStatusHostTemperature"), Control<QLabel>(panel, "lblStatusHostGPIOSupply"), Control<QLabel>(panel, "lblStatusConsole1Supply"),
            Control<QLabel>(panel, "lblStatusConsole2Supply"),  Control<QLabel>(panel, "lblStatusXMOS1V8Supply"),  Control<QLabel>(panel, "lblStatusXMOS1VSupply"),
            Control<QLabel>(panel, "lblStatusXMOSStatus")};
  }

  // Asks the unit for a report and waits until `shown` holds.
  bool Refresh(const std::function<bool()>& shown) {
    // The click asks the unit for a new report. WaitFor then reports whether shown came true.
    QTest::mouseClick(Control<QPushButton>(panel, "btnHealthStatusRefresh"), Qt::LeftButton);
    return WaitFor(shown);
  }

  // Shared with the driver, so tests can read the unit's own state, such as its rail switches.
  std::shared_ptr<sim::SimulatedMpu> unit;
  test::TToolWindow form;
  THealthPanel* panel = nullptr;
};

// The unit's own report and rails, on every named unit.
class HealthPanelOnProfile : public HealthPanel, public ::testing::WithParamInterface<std::string> {
 protected:
  // Builds the unit from the named profile instead of the default config.
  void SetUp() override { Make(test::TestUnit(GetParam(), false)); }
};

TEST_P(HealthPanelOnProfile, ShowsTheSimulatedUnitsReport) {
  // The report the window last received. The simulated readings change between reports, so the
  // labels are compared with this report rather than fixed numbers.
  const TMPUHealthInfo& r = form->MPU().HealthInfo();
  const auto volt = [](int mv) { return QString::asprintf("%.3f volt", mv / 1000.0); };
  const auto celsius = [](int tenths) { return QString::asprintf("%.1f", tenths / 10.0) + " \u00B0C"; };

  EXPECT_EQ(Control<QTabWidget>(panel, "pcMPUHealth")->count(), 4);
  EXPECT_EQ(Control<QTabWidget>(panel, "pcMPUHealth")->tabText(0), "POWER MODULES");
  // The fourth tab's caption starts with a blank.
  EXPECT_EQ(Control<QTabWidget>(panel, "pcMPUHealth")->tabText(3), " SELF TEST");
  EXPECT_TRUE(Control<QPushButton>(panel, "btnHealthStatusRefresh")->isEnabled());
  EXPECT_TRUE(form->findChild<QGroupBox*>("grpDiagnostics")->isEnabled());

  // Host board: the unit's readings drift, so compare with what it sent.
  EXPECT_TRUE(QRegularExpression("^1[12]\\.\\d{3} volt$").match(Control<QLabel>(panel, "lblStatusHost12VIn")->text()).hasMatch())
      << S(Control<QLabel>(panel, "lblStatusHost12VIn")->text());
  EXPECT_EQ(Control<QLabel>(panel, "lblStatusHost12VIn")->text(), volt(r.Host_VDD120));
  EXPECT_EQ(Control<QLabel>(panel, "lblStatusHost5VSupply")->text(), volt(r.Host_VDD50));
  EXPECT_EQ(Control<QLabel>(panel, "lblStatusHost3V3Supply")->text(), volt(r.Host_VDD33));
  EXPECT_EQ(Control<QLabel>(panel, "lblStatusHostTemperature")->text(), celsius(r.Host_Temp));
  EXPECT_EQ(Control<QLabel>(panel, "lblStatusXMOS1V8Supply")->text(), volt(r.XMOS_VDD18));
  EXPECT_EQ(Control<QLabel>(panel, "lblStatusXMOS1VSupply")->text(), volt(r.XMOS_VDD10));
  // This text belongs to run status 4 in the XMOS table of StatusCodesShowTheirTexts.
  EXPECT_EQ(Control<QLabel>(panel, "lblStatusXMOSStatus")->text(), "driver link active");
  // Supply state 1 shows "On" in black.
  for (QLabel* l : {Control<QLabel>(panel, "lblStatusHostGPIOSupply"), Control<QLabel>(panel, "lblStatusConsole1Supply"), Control<QLabel>(panel, "lblStatusConsole2Supply")}) {
    EXPECT_EQ(l->text(), "On") << S(l->objectName());
    EXPECT_EQ(l->palette().color(QPalette::WindowText), QColor(Qt::black)) << S(l->objectName());
  }

  // Audio board running with every rail good and both links fitted.
  EXPECT_EQ(Control<QLabel>(panel, "lblStatusAudioStatus")->text(), "running");
  for (QCheckBox* box : AudioBoxes()) EXPECT_TRUE(box->isChecked()) << S(box->objectName());

  // Every self test passed; the NOR flash box is not shown.
  for (QCheckBox* box : SelfTests()) EXPECT_TRUE(box->isChecked()) << S(box->objectName());
  // The NOR flash box stays ticked by its bit even though it is hidden.
  EXPECT_TRUE(Control<QCheckBox>(panel, "chkStatusHostTestNORFlash")->isHidden());
  EXPECT_EQ(Control<QCheckBox>(panel, "chkStatusHostTestNVRam")->text(), "NV-RAM Storage");

  // Environment state 0 shows GOOD in green.
  for (TSRLED* led : {Control<TSRLED>(panel, "ledSystemTempStatus"), Control<TSRLED>(panel, "ledSystemHumStatus")}) {
    EXPECT_TRUE(led->Checked());
    EXPECT_EQ(led->Caption(), "GOOD");
    EXPECT_EQ(led->LedColor(), kGreen);
  }

  // The internal supply with sensors, one external supply, the third slot empty.
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(Present(n)->isChecked());
    for (TSRSpeedButton* b : Rails(n)) {
      EXPECT_TRUE(b->isEnabled()) << S(b->objectName());
      EXPECT_TRUE(b->Checked()) << S(b->objectName());
      EXPECT_EQ(b->ColorOn(), kGreen) << S(b->objectName());
      EXPECT_EQ(b->Caption(), "on");
      // The button's Tag holds its supply index.
      EXPECT_EQ(b->Tag(), n);
    }
    for (TSRLED* led : Leds(n)) {
      EXPECT_TRUE(led->Checked());
      EXPECT_EQ(led->LedColor(), kGreen);
    }
  }
  // The third slot is absent: its box is clear, its rails are disabled and its LEDs are dark.
  EXPECT_FALSE(Present(2)->isChecked());
  for (TSRSpeedButton* b : Rails(2)) EXPECT_FALSE(b->isEnabled());
  for (TSRLED* led : Leds(2)) EXPECT_FALSE(led->Checked());
  EXPECT_EQ(Control<QLabel>(panel, "lblStatusPSU1_Temperature")->text(), celsius(r.PSU_Info[0].Temperature));
  EXPECT_EQ(Control<QLabel>(panel, "lblStatusPSU1_Humidity")->text(), QString::asprintf("%.1f %%", r.PSU_Info[0].Humidity / 10.0));

  // Called without arguments, Summaries uses the states the unit reported. The hint repeats the
  // two labels with their blanks doubled.
  const THealthSummary s = panel->Summaries();
  EXPECT_EQ(s.EnvironmentStatus, 0u);
  EXPECT_EQ(s.EnvironmentHint, "Temperature:  " + Doubled(Control<QLabel>(panel, "lblStatusPSU1_Temperature")->text()) +
                                   " |   humidity:  " + Doubled(Control<QLabel>(panel, "lblStatusPSU1_Humidity")->text()));
  EXPECT_EQ(s.PowerStatus, 0u);
  // With no power error, the power hint is empty.
  EXPECT_EQ(s.PowerHint, "");
}

TEST_P(HealthPanelOnProfile, RailButtonsSwitchTheUnitsRails) {
  struct Case {
    TSRSpeedButton* button;
    int module, rail;
    // The unit's switch mask for that supply after the click. Bit n is rail n: rail 0 is +3V3, 1
    // is +12V, 2 is -12V and 3 is the +24V input. So switching +12V off takes 0x0F to 0x0D.
    std::uint8_t switchesAfter;
  };
  // Off and on again; the button follows the unit's next report.
  const Case cases[] = {
      {Control<TSRSpeedButton>(panel, "btnStatusPSU2_12V"), 1, 1, 0x0D},    {Control<TSRSpeedButton>(panel, "btnStatusPSU2_12V"), 1, 1, 0x0F},
      {Control<TSRSpeedButton>(panel, "btnStatusPSU1_24VIn"), 0, 3, 0x07},  {Control<TSRSpeedButton>(panel, "btnStatusPSU1_3V3"), 0, 0, 0x06},
      {Control<TSRSpeedButton>(panel, "btnStatusPSU1_12VNEG"), 0, 2, 0x02},
  };
  // Cases run in order, each starting from the state the previous one left. PSU2 goes 0x0D and
  // back to 0x0F, and PSU1 goes 0x07, 0x06, 0x02.
  for (const Case& c : cases) {
    SCOPED_TRACE(S(c.button->objectName()) + (c.button->Checked() ? " off" : " on"));
    const bool wasDown = c.button->Checked();
    QTest::mouseClick(c.button, Qt::LeftButton);
    // Read right after the click, before the unit replies.
    const TMPUCommandMsg& sent = form->ControlMsg();
    EXPECT_EQ(sent.Opcode(), MPU_OP_POWER_CONTROL);
    EXPECT_EQ(sent.PayloadLen(), 3);
    EXPECT_EQ(sent.Payload()[0], c.module);
    EXPECT_EQ(sent.Payload()[1], c.rail);
    // Clicking a down button sends 0 to switch it off. Clicking an up button sends 1.
    EXPECT_EQ(sent.Payload()[2], wasDown ? 0 : 1);
    // The button flips only when the next report shows the new state.
    ASSERT_TRUE(WaitFor([&] { return c.button->Checked() != wasDown; }));
    EXPECT_EQ(unit->Status().RailSwitches[static_cast<std::size_t>(c.module)], c.switchesAfter);
  }
  // With its 24 V input off the internal supply's +24V and +48V fail.
  EXPECT_EQ(Control<TSRLED>(panel, "ledStatusPSU1_24V")->LedColor(), kRed);
  EXPECT_EQ(Control<TSRLED>(panel, "ledStatusPSU1_48V")->LedColor(), kRed);
  EXPECT_EQ(Control<TSRSpeedButton>(panel, "btnStatusPSU1_24VIn")->ColorOn(), kRed);
  // No update guard is left held after the clicks.
  EXPECT_EQ((form->Host().Updating() ? 1u : 0u), 0u);
}

TEST_F(HealthPanel, ARailSaysItsStateAndAsksFirstWhileOnAirActionsAreProtected) {
  TSRSpeedButton* rail = Control<TSRSpeedButton>(panel, "btnStatusPSU2_12V");
  ASSERT_TRUE(rail->Checked());
  EXPECT_EQ(rail->ShownCaption(), "on");
  QStringList questions;
  bool yes = false;
  // Records each question and answers with whatever yes holds at that moment.
  form->AskYesNo = [&](const QString&, const QString& q) {
    questions << q;
    return yes;
  };
  form->SetProtectOnAirActions(true);
  QTest::mouseClick(rail, Qt::LeftButton);
  // The question names the rail and the supply. Supply index 1 is "PSU Ext 1".
  ASSERT_EQ(questions, QStringList{"Switch the +12V rail of PSU Ext 1 off?"});
  // The last command built is still one from before the click, not a power command.
  EXPECT_NE(form->ControlMsg().Opcode(), MPU_OP_POWER_CONTROL) << "No switches nothing";
  EXPECT_TRUE(rail->Checked());

  yes = true;
  QTest::mouseClick(rail, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return !rail->Checked(); }));
  EXPECT_EQ(rail->ShownCaption(), "off");
  EXPECT_EQ(questions.size(), 2);

  // With protection off, the click switches the rail at once and asks nothing.
  form->SetProtectOnAirActions(false);
  QTest::mouseClick(rail, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return rail->Checked(); }));
  EXPECT_EQ(questions.size(), 2) << "no question while protection is off";
}

// A report handed straight to the panel, and a click made under an update guard, must neither of
// them send a command to the unit.
TEST_F(HealthPanel, ShowingAReportOrAGuardedClickSendsNothing) {
  TMPUHealthInfo r = Report();
  r.PSU_Info[0].RailSwitches = 0x00;
  // 0x05 sets bits 0 and 2: +3V3 and -12V are down, while +12V and the +24V input are up.
  r.PSU_Info[1].RailSwitches = 0x05;
  panel->MPUHealthInfo(r);
  EXPECT_EQ((form->Host().Updating() ? 1u : 0u), 0u);
  EXPECT_FALSE(Control<TSRSpeedButton>(panel, "btnStatusPSU1_24VIn")->Checked());
  EXPECT_TRUE(Control<TSRSpeedButton>(panel, "btnStatusPSU2_3V3")->Checked());

  {
    // While the guard is held, the click neither toggles the button nor sends a command. The
    // braces release the guard.
    TUpdateGuard guard(form->Host());
    QTest::mouseClick(Control<TSRSpeedButton>(panel, "btnStatusPSU2_12V"), Qt::LeftButton);
  }
  EXPECT_FALSE(Control<TSRSpeedButton>(panel, "btnStatusPSU2_12V")->Checked());
  // The unit handles frames in order: a rail command sent above would have
  // been applied before this report.
  ASSERT_TRUE(Refresh([&] { return Control<TSRSpeedButton>(panel, "btnStatusPSU2_12V")->Checked(); }));
  // The unit never changed: both supplies still have all four rails on. The fresh report also
  // brings PSU1's 24 V input back down.
  const auto switches = unit->Status().RailSwitches;
  EXPECT_EQ(switches[0], 0x0F);
  EXPECT_EQ(switches[1], 0x0F);
  EXPECT_TRUE(Control<TSRSpeedButton>(panel, "btnStatusPSU1_24VIn")->Checked());
}

TEST_F(HealthPanel, DisconnectedShowsNothingOfTheUnit) {
  QTest::mouseClick(Control<QPushButton>(form, "btnDisconnect"), Qt::LeftButton);
  // Disconnect completes within the click, so no wait is needed.
  ASSERT_EQ(form->MPU().ConnectionStatus(), csClosed);
  // A late report changes nothing while the connection is not open.
  panel->MPUHealthInfo(Report());

  EXPECT_FALSE(Control<QPushButton>(panel, "btnHealthStatusRefresh")->isEnabled());
  EXPECT_FALSE(form->findChild<QGroupBox*>("grpDiagnostics")->isEnabled());
  for (QLabel* l : HostLabels()) EXPECT_EQ(l->text(), "-") << S(l->objectName());
  EXPECT_EQ(Control<QLabel>(panel, "lblStatusPSU1_Temperature")->text(), "-");
  EXPECT_EQ(Control<QLabel>(panel, "lblStatusPSU1_Humidity")->text(), "-");
  // The audio board reads "not present" rather than "-".
  EXPECT_EQ(Control<QLabel>(panel, "lblStatusAudioStatus")->text(), "not present");
  for (QCheckBox* box : AudioBoxes()) EXPECT_FALSE(box->isChecked()) << S(box->objectName());
  for (QCheckBox* box : SelfTests()) EXPECT_FALSE(box->isChecked()) << S(box->objectName());
  for (TSRLED* led : {Control<TSRLED>(panel, "ledSystemTempStatus"), Control<TSRLED>(panel, "ledSystemHumStatus")}) EXPECT_FALSE(led->Checked());
  for (int n = 0; n < 3; ++n) {
    EXPECT_FALSE(Present(n)->isChecked());
    for (TSRSpeedButton* b : Rails(n)) EXPECT_FALSE(b->isEnabled());
    for (TSRLED* led : Leds(n)) EXPECT_FALSE(led->Checked());
  }
  EXPECT_EQ(panel->Summaries().PowerHint, "");
}

TEST_F(HealthPanel, SupplyBitsChooseSwitchStatesAndColours) {
  struct Case {
    std::uint8_t switches;
    std::uint16_t status;
    std::array<bool, 4> down;   // +24V in, +12V, -12V, +3V3
    std::array<bool, 4> green;  // their "on" colours
    bool led24, led48;
  };
  // Switch bits follow the rail mask. 0x0A (bits 1 and 3) puts +12V and the +24V input down, and
  // 0xF0 has no low bits, so everything stays up. Status bits choose the colours: 0x0010 greens
  // only the +24V input, 0x0028 (bits 3 and 5) greens only +12V and the 48 V LED, and 0xFF03
  // greens nothing.
  const Case cases[] = {
      {0x0A, 0x0010, {true, true, false, false}, {true, false, false, false}, false, false},
      {0x05, 0x00E4, {false, false, true, true}, {false, false, true, true}, true, true},
      {0x0F, 0x0028, {true, true, true, true}, {false, true, false, false}, false, true},
      {0xF0, 0xFF03, {false, false, false, false}, {false, false, false, false}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "switches " << int(c.switches) << " status " << c.status);
    TMPUHealthInfo r = Report();
    // Only the second supply changes. Kind 1 keeps it present.
    r.PSU_Info[1] = {0, 1, c.status, c.switches, 0, 0, 0};
    panel->MPUHealthInfo(r);
    EXPECT_TRUE(Present(1)->isChecked());
    const auto rails = Rails(1);
    for (std::size_t i = 0; i < rails.size(); ++i) {
      EXPECT_TRUE(rails[i]->isEnabled()) << i;
      EXPECT_EQ(rails[i]->Checked(), c.down[i]) << i;
      EXPECT_EQ(rails[i]->ColorOn(), c.green[i] ? kGreen : kRed) << i;
    }
    // A present supply's LEDs stay lit, whether red or green.
    EXPECT_TRUE(Control<TSRLED>(panel, "ledStatusPSU2_24V")->Checked());
    EXPECT_TRUE(Control<TSRLED>(panel, "ledStatusPSU2_48V")->Checked());
    EXPECT_EQ(Control<TSRLED>(panel, "ledStatusPSU2_24V")->LedColor(), c.led24 ? kGreen : kRed);
    EXPECT_EQ(Control<TSRLED>(panel, "ledStatusPSU2_48V")->LedColor(), c.led48 ? kGreen : kRed);
  }

  // A supply that goes away: cleared, disabled and dark.
  TMPUHealthInfo r = Report();
  // Kind 0 removes the supply.
  r.PSU_Info[1].Kind = 0;
  panel->MPUHealthInfo(r);
  EXPECT_FALSE(Present(1)->isChecked());
  for (TSRSpeedButton* b : Rails(1)) EXPECT_FALSE(b->isEnabled());
  for (TSRLED* led : Leds(1)) EXPECT_FALSE(led->Checked());
}

TEST_F(HealthPanel, InternalSupplySensorsShowOnlyWhenReported) {
  TMPUHealthInfo r = Report();
  // -5 tenths shows as "-0.5 °C", and 1000 tenths of a percent shows as "100.0 %".
  r.PSU_Info[0].Temperature = -5;
  r.PSU_Info[0].Humidity = 1000;
  panel->MPUHealthInfo(r);
  EXPECT_EQ(Control<QLabel>(panel, "lblStatusPSU1_Temperature")->text(), "-0.5 \u00B0C");
  EXPECT_EQ(Control<QLabel>(panel, "lblStatusPSU1_Humidity")->text(), "100.0 %");

  // Present without sensors: the last readings stay.
  r.PSU_Info[0].Kind = 1;
  // Kind 1 has no sensors, so even 999 is not shown.
  r.PSU_Info[0].Temperature = 999;
  panel->MPUHealthInfo(r);
  EXPECT_EQ(Control<QLabel>(panel, "lblStatusPSU1_Temperature")->text(), "-0.5 \u00B0C");
  EXPECT_EQ(Control<QLabel>(panel, "lblStatusPSU1_Humidity")->text(), "100.0 %");

  // Kind 0 replaces both readings with "-".
  r.PSU_Info[0].Kind = 0;
  panel->MPUHealthInfo(r);
  EXPECT_EQ(Control<QLabel>(panel, "lblStatusPSU1_Temperature")->text(), "-");
  EXPECT_EQ(Control<QLabel>(panel, "lblStatusPSU1_Humidity")->text(), "-");
}

TEST_F(HealthPanel, StatusCodesShowTheirTexts) {
  const char* const xmos[] = {"idle/reset",          "booting up",           "bootup timeout",
                              "running",             "driver link active",   "firmware pgoramming",
                              "fw programming finished", "unkown"};
  const char* const board[] = {"idle/reset", "booting up", "bootup timeout", "running", "programming error",
                               "unkown"};
  TMPUHealthInfo r = Report();
  for (std::uint8_t code = 0; code < 8; ++code) {
    // Code 7 is sent as 200, a code past the list, which shows the last XMOS text.
    r.XMOS_RunStatus = code == 7 ? 200 : code;
    // Board codes 5 and up share the last board text.
    r.AB_RunStatus = code < 5 ? code : 5;
    panel->MPUHealthInfo(r);
    EXPECT_EQ(Control<QLabel>(panel, "lblStatusXMOSStatus")->text(), xmos[code]);
    EXPECT_EQ(Control<QLabel>(panel, "lblStatusAudioStatus")->text(), board[std::min<int>(code, 5)]);
  }

  // No USB audio module, no audio board.
  r.XMOS_ModId = 0;
  // Module id 0 blanks both XMOS voltages, and AB_Present 0 marks the board absent. The host
  // readings are unaffected.
  r.AB_Present = 0;
  panel->MPUHealthInfo(r);
  EXPECT_EQ(Control<QLabel>(panel, "lblStatusXMOS1V8Supply")->text(), "-");
  EXPECT_EQ(Control<QLabel>(panel, "lblStatusXMOS1VSupply")->text(), "-");
  EXPECT_EQ(Control<QLabel>(panel, "lblStatusXMOSStatus")->text(), "not present");
  EXPECT_EQ(Control<QLabel>(panel, "lblStatusAudioStatus")->text(), "not present");
  EXPECT_EQ(Control<QLabel>(panel, "lblStatusHost12VIn")->text(), "12.050 volt");
  EXPECT_EQ(Control<QLabel>(panel, "lblStatusHostTemperature")->text(), "38.5 \u00B0C");

  // Supply states: text, text colour, and a red background for a fault.
  struct State {
    std::uint8_t code;
    const char* text;
    QColor color;  // invalid: the label's usual colour
    bool filled;
  };
  // The label's usual colour, read from the panel before any state is applied.
  const QColor normal = panel->palette().color(QPalette::WindowText);
  const State states[] = {{1, "On", Qt::black, false},
                          {2, "Fault", Qt::red, true},
                          {0, "Off", normal, false},
                          {7, "???", normal, false}};
  for (const State& st : states) {
    SCOPED_TRACE(st.text);
    r = Report();
    // All three supply labels get the same code.
    r.Host_GPIO_Ok = r.FCS1_Pwr_Status = r.FCS2_Pwr_Status = st.code;
    panel->MPUHealthInfo(r);
    for (QLabel* l : {Control<QLabel>(panel, "lblStatusHostGPIOSupply"), Control<QLabel>(panel, "lblStatusConsole1Supply"), Control<QLabel>(panel, "lblStatusConsole2Supply")}) {
      EXPECT_EQ(l->text(), st.text) << S(l->objectName());
      EXPECT_EQ(l->palette().color(QPalette::WindowText), st.color) << S(l->objectName());
      EXPECT_EQ(l->autoFillBackground(), st.filled) << S(l->objectName());
      if (st.filled) {
        // Hue 0 is red.
        EXPECT_EQ(l->palette().color(QPalette::Window).hue(), 0);
      }
    }
  }
}

TEST_F(HealthPanel, AudioBoardSuppliesShowOnlyWhileItRuns) {
  struct Case {
    std::uint8_t run;
    std::uint16_t psu;
    std::array<bool, 6> ticked;  // +12V, -12V, +6V5, +5V, LK5, LK6
  };
  // Boxes tick only at run status 3. At status 1 or 4, none tick. 0x0009 (bits 0 and 3) ticks
  // +12V, -12V and both links. 0x008D adds bits 2 and 7, which tick +6V5 and +5V. 0x0030 and
  // 0xFF72 tick nothing.
  const Case cases[] = {
      {3, 0x008D, {true, true, true, true, true, true}},
      {3, 0x0030, {false, false, false, false, false, false}},
      {3, 0x0009, {true, true, false, false, true, true}},
      {3, 0xFF72, {false, false, false, false, false, false}},
      {1, 0x008D, {false, false, false, false, false, false}},
      {4, 0x0000, {false, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "run " << int(c.run) << " psu " << c.psu);
    TMPUHealthInfo r = Report();
    r.AB_RunStatus = c.run;
    r.AB_PSUStatus = c.psu;
    panel->MPUHealthInfo(r);
    const auto boxes = AudioBoxes();
    for (std::size_t i = 0; i < boxes.size(); ++i) EXPECT_EQ(boxes[i]->isChecked(), c.ticked[i]) << S(boxes[i]->objectName());
  }
}

TEST_F(HealthPanel, SelfTestBoxesTickTheTestsThatPassed) {
  const QList<QCheckBox*> boxes = SelfTests();
  // A set bit marks a failed test. 0x00000100 unticks only NV-RAM. 0xFFFF0000 sets only bits
  // beyond the sixteen boxes, so every box stays ticked.
  for (std::uint32_t failures : {0x00000100u, 0x0000FFFFu, 0xFFFF0000u, 0x00008001u}) {
    SCOPED_TRACE(failures);
    TMPUHealthInfo r = Report();
    r.Host_TestFailures = failures;
    panel->MPUHealthInfo(r);
    for (int bit = 0; bit < boxes.size(); ++bit)
      EXPECT_EQ(boxes[bit]->isChecked(), ((failures >> bit) & 1u) == 0) << S(boxes[bit]->objectName());
  }
}

TEST_F(HealthPanel, SummaryLedsShowTheEnvironmentStates) {
  // One entry per state code 0 to 3, then the text for an unknown code. Colours are in ColorToBgr
  // form.
  const std::pair<const char*, std::uint32_t> expected[] = {
      {"GOOD", 0x00FF00}, {"ELEVATED", 0x00FFFF}, {"WARNING", 0x409FFF}, {"CRITICAL", 0x0000FF}, {"???", 0xFF0000}};
  for (std::uint8_t code = 0; code < 5; ++code) {
    SCOPED_TRACE(int(code));
    TMPUHealthInfo r = Report();
    r.TemperatureStatus = code;
    r.HumidityStatus = static_cast<std::uint8_t>(code == 4 ? 255 : 3 - code);
    panel->MPUHealthInfo(r);
    const auto& [tempText, tempColor] = expected[code];
    const auto& [humText, humColor] = expected[code == 4 ? 4 : 3 - code];
    EXPECT_TRUE(Control<TSRLED>(panel, "ledSystemTempStatus")->Checked());
    EXPECT_EQ(Control<TSRLED>(panel, "ledSystemTempStatus")->Caption(), tempText);
    EXPECT_EQ(ColorToBgr(Control<TSRLED>(panel, "ledSystemTempStatus")->LedColor()), tempColor);
    EXPECT_TRUE(Control<TSRLED>(panel, "ledSystemHumStatus")->Checked());
    EXPECT_EQ(Control<TSRLED>(panel, "ledSystemHumStatus")->Caption(), humText);
    EXPECT_EQ(ColorToBgr(Control<TSRLED>(panel, "ledSystemHumStatus")->LedColor()), humColor);
  }
}

TEST_F(HealthPanel, EnvironmentSummaryFromTheStates) {
  // The readings come from the internal supply, 412 and 385 tenths.
  panel->MPUHealthInfo(Report());  // 41.2 °C, 38.5 %
  const QString t = "41.2  \u00B0C";
  const QString h = "38.5  %";
  struct Case {
    std::uint8_t temperature, humidity;
    std::uint32_t status;
    QString hint;
  };
  // Status is 1 for a high state (2) and 3 for a critical one (3); the higher of the two wins, so
  // {3, 2} gives 3. A critical humidity replaces its reading with the shut-down text. A state
  // above 3 drops its half of the hint, and with both dropped the hint is empty.
  const Case cases[] = {
      {0, 0, 0, "Temperature:  " + t + " |   humidity:  " + h},
      {1, 1, 0, "Temperature:  " + t + " |   humidity:  " + h},
      {2, 0, 1, "High  mixer  temperture:  " + t + " |   humidity:  " + h},
      {3, 1, 3, "Mixer  overheating:  " + t + " |   humidity:  " + h},
      {0, 2, 1, "Temperature:  " + t + " |   High  mixer  humidity:  " + h},
      {2, 2, 1, "High  mixer  temperture:  " + t + " |   High  mixer  humidity:  " + h},
      {3, 2, 3, "Mixer  overheating:  " + t + " |   High  mixer  humidity:  " + h},
      {1, 3, 3, "Temperature:  " + t + " |   Mixer  humidiy  too  high!  -  shut  down  system"},
      {4, 0, 0, "humidity:  " + h},
      {4, 2, 1, "High  mixer  humidity:  " + h},
      {0, 9, 0, "Temperature:  " + t},
      {9, 9, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.temperature) << "/" << int(c.humidity));
    const THealthSummary s = panel->Summaries(c.temperature, c.humidity);
    EXPECT_EQ(s.EnvironmentStatus, c.status);
    EXPECT_EQ(S(s.EnvironmentHint), S(c.hint));
  }
}

TEST_F(HealthPanel, EnvironmentSummaryUsesTheUnitsStates) {
  // Thresholds far below the unit's readings: critical temperature, high humidity.
  form->Host().SendCommand(cmd::MixerSettings(-48, -48, 5, 3, -12, 0, 10, 20, 30, 33, 0, 0));
  // Waits until a report carrying the new states arrives.
  ASSERT_TRUE(Refresh([&] { return Control<TSRLED>(panel, "ledSystemTempStatus")->Caption() == "CRITICAL"; }));
  EXPECT_EQ(Control<TSRLED>(panel, "ledSystemHumStatus")->Caption(), "WARNING");
  const THealthSummary s = panel->Summaries();
  EXPECT_EQ(s.EnvironmentStatus, 3u);
  EXPECT_EQ(S(s.EnvironmentHint), S("Mixer  overheating:  " + Doubled(Control<QLabel>(panel, "lblStatusPSU1_Temperature")->text()) +
                                    " |   High  mixer  humidity:  " +
                                    Doubled(Control<QLabel>(panel, "lblStatusPSU1_Humidity")->text())));
}

TEST_F(HealthPanel, PowerSummaryNamesTheFailedRails) {
  struct Supply {
    std::uint8_t kind, switches;
    std::uint16_t status;
  };
  struct Case {
    const char* what;
    Supply psu1, psu2, psu3;
    std::uint32_t status;
    QString hint;
  };
  // Kind 1 (present), all four rails on, every status bit good.
  const Supply good{1, 0x0F, 0x00FC};
  // A missing main input (no 0x0010) reports only "main +24V" for that supply. With the input
  // good, each missing rail bit is named, but only for rails switched on; +48V has no switch and
  // is always checked. An input switched off, an absent supply and the third supply are not
  // examined. Any error gives status 2. 0x00BC lacks only bit 6, the -12V rail.
  const Case cases[] = {
      {"all good", good, good, good, 0, ""},
      {"main input failed hides the rest", {1, 0x0F, 0x0000}, good, good, 2, "PSU1  main  +24V  Error"},
      {"every rail behind a good input", {1, 0x0F, 0x0010}, good, good, 2,
       "PSU1  +12V  Error   |   PSU1  -12V  Error   |   PSU1  +3v3  Error   |   PSU1  +48V  Error"},
      {"rails switched off are not errors", {1, 0x08, 0x0010}, good, good, 2, "PSU1  +48V  Error"},
      {"input switched off: not examined", {1, 0x07, 0x0000}, good, good, 0, ""},
      {"absent: not examined", {0, 0x0F, 0x0000}, good, good, 0, ""},
      {"second supply", good, {2, 0x0F, 0x00BC}, good, 2, "PSU2  -12V  Error"},
      {"both supplies", {1, 0x0F, 0x0000}, {1, 0x0F, 0x0010}, good, 2,
       "PSU1  main  +24V  Error   |   PSU2  +12V  Error   |   PSU2  -12V  Error   |   PSU2  +3v3  Error   |"
       "   PSU2  +48V  Error"},
      {"third supply is not examined", good, good, {1, 0x0F, 0x0000}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TMPUHealthInfo r = Report();
    const Supply* supplies[] = {&c.psu1, &c.psu2, &c.psu3};
    for (std::size_t i = 0; i < 3; ++i)
      r.PSU_Info[i] = {0, supplies[i]->kind, supplies[i]->status, supplies[i]->switches, 300, 400, 0};
    panel->MPUHealthInfo(r);
    const THealthSummary s = panel->Summaries(0, 0);
    EXPECT_EQ(s.PowerStatus, c.status);
    EXPECT_EQ(S(s.PowerHint), S(c.hint));
  }
}

TEST(HealthHintText, QuotesJoinsTrimsAndCuts) {
  struct Case {
    QStringList items;
    QString text;
  };
  // Items are joined with '|' and their blanks are doubled. An item that holds '|' or a tab, or
  // has blanks at both ends like " one ", gets one more blank before the separator. The result
  // then loses its leading blanks, so " one " becomes "one   |two".
  const Case cases[] = {
      {{}, ""},
      {{""}, ""},
      {{"a", "b"}, "a|b"},
      {{"a b"}, "a  b"},
      {{"x|y", "z"}, "x|y |z"},
      {{"a\tb", "c"}, "a\tb |c"},
      {{"", "c"}, "|c"},
      {{" one ", "two"}, "one   |two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(S(c.items.join(',')));
    EXPECT_EQ(S(HealthHintText(c.items)), S(c.text));
  }

  // The default limit is 256 characters. A second argument sets a different limit.
  EXPECT_EQ(HealthHintText({QString(300, 'x')}).size(), 256);
  EXPECT_EQ(HealthHintText({QString(300, 'x')}, 10), QString(10, 'x'));
  // A character outside the basic plane is never cut in half.
  const QString clef = QString::fromUcs4(U"\U0001D11E");
  // 255 + 2 = 257 units. Cutting at 256 would split the pair, so the whole character is dropped
  // and 255 units remain.
  const QString cut = HealthHintText({QString(255, 'x') + clef});
  EXPECT_EQ(cut, QString(255, 'x'));
}

// Instantiates HealthPanelOnProfile through MPU_FOR_EVERY_PROFILE, giving each test one run per
// unit profile.
MPU_FOR_EVERY_PROFILE(HealthPanelOnProfile);

}  // namespace
}  // namespace mpu::pages
