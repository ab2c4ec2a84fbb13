// The settings catalogue's look-ups (by path, and the readers of an
// answer), the members' names in paths, and the values as files and people
// see them. The catalogue itself is built in setting_table.cpp.
#include "snapshot/catalogue.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "protocol/id_tables.h"
#include "protocol/labels.h"
#include "protocol/mixer_types.h"

namespace mpu::snapshot {

// A function-local static, so the catalogue is built on the first call and every later call
// returns that same instance; C++ makes that first construction thread-safe.
const Catalogue& Catalogue::Get() {
  static const Catalogue catalogue;
  return catalogue;
}

// The path must match a row's Path exactly; FIndex holds string_views, so the keys point into the
// rows' own strings.
std::optional<std::size_t> Catalogue::Find(std::string_view path) const {
  const auto it = FIndex.find(path);
  if (it == FIndex.end()) return std::nullopt;
  return it->second;
}

std::size_t Catalogue::Index(std::string_view path) const {
  if (const auto i = Find(path)) return *i;
  // The message names the path, so a misspelt path in calling code shows up at once.
  throw std::out_of_range("no setting \"" + std::string(path) + "\" in the snapshot catalogue");
}

bool Catalogue::Read(Family family, std::uint32_t key, const TMPUResponseMsg& answer,
                     std::vector<std::optional<Value>>& values) const {
  // ReaderKey puts the family above bit 40, the opcode in bits 32 to 39 and the key in the low 32
  // bits, so none of them overlap: family 1, opcode 3 and key 7 give (1 << 40) | (3 << 32) | 7.
  const auto it = FReaders.find(ReaderKey(family, answer.Opcode(), key));
  if (it == FReaders.end()) return false;
  // One slot per setting, so each reader can write by setting index; slots that earlier answers
  // filled keep their values.
  values.resize(FSettings.size());
  // Readers run in the order they were registered; if two write the same slot, the later one wins.
  for (const Reader& read : it->second) read(answer, values);
  return true;
}

// ---------------------------------------------------------------------------
// Names.

std::string InputName(std::uint16_t id) {
  std::string label(SourceLabel(id));
  // "MIC1" -> "MIC 1": a space before the number.
  const auto digit = std::find_if(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digit != label.begin() && digit != label.end() && *(digit - 1) != ' ') label.insert(digit, ' ');
  return label;
}

std::string OutputKey(std::uint16_t id) {
  static constexpr std::array<std::string_view, 16> kFixed = {
      "PGM1 MONO", "CFA",    "CFB",    "TB",     "LINE 1", "LINE 2",  "LINE 3",   "LINE 4",
      "LINE 5",    "LINE 6", "PGM1",   "PGM2",   "AUX",    "REC",     "METERS 1", "METERS 2"};
  // Ids below 16 take the fixed names; the higher ranges are counted from their first id, so
  // kOutUSB1 + 2 gives "USB 3", and ids at or past kOutputCount fall back to "OUT n".
  if (id < kFixed.size()) return std::string(kFixed[id]);
  if (id < kOutAES1) return "USB " + std::to_string(id - kOutUSB1 + 1);
  if (id < kOutAoIP1) return "AES " + std::to_string(id - kOutAES1 + 1);
  if (id < kOutputCount) return "AOIP " + std::to_string(id - kOutAoIP1 + 1);
  return "OUT " + std::to_string(id);
}

std::string CircuitName(std::uint16_t circuit) {
  // Two circuits share a connector: circuit 5 uses connector 2 with suffix "-2". The modulo wraps
  // ids past the last connector back to the first.
  const GpioConnector& c = kGpioConnectors[(circuit / 2) % kGpioConnectors.size()];
  return std::string(c.Name) + "-" + std::to_string(circuit % 2 + 1);
}

std::string_view PresetName(std::uint16_t preset) {
  static constexpr std::array<std::string_view, kCRPresetCount> kNames = {"PGM1", "PGM2", "REC", "AUX", "USER"};
  // Out of range gives an empty name rather than throwing.
  return preset < kNames.size() ? kNames[preset] : std::string_view();
}

bool HasProcessing(std::uint16_t id) {
  return (id >= kSrcMic1 && id < kSrcMic1 + kMicCount) || id == kSrcTBUA || id == kSrcTBUB;
}

// ---------------------------------------------------------------------------
// Values.

namespace {

std::string Decimal(double v) {
  char buf[32];
  // Six significant digits with trailing zeros dropped: -2.5 prints "-2.5" and 10000000 prints
  // "1e+07".
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

std::string BusList(std::int64_t mask) {
  std::string out;
  // Bits are named in ascending bus order and separated by single spaces.
  for (unsigned b = 0; b < kMixBusCount; ++b) {
    if ((mask & (1ll << b)) == 0) continue;
    if (!out.empty()) out += ' ';
    out += MixBusName(b);
  }
  // Bits outside the known buses are appended in hex so they are not silently lost; a mask of 0
  // gives "none".
  if ((mask & ~static_cast<std::int64_t>(kAllBusesMask)) != 0) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%s0x%llX", out.empty() ? "" : " ",
                  static_cast<unsigned long long>(mask & ~static_cast<std::int64_t>(kAllBusesMask)));
    out += buf;
  }
  return out.empty() ? "none" : out;
}

}  // namespace

