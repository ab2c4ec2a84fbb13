// The System page on the scripted fake unit: the session, configuration and
// mass-update controls and their events, the console summary and its
// brightness, and the general mixer settings: what a report shows, what a
// change sends, and that nothing is sent before the unit's own settings
// filled the page.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include "pages/firmware/firmware_page.h"
#include "pages/kit/disabled_reason.h"
#include "pages/output_sources/output_sources_page.h"
#include "pages/output_sources/output_video_tally_page.h"
#include "pages/system_fixture.h"
#include "pages/page_controls.h"

namespace mpu::pages {
namespace {

class SystemPage : public SystemOnFakeUnit {
 protected:
  void SetUp() override {
    SystemOnFakeUnit::SetUp();
    // The handshake received on the first connection is kept so Reconnect can answer the new
    // connection with it, which makes the tool see the same unit again.
    handshake = form->MPU().FirmwareInfoMsg();
  }
  TOutputVideoTallyPage* Tally() { return form->PageOf<TOutputSourcesPage>()->VideoTallyPage(); }
  // On the caption, where a user clicks (a radio button stretched across a
  // wide column does not react to clicks right of its text).
  void Click(QAbstractButton* b) {
    // For example, a radio 400 wide whose size hint is 120 wide is clicked at x = 60, on its
    // caption, and a narrow button at its own middle.
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(std::min(b->width(), b->sizeHint().width()) / 2, b->height() / 2));
  }
  // The connection closed and opened again to the same unit.
  void Reconnect() {
    // Each ASSERT in this helper ends only the helper on failure; the calling test continues.
    form->DisconnectMPU();
    ASSERT_TRUE(form->MPU().Connect());
    Report(TMPUResponseMsg::Make(MPU_OP_FIRMWARE_INFO, handshake));
    ASSERT_TRUE(test::WaitFor([&] { return form->MPU().ConnectionStatus() == csOpened; }));
    // Settle drains the frames sent while connecting, so the next Sent() holds only what the test
    // itself causes.
    Settle();
  }

