/*
 * Builds the System tab and ties its controls to commands on the host's MPU connection. The left
 * column holds session, configuration, mass update, consoles and general mixer settings; the right
 * column holds a diagnostics group with the health panel. User handlers check Guarded first, so
 * nothing is sent while the host is updating or the connection is not open. UpdateControlStates,
 * SessionStatusChanged and SetMixerSettingsRevision decide what is enabled. Reports come back
 * through MPUConfigInfo, MPUMassUpdateChange, MPUConsoleListChange and HandleReport. Mixer
 * settings stay disabled until a report sets a nonzero revision.
 */
#include "pages/system/system_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

#include "pages/system/consoles_dialog.h"
#include "pages/system/health_panel.h"
#include "pages/kit/disabled_reason.h"
#include "pages/kit/spin_edit.h"
#include "protocol/commands.h"
#include "protocol/mixer_types.h"

namespace mpu::pages {

namespace {

// A number box; Page Up / Page Down move by `pageStep`.
QSpinBox* MakeSpin(QWidget* parent, const char* name, int min, int max, int value, const char* hint,
                   int pageStep = 10) {
  // The range is set before the value because a QSpinBox clamps to its current range: a default of
  // -12 set first would be clamped to 0.
  auto* spin = new TSpinEdit(parent);
  spin->setObjectName(name);
  spin->setRange(min, max);
  spin->setValue(value);
  spin->setToolTip(hint);
  spin->SetPageStep(pageStep);
  return spin;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, const char* hint) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  b->setToolTip(hint);
  // Width is at least 96 pixels, else the size hint plus 12: a hint of 120 gives 132.
  b->setMinimumWidth(std::max(96, b->sizeHint().width() + 12));
  return b;
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, const char* caption, const char* hint = "") {
  auto* c = new QCheckBox(caption, parent);
  c->setObjectName(name);
  c->setToolTip(hint);
  return c;
}

QGroupBox* MakeGroup(QWidget* parent, const char* name, const char* caption) {
  auto* g = new QGroupBox(caption, parent);
  g->setObjectName(name);
  return g;
}

}  // namespace

TSystemPage::TSystemPage(TPageHost& host, TConsolesDialog& consoles, QWidget* parent)
    : TMainPage(host, "tabSystem", parent), FConsolesDialog(&consoles) {
  auto* diagnostics = new QGroupBox(" Diagnostics ", this);
  diagnostics->setObjectName("grpDiagnostics");
  // Diagnostics stays disabled until UpdateControlStates sees an open connection; the panel inside
  // is disabled with its parent group.
  diagnostics->setEnabled(false);
  grpDiagnostics = diagnostics;
  FHealthPanel = new THealthPanel(host, diagnostics);
  auto* inner = new QVBoxLayout(diagnostics);
  inner->addWidget(FHealthPanel);

  // Left: session, configuration, mass update and consoles above the
  // general mixer settings; right: the diagnostics.
  auto* top = new QGridLayout;
  top->addWidget(BuildSession(), 0, 0);
  top->addWidget(BuildConfiguration(), 0, 1);
  top->addWidget(BuildMassUpdate(), 1, 0);
  top->addWidget(BuildConsoles(), 1, 1);
  auto* left = new QVBoxLayout;
  left->addLayout(top);
  left->addWidget(BuildMixerSettings());
  left->addStretch(1);
  // Both columns take a share of a wide window.
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 1);
  layout->addWidget(diagnostics, 1, Qt::AlignTop);

  // Everything that needs the unit starts disabled; chkAutoLogon is left enabled so it can be set
  // before connecting.
  for (QGroupBox* g : {grpConfiguration, grpMassUpdate, grpConsoles, grpMixerSettings}) g->setEnabled(false);
  btnLogon->setEnabled(false);
  btnLogoff->setEnabled(false);
  chkKeepSessionAlive->setEnabled(false);
  // Revision 0 means no settings report yet, which keeps the mixer settings disabled and signals
  // the video tally options as unavailable.
  SetMixerSettingsRevision(0);
}

