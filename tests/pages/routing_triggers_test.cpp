// The routing triggers dialog: its properties (actions in and out, routing
// masks with the master's own bit and bits 12..15, Modified per showing,
// the caption), and the "Triggers..." flow of the Input Sources page on a
// recording fake unit: OK sends one frame per changed master, Cancel
// nothing, and the dialog never writes one source's triggers to another.
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include "pages/system/consoles_dialog.h"
#include "pages/input_sources/routing_triggers_dialog.h"
#include "pages/input_sources_fixture.h"
#include "pages/family_controls.h"

namespace mpu::pages {
namespace {

using Dialog = TRoutingTriggersDialog;

constexpr bool kOn = true;
constexpr bool kOff = false;

TMPUInSourceRoutingTriggerMessage Trigger(std::uint16_t S, std::uint8_t master, std::uint8_t offAction,
                                          std::uint16_t offRouting, std::uint8_t onAction, std::uint16_t onRouting) {
  TMPUInSourceRoutingTriggerMessage r;
  r.InSourceID = S;
  r.MasterId = master;
  r.TriggerActionOff = offAction;
  r.RoutingOff = offRouting;
  r.TriggerActionOn = onAction;
  r.RoutingOn = onRouting;
  return r;
}

// The user picks an action with the keyboard.
void PickAction(Dialog& d, int master, bool on, int action) {
  QComboBox* box = d.cmbTrigger[static_cast<std::size_t>(master)][on ? 1 : 0];
  while (box->currentIndex() < action) QTest::keyClick(box, Qt::Key_Down);
  while (box->currentIndex() > action) QTest::keyClick(box, Qt::Key_Up);
}

QCheckBox* Box(Dialog& d, int master, bool on, int bus) {
  return d.chkBus[static_cast<std::size_t>(master)][on ? 1 : 0][static_cast<std::size_t>(bus)];
}

// Shows the three masters of source S as the unit reports them.
void Fill(Dialog& d, std::uint16_t S) {
  for (std::uint8_t m = 0; m < 3; ++m) d.ShowTriggerRecord(S, Trigger(S, m, 0, 0, 0, 0));
}

// ---------------------------------------------------------------------------
// The dialog alone

TEST(RoutingTriggersDialog, ControlsAndStartState) {
  Dialog d;
  EXPECT_EQ(d.windowTitle(), "Bus Routing Triggers - ");
  EXPECT_TRUE(d.isModal());
  const char* masters[] = {"PGM1", "PGM2", "REC"};
  const char* buses[] = {"PGM1", "PGM2", "REC", "AUX", "CFA", "CFB", "CF1", "CF2", "CF3", "CF4", "CF5", "CF6"};
  for (int m = 0; m < 3; ++m)
    for (bool on : {kOff, kOn}) {
      const QString state = on ? "On" : "Off";
      QComboBox* action = d.findChild<QComboBox*>(QStringLiteral("cmbTrigger%1%2").arg(state, masters[m]));
      ASSERT_NE(action, nullptr) << masters[m];
      EXPECT_EQ(action->currentText(), "<none>");
      EXPECT_EQ(action->count(), 3);
      EXPECT_EQ(action->itemText(1), "Follow");
      EXPECT_EQ(action->itemText(2), "Preset");
      for (int b = 0; b < 12; ++b) {
        auto* box = d.findChild<QCheckBox*>(QStringLiteral("chk%1%2%3").arg(masters[m], state, buses[b]));
        ASSERT_NE(box, nullptr) << masters[m] << state.toStdString() << buses[b];
        EXPECT_EQ(box->property("Tag").toInt(), b);
        EXPECT_FALSE(box->isEnabledTo(Control<QWidget>(d, "pnlTriggers")));
        // The own box: checked in ON, unchecked in OFF.
        EXPECT_EQ(box->isChecked(), b == m && on);
      }
    }
  EXPECT_FALSE(Control<QPushButton>(d, "btnOk")->isEnabled());
  EXPECT_EQ(Control<QPushButton>(d, "BitBtn2")->text(), "Cancel");
}

TEST(RoutingTriggersDialog, TriggerAndRoutingPropertiesInAndOut) {
  Dialog d;
  struct TriggerCase {
    int Master;
    bool On;
    int Written, Read;
    const char* Shown;
  };
  const TriggerCase triggers[] = {
      {1, kOn, 2, 2, "Preset"}, {2, kOff, 1, 1, "Follow"}, {0, kOn, 7, 0, "<none>"}, {0, kOff, -1, 0, "<none>"},
  };
  for (const TriggerCase& c : triggers) {
    SCOPED_TRACE(std::to_string(c.Master) + (c.On ? " on " : " off ") + std::to_string(c.Written));
    d.SetTrigger(c.Master, c.On, c.Written);
    EXPECT_EQ(d.Trigger(c.Master, c.On), c.Read);
    EXPECT_EQ(d.cmbTrigger[static_cast<std::size_t>(c.Master)][c.On]->currentText(), c.Shown);
    // The eleven boxes other than the own one follow the action.
    for (int b = 0; b < 12; ++b)
      EXPECT_EQ(Box(d, c.Master, c.On, b)->isEnabledTo(Control<QWidget>(d, "pnlTriggers")), c.Read > 0 && b != c.Master) << b;
  }

  struct RoutingCase {
    int Master;
    bool On;
    std::uint16_t Written, Read;
  };
  // Untouched: the REC ON group reads its own bit only.
  EXPECT_EQ(d.Routing(2, kOn), 0x0004);
  EXPECT_EQ(d.Routing(2, kOff), 0x0000);
  const RoutingCase routings[] = {
      {0, kOff, 0x0FFF, 0x0FFE},  // the own bit stays clear in OFF
      {1, kOn, 0xFFFF, 0x0FFF},   // bits 12..15 are ignored, the own bit is always set in ON
      {1, kOn, 0x0000, 0x0002},
      {2, kOff, 0xF801, 0x0801},
      {2, kOn, 0x0040, 0x0044},
  };
  for (const RoutingCase& c : routings) {
    d.SetRouting(c.Master, c.On, c.Written);
    EXPECT_EQ(d.Routing(c.Master, c.On), c.Read) << c.Master << " " << c.On << " " << c.Written;
  }
  // "<none>" disables the boxes but keeps their checks.
  d.SetTrigger(2, kOff, 0);
  EXPECT_EQ(d.Routing(2, kOff), 0x0801);
  EXPECT_FALSE(Box(d, 2, kOff, 11)->isEnabledTo(Control<QWidget>(d, "pnlTriggers")));

  // A master above 2 reads 0 and writes nothing.
  d.SetTrigger(3, kOn, 2);
  d.SetRouting(3, kOn, 0x0FFF);
  EXPECT_EQ(d.Trigger(3, kOn), 0);
  EXPECT_EQ(d.Routing(3, kOn), 0);
  EXPECT_FALSE(d.Modified(3, kOn));
  EXPECT_EQ(d.Trigger(0, kOn), 0);
  EXPECT_EQ(d.Routing(0, kOn), 0x0001);

  d.SetSourceName("MIC1");
  EXPECT_EQ(d.windowTitle(), "Bus Routing Triggers - [ MIC1 ]");
  // Nothing of this counts as the user's change.
  for (int m = 0; m < 3; ++m) EXPECT_FALSE(d.Modified(m, kOn) || d.Modified(m, kOff));
}

TEST(RoutingTriggersDialog, ModifiedCountsPerShowingAndOkNeedsTheSourcesOwnValues) {
  Dialog d;
  int closedOk = 0, closedCancel = 0;
  auto closed = [&](bool ok) { ++(ok ? closedOk : closedCancel); };
  d.Edit(3, closed);
  ASSERT_TRUE(d.isVisible());
  EXPECT_EQ(d.TargetSource(), 3);
  // Waiting for source 3's values: nothing can be changed.
  EXPECT_FALSE(Control<QWidget>(d, "pnlTriggers")->isEnabled());
  d.ShowTriggerRecord(3, Trigger(3, 0, 0, 0, 0, 0));
  d.ShowTriggerRecord(3, Trigger(3, 1, 0, 0, 0, 0));
  EXPECT_FALSE(Control<QWidget>(d, "pnlTriggers")->isEnabled()) << "REC is not source 3's yet";
  d.ShowTriggerRecord(3, Trigger(3, 2, 1, 0x0010, 2, 0x0020));
  EXPECT_TRUE(Control<QWidget>(d, "pnlTriggers")->isEnabled());
  EXPECT_EQ(d.windowTitle(), "Bus Routing Triggers - [ MIC3 ]");
  EXPECT_EQ(d.Trigger(2, kOff), 1);
  EXPECT_EQ(d.Routing(2, kOn), 0x0024);
  EXPECT_FALSE(Control<QPushButton>(d, "btnOk")->isEnabled());

  // Selecting "Follow" for REC ON marks that group only and enables OK.
  PickAction(d, 2, kOn, 1);
  for (int m = 0; m < 3; ++m)
    for (bool on : {kOff, kOn}) EXPECT_EQ(d.Modified(m, on), m == 2 && on) << m << on;
  EXPECT_TRUE(Control<QPushButton>(d, "btnOk")->isEnabled());
  // A bus box click marks its group.
  PickAction(d, 0, kOff, 2);
  Box(d, 0, kOff, 7)->click();
  EXPECT_TRUE(d.Modified(0, kOff));
  EXPECT_EQ(d.Routing(0, kOff), 0x0080);

  // Cancel: closed once, edits stay on screen, but the next showing starts
  // unmodified with OK disabled.
  Control<QPushButton>(d, "BitBtn2")->click();
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(closedCancel, 1);
  d.Edit(3, closed);
  Fill(d, 3);
  EXPECT_FALSE(Control<QPushButton>(d, "btnOk")->isEnabled());
  for (int m = 0; m < 3; ++m) EXPECT_FALSE(d.Modified(m, kOn) || d.Modified(m, kOff));
  PickAction(d, 1, kOn, 2);
  EXPECT_TRUE(Control<QPushButton>(d, "btnOk")->isEnabled());

  // Another source's values replace one master: not source 3's any more.
  d.ShowTriggerRecord(7, Trigger(7, 1, 0, 0, 0, 0));
  EXPECT_EQ(d.Source(), 0);
  EXPECT_FALSE(d.ShowsTarget());
  EXPECT_FALSE(Control<QPushButton>(d, "btnOk")->isEnabled());
  EXPECT_FALSE(Control<QWidget>(d, "pnlTriggers")->isEnabled());
  EXPECT_EQ(d.windowTitle(), "Bus Routing Triggers - [ MIC7 ]");
  Control<QPushButton>(d, "btnOk")->click();
  EXPECT_TRUE(d.isVisible());
  d.ShowTriggerRecord(3, Trigger(3, 1, 0, 0, 2, 0));
  EXPECT_TRUE(Control<QPushButton>(d, "btnOk")->isEnabled());
  Control<QPushButton>(d, "btnOk")->click();
  EXPECT_EQ(closedOk, 1);
  EXPECT_EQ(d.result(), QDialog::Accepted);
}

// ---------------------------------------------------------------------------
// The "Triggers..." flow of the page

class RoutingTriggers : public InputSources {
 protected:
  void SetUp() override {
    InputSources::SetUp();
    dialog = form->PageOf<TRoutingTriggersDialog>();
    ASSERT_NE(dialog, nullptr);
  }

