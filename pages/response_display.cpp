// Response display: the two dispatchers that hand each source and mixer
// report to the display routine of the page that shows it, inside the
// update guard so that nothing is echoed back to the unit.
#include "pages/command_assembly_page.h"
#include "pages/health_panel.h"
#include "pages/main_form.h"
#include "pages/main_form_ipc.h"
#include "pages/metering_page.h"
#include "pages/system_page.h"
#include "protocol/id_tables.h"

namespace mpu::pages {

namespace {

// Pages that are not built show nothing.
TInputSourcesDisplay gNoInputSources;
// Together with gNoInputSources above, these are do-nothing displays whose routines are all the
// empty defaults. SetDisplays puts them in place of any page that was not given, so the
// dispatchers can dereference FDisplays members without a null check.
TOutputSourcesDisplay gNoOutputSources;
TTalkbackDisplay gNoTalkback;
TGpioDisplay gNoGpio;
TChannelStripsDisplay gNoChannelStrips;
TMiscControlsDisplay gNoMiscControls;
TSystemDisplay gNoSystem;

// Raises the update guard for one display.
class Updating {
 public:
  // BeginUpdateControls runs on construction and EndUpdateControls on destruction, so every return
  // path out of a dispatcher closes the guard it opened. Copying is deleted so that one Begin can
  // never be matched by two Ends.
  explicit Updating(TMainForm& form) : form_(form) { form_.BeginUpdateControls(); }
  ~Updating() { form_.EndUpdateControls(); }
  Updating(const Updating&) = delete;
  Updating& operator=(const Updating&) = delete;