QWidget* TSystemPage::BuildSession() {
  grpSession = MakeGroup(this, "grpSession", " Session ");
  chkAutoLogon = MakeCheck(grpSession, "chkAutoLogon", "Auto-Logon");
  btnLogon = MakeButton(grpSession, "btnLogon", "Logon", "Start logical session");
  btnLogoff = MakeButton(grpSession, "btnLogoff", "Logoff", "End logical session");
  chkKeepSessionAlive = MakeCheck(grpSession, "chkKeepSessionAlive", "Keep alive");
  // Keep alive starts checked, but this initial state is not sent: clicked fires only on a user
  // click, not on setChecked.
  chkKeepSessionAlive->setChecked(true);
  auto* grid = new QGridLayout(grpSession);
  grid->addWidget(chkAutoLogon, 0, 0);
  grid->addWidget(btnLogon, 0, 1);
  grid->addWidget(chkKeepSessionAlive, 1, 0);
  grid->addWidget(btnLogoff, 1, 1);

  connect(btnLogon, &QPushButton::clicked, this, [this] {
    if (!Guarded()) Host.MPU().BeginSession(0);
  });
  connect(btnLogoff, &QPushButton::clicked, this, [this] {
    if (!Guarded()) Host.MPU().EndSession();
  });
  // The new checked state is sent once per click; changes made from code send nothing.
  connect(chkKeepSessionAlive, &QCheckBox::clicked, this, [this](bool checked) {
    if (!Guarded()) Host.MPU().SetKeepSessionAlive(checked);
  });
  return grpSession;
}

void TSystemPage::Logon() { PressAsUser(btnLogon); }

void TSystemPage::Logoff() { PressAsUser(btnLogoff); }

// The answer follows the enabled state that SessionStatusChanged and UpdateControlStates maintain.
bool TSystemPage::CanLogon() const { return btnLogon->isEnabled(); }

bool TSystemPage::CanLogoff() const { return btnLogoff->isEnabled(); }

bool TSystemPage::AutoLogon() const { return chkAutoLogon->isChecked(); }

void TSystemPage::SetAutoLogon(bool on) { chkAutoLogon->setChecked(on); }

bool TSystemPage::KeepSessionAlive() const { return chkKeepSessionAlive->isChecked(); }

void TSystemPage::ShowHealthInfo(const TMPUHealthInfo& info) { FHealthPanel->MPUHealthInfo(info); }

THealthSummary TSystemPage::HealthSummary() const { return FHealthPanel->Summaries(); }

QWidget* TSystemPage::BuildConfiguration() {
  grpConfiguration = MakeGroup(this, "grpConfiguration", " Configuration ");
  auto* versionCaption = new QLabel("Version:", grpConfiguration);
  // "00.00" is the placeholder that UpdateControlStates restores on disconnect.
  lblConfigStoreVersion = new QLabel("00.00", grpConfiguration);
  lblConfigStoreVersion->setObjectName("lblConfigStoreVersion");
  chkWriteDefaultConfig =
      MakeCheck(grpConfiguration, "chkWriteDefaultConfig", "Restore Default", "Restores default configuration");
  btnRewriteConfig =
      MakeButton(grpConfiguration, "btnRewriteConfig", "(Re)write", "(Re-)writes current configuration");
  auto* grid = new QGridLayout(grpConfiguration);
  auto* version = new QHBoxLayout;
  version->addWidget(versionCaption);
  version->addWidget(lblConfigStoreVersion);
  version->addStretch(1);
  grid->addLayout(version, 0, 0);
  grid->addWidget(chkWriteDefaultConfig, 1, 0);
  grid->addWidget(btnRewriteConfig, 1, 1);

  connect(btnRewriteConfig, &QPushButton::clicked, this, [this] { RewriteConfigClick(); });
  return grpConfiguration;
}