  TMPUFirmwareInfoMsg handshake;
};

TEST_F(SystemPage, RewriteAsksOnlyForTheDefaultAndOnlyYesRestoresIt) {
  struct Case {
    const char* What;
    bool RestoreDefault;
    bool Answer;
    bool Asked;
    // FlagsSent is the ControlFlags expected in the single config-store frame, or -1 when no such
    // frame may be sent.
    int FlagsSent;  // -1 nothing
    bool CheckedAfter;
  };
  const Case cases[] = {
      {"rewrite", false, false, false, kConfigRewrite, false},
      {"default, No", true, false, true, -1, true},
      {"default, Yes", true, true, true, kConfigDefault, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Cleared per case, so the size check below counts only the question this click asked.
    questions.clear();
    Control<QCheckBox>(page, "chkWriteDefaultConfig")->setChecked(c.RestoreDefault);
    answerYes = c.Answer;
    Click(Control<QPushButton>(page, "btnRewriteConfig"));
    // A plain rewrite asks nothing; with the restore-default box checked it asks exactly once,
    // whatever the answer.
    ASSERT_EQ(questions.size(), c.Asked ? 1u : 0u);
    if (c.Asked) {
      EXPECT_EQ(questions[0], TSystemPage::kRestoreDefaultQuestion);
    }
    const auto frames = Sent(MPU_OP_CONFIG_STORE);
    // On No nothing is stored and the box stays checked; on Yes the default flags go out and the
    // box is cleared.
    if (c.FlagsSent < 0) {
      EXPECT_TRUE(frames.empty());
    } else {
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_EQ(frames[0].MixerConfigStore().ControlFlags, c.FlagsSent);
    }
    EXPECT_EQ(Control<QCheckBox>(page, "chkWriteDefaultConfig")->isChecked(), c.CheckedAfter);
  }
  // The question keeps an empty line, written with CRLF pairs, between its statement and the
  // question itself.
  EXPECT_TRUE(QString(TSystemPage::kRestoreDefaultQuestion).contains("configuration.\r\n\r\nDo you want"));
}

// The unit is lost and the tool connects again while the restore-default
// question is open: the Yes belongs to the connection it was asked on, so
// the new connection's unit is not reset.
TEST_F(SystemPage, TheRestoreDefaultAnswerIsForTheConnectionItWasAskedOn) {
  QStringList logLines;
  QObject receiver;  // ends the connection before `logLines` goes
  QObject::connect(form.get(), &TMainForm::LogLine, &receiver, [&](const QString& line) { logLines << line; });
  Control<QCheckBox>(page, "chkWriteDefaultConfig")->setChecked(true);
  // The answer comes back Yes, but only after the connection was replaced while the question was
  // open; the box is checked again so that only the changed connection can stop the reset.
  form->AskYesNo = [this](const QString&, const QString&) {
    Reconnect();
    Control<QCheckBox>(page, "chkWriteDefaultConfig")->setChecked(true);
    return true;
  };
  Click(Control<QPushButton>(page, "btnRewriteConfig"));
  // The loop passes when no config-store frame was sent at all; it only forbids one carrying the
  // default flags.
  for (const TMPUCommandMsg& frame : Sent(MPU_OP_CONFIG_STORE))
    EXPECT_EQ(frame.MixerConfigStore().ControlFlags, 0) << "only the new connection's version request";
  // Exactly one log line reports that the rewrite was dropped.
  EXPECT_EQ(logLines.filter("The configuration was not rewritten").size(), 1);

  // Asked and answered on one connection, it goes.
  form->AskYesNo = [](const QString&, const QString&) { return true; };
  // The box is still checked from the lambda above, so this Yes on an unchanged connection sends
  // the default flags.
  Click(Control<QPushButton>(page, "btnRewriteConfig"));
  const auto frames = Sent(MPU_OP_CONFIG_STORE);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].MixerConfigStore().ControlFlags, kConfigDefault);
}

TEST_F(SystemPage, ConfigurationVersionIsMajorDotTwoDigitMinor) {
  // The high byte is the major number in decimal and the low byte the two-digit minor: 0x0A05
  // gives 10 and 05, so "10.05"; 0x0102 gives "1.02".
  for (auto [version, text] : {std::pair{0x0A05, "10.05"}, std::pair{0x0102, "1.02"}, std::pair{0x0000, "0.00"}}) {
    ShowReports({TMPUResponseMsg::Make(MPU_OP_CONFIG_STORE, TMPUConfigStoreMessage{0, static_cast<std::uint16_t>(version)})});
    EXPECT_EQ(Control<QLabel>(page, "lblConfigStoreVersion")->text(), text);
  }
  form->DisconnectMPU();
  // After a disconnect the label reads "00.00", which differs from the "0.00" shown for a reported
  // version 0.
  EXPECT_EQ(Control<QLabel>(page, "lblConfigStoreVersion")->text(), "00.00");
}

