// The settings catalogue: every setting a snapshot holds, under its stable
// path ("inputs/MIC 1/gain/left"), with its family, its range in the unit's
// own units, how it is shown, the record field of the answer it is read
// from, and the command that sets it. Settings that one command sets
// together form a group (gain left and right, a filter band, the talkback
// configuration). The catalogue covers the largest unit (254 strips, 8
// consoles); a snapshot holds what its unit reported. It is built from one
// row per setting (setting_table.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "protocol/frames.h"
#include "snapshot/snapshot.h"

namespace mpu::snapshot {

enum class ValueKind : std::uint8_t { Int, Bool, Text };

// Names of enumerated values (channel modes, GPIO functions, ...); empty
// for a value without a name.
using NameFn = std::string_view (*)(std::int64_t);

struct SettingDef {
  std::string Path;
  Family Fam = Family::Inputs;
  ValueKind Kind = ValueKind::Int;
  // Int: the range the unit's record can carry. Bool: 0..1. Text: Max is
  // the most characters.
  std::int64_t Min = 0;
  std::int64_t Max = 0;
  // Files and views show (value + Offset) / Scale: a calibration of -25
  // tenths is -2.5 dB, a compressor ratio of 3 is 4 (:1).
  int Scale = 1;
  int Offset = 0;
  std::string_view Unit;  // "dB", "Hz", ":1", ...
  NameFn Names = nullptr;
  bool BusMask = false;  // a routing mask, shown as the buses it names
  // The group (command) that sets it; -1: the host cannot set it.
  int Group = -1;
  std::string_view ReadOnlyReason;
};

struct GroupDef {
  Family Fam = Family::Inputs;
  std::string Path;                  // "inputs/MIC 1/gain"
  std::vector<std::size_t> Settings;  // what Build takes, in this order
  std::function<TMPUCommandMsg(std::span<const Value>)> Build;
};

class Catalogue {
 public:
  static const Catalogue& Get();

  std::size_t Size() const { return FSettings.size(); }
  const SettingDef& Setting(std::size_t index) const { return FSettings[index]; }
  std::size_t GroupCount() const { return FGroups.size(); }
  const GroupDef& Group(std::size_t index) const { return FGroups[index]; }
  std::optional<std::size_t> Find(std::string_view path) const;
  // The setting at a path the caller knows exists; throws std::out_of_range
  // naming the path when the catalogue has none.
  std::size_t Index(std::string_view path) const;

  // Reads the settings of `family` that `answer` carries into `values`
  // (one slot per setting): the answer's opcode and `key`, the id it
  // carries, pick the member. False when no member of the family is read
  // from such an answer.
  bool Read(Family family, std::uint32_t key, const TMPUResponseMsg& answer,
            std::vector<std::optional<Value>>& values) const;

  // The catalogue is built once; use Get().
  Catalogue();

 private:
  friend class CatalogueBuilder;
  using Reader = std::function<void(const TMPUResponseMsg&, std::vector<std::optional<Value>>&)>;
  static std::uint64_t ReaderKey(Family family, std::uint8_t opcode, std::uint32_t key) {
    return std::uint64_t{static_cast<std::uint8_t>(family)} << 40 | std::uint64_t{opcode} << 32 | key;
  }

  std::vector<SettingDef> FSettings;
  std::vector<GroupDef> FGroups;
  std::unordered_map<std::string_view, std::size_t> FIndex;
  // The readers of each member's answer, by family, opcode and key.
  std::unordered_map<std::uint64_t, std::vector<Reader>> FReaders;
};

// Member names in paths.
inline constexpr std::uint16_t kFirstInput = 1;
inline constexpr std::uint16_t kLastInput = 62;  // PC 8
inline constexpr int kMaxStrips = 254;           // strip 255 means "all"
inline constexpr int kMaxConsoles = 8;
std::string InputName(std::uint16_t id);   // "MIC 1", "TBU A", "LINE 13", "PC 8"
std::string OutputKey(std::uint16_t id);   // "PGM1 MONO", "LINE 1", "USB 3", "AOIP 8"
std::string CircuitName(std::uint16_t circuit);  // "LINE1-1", "TBU B-2"
std::string_view PresetName(std::uint16_t preset);  // "PGM1" .. "USER"
// Inputs that have processing parameters: microphones and talkback units.
bool HasProcessing(std::uint16_t inputId);

// A value as a person reads it: "-2.5 dB", "on", "PGM1 (128)", "\"MIC 1\"".
std::string FormatValue(const SettingDef& def, const Value& value);
// The value a file holds for it: (value + Offset) / Scale, as a decimal.
double FileNumber(const SettingDef& def, std::int64_t value);
// The other way; nullopt when the number is not one of the setting's steps
// or is outside its range.
std::optional<std::int64_t> FromFileNumber(const SettingDef& def, double number);
// Characters of a UTF-8 text whose every character is ISO 8859-1; nullopt
// for anything else (invalid UTF-8, characters above U+00FF).
std::optional<std::size_t> Latin1Length(std::string_view utf8);
// A value fits its setting (kind and range; a text: ISO 8859-1 characters
// without NUL, at most Max of them).
bool Fits(const SettingDef& def, const Value& value);

}  // namespace mpu::snapshot