QWidget* TSystemPage::BuildMassUpdate() {
  grpMassUpdate = MakeGroup(this, "grpMassUpdate", " Mass Update ");
  chkMassUpdateKeepAlive =
      MakeCheck(grpMassUpdate, "chkMassUpdateKeepAlive", "Keep alive", "Automatically renew mass update lease");
  btnMassUpdateBegin = MakeButton(grpMassUpdate, "btnMassUpdateBegin", "Begin", "Begin mass update (freezes mixer)");
  btnMassUpdateEnd = MakeButton(grpMassUpdate, "btnMassUpdateEnd", "End", "End mass update");
  chkMassUpdateSilent =
      MakeCheck(grpMassUpdate, "chkMassUpdateSilent", "Silent", "Suppress notification change messages");
  auto* grid = new QGridLayout(grpMassUpdate);
  grid->addWidget(chkMassUpdateKeepAlive, 0, 0);
  grid->addWidget(btnMassUpdateBegin, 0, 1);
  grid->addWidget(chkMassUpdateSilent, 1, 0);
  grid->addWidget(btnMassUpdateEnd, 1, 1);

  connect(btnMassUpdateBegin, &QPushButton::clicked, this, [this] {
    // Silent is read at Begin time; End always sends Silent as false.
    if (!Guarded()) Host.MPU().MassUpdate(true, chkMassUpdateSilent->isChecked());
  });
  connect(btnMassUpdateEnd, &QPushButton::clicked, this, [this] {
    if (!Guarded()) Host.MPU().MassUpdate(false, false);
  });
  return grpMassUpdate;
}

QWidget* TSystemPage::BuildConsoles() {
  grpConsoles = MakeGroup(this, "grpConsoles", " Consoles  ");
  lblConsoleCount = new QLabel("0", grpConsoles);
  lblConsoleCount->setObjectName("lblConsoleCount");
  lblConsolesStripCount = new QLabel("0", grpConsoles);
  lblConsolesStripCount->setObjectName("lblConsolesStripCount");
  // The spin shows the console brightness as 1..8; the unit counts 0..7.
  editConsolesBrightness = MakeSpin(grpConsoles, "editConsolesBrightness", 1, 8, 1, "");
  btnConsoleManager =
      MakeButton(grpConsoles, "btnConsoleManager", "Console Manager...", "Open console list manager");
  btnCommitConsoleList = MakeButton(grpConsoles, "btnCommitConsoleList", "Commit", "Commit consoles");
  // Commit is built hidden; this page only ever disables it.
  btnCommitConsoleList->hide();
  auto* grid = new QGridLayout(grpConsoles);
  grid->addWidget(new QLabel("# Consoles :", grpConsoles), 0, 0);
  grid->addWidget(lblConsoleCount, 0, 1);
  grid->addWidget(new QLabel("Brightness", grpConsoles), 0, 2);
  grid->addWidget(editConsolesBrightness, 0, 3);
  grid->addWidget(new QLabel("# Channel Strips :", grpConsoles), 1, 0);
  grid->addWidget(lblConsolesStripCount, 1, 1);
  grid->addWidget(btnConsoleManager, 1, 2, 1, 2);
  grid->setColumnStretch(1, 1);

  // valueChanged also fires on setValue from code, such as in MPUConsoleListChange; the handler
  // relies on Guarded to keep such changes from being sent.
  connect(editConsolesBrightness, &QSpinBox::valueChanged, this, [this](int v) { ConsolesBrightnessChange(v); });
  connect(btnConsoleManager, &QPushButton::clicked, this, [this] { ConsoleManagerClick(); });
  return grpConsoles;
}

