/*
 * Names the setting families for paths and files, builds the unit type text that decides which
 * settings exist, and reports how complete a snapshot is. FamilyKey, FamilyTitle and FamilyFromKey
 * all read one table indexed by the Family value. The Snapshot methods read the per-family states
 * and the value slots that the constructor sizes from the catalogue.
 */
#include "snapshot/snapshot.h"

#include <algorithm>
#include <set>

#include "protocol/mixer_types.h"
#include "snapshot/catalogue.h"

namespace mpu::snapshot {

namespace {

struct FamilyName {
  Family F;
  std::string_view Key;
  std::string_view Title;
};

// Indexed by the Family value, so its rows must stay in the enum's order. FamilyFromKey searches
// the keys linearly and gives nullopt for any key not listed.
constexpr std::array<FamilyName, kFamilyCount> kNames = {{
    {Family::Inputs, "inputs", "Input sources"},
    {Family::Outputs, "outputs", "Outputs"},
    {Family::Buses, "buses", "Mix buses and limiters"},
    {Family::Monitors, "monitors", "Monitors"},
    {Family::Presets, "presets", "Control-room presets"},
    {Family::Talkback, "talkback", "Talkback"},
    {Family::Gpio, "gpio", "GPIO circuits and triggers"},
    {Family::Mixer, "mixer", "Mixer settings"},
    {Family::Consoles, "consoles", "Console list and brightness"},
    {Family::Strips, "strips", "Channel strips"},
}};

}  // namespace

std::string_view FamilyKey(Family f) { return kNames[static_cast<std::size_t>(f)].Key; }
std::string_view FamilyTitle(Family f) { return kNames[static_cast<std::size_t>(f)].Title; }

std::optional<Family> FamilyFromKey(std::string_view key) {
  for (const FamilyName& n : kNames)
    if (n.Key == key) return n.F;
  return std::nullopt;
}

std::string UnitType(const std::vector<FirmwareVersion>& firmware, int maxConsoles, int maxStrips) {
  // The consoles' own firmware comes and goes with the console list: not
  // part of the type.
  std::set<int> modules;
  // The set drops duplicates and sorts the ids: firmware ids 17, 1, 17 and a console's give
  // "modules 1 17". With maxConsoles 4 and maxStrips -1 the text ends ", 4 consoles, strips
  // unknown".
  for (const FirmwareVersion& f : firmware)
    if (f.Id != static_cast<std::uint8_t>(FirmwareId::Console)) modules.insert(f.Id);
  std::string out = "modules";
  for (int m : modules) out += " " + std::to_string(m);
  if (modules.empty()) out += " none";
  out += maxConsoles < 0 ? ", consoles unknown" : ", " + std::to_string(maxConsoles) + " consoles";
  out += maxStrips < 0 ? ", strips unknown" : ", " + std::to_string(maxStrips) + " strips";
  return out;
}

Snapshot::Snapshot() : Values(Catalogue::Get().Size()) {}

bool Snapshot::Complete() const {
  // A freshly built snapshot is never complete, since every family starts not asked.
  return std::all_of(Families.begin(), Families.end(), [](const FamilyState& s) { return s.Asked && s.Complete; });
}

std::vector<Family> Snapshot::IncompleteFamilies() const {
  std::vector<Family> out;
  for (Family f : kFamilies)
    if (!State(f).Asked || !State(f).Complete) out.push_back(f);
  return out;
}

std::size_t Snapshot::ValueCount() const {
  return static_cast<std::size_t>(std::count_if(Values.begin(), Values.end(), [](const auto& v) { return v.has_value(); }));
}

}  // namespace mpu::snapshot
