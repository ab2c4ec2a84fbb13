/*
 * Holds a fixed table of report fields and how to show them, and finds the entry for a decoded
 * field. FindReportUnit scans the table in order and returns the first entry whose opcode equals
 * the report's and whose pattern ReportPathMatches accepts, so when two entries match, the earlier
 * one wins. Patterns are compared character by character, except "[]", which accepts one bracketed
 * run of decimal digits in the path.
 */
#include "protocol/report_units.h"

#include "protocol/opcodes.h"

namespace mpu {
namespace {

// Divisors for the formula in ReportUnit: with kTenth a raw 125 is 12.5 dB, with kMilli a raw 3300
// is 3.3 V, and with kHalf a raw -20 is -10 dBu.
constexpr int kTenth = 10;
constexpr int kHalf = 2;
constexpr int kMilli = 1000;

// Offset is added before dividing, so a compressor ratio with raw 3 is shown as (3 + 1) / 1 = 4:1.
// Paths must equal the decoder's field names character for character, because matching is case
// sensitive.
const ReportUnit kUnits[] = {
    {MPU_OP_INSRC_SYSTEM_GAIN, "GainLeft", 1, 0, "dB"},
    {MPU_OP_INSRC_SYSTEM_GAIN, "GainRight", 1, 0, "dB"},
    {MPU_OP_INSRC_CALIBRATION, "GainLeft", kTenth, 0, "dB"},
    {MPU_OP_INSRC_CALIBRATION, "GainRight", kTenth, 0, "dB"},
    {MPU_OP_INSRC_FILTER, "Gain", 1, 0, "dB"},
    {MPU_OP_INSRC_FILTER, "Frequency", 1, 0, "Hz"},
    {MPU_OP_INSRC_FILTER, "Quality", kTenth, 0, "Q"},
    {MPU_OP_INSRC_FADER, "Value", 1, 0, "dB"},
    {MPU_OP_INSRC_GAIN_TRIM, "Value", 1, 0, "dB"},
    {MPU_OP_INSRC_AUX_SEND, "Gain", 1, 0, "dB"},
    {MPU_OP_INSRC_LIMITER, "Threshold", 1, 0, "dB"},
    {MPU_OP_INSRC_COMPRESSOR, "Threshold", 1, 0, "dB"},
    {MPU_OP_INSRC_COMPRESSOR, "Ratio", 1, 1, ":1"},
    {MPU_OP_INSRC_STANDARD_PARAMS, "InputGainLeft", 1, 0, "dB"},
    {MPU_OP_INSRC_STANDARD_PARAMS, "InputGainRight", 1, 0, "dB"},
    {MPU_OP_INSRC_STANDARD_PARAMS, "InputCalLeft", kTenth, 0, "dB"},
    {MPU_OP_INSRC_STANDARD_PARAMS, "InputCalRight", kTenth, 0, "dB"},
    {MPU_OP_INSRC_STANDARD_PARAMS, "GainTrim", 1, 0, "dB"},
    {MPU_OP_INSRC_STANDARD_PARAMS, "AuxGain", 1, 0, "dB"},
    {MPU_OP_INSRC_STANDARD_PARAMS, "FaderGain", 1, 0, "dB"},
    {MPU_OP_INSRC_PROCESSING_PARAMS, "FilterBands[].Gain", 1, 0, "dB"},
    {MPU_OP_INSRC_PROCESSING_PARAMS, "FilterBands[].Frequency", 1, 0, "Hz"},
    {MPU_OP_INSRC_PROCESSING_PARAMS, "FilterBands[].Quality", kTenth, 0, "Q"},
    {MPU_OP_INSRC_PROCESSING_PARAMS, "Limiter.Threshold", 1, 0, "dB"},
    {MPU_OP_INSRC_PROCESSING_PARAMS, "Compressor.Threshold", 1, 0, "dB"},
    {MPU_OP_INSRC_PROCESSING_PARAMS, "Compressor.Ratio", 1, 1, ":1"},
    {MPU_OP_OUTSRC_GAIN, "GainLeft", 1, 0, "dB"},
    {MPU_OP_OUTSRC_GAIN, "GainRight", 1, 0, "dB"},
    {MPU_OP_OUTSRC_CALIBRATION, "GainLeft", kTenth, 0, "dB"},
    {MPU_OP_OUTSRC_CALIBRATION, "GainRight", kTenth, 0, "dB"},
    {MPU_OP_OUTSRC_STANDARD_PARAMS, "outputGainLeft", 1, 0, "dB"},
    {MPU_OP_OUTSRC_STANDARD_PARAMS, "OutputGainRight", 1, 0, "dB"},
    {MPU_OP_OUTSRC_STANDARD_PARAMS, "OutputCalLeft", kTenth, 0, "dB"},
    {MPU_OP_OUTSRC_STANDARD_PARAMS, "OutputCalRight", kTenth, 0, "dB"},
    {MPU_OP_TALKBACK_CONFIG, "MixBusGain", 1, 0, "dB"},
    {MPU_OP_TALKBACK_CONFIG, "RTBThreshold", 1, 0, "dB"},
    {MPU_OP_TALKBACK_CONFIG, "RTBGain", 1, 0, "dB"},
    {MPU_OP_TALKBACK_CONFIG, "OTBGain", 1, 0, "dB"},
    {MPU_OP_MONITOR_TB_CONFIG, "MaxGain", 1, 0, "dB"},
    {MPU_OP_MONITOR_TB_CONFIG, "MinGain", 1, 0, "dB"},
    {MPU_OP_MONITOR_VOLUME_ADJUST, "Gain", 1, 0, "dB"},
    {MPU_OP_MIXBUS_LIMITER, "Threshold", 1, 0, "dB"},
    {MPU_OP_MIXBUS_PARAMS, "Limiter.Threshold", 1, 0, "dB"},
    {MPU_OP_MONITOR_PARAMS, "VolumeAdj[]", 1, 0, "dB"},
    {MPU_OP_MIXER_SETTINGS, "SignalOnThreshold", kHalf, 0, "dBu"},
    {MPU_OP_MIXER_SETTINGS, "SignalOvlThreshold", kHalf, 0, "dBu"},
    {MPU_OP_MIXER_SETTINGS, "SummingGain", 1, 0, "dB"},
    {MPU_OP_MIXER_SETTINGS, "TempElevated", kTenth, 0, "degC"},
    {MPU_OP_MIXER_SETTINGS, "TempWarning", kTenth, 0, "degC"},
    {MPU_OP_MIXER_SETTINGS, "TempCritical", kTenth, 0, "degC"},
    {MPU_OP_MIXER_SETTINGS, "HumWarning", kTenth, 0, "%"},
    {MPU_OP_HEALTH_INFO, "Host_VDD120", kMilli, 0, "V"},
    {MPU_OP_HEALTH_INFO, "Host_VDD50", kMilli, 0, "V"},
    {MPU_OP_HEALTH_INFO, "Host_VDD33", kMilli, 0, "V"},
    {MPU_OP_HEALTH_INFO, "Host_Temp", kTenth, 0, "degC"},
    {MPU_OP_HEALTH_INFO, "XMOS_VDD10", kMilli, 0, "V"},
    {MPU_OP_HEALTH_INFO, "XMOS_VDD18", kMilli, 0, "V"},
    {MPU_OP_HEALTH_INFO, "PSU_Info[].Temperature", kTenth, 0, "degC"},
    {MPU_OP_HEALTH_INFO, "PSU_Info[].Humidity", kTenth, 0, "%"},
};

// ASCII decimal digits only; a sign or a space ends the index.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The table has static storage, so the span stays valid for the whole program.
std::span<const ReportUnit> ReportUnits() { return kUnits; }

bool ReportPathMatches(std::string_view pattern, std::string_view path) {
  std::size_t i = 0, j = 0;
  while (i < pattern.size() && j < path.size()) {
    // Near the end of the pattern, compare takes only what remains, so a lone trailing '[' is
    // compared as a plain character.
    if (pattern.compare(i, 2, "[]") == 0) {
      // "[]" takes "[digits]".
      if (path[j] != '[') return false;
      std::size_t k = j + 1;
      while (k < path.size() && IsDigit(path[k])) ++k;
      // Rejects "[]" with no digits (k == j + 1), an index that runs to the end of the path such
      // as "[12", and any other closing character such as "[1a]". Example: in
      // "PSU_Info[2].Temperature", k stops at the ']' after '2' and matching resumes at '.'.
      if (k == j + 1 || k >= path.size() || path[k] != ']') return false;
      i += 2;
      j = k + 1;
      continue;
    }
    if (pattern[i] != path[j]) return false;
    ++i;
    ++j;
  }
  // Both strings must be used up: the pattern "Gain" against the path "GainLeft" stops with j
  // short of the end and fails.
  return i == pattern.size() && j == path.size();
}

std::optional<ReportUnit> FindReportUnit(std::uint8_t opcode, std::string_view path) {
  for (const ReportUnit& u : kUnits)
    if (u.Opcode == opcode && ReportPathMatches(u.Path, path)) return u;
  return std::nullopt;
}

}  // namespace mpu