QWidget* TSystemPage::BuildMixerSettings() {
  grpMixerSettings = MakeGroup(this, "grpMixerSettings", " General Mixer Settings  ");
  QGroupBox* g = grpMixerSettings;
  // Each spin starts at its range minimum; ShowMixerSettings fills in the unit's values.
  editMixerSummingGain = MakeSpin(g, "editMixerSummingGain", -12, 0, -12,
                                  "Amount of gain applied when stereo sources are monorized (effects channel mode "
                                  "and mono mix buses)");
  editMixerFaderStartPos = MakeSpin(g, "editMixerFaderStartPos", 5, 255, 5, "Absolute fader START threshold value");
  editMixerFaderStopPos = MakeSpin(g, "editMixerFaderStopPos", 3, 253, 3, "Absolute fader STOP threshold value");
  editMixerSignalOnLevel = MakeSpin(g, "editMixerSignalOnLevel", -48, 30, -48, "Signal ON indicator threshold in dBu");
  editMixerSignalOVlLevel =
      MakeSpin(g, "editMixerSignalOVlLevel", -48, 30, -48, "Signal OVERLOAD indicator threshold in dBu");
  chkMixerDTXProtectPGM1 = MakeCheck(g, "chkMixerDTXProtectPGM1", "Protect PGM1 bus in DTX mode");
  chkMixerDTXProtectPGM2 = MakeCheck(g, "chkMixerDTXProtectPGM2", "Protect PGM2 bus in DTX mode");
  // Threshold spins use a page step of 5 instead of the default 10.
  editMixerTemperatureElevated = MakeSpin(g, "editMixerTemperatureElevated", 0, 100, 0,
                                          "Elevated temperature threshold", 5);
  editMixerTemperatureWarning =
      MakeSpin(g, "editMixerTemperatureWarning", 0, 100, 0, "Warning temperature threshold", 5);
  editMixerTemperatureCritical =
      MakeSpin(g, "editMixerTemperatureCritical", 0, 100, 0, "Warning temperature threshold", 5);
  editMixerHumidityWarning =
      MakeSpin(g, "editMixerHumidityWarning", 0, 100, 0, "Warning humidity threshold", 5);

  auto* clock = MakeGroup(g, "grpMixerClock", " Sampling Clock ");
  grpMixerClock = clock;
  radMixerClockInternal = new QRadioButton("Internal (48kHz)", clock);
  radMixerClockInternal->setObjectName("radMixerClockInternal");
  radMixerClockInternal->setChecked(true);
  radMixerClockExternal = new QRadioButton("External (Word Clock)", clock);
  radMixerClockExternal->setObjectName("radMixerClockExternal");
  auto* clockLayout = new QVBoxLayout(clock);
  clockLayout->addWidget(radMixerClockInternal);
  clockLayout->addWidget(radMixerClockExternal);

  auto* grid = new QGridLayout(g);
  // row puts the caption in column c and the spin in c+1, so columns 0-1 and 2-3 form two
  // caption/spin pairs.
  auto row = [grid, g](int r, int c, const char* caption, QSpinBox* spin) {
    grid->addWidget(new QLabel(caption, g), r, c);
    grid->addWidget(spin, r, c + 1);
  };
  row(0, 0, "Summing Gain", editMixerSummingGain);
  row(1, 0, "Fader Start", editMixerFaderStartPos);
  row(2, 0, "Fader Stop", editMixerFaderStopPos);
  row(3, 0, "Signal ON (dBu)", editMixerSignalOnLevel);
  row(4, 0, "Signal OVL (dBu)", editMixerSignalOVlLevel);
  row(0, 2, "Elevated Temp. \u00B0C", editMixerTemperatureElevated);
  row(1, 2, "Warning Temp. \u00B0C", editMixerTemperatureWarning);
  row(2, 2, "Critical Temp. \u00B0C", editMixerTemperatureCritical);
  row(3, 2, "Warning Humidity %", editMixerHumidityWarning);
  grid->addWidget(chkMixerDTXProtectPGM1, 5, 0, 1, 2);
  grid->addWidget(chkMixerDTXProtectPGM2, 6, 0, 1, 2);
  // The clock group spans rows 4 to 6 of columns 2 and 3, beside the last signal row and both DTX
  // boxes.
  grid->addWidget(clock, 4, 2, 3, 2);
  grid->setColumnMinimumWidth(1, 72);
  grid->setColumnMinimumWidth(3, 72);
  grid->setHorizontalSpacing(10);

  // Every spin and check box resends the whole settings frame; the radio buttons go to
  // ClockSourceClick instead.
  for (QSpinBox* spin : {editMixerSummingGain, editMixerFaderStartPos, editMixerFaderStopPos, editMixerSignalOnLevel,
                         editMixerSignalOVlLevel, editMixerTemperatureElevated, editMixerTemperatureWarning,
                         editMixerTemperatureCritical, editMixerHumidityWarning})
    connect(spin, &QSpinBox::valueChanged, this, [this] { MixerSettingsChange(); });
  for (QCheckBox* box : {chkMixerDTXProtectPGM1, chkMixerDTXProtectPGM2})
    connect(box, &QCheckBox::clicked, this, [this] { MixerSettingsChange(); });
  for (QRadioButton* radio : {radMixerClockInternal, radMixerClockExternal})
    connect(radio, &QRadioButton::clicked, this, [this] { ClockSourceClick(); });
  return grpMixerSettings;
}