TEST_F(SystemPage, SessionButtonsFollowTheSession) {
  EXPECT_TRUE(Control<QPushButton>(page, "btnLogon")->isEnabled());
  EXPECT_FALSE(Control<QPushButton>(page, "btnLogoff")->isEnabled());
  Click(Control<QPushButton>(page, "btnLogon"));
  const auto begin = Sent(MPU_OP_SESSION);
  ASSERT_EQ(begin.size(), 1u);
  EXPECT_EQ(begin[0].SessionControl().Active, 1);
  // The begin frame carries a non-zero key; logoff below is only counted, not inspected.
  EXPECT_NE(begin[0].SessionControl().Key, 0);
  EXPECT_FALSE(Control<QPushButton>(page, "btnLogon")->isEnabled());
  EXPECT_TRUE(Control<QPushButton>(page, "btnLogoff")->isEnabled());
  // The disabled Logon button carries a reason while a session is open; once it closes, the reason
  // moves to Logoff.
  EXPECT_FALSE(DisabledReason(Control<QPushButton>(page, "btnLogon")).isEmpty());
  Click(Control<QPushButton>(page, "btnLogoff"));
  ASSERT_EQ(Sent(MPU_OP_SESSION).size(), 1u);
  EXPECT_TRUE(Control<QPushButton>(page, "btnLogon")->isEnabled());
  EXPECT_FALSE(Control<QPushButton>(page, "btnLogoff")->isEnabled());
  EXPECT_EQ(DisabledReason(Control<QPushButton>(page, "btnLogoff")), "no session is open");
  EXPECT_TRUE(DisabledReason(Control<QPushButton>(page, "btnLogon")).isEmpty());

  // Keep-alive starts checked, so the first click turns it off on the connection object and the
  // second turns it back on.
  Click(Control<QCheckBox>(page, "chkKeepSessionAlive"));
  EXPECT_FALSE(form->MPU().KeepSessionAlive());
  Click(Control<QCheckBox>(page, "chkKeepSessionAlive"));
  EXPECT_TRUE(form->MPU().KeepSessionAlive());

  // Closed: only Auto-Logon, a setting for the next connection, is usable.
  form->DisconnectMPU();
  // After the disconnect, every control listed below is disabled; each failure names its widget.
  EXPECT_TRUE(Control<QCheckBox>(page, "chkAutoLogon")->isEnabled());
  for (QWidget* w : std::initializer_list<QWidget*>{Control<QPushButton>(page, "btnLogon"), Control<QPushButton>(page, "btnLogoff"), Control<QCheckBox>(page, "chkKeepSessionAlive"),
                                                    Control<QGroupBox>(page, "grpConfiguration"), Control<QGroupBox>(page, "grpMassUpdate"), Control<QGroupBox>(page, "grpConsoles"),
                                                    Control<QGroupBox>(page, "grpMixerSettings")})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
}

// The buttons follow the unit's mass-update report, not the click: only the report with Active 1
// disables Begin and the silent box.
TEST_F(SystemPage, MassUpdateBeginEndAndTheirButtons) {
  EXPECT_TRUE(Control<QPushButton>(page, "btnMassUpdateBegin")->isEnabled());
  EXPECT_FALSE(Control<QPushButton>(page, "btnMassUpdateEnd")->isEnabled());
  Control<QCheckBox>(page, "chkMassUpdateSilent")->setChecked(true);
  Click(Control<QPushButton>(page, "btnMassUpdateBegin"));
  auto frames = Sent(MPU_OP_MASS_UPDATE);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].MassUpdateControl().Active, 1);
  EXPECT_EQ(frames[0].MassUpdateControl().Silent, 1);

  ShowReports({TMPUResponseMsg::Make(MPU_OP_MASS_UPDATE, TMPUMassUpdateMessage{1, 1})});
  EXPECT_FALSE(Control<QPushButton>(page, "btnMassUpdateBegin")->isEnabled());
  EXPECT_FALSE(Control<QCheckBox>(page, "chkMassUpdateSilent")->isEnabled());
  EXPECT_TRUE(Control<QPushButton>(page, "btnMassUpdateEnd")->isEnabled());
  Click(Control<QPushButton>(page, "btnMassUpdateEnd"));
  frames = Sent(MPU_OP_MASS_UPDATE);
  ASSERT_EQ(frames.size(), 1u);
  // End sends Silent 0 even though the silent box is still checked.
  EXPECT_EQ(frames[0].MassUpdateControl().Active, 0);
  EXPECT_EQ(frames[0].MassUpdateControl().Silent, 0);
  ShowReports({TMPUResponseMsg::Make(MPU_OP_MASS_UPDATE, TMPUMassUpdateMessage{0, 0})});
  EXPECT_TRUE(Control<QPushButton>(page, "btnMassUpdateBegin")->isEnabled());
  EXPECT_TRUE(Control<QCheckBox>(page, "chkMassUpdateSilent")->isEnabled());
  EXPECT_FALSE(Control<QPushButton>(page, "btnMassUpdateEnd")->isEnabled());
}

