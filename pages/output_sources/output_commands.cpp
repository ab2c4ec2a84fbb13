/*
 * Turns page edits into command frames for outputs, mix buses, monitors and the control room, and
 * hands them to the host. Each Set... method builds its frame with a cmd builder and passes it to
 * Set together with a check on its own arguments, so the frame goes out only when Host.CanSend()
 * and that check both hold. The Send...Msg methods call SendCommand directly with no check.
 */
#include "pages/output_sources/output_commands.h"

#include "protocol/commands.h"
#include "protocol/id_tables.h"

namespace mpu::pages {

// The caller always builds the frame, even when nothing is sent; only the send depends on CanSend
// and the target check.
void TOutputCommands::Set(bool target, const TMPUCommandMsg& frame) {
  if (Host.CanSend() && target) Host.SendCommand(frame);
}

void TOutputCommands::SetOutSourceGain(std::uint8_t O, int Left, int Right) {
  Set(O != kNoOutput, cmd::OutSourceGain(O, Left, Right));
}

void TOutputCommands::SetOutSourceCalibration(std::uint8_t O, double Left, double Right) {
  Set(O != kNoOutput, cmd::OutSourceCalibration(O, Left, Right));
}

void TOutputCommands::SetOutSourceSendSource(std::uint8_t O, std::uint16_t Left, std::uint16_t Right) {
  Set(O != kNoOutput, cmd::OutSourceSendSource(O, Left, Right));
}

// Bypasses Set, so neither CanSend nor the output id is tested here; the caller must test both, as
// the family page's format handler does.
void TOutputCommands::SendOutSourceFormatOptionsMsg(std::uint8_t O, std::uint16_t Options) {
  Host.SendCommand(cmd::OutSourceFormatOptions(O, Options));
}

void TOutputCommands::SetMixBusLimiter(std::uint16_t B, int Threshold, bool Active, int Decay) {
  Set(B != kNoMixBus, cmd::MixBusLimiter(B, Threshold, Active, Decay));
}

void TOutputCommands::SetMixBusConfig(std::uint16_t B, int Mode) {
  // Checks the mode, not the bus. A combo box with no item gives -1, so SetMixBusConfig(bus, -1)
  // builds a frame but sends nothing; only modes 0 to 3 go out.
  Set(Mode >= 0 && Mode < 4, cmd::MixBusConfig(B, Mode));
}

void TOutputCommands::SetMonitorVolume(std::uint16_t M, int Gain) { Set(true, cmd::MonitorVolume(M, Gain)); }

void TOutputCommands::SetMonitorVolumeAdjust(std::uint16_t M, int Gain) {
  Set(true, cmd::MonitorVolumeAdjust(M, Gain));
}

void TOutputCommands::SetMonitorSendSource(std::uint16_t M, std::uint16_t S) {
  // A source id of 0 is never sent.
  Set(S != 0, cmd::MonitorSendSource(M, S));
}

void TOutputCommands::SetMonitorGRCUGroup(std::uint16_t M, bool Member) {
  Set(true, cmd::MonitorGRCUGroup(M, Member));
}

void TOutputCommands::SetCRPresetSource(std::uint16_t Preset, std::uint16_t S) {
  Set(S != 0, cmd::CRPresetSource(Preset, S));
}

void TOutputCommands::SendCRMonitorSelectMsg(std::uint16_t Preset) { Host.SendCommand(cmd::CRMonitorSelect(Preset)); }

void TOutputCommands::SendCRMonitorAPFMsg(bool On) { Host.SendCommand(cmd::CRMonitorAPF(On)); }

void TOutputCommands::SendCRMonitorSplitMsg(bool On) { Host.SendCommand(cmd::CRMonitorSplit(On)); }

void TOutputCommands::SendCRMonitorPreviewMsg(bool On) { Host.SendCommand(cmd::CRMonitorPreview(On)); }

}  // namespace mpu::pages