// ---------------------------------------------------------------------------

bool TSystemPage::Guarded() const {
  return Host.Updating() || Host.MPU().ConnectionStatus() != csOpened;
}

void TSystemPage::UpdateControlStates(TMPUConnectionStatus connection, TMPUSessionStatus session) {
  // FOpen is also read by SetMixerSettingsRevision to choose the mixer settings state and hint.
  FOpen = connection == csOpened;
  // Auto-Logon is a setting for the next connection: it can be checked
  // before connecting. The rest of the session group needs the unit.
  chkKeepSessionAlive->setEnabled(FOpen);
  // The mixer settings group is left out here because its state also depends on the revision,
  // which the call at the end applies.
  for (QGroupBox* g : {grpConfiguration, grpMassUpdate, grpConsoles}) g->setEnabled(FOpen);
  grpDiagnostics->setEnabled(FOpen);
  FHealthPanel->UpdateControlStates(connection, session);
  if (FOpen) {
    SessionStatusChanged(connection, session);
    // Restore Default is cleared on each open, so a new connection does not start with it armed.
    chkWriteDefaultConfig->setChecked(false);
    // The mass update buttons follow the unit's current state.
    MPUMassUpdateChange(Host.MPU().MassUpdateActive());
    btnCommitConsoleList->setEnabled(false);
  } else {
    btnLogon->setEnabled(false);
    btnLogoff->setEnabled(false);
    lblConfigStoreVersion->setText("00.00");
    // The next connection may be another unit: its settings are shown
    // before anything is sent.
    FMixerSettingsRevision = 0;
    FConsolesDialog->ConnectionClosed();
  }
  // This runs on both paths. After a close the revision is 0, so the settings are disabled with no
  // pending hint. When opened before any report, they show the pending hint.
  SetMixerSettingsRevision(FMixerSettingsRevision);
}

void TSystemPage::SessionStatusChanged(TMPUConnectionStatus connection, TMPUSessionStatus session) {
  switch (session) {
    case ssInitializing:
    case ssLoggedOn:
      // While initializing, Logoff is already enabled and Logon is not, as for an open session.
      SetEnabledOr(btnLogon, false,
                   session == ssLoggedOn ? "a session is open" : "the MPU has not answered the session request yet");
      btnLogoff->setEnabled(true);
      break;
    case ssLoggedOff:
      // Logon is enabled only on an open connection, even if a caller passes another state.
      btnLogon->setEnabled(connection == csOpened);
      SetEnabledOr(btnLogoff, false, connection == csOpened ? "no session is open" : "");
      break;
  }
}

// ---------------------------------------------------------------------------
// Configuration

void TSystemPage::RewriteConfigClick() {
  if (Guarded()) return;
  const bool restoreDefault = chkWriteDefaultConfig->isChecked();
  // Taken before the confirmation so the check below can tell whether the connection changed while
  // the question was open.
  const std::uint64_t connection = Host.MPU().ConnectionNumber();
  if (restoreDefault && !Host.Hooks().AskYesNo("Confirm", kRestoreDefaultQuestion)) return;
  // The answer is for the unit the question was asked about: when the
  // connection was lost (and perhaps opened again) meanwhile, nothing goes.
  if (Host.MPU().ConnectionNumber() != connection || Guarded()) {
    Host.LogMessage("The configuration was not rewritten: the connection it was asked for has ended");
    return;
  }
  Host.MPU().RewriteConfig(restoreDefault);
  // Restore Default is cleared after each sent rewrite, so the next one writes the current
  // configuration unless it is checked again.
  chkWriteDefaultConfig->setChecked(false);
}