TEST_F(SystemPage, MassUpdateKeepAliveRenewsOncePerTaskTimerTick) {
  // The task timer must already run; its interval is shortened to 20 so three ticks come quickly.
  QTimer* timer = Control<QTimer>(form, "TaskTimer");
  ASSERT_TRUE(timer->isActive());
  timer->setInterval(20);
  struct Case {
    const char* What;
    bool Active;
    bool KeepAlive;
    bool Renews;
  };
  const Case cases[] = {
      {"active, keep alive", true, true, true},
      {"active, no keep alive", true, false, false},
      {"not active", false, true, false},
  };
  Control<QCheckBox>(page, "chkMassUpdateSilent")->setChecked(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // The report sets the unit's mass-update state for this case; its Silent 0 is not what the
    // renewals carry.
    ShowReports({TMPUResponseMsg::Make(MPU_OP_MASS_UPDATE, TMPUMassUpdateMessage{static_cast<std::uint8_t>(c.Active), 0})});
    Control<QCheckBox>(page, "chkMassUpdateKeepAlive")->setChecked(c.KeepAlive);
    // Drains the frames caused by the report and the checkbox, so only the ticks' frames are
    // counted below.
    Sent();
    // The spy exists before the timer starts, so it counts this case's ticks only; one renewal per
    // counted tick is expected, and none unless the update is active with keep-alive on.
    QSignalSpy ticks(timer, &QTimer::timeout);
    timer->start();
    ASSERT_TRUE(test::WaitFor([&] { return ticks.count() >= 3; }));
    timer->stop();
    const auto frames = Sent(MPU_OP_MASS_UPDATE);
    EXPECT_EQ(frames.size(), c.Renews ? static_cast<std::size_t>(ticks.count()) : 0u);
    for (const auto& f : frames) {
      EXPECT_EQ(f.MassUpdateControl().Active, 1);
      // Renewals take Silent from the checked silent box, not from the report's 0.
      EXPECT_EQ(f.MassUpdateControl().Silent, 1);
    }
  }
}

TEST_F(SystemPage, ConsoleSummaryAndBrightnessShownOneHigherThanSent) {
  ShowReports({ConsoleList({{MPU_CONSOLE_TYPE_FENDRAL, 8, 2}, {MPU_CONSOLE_TYPE_VESTREL, 8, 3},
                        {MPU_CONSOLE_TYPE_FENDRAL, 4, 5}})});
  EXPECT_EQ(Control<QLabel>(page, "lblConsoleCount")->text(), "3");
  // 8 + 8 + 4 strips gives 20.
  EXPECT_EQ(Control<QLabel>(page, "lblConsolesStripCount")->text(), "20");
  // (2 + 3 + 5) / 3 = 3, shown as 4.
  EXPECT_EQ(Control<QSpinBox>(page, "editConsolesBrightness")->value(), 4);
  EXPECT_EQ(Control<QSpinBox>(page, "editConsolesBrightness")->minimum(), 1);
  EXPECT_EQ(Control<QSpinBox>(page, "editConsolesBrightness")->maximum(), 8);
  EXPECT_FALSE(Control<QPushButton>(page, "btnCommitConsoleList")->isEnabled());
  EXPECT_TRUE(Sent().empty()) << "showing the list sends nothing";
  // The Firmware page shows the groups of the three consoles.
  TFirmwarePage* firmware = form->PageOf<TFirmwarePage>();
  // Three consoles reported: the Firmware page shows groups 0 to 2 and hides group 3.
  EXPECT_TRUE(btnEditTagInfoConsole(*firmware, 0)->isEnabled());
  EXPECT_TRUE(grpConsole(*firmware, 2)->isVisibleTo(firmware));
  EXPECT_FALSE(grpConsole(*firmware, 3)->isVisibleTo(firmware));

  // The spin shows 1..8, every console gets 0..7.
  Control<QSpinBox>(page, "editConsolesBrightness")->stepUp();
  auto frames = Sent(MPU_OP_CONSOLE_BRIGHTNESS);
  ASSERT_EQ(frames.size(), 3u);
  for (std::uint8_t n = 0; n < 3; ++n) {
    EXPECT_EQ(frames[n].ConsoleBrightness().ConsoleId, n);
    EXPECT_EQ(frames[n].ConsoleBrightness().Brightness, 4);
  }
  // The spin's top value 8 goes out as 7.
  Control<QSpinBox>(page, "editConsolesBrightness")->setValue(8);
  frames = Sent(MPU_OP_CONSOLE_BRIGHTNESS);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].ConsoleBrightness().Brightness, 7);
}

