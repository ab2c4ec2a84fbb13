// The units of the values in the unit's reports: which decoded field of
// which report counts in what (a calibration in tenths of a dB, a supply
// voltage in millivolts, a compressor ratio as n - 1), so that a front end
// can show a report's values scaled, with their units, beside the raw
// numbers the frame decoder gives.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace mpu {

struct ReportUnit {
  std::uint8_t Opcode = 0;  // the report's opcode (unit to host)
  // The field as the frame decoder names it; "[]" stands for any index of
  // an array and "." separates a record's field ("FilterBands[].Gain").
  std::string_view Path;
  int Divisor = 1;  // shown value = (raw + Offset) / Divisor
  int Offset = 0;
  std::string_view Unit;  // "dB", "V", "degC", "%", "Hz", ":1", "dBu", "Q"
};

std::span<const ReportUnit> ReportUnits();

// The unit of a field of a report. `path` is the decoded field's path with
// its array indexes ("PSU_Info[2].Temperature"); they match "[]".
std::optional<ReportUnit> FindReportUnit(std::uint8_t opcode, std::string_view path);

// Whether `path` (with indexes) matches `pattern` (with "[]").
bool ReportPathMatches(std::string_view pattern, std::string_view path);

}  // namespace mpu
