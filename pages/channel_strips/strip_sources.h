// The source lists of the channel strip rows: which source id each item
// assigns. Every strip's list holds "==NONE==", MIC 1..12, TBU 1..2,
// LINE 1..13, USB 1..8, AES 1..4 and AoIP 1..8 (items 0..47); the list of
// strip 0 alone also holds PC 1..8 (items 48..55).
#pragma once

#include <QString>

#include <cstdint>

namespace mpu::pages {

inline constexpr int kStripCount = 32;
inline constexpr int kStripSourceItems = 48;      // every strip
inline constexpr int kStripZeroSourceItems = 56;  // strip 0, with PC 1..8

// Number of items in the list of `strip`.
int StripSourceItemCount(int strip);
// Caption of `item` ("==NONE==", "MIC 1", "AoIP 8", "PC 3"); empty outside 0..55.
QString StripSourceCaption(int item);
// Source id that `item` assigns: 0 for "==NONE==", nothing selected (-1)
// and items outside the list.
std::uint16_t StripSourceFromItem(int item);
// The item of `strip`'s list that shows source `id`; -1 when the list has
// none (ids 13..18, 34, 63 and above, and PC sources outside strip 0).
int StripSourceItem(std::uint16_t id, int strip);

}  // namespace mpu::pages
