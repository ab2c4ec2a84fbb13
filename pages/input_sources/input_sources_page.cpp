/*
 * Builds the Input Sources main page as a tab widget holding one sub-page per family plus SYSTEM,
 * and routes unit reports and meter blocks to whichever sub-page is on screen. The constructor
 * creates a mono or stereo page for each table row in family order, so a tab index equals the
 * InputFamily value and SYSTEM follows the six family tabs. HandleReport ignores reports while
 * another main page is active, hands routing triggers to the shared dialog, and drops reports for
 * sources no sub-page shows. Parameter records are then matched by source type and id, and other
 * opcodes reach the active family page only when its selected source is the report's.
 */
#include "pages/input_sources/input_sources_page.h"

#include <QComboBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "pages/input_sources/routing_triggers_dialog.h"
#include "pages/input_sources/input_family_page.h"
#include "pages/input_sources/input_mono_page.h"
#include "pages/input_sources/input_stereo_page.h"
#include "pages/input_sources/input_system_page.h"
#include "protocol/id_tables.h"
#include "protocol/mixer_types.h"

namespace mpu::pages {

TInputSourcesPage::TInputSourcesPage(TPageHost& host, TRoutingTriggersDialog& triggers, QWidget* parent)
    : TMainPage(host, "tabInputSources", parent), FRoutingTriggersDialog(&triggers) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  pcInputSources = new QTabWidget(this);
  pcInputSources->setObjectName("pcInputSources");
  for (const TInputFamilyInfo& info : kInputFamilies) {
    // The static_cast gives both branches of the conditional the same type. Stereo rows get a
    // stereo page and the rest get a mono page.
    TInputFamilyPage* page = info.Stereo ? static_cast<TInputFamilyPage*>(new TInputStereoPage(host, *FRoutingTriggersDialog, info.Family))
                                         : new TInputMonoPage(host, *FRoutingTriggersDialog, info.Family);
    const QString caption = TableText(info.Caption);
    page->setObjectName(QStringLiteral("tabInputSources") +
                        TableText(info.PageWord));
    // Stored by family value, which is also the tab index because tabs are added in table order.
    FFamilies[static_cast<std::size_t>(info.Family)] = page;
    // Only the sub-page on screen triggers a refresh, so a selection change on a hidden tab sends
    // no requests.
    connect(page, &TInputFamilyPage::SourceSelected, this, [this](TInputFamilyPage* sender) {
      if (sender == ActiveFamilyPage()) SubPageChanged();
    });
    pcInputSources->addTab(page, caption);
  }
  // Added after the six family tabs, so it lands at index kInputSystemSubPage.
  FSystemPage = new TInputSystemPage(host);
  FSystemPage->setObjectName("tabInputSourcesSYSTEM");
  pcInputSources->addTab(FSystemPage, "SYSTEM");
  pcInputSources->setCurrentIndex(0);
  layout->addWidget(pcInputSources);
  // Connected after every tab is added, so the currentChanged emitted by the first addTab causes
  // no refresh while the page is being built.
  connect(pcInputSources, &QTabWidget::currentChanged, this, [this] { SubPageChanged(); });
}

// Tabs 0..5 map to their family page. SYSTEM, or -1 when no tab is current, gives null.
TInputFamilyPage* TInputSourcesPage::ActiveFamilyPage() const {
  const int index = pcInputSources->currentIndex();
  return index >= 0 && index < kInputFamilyCount ? FFamilies[static_cast<std::size_t>(index)] : nullptr;
}

bool TInputSourcesPage::SystemPageActive() const { return pcInputSources->currentIndex() == kInputSystemSubPage; }

// Every sub-page gets the connection state, not only the visible one, so a tab switch shows the
// right enabled state at once.
void TInputSourcesPage::UpdateControlStates(TMPUConnectionStatus connection, TMPUSessionStatus) {
  for (TInputFamilyPage* page : FFamilies) page->SetConnected(connection == csOpened);
  FSystemPage->SetConnected(connection == csOpened);
  // Triggers being edited can no longer be sent.
  if (connection != csOpened && FRoutingTriggersDialog->isVisible()) FRoutingTriggersDialog->reject();
}

// Only the visible sub-page asks the unit for data. If neither kind is current, nothing is
// requested.
void TInputSourcesPage::RefreshPage() {
  if (TInputFamilyPage* page = ActiveFamilyPage()) page->Refresh();
  else if (SystemPageActive()) FSystemPage->Refresh();
}