void TSystemPage::MPUConfigInfo(std::uint16_t Version) {
  // The high byte is the major and the low byte the two-digit minor: 0x0105 shows as "1.05".
  lblConfigStoreVersion->setText(QString::asprintf("%d.%2.2d", Version >> 8, Version & 0xFF));
}

// ---------------------------------------------------------------------------
// Mass update

void TSystemPage::MPUMassUpdateChange(bool Active) {
  SetEnabledOr(btnMassUpdateBegin, !Active, "a mass update is running");
  SetEnabledOr(chkMassUpdateSilent, !Active, "a mass update is running: Silent is chosen before Begin");
  SetEnabledOr(btnMassUpdateEnd, Active, "no mass update is running");
}

void TSystemPage::TaskTimerTick() {
  TAldraneMPU& mpu = Host.MPU();
  // Each timer tick renews the lease by resending Begin with the current Silent choice. This
  // happens only while a mass update is active and Keep alive is checked.
  if (mpu.MassUpdateActive() && chkMassUpdateKeepAlive->isChecked())
    mpu.MassUpdate(true, chkMassUpdateSilent->isChecked());
}

// ---------------------------------------------------------------------------
// Consoles

void TSystemPage::MPUConsoleListChange() {
  TAldraneMPU& mpu = Host.MPU();
  TUpdateGuard guard(Host);
  const int count = mpu.ConsoleCount();
  lblConsoleCount->setText(QString::number(count));
  lblConsolesStripCount->setText(QString::number(mpu.StripCount()));
  // The Firmware page's console groups follow the list.
  emit ConsoleCountChanged(count);
  // The average brightness of the consoles, shown 1..8 for the unit's 0..7.
  int brightness = 1;
  // With no consoles the spin shows 1 (unit value 0). With brightnesses 3, 4 and 6, the sum is 13;
  // 13/3 truncates to 4, shown as 5.
  if (count > 0) {
    long long sum = 0;
    for (int i = 0; i < count; ++i) sum += mpu.Consoles(i)->Brightness();
    brightness = static_cast<int>(sum / count) + 1;
  }
  editConsolesBrightness->setValue(brightness);
  // An open console list dialog sees the new list too.
  FConsolesDialog->ConsoleListChanged();
  // A fresh list from the unit leaves nothing to commit.
  btnCommitConsoleList->setEnabled(false);
}

void TSystemPage::ConsolesBrightnessChange(int value) {
  if (Guarded()) return;
  TAldraneMPU& mpu = Host.MPU();
  // The same level goes to every console: a shown 5 sends 4 to each.
  for (int n = 0; n < mpu.ConsoleCount(); ++n)
    mpu.SetConsoleBrightness(static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(value - 1));
}

void TSystemPage::ConsoleManagerClick() {
  if (Guarded()) return;
  // The callback runs when the dialog closes and reports whether the list was written.
  FConsolesDialog->Open(Host.MPU(), [this](bool written) { ConsoleManagerClosed(written); });
}

void TSystemPage::ConsoleManagerClosed(bool written) {
  TAldraneMPU& mpu = Host.MPU();
  if (!written) {
    // The unit's list replaces whatever was edited.
    mpu.RequestConsoleList();
    return;
  }
  // An empty string from CommitConsoleListCopy means success; any other text is shown as the
  // error.
  const QString failure = CommitConsoleListCopy(mpu, FConsolesDialog->ConsoleList());
  if (!failure.isEmpty()) Host.Hooks().ShowErrorBox(TConsolesDialog::kCaption, failure);
}

// ---------------------------------------------------------------------------
// General mixer settings

