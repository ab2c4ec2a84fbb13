/*
 * Turns each input-source setting into a command frame from the cmd builders and passes it to the
 * page host through one gate, Set. Every public method builds its frame before calling Set, so the
 * frame is built even when nothing is sent.
 */
#include "pages/input_sources/input_commands.h"

#include "protocol/commands.h"

namespace mpu::pages {

// Sends only while Host.CanSend() holds and S is non-zero. Otherwise the frame is dropped
// silently, and the caller gets no error.
void TInputCommands::Set(std::uint16_t S, const TMPUCommandMsg& frame) {
  if (Host.CanSend() && S != 0) Host.SendCommand(frame);
}

// Both labels go as UTF-16 strings. The family page passes an empty long label, so only the short
// label it edits carries text.
void TInputCommands::SetInSourceLabel(std::uint16_t S, const QString& ShortLabel, const QString& LongLabel) {
  Set(S, cmd::InSourceLabel(S, ShortLabel.toStdU16String(), LongLabel.toStdU16String()));
}

void TInputCommands::SetInSourceSystemGain(std::uint16_t S, int Left, int Right) {
  Set(S, cmd::InSourceSystemGain(S, Left, Right));
}

void TInputCommands::SetInSourceCalibration(std::uint16_t S, double Left, double Right) {
  Set(S, cmd::InSourceCalibration(S, Left, Right));
}

void TInputCommands::SetInSourceChannelMode(std::uint16_t S, int Mode, bool PhaseLeft, bool PhaseRight) {
  Set(S, cmd::InSourceChannelMode(S, Mode, PhaseLeft, PhaseRight));
}

void TInputCommands::SetInSourcePhantom(std::uint16_t S, bool On) { Set(S, cmd::InSourcePhantom(S, On)); }

void TInputCommands::SetInSourceLocation(std::uint16_t S, int Location) {
  Set(S, cmd::InSourceLocation(S, Location));
}

void TInputCommands::SetInSourceHPFilter(std::uint16_t S, int Frequency, bool Active) {
  Set(S, cmd::InSourceHPFilter(S, Frequency, Active));
}

// One frame carries the whole band: frequency, on state, the bandpass choice, Q and gain.
void TInputCommands::SetInSourceBandFilter(std::uint16_t S, FilterBand Band, int Frequency, bool Active,
                                           bool Bandpass, double Q, int Gain) {
  Set(S, cmd::InSourceBandFilter(S, Band, Frequency, Active, Bandpass, Q, Gain));
}

// A master's off and on actions and their routings travel together in one frame; the family page
// sends one frame per changed master.
void TInputCommands::SetInSourceRoutingTrigger(std::uint16_t S, int Master, int ActionOff, std::uint16_t RoutingOff,
                                               int ActionOn, std::uint16_t RoutingOn) {
  Set(S, cmd::InSourceRoutingTrigger(S, Master, ActionOff, RoutingOff, ActionOn, RoutingOn));
}

void TInputCommands::SetInSourceFader(std::uint16_t S, double Gain) { Set(S, cmd::InSourceFader(S, Gain)); }

void TInputCommands::SetInSourceGainTrim(std::uint16_t S, int Trim) { Set(S, cmd::InSourceGainTrim(S, Trim)); }

void TInputCommands::SetInSourcePan(std::uint16_t S, int Pan) { Set(S, cmd::InSourcePan(S, Pan)); }

void TInputCommands::SetInSourceAuxSend(std::uint16_t S, int Gain, int Mode) {
  Set(S, cmd::InSourceAuxSend(S, Gain, Mode));
}

// Sets one bus by id. SetInSourceRoutingMask below replaces every bus at once, with bit n for bus
// n as the family page builds the mask.
void TInputCommands::SetInSourceBusRouting(std::uint16_t S, std::uint16_t BusId, bool On) {
  Set(S, cmd::InSourceBusRouting(S, BusId, On));
}

void TInputCommands::SetInSourcePFL(std::uint16_t S, bool On) { Set(S, cmd::InSourcePFL(S, On)); }

void TInputCommands::SetInSourceRoutingMask(std::uint16_t S, std::uint16_t Mask) {
  Set(S, cmd::InSourceRoutingMask(S, Mask));
}

void TInputCommands::SetInSourceOn(std::uint16_t S, bool On) { Set(S, cmd::InSourceOn(S, On)); }

// The six flags go as separate bools; the family page derives each one from a single option bit
// mask.
void TInputCommands::SetInSourceControlOptions(std::uint16_t S, bool FaderStart, bool DTXProtect, bool ExtTallies,
                                               bool RestartStop, bool Prime, bool CancelPFL) {
  Set(S, cmd::InSourceControlOptions(S, FaderStart, DTXProtect, ExtTallies, RestartStop, Prime, CancelPFL));
}

void TInputCommands::SetInSourceLimiter(std::uint16_t S, int Threshold, bool Active, int Decay) {
  Set(S, cmd::InSourceLimiter(S, Threshold, Active, Decay));
}

void TInputCommands::SetInSourceCompressor(std::uint16_t S, int Threshold, bool Active, int PostGain, int Ratio,
                                           int Attack, int Decay) {
  Set(S, cmd::InSourceCompressor(S, Threshold, Active, PostGain, Ratio, Attack, Decay));
}

void TInputCommands::SetInSourceIndicator(std::uint16_t S, int Value) { Set(S, cmd::InSourceIndicator(S, Value)); }

void TInputCommands::SetInSourceSourceMode(std::uint16_t S, int Mode) { Set(S, cmd::InSourceSourceMode(S, Mode)); }

}  // namespace mpu::pages