// ----- general mixer settings -----

TEST_F(SystemPage, NothingIsSentBeforeTheUnitsOwnSettingsAreShown) {
  // Touches each kind of control the settings have: a spin, a checkbox, a radio, a checkbox on the
  // tally sub-page, and the page's change handler called directly.
  auto tryEverything = [&] {
    Control<QSpinBox>(page, "editMixerFaderStartPos")->setValue(Control<QSpinBox>(page, "editMixerFaderStartPos")->value() + 1);
    Click(Control<QCheckBox>(page, "chkMixerDTXProtectPGM1"));
    Click(Control<QRadioButton>(page, "radMixerClockExternal"));
    Click(Control<QCheckBox>(Tally(), "chkVideoTallyPrefaded"));
    page->MixerSettingsChange();
  };
  EXPECT_FALSE(Control<QGroupBox>(page, "grpMixerSettings")->isEnabled());
  EXPECT_FALSE(Control<QCheckBox>(Tally(), "chkVideoTallyAudioOn")->isEnabled());
  EXPECT_TRUE(ToolTipText(Control<QGroupBox>(page, "grpMixerSettings")).contains(TSystemPage::kMixerSettingsPendingHint));
  tryEverything();
  EXPECT_TRUE(Sent().empty());

  DeliverSettings(UnitSettings());
  EXPECT_TRUE(page->MixerSettingsKnown());
  EXPECT_TRUE(Control<QGroupBox>(page, "grpMixerSettings")->isEnabled());
  EXPECT_TRUE(Control<QCheckBox>(Tally(), "chkVideoTallyAudioOn")->isEnabled());
  // This tally box stays disabled but checked once the settings are known.
  EXPECT_FALSE(Control<QCheckBox>(Tally(), "chkVTallySourceActive")->isEnabled());
  EXPECT_TRUE(Control<QCheckBox>(Tally(), "chkVTallySourceActive")->isChecked());
  EXPECT_TRUE(Sent().empty()) << "showing the settings sends nothing";

  // Under the update guard a change sends nothing either.
  {
    // Changes made while the guard is alive send nothing, and its end at the closing brace sends
    // nothing either, as the check after the block shows.
    TUpdateGuard guard(form->Host());
    Control<QSpinBox>(page, "editMixerFaderStartPos")->setValue(99);
    Click(Control<QCheckBox>(Tally(), "chkVideoTallyPrefaded"));
  }
  EXPECT_TRUE(Sent().empty());

  // A new connection shows its unit's settings before anything is sent.
  form->DisconnectMPU();
  // A disconnect forgets the settings, so the next connection starts from the disabled, unknown
  // state again.
  EXPECT_FALSE(page->MixerSettingsKnown());
  EXPECT_FALSE(Control<QCheckBox>(Tally(), "chkVideoTallyAudioOn")->isEnabled());
}

