// TMPUConsole: one console (control surface) of the unit's console list;
// TMPUConsoleList: the local copy of that list, edited here and written
// back in one frame.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "protocol/mixer_types.h"
#include "protocol/system_records.h"

namespace mpu {

class TMPUConsole {
 public:
  TMPUConsole(int id, TMPU_CONSOLE_TYPE consoleType, TMPU_CONSOLE_INTERFACE intfType, std::uint32_t portNo,
              TMPU_LOCATION_TYPE location, std::uint32_t stripCount, std::uint32_t brightness)
      : FId(id),
        FInterfaceType(intfType),
        FPortNo(portNo),
        FConsoleType(consoleType),
        FLocation(location),
        FStripCount(stripCount),
        FBrightness(brightness) {}

  bool Modified() const { return FModified; }
  int Id() const { return FId; }
  TMPU_CONSOLE_INTERFACE InterfaceType() const { return FInterfaceType; }
  std::uint32_t PortNo() const { return FPortNo; }
  TMPU_CONSOLE_TYPE ConsoleType() const { return FConsoleType; }
  TMPU_LOCATION_TYPE Location() const { return FLocation; }
  std::uint32_t StripCount() const { return FStripCount; }
  std::uint32_t Brightness() const { return FBrightness; }

  // Each setter marks the console modified only when the value changes.
  void SetInterfaceType(TMPU_CONSOLE_INTERFACE v) { Assign(FInterfaceType, v); }
  void SetConsoleType(TMPU_CONSOLE_TYPE v) { Assign(FConsoleType, v); }
  void SetLocation(TMPU_LOCATION_TYPE v) { Assign(FLocation, v); }
  void SetStripCount(std::uint32_t v) { Assign(FStripCount, v); }
  void SetBrightness(std::uint32_t v) { Assign(FBrightness, v); }

  // The brightness the unit reported; not an edit.
  void ReportedBrightness(std::uint32_t v) { FBrightness = v; }
  void ClearModified() { FModified = false; }

 private:
  template <class T>
  void Assign(T& field, T value) {
    if (field == value) return;
    field = value;
    FModified = true;
  }

  bool FModified = false;
  int FId;
  TMPU_CONSOLE_INTERFACE FInterfaceType;
  std::uint32_t FPortNo;
  TMPU_CONSOLE_TYPE FConsoleType;
  TMPU_LOCATION_TYPE FLocation;
  std::uint32_t FStripCount;
  std::uint32_t FBrightness;
};

class TMPUConsoleList {
 public:
  int Count() const { return static_cast<int>(FConsoles.size()); }
  bool Empty() const { return FConsoles.empty(); }
  // Null outside 0 .. Count() - 1.
  TMPUConsole* Get(int index) const;
  // As the unit's last list said (4 consoles until then).
  int MaxCount() const { return FMaxCount; }
  int StripCount() const { return FStripCount; }
  int StripMaxCount() const { return FStripMaxCount; }

  // Null when the list is full: MaxCount, and never more than the eight
  // entries of the write frame.
  TMPUConsole* Add(TMPU_CONSOLE_TYPE consoleType, TMPU_CONSOLE_INTERFACE intfType, std::uint32_t portNo,
                   TMPU_LOCATION_TYPE location, std::uint32_t stripCount, std::uint32_t brightness);
  bool Remove(TMPUConsole* console);
  void Clear() { FConsoles.clear(); }

  // The unit's list replaces the local one (at most its eight entries).
  void Assign(const TMPUConsoleListMessage& list);
  // The record that writes the local list back (at most eight entries);
  // every console written counts as unmodified afterwards.
  TMPUConsoleListMessage WriteRecord();

  // The connection closed: the consoles go, the maximum is 4 again. The
  // strip counts stay as the unit last reported them.
  void Reset();

 private:
  std::vector<std::unique_ptr<TMPUConsole>> FConsoles;
  int FMaxCount = 4;
  int FStripMaxCount = 0;
  int FStripCount = 0;
};

}  // namespace mpu
