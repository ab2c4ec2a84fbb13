// The "Input Sources" page (tabInputSources): one sub-page per input family
// in the sub-pager pcInputSources (MIC, TBU, LINE, USB, AES, AUDIO-OVER-IP),
// each showing the source picked in its selector, and the SYSTEM sub-page
// with the three system inputs. The page is the main window's
// TInputSourcesDisplay: a report is shown when it concerns the selected
// source of the active sub-page (or a system input on SYSTEM), and the
// metering block moves that sub-page's meters. Routing-trigger reports of
// any source go to the routing triggers dialog.
#pragma once

#include <array>

#include "pages/input_source_tables.h"
#include "pages/main_page.h"
#include "pages/page_displays.h"

class QTabWidget;

namespace mpu::pages {

class TInputFamilyPage;
class TInputSystemPage;

class TInputSourcesPage : public TMainPage, public TInputSourcesDisplay {
  Q_OBJECT

 public:
  TInputSourcesPage(TMainForm& main, QWidget* parent = nullptr);

  QTabWidget* SubPages() const { return pcInputSources; }
  TInputFamilyPage* FamilyPage(InputFamily family) const {
    return FFamilies[static_cast<std::size_t>(family)];
  }
  // The family page of the active sub-page; null on a sub-page of another kind.
  TInputFamilyPage* ActiveFamilyPage() const;
  TInputSystemPage* SystemPage() const { return FSystemPage; }
  bool SystemPageActive() const;

  // ----- TMainPage -----
  void UpdateControlStates(TMPUConnectionStatus connection, TMPUSessionStatus session) override;
  void RefreshPage() override;

  // ----- TInputSourcesDisplay -----
  int SelectedMicItem() const override;
  int SelectedTBUItem() const override;
  int SelectedLineItem() const override;
  int SelectedUSBItem() const override;
  int SelectedAESItem() const override;
  int SelectedAoIPItem() const override;

  void ShowInSourceSystemGain(std::uint8_t S, std::int16_t left, std::int16_t right) override;
  void ShowInSourceCalibration(std::uint8_t S, std::int16_t left, std::int16_t right) override;
  void ShowInSourceChannelMode(std::uint8_t S, std::uint8_t mode, bool phaseRight, bool phaseLeft) override;
  void ShowInSourcePhantom(std::uint8_t S, bool on) override;
  void ShowInSourceLocation(std::uint8_t S, std::uint16_t location) override;
  void ShowInSourceFilter(std::uint8_t S, const TMPUInSourceFilterParamsMessage& record) override;
  void ShowInSourceRoutingTrigger(std::uint8_t S, const TMPUInSourceRoutingTriggerMessage& record) override;
  void ShowInSourceFader(std::uint8_t S, std::int16_t level, std::uint8_t pos) override;
  void ShowInSourceGainTrim(std::uint8_t S, std::int16_t value) override;
  void ShowInSourcePan(std::uint8_t S, std::int16_t value) override;
  void ShowInSourceAuxSend(std::uint8_t S, std::uint16_t mode, std::int16_t gain) override;
  void ShowInSourceRoutingMask(std::uint8_t S, std::uint16_t mask) override;
  void ShowInSourceStatus(std::uint8_t S, std::uint8_t status) override;
  void ShowInSourceControlOptions(std::uint8_t S, std::uint8_t options) override;
  void ShowInSourceLimiter(std::uint8_t S, const TMPULimiterParamsMessage& record) override;
  void ShowInSourceCompressor(std::uint8_t S, const TMPUCompressorParamsMessage& record) override;
  void ShowInSourceIndicator(std::uint8_t S, std::uint16_t value) override;
  void ShowInSourceSourceMode(std::uint8_t S, std::uint8_t mode) override;
  void ShowInSourceVirtualControl(std::uint8_t S, std::uint8_t controlId, std::int16_t value) override;
  void ShowInSourceStandardParams(const TMPUInsourceStandardParamsMessage& record) override;
  void ShowInSourceProcessingParams(const TMPUInsourceProcessingParamsMessage& record) override;
  void ShowInSourceStripId(std::uint8_t S, std::uint16_t strip) override;
  void ShowInSourceMeters(std::span<const std::int8_t, 256> block) override;

 private:
  // The active sub-page's family page when `S` is its selected source.
  TInputFamilyPage* Target(std::uint16_t S) const;
  // The same for a record that names its family by SourceType.
  TInputFamilyPage* Target(std::uint8_t sourceType, std::uint16_t S) const;
  // Calls a display routine of the target of S, if there is one.
  template <class... Params, class... Args>
  void Forward(std::uint16_t S, void (TInputFamilyPage::*routine)(Params...), Args... args) {
    if (TInputFamilyPage* page = Target(S)) (page->*routine)(args...);
  }
  void SubPageChanged();

  QTabWidget* pcInputSources = nullptr;
  std::array<TInputFamilyPage*, kInputFamilyCount> FFamilies{};
  TInputSystemPage* FSystemPage = nullptr;
};

}  // namespace mpu::pages