double FileNumber(const SettingDef& def, std::int64_t value) {
  // With Scale 10 and Offset 0, a raw -25 becomes -2.5; with Offset 1 and Scale 1, a ratio of 3
  // becomes 4.
  return static_cast<double>(value + def.Offset) / def.Scale;
}

std::optional<std::int64_t> FromFileNumber(const SettingDef& def, double number) {
  // NaN and infinities are refused before any arithmetic.
  if (!std::isfinite(number)) return std::nullopt;
  const double scaled = number * def.Scale - def.Offset;
  // Outside the range (with room for rounding) before any conversion.
  if (scaled < static_cast<double>(def.Min) - 0.5 || scaled > static_cast<double>(def.Max) + 0.5) return std::nullopt;
  const double whole = std::round(scaled);
  // With Scale 10, 2.5 scales to 25 and is taken, while 2.55 scales to 25.5 and is refused.
  if (std::fabs(scaled - whole) > 1e-6) return std::nullopt;  // not one of its steps
  const auto v = static_cast<std::int64_t>(whole);
  // The half-step slack above can round to Min - 1 or Max + 1, so the range is checked again on
  // the integer.
  if (v < def.Min || v > def.Max) return std::nullopt;
  return v;
}

std::optional<std::size_t> Latin1Length(std::string_view utf8) {
  std::size_t n = 0;
  // n counts characters and i counts bytes, so "é" (two bytes) counts as one.
  for (std::size_t i = 0; i < utf8.size(); ++n) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Two-byte sequences of U+0080..U+00FF only: C2 or C3 and a continuation byte.
    if ((c != 0xC2 && c != 0xC3) || i + 1 >= utf8.size() || (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) != 0x80)
      return std::nullopt;
    i += 2;
  }
  return n;
}

bool Fits(const SettingDef& def, const Value& value) {
  if (def.Kind == ValueKind::Text) {
    if (!value.IsText) return false;
    const auto n = Latin1Length(value.Text);
    // Max is compared with the character count, not the byte count; NUL is refused even though it
    // is valid ISO 8859-1.
    return n && static_cast<std::int64_t>(*n) <= def.Max && value.Text.find('\0') == std::string::npos;
  }
  // Numbers are checked against the raw range, not the file's scaled number.
  return !value.IsText && value.Number >= def.Min && value.Number <= def.Max;
}

std::string FormatValue(const SettingDef& def, const Value& value) {
  switch (def.Kind) {
    case ValueKind::Text:
      // The text is quoted as it is, with no escaping of quotes inside it.
      return "\"" + value.Text + "\"";
    case ValueKind::Bool:
      return value.Number != 0 ? "on" : "off";
    case ValueKind::Int:
      break;
  }
  // BusMask is tested before Names, so a row with both set is shown as a bus list.
  if (def.BusMask) return BusList(value.Number);
  if (def.Names) {
    const std::string_view name = def.Names(value.Number);
    const std::string n = std::to_string(value.Number);
    // A named value shows its name and raw number; an unnamed one shows only the number.
    return name.empty() ? n : std::string(name) + " (" + n + ")";
  }
  std::string out = Decimal(FileNumber(def, value.Number));
  // A unit starting with ':' is joined with no space ("4:1"); any other unit gets one ("-2.5 dB").
  if (!def.Unit.empty()) out += (def.Unit.front() == ':' ? "" : " ") + std::string(def.Unit);
  return out;
}

}  // namespace mpu::snapshot
