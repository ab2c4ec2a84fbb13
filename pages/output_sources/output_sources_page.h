// The "Output Sources" page (tabOutputSources): the sub-pager
// pcOutputSources with LINE, USB, AES and AUDIO-OVER-IP outputs, MIX
// BUSES, MONITORS, GRCU HEADPHONES and the video camera tally options, in
// that order. An output report is shown by the sub-page of its output's
// family when it concerns that sub-page's selected output; mix bus and
// monitor reports are shown whatever page is in front.
#pragma once

#include <array>

#include "pages/kit/main_page.h"
#include "pages/output_sources/output_source_tables.h"

class QTabWidget;

namespace mpu::pages {

class TOutputFamilyPage;
class TOutputGRCUPage;
class TOutputMixBusPage;
class TOutputMonitorsPage;
class TOutputVideoTallyPage;

class TOutputSourcesPage : public TMainPage {
  Q_OBJECT

 public:
  TOutputSourcesPage(TPageHost& host, QWidget* parent = nullptr);

  TOutputFamilyPage* FamilyPage(OutputFamily family) const { return FFamilies[static_cast<std::size_t>(family)]; }
  TOutputMixBusPage* MixBusPage() const { return FMixBusPage; }
  TOutputMonitorsPage* MonitorsPage() const { return FMonitorsPage; }
  TOutputGRCUPage* GRCUPage() const { return FGRCUPage; }
  TOutputVideoTallyPage* VideoTallyPage() const { return FVideoTallyPage; }

  void UpdateControlStates(TMPUConnectionStatus connection, TMPUSessionStatus session) override;
  void RefreshPage() override;
  // Output reports (48..52) while the page is on screen; mix bus, monitor
  // and control-room reports whatever page is in front.
  void HandleReport(const TMPUResponseMsg& report) override;

  // The System page's mixer settings became usable or not (the video tally
  // options travel in them): `hint` says why they are not.
  void ShowMixerSettingsState(bool usable, const QString& hint);
  // The video tally options of a mixer settings report, for the VIDEO
  // CAMERA sub-page.
  void ShowVideoTallyOptions(std::uint8_t options);

  // Selects sub-page `subPage` (OutputSubPage order); false, and nothing
  // changes, for a sub-page the page does not have.
  bool SelectSubPage(int subPage);

 signals:
  // The user changed the video tally options: they travel in the System
  // page's mixer settings.
  void VideoTallyOptionsChanged(std::uint8_t options);

 private:
  // Controls (object names as the controls are known).
  QTabWidget* pcOutputSources = nullptr;

  // The family sub-page whose selected output is `O`, if any.
  TOutputFamilyPage* Target(std::uint8_t O) const;
  void ShowOutputReport(const TMPUResponseMsg& report);
  void ShowMonitorParams(const TMPUMonitorParamsMessage& record);
  void ShowMonitorSendSource(std::uint8_t M, std::uint8_t source);
  void ShowMonitorVolumeAdjust(std::uint8_t M, std::int16_t gain);
  void ShowCRPresetEditor(std::uint8_t preset);
  // Refreshes the page when the change concerns what is on screen.
  void SubPageChanged();

  std::array<TOutputFamilyPage*, kOutputFamilyCount> FFamilies{};
  TOutputMixBusPage* FMixBusPage = nullptr;
  TOutputMonitorsPage* FMonitorsPage = nullptr;
  TOutputGRCUPage* FGRCUPage = nullptr;
  TOutputVideoTallyPage* FVideoTallyPage = nullptr;
  bool FMixerSettingsUsable = false;
};

}  // namespace mpu::pages
