// The "Input Sources" page (tabInputSources): one sub-page per input family
// in the sub-pager pcInputSources (MIC, TBU, LINE, USB, AES, AUDIO-OVER-IP),
// each showing the source picked in its selector, and the SYSTEM sub-page
// with the three system inputs. A report is shown when it concerns the
// selected source of the active sub-page (or a system input on SYSTEM), and
// the metering block moves that sub-page's meters. Routing-trigger reports
// of any source go to the routing triggers dialog.
#pragma once

#include <array>

#include "pages/input_sources/input_source_tables.h"
#include "pages/kit/main_page.h"

class QTabWidget;

namespace mpu::pages {

class TInputFamilyPage;
class TRoutingTriggersDialog;
class TInputSystemPage;

class TInputSourcesPage : public TMainPage {
  Q_OBJECT

 public:
  TInputSourcesPage(TPageHost& host, TRoutingTriggersDialog& triggers, QWidget* parent = nullptr);

  TInputFamilyPage* FamilyPage(InputFamily family) const {
    return FFamilies[static_cast<std::size_t>(family)];
  }
  // The family page of the active sub-page; null on a sub-page of another kind.
  TInputFamilyPage* ActiveFamilyPage() const;
  TInputSystemPage* SystemPage() const { return FSystemPage; }
  bool SystemPageActive() const;
  // Shows input source `source`: its family's sub-page with the source
  // selected (the selector first, so the page asks once for what it
  // shows). False, and nothing changes, for a source no selector holds.
  bool SelectSource(std::uint16_t source);
  // The bus routing triggers dialog of the sub-pages' "Triggers...".
  TRoutingTriggersDialog* RoutingTriggersDialog() const { return FRoutingTriggersDialog; }

  void UpdateControlStates(TMPUConnectionStatus connection, TMPUSessionStatus session) override;
  void RefreshPage() override;
  // Input source reports (1..47), shown while the page is on screen.
  void HandleReport(const TMPUResponseMsg& report) override;
  void ShowMeters(std::span<const std::int8_t, 256> block) override;

 private:
  QTabWidget* SubPages() const { return pcInputSources; }
  // True when S is a source some sub-page shows: a family's selected
  // source, or a system input.
  bool ShowsSource(std::uint16_t S) const;
  // The active sub-page's family page when `S` is its selected source.
  TInputFamilyPage* Target(std::uint16_t S) const;
  // The same for a record that names its family by SourceType.
  TInputFamilyPage* Target(std::uint8_t sourceType, std::uint16_t S) const;
  void ShowRoutingTrigger(std::uint16_t S, const TMPUInSourceRoutingTriggerMessage& record);
  void ShowStandardParams(const TMPUInsourceStandardParamsMessage& record);
  void ShowProcessingParams(const TMPUInsourceProcessingParamsMessage& record);
  void SubPageChanged();

  TRoutingTriggersDialog* FRoutingTriggersDialog = nullptr;
  QTabWidget* pcInputSources = nullptr;
  std::array<TInputFamilyPage*, kInputFamilyCount> FFamilies{};
  TInputSystemPage* FSystemPage = nullptr;
};

}  // namespace mpu::pages