void TSystemPage::SetMixerSettingsRevision(std::uint8_t revision) {
  FMixerSettingsRevision = revision;
  // Examples: open with revision 0 disables the settings with the pending hint; closed disables
  // them with no hint; open with revision 2 enables them.
  const bool known = FOpen && revision > 0;
  // A closed connection is said by the page's default reason.
  const QString pending = known || !FOpen ? QString() : QString(kMixerSettingsPendingHint);
  SetEnabledOr(grpMixerSettings, known, pending);
  // An older unit's report leaves out the clock, or the clock and the
  // video tally options: those stay disabled and say why.
  const bool clock = known && TMPUMixerSettingsMessage::HasClockSource(revision);
  // The clock hint is given only once settings are known, since an unknown state is already
  // explained by the group's own hint.
  SetEnabledOr(grpMixerClock, clock, known ? QString(kClockNotReportedHint) : QString());
  const bool tally = known && TMPUMixerSettingsMessage::HasVideoTallyOptions(revision);
  // The tally hint names the missing field for a known revision without tally options; otherwise
  // it is the pending hint, empty once known or when closed.
  emit MixerSettingsStateChanged(tally, known && !tally ? QString(kVideoTallyNotReportedHint) : pending);
}

std::uint8_t TSystemPage::ClockSourceValue() const {
  // Neither button is checked after a report with an unknown clock; the reported value is then
  // sent back unchanged.
  if (radMixerClockExternal->isChecked()) return static_cast<std::uint8_t>(ClockSource::External);
  if (radMixerClockInternal->isChecked()) return static_cast<std::uint8_t>(ClockSource::Internal);
  return FReportedClockSource;
}

void TSystemPage::MixerSettingsChange() {
  if (Guarded() || !MixerSettingsKnown()) return;
  // Each checked DTX box sets its own bit in the protected-bus mask.
  std::uint16_t dtx = 0;
  if (chkMixerDTXProtectPGM1->isChecked()) dtx |= kDTXProtectPGM1;
  if (chkMixerDTXProtectPGM2->isChecked()) dtx |= kDTXProtectPGM2;
  // The frame is built from the shown whole numbers plus the held tally options and clock source.
  TMPUCommandMsg frame = cmd::MixerSettings(
      editMixerSignalOnLevel->value(), editMixerSignalOVlLevel->value(), editMixerFaderStartPos->value(),
      editMixerFaderStopPos->value(), editMixerSummingGain->value(), dtx, editMixerTemperatureElevated->value(),
      editMixerTemperatureWarning->value(), editMixerTemperatureCritical->value(), editMixerHumidityWarning->value(),
      FVideoTallyOptions, ClockSourceValue());
  // A value the spin shows rounded (-3.5 dBu as -3, 45.5 °C as 45) goes
  // back as the unit holds it unless its spin was changed: a change of one
  // setting must not round the others.
  TMPUMixerSettingsMessage m = frame.View<TMPUMixerSettingsMessage>();
  const TMPUMixerSettingsMessage& r = FReportedMixerSettings;
  // Example: the unit holds TempWarning 455 (45.5 °C), shown as 455/10 = 45. While the spin still
  // shows 45, 455 goes back. After the user sets 46, the value from cmd::MixerSettings stays. The
  // division matches ShowMixerSettings, including truncation toward zero for negative half-dB
  // values.
  const auto keep = [](auto& field, auto reported, int shown, int scale) {
    if (reported / scale == shown) field = reported;
  };
  keep(m.SignalOnThreshold, r.SignalOnThreshold, editMixerSignalOnLevel->value(), 2);
  keep(m.SignalOvlThreshold, r.SignalOvlThreshold, editMixerSignalOVlLevel->value(), 2);
  keep(m.TempElevated, r.TempElevated, editMixerTemperatureElevated->value(), 10);
  keep(m.TempWarning, r.TempWarning, editMixerTemperatureWarning->value(), 10);
  keep(m.TempCritical, r.TempCritical, editMixerTemperatureCritical->value(), 10);
  keep(m.HumWarning, r.HumWarning, editMixerHumidityWarning->value(), 10);
  // The adjusted view is written back into the frame before sending.
  frame.SetView(m);
  Host.SendCommand(frame);
}

