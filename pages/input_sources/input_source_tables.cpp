/*
 * Holds the fixed data of the Input Sources page and the small lookups that turn selector items,
 * source ids, list indexes and wire values into one another. The kInputFamilies table, indexed by
 * InputFamily, is the centre: FamilyInfo indexes it, SourceOfItem derives source ids from a row's
 * FirstSource and item count, FamilyAccepts checks report ids against a row's accept range, and
 * FamilyOfSourceType scans it by SourceType. MeterBytesOfItem checks the item through SourceOfItem
 * before mapping it to meter bytes, and EditorRange searches the flat kRanges list by object name.
 */
#include "pages/input_sources/input_source_tables.h"

#include <algorithm>

#include "protocol/data_packets.h"
#include "protocol/id_tables.h"
#include "protocol/mixer_types.h"

namespace mpu::pages {

namespace {

// Selector captions for each family, item 0 first. Each array's size is the family's item count,
// which SourceOfItem and the sources page's SelectSource use as the upper bound of valid items.
constexpr std::array<const char*, 12> kMicItems = {"Mic 1", "Mic 2",  "Mic 3",  "Mic 4",  "Mic 5 ", "Mic 6",
                                                   "Mic 7", "Mic 8",  "Mic 9",  "Mic 10", "Mic 11", "Mic 12"};
constexpr std::array<const char*, 2> kTBUItems = {"TBU A", "TBU B"};
constexpr std::array<const char*, 13> kLineItems = {"Line 1",
                                                    "Line 2",
                                                    "Line 3",
                                                    "Line 4",
                                                    "Line 5",
                                                    "Line 6",
                                                    "Line 7 (HUB 1)",
                                                    "Line 8 (HUB 1)",
                                                    "Line 9 (HUB 3)",
                                                    "Line 10 (HUB 4)",
                                                    "Line 11 (MiniJack 1 - Front)",
                                                    "Line 12 (MiniJack 2 - Front)",
                                                    "Line 13 (Jack 3 - Front)"};
constexpr std::array<const char*, 8> kUSBItems = {"USB 1", "USB 2", "USB 3", "USB 4",
                                                  "USB 5", "USB 6", "USB 7", "USB 8"};
constexpr std::array<const char*, 4> kAESItems = {"AES 1", "AES 2", "AES 3", "AES 4"};
constexpr std::array<const char*, 8> kAoIPItems = {"AoIP 1", "AoIP 2", "AoIP 3", "AoIP 4",
                                                   "AoIP 5", "AoIP 6", "AoIP 7", "AoIP 8"};

// Option bit sets for ShownOptions. The mono rows start from fader start, prime and cancel PFL,
// and the TBU row adds external tallies to these. The four stereo rows get all six bits.
constexpr std::uint16_t kMonoOptions = kCtrlFaderStart | kCtrlPrime | kCtrlCancelPFL;
constexpr std::uint16_t kAllOptions =
    kCtrlFaderStart | kCtrlPrime | kCtrlCancelPFL | kCtrlRestartStop | kCtrlExtTallies | kCtrlDTXProtect;

// Turns the enum into the byte carried in SourceType, so that table rows can be compared with raw
// report bytes. It is constexpr so the table can use it in its initialiser.
constexpr std::uint8_t Type(InSourceType t) { return static_cast<std::uint8_t>(t); }

// Every editor the page builds that has a range of its own.
constexpr TEditorRange kRanges[] = {
    {"editMicInsourceGain", 20, 70, 20, 1, 5},
    {"editTBUInsourceGain", -128, 32, 0, 1, 2},
    {"editLineInsourceGain", -128, 32, 0, 1, 2},
    {"editUSBInsourceGain", -128, 15, 0, 1, 2},
    {"editAESInsourceGain", -128, 15, 0, 1, 2},
    {"editAoIPInsourceGain", -128, 15, 0, 1, 2},
    {"editLineInsourceCalLeft", -4.0, 4.0, 0.0, 0.1, 0.1},
    {"editLineInsourceCalRight", -4.0, 4.0, 0.0, 0.1, 0.1},
    {"editMicInsourcePan", -20, 20, -20, 1, 2},
    {"editTBUInsourcePan", -20, 20, -20, 1, 2},
    {"editLineInsourcePan", -20, 20, -20, 1, 2},
    {"editUSBInsourcePan", -20, 20, -20, 1, 2},
    {"editAESInsourcePan", -20, 20, -20, 1, 2},
    {"editAoIPInsourcePan", -20, 20, -20, 1, 2},
    {"editMicInsourceSendGain", -50, 0, -50, 1, 1},
    {"editTBUInsourceSendGain", -50, 0, -50, 1, 1},
    {"editLineInsourceSendGain", -50, 0, -50, 1, 1},
    {"editUSBInsourceSendGain", -50, 0, -50, 1, 1},
    {"editAESInsourceSendGain", -50, 0, -50, 1, 1},
    {"editAoIPInsourceSendGain", -50, 0, -50, 1, 1},
    {"editMicInsourceGainTrim", -12, 12, -12, 1, 2},
    {"editTBUInsourceGainTrim", -12, 12, -12, 1, 2},
    {"editLineInsourceGainTrim", -12, 12, -12, 1, 2},
    {"editUSBInsourceGainTrim", -12, 12, -12, 1, 2},
    {"editAESInsourceGainTrim", -12, 12, -12, 1, 2},
    {"editAoIPInsourceGainTrim", -12, 12, -12, 1, 2},
    // MIC and TBU processing. The compressor ratio runs 1..16 (sent as
    // 0..15), so no send carries ratio 0 as the byte 0xFF.
    {"editMicInsourceCal", -4.0, 4.0, 0.0, 0.1, 0.1},
    {"editTBUInsourceCal", -4.0, 4.0, 0.0, 0.1, 0.1},
    {"editMicInsourceHPFFrequency", 20, 200, 20, 10, 10},
    {"editTBUInsourceHPFFrequency", 20, 200, 20, 10, 10},
    {"editMicInsourceLFFrequency", 20, 300, 20, 10, 20},
    {"editTBUInsourceLFFrequency", 20, 300, 20, 10, 20},
    {"editMicInsourceMFFrequency", 400, 5000, 400, 100, 500},
    {"editTBUInsourceMFFrequency", 400, 5000, 400, 100, 500},
    {"editMicInsourceHFFrequency", 6000, 12000, 6000, 100, 500},
    {"editTBUInsourceHFFrequency", 6000, 12000, 6000, 100, 500},
    {"editMicInsourceLFGain", -12, 12, 0, 1, 2},
    {"editTBUInsourceLFGain", -12, 12, 0, 1, 2},
    {"editMicInsourceMFGain", -12, 12, 0, 1, 2},
    {"editTBUInsourceMFGain", -12, 12, 0, 1, 2},
    {"editMicInsourceHFGain", -12, 12, 0, 1, 2},
    {"editTBUInsourceHFGain", -12, 12, 0, 1, 2},
    {"editMicInsourceLFQ", 0.5, 2.5, 1.0, 0.1, 0.1},
    {"editTBUInsourceLFQ", 0.5, 2.5, 1.0, 0.1, 0.1},
    {"editMicInsourceMFQ", 0.5, 2.5, 1.0, 0.1, 0.1},
    {"editTBUInsourceMFQ", 0.5, 2.5, 1.0, 0.1, 0.1},
    {"editMicInsourceHFQ", 0.5, 2.5, 1.0, 0.1, 0.1},
    {"editTBUInsourceHFQ", 0.5, 2.5, 1.0, 0.1, 0.1},
    {"editMicLimiterThreshold", 0, 40, 0, 1, 2},
    {"editTBULimiterThreshold", 0, 40, 0, 1, 2},
    {"editMicLimiterDecay", 0, 7, 0, 1, 2},
    {"editTBULimiterDecay", 0, 7, 0, 1, 2},
    {"editMicCompressorThreshold", -12, 40, 0, 1, 2},
    {"editTBUCompressorThreshold", -12, 40, 0, 1, 2},
    {"editMicCompressorAttack", 0, 15, 0, 1, 2},
    {"editTBUCompressorAttack", 0, 15, 0, 1, 2},
    {"editMicCompressorDecay", 0, 15, 0, 1, 2},
    {"editTBUCompressorDecay", 0, 15, 0, 1, 2},
    {"editMicCompressorRatio", 1, 16, 1, 1, 2},
    {"editTBUCompressorRatio", 1, 16, 1, 1, 2},
    {"editMicCompressorPostGain", 0, 15, 0, 1, 2},
    {"editTBUCompressorPostGain", 0, 15, 0, 1, 2},
    // The SYSTEM sub-page.
    {"editCRTBInsourceGain", -128, 32, 0, 1, 2},
    {"editRVTBInsourceGain", -128, 32, 0, 1, 2},
    {"editEXMInsourceGain", -128, 32, 0, 1, 2},
    {"editCRTBInsourceCal", -4.0, 4.0, 0.0, 0.1, 0.1},
    {"editRVTBInsourceCal", -4.0, 4.0, 0.0, 0.1, 0.1},
    {"editEXMInsourceCalLeft", -4.0, 4.0, 0.0, 0.1, 0.1},
    {"editEXMInsourceCalRight", -4.0, 4.0, 0.0, 0.1, 0.1},
};

}  // namespace

// Rows must stay in InputFamily order, because FamilyInfo indexes this array with the enum's
// value. Fields follow TInputFamilyInfo. For example, the Line row is stereo, has a 3-entry
// source-mode list, has calibration editors, shows all option bits and uses "Pan". In every row
// the accept range starts at FirstSource, and for TBU it runs from kSrcTBUA to kSrcTBUB.
const std::array<TInputFamilyInfo, kInputFamilyCount> kInputFamilies = {{
    {InputFamily::Mic, "Mic", "MIC", "MIC", kMicItems, kSrcMic1, kSrcMic1, kSrcMic1 + kMicCount - 1,
     Type(InSourceType::Mic), false, 0, false, kMonoOptions, "Pan", "editMicInSourceLabel", "Rec"},
    {InputFamily::TBU, "TBU", "TBU", "TBU", kTBUItems, kSrcTBUA, kSrcTBUA, kSrcTBUB, Type(InSourceType::TBU), false,
     0, false, kMonoOptions | kCtrlExtTallies, "Pan", "editTBUInsourceLabel", "REC"},
    {InputFamily::Line, "Line", "LINE", "LINE", kLineItems, kSrcLine1, kSrcLine1, kSrcLine1 + kLineCount - 1,
     Type(InSourceType::Line), true, 3, true, kAllOptions, "Pan", "editLineInSourceLabel", "REC"},
    {InputFamily::USB, "USB", "USB", "USB", kUSBItems, kSrcUSB1, kSrcUSB1, kSrcUSB1 + kUsbInCount - 1,
     Type(InSourceType::USB), true, 4, false, kAllOptions, "Balance", "editUSBInSourceLabel", "REC"},
    {InputFamily::AES, "AES", "AES", "AES", kAESItems, kSrcAES1, kSrcAES1, kSrcAES1 + kAesInCount - 1,
     Type(InSourceType::AES), true, 3, false, kAllOptions, "Balance", "editAESInSourceLabel", "REC"},
    {InputFamily::AoIP, "AoIP", "AoIP", "AUDIO-OVER-IP", kAoIPItems, kSrcAoIP1, kSrcAoIP1,
     kSrcAoIP1 + kAoIPInCount - 1, Type(InSourceType::AoIP), true, 4, false, kAllOptions, "Balance",
     "editAoIPInSourceLabel", "REC"},
}};

// Exposes kRanges as a span, so that other files can iterate over it without knowing its length.
const std::span<const TEditorRange> kInputEditorRanges = kRanges;

// There is no bounds check, so family must be one of the six enumerators.
const TInputFamilyInfo& FamilyInfo(InputFamily family) {
  return kInputFamilies[static_cast<std::size_t>(family)];
}

// Linear scan over the six rows that returns the first row whose SourceType matches. A type that
// no row carries gives null.
const TInputFamilyInfo* FamilyOfSourceType(std::uint8_t sourceType) {
  for (const TInputFamilyInfo& f : kInputFamilies)
    if (f.SourceType == sourceType) return &f;
  return nullptr;
}

// For example, LINE item 2 gives kSrcLine1 + 2. LINE has 13 items, so item 13 or item -1 gives
// kSrcNone.
std::uint16_t SourceOfItem(InputFamily family, int item) {
  const TInputFamilyInfo& f = FamilyInfo(family);
  if (item < 0 || item >= static_cast<int>(f.Items.size())) return kSrcNone;
  return static_cast<std::uint16_t>(f.FirstSource + item);
}

// Inclusive on both ends of the row's accept range.
bool FamilyAccepts(InputFamily family, std::uint16_t id) {
  const TInputFamilyInfo& f = FamilyInfo(family);
  return id >= f.AcceptFirst && id <= f.AcceptLast;
}

// An out-of-range item yields {-1, -1} before the switch is reached. The MIC, Line, USB, AES and
// AoIP meter helpers take a 1-based number, hence item + 1, while the TBU helpers take the 0-based
// item.
TMeterBytes MeterBytesOfItem(InputFamily family, int item) {
  if (SourceOfItem(family, item) == kSrcNone) return {-1, -1};
  // The post meters of MIC and TBU are those of the metering block's map
  // (171 + n, 206/207), the bytes the unit fills with the post-fader level.
  switch (family) {
    case InputFamily::Mic: return {MicPreMeterIndex(item + 1), MicPostMeterIndex(item + 1)};
    case InputFamily::TBU: return {TbuPreMeterIndex(item), TbuPostMeterIndex(item)};
    case InputFamily::Line: return {LineMeterIndex(item + 1, false), LineMeterIndex(item + 1, true)};
    case InputFamily::USB: return {UsbInMeterIndex(item + 1, false), UsbInMeterIndex(item + 1, true)};
    case InputFamily::AES: return {AesInMeterIndex(item + 1, false), AesInMeterIndex(item + 1, true)};
    case InputFamily::AoIP: return {AoIPInMeterIndex(item + 1, false), AoIPInMeterIndex(item + 1, true)};
  }
  // Reached only if family holds a value outside the six enumerators.
  return {-1, -1};
}

// Example with count 4: item 0 sends 1 (Stealth) and item 3 sends 4. Item -1 (no selection) or
// item 4 falls back to MPU_ISRC_MODE_NORMAL instead of sending an out-of-list value.
int SourceModeValue(int item, int count) {
  if (item < 0 || item >= count) return MPU_ISRC_MODE_NORMAL;
  return item + 1;
}

// Inverse of SourceModeValue. A mode from MPU_ISRC_MODE_STEALTH up to count shows as item mode -
// 1. For a 3-entry list, mode 4 gives -1, as does any mode below MPU_ISRC_MODE_STEALTH.
int SourceModeItem(std::uint8_t mode, int count) {
  if (mode < MPU_ISRC_MODE_STEALTH || mode > count) return -1;
  return mode - 1;
}

// Only the two list items map to locations, so any other index, including -1 for no selection,
// sends nothing.
int LocationValue(int item) {
  switch (item) {
    case kLocationControlRoom: return MPU_LOCATION_CR2;
    case kLocationTalkStudio: return MPU_LOCATION_ST1;
    default: return -1;
  }
}

// Exact inverse of LocationValue. CR1 and ST2 have no item, so they give -1, and LocationText
// supplies their caption.
int LocationItem(std::uint16_t location) {
  switch (location) {
    case MPU_LOCATION_CR2: return kLocationControlRoom;
    case MPU_LOCATION_ST1: return kLocationTalkStudio;
    default: return -1;
  }
}

// Values outside the four named locations fall back to UnknownValueText.
QString LocationText(std::uint16_t location) {
  switch (location) {
    case MPU_LOCATION_CR1: return QStringLiteral("Control Room 1");
    case MPU_LOCATION_ST1: return QStringLiteral("Studio 1");
    case MPU_LOCATION_CR2: return QStringLiteral("Control Room 2");
    case MPU_LOCATION_ST2: return QStringLiteral("Studio 2");
    default: return UnknownValueText(location);
  }
}

// Items 1..4 send themselves, while item 0, -1 and anything from 5 up all send 0. For example,
// item 3 sends 3 and item 7 sends 0.
int ChannelModeValue(int item) { return item >= 1 && item < static_cast<int>(kChannelModeItems.size()) ? item : 0; }

// Modes 0..4 select the item with the same index, and 5 or above gives -1.
int ChannelModeItem(std::uint8_t mode) { return mode < kChannelModeItems.size() ? mode : -1; }

// Exact-name linear search in which the first matching row wins. A name without a row gives null.
const TEditorRange* EditorRange(std::string_view name) {
  const auto it = std::find_if(kInputEditorRanges.begin(), kInputEditorRanges.end(),
                               [&](const TEditorRange& r) { return r.Name == name; });
  return it == kInputEditorRanges.end() ? nullptr : &*it;
}

}  // namespace mpu::pages