// For example, kSrcLine1 + 2 gives item 2 of LINE. The item is selected before the tab switch, so
// the refresh fired by currentChanged asks for the new source. An id that no family's items cover
// returns false and changes nothing.
bool TInputSourcesPage::SelectSource(std::uint16_t source) {
  for (const TInputFamilyInfo& info : kInputFamilies) {
    const int item = static_cast<int>(source) - static_cast<int>(info.FirstSource);
    if (item < 0 || item >= static_cast<int>(info.Items.size())) continue;
    FamilyPage(info.Family)->SelectItem(item);
    pcInputSources->setCurrentIndex(static_cast<int>(info.Family));
    return true;
  }
  return false;
}

// Only refreshes while this main page is the host's active page.
void TInputSourcesPage::SubPageChanged() {
  // Requests only for what is on screen.
  if (Host.ActivePageIndex() == pgInputSources) Host.RefreshActivePage();
}

// ---------------------------------------------------------------------------
// Reports

namespace {

// Keeps the low byte, which is the form in which HandleReport tests source ids.
std::uint8_t Low(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

}  // namespace

// The check is against every family page's selection, hidden tabs included. Zero is refused before
// the loop so that a page without a selection, which reports kSrcNone, does not match.
bool TInputSourcesPage::ShowsSource(std::uint16_t S) const {
  // The system inputs (REV TB, TB MIC, EXT MON) share one sub-page and are
  // all shown at once.
  if (S == kSrcRevTB || S == kSrcTBMic || S == kSrcExtMon) return true;
  if (S == 0) return false;
  for (const TInputFamilyPage* page : FFamilies)
    if (page->SelectedSource() == S) return true;
  return false;
}

// All four tests must pass: there is an active family page, the id is nonzero, the id is inside
// that family's accept range, and the id equals the page's selected source.
TInputFamilyPage* TInputSourcesPage::Target(std::uint16_t S) const {
  TInputFamilyPage* page = ActiveFamilyPage();
  if (!page || S == 0 || !FamilyAccepts(page->Family(), S) || S != page->SelectedSource()) return nullptr;
  return page;
}

// Also requires the record's SourceType to name the active page's family. For example, a MIC-typed
// record carrying the id selected on LINE is dropped.
TInputFamilyPage* TInputSourcesPage::Target(std::uint8_t sourceType, std::uint16_t S) const {
  const TInputFamilyInfo* family = FamilyOfSourceType(sourceType);
  TInputFamilyPage* page = Target(S);
  return family && page && page->Family() == family->Family ? page : nullptr;
}

// Order matters: the main-page check comes first, then routing triggers, then the ShowsSource
// filter, then the parameter records, which match by their own fields, and finally the per-opcode
// dispatch through Target.
void TInputSourcesPage::HandleReport(const TMPUResponseMsg& Msg) {
  if (Host.ActivePageIndex() != pgInputSources) return;
  const std::uint8_t op = Msg.Opcode();
  const std::uint8_t S = Low(Msg.InSourceControl().SourceID);
  // Routing triggers go to the triggers dialog, whichever source they are for.
  if (op == MPU_OP_INSRC_ROUTING_TRIGGER) return ShowRoutingTrigger(S, Msg.InSourceRoutingTrigger());
  if (!ShowsSource(S)) return;
  // Parameter records are routed by their own SourceType and SourceID, not by Target(S).
  if (op == MPU_OP_INSRC_STANDARD_PARAMS) return ShowStandardParams(Msg.InSourceStandardParams());
  if (op == MPU_OP_INSRC_PROCESSING_PARAMS) return ShowProcessingParams(Msg.InSourceProcessingParams());
  TInputFamilyPage* page = Target(S);
  if (page == nullptr) return;
  switch (op) {
    case MPU_OP_INSRC_SYSTEM_GAIN: page->ShowSystemGain(Msg.SourceSysGain().GainLeft); break;
    case MPU_OP_INSRC_CALIBRATION: {
      const auto r = Msg.SourceSysGain();
      page->ShowCalibration(r.GainLeft, r.GainRight);
      break;
    }
    case MPU_OP_INSRC_CHANNEL_MODE: {
      const auto r = Msg.InSourceChannelMode();
      page->ShowChannelMode(Low(r.ChannelMode), r.PhaseRight != 0, r.PhaseLeft != 0);
      break;
    }
    case MPU_OP_INSRC_PHANTOM: page->ShowPhantom(Msg.InSourceControl().Value != 0); break;
    case MPU_OP_INSRC_LOCATION: page->ShowLocation(Msg.InSourceControl().Value); break;
    case MPU_OP_INSRC_FILTER: page->ShowFilter(Msg.InSourceFilter()); break;
    case MPU_OP_INSRC_FADER: page->ShowFader(Msg.InSourceGain().Value); break;
    case MPU_OP_INSRC_GAIN_TRIM: page->ShowGainTrim(Msg.InSourceGain().Value); break;
    case MPU_OP_INSRC_PAN: page->ShowPan(Msg.InSourceGain().Value); break;
    case MPU_OP_INSRC_AUX_SEND: {
      const auto r = Msg.InSourceAuxSend();
      page->ShowAuxSend(r.Mode, r.Gain);
      break;
    }
    case MPU_OP_INSRC_ROUTING_MASK: page->ShowRoutingMask(Msg.InSourceRouting().Routing); break;
    case MPU_OP_INSRC_ON: page->ShowStatus(Low(Msg.InSourceControl().Value)); break;
    case MPU_OP_INSRC_CONTROL_OPTIONS: page->ShowControlOptions(Low(Msg.InSourceControl().Value)); break;
    case MPU_OP_INSRC_LIMITER: page->ShowLimiter(Msg.LimiterParams()); break;
    case MPU_OP_INSRC_COMPRESSOR: page->ShowCompressor(Msg.CompressorParams()); break;
    case MPU_OP_INSRC_INDICATOR: page->ShowIndicator(Msg.InSourceControl().Value); break;
    case MPU_OP_INSRC_SOURCE_MODE: page->ShowSourceMode(Low(Msg.InSourceControl().Value)); break;
    case MPU_OP_INSRC_VIRTUAL_CONTROL: {
      const auto r = Msg.InSourceVirtualControl();
      page->ShowVirtualControl(Low(r.ControlId), r.Value);
      break;
    }
    case MPU_OP_INSRC_STRIP_ID: page->ShowStripId(Msg.InSourceStripChange().StripID); break;
    default: break;  // 1, 13, 22..31, 35..47
  }
}

// A re-request happens only while the dialog is open, has a target and no longer shows it, and the
// report is for a different source. The S != target test keeps the target's own report from asking
// again.
void TInputSourcesPage::ShowRoutingTrigger(std::uint16_t S, const TMPUInSourceRoutingTriggerMessage& r) {
  TRoutingTriggersDialog& dialog = *FRoutingTriggersDialog;
  dialog.ShowTriggerRecord(S, r);
  // Another source's triggers replaced those being edited: ask for the
  // edited source's again (the dialog is disabled until they are back).
  const std::uint16_t target = dialog.TargetSource();
  if (dialog.isVisible() && target != 0 && !dialog.ShowsTarget() && S != target)
    Host.MPU().RequestInSourceParams(target);
}

// System-typed records reach the SYSTEM page only while it is the current tab. Other records must
// pass the type and id match in Target.
void TInputSourcesPage::ShowStandardParams(const TMPUInsourceStandardParamsMessage& r) {
  if (r.SourceType == static_cast<std::uint8_t>(InSourceType::System)) {
    if (SystemPageActive()) FSystemPage->ShowStandardParams(r);
  } else if (TInputFamilyPage* page = Target(r.SourceType, r.SourceID)) {
    page->ShowStandardParams(r);
  }
}

// Only MIC and TBU sources have processing parameters, so other types are dropped before any
// matching.
void TInputSourcesPage::ShowProcessingParams(const TMPUInsourceProcessingParamsMessage& r) {
  const auto type = static_cast<InSourceType>(r.SourceType);
  if (type != InSourceType::Mic && type != InSourceType::TBU) return;
  if (TInputFamilyPage* page = Target(r.SourceType, r.SourceID)) page->ShowProcessingParams(r);
}

// Meter blocks go only to the visible sub-page. Nothing is shown when neither kind of page is
// current.
void TInputSourcesPage::ShowMeters(std::span<const std::int8_t, 256> block) {
  if (TInputFamilyPage* page = ActiveFamilyPage()) page->ShowMeters(block);
  else if (SystemPageActive()) FSystemPage->ShowMeters(block);
}

}  // namespace mpu::pages
