/*
 * Turns the unit's raw values into display text and parses typed numbers. Versions are joined from
 * zero-padded parts. Firmware errors combine the code table's text with a line giving the code in
 * hex. Health readings are scaled integers printed through a locale-independent fixed formatter.
 * Status codes index small text arrays with a fallback, and ParseInteger reads decimal or
 * hexadecimal input that fits 32 bits.
 */
#include "protocol/formats.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <limits>

#include "protocol/firmware_errors.h"

namespace mpu {
namespace {

// Pads with leading zeros up to width but never truncates: (5, 2) gives "05", and (123, 2) stays
// "123".
std::string ZeroPadded(unsigned value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  return digits;
}

}  // namespace

std::string FormatFirmwareVersion(unsigned major, unsigned minor, unsigned build) {
  return std::to_string(major) + "." + ZeroPadded(minor, 2) + "." + ZeroPadded(build, 4);
}

std::string FormatFirmwareVersion(const TMPUFirmwareInfo& info) {
  return FormatFirmwareVersion(info.VersionMajor, info.VersionMinor, info.VersionBuild);
}

// The high byte is printed bare and the low byte padded to two digits: 0x0A05 gives "10.05".
std::string FormatConfigVersion(std::uint16_t version) {
  return std::to_string(version >> 8) + "." + ZeroPadded(version & 0xFFu, 2);
}

std::string FirmwareErrorText(std::uint8_t code, std::uint32_t blockId) {
  const std::string_view text = FirmwareErrorCodeText(code);
  // Any code without a text, None included, gets the generic message.
  if (text.empty()) return "Unknown error type";
  // Only ProgramBlockFailed gets the block number appended to its text, which ends in "#: ", so
  // block 7 gives "...block #: 7".
  if (code == ToByte(FirmwareErrorCode::ProgramBlockFailed)) return std::string(text) + std::to_string(blockId);
  return std::string(text);
}

std::string FirmwareErrorMessage(std::uint8_t code, std::uint32_t blockId) {
  // Three bytes hold the two hex digits and the NUL, and a byte never needs more than two digits,
  // so 0x92 prints "92" uncut.
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", code);
  return std::string("Firmware Transfer/Program Error: ") + hex + "\r\n" + FirmwareErrorText(code, blockId);
}

std::string FormatFixed(double value, int decimals) {
  std::array<char, 64> buf{};
  // std::to_chars with an explicit precision ignores the locale, which keeps the decimal point a
  // '.'.
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, decimals);
  // A value whose fixed digits do not fit 64 characters, such as 1e70, yields "?" rather than a
  // partial number.
  if (ec != std::errc()) return "?";
  return std::string(buf.data(), end);
}

// Integer readings are divided as doubles: 3300 mV gives "3.300 volt", and 235 tenths gives "23.5"
// followed by the degree unit.
std::string FormatMillivolts(int millivolts) { return FormatFixed(millivolts / 1000.0, 3) + " volt"; }
std::string FormatTenthsCelsius(int tenths) { return FormatFixed(tenths / 10.0, 1) + " \u00B0C"; }
std::string FormatTenthsPercent(int tenths) { return FormatFixed(tenths / 10.0, 1) + " %"; }

std::string_view XmosRunStatusText(std::uint8_t code) {
  static constexpr std::array<std::string_view, 7> kTexts = {
      "idle/reset", "booting up", "bootup timeout", "running", "driver link active",
      "firmware pgoramming", "fw programming finished"};
  // The code indexes the array directly; any code past the last entry gets the fallback text
  // instead of being read out of range.
  return code < kTexts.size() ? kTexts[code] : "unkown";
}

std::string_view AudioBoardRunStatusText(std::uint8_t code) {
  static constexpr std::array<std::string_view, 5> kTexts = {"idle/reset", "booting up", "bootup timeout",
                                                             "running", "programming error"};
  return code < kTexts.size() ? kTexts[code] : "unkown";
}

std::string_view SupplyStateText(std::uint8_t code) {
  static constexpr std::array<std::string_view, 3> kTexts = {"Off", "On", "Fault"};
  return code < kTexts.size() ? kTexts[code] : "???";
}

std::string_view EnvStatusText(std::uint8_t code) {
  static constexpr std::array<std::string_view, 4> kTexts = {"GOOD", "ELEVATED", "WARNING", "CRITICAL"};
  return code < kTexts.size() ? kTexts[code] : "???";
}

std::string_view SourceStatusText(std::uint8_t code) {
  static constexpr std::array<std::string_view, 3> kTexts = {"RESERVED", "NOT INSTALLED", "AVAILALBLE"};
  return code < kTexts.size() ? kTexts[code] : "UNKNOWN";
}

// The optional sign must come before any "$" or "0x" prefix, so "-$10" is -16, while "$-10" fails
// on the minus sign.
std::optional<std::int32_t> ParseInteger(std::string_view text) {
  std::string_view s = text;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.starts_with('$')) {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // A sign or prefix with no digits after it, such as "+" or "0x", is no integer.
  if (s.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : s) {
    // Letters are uppercased by hand, so "ff" and "FF" parse alike; in decimal mode any letter is
    // rejected.
    const char u = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    const int digit = u >= '0' && u <= '9' ? u - '0' : base == 16 && u >= 'A' && u <= 'F' ? u - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value * base + digit;
    // Stopping once the magnitude passes the 32-bit unsigned maximum keeps the 64-bit accumulator
    // from overflowing on long digit strings.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  if (negative) value = -value;
  // Hex magnitudes up to 0xFFFFFFFF are taken as bits, so "$80000000" becomes INT32_MIN; a negated
  // hex value below INT32_MIN, such as "-$80000001", is rejected.
  if (base == 16) {
    // Hexadecimal fills the 32 bits, as a register dump writes them.
    if (value > std::numeric_limits<std::uint32_t>::max() || value < std::numeric_limits<std::int32_t>::min())
      return std::nullopt;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  }
  // Decimal input must fit a signed 32-bit value: "2147483648" fails, and "-2147483648" passes.
  if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace mpu