  // Clicks "Triggers..." on the family's sub-page and answers the request
  // with `record` (the standard parameters, triggers included).
  void OpenTriggers(TInputFamilyPage& sub, const TMPUInsourceStandardParamsMessage& record) {
    btnRoutingTriggers(sub)->click();
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(Summary(NewFrames()), std::vector<std::string>{"32 " + std::to_string(record.SourceID)});
    EXPECT_FALSE(dialog->ShowsTarget());
    ShowReports({TMPUResponseMsg::Make(MPU_OP_INSRC_STANDARD_PARAMS, record)});
    ASSERT_TRUE(dialog->ShowsTarget());
  }

  static TMPUInsourceStandardParamsMessage WithTriggers(InputFamily f) {
    TMPUInsourceStandardParamsMessage r = Standard(f, TestSource(f));
    r.BusTriggers[0] = Trigger(r.SourceID, 0, 1, 0x0010, 0, 0x0001);
    r.BusTriggers[1] = Trigger(r.SourceID, 1, 0, 0x0000, 2, 0x0802);
    r.BusTriggers[2] = Trigger(r.SourceID, 2, 2, 0x0008, 1, 0x0044);
    return r;
  }

  TRoutingTriggersDialog* dialog = nullptr;
};

TEST_F(RoutingTriggers, TheDialogIsCreatedFirstWithTheWindow) {
  EXPECT_EQ(dialog->parent(), form.get());
  EXPECT_FALSE(dialog->isVisible());
  const QObjectList children = form->children();
  EXPECT_LT(children.indexOf(dialog), children.indexOf(static_cast<QObject*>(form->PageOf<TConsolesDialog>())));
}

TEST_F(RoutingTriggers, OkSendsOneFramePerChangedMasterAndCancelNothing) {
  TInputFamilyPage& line = Open(InputFamily::Line);
  EXPECT_EQ(btnRoutingTriggers(line)->objectName(), "btnLineInsourceRoutingTriggers");
  EXPECT_EQ(btnRoutingTriggers(line)->text().remove('&'), "Triggers...");  // with its access key
  OpenTriggers(line, WithTriggers(InputFamily::Line));
  EXPECT_EQ(dialog->windowTitle(), "Bus Routing Triggers - [ LINE3 ]");
  EXPECT_EQ(dialog->Trigger(1, kOn), 2);
  EXPECT_EQ(dialog->Routing(1, kOn), 0x0802);

  // Only the REC ON trigger: one frame, MasterId 2, both groups of REC.
  PickAction(*dialog, 2, kOn, 2);
  Control<QPushButton>(dialog, "btnOk")->click();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(NewFrames(),
            std::vector<Packet>{Frame(MPU_OP_INSRC_ROUTING_TRIGGER, Trigger(23, 2, 2, 0x0008, 2, 0x0044))});

  // Two masters, sent PGM1 first; an OFF box counts like an action.
  OpenTriggers(line, WithTriggers(InputFamily::Line));
  Box(*dialog, 1, kOn, 4)->click();  // PGM2 ON CFA
  Box(*dialog, 0, kOff, 5)->click();  // PGM1 OFF CFB
  Control<QPushButton>(dialog, "btnOk")->click();
  EXPECT_EQ(NewFrames(),
            (std::vector<Packet>{Frame(MPU_OP_INSRC_ROUTING_TRIGGER, Trigger(23, 0, 1, 0x0030, 0, 0x0001)),
                                 Frame(MPU_OP_INSRC_ROUTING_TRIGGER, Trigger(23, 1, 0, 0x0000, 2, 0x0812))}));

  // Cancel, and OK with nothing changed, send nothing.
  OpenTriggers(line, WithTriggers(InputFamily::Line));
  PickAction(*dialog, 0, kOn, 1);
  Control<QPushButton>(dialog, "BitBtn2")->click();
  OpenTriggers(line, WithTriggers(InputFamily::Line));
  dialog->accept();
  EXPECT_TRUE(NewFrames().empty());
}

TEST_F(RoutingTriggers, AReportOfAnotherSourceReachesTheDialogButOkStaysDisabledForIt) {
  TInputFamilyPage& mic = Open(InputFamily::Mic);  // Mic 3
  // With the dialog closed a report of any source fills it...
  ShowReports({TMPUResponseMsg::Make(MPU_OP_INSRC_ROUTING_TRIGGER, Trigger(7, 0, 2, 0x0100, 0, 0))});
  EXPECT_EQ(dialog->windowTitle(), "Bus Routing Triggers - [ MIC7 ]");
  EXPECT_EQ(dialog->Trigger(0, kOff), 2);
  EXPECT_EQ(dialog->Source(), 0);  // PGM2 and REC are not MIC7's
  // ...but not while another main page is active.
  form->PageControl()->setCurrentIndex(TMainForm::pgOutputSources);
  ShowReports({TMPUResponseMsg::Make(MPU_OP_INSRC_ROUTING_TRIGGER, Trigger(8, 0, 1, 0, 0, 0))});
  EXPECT_EQ(dialog->windowTitle(), "Bus Routing Triggers - [ MIC7 ]");
  form->PageControl()->setCurrentIndex(TMainForm::pgInputSources);
  Report(TMPUResponseMsg::Make(MPU_OP_INSRC_STANDARD_PARAMS, Standard(InputFamily::Mic, 3)));
  ASSERT_TRUE(test::WaitFor([&] { return mic.Filled(); }));
  Settle();

  // Opening for Mic 3 waits for Mic 3's answer, then takes a change.
  OpenTriggers(mic, WithTriggers(InputFamily::Mic));
  EXPECT_EQ(dialog->windowTitle(), "Bus Routing Triggers - [ MIC3 ]");
  PickAction(*dialog, 2, kOn, 0);
  ASSERT_TRUE(Control<QPushButton>(dialog, "btnOk")->isEnabled());

  // Mic 7's PGM2 triggers come in: they are shown, OK is off, and the page
  // asks for Mic 3's again.
  ShowReports({TMPUResponseMsg::Make(MPU_OP_INSRC_ROUTING_TRIGGER, Trigger(7, 1, 1, 0x0FFF, 1, 0x0FFF))});
  EXPECT_EQ(dialog->windowTitle(), "Bus Routing Triggers - [ MIC7 ]");
  EXPECT_EQ(dialog->Routing(1, kOff), 0x0FFD);
  EXPECT_FALSE(Control<QPushButton>(dialog, "btnOk")->isEnabled());
  EXPECT_EQ(Summary(NewFrames()), std::vector<std::string>{"32 3"});
  // Accepted anyway (as Enter would): nothing is written to Mic 3.
  dialog->accept();
  EXPECT_TRUE(NewFrames().empty());

  // Once Mic 3's answer is back, OK writes Mic 3's values to Mic 3.
  OpenTriggers(mic, WithTriggers(InputFamily::Mic));
  Box(*dialog, 1, kOn, 3)->click();
  Control<QPushButton>(dialog, "btnOk")->click();
  EXPECT_EQ(NewFrames(), std::vector<Packet>{Frame(MPU_OP_INSRC_ROUTING_TRIGGER, Trigger(3, 1, 0, 0x0000, 2, 0x080A))});
}

TEST_F(RoutingTriggers, TheDialogClosesWithTheConnection) {
  TInputFamilyPage& tbu = Open(InputFamily::TBU);
  OpenTriggers(tbu, WithTriggers(InputFamily::TBU));
  PickAction(*dialog, 0, kOn, 1);
  const std::size_t written = Unit().WrittenCount(0x01);
  form->DisconnectMPU();
  ASSERT_TRUE(test::WaitFor([&] { return form->MPU().ConnectionStatus() == csClosed; }));
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  test::Pump(20);
  EXPECT_EQ(Unit().WrittenCount(0x01), written);
  EXPECT_FALSE(btnRoutingTriggers(tbu)->isEnabled());
}

}  // namespace
}  // namespace mpu::pages
