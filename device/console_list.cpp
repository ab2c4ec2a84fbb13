/*
 * Keeps the host's editable copy of the unit's console list. Assign replaces it from a received
 * record, Add, Remove and Get edit it, and WriteRecord packs it back into one write frame. The
 * list owns each console through a unique_ptr, so a pointer from Get or Add stays valid until
 * Remove, Clear, Assign or Reset drops that console.
 */
#include "device/console_list.h"

#include <algorithm>

namespace mpu {

TMPUConsole* TMPUConsoleList::Get(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return FConsoles[static_cast<std::size_t>(index)].get();
}

TMPUConsole* TMPUConsoleList::Add(TMPU_CONSOLE_TYPE consoleType, TMPU_CONSOLE_INTERFACE intfType,
                                  std::uint32_t portNo, TMPU_LOCATION_TYPE location, std::uint32_t stripCount,
                                  std::uint32_t brightness) {
  // The write frame carries eight entries; a larger maximum from the unit
  // is limited to that.
  const int limit = std::min<int>(FMaxCount, static_cast<int>(TMPUConsoleListMessage::kMaxEntries));
  if (Count() >= limit) return nullptr;
  // The new console's id is its position when added, which is Count() before the push_back: with
  // two consoles, the new one gets id 2. After a Remove, ids no longer match positions.
  FConsoles.push_back(
      std::make_unique<TMPUConsole>(Count(), consoleType, intfType, portNo, location, stripCount, brightness));
  return FConsoles.back().get();
}

bool TMPUConsoleList::Remove(TMPUConsole* console) {
  const auto it = std::find_if(FConsoles.begin(), FConsoles.end(),
                               [console](const std::unique_ptr<TMPUConsole>& c) { return c.get() == console; });
  if (it == FConsoles.end()) return false;
  FConsoles.erase(it);
  return true;
}

void TMPUConsoleList::Assign(const TMPUConsoleListMessage& list) {
  FMaxCount = list.MaxConsoles;
  FStripCount = list.StripCount;
  FStripMaxCount = list.MaxStrips;
  // The maxima are stored before the Add calls below, so those calls are limited by the unit's new
  // MaxConsoles. If MaxConsoles is below ConsoleCount, Add returns null for the entries past it
  // and they are dropped.
  Clear();
  // The record holds eight entries; a larger count reads no further.
  const std::size_t count = std::min<std::size_t>(list.ConsoleCount, TMPUConsoleListMessage::kMaxEntries);
  for (std::size_t i = 0; i < count; ++i) {
    const TMPUConsoleEntry& e = list.Consoles[i];
    Add(static_cast<TMPU_CONSOLE_TYPE>(e.ConsoleType), static_cast<TMPU_CONSOLE_INTERFACE>(e.Interface),
        e.PortNumber, static_cast<TMPU_LOCATION_TYPE>(e.Location), e.StripCount, e.Brightness);
  }
}

TMPUConsoleListMessage TMPUConsoleList::WriteRecord() {
  TMPUConsoleListMessage list;
  std::size_t n = 0;
  for (const auto& console : FConsoles) {
    if (n == TMPUConsoleListMessage::kMaxEntries) break;
    TMPUConsoleEntry& e = list.Consoles[n];
    // ConsoleId is the entry's position in the frame, not the console's Id(), so the written ids
    // run 0..n-1 even after removals.
    e.ConsoleId = static_cast<std::uint8_t>(n);
    e.StripCount = static_cast<std::uint8_t>(console->StripCount());
    e.Location = console->Location();
    e.Interface = console->InterfaceType();
    e.PortNumber = static_cast<std::uint16_t>(console->PortNo());
    e.ConsoleType = console->ConsoleType();
    e.Brightness = static_cast<std::uint8_t>(console->Brightness());
    console->ClearModified();
    ++n;
  }
  list.ConsoleCount = static_cast<std::uint8_t>(n);
  return list;
}

void TMPUConsoleList::Reset() {
  FConsoles.clear();
  FMaxCount = 4;
}

}  // namespace mpu
