// The "System" page: session, configuration store, mass update, consoles,
// general mixer settings with the sampling clock, and the diagnostics group
// with the health panel.
#pragma once

#include <cstdint>

#include "pages/kit/main_page.h"
#include "pages/system/health_summary.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace mpu::pages {

class THealthPanel;
class TConsolesDialog;

class TSystemPage : public TMainPage {
  Q_OBJECT

 public:
  // Why the mixer settings are disabled while they wait for the unit's report.
  static constexpr const char* kMixerSettingsPendingHint = "waiting for the MPU to report its own mixer settings";
  // Why what the unit's report did not carry (an older frame revision) is disabled.
  static constexpr const char* kClockNotReportedHint = "this MPU's mixer settings do not carry the sampling clock";
  static constexpr const char* kVideoTallyNotReportedHint =
      "this MPU's mixer settings do not carry the video tally options";
  static constexpr const char* kRestoreDefaultQuestion =
      "The existing configuration will be overwritten by a default one and the mixer will reboot to load the new "
      "configuration.\r\n\r\nDo you want to continue?";

  TSystemPage(TPageHost& host, TConsolesDialog& consoles, QWidget* parent = nullptr);

  void UpdateControlStates(TMPUConnectionStatus connection, TMPUSessionStatus session) override;
  void SessionStatusChanged(TMPUConnectionStatus connection, TMPUSessionStatus session) override;
  void RefreshPage() override;
  // The unit's mixer settings report.
  void HandleReport(const TMPUResponseMsg& report) override;

  // Device component events.
  void MPUConfigInfo(std::uint16_t Version);
  void MPUMassUpdateChange(bool Active);
  void MPUConsoleListChange();
  // The main window's TaskTimer: renews the mass-update lease.
  void TaskTimerTick();

  // Sends the whole mixer settings record (the mixer settings controls and
  // the video tally boxes of "Output Sources" change through here).
  void MixerSettingsChange();
  // The video tally boxes of "Output Sources" were changed by the user:
  // their option bits travel in the mixer settings, which are sent.
  void VideoTallyOptionsChanged(std::uint8_t options);
  // True once a report of the unit's mixer settings filled the controls on
  // this connection; until then nothing is sent, so that start values never
  // overwrite the unit's. What a report's frame revision carries is usable
  // from then on: the thresholds, gains and DTX boxes with any revision,
  // the video tally options from revision 2, the sampling clock from 3.
  bool MixerSettingsKnown() const { return FMixerSettingsRevision > 0; }
  // The frame revision of the last mixer settings report on this
  // connection (0: none yet).
  std::uint8_t MixerSettingsRevision() const { return FMixerSettingsRevision; }

  // ----- what the window asks of the page -----
  // The session's Logon and Logoff as the user clicks them (nothing while
  // they cannot be used), and whether they can be.
  void Logon();
  void Logoff();
  bool CanLogon() const;
  bool CanLogoff() const;
  // Auto-Logon: a session is asked for as soon as the connection opens.
  bool AutoLogon() const;
  void SetAutoLogon(bool on);
  // The session's "Keep alive".
  bool KeepSessionAlive() const;
  // A health report (OnHealthInfo) for the diagnostics group.
  void ShowHealthInfo(const TMPUHealthInfo& info);
  // The environment and power summaries sent to IPC clients, from the
  // health report last shown.
  THealthSummary HealthSummary() const;

  THealthPanel* HealthPanel() const { return FHealthPanel; }
  TConsolesDialog* ConsolesDialog() const { return FConsolesDialog; }

 signals:
  // The video tally options of the mixer settings became usable or not (the
  // unit's own were shown on this connection); `hint` says why they are not.
  void MixerSettingsStateChanged(bool usable, const QString& hint);
  // A mixer settings report carried the video tally options.
  void VideoTallyOptionsShown(std::uint8_t options);
  // The console list changed: the number of consoles it holds.
  void ConsoleCountChanged(int count);

 private:
  // Controls (object names as the controls are known).
  // " Session "
  QGroupBox* grpSession;
  QCheckBox* chkAutoLogon;
  QPushButton* btnLogon;
  QPushButton* btnLogoff;
  QCheckBox* chkKeepSessionAlive;
  // " Configuration "
  QGroupBox* grpConfiguration;
  QLabel* lblConfigStoreVersion;
  QCheckBox* chkWriteDefaultConfig;
  QPushButton* btnRewriteConfig;
  // " Mass Update "
  QGroupBox* grpMassUpdate;
  QCheckBox* chkMassUpdateKeepAlive;
  QPushButton* btnMassUpdateBegin;
  QPushButton* btnMassUpdateEnd;
  QCheckBox* chkMassUpdateSilent;
  // " Consoles  "
  QGroupBox* grpConsoles;
  QLabel* lblConsoleCount;
  QLabel* lblConsolesStripCount;
  QSpinBox* editConsolesBrightness;
  QPushButton* btnConsoleManager;
  QPushButton* btnCommitConsoleList;  // hidden, does nothing
  // " General Mixer Settings  "
  QGroupBox* grpMixerSettings;
  QSpinBox* editMixerSummingGain;
  QSpinBox* editMixerFaderStartPos;
  QSpinBox* editMixerFaderStopPos;
  QSpinBox* editMixerSignalOnLevel;
  QSpinBox* editMixerSignalOVlLevel;
  QCheckBox* chkMixerDTXProtectPGM1;
  QCheckBox* chkMixerDTXProtectPGM2;
  QSpinBox* editMixerTemperatureElevated;
  QSpinBox* editMixerTemperatureWarning;
  QSpinBox* editMixerTemperatureCritical;
  QSpinBox* editMixerHumidityWarning;
  QGroupBox* grpMixerClock;
  QRadioButton* radMixerClockInternal;
  QRadioButton* radMixerClockExternal;

  void ShowMixerSettings(const TMPUMixerSettingsMessage& r, std::uint8_t frameRevision);
  QWidget* BuildSession();
  QWidget* BuildConfiguration();
  QWidget* BuildMassUpdate();
  QWidget* BuildConsoles();
  QWidget* BuildMixerSettings();

  bool Guarded() const;
  void RewriteConfigClick();
  void ConsolesBrightnessChange(int value);
  void ConsoleManagerClick();
  void ConsoleManagerClosed(bool written);
  void ClockSourceClick();
  // Enables what the unit's mixer settings of `revision` carry (0: none
  // reported yet).
  void SetMixerSettingsRevision(std::uint8_t revision);
  std::uint8_t ClockSourceValue() const;

  QWidget* grpDiagnostics;
  THealthPanel* FHealthPanel;
  TConsolesDialog* FConsolesDialog;
  // The video tally options as last shown or changed (sent with the rest).
  std::uint8_t FVideoTallyOptions = 0;
  bool FOpen = false;
  std::uint8_t FMixerSettingsRevision = 0;
  // The clock the unit reported; sent back unchanged while neither radio
  // button shows it (an unknown value).
  std::uint8_t FReportedClockSource = 0;
  // The settings as the unit last reported them: the thresholds and
  // temperatures the spins show rounded are sent back exactly as long as
  // their spin still shows them.
  TMPUMixerSettingsMessage FReportedMixerSettings;
};

}  // namespace mpu::pages