 private:
  TMainForm& form_;
};

// Keeps only the low byte of a 16-bit wire id, because the page routines take 8-bit ids: 0x0123
// becomes 0x23.
std::uint8_t Low(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

// Virtual keys of the keys the console's MCS section forwards.
constexpr int kVirtualKeyShift = 0x10;
constexpr int kVirtualKeyEscape = 0x1B;
constexpr int kVirtualKeyReturn = 0x0D;

}  // namespace

// Stores raw pointers and owns nothing, so the given page objects must stay alive while the form
// dispatches to them. A default-constructed TPageDisplays leaves every page on its empty default.
void TMainForm::SetDisplays(const TPageDisplays& d) {
  FDisplays.InputSources = d.InputSources ? d.InputSources : &gNoInputSources;
  FDisplays.OutputSources = d.OutputSources ? d.OutputSources : &gNoOutputSources;
  FDisplays.Talkback = d.Talkback ? d.Talkback : &gNoTalkback;
  FDisplays.Gpio = d.Gpio ? d.Gpio : &gNoGpio;
  FDisplays.ChannelStrips = d.ChannelStrips ? d.ChannelStrips : &gNoChannelStrips;
  FDisplays.MiscControls = d.MiscControls ? d.MiscControls : &gNoMiscControls;
  FDisplays.System = d.System ? d.System : &gNoSystem;
}

// The current tab of FPageControl, which the dispatchers compare against the pg* constants.
int TMainForm::ActivePageIndex() const { return FPageControl->currentIndex(); }

// Source 0 never counts as selected. Any other source must be the current selection of one of the
// six sub-pages.
bool TMainForm::SelectedInputSource(std::uint16_t S) const {
  // The system inputs (REV TB, TB MIC, EXT MON) share one sub-page and are
  // all shown at once.
  if (S == kSrcRevTB || S == kSrcTBMic || S == kSrcExtMon) return true;
  return S != 0 && (S == GetSelectedMicSource() || S == GetSelectedTBUSource() || S == GetSelectedLineSource() ||
                    S == GetSelectedUSBSource() || S == GetSelectedAESSource() || S == GetSelectedAoIPSource());
}

// kNoOutput never matches. Any other output must be the current selection of one of the four
// output sub-pages.
bool TMainForm::SelectedOutput(std::uint8_t O) const {
  return O != kNoOutput && (O == GetSelectedLineOutput() || O == GetSelectedUSBOutput() ||
                            O == GetSelectedAESOutput() || O == GetSelectedAoIPOutput());
}

// Splits reports by opcode. The MPU_OP_OUTSRC_GAIN..MPU_OP_OUTSRC_STANDARD_PARAMS range goes to
// the output page, and lower opcodes go to the input page. A report is dropped unless its page is
// the visible tab and its source or output is selected there. The update guard is raised only
// after this filtering, so dropped reports never touch it.
void TMainForm::MPUReceiveSourceMessage(const TMPUResponseMsg& Msg) {
  const std::uint8_t op = Msg.Opcode();
  if (op >= MPU_OP_OUTSRC_GAIN && op <= MPU_OP_OUTSRC_STANDARD_PARAMS) {
    if (ActivePageIndex() != pgOutputSources) return;
    TOutputSourcesDisplay& page = *FDisplays.OutputSources;
    // Every output opcode takes its output id from the OutSourceControl view of the frame.
    const std::uint8_t O = Low(Msg.OutSourceControl().SourceID);
    if (!SelectedOutput(O)) return;
    Updating guard(*this);
    switch (op) {
      // The gain report shows only the left value; calibration, below, passes both sides.
      case MPU_OP_OUTSRC_GAIN: page.ShowOutSourceGain(O, Msg.SourceSysGain().GainLeft); break;
      case MPU_OP_OUTSRC_CALIBRATION: {
        const auto r = Msg.SourceSysGain();
        page.ShowOutSourceCalibration(O, r.GainLeft, r.GainRight);
        break;
      }
      case MPU_OP_OUTSRC_SEND_SOURCE: {
        const auto r = Msg.OutSourceSendSource();
        page.ShowOutSourceSendSource(O, Low(r.SendSourceLeft), Low(r.SendSourceRight));
        break;
      }
      case MPU_OP_OUTSRC_FORMAT_OPTIONS: page.ShowOutSourceFormatOptions(O, Low(Msg.OutSourceControl().Value)); break;
      // The standard-params record goes whole to the page, which reads its ids from the record
      // rather than from O.
      default: page.ShowOutSourceStandardParams(Msg.OutSourceStandardParams()); break;
    }
    return;
  }
  // Having failed the range test, any opcode at or above MPU_OP_OUTSRC_GAIN lies beyond the output
  // range and is not shown.
  if (op >= MPU_OP_OUTSRC_GAIN) return;  // 53..63
  if (ActivePageIndex() != pgInputSources) return;
  TInputSourcesDisplay& page = *FDisplays.InputSources;
  // The source id comes from the InSourceControl view for every input opcode, including routing
  // triggers, which skip the selection test.
  const std::uint8_t S = Low(Msg.InSourceControl().SourceID);
  // Routing triggers go to the triggers dialog, whichever source they are for.
  if (op != MPU_OP_INSRC_ROUTING_TRIGGER && !SelectedInputSource(S)) return;
  Updating guard(*this);
  switch (op) {
    case MPU_OP_INSRC_SYSTEM_GAIN: {
      const auto r = Msg.SourceSysGain();
      page.ShowInSourceSystemGain(S, r.GainLeft, r.GainRight);
      break;
    }
    case MPU_OP_INSRC_CALIBRATION: {
      const auto r = Msg.SourceSysGain();
      page.ShowInSourceCalibration(S, r.GainLeft, r.GainRight);
      break;
    }
    case MPU_OP_INSRC_CHANNEL_MODE: {
      const auto r = Msg.InSourceChannelMode();
      // ChannelMode is cut to one byte. Each phase flag is on for any nonzero value and is passed
      // right first, then left, matching the interface's order.
      page.ShowInSourceChannelMode(S, Low(r.ChannelMode), r.PhaseRight != 0, r.PhaseLeft != 0);
      break;
    }
    case MPU_OP_INSRC_PHANTOM: page.ShowInSourcePhantom(S, Msg.InSourceControl().Value != 0); break;
    case MPU_OP_INSRC_LOCATION: page.ShowInSourceLocation(S, Msg.InSourceControl().Value); break;
    case MPU_OP_INSRC_FILTER: page.ShowInSourceFilter(S, Msg.InSourceFilter()); break;
    case MPU_OP_INSRC_ROUTING_TRIGGER: page.ShowInSourceRoutingTrigger(S, Msg.InSourceRoutingTrigger()); break;
    case MPU_OP_INSRC_FADER: {
      const auto r = Msg.InSourceGain();
      // The fader report carries both the gain value and the fader position.
      page.ShowInSourceFader(S, r.Value, r.Pos);
      break;
    }
    case MPU_OP_INSRC_GAIN_TRIM: page.ShowInSourceGainTrim(S, Msg.InSourceGain().Value); break;
    case MPU_OP_INSRC_PAN: page.ShowInSourcePan(S, Msg.InSourceGain().Value); break;
    case MPU_OP_INSRC_AUX_SEND: {
      const auto r = Msg.InSourceAuxSend();
      page.ShowInSourceAuxSend(S, r.Mode, r.Gain);
      break;
    }
    case MPU_OP_INSRC_ROUTING_MASK: page.ShowInSourceRoutingMask(S, Msg.InSourceRouting().Routing); break;
    // MPU_OP_INSRC_ON is shown as the source's status byte.
    case MPU_OP_INSRC_ON: page.ShowInSourceStatus(S, Low(Msg.InSourceControl().Value)); break;
    case MPU_OP_INSRC_CONTROL_OPTIONS: page.ShowInSourceControlOptions(S, Low(Msg.InSourceControl().Value)); break;
    case MPU_OP_INSRC_LIMITER: page.ShowInSourceLimiter(S, Msg.LimiterParams()); break;
    case MPU_OP_INSRC_COMPRESSOR: page.ShowInSourceCompressor(S, Msg.CompressorParams()); break;
    case MPU_OP_INSRC_INDICATOR: page.ShowInSourceIndicator(S, Msg.InSourceControl().Value); break;
    case MPU_OP_INSRC_SOURCE_MODE: page.ShowInSourceSourceMode(S, Low(Msg.InSourceControl().Value)); break;
    case MPU_OP_INSRC_VIRTUAL_CONTROL: {
      const auto r = Msg.InSourceVirtualControl();
      page.ShowInSourceVirtualControl(S, Low(r.ControlId), r.Value);
      break;
    }
    // The standard and processing records are passed whole, without S.
    case MPU_OP_INSRC_STANDARD_PARAMS: page.ShowInSourceStandardParams(Msg.InSourceStandardParams()); break;
    case MPU_OP_INSRC_PROCESSING_PARAMS: page.ShowInSourceProcessingParams(Msg.InSourceProcessingParams()); break;
    case MPU_OP_INSRC_STRIP_ID: page.ShowInSourceStripId(S, Msg.InSourceStripChange().StripID); break;
    default: break;  // 1, 13, 22..31, 35..47
  }
}

// Unlike the source dispatcher, this one does not check which tab is visible: each report goes to
// its page. The three console-control opcodes return before the guard is raised, because their
// handlers act on the unit or raise their own guard.
void TMainForm::MPUReceiveMixerMessage(const TMPUResponseMsg& Msg) {
  TOutputSourcesDisplay& output = *FDisplays.OutputSources;
  switch (Msg.Opcode()) {
    case MPU_OP_STRIP_EDIT_KEY: {
      const auto r = Msg.StripControl();
      StripEditKeyChanged(r.StripId, r.Value != 0);
      return;
    }
    case MPU_OP_MCS_KEY: {
      const auto r = Msg.TallyControl();
      // MCSKeyPressed decides from the tally record whether the key went down.
      MCSKeyChanged(r.TallyId, MCSKeyPressed(r));
      return;
    }
    case MPU_OP_MCS_ENCODER: {
      const auto r = Msg.TallyControl();
      // The namespace qualifier reaches the free function, which the member of the same name would
      // otherwise hide. A positive step counts up; zero or a negative step counts down.
      MCSEncoderStep(r.TallyId, mpu::MCSEncoderStep(r) > 0);
      return;
    }
    default: break;
  }
  Updating guard(*this);
  switch (Msg.Opcode()) {
    case MPU_OP_TALKBACK_CONFIG: FDisplays.Talkback->ShowTalkbackConfig(Msg.TalkbackConfig()); break;
    case MPU_OP_OTB_CONTROL: FDisplays.Talkback->ShowOTBStatus(Msg.OTBControl()); break;
    case MPU_OP_MONITOR_TB_CONFIG: FDisplays.Talkback->ShowMonitorTBConfig(Msg.MonitorTBConfig()); break;
    case MPU_OP_MONITOR_VOLUME_ADJUST: {
      const auto r = Msg.MonitorVolume();
      output.ShowMonitorVolumeAdjust(Low(r.MonitorID), r.Gain);
      break;
    }
    case MPU_OP_MONITOR_SEND_SOURCE: {
      const auto r = Msg.MonitorControl();
      output.ShowMonitorSendSource(Low(r.MonitorID), Low(r.Value));
      break;
    }
    case MPU_OP_MONITOR_GRCU_GROUP: {
      const auto r = Msg.MonitorControl();
      output.ShowMonitorGRCUGroup(Low(r.MonitorID), r.Value != 0);
      break;
    }
    case MPU_OP_CR_MONITOR_SELECT: output.ShowCRMonitorSelect(Low(Msg.CRMonitorPreset().PresetID)); break;
    // For APF, split and preview, only the value 1 lights the button; 0 and any other value show
    // it off.
    case MPU_OP_CR_MONITOR_APF: output.SetCRMonitorAPF(Msg.MonitorControl().Value == 1); break;
    case MPU_OP_CR_MONITOR_SPLIT: output.SetCRMonitorSplit(Msg.MonitorControl().Value == 1); break;
    case MPU_OP_CR_MONITOR_PREVIEW: output.SetCRMonitorPreview(Msg.MonitorControl().Value == 1); break;
    case MPU_OP_CR_PRESET_SOURCE: {
      const auto r = Msg.CRMonitorPreset();
      output.ShowCRPresetSource(Low(r.PresetID), Low(r.Value));
      break;
    }
    case MPU_OP_MIXBUS_LIMITER: {
      const auto r = Msg.LimiterParams();
      output.ShowMixBusLimiter(r.SourceID, r);
      break;
    }
    case MPU_OP_MIXBUS_CONFIG: {
      const auto r = Msg.MixBusConfig();
      output.ShowMixBusConfig(r.MixBusId, r);
      break;
    }
    case MPU_OP_MIXBUS_PARAMS: {
      const auto r = Msg.MixBusParams();
      output.ShowMixBusParams(r);
      // A mix bus's params go to both the output page and the talkback page.
      FDisplays.Talkback->ShowMixBusParams(r);
      break;
    }
    case MPU_OP_STRIP_EDIT_MODE: {
      const auto r = Msg.StripControl();
      FDisplays.ChannelStrips->ShowStripEditMode(r.StripId, r.Value != 0);
      break;
    }
    case MPU_OP_STRIP_ASSIGN_SOURCE: {
      const auto r = Msg.StripControl();
      FDisplays.ChannelStrips->ShowStripAssignSource(r.StripId, Low(r.Value));
      break;
    }
    case MPU_OP_STRIP_PARAMS: FDisplays.ChannelStrips->ShowStripParams(Msg.StripParams()); break;
    // ShowMonitorParams raises a guard of its own, nested inside this one.
    case MPU_OP_MONITOR_PARAMS: ShowMonitorParams(Msg.MonitorParams()); break;
    case MPU_OP_MIXER_SETTINGS: FDisplays.System->ShowMixerSettings(Msg.MixerProperties(), Msg.Revision()); break;
    // The CR preset editor is given the first payload byte.
    case MPU_OP_CR_PRESET_EDIT: output.ShowCRPresetEditor(Msg.Payload()[0]); break;
    case MPU_OP_GPI_CONFIG: FDisplays.Gpio->ShowGPIConfig(Msg.GPInputCircuitConfig()); break;
    case MPU_OP_GPO_CONFIG: FDisplays.Gpio->ShowGPOConfig(Msg.GPOutputCircuitConfig()); break;
    case MPU_OP_SOFTFUNC_IN_STATUS: {
      const auto r = Msg.SoftFunctionTrigger();
      FDisplays.Gpio->ShowSoftFunctionInStatus(Low(r.FunctionId), r.Active != 0);
      // The on-air soft function is also reported to OnCTAOnAirStatus, if one is set.
      if (Low(r.FunctionId) == MPU_SOFTFUNC_CTA_ONAIR && OnCTAOnAirStatus) OnCTAOnAirStatus(r.Active != 0);
      break;
    }
    case MPU_OP_SOFTFUNC_OUT_STATUS: {
      const auto r = Msg.SoftFunctionTrigger();
      FDisplays.Gpio->ShowSoftFunctionOutStatus(Low(r.FunctionId), r.Active != 0);
      break;
    }
    default: break;  // 67, 77, 86, 88, 91..95, 100..127, marker echoes
  }
}

// Unpacks one monitor-params record into the same routines the single reports use. The first
// kCRPresetCount SendSources are the presets, and the STLS, HPA and HPB sends come from their
// named slots. Monitors from MPU_MONITOR_GRCU1 upward read their group flag from GRCUGroups:
// monitor MPU_MONITOR_GRCU1 + 2 reads bit 2.
void TMainForm::ShowMonitorParams(const TMPUMonitorParamsMessage& r) {
  Updating guard(*this);
  TOutputSourcesDisplay& output = *FDisplays.OutputSources;
  output.ShowCRMonitorSelect(Low(r.CRPresetId));
  output.SetCRMonitorAPF(r.APFActive == 1);
  output.SetCRMonitorSplit(r.SplitActive == 1);
  output.SetCRMonitorPreview(r.PreviewActive == 1);
  for (std::uint8_t preset = 0; preset < kCRPresetCount; ++preset)
    output.ShowCRPresetSource(preset, Low(r.SendSources[preset]));
  output.ShowMonitorSendSource(MPU_MONITOR_STLS, Low(r.SendSources[TMPUMonitorParamsMessage::kSendSourceSTLS]));
  output.ShowMonitorSendSource(MPU_MONITOR_HPA, Low(r.SendSources[TMPUMonitorParamsMessage::kSendSourceHPA]));
  output.ShowMonitorSendSource(MPU_MONITOR_HPB, Low(r.SendSources[TMPUMonitorParamsMessage::kSendSourceHPB]));
  for (std::uint8_t m = 0; m < r.VolumeAdj.size(); ++m) {
    output.ShowMonitorVolumeAdjust(m, r.VolumeAdj[m]);
    if (m >= MPU_MONITOR_GRCU1) output.ShowMonitorGRCUGroup(m, (r.GRCUGroups >> (m - MPU_MONITOR_GRCU1)) & 1);
  }
}

// Ignored unless the connection is open, or when the strip's button is disabled. It is also
// ignored when the button already shows the requested state, so a repeated key report sends
// nothing.
void TMainForm::StripEditKeyChanged(std::uint16_t Strip, bool Down) {
  if (FMPU->ConnectionStatus() != csOpened) return;
  const TChannelStripsDisplay& strips = *FDisplays.ChannelStrips;
  if (!strips.StripButtonEnabled(Strip) || strips.StripButtonChecked(Strip) == Down) return;
  SetStripEditMode(Strip, Down);
}

void TMainForm::SetStripEditMode(std::uint16_t Strip, bool Enter) {
  // The on-air clients hear of it first; entering, the first of them takes
  // the strip over and the unit is left alone.
  if (FIPCHost != nullptr && FIPCHost->TellStripEditMode(Strip, Enter)) return;
  SetUnitStripEditMode(Strip, Enter);
}

// Records the strip in edit mode, or kNoStrip on leaving it, before the message goes to the unit.
void TMainForm::SetUnitStripEditMode(std::uint16_t Strip, bool Enter) {
  FEditModeChannelId = Enter ? Strip : kNoStrip;
  SendStripEditModeMsg(Strip, Enter);
}

// Keys fall into ranges tested in order. Tally keys light their button and echo the tally to the
// unit. Shift, Esc and Enter are injected as virtual keys when InjectKey is set. Remaining keys
// below MCS_KEY_COUNT are encoder pushes. Keys at or above MCS_KEY_COUNT do nothing. Because the
// Shift/Esc/Enter test comes first, those keys never reach the encoder branch.
void TMainForm::MCSKeyChanged(std::uint8_t Key, bool Down) {
  Updating guard(*this);
  TMiscControlsDisplay& page = *FDisplays.MiscControls;
  if (Key < MPU_MCSTALLY_COUNT) {
    page.SetMCSKeyButton(Key, Down);
    FMPU->SetMCSTally(Key, Down ? MPU_TALLY_ON : MPU_TALLY_OFF);
  } else if (Key == MCS_KEY_SHIFT || Key == MCS_KEY_ESC || Key == MCS_KEY_ENTER) {
    page.SetMCSKeyButton(Key, Down);
    const int vk = Key == MCS_KEY_SHIFT ? kVirtualKeyShift : Key == MCS_KEY_ESC ? kVirtualKeyEscape : kVirtualKeyReturn;
    if (InjectKey) InjectKey(vk, Down);
  } else if (Key < MCS_KEY_COUNT) {
    // Encoder index is the key's offset from the first push key: MCS_KEY_ENCODER_PUSH_FIRST + 2 is
    // encoder 2. A press resets its count to 0; a release only updates the button.
    const std::uint8_t encoder = static_cast<std::uint8_t>(Key - MCS_KEY_ENCODER_PUSH_FIRST);
    page.SetMCSKeyButton(Key, Down);
    if (Down) {
      FEncoderCounts[encoder] = 0;
      page.ShowEncoderCount(encoder, 0);
    }
  }
}

// An out-of-range encoder is ignored before the guard is raised. The count is unbounded: a count
// of 3 and a down step give 2, and counts may go negative.
void TMainForm::MCSEncoderStep(std::uint8_t Encoder, bool Up) {
  if (Encoder >= kMCSEncoderCount) return;
  Updating guard(*this);
  FEncoderCounts[Encoder] += Up ? 1 : -1;
  FDisplays.MiscControls->ShowEncoderCount(Encoder, FEncoderCounts[Encoder]);
}

// Any index outside 0..kMCSEncoderCount-1 reads as 0.
int TMainForm::EncoderCount(int encoder) const {
  return encoder >= 0 && encoder < kMCSEncoderCount ? FEncoderCounts[static_cast<std::size_t>(encoder)] : 0;
}

// The second argument is unused. Only the input-sources page and the metering page are fed; on any
// other tab the block is dropped.
void TMainForm::MPUMeteringData(std::span<const std::int8_t, 256> Data, int) {
  // Only the visible page's meters follow the block.
  switch (ActivePageIndex()) {
    case pgInputSources: FDisplays.InputSources->ShowInSourceMeters(Data); break;
    case pgMetering: FMeteringPage->ShowMeteringBlock(Data); break;
    default: break;
  }
}

// Health info goes to the system page's health panel whichever tab is visible.
void TMainForm::MPUHealthInfo(const TMPUHealthInfo& Data) { FSystemPage->HealthPanel()->MPUHealthInfo(Data); }

}  // namespace mpu::pages