// An older unit reports its settings in frame revision 1 or 2: what the
// revision carries is usable at once, what it lacks stays disabled and says
// why, and a change sends only what the controls hold of the unit's own.
TEST_F(SystemPage, AnOlderUnitsSettingsAreUsableAsFarAsItsRevisionCarriesThem) {
  struct Case {
    std::uint8_t Revision;
    bool Tally;
    bool Clock;
  };
  // Revision 1 carries neither tallies nor clock, 2 adds the tallies, 3 adds the clock.
  for (const Case& c : {Case{1, false, false}, Case{2, true, false}, Case{3, true, true}}) {
    SCOPED_TRACE(int(c.Revision));
    // Reconnecting makes the settings unknown again before each revision's report.
    Reconnect();
    ASSERT_FALSE(page->MixerSettingsKnown());

    DeliverSettings(UnitSettings(), c.Revision);
    EXPECT_TRUE(page->MixerSettingsKnown());
    EXPECT_TRUE(Control<QGroupBox>(page, "grpMixerSettings")->isEnabled());
    EXPECT_TRUE(DisabledReason(Control<QGroupBox>(page, "grpMixerSettings")).isEmpty());
    EXPECT_EQ(Control<QGroupBox>(page, "grpMixerClock")->isEnabled(), c.Clock);
    EXPECT_EQ(DisabledReason(Control<QRadioButton>(page, "radMixerClockInternal")),
              c.Clock ? QString() : QString(TSystemPage::kClockNotReportedHint));
    EXPECT_EQ(Control<QCheckBox>(Tally(), "chkVideoTallyAudioOn")->isEnabled(), c.Tally);
    EXPECT_EQ(DisabledReason(Control<QCheckBox>(Tally(), "chkVideoTallyAudioOn")),
              c.Tally ? QString() : QString(TSystemPage::kVideoTallyNotReportedHint));
    EXPECT_TRUE(Sent().empty());

    // A threshold change sends one frame at every revision.
    Control<QSpinBox>(page, "editMixerFaderStartPos")->setValue(11);
    auto frames = Sent();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].MixerProperties().FaderStartThreshold, 11);
    // The clock is switched only where the unit reported it.
    Click(Control<QRadioButton>(page, "radMixerClockInternal"));
    // A clock frame goes out only when the revision reported the clock.
    EXPECT_EQ(Sent(MPU_OP_MIXER_CLOCK_SOURCE).size(), c.Clock ? 1u : 0u);
  }
}

