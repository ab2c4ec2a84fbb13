/*
 * Builds the Input Sources page as a tab widget with one family sub-page per entry of
 * kInputFamilies, then a SYSTEM sub-page, and routes the unit's input-source reports to them. Most
 * reports go through Forward, which calls the named display routine only when Target finds the
 * report's source is the one selected on the active family sub-page. Records that name a source
 * type must also match that page's family. A tab change, or a new selection on the visible family
 * page, asks the main form for a refresh, but only while this is its active page. Routing-trigger
 * records skip the sub-pages and go to the main form's routing triggers dialog.
 */
#include "pages/input_sources_page.h"

#include <QComboBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "pages/dialogs/routing_triggers_dialog.h"
#include "pages/input_family_page.h"
#include "pages/input_mono_page.h"
#include "pages/input_stereo_page.h"
#include "pages/input_system_page.h"
#include "pages/main_form.h"
#include "protocol/mixer_types.h"

namespace mpu::pages {

// ActiveFamilyPage reads FFamilies by tab index, so the tabs must be added in InputFamily order.
// kInputFamilies is walked as stored, and SYSTEM has to come after all families.
TInputSourcesPage::TInputSourcesPage(TMainForm& main, QWidget* parent)
    : TMainPage(main, "tabInputSources", parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  pcInputSources = new QTabWidget(this);
  pcInputSources->setObjectName("pcInputSources");
  for (const TInputFamilyInfo& info : kInputFamilies) {
    // The pages are created without a parent; addTab reparents each one to the tab widget.
    TInputFamilyPage* page = info.Stereo ? static_cast<TInputFamilyPage*>(new TInputStereoPage(main, info.Family))
                                         : new TInputMonoPage(main, info.Family);
    const QString caption = TableText(info.Caption);
    page->setObjectName(QStringLiteral("tabInputSources") +
                        TableText(info.PageWord));
    FFamilies[static_cast<std::size_t>(info.Family)] = page;
    // A selection made on a family page that is not on screen is ignored, because requests are
    // sent only for the visible sub-page.
    connect(page, &TInputFamilyPage::SourceSelected, this, [this](TInputFamilyPage* sender) {
      if (sender == ActiveFamilyPage()) SubPageChanged();
    });
    pcInputSources->addTab(page, caption);
  }
  FSystemPage = new TInputSystemPage(main);
  FSystemPage->setObjectName("tabInputSourcesSYSTEM");
  // SystemPageActive compares the current index with kInputSystemSubPage, so that constant has to
  // be this tab's index.
  pcInputSources->addTab(FSystemPage, "SYSTEM");
  pcInputSources->setCurrentIndex(0);
  layout->addWidget(pcInputSources);
  // This connection is made after the tabs and setCurrentIndex(0), so building the page sends no
  // refresh.
  connect(pcInputSources, &QTabWidget::currentChanged, this, [this] { SubPageChanged(); });
}

TInputFamilyPage* TInputSourcesPage::ActiveFamilyPage() const {
  // The SYSTEM tab (index kInputFamilyCount or above) and -1 (no tabs) give null.
  const int index = pcInputSources->currentIndex();
  return index >= 0 && index < kInputFamilyCount ? FFamilies[static_cast<std::size_t>(index)] : nullptr;
}

bool TInputSourcesPage::SystemPageActive() const { return pcInputSources->currentIndex() == kInputSystemSubPage; }

void TInputSourcesPage::UpdateControlStates(TMPUConnectionStatus connection, TMPUSessionStatus) {
  for (TInputFamilyPage* page : FFamilies) page->SetConnected(connection == csOpened);
  FSystemPage->SetConnected(connection == csOpened);
  // Triggers being edited can no longer be sent.
  TRoutingTriggersDialog* dialog = Main.RoutingTriggersDialog();
  // reject() goes through the dialog's done override, so an edit in progress ends as a cancel, not
  // as OK.
  if (connection != csOpened && dialog && dialog->isVisible()) dialog->reject();
}

void TInputSourcesPage::RefreshPage() {
  // A sub-page that is neither a family page nor SYSTEM sends nothing.
  if (TInputFamilyPage* page = ActiveFamilyPage()) page->Refresh();
  else if (SystemPageActive()) FSystemPage->Refresh();
}

void TInputSourcesPage::SubPageChanged() {
  // Requests only for what is on screen.
  if (Main.ActivePageIndex() == TMainForm::pgInputSources) Main.RefreshActivePage();
}

// ---------------------------------------------------------------------------
// Selection

int TInputSourcesPage::SelectedMicItem() const { return FamilyPage(InputFamily::Mic)->SelectedItem(); }
// Each of these reads its family's selector whether or not that family's tab is active.
int TInputSourcesPage::SelectedTBUItem() const { return FamilyPage(InputFamily::TBU)->SelectedItem(); }
int TInputSourcesPage::SelectedLineItem() const { return FamilyPage(InputFamily::Line)->SelectedItem(); }
int TInputSourcesPage::SelectedUSBItem() const { return FamilyPage(InputFamily::USB)->SelectedItem(); }
int TInputSourcesPage::SelectedAESItem() const { return FamilyPage(InputFamily::AES)->SelectedItem(); }
int TInputSourcesPage::SelectedAoIPItem() const { return FamilyPage(InputFamily::AoIP)->SelectedItem(); }

// Returns null when SYSTEM is active, when S is 0, when the active family does not accept S, or
// when S is not the selected source. For example, a report for a MIC source that is not selected
// on the active MIC tab is dropped.
TInputFamilyPage* TInputSourcesPage::Target(std::uint16_t S) const {
  TInputFamilyPage* page = ActiveFamilyPage();
  if (!page || S == 0 || !FamilyAccepts(page->Family(), S) || S != page->SelectedSource()) return nullptr;
  return page;
}

TInputFamilyPage* TInputSourcesPage::Target(std::uint8_t sourceType, std::uint16_t S) const {
  // An unknown source type gives no family, and so no target. A record must agree with the active
  // page both by its type and by its source ID.
  const TInputFamilyInfo* family = FamilyOfSourceType(sourceType);
  TInputFamilyPage* page = Target(S);
  return family && page && page->Family() == family->Family ? page : nullptr;
}

// ---------------------------------------------------------------------------
// Reports: each goes to the active sub-page when it concerns its source.

void TInputSourcesPage::ShowInSourceSystemGain(std::uint8_t S, std::int16_t left, std::int16_t) {
  Forward(S, &TInputFamilyPage::ShowSystemGain, left);
}
void TInputSourcesPage::ShowInSourceCalibration(std::uint8_t S, std::int16_t left, std::int16_t right) {
  Forward(S, &TInputFamilyPage::ShowCalibration, left, right);
}
void TInputSourcesPage::ShowInSourceChannelMode(std::uint8_t S, std::uint8_t mode, bool phaseRight, bool phaseLeft) {
  Forward(S, &TInputFamilyPage::ShowChannelMode, mode, phaseRight, phaseLeft);
}
void TInputSourcesPage::ShowInSourcePhantom(std::uint8_t S, bool on) { Forward(S, &TInputFamilyPage::ShowPhantom, on); }
void TInputSourcesPage::ShowInSourceLocation(std::uint8_t S, std::uint16_t location) {
  Forward(S, &TInputFamilyPage::ShowLocation, location);
}
void TInputSourcesPage::ShowInSourceFilter(std::uint8_t S, const TMPUInSourceFilterParamsMessage& r) {
  Forward(S, &TInputFamilyPage::ShowFilter, r);
}
// Every trigger record goes to the dialog, whatever tab is active. The dialog keeps track of which
// source each master's values belong to.
void TInputSourcesPage::ShowInSourceRoutingTrigger(std::uint8_t S, const TMPUInSourceRoutingTriggerMessage& r) {
  TRoutingTriggersDialog& dialog = *Main.RoutingTriggersDialog();
  dialog.ShowTriggerRecord(S, r);
  // Another source's triggers replaced those being edited: ask for the
  // edited source's again (the dialog is disabled until they are back).
  const std::uint16_t target = dialog.TargetSource();
  // Example: while source 5 is being edited, a record for source 9 arrives. The dialog now mixes
  // sources, so source 5's parameters are requested again. A record from source 5 itself sends no
  // request, even if the masters still differ.
  if (dialog.isVisible() && target != 0 && !dialog.ShowsTarget() && S != target)
    Main.MPU().RequestInSourceParams(target);
}
void TInputSourcesPage::ShowInSourceFader(std::uint8_t S, std::int16_t level, std::uint8_t) {
  Forward(S, &TInputFamilyPage::ShowFader, level);
}
void TInputSourcesPage::ShowInSourceGainTrim(std::uint8_t S, std::int16_t value) {
  Forward(S, &TInputFamilyPage::ShowGainTrim, value);
}
void TInputSourcesPage::ShowInSourcePan(std::uint8_t S, std::int16_t value) {
  Forward(S, &TInputFamilyPage::ShowPan, value);
}
void TInputSourcesPage::ShowInSourceAuxSend(std::uint8_t S, std::uint16_t mode, std::int16_t gain) {
  Forward(S, &TInputFamilyPage::ShowAuxSend, mode, gain);
}
void TInputSourcesPage::ShowInSourceRoutingMask(std::uint8_t S, std::uint16_t mask) {
  Forward(S, &TInputFamilyPage::ShowRoutingMask, mask);
}
void TInputSourcesPage::ShowInSourceStatus(std::uint8_t S, std::uint8_t status) {
  Forward(S, &TInputFamilyPage::ShowStatus, status);
}
void TInputSourcesPage::ShowInSourceControlOptions(std::uint8_t S, std::uint8_t options) {
  Forward(S, &TInputFamilyPage::ShowControlOptions, options);
}
void TInputSourcesPage::ShowInSourceLimiter(std::uint8_t S, const TMPULimiterParamsMessage& r) {
  Forward(S, &TInputFamilyPage::ShowLimiter, r);
}
void TInputSourcesPage::ShowInSourceCompressor(std::uint8_t S, const TMPUCompressorParamsMessage& r) {
  Forward(S, &TInputFamilyPage::ShowCompressor, r);
}
void TInputSourcesPage::ShowInSourceIndicator(std::uint8_t S, std::uint16_t value) {
  Forward(S, &TInputFamilyPage::ShowIndicator, value);
}
void TInputSourcesPage::ShowInSourceSourceMode(std::uint8_t S, std::uint8_t mode) {
  Forward(S, &TInputFamilyPage::ShowSourceMode, mode);
}
void TInputSourcesPage::ShowInSourceVirtualControl(std::uint8_t S, std::uint8_t controlId, std::int16_t value) {
  Forward(S, &TInputFamilyPage::ShowVirtualControl, controlId, value);
}
void TInputSourcesPage::ShowInSourceStripId(std::uint8_t S, std::uint16_t strip) {
  Forward(S, &TInputFamilyPage::ShowStripId, strip);
}

void TInputSourcesPage::ShowInSourceStandardParams(const TMPUInsourceStandardParamsMessage& r) {
  // System inputs have no family page. They are shown only while SYSTEM is the active tab, and
  // their source ID is not checked here.
  if (r.SourceType == static_cast<std::uint8_t>(InSourceType::System)) {
    if (SystemPageActive()) FSystemPage->ShowStandardParams(r);
  } else if (TInputFamilyPage* page = Target(r.SourceType, r.SourceID)) {
    page->ShowStandardParams(r);
  }
}

void TInputSourcesPage::ShowInSourceProcessingParams(const TMPUInsourceProcessingParamsMessage& r) {
  const auto type = static_cast<InSourceType>(r.SourceType);
  // Only MIC and TBU sources carry processing parameters. Records of any other type are dropped
  // before Target is asked.
  if (type != InSourceType::Mic && type != InSourceType::TBU) return;
  if (TInputFamilyPage* page = Target(r.SourceType, r.SourceID)) page->ShowProcessingParams(r);
}

void TInputSourcesPage::ShowInSourceMeters(std::span<const std::int8_t, 256> block) {
  // The whole block goes to the active sub-page, whichever source it has selected. Picking the
  // channels out of the block is left to that page.
  if (TInputFamilyPage* page = ActiveFamilyPage()) page->ShowMeters(block);
  else if (SystemPageActive()) FSystemPage->ShowMeters(block);
}

}  // namespace mpu::pages
