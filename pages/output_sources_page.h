// The "Output Sources" page (tabOutputSources): the sub-pager
// pcOutputSources with LINE, USB, AES and AUDIO-OVER-IP outputs, MIX
// BUSES, MONITORS, GRCU HEADPHONES and the video camera tally options, in
// that order. The page is the main window's TOutputSourcesDisplay: an
// output report is shown by the sub-page of its output's family when it
// concerns that sub-page's selected output; mix bus and monitor reports
// are shown whatever page is in front.
#pragma once

#include <array>

#include "pages/main_page.h"
#include "pages/output_source_tables.h"
#include "pages/page_displays.h"

class QTabWidget;

namespace mpu::pages {

class TOutputFamilyPage;
class TOutputGRCUPage;
class TOutputMixBusPage;
class TOutputMonitorsPage;
class TOutputVideoTallyPage;

class TOutputSourcesPage : public TMainPage, public TOutputSourcesDisplay {
  Q_OBJECT

 public:
  TOutputSourcesPage(TMainForm& main, QWidget* parent = nullptr);

  TOutputFamilyPage* FamilyPage(OutputFamily family) const { return FFamilies[static_cast<std::size_t>(family)]; }
  TOutputMixBusPage* MixBusPage() const { return FMixBusPage; }
  TOutputMonitorsPage* MonitorsPage() const { return FMonitorsPage; }
  TOutputGRCUPage* GRCUPage() const { return FGRCUPage; }
  TOutputVideoTallyPage* VideoTallyPage() const { return FVideoTallyPage; }

  // ----- TMainPage -----
  void UpdateControlStates(TMPUConnectionStatus connection, TMPUSessionStatus session) override;
  void RefreshPage() override;

  // ----- TOutputSourcesDisplay -----
  int SelectedLineOutputItem() const override;
  int SelectedUSBOutputItem() const override;
  int SelectedAESOutputItem() const override;
  int SelectedAoIPOutputItem() const override;

  void ShowOutSourceGain(std::uint8_t O, std::int16_t left) override;
  void ShowOutSourceCalibration(std::uint8_t O, std::int16_t left, std::int16_t right) override;
  void ShowOutSourceSendSource(std::uint8_t O, std::uint8_t left, std::uint8_t right) override;
  void ShowOutSourceFormatOptions(std::uint8_t O, std::uint8_t options) override;
  void ShowOutSourceStandardParams(const TMPUOutsourceStandardParamsMessage& record) override;

  void ShowMonitorVolumeAdjust(std::uint8_t M, std::int16_t gain) override;
  void ShowMonitorSendSource(std::uint8_t M, std::uint8_t source) override;
  void ShowMonitorGRCUGroup(std::uint8_t M, bool groupB) override;
  void ShowCRMonitorSelect(std::uint8_t selection) override;
  void SetCRMonitorAPF(bool on) override;
  void SetCRMonitorSplit(bool on) override;
  void SetCRMonitorPreview(bool on) override;
  void ShowCRPresetSource(std::uint8_t preset, std::uint8_t source) override;
  void ShowCRPresetEditor(std::uint8_t preset) override;
  void ShowMixBusLimiter(std::uint16_t bus, const TMPULimiterParamsMessage& record) override;
  void ShowMixBusConfig(std::uint16_t bus, const TMPUMixBusConfigMessage& record) override;
  void ShowMixBusParams(const TMPUMixBusParamsMessage& record) override;

  QTabWidget* pcOutputSources = nullptr;

 private:
  // The family sub-page whose selected output is `O`, if any.
  TOutputFamilyPage* Target(std::uint8_t O) const;
  // Refreshes the page when the change concerns what is on screen.
  void SubPageChanged();

  std::array<TOutputFamilyPage*, kOutputFamilyCount> FFamilies{};
  TOutputMixBusPage* FMixBusPage = nullptr;
  TOutputMonitorsPage* FMonitorsPage = nullptr;
  TOutputGRCUPage* FGRCUPage = nullptr;
  TOutputVideoTallyPage* FVideoTallyPage = nullptr;
};

}  // namespace mpu::pages