void TSystemPage::ClockSourceClick() {
  // The clock goes as its own command and only when the reported revision carries a clock field.
  if (Guarded() || !TMPUMixerSettingsMessage::HasClockSource(FMixerSettingsRevision)) return;
  Host.SendCommand(cmd::ClockSource(radMixerClockExternal->isChecked()));
}

void TSystemPage::VideoTallyOptionsChanged(std::uint8_t options) {
  // Held so that every later settings frame carries it, then sent at once with the other settings.
  FVideoTallyOptions = options;
  MixerSettingsChange();
}

void TSystemPage::RefreshPage() {
  TAldraneMPU& mpu = Host.MPU();
  // Health, console list and mixer settings are requested together, and each answer arrives
  // through its own handler.
  mpu.RequestHealthStatus();
  mpu.RequestConsoleList();
  mpu.RequestMixerProperties();
}

void TSystemPage::HandleReport(const TMPUResponseMsg& Msg) {
  // Only mixer settings reports are handled here; any other opcode is ignored.
  if (Msg.Opcode() == MPU_OP_MIXER_SETTINGS) ShowMixerSettings(Msg.MixerProperties(), Msg.Revision());
}

void TSystemPage::ShowMixerSettings(const TMPUMixerSettingsMessage& r, std::uint8_t frameRevision) {
  // Stored first: the setValue calls below emit valueChanged, and any MixerSettingsChange they
  // reach compares against this copy.
  FReportedMixerSettings = r;
  editMixerSummingGain->setValue(r.SummingGain);
  editMixerFaderStartPos->setValue(r.FaderStartThreshold);
  editMixerFaderStopPos->setValue(r.FaderStopThreshold);
  // Half-dB steps on the wire, truncated toward zero.
  editMixerSignalOnLevel->setValue(r.SignalOnThreshold / 2);
  editMixerSignalOVlLevel->setValue(r.SignalOvlThreshold / 2);
  chkMixerDTXProtectPGM1->setChecked(r.DTXProtectBuses & kDTXProtectPGM1);
  chkMixerDTXProtectPGM2->setChecked(r.DTXProtectBuses & kDTXProtectPGM2);
  editMixerTemperatureElevated->setValue(r.TempElevated / 10);
  editMixerTemperatureWarning->setValue(r.TempWarning / 10);
  editMixerTemperatureCritical->setValue(r.TempCritical / 10);
  editMixerHumidityWarning->setValue(r.HumWarning / 10);
  // A revision without these fields keeps the tally options and clock source held from earlier.
  if (TMPUMixerSettingsMessage::HasVideoTallyOptions(frameRevision)) {
    FVideoTallyOptions = r.VideoTallyOptions;
    emit VideoTallyOptionsShown(r.VideoTallyOptions);
  }
  if (TMPUMixerSettingsMessage::HasClockSource(frameRevision)) {
    FReportedClockSource = r.ClockSource;
    if (r.ClockSource == static_cast<std::uint8_t>(ClockSource::Internal)) {
      radMixerClockInternal->setChecked(true);
    } else if (r.ClockSource == static_cast<std::uint8_t>(ClockSource::External)) {
      radMixerClockExternal->setChecked(true);
    } else {
      // An unknown clock: neither button.
      for (QRadioButton* radio : {radMixerClockInternal, radMixerClockExternal}) {
        // An auto-exclusive button cannot be unchecked while it is the checked one, so exclusivity
        // is lifted around the uncheck.
        radio->setAutoExclusive(false);
        radio->setChecked(false);
        radio->setAutoExclusive(true);
      }
    }
  }
  // The fields this revision carries are now the unit's own (a report
  // always carries the first ones, whatever revision it claims).
  const std::uint8_t revision = std::max<std::uint8_t>(frameRevision, 1);
  // A frame claiming revision 0 counts as 1; only a changed revision re-runs the enabling and the
  // state signal.
  if (revision != FMixerSettingsRevision) SetMixerSettingsRevision(revision);
}

}  // namespace mpu::pages
