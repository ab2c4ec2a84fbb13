// The fixed tables of the "Input Sources" page: the six families with their
// selector items and source ids, the report ranges they accept, the source
// types of the standard parameters, the meter bytes of each source, the
// status LED looks, the source-mode and channel-mode lists and the editor
// ranges set when the page is created.
#pragma once

#include <QColor>
#include <QString>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "pages/kit/page_tables.h"

namespace mpu::pages {

// The families, in the order of their sub-pages (0..5). Sub-page 6 is
// SYSTEM, which shows the three fixed system inputs.
enum class InputFamily : int { Mic = 0, TBU, Line, USB, AES, AoIP };
inline constexpr int kInputFamilyCount = 6;
inline constexpr int kInputSystemSubPage = 6;

struct TInputFamilyInfo {
  InputFamily Family;
  std::string_view Word;       // in control names: "Mic", "TBU", "Line", "USB", "AES", "AoIP"
  std::string_view PageWord;   // in level-bar and sub-page names: "MIC", "TBU", "LINE", "USB", "AES", "AoIP"
  std::string_view Caption;    // the sub-page's tab
  std::span<const char* const> Items;  // selector items, item 0 first
  std::uint16_t FirstSource;           // source id of item 0; item i is FirstSource + i
  std::uint16_t AcceptFirst;           // source ids a report may carry
  std::uint16_t AcceptLast;
  std::uint8_t SourceType;  // SourceType of the standard parameters
  bool Stereo;              // LINE, USB, AES, AoIP: gain sent to both channels
  int SourceModeItems;      // entries of the source-mode list (0: none)
  bool Calibration;         // LINE: left and right calibration editors
  std::uint16_t ShownOptions;  // control option bits this sub-page has boxes for
  std::string_view PanCaption;  // "Pan" or "Balance"
  std::string_view LabelName;   // the label edit's object name (spelt differently on MIC)
  std::string_view RecName;     // suffix of the REC routing box ("Rec" on MIC)
};

extern const std::array<TInputFamilyInfo, kInputFamilyCount> kInputFamilies;

const TInputFamilyInfo& FamilyInfo(InputFamily family);
// The family a standard-parameters SourceType selects; null for SYSTEM (0)
// and unknown types.
const TInputFamilyInfo* FamilyOfSourceType(std::uint8_t sourceType);
// The source id of selector item `item`, 0 when the item is out of range.
std::uint16_t SourceOfItem(InputFamily family, int item);
// Whether a report carrying source id `id` belongs to the family.
bool FamilyAccepts(InputFamily family, std::uint16_t id);

// The two meter bytes of selector item `item` in the metering block: pre and
// post (MIC, TBU) or left and right (the stereo families); -1 when the item
// is out of range.
struct TMeterBytes {
  int First;
  int Second;
};
TMeterBytes MeterBytesOfItem(InputFamily family, int item);

// Source modes: the list entries in order and their values.
inline constexpr std::array<const char*, 4> kSourceModeItems = {"Stealth", "Stealth Preview/PFL", "Normal",
                                                                "Fendral OnAir"};
// The value a source-mode list sends for item `item` of a list of `count`
// entries: item + 1, or Normal (3) for an index outside the list.
int SourceModeValue(int item, int count);
// The item showing source mode `mode` in a list of `count` entries; -1 (no
// selection) for a mode the list does not hold.
int SourceModeItem(std::uint8_t mode, int count);

// Channel modes: the item index is the value.
inline constexpr std::array<const char*, 5> kChannelModeItems = {"L / R (normal)", "R / L (reversed)",
                                                                 "L + R (summed)", "L + L (left only)",
                                                                 "R + R (right only)"};
// The value sent for item `item`: 1..4 as they are, anything else 0.
int ChannelModeValue(int item);
// The item for a reported mode; -1 (no selection) above 4.
int ChannelModeItem(std::uint8_t mode);

// MIC locations: the list entries, and the location each sends and shows.
// "Control Room" is MPU_LOCATION_CR2 and "Talk Studio" MPU_LOCATION_ST1 in
// both directions, so that a location just sent shows as sent.
inline constexpr std::array<const char*, 2> kLocationItems = {"Control Room", "Talk Studio"};
inline constexpr int kLocationControlRoom = 0;
inline constexpr int kLocationTalkStudio = 1;
// The location sent for item `item`; -1 (send nothing) for no selection.
int LocationValue(int item);
// The item for a reported location; -1 (no selection) for any other value.
int LocationItem(std::uint16_t location);
// What the list shows for a reported location it has no item for: the
// location's name ("Control Room 1", the unit's default), or "unknown (7)".
QString LocationText(std::uint16_t location);

// Bus numbering of the routing boxes (the box's Tag and the bit of every
// 12-bit routing mask): captions and name suffixes, PGM1 first.
inline constexpr int kRoutingBusCount = 12;
inline constexpr std::array<const char*, kRoutingBusCount> kRoutingBusCaptions = {
    "PGM1", "PGM2", "REC", "AUX", "CFA", "CFB", "CF1", "CF2", "CF3", "CF4", "CF5", "CF6"};
inline constexpr std::uint16_t kRoutingAllMask = 0x0FFF;

// The page's editors with their ranges and start values.
extern const std::span<const TEditorRange> kInputEditorRanges;
// The row for an editor, null when it has none.
const TEditorRange* EditorRange(std::string_view name);

}  // namespace mpu::pages
