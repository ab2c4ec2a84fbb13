// A snapshot: every setting the unit reports that the host can read, by
// family, each under a stable path, with the unit's identity and how
// complete each family is. Plain C++; the values are indexed by the
// settings catalogue (catalogue.h).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mpu::snapshot {

// The version of the file layout this program writes (snapshot_file.h).
inline constexpr int kSchemaVersion = 1;

// The families of settings, in the order they are asked and listed.
enum class Family : std::uint8_t {
  Inputs,
  Outputs,
  Buses,
  Monitors,
  Presets,
  Talkback,
  Gpio,
  Mixer,
  Consoles,
  Strips,
};
inline constexpr std::size_t kFamilyCount = 10;
inline constexpr std::array<Family, kFamilyCount> kFamilies = {
    Family::Inputs, Family::Outputs, Family::Buses,  Family::Monitors, Family::Presets,
    Family::Talkback, Family::Gpio,  Family::Mixer, Family::Consoles, Family::Strips};

// The family's key in paths and files ("inputs") and its title ("Input sources").
std::string_view FamilyKey(Family f);
std::string_view FamilyTitle(Family f);
std::optional<Family> FamilyFromKey(std::string_view key);

// A setting's value: an integer in the unit's own units (as the record
// carries it: tenths, half-dB steps, ...) or a text (UTF-8).
struct Value {
  std::int64_t Number = 0;
  std::string Text;
  bool IsText = false;

  static Value Int(std::int64_t n) { return Value{n, {}, false}; }
  static Value Str(std::string s) { return Value{0, std::move(s), true}; }
  bool operator==(const Value&) const = default;
};

// How far a family was read.
struct FamilyState {
  bool Asked = false;     // its requests went out
  bool Complete = false;  // every member answered
  // Members whose answers did not come ("inputs/MIC 3", "strips/12").
  std::vector<std::string> Missing;
  // Why it is incomplete ("no answer within 3000 ms", "not asked: ...").
  std::string Note;
};

struct FirmwareVersion {
  std::uint8_t Id = 0;
  std::uint8_t Device = 0;
  std::uint8_t Major = 0;
  std::uint8_t Minor = 0;
  std::uint16_t Build = 0;
  bool operator==(const FirmwareVersion&) const = default;
};

struct BoardTag {
  std::uint8_t Board = 0;
  std::uint8_t Device = 0;
  std::string Serial, Revision, Batch, Manufacturer, QualityCheck;
  std::string Tested;  // "YYYY-MM-DDTHH:MM:SS", empty when the tag has no date
  bool operator==(const BoardTag&) const = default;
};

// Who the unit is. Not compared by a diff: a golden snapshot is held
// against many units.
struct Identity {
  std::string Type;       // UnitType(): what decides which settings exist
  std::string UsbSerial;  // the USB serial number
  std::string Serial;     // the host board tag's serial number
  std::vector<FirmwareVersion> Firmware;
  std::vector<BoardTag> BoardTags;
  // The frame revision of each report opcode seen while the snapshot was taken.
  std::map<std::uint8_t, std::uint8_t> Revisions;
  int MaxConsoles = -1;  // -1: the console list did not come
  int MaxStrips = -1;
  bool TagsComplete = false;  // every board tag asked for came
};

// The unit type: the unit's own firmware modules (consoles aside) and how
// many consoles and strips it supports, e.g. "modules 1 2 17 33, 4 consoles,
// 32 strips".
std::string UnitType(const std::vector<FirmwareVersion>& firmware, int maxConsoles, int maxStrips);

struct Snapshot {
  Snapshot();  // every value absent, every family not asked

  int SchemaVersion = kSchemaVersion;
  std::string Tool;         // the program that took it
  std::string ToolVersion;
  std::string Taken;        // RFC 3339 with the UTC offset
  Identity Unit;
  std::array<FamilyState, kFamilyCount> Families{};
  // One slot per setting of the catalogue; empty: not read.
  std::vector<std::optional<Value>> Values;

  FamilyState& State(Family f) { return Families[static_cast<std::size_t>(f)]; }
  const FamilyState& State(Family f) const { return Families[static_cast<std::size_t>(f)]; }
  // Every family was asked and answered completely.
  bool Complete() const;
  // The families that are not complete.
  std::vector<Family> IncompleteFamilies() const;
  std::size_t ValueCount() const;
};

}  // namespace mpu::snapshot
