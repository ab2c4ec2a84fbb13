// The fixed tables of the "Output Sources" page: the sub-pages, the four
// output families with their selector items and output ids, the send-source
// lists of the outputs, the monitors and the control-room user preset, the
// mix bus, monitor, control-room and GRCU rows, and the editor ranges set
// when the page is created.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pages/kit/page_tables.h"

namespace mpu::pages {

// The sub-pages of pcOutputSources, in order.
enum OutputSubPage : int {
  spOutLine = 0,
  spOutUSB,
  spOutAES,
  spOutAoIP,
  spOutMixBuses,
  spOutMonitors,
  spOutGRCU,
  spOutVideoCam,
  kOutputSubPageCount
};

// One item of a combo box and the id it stands for.
struct TListItem {
  std::uint16_t Id;
  std::string Text;
};

// The items of a combo box with their ids, and the id the page's lookup
// gives for an index outside the list.
struct TIdList {
  std::vector<TListItem> Items;
  std::uint16_t Fallback;

  // The id of item `item`; Fallback outside the list.
  std::uint16_t IdOfItem(int item) const;
  // The first item carrying `id`; -1 (no selection) when the list has none.
  int ItemOfId(std::uint16_t id) const;
};

// ---------------------------------------------------------------------------
// Outputs: LINE, USB, AES and AUDIO-OVER-IP, sub-pages 0 to 3.

enum class OutputFamily : int { Line = 0, USB, AES, AoIP };
inline constexpr int kOutputFamilyCount = 4;

struct TOutputFamilyInfo {
  OutputFamily Family;
  std::string_view Caption;          // the sub-page's tab
  std::string_view Word;             // in control names: "Line", "USB", "AES", "AoIP"
  std::string_view SendSourceName;   // "cmb<Word>OutSourceSendSource" or "...OutsourceSendSource"
  std::string_view SendLeftCaption;  // "Send Source Left" or "Send Source left"
  std::uint8_t FirstId;              // output ids a report may carry
  std::uint8_t LastId;
  std::uint8_t SourceTypeA;  // SourceType values of its standard parameters
  std::uint8_t SourceTypeB;
};

extern const std::array<TOutputFamilyInfo, kOutputFamilyCount> kOutputFamilies;
const TOutputFamilyInfo& OutputFamilyInfo(OutputFamily family);
// The family whose report range holds output id `id`; null above 39.
const TOutputFamilyInfo* OutputFamilyOfId(std::uint8_t id);
// The family of a standard-parameters SourceType; null for other types.
const TOutputFamilyInfo* OutputFamilyOfSourceType(std::uint8_t sourceType);

// The "Output" selector of a family: items and output ids (255 for none).
const TIdList& OutputSelectorList(OutputFamily family);
// The send-source lists of a family's outputs (left and right alike).
const TIdList& OutputSendSourceList(OutputFamily family);

// ---------------------------------------------------------------------------
// Monitors and the control room.

// The ST LS send source (cmbSTLSSendSource).
const TIdList& STLSSendSourceList();
// The headphone group send sources (cmbSTHPASendSource, cmbSTHPBSendSource).
const TIdList& GroupSendSourceList();
// The control-room user preset (cmbCRMonitorUserPresetSource).
const TIdList& CRUserPresetSourceList();

// A monitor fader column of the MONITORS sub-page.
struct TMonitorLevelInfo {
  std::string_view Caption;     // "CR HP", ...
  std::string_view Word;        // "CRHP": fdr<Word>Level, disp<Word>Level, edit<Word>VolumeAdjustment
  std::uint16_t Monitor;
};
inline constexpr std::array<TMonitorLevelInfo, 4> kMonitorLevels = {{
    {"CR HP", "CRHP", 0},
    {"CR LS", "CRLS", 1},
    {"ST LS", "STLS", 2},
    {"CUE LS", "CUELS", 3},
}};
inline constexpr int kMonitorFaderMin = -50;
inline constexpr int kMonitorFaderMax = 0;

// The control-room selection buttons: selection 0..4.
struct TCRSelectInfo {
  std::string_view Name;
  std::string_view Caption;
  std::string_view Hint;
  std::string_view ProcName;  // its "Proc." box; empty for MISC.
};
inline constexpr std::array<TCRSelectInfo, 5> kCRSelectButtons = {{
    {"btnCRMonitorSelectPGM1", "PGM1", "Select PGM1 monitor", "chkCRMonitorPGM1PresetSource"},
    {"btnCRMonitorSelectPGM2", "PGM2", "Select PGM2 monitor", "chkCRMonitorPGM2PresetSource"},
    {"btnCRMonitorSelectREC", "REC", "Select REC monitor", "chkCRMonitorRECPresetSource"},
    {"btnCRMonitorSelectAUX", "AUX", "Select AUX monitor", "chkCRMonitorAUXPresetSource"},
    {"btnCRMonitorSelectUSER", "MISC.", "Select MISC monitor", ""},
}};
inline constexpr int kCRBusPresetCount = 4;  // PGM1, PGM2, REC, AUX
inline constexpr std::uint16_t kCRUserPreset = 4;
// The send source of bus preset 0..3: its bus, or its processed bus.
std::uint16_t CRBusPresetSource(int preset, bool processed);

// ---------------------------------------------------------------------------
// Mix buses.

// The bus mode combos: Tag 0..7, mix bus Tag + 4.
struct TBusModeInfo {
  std::string_view Name;
  std::string_view Caption;
};
inline constexpr std::array<TBusModeInfo, 8> kBusModes = {{
    {"cmbMixBusModeCFA", "CFA"},
    {"cmbMixBusModeCFB", "CFB"},
    {"cmbMixBusModeCF1", "CF1"},
    {"cmbMixBusModeCF2", "CF2"},
    {"cmbMixBusModeCF3", "CF3"},
    {"cmbMixBusModeCF4", "CF4"},
    {"cmbMixBusModeCF5", "CF5"},
    {"cmbMixBusModeCF6", "CF6"},
}};
inline constexpr std::uint16_t kFirstModeBus = 4;
inline constexpr std::array<const char*, 2> kBusModeItems = {"Normal", "Clean feed"};
// The limiter's "Mix Bus" list: item i is bus i.
inline constexpr std::array<const char*, 4> kLimiterBusItems = {"PGM 1", "PGM 2", "REC", "AUX"};
// The mode combo item for a reported mode; -1 (no selection) above 1.
int BusModeItem(std::uint16_t mode);

// ---------------------------------------------------------------------------
// GRCU headphones: HP 1..8 are monitors 4..11.

inline constexpr int kGRCUCount = 8;
inline constexpr std::uint16_t kFirstGRCUMonitor = 4;

// ---------------------------------------------------------------------------
// The editors whose range and start value the main window sets when it is
// created (object name, range, start value, step, page step).
extern const std::span<const TEditorRange> kOutputEditorRanges;

}  // namespace mpu::pages