TEST_F(SystemPage, ReportsShowByFrameRevision) {
  // Start from the unit's settings, then show one report each.
  struct Case {
    const char* What;
    std::uint8_t Revision;
    std::uint8_t Tally;
    std::uint8_t Clock;
    std::uint8_t TallyShown;
    bool Internal;
    bool External;
  };
  // The tally bits of UnitSettings, which a revision 1 report leaves shown.
  const std::uint8_t start = kVideoTallyInactiveWhenMuted | kVideoTallyOnPGM1Only;
  const Case cases[] = {
      {"revision 1 leaves tallies and clock", 1, kVideoTallyActiveWhenPrefaded, 0, start, false, true},
      {"revision 2 sets the tallies only", 2, kVideoTallyActiveWhenPrefaded, 0, kVideoTallyActiveWhenPrefaded, false,
       true},
      {"revision 3, clock 0", 3, 0, 0, 0, true, false},
      {"revision 3, clock 1", 3, 7, 1, 7, false, true},
      {"revision 3, clock 2 clears both", 3, 0, 2, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case first shows the full revision 3 settings, so every report starts from the same
    // state: tallies at `start`, clock External.
    DeliverSettings(UnitSettings());
    TMPUMixerSettingsMessage r = UnitSettings();
    r.VideoTallyOptions = c.Tally;
    r.ClockSource = c.Clock;
    // Revision 1 keeps the tallies and the clock; revision 2 replaces the tallies but keeps
    // External; revision 3 picks Internal for 0, External for 1, and neither radio for 2.
    DeliverSettings(r, c.Revision);
    EXPECT_EQ(Tally()->VideoTallyOptions(), c.TallyShown);
    EXPECT_EQ(Control<QRadioButton>(page, "radMixerClockInternal")->isChecked(), c.Internal);
    EXPECT_EQ(Control<QRadioButton>(page, "radMixerClockExternal")->isChecked(), c.External);
  }

  // The other fields: thresholds in half dB truncated toward zero, tenths.
  TMPUMixerSettingsMessage r = UnitSettings();
  // -97 half dB is -48.5, shown as -48; 59 gives 29.5, shown as 29; 459 tenths gives 45.9, shown
  // as 45; 805 gives 80.
  r.SignalOnThreshold = -97;
  r.SignalOvlThreshold = 59;
  r.TempElevated = 459;
  r.HumWarning = 805;
  r.DTXProtectBuses = kDTXProtectPGM1 | kDTXProtectPGM2;
  DeliverSettings(r);
  EXPECT_EQ(Control<QSpinBox>(page, "editMixerSignalOnLevel")->value(), -48);
  EXPECT_EQ(Control<QSpinBox>(page, "editMixerSignalOVlLevel")->value(), 29);
  EXPECT_EQ(Control<QSpinBox>(page, "editMixerTemperatureElevated")->value(), 45);
  EXPECT_EQ(Control<QSpinBox>(page, "editMixerTemperatureWarning")->value(), 55);
  EXPECT_EQ(Control<QSpinBox>(page, "editMixerTemperatureCritical")->value(), 65);
  EXPECT_EQ(Control<QSpinBox>(page, "editMixerHumidityWarning")->value(), 80);
  EXPECT_EQ(Control<QSpinBox>(page, "editMixerSummingGain")->value(), -3);
  EXPECT_EQ(Control<QSpinBox>(page, "editMixerFaderStartPos")->value(), 10);
  EXPECT_EQ(Control<QSpinBox>(page, "editMixerFaderStopPos")->value(), 6);
  EXPECT_TRUE(Control<QCheckBox>(page, "chkMixerDTXProtectPGM1")->isChecked());
  EXPECT_TRUE(Control<QCheckBox>(page, "chkMixerDTXProtectPGM2")->isChecked());
  EXPECT_TRUE(Sent().empty());
}

TEST_F(SystemPage, EveryChangeSendsTheWholeRecordWithTheTallyBits) {
  DeliverSettings(UnitSettings());
  // Drains anything sent while showing the settings.
  Sent();
  // The unit's record with one field changed, as each control sends it.
  struct Case {
    const char* What;
    std::function<void()> Change;
    std::function<void(TMPUMixerSettingsMessage&)> Expect;
  };
  const Case cases[] = {
      {"Fader Start", [&] { Control<QSpinBox>(page, "editMixerFaderStartPos")->setValue(11); },
       [](TMPUMixerSettingsMessage& r) { r.FaderStartThreshold = 11; }},
      {"Signal ON", [&] { Control<QSpinBox>(page, "editMixerSignalOnLevel")->setValue(-21); },
       [](TMPUMixerSettingsMessage& r) { r.SignalOnThreshold = -42; }},
      {"Critical Temp.", [&] { Control<QSpinBox>(page, "editMixerTemperatureCritical")->setValue(70); },
       [](TMPUMixerSettingsMessage& r) { r.TempCritical = 700; }},
      {"Humidity", [&] { Control<QSpinBox>(page, "editMixerHumidityWarning")->setValue(85); },
       [](TMPUMixerSettingsMessage& r) { r.HumWarning = 850; }},
      {"Summing Gain", [&] { Control<QSpinBox>(page, "editMixerSummingGain")->stepDown(); },
       [](TMPUMixerSettingsMessage& r) { r.SummingGain = -4; }},
      {"DTX PGM1", [&] { Click(Control<QCheckBox>(page, "chkMixerDTXProtectPGM1")); },
       [](TMPUMixerSettingsMessage& r) { r.DTXProtectBuses = kDTXProtectPGM1 | kDTXProtectPGM2; }},
      {"tally: prefaded", [&] { Click(Control<QCheckBox>(Tally(), "chkVideoTallyPrefaded")); },
       [](TMPUMixerSettingsMessage& r) { r.VideoTallyOptions |= kVideoTallyActiveWhenPrefaded; }},
      {"tally: muted off", [&] { Click(Control<QCheckBox>(Tally(), "chkVideoTallyAudioOn")); },
       [](TMPUMixerSettingsMessage& r) { r.VideoTallyOptions &= ~kVideoTallyInactiveWhenMuted; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Shown again per case, so one case's change does not carry into the next case's expected
    // record.
    DeliverSettings(UnitSettings());
    c.Change();
    const auto frames = Sent();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Opcode(), MPU_OP_MIXER_SETTINGS);
    // Every change sends the whole revision 3 record, 18 payload bytes, with all other fields as
    // the unit reported them.
    EXPECT_EQ(frames[0].Revision(), 3);
    EXPECT_EQ(frames[0].PayloadLen(), 18);
    TMPUMixerSettingsMessage expected = UnitSettings();
    c.Expect(expected);
    TMPUCommandMsg want;
    want.Prepare(MPU_OP_MIXER_SETTINGS, expected);
    // The first 22 bytes of a frame prepared from the expected record must match the sent frame
    // byte for byte.
    EXPECT_TRUE(std::equal(want.Bytes().begin(), want.Bytes().begin() + 22, frames[0].Bytes().begin()));
  }
}

TEST_F(SystemPage, ClockRadiosSendTheClockAndAnUnknownClockIsKept) {
  DeliverSettings(UnitSettings());
  Sent();
  // Each radio sends its own clock frame: payload byte 0 for Internal, 1 for External.
  Click(Control<QRadioButton>(page, "radMixerClockInternal"));
  auto frames = Sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].Opcode(), MPU_OP_MIXER_CLOCK_SOURCE);
  EXPECT_EQ(frames[0].Payload()[0], 0);
  Click(Control<QRadioButton>(page, "radMixerClockExternal"));
  frames = Sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].Payload()[0], 1);

  // A clock the page cannot show is sent back as the unit reported it.
  TMPUMixerSettingsMessage r = UnitSettings();
  // Clock 2 leaves both radios unchecked, yet a settings frame sent by another control carries the
  // 2 back unchanged.
  r.ClockSource = 2;
  DeliverSettings(r);
  Control<QSpinBox>(page, "editMixerFaderStopPos")->setValue(7);
  frames = Sent(MPU_OP_MIXER_SETTINGS);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].MixerProperties().ClockSource, 2);
}

