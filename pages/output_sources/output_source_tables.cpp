/*
 * Builds the fixed item and id lists behind the Output Sources combo boxes, plus lookups between
 * output ids, output families and list positions. Small helpers append numbered or table-driven
 * items to a TIdList in order. Each list is kept in a function-local static that is built on first
 * use, so every caller gets a reference to the same list for the rest of the program. A combo
 * filled from a list turns indices into ids with IdOfItem and ids back into indices with ItemOfId,
 * so the combo's item order must match that list.
 */
#include "pages/output_sources/output_source_tables.h"

#include <algorithm>

#include "protocol/id_tables.h"
#include "protocol/mixer_types.h"

namespace mpu::pages {

namespace {

// Converts an OutSourceType to the byte stored in a family's SourceTypeA and SourceTypeB.
constexpr std::uint8_t Type(OutSourceType t) { return static_cast<std::uint8_t>(t); }

// "<prefix>1<suffix>" .. "<prefix><count><suffix>" with ids first .. first + count - 1.
void AddNumbered(std::vector<TListItem>& items, const char* prefix, int count, std::uint16_t first,
                 const char* suffix = "") {
  // For example, AddNumbered(items, "AES ", 4, kSrcAES1, " in") appends "AES 1 in" with id
  // kSrcAES1 through "AES 4 in" with id kSrcAES1 + 3; a count of 0 appends nothing.
  for (int n = 1; n <= count; ++n)
    items.push_back({static_cast<std::uint16_t>(first + n - 1), prefix + std::to_string(n) + suffix});
}

// Items 0..30 of the output lists: the buses, the line inputs and the
// external monitor input.
void AddBusesAndLines(std::vector<TListItem>& items) {
  // Copies the first 31 entries of kSendSources with their own captions, in table order.
  for (std::size_t i = 0; i <= 30; ++i) items.push_back({kSendSources[i].Id, std::string(kSendSources[i].Caption)});
}

TIdList OutputList(OutputFamily family) {
  // kSendSourceDefault is what IdOfItem returns for an index outside the list, such as -1.
  TIdList list{{}, kSendSourceDefault};
  for (const SendSourceItem& s : kSendSources) list.Items.push_back({s.Id, std::string(s.Caption)});
  // The lists carry one entry text with a trailing blank: "MIC 8 in " on
  // the LINE outputs, "MIC 6 in " on the others.
  const std::uint16_t blankId = family == OutputFamily::Line ? kSrcMic1In + 7 : kSrcMic1In + 5;
  // Only the text changes. The id stays the same, so ItemOfId still finds the entry.
  for (TListItem& item : list.Items)
    if (item.Id == blankId) item.Text += ' ';
  // Only the LINE outputs can follow the control-room monitor.
  if (family == OutputFamily::Line)
    for (const SendSourceItem& s : kLineSendSourceExtras) list.Items.push_back({s.Id, std::string(s.Caption)});
  return list;
}

// The inputs every monitor list offers after the buses and lines.
void AddMonitorInputs(std::vector<TListItem>& items) {
  AddNumbered(items, "MIC ", 8, kSrcMic1, " in");
  AddNumbered(items, "TBU ", 2, kSrcTBUA, " in");
  AddNumbered(items, "USB ", 8, kSrcUSB1, " in");
  AddNumbered(items, "AES ", 4, kSrcAES1, " in");
}

void AddToneAndFollow(std::vector<TListItem>& items) {
  items.push_back({kSrcTone1, "Test Tone 1"});
  for (const SendSourceItem& s : kLineSendSourceExtras) items.push_back({s.Id, std::string(s.Caption)});
}

// The ST LS order is buses and lines, then the MIC, TBU, USB and AES inputs, then Test Tone 1 and
// the follow entries; the fallback is kSrcPGM1.
TIdList BuildSTLSList() {
  TIdList list{{}, kSrcPGM1};
  AddBusesAndLines(list.Items);
  AddMonitorInputs(list.Items);
  AddToneAndFollow(list.Items);
  return list;
}

// The group lists show the AoIP inputs before the tone and the follow
// entries; each entry sends the source its text names.
TIdList BuildGroupList() {
  TIdList list{{}, kSrcPGM1};
  AddBusesAndLines(list.Items);
  AddMonitorInputs(list.Items);
  AddNumbered(list.Items, "AoIP ", 8, kSrcAoIP1, " in");
  AddToneAndFollow(list.Items);
  return list;
}

TIdList BuildCRUserPresetList() {
  // The fallback kSrcExtMon is also the id of the External Monitor item.
  TIdList list{{}, kSrcExtMon};
  constexpr const char* kBusTexts[] = {"PGM1 bus", "PGM1 bus (proc)", "PGM2 bus", "PGM2 bus (proc)", "REC bus",
                                       "REC bus (proc)", "AUX bus ", "AUX bus (proc)", "PFL bus"};
  // Takes the ids of the first nine kSendSources entries in order and pairs them with this list's
  // own texts. The texts match those ids only while kSendSources keeps that order.
  for (std::size_t i = 0; i < std::size(kBusTexts); ++i) list.Items.push_back({kSendSources[i].Id, kBusTexts[i]});
  AddNumbered(list.Items, "CF", 6, kSrcCF1, " bus");
  list.Items.push_back({kSrcCFA, "CFA bus"});
  list.Items.push_back({kSrcCFB, "CFB bus"});
  AddNumbered(list.Items, "Line ", kLineCount, kSrcLine1);
  list.Items.push_back({kSrcExtMon, "External Monitor"});
  AddNumbered(list.Items, "MIC ", 8, kSrcMic1);
  AddNumbered(list.Items, "TBU ", 2, kSrcTBUA);
  AddNumbered(list.Items, "USB ", 8, kSrcUSB1);
  AddNumbered(list.Items, "AES ", 4, kSrcAES1);
  AddNumbered(list.Items, "AoIP ", 8, kSrcAoIP1, " in");
  list.Items.push_back({kSrcTone1, "Test Tone 1"});
  return list;
}

TIdList BuildSelector(OutputFamily family) {
  // kNoOutput is what IdOfItem returns for an index outside the selector list.
  TIdList list{{}, kNoOutput};
  switch (family) {
    case OutputFamily::Line:
      // REC is listed before AUX but carries the higher id.
      AddNumbered(list.Items, "LINE", 6, kOutLine1);
      // The six LINE items are the first in the list, so index i holds LINE i+1; for example, item
      // 0 becomes "LINE1/CF1".
      for (std::size_t i = 0; i < 6; ++i) list.Items[i].Text += "/CF" + std::to_string(i + 1);
      list.Items.insert(list.Items.end(), {{kOutPGM1, "PGM1"},
                                           {kOutPGM2, "PGM2"},
                                           {kOutREC, "REC"},
                                           {kOutAUX, "AUX"},
                                           {kOutMeters1, "METERS1"},
                                           {kOutMeters2, "METERS2"},
                                           {kOutPGM1Mono, "PGM1 (mono)"},
                                           {kOutCFA, "CFA"},
                                           {kOutCFB, "CFB"}});
      break;
    case OutputFamily::USB: AddNumbered(list.Items, "USB ", 8, kOutUSB1); break;
    case OutputFamily::AES: AddNumbered(list.Items, "AES ", 8, kOutAES1); break;
    case OutputFamily::AoIP: AddNumbered(list.Items, "AoIP ", 8, kOutAoIP1); break;
  }
  return list;
}

// Every editor of the page that has a range of its own.
constexpr TEditorRange kRanges[] = {
    {"editLineOutsourceGain", -128, 15, 0, 1, 2},
    {"editUSBOutsourceGain", -128, 15, 0, 1, 2},
    {"editAESOutsourceGain", -128, 15, 0, 1, 2},
    {"editAoIPOutsourceGain", -128, 15, 0, 1, 2},
    {"editLineOutsourceCalLeft", -4.0, 4.0, 0.0, 0.1, 0.1},
    {"editLineOutsourceCalRight", -4.0, 4.0, 0.0, 0.1, 0.1},
    {"editCRHPVolumeAdjustment", -12, 12, 6, 1, 2},
    {"editCRLSVolumeAdjustment", -12, 12, 0, 1, 2},
    {"editCUELSVolumeAdjustment", -12, 12, 0, 1, 2},
    {"editSTLSVolumeAdjustment", -12, 12, 0, 1, 2},
    {"editGRCU1VolumeAdjustment", -12, 12, -12, 1, 2},
    {"editGRCU2VolumeAdjustment", -12, 12, -12, 1, 2},
    {"editGRCU3VolumeAdjustment", -12, 12, -12, 1, 2},
    {"editGRCU4VolumeAdjustment", -12, 12, -12, 1, 2},
    {"editGRCU5VolumeAdjustment", -12, 12, -12, 1, 2},
    {"editGRCU6VolumeAdjustment", -12, 12, -12, 1, 2},
    {"editGRCU7VolumeAdjustment", -12, 12, -12, 1, 2},
    {"editGRCU8VolumeAdjustment", -12, 12, -12, 1, 2},
    {"editMainLimiterThreshold", 0, 40, 0, 1, 2},
    {"editMainLimiterDecay", 0, 7, 0, 1, 1},
};

}  // namespace

std::uint16_t TIdList::IdOfItem(int item) const {
  // With 3 items, index 2 gives Items[2].Id, while -1 or 3 give Fallback.
  return item >= 0 && item < static_cast<int>(Items.size()) ? Items[static_cast<std::size_t>(item)].Id : Fallback;
}

int TIdList::ItemOfId(std::uint16_t id) const {
  // A linear scan that returns the first match, so a duplicate id maps to its earliest item.
  const auto it = std::find_if(Items.begin(), Items.end(), [id](const TListItem& i) { return i.Id == id; });
  return it == Items.end() ? -1 : static_cast<int>(it - Items.begin());
}

// Entries are in OutputFamily order (Line = 0 through AoIP = 3), and OutputFamilyInfo indexes by
// that enum value. The id ranges abut: each LastId is one below the next family's FirstId, and
// AoIP's range runs to kOutputCount - 1. Only LINE has two distinct source types.
const std::array<TOutputFamilyInfo, kOutputFamilyCount> kOutputFamilies = {{
    {OutputFamily::Line, "LINE", "Line", "cmbLineOutSourceSendSource", "Send Source Left", kOutPGM1Mono,
     kOutUSB1 - 1, Type(OutSourceType::Line1), Type(OutSourceType::Line2)},
    {OutputFamily::USB, "USB", "USB", "cmbUSBOutsourceSendSource", "Send Source left", kOutUSB1, kOutAES1 - 1,
     Type(OutSourceType::USB), Type(OutSourceType::USB)},
    {OutputFamily::AES, "AES", "AES", "cmbAESOutSourceSendSource", "Send Source Left", kOutAES1, kOutAoIP1 - 1,
     Type(OutSourceType::AES), Type(OutSourceType::AES)},
    {OutputFamily::AoIP, "AUDIO-OVER-IP", "AoIP", "cmbAoIPOutsourceSendSource", "Send Source left", kOutAoIP1,
     kOutputCount - 1, Type(OutSourceType::AoIP), Type(OutSourceType::AoIP)},
}};

const TOutputFamilyInfo& OutputFamilyInfo(OutputFamily family) {
  return kOutputFamilies[static_cast<std::size_t>(family)];
}

const TOutputFamilyInfo* OutputFamilyOfId(std::uint8_t id) {
  for (const TOutputFamilyInfo& f : kOutputFamilies)
    if (id >= f.FirstId && id <= f.LastId) return &f;
  return nullptr;
}

const TOutputFamilyInfo* OutputFamilyOfSourceType(std::uint8_t sourceType) {
  for (const TOutputFamilyInfo& f : kOutputFamilies)
    if (sourceType == f.SourceTypeA || sourceType == f.SourceTypeB) return &f;
  return nullptr;
}

const TIdList& OutputSelectorList(OutputFamily family) {
  // Built once, on the first call; the returned reference stays valid for the rest of the program.
  static const std::array<TIdList, kOutputFamilyCount> lists = {
      BuildSelector(OutputFamily::Line), BuildSelector(OutputFamily::USB), BuildSelector(OutputFamily::AES),
      BuildSelector(OutputFamily::AoIP)};
  return lists[static_cast<std::size_t>(family)];
}

const TIdList& OutputSendSourceList(OutputFamily family) {
  static const std::array<TIdList, kOutputFamilyCount> lists = {
      OutputList(OutputFamily::Line), OutputList(OutputFamily::USB), OutputList(OutputFamily::AES),
      OutputList(OutputFamily::AoIP)};
  return lists[static_cast<std::size_t>(family)];
}

const TIdList& STLSSendSourceList() {
  static const TIdList list = BuildSTLSList();
  return list;
}

const TIdList& GroupSendSourceList() {
  static const TIdList list = BuildGroupList();
  return list;
}

const TIdList& CRUserPresetSourceList() {
  static const TIdList list = BuildCRUserPresetList();
  return list;
}

std::uint16_t CRBusPresetSource(int preset, bool processed) {
  // For example, preset 2 gives kSrcPGM1 + 2, or kSrcPGM1Proc + 2 when processed. The preset
  // number is added without a range check.
  return static_cast<std::uint16_t>((processed ? kSrcPGM1Proc : kSrcPGM1) + preset);
}

// kBusModeItems has two entries, so mode 0 or 1 maps to its own item and 2 or more gives -1.
int BusModeItem(std::uint16_t mode) { return mode < kBusModeItems.size() ? mode : -1; }

// The span views the static kRanges array, so its entries live for the whole program.
const std::span<const TEditorRange> kOutputEditorRanges = kRanges;

}  // namespace mpu::pages
