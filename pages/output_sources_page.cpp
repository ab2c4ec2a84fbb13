/*
 * Builds the Output Sources page and routes the unit's reports to its sub-pages. The constructor
 * fills the tab widget with one family sub-page per kOutputFamilies entry, followed by the mix
 * bus, monitors, GRCU and video tally sub-pages, all inside BeginUpdateControls and
 * EndUpdateControls. Output reports pass through Target, which finds the family sub-page now
 * showing that output id and drops the report otherwise. Monitor, control-room and mix bus reports
 * go straight to their sub-pages. Tab changes, and selection changes on the visible sub-page, call
 * SubPageChanged, which refreshes only while this page is the active one.
 */
#include "pages/output_sources_page.h"

#include <QTabWidget>
#include <QVBoxLayout>

#include "pages/main_form.h"
#include "pages/output_family_page.h"
#include "pages/output_grcu_page.h"
#include "pages/output_mix_bus_page.h"
#include "pages/output_monitors_page.h"
#include "pages/output_video_tally_page.h"
#include "pages/system_page.h"

namespace mpu::pages {

TOutputSourcesPage::TOutputSourcesPage(TMainForm& main, QWidget* parent)
    : TMainPage(main, "tabOutputSources", parent) {
  // Building the controls and setting their start values sends nothing.
  main.BeginUpdateControls();
  pcOutputSources = new QTabWidget(this);
  pcOutputSources->setObjectName("pcOutputSources");
  for (const TOutputFamilyInfo& info : kOutputFamilies) {
    // The slot index is the family's enum value, the same one FamilyPage reads. Every family in
    // kOutputFamilies must therefore have a value below kOutputFamilyCount, and every slot must be
    // filled before any report or connection change arrives.
    auto* page = new TOutputFamilyPage(main, info.Family);
    FFamilies[static_cast<std::size_t>(info.Family)] = page;
    pcOutputSources->addTab(page, TableText(info.Caption));
    // A selection on a family sub-page that is not the current tab requests nothing; it is
    // refreshed when its tab is chosen.
    connect(page, &TOutputFamilyPage::OutputSelected, this, [this](TOutputFamilyPage* sender) {
      if (pcOutputSources->currentWidget() == sender) SubPageChanged();
    });
  }
  FMixBusPage = new TOutputMixBusPage(main);
  pcOutputSources->addTab(FMixBusPage, "MIX BUSES");
  connect(FMixBusPage, &TOutputMixBusPage::LimiterBusSelected, this, [this] {
    if (pcOutputSources->currentWidget() == FMixBusPage) SubPageChanged();
  });
  FMonitorsPage = new TOutputMonitorsPage(main);
  pcOutputSources->addTab(FMonitorsPage, "MONITORS");
  FGRCUPage = new TOutputGRCUPage(main);
  pcOutputSources->addTab(FGRCUPage, "GRCU HEADPHONES");
  FVideoTallyPage = new TOutputVideoTallyPage(main, pcOutputSources);
  pcOutputSources->addTab(FVideoTallyPage, "VIDEO CAMERA");
  pcOutputSources->setCurrentIndex(spOutLine);
  // This must run after every sub-page has been added to pcOutputSources, which reparents it under
  // this page; findChild would not reach editors outside that tree.
  ApplyOutputEditorRanges(*this);
  main.EndUpdateControls();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(pcOutputSources);
  // This is connected only after all tabs are added and the start index is set. The currentChanged
  // signals raised during construction therefore trigger no refresh.
  connect(pcOutputSources, &QTabWidget::currentChanged, this, [this] { SubPageChanged(); });
}

void TOutputSourcesPage::SubPageChanged() {
  // Requests only for what is on screen.
  if (Main.ActivePageIndex() == TMainForm::pgOutputSources) Main.RefreshActivePage();
}

void TOutputSourcesPage::UpdateControlStates(TMPUConnectionStatus connection, TMPUSessionStatus) {
  const bool open = connection == csOpened;
  // Every FFamilies slot is dereferenced here. The video tally sub-page is not a TOutputSubPage
  // and is not in these loops; its boxes are switched through SetVideoTallyOptionsEnabled.
  for (TOutputFamilyPage* page : FFamilies) page->SetConnected(open);
  for (TOutputSubPage* page : std::initializer_list<TOutputSubPage*>{FMixBusPage, FMonitorsPage, FGRCUPage})
    page->SetConnected(open);
}

void TOutputSourcesPage::RefreshPage() {
  QWidget* subPage = pcOutputSources->currentWidget();
  if (subPage == FVideoTallyPage) {
    // The tally options can be changed only once the unit's own mixer
    // settings are shown; ask for them if no report has come yet.
    if (!Main.SystemPage()->MixerSettingsKnown()) Main.MPU().RequestMixerProperties();
    return;
  }
  // qobject_cast yields null for a tab that is not a TOutputSubPage, so such a tab gets no
  // refresh; a sub-page that does not override Refresh sends nothing.
  if (auto* page = qobject_cast<TOutputSubPage*>(subPage)) page->Refresh();
}

// ---------------------------------------------------------------------------
// Selection

int TOutputSourcesPage::SelectedLineOutputItem() const { return FamilyPage(OutputFamily::Line)->SelectedItem(); }
int TOutputSourcesPage::SelectedUSBOutputItem() const { return FamilyPage(OutputFamily::USB)->SelectedItem(); }
int TOutputSourcesPage::SelectedAESOutputItem() const { return FamilyPage(OutputFamily::AES)->SelectedItem(); }
int TOutputSourcesPage::SelectedAoIPOutputItem() const { return FamilyPage(OutputFamily::AoIP)->SelectedItem(); }

TOutputFamilyPage* TOutputSourcesPage::Target(std::uint8_t O) const {
  const TOutputFamilyInfo* family = OutputFamilyOfId(O);
  // An id that belongs to no family gives no page.
  if (!family) return nullptr;
  TOutputFamilyPage* page = FamilyPage(family->Family);
  // The report is dropped when the family's sub-page currently shows a different output.
  return page->SelectedOutput() == O ? page : nullptr;
}

// ---------------------------------------------------------------------------
// Output reports: each goes to its family's sub-page when it concerns the
// selected output there.

void TOutputSourcesPage::ShowOutSourceGain(std::uint8_t O, std::int16_t left) {
  if (TOutputFamilyPage* page = Target(O)) page->ShowGain(left);
}

void TOutputSourcesPage::ShowOutSourceCalibration(std::uint8_t O, std::int16_t left, std::int16_t right) {
  if (TOutputFamilyPage* page = Target(O)) page->ShowCalibration(left, right);
}

void TOutputSourcesPage::ShowOutSourceSendSource(std::uint8_t O, std::uint8_t left, std::uint8_t right) {
  if (TOutputFamilyPage* page = Target(O)) page->ShowSendSource(left, right);
}

void TOutputSourcesPage::ShowOutSourceFormatOptions(std::uint8_t O, std::uint8_t options) {
  if (TOutputFamilyPage* page = Target(O)) page->ShowFormatOptions(options);
}

void TOutputSourcesPage::ShowOutSourceStandardParams(const TMPUOutsourceStandardParamsMessage& r) {
  const TOutputFamilyInfo* family = OutputFamilyOfSourceType(r.SourceType);
  // Only the low 8 bits of SourceID are used, to match Target's 8-bit ids; for example, 0x0203 is
  // looked up as output 0x03.
  TOutputFamilyPage* page = Target(static_cast<std::uint8_t>(r.SourceID & 0xFF));
  // The record is shown only when its SourceType names the same family as the page found for the
  // id; if either lookup fails, nothing is shown.
  if (family && page && page->Family() == family->Family) page->ShowStandardParams(r);
}

// ---------------------------------------------------------------------------
// Monitor and control-room reports

void TOutputSourcesPage::ShowMonitorVolumeAdjust(std::uint8_t M, std::int16_t gain) {
  // The record goes to both sub-pages without filtering on `M`.
  FMonitorsPage->ShowVolumeAdjust(M, gain);
  FGRCUPage->ShowVolumeAdjust(M, gain);
}

void TOutputSourcesPage::ShowMonitorSendSource(std::uint8_t M, std::uint8_t source) {
  // The STLS monitor goes to MONITORS; any other monitor id is treated as a GRCU group send.
  if (M == MPU_MONITOR_STLS) FMonitorsPage->ShowSTLSSendSource(source);
  else FGRCUPage->ShowGroupSendSource(M, source);
}

void TOutputSourcesPage::ShowMonitorGRCUGroup(std::uint8_t M, bool groupB) { FGRCUPage->ShowGroup(M, groupB); }

void TOutputSourcesPage::ShowCRMonitorSelect(std::uint8_t selection) { FMonitorsPage->ShowCRMonitorSelect(selection); }
void TOutputSourcesPage::SetCRMonitorAPF(bool on) { FMonitorsPage->SetCRMonitorAPF(on); }
void TOutputSourcesPage::SetCRMonitorSplit(bool on) { FMonitorsPage->SetCRMonitorSplit(on); }
void TOutputSourcesPage::SetCRMonitorPreview(bool on) { FMonitorsPage->SetCRMonitorPreview(on); }

void TOutputSourcesPage::ShowCRPresetSource(std::uint8_t preset, std::uint8_t source) {
  FMonitorsPage->ShowCRPresetSource(preset, source);
}

void TOutputSourcesPage::ShowCRPresetEditor(std::uint8_t preset) {
  // The unit asks to edit a control-room preset: the window comes to the
  // front on MONITORS with the preset's control focused. An unknown preset
  // changes nothing.
  QWidget* editor = FMonitorsPage->PresetEditor(preset);
  if (!editor) return;
  QWidget* window = Main.window();
  // showNormal restores a minimized window; raise and activateWindow alone would leave it
  // minimized.
  if (window->isMinimized()) window->showNormal();
  window->raise();
  window->activateWindow();
  // The sub-page first: the page change then refreshes MONITORS only.
  pcOutputSources->setCurrentWidget(FMonitorsPage);
  Main.PageControl()->setCurrentIndex(TMainForm::pgOutputSources);
  editor->setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------------------
// Mix bus reports

void TOutputSourcesPage::ShowMixBusLimiter(std::uint16_t bus, const TMPULimiterParamsMessage& r) {
  FMixBusPage->ShowMixBusLimiter(bus, r);
}

void TOutputSourcesPage::ShowMixBusConfig(std::uint16_t bus, const TMPUMixBusConfigMessage& r) {
  // Only the record's Mode reaches the mix bus sub-page.
  FMixBusPage->ShowMixBusConfig(bus, r.Mode);
}

void TOutputSourcesPage::ShowMixBusParams(const TMPUMixBusParamsMessage& r) { FMixBusPage->ShowMixBusParams(r); }

}  // namespace mpu::pages