TEST_F(SystemPage, VideoTallySubPageAsksForTheSettingsItNeeds) {
  auto* output = form->PageOf<TOutputSourcesPage>();
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->objectName(), "tabOutputSources");
  // The video camera group and its note are hidden on the Output Sources page.
  EXPECT_EQ(output->findChild<QWidget*>("grpVideoCamInterface")->isVisibleTo(output), false);
  EXPECT_EQ(output->findChild<QWidget*>("lblVideoCamNote")->isVisibleTo(output), false);
  Control<QTabWidget>(output, "pcOutputSources")->setCurrentIndex(spOutVideoCam);
  // Showing the page with its video camera sub-page current asks the unit for its settings once.
  form->PageControl()->setCurrentIndex(TMainForm::pgOutputSources);
  EXPECT_EQ(Sent(MPU_OP_GET_MIXER_SETTINGS).size(), 1u);
  DeliverSettings(UnitSettings());
  form->PageControl()->setCurrentIndex(TMainForm::pgSystem);
  // Drains the frames sent by the page switches.
  Sent();
  form->PageControl()->setCurrentIndex(TMainForm::pgOutputSources);
  // Once the settings are known, showing the page again asks for nothing.
  EXPECT_TRUE(Sent(MPU_OP_GET_MIXER_SETTINGS).empty());
}

}  // namespace
}  // namespace mpu::pages
