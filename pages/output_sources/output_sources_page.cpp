/*
 * Hosts the Output Sources tab set and routes the unit's reports and the connection state to its
 * sub-pages. The constructor builds the four output-family pages, MIX BUSES, MONITORS, GRCU
 * HEADPHONES and VIDEO CAMERA under one update guard. A tab change, or a family or limiter
 * selection on the visible tab, calls SubPageChanged. SubPageChanged refreshes only while this is
 * the active page, and RefreshPage then asks only the visible sub-page for its data. HandleReport
 * dispatches each report by opcode, and an output report reaches a family page only when that page
 * shows the reported output.
 */
#include "pages/output_sources/output_sources_page.h"

#include <QGroupBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "pages/output_sources/output_family_page.h"
#include "pages/output_sources/output_grcu_page.h"
#include "pages/output_sources/output_mix_bus_page.h"
#include "pages/output_sources/output_monitors_page.h"
#include "pages/output_sources/output_video_tally_page.h"
#include "protocol/id_tables.h"

namespace mpu::pages {

TOutputSourcesPage::TOutputSourcesPage(TPageHost& host, QWidget* parent)
    : TMainPage(host, "tabOutputSources", parent) {
  // Building the controls and setting their start values sends nothing.
  TUpdateGuard building(host);
  pcOutputSources = new QTabWidget(this);
  pcOutputSources->setObjectName("pcOutputSources");
  for (const TOutputFamilyInfo& info : kOutputFamilies) {
    auto* page = new TOutputFamilyPage(host, info.Family);
    // FFamilies is indexed by OutputFamily, which matches the order of kOutputFamilies.
    FFamilies[static_cast<std::size_t>(info.Family)] = page;
    pcOutputSources->addTab(page, TableText(info.Caption));
    connect(page, &TOutputFamilyPage::OutputSelected, this, [this](TOutputFamilyPage* sender) {
      // A selection on a tab that is not visible causes no refresh.
      if (pcOutputSources->currentWidget() == sender) SubPageChanged();
    });
  }
  FMixBusPage = new TOutputMixBusPage(host);
  pcOutputSources->addTab(FMixBusPage, "MIX BUSES");
  connect(FMixBusPage, &TOutputMixBusPage::LimiterBusSelected, this, [this] {
    if (pcOutputSources->currentWidget() == FMixBusPage) SubPageChanged();
  });
  FMonitorsPage = new TOutputMonitorsPage(host);
  pcOutputSources->addTab(FMonitorsPage, "MONITORS");
  FGRCUPage = new TOutputGRCUPage(host);
  pcOutputSources->addTab(FGRCUPage, "GRCU HEADPHONES");
  FVideoTallyPage = new TOutputVideoTallyPage(pcOutputSources);
  pcOutputSources->addTab(FVideoTallyPage, "VIDEO CAMERA");
  connect(FVideoTallyPage, &TOutputVideoTallyPage::OptionsChanged, this,
          &TOutputSourcesPage::VideoTallyOptionsChanged);
  pcOutputSources->setCurrentIndex(spOutLine);
  // Runs while the guard is up, so setting the editors' ranges and start values sends nothing.
  ApplyOutputEditorRanges(*this);
  // The video tally options start disabled until ShowMixerSettingsState reports the mixer settings
  // as usable.
  ShowMixerSettingsState(false, QString());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(pcOutputSources);
  // Connected last, after every tab was added and the first one selected, so those changes during
  // construction call no SubPageChanged.
  connect(pcOutputSources, &QTabWidget::currentChanged, this, [this] { SubPageChanged(); });
}

void TOutputSourcesPage::SubPageChanged() {
  // Requests only for what is on screen.
  if (Host.ActivePageIndex() == pgOutputSources) Host.RefreshActivePage();
}

void TOutputSourcesPage::UpdateControlStates(TMPUConnectionStatus connection, TMPUSessionStatus) {
  // Sub-pages count as connected only for csOpened. The session status is not used, and the video
  // camera page gets no connection state here.
  const bool open = connection == csOpened;
  for (TOutputFamilyPage* page : FFamilies) page->SetConnected(open);
  for (TOutputSubPage* page : std::initializer_list<TOutputSubPage*>{FMixBusPage, FMonitorsPage, FGRCUPage})
    page->SetConnected(open);
}

void TOutputSourcesPage::RefreshPage() {
  QWidget* subPage = pcOutputSources->currentWidget();
  if (subPage == FVideoTallyPage) {
    // The tally options can be changed only once the unit's own mixer
    // settings are shown; ask for them if no report has come yet.
    if (!FMixerSettingsUsable) Host.MPU().RequestMixerProperties();
    return;
  }
  // Every other tab is a TOutputSubPage and asks for its own data; a tab of any other type would
  // be skipped.
  if (auto* page = qobject_cast<TOutputSubPage*>(subPage)) page->Refresh();
}

void TOutputSourcesPage::ShowMixerSettingsState(bool usable, const QString& hint) {
  FMixerSettingsUsable = usable;
  FVideoTallyPage->SetVideoTallyOptionsEnabled(usable, hint);
}

void TOutputSourcesPage::ShowVideoTallyOptions(std::uint8_t options) {
  FVideoTallyPage->ShowVideoTallyOptions(options);
}

bool TOutputSourcesPage::SelectSubPage(int subPage) {
  // An out-of-range index returns false and keeps the current tab.
  if (subPage < 0 || subPage >= pcOutputSources->count()) return false;
  pcOutputSources->setCurrentIndex(subPage);
  return true;
}

TOutputFamilyPage* TOutputSourcesPage::Target(std::uint8_t O) const {
  const TOutputFamilyInfo* family = OutputFamilyOfId(O);
  if (!family) return nullptr;
  TOutputFamilyPage* page = FamilyPage(family->Family);
  // Only the family page currently showing that exact output takes the report; reports for other
  // outputs are dropped.
  return page->SelectedOutput() == O ? page : nullptr;
}

// ---------------------------------------------------------------------------
// Reports

namespace {

// Keeps the low byte, so 0x0105 gives 0x05.
std::uint8_t Low(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

}  // namespace

void TOutputSourcesPage::HandleReport(const TMPUResponseMsg& Msg) {
  switch (Msg.Opcode()) {
    case MPU_OP_MONITOR_VOLUME_ADJUST: {
      const auto r = Msg.MonitorVolume();
      ShowMonitorVolumeAdjust(Low(r.MonitorID), r.Gain);
      break;
    }
    case MPU_OP_MONITOR_SEND_SOURCE: {
      const auto r = Msg.MonitorControl();
      ShowMonitorSendSource(Low(r.MonitorID), Low(r.Value));
      break;
    }
    case MPU_OP_MONITOR_GRCU_GROUP: {
      const auto r = Msg.MonitorControl();
      FGRCUPage->ShowGroup(Low(r.MonitorID), r.Value != 0);
      break;
    }
    case MPU_OP_CR_MONITOR_SELECT: FMonitorsPage->ShowCRMonitorSelect(Low(Msg.CRMonitorPreset().PresetID)); break;
    // APF, SPLIT and PREVIEW are on only when Value is 1; any other value turns them off.
    case MPU_OP_CR_MONITOR_APF: FMonitorsPage->SetCRMonitorAPF(Msg.MonitorControl().Value == 1); break;
    case MPU_OP_CR_MONITOR_SPLIT: FMonitorsPage->SetCRMonitorSplit(Msg.MonitorControl().Value == 1); break;
    case MPU_OP_CR_MONITOR_PREVIEW: FMonitorsPage->SetCRMonitorPreview(Msg.MonitorControl().Value == 1); break;
    case MPU_OP_CR_PRESET_SOURCE: {
      const auto r = Msg.CRMonitorPreset();
      FMonitorsPage->ShowCRPresetSource(Low(r.PresetID), Low(r.Value));
      break;
    }
    case MPU_OP_MIXBUS_LIMITER: {
      const auto r = Msg.LimiterParams();
      FMixBusPage->ShowMixBusLimiter(r.SourceID, r);
      break;
    }
    case MPU_OP_MIXBUS_CONFIG: {
      const auto r = Msg.MixBusConfig();
      FMixBusPage->ShowMixBusConfig(r.MixBusId, r.Mode);
      break;
    }
    case MPU_OP_MIXBUS_PARAMS: FMixBusPage->ShowMixBusParams(Msg.MixBusParams()); break;
    case MPU_OP_MONITOR_PARAMS: ShowMonitorParams(Msg.MonitorParams()); break;
    // The first payload byte is the preset number.
    case MPU_OP_CR_PRESET_EDIT: ShowCRPresetEditor(Msg.Payload()[0]); break;
    default:
      // The opcodes from MPU_OP_OUTSRC_GAIN to MPU_OP_OUTSRC_STANDARD_PARAMS are treated as one
      // range, so any opcode between them goes to ShowOutputReport.
      if (Msg.Opcode() >= MPU_OP_OUTSRC_GAIN && Msg.Opcode() <= MPU_OP_OUTSRC_STANDARD_PARAMS) ShowOutputReport(Msg);
      break;
  }
}

void TOutputSourcesPage::ShowOutputReport(const TMPUResponseMsg& Msg) {
  // Output reports are ignored while another main page is shown.
  if (Host.ActivePageIndex() != pgOutputSources) return;
  // The output id is read through OutSourceControl for every opcode in the range, before the
  // opcode is checked.
  const std::uint8_t O = Low(Msg.OutSourceControl().SourceID);
  TOutputFamilyPage* page = Target(O);
  if (page == nullptr) return;
  switch (Msg.Opcode()) {
    case MPU_OP_OUTSRC_GAIN: page->ShowGain(Msg.SourceSysGain().GainLeft); break;
    case MPU_OP_OUTSRC_CALIBRATION: {
      const auto r = Msg.SourceSysGain();
      page->ShowCalibration(r.GainLeft, r.GainRight);
      break;
    }
    case MPU_OP_OUTSRC_SEND_SOURCE: {
      const auto r = Msg.OutSourceSendSource();
      page->ShowSendSource(Low(r.SendSourceLeft), Low(r.SendSourceRight));
      break;
    }
    case MPU_OP_OUTSRC_FORMAT_OPTIONS: page->ShowFormatOptions(Low(Msg.OutSourceControl().Value)); break;
    default: {
      // Any other opcode in the range is read as standard parameters. Its SourceType must belong
      // to the target page's own family; otherwise the report is dropped.
      const auto r = Msg.OutSourceStandardParams();
      const TOutputFamilyInfo* family = OutputFamilyOfSourceType(r.SourceType);
      if (family && page->Family() == family->Family) page->ShowStandardParams(r);
      break;
    }
  }
}

void TOutputSourcesPage::ShowMonitorVolumeAdjust(std::uint8_t M, std::int16_t gain) {
  // Both pages receive every adjustment; the monitors page keeps only the monitors listed in
  // kMonitorLevels.
  FMonitorsPage->ShowVolumeAdjust(M, gain);
  FGRCUPage->ShowVolumeAdjust(M, gain);
}

void TOutputSourcesPage::ShowMonitorSendSource(std::uint8_t M, std::uint8_t source) {
  // ST LS goes to the monitors page, and every other monitor id goes to the GRCU page.
  if (M == MPU_MONITOR_STLS) FMonitorsPage->ShowSTLSSendSource(source);
  else FGRCUPage->ShowGroupSendSource(M, source);
}

// Applies a full monitor-parameters reply in one pass, through the same methods used for single
// reports.
void TOutputSourcesPage::ShowMonitorParams(const TMPUMonitorParamsMessage& r) {
  FMonitorsPage->ShowCRMonitorSelect(Low(r.CRPresetId));
  FMonitorsPage->SetCRMonitorAPF(r.APFActive == 1);
  FMonitorsPage->SetCRMonitorSplit(r.SplitActive == 1);
  FMonitorsPage->SetCRMonitorPreview(r.PreviewActive == 1);
  // Preset n takes its source from SendSources[n].
  for (std::uint8_t preset = 0; preset < kCRPresetCount; ++preset)
    FMonitorsPage->ShowCRPresetSource(preset, Low(r.SendSources[preset]));
  ShowMonitorSendSource(MPU_MONITOR_STLS, Low(r.SendSources[TMPUMonitorParamsMessage::kSendSourceSTLS]));
  ShowMonitorSendSource(MPU_MONITOR_HPA, Low(r.SendSources[TMPUMonitorParamsMessage::kSendSourceHPA]));
  ShowMonitorSendSource(MPU_MONITOR_HPB, Low(r.SendSources[TMPUMonitorParamsMessage::kSendSourceHPB]));
  for (std::uint8_t m = 0; m < r.VolumeAdj.size(); ++m) {
    ShowMonitorVolumeAdjust(m, r.VolumeAdj[m]);
    // Group flags are bits of GRCUGroups counted from MPU_MONITOR_GRCU1, so monitor
    // MPU_MONITOR_GRCU1 + 2 reads bit 2; monitors below MPU_MONITOR_GRCU1 have no group bit.
    if (m >= MPU_MONITOR_GRCU1) FGRCUPage->ShowGroup(m, (r.GRCUGroups >> (m - MPU_MONITOR_GRCU1)) & 1);
  }
}

void TOutputSourcesPage::ShowCRPresetEditor(std::uint8_t preset) {
  // The unit asks to edit a control-room preset: the window comes to the
  // front on MONITORS with the preset's control focused. An unknown preset
  // changes nothing.
  QWidget* editor = FMonitorsPage->PresetEditor(preset);
  if (!editor) return;
  // The sub-page first: the page change then refreshes MONITORS only.
  pcOutputSources->setCurrentWidget(FMonitorsPage);
  Host.ShowPage(pgOutputSources);
  // Focus is set last, once the main page and the MONITORS tab are shown.
  editor->setFocus(Qt::OtherFocusReason);
}

}  // namespace mpu::pages
